/*
 * Fills an undo record: earlier segment states are stored by id, a second record can be folded in,
 * and the stroke snapshot is taken over with its rectangle.
 */
#include "vision/segmentation/scribbled/VScribbledSegmentationChanges.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"

namespace TavikVisionLib {

VScribbledSegmentationChanges::VScribbledSegmentationChanges(int no_segments) : no_segments(no_segments) {}

// Defined here, where ZGeneralPixelMap is complete, since unique_ptr needs the full type to delete
// the snapshot.
VScribbledSegmentationChanges::~VScribbledSegmentationChanges() = default;

void VScribbledSegmentationChanges::save_state(int segment, const SpState& state)
{
    saved_states[segment] = state;
}

void VScribbledSegmentationChanges::merge(const VScribbledSegmentationChanges& other)
{
    for (const auto& entry : other.saved_states)
        saved_states[entry.first] = entry.second;
    no_segments = other.no_segments;
    splits.insert(splits.end(), other.splits.begin(), other.splits.end());
}

void VScribbledSegmentationChanges::set_pixel_map(ZGeneralPixelMap* map, const ZIntRect& rect)
{
    stroke_map.reset(map);
    stroke_rect = rect;
}

}  // namespace TavikVisionLib
