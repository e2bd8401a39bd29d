/*
 * Blurs each pixel along a straight line through it, whose direction comes from two one-channel
 * pictures and, with Distort, from the pixel's own first two channels. compute_area reads the
 * parameters, scales the distance to the level and calls set_parameters, which fixes the line
 * length, the sample step and the weight table. apply_to_region then asks calc_steps for the row
 * and column extent of each pixel's line and averages the samples along it. Those kernel fields
 * are shared by all pixels of a run, so they must be complete before run_kernel starts.
 */
#include "operations/blur/DirectedBlurOp.h"

#include "operations/blur/BlurFamily.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/operation/OpCategory.h"
#include "pixelmaps/filters/IntSqrt.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <algorithm>
#include <cmath>

using namespace blur_ops;

// ---- Kernel ------------------------------------------------------------------------------------

void DirectedBlurInternal::set_parameters(float d, float quality, float distort, float normalize)
{
    // Normalize and Distort mean something from 0 to 1 only; outside it the
    // divisor of the direction could reach 0.
    normalization = static_cast<int>(std::clamp(normalize, 0.0f, 1.0f) * 256.0f);
    // The cap keeps the conversion to int in range for huge distances. length scales the reach of
    // the line, while half_length drives the sample loop and the weight table.
    half_length = length = trunc_pixels(std::min(d, 1.0e6f));
    distortion = static_cast<int>(std::clamp(distort, 0.0f, 1.0f) * 256.0f);
    // Higher quality gives a larger divisor and so a shorter step. Quality 0.2 gives 0.8 x 4 + 0.2
    // x 16 = 6.4; a length of 64 then steps by 10 and takes 13 samples, from -64 to 56.
    const float divisor = (1.0f - quality) * 4.0f + quality * 16.0f;
    const float s = static_cast<float>(length) / divisor;
    // Steps below 1, and a NaN quotient, fall back to 1, since a step of 0 would never end the
    // sample loop.
    step = s >= 1.0f && s == s ? static_cast<int>(std::min(s, 1.0e6f)) : 1;
    make_weights();
}

// Tabulates a flat-topped falloff, 1 - q^4 in 256ths, one entry per sample of the loop in
// apply_to_region. It reads half_length and step, so set_parameters calls it last. For half_length
// 3 and step 1 the weights are 175, 240, 255, 256, 255, 240, 175 and total is 1596.
void DirectedBlurInternal::make_weights()
{
    const int h = half_length;
    const int s = std::max(1, step);
    weights.clear();
    weights.reserve(static_cast<size_t>((s + 2 * static_cast<int64_t>(h)) / s));
    total = 0;
    for (int64_t d = -h; d <= h; d += s) {
        // Dividing by h + 1 keeps q inside -1 to 1, so no weight turns negative, and avoids a
        // division by 0 when the length is 0.
        const float q = static_cast<float>(d) / static_cast<float>(h + 1);
        const float q4 = q * q * q * q;
        const int64_t w = static_cast<int64_t>((1.0f - q4) * 256.0f);
        weights.push_back(w);
        total += w;
    }
}

