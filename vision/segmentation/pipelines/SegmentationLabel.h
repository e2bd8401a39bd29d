#pragma once
// SegmentationLabel: one user label of the scene segmentation, a point with a
// label type. Labels are never erased, only disabled; the label id handed to
// the superpixel segmentation is the label's index in the engine's list.

#include "vision/segmentation/pipelines/LabelType.h"

#include <cstdint>

namespace TavikVisionLib {

struct SegmentationLabel {
    int32_t type = LT_UNLABELLED;
    // Full-resolution pixel coordinates of the source image; (-1, -1) for
    // companion labels.
    int32_t x = -1;
    int32_t y = -1;
    uint8_t id = 0;
    bool enabled = false;
    // Changed since the superpixel segmentation last saw it.
    bool pending = false;
    int32_t class_index = 0;
};

} // namespace TavikVisionLib
