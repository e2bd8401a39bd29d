/*
 * Averages samples along a straight segment through each pixel and wraps that as an operation with
 * an optional area selection. For each request, compute_area reads the parameters, sets has_mask
 * and calls set_vector, then run_kernel has the typed kernel fill the region. The kernel's fields
 * must therefore be set before the run, since apply_to_region only reads them. The distance is the
 * reach to either side of the pixel, so a full segment spans twice that. The same distance, in
 * pixels of the picture, also drives how far changes spread, how requests are adjusted and what a
 * level costs.
 */
#include "operations/blur/DirectionBlurOp.h"

#include "operations/blur/BlurFamily.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/operation/OpCategory.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <algorithm>
#include <cmath>

using namespace blur_ops;

// ---- Kernel ------------------------------------------------------------------------------------

void DirectionBlurInternal::set_vector(float d, float quality, float direction)
{
    const double angle = static_cast<double>(direction) * 3.141592653589793 / 180.0;
    auto to_int = [](double v) {
        // A NaN fails this comparison and becomes 0. The clamp keeps the value inside int, so the
        // cast and the later std::abs are well defined.
        if (!(v == v))
            return 0;
        return static_cast<int>(std::clamp(v, -1.0e8, 1.0e8));
    };
    dx = to_int(std::cos(angle) * d);
    dy = to_int(std::sin(angle) * d);
    // The longer axis counts the steps. With d = 10 at 45 degrees, dx and dy both truncate from
    // 7.07 to 7 and half_length is 7.
    half_length = std::max(std::abs(dx), std::abs(dy));
    const float divisor = static_cast<float>((1.0 - quality) * 4.0 + quality * 16.0);
    const float s = static_cast<float>(half_length) / divisor;
    // The divisor runs from 4 at quality 0 to 16 at quality 1. With half_length 100 and quality
    // 0.2 it is 6.4, and 100 / 6.4 = 15.6 gives step 15. Short segments fall back to step 1, so no
    // pixel along them is skipped.
    step = s >= 1.0f && s == s ? static_cast<int>(std::min(s, 1.0e8f)) : 1;
}

template <class T>
void DirectionBlurInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                    ZGeneralPixelMap* const* output_maps,
                                                    const ZIntPoint& output_position, const ZIntPoint&, int)
{
    using Sum = typename PMOChannelTraits<T>::Accumulator;
    constexpr Sum M = PMOChannelTraits<T>::max_value;
    constexpr int shift = PMOChannelTraits<T>::bits;
    const ZGeneralPixelMap* in = input_maps[0];
    const ZGeneralPixelMap* mask = has_mask ? input_maps[1] : nullptr;
    ZGeneralPixelMap* out = output_maps[0];
    // Any other layout, or a selection without its map, leaves the output untouched.
    if (layout != 3 || !in || !out || (has_mask && !mask))
        return;
    const ZIntRect& r = input_rects[0];
    const int h = half_length;
    const int s = std::max(1, step);
    // For a zero-length segment h is 0 and t stands in as divisor; the loop then takes just the
    // pixel itself and n is 1.
    const int t = std::max(h, 1);
    // Equals the number of passes of the sample loop below. With h = 100 and s = 15, l runs from
    // -100 to 95 in 14 steps, and 215 / 15 is also 14.
    const Sum n = static_cast<Sum>((s + 2 * static_cast<int64_t>(h)) / s);
    const int w = in->inq_width();
    const int hh = in->inq_height();
    for (int y = r.y0; y < r.y1; ++y) {
        T* dst = reinterpret_cast<T*>(out->inq_row(output_position.y + y - r.y0)) +
                 static_cast<size_t>(output_position.x) * 4;
        for (int x = r.x0; x < r.x1; ++x) {
            T* o = dst + static_cast<size_t>(x - r.x0) * 4;
            const T* self = reinterpret_cast<const T*>(in->inq_row(y)) + static_cast<size_t>(x) * 4;
            Sum m = 0;
            if (has_mask) {
                // The selection has its own rectangle; its top left corner corresponds to that of
                // r, and it holds one value a pixel.
                const ZIntRect& mr = input_rects[1];
                m = reinterpret_cast<const T*>(mask->inq_row(mr.y0 + y - r.y0))[mr.x0 + x - r.x0];
                // Unselected pixels are copied exactly and skip the walk along the segment.
                if (m == 0) {
                    for (int c = 0; c < 3; ++c)
                        o[c] = self[c];
                    continue;
                }
            }
            Sum sums[3] = {0, 0, 0};
            for (int64_t l = -h; l <= h; l += s) {
                // The product is taken in 64 bits because dx and l can each reach 1e8. Positions
                // outside the picture repeat its border pixel, so n stays right there. Samples can
                // lie up to |dx| and |dy| outside r, so the input must hold valid pixels there.
                const int sx = std::clamp(static_cast<int>(x + (static_cast<int64_t>(dx) * l) / t), 0, w - 1);
                const int sy = std::clamp(static_cast<int>(y + (static_cast<int64_t>(dy) * l) / t), 0, hh - 1);
                const T* p = reinterpret_cast<const T*>(in->inq_row(sy)) + static_cast<size_t>(sx) * 4;
                for (int c = 0; c < 3; ++c)
                    sums[c] += p[c];
            }
            // Three of the four values of a pixel are written. The selected mean weighs m and the
            // input pixel M - m; multiplying before dividing by n keeps the precision of the mean.
            for (int c = 0; c < 3; ++c) {
                if (!has_mask)
                    o[c] = static_cast<T>(sums[c] / n);
                else
                    o[c] = static_cast<T>(((sums[c] * m) / n + self[c] * (M - m)) >> shift);
            }
        }
    }
}

