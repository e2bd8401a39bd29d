// Masked rectangle smoothing: the four families of MaskedRectSmoother share
// one two-pass skeleton, told once here as smooth_rect and parameterised by
// the sample type and the family (where the mask comes from and how a tap
// weighs).
//
// The work per window is bounded by the tap step (at most about 65 taps
// whatever the radius), so the passes are plain loops over the taps.

#include "pixelmaps/filters/MaskedRectSmoother.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "pixelmaps/filters/ColourNeighbourhoodFilterInternal.h"
#include "pixelmaps/filters/FilterCancelCheck.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

using namespace ColourNeighbourhoodFilterInternal;

namespace {

// Smooths a rectangle of a source map into the held map, weighing neighbours by a Gaussian and by
// a mask or the source's own alpha. Each depth-specific member calls run with its sample type,
// family and kernel scale. There lay_out validates the call and fixes the offsets between source,
// mask and destination, then smooth_rect does the work. Its horizontal pass fills a temporary band
// with smoothed pixels and smoothed masks, and its vertical pass reads neighbours from that band
// alone. The destination is therefore untouched until the first pass is complete.
const char* const unit_name = "NeighbourhoodFilter";

// The first two families take a separate mask, the alpha ones use the source's fourth sample. The
// masked family also lowers the weight of taps whose red differs from the centre's, which makes
// its weights depend on the picture and not on distance and mask alone.
enum class Family { masked, grey_masked, alpha_triangle, alpha_ramp };

// Samples per pixel of the source (and of the band and the destination).
template <Family F>
constexpr int lanes_of()
{
    return F == Family::grey_masked ? 1 : 4;
}

template <class T>
constexpr uint32_t skip_below()
{
    return sizeof(T) == 1 ? mask_threshold8 : mask_threshold16;
}

// Where everything is: source pixel (x, y) goes with mask pixel
// (x + mask_dx, y + mask_dy) and destination pixel (x + dest_dx, y + dest_dy).
struct Layout {
    // When there is a mask, this is the smaller of the source's and the mask's width, taken before
    // any offset. Taps are clipped to it, so source columns beyond the mask's width are not read.
    int width = 0; // the common size
    int height = 0;
    int radius = 0;
    // Radii up to 31 visit every pixel. R = 100 gives a step of 4, so 51 taps span the 201 pixels
    // of a full window.
    int step = 1;  // U = R div 32 + 1
    ZIntRect rect; // inside (0, 0, width, height)
    int band_y0 = 0;
    int band_y1 = 0;
    int mask_dx = 0;
    int mask_dy = 0;
    int dest_dx = 0;
    int dest_dy = 0;
};

// The weight of one tap of kernel weight wk and mask value m. red and c are
// the tap's and the centre's red (masked family only).
template <class T, Family F>
inline uint64_t tap_weight(int64_t wk, uint32_t m, int64_t softness, int32_t red, int32_t c)
{
    constexpr bool wide = sizeof(T) == 2;
    if constexpr (F == Family::masked) {
        // Without this, a softness of 0 would divide by 0 wherever the tap's red equals the
        // centre's. With all weights 0, both passes fall back to copying, so the colours arrive
        // unsmoothed.
        if (softness <= 0)
            return 0;
        if constexpr (wide) {
            // Brings the difference to the 8-bit scale before squaring, truncating towards 0: reds
            // of 40000 and 30000 give 38, and differences below 257 count as none.
            const int64_t d = (red - c) / 257;
            const int64_t q = wk / (softness + d * d);
            return static_cast<uint64_t>(tent_weight8(static_cast<int>(q), static_cast<int>(m / 257)) / 257);
        } else {
            // The kernel weight already carries softness as a factor, so it cancels for equal
            // reds. With softness 100 and a kernel weight of 10000, equal reds give 100 and a
            // difference of 10 gives 10000 / 200 = 50: the weight halves where the squared
            // difference equals the softness.
            const int64_t d = red - c;
            return static_cast<uint64_t>(tent_weight8(static_cast<int>(wk / (softness + d * d)), static_cast<int>(m)));
        }
    } else if constexpr (F == Family::grey_masked) {
        if constexpr (wide)
            return static_cast<uint64_t>(capped_weight16(static_cast<int>(wk), static_cast<int>(m)));
        else
            return static_cast<uint64_t>(capped_weight8(static_cast<int>(wk), static_cast<int>(m)));
    } else if constexpr (F == Family::alpha_triangle) {
        // The triangle works on 8-bit masks, hence the division by 257 for 16-bit samples, which
        // maps 65535 to 255. The ramp below grows linearly with the mask instead: a kernel weight
        // of 1000 and an 8-bit mask of 128 give 500.
        return static_cast<uint64_t>(tent_weight8(static_cast<int>(wk), static_cast<int>(wide ? m / 257 : m)));
    } else {
        // The product passes 2^31 (65535 * 35,000): 64 bits.
        return static_cast<uint64_t>(m) * static_cast<uint64_t>(wk) / (wide ? 65536u : 256u);
    }
}

// Expects a layout that lay_out accepted and a kernel reaching the longest distance inside the
// common size; it checks neither again. The mask may be null for the alpha families, which do not
// touch it. The vertical pass reads the source only at the pixel it is about to write, for its red
// and alpha.
template <class T, Family F>
void smooth_rect(ZGeneralPixelMap& held, const HalfKernel& k, int64_t softness, const ZGeneralPixelMap& source,
                 const ZGeneralPixelMap* mask, const Layout& g, FilterCancelCheck* cancel)
{
    constexpr int lanes = lanes_of<F>();
    constexpr bool colour = lanes == 4;
    constexpr bool grey = !colour;
    constexpr bool alpha_family = F == Family::alpha_triangle || F == Family::alpha_ramp;
    const ZIntRect& r = g.rect;
    const int band_w = r.x1 - r.x0;
    const int band_h = g.band_y1 - g.band_y0;

    auto src = [&](int x, int y) {
        return reinterpret_cast<const T*>(source.inq_row(y)) + static_cast<ptrdiff_t>(x) * lanes;
    };
    // The mask value that goes with source pixel (x, y) in the first pass.
    auto mask_at = [&](int x, int y) -> uint32_t {
        // The alpha families are tested at compile time, so their null mask is not dereferenced.
        if constexpr (alpha_family)
            return src(x, y)[3];
        else
            return reinterpret_cast<const T*>(mask->inq_row(y + g.mask_dy))[x + g.mask_dx];
    };
    // The band: the horizontally smoothed pixels (their mask in the alpha
    // lane), and for grey sources the smoothed mask beside them.
    std::vector<T> band(static_cast<size_t>(band_w) * static_cast<size_t>(band_h) * lanes);
    // A grey band has a single sample per pixel and no lane to spare for the mask, so it gets a
    // plane of its own; for colour sources this stays empty.
    std::vector<T> band_mask(grey ? static_cast<size_t>(band_w) * static_cast<size_t>(band_h) : 0);
    auto band_at = [&](int x, int y) {
        return band.data() + (static_cast<size_t>(y - g.band_y0) * band_w + static_cast<size_t>(x - r.x0)) * lanes;
    };
    auto band_mask_at = [&](int x, int y) -> T& {
        // Both passes go through this accessor, so they need not know where the mask is kept. In
        // the masked family the band's fourth lane therefore holds the smoothed mask, not the
        // source's alpha.
        if constexpr (grey)
            return band_mask[static_cast<size_t>(y - g.band_y0) * band_w + static_cast<size_t>(x - r.x0)];
        else
            return band_at(x, y)[3];
    };
    const uint32_t threshold = skip_below<T>();
    // A null cancel pointer means the smoothing runs to its end.
    auto cancelled = [&] { return cancel && cancel->is_cancelled(); };

    // Horizontal pass, over the rectangle's columns and its rows grown by R.
    for (int y = g.band_y0; y < g.band_y1; ++y) {
        // A cancelled first pass leaves the band incomplete: nothing of it
        // may reach the destination.
        if (cancelled())
            return;
        for (int x = r.x0; x < r.x1; ++x) {
            const uint32_t m0 = mask_at(x, y);
            const T* s = src(x, y);
            T* b = band_at(x, y);
            // A pixel whose own mask is 0 is not smoothed and enters the band with mask 0, so the
            // vertical pass skips it as a tap. A mask above 0 but below the threshold still lets
            // the pixel be smoothed from its neighbours, though it gives no weight itself.
            if (m0 != 0) {
                const int32_t c = colour ? s[2] : 0;
                uint64_t sum[3] = {0, 0, 0};
                uint64_t sum_m = 0, sum_w = 0;
                // The sums are 64-bit because the radius may be as large as 1e9, and x plus radius
                // could then pass the int range.
                const int last = static_cast<int>(std::min<int64_t>(g.width - 1, int64_t(x) + g.radius));
                // The taps start at the clipped left end of the window, not at the centre, so with
                // a step above 1 the centre may be missed. R = 33 has a step of 2 and visits the
                // offsets -1 and 1 but not 0; at x = 10 the start is cut to 0 and the centre is
                // hit.
                for (int64_t i = std::max(0, x - g.radius); i <= last; i += g.step) {
                    const int t = static_cast<int>(i);
                    const uint32_t m = mask_at(t, y);
                    if (m < threshold)
                        continue;
                    const T* p = src(t, y);
                    const uint64_t w = tap_weight<T, F>(k.at(t - x), m, softness, colour ? p[2] : 0, c);
                    for (int ch = 0; ch < (colour ? 3 : 1); ++ch)
                        sum[ch] += w * p[ch];
                    // The mask is averaged with the same weights as the colours. Taps below the
                    // threshold were skipped, so the truncated mean is itself at least the
                    // threshold, and a pixel smoothed here counts as a tap in the vertical pass.
                    sum_m += w * m;
                    sum_w += w;
                }
                // The sum can be 0 even with taps above the threshold, since their weights are
                // truncated integers. The continue below skips the plain copy that serves all the
                // remaining cases.
                if (sum_w != 0) {
                    for (int ch = 0; ch < (colour ? 3 : 1); ++ch)
                        b[ch] = static_cast<T>(sum[ch] / sum_w);
                    band_mask_at(x, y) = static_cast<T>(sum_m / sum_w);
                    continue;
                }
            }
            // Unsmoothed pixels go into the band as they are, with their own mask, so that the
            // band is complete for the vertical pass.
            for (int ch = 0; ch < (colour ? 3 : 1); ++ch)
                b[ch] = s[ch];
            band_mask_at(x, y) = static_cast<T>(m0);
        }
    }

    // Vertical pass, from the band into the destination.
    for (int y = r.y0; y < r.y1; ++y) {
        // Stopping here leaves the rows already written in the destination and the later ones as
        // they were, so a cancelled call can leave a partly smoothed rectangle.
        if (cancelled())
            return;
        T* d = reinterpret_cast<T*>(held.inq_row(y + g.dest_dy)) + static_cast<ptrdiff_t>(r.x0 + g.dest_dx) * lanes;
        for (int x = r.x0; x < r.x1; ++x, d += lanes) {
            const T* s = src(x, y);
            // Decides whether the pixel is smoothed vertically. The grey family can ask the band's
            // mask, because it is 0 exactly where the original mask was 0: smoothed values are at
            // least the threshold and copied ones are unchanged.
            uint32_t m0;
            if constexpr (F == Family::masked)
                m0 = mask_at(x, y);
            else if constexpr (grey)
                m0 = band_mask_at(x, y);
            else
                m0 = s[3];
            const T* own = band_at(x, y);
            bool written = false;
            if (m0 != 0) {
                // The colour difference is taken from the source's own red.
                const int32_t c = colour ? s[2] : 0;
                uint64_t sum[3] = {0, 0, 0};
                uint64_t sum_w = 0;
                // The same clipped, stepped walk as in the first pass, now down a column. The band
                // holds every row it can reach, because lay_out grew the rectangle by the radius
                // and clipped it to the same height.
                const int last = static_cast<int>(std::min<int64_t>(g.height - 1, int64_t(y) + g.radius));
                for (int64_t i = std::max(0, y - g.radius); i <= last; i += g.step) {
                    const int t = static_cast<int>(i);
                    const uint32_t m = band_mask_at(x, t);
                    if (m < threshold)
                        continue;
                    const T* p = band_at(x, t);
                    const uint64_t w = tap_weight<T, F>(k.at(t - y), m, softness, colour ? p[2] : 0, c);
                    for (int ch = 0; ch < (colour ? 3 : 1); ++ch)
                        sum[ch] += w * p[ch];
                    sum_w += w;
                }
                if (sum_w != 0) {
                    for (int ch = 0; ch < (colour ? 3 : 1); ++ch)
                        d[ch] = static_cast<T>(sum[ch] / sum_w);
                    written = true;
                }
            }
            // The fallback is the band's pixel, not the source's: where the mask is 0 the two are
            // equal, otherwise the horizontal smoothing is kept. Pixels outside the mask thus
            // still overwrite the destination's colours.
            if (!written)
                for (int ch = 0; ch < (colour ? 3 : 1); ++ch)
                    d[ch] = own[ch];
            // The alpha families carry the source's alpha over unchanged. The masked family does
            // not write the destination's fourth sample, and a grey map has none.
            if constexpr (alpha_family)
                d[3] = s[3];
        }
    }
}

// Checks the held map and the geometry of one call and works out the
// layout. False (after a program error) when the call must write nothing.
bool lay_out(const ZGeneralPixelMap* held, int held_type, const ZGeneralPixelMap& source, int source_type,
             const ZGeneralPixelMap* mask, int mask_type, const ZIntRect& rect, const ZIntPoint* mask_origin,
             const ZIntPoint& destination, int radius, Layout& g)
{
    // Has to come first, as the checks below read the held map's type and size.
    if (!held) {
        COLOUR_FILTER_REPORT(unit_name, "Rectangle smoothing without a held map");
        return false;
    }
    if (source.inq_pixel_type() != source_type || held->inq_pixel_type() != held_type ||
        (mask && mask->inq_pixel_type() != mask_type)) {
        COLOUR_FILTER_REPORT(unit_name, "Rectangle smoothing of maps of pixel types it does not read");
        return false;
    }
    g.width = source.inq_width();
    g.height = source.inq_height();
    if (mask) {
        g.width = std::min(g.width, mask->inq_width());
        g.height = std::min(g.height, mask->inq_height());
    }
    // The rectangle is half-open, so x1 and y1 may equal the common size. Once this has passed,
    // the subtractions below cannot overflow or turn negative.
    if (rect.x0 < 0 || rect.y0 < 0 || rect.x0 > rect.x1 || rect.y0 > rect.y1 || rect.x1 > g.width ||
        rect.y1 > g.height) {
        COLOUR_FILTER_REPORT(unit_name, "Rectangle smoothing of a rectangle outside the source");
        return false;
    }
    const int64_t w = rect.x1 - rect.x0;
    const int64_t h = rect.y1 - rect.y0;
    const int64_t dx = destination.x, dy = destination.y;
    // Computed in 64 bits, so that a destination near the int limit is rejected instead of
    // wrapping round to a valid-looking value.
    if (dx < 0 || dy < 0 || dx + w > held->inq_width() || dy + h > held->inq_height()) {
        COLOUR_FILTER_REPORT(unit_name, "Rectangle smoothing into a rectangle outside the held map");
        return false;
    }
    g.radius = radius;
    g.step = radius / 32 + 1;
    g.rect = rect;
    g.rect.empty = false;
    // Rows 50 to 60 with a radius of 20 in a map 100 high give a band from row 30 up to, but not
    // including, row 80.
    g.band_y0 = static_cast<int>(std::max<int64_t>(0, int64_t(rect.y0) - radius));
    g.band_y1 = static_cast<int>(std::min<int64_t>(g.height, int64_t(rect.y1) + radius));
    g.dest_dx = static_cast<int>(dx - rect.x0);
    g.dest_dy = static_cast<int>(dy - rect.y0);
    if (mask) {
        // The mask pixels read: under the source columns the taps reach and
        // the rows of the band.
        const int64_t mx = int64_t(mask_origin->x) - rect.x0;
        // The mask origin is the mask pixel that lies under the rectangle's top left corner, so
        // these offsets turn source coordinates into mask coordinates.
        const int64_t my = int64_t(mask_origin->y) - rect.y0;
        const int64_t x0 = std::max<int64_t>(0, int64_t(rect.x0) - radius) + mx;
        const int64_t x1 = std::min<int64_t>(g.width, int64_t(rect.x1) + radius) + mx;
        const int64_t y0 = g.band_y0 + my;
        const int64_t y1 = g.band_y1 + my;
        // The mask must also cover the margin the taps reach, not just the rectangle. With rect.x0
        // = 100, a radius of 20 and an origin of 0, the window starts at 80 - 100 = -20 and is
        // refused; an origin of at least 20 passes on that side.
        if (x0 < 0 || y0 < 0 || x1 > mask->inq_width() || y1 > mask->inq_height()) {
            COLOUR_FILTER_REPORT(unit_name, "Rectangle smoothing with a mask window outside the mask");
            return false;
        }
        g.mask_dx = static_cast<int>(mx);
        g.mask_dy = static_cast<int>(my);
    }
    return true;
}

// The part of every member before the passes: the quiet returns, the checks,
// the kernel. scale_of(R, U) gives the kernel scale.
template <class T, Family F, class Scale>
void run(ZGeneralPixelMap* held, double sigma, int64_t softness, const ZGeneralPixelMap& source, const ZIntRect& rect,
         const ZGeneralPixelMap* mask, const ZIntPoint* mask_origin, const ZIntPoint& destination,
         FilterCancelCheck* cancel, Scale&& scale_of)
{
    constexpr bool wide = sizeof(T) == 2;
    // An empty rectangle returns before any check, so it reports nothing even when the other
    // arguments are wrong.
    if (rect.is_empty())
        return;
    // The grey family wants a source without alpha, the others one with it; a mismatch ends the
    // call silently, whereas a wrong pixel type is reported by lay_out.
    if (F == Family::grey_masked ? source.has_alpha() : !source.has_alpha())
        return;
    const int colour_type = wide ? bgra16 : bgra8;
    const int grey_type = wide ? grey16 : grey8;
    const int type = F == Family::grey_masked ? grey_type : colour_type;
    const int radius = radius_of(sigma);
    Layout g;
    // The radius is raised to at least 1 here so that a bad call is reported even when sigma asks
    // for no smoothing. Such a sigma then returns below with nothing written: the source is not
    // copied to the held map.
    if (!lay_out(held, type, source, type, mask, grey_type, rect, mask_origin, destination, std::max(radius, 1), g))
        return;
    if (radius < 1)
        return;
    // No tap lies further from its centre than this in either direction, so one kernel cut to this
    // length serves both passes.
    const int reach = std::max(g.width, g.height) - 1;
    const HalfKernel k = make_half_kernel(sigma, radius, scale_of(radius, g.step), reach);
    smooth_rect<T, F>(*held, k, softness, source, mask, g, cancel);
}

} // namespace

