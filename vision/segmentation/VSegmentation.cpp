/*
 * Measures the segments of a label map: pixel counts, boxes, class shares, histograms, colour
 * means and spreads, and images painted per segment. The constructors pass the map through
 * normalise, which leaves one layer without negative ids, and the measuring methods then walk
 * segment_map pixel by pixel and collect into tables with one column per segment. Ids at or above
 * no_segments can remain when a smaller count was given, so these loops test or clamp an id before
 * using it as an index. The box cache is separate state: compute_bounding_boxes fills it,
 * inq_bounding_box reads it if present, and changing the map does not by itself refresh it.
 */
#include "vision/segmentation/VSegmentation.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VRandom.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace TavikVisionLib {

namespace {

// The elements of a map that is not empty folded by pick (std::min or
// std::max), in a loop that the compiler vectorises.
template <typename Pick>
int fold_ids(const VArrayInt& map, Pick pick)
{
    const int* ids = map.inq_data_ptr();
    const int n = map.inq_no_elements();
    int value = ids[0];
    for (int i = 1; i < n; ++i)
        value = pick(value, ids[i]);
    return value;
}

// The smallest element; an empty map goes through VArrayInt's own query and
// report.
int lowest_id(const VArrayInt& map)
{
    if (map.inq_is_empty())
        return map.inq_min_val();
    return fold_ids(map, [](int a, int b) { return std::min(a, b); });
}

// The bounding boxes of segments 0 to no_segments - 1 (ids outside are
// passed over) into rows of no_segments values, which come in at their
// starting values.
void scan_int_boxes(const VArrayInt& map, int no_segments, int* min_x, int* min_y, int* max_x, int* max_y)
{
    for (int r = 0; r < map.inq_no_rows(); ++r) {
        const int* row = map.inq_data_ptr(r, 0);
        for (int c = 0; c < map.inq_no_cols(); ++c) {
            const int s = row[c];
            // An id outside the range would write past the callers' rows, which have room for
            // no_segments values only.
            if (s < 0 || s >= no_segments)
                continue;
            min_x[s] = std::min(min_x[s], c);
            min_y[s] = std::min(min_y[s], r);
            max_x[s] = std::max(max_x[s], c);
            max_y[s] = std::max(max_y[s], r);
        }
    }
}

}  // namespace

VSegmentation::VSegmentation(VArrayInt map)
{
    // normalise has to run first: it moves the repaired map into segment_map, which inq_largest_id
    // then reads.
    normalise(map, "VSegmentation::VSegmentation(seg) -- constructor from VArrayInt, negative values found, cliping\n",
              "VSegmentation::VSegmentation(seg) -- constructor from VArrayInt, more than one layer found, taking "
              "first layer\n");
    no_segments = inq_largest_id() + 1;
}

VSegmentation::VSegmentation(VArrayInt map, int count)
{
    normalise(map, "VSegmentation::VSegmentation(seg) -- constructor from VArray, negative values found, cliping\n",
              "VSegmentation::VSegmentation(seg) -- constructor from VArray, more than one layer found, taking "
              "first layer\n");
    no_segments = count;
    if (count != inq_largest_id() + 1)
        VError("VSegmentation::VSegmentation(seg) -- constructor from VArrayInt, no_segments different from "
               "maximum value\n");
}

void VSegmentation::normalise(VArrayInt& map, const char* negative_report, const char* layer_report)
{
    if (lowest_id(map) < 0) {
        VError(negative_report);
        map.clip_min(0);
    }
    if (map.inq_no_layers() > 1) {
        VError(layer_report);
        map = map.inq_layer(0);
    }
    // The argument is moved from here, so after normalise the constructors must look at
    // segment_map and no longer at their own map.
    segment_map = std::move(map);
}

int VSegmentation::inq_largest_id() const
{
    if (segment_map.inq_is_empty())
        return segment_map.inq_max_val();
    return fold_ids(segment_map, [](int a, int b) { return std::max(a, b); });
}

bool VSegmentation::inq_is_inside(int r, int c) const
{
    return r >= 0 && r < inq_no_rows() && c >= 0 && c < inq_no_cols();
}

