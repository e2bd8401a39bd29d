// The Selective Tone kernels: the weights of the three nearest clusters,
// the row search against a search over every cluster, the brush's samples
// and search limit, and the per-worker records that make a re-render after
// an edit cheap.
#include "operations/advanced/selectivetone/SelectiveToneInternal.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "foundation/system/ZRandom.h"
#include "operations/advanced/colourmatch/ColourSampling.h"
#include "operations/advanced/selectivetone/BaseToneEdit.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace {

// The palette size given to the bucket builders and searches, always together with the 128
// brightness rows.
constexpr int clusters = SelectiveToneInternal::n_clusters;

// The order of use matters: set source, call file(), then change output, since file() overwrites
// it. The buckets hold no defined values before file(), so no search may come earlier. Kernels
// keep pointers to these arrays and see later changes to output.
struct Tables {
    int32_t buckets[128 * 64];
    ColourSample source[clusters];
    ColourSample output[clusters];

    // Every cluster black (far from the colours the tests use) until set.
    Tables() { std::fill(source, source + clusters, ColourSample{0, 0, 0}); }
    // Clusters go into rows by the sum of their channels, divided by 6 at 8 bits and by 1536 at 16
    // bits. White gives 765 / 6 = 127, the last row. A row has 64 places.
    void file(bool wide)
    {
        if (wide)
            build_brightness_buckets16(buckets, source, 128, clusters);
        else
            build_brightness_buckets8(buckets, source, 128, clusters);
        std::copy(source, source + clusters, output);
    }
};

// An edit needs an owner to be built. These tests look at selections and mappings, so a request
// for a refresh is dropped.
class StubOwner : public ToneEditOwner {
public:
    explicit StubOwner(int max) : max(max) {}
    void refresh_output() override {}
    int inq_max_value() const override { return max; }
    int max;
};

using Kernel8 = SelectiveToneInternalTyped<uint8_t, int32_t>;
using Kernel16 = SelectiveToneInternalTyped<uint16_t, int64_t>;

// T has to match the map's depth, because the row's bytes are reinterpreted as channels of that
// type and x is counted in pixels of four channels.
template <class T>
void set_pixel(ZGeneralPixelMap& map, int x, int y, int b, int g, int r, int a)
{
    T* p = reinterpret_cast<T*>(map.inq_row(y)) + 4 * x;
    p[0] = static_cast<T>(b);
    p[1] = static_cast<T>(g);
    p[2] = static_cast<T>(r);
    p[3] = static_cast<T>(a);
}

// Widens the channels to int, so that both depths can be compared in one type. The order is blue,
// green, red, fourth channel.
template <class T>
std::array<int, 4> get_pixel(const ZGeneralPixelMap& map, int x, int y)
{
    const T* p = reinterpret_cast<const T*>(map.inq_row(y)) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

// Runs the kernel over the whole of in into out as one region.
void run(SelectiveToneInternal& kernel, ZGeneralPixelMap& in, ZGeneralPixelMap& out, int worker = 0,
         ZIntPoint at = ZIntPoint(0, 0))
{
    // The kernel takes lists of inputs and outputs, here one of each. The worker and the position
    // at select the record a region is kept under, so a test repeats or changes them to hit or
    // miss it.
    ZGeneralPixelMap* ins[1] = {&in};
    ZGeneralPixelMap* outs[1] = {&out};
    const ZIntRect rect(0, 0, in.inq_width(), in.inq_height());
    kernel.apply_to_region(ins, &rect, outs, ZIntPoint(0, 0), at, worker);
}

// Uses 64 bits because the sum at 16-bit depth can reach 3 x 65535^2 = 12,884,508,675, more than
// 32 bits hold.
int64_t distance2(const ColourSample& a, int b, int g, int r)
{
    const int64_t d0 = a.blue - b;
    const int64_t d1 = a.green - g;
    const int64_t d2 = a.red - r;
    return d0 * d0 + d1 * d1 + d2 * d2;
}

} // namespace

