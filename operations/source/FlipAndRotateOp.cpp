/*
 * Copies whole pixels to their turned or mirrored places, first for the image and then for the
 * requested selection layers. create_outputs builds a kernel for the input's depth and size, and
 * an output of the turned size with the same selection ids. compute_area sets the kernel's level
 * and channel count, picks the layer through current_layer and runs the kernel, whose
 * apply_to_region copies one band. Areas are mapped at level 0: map_input_area goes from output to
 * input, input_invalidated and expand_request the other way.
 */
#include "operations/source/FlipAndRotateOp.h"

#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/operation/OpCategory.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <algorithm>
#include <cstring>

namespace {

// The view slot the input layers are fetched with (as the base does).
constexpr int input_view_slot = 1;

// Rows of the output handled together by the quarter turns: the source is
// then read in runs of this many contiguous pixels, and as many output rows
// are written in step.
constexpr int turn_block_rows = 32;

// The pixel passes through a local by memcpy, so neither address has to be aligned for P.
template <class P>
inline void copy_pixel(uint8_t* d, const uint8_t* s)
{
    P v;
    std::memcpy(&v, s, sizeof(P));
    std::memcpy(d, &v, sizeof(P));
}

// Output pixel (x, y) of a w x h band comes from src + x * dx + y * dy
// (byte offsets).
template <class P>
void copy_band(const uint8_t* src, std::ptrdiff_t dx, std::ptrdiff_t dy, uint8_t* dst, std::ptrdiff_t dst_stride,
               int w, int h, bool quarter_turn)
{
    if (!quarter_turn) {
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = src + y * dy;
            uint8_t* d = dst + y * dst_stride;
            // Only the vertical flip steps forward by one pixel along a row, so its rows are
            // contiguous runs. The half turn and the horizontal flip read backwards and go pixel
            // by pixel.
            if (dx == static_cast<std::ptrdiff_t>(sizeof(P))) {
                std::memcpy(d, s, static_cast<size_t>(w) * sizeof(P));
            } else {
                for (int x = 0; x < w; ++x)
                    copy_pixel<P>(d + x * sizeof(P), s + x * dx);
            }
        }
        return;
    }
    // Along an output row the source steps a whole row; down a column it
    // steps one pixel. Blocks of rows keep both sides in the cache.
    for (int y0 = 0; y0 < h; y0 += turn_block_rows) {
        const int rows = std::min(turn_block_rows, h - y0);
        for (int x = 0; x < w; ++x) {
            const uint8_t* s = src + x * dx + y0 * dy;
            uint8_t* d = dst + y0 * dst_stride + x * static_cast<std::ptrdiff_t>(sizeof(P));
            for (int j = 0; j < rows; ++j)
                copy_pixel<P>(d + j * dst_stride, s + j * dy);
        }
    }
}

// Rounds up so that a partly filled last pixel counts: size 5 at level 1 gives (5 + 2 - 1) >> 1 =
// 3. The sum is made in 64 bits because it could overflow an int for a large size.
int level_extent(int size, int level)
{
    return static_cast<int>((static_cast<int64_t>(size) + (int64_t(1) << level) - 1) >> level);
}

} // namespace

// ---- Kernel -----------------------------------------------------------------------------------------

ZIntPoint FlipAndRotateInternal::map_point(const ZIntPoint& p, int lvl) const
{
    // These are the input's sides even for the quarter turns, whose output is h wide and w high.
    // With a 4 x 3 input turned CCW, output (0, 0) reads (3, 0) and the far corner (2, 3) reads
    // (0, 2).
    const int w = level_extent(width0, lvl);
    const int h = level_extent(height0, lvl);
    switch (mode) {
    case rotate_180:
        return ZIntPoint(w - 1 - p.x, h - 1 - p.y);
    case rotate_90_ccw:
        return ZIntPoint(w - 1 - p.y, p.x);
    case rotate_90_cw:
        return ZIntPoint(p.y, h - 1 - p.x);
    case flip_vertical:
        return ZIntPoint(p.x, h - 1 - p.y);
    case flip_horizontal:
        return ZIntPoint(w - 1 - p.x, p.y);
    default:
        return ZIntPoint(0, 0);
    }
}

namespace {

// Takes two opposite corner pixels in either order, since mirroring swaps them. Both belong to the
// result, hence the + 1 for the exclusive far edges.
ZIntRect span(const ZIntPoint& a, const ZIntPoint& b)
{
    return ZIntRect(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1);
}

} // namespace

