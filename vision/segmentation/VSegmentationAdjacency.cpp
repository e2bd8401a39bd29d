// VSegmentation: adjacency of segments, the split into connected pieces and
// the merges of similar and of small segments.
#include "vision/segmentation/VSegmentation.h"

#include <algorithm>
#include <vector>

namespace TavikVisionLib {

// Flood-fills with an explicit stack over the four direct neighbours, so regions of one id that
// touch only at a corner become separate pieces. Pieces are numbered in scan order of their first
// pixel: a row of ids 4 4 7 4 becomes 0 0 1 2. Pixels with a negative id are filled like the rest
// and so receive real segment ids.
void VSegmentation::make_segments_connected()
{
    const int rows = inq_no_rows(), cols = inq_no_cols();
    const int n = segment_map.inq_no_elements();
    const int* ids = segment_map.inq_data_ptr();
    VArrayInt pieces(rows, cols);
    int* out = pieces.inq_data_ptr();
    std::fill(out, out + n, -1);
    std::vector<int> stack;
    int counter = 0;
    for (int start = 0; start < n; ++start) {
        if (out[start] >= 0)
            continue;
        const int id = ids[start];
        stack.push_back(start);
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            // Two neighbours can push the same pixel before it is popped; the second copy is
            // dropped here.
            if (out[i] >= 0)
                continue;
            out[i] = counter;
            const int r = i / cols, c = i % cols;
            if (r > 0 && ids[i - cols] == id && out[i - cols] < 0)
                stack.push_back(i - cols);
            if (c > 0 && ids[i - 1] == id && out[i - 1] < 0)
                stack.push_back(i - 1);
            if (c < cols - 1 && ids[i + 1] == id && out[i + 1] < 0)
                stack.push_back(i + 1);
            if (r < rows - 1 && ids[i + cols] == id && out[i + cols] < 0)
                stack.push_back(i + cols);
        }
        ++counter;
    }
    const bool had_boxes = inq_has_bounding_boxes();
    segment_map = std::move(pieces);
    no_segments = counter;
    // Boxes are looked up by segment id, so after renumbering the old ones no longer match.
    if (had_boxes)
        compute_bounding_boxes();
}

// Averages the squared colour difference over the directly adjacent pixel pairs that straddle two
// segments: pairs with 9 and 25 give 17. An image that does not fit gives an empty table.
VArray VSegmentation::inq_boundary_difference(const VArray& image) const
{
    const int m = std::max(no_segments, 0);
    if (!fits_image(image, "inq_boundary_difference"))
        return VArray();
    std::vector<double> sums(size_t(m) * m, 0.0), counts(size_t(m) * m, 0.0);
    const int rows = inq_no_rows(), cols = inq_no_cols();
    const int channels = image.inq_no_layers();
    const int64_t plane = int64_t(rows) * cols;
    const int* ids = segment_map.inq_data_ptr();
    const double* values = image.inq_data_ptr();
    const auto pair = [&](int i, int j) {
        const int a = ids[i], b = ids[j];
        // Ids outside 0..m-1 have no row in the table and would index past it.
        if (a == b || a < 0 || b < 0 || a >= m || b >= m)
            return;
        double d = 0.0;
        for (int ch = 0; ch < channels; ++ch) {
            const double e = values[ch * plane + i] - values[ch * plane + j];
            d += e * e;
        }
        // Both orders at once: the table is symmetric.
        sums[size_t(a) * m + b] += d;
        sums[size_t(b) * m + a] += d;
        counts[size_t(a) * m + b] += 1.0;
        counts[size_t(b) * m + a] += 1.0;
    };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // Looking only right and down visits each adjacent pair once.
            const int i = r * cols + c;
            if (c < cols - 1)
                pair(i, i + 1);
            if (r < rows - 1)
                pair(i, i + cols);
        }
    VArray table(m, m);
    for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b) {
            const double count = counts[size_t(a) * m + b];
            // A mean of squares cannot be negative, so -1 marks "no shared border" without
            // clashing with a true 0. The diagonal is -1 too.
            table.set(a, b, count != 0.0 ? sums[size_t(a) * m + b] / count : -1.0);
        }
    return table;
}

// Element s holds the segments reachable from s in at most depth border crossings, s itself
// included; merge_small_segments relies on that self entry.
std::vector<std::set<int>> VSegmentation::inq_neighbours(int depth) const
{
    const int m = std::max(no_segments, 0);
    std::vector<std::set<int>> sets(static_cast<size_t>(m));
    for (int s = 0; s < m; ++s)
        sets[size_t(s)].insert(s);
    if (depth == 0)
        return sets;
    const int rows = inq_no_rows(), cols = inq_no_cols();
    const int* ids = segment_map.inq_data_ptr();
    const auto pair = [&](int a, int b) {
        if (a == b || a < 0 || b < 0 || a >= m || b >= m)
            return;
        sets[size_t(a)].insert(b);
        sets[size_t(b)].insert(a);
    };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const int i = r * cols + c;
            if (c < cols - 1)
                pair(ids[i], ids[i + 1]);
            if (r < rows - 1)
                pair(ids[i], ids[i + cols]);
        }
    if (depth > 1) {
        // Growth uses this frozen one-step table, because the sets of lower ids have already grown
        // within the same pass.
        const std::vector<std::set<int>> one_step = sets;
        for (int pass = 1; pass < depth; ++pass)
            for (int s = 0; s < m; ++s) {
                // Iterating over a copy keeps a pass to one step. In the chain 0-1-2-3, segment 0
                // starts with {0, 1} and gains 2; walking the live set would reach the new 2 and
                // add 3 as well.
                const std::set<int> current = sets[size_t(s)];
                for (int member : current)
                    sets[size_t(s)].insert(one_step[size_t(member)].begin(), one_step[size_t(member)].end());
            }
    }
    return sets;
}

