/*
 * Smooths the source with weights measured in the guide, at 8 or 16 bits per channel.
 * CrossSmartBlurOp checks that the two pictures match, makes a kernel for their depth and channel
 * layouts, and passes it radius, quality and threshold before running it over the requested
 * rectangle. The kernel splits a larger radius into a pass with spaced taps and a small second
 * pass over its result, and each pass works vertically, then horizontally. The margins for
 * requests and invalidation come from the same radius and quality as the kernel's windows, so
 * these formulas have to change together.
 */
#include "operations/blur/CrossSmartBlurOp.h"

#include "foundation/system/ZProcessor.h"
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

namespace {

// Left undefined, so that a channel type without its own threshold scale fails to compile.
template <class T>
struct CrossDepth;

template <>
struct CrossDepth<uint8_t> : MaskScale<uint8_t> {
    // The threshold is compared with squared channel differences, hence the square. The added 1
    // keeps the value above zero at t = 0, where it becomes the divisor for equal colours. For
    // example t = 0.2 gives 51 * 51 + 1 = 2602.
    static uint64_t threshold(double t) { return static_cast<uint64_t>(std::pow(t * 255.0, 2.0) + 1.0); }
};

template <>
struct CrossDepth<uint16_t> : MaskScale<uint16_t> {
    // Here the offset is added before squaring, so t = 0 still gives 255 * 255 = 65025 and small
    // differences are tolerated even at the lowest setting.
    static uint64_t threshold(double t) { return static_cast<uint64_t>(std::pow(t * 65535.0 + 255.0, 2.0)); }
};

// Where one pass reads: the guide (weights and geometry), the source
// (values) and the mask, each with the rectangle of the pass in its map.
struct CrossInputs {
    const ZGeneralPixelMap* guide;
    // This rectangle sets the loops of the pass. It has to lie inside the guide, because the
    // temporary rows are counted from its y0 while their number comes from the clipped frame.
    ZIntRect guide_rect;
    const ZGeneralPixelMap* source;
    // Only x0 and y0 of this rectangle are read, as an offset from the guide's; the same holds for
    // mask_rect.
    ZIntRect source_rect;
    // Null when no area is selected; then only the unmasked forms of cross_pass may run.
    const ZGeneralPixelMap* mask;
    ZIntRect mask_rect;
};

// One pass of copy shapes; GC and SC the colour channels of guide and
// source (1 or 3). Averages round; blends truncate by the shift.
template <class T, int GC, int SC, bool Masked>
void cross_pass(const CrossInputs& in, ZGeneralPixelMap& dst, const ZIntPoint& dst_pos, const SmartBlurWeights& table,
                uint64_t a)
{
    using D = CrossDepth<T>;
    constexpr uint64_t M = PMOChannelTraits<T>::max_value;
    // Three colour channels are stored four to a pixel, so the step between pixels differs from
    // the number of channels averaged.
    constexpr int gs = GC == 3 ? 4 : 1;
    constexpr int ss = SC == 3 ? 4 : 1;
    const ZGeneralPixelMap& guide = *in.guide;
    const ZGeneralPixelMap& source = *in.source;
    const ZIntRect& rect = in.guide_rect;
    const int n = table.half_width;
    const int s = std::max(1, table.step);
    // Points at the middle of the table, so that w[off] takes offsets from -n to n.
    const int64_t* w = table.weights.data() + n;
    const int W = guide.inq_width();
    const int H = guide.inq_height();
    // The horizontal loop reads up to n columns to either side, so the vertical loop has to fill
    // those too. With columns 20 to 30 and n = 4 the frame covers 16 to 34, less whatever falls
    // outside the guide.
    ZIntRect frame(rect.x0 - n, rect.y0, rect.x1 + n, rect.y1);
    frame.intersect(ZIntRect(0, 0, W, H));
    if (frame.is_empty() || rect.is_empty())
        return;
    const int fw = frame.inq_width();
    const int fh = frame.inq_height();
    ZGeneralPixelMap cg(fw, fh, guide.inq_pixel_type());
    ZGeneralPixelMap cs(fw, fh, source.inq_pixel_type());
    // The vertical loop's mask result travels with the smoothed guide: in a map of its own for a
    // single-channel guide, otherwise in the unused fourth channel of cg. When it isn't needed
    // this map shrinks to one pixel.
    ZGeneralPixelMap carried(Masked && GC == 1 ? fw : 1, Masked && GC == 1 ? fh : 1, guide.inq_pixel_type());
    auto carried_at = [&](int x, int y) -> T& {
        if (GC == 1)
            return pixel_at_mut<T>(carried, x, y, 1)[0];
        return pixel_at_mut<T>(cg, x, y, 4)[3];
    };
    const int sdx = in.source_rect.x0 - rect.x0;
    const int sdy = in.source_rect.y0 - rect.y0;
    // Takes guide coordinates. Positions beyond the source repeat its edge pixel, whereas mask_at
    // treats positions beyond the mask as unselected.
    auto source_at = [&](int x, int y) -> const T* {
        return pixel_at<T>(source, std::clamp(x + sdx, 0, source.inq_width() - 1),
                      std::clamp(y + sdy, 0, source.inq_height() - 1), ss);
    };
    auto mask_at = [&](int x, int y) -> uint64_t {
        if (!Masked)
            return 0;
        const int mx = x - rect.x0 + in.mask_rect.x0;
        const int my = y - rect.y0 + in.mask_rect.y0;
        if (mx < 0 || my < 0 || mx >= in.mask->inq_width() || my >= in.mask->inq_height())
            return 0;
        return pixel_at<T>(*in.mask, mx, my, 1)[0];
    };
    // Scales the spatial weight by a / (a + dist), where dist is the squared colour difference
    // summed over the guide's channels. Equal colours keep the full weight. With a = 2602, a
    // spatial weight of 1000 and one channel differing by 51, the result is 2602000 / 5203 = 500,
    // about half.
    auto weight = [&](const T* g, const T* h, uint64_t spatial) -> uint64_t {
        uint64_t dist = 0;
        for (int c = 0; c < GC; ++c) {
            const int64_t d = static_cast<int64_t>(g[c]) - h[c];
            dist += static_cast<uint64_t>(d * d);
        }
        return (a * spatial) / (a + dist);
    };

    for (int y = rect.y0; y < rect.y1; ++y) {
        const int first = smart_window_first(y, n, s);
        // The window is cut at the guide's last row instead of repeating it: with H = 100, y = 98
        // and n = 4 the last offset is 1.
        const int last = std::min(H - 1, y + n) - y;
        for (int x = frame.x0; x < frame.x1; ++x) {
            const T* g = pixel_at<T>(guide, x, y, gs);
            const T* sv = source_at(x, y);
            T* og = pixel_at_mut<T>(cg, x - frame.x0, y - rect.y0, gs);
            T* os = pixel_at_mut<T>(cs, x - frame.x0, y - rect.y0, ss);
            const uint64_t m = mask_at(x, y);
            // Passes the pixel through unsmoothed, but still fills every temporary map, since the
            // horizontal loop may read this position as a neighbour.
            auto copy = [&](uint64_t carry) {
                for (int c = 0; c < GC; ++c)
                    og[c] = g[c];
                for (int c = 0; c < SC; ++c)
                    os[c] = sv[c];
                if (Masked)
                    carried_at(x - frame.x0, y - rect.y0) = static_cast<T>(carry);
            };
            // An unselected pixel keeps its values and carries a mask of 0 into the horizontal
            // loop.
            if (Masked && m == 0) {
                copy(0);
                continue;
            }
            uint64_t gsum[GC] = {};
            uint64_t ssum[SC] = {};
            uint64_t total = 0;
            uint64_t mass = 0;
            for (int off = first; off <= last; off += s) {
                const T* h = pixel_at<T>(guide, x, y + off, gs);
                const T* hv = source_at(x, y + off);
                uint64_t spatial = static_cast<uint64_t>(w[off]);
                uint64_t ms = 0;
                if (Masked) {
                    // The neighbour's own mask value enters its weight, so the selection limits
                    // which pixels contribute as well as which ones change.
                    ms = mask_at(x, y + off);
                    spatial = D::apply(ms, spatial);
                }
                const uint64_t e = weight(g, h, spatial);
                // The guide is smoothed with the same weights as the source, because the
                // horizontal loop measures its colour differences in this smoothed guide.
                for (int c = 0; c < GC; ++c)
                    gsum[c] += h[c] * e;
                for (int c = 0; c < SC; ++c)
                    ssum[c] += hv[c] * e;
                total += e;
                mass += ms * e;
            }
            // Every weight can round down to zero; copying here avoids a division by zero.
            if (total == 0) {
                copy(m);
                continue;
            }
            for (int c = 0; c < GC; ++c) {
                // Adding half the divisor rounds to the nearest value: a sum of 7 over a total of
                // 2 gives (7 + 1) / 2 = 4.
                const uint64_t avg = (gsum[c] + total / 2) / total;
                og[c] = Masked ? static_cast<T>(((M - m) * g[c] + m * avg) >> D::shift) : static_cast<T>(avg);
            }
            for (int c = 0; c < SC; ++c) {
                const uint64_t avg = (ssum[c] + total / 2) / total;
                os[c] = Masked ? static_cast<T>(((M - m) * sv[c] + m * avg) >> D::shift) : static_cast<T>(avg);
            }
            // Carries the mean mask of the window, adjusted by the pixel's own mask m. The mean
            // may be smaller than m, which wraps in unsigned arithmetic, but adding M brings it
            // back, since m is at most M. With a mean of 100, m = 200 and M = 255 the factor is
            // 155. The product never exceeds M * M.
            if (Masked)
                carried_at(x - frame.x0, y - rect.y0) =
                    static_cast<T>(((((mass + total / 2) / total) - m + M) * m) >> D::shift);
        }
    }

    // The horizontal loop reads only the temporary maps and writes only the rectangle itself. It
    // sets the SC colour channels of dst; a fourth channel keeps what it held.
    for (int y = rect.y0; y < rect.y1; ++y) {
        const int row = y - rect.y0;
        for (int x = rect.x0; x < rect.x1; ++x) {
            const T* g = pixel_at<T>(cg, x - frame.x0, row, gs);
            const T* u = pixel_at<T>(cs, x - frame.x0, row, ss);
            T* o = pixel_at_mut<T>(dst, dst_pos.x + x - rect.x0, dst_pos.y + row, ss);
            // The final blend uses the original mask at this pixel, while the neighbours below are
            // weighted by the carried one.
            const uint64_t m = mask_at(x, y);
            if (Masked && m == 0) {
                for (int c = 0; c < SC; ++c)
                    o[c] = u[c];
                continue;
            }
            const int first = smart_window_first(x, n, s);
            const int last = std::min(W - 1, x + n) - x;
            uint64_t ssum[SC] = {};
            uint64_t total = 0;
            for (int off = first; off <= last; off += s) {
                const T* h = pixel_at<T>(cg, x + off - frame.x0, row, gs);
                const T* hv = pixel_at<T>(cs, x + off - frame.x0, row, ss);
                uint64_t spatial = static_cast<uint64_t>(w[off]);
                if (Masked)
                    spatial = D::apply(carried_at(x + off - frame.x0, row), spatial);
                const uint64_t e = weight(g, h, spatial);
                for (int c = 0; c < SC; ++c)
                    ssum[c] += hv[c] * e;
                total += e;
            }
            for (int c = 0; c < SC; ++c) {
                // Without any weight the result of the vertical loop stands.
                if (total == 0) {
                    o[c] = u[c];
                    continue;
                }
                const uint64_t avg = (ssum[c] + total / 2) / total;
                o[c] = Masked ? static_cast<T>(((M - m) * u[c] + m * avg) >> D::shift) : static_cast<T>(avg);
            }
        }
    }
}

template <class T>
void cross_pass_for(int guide_layout, int source_layout, bool masked, const CrossInputs& in, ZGeneralPixelMap& dst,
                    const ZIntPoint& pos, const SmartBlurWeights& table, uint64_t a)
{
    // Turns the two layouts into one of four instantiations, so that channel counts and masking
    // are fixed at compile time inside the loops. A colour guide with a single-channel source
    // gives 2 + 0 = 2. Other layouts are rejected in apply_to_region before this point.
    const int key = (guide_layout == 3 ? 2 : 0) + (source_layout == 3 ? 1 : 0);
    if (masked) {
        switch (key) {
        case 0: cross_pass<T, 1, 1, true>(in, dst, pos, table, a); break;
        case 1: cross_pass<T, 1, 3, true>(in, dst, pos, table, a); break;
        case 2: cross_pass<T, 3, 1, true>(in, dst, pos, table, a); break;
        default: cross_pass<T, 3, 3, true>(in, dst, pos, table, a); break;
        }
    } else {
        switch (key) {
        case 0: cross_pass<T, 1, 1, false>(in, dst, pos, table, a); break;
        case 1: cross_pass<T, 1, 3, false>(in, dst, pos, table, a); break;
        case 2: cross_pass<T, 3, 1, false>(in, dst, pos, table, a); break;
        default: cross_pass<T, 3, 3, false>(in, dst, pos, table, a); break;
        }
    }
}

} // namespace

