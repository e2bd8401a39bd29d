/*
 * Recolours a picture by looking its values up in three tables, one each for blue, green and red,
 * built from a gradient. The operation copies its settings into the kernel and marks there what
 * has gone stale through histogram_ready and tables_ready. On a run, compute_area first takes the
 * histogram if flattening needs one, then rebuilds the tables if anything they depend on changed,
 * and only then lets map_band read them. The histogram comes from one fixed coarse level, so
 * map_input_area has to request that level beforehand.
 */
#include "operations/colour/GradientMapOp.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/operation/OpCategory.h"
#include "pixelmaps/containers/PixelMapContainerBase.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Inputs are handed out through view slot 1 of their pictures (slot 0
// serves the pictures' own makers).
constexpr int input_slot = 1;

// x truncated toward zero into 0 .. n; NaN gives 0.
int truncate_into(double x, int n)
{
    // Written as a negated test so that NaN lands here as well. The upper bound is tested before
    // the cast because converting a double too large for int is undefined.
    if (!(x > 0.0))
        return 0;
    return x >= static_cast<double>(n) ? n : static_cast<int>(x);
}

// Free entries (step below 8) of the slope limiter, found from either side
// in near-constant time: an entry that fills up never frees again, so the
// two skip lists only ever merge.
class FreeSteps {
public:
    // The extra slot at the end of each list lets the limiter step past either edge: asking below
    // entry 0 gives -1 and asking above entry n - 1 gives n.
    explicit FreeSteps(int n) : down(static_cast<size_t>(n) + 1), up(static_cast<size_t>(n) + 1)
    {
        // Slot s of `down` stands for entry s - 1 (slot 0: none below);
        // slot s of `up` for entry s (slot n: none above).
        for (int s = 0; s <= n; ++s)
            down[static_cast<size_t>(s)] = up[static_cast<size_t>(s)] = s;
        size = n;
    }
    // The highest free entry at or below m, -1 when none.
    int at_or_below(int m) { return find(down, m + 1) - 1; }
    // The lowest free entry at or above m, n when none.
    int at_or_above(int m) { return find(up, m); }
    // Redirects the entry's slot to its neighbour in both lists. After fill(3), a search at or
    // below 3 starts at slot 4, is sent to slot 3 and answers entry 2.
    void fill(int m)
    {
        down[static_cast<size_t>(m) + 1] = m;
        up[static_cast<size_t>(m)] = m + 1;
    }

private:
    int find(std::vector<int>& p, int s)
    {
        // The first loop finds the slot that points to itself; the second points every slot passed
        // on the way straight at it, which keeps later searches short.
        int r = s;
        while (p[static_cast<size_t>(r)] != r)
            r = p[static_cast<size_t>(r)];
        while (p[static_cast<size_t>(s)] != r) {
            const int next = p[static_cast<size_t>(s)];
            p[static_cast<size_t>(s)] = r;
            s = next;
        }
        return r;
    }

    std::vector<int> down;
    std::vector<int> up;
    int size = 0;
};

// Stores a choice without telling anyone, the way a record is read.
void set_enum_silently(ParameterEnum& parameter, int32_t index)
{
    // Most significant byte first, as the parameter's read is fed here: index 258 becomes 0, 0, 1,
    // 2.
    const char bytes[4] = {char(uint32_t(index) >> 24), char(uint32_t(index) >> 16), char(uint32_t(index) >> 8),
                           char(index)};
    const ZData data(QByteArray(bytes, 4));
    ZRMemory stream(data);
    parameter.read(stream);
}

} // namespace