// Joins segments whose border difference and whose squared distance of means are both at most 50,
// and repeats with fresh border differences until a round joins nothing. Ids stay unnumbered until
// the loop ends, because the columns of means are looked up by the original ids.
void VSegmentation::merge_similar_segments(const VArray& image)
{
    if (!fits_image(image, "merge_similar_segments"))
        return;
    const VArray means = inq_segment_mean(image);  // judged by the means before any merge
    const int channels = means.inq_no_rows();
    int* ids = segment_map.inq_data_ptr();
    const int n = segment_map.inq_no_elements();
    for (;;) {
        const VArray d = inq_boundary_difference(image);
        const int m = d.inq_no_rows();
        if (m == 0)
            break;
        std::vector<int> parent(static_cast<size_t>(m), -1);
        bool merged = false;
        for (int a = 0; a < m; ++a)
            for (int b = a + 1; b < m; ++b) {
                const double boundary = d.inq(a, b);
                // Rejects the -1 of segments without a common border, and NaN as well.
                if (!(boundary >= 0.0 && boundary <= 50.0))
                    continue;
                double distance = 0.0;
                for (int ch = 0; ch < channels; ++ch) {
                    const double e = means.inq(ch, a) - means.inq(ch, b);
                    distance += e * e;
                }
                if (distance > 50.0)
                    continue;
                // A parent has a lower id than its child, as root <= a < b, so these chains cannot
                // form a loop.
                int root = a;
                while (parent[size_t(root)] >= 0)
                    root = parent[size_t(root)];
                parent[size_t(b)] = root;
                merged = true;
            }
        if (!merged)
            break;
        for (int i = 0; i < n; ++i) {
            int id = ids[i];
            if (id < 0 || id >= m)
                continue;
            while (parent[size_t(id)] >= 0)
                id = parent[size_t(id)];
            ids[i] = id;
        }
    }
    // The ids merged away still count in no_segments until here.
    remove_empty_segments();
    if (inq_has_bounding_boxes())
        compute_bounding_boxes();
}

// Works in rounds: segments not above the minimum pick the largest segment among their neighbours
// and themselves, the picks are followed to their ends, and the map is renumbered before sizes are
// taken again.
void VSegmentation::merge_small_segments(int minimum)
{
    const bool had_boxes = inq_has_bounding_boxes();
    int* ids = segment_map.inq_data_ptr();
    const int n = segment_map.inq_no_elements();
    VArrayInt sizes = inq_segment_sizes();
    while (no_segments > 0 && sizes.inq_min_val() < minimum) {
        const std::vector<std::set<int>> neighbours = inq_neighbours(1);
        std::vector<int> target(static_cast<size_t>(no_segments));
        for (int s = 0; s < no_segments; ++s) {
            if (sizes.inq(s) > minimum) {
                target[size_t(s)] = s;
                continue;
            }
            // The set holds s itself, so best ends up valid even for a segment without neighbours.
            // Equal sizes go to the lowest id, as sets are walked in ascending order.
            int best = -1;
            for (int member : neighbours[size_t(s)])
                if (best < 0 || sizes.inq(member) > sizes.inq(best))
                    best = member;
            target[size_t(s)] = best;
        }
        // With sizes 3, 5, 40 in a chain and a minimum of 10, the targets 1, 2, 2 become 2, 2, 2.
        // The walk ends because a step leads to a larger segment, or to an equal one with a lower
        // id.
        for (int s = 0; s < no_segments; ++s) {
            int t = target[size_t(s)];
            while (target[size_t(t)] != t)
                t = target[size_t(t)];
            target[size_t(s)] = t;
        }
        bool changed = false;
        for (int i = 0; i < n; ++i) {
            const int id = ids[i];
            if (id < 0 || id >= no_segments)
                continue;
            changed = changed || target[size_t(id)] != id;
            ids[i] = target[size_t(id)];
        }
        // The call stands first so that a true changed cannot short-circuit it away; the next
        // round needs ids without gaps.
        changed = remove_empty_segments() || changed;
        if (had_boxes)
            compute_bounding_boxes();
        sizes = inq_segment_sizes();
        // Nothing left to join (a single segment below the minimum, say).
        if (!changed)
            break;
    }
}

}  // namespace TavikVisionLib
