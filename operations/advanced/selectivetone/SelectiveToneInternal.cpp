/*
 * Recolours picture pixels through a palette: it finds three clusters close to a pixel's colour in
 * the source palette and writes the weighted mean of the same clusters' output colours.
 * build_palette comes first; it samples the source palette and files the ids in rows by
 * brightness, which both the pixel search and the brush search walk outward from the colour's own
 * row. Clusters and weights do not depend on the output palette, so each worker keeps them packed
 * per cache level and repeats only the mixing when the edits change. A generation counter ties
 * these records and the table of known colours to the source palette they were found with.
 */
#include "operations/advanced/selectivetone/SelectiveToneInternal.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "foundation/system/ZProcessor.h"
#include "operations/advanced/colourmatch/ColourSampling.h"
#include "operations/advanced/selectivetone/BaseToneEdit.h"
#include "pixelmaps/filters/IntSqrt.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cmath>
#include <limits>

// One record is made for each pair of cache level and worker, with at least one worker, which is
// the layout inq_cache indexes.
SelectiveToneInternal::SelectiveToneInternal(int32_t* bucket_table, ColourSample* source_palette,
                                             const ColourSample* output_palette)
    : bucket_table(bucket_table),
      source_palette(source_palette),
      output_palette(output_palette),
      n_workers(std::max(1, inq_worker_count())),
      caches(static_cast<size_t>(n_cache_levels) * static_cast<size_t>(std::max(1, inq_worker_count())))
{
}

SelectiveToneInternal::~SelectiveToneInternal() = default;

void SelectiveToneInternal::set_cache_level(int level)
{
    // The clamp keeps inq_cache's index inside caches. Records of the other levels are left as
    // they are, so returning to a level can still find them usable.
    cache_level = std::clamp(level, 0, n_cache_levels - 1);
}

void SelectiveToneInternal::drop_caches()
{
    // Nothing is freed or cleared: a record or a known colour counts only while its generation
    // equals this counter, so one step makes all of them stale.
    ++generation;
}

void SelectiveToneInternal::palette_changed()
{
    // Stored clusters and weights were found with the old source palette and must not be mixed
    // again. A change of the output palette needs no such call, as each region reads that palette
    // afresh.
    ++generation;
}

SelectiveToneInternal::NearestCache* SelectiveToneInternal::inq_cache(int worker)
{
    // A worker number out of range gets no record, and apply_to_region then works in a local
    // buffer. Otherwise the records of one level lie side by side: at level 1 with 8 workers,
    // worker 3 gets record 11.
    if (worker < 0 || worker >= n_workers)
        return nullptr;
    return &caches[static_cast<size_t>(cache_level) * static_cast<size_t>(n_workers) + static_cast<size_t>(worker)];
}