// Maps the first and last pixels inside r, because mapping the exclusive corner would be one off
// after mirroring. Flipping a width of 10 horizontally, x from 2 to 5 holds pixels 2 to 4, which
// map to 7 and 5, so the result runs from 5 to 8. Without the early return an unknown mode would
// shrink the rectangle to the pixel (0, 0).
ZIntRect FlipAndRotateInternal::map_rect(const ZIntRect& r, int lvl) const
{
    if (r.is_empty() || mode < 0 || mode > 4)
        return r;
    return span(map_point(ZIntPoint(r.x0, r.y0), lvl), map_point(ZIntPoint(r.x1 - 1, r.y1 - 1), lvl));
}

ZIntRect FlipAndRotateInternal::map_rect_to_output(const ZIntRect& r, int lvl) const
{
    if (r.is_empty() || mode < 0 || mode > 4)
        return r;
    const int w = level_extent(width0, lvl);
    const int h = level_extent(height0, lvl);
    // Solves map_point for the output point. For CCW, in.x = w - 1 - out.y and in.y = out.x, so
    // out is (in.y, w - 1 - in.x); in a 4 x 3 input, (3, 0) goes back to (0, 0).
    auto to_output = [&](const ZIntPoint& p) {
        switch (mode) {
        case rotate_90_ccw:
            return ZIntPoint(p.y, w - 1 - p.x);
        case rotate_90_cw:
            return ZIntPoint(h - 1 - p.y, p.x);
        default:
            // The flips and the half turn are their own inverse.
            return map_point(p, lvl);
        }
    };
    return span(to_output(ZIntPoint(r.x0, r.y0)), to_output(ZIntPoint(r.x1 - 1, r.y1 - 1)));
}

// Reduces the mapping to a start address and two signed byte steps, so that copy_band needs to
// know no mode. A band whose maps, formats or corners do not fit is left unwritten.
template <class T>
void FlipAndRotateInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                    ZGeneralPixelMap* const* output_maps,
                                                    const ZIntPoint& output_position, const ZIntPoint& level_position,
                                                    int)
{
    const ZGeneralPixelMap* s = input_maps[0];
    ZGeneralPixelMap* d = output_maps[0];
    if (!s || !d || mode < 0 || mode > 4)
        return;
    const int bpp = s->inq_bytes_per_pixel();
    // One or four channels of T are accepted, the same on both sides: 1 or 4 bytes for uint8_t, 2
    // or 8 for uint16_t. The copies at the end have a pixel type for just these sizes.
    if (bpp != d->inq_bytes_per_pixel() || (bpp != static_cast<int>(sizeof(T)) && bpp != 4 * static_cast<int>(sizeof(T))))
        return;
    // This is the band's size in the output; a quarter turn reads h x w pixels of the input.
    const int w = input_rects[0].inq_width();
    const int h = input_rects[0].inq_height();
    // The band in level coordinates, and where the input map starts in them
    // (the framework places input_rects[0] as if the band read its own
    // position; the turned position is found here).
    const ZIntPoint origin(level_position.x - input_rects[0].x0, level_position.y - input_rects[0].y0);
    const ZIntPoint first = map_point(level_position, level);
    const int sx = first.x - origin.x;
    const int sy = first.y - origin.y;
    if (sx < 0 || sy < 0 || sx >= s->inq_width() || sy >= s->inq_height())
        return;
    const std::ptrdiff_t row = s->inq_row_stride();
    std::ptrdiff_t dx = 0;
    std::ptrdiff_t dy = 0;
    // dx and dy are the source moves for one output pixel to the right and one down, read off
    // map_point. CCW reads (w - 1 - y, x), so a step in x goes one source row on and a step in y
    // one pixel back.
    switch (mode) {
    case rotate_180:
        dx = -bpp;
        dy = -row;
        break;
    case rotate_90_ccw:
        dx = row;
        dy = -bpp;
        break;
    case rotate_90_cw:
        dx = -row;
        dy = bpp;
        break;
    case flip_vertical:
        dx = bpp;
        dy = -row;
        break;
    default:
        dx = -bpp;
        dy = row;
        break;
    }
    // The far corner of the band must lie inside the input map too (the two
    // corners span the rectangle the band reads).
    const ZIntPoint far = map_point(ZIntPoint(level_position.x + w - 1, level_position.y + h - 1), level);
    const int fx = far.x - origin.x;
    const int fy = far.y - origin.y;
    if (fx < 0 || fy < 0 || fx >= s->inq_width() || fy >= s->inq_height())
        return;
    // src is the pixel for the band's top left corner, not the lowest address read: with negative
    // steps the copy runs backwards from it.
    const uint8_t* src = s->inq_row(sy) + static_cast<std::ptrdiff_t>(sx) * bpp;
    uint8_t* dst = d->inq_row(output_position.y) + static_cast<std::ptrdiff_t>(output_position.x) * bpp;
    const bool quarter = mode == rotate_90_ccw || mode == rotate_90_cw;
    const std::ptrdiff_t dst_stride = d->inq_row_stride();
    if (bpp == static_cast<int>(sizeof(T)))
        copy_band<T>(src, dx, dy, dst, dst_stride, w, h, quarter);
    else if (sizeof(T) == 1)
        copy_band<uint32_t>(src, dx, dy, dst, dst_stride, w, h, quarter);
    else
        copy_band<uint64_t>(src, dx, dy, dst, dst_stride, w, h, quarter);
}

