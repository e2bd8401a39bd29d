#pragma once
// VWorkingImage: the copy of a photo that the scene segmentation works on,
// at most 1000 pixels on its longer side. The photo (a net image, rows
// top-down) is halved by a power of two, rounding the size up, resampled to
// that size and converted without a row flip. The label engine and the
// training tool both make it here, so that training and editing see the
// same pixels.
#include "vision/core/array/VArray.h"

#include <memory>

class PixelRowSource;
class ZGeneralPixelMap;

namespace TavikVisionLib {

class VWorkingImage {
public:
    // The photo at its working level.
    explicit VWorkingImage(const ZGeneralPixelMap& photo);
    // The same pixels from a photo read a band of rows at a time, which is
    // never wholly in memory; the map is made at every level (at level 0 a
    // copy of the photo). Throws ZException when rows cannot be read.
    explicit VWorkingImage(const PixelRowSource& photo);

    // 0 when both sides are at most 1000; otherwise the smallest n >= 1 for
    // which the longer side (the height when they are equal) shifted right
    // by n is at most 1000.
    static int inq_working_level(int width, int height);
    // A side at the level: (side + 2^level - 1) >> level.
    static int inq_working_side(int side, int level);

    int inq_level() const { return level; }
    // A full-resolution coordinate times this is a working one.
    double inq_scale() const { return 1.0 / double(1 << level); }
    // The resampled map (null at level 0 of a photo in memory, where the
    // photo itself is used).
    const ZGeneralPixelMap* inq_map() const { return map.get(); }
    // rows x cols x 3 (red, green, blue, 0..255), row 0 the top.
    const VArray& inq_array() const { return array; }

private:
    int level = 0;
    std::unique_ptr<ZGeneralPixelMap> map;
    VArray array;
};

}  // namespace TavikVisionLib