namespace {

// What differs between the two channel depths: value range, row width, brush reach, the layout of
// the packed words and the sampling and filing calls.
template <class T>
struct ToneDepth;

template <>
struct ToneDepth<uint8_t> {
    static constexpr int max_value = 255;
    // Width of a brightness row in units of blue + green + red. The largest sum, 765, gives 765 /
    // 6 = 127, so 128 rows cover the range; at 16 bits 196605 / 1536 gives 127 as well.
    static constexpr int row_width = 6;
    // The brush accepts a cluster only below this distance: a squared distance of 63 passes, 64
    // does not.
    static constexpr int brush_limit = 8;
    // Packed words per pixel: ids and weights in one (weights below 442
    // take 9 bits each), and the pixel's fourth channel from bit 54.
    static constexpr int words = 1;
    static constexpr int weight_bits = 9;
    static constexpr int alpha_shift = 54;
    static int sample(const ZGeneralPixelMap& image, ColourSample* s, int n)
    {
        return sample_image_colours8(image, nullptr, s, n);
    }
    static void file(int32_t* table, const ColourSample* s, int n_rows, int n)
    {
        build_brightness_buckets8(table, s, n_rows, n);
    }
};

template <>
struct ToneDepth<uint16_t> {
    static constexpr int max_value = 65535;
    static constexpr int row_width = 1536;
    static constexpr int brush_limit = 2184;
    // Weights reach 113,509 (17 bits each): a second word. The fourth
    // channel lies in the first from bit 27.
    static constexpr int words = 2;
    static constexpr int weight_bits = 17;
    static constexpr int alpha_shift = 27;
    static int sample(const ZGeneralPixelMap& image, ColourSample* s, int n)
    {
        return sample_image_colours16(image, nullptr, s, n);
    }
    static void file(int32_t* table, const ColourSample* s, int n_rows, int n)
    {
        build_brightness_buckets16(table, s, n_rows, n);
    }
};

// Nine bits hold 0 to 511, just the range of the cluster ids.
constexpr uint64_t id_mask = (1u << 9) - 1;

// The first id takes the lowest bits: ids 5, 2, 1 become 5 + 2 * 512 + 1 * 262144 = 263173. An id
// outside 0 to 511 would spill into its neighbour's bits.
inline uint64_t pack_ids(const int id[3])
{
    return uint64_t(id[0]) | (uint64_t(id[1]) << 9) | (uint64_t(id[2]) << 18);
}

// Packs the neighbours into words[0 .. words - 1].
template <class T>
inline void pack(const ToneNeighbours& n, uint64_t* words)
{
    using Info = ToneDepth<T>;
    constexpr int b = Info::weight_bits;
    const uint64_t weights =
        uint64_t(n.weight[0]) | (uint64_t(n.weight[1]) << b) | (uint64_t(n.weight[2]) << (2 * b));
    // The weights go above the 27 bits of ids. The fourth channel is not packed here: pixels of
    // one colour share this result but may differ in that channel, so apply_to_region adds it for
    // each pixel.
    if (Info::words == 1) {
        words[0] = pack_ids(n.id) | (weights << 27);
    } else {
        words[0] = pack_ids(n.id);
        words[Info::words - 1] = weights;
    }
}

// floor(n / d) by multiplying: at 8 bits sums stay below 2^19 and weights
// below 1324, so the rounded-up reciprocal 2^32 / d is exact.
struct Reciprocals8 {
    // m[d] is 2^32 / d rounded up. Rounding down would lose exact quotients: for d = 3 it gives
    // 1431655765, and 9 * 1431655765 >> 32 is 2, while 1431655766 gives 3. The largest weight sum,
    // 3 * 441 = 1323, lies inside the table.
    uint64_t m[1400];
    Reciprocals8()
    {
        // Not used as a divisor: the mix handles a weight sum of 0 before it looks up a
        // reciprocal.
        m[0] = 0;
        for (int d = 1; d < 1400; ++d)
            m[d] = ((uint64_t(1) << 32) + uint64_t(d) - 1) / uint64_t(d);
    }
};

const Reciprocals8& reciprocals8()
{
    // Built on first use; the language lets only one thread initialise a local static while others
    // wait, so workers may arrive here together.
    static const Reciprocals8 table;
    return table;
}

// Writes pixels from their packed neighbours and the output palette; made
// once per region, so that a pixel's mix reads its tables from registers.
template <class T>
struct MixPixel;

template <>
struct MixPixel<uint8_t> {
    const ColourSample* q;
    const uint64_t* m = reciprocals8().m;
    // The palette's three channels in fields of 21 bits, when every value
    // lies in 0-255: a weighted sum of three clusters (weights together
    // below 1324) then stays below 2^19 in every field, so one product a
    // cluster sums all three channels.
    bool packed = true;
    uint64_t fields[SelectiveToneInternal::n_clusters];