// Returns the row extent a and the column extent b of a line of length g. The line is turned by
// half the angle of the vector (x, y), so opposite vectors give perpendicular lines. With full
// normalization, x > 0 and y = 0 give a = g and b = 0; x < 0 and y = 0 give a = 0 and b = g; x = 0
// and y > 0 with g = 100 give 70 and 70.
template <class T>
void DirectedBlurInternalTyped<T>::calc_steps(int64_t p0, int64_t p1, int64_t dir_x, int64_t dir_y, int64_t g,
                                              int64_t& a, int64_t& b) const
{
    constexpr int64_t M = PMOChannelTraits<T>::max_value;
    constexpr int64_t c0 = M / 2;
    const int64_t dw = distortion;
    // distortion is in 256ths: 0 takes the direction pictures alone, 256 the pixel's own channels
    // alone. Subtracting c0 makes mid-grey the zero of the vector, and y is counted the other way
    // round from x.
    const int64_t x = ((dw * p0 + dir_x * (256 - dw)) >> 8) - c0;
    const int64_t y = c0 - ((dw * p1 + dir_y * (256 - dw)) >> 8);
    // x^2 + y^2 reaches 2^31 at 16 bits: the 64-bit root.
    const int64_t l = std::max<int64_t>(1, int_sqrt64(x * x + y * y));
    // Blends the divisor from M at normalization 0, where weak directions give short lines, to l
    // at 256, where the strength of the direction cancels out. The clamp in set_parameters keeps
    // the shifted value from going negative.
    const int64_t d = std::max<int64_t>(1, ((l - M) * normalization + M * 256) >> 8);
    const int64_t xs = (x * 65536) / d;
    const int64_t ys = (y * 65536) / d;
    const int64_t ls = (l * 65536) / d;
    // The sum is 0 when the vector points along negative x, with y too small to register. j would
    // then be 0, so the extent is taken from xs alone. Its sign does not matter, as the line runs
    // to both sides of the pixel.
    if (ls + xs > 0) {
        const int64_t j = std::max<int64_t>(1, int_sqrt64(ls + xs));
        a = (g * j) / 362;
        b = (g * ys) / (j * 362);
    } else {
        a = 0;
        b = (int_sqrt64(-xs) * g) / 256;
    }
}

template <class T>
void DirectedBlurInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                   ZGeneralPixelMap* const* output_maps,
                                                   const ZIntPoint& output_position, const ZIntPoint&, int)
{
    constexpr int64_t M = PMOChannelTraits<T>::max_value;
    const ZGeneralPixelMap* in = input_maps[0];
    const ZGeneralPixelMap* dx_map = input_maps[1];
    const ZGeneralPixelMap* dy_map = input_maps[2];
    const ZGeneralPixelMap* mask = has_area ? input_maps[3] : nullptr;
    ZGeneralPixelMap* out = output_maps[0];
    // total divides every sum below, so an empty weight table must not get past this point.
    if (!in || !dx_map || !dy_map || !out || (has_area && !mask) || weights.empty() || total <= 0)
        return;
    if (in->inq_n_channels_of_map() != 4 || dx_map->inq_n_channels_of_map() != 1 || dy_map->inq_n_channels_of_map() != 1)
        return;
    const ZIntRect& r = input_rects[0];
    const int w = in->inq_width();
    const int h = in->inq_height();
    // A length of 0 leaves one sample at offset 0; the lower bound only keeps the division by hl
    // defined, and the pixel comes out unchanged.
    const int64_t hl = std::max(1, half_length);
    const int s = std::max(1, step);
    // The direction and area maps have rectangles of their own, so image coordinates are shifted
    // by the difference between the two origins.
    auto value_at = [&](const ZGeneralPixelMap* map, const ZIntRect& mr, int x, int y) -> int64_t {
        return reinterpret_cast<const T*>(map->inq_row(mr.y0 + y - r.y0))[mr.x0 + x - r.x0];
    };
    for (int y = r.y0; y < r.y1; ++y) {
        T* dst = reinterpret_cast<T*>(out->inq_row(output_position.y + y - r.y0)) +
                 static_cast<size_t>(output_position.x) * 4;
        for (int x = r.x0; x < r.x1; ++x) {
            const T* self = reinterpret_cast<const T*>(in->inq_row(y)) + static_cast<size_t>(x) * 4;
            T* o = dst + static_cast<size_t>(x - r.x0) * 4;
            int64_t g = length;
            if (has_area) {
                const int64_t m = value_at(mask, input_rects[3], x, y);
                // Unselected pixels keep their colour and skip the sampling.
                if (m == 0) {
                    for (int c = 0; c < 3; ++c)
                        o[c] = self[c];
                    continue;
                }
                // A partial selection shortens the line but not the number of samples: at 8 bits,
                // m 128 and length 100 give g 50.
                g = m * length / M;
            }
            int64_t a = 0, b = 0;
            calc_steps(self[0], self[1], value_at(dx_map, input_rects[1], x, y), value_at(dy_map, input_rects[2], x, y),
                       g, a, b);
            int64_t sums[3] = {0, 0, 0};
            size_t k = 0;
            // Must walk the same offsets as make_weights, or the samples would meet the wrong
            // weights. d / hl runs from -1 towards 1, so with half_length 64 and a = 32 the row
            // offsets go from -32 up to 32 at most.
            for (int64_t d = -half_length; d <= half_length && k < weights.size(); d += s, ++k) {
                // Samples beyond the border repeat the border pixel, so the full weight sum
                // applies everywhere and total can serve as the divisor for each pixel.
                const int sy = static_cast<int>(std::clamp<int64_t>(y + (d * a) / hl, 0, h - 1));
                const int sx = static_cast<int>(std::clamp<int64_t>(x + (d * b) / hl, 0, w - 1));
                const T* p = reinterpret_cast<const T*>(in->inq_row(sy)) + static_cast<size_t>(sx) * 4;
                for (int c = 0; c < 3; ++c)
                    sums[c] += weights[k] * p[c];
            }
            for (int c = 0; c < 3; ++c)
                o[c] = static_cast<T>(std::min<int64_t>(sums[c] / total, M));
        }
    }
}