// Limits each rise between neighbouring entries to 8 by handing the excess to nearby entries with
// room, half towards lower and half towards higher ones. A rise of 28 at entry 10 among flat
// neighbours keeps 8; entries 9 and 8 take 8 and 2, and entries 11 and 12 take 8 and 2. Falls are
// not limited, and excess that finds no room is dropped.
template <class T>
void limit_table_slope(T* table, int n)
{
    if (n <= 0)
        return;
    // The table as steps: d[k] is the rise from entry k - 1 to entry k. Entry 0 has no
    // predecessor, and its table value is never rewritten.
    std::vector<int32_t> d(static_cast<size_t>(n));
    d[0] = 0;
    for (int k = 1; k < n; ++k)
        d[static_cast<size_t>(k)] = static_cast<int32_t>(table[k]) - static_cast<int32_t>(table[k - 1]);
    FreeSteps free(n);
    // Steps already at 8 or above are closed before anything is spread. An entry above 8 therefore
    // never gets its own excess back while dk still refers to it.
    for (int k = 0; k < n; ++k)
        if (d[static_cast<size_t>(k)] >= 8)
            free.fill(k);
    // Adds what fits (up to a step of 8) to free entry m, taking it from r.
    auto give = [&](int m, int32_t& r) {
        int32_t& dm = d[static_cast<size_t>(m)];
        // A falling entry has more room than a flat one: a step of -5 can take 13 before it
        // reaches 8.
        const int32_t a = std::min(8 - dm, r);
        dm += a;
        r -= a;
        if (dm >= 8)
            free.fill(m);
    };
    auto spread_back = [&](int k, int32_t& r) {
        for (int m = free.at_or_below(k); r != 0 && m >= 0; m = free.at_or_below(m - 1))
            give(m, r);
    };
    for (int k = 0; k < n; ++k) {
        int32_t& dk = d[static_cast<size_t>(k)];
        if (dk <= 8)
            continue;
        const int32_t excess = dk - 8;
        dk = 8;
        // An odd excess gives its extra unit to the upward half: 13 splits into 6 and 7.
        const int32_t half = excess / 2;
        int32_t r = half;
        spread_back(k, r);
        // What found no room below joins the upper half; what then finds none above is tried below
        // once more.
        r += excess - half;
        for (int m = free.at_or_above(k); r != 0 && m < n; m = free.at_or_above(m + 1))
            give(m, r);
        spread_back(k, r);
    }
    // A steep rise followed by a fall can leave a step sum outside the
    // channel range; it stops at the range instead of wrapping round.
    const int32_t top = std::numeric_limits<T>::max();
    // Each entry builds on its already rewritten predecessor, so a value stopped at the range is
    // where the next step starts.
    for (int k = 1; k < n; ++k)
        table[k] = static_cast<T>(std::clamp<int32_t>(table[k - 1] + d[static_cast<size_t>(k)], 0, top));
}

// The template is defined in this file, so both channel depths are instantiated here for callers
// elsewhere.
template void limit_table_slope<uint8_t>(uint8_t*, int);
template void limit_table_slope<uint16_t>(uint16_t*, int);

// ---- Kernel ------------------------------------------------------------------------------------

void GradientMapInternal::set_mapping_channel(int value)
{
    // The counting rule depends on the mapping mode, so the histogram goes stale together with the
    // tables.
    histogram_ready = false;
    tables_ready = false;
    switch (value) {
    case 0:
    case 1:
    case 2:
        map_mode = 0;
        red_source = green_source = blue_source = value;
        return;
    case 3:
        map_mode = 0;
        red_source = 2;
        green_source = 1;
        blue_source = 0;
        return;
    case 4:
        // Modes 1 and 2 index the tables by one value worked out from the whole pixel, so the
        // three sources are left as they were and not read.
        map_mode = 1;
        return;
    case 5:
        map_mode = 2;
        return;
    default:
        map_mode = 0;
        // Channel mode must never read a pixel through an unset source.
        if (red_source < 0 || green_source < 0 || blue_source < 0) {
            red_source = 2;
            green_source = 1;
            blue_source = 0;
        }
        return;
    }
}

