// A Recolor scene on a real photo, shared by the operation and window
// tests: the committed summer_1am, its hand-drawn water as a white-on-black
// picture, and a net that turns that picture into the photo's "Water"
// selection and recolours the water with our "water" style.
#pragma once

#include <QString>

class OperationNet;
class PixelMapOperation;
class SwatchOp;

namespace recolour_scene {

// The committed copy of summer_1am.
QString photo_path();
// Writes the water of summer_1am's labels as a PNG of the photo's size;
// false with error set when the labels cannot be read.
bool write_water_mask(const QString& path, QString& error);

struct Scene {
    PixelMapOperation* photo = nullptr;  // the photo's loader
    PixelMapOperation* mask = nullptr;   // the water picture's red channel
    PixelMapOperation* water = nullptr;  // the photo carrying the "Water" selection
    int water_id = 0;
    SwatchOp* recolour = nullptr;
};

// The loaders (the photo's unless photo is given), the selection and the
// Recolor operation with Style "water" and the Area on the water, built
// through the net's undoable entries.
Scene build_scene(OperationNet& net, const QString& mask_path, PixelMapOperation* photo = nullptr);

}  // namespace recolour_scene