    explicit MixPixel(const ColourSample* palette) : q(palette)
    {
        for (int i = 0; i < SelectiveToneInternal::n_clusters; ++i) {
            const ColourSample& c = palette[i];
            // One value outside 0-255 turns the quick sum off for the whole palette, since it
            // would spill into the next channel's field; fields is then filled but not read.
            packed = packed && std::min({c.blue, c.green, c.red}) >= 0 && std::max({c.blue, c.green, c.red}) <= 255;
            fields[i] = uint64_t(uint32_t(c.blue)) | (uint64_t(uint32_t(c.green)) << 21) |
                        (uint64_t(uint32_t(c.red)) << 42);
        }
    }
    // Writes the three colour channels and leaves d[3] to the caller. With weights 30, 20, 10 and
    // output blues 100, 130, 160, the sum is 3000 + 2600 + 1600 = 7200, and 7200 / 60 gives 120.
    __attribute__((always_inline)) inline void run(const uint64_t* words, uint8_t* d) const
    {
        const uint64_t v = words[0];
        const uint32_t w1 = static_cast<uint32_t>((v >> 27) & 511);
        const uint32_t w2 = static_cast<uint32_t>((v >> 36) & 511);
        const uint32_t w3 = static_cast<uint32_t>((v >> 45) & 511);
        const uint32_t w = w1 + w2 + w3;
        if (packed && __builtin_expect(w != 0, 1)) {
            constexpr uint64_t field = (uint64_t(1) << 21) - 1;
            const uint64_t sum = w1 * fields[v & id_mask] + w2 * fields[(v >> 9) & id_mask] +
                                 w3 * fields[(v >> 18) & id_mask];
            const uint64_t r = m[w];
            // Each quotient is at most 255: the weighted mean of values
            // that are.
            d[0] = static_cast<uint8_t>(((sum & field) * r) >> 32);
            d[1] = static_cast<uint8_t>((((sum >> 21) & field) * r) >> 32);
            // Red is the top field, with nothing above it to mask off.
            d[2] = static_cast<uint8_t>(((sum >> 42) * r) >> 32);
            return;
        }
        const ColourSample& a = q[v & id_mask];
        const ColourSample& b = q[(v >> 9) & id_mask];
        const ColourSample& c = q[(v >> 18) & id_mask];
        // The weights sum to 0 when all three distances are 0, as when three clusters share the
        // pixel's colour. There is nothing to divide by, so the first cluster's output colour is
        // taken; this also serves a packed palette, whose quick path needs a divisor.
        if (w == 0) {
            d[0] = static_cast<uint8_t>(a.blue);
            d[1] = static_cast<uint8_t>(a.green);
            d[2] = static_cast<uint8_t>(a.red);
            return;
        }
        const uint64_t r = m[w];
        const uint32_t s0 = w1 * uint32_t(a.blue) + w2 * uint32_t(b.blue) + w3 * uint32_t(c.blue);
        const uint32_t s1 = w1 * uint32_t(a.green) + w2 * uint32_t(b.green) + w3 * uint32_t(c.green);
        const uint32_t s2 = w1 * uint32_t(a.red) + w2 * uint32_t(b.red) + w3 * uint32_t(c.red);
        // This path is also taken for palettes with values above 255, so the quotients are capped
        // to fit a byte.
        d[0] = static_cast<uint8_t>(std::min<uint64_t>((s0 * r) >> 32, 255));
        d[1] = static_cast<uint8_t>(std::min<uint64_t>((s1 * r) >> 32, 255));
        d[2] = static_cast<uint8_t>(std::min<uint64_t>((s2 * r) >> 32, 255));
    }
};

// Unlike the 8-bit mix, run changes the object (it remembers a reciprocal), so an object must not
// be shared between threads; apply_to_region makes one per call.
template <>
struct MixPixel<uint16_t> {
    const ColourSample* q;
    // The reciprocal of the last weight sum met: neighbouring pixels
    // mostly share their clusters, and so their sums.
    uint64_t last_w = 0;
    // last_w starts at 0, which run never looks up because it returns early for a zero sum, so the
    // first pixel that needs a reciprocal computes it.
    double inverse = 0.0;