// ---- Kernel ------------------------------------------------------------------------------------

CrossSmartBlurInternal::CrossSmartBlurInternal(int guide_layout, int source_layout)
    : guide_layout(guide_layout), source_layout(source_layout), tables(static_cast<size_t>(inq_worker_count()))
{
}

// Adds the first pass's rounded-up radius to the tap step, which is also the radius of the second
// pass. Radius 10 at quality 0.2 gives f = 0.28 and 10 + 2 = 12. The upper bound keeps the
// conversion to int in range.
int CrossSmartBlurInternal::margin(float r, float q)
{
    const double f = static_cast<float>((1.0f - q) * 0.3f + q * 0.2f);
    return ceil_pixels(r) + static_cast<int>(std::min(1.0e9, std::max(1.0, f * r)));
}

template <class T>
void CrossSmartBlurInternalTyped<T>::set_radius_quality(double r, double q)
{
    radius = r;
    quality = q;
}

template <class T>
void CrossSmartBlurInternalTyped<T>::set_threshold(double t)
{
    // The clamp keeps the converted value within the range of the channel depth.
    threshold_a = CrossDepth<T>::threshold(std::clamp(t, 0.0, 1.0));
}

template <class T>
void CrossSmartBlurInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                     ZGeneralPixelMap* const* output_maps,
                                                     const ZIntPoint& output_position, const ZIntPoint&,
                                                     int thread_index)
{
    const ZGeneralPixelMap* guide = input_maps[0];
    const ZGeneralPixelMap* source = input_maps[1];
    const ZGeneralPixelMap* mask = has_area ? input_maps[2] : nullptr;
    ZGeneralPixelMap* out = output_maps[0];
    // A missing map or an unsupported layout leaves the output untouched.
    if (!guide || !source || !out || (has_area && !mask))
        return;
    if ((guide_layout != 1 && guide_layout != 3) || (source_layout != 1 && source_layout != 3))
        return;
    // Each worker prepares its own table, so threads don't overwrite one another's weights. An
    // index outside the array falls back to a local table.
    SmartBlurWeights own;
    SmartBlurWeights& table =
        thread_index >= 0 && thread_index < static_cast<int>(tables.size()) ? tables[static_cast<size_t>(thread_index)] : own;
    const double f = (1.0 - quality) * 0.3 + quality * 0.2;
    const double sd = std::max(1.0, radius * f);
    const int s = static_cast<int>(std::min(sd, 1.0e6));
    const CrossInputs whole{guide, input_rects[0], source, input_rects[1], mask, has_area ? input_rects[2] : ZIntRect()};
    // A step of 1 already visits every pixel, so a single pass covers the whole radius. This holds
    // while radius * f stays below 2.
    if (s == 1) {
        table.prepare(static_cast<float>(radius), 1, true);
        cross_pass_for<T>(guide_layout, source_layout, has_area, whole, *out, output_position, table, threshold_a);
        return;
    }
    // Pass 1 over the region and pass 2's reach only; source and mask
    // rectangles move with the guide's, pixel for pixel.
    ZIntRect wide = input_rects[0];
    wide.inflate(s);
    wide.intersect(ZIntRect(0, 0, guide->inq_width(), guide->inq_height()));
    auto moved = [&](const ZIntRect& r) {
        ZIntRect m = wide;
        m.translate(ZIntPoint(r.x0 - input_rects[0].x0, r.y0 - input_rects[0].y0));
        return m;
    };
    ZGeneralPixelMap mid(wide.inq_width(), wide.inq_height(), source->inq_pixel_type());
    // The first pass gives up part of the radius to the second. Radius 10 at quality 0.2 has s =
    // 2, so the first pass uses 10 - 0.6 = 9.4 with a step of 2, and the second uses radius 2 with
    // a step of 1.
    const double r1 = radius - 0.3 * s;
    const int s2 = static_cast<int>(std::max(1.0, s * f));
    table.prepare(static_cast<float>(r1), s, true);
    const CrossInputs first{guide, wide, source, moved(input_rects[1]), mask, has_area ? moved(input_rects[2]) : ZIntRect()};
    cross_pass_for<T>(guide_layout, source_layout, has_area, first, mid, ZIntPoint(0, 0), table, threshold_a);
    // Reuses the table of the first pass, so this has to wait until that pass has finished.
    table.prepare(static_cast<float>(s), s2, true);
    const ZIntRect& g = input_rects[0];
    // The second pass smooths the first pass's result but still takes its weights from the
    // original guide. As mid starts at the corner of wide, the source rectangle is shifted: a
    // region at column 10 with wide starting at 8 reads mid from column 2.
    const CrossInputs second{guide, g, &mid, ZIntRect(g.x0 - wide.x0, g.y0 - wide.y0, g.x1 - wide.x0, g.y1 - wide.y0),
                             mask, whole.mask_rect};
    cross_pass_for<T>(guide_layout, source_layout, has_area, second, *out, output_position, table, threshold_a);
}