int VSegmentation::inq_segment_at(const VPoint2D& p) const
{
    // Truncation goes toward zero: the point (3.9, 2.2) reads row 2, column 3, and a coordinate of
    // -0.4 still falls in row or column 0.
    return segment_map.inq(int(std::trunc(p.y)), int(std::trunc(p.x)));
}

int VSegmentation::inq_segment_at_index(int i) const { return segment_map.inq(i); }

VArrayInt VSegmentation::inq_segment_sizes() const
{
    VArrayInt sizes = VArrayInt::zeros_array(std::max(no_segments, 0), 1);
    if (no_segments <= 0)
        return sizes;
    const int* ids = segment_map.inq_data_ptr();
    int* counts = sizes.inq_data_ptr();
    // Ids are clamped here, not skipped: with no_segments 4, a pixel of id 6 is counted in segment
    // 3. The sizes therefore add up to the number of pixels, and remove_empty_segments relies on
    // the same clamp.
    for (int i = 0; i < segment_map.inq_no_elements(); ++i)
        ++counts[std::min(std::max(ids[i], 0), no_segments - 1)];
    return sizes;
}

VArray VSegmentation::inq_segments_mask(std::set<int> ids) const
{
    VArray mask = VArray::zeros_array(inq_no_rows(), inq_no_cols(), 1);
    const int* map = segment_map.inq_data_ptr();
    // One linear index serves both arrays, which have the same rows and columns. Ids in the set
    // that own no pixel have no effect, and an empty set leaves the mask all zero.
    for (int i = 0; i < segment_map.inq_no_elements(); ++i)
        if (ids.count(map[i]) != 0)
            mask.set(i, 1.0);
    return mask;
}

// Works on integer rows of its own and leaves the box cache alone, so the result follows the
// current map even when the cache is out of date.
void VSegmentation::scan_boxes(VArray& minima, VArray& maxima) const
{
    // The larger side exceeds any row or column index, so the first pixel of a segment always
    // lowers the minimum. A segment without pixels keeps its starting values: in a 480 x 640 map
    // its minima stay 640 and its maxima 0.
    const int start = std::max(inq_no_rows(), inq_no_cols());
    const size_t count = size_t(std::max(no_segments, 0));
    // Both vectors hold the x values of all segments first and the y values after them, so value k
    // of segment s sits at k x count + s.
    std::vector<int> low(2 * count, start), high(2 * count, 0);
    scan_int_boxes(segment_map, no_segments, low.data(), low.data() + count, high.data(), high.data() + count);
    minima = VArray::zeros_array(2, no_segments, 1);
    maxima = VArray::zeros_array(2, no_segments, 1);
    for (int k = 0; k < 2; ++k)
        for (int s = 0; s < no_segments; ++s) {
            minima.set(k, s, double(low[size_t(k) * count + size_t(s)]));
            maxima.set(k, s, double(high[size_t(k) * count + size_t(s)]));
        }
}

VArray VSegmentation::inq_top_left() const
{
    VArray minima, maxima;
    scan_boxes(minima, maxima);
    return minima;
}

VArray VSegmentation::inq_bounding_box_centres() const
{
    VArray minima, maxima;
    scan_boxes(minima, maxima);
    VArray centres = VArray::zeros_array(2, no_segments, 1);
    // Minimum and maximum are both pixels of the segment, so columns 10 to 13 have their centre at
    // 11.5. For a segment without pixels the result is half the starting value and marks no real
    // position.
    for (int s = 0; s < no_segments; ++s)
        for (int k = 0; k < 2; ++k)
            centres.set(k, s, (minima.inq(k, s) + maxima.inq(k, s)) / 2.0);
    return centres;
}

VArray VSegmentation::inq_bounding_box_centres_normalised() const
{
    VArray centres = inq_bounding_box_centres();
    for (int s = 0; s < no_segments; ++s) {
        // x is divided by the number of columns and y by the number of rows; swapping them would
        // go unnoticed on square images only.
        centres.set(0, s, centres.inq(0, s) / inq_no_cols());
        centres.set(1, s, centres.inq(1, s) / inq_no_rows());
    }
    return centres;
}

