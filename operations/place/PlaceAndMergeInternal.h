// The Place And Merge kernel: lays the placed picture (input 2, index 1),
// moved, rotated and scaled into the quadrilateral of the frame's four
// corners, over the base picture (input 1, index 0) and blends the two in one
// of the 26 MergeType modes, at an opacity and optionally inside the Area
// mask (the third input); everywhere else the output is a copy of the base.
//
// The work of one region call: the dispatcher (apply_to_region) picks the
// band routine of the mode and mask variant; the band routine walks the rows,
// copies the rows the frame misses and, for every row it meets, finds the
// span where the row crosses the frame and the placed-picture positions at
// both span ends, and hands that to the mode's row kernel. The row kernel
// maps every pixel of the span back into the placed picture, samples it
// bilinearly in fixed point (1/256 at 8 bits, 1/65536 at 16 bits), blends it
// with the base pixel by the mode's formula, mixes by the opacity (and the
// mask) and fades towards the base along the placed picture's border.
//
// The band routine and the row kernel are written once, as templates over a
// blend-mode functor, and instantiated per mode, mask variant and depth in
// PlaceAndMergeInternal8.cpp / PlaceAndMergeInternal16.cpp.
//
// What a mode functor must provide (the shape of operations/merge/
// BlendModes.h, T being the channel type, M its full scale):
// - `static constexpr BlendShape shape`:
//   channel_unsigned: `static uint32_t value(uint32_t a, uint32_t b)` with a
//     the base value and b the sampled value, result in 0..M;
//   channel_signed: `using Sum` (int32_t or int64_t) and
//     `static Sum value(int32_t a, int32_t b)`, any value (the mix clamps);
//   pixel_unsigned: `static void pixel(const uint32_t a[3], const uint32_t
//     b[3], uint32_t f[3])`, the whole pixel at once, each f in 0..M;
//   pixel_signed: `using Sum` and `static void pixel(const uint32_t a[3],
//     const uint32_t b[3], int32_t f[3])`.
//   A grey base or a grey sample meets a pixel mode as three equal values; a
//   grey output keeps f[0].
// - The mix family follows the shape: unsigned shapes mix without a clamp
//   (the unsigned-mix family, with its layout-259 sampling weights 382/255
//   and its base weight 255 - a in layout 771 in the masked kernels), signed
//   shapes mix signed and clamp (the clamped-mix family, base weight 255 - a
//   in layout 257 in the masked kernels). A functor may say otherwise with
//   an optional `static constexpr bool place_clamped_mix`.
//
// The other descriptions of this kernel name its fields differently; they are
// the same fields:
//   layout        = layout_code, layout_pair, channel_layout
//   keep_weight   = base_weight, background_weight
//   blend_weight  = opacity_weight, placed_weight
//   feather_u/_v  = feather_x/_y, fade_width_x/_y
//   feather_pixels = edge_feather, feather_distance
//   bottom_length / left_length = bottom_edge_length / left_edge_length,
//                   frame_width / frame_height
//   has_area      = has_mask, masked
//   axis_aligned  = flat_top
//   mask_frame    = mask_input, area_input
//   source_rect   = placed_rect; its corner is placed_origin
//   PlaceCorner   = PlacementCorner (corner = corner_index)
// and their setters and getters likewise:
//   set_has_area  = set_masked
//   set_mask_frame / inq_mask_frame = set_area_input / inq_area_input
//   set_layout    = set_channel_layout
//   set_corners   = set_geometry
//
// Threads: every field is written on the evaluating thread before a run
// (the operation hands the source and mask rectangles over with
// set_source_rect / set_mask_rect together with set_corners); region calls
// on the workers only read the kernel, so one kernel object serves every
// worker at once.
#pragma once

#include "foundation/math/ZDoublePoint.h"
#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "operations/core/kernels/PMOInternal.h"
#include "operations/merge/MergeTypes.h"

#include <cstdint>

class ZGeneralPixelMap;

// One frame corner after set_corners: its place in the full image at the
// output level and the placed-picture position it shows.
struct PlaceCorner {
    double x = 0.0;
    double y = 0.0;
    double u = 0.0;
    double v = 0.0;
    // 0 "Bottom left", 1 "Bottom right", 2 "Top right", 3 "Top left".
    int corner = 0;
};

// Where one row crosses the frame, as a band routine hands it to a row
// kernel: the span (xs, xe) in base-map columns (a column x is covered when
// xs < x < xe) and the placed-picture positions at the crossings of side A
// and side B. side_a_left says (uA, vA) belongs to xs.
struct PlaceRowSpan {
    float xs = 0.0f;
    float xe = 0.0f;
    double ua = 0.0;
    double va = 0.0;
    double ub = 0.0;
    double vb = 0.0;
    bool side_a_left = false;
};

class PlaceAndMergeInternal : public PMOInternal {
public:
    PlaceAndMergeInternal();

    virtual void set_opacity(float opacity) = 0;

