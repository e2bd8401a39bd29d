/*
 * Translates between label type numbers and texts through one table indexed by the type's value,
 * so the table's order must match the enumeration.
 */
#include "vision/segmentation/pipelines/LabelType.h"

namespace TavikVisionLib {

namespace {

constexpr int32_t no_label_types = 17;

const char* const label_type_texts[no_label_types] = {
    "Unlabelled", "Sky",    "Water",  "Tree",   "Building", "Grass",  "Mountain", "Rock",  "Sand",
    "Ground",     "",       "Person", "Object", "Plant",    "Animal", "Metal",    ""};

} // namespace

VString label_type_name(int32_t type)
{
    if (type < 0 || type >= no_label_types)
        return VString();
    return VString(label_type_texts[type]);
}

LabelType label_type_from_name(const VString& name)
{
    // Without this test an empty name would match the first empty table entry, 10, instead of
    // giving Object.
    if (name.inq_is_empty())
        return LT_OBJECT;
    for (int32_t type = 0; type < no_label_types; ++type)
        if (name == VString(label_type_texts[type]))
            return LabelType(type);
    return LT_OBJECT;
}

} // namespace TavikVisionLib