template class DirectedBlurInternalTyped<uint8_t>;
template class DirectedBlurInternalTyped<uint16_t>;

// ---- Kind ------------------------------------------------------------------------------------

MetaDirectedBlurOp::MetaDirectedBlurOp()
    : area_meta(QObject::tr("Area"), QObject::tr("Which area to blur"), 0),
      distance_meta(QObject::tr("distance"), QObject::tr("Sets the size of the directed_blur area in pixels"), true,
                    0.01f, 0.0f, 10.0f, 0.0f, 0.5f, 0.0f, false, false),
      quality_meta(QObject::tr("Quality"), QObject::tr("Higher values are slower to calculate but produce smoother results"),
                   false, 0.2f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f),
      distort_meta(QObject::tr("Distort"), QObject::tr("Amount to distort"), false, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f),
      normalize_meta(QObject::tr("Normalize"), QObject::tr("Normalisation amount"), false, 0.0f, 0.0f, 1.0f, 0.0f,
                     1.0f, 0.0f)
{
}

const MetaParameter* MetaDirectedBlurOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &area_meta;
    case 1:
        return &distance_meta;
    case 2:
        return &quality_meta;
    case 3:
        return &distort_meta;
    case 4:
        return &normalize_meta;
    default:
        return nullptr;
    }
}

int32_t MetaDirectedBlurOp::inq_accepted_input_types(int input) const
{
    return input == 0 ? 4 : 1;
}

OpTypeId MetaDirectedBlurOp::inq_type_id() const
{
    return OpTypeIds::directed_blur;
}

QString MetaDirectedBlurOp::inq_name() const
{
    return QObject::tr("Directed Blur");
}

QStringList MetaDirectedBlurOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::convolution)};
}

QString MetaDirectedBlurOp::inq_description() const
{
    return QStringLiteral("Directed Motion blur.  First input is the image, second two are directions  Decrease the "
                          "quality to speed up. ");
}

PixelMapOperation* MetaDirectedBlurOp::create_operation()
{
    return new DirectedBlurOp(this);
}

DirectedBlurOp::DirectedBlurOp(MetaDirectedBlurOp* meta)
    : PixelMapOperation(meta),
      area(1, &meta->area_meta, this),
      distance(1, &meta->distance_meta, this),
      quality(1, &meta->quality_meta, this),
      distort(1, &meta->distort_meta, this),
      normalize(1, &meta->normalize_meta, this)
{
}

DirectedBlurOp::~DirectedBlurOp() = default;

int DirectedBlurOp::inq_n_inputs() const
{
    // The area picture, when one is chosen, is the fourth input, which apply_to_region reads as
    // input_maps[3] if has_area is set.
    return area.inq_value() != 0 ? 4 : 3;
}

PixelMapContainerBase* DirectedBlurOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    return picture_or_area_input(this, input, 3, area.inq_value(), level, covered);
}

Parameter* DirectedBlurOp::inq_parameter(int index)
{
    // The same order as in MetaDirectedBlurOp::inq_parameter, so that an index means the same
    // parameter in both.
    switch (index) {
    case 0:
        return &area;
    case 1:
        return &distance;
    case 2:
        return &quality;
    case 3:
        return &distort;
    case 4:
        return &normalize;
    default:
        return nullptr;
    }
}