// A weight is the third distance minus the cluster's own: 5 - 0 = 5, 5 - 3 = 2 and 5 - 5 = 0. The
// third cluster thus sets the scale without adding colour, and its output of 250 must leave no
// trace.
TEST(SelectiveToneInternalTest, ThreeNearestClustersAreWeightedByTheirDistances)
{
    Tables t;
    t.source[10] = {100, 100, 100};
    t.source[11] = {103, 100, 100}; // distance 3
    t.source[12] = {100, 105, 100}; // distance 5
    t.file(false);
    // Set after file(), which has just made the output equal to the source.
    t.output[10] = {70, 10, 200};
    t.output[11] = {7, 80, 20};
    t.output[12] = {250, 250, 250};
    Kernel8 kernel(t.buckets, t.source, t.output);
    const ToneNeighbours found = kernel.find_neighbours(100, 100, 100);
    EXPECT_EQ(found.id[0], 10);
    EXPECT_EQ(found.id[1], 11);
    EXPECT_EQ(found.id[2], 12);
    EXPECT_EQ(found.weight[0], 5);
    EXPECT_EQ(found.weight[1], 2);
    EXPECT_EQ(found.weight[2], 0);

    ZGeneralPixelMap in(1, 1, bgra8);
    ZGeneralPixelMap out(1, 1, bgra8);
    set_pixel<uint8_t>(in, 0, 0, 100, 100, 100, 77);
    // Filled with other values beforehand, so that a pixel the kernel failed to write would show.
    set_pixel<uint8_t>(out, 0, 0, 1, 2, 3, 4);
    run(kernel, in, out);
    // With a weight sum of 7 the division drops the fraction: blue 364 / 7 = 52, green 210 / 7 =
    // 30, red 1040 / 7 = 148.
    const std::array<int, 4> expected{(5 * 70 + 2 * 7) / 7, (5 * 10 + 2 * 80) / 7, (5 * 200 + 2 * 20) / 7, 77};
    EXPECT_EQ(get_pixel<uint8_t>(out, 0, 0), expected) << "the fourth channel is the input's";

    // Three clusters of the pixel's own colour: the first one's colour.
    Tables same;
    // All three distances are 0 here, so the three weights and their sum are 0 as well. The mix
    // cannot divide by that sum and takes the first cluster's colour.
    for (int i : {20, 21, 22})
        same.source[i] = {100, 100, 100};
    same.file(false);
    same.output[20] = {11, 22, 33};
    same.output[21] = {200, 200, 200};
    same.output[22] = {90, 90, 90};
    Kernel8 duplicates(same.buckets, same.source, same.output);
    run(duplicates, in, out);
    EXPECT_EQ(get_pixel<uint8_t>(out, 0, 0), (std::array<int, 4>{11, 22, 33, 77}));
}

// The grey clusters share row 63 at both depths, so a search from white or black starts in an end
// row with nothing in the rows next to it. It must neither run past the table nor miss the one
// cluster there.
TEST(SelectiveToneInternalTest, WhiteAndBlackSearchTheEndRowsAtBothDepths)
{
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "16-bit" : "8-bit");
        const int top = wide ? 65535 : 255;
        Tables t;
        for (int i = 0; i < clusters; ++i)
            t.source[i] = {top / 2, top / 2, top / 2};
        t.source[5] = {top, top, top};
        t.source[6] = {0, 0, 0};
        t.file(wide);
        // The first place of the last row, 127, and below it the first place of row 0.
        EXPECT_EQ(t.buckets[127 * 64], 5);
        EXPECT_EQ(t.buckets[0], 6);
        std::unique_ptr<SelectiveToneInternal> kernel;
        if (wide)
            kernel = std::make_unique<Kernel16>(t.buckets, t.source, t.output);
        else
            kernel = std::make_unique<Kernel8>(t.buckets, t.source, t.output);
        // find_neighbours is called on the typed kernel, so the lambda casts to the type chosen
        // above for the same depth.
        const auto neighbours = [&](int v) {
            return wide ? static_cast<Kernel16&>(*kernel).find_neighbours(v, v, v)
                        : static_cast<Kernel8&>(*kernel).find_neighbours(v, v, v);
        };
        EXPECT_EQ(neighbours(top).id[0], 5);
        EXPECT_EQ(neighbours(0).id[0], 6);
        // The two depths have separate functions of one signature; the search limit passed below,
        // 8 or 2184, has to go with the function picked.
        const auto nearest = wide ? find_nearest_cluster16 : find_nearest_cluster8;
        EXPECT_EQ(nearest(top, top, top, t.buckets, t.source, 128, clusters, wide ? 2184 : 8), 5);
        EXPECT_EQ(nearest(0, 0, 0, t.buckets, t.source, 128, clusters, wide ? 2184 : 8), 6);
        EXPECT_EQ(kernel->inq_max_value(), top);
    }
}