template class FlipAndRotateInternalTyped<uint8_t>;
template class FlipAndRotateInternalTyped<uint16_t>;

// ---- Kind -------------------------------------------------------------------------------------------

MetaFlipAndRotateOp::MetaFlipAndRotateOp()
    : transform_meta(QObject::tr("Transform"), QObject::tr("What to do to the image"), 0)
{
    // The chosen value is used unchanged as the kernel's mode, so the items must keep the order of
    // the Mode enum.
    transform_meta.append_item(QObject::tr("Rotate 180"));
    transform_meta.append_item(QObject::tr("Rotate 90 CCW"));
    transform_meta.append_item(QObject::tr("Rotate 90 CW"));
    transform_meta.append_item(QObject::tr("Flip Vertical"));
    transform_meta.append_item(QObject::tr("Flip Horizontal"));
}

const MetaParameter* MetaFlipAndRotateOp::inq_parameter(int index) const
{
    return index == 0 ? &transform_meta : nullptr;
}

OpTypeId MetaFlipAndRotateOp::inq_type_id() const
{
    return OpTypeIds::flip_and_rotate;
}

QString MetaFlipAndRotateOp::inq_name() const
{
    return QObject::tr("Flip And Rotate");
}

QStringList MetaFlipAndRotateOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::transformation)};
}

PixelMapOperation* MetaFlipAndRotateOp::create_operation()
{
    return new FlipAndRotateOp(this);
}

// ---- Operation --------------------------------------------------------------------------------------

FlipAndRotateOp::FlipAndRotateOp(MetaFlipAndRotateOp* meta)
    : PixelMapOperation(meta), transform(1, &meta->transform_meta, this)
{
}

FlipAndRotateOp::~FlipAndRotateOp() = default;

Parameter* FlipAndRotateOp::inq_parameter(int index)
{
    return index == 0 ? &transform : nullptr;
}

// While compute_area runs a selection layer, current_layer holds its id and the input comes from
// that layer instead of the image. If there is no such layer, the result is null and covered is
// empty.
PixelMapContainerBase* FlipAndRotateOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    if (current_layer == 0)
        return PixelMapOperation::inq_input_pixel_map(input, level, covered);
    ZVirtualGeneralPixelMap* in = inq_input_map(input);
    ZVirtualGeneralPixelMapComponent* layer = in ? in->inq_selection(current_layer) : nullptr;
    if (!layer) {
        covered.set_empty();
        return nullptr;
    }
    return layer->inq_level_container(level, covered, input_view_slot);
}

// Follows the same current_layer as inq_input_pixel_map, so that both sides of a run belong to one
// layer.
PixelMapContainerBase* FlipAndRotateOp::request_output_area(int output, const ZIntRect& area, int level,
                                                            const ZIntRect& limit, ZIntRect missing[5],
                                                            ZIntRect& covered)
{
    if (current_layer == 0)
        return PixelMapOperation::request_output_area(output, area, level, limit, missing, covered);
    ZVirtualGeneralPixelMap* out = inq_output(output);
    ZVirtualGeneralPixelMapComponent* layer = out ? out->inq_selection(current_layer) : nullptr;
    if (!layer) {
        for (int k = 0; k < 5; ++k)
            missing[k].set_empty();
        covered.set_empty();
        return nullptr;
    }
    return layer->request_area(area, level, limit, missing, covered);
}

