/*
 * Keeps one record per segment id, with its label, scribble points and source superpixel, in step
 * with the ids of the label map. A scribble is sorted by the segments it crosses, and each of them
 * is relabelled whole or split; a split adds a record at the end and notes its (parent, child)
 * pair in pending_splits. Storing and undoing share one merge, which paints the child's pixels
 * with the parent's id and then cuts the highest ids off the records and boxes.
 */
#include "vision/segmentation/scribbled/VScribbledSegmentation.h"

#include "vision/core/diagnostics/VError.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace TavikVisionLib {

VScribbledSegmentation::VScribbledSegmentation(VSegmentation segmentation) : VSegmentation(std::move(segmentation))
{
    sp_states.resize(size_t(std::max(0, no_segments)));
    for (int i = 0; i < int(sp_states.size()); ++i)
        sp_states[size_t(i)].source_sp = i;
}

VArrayInt VScribbledSegmentation::inq_source_sp_map() const
{
    VArrayInt map(inq_no_rows(), inq_no_cols());
    const int* ids = segment_map.inq_data_ptr();
    int* out = map.inq_data_ptr();
    for (int i = 0; i < segment_map.inq_no_elements(); ++i)
        out[i] = sp_states[size_t(ids[i])].source_sp;
    return map;
}

std::vector<VPoint2D>* VScribbledSegmentation::inq_sp_points(int segment)
{
    if (segment < 0 || segment >= int(sp_states.size()))
        return nullptr;
    // The pointer goes stale once sp_states grows, so it must not be held across append_segment or
    // a scribble that may split.
    return &sp_states[size_t(segment)].points;
}

void VScribbledSegmentation::set_sp_label(int sp_id, int label)
{
    if (sp_id < 0 || sp_id >= no_segments) {
        VError("VScribbledSegmentation::set_sp_label -- sp_id is out of range\n");
        return;
    }
    sp_states[size_t(sp_id)].label = label;
}

int VScribbledSegmentation::append_segment(const SpState& state)
{
    sp_states.push_back(state);
    // The old count is the index of the state just pushed, provided both sizes agreed before: with
    // 5 segments the new id is 5 and the count becomes 6.
    return no_segments++;
}

void VScribbledSegmentation::restore(VArrayInt map, std::vector<SpState> states)
{
    segment_map = std::move(map);
    sp_states = std::move(states);
    no_segments = int(sp_states.size());
    pending_splits.clear();
    box_min = VArrayInt();
    box_max = VArrayInt();
    if (segment_map.inq_no_elements() > 0 && no_segments > 0)
        compute_bounding_boxes();
}

void VScribbledSegmentation::set_label_at(int x, int y, VScribbledSegmentationChanges& changes, int label)
{
    changes.no_segments = no_segments;
    const int s = segment_map.inq(y, x);
    // The copy has to be taken before the label is overwritten, or undo would bring back the new
    // label.
    changes.save_state(s, sp_states[size_t(s)]);
    sp_states[size_t(s)].label = label;
}

void VScribbledSegmentation::update_sp_classification_scribbles(int label, std::vector<VPoint2D> points,
                                                               const VArray& image, bool finished)
{
    auto segment_of = [this](const VPoint2D& p) {
        const int c = int(p.x), r = int(p.y);
        return inq_is_inside(r, c) ? segment_map.inq(r, c) : -1;
    };
    // The ids are gathered before anything is split, so a part created below is not visited in
    // turn by the same scribble.
    std::set<int> touched;
    for (const VPoint2D& p : points) {
        const int s = segment_of(p);
        if (s >= 0)
            touched.insert(s);
    }
    for (int h : touched) {
        std::vector<VPoint2D> q;
        for (const VPoint2D& p : points)
            if (segment_of(p) == h)
                q.push_back(p);
        SpState& state = sp_states[size_t(h)];
        if (state.label == -1 || state.label == label) {
            state.label = label;
            if (finished)
                state.add_points(q);
            continue;
        }
        // A scribble point next to a stored point of the other label takes
        // back the latest stored point within 8 pixels of it.
        for (const VPoint2D& p : q) {
            std::vector<VPoint2D>& stored = state.points;
            // Adjacent means the same x and at most 1 apart in y, or the reverse: (10, 5) and (10,
            // 6) qualify, the diagonal (11, 6) does not.
            const bool adjacent = std::any_of(stored.begin(), stored.end(), [&](const VPoint2D& s) {
                return (s.x == p.x && std::fabs(s.y - p.y) <= 1.0) || (s.y == p.y && std::fabs(s.x - p.x) <= 1.0);
            });
            if (!adjacent)
                continue;
            // Going backwards finds the newest point first, and at most one is erased per scribble
            // point. With (10, 5), (12, 5), (40, 5) stored and p at (10, 6), the squared distance
            // 901 rules out the last, so (12, 5) at 5 is erased.
            for (int i = int(stored.size()) - 1; i >= 0; --i) {
                const double dx = stored[size_t(i)].x - p.x, dy = stored[size_t(i)].y - p.y;
                if (dx * dx + dy * dy <= 64.0) {
                    stored.erase(stored.begin() + i);
                    break;
                }
            }
        }
        if (state.points.empty()) {
            state.label = label;
            state.add_points(q);
            continue;
        }
        const int source = state.source_sp;
        const int new_id = split_segment(image, h, state.points, q);
        if (new_id >= 0) {
            // emplace_back may move the records and leave state dangling, so source was copied
            // beforehand and state is not used afterwards. The new record must land at index
            // new_id.
            sp_states.emplace_back(label, source, finished ? q : std::vector<VPoint2D>());
            pending_splits.emplace_back(h, new_id);
        }
    }
}