// Rebuilds the whole cache from the map. Run it again after changing ids in any way that
// update_bounding_boxes_after_split does not cover, since inq_bounding_box prefers the cache to
// the pixels.
void VSegmentation::compute_bounding_boxes()
{
    const int start = std::max(inq_no_rows(), inq_no_cols());
    box_min = VArrayInt::zeros_array(2, no_segments);
    box_min += start;
    box_max = VArrayInt::zeros_array(2, no_segments);
    // The pointers address the x row and the y row of each array, so they are taken only once both
    // arrays have their final size.
    int* min_x = box_min.inq_data_ptr(0, 0);
    int* min_y = box_min.inq_data_ptr(1, 0);
    int* max_x = box_max.inq_data_ptr(0, 0);
    int* max_y = box_max.inq_data_ptr(1, 0);
    scan_int_boxes(segment_map, no_segments, min_x, min_y, max_x, max_y);
}

VRect VSegmentation::inq_bounding_box(int id) const
{
    if (id < 0 || id >= no_segments)
        return VRect();
    int x0, y0, x1, y1;
    // The cache answers only for ids it has a column for. A segment added since it was built falls
    // through to the scan of the map below, which finds the same kind of inclusive limits at the
    // cost of visiting all pixels.
    if (inq_has_bounding_boxes() && id < box_min.inq_no_cols()) {
        x0 = box_min.inq(0, id);
        y0 = box_min.inq(1, id);
        x1 = box_max.inq(0, id);
        y1 = box_max.inq(1, id);
    } else {
        x0 = y0 = std::max(inq_no_rows(), inq_no_cols());
        x1 = y1 = 0;
        for (int r = 0; r < inq_no_rows(); ++r) {
            const int* row = segment_map.inq_data_ptr(r, 0);
            for (int c = 0; c < inq_no_cols(); ++c)
                if (row[c] == id) {
                    x0 = std::min(x0, c);
                    y0 = std::min(y0, r);
                    x1 = std::max(x1, c);
                    y1 = std::max(y1, r);
                }
        }
    }
    VRect box;
    // Both limits belong to the segment, hence the + 1: columns 10 to 13 give a width of 4. A
    // segment without pixels has its minimum above its maximum, so the width and height passed on
    // are zero or less.
    box.set_from_top_left(VPoint2D(double(x0), double(y0)), double(x1 - x0 + 1), double(y1 - y0 + 1), 0.0);
    return box;
}

void VSegmentation::update_bounding_boxes_after_split(int a, int b)
{
    // Without a cache there is nothing to refresh. Otherwise a needs a column in it already, and b
    // must be counted in no_segments before the call.
    if (!inq_has_bounding_boxes() || a < 0 || a >= box_min.inq_no_cols() || b < 0 || b >= no_segments)
        return;
    const int old_min_x = box_min.inq(0, a), old_min_y = box_min.inq(1, a);
    const int old_max_x = box_max.inq(0, a), old_max_y = box_max.inq(1, a);
    // The limits start from the old box turned inside out, minima at its far corner and maxima at
    // its near one, so any pixel inside it can only widen the new boxes. A part that received no
    // pixel keeps the swapped corners.
    int lo[2][2] = {{old_max_x, old_max_y}, {old_max_x, old_max_y}};  // [a or b][x, y]
    int hi[2][2] = {{old_min_x, old_min_y}, {old_min_x, old_min_y}};
    // Both parts lie within a's old box, so only that window is scanned, cut to the map. If a had
    // no pixels, its minimum lies above its maximum and the loops do not run.
    const int r0 = std::max(0, old_min_y), r1 = std::min(inq_no_rows() - 1, old_max_y);
    const int c0 = std::max(0, old_min_x), c1 = std::min(inq_no_cols() - 1, old_max_x);
    for (int r = r0; r <= r1; ++r) {
        const int* row = segment_map.inq_data_ptr(r, 0);
        for (int c = c0; c <= c1; ++c) {
            // Other segments may reach into the window; their pixels count for neither part.
            const int which = row[c] == a ? 0 : (row[c] == b ? 1 : -1);
            if (which < 0)
                continue;
            lo[which][0] = std::min(lo[which][0], c);
            lo[which][1] = std::min(lo[which][1], r);
            hi[which][0] = std::max(hi[which][0], c);
            hi[which][1] = std::max(hi[which][1], r);
        }
    }
    auto store = [this](int s, const int* minimum, const int* maximum) {
        box_min.set(0, s, minimum[0]);
        box_min.set(1, s, minimum[1]);
        box_max.set(0, s, maximum[0]);
        box_max.set(1, s, maximum[1]);
    };
    store(a, lo[0], hi[0]);
    // A new segment has no column yet, so the cache is widened until it covers no_segments; b is
    // below that number and can then be stored.
    while (box_min.inq_no_cols() < no_segments) {
        box_min.concat_right(VArrayInt::zeros_array(2, 1));
        box_max.concat_right(VArrayInt::zeros_array(2, 1));
    }
    store(b, lo[1], hi[1]);
}

