#pragma once
// LabelType: the label types of the scene segmentation. The texts name the
// segmentation's selection components in the operation net and are what the
// editor shows; the two companion types (10 of Tree, 16 of Sky) have none.
// Values are stored as 32-bit integers in labels, classes and saved states.

#include "vision/core/text/VString.h"

#include <cstdint>

namespace TavikVisionLib {

enum LabelType : int32_t {
    LT_UNLABELLED = 0,
    LT_SKY = 1,
    LT_WATER = 2,
    LT_TREE = 3,
    LT_BUILDING = 4,
    LT_GRASS = 5,
    LT_MOUNTAIN = 6,
    LT_ROCK = 7,
    LT_SAND = 8,
    LT_GROUND = 9,
    LT_TREE_SKY = 10,
    LT_PERSON = 11,
    LT_OBJECT = 12,
    LT_PLANT = 13,
    LT_ANIMAL = 14,
    LT_METAL = 15,
    LT_SILHOUETTE_SKY = 16
};

// The type's text; empty for the companion types and for any value outside
// 0..16 (a damaged record may hold one).
VString label_type_name(int32_t type);
// The type whose text equals the given one exactly (case-sensitive); any
// other text, the empty one included, is an Object.
LabelType label_type_from_name(const VString& name);

} // namespace TavikVisionLib