    // The four frame corners in level-0 pixels of the picture (the corner
    // parameters), the placed picture's width and height at its level and
    // the output level. Sorts the corners by row, sets the edge lengths and
    // the fade widths. A frame with a side of zero length gets no fade and
    // covers no row.
    void set_corners(const ZDoublePoint& bottom_left, const ZDoublePoint& top_right,
                     const ZDoublePoint& bottom_right, const ZDoublePoint& top_left, int placed_width,
                     int placed_height, int level);

    // (x0, y0): where the placed map handed to the kernel starts in the
    // placed picture at its level; (x1, y1): the placed picture's size at
    // that level. The mask rectangle likewise for the Area mask.
    void set_source_rect(const ZIntRect& r) { source_rect = r; }
    void set_mask_rect(const ZIntRect& r) { mask_rect = r; }
    void set_merge_type(int type) { merge_type = type; }
    void set_has_area(bool on) { has_area = on; }
    void set_mask_frame(int input) { mask_frame = input; }
    int inq_mask_frame() const { return mask_frame; }
    float inq_first_edge_length() const { return first_edge_length; }
    float inq_second_edge_length() const { return second_edge_length; }

    // Whether the kernel may sample the placed picture in its AVX2 form
    // where the processor has one; false keeps the plain form (the same
    // result; tests compare them).
    bool use_wide_rows = true;

    float feather_u = 0.0f;
    float feather_v = 0.0f;
    float bottom_length = 0.0f;
    float left_length = 0.0f;
    float feather_pixels = 1.5f;
    int merge_type = merge_normal;
    bool has_area = false;
    bool axis_aligned = false;
    // 0: the mask belongs to the base (read at the output pixel); 1: to the
    // placed picture (sampled with it); -1: none.
    int mask_frame = -1;
    ZIntRect source_rect;
    ZIntRect mask_rect;
    PlaceCorner corners[4];
    float first_edge_length = 0.0f;
    float second_edge_length = 0.0f;
};

// T the channel type, Acc the weights' type: <uint8_t, uint32_t> and
// <uint16_t, uint64_t>.
template <class T, class Acc>
class PlaceAndMergeInternalTyped : public PlaceAndMergeInternal {
public:
    // c1 and c2: the colour-channel codes (3 colour, 1 grey) of the base and
    // the placed picture.
    PlaceAndMergeInternalTyped(int c1, int c2, float opacity);

    // keep_weight = trunc((1 - o) x U) in double, blend_weight = trunc(o x U)
    // in single precision, U = 256 or 65536.
    void set_opacity(float opacity) override;
    void set_layout(int c1, int c2) { layout = 256 * c1 + c2; }

    // Input maps: base, placed picture and, with has_area, the Area mask;
    // input_rects[0] the region in the base map, input_rects[2] the region's
    // first pixel in the mask map. Output map 0 receives the result.
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;
    // Every row is worked out on its own, so bands may be cut anywhere.
    bool is_cut_independent() const override { return true; }

    // The band routine of one mode and variant over one region (mask null
    // for the plain variant).
    template <class Mode, bool Masked>
    void place_band(const ZGeneralPixelMap& base, const ZIntRect* region, const ZGeneralPixelMap& placed,
                    const ZGeneralPixelMap* mask, ZGeneralPixelMap& out, const ZIntPoint& out_pos,
                    const ZIntPoint& level_pos) const;

    // The frame geometry of the band routine alone: for row k of the region
    // (0 .. height - 1) calls covered(k, span) when the row meets the frame,
    // else uncovered(k). Lets the band routine and its tests share one walk.
    template <class Covered, class Uncovered>
    void walk_band(const ZIntRect& region, const ZIntPoint& level_pos, Covered&& covered,
                   Uncovered&& uncovered) const;

    // The row kernel frame of one mode and variant: writes all n pixels of
    // the output row (the base outside the open span, the blend inside).
    // mask and mask_row are read by the masked variant only (mask_row: the
    // output-aligned mask row for mask_frame 0; mask: sampled for 1).
    template <class Mode, bool Masked>
    void merge_row(const PlaceRowSpan& span, int n, int first_x, int base_channels, int placed_channels,
                   const ZGeneralPixelMap& placed, const ZGeneralPixelMap* mask, const T* base_row, T* out_row,
                   const T* mask_row) const;

    int layout = 0;
    Acc keep_weight = 0;
    Acc blend_weight = 0;

    // What a region call does, from the kernel's settings and the maps it is
    // given: nothing (a mode or layout it has no kernel for, or maps that do
    // not fit the layout or the region), a copy of the base (no placed
    // picture, or an Area mask that does not reach the region), the plain
    // or the masked band routine.
    enum RegionPlan { plan_nothing, plan_copy, plan_plain, plan_masked };
    int inq_region_plan(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                        ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position) const;

private:
    template <class MaskedMode, class PlainMode>
    void run_mode(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects, ZGeneralPixelMap& out,
                  const ZIntPoint& output_position, const ZIntPoint& level_position, bool masked) const;
    void copy_region(const ZGeneralPixelMap& base, const ZIntRect& region, ZGeneralPixelMap& out,
                     const ZIntPoint& out_pos) const;
};

extern template class PlaceAndMergeInternalTyped<uint8_t, uint32_t>;
extern template class PlaceAndMergeInternalTyped<uint16_t, uint64_t>;