    explicit MixPixel(const ColourSample* palette) : q(palette) {}
    __attribute__((always_inline)) inline void run(const uint64_t* words, uint16_t* d)
    {
        const uint64_t v = words[0];
        const uint64_t ws = words[1];
        const ColourSample& a = q[v & id_mask];
        const ColourSample& b = q[(v >> 9) & id_mask];
        const ColourSample& c = q[(v >> 18) & id_mask];
        constexpr uint64_t wm = (uint64_t(1) << 17) - 1;
        const uint64_t w1 = ws & wm;
        const uint64_t w2 = (ws >> 17) & wm;
        const uint64_t w3 = (ws >> 34) & wm;
        const uint64_t w = w1 + w2 + w3;
        if (__builtin_expect(w == 0, 0)) {
            d[0] = static_cast<uint16_t>(a.blue);
            d[1] = static_cast<uint16_t>(a.green);
            d[2] = static_cast<uint16_t>(a.red);
            return;
        }
        // Sums stay below 2^35: the quotient by the rounded reciprocal is
        // off by less than 10^-5, which one step either way mends.
        if (w != last_w) {
            last_w = w;
            inverse = 1.0 / static_cast<double>(w);
        }
        const double inv = inverse;
        // Gives floor(s / w) exactly. For s = w = 49 the product 49 * (1.0 / 49) comes out just
        // under 1 and truncates to 0; the second test sees 1 * 49 <= 49 and raises it to 1.
        auto div = [w, inv](uint64_t s) {
            uint64_t q = static_cast<uint64_t>(static_cast<double>(s) * inv);
            if (q * w > s)
                --q;
            else if ((q + 1) * w <= s)
                ++q;
            return q;
        };
        // The sums need 64 bits: three weights of 113509 on channels of 65535 add up to about 22 *
        // 10^9, well past 32 bits.
        const uint64_t s0 = w1 * uint64_t(a.blue) + w2 * uint64_t(b.blue) + w3 * uint64_t(c.blue);
        const uint64_t s1 = w1 * uint64_t(a.green) + w2 * uint64_t(b.green) + w3 * uint64_t(c.green);
        const uint64_t s2 = w1 * uint64_t(a.red) + w2 * uint64_t(b.red) + w3 * uint64_t(c.red);
        d[0] = static_cast<uint16_t>(std::min<uint64_t>(div(s0), 65535));
        d[1] = static_cast<uint16_t>(std::min<uint64_t>(div(s1), 65535));
        d[2] = static_cast<uint16_t>(std::min<uint64_t>(div(s2), 65535));
    }
};

// Looks for the closest cluster below limit, starting in the row of the colour's own brightness
// and moving one row out to both sides per round. Returns its id, or -1 when there are no rows or
// no visited cluster is close enough. D must hold a sum of three squared channel differences.
template <class D>
int find_nearest_cluster(int c0, int c1, int c2, const int32_t* bucket_table, const ColourSample* palette, int n_rows,
                         int row_width, int limit)
{
    if (n_rows <= 0)
        return -1;
    const int b = std::clamp((c0 + c1 + c2) / row_width, 0, n_rows - 1);
    D l = D(limit) * D(limit);
    // nearest follows the closest cluster met whether or not it is within limit, and decides when
    // the walk stops; l and best follow only accepted ones. The start value is 2^28 - 1, so
    // clusters at a distance of 16384 or more are passed over whatever the limit.
    D nearest = 268435455;
    int best = -1;
    auto visit = [&](int row) {
        if (row < 0 || row >= n_rows)
            return;
        const int32_t* ids = bucket_table + static_cast<size_t>(row) * SelectiveToneInternal::row_entries;
        for (int e = 0; e < SelectiveToneInternal::row_entries; ++e) {
            const int j = ids[e];
            // A row is filled from the front, and a negative id ends it.
            if (j < 0)
                break;
            const ColourSample& p = palette[j];
            const D d0 = D(c0) - p.blue;
            const D d1 = D(c1) - p.green;
            const D d2 = D(c2) - p.red;
            const D d = d0 * d0 + d1 * d1 + d2 * d2;
            // The comparison is strict, so of two clusters equally far away the one met first
            // stays; the darker row of a round is visited first.
            if (d < nearest) {
                nearest = d;
                if (d < l) {
                    l = d;
                    best = j;
                }
            }
        }
    };
    for (int k = 0; k < n_rows; ++k) {
        if (k > 0) {
            // Rows k away differ from the colour's brightness sum by more than (k - 1) *
            // row_width. With width 6 the walk ends before round 3 once the squared distance is at
            // most 12 * 12 = 144; before round 1 the bound is 0, so only an exact match ends it
            // there.
            const D bound = D(k - 1) * row_width;
            if (nearest <= bound * bound)
                break;
            visit(b - k);
            visit(b + k);
        } else {
            visit(b);
        }
    }
    return best;
}

} // namespace