// Fills the tables in four stages: each entry's position on the gradient (its value mixed with its
// histogram rank), the gradient colour there, the slope limit, and the opacity. Table 0 is blue, 1
// green and 2 red. With flattening on, compute_histogram must have run first, because the ranks
// come from its running counts.
template <class T>
void GradientMapInternalTyped<T>::build_tables(ZGradientStops stops, float opacity)
{
    // A gradient without stops (a damaged record) maps as the default one
    // rather than reading a stop that is not there.
    if (stops.isEmpty())
        stops = MetaGradientMapOp::default_gradient();
    const int n = stops.size();
    // A negative amount or NaN counts as no flattening.
    const float f = flatten_amount > 0.0f ? flatten_amount : 0.0f;
    for (int t = 0; t < 3; ++t) {
        T* table = tables[t];
        // One-channel input is counted in histogram 0 alone, so all three tables rank by it.
        const int32_t* h = histograms[layout == 3 ? t : 0];
        const float total = static_cast<float>(h[255]);
        auto colour = [&stops, t](int s) {
            const QColor& c = stops[s].second;
            return t == 0 ? c.blueF() : t == 1 ? c.greenF() : c.redF();
        };
        // The stop indices carry over from entry to entry. This works because the position l does
        // not fall as e rises, with the amount between 0 and 1 and the stops in ascending order.
        int i = 0;
        int j = 0;
        for (int e = 0; e <= N; ++e) {
            const float linear = static_cast<float>(e) / static_cast<float>(N);
            float g = 0.0f;
            if (f != 0.0f) {
                if (total == 0.0f) {
                    // Nothing was counted: the rank is the value itself.
                    g = linear;
                } else if (N == 255) {
                    g = static_cast<float>(h[e]) / total;
                } else {
                    // There are only 256 bins for 65536 entries, so the rank is interpolated
                    // between the bin of the high byte and the next one. Entry 4736 lies in bin 18
                    // with w = 128 / 256 = 0.5, halfway between the two ranks. The last bin has no
                    // successor and uses itself.
                    const int hb = e >> 8;
                    const int hb1 = std::min(hb + 1, 255);
                    const float w = static_cast<float>(e - 256 * hb) * 0.00390625f;
                    const float q0 = static_cast<float>(h[hb]) / total;
                    const float q1 = static_cast<float>(h[hb1]) / total;
                    g = static_cast<float>(static_cast<double>(q0) * (1.0 - static_cast<double>(w)) +
                                           static_cast<double>(q1) * static_cast<double>(w));
                }
            }
            // An amount of 0 leaves the plain value and 1 leaves the pure rank; 0.5 with a value
            // of 0.2 and a rank of 0.6 gives 0.4.
            const float l = static_cast<float>((1.0 - static_cast<double>(f)) * static_cast<double>(linear) +
                                               static_cast<double>(g) * static_cast<double>(f));
            // Leaves i at the first stop not below l and j at the one before it. Up to the first
            // stop both stay 0, which gives that stop's colour.
            while (i < n - 1 && l > stops[i].first) {
                j = i;
                ++i;
            }
            // Only past the last stop can l still be above stop i. Moving j up to i there makes
            // the last colour hold to the end of the table.
            if (j < n - 1 && l > stops[i].first)
                ++j;
            double value;
            const double span = stops[i].first - stops[j].first;
            // A single stop, or a position outside the stops, takes one colour as it is. The test
            // for a zero span keeps the division below defined.
            if (i == j || span == 0.0) {
                value = colour(i == j ? j : i) * N;
            } else {
                const float above = static_cast<float>(static_cast<double>(l) - stops[j].first);
                // The share of stop i: with stops at 0.0 and 0.5 and l at 0.125, w is 0.25, so a
                // quarter of colour i goes with three quarters of colour j.
                const float w = static_cast<float>(static_cast<double>(above) / span);
                value = (colour(i) * w + (1.0 - static_cast<double>(w)) * colour(j)) * N;
            }
            table[e] = static_cast<T>(truncate_into(value, N));
        }
    }
    // Limited before the opacity is mixed in, so the limit acts on the gradient's own curve
    // whatever the opacity.
    for (int t = 0; t < 3; ++t)
        limit_table_slope(tables[t], N + 1);
    // Opacity is baked in by mixing each entry with its own index: 200 at entry 100 with opacity
    // 0.25 becomes 50 + 75 = 125. In mode 2 the index is the luminosity and not the channel's
    // value, so map_band mixes with the pixel itself instead.
    if (map_mode != 2) {
        const double o = opacity;
        for (int t = 0; t < 3; ++t)
            for (int k = 0; k <= N; ++k)
                tables[t][k] = static_cast<T>(truncate_into(tables[t][k] * o + k * (1.0 - o), N));
    }
    // Opacity in 256ths, so 0.5 gives 128 and 1 gives 256; map_band uses it in mode 2 only.
    opacity_weight = truncate_into(static_cast<double>(opacity) * 256.0, 256);
    tables_ready = true;
}

// Counts the input's values into 256 bins, within the mask when there is one, and turns the counts
// into running sums from which build_tables reads ranks. Both containers stay locked while their
// rows are read. Without an input it returns early and the histogram stays marked as stale.
template <class T>
void GradientMapInternalTyped<T>::compute_histogram(PixelMapContainerBase* input, PixelMapContainerBase* mask_container)
{
    if (!input)
        return;
    const ZGeneralPixelMap* map = input->lock();
    const ZGeneralPixelMap* mask = mask_container ? mask_container->lock() : nullptr;
    for (auto& h : histograms)
        std::fill(std::begin(h), std::end(h), 0);
    // 16-bit values are counted by their high byte, so 256 bins serve both depths.
    constexpr int shift = sizeof(T) == 1 ? 0 : 8;
    // The mask either counts a pixel or skips it; there is no partial weight. In 8 bits, values
    // from 128 count normally and values up to 126 when inverted, while exactly 127 counts in
    // neither case.
    constexpr uint32_t half = sizeof(T) == 1 ? 127 : 32767;
    const int bpp = (layout == 3 ? 4 : 1) * static_cast<int>(sizeof(T));
    // A pixel format that does not fit, a mask that cannot be read or a mask smaller than the
    // picture leaves the counts at zero. The histogram still becomes ready, and build_tables then
    // uses the plain value as the rank.
    const bool usable = map && map->inq_bytes_per_pixel() == bpp &&
                        (!mask_container || (mask && mask->inq_bytes_per_pixel() == static_cast<int>(sizeof(T)) &&
                                             mask->inq_width() >= map->inq_width() &&
                                             mask->inq_height() >= map->inq_height()));
    if (usable && (layout == 1 || layout == 3)) {
        int32_t* h0 = histograms[0];
        int32_t* h1 = histograms[1];
        int32_t* h2 = histograms[2];
        // Separate counting gives each channel its own distribution. Otherwise all three
        // histograms receive the same value per pixel, so flattening ranks the channels alike.
        const bool separate = mask ? flatten_method == 0 : (flatten_method == 0 && map_mode == 0);
        for (int y = 0; y < map->inq_height(); ++y) {
            const T* p = reinterpret_cast<const T*>(map->inq_row(y));
            const T* m = mask ? reinterpret_cast<const T*>(mask->inq_row(y)) : nullptr;
            for (int x = 0; x < map->inq_width(); ++x) {
                if (m) {
                    const uint32_t mv = m[x];
                    if (invert_mask ? !(mv < half) : !(mv > half))
                        continue;
                }
                if (layout == 1) {
                    ++h0[p[x] >> shift];
                    continue;
                }
                const T* q = p + 4 * x;
                const uint32_t b = q[0], g = q[1], r = q[2];
                if (separate) {
                    ++h0[b >> shift];
                    ++h1[g >> shift];
                    ++h2[r >> shift];
                    continue;
                }
                // Mode 2 counts the same luminosity that map_band later uses as its index: red
                // 100, green 50 and blue 20 give (300 + 300 + 20) / 10 = 62. The other modes count
                // the highest channel.
                const uint32_t v = map_mode == 2 ? (3 * r + 6 * g + b) / 10 : std::max(r, std::max(g, b));
                ++h0[v >> shift];
                ++h1[v >> shift];
                ++h2[v >> shift];
            }
        }
    }
    if (mask_container)
        mask_container->unlock();
    // Counts of 3, 2 and 5 become 3, 5 and 10, so h[k] is the number of pixels up to bin k and
    // h[255] the total.
    for (auto& h : histograms)
        for (int k = 1; k < 256; ++k)
            h[k] += h[k - 1];
    histogram_ready = true;
    input->unlock();
}

