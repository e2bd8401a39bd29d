// The values the Merge kind and its relatives (tile, sparkle, place and
// merge) choose their blends by: the 26 blend modes in the order of the
// "Merge type" items, the post-process of "Post Process", and the
// two-input layout codes of the blend kernels.
#pragma once

enum MergeType : int {
    merge_normal = 0,
    merge_add = 1,
    merge_subtract = 2,
    merge_multiply = 3,
    merge_screen = 4,
    merge_overlay = 5,
    merge_hard_light = 6,
    merge_colour_burn = 7,
    merge_colour_dodge = 8,
    merge_divide = 9,
    merge_darken = 10,
    merge_lighten = 11,
    merge_exclusion = 12,
    merge_changes = 13,
    merge_inverse_changes = 14,
    merge_extrapolate = 15,
    merge_extrapolate_away = 16,
    merge_difference = 17,
    merge_combine = 18,
    merge_saturate = 19,
    merge_enhance_colour = 20,
    merge_vibrance = 21,
    merge_hue = 22,
    merge_saturation = 23,
    merge_luminosity = 24,
    merge_scalar_light = 25,
    merge_type_count = 26
};

enum MergePostProcess : int { merge_post_none = 0, merge_post_renormalise = 1 };

// 256 x (colour channels of the background) + (colour channels of the second
// picture), a four-channel map counting 3 and a one-channel map 1.
enum MergeLayoutCode : int {
    merge_layout_grey_grey = 257,
    merge_layout_grey_colour = 259,
    merge_layout_colour_grey = 769,
    merge_layout_colour_colour = 771
};