// The mask's type alone picks the depth. A mask that is neither grey8 nor grey16 goes the 16-bit
// way and is reported there, as is a source whose depth differs from the mask's.
void MaskedRectSmoother::masked_smooth(double sigma, int softness, const ZGeneralPixelMap& source, const ZIntRect& rect,
                                       const ZGeneralPixelMap& mask, const ZIntPoint& mask_origin,
                                       const ZIntPoint& destination, FilterCancelCheck* cancel)
{
    if (mask.inq_pixel_type() == grey8)
        masked_smooth8(sigma, softness, source, rect, mask, mask_origin, destination, cancel);
    else
        masked_smooth16(sigma, softness, source, rect, mask, mask_origin, destination, cancel);
}

void MaskedRectSmoother::masked_smooth8(double sigma, int softness, const ZGeneralPixelMap& source,
                                        const ZIntRect& rect, const ZGeneralPixelMap& mask,
                                        const ZIntPoint& mask_origin, const ZIntPoint& destination,
                                        FilterCancelCheck* cancel)
{
    // The integer quotient r / u stays between 1 and 31, as u grows with r, so this scale does not
    // fade out at large radii. A radius of 40 has a step of 2 and a quotient of 20; softness 50
    // then gives 2500.
    run<uint8_t, Family::masked>(held_map, sigma, softness, source, rect, &mask, &mask_origin, destination, cancel,
                                 [&](int r, int u) { return 1000.0 * softness / (r / u); });
}