// The unnamed count is ignored, as rows mark their own end. The row width follows from n_rows (768
// / 128 = 6) and must match the width the table was filed with; n_rows may not exceed 768, or the
// width would be 0. The max keeps this division valid for n_rows 0, which the search then answers
// with -1.
int find_nearest_cluster8(int c0, int c1, int c2, const int32_t* bucket_table, const ColourSample* source_palette,
                          int n_rows, int, int limit)
{
    return find_nearest_cluster<int32_t>(c0, c1, c2, bucket_table, source_palette, n_rows, 768 / std::max(1, n_rows),
                                         limit);
}

// Uses 64-bit distances: 3 * 65535 * 65535 is 12884508675, too large for 32 bits.
int find_nearest_cluster16(int c0, int c1, int c2, const int32_t* bucket_table, const ColourSample* source_palette,
                           int n_rows, int, int limit)
{
    return find_nearest_cluster<int64_t>(c0, c1, c2, bucket_table, source_palette, n_rows,
                                         196608 / std::max(1, n_rows), limit);
}

template <class T, class D>
SelectiveToneInternalTyped<T, D>::SelectiveToneInternalTyped(int32_t* bucket_table, ColourSample* source_palette,
                                                             const ColourSample* output_palette)
    : SelectiveToneInternal(bucket_table, source_palette, output_palette),
      known_colours(static_cast<size_t>(n_workers))
{
}

template <class T, class D>
SelectiveToneInternalTyped<T, D>::~SelectiveToneInternalTyped() = default;

template <class T, class D>
int SelectiveToneInternalTyped<T, D>::inq_max_value() const
{
    return ToneDepth<T>::max_value;
}

// The order matters: filing reads the colours that sampling has just written, and the generation
// moves on once both are in place. It takes no lock while rewriting tables that regions and the
// brush read, so neither may run at the same time.
template <class T, class D>
void SelectiveToneInternalTyped<T, D>::build_palette(const ZGeneralPixelMap& picture)
{
    ToneDepth<T>::sample(picture, source_palette, n_clusters);
    ToneDepth<T>::file(bucket_table, source_palette, n_rows, n_clusters);
    palette_changed();
}