// The template bodies live here, so a channel type without an instantiation in this place would
// not link.
template class DirectionBlurInternalTyped<uint8_t>;
template class DirectionBlurInternalTyped<uint16_t>;

// ---- Kind ------------------------------------------------------------------------------------

MetaDirectionBlurOp::MetaDirectionBlurOp()
    : area_meta(QObject::tr("Area"), QObject::tr("Which area to blur"), 0),
      distance_meta(QObject::tr("distance"), QObject::tr("Sets the size of the direction_blur area in pixels"), true,
                    0.01f, 0.0f, 10.0f, 0.0f, 0.5f, 0.0f, false, false),
      quality_meta(QObject::tr("Quality"), QObject::tr("Higher values are slower to calculate but produce smoother results"),
                   false, 0.2f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f),
      direction_meta(QObject::tr("Direction"), QObject::tr("Direction to blur"), false, 0.0f, -180.0f, 180.0f, -180.0f,
                     180.0f, 0.0f)
{
}

// The order must match DirectionBlurOp::inq_parameter, and the count inq_n_parameters.
const MetaParameter* MetaDirectionBlurOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &area_meta;
    case 1:
        return &distance_meta;
    case 2:
        return &quality_meta;
    case 3:
        return &direction_meta;
    default:
        return nullptr;
    }
}

int32_t MetaDirectionBlurOp::inq_accepted_input_types(int) const
{
    return 4;
}

OpTypeId MetaDirectionBlurOp::inq_type_id() const
{
    return OpTypeIds::direction_blur;
}

QString MetaDirectionBlurOp::inq_name() const
{
    return QObject::tr("Direction Blur");
}

QStringList MetaDirectionBlurOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::convolution)};
}

QString MetaDirectionBlurOp::inq_description() const
{
    return QStringLiteral("Motion blur.  Decrease the quality to speed up. ");
}

PixelMapOperation* MetaDirectionBlurOp::create_operation()
{
    return new DirectionBlurOp(this);
}

DirectionBlurOp::DirectionBlurOp(MetaDirectionBlurOp* meta)
    : PixelMapOperation(meta),
      area(1, &meta->area_meta, this),
      distance(1, &meta->distance_meta, this),
      quality(1, &meta->quality_meta, this),
      direction(1, &meta->direction_meta, this)
{
}

DirectionBlurOp::~DirectionBlurOp() = default;

// The selection becomes a second input just while an area is chosen, the same test that sets
// has_mask in compute_area.
int DirectionBlurOp::inq_n_inputs() const
{
    return area.inq_value() != 0 ? 2 : 1;
}

PixelMapContainerBase* DirectionBlurOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    return picture_or_area_input(this, input, 1, area.inq_value(), level, covered);
}

Parameter* DirectionBlurOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &area;
    case 1:
        return &distance;
    case 2:
        return &quality;
    case 3:
        return &direction;
    default:
        return nullptr;
    }
}

// Gives 0 while there is no output, so callers then work with no reach.
float DirectionBlurOp::inq_distance_pixels() const
{
    const ZVirtualGeneralPixelMap* out = inq_output(0);
    return out ? distance.inq_pixels(*out) : 0.0f;
}

void DirectionBlurOp::handle_parameter_change(Parameter* parameter)
{
    invalidate_after_change(this, area, parameter, inq_input_map(0));
}

void DirectionBlurOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    forward_input_change(this, input, level, changed, area.inq_value());
}

void DirectionBlurOp::create_outputs(int, PixelMapOperation*)
{
    last_level = -1;
    create_output_like_input(this);
}

void DirectionBlurOp::check_components()
{
    reset_missing_area(this, area, inq_input_map(0));
}

void DirectionBlurOp::create_kernel()
{
    kernel.reset();
    if (ZVirtualGeneralPixelMap* in = inq_input_map(0))
        kernel.reset(create_typed_kernel<DirectionBlurInternal, DirectionBlurInternalTyped>(in->inq_depth(),
                                                                                            layout_of(in)));
}

bool DirectionBlurOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!kernel || !out)
        return false;
    ZIntRect r;
    if (!requested_rect(*out, requested, level, r))
        return true;
    area.read_value(0);
    distance.read_value(0);
    quality.read_value(0);
    direction.read_value(0);
    last_level = level;
    // Set anew on every call, because the segment in pixels depends on the level as well as on the
    // parameters.
    kernel->has_mask = area.inq_value() != 0;
    kernel->set_vector(at_level(distance.inq_pixels(*out), level), quality.inq_value(), direction.inq_value());
    return run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr);
}

void DirectionBlurOp::map_input_area(int, int& level, OutputAreaMap& changed)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!in || !out || changed.bounds.is_empty())
        return;
    // A changed input pixel reaches outputs up to the distance away, hence the rounding up.
    grow_bounds(changed, ceil_pixels(inq_distance_pixels()), *in, level, out->inq_rect(), area.inq_value());
}

float DirectionBlurOp::inq_level_cost(int level)
{
    // Clamping the level keeps the shift within int, and the minimum of 1 below keeps the cost
    // above zero.
    const int c = ceil_pixels(inq_distance_pixels()) / (1 << std::clamp(level, 0, 30));
    const float m = static_cast<float>(std::max(1, c));
    const float q = quality.inq_value();
    // With m = 100 and quality 0.2 the divisor is 14.4, so e is 6.94, truncated to 6, and the cost
    // is about 16.7. This divisor has its own range of 2 to 64, so the cost is an estimate and not
    // the kernel's sample count.
    const float e = m / ((1.0f - q) * 2.0f + q * 64.0f);
    return m / std::trunc(std::max(1.0f, e));
}

void DirectionBlurOp::expand_request(ZIntRect& rect, int level, int)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (out)
        shrink_inside(rect, trunc_pixels(inq_distance_pixels()), *out, level);
}
