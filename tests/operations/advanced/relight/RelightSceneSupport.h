// A relighting scene on a real photo, as files and as a net: the committed
// copy of summer_1am, a depth ramp that rises from the bottom of the photo
// to the horizon of its hand-drawn labels (the sky farthest), a normal map
// in which the labelled ground (the lake) faces up and everything else
// faces the camera, and a cloud-shadow texture turned by a rotation.
#pragma once

#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"

#include <QString>

namespace relight_scene {

struct Files {
    QString photo;
    QString ramp;
    QString normals;
    QString texture;
    // Why write_files failed.
    QString error;
};

// Writes the ramp, the normal map and the texture (PNG) into folder; the
// photo is the committed copy. False, with the error set, when the photo or
// its labels cannot be read or a file cannot be written.
bool write_files(const QString& folder, Files& files);

struct Net {
    PixelMapOperation* photo = nullptr;            // the photo's loader
    PixelMapOperation* photo_with_depth = nullptr; // the photo carrying the depth layer
    int depth_id = 0;
    PixelMapOperation* normals = nullptr;
    PixelMapOperation* texture_loader = nullptr;
    PixelMapOperation* texture = nullptr; // the turned texture
    PixelMapOperation* relight = nullptr;
};

// The loaders, the depth selection (ramp -> red channel -> image to
// selection), the turned texture and the relighting with Strength 1,
// Horizontal -0.5 and Vertical 0.4, built through the net's undoable
// entries. With photo given, that operation's output is the photo and
// files.photo is not loaded.
Net build_net(OperationNet& net, const Files& files, PixelMapOperation* photo = nullptr);

} // namespace relight_scene