// Walks the rows like the brush search but without a limit, and keeps the three closest clusters
// it meets, in order of distance. The weights are made from the roots of the squared distances.
template <class T, class D>
ToneNeighbours SelectiveToneInternalTyped<T, D>::find_neighbours(int c0, int c1, int c2) const
{
    constexpr int width = ToneDepth<T>::row_width;
    // Only the upper end is clamped: the channels come from unsigned pixels, so the sum is not
    // negative.
    const int b = std::min((c0 + c1 + c2) / width, n_rows - 1);
    // The start lies beyond every distance: a search always ends with three
    // clusters (the rows hold at least three ids).
    constexpr D start = std::numeric_limits<D>::max();
    D d1 = start;
    D d2 = start;
    D d3 = start;
    int i1 = -1;
    int i2 = -1;
    int i3 = -1;
    auto visit = [&](int row) {
        if (row < 0 || row >= n_rows)
            return;
        const int32_t* ids = bucket_table + static_cast<size_t>(row) * row_entries;
        for (int e = 0; e < row_entries; ++e) {
            const int j = ids[e];
            if (j < 0)
                break;
            const ColourSample& p = source_palette[j];
            const D e0 = D(c0) - p.blue;
            const D e1 = D(c1) - p.green;
            const D e2 = D(c2) - p.red;
            const D d = e0 * e0 + e1 * e1 + e2 * e2;
            // The three places stay sorted: a closer cluster pushes the others down and the third
            // drops out. Squared distances arriving as 9, 4, 6, 12 leave 4, 6, 9.
            if (d < d1) {
                d3 = d2;
                i3 = i2;
                d2 = d1;
                i2 = i1;
                d1 = d;
                i1 = j;
            } else if (d < d2) {
                d3 = d2;
                i3 = i2;
                d2 = d;
                i2 = j;
            } else if (d < d3) {
                d3 = d;
                i3 = j;
            }
        }
    };
    for (int k = 0; k < n_rows; ++k) {
        // In round 0 the bound is negative and its square is width * width, but d3 still holds
        // start, so the colour's own row is visited. As long as fewer than three clusters are
        // found, d3 keeps the walk going to the last row.
        const D bound = D(k - 1) * width;
        if (d3 <= bound * bound)
            break;
        if (k == 0) {
            visit(b);
        } else {
            visit(b - k);
            visit(b + k);
        }
    }
    ToneNeighbours n{};
    // Rows that hold fewer than three ids in all (only a damaged table
    // could) repeat the nearest one with weight 0.
    if (i1 < 0) {
        // With no id at all, cluster 0 at distance 0 keeps the ids in range; all weights become 0,
        // and the mix copies that cluster's output colour.
        i1 = 0;
        d1 = 0;
    }
    // A copy takes the distance along with the id. With a single cluster at distance r the weights
    // come out as r, r, r on the same id, and the mean is that cluster's output colour.
    if (i2 < 0) {
        i2 = i1;
        d2 = d1;
    }
    if (i3 < 0) {
        i3 = i2;
        d3 = d2;
    }
    const int64_t r1 = int_sqrt64(static_cast<int64_t>(d1));
    const int64_t r2 = int_sqrt64(static_cast<int64_t>(d2));
    const int64_t r3 = int_sqrt64(static_cast<int64_t>(d3));
    n.id[0] = i1;
    n.id[1] = i2;
    n.id[2] = i3;
    n.distance[0] = static_cast<int64_t>(d1);
    n.distance[1] = static_cast<int64_t>(d2);
    n.distance[2] = static_cast<int64_t>(d3);
    // The closest cluster is weighted by the farthest distance and the other way round: distances
    // 10, 20, 30 give weights 30, 20, 10. As r1 <= r2 <= r3, the middle weight lies between r1 and
    // r3, so it is not negative and fits the same bits. A pixel that equals its first cluster
    // still takes a share of the second: 0, 20, 30 gives 30, 10, 0.
    n.weight[0] = r3;
    n.weight[1] = r1 + r3 - r2;
    n.weight[2] = r1;
    return n;
}

