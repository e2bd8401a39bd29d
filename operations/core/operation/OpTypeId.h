// OpTypeId: the number that names an operation kind. It is the key of the
// operation registry and the number stored for each operation in net files,
// so the values below are fixed for good: a kind keeps its number even when
// it is renamed, and a number is never reused.
//
// op_kind_table lists every kind the program knows with what its metadata
// answers (name, categories, ports, accepted input types, listed, secondary
// id). The kinds themselves live in later layers; the table lets the core,
// the registry's checks and the tests speak of them without their code.
#pragma once

#include <cstdint>

using OpTypeId = int32_t;

namespace OpTypeIds {
constexpr OpTypeId dummy = 1;
constexpr OpTypeId crop = 2;
constexpr OpTypeId solid_colour = 3;
constexpr OpTypeId rotation = 5;
constexpr OpTypeId straighten = 6;
constexpr OpTypeId flip_and_rotate = 7;
constexpr OpTypeId crop_rotate = 8;
constexpr OpTypeId load_image = 10;
constexpr OpTypeId paste_clipboard = 11;
constexpr OpTypeId level_correct = 20;
constexpr OpTypeId brighten = 21;
constexpr OpTypeId colour_correct = 22;
constexpr OpTypeId hsv_colour_match = 33;
constexpr OpTypeId rgb_colour_match = 34;
constexpr OpTypeId multi_colour_match = 35;
constexpr OpTypeId filter = 40;
constexpr OpTypeId gradient = 41;
constexpr OpTypeId gradient_map = 42;
constexpr OpTypeId colour_transform = 43;
constexpr OpTypeId linear_colour_transform = 44;
constexpr OpTypeId posterize = 45;
constexpr OpTypeId hsv_change = 46;
constexpr OpTypeId black_and_white = 50;
constexpr OpTypeId scale = 60;
constexpr OpTypeId merge = 100;
constexpr OpTypeId combine = 101;
constexpr OpTypeId colour_combine = 102;
constexpr OpTypeId place_and_merge = 103;
constexpr OpTypeId text_box = 104;
constexpr OpTypeId tile = 110;
constexpr OpTypeId halftone = 111;
constexpr OpTypeId blur = 200;
constexpr OpTypeId smart_blur = 202;
constexpr OpTypeId colour_blur = 203;
constexpr OpTypeId depth_of_field = 204;
constexpr OpTypeId soft_max = 205;
constexpr OpTypeId cross_smart_blur = 206;
constexpr OpTypeId direction_blur = 207;
constexpr OpTypeId directed_blur = 208;
constexpr OpTypeId noise_control = 209;
constexpr OpTypeId de_noiser = 210;
constexpr OpTypeId local_variance = 211;
constexpr OpTypeId differentiate = 212;
constexpr OpTypeId rgb_split = 300;
constexpr OpTypeId hsv_split = 301;
constexpr OpTypeId hsl_split = 302;
constexpr OpTypeId ygb_split = 303;
constexpr OpTypeId ycrcb_split = 304;
constexpr OpTypeId rgb_merge = 350;
constexpr OpTypeId hsv_merge = 351;
constexpr OpTypeId hsl_merge = 352;
constexpr OpTypeId ygb_merge = 353;
constexpr OpTypeId ycrcb_merge = 354;
constexpr OpTypeId draw_shape = 400;
constexpr OpTypeId border = 401;
constexpr OpTypeId make_selection = 500;
constexpr OpTypeId make_colour_selection = 501;
constexpr OpTypeId invert_selection = 502;
constexpr OpTypeId selection_to_image = 503;
constexpr OpTypeId image_to_selection = 504;
constexpr OpTypeId make_circles_selection = 506;
constexpr OpTypeId combine_selections = 507;
constexpr OpTypeId make_3d = 520;
constexpr OpTypeId outdoor_render = 521;
constexpr OpTypeId sky = 522;
constexpr OpTypeId separator = 530;
constexpr OpTypeId quantiser = 550;
constexpr OpTypeId remove_object = 602;
constexpr OpTypeId direction_finder = 800;
constexpr OpTypeId selective_tone = 900;
constexpr OpTypeId swatch = 901;
constexpr OpTypeId selection_visualiser = 1000;
constexpr OpTypeId selection_visualiser_all = 1001;
constexpr OpTypeId segmentation = 1100;
} // namespace OpTypeIds

// What the metadata of one kind answers. accepted_first is the accepted
// input types of input 0, accepted_rest those of every further input (bit
// value 1: a one-channel map, 4: a four-channel map). categories holds up to
// two keys; a kind outside every category has the single empty key "".
struct OpKindInfo {
    OpTypeId type_id;
    const char* meta_class; // "MetaCropOp"; multi-mode classes repeat
    int mode;               // the mode of a multi-mode class, else -1
    const char* name;       // display name before translation
    bool name_translated;   // whether the kind passes its name through tr
    const char* category;
    const char* second_category; // null for kinds with one category
    int n_parameters;
    int n_inputs;
    int n_outputs;
    int accepted_first;
    int accepted_rest;
    bool listed;
    int secondary_id;
};

// Every kind, ascending by type id; n receives the count.
const OpKindInfo* op_kind_table(int* n);
// The entry of a type id, null for a number no kind has.
const OpKindInfo* find_op_kind_info(OpTypeId id);
