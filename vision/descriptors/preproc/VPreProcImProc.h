#pragma once
// VPreProcImProc: the image steps of the pre-processing chain: cropping by
// fractions, global and tile-wise histogram equalisation after a mean and
// standard-deviation normalisation, tile-wise and global variance
// normalisation, and the logarithm. Each step reads the first layer of one
// image (rows x columns of doubles) and writes another; the output is
// reallocated as zeros of the input's rows x columns when its rows or
// columns differ. No state.

#include "vision/core/array/VArray.h"

namespace TavikVisionLib {

class VPreProcImProc {
public:
    VPreProcImProc() = default;

    // The columns trunc(cols x x_start) .. trunc(cols x x_end) and the rows
    // trunc(rows x y_start) .. trunc(rows x y_end), ends included and cut at
    // the image's edges. A crop smaller than 1 x 1 is reported and gives
    // false, the output untouched.
    bool crop(VArray& output, const VArray& input, double x_start, double x_end, double y_start, double y_end) const;
    // (v - mean) / sd over every element; false when sd is 0 (taken as 1).
    bool variance(VArray& output, const VArray& input) const;
    // The natural logarithm of max(v, 1e-305). Always true.
    bool log(VArray& output, const VArray& input) const;
    // Values normalised to 128 + 42 per standard deviation (clamped to
    // 0..255), then equalised over 256 bins; false when sd is 0.
    bool histogram(VArray& output, const VArray& input) const;
    // The input's values mapped through tile-wise equalisations of its
    // coarsely normalised values, blended bilinearly between tile corners.
    // An image with fewer columns or rows than tiles is reported and gives
    // false, the output untouched.
    bool local_histogram(VArray& output, const VArray& input, int tiles_across, int tiles_down) const;
    // (v - mean) / sd with mean and sd per tile, blended bilinearly between
    // tile corners; false when a blended sd is 0 (taken as 1). Refuses an
    // image smaller than the tile grid as local_histogram does.
    bool local_variance(VArray& output, const VArray& input, int tiles_across, int tiles_down) const;

    // Over the inclusive rectangle rows r0..r1, columns c0..c1 of layer 0.
    static double inq_mean(const VArray& image, int r0, int r1, int c0, int c1);
    static double inq_standard_deviation(const VArray& image, int r0, int r1, int c0, int c1, double mean);
    // A 256 x 1 map from a value's byte trunc(v) to the share of the
    // rectangle's values with a byte not above it, scaled to 0..255.
    static VArray inq_equalisation_map(const VArray& image, int r0, int r1, int c0, int c1);
};

}  // namespace TavikVisionLib