// Fills an area of the output, at output_position, from the input rectangle of the same size.
// Rectangle and position are not checked against the pictures, so the caller must keep both
// inside. Missing pictures, empty rectangles and pixels of another size leave the output
// untouched.
template <class T, class D>
void SelectiveToneInternalTyped<T, D>::apply_to_region(ZGeneralPixelMap* const* input_maps,
                                                       const ZIntRect* input_rects,
                                                       ZGeneralPixelMap* const* output_maps,
                                                       const ZIntPoint& output_position,
                                                       const ZIntPoint& level_position, int thread_index)
{
    using Info = ToneDepth<T>;
    constexpr int words = Info::words;
    const ZGeneralPixelMap* in = input_maps[0];
    ZGeneralPixelMap* out = output_maps[0];
    if (!in || !out)
        return;
    const ZIntRect& r = input_rects[0];
    const int w = r.inq_width();
    const int h = r.inq_height();
    if (w <= 0 || h <= 0)
        return;
    constexpr int pixel_bytes = 4 * static_cast<int>(sizeof(T));
    if (in->inq_bytes_per_pixel() != pixel_bytes || out->inq_bytes_per_pixel() != pixel_bytes)
        return;
    const ColourSample* q = output_palette;

    NearestCache* cache = inq_cache(thread_index);
    const size_t n_words = static_cast<size_t>(w) * static_cast<size_t>(h) * words;
    // level_position serves only as part of this key. The same place and size must therefore stand
    // for the same input pixels within a generation; if the input changes, the caches have to be
    // dropped, or old clusters and fourth channels are written again.
    if (cache && cache->generation == generation && cache->x == level_position.x && cache->y == level_position.y &&
        cache->width == w && cache->height == h && cache->words.size() == n_words) {
        // Fast path: the clusters, weights and fourth channels are known;
        // only the output palette may have changed. The input is not read.
        const uint64_t* p = cache->words.data();
        // Made for each call, so it sees the current output palette; for 8 bits this also repacks
        // the palette's fields.
        MixPixel<T> mix(q);
        constexpr uint64_t alpha_mask = (uint64_t(1) << (8 * sizeof(T))) - 1;
        for (int y = 0; y < h; ++y) {
            T* d = reinterpret_cast<T*>(out->inq_row(output_position.y + y)) +
                   4 * static_cast<size_t>(output_position.x);
            for (int x = 0; x < w; ++x, d += 4, p += words) {
                mix.run(p, d);
                d[3] = static_cast<T>((p[0] >> Info::alpha_shift) & alpha_mask);
            }
        }
        return;
    }

    // Slow path: search every pixel's clusters (colours met before by this
    // worker come from its table) and keep them in the record.
    std::vector<uint64_t> scratch;
    uint64_t* record = nullptr;
    if (cache) {
        cache->x = level_position.x;
        cache->y = level_position.y;
        cache->width = w;
        cache->height = h;
        // The record is marked current before it is filled. That holds because a record belongs to
        // one worker and the loop below has no early way out.
        cache->generation = generation;
        cache->words.resize(n_words);
        record = cache->words.data();
    } else {
        scratch.resize(n_words);
        record = scratch.data();
    }
    std::unique_ptr<KnownColour[]> own;
    KnownColour* known = worker_table(known_colours, thread_index, known_colour_bits, own);
    const uint64_t now = generation;
    MixPixel<T> mix(q);
    constexpr int bits = 8 * static_cast<int>(sizeof(T));
    uint64_t* p = record;
    for (int y = 0; y < h; ++y) {
        const T* s = reinterpret_cast<const T*>(in->inq_row(r.y0 + y)) + 4 * static_cast<size_t>(r.x0);
        T* d = reinterpret_cast<T*>(out->inq_row(output_position.y + y)) + 4 * static_cast<size_t>(output_position.x);
        // All ones cannot be a colour, which fills 24 or 48 bits, so the first pixel of a row is
        // looked up.
        uint64_t last = ~uint64_t(0);
        uint64_t last_words[2] = {0, 0};
        for (int x = 0; x < w; ++x, s += 4, d += 4, p += words) {
            // The fourth channel is left out of the key because the clusters do not depend on it.
            const uint64_t colour = uint64_t(s[0]) | (uint64_t(s[1]) << bits) | (uint64_t(s[2]) << (2 * bits));
            if (colour != last) {
                // The top bits of the product choose one slot per colour. Colours that share a
                // slot replace each other, which costs another search but not a wrong result,
                // since the whole colour and the generation are compared.
                KnownColour& k = known[(colour * 0x9E3779B97F4A7C15ull) >> (64 - known_colour_bits)];
                if (k.generation != now || k.colour != colour) {
                    uint64_t packed[2] = {0, 0};
                    pack<T>(find_neighbours(s[0], s[1], s[2]), packed);
                    k.colour = colour;
                    k.generation = now;
                    // The low 27 bits are the three ids; the weights are kept apart, shifted down
                    // to bit 0 for one-word pixels and put back at bit 27 below.
                    k.clusters = static_cast<uint32_t>(packed[0] & 0x7FFFFFF);
                    k.weights = words == 1 ? packed[0] >> 27 : packed[1];
                }
                if (words == 1) {
                    last_words[0] = uint64_t(k.clusters) | (k.weights << 27);
                } else {
                    last_words[0] = k.clusters;
                    last_words[words - 1] = k.weights;
                }
                last = colour;
            }
            for (int i = 0; i < words; ++i)
                p[i] = last_words[i];
            // Added to the pixel's own words only: last_words must stay without it, as the next
            // pixel may reuse them with another fourth channel.
            p[0] |= uint64_t(s[3]) << Info::alpha_shift;
            // Mixes from the words just recorded, with the same routine as the fast path, so both
            // paths give the same pixels.
            mix.run(p, d);
            d[3] = s[3];
        }
    }
    // Counts only pixels of the slow path. Relaxed order is enough for a total that guards no
    // other data; the cast comes first so that the product is not formed in int.
    searched_pixels.fetch_add(static_cast<long long>(w) * h, std::memory_order_relaxed);
}