void FlipAndRotateOp::expand_request(ZIntRect& rect, int level, int)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!kernel || !out || rect.is_empty())
        return;
    // Mapping comes before fitting to the level, because mapped edges can fall inside a level
    // pixel. Mirroring a width of 5 turns 0 to 2 into 3 to 5, which at level 1 starts within the
    // pixel covering 2 and 3.
    rect = kernel->map_rect_to_output(rect, 0);
    out->shrink_rect_to_level(rect, level);
}

void FlipAndRotateOp::handle_parameter_change(Parameter*)
{
    if (kernel)
        kernel->mode = transform.inq_value();
    // The output is made anew because a quarter turn swaps its sides: 600 x 400 becomes 400 x 600.
    create_outputs(0, nullptr);
}

void FlipAndRotateOp::input_invalidated(int input, int level, const OutputAreaMap& area)
{
    if (!kernel) {
        PixelMapOperation::input_invalidated(input, level, area);
        return;
    }
    // The area arrives in input coordinates, but the stale pixels are where the output shows them.
    // Selection ids stay as they are.
    OutputAreaMap mapped;
    mapped.bounds = kernel->map_rect_to_output(area.bounds, 0);
    for (const auto& [id, r] : area.selection_areas)
        mapped.selection_areas[id] = kernel->map_rect_to_output(r, 0);
    PixelMapOperation::input_invalidated(input, level, mapped);
}

void FlipAndRotateOp::create_outputs(int, PixelMapOperation*)
{
    // Dropped first, so that an early return leaves no kernel made for a former input.
    kernel.reset();
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in) {
        clear_output(0);
        return;
    }
    kernel.reset(create_typed_kernel<FlipAndRotateInternal, FlipAndRotateInternalTyped>(
        in->inq_depth(), in->inq_width(), in->inq_height(), in->inq_n_channels(), transform.inq_value()));
    if (!kernel) {
        clear_output(0);
        return;
    }
    const ZIntRect r = kernel->inq_output_rect();
    auto* out = new ZVirtualGeneralPixelMap(r.inq_width(), r.inq_height(), in->inq_n_channels(), in->inq_depth(),
                                            in->inq_tag());
    // compute_area looks up a layer by one id on both sides and skips it when either is absent.
    for (int id : in->inq_selection_ids())
        out->add_selection(id);
    set_output(0, out);
}

bool FlipAndRotateOp::compute_area(int level, int, const OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!kernel || !out || !in)
        return false;
    // apply_to_region takes the level from the kernel, so it is set before the first run.
    kernel->level = level;
    bool computed = true;
    // Returns current_layer to the image on every way out, exceptions included; otherwise later
    // container requests would still go to the last selection.
    struct LayerReset {
        int& layer;
        ~LayerReset() { layer = 0; }
    } reset{current_layer};

    current_layer = 0;
    ZIntRect r = area.bounds;
    r.intersect(out->inq_rect());
    if (!r.is_empty()) {
        out->expand_rect_to_level(r, level);
        kernel->n_channels = in->inq_n_channels();
        computed = run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr) && computed;
    }
    for (const auto& [id, selection_area] : area.selection_areas) {
        ZVirtualGeneralPixelMapComponent* in_layer = in->inq_selection(id);
        ZVirtualGeneralPixelMapComponent* out_layer = out->inq_selection(id);
        if (!in_layer || !out_layer)
            continue;
        ZIntRect s = selection_area;
        s.intersect(out->inq_rect());
        if (s.is_empty())
            continue;
        out->expand_rect_to_level(s, level);
        current_layer = id;
        kernel->n_channels = in_layer->inq_n_channels();
        // run_kernel stands before && so that this layer is computed even when an earlier one
        // failed, while the result stays false.
        computed = run_kernel(kernel.get(), s, level, KIM_ALL_LOCAL, nullptr) && computed;
    }
    return computed;
}

// Finds what the input must supply for an output area. The level is left as it came, since input
// and output are handled at the same level.
void FlipAndRotateOp::map_input_area(int, int& level, OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!kernel || !in) {
        area.bounds.set_empty();
        return;
    }
    if (!area.bounds.is_empty()) {
        area.bounds = kernel->map_rect(area.bounds, 0);
        in->expand_rect_to_level(area.bounds, level);
    }
    for (auto& [id, r] : area.selection_areas) {
        if (r.is_empty())
            continue;
        r = kernel->map_rect(r, 0);
        in->expand_rect_to_level(r, level);
    }
}