bool VSegmentation::remove_empty_segments()
{
    const VArrayInt sizes = inq_segment_sizes();
    // Segments with pixels get consecutive new ids in their old order: sizes 3, 0, 5 turn ids 0
    // and 2 into 0 and 1. The entry of an empty segment stays 0 but is not looked up, as no pixel
    // leads to it.
    std::vector<int> renumbered(size_t(std::max(no_segments, 0)), 0);
    int count = 0;
    for (int s = 0; s < no_segments; ++s)
        if (sizes.inq(s) > 0)
            renumbered[size_t(s)] = count++;
    // As many used ids as segments means the numbering has no gap, so the map is left untouched.
    if (count == no_segments)
        return false;
    int* map = segment_map.inq_data_ptr();
    // This clamp must match the one in inq_segment_sizes. A pixel counted for the last segment is
    // then renumbered with it, and the index stays inside the table.
    for (int i = 0; i < segment_map.inq_no_elements(); ++i)
        map[i] = renumbered[size_t(std::min(std::max(map[i], 0), no_segments - 1))];
    // The count changes only now, because the clamp above still needs the old one.
    no_segments = count;
    return true;
}

bool VSegmentation::count_labels(const VArray& labels, const char* mismatch_report, VArray& table) const
{
    if (!VArrayInt(labels).inq_same_size(segment_map)) {
        VError(mismatch_report);
        return false;
    }
    // Starting at 0 gives the table at least one row, even when all labels are negative, so
    // inq_label_assignment always has a class 0 to start from.
    int largest = 0;
    const double* values = labels.inq_data_ptr();
    const int n = labels.inq_count();
    for (int i = 0; i < n; ++i)
        largest = std::max(largest, int(std::trunc(values[i])));
    table = VArray::zeros_array(largest + 1, std::max(no_segments, 0), 1);
    const int* ids = segment_map.inq_data_ptr();
    for (int i = 0; i < n; ++i) {
        const double label = std::trunc(values[i]);
        if (label < 0.0 || ids[i] < 0 || ids[i] >= no_segments)
            continue;  // no row for negative classes
        table.add(int(label), ids[i], 1.0);
    }
    return true;
}

VArray VSegmentation::inq_label_assignment(const VArray& labels) const
{
    VArray table;
    if (!count_labels(labels,
                      "VSegmentBase::inq_label_assignment - segment map and label map have different sizes.\n", table))
        return VArray();
    VArray result = VArray::zeros_array(1, no_segments, 1);
    for (int s = 0; s < no_segments; ++s) {
        int best = 0;
        // Only a strictly larger count replaces the best class, so counts 4, 7, 7 give class 1. A
        // column of zeros never replaces class 0.
        for (int k = 1; k < table.inq_no_rows(); ++k)
            if (table.inq(k, s) > table.inq(best, s))
                best = k;
        result.set(0, s, double(best));
    }
    return result;
}