// Maps one rectangle, choosing the loop once per row from layout, mode and flatten method. Colour
// input passes its fourth channel through, while grey input gets a full one. Outside mode 2 the
// opacity is already in the tables, so unmasked pixels are plain look-ups and the mask alone
// blends with the original.
template <class T>
template <bool masked>
void GradientMapInternalTyped<T>::map_band(const ZGeneralPixelMap& in, const ZIntRect& rect,
                                           const ZGeneralPixelMap* mask, const ZIntRect& mask_rect,
                                           ZGeneralPixelMap& out, const ZIntPoint& pos) const
{
    constexpr uint32_t M = N;
    constexpr int S = sizeof(T) == 1 ? 8 : 16;
    const T* tb = tables[0];
    const T* tg = tables[1];
    const T* tr = tables[2];
    const int w = rect.inq_width();
    const uint32_t weight = static_cast<uint32_t>(opacity_weight);
    const bool invert = invert_mask;
    // The shift divides by M + 1, so a full mask can end just below the mapped value: 200 over 100
    // at mask 255 gives 51000 >> 8 = 199. Even in 16 bits the sum is at most M x M, which fits in
    // 32 unsigned bits.
    auto blend = [](uint32_t f, uint32_t x, uint32_t m) { return static_cast<T>((f * m + (M - m) * x) >> S); };
    for (int y = 0; y < rect.inq_height(); ++y) {
        // The mask has its own rectangle, so its rows and columns count from that origin and not
        // from the picture's.
        const T* m = masked ? reinterpret_cast<const T*>(mask->inq_row(mask_rect.y0 + y)) + mask_rect.x0 : nullptr;
        T* d = reinterpret_cast<T*>(out.inq_row(pos.y + y)) + 4 * pos.x;
        auto mask_at = [m, invert](int x) -> uint32_t { return invert ? M - m[x] : m[x]; };
        if (layout == 1) {
            const T* s = reinterpret_cast<const T*>(in.inq_row(rect.y0 + y)) + rect.x0;
            for (int x = 0; x < w; ++x) {
                const uint32_t v = s[x];
                T* q = d + 4 * x;
                q[3] = static_cast<T>(M);
                if (masked) {
                    const uint32_t mv = mask_at(x);
                    q[0] = blend(tb[v], v, mv);
                    q[1] = blend(tg[v], v, mv);
                    q[2] = blend(tr[v], v, mv);
                } else {
                    q[0] = tb[v];
                    q[1] = tg[v];
                    q[2] = tr[v];
                }
            }
            continue;
        }
        const T* s = reinterpret_cast<const T*>(in.inq_row(rect.y0 + y)) + 4 * rect.x0;
        if (map_mode == 2) {
            for (int x = 0; x < w; ++x) {
                const T* p = s + 4 * x;
                T* q = d + 4 * x;
                q[3] = p[3];
                const uint32_t b = p[0], g = p[1], r = p[2];
                const uint32_t lum = (b + 3 * r + 6 * g) / 10;
                // Mask and opacity combine into one weight out of 256: a mask of 128 at full
                // opacity gives 128. Without a mask the weight can reach 256, which replaces the
                // pixel entirely.
                const uint32_t wt = masked ? (mask_at(x) * weight) >> S : weight;
                q[0] = static_cast<T>((b * (256 - wt) + tb[lum] * wt) >> 8);
                q[1] = static_cast<T>((g * (256 - wt) + tg[lum] * wt) >> 8);
                q[2] = static_cast<T>((r * (256 - wt) + tr[lum] * wt) >> 8);
            }
        } else if (flatten_method == 2 && map_mode == 0) {
            // Scales the three channels by one common factor so that their proportions survive.
            // Only table 0 is read: if the highest channel is 100 and maps to 150, then 100, 50
            // and 25 become 150, 75 and 37.
            const int rs = red_source, gs = green_source, bs = blue_source;
            for (int x = 0; x < w; ++x) {
                const T* p = s + 4 * x;
                T* q = d + 4 * x;
                q[3] = p[3];
                const uint64_t rv = p[rs], gv = p[gs], bv = p[bs];
                // At least 1, because it is the divisor below; a black pixel has three zero
                // products and stays black.
                const uint64_t top = std::max<uint64_t>(std::max(rv, std::max(gv, bv)), 1);
                const uint64_t u = tb[top];
                const uint32_t fb = static_cast<uint32_t>(std::min<uint64_t>(M, bv * u / top));
                const uint32_t fg = static_cast<uint32_t>(std::min<uint64_t>(M, gv * u / top));
                const uint32_t fr = static_cast<uint32_t>(std::min<uint64_t>(M, rv * u / top));
                if (masked) {
                    const uint32_t mv = mask_at(x);
                    q[0] = blend(fb, p[0], mv);
                    q[1] = blend(fg, p[1], mv);
                    q[2] = blend(fr, p[2], mv);
                } else {
                    q[0] = static_cast<T>(fb);
                    q[1] = static_cast<T>(fg);
                    q[2] = static_cast<T>(fr);
                }
            }
        } else if (flatten_method == 2 && map_mode == 1) {
            // One look-up at the highest channel serves all three outputs, so the mapped colour is
            // a grey.
            for (int x = 0; x < w; ++x) {
                const T* p = s + 4 * x;
                T* q = d + 4 * x;
                q[3] = p[3];
                const uint32_t top = std::max<uint32_t>(p[0], std::max<uint32_t>(p[1], p[2]));
                if (masked) {
                    const uint32_t mv = mask_at(x);
                    const uint32_t f = tb[top];
                    q[0] = blend(f, p[0], mv);
                    q[1] = blend(f, p[1], mv);
                    q[2] = blend(f, p[2], mv);
                } else {
                    const T f = tb[std::max<uint32_t>(top, 1)];
                    q[0] = q[1] = q[2] = f;
                }
            }
        } else if (map_mode == 1) {
            // All three tables are read at the highest channel, so the pixel takes the gradient's
            // colour for its brightness.
            for (int x = 0; x < w; ++x) {
                const T* p = s + 4 * x;
                T* q = d + 4 * x;
                q[3] = p[3];
                const uint32_t top = std::max<uint32_t>(p[0], std::max<uint32_t>(p[1], p[2]));
                if (masked) {
                    const uint32_t mv = mask_at(x);
                    q[0] = blend(tb[top], p[0], mv);
                    q[1] = blend(tg[top], p[1], mv);
                    q[2] = blend(tr[top], p[2], mv);
                } else {
                    q[0] = tb[top];
                    q[1] = tg[top];
                    q[2] = tr[top];
                }
            }
        } else {
            // Each output channel reads its own table at its source channel. Sources 2, 1, 0 let
            // every channel map itself, while three equal sources let one channel drive the whole
            // colour.
            const int rs = red_source, gs = green_source, bs = blue_source;
            for (int x = 0; x < w; ++x) {
                const T* p = s + 4 * x;
                T* q = d + 4 * x;
                q[3] = p[3];
                if (masked) {
                    const uint32_t mv = mask_at(x);
                    q[0] = blend(tb[p[bs]], p[0], mv);
                    q[1] = blend(tg[p[gs]], p[1], mv);
                    q[2] = blend(tr[p[rs]], p[2], mv);
                } else {
                    q[0] = tb[p[bs]];
                    q[1] = tg[p[gs]];
                    q[2] = tr[p[rs]];
                }
            }
        }
    }
}

