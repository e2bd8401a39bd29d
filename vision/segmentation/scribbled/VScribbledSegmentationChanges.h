#pragma once
// VScribbledSegmentationChanges: what one labelling action changed in a
// scribbled segmentation, kept so that the action can be undone: the
// segment count when it began, the splits it made (parent, new) in creation
// order, the states of the segments it touched as they were before, and the
// undo data of the application's label engine (seed pixels, a snapshot of
// the scribble's stroke with its rectangle, the scribble's label index).
// The record owns the stroke snapshot.

#include "foundation/math/ZIntRect.h"
#include "vision/segmentation/scribbled/SpState.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

class ZGeneralPixelMap;

namespace TavikVisionLib {

class VScribbledSegmentationChanges {
public:
    explicit VScribbledSegmentationChanges(int no_segments = 0);
    VScribbledSegmentationChanges(const VScribbledSegmentationChanges&) = delete;
    VScribbledSegmentationChanges& operator=(const VScribbledSegmentationChanges&) = delete;
    ~VScribbledSegmentationChanges();

    // A copy of the state under the segment id, replacing an earlier one.
    void save_state(int segment, const SpState& state);
    // The other record's saved states (replacing same ids), its segment
    // count and, appended, its splits.
    void merge(const VScribbledSegmentationChanges& other);
    // Takes ownership of the map.
    void set_pixel_map(ZGeneralPixelMap* map, const ZIntRect& rect);
    std::vector<std::pair<int, int>> inq_splits() const { return splits; }

    int no_segments = 0;
    std::vector<std::pair<int, int>> splits;
    std::vector<std::pair<int, int>> seed_pixels;  // x, y
    std::map<int, SpState> saved_states;
    std::unique_ptr<ZGeneralPixelMap> stroke_map;
    ZIntRect stroke_rect;
    int label_index = 0;
};

}  // namespace TavikVisionLib