// The limit is exclusive and holds in both directions: 7^2 = 49 is found, 8^2 = 64 is not. Blue 93
// falls into row 293 / 6 = 48 while the cluster is in row 300 / 6 = 50, so neighbouring rows have
// to be searched too.
TEST(SelectiveToneInternalTest, TheBrushFindsNoClusterFromSquaredDistance64On)
{
    Tables t;
    t.source[3] = {100, 100, 100};
    t.file(false);
    // Black clusters are 300 and more away.
    const struct {
        int blue;
        int expected;
    } cases[] = {{100, 3}, {107, 3}, {108, -1}, {92, -1}, {93, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(find_nearest_cluster8(c.blue, 100, 100, t.buckets, t.source, 128, clusters, 8), c.expected) << c.blue;
    // 16 bits: the limit 2184 (squared 4,769,856).
    Tables w;
    w.source[3] = {25700, 25700, 25700};
    w.file(true);
    // 2183^2 = 4,765,489 is just below the limit, and the next step reaches it exactly.
    EXPECT_EQ(find_nearest_cluster16(25700 + 2183, 25700, 25700, w.buckets, w.source, 128, clusters, 2184), 3);
    EXPECT_EQ(find_nearest_cluster16(25700 + 2184, 25700, 25700, w.buckets, w.source, 128, clusters, 2184), -1);
}

// Over random palettes and colours, the row search finds the three nearest
// clusters a search over every filed cluster finds, except where it stopped
// before the row of a nearer one: before ring k once D3 <= ((k - 1) x 6)^2.
TEST(SelectiveToneInternalTest, TheRowSearchMatchesBruteForceUpToItsPruning)
{
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "16-bit" : "8-bit");
        const int scale = wide ? 257 : 1;
        // The channel sum covered by one brightness row. It must match the width used when the
        // clusters were filed, as the row numbers further down are worked out from it.
        const int width = wide ? 1536 : 6;
        // Fixed seeds give the same palette and colours on each run, so a failure can be repeated.
        ZRandom random(wide ? 17 : 5);
        Tables t;
        for (int i = 0; i < clusters; ++i)
            t.source[i] = {static_cast<int32_t>(random.next_double() * 256) * scale,
                           static_cast<int32_t>(random.next_double() * 256) * scale,
                           static_cast<int32_t>(random.next_double() * 256) * scale};
        t.file(wide);
        // Reads the clusters back from the rows, so that the full search compares against what the
        // row search can find. A row ends at its first negative entry or after 64.
        std::vector<int> filed;
        for (int row = 0; row < 128; ++row)
            for (int e = 0; e < 64 && t.buckets[row * 64 + e] >= 0; ++e)
                filed.push_back(t.buckets[row * 64 + e]);
        std::unique_ptr<SelectiveToneInternal> kernel;
        if (wide)
            kernel = std::make_unique<Kernel16>(t.buckets, t.source, t.output);
        else
            kernel = std::make_unique<Kernel8>(t.buckets, t.source, t.output);
        int same = 0;
        const int tries = 20000;
        for (int k = 0; k < tries; ++k) {
            const int b = static_cast<int>(random.next_double() * (256 * scale - 1));
            const int g = static_cast<int>(random.next_double() * (256 * scale - 1));
            const int r = static_cast<int>(random.next_double() * (256 * scale - 1));
            const ToneNeighbours found = wide ? static_cast<Kernel16&>(*kernel).find_neighbours(b, g, r)
                                              : static_cast<Kernel8&>(*kernel).find_neighbours(b, g, r);
            std::vector<int64_t> all;
            for (int id : filed)
                all.push_back(distance2(t.source[id], b, g, r));
            // Sorted distances are compared, not ids, since clusters at equal distance may be
            // found in either order.
            std::sort(all.begin(), all.end());
            for (int q = 0; q < 3; ++q)
                ASSERT_EQ(found.distance[q], distance2(t.source[found.id[q]], b, g, r));
            // The common case: the three smallest distances agree and there is nothing to explain.
            if (found.distance[0] == all[0] && found.distance[1] == all[1] && found.distance[2] == all[2]) {
                ++same;
                continue;
            }
            // Every nearer cluster missed lies in a row the search had
            // stopped before.
            const int home = std::min((b + g + r) / width, 127);
            for (int id : filed) {
                const int64_t d = distance2(t.source[id], b, g, r);
                // Clusters no nearer than the third one found are no loss, and an equal distance
                // counts as no nearer.
                if (d >= found.distance[2])
                    continue;
                if (id == found.id[0] || id == found.id[1] || id == found.id[2])
                    continue;
                const int row = (t.source[id].blue + t.source[id].green + t.source[id].red) / width;
                const int64_t ring = std::abs(std::min(row, 127) - home);
                // For ring 4 at 8 bits the bound is 3 x 6 = 18, so the third distance must be at
                // most 324. Clusters can be missed because channel sums that differ by 18 may
                // belong to colours only 10.4 apart, with 6 in each channel.
                const int64_t bound = (ring - 1) * width;
                ASSERT_LE(found.distance[2], bound * bound) << "a nearer cluster in ring " << ring;
            }
        }
        // Keeps the allowance for early stopping from excusing a search that is mostly wrong.
        EXPECT_GT(same, tries / 2);
    }
}