// Checks that the maps have the pixel formats map_band assumes, since it casts rows to T without
// further tests. On a mismatch it returns and leaves the output untouched.
template <class T>
void GradientMapInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                  ZGeneralPixelMap* const* output_maps,
                                                  const ZIntPoint& output_position, const ZIntPoint&, int)
{
    const ZGeneralPixelMap* in = input_maps[0];
    ZGeneralPixelMap* out = output_maps[0];
    const int channel = static_cast<int>(sizeof(T));
    if (!in || !out || (layout != 1 && layout != 3) || in->inq_bytes_per_pixel() != (layout == 3 ? 4 : 1) * channel ||
        out->inq_bytes_per_pixel() != 4 * channel)
        return;
    // Only mode 0 indexes pixels through the sources, so only there must they lie within 0 to 2.
    if (layout == 3 && map_mode == 0 &&
        (red_source < 0 || red_source > 2 || green_source < 0 || green_source > 2 || blue_source < 0 ||
         blue_source > 2))
        return;
    // The mask is expected as the second input. If it is absent or of another depth, nothing is
    // written, rather than the whole area being mapped unmasked.
    if (use_mask) {
        const ZGeneralPixelMap* mask = input_maps[1];
        if (!mask || mask->inq_bytes_per_pixel() != channel)
            return;
        map_band<true>(*in, input_rects[0], mask, input_rects[1], *out, output_position);
    } else {
        // The second rectangle only fills the argument; the unmasked version never reads it.
        map_band<false>(*in, input_rects[0], nullptr, input_rects[0], *out, output_position);
    }
}

