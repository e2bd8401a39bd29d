#include "vision/segmentation/paths/VBinarySegmentGeodesic.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/segmentation/VSegmentation.h"
#include "vision/segmentation/paths/VWeightedGraph.h"

#include <cmath>

namespace TavikVisionLib {

void VBinarySegmentGeodesic::set_seed(int row, int col, int label)
{
    if (label != 0 && label != 1) {
        VError("VBinarySegmentGeodesic::set_seed - Label should be 0 or 1. Seed not used\n");
        return;
    }
    seeds.emplace_back(row, col, label == 1);
}

double VBinarySegmentGeodesic::inq_step_cost(double d) const
{
    return 1.0 - std::exp(-d / difference_scale) + weight_offset;
}

VArray VBinarySegmentGeodesic::segment(const VArray& image, const VRect& rect, const VSegmentation& segmentation,
                                       int segment_id) const
{
    const VSeedBox box(image, rect);
    const int w = box.width, h = box.height, n = box.inq_count();
    const VArrayInt& map = segmentation.inq_segment_map();
    const bool restricted = !map.inq_is_empty() && segment_id >= 0 && segment_id < segmentation.inq_no_segments();
    std::vector<char> inside(size_t(n), 1);
    if (restricted)
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                inside[size_t(r) * w + c] = map.inq(box.top + r, box.left + c) == segment_id;

    if (seeds.empty())
        VError("VBinarySegmentGeodesic::segment -- No seeds given\n");

    VWeightedGraph graph;
    graph.reserve(n + 2, 2 * n + int(seeds.size()), 4);
    for (int i = 0; i < n + 2; ++i)
        graph.add_vertex(0.0);
    const int t0 = n, t1 = n + 1;
    for (const VGeodesicSeed& seed : seeds) {
        if (!box.contains(seed)) {
            VError("VBinarySegmentGeodesic::segment -- seeds are outside the box\n");
            continue;
        }
        graph.add_weighted_edge(box.index_of(seed), seed.label ? t1 : t0, 0.0);
    }
    for (int r = 0; r + 1 < h; ++r)
        for (int c = 0; c < w; ++c)
            if (inside[size_t(r) * w + c])
                graph.add_weighted_edge(r * w + c, (r + 1) * w + c,
                                        inq_step_cost(box.colour_difference(image, r, c, r + 1, c)));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c + 1 < w; ++c)
            if (inside[size_t(r) * w + c])
                graph.add_weighted_edge(r * w + c, r * w + c + 1,
                                        inq_step_cost(box.colour_difference(image, r, c, r, c + 1)));

    VArray result(h, w);
    double* out = result.inq_data_ptr();
    for (int i = 0; i < n; ++i)
        out[i] = -1.0;
    graph.shortest_path(t0);
    for (int i = 0; i < n; ++i)
        if (inside[size_t(i)])
            out[i] = graph.inq_distance(i);
    graph.shortest_path(t1);
    for (int i = 0; i < n; ++i)
        if (inside[size_t(i)])
            out[i] = graph.inq_distance(i) < out[i] ? 1.0 : 0.0;
    return result;
}

}  // namespace TavikVisionLib