// The member templates are defined in this file, so both depths are instantiated here for use
// elsewhere.
template class CrossSmartBlurInternalTyped<uint8_t>;
template class CrossSmartBlurInternalTyped<uint16_t>;

// ---- Kind ------------------------------------------------------------------------------------

MetaCrossSmartBlurOp::MetaCrossSmartBlurOp()
    : area_meta(QObject::tr("Area"), QObject::tr("Which area to cross_smart_blur"), 0),
      radius_meta(QObject::tr("Radius"), QObject::tr("Sets the size of the smart blur area in pixels"), true, 0.01f,
                  0.0f, 50.0f, 0.0f, 0.5f, 0.0f, false, false),
      quality_meta(QObject::tr("Quality"), QObject::tr("Higher values are slower to calculate but produce smoother results"),
                   false, 0.2f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f),
      threshold_meta(QObject::tr("Threshold"), QObject::tr("Higher values give softer results"), false, 0.2f, 0.0f,
                     1.0f, 0.0f, 1.0f, 0.0f)
{
}

const MetaParameter* MetaCrossSmartBlurOp::inq_parameter(int index) const
{
    // The indices have to match those in CrossSmartBlurOp::inq_parameter, which pairs each live
    // parameter with its metadata.
    switch (index) {
    case 0:
        return &area_meta;
    case 1:
        return &radius_meta;
    case 2:
        return &quality_meta;
    case 3:
        return &threshold_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaCrossSmartBlurOp::inq_type_id() const
{
    return OpTypeIds::cross_smart_blur;
}

QString MetaCrossSmartBlurOp::inq_name() const
{
    return QObject::tr("Copy Shapes");
}

QStringList MetaCrossSmartBlurOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::convolution)};
}

