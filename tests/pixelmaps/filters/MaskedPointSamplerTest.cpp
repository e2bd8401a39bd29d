/*
 * Checks the samplers that return, for a single position, the mean of a map's colours weighted by
 * a mask and a Gaussian table. reference_mean works out the same mean without a stored table, and
 * the tests compare against it, then pin down the tap offsets, the mask threshold and the reports
 * for faults. The state shared between calls is the table: the caller's pointer starts null, a
 * call that gets that far fills it, later calls reuse it, and TableOwner frees it. A table belongs
 * to one radius and one sample width, so tests take a new owner when these change.
 */
#include "pixelmaps/filters/MaskedPointSampler.h"

#include "tests/pixelmaps/support/PixelMapTestSupport.h"
#include "foundation/errors/ZException.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/foundation/support/RecordingErrorOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <tuple>
#include <vector>

using namespace pixel_map_test;

namespace {

// The sampler step by step, with a table of its own.
template <class T>
LocalMean reference_mean(double sigma, const ZGeneralPixelMap& map, const ZGeneralPixelMap& mask, int x, int y)
{
    // T has to be the sample type of both the map and the mask; it also selects the threshold, the
    // scale and the mask's divisor.
    const bool wide = sizeof(T) == 2;
    const bool colour = map.has_alpha();
    const int r = static_cast<int>(std::ceil(sigma));
    const int n = 2 * r + 1;
    // Step between taps: sigma 2.5 gives r = 3, n = 7 and u = 2, thus the offsets -3, -1 and 1. At
    // r = 12 the step is 7 and the offsets are -12, -5, 2 and 9.
    const int u = n / 4 + 1;
    // For r = 3 the scale is 1,000,000 with 8-bit samples and 3906.25 with 16-bit ones.
    const double q = wide ? 9000000.0 / (r * r) / 256 : 9000000.0 / (r * r);
    LocalMean out;
    const int channels = colour ? 3 : 1;
    // Positions without room for the window give their own sample. The test is stricter on the
    // left and top: x = r is turned away although x - r = 0 is still inside the map.
    if (x <= r || y <= r || x >= map.inq_width() - r || y >= map.inq_height() - r) {
        for (int c = 0; c < channels; ++c)
            out.value[c] = sample<T>(map, x, y, c);
        return out;
    }
    uint64_t sum[3] = {0, 0, 0}, sum_w = 0;
    // The upper bound is exclusive, so offset r is never a tap and the window leans to the left
    // and top.
    for (int dy = -r; dy < r; dy += u)
        for (int dx = -r; dx < r; dx += u) {
            int64_t m = sample<T>(mask, x + dx, y + dy);
            // The threshold applies to the raw mask value, before the division by 257. A 16-bit
            // mask of 16384 passes and then counts as 63.
            if (m < (wide ? 16384 : 64))
                continue;
            if (wide)
                m /= 257;
            // The Gaussian is centred at table index sigma, not at r. With sigma 2.5 the indices 2
            // and 3 are equally near the centre.
            const double di = dx + r - sigma, dj = dy + r - sigma;
            const int64_t entry =
                static_cast<int32_t>(std::exp((-1.5 * di * di - 1.5 * dj * dj) / (sigma * sigma)) * q);
            // The mask factor rises to 129 at m = 127 and falls again to 1 at 255, so a full mask
            // weighs least among the values that pass the threshold. The table entry is truncated
            // before this product, and the order matters for exact equality.
            const uint64_t w = static_cast<uint64_t>((m <= 126 ? m : 256 - m) * entry);
            for (int c = 0; c < channels; ++c)
                sum[c] += w * sample<T>(map, x + dx, y + dy, c);
            sum_w += w;
        }
    // sum_w is 0 when no tap passed the threshold or all entries truncated to 0; the pixel then
    // keeps its own value and nothing is divided by 0.
    for (int c = 0; c < channels; ++c)
        out.value[c] = sum_w ? static_cast<uint32_t>(sum[c] / sum_w) : sample<T>(map, x, y, c);
    return out;
}

void fill_mask_values(ZGeneralPixelMap& mask, unsigned seed)
{
    std::mt19937 gen(seed);
    for (int y = 0; y < mask.inq_height(); ++y)
        for (int x = 0; x < mask.inq_width(); ++x) {
            // At least a quarter of the mask is 0, so windows regularly hold taps that must be
            // skipped.
            const uint32_t v = gen() % 4 == 0 ? 0 : gen();
            if (mask.inq_pixel_type() == grey16)
                word_at(mask, x, y) = static_cast<uint16_t>(v);
            else
                byte_at(mask, x, y) = static_cast<uint8_t>(v);
        }
}

// Writes one sample per pixel and is therefore for grey maps only; any type but grey16 takes the
// byte branch.
void fill_all(ZGeneralPixelMap& m, int value)
{
    for (int y = 0; y < m.inq_height(); ++y)
        for (int x = 0; x < m.inq_width(); ++x) {
            if (m.inq_pixel_type() == grey16)
                word_at(m, x, y) = static_cast<uint16_t>(value);
            else
                byte_at(m, x, y) = static_cast<uint8_t>(value);
        }
}

// Frees a table the samplers handed over.
struct TableOwner {
    // Null asks the first call to build the table. It also stays null where a test expects a
    // fault, and delete[] accepts that.
    int32_t* table = nullptr;
    ~TableOwner() { delete[] table; }
};

} // namespace

