// OpCategory: the keys under which the operation registry files the kinds,
// with their display names before translation, in the order the registry
// adds them. A kind outside every category is filed under the empty key,
// which has no entry here. No kind uses "test".
#pragma once

namespace OpCategory {
constexpr const char* combine = "combine";
constexpr const char* selection = "selection";
constexpr const char* transformation = "transformation";
constexpr const char* channel = "channel";
constexpr const char* drawing = "drawing";
constexpr const char* convolution = "convolution";
constexpr const char* colour = "color";
constexpr const char* histogram = "histogram";
constexpr const char* file = "file";
constexpr const char* hidden = "hidden";
constexpr const char* test = "test";
constexpr const char* none = "";

struct Entry {
    const char* key;
    const char* display_name;
};

constexpr int n_categories = 11;
// The eleven categories in registry order.
const Entry* inq_table();
} // namespace OpCategory