template class GradientMapInternalTyped<uint8_t>;
template class GradientMapInternalTyped<uint16_t>;

// ---- Kind ------------------------------------------------------------------------------------

MetaGradientMapOp::MetaGradientMapOp()
    : gradient_meta(QObject::tr("Gradient"), QObject::tr("Gradient to render")),
      channel_meta(QObject::tr("Mapping channel"), QObject::tr("For color images, which channel to use for the map"),
                   3),
      opacity_meta(QObject::tr("Opacity"), QObject::tr("How much affect this operation has"), true, 1.0f, 0.0f, 1.0f,
                   0.0f),
      method_meta(QObject::tr("Method"), QObject::tr("How the image colors are mapped on to the gradient."), 0),
      flatten_meta(QObject::tr("Flatten Histogram"),
                   QObject::tr("How much to flatten the histogram before applying the map"), false, 0.0f, 0.0f, 1.0f,
                   0.0f),
      flatten_method_meta(QObject::tr("Flatten method"),
                          QObject::tr("When flattening the histogram, how much to change"), 0),
      invert_meta(QObject::tr("Invert Mask"), QObject::tr("Apply to areas where mask is empty"), false, false, false,
                  true, false)
{
    gradient_meta.set_default_value(default_gradient());
    // The order gives the values that set_mapping_channel switches on; the default of 3 is "All".
    for (const char* item : {"Red", "Green", "Blue", "All", "Brightness", "Luminosity"})
        channel_meta.append_item(QObject::tr(item));
    // This parameter is absent from inq_parameter and appears only among the stored ones, where
    // parameters_loaded uses it to interpret shorter records.
    method_meta.append_item(QObject::tr("By value"));
    method_meta.append_item(QObject::tr("By histogram level"));
    // The kernel tests these positions as numbers: 0 allows separate histograms per channel, and 2
    // selects the loops of map_band that treat the three channels together.
    flatten_method_meta.append_item(QObject::tr("Change everything"));
    flatten_method_meta.append_item(QObject::tr("Just greys constant"));
    flatten_method_meta.append_item(QObject::tr("All colors constant"));
}

// Black at 0 to white at 1, which maps each value to about itself. build_tables also falls back on
// it when a gradient has no stops.
ZGradientStops MetaGradientMapOp::default_gradient()
{
    QColor black;
    black.setRgb(0, 0, 0, 255);
    QColor white;
    white.setRgb(255, 255, 255, 255);
    return ZGradientStops{qMakePair(0.0, black), qMakePair(1.0, white)};
}

const MetaParameter* MetaGradientMapOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &area_meta;
    case 1:
        return &channel_meta;
    case 2:
        return &gradient_meta;
    case 3:
        return &opacity_meta;
    case 4:
        return &flatten_meta;
    case 5:
        return &flatten_method_meta;
    case 6:
        return &invert_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaGradientMapOp::inq_type_id() const
{
    return OpTypeIds::gradient_map;
}

QString MetaGradientMapOp::inq_name() const
{
    return QObject::tr("Gradient Map");
}

QStringList MetaGradientMapOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::colour), QString::fromLatin1(OpCategory::histogram)};
}

QString MetaGradientMapOp::inq_description() const
{
    return QObject::tr("Adds color to a black and white image, by mapping brightness to values on the specified gradient");
}

PixelMapOperation* MetaGradientMapOp::create_operation()
{
    return new GradientMapOp(this);
}

GradientMapOp::GradientMapOp(MetaGradientMapOp* meta)
    : MaskedOneToOnePMO(meta),
      gradient(1, &meta->gradient_meta, this),
      mapping_channel(1, &meta->channel_meta, this),
      opacity(1, &meta->opacity_meta, this),
      method(1, &meta->method_meta, this),
      flatten(1, &meta->flatten_meta, this),
      flatten_method(1, &meta->flatten_method_meta, this),
      invert(1, &meta->invert_meta, this)
{
}

GradientMapOp::~GradientMapOp()
{
    // The operation owns the kernel through a plain pointer; create_kernel deletes the previous
    // one in the same way.
    delete kernel;
}

Parameter* GradientMapOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &area;
    case 1:
        return &mapping_channel;
    case 2:
        return &gradient;
    case 3:
        return &opacity;
    case 4:
        return &flatten;
    case 5:
        return &flatten_method;
    case 6:
        return &invert;
    default:
        return nullptr;
    }
}