TEST(MaskedPointSamplerTest, MatchesTheReferenceOnRandomMaps)
{
    unsigned seed = 3;
    for (double sigma : {1.0, 2.5, 3.0, 7.2, 12.0}) {
        for (int type : {grey8, bgra8, grey16, bgra16}) {
            const bool wide = type == grey16 || type == bgra16;
            SCOPED_TRACE(testing::Message() << "sigma " << sigma << ", type " << type);
            // The mask is larger than the map, so a sampler that walked the mask with the map's
            // row length would read wrong values.
            ZGeneralPixelMap map(40, 33, type), mask(41, 35, wide ? grey16 : grey8);
            fill_noise(map, ++seed);
            fill_mask_values(mask, ++seed);
            TableOwner owner;
            std::mt19937 gen(seed);
            for (int i = 0; i < 60; ++i) {
                // At sigma 12 the window fits only for x from 13 to 27 and y from 13 to 20; the
                // other positions exercise the fallback to the own value.
                const int x = static_cast<int>(gen() % 40), y = static_cast<int>(gen() % 33);
                LocalMean got;
                if (wide)
                    masked_local_mean16(sigma, map, mask, x, y, &owner.table, got);
                else
                    masked_local_mean8(sigma, map, mask, x, y, &owner.table, got);
                const LocalMean want = wide ? reference_mean<uint16_t>(sigma, map, mask, x, y)
                                            : reference_mean<uint8_t>(sigma, map, mask, x, y);
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(got.value[c], want.value[c]) << "at " << x << ", " << y << " channel " << c;
            }
        }
    }
}

TEST(MaskedPointSamplerTest, Sigma3UsesOffsetsMinus3Minus1And1)
{
    // A full mask weighs by the table alone. Only the offsets -3, -1 and 1
    // are taps: bright pixels at offsets 0 and 2 are not seen, one at 1 is.
    ZGeneralPixelMap map(20, 20, grey8), mask(20, 20, grey8);
    fill_all(mask, 255);
    TableOwner owner;
    for (int dx : {0, 2, 1, -3}) {
        fill_all(map, 0);
        // The bright pixel is off by dx in both directions. At -3 it is the weakest tap, with
        // exp(-3) of the peak weight, and still yields 255 * 0.0498 / 3.67 = 3.
        byte_at(map, 10 + dx, 10 + dx) = 255;
        LocalMean got;
        masked_local_mean8(3.0, map, mask, 10, 10, &owner.table, got);
        if (dx == 0 || dx == 2)
            EXPECT_EQ(got.value[0], 0u) << dx;
        else
            EXPECT_GT(got.value[0], 0u) << dx;
    }
    // The window fits from 4 to width - 4; closer to an edge the pixel gives
    // its own value.
    fill_noise(map, 8);
    for (auto [x, y, own] : {std::tuple{3, 10, true}, std::tuple{10, 3, true}, std::tuple{17, 10, true},
                             std::tuple{10, 17, true}, std::tuple{4, 4, false}, std::tuple{16, 16, false}}) {
        LocalMean got;
        masked_local_mean8(3.0, map, mask, x, y, &owner.table, got);
        const LocalMean want = reference_mean<uint8_t>(3.0, map, mask, x, y);
        EXPECT_EQ(got.value[0], want.value[0]) << x << ", " << y;
        if (own) {
            EXPECT_EQ(got.value[0], byte_at(map, x, y)) << x << ", " << y;
        }
    }
}

TEST(MaskedPointSamplerTest, MasksBelowTheThresholdGiveTheOwnValue)
{
    for (int type : {bgra8, bgra16}) {
        const bool wide = type == bgra16;
        ZGeneralPixelMap map(16, 16, type), mask(16, 16, wide ? grey16 : grey8);
        fill_noise(map, 4);
        // One below the threshold in each width, so no tap counts and the sum of weights is 0.
        fill_all(mask, wide ? 16383 : 63);
        TableOwner owner;
        LocalMean got;
        wide ? masked_local_mean16(2.0, map, mask, 8, 8, &owner.table, got)
             : masked_local_mean8(2.0, map, mask, 8, 8, &owner.table, got);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(got.value[c], wide ? word_at(map, 8, 8, c) : byte_at(map, 8, 8, c)) << c;
    }
}

