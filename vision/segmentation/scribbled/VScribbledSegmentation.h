#pragma once
// VScribbledSegmentation: a superpixel segmentation whose segments carry
// user labels and the scribble points that fixed them. A scribble of one
// label relabels every superpixel it crosses; a crossed superpixel that
// still holds points of another label is split in two (nearest neighbour on
// position and colour) and the new part, appended as the last segment,
// takes the scribble's label.
//
// Splits made while a scribble is being drawn are pending: store_changes
// merges them back, clear_pending_changes keeps them. Label changes and
// splits recorded in a change record are undone through undo_changes,
// records newest first (a merge relies on the children being the last
// segments). Misuse is reported through VError; nothing throws.

#include "vision/segmentation/VSegmentation.h"
#include "vision/segmentation/scribbled/SpState.h"
#include "vision/segmentation/scribbled/VScribbledSegmentationChanges.h"

#include <utility>
#include <vector>

namespace TavikVisionLib {

class VScribbledSegmentation : public VSegmentation {
public:
    VScribbledSegmentation() = default;
    // Every segment unlabelled, its source superpixel itself.
    explicit VScribbledSegmentation(VSegmentation segmentation);
    VScribbledSegmentation(const VScribbledSegmentation&) = default;
    VScribbledSegmentation& operator=(const VScribbledSegmentation&) = default;
    ~VScribbledSegmentation() override = default;

    // The segment's source superpixel; the id must be below no_segments.
    int inq_source_sp(int segment) const override { return sp_states[size_t(segment)].source_sp; }
    std::vector<std::pair<int, int>> inq_pending_changes() const { return pending_splits; }
    // Every pixel's source superpixel.
    VArrayInt inq_source_sp_map() const;
    // Null for an id out of range.
    std::vector<VPoint2D>* inq_sp_points(int segment);
    const std::vector<SpState>& inq_sp_states() const { return sp_states; }
    std::vector<SpState>& inq_sp_states() { return sp_states; }

    // An id out of range is reported and ignored.
    void set_sp_label(int sp_id, int label);
    // Appends a segment with the state; its pixels are moved to it with
    // set_segment_at. Returns the new id.
    int append_segment(const SpState& state);
    // Replaces the map and the states (one per id, no_segments their
    // count) as a saved state gives them; no pending splits, boxes computed.
    // The caller has checked every id against the count.
    void restore(VArrayInt map, std::vector<SpState> states);
    // Moves one pixel (inside the map) to a segment.
    void set_segment_at(int row, int col, int id) { segment_map.set(row, col, id); }
    // Records the state of the segment under (x, y) in changes, then gives
    // it the label. (x, y) must lie inside the label map.
    void set_label_at(int x, int y, VScribbledSegmentationChanges& changes, int label);
    // Applies one scribble; image (rows x cols x 3, the picture the map was
    // made from) is read only to split. Points are kept in the segments only
    // when finished, or when they take over a segment of another label.
    void update_sp_classification_scribbles(int label, std::vector<VPoint2D> points, const VArray& image,
                                            bool finished);

    // Merges every pending split back.
    void store_changes();
    // Keeps the pending splits.
    void clear_pending_changes() { pending_splits.clear(); }
    void undo_changes(const VScribbledSegmentationChanges& changes);
    // Folds the ids modulo n (n below no_segments; n of 0 or less is
    // reported and ignored) and forgets pending splits.
    void set_no_segments(int n);

private:
    void merge_splits(const std::vector<std::pair<int, int>>& pairs);

    std::vector<SpState> sp_states;
    std::vector<std::pair<int, int>> pending_splits;
};

}  // namespace TavikVisionLib