void MaskedRectSmoother::masked_smooth16(double sigma, int softness, const ZGeneralPixelMap& source,
                                         const ZIntRect& rect, const ZGeneralPixelMap& mask,
                                         const ZIntPoint& mask_origin, const ZIntPoint& destination,
                                         FilterCancelCheck* cancel)
{
    // Four times the 8-bit scale, while tap_weight divides the finished weight by 257, so small
    // weights are more easily truncated to 0 here.
    run<uint16_t, Family::masked>(held_map, sigma, softness, source, rect, &mask, &mask_origin, destination, cancel,
                                  [&](int r, int u) { return 4.0 * 1000.0 * softness / (r / u); });
}

void MaskedRectSmoother::masked_smooth_grey(double sigma, const ZGeneralPixelMap& source, const ZIntRect& rect,
                                            const ZGeneralPixelMap& mask, const ZIntPoint& mask_origin,
                                            const ZIntPoint& destination, FilterCancelCheck* cancel)
{
    if (mask.inq_pixel_type() == grey8)
        masked_smooth_grey8(sigma, source, rect, mask, mask_origin, destination, cancel);
    else
        masked_smooth_grey16(sigma, source, rect, mask, mask_origin, destination, cancel);
}

void MaskedRectSmoother::masked_smooth_grey8(double sigma, const ZGeneralPixelMap& source, const ZIntRect& rect,
                                             const ZGeneralPixelMap& mask, const ZIntPoint& mask_origin,
                                             const ZIntPoint& destination, FilterCancelCheck* cancel)
{
    // The 0 passed as softness has no effect, since the grey weights do not use it.
    run<uint8_t, Family::grey_masked>(held_map, sigma, 0, source, rect, &mask, &mask_origin, destination, cancel,
                                      [](int r, int) { return 4000000.0 / r; });
}