QString MetaCrossSmartBlurOp::inq_description() const
{
    return QStringLiteral(" Decrease the quality to speed up. ");
}

PixelMapOperation* MetaCrossSmartBlurOp::create_operation()
{
    return new CrossSmartBlurOp(this);
}

CrossSmartBlurOp::CrossSmartBlurOp(MetaCrossSmartBlurOp* meta)
    : PixelMapOperation(meta),
      area(1, &meta->area_meta, this),
      radius(1, &meta->radius_meta, this),
      quality(1, &meta->quality_meta, this),
      threshold(1, &meta->threshold_meta, this)
{
}

CrossSmartBlurOp::~CrossSmartBlurOp() = default;

int CrossSmartBlurOp::inq_n_inputs() const
{
    // A selected area adds the mask as input 2, the slot apply_to_region reads when has_area is
    // set. The value 0 means no area.
    return area.inq_value() != 0 ? 3 : 2;
}

PixelMapContainerBase* CrossSmartBlurOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    return picture_or_area_input(this, input, 2, area.inq_value(), level, covered);
}

Parameter* CrossSmartBlurOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &area;
    case 1:
        return &radius;
    case 2:
        return &quality;
    case 3:
        return &threshold;
    default:
        return nullptr;
    }
}

float CrossSmartBlurOp::inq_radius_pixels() const
{
    // The cast is needed because inq_input_map isn't const. Without a guide the radius counts as
    // 0, and the margin then still has its minimum step of 1.
    const ZVirtualGeneralPixelMap* in = const_cast<CrossSmartBlurOp*>(this)->inq_input_map(0);
    return in ? radius.inq_pixels(*in) : 0.0f;
}