VArray VSegmentation::inq_label_assignment_percentage(const VArray& labels) const
{
    VArray table;
    if (!count_labels(labels,
                      "VSegmentBase::inq_label_assignment_percentage - segment map and label map have different "
                      "sizes.\n",
                      table))
        return VArray();
    // The divisor is the number of pixels counted, not the segment's size. Three pixels of class
    // 0, one of class 1 and four labelled -1 give 0.75 and 0.25. A column that counted nothing is
    // left at zero, which also avoids dividing by zero.
    for (int s = 0; s < table.inq_no_cols(); ++s) {
        double sum = 0.0;
        for (int k = 0; k < table.inq_no_rows(); ++k)
            sum += table.inq(k, s);
        if (sum > 0.0)
            for (int k = 0; k < table.inq_no_rows(); ++k)
                table.set(k, s, table.inq(k, s) / sum);
    }
    return table;
}

VArray VSegmentation::inq_histogram_color(const VArray& image, int channel) const
{
    if (channel < 0 || channel >= image.inq_no_layers()) {
        VError("VSegmentation::inq_histogram_color -- chosen channel is outside range");
        return VArray();
    }
    VArray table = VArray::zeros_array(256, std::max(no_segments, 0), 1);
    for (int r = 0; r < image.inq_no_rows(); ++r)
        for (int c = 0; c < image.inq_no_cols(); ++c) {
            // Levels are cut to whole numbers before the test, so 127.9 counts in row 127 and
            // 255.4 still in row 255, while 256 is skipped.
            const double level = std::trunc(image.inq(r, c, channel));
            const int id = segment_map.inq(r, c);
            if (level < 0.0 || level > 255.0 || id < 0 || id >= no_segments)
                continue;
            table.add(int(level), id, 1.0);
        }
    return table;
}

bool VSegmentation::fits_image(const VArray& image, const char* operation) const
{
    if (image.inq_no_rows() != inq_no_rows() || image.inq_no_cols() != inq_no_cols()) {
        VError("VSegmentation::%s -- image size different from the segment map\n", operation);
        return false;
    }
    return true;
}

VArray VSegmentation::inq_segment_mean(const VArray& image) const
{
    if (!fits_image(image, "inq_segment_mean"))
        return VArray();
    const int channels = image.inq_no_layers();
    // The image is read layer after layer: channel k of pixel p is at p + k x plane. normalise
    // left the map with one layer, so its element count is the size of one image layer.
    const size_t plane = size_t(segment_map.inq_no_elements());
    VArray mean = VArray::zeros_array(channels, no_segments, 1);
    std::vector<int> counts(size_t(std::max(no_segments, 0)), 0);
    const int* ids = segment_map.inq_data_ptr();
    const double* values = image.inq_data_ptr();
    // Row k of the result holds channel k: element (k, s) at k x segments + s.
    double* sums = mean.inq_data_ptr();
    const size_t segments = size_t(std::max(no_segments, 0));
    for (size_t p = 0; p < plane; ++p) {
        const int s = ids[p];
        if (s < 0 || s >= no_segments)
            continue;
        ++counts[size_t(s)];
        // The sums build up directly in the result. With 5 segments, channel 2 of segment 3 is
        // element 2 x 5 + 3 = 13.
        for (int k = 0; k < channels; ++k)
            sums[size_t(k) * segments + size_t(s)] += values[p + size_t(k) * plane];
    }
    // Dividing only where pixels were counted keeps an empty segment at 0 instead of making it
    // NaN.
    for (size_t s = 0; s < segments; ++s)
        if (counts[s] > 0)
            for (int k = 0; k < channels; ++k)
                sums[size_t(k) * segments + s] /= counts[s];
    return mean;
}

