/*
 * Holds the fixed table that pairs category keys with display names.
 */
#include "operations/core/operation/OpCategory.h"

namespace {

// The keys repeat the header's constants as literals, so a change must be made in both places.
const OpCategory::Entry categories[OpCategory::n_categories] = {
    {"combine", "Combine"},
    {"selection", "Selections"},
    {"transformation", "Transforms"},
    {"channel", "Channel"},
    {"drawing", "Drawing"},
    {"convolution", "Convolution"},
    {"color", "Color"},
    {"histogram", "Histogram Manipulation"},
    {"file", "File"},
    {"hidden", "Hidden"},
    {"test", "Test"},
};

} // namespace

const OpCategory::Entry* OpCategory::inq_table()
{
    return categories;
}