int CrossSmartBlurOp::inq_margin(int level) const
{
    // Adds two pixels of the level, measured in picture pixels, to the kernel's reach: a margin of
    // 12 at level 3 becomes 12 + 16 = 28. The clamp keeps the shift in range.
    return CrossSmartBlurInternal::margin(inq_radius_pixels(), quality.inq_value()) + (2 << std::clamp(level, 0, 20));
}

void CrossSmartBlurOp::handle_parameter_change(Parameter* parameter)
{
    invalidate_after_change(this, area, parameter, inq_output(0));
}

void CrossSmartBlurOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    forward_input_change(this, input, level, changed, area.inq_value());
}

void CrossSmartBlurOp::create_outputs(int, PixelMapOperation*)
{
    // A new kernel starts with default settings, and -1 matches no real level, so the next
    // compute_area passes it the current values.
    last_level = -1;
    ZVirtualGeneralPixelMap* guide = inq_input_map(0);
    ZVirtualGeneralPixelMap* source = inq_input_map(1);
    // The kernel reads both pictures with one channel type and pairs them pixel for pixel, so
    // depth and size have to agree. Channel counts may differ. On a mismatch both kernel and
    // output go, and compute_area returns false.
    if (!guide || !source || guide->inq_depth() != source->inq_depth() || guide->inq_width() != source->inq_width() ||
        guide->inq_height() != source->inq_height()) {
        kernel.reset();
        clear_output(0);
        return;
    }
    create_kernel();
    // Size and depth are shared, but the channel count and tag follow the source, because its
    // values are what the kernel writes.
    set_output(0, new ZVirtualGeneralPixelMap(guide->inq_width(), guide->inq_height(), source->inq_n_channels(),
                                              guide->inq_depth(), source->inq_tag(), guide));
}