void MaskedRectSmoother::masked_smooth_grey16(double sigma, const ZGeneralPixelMap& source, const ZIntRect& rect,
                                              const ZGeneralPixelMap& mask, const ZIntPoint& mask_origin,
                                              const ZIntPoint& destination, FilterCancelCheck* cancel)
{
    // The peak weight is 1500 at a radius of 10. Above a radius of 15000 every kernel weight
    // truncates to 0 and the grey values are copied unsmoothed.
    run<uint16_t, Family::grey_masked>(held_map, sigma, 0, source, rect, &mask, &mask_origin, destination, cancel,
                                       [](int r, int) { return 15000.0 / r; });
}

void MaskedRectSmoother::alpha_weighted_smooth(double sigma, const ZGeneralPixelMap& source, const ZIntRect& rect,
                                               const ZIntPoint& destination, FilterCancelCheck* cancel)
{
    // There is no separate mask to go by, so the source's own type picks the depth; a type that is
    // neither bgra8 nor bgra16 ends up in the 16-bit member's checks.
    if (source.inq_pixel_type() == bgra8)
        alpha_weighted_smooth8(sigma, source, rect, destination, cancel);
    else
        alpha_weighted_smooth16(sigma, source, rect, destination, cancel);
}

void MaskedRectSmoother::alpha_weighted_smooth8(double sigma, const ZGeneralPixelMap& source, const ZIntRect& rect,
                                                const ZIntPoint& destination, FilterCancelCheck* cancel)
{
    run<uint8_t, Family::alpha_triangle>(held_map, sigma, 0, source, rect, nullptr, nullptr, destination, cancel,
                                         [](int r, int) { return 9000000.0 / r; });
}

