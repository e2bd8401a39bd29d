// The Lighting section's chain on a real photo, for the tests of the scene
// layer and of the window: a committed photo (summer_1am unless another is
// named) with the masks of its hand-drawn labels as object selections
// (Image To Selection), Make 3D with the sky (when labelled) and every other
// label as an object, its horizon and object heights estimated, a Combine
// Selections that carries its layers to Outdoor Render, and its normal map
// as the relighting's second input.
#pragma once

#include "operations/core/net/OperationNet.h"

#include <QPolygonF>
#include <QString>

#include <map>

class CombineSelectionsOp;
class Make3DOp;
class OutdoorRenderOp;
class PixelMapOperation;

namespace make3d_scene {

// The committed copy of a photo by its file stem.
QString photo_path(const QString& stem = QStringLiteral("summer_1am"));

struct Chain {
    PixelMapOperation* photo = nullptr;  // the photo's loader, or the operation given
    Make3DOp* make3d = nullptr;
    CombineSelectionsOp* combine = nullptr;
    OutdoorRenderOp* relight = nullptr;
    std::map<QString, int> ids;  // selection ids by label
    int width = 0;
    int height = 0;
    // Why build_chain failed.
    QString error;
};

// Writes one mask per label (PNG) into folder and builds the chain in net
// for the photo named by stem, which must have a Tree label (its Sky label,
// when it has one, is the sky).
// With photo given, that operation's output is the photo and the photo file
// is not loaded. The areas added (by label, in the label file's 1600 x 1000
// frame) join the labels' own. False, with the error set, when the photo or
// its labels cannot be read or a mask cannot be written.
bool build_chain(OperationNet& net, const QString& folder, Chain& chain, PixelMapOperation* photo = nullptr,
                 const QString& stem = QStringLiteral("summer_1am"),
                 const std::map<QString, QPolygonF>& added = {});

} // namespace make3d_scene
