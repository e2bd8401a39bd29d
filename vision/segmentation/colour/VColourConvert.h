#pragma once
// VColourConvert: conversions of three-layer image arrays (red, green, blue
// in layers 0, 1, 2 on the 0-255 scale) between colour spaces, through
// OpenCV's 8-bit colour conversions; results follow OpenCV's 8-bit value
// conventions (hue 0-180, L*a*b* scaled and offset into 0-255, ...).

#include "vision/core/array/VArray.h"

#include <cstdint>

namespace TavikVisionLib {

class VColourConvert {
public:
    // The conversion types; in every name the first colour order names the
    // order of the array's layers 0, 1, 2.
    enum Type : uint32_t {
        swap_rb = 0,
        swap_br = 1,
        bgr_to_xyz = 2,
        rgb_to_xyz = 3,
        xyz_to_bgr = 4,
        xyz_to_rgb = 5,
        bgr_to_ycrcb = 6,
        rgb_to_ycrcb = 7,
        ycrcb_to_bgr = 8,
        ycrcb_to_rgb = 9,
        bgr_to_hsv = 10,
        rgb_to_hsv = 11,
        bgr_to_lab = 12,
        rgb_to_lab = 13,
        bgr_to_luv = 14,
        rgb_to_luv = 15,
        bgr_to_hls = 16,
        rgb_to_hls = 17,
        hsv_to_bgr = 18,
        hsv_to_rgb = 19,
        lab_to_bgr = 20,
        lab_to_rgb = 21,
        luv_to_bgr = 22,
        luv_to_rgb = 23,
        hls_to_bgr = 24,
        hls_to_rgb = 25,
        bgr_to_yuv = 26,
        rgb_to_yuv = 27,
        yuv_to_bgr = 28,
        yuv_to_rgb = 29,
        none = 30,
    };

    VColourConvert() = default;

    // The image converted: same rows and columns, three layers, whole
    // numbers 0-255 (values are first truncated toward zero and saturated
    // to 0-255; NaN counts as 0). An image
    // without exactly three layers, or a type above 30, is reported and
    // gives an empty array; type 30 gives a copy.
    VArray convert(const VArray& image, uint32_t type) const;
};

}  // namespace TavikVisionLib
