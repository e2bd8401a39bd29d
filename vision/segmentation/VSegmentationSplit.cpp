// The VSegmentation operations that split one segment in two from two sets
// of seed points.
#include "vision/segmentation/VSegmentation.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/learning/classify/VClassifyNearestNeighbour.h"
#include "vision/segmentation/graphs/VSTGraph.h"
#include "vision/segmentation/paths/VBinarySegmentGeodesic.h"
#include "vision/segmentation/paths/VBinarySegmentRW.h"

#include <cmath>

namespace TavikVisionLib {

namespace {

// The weight of the cut between two pixels of the colour picture.
double cut_weight(const VArray& image, int r, int c, int r2, int c2)
{
    // The weight falls from 1 for equal colours towards 0: a difference of 10 in each of three
    // layers gives d = 300 and exp(-1.5), about 0.22. Layers lie one plane apart, so p and q step
    // by plane.
    const int64_t plane = int64_t(image.inq_no_rows()) * image.inq_no_cols();
    const double* p = image.inq_data_ptr(r, c);
    const double* q = image.inq_data_ptr(r2, c2);
    double d = 0.0;
    for (int l = 0; l < image.inq_no_layers(); ++l) {
        const double diff = p[l * plane] - q[l * plane];
        d += diff * diff;
    }
    return std::exp(-0.005 * d);
}

}  // namespace

// Must succeed before a split reads box_min or box_max: it rejects ids without a segment and
// creates the boxes if they are missing.
bool VSegmentation::begin_split(int segment_id, const char* range_report)
{
    if (segment_id < 0 || segment_id >= no_segments) {
        VError("%s", range_report);
        return false;
    }
    if (!inq_has_bounding_boxes())
        compute_bounding_boxes();
    return true;
}

// Keeps the rows of pixels, x in column 0 and y in column 1, that fall inside the map on the given
// segment. Fractions are cut off towards zero before the lookup.
VArray VSegmentation::pixels_in_segment(const VArray& pixels, int segment_id) const
{
    // No points: nothing to keep, and nothing to complain about.
    const int n = pixels.inq_no_rows();
    if (n == 0)
        return pixels;
    // Extra columns are reported but tolerated, since just the first two are read; with fewer
    // there is no y to read, so the result is empty.
    if (pixels.inq_no_cols() != 2) {
        VError("VSegmentation::pixels_in_segment -- input variable pixels should have two columns");
        if (pixels.inq_no_cols() < 2)
            return VArray();
    }
    VArray keep(n, 1);
    for (int i = 0; i < n; ++i) {
        const int x = int(pixels.inq(i, 0)), y = int(pixels.inq(i, 1));
        // The bounds test comes first so that the map is not read outside the image.
        keep.set(i, inq_is_inside(y, x) && segment_map.inq(y, x) == segment_id ? 1.0 : 0.0);
    }
    return pixels.inq_rows(keep);
}

// Narrows both sets in place and tells whether each still has a seed. A point present in both sets
// is dropped from seeds_a and stays in seeds_b: {(3,4), (5,5)} against {(5,5)} leaves (3,4) for a.
bool VSegmentation::filter_seed_sets(int segment_id, VArray& seeds_a, VArray& seeds_b) const
{
    seeds_a = pixels_in_segment(seeds_a, segment_id);
    seeds_b = pixels_in_segment(seeds_b, segment_id);
    if (seeds_a.inq_no_rows() == 0 || seeds_b.inq_no_rows() == 0)
        return false;
    VArray keep(seeds_a.inq_no_rows(), 1);
    for (int i = 0; i < seeds_a.inq_no_rows(); ++i) {
        bool shared = false;
        for (int j = 0; j < seeds_b.inq_no_rows() && !shared; ++j)
            shared = seeds_a.inq(i, 0) == seeds_b.inq(j, 0) && seeds_a.inq(i, 1) == seeds_b.inq(j, 1);
        keep.set(i, shared ? 0.0 : 1.0);
    }
    seeds_a = seeds_a.inq_rows(keep);
    return seeds_a.inq_no_rows() > 0;
}

// Common last step of the splits: pixels of the segment whose value exceeds 0.5 move to a new id,
// the rest keep the old one. box_values runs row by row over the bounding box, both box ends
// inclusive. With x0 = 10, y0 = 20 and w = 5, pixel x = 12, y = 21 reads entry 7.
int VSegmentation::finish_split(int segment_id, const VArray& box_values)
{
    const int new_id = no_segments;
    const int x0 = box_min.inq(0, segment_id), y0 = box_min.inq(1, segment_id);
    const int x1 = box_max.inq(0, segment_id), y1 = box_max.inq(1, segment_id);
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    const double* values = box_values.inq_data_ptr();
    // A segment without pixels, or a decision that failed, moves nothing.
    const int rows = w > 0 && h > 0 && box_values.inq_count() >= w * h ? y1 : y0 - 1;
    for (int y = y0; y <= rows; ++y) {
        int* row = segment_map.inq_data_ptr(y * inq_no_cols());
        // The id is tested before the value, so callers need not give meaningful values to box
        // pixels of other segments.
        for (int x = x0; x <= x1; ++x)
            if (row[x] == segment_id && values[(y - y0) * w + (x - x0)] > 0.5)
                row[x] = new_id;
    }
    // The count grows even when no pixel moved, so the returned id may belong to an empty segment.
    ++no_segments;
    update_bounding_boxes_after_split(segment_id, new_id);
    return new_id;
}

// Gives each pixel of the segment the class of its nearest sample point, 0 for points_a and 1 for
// points_b, in a space of x, y and three colour layers. The points are not filtered by segment;
// they must lie inside the image, because their colours are read, and the image needs at least
// three layers.
int VSegmentation::split_segment(const VArray& image, int segment_id, std::vector<VPoint2D> points_a,
                                 std::vector<VPoint2D> points_b)
{
    if (!begin_split(segment_id, "VSegmentation::split_segment -- segment_id out of range\n"))
        return -1;
    if (points_b.empty() || points_a.empty())
        return -1;
    const int64_t plane = int64_t(image.inq_no_rows()) * image.inq_no_cols();
    // Writes one sample as a column of a five-row array, so consecutive features are stride
    // elements apart. The factor 0.25 makes a colour difference of 40 weigh as much as 10 pixels
    // of distance.
    auto sample = [&](int x, int y, double* column, int stride) {
        const double* p = image.inq_data_ptr(y, x);
        column[0] = x;
        column[stride] = y;
        for (int l = 0; l < 3; ++l)
            column[(2 + l) * stride] = 0.25 * p[l * plane];
    };
    const int no_train = int(points_a.size() + points_b.size());
    VArray train(5, no_train), labels(1, no_train);
    int k = 0;
    for (const std::vector<VPoint2D>* set : {&points_a, &points_b})
        for (const VPoint2D& p : *set) {
            sample(int(p.x), int(p.y), train.inq_data_ptr(k), no_train);
            labels.set(k, set == &points_b ? 1.0 : 0.0);
            ++k;
        }
    VClassifyNearestNeighbour classifier;
    classifier.set_no_k_neighbors(1);
    if (!classifier.train_without_copy(train, labels, 2))
        return -1;

    const int x0 = box_min.inq(0, segment_id), y0 = box_min.inq(1, segment_id);
    const int x1 = box_max.inq(0, segment_id), y1 = box_max.inq(1, segment_id);
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    // Every pixel of the segment is classified in one search.
    std::vector<int> where;
    // Positions are stored relative to the box, as finish_split indexes them; w later splits them
    // back into x and y.
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (segment_map.inq(y, x) == segment_id)
                where.push_back((y - y0) * w + (x - x0));
    VArray box_values;
    // Without pixels box_values stays empty, which finish_split takes as moving nothing.
    if (!where.empty()) {
        box_values = VArray(h, w);
        const int n = int(where.size());
        VArray queries(5, n);
        for (int i = 0; i < n; ++i)
            sample(x0 + where[size_t(i)] % w, y0 + where[size_t(i)] / w, queries.inq_data_ptr(i), n);
        const VArray classes = classifier.classify_many(queries, VArray());
        for (int i = 0; i < n; ++i)
            box_values.set(where[size_t(i)], classes.inq(1, i));
    }
    return finish_split(segment_id, box_values);
}

// Cuts a grid graph with one vertex per box pixel: seeds_b are tied to the source, seeds_a to the
// sink, and the cut prefers borders between unlike colours, where links are weak.
int VSegmentation::split_segment_gc(const VArray& image, int segment_id, VArray seeds_a, VArray seeds_b)
{
    if (!begin_split(segment_id, "VSegmentation::split_segment_gc -- segment_id out of range\n"))
        return -1;
    if (!filter_seed_sets(segment_id, seeds_a, seeds_b))
        return -1;
    const int x0 = box_min.inq(0, segment_id), y0 = box_min.inq(1, segment_id);
    const int x1 = box_max.inq(0, segment_id), y1 = box_max.inq(1, segment_id);
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    if (w <= 0 || h <= 0)
        return finish_split(segment_id, VArray());
    VSTGraph graph;
    graph.add_vertices(w * h);
    // Numbers vertices row by row in the box, the same order in which finish_split reads the
    // solution. Filtering has left seeds of this segment alone, so the number stays within the
    // box.
    auto node = [&](const VArray& seeds, int i) { return w * (int(seeds.inq(i, 1)) - y0) + int(seeds.inq(i, 0)) - x0; };
    for (int i = 0; i < seeds_a.inq_no_rows(); ++i) {
        // A link weighs at most 1 and a pixel has at most four, so cutting around a seed costs no
        // more than 4, far below the 10000 of breaking its terminal.
        graph.add_source_weight(node(seeds_a, i), 0.0);
        graph.add_sink_weight(node(seeds_a, i), 10000.0);
    }
    for (int i = 0; i < seeds_b.inq_no_rows(); ++i) {
        graph.add_source_weight(node(seeds_b, i), 10000.0);
        graph.add_sink_weight(node(seeds_b, i), 0.0);
    }
    // Vertical links, then horizontal ones below. Both ends must belong to the segment, so the cut
    // cannot be influenced through pixels of other segments; those stay unlinked.
    for (int k = 0; k + 1 < h; ++k)
        for (int i = 0; i < w; ++i)
            if (segment_map.inq(y0 + k, x0 + i) == segment_id && segment_map.inq(y0 + k + 1, x0 + i) == segment_id) {
                const double weight = cut_weight(image, y0 + k, x0 + i, y0 + k + 1, x0 + i);
                graph.add_link_pair(k * w + i, (k + 1) * w + i, weight, weight);
            }
    for (int k = 0; k < h; ++k)
        for (int i = 0; i + 1 < w; ++i)
            if (segment_map.inq(y0 + k, x0 + i) == segment_id && segment_map.inq(y0 + k, x0 + i + 1) == segment_id) {
                const double weight = cut_weight(image, y0 + k, x0 + i, y0 + k, x0 + i + 1);
                graph.add_link_pair(k * w + i, k * w + i + 1, weight, weight);
            }
    return finish_split(segment_id, graph.solve());
}

// Seeds are not filtered here; the segmenter receives the map and the id along with the box. Seeds
// are stored as x, y but handed over as row, column, hence column 1 first.
int VSegmentation::split_segment_geodesic(const VArray& image, int segment_id, VArray seeds_a, VArray seeds_b)
{
    if (!begin_split(segment_id, "VSegmentation::split_segment_geodesic -- segment_id out of range\n"))
        return -1;
    if (seeds_b.inq_no_rows() == 0 || seeds_a.inq_no_rows() == 0)
        return -1;
    VBinarySegmentGeodesic segmenter;
    for (int i = 0; i < seeds_a.inq_no_rows(); ++i)
        segmenter.set_seed(int(seeds_a.inq(i, 1)), int(seeds_a.inq(i, 0)), 0);
    for (int i = 0; i < seeds_b.inq_no_rows(); ++i)
        segmenter.set_seed(int(seeds_b.inq(i, 1)), int(seeds_b.inq(i, 0)), 1);
    return finish_split(segment_id, segmenter.segment(image, inq_bounding_box(segment_id), *this, segment_id));
}

// Here the segmenter sees just the image and the box, not the segment's shape. Seeds are therefore
// filtered beforehand, and finish_split ignores values that fall on other segments.
int VSegmentation::split_segment_rw(const VArray& image, int segment_id, VArray seeds_a, VArray seeds_b)
{
    if (!begin_split(segment_id, "VSegmentation::split_segment_rw -- segment_id out of range\n"))
        return -1;
    if (!filter_seed_sets(segment_id, seeds_a, seeds_b))
        return -1;
    VBinarySegmentRW segmenter;
    for (int i = 0; i < seeds_a.inq_no_rows(); ++i)
        segmenter.set_seed(int(seeds_a.inq(i, 1)), int(seeds_a.inq(i, 0)), 0);
    for (int i = 0; i < seeds_b.inq_no_rows(); ++i)
        segmenter.set_seed(int(seeds_b.inq(i, 1)), int(seeds_b.inq(i, 0)), 1);
    return finish_split(segment_id, segmenter.segment(image, inq_bounding_box(segment_id)));
}

}  // namespace TavikVisionLib