void MaskedRectSmoother::alpha_weighted_smooth16(double sigma, const ZGeneralPixelMap& source, const ZIntRect& rect,
                                                 const ZIntPoint& destination, FilterCancelCheck* cancel)
{
    // Much smaller than the 8-bit scale, so the weights are coarser: a radius of 70 gives a peak
    // of 500, and taps at the window's rim fall to 111.
    run<uint16_t, Family::alpha_triangle>(held_map, sigma, 0, source, rect, nullptr, nullptr, destination, cancel,
                                          [](int r, int) { return 35000.0 / r; });
}

void MaskedRectSmoother::alpha_ramp_smooth(double sigma, const ZGeneralPixelMap& source, const ZIntRect& rect,
                                           const ZIntPoint& destination, FilterCancelCheck* cancel)
{
    if (source.inq_pixel_type() == bgra8)
        alpha_ramp_smooth8(sigma, source, rect, destination, cancel);
    else
        alpha_ramp_smooth16(sigma, source, rect, destination, cancel);
}

void MaskedRectSmoother::alpha_ramp_smooth8(double sigma, const ZGeneralPixelMap& source, const ZIntRect& rect,
                                            const ZIntPoint& destination, FilterCancelCheck* cancel)
{
    // Has the scale of the triangle member of the same depth, so the two differ in how alpha turns
    // into weight.
    run<uint8_t, Family::alpha_ramp>(held_map, sigma, 0, source, rect, nullptr, nullptr, destination, cancel,
                                     [](int r, int) { return 9000000.0 / r; });
}

void MaskedRectSmoother::alpha_ramp_smooth16(double sigma, const ZGeneralPixelMap& source, const ZIntRect& rect,
                                             const ZIntPoint& destination, FilterCancelCheck* cancel)
{
    // The ramp divides by 65536, so a kernel weight of 1 gives 0 even at full alpha. Above a
    // radius of 17500 no kernel weight exceeds 1, and the colours are copied unsmoothed.
    run<uint16_t, Family::alpha_ramp>(held_map, sigma, 0, source, rect, nullptr, nullptr, destination, cancel,
                                      [](int r, int) { return 35000.0 / r; });
}