void VScribbledSegmentation::merge_splits(const std::vector<std::pair<int, int>>& pairs)
{
    if (pairs.empty())
        return;
    // Child pixels are looked for only inside the child's box, so the boxes must exist first.
    if (!inq_has_bounding_boxes())
        compute_bounding_boxes();
    const int cols = inq_no_cols();
    for (const auto& pair : pairs) {
        const int parent = pair.first, child = pair.second;
        const int x0 = box_min.inq(0, child), y0 = box_min.inq(1, child);
        const int x1 = box_max.inq(0, child), y1 = box_max.inq(1, child);
        for (int y = y0; y <= y1; ++y) {
            int* row = segment_map.inq_data_ptr(y * cols);
            for (int x = x0; x <= x1; ++x)
                if (row[x] == child)
                    row[x] = parent;
        }
        box_min.set(0, parent, std::min(box_min.inq(0, parent), x0));
        box_min.set(1, parent, std::min(box_min.inq(1, parent), y0));
        box_max.set(0, parent, std::max(box_max.inq(0, parent), x1));
        box_max.set(1, parent, std::max(box_max.inq(1, parent), y1));
    }
    // The count falls by one per pair and the tail is cut: 8 segments merged with (2, 6) and (5,
    // 7) leave ids 0 to 5.
    no_segments -= int(pairs.size());
    if (no_segments <= 0) {
        box_min = VArrayInt();
        box_max = VArrayInt();
        sp_states.clear();
        return;
    }
    box_min = box_min.inq_sub_array(0, 1, 0, no_segments - 1);
    box_max = box_max.inq_sub_array(0, 1, 0, no_segments - 1);
    sp_states.resize(size_t(no_segments));
}

void VScribbledSegmentation::store_changes()
{
    const std::vector<std::pair<int, int>> pairs = pending_splits;
    merge_splits(pairs);
    pending_splits.clear();
}

void VScribbledSegmentation::undo_changes(const VScribbledSegmentationChanges& changes)
{
    // States go back before the merge shortens sp_states; entries for ids without a record are
    // skipped.
    for (const auto& entry : changes.saved_states)
        if (entry.first >= 0 && entry.first < int(sp_states.size()))
            sp_states[size_t(entry.first)] = entry.second;
    merge_splits(changes.splits);
    if (changes.no_segments != no_segments)
        VError("VScribbledSegmentation::undo_changes -- something went wrong");
}

void VScribbledSegmentation::set_no_segments(int n)
{
    if (n <= 0) {
        VError("VScribbledSegmentation::set_no_segments -- the number of segments must be at least 1\n");
        return;
    }
    if (n >= no_segments)
        return;
    // Folding 5 segments to 3 sends id 3 to 0 and id 4 to 1, while ids 0 to 2 keep their records.
    int* ids = segment_map.inq_data_ptr();
    for (int i = 0; i < segment_map.inq_no_elements(); ++i)
        ids[i] %= n;
    no_segments = n;
    sp_states.resize(size_t(n));
    if (inq_has_bounding_boxes())
        compute_bounding_boxes();
    pending_splits.clear();
}

}  // namespace TavikVisionLib