// The counter of searched pixels tells the two paths apart: it grows by 1200 when the 40 x 30
// region is searched and stays still when the region is mixed from its record. Each step below
// changes one thing, so the order of the runs matters.
TEST(SelectiveToneInternalTest, ACachedRegionIsRemixedFromTheNewOutputPalette)
{
    Tables t;
    ZRandom random(3);
    for (int i = 0; i < clusters; ++i)
        t.source[i] = {static_cast<int32_t>(random.next_double() * 256),
                       static_cast<int32_t>(random.next_double() * 256),
                       static_cast<int32_t>(random.next_double() * 256)};
    t.file(false);
    Kernel8 kernel(t.buckets, t.source, t.output);
    ZGeneralPixelMap in(40, 30, bgra8);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            set_pixel<uint8_t>(in, x, y, 6 * x, 8 * y, (x * y) % 256, x + y);
    ZGeneralPixelMap first(40, 30, bgra8);
    ZGeneralPixelMap second(40, 30, bgra8);
    kernel.set_cache_level(3);
    run(kernel, in, first, 0, ZIntPoint(8, 16));
    EXPECT_EQ(kernel.inq_searched_pixels(), 40 * 30);

    // Every output colour inverted: the second run, from the record, shows
    // the mix of the inverted colours without searching.
    for (ColourSample& s : t.output)
        s = {255 - s.blue, 255 - s.green, 255 - s.red};
    run(kernel, in, second, 0, ZIntPoint(8, 16));
    // No new search although the colours differ: the record has to hold clusters and weights, not
    // finished pixels.
    EXPECT_EQ(kernel.inq_searched_pixels(), 40 * 30);
    int changed = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const std::array<int, 4> a = get_pixel<uint8_t>(first, x, y);
            const std::array<int, 4> b = get_pixel<uint8_t>(second, x, y);
            // Before rounding, a mix and the mix of the inverted colours add up to 255. Each
            // division drops less than 1, so the whole numbers add up to 254 or 255.
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(a[c] + b[c], 255, 1) << x << "," << y;
            EXPECT_EQ(b[3], x + y);
            changed += a != b;
        }
    // Makes sure that the second picture is a new one, since most mixes move when every colour is
    // inverted.
    EXPECT_GT(changed, 40 * 30 / 2);

    // Another worker (on one processor the only other is one beyond the
    // pool), another position, another level or a changed input search
    // again; levels 7 and beyond share one set.
    run(kernel, in, second, std::min(1, kernel.inq_n_cache_workers()), ZIntPoint(8, 16));
    EXPECT_EQ(kernel.inq_searched_pixels(), 2 * 40 * 30);
    run(kernel, in, second, 0, ZIntPoint(9, 16));
    EXPECT_EQ(kernel.inq_searched_pixels(), 3 * 40 * 30);
    // Levels keep separate records, so the region just stored at level 3 does not serve level 7.
    kernel.set_cache_level(7);
    EXPECT_EQ(kernel.inq_cache_level(), 7);
    run(kernel, in, second, 0, ZIntPoint(9, 16));
    EXPECT_EQ(kernel.inq_searched_pixels(), 4 * 40 * 30);
    // Higher levels are cut down to 7 and find its record, so three more runs add nothing to the
    // count.
    for (int level : {8, 12, 30}) {
        kernel.set_cache_level(level);
        EXPECT_EQ(kernel.inq_cache_level(), 7);
        run(kernel, in, second, 0, ZIntPoint(9, 16));
    }
    EXPECT_EQ(kernel.inq_searched_pixels(), 4 * 40 * 30);
    kernel.drop_caches();
    run(kernel, in, second, 0, ZIntPoint(9, 16));
    EXPECT_EQ(kernel.inq_searched_pixels(), 5 * 40 * 30);
    // A worker beyond the pool computes without a record.
    run(kernel, in, second, kernel.inq_n_cache_workers(), ZIntPoint(9, 16));
    run(kernel, in, second, kernel.inq_n_cache_workers(), ZIntPoint(9, 16));
    EXPECT_EQ(kernel.inq_searched_pixels(), 7 * 40 * 30);
}