VArray VSegmentation::inq_std_color(const VArray& image, const VArray& mean) const
{
    if (!fits_image(image, "inq_std_color"))
        return VArray();
    const int channels = image.inq_no_layers();
    // The means are read through a raw pointer at the same offsets as the result, so their shape
    // must match exactly before the loop starts. The test also turns away a negative no_segments,
    // which the size_t conversions below could not hold.
    if (mean.inq_is_empty() || mean.inq_no_cols() != no_segments || mean.inq_no_rows() != channels) {
        VError("VSegmentation::inq_std_color -- input mean has wrong format\n");
        return VArray();
    }
    const size_t plane = size_t(segment_map.inq_no_elements());
    VArray spread = VArray::zeros_array(channels, no_segments, 1);
    std::vector<int> counts(size_t(no_segments), 0);
    const int* ids = segment_map.inq_data_ptr();
    const double* values = image.inq_data_ptr();
    // Element (k, s) of both tables at k x segments + s.
    const double* means = mean.inq_data_ptr();
    double* sums = spread.inq_data_ptr();
    const size_t segments = size_t(no_segments);
    for (size_t p = 0; p < plane; ++p) {
        const int s = ids[p];
        if (s < 0 || s >= no_segments)
            continue;
        ++counts[size_t(s)];
        for (int k = 0; k < channels; ++k) {
            const size_t at = size_t(k) * segments + size_t(s);
            const double d = values[p + size_t(k) * plane] - means[at];
            sums[at] += d * d;
        }
    }
    for (size_t s = 0; s < segments; ++s)
        for (int k = 0; k < channels; ++k) {
            const size_t at = size_t(k) * segments + s;
            // Dividing by the count itself makes this the population form: values 2 and 4 around a
            // mean of 3 give sqrt(2 / 2) = 1. An empty segment takes the root of its zero sum and
            // stays 0.
            sums[at] = std::sqrt(counts[s] > 0 ? sums[at] / counts[s] : sums[at]);
        }
    return spread;
}

VArray VSegmentation::inq_segment_mean_image(const VArray& image) const
{
    const VArray mean = inq_segment_mean(image);
    // An empty mean while there are segments tells that inq_segment_mean has rejected the image
    // and reported it. With no segments an empty mean is expected, and the result is an image of
    // zeros.
    if (mean.inq_is_empty() && no_segments > 0)
        return VArray();
    const int channels = image.inq_no_layers();
    const size_t plane = size_t(segment_map.inq_no_elements());
    VArray result = VArray::zeros_array(inq_no_rows(), inq_no_cols(), channels);
    const int* ids = segment_map.inq_data_ptr();
    double* out = result.inq_data_ptr();
    for (size_t p = 0; p < plane; ++p) {
        const int s = ids[p];
        // Pixels whose id has no mean column keep the 0 the result started with.
        if (s < 0 || s >= no_segments)
            continue;
        for (int k = 0; k < channels; ++k)
            out[p + size_t(k) * plane] = mean.inq(k, s);
    }
    return result;
}

VArray VSegmentation::inq_random_color_image() const
{
    // A generator of its own, seeded afresh: the colours repeat from call to
    // call and the stream other components draw from is left alone. The
    // draws fill a 3 x no_segments array in element order, as
    // VArray::rand_array does.
    VRandGenerator generator(1);
    const int segments = std::max(no_segments, 0);
    std::vector<double> colours(size_t(3) * size_t(segments));
    // A uniform u from 0 to 1 gives values from 51 to 255, so no segment is painted so dark that
    // it merges with the 0 of pixels left unpainted.
    for (double& c : colours)
        c = 255.0 * (0.8 * generator.next_uniform() + 0.2);
    VArray result = VArray::zeros_array(inq_no_rows(), inq_no_cols(), 3);
    const size_t plane = size_t(segment_map.inq_no_elements());
    const int* ids = segment_map.inq_data_ptr();
    double* out = result.inq_data_ptr();
    for (size_t p = 0; p < plane; ++p) {
        const int s = ids[p];
        if (s < 0 || s >= segments)
            continue;
        // The first no_segments draws are channel 0, the next ones channel 1, then channel 2: with
        // 10 segments, id 3 uses draws 3, 13 and 23. The colour of an id therefore depends on the
        // number of segments and changes after a split or a renumbering that alters it.
        for (size_t k = 0; k < 3; ++k)
            out[p + k * plane] = colours[k * size_t(segments) + size_t(s)];
    }
    return result;
}

}  // namespace TavikVisionLib
