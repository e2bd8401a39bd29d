/*
 * Works out the rectangles that blur kinds need: how far a result reaches into its input, which
 * part of an output an input supports, and what has to be redrawn after a change. Margins are
 * applied in level-0 pixels, and the result is then fitted to the grid of the mip level. Parameter
 * and input changes are turned into areas here and passed on to the operation's own invalidation.
 * Apart from the shared band runners, the functions keep no state between calls.
 */
#include "operations/blur/BlurFamily.h"

#include "foundation/system/BandRunnerSet.h"

#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <algorithm>
#include <cmath>

namespace blur_ops {

int layout_of(const ZVirtualGeneralPixelMap* map)
{
    if (!map)
        return 0;
    switch (map->inq_n_channels()) {
    case 4:
        return 3;
    case 1:
        return 1;
    default:
        return 0;
    }
}

namespace {

int clamp_to_int(double v)
{
    // The negated test also catches NaN, which gives 0 like zero and negative lengths. Converting
    // a double outside the int range is undefined, hence the upper limit. A length of 2.25 becomes
    // 3 through ceil_pixels and 2 through trunc_pixels.
    if (!(v > 0.0))
        return 0;
    return v >= 2147483647.0 ? 2147483647 : static_cast<int>(v);
}

} // namespace

int ceil_pixels(float pixels)
{
    return clamp_to_int(std::ceil(static_cast<double>(pixels)));
}

int trunc_pixels(float pixels)
{
    return clamp_to_int(static_cast<double>(pixels));
}

void shrink_inside(ZIntRect& rect, int margin, const ZVirtualGeneralPixelMap& grid, int level)
{
    if (rect.is_empty())
        return;
    const ZIntRect bounds = grid.inq_rect();
    // 64 bits, because a margin may be as large as the int limit and the sums below would
    // overflow.
    const int64_t m = margin;
    int64_t x0 = rect.x0, y0 = rect.y0, x1 = rect.x1, y1 = rect.y1;
    // An edge on the image border has no missing neighbours beyond it and stays. With bounds 0 to
    // 100 and margin 8, a span of 0 to 60 becomes 0 to 52, while 20 to 30 would become 28 to 22
    // and ends up empty.
    if (x0 != bounds.x0)
        x0 += m;
    if (y0 != bounds.y0)
        y0 += m;
    if (x1 != bounds.x1)
        x1 -= m;
    if (y1 != bounds.y1)
        y1 -= m;
    if (x1 <= x0 || y1 <= y0) {
        rect.set_empty();
        return;
    }
    rect = ZIntRect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1));
    grid.shrink_rect_to_level(rect, level);
}

void grow_bounds(OutputAreaMap& area, int margin, const ZVirtualGeneralPixelMap& grid, int level,
                 const ZIntRect& clip, int area_id)
{
    if (area.bounds.is_empty())
        return;
    ZIntRect r = area.bounds;
    // The image sides stay far below 2^30: clamp the margin so the sum
    // cannot wrap.
    r.inflate(std::min(margin, 1 << 29));
    r.intersect(clip);
    if (!r.is_empty())
        grid.expand_rect_to_level(r, level);
    // Widening to the grid can step past the clip again, so it is applied a second time.
    r.intersect(clip);
    area.bounds = r;
    if (area_id != 0 && !r.is_empty())
        area.unite(area_id, r);
}

PixelMapContainerBase* selection_container(ZVirtualGeneralPixelMap* map, int id, int level, ZIntRect& covered,
                                           int slot)
{
    ZVirtualGeneralPixelMapComponent* layer = map && id != 0 ? map->inq_selection(id) : nullptr;
    if (!layer) {
        covered.set_empty();
        return nullptr;
    }
    return layer->inq_level_container(level, covered, slot);
}

void invalidate_after_change(PixelMapOperation* op, ParameterComponent& area, const Parameter* changed,
                             ZVirtualGeneralPixelMap* selection_map)
{
    ZVirtualGeneralPixelMap* out = op->inq_output(0);
    if (!out)
        return;
    ZIntRect r = out->inq_rect();
    // When the Area parameter itself changed, pixels of the former area change too, so the whole
    // output is kept.
    if (area.inq_value() != 0 && changed != &area)
        r = selection_bounds(selection_map, area.inq_value());
    if (r.is_empty())
        return;
    op->invalidate_output(OutputAreaMap(r), -1, -1);
}

PixelMapContainerBase* picture_or_area_input(PixelMapOperation* op, int input, int n_pictures, int area_id, int level,
                                             ZIntRect& covered)
{
    // The qualified call reaches the base version directly; a virtual call could re-enter the
    // override that asked this helper.
    if (input >= 0 && input < n_pictures)
        return op->PixelMapOperation::inq_input_pixel_map(input, level, covered);
    if (input == n_pictures)
        return selection_container(op->inq_input_map(0), area_id, level, covered);
    covered.set_empty();
    return nullptr;
}

void forward_input_change(PixelMapOperation* op, int input, int level, const OutputAreaMap& changed, int area_id)
{
    OutputAreaMap copy = changed;
    // Must precede map_input_area, so that the selection's bounds are grown by the margin as well.
    if (area_id != 0 && copy.has_selection(area_id))
        copy.unite_bounds(copy.inq_selection_area(area_id, ZIntRect()));
    int l0 = 0;
    op->map_input_area(input, l0, copy);
    op->PixelMapOperation::input_invalidated(input, level, copy);
}

bool requested_rect(const ZVirtualGeneralPixelMap& out, const OutputAreaMap& requested, int level, ZIntRect& rect)
{
    rect = requested.bounds;
    rect.intersect(out.inq_rect());
    if (rect.is_empty())
        return false;
    out.expand_rect_to_level(rect, level);
    return true;
}

ZVirtualGeneralPixelMap* output_like(ZVirtualGeneralPixelMap* in)
{
    return new ZVirtualGeneralPixelMap(in->inq_width(), in->inq_height(), in->inq_n_channels(), in->inq_depth(),
                                       in->inq_tag(), in);
}

void create_output_like_input(PixelMapOperation* op)
{
    ZVirtualGeneralPixelMap* in = op->inq_input_map(0);
    op->create_kernel();
    if (in)
        op->set_output(0, output_like(in));
    else
        op->clear_output(0);
}

BandRunnerSet& band_runners()
{
    // Built on the first call and shared by all later ones.
    static BandRunnerSet set;
    return set;
}

} // namespace blur_ops