void CrossSmartBlurOp::check_components()
{
    reset_missing_area(this, area, inq_input_map(0));
}

void CrossSmartBlurOp::create_kernel()
{
    kernel.reset();
    ZVirtualGeneralPixelMap* guide = inq_input_map(0);
    ZVirtualGeneralPixelMap* source = inq_input_map(1);
    if (guide && source)
        kernel.reset(create_typed_kernel<CrossSmartBlurInternal, CrossSmartBlurInternalTyped>(
            guide->inq_depth(), layout_of(guide), layout_of(source)));
}

bool CrossSmartBlurOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!kernel || !out)
        return false;
    ZIntRect r;
    // An empty request counts as done, unlike a missing kernel or output.
    if (!requested_rect(*out, requested, level, r))
        return true;
    // The kernel keeps these settings between calls. The level matters too, because the radius is
    // passed in pixels of that level.
    if (radius.has_changed(0) || quality.has_changed(0) || threshold.has_changed(0) || level != last_level) {
        radius.read_value(0);
        quality.read_value(0);
        kernel->set_radius_quality(at_level(radius.inq_pixels(*out), level), quality.inq_value());
        last_level = level;
        kernel->set_threshold(threshold.read_value(0));
    }
    // Set on every run, since a change of area isn't part of the test above.
    kernel->has_area = area.inq_value() != 0;
    return run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr);
}

void CrossSmartBlurOp::map_input_area(int input, int& level, OutputAreaMap& changed)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in || !kernel || changed.bounds.is_empty())
        return;
    // The mask belongs to the guide, so only input 0 passes the area on; the source is asked for
    // without one.
    grow_bounds(changed, inq_margin(level), *in, level, in->inq_rect(), input == 0 ? area.inq_value() : 0);
}

// Estimates the cost from the radius at this level, divided by an approximate tap step that
// shrinks as quality falls. Radius 50 at quality 0.2 gives c = 14.4: at level 0, 50 / 3 is about
// 16.7, and at level 3, k = 6 and the divisor is 1, so the cost is 6.
float CrossSmartBlurOp::inq_level_cost(int level)
{
    const int big = ceil_pixels(inq_radius_pixels());
    const float k = static_cast<float>(std::max(1, big / (1 << std::clamp(level, 0, 30))));
    const float q = quality.inq_value();
    const float c = (1.0f - q) * 2.0f + q * 64.0f;
    return k / std::trunc(std::max(1.0f, k / c));
}

void CrossSmartBlurOp::expand_request(ZIntRect& rect, int level, int)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (out)
        shrink_inside(rect, inq_margin(level), *out, level);
}