int GradientMapOp::inq_n_stored_parameters()
{
    // One more than the parameters on offer, for the method.
    return inq_n_parameters() + 1;
}

Parameter* GradientMapOp::inq_stored_parameter(int index)
{
    // This is the order of the record. The method at index 3 moves opacity to 4 and the flatten
    // amount to 5, and parameters_loaded relies on those positions.
    switch (index) {
    case 0:
        return &area;
    case 1:
        return &mapping_channel;
    case 2:
        return &gradient;
    case 3:
        return &method;
    case 4:
        return &opacity;
    case 5:
        return &flatten;
    case 6:
        return &flatten_method;
    case 7:
        return &invert;
    default:
        return nullptr;
    }
}

// The flatten amount has stored index 5, so a record that ends at 4 or earlier holds neither it
// nor the flatten method. Both are derived here: the method becomes 0, and the amount is 1 if the
// old choice was the histogram level, otherwise 0.
void GradientMapOp::parameters_loaded(int highest_index_read)
{
    // Records written before flattening had an amount chose between the
    // value and the histogram level only.
    if (highest_index_read > 4)
        return;
    set_enum_silently(flatten_method, 0);
    // The silent change above announces nothing, so the kernel's copy and its flags are brought up
    // to date by hand.
    if (kernel) {
        kernel->flatten_method = 0;
        kernel->histogram_ready = false;
        kernel->tables_ready = false;
    }
    // The amount is announced even when it already had the value, so the
    // kernel takes both settings.
    if (!flatten.set_value(method.inq_value() != 0 ? 1.0f : 0.0f))
        flatten.notify_changed();
}

void GradientMapOp::handle_parameter_change(Parameter* parameter)
{
    // Copies changed settings into the kernel and marks what they make stale. Gradient and opacity
    // need no branch, since compute_area asks has_changed for both.
    if (kernel) {
        if (parameter == &flatten || parameter == &flatten_method) {
            kernel->flatten_amount = flatten.read_value(0);
            kernel->flatten_method = flatten_method.read_value(0);
            kernel->histogram_ready = false;
            kernel->tables_ready = false;
        } else if (parameter == &mapping_channel) {
            kernel->set_mapping_channel(mapping_channel.read_value(0));
        } else if (parameter == &area || parameter == &invert) {
            // The mask decides which pixels are counted, so a new Area or inversion outdates the
            // histogram and with it the tables.
            area.read_value(0);
            kernel->use_mask = is_masked();
            kernel->invert_mask = invert.read_value(0);
            kernel->histogram_ready = false;
            kernel->tables_ready = false;
        }
    }
    MaskedOneToOnePMO::handle_parameter_change(parameter);
    // An inverted mask applies the map outside the Area, so a change there can affect any part of
    // the output.
    if (invert.inq_value() && area.inq_value() != 0)
        if (ZVirtualGeneralPixelMap* out = inq_output(0))
            invalidate_output(OutputAreaMap(out->inq_rect()), -1, -1);
}

void GradientMapOp::create_outputs(int, PixelMapOperation*)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!make_output_like_input(4, 0))
        return;
    // Passes the current settings to the kernel as though they had just changed. Three calls are
    // enough, because the flatten branch also copies its method and the Area branch the inversion.
    handle_parameter_change(&flatten);
    handle_parameter_change(&mapping_channel);
    handle_parameter_change(&area);
    histogram_level = calc_histogram_level(in->inq_width(), in->inq_height());
}

// Picks the level at which the picture's mean side is still at least about 100 pixels: the whole
// part of log2(side / 100). A 2000 x 2000 picture gives log2(20) = 4.3, so level 4 with a side of
// 125.
int GradientMapOp::calc_histogram_level(int width, int height)
{
    // Formed in 64 bits: a picture of more than 2^31 pixels must not wrap
    // to a negative area.
    const int64_t area = static_cast<int64_t>(std::max(width, 0)) * std::max(height, 0);
    if (area <= 0)
        return 0;
    const float side = static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(area))));
    const float ratio = side / 100.0f;
    const float numerator = static_cast<float>(std::log(static_cast<double>(ratio)));
    const float denominator = static_cast<float>(std::log(2.0));
    const float level = numerator / denominator;
    // Pictures under 100 x 100 pixels read their histogram at full size; a
    // negative level would ask the input for a level that does not exist.
    return level > 0.0f ? static_cast<int>(level) : 0;
}

void GradientMapOp::create_kernel()
{
    // Cleared right after the delete, so that without an input no pointer to the old kernel
    // remains.
    delete kernel;
    kernel = nullptr;
    if (ZVirtualGeneralPixelMap* in = inq_input_map(0))
        kernel = create_typed_kernel<GradientMapInternal, GradientMapInternalTyped>(in->inq_depth(),
                                                                                     in->inq_n_colour_channels());
}

