// VSegmentDescriptorGradientModes: dominant gradient orientations of
// superpixels by directional mean shift.
#include "vision/descriptors/segment/VSegmentDescriptorGradientModes.h"

#include "vision/core/numerics/VParallel.h"

#include "vision/descriptors/modes/VMeanShift.h"
#include "vision/framework/filtering/VConvolve2D.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/rect/VRect.h"

#include "vision/core/array/VArrayInt.h"
#include "vision/core/array/VLabelPixels.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/core/numerics/VScalar.h"

#include <cmath>
#include <vector>

namespace TavikVisionLib {

namespace {

// Both kernels are 3 x 3, stored row by row. Negating the two derivatives together would leave the
// orientations as they are, since collect_samples doubles the angle, but changing the sign of just
// one would mirror them.
constexpr double right_minus_left[9] = {1, 0, -1, 2, 0, -2, 1, 0, -1};
constexpr double lower_minus_upper[9] = {1, 2, 1, 0, 0, 0, -1, -2, -1};
constexpr int no_entries = 4;
constexpr int least_count = 10;
// Lies far outside the range of orientation_of, so an unfilled entry cannot be taken for an angle.
constexpr double unfilled = 1000.0;
constexpr double bandwidth = 0.1;

// Doubled-angle unit vectors (2 x k) and magnitudes (1 x k) of the given
// pixels (linear indices).
void collect_samples(const VArray& gx, const VArray& gy, const int* pixels, int k, VArray& samples,
                     VArray& magnitudes)
{
    const double* x = gx.inq_data_ptr();
    const double* y = gy.inq_data_ptr();
    samples = VArray(2, k);
    magnitudes = VArray(1, k);
    for (int j = 0; j < k; ++j) {
        const size_t i = size_t(pixels[j]);
        const double mag = std::sqrt(x[i] * x[i] + y[i] * y[i]);
        // A pixel without gradient would give 0 / 0 here. It becomes the sample (0, 0) instead,
        // which strong_modes drops by its magnitude.
        const double u = mag > 0.0 ? x[i] / mag : x[i];
        const double v = mag > 0.0 ? y[i] / mag : y[i];
        // With u the cosine and v the sine of the gradient's angle, these are the cosine and sine
        // of twice that angle. Gradient (3, 4) has u = 0.6 and v = 0.8 and gives (-0.28, 0.96);
        // gradient (-3, -4) gives the same sample.
        samples.set(0, j, u * u - v * v);
        samples.set(1, j, 2.0 * u * v);
        magnitudes.set(j, mag);
    }
}

// The modes of the samples whose magnitude is above the region's 80th
// percentile.
std::vector<VMeanShiftMode> strong_modes(const VArray& samples, const VArray& magnitudes, VRandGenerator* random)
{
    const int k = magnitudes.inq_count();
    // A region without pixels has no percentile to take; it ends with no modes.
    if (k == 0)
        return {};
    // The percentiles come in steps of 1, so entry 80 is the 80th.
    const double t = magnitudes.inq_percentiles(1.0).inq(80);
    std::vector<int> strong;
    // The comparison is strict and t is at least 0, so pixels without gradient drop out and the
    // kept samples are unit vectors. If all magnitudes of the region are equal, none is above t
    // and kept has no columns.
    for (int j = 0; j < k; ++j)
        if (magnitudes.inq(j) > t)
            strong.push_back(j);
    VArray kept(2, int(strong.size()));
    for (size_t j = 0; j < strong.size(); ++j) {
        kept.set(0, int(j), samples.inq(0, strong[j]));
        kept.set(1, int(j), samples.inq(1, strong[j]));
    }
    VMeanShift shift(bandwidth);
    // Null when called for a mask or a rectangle; the superpixel loop hands over a separate
    // generator for each region.
    shift.random_source = random;
    return shift.find_modes_directional(kept);
}

// Halving undoes the doubling in collect_samples. A mode at (0, 1) has the doubled angle pi/2 and
// gives pi/4; one at (-1, 0) gives pi/2, a vertical gradient.
double orientation_of(const VMeanShiftMode& mode) { return std::atan2(mode.position.inq(1), mode.position.inq(0)) / 2.0; }

// Up to four orientations of modes counted at least 10 times into column
// `col` of a 4-row array of 1000.
void fill_entries(const std::vector<VMeanShiftMode>& modes, VArray& out, int col)
{
    const int n = std::min(int(modes.size()), no_entries);
    for (int j = 0; j < n; ++j) {
        // Stopping at the first small mode, rather than skipping it, relies on the modes being
        // ordered by falling count. The remaining rows keep the value 1000.
        if (modes[size_t(j)].count < least_count)
            break;
        out.set(j, col, orientation_of(modes[size_t(j)]));
    }
}

VArray unfilled_entries(int n)
{
    VArray a(no_entries, n);
    for (int i = 0; i < a.inq_count(); ++i)
        a.set(i, unfilled);
    return a;
}

}  // namespace

VSegmentDescriptorGradientModes::VSegmentDescriptorGradientModes() { descriptor_length = no_entries; }

VXmlNode VSegmentDescriptorGradientModes::write_config_to_xml(VXmlDoc* destination) const
{
    return VXmlNode(destination, VString("VSegmentDescriptorGradientModes"));
}

bool VSegmentDescriptorGradientModes::read_config_from_xml(const VXmlNode&) { return true; }

void VSegmentDescriptorGradientModes::precompute(const VArray& image)
{
    // The derivatives need a single layer, so an image with several is turned to grey first; a
    // single-layer image is used as it is.
    const VArray grey = image.inq_no_layers() > 1 ? image.inq_rgb_to_gray() : image;
    const int rows = grey.inq_no_rows(), cols = grey.inq_no_cols();
    gx = VArray(rows, cols);
    gy = VArray(rows, cols);
    VConvolve2D(grey.inq_data_ptr(), cols, rows, right_minus_left, gx.inq_data_ptr());
    VConvolve2D(grey.inq_data_ptr(), cols, rows, lower_minus_upper, gy.inq_data_ptr());
    // At the outer columns the kernel reaches past the image, so its horizontal result is replaced
    // by 0; the same goes for the outer rows and gy below. Pixels on the top row thus keep just a
    // horizontal gradient, and the corners have none.
    for (int r = 0; r < rows; ++r) {
        gx.set(r, 0, 0.0);
        gx.set(r, cols - 1, 0.0);
    }
    for (int c = 0; c < cols; ++c) {
        gy.set(0, c, 0.0);
        gy.set(rows - 1, c, 0.0);
    }
    set_image_size(grey);
}

VArray VSegmentDescriptorGradientModes::inq_descriptor_superpixel_map(const VArray& image,
                                                                      const VSegmentation& superpixels)
{
    // Comes before the size check because it sets image_height and image_width. The derivatives
    // stay in gx and gy afterwards, so masks of the same image can be described without another
    // precompute.
    precompute(image);
    const int rows = image_height, cols = image_width;
    if (superpixels.inq_no_rows() != rows || superpixels.inq_no_cols() != cols) {
        VError("VSegmentDescriptorGradientModes::compute_descriptor_superpixel_map -- superpixel map dimensions are "
               "different from image dimensions.\n");
        return VArray();
    }
    const int n = superpixels.inq_no_segments();
    VArray out = unfilled_entries(n);
    const VLabelPixels pixels(superpixels.inq_segment_map(), n);
    // One generator per superpixel, seeded in id order from a stream of
    // this call's own, started afresh: the result depends neither on how
    // the ids are shared out nor on what was drawn before.
    VRandGenerator seeds(1);
    // Created one after another ahead of the parallel loop, so that the threads do not draw from a
    // shared generator.
    std::vector<VRandGenerator> random;
    random.reserve(size_t(n));
    for (int id = 0; id < n; ++id)
        random.emplace_back(uint32_t(seeds.next_raw()) * 65536u + uint32_t(seeds.next_raw()));
    // Every pixel is a sample of its superpixel's mode search.
    const int threads = VParallelThreads(int64_t(gx.inq_count()), v_parallel_min_elements);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (int id = 0; id < n; ++id) {
        // Declared inside the loop so that each iteration has its own buffers. The iterations
        // share gx, gy and pixels for reading and write to separate columns of out.
        VArray samples, magnitudes;
        collect_samples(gx, gy, pixels.inq_begin(id), pixels.inq_size(id), samples, magnitudes);
        fill_entries(strong_modes(samples, magnitudes, &random[size_t(id)]), out, id);
    }
    return out;
}

VArray VSegmentDescriptorGradientModes::inq_descriptor_binary_mask(const VSegmentation& mask) const
{
    if (gx.inq_is_empty() || gy.inq_is_empty()) {
        VError("VSegmentDescriptorGradientModes::inq_descriptor_binary_mask -- descriptor not initialized. Call "
               "VSegmentDescriptorGradientModes::precompute(image) first to initialize the descriptor\n");
        return VArray();
    }
    if (!is_valid_mask(mask)) {
        VError("VSegmentDescriptorGradientModes::inq_descriptor_binary_mask -- mask not valid\n");
        return VArray();
    }
    // Two labels are listed, 0 and 1; the region is label 1.
    const VLabelPixels pixels(mask.inq_segment_map(), 2);
    VArray samples, magnitudes;
    collect_samples(gx, gy, pixels.inq_begin(1), pixels.inq_size(1), samples, magnitudes);
    VArray out = unfilled_entries(1);
    fill_entries(strong_modes(samples, magnitudes, nullptr), out, 0);
    return out;
}

VArray VSegmentDescriptorGradientModes::inq_modes_and_count(const VRect& rectangle) const
{
    if (gx.inq_is_empty() || gy.inq_is_empty()) {
        VError("VSegmentDescriptorGradientModes::inq_modes_and_count -- descriptor not initialized. Call "
               "VSegmentDescriptorGradientModes::precompute(image) first to initialize the descriptor\n");
        return VArray();
    }
    const VRect clipped = rectangle.inq_intersection(gx.inq_rect());
    // The lower bounds are rounded to the nearest pixel, the upper ones cut to whole numbers and
    // left out of the range. Rows from 1.6 to 5.9 give top = 2 and bottom = 5, hence rows 2, 3 and
    // 4.
    const int top = std::max(0, VRound(clipped.inq_min_y()));
    const int bottom = std::min(image_height, int(clipped.inq_max_y()));
    const int left = std::max(0, VRound(clipped.inq_min_x()));
    const int right = std::min(image_width, int(clipped.inq_max_x()));
    // Linear indices in row order, the form collect_samples expects. If clipping leaves nothing,
    // the list stays empty, strong_modes finds no modes and the result has no rows.
    std::vector<int> inside;
    for (int r = top; r < bottom; ++r)
        for (int c = left; c < right; ++c)
            inside.push_back(r * image_width + c);
    VArray samples, magnitudes;
    collect_samples(gx, gy, inside.data(), int(inside.size()), samples, magnitudes);
    const std::vector<VMeanShiftMode> modes = strong_modes(samples, magnitudes, nullptr);
    VArray out(int(modes.size()), 2);
    for (size_t j = 0; j < modes.size(); ++j) {
        out.set(int(j), 0, orientation_of(modes[j]));
        // The count is written without the least_count test, so weak modes that fill_entries would
        // leave out appear here too.
        out.set(int(j), 1, modes[j].count);
    }
    return out;
}

}  // namespace TavikVisionLib