float DirectedBlurOp::inq_distance_pixels() const
{
    const ZVirtualGeneralPixelMap* in = const_cast<DirectedBlurOp*>(this)->inq_input_map(0);
    return in ? distance.inq_pixels(*in) : 0.0f;
}

// Counted in pixels of level 0, with one pixel of the given level added. A distance of 10 at level
// 3 gives 20 + 8 = 28. The clamp keeps the shift defined.
int DirectedBlurOp::inq_margin(int level) const
{
    // A line's column step can reach about one and a half times its length
    // (the lengths are integer roots): the margin covers twice the distance.
    return 2 * ceil_pixels(inq_distance_pixels()) + (1 << std::clamp(level, 0, 20));
}

void DirectedBlurOp::handle_parameter_change(Parameter* parameter)
{
    invalidate_after_change(this, area, parameter, inq_output(0));
}

void DirectedBlurOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    forward_input_change(this, input, level, changed, area.inq_value());
}

void DirectedBlurOp::create_outputs(int, PixelMapOperation*)
{
    // No real level equals -1, so the next compute_area reads the distance again.
    last_level = -1;
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    ZVirtualGeneralPixelMap* dx = inq_input_map(1);
    ZVirtualGeneralPixelMap* dy = inq_input_map(2);
    // The direction pictures are read as the image's channel type, pixel
    // for pixel: they must match it.
    const auto fits = [&](ZVirtualGeneralPixelMap* d) {
        return d && d->inq_depth() == in->inq_depth() && d->inq_width() == in->inq_width() &&
               d->inq_height() == in->inq_height() && d->inq_n_channels() == 1;
    };
    // fits dereferences in, so the test for a missing image has to come first.
    if (!in || in->inq_n_channels() != 4 || !fits(dx) || !fits(dy)) {
        kernel.reset();
        clear_output(0);
        return;
    }
    create_kernel();
    set_output(0, output_like(in));
}

void DirectedBlurOp::check_components()
{
    reset_missing_area(this, area, inq_input_map(0));
}

void DirectedBlurOp::create_kernel()
{
    kernel.reset();
    if (ZVirtualGeneralPixelMap* in = inq_input_map(0))
        kernel.reset(create_typed_kernel<DirectedBlurInternal, DirectedBlurInternalTyped>(in->inq_depth()));
}

bool DirectedBlurOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!kernel || !out)
        return false;
    ZIntRect r;
    if (!requested_rect(*out, requested, level, r))
        return true;
    if (distance.has_changed(0) || quality.has_changed(0) || level != last_level) {
        distance.read_value(0);
        last_level = level;
    }
    area.read_value(0);
    normalize.read_value(0);
    distort.read_value(0);
    quality.read_value(0);
    kernel->has_area = area.inq_value() != 0;
    // Called for every area computed, because the length, and with it the step and the weights,
    // depends on the level.
    kernel->set_parameters(at_level(distance.inq_pixels(*out), level), quality.inq_value(), distort.inq_value(),
                           normalize.inq_value());
    return run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr);
}

void DirectedBlurOp::map_input_area(int input, int& level, OutputAreaMap& changed)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (input == 1 || input == 2) {
        // A direction change affects only the pixels where it changed.
        changed.selection_areas.clear();
        return;
    }
    if (!in || changed.bounds.is_empty())
        return;
    // The image is sampled along lines, so one changed pixel reaches every output pixel within the
    // margin.
    grow_bounds(changed, inq_margin(level), *in, level, in->inq_rect(), area.inq_value());
}

float DirectedBlurOp::inq_level_cost(int level)
{
    const int big = ceil_pixels(inq_distance_pixels());
    const float k = static_cast<float>(std::max(1, big / (1 << std::clamp(level, 0, 30))));
    const float q = quality.inq_value();
    return k / std::trunc(std::max(1.0f, k / ((1.0f - q) * 2.0f + q * 64.0f)));
}

void DirectedBlurOp::expand_request(ZIntRect& rect, int level, int input)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    // The direction pictures are read only at the pixel itself, so their request needs no margin.
    if (!out || input == 1 || input == 2)
        return;
    shrink_inside(rect, inq_margin(level), *out, level);
}