// The part of the picture the histogram covers: the bounds of the Area if one is chosen, otherwise
// the whole input. Without an input it is empty, and compute_area then takes no histogram.
ZIntRect GradientMapOp::inq_histogram_area(int level) const
{
    if (area.inq_value() != 0)
        return inq_area_bounds(level);
    const ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in) {
        ZIntRect r;
        r.set_empty();
        return r;
    }
    return in->inq_rect();
}

int GradientMapOp::inq_histogram_read_level() const
{
    // The chosen level may be deeper than the input goes, so it is held to the levels that exist;
    // an input reporting none still gives 0.
    const ZVirtualGeneralPixelMap* in = inq_input_map(0);
    return in ? std::clamp(histogram_level, 0, std::max(in->inq_n_levels(), 1) - 1) : 0;
}

// Brings the kernel up to date and then runs it. The order matters: the mask flag first, then the
// histogram if flattening needs it, then the tables built from it, and last the run that reads
// them.
bool GradientMapOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    if (!kernel)
        return false;
    // The mask flags follow the Area on every run: a selection layer can
    // vanish from the picture without a parameter change.
    kernel->use_mask = is_masked();
    flatten.read_value(0);
    // Worked out before the values are read further down, and extended below when a new histogram
    // has been taken.
    bool rebuild = gradient.has_changed(0) || opacity.has_changed(0) || !kernel->tables_ready;
    if (flatten.inq_value() != 0.0f && !kernel->histogram_ready) {
        // Always at the histogram level, from the input's own render of it
        // (map_input_area asked the net for it): a histogram taken at
        // whichever level was drawn first would make the picture of every
        // level depend on the views before it, so a coarse preview, a 100 %
        // view, an export and the reopened project would each flatten
        // differently.
        const int l = inq_histogram_read_level();
        const ZIntRect r = inq_histogram_area(l);
        ZVirtualGeneralPixelMap* in = inq_input_map(0);
        if (!r.is_empty() && in) {
            // The level is brought up to date before its pixels are fetched, and the selection
            // layer below is treated in the same way.
            in->update_level(l);
            PixelMapContainerBase* picture = in->inq_area_container(r, l, input_slot);
            area.read_value(0);
            // Stays null when no Area is chosen or its layer no longer exists; the histogram then
            // counts every pixel of the rectangle.
            PixelMapContainerBase* mask = nullptr;
            if (area.inq_value() != 0)
                if (ZVirtualGeneralPixelMapComponent* layer = in->inq_selection(area.inq_value())) {
                    layer->update_level(l);
                    mask = layer->inq_area_container(r, l, input_slot);
                }
            kernel->compute_histogram(picture, mask);
            // New counts change the ranks, so the tables must follow even if gradient and opacity
            // stayed the same.
            rebuild = true;
        }
        // An empty Area leaves the histogram stale, to be tried again on the
        // next run; the tables still follow the gradient and the opacity.
    }
    if (rebuild) {
        const ZGradientStops stops = gradient.read_value(0);
        kernel->build_tables(stops, opacity.read_value(0));
    }
    return run_kernel(kernel, requested.inq_bounds(), level, 0, nullptr);
}

// Widens the request only while flattening waits for a histogram. Once that is ready, the request
// goes to the base class unchanged.
void GradientMapOp::map_input_area(int input, int& level, OutputAreaMap& requested)
{
    if (flatten.inq_value() != 0.0f && kernel && !kernel->histogram_ready) {
        // The whole histogram area at the histogram level as well as the
        // asked area at the asked level: the net renders both.
        level = inq_histogram_read_level();
        requested.unite_bounds(inq_histogram_area(level));
    }
    MaskedOneToOnePMO::map_input_area(input, level, requested);
}

bool GradientMapOp::is_coarser_input_rendered_first(int input) const
{
    // map_input_area asks a coarser level only for the histogram, which
    // must be the input's own render of that level, not a reduction of the
    // finer level asked for.
    return input == 0;
}

void GradientMapOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    const int id = area.inq_value();
    // Besides changed pixels, a change to the selection layer used as the Area matters, because it
    // decides which pixels are counted.
    if (!changed.inq_bounds().is_empty() || (id != 0 && changed.has_selection(id))) {
        flatten.read_value(0);
        if (flatten.inq_value() != 0.0f && kernel) {
            kernel->histogram_ready = false;
            kernel->tables_ready = false;
            // With flattening on, a local change shifts the ranks of all values and so can
            // recolour the entire picture. The changed bounds are therefore widened to the whole
            // output.
            OutputAreaMap copy = changed;
            if (ZVirtualGeneralPixelMap* out = inq_output(0))
                copy.bounds = out->inq_rect();
            PixelMapOperation::input_invalidated(input, level, copy);
            return;
        }
    }
    // Without flattening an output pixel depends only on its own input pixel and mask value, so
    // the changed area is passed on as it came.
    MaskedOneToOnePMO::input_invalidated(input, level, changed);
}