TEST(MaskedPointSamplerTest, TableIsBuiltOnceAndUsedAsGiven)
{
    ZGeneralPixelMap map(30, 30, grey8), mask(30, 30, grey8);
    fill_noise(map, 5);
    fill_all(mask, 255);
    TableOwner owner;
    LocalMean first;
    masked_local_mean8(2.5, map, mask, 15, 15, &owner.table, first);
    ASSERT_NE(owner.table, nullptr);
    // Centred at sigma: symmetric about 2.5 in each direction, peak
    // trunc(9,000,000 / 9 * exp(-1.5 * 0.5)) at (2, 2) .. (3, 3).
    const int32_t* t = owner.table;
    // Both indices are 0.5 away from 2.5 in each direction, so the entry is 1,000,000 * exp(-0.12)
    // = 886,920.
    const int32_t peak = static_cast<int32_t>(1000000.0 * std::exp(-1.5 * 0.5 / 6.25));
    EXPECT_EQ(t[2 * 7 + 2], peak);
    EXPECT_EQ(t[3 * 7 + 3], peak);
    // The mirror image of index i is 5 - i, so index 6 of the 7 x 7 table has no partner and is
    // left out.
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i)
            ASSERT_EQ(t[j * 7 + i], t[(5 - j) * 7 + (5 - i)]) << i << ", " << j;

    // Another call, even with another sigma of the same radius, keeps it.
    const std::vector<int32_t> before(t, t + 49);
    int32_t* const kept = owner.table;
    LocalMean again;
    // Sigma 2.2 also rounds up to radius 3, so the size fits, but the weights remain those of 2.5.
    // The pointer alone decides whether a table is built.
    masked_local_mean8(2.2, map, mask, 15, 15, &owner.table, again);
    EXPECT_EQ(owner.table, kept);
    EXPECT_EQ(std::vector<int32_t>(kept, kept + 49), before);
    // A table passed in is used as it is: equal entries give the plain mean
    // of the 9 taps (offsets -3, -1, 1).
    for (int i = 0; i < 49; ++i)
        owner.table[i] = 1;
    uint32_t total = 0;
    for (int dy : {-3, -1, 1})
        for (int dx : {-3, -1, 1})
            total += byte_at(map, 15 + dx, 15 + dy);
    // The full mask gives each tap the factor 1, so with entries of 1 the result is the truncated
    // plain mean.
    masked_local_mean8(2.5, map, mask, 15, 15, &owner.table, again);
    EXPECT_EQ(again.value[0], total / 9);
}

TEST(MaskedPointSamplerTest, FaultsGiveZerosAndAReport)
{
    ZGeneralPixelMap map8(12, 12, bgra8), mask8(12, 12, grey8), small_mask(11, 12, grey8), map16(12, 12, grey16);
    fill_noise(map8, 1);
    fill_all(mask8, 255);
    TableOwner owner;
    struct Case {
        const char* what;
        std::function<void(LocalMean&)> call;
    };
    const Case cases[] = {
        {"16-bit map to the 8-bit sampler",
         [&](LocalMean& r) { masked_local_mean8(2.0, map16, mask8, 6, 6, &owner.table, r); }},
        {"8-bit mask to the 16-bit sampler",
         [&](LocalMean& r) { masked_local_mean16(2.0, map16, mask8, 6, 6, &owner.table, r); }},
        {"position outside", [&](LocalMean& r) { masked_local_mean8(2.0, map8, mask8, 12, 3, &owner.table, r); }},
        {"negative position", [&](LocalMean& r) { masked_local_mean8(2.0, map8, mask8, 3, -1, &owner.table, r); }},
        {"mask smaller than the map",
         [&](LocalMean& r) { masked_local_mean8(2.0, map8, small_mask, 6, 6, &owner.table, r); }},
        {"no table pointer", [&](LocalMean& r) { masked_local_mean8(2.0, map8, mask8, 6, 6, nullptr, r); }},
    };
    for (const Case& c : cases) {
        RecordingErrorOutput errors;
        LocalMean r;
        // Non-zero beforehand, so the zeros checked below must have been written by the sampler.
        r.value[0] = r.value[1] = r.value[2] = 77;
        c.call(r);
        EXPECT_EQ(errors.count(), 1) << c.what;
        EXPECT_EQ(r.value[0], 0u) << c.what;
        // A refused call must not leave a table behind, or the next case would start with one.
        EXPECT_EQ(owner.table, nullptr) << c.what;
    }

    // A table that would pass 2^32 bytes fails as an allocation does.
    int32_t* table = nullptr;
    LocalMean r;
    try {
        // The table would need 80,001 * 80,001 entries of 4 bytes, about 25.6 GB. The window does
        // not fit in the 12 x 12 map either, so the exception shows that the table comes before
        // the edge test.
        masked_local_mean8(40000.0, map8, mask8, 6, 6, &table, r);
        ADD_FAILURE() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.inq_code(), 0);
    }
    EXPECT_EQ(table, nullptr);
}