namespace {

// A random palette and picture at one depth (top 255 or 65535), the output
// palette random too, with its red at the ends of the range and, at 8 bits,
// optionally one cluster's blue above the range. Every pixel, searched and
// then mixed from the record, is the weighted mix of its three clusters'
// output colours by plain integer division (capped at the channel's top).
template <class T, class D>
void expect_exact_mix(uint32_t seed, bool over_range)
{
    constexpr int top = sizeof(T) == 1 ? 255 : 65535;
    Tables t;
    ZRandom random(seed);
    // Gives whole numbers from 0 to top, both ends included, for next_double values below 1.
    auto value = [&] { return static_cast<int32_t>(random.next_double() * (top + 1)); };
    for (int i = 0; i < clusters; ++i)
        t.source[i] = {value(), value(), value()};
    // A few duplicates, so that some pixels meet three clusters at distance 0.
    for (int i = 0; i < 3; ++i)
        t.source[100 + i] = t.source[99];
    // Filed after the duplicates are in place and before the output palette gets its own random
    // colours.
    t.file(sizeof(T) == 2);
    // Red alternates between the top of the range and 0, which drives the weighted sums to their
    // largest values and also mixes the two extremes.
    for (int i = 0; i < clusters; ++i)
        t.output[i] = {value(), value(), i % 2 == 0 ? top : 0};
    // With 300 in the palette a mix can come out above 255, which the cap has to catch before it
    // is stored in 8 bits.
    if (over_range)
        t.output[7].blue = 300;
    // D is the wider type for distances: int64_t goes with 16-bit channels, whose squared
    // distances do not fit 32 bits.
    SelectiveToneInternalTyped<T, D> kernel(t.buckets, t.source, t.output);
    const int pixel_type = sizeof(T) == 1 ? bgra8 : bgra16;
    ZGeneralPixelMap in(64, 64, pixel_type);
    ZGeneralPixelMap out(64, 64, pixel_type);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const ColourSample& s = t.source[99];
            // The first column has the colour shared by clusters 99 to 102. It meets at least
            // three clusters at distance 0, so the weights are all 0 there.
            if (x == 0)
                set_pixel<T>(in, x, y, s.blue, s.green, s.red, y);
            else
                set_pixel<T>(in, x, y, value(), value(), (top / 64) * x + y, (17 * x + y) % (top + 1));
        }
    // The first pass searches and the second is mixed from the record; both must give the same
    // exact values.
    for (int pass = 0; pass < 2; ++pass) {
        run(kernel, in, out);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const std::array<int, 4> s = get_pixel<T>(in, x, y);
                // Asks the kernel for the neighbours again, independently of the record. These
                // direct calls do not add to the searched pixels, as the count at the end shows.
                const ToneNeighbours f = kernel.find_neighbours(s[0], s[1], s[2]);
                const int64_t w = f.weight[0] + f.weight[1] + f.weight[2];
                std::array<int, 4> expected{0, 0, 0, s[3]};
                for (int c = 0; c < 3; ++c) {
                    int64_t sum = 0;
                    for (int q = 0; q < 3; ++q)
                        sum += f.weight[q] * (&t.output[f.id[q]].blue)[c];
                    const int64_t mixed = w == 0 ? (&t.output[f.id[0]].blue)[c] : std::min<int64_t>(sum / w, top);
                    // A capped mix passes through the mask unchanged. It acts on the colour taken
                    // directly when the weights are 0, which has no cap: 300 would become 300 &
                    // 255 = 44.
                    expected[static_cast<size_t>(c)] = static_cast<int>(mixed & top);
                }
                ASSERT_EQ(get_pixel<T>(out, x, y), expected) << pass << ": " << x << "," << y;
            }
    }
    EXPECT_EQ(kernel.inq_searched_pixels(), 64 * 64);
}

} // namespace