// Samples points on rings around (x, y), looks up the cluster of each sampled colour and adds it
// to or removes it from the edit. Returns whether at least one mark_cluster call returned true.
template <class T, class D>
bool SelectiveToneInternalTyped<T, D>::brush_clusters(const ZGeneralPixelMap& picture, float x, float y, float radius,
                                                      bool add, BaseToneEdit* edit)
{
    using Info = ToneDepth<T>;
    bool marked = false;
    constexpr int pixel_bytes = 4 * static_cast<int>(sizeof(T));
    const bool readable = edit && picture.inq_bytes_per_pixel() == pixel_bytes && picture.inq_width() > 0 &&
                          picture.inq_height() > 0;
    // Positions far off any picture (or not numbers) sample nothing.
    const bool placed = std::fabs(x) < 1.0e8f && std::fabs(y) < 1.0e8f && radius < 1.0e6f;
    if (readable && placed && radius > 0.0f) {
        // The disc's square (each corner truncated on its own), within the
        // picture; both bounds are inclusive.
        const int ix = static_cast<int>(x);
        const int iy = static_cast<int>(y);
        const int ir = static_cast<int>(radius);
        const int x0 = std::max(ix - ir, 0);
        const int y0 = std::max(iy - ir, 0);
        const int x1 = std::min(ix + ir, picture.inq_width() - 1);
        const int y1 = std::min(iy + ir, picture.inq_height() - 1);
        // A square only one pixel wide or high samples nothing; this includes a radius below 1,
        // for which ir is 0.
        const bool any = x1 > x0 && y1 > y0;
        // Rings lie 1 pixel apart up to radius 64 and wider beyond: radius 100 gives step 3 and 34
        // rings, from 0 to 99. Each ring gets about 2 * radius points, which lie at most about 3
        // pixels apart on the outer ones. The division relies on the radius > 0 test above.
        const int step = std::max(1, static_cast<int>(radius / 32.0f));
        const double angle_step = M_PI / static_cast<double>(radius);
        for (int l = 0; any && static_cast<float>(l) < radius; l += step) {
            const float fl = static_cast<float>(l);
            for (float t = 0.0f; t < 6.2831855f; t = static_cast<float>(static_cast<double>(t) + angle_step)) {
                const int px = static_cast<int>(std::sin(t) * fl + x);
                const int py = static_cast<int>(std::cos(t) * fl + y);
                // Ring points can fall outside the picture near its edges; this test keeps the row
                // access below within it.
                if (px < x0 || px > x1 || py < y0 || py > y1)
                    continue;
                const T* s = reinterpret_cast<const T*>(picture.inq_row(py)) + 4 * static_cast<size_t>(px);
                const int j = sizeof(T) == 1 ? find_nearest_cluster8(s[0], s[1], s[2], bucket_table, source_palette,
                                                                     n_rows, n_clusters, Info::brush_limit)
                                             : find_nearest_cluster16(s[0], s[1], s[2], bucket_table, source_palette,
                                                                      n_rows, n_clusters, Info::brush_limit);
                // -1 means that no cluster was found within brush_limit. The call stands before
                // the || so that it still runs once marked is true; the other way round, marking
                // would stop after the first success.
                if (j != -1)
                    marked = edit->mark_cluster(j, add) || marked;
            }
        }
    }
    // Called even when nothing was sampled or marked, so an edit must accept it with an unchanged
    // selection.
    if (edit)
        edit->clusters_changed();
    return marked;
}

// The member templates are defined in this source file, so other sources can link only against
// these two pairs of channel and distance type.
template class SelectiveToneInternalTyped<uint8_t, int32_t>;
template class SelectiveToneInternalTyped<uint16_t, int64_t>;