// The palette value above the range is tried at 8 bits, where 300 lies beyond the top of 255.
TEST(SelectiveToneInternalTest, OutputsMixExactlyAtBothDepths)
{
    expect_exact_mix<uint8_t, int32_t>(5, false);
    expect_exact_mix<uint8_t, int32_t>(6, true);
    expect_exact_mix<uint16_t, int64_t>(11, false);
}

namespace {

// A grey picture with a ring of a slightly redder grey at distances 0.5 to
// 2 pixels from (cx, cy).
std::unique_ptr<ZGeneralPixelMap> ring_picture(int cx, int cy)
{
    auto map = std::make_unique<ZGeneralPixelMap>(300, 300, bgra8);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) {
            // Measured between whole pixel positions, this leaves the centre pixel grey and makes
            // 12 pixels redder, those at distances 1, 1.41 and 2.
            const double d = std::hypot(x - cx, y - cy);
            set_pixel<uint8_t>(*map, x, y, 120, 120, d >= 0.5 && d <= 2.0 ? 132 : 120, 255);
        }
    return map;
}

} // namespace

// Cluster 1 lies 12 from cluster 0, squared 144. That is below 432, so an edit takes both, and
// above the brush's limit of 64, so a ring pixel finds cluster 1 alone. Being selected therefore
// proves that the ring was sampled.
TEST(SelectiveToneInternalTest, TheBrushSamplesRingsOfItsRadialStep)
{
    Tables t;
    t.source[0] = {120, 120, 120};
    t.source[1] = {120, 120, 132};
    t.file(false);
    Kernel8 kernel(t.buckets, t.source, t.output);
    StubOwner owner(255);
    auto picture = ring_picture(150, 150);
    const struct {
        float radius;
        bool ring_found;
    } cases[] = {{100.0f, false}, {64.0f, true}, {31.0f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.radius);
        // A new edit for each radius, so that a cluster found by an earlier brush cannot count for
        // a later one.
        SwatchMatchToneEdit edit(t.buckets, t.source, t.output, &owner);
        EXPECT_TRUE(kernel.brush_clusters(*picture, 150.5f, 150.5f, c.radius, true, &edit));
        // The centre pixel is grey and is sampled at each of these radii. A step of 3 then goes
        // straight past the ring, which ends at 2, while a step of 2 lands on it.
        EXPECT_TRUE(edit.is_selected(0));
        EXPECT_EQ(edit.is_selected(1), c.ring_found) << "radius 100 steps 3 pixels, 64 steps 2";
    }

    // Radius 0 samples nothing, marks nothing and still tells the edit.
    ZGeneralPixelMap swatch(32, 16, bgra8);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            set_pixel<uint8_t>(swatch, x, y, 8 * x, 16 * y, 100, 255);
    SwatchMatchToneEdit edit(t.buckets, t.source, t.output, &owner);
    ASSERT_TRUE(edit.set_swatch(swatch));
    ASSERT_TRUE(edit.mark_cluster(0, true));
    // Applying with a swatch and a selected cluster makes the mapping valid, so that the brush
    // call below can be seen to make it stale.
    edit.apply_to_palette(255);
    ASSERT_TRUE(edit.is_mapping_valid());
    // No cluster is found, so the answer is false, yet the mapping has to be worked out anew. The
    // selection itself stays as it was.
    EXPECT_FALSE(kernel.brush_clusters(*picture, 150.0f, 150.0f, 0.0f, true, &edit));
    EXPECT_FALSE(edit.is_mapping_valid());
    EXPECT_EQ(edit.inq_clusters(), std::vector<int>{0});
    // Erasing answers true once a cluster is found under the brush.
    EXPECT_TRUE(kernel.brush_clusters(*picture, 40.0f, 40.0f, 5.0f, false, &edit));
    EXPECT_FALSE(edit.has_clusters());
    // Off the picture nothing is sampled.
    EXPECT_FALSE(kernel.brush_clusters(*picture, -50.0f, 400.0f, 20.0f, true, &edit));
}
