// The colour sampler (whole pictures, masks and their bands, the repeated
// first colour, what samples nothing) and the brightness buckets.
#include "operations/advanced/colourmatch/ColourSampling.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Checks the colour samplers and the bucket builders at 8 and 16 bits against small hand-made
// inputs. The sampling tests paint pictures whose colours encode the position or the mask value,
// so a returned sample shows which pixel it came from. They fill the sample array with marker
// values first, then compare the returned count and the array's contents. The bucket tests use no
// picture: they pass samples straight to the builders and read sample indices back from a flat
// table with 64 entries per bucket.
constexpr int n = 512;

// T must match the map's depth, since nothing here checks it. Values outside T's range wrap in the
// cast, so callers keep them in range, as with y % 256.
template <class T>
void set_pixel(ZGeneralPixelMap& map, int x, int y, int b, int g, int r, int a = 0)
{
    // The cast to T comes before the offset, so 4 * x counts channels rather than bytes and the
    // same line serves both depths.
    T* p = reinterpret_cast<T*>(map.inq_row(y)) + 4 * x;
    p[0] = static_cast<T>(b);
    p[1] = static_cast<T>(g);
    p[2] = static_cast<T>(r);
    p[3] = static_cast<T>(a);
}

template <class T>
void set_mask(ZGeneralPixelMap& mask, int x, int y, int v)
{
    reinterpret_cast<T*>(mask.inq_row(y))[x] = static_cast<T>(v);
}

int sample(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask, ColourSample* samples, bool wide)
{
    return wide ? sample_image_colours16(image, mask, samples, n) : sample_image_colours8(image, mask, samples, n);
}

// The negative channels can't come from unsigned pixel data, so an entry that still holds them was
// not written by the sampler.
std::vector<ColourSample> marked(int count)
{
    return std::vector<ColourSample>(static_cast<size_t>(count), ColourSample{-5, -6, -7});
}

} // namespace

TEST(ColourSamplingTest, FiveHundredTwelvePixelsAreTakenInStorageOrder)
{
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "16-bit" : "8-bit");
        // 32 x 16 is exactly n pixels, so every pixel is expected once, without resampling.
        ZGeneralPixelMap image(32, 16, wide ? bgra16 : bgra8);
        // 257 widens a byte to the full 16-bit range: 255 * 257 = 65535.
        const int scale = wide ? 257 : 1;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x) {
                if (wide)
                    set_pixel<uint16_t>(image, x, y, x * 8 * scale, y * 16 * scale, (x + y) * scale, 65535);
                else
                    set_pixel<uint8_t>(image, x, y, x * 8, y * 16, x + y, 255);
            }
        std::vector<ColourSample> s = marked(n);
        ASSERT_EQ(sample(image, nullptr, s.data(), wide), n);
        for (int k = 0; k < n; ++k) {
            // Undoes row-by-row order: sample 33 must be the pixel at x = 1, y = 1.
            const int x = k % 32;
            const int y = k / 32;
            ASSERT_EQ(s[k], (ColourSample{x * 8 * scale, y * 16 * scale, (x + y) * scale})) << k;
        }
    }
    // A bgrx8 picture is read as its colour bytes.
    ZGeneralPixelMap x8(16, 32, bgrx8);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 16; ++x)
            set_pixel<uint8_t>(x8, x, y, x, y, 7, 99);
    std::vector<ColourSample> s = marked(n);
    ASSERT_EQ(sample_image_colours8(x8, nullptr, s.data(), n), n);
    // Rows are 16 wide here, so sample 17 is at x = 1, y = 1. The fourth byte, 99, must not show
    // up in the colour.
    EXPECT_EQ(s[17], (ColourSample{1, 1, 7}));
}

TEST(ColourSamplingTest, SmallAndOddPicturesFillEverySampleFromPixels)
{
    // Enlarged to at least n pixels: the first colour is never repeated to
    // fill up, and every sample is a colour of the picture.
    for (const auto& size : {std::pair<int, int>{1, 1}, {3, 2}, {1, 700}, {41, 13}}) {
        SCOPED_TRACE(std::to_string(size.first) + " x " + std::to_string(size.second));
        ZGeneralPixelMap image(size.first, size.second, bgra8);
        // Red is the same everywhere, while blue and green stay below the picture's size. A marker
        // or a value from outside the picture would break one of the checks below.
        for (int y = 0; y < size.second; ++y)
            for (int x = 0; x < size.first; ++x)
                set_pixel<uint8_t>(image, x, y, x % 256, y % 256, 200);
        std::vector<ColourSample> s = marked(n);
        ASSERT_EQ(sample_image_colours8(image, nullptr, s.data(), n), n);
        for (const ColourSample& c : s) {
            ASSERT_EQ(c.red, 200);
            ASSERT_LT(c.blue, size.first);
            ASSERT_LT(c.green, std::min(size.second, 256));
        }
    }
}

TEST(ColourSamplingTest, ASelectionShorterThanTheSamplesRepeatsTheFirstColour)
{
    // 3 x 510: the counting grid steps by 2 and takes columns 0 and 2, so
    // the area is overestimated and the resampled picture (1 x 265) holds
    // fewer than 512 pixels.
    ZGeneralPixelMap image(3, 510, bgra8);
    ZGeneralPixelMap mask(3, 510, grey8);
    for (int y = 0; y < 510; ++y)
        for (int x = 0; x < 3; ++x) {
            // Green and red together hold the row: row 300 gives green 44 and red 1. Rows 256
            // apart therefore still differ in colour.
            set_pixel<uint8_t>(image, x, y, x, y % 256, y / 256);
            set_mask<uint8_t>(mask, x, y, 255);
        }
    std::vector<ColourSample> s = marked(n);
    const int taken = sample_image_colours8(image, &mask, s.data(), n);
    ASSERT_EQ(taken, 265);
    // Neighbouring samples differ while they come from pixels. From index taken on, the array must
    // hold only copies of the first sample.
    for (int k = 1; k < taken; ++k)
        EXPECT_NE(s[k], s[k - 1]) << k;
    for (int k = taken; k < n; ++k)
        ASSERT_EQ(s[k], s[0]) << k;
}

TEST(ColourSamplingTest, SelectedPixelsComeFirstThenTheBandsOfFallingMaskValue)
{
    // The top rows hold four mask values by pixel parity; the counting grid
    // (every second row and column) sees only the selected ones, so the
    // picture is resampled too small for the selection alone. The colour
    // of each pixel tells its mask value.
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "16-bit" : "8-bit");
        const int full = wide ? 65535 : 255;
        const int half = wide ? 32767 : 127;     // not selected: the second band
        const int third = wide ? 20000 : 80;     // the third band
        const int low = 2;                        // the last band
        const int w = 64, h = 510;
        ZGeneralPixelMap image(w, h, wide ? bgra16 : bgra8);
        ZGeneralPixelMap mask(w, h, wide ? grey16 : grey8);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Rows from 40 down keep mask 0, which leaves 40 x 64 pixels with a mask value
                // above zero.
                int m = 0;
                if (y < 40)
                    m = y % 2 == 0 ? (x % 2 == 0 ? full : half) : (x % 2 == 0 ? third : low);
                if (wide) {
                    set_pixel<uint16_t>(image, x, y, m, m, m);
                    set_mask<uint16_t>(mask, x, y, m);
                } else {
                    set_pixel<uint8_t>(image, x, y, m, m, m);
                    set_mask<uint8_t>(mask, x, y, m);
                }
            }
        std::vector<ColourSample> s = marked(n);
        ASSERT_EQ(sample(image, &mask, s.data(), wide), n);
        // Maps a colour back to its band, 0 for the selected pixels and 3 for the lowest. Blue
        // alone is enough because all three channels hold the mask value.
        auto rank = [&](int v) { return v == full ? 0 : v == half ? 1 : v == third ? 2 : 3; };
        int counts[4] = {0, 0, 0, 0};
        for (int k = 0; k < n; ++k) {
            ++counts[rank(s[k].blue)];
            if (k > 0) {
                // Ranks may repeat but never fall, which proves the order of the bands. The counts
                // below then prove that no band was skipped.
                ASSERT_LE(rank(s[k - 1].blue), rank(s[k].blue)) << k;
            }
        }
        for (int r = 0; r < 4; ++r)
            EXPECT_GT(counts[r], 0) << r;
    }
}

TEST(ColourSamplingTest, NothingSelectedOrNoPixelsSamplesNothing)
{
    ZGeneralPixelMap image(40, 30, bgra8);
    ZGeneralPixelMap mask(40, 30, grey8);
    // Half scale is not selected; the grid sees nothing above it.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            set_mask<uint8_t>(mask, x, y, 127);
    std::vector<ColourSample> s = marked(n);
    EXPECT_EQ(sample_image_colours8(image, &mask, s.data(), n), 0);
    ZGeneralPixelMap none(0, 0, bgra8);
    ZGeneralPixelMap none_mask(0, 0, grey8);
    EXPECT_EQ(sample_image_colours8(none, nullptr, s.data(), n), 0);
    EXPECT_EQ(sample_image_colours8(none, &none_mask, s.data(), n), 0);
    // One zero side is enough to make a picture without pixels, even with a height of 5.
    ZGeneralPixelMap wide(0, 5, bgra16);
    EXPECT_EQ(sample_image_colours16(wide, nullptr, s.data(), n), 0);
    for (const ColourSample& c : s)
        ASSERT_EQ(c, (ColourSample{-5, -6, -7}));
}

TEST(ColourSamplingTest, BucketsKeepTheirFirstSixtyThreeAndTheLast)
{
    std::vector<ColourSample> s;
    for (int j = 0; j < 70; ++j)
        s.push_back(ColourSample{100, 100, 100});  // 300 / 24 = bucket 12
    s.push_back(ColourSample{255, 255, 255});       // white: bucket 31
    s.push_back(ColourSample{0, 0, 23});            // bucket 0
    s.push_back(ColourSample{0, 0, 24});            // bucket 1
    // The filler is neither a valid index nor -1, so each -1 found below was written by the
    // builder.
    std::vector<int32_t> table(32 * 64, 12345);
    build_brightness_buckets8(table.data(), s.data(), 32, static_cast<int>(s.size()));
    const int32_t* b12 = &table[12 * 64];
    for (int k = 0; k < 63; ++k)
        EXPECT_EQ(b12[k], k);
    // Seventy samples compete for 64 entries. Indices 0 to 62 stay, and the last entry ends up
    // with the final one, 69.
    EXPECT_EQ(b12[63], 69);
    // A full bucket has no -1 to end its list, so a reader must also stop after 64 entries.
    EXPECT_EQ(std::count(b12, b12 + 64, -1), 0);
    EXPECT_EQ(table[31 * 64], 70);
    EXPECT_EQ(table[31 * 64 + 1], -1);
    EXPECT_EQ(table[0], 71);
    EXPECT_EQ(table[1], -1);
    EXPECT_EQ(table[64], 72);
    EXPECT_EQ(table[65], -1);
    for (int b : {2, 11, 13, 30})
        EXPECT_EQ(table[b * 64], -1) << b;

    const ColourSample white16{65535, 65535, 65535};
    // The sums are 6143 and 6144, either side of the first edge at a bucket width of 6144.
    const ColourSample edge16[2] = {{0, 0, 6143}, {0, 1, 6143}};
    // The table still holds the 8-bit lists. Bucket 31 began with 70 and must now begin with 0, so
    // old entries have to be replaced.
    build_brightness_buckets16(table.data(), &white16, 32, 1);
    EXPECT_EQ(table[31 * 64], 0);
    build_brightness_buckets16(table.data(), edge16, 32, 2);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[64], 1);
}

TEST(ColourSamplingTest, BucketWidthFollowsEachCallsBucketCount)
{
    const ColourSample grey8_sum{10, 10, 10};          // 30
    const ColourSample grey16_sum{2560, 2560, 2560};   // 7680
    // Sized for the larger count; with 32 buckets only the first 32 * 64 entries are in use.
    std::vector<int32_t> table(128 * 64);
    for (int round = 0; round < 2; ++round) {
        // Alternating the counts shows up a width carried over from the previous call: at 32
        // buckets the sum 30 belongs in bucket 1, but a leftover width of 6 would file it in
        // bucket 5.
        for (int buckets : {128, 32}) {
            SCOPED_TRACE(std::to_string(buckets) + " buckets, round " + std::to_string(round));
            build_brightness_buckets8(table.data(), &grey8_sum, buckets, 1);
            EXPECT_EQ(table[(buckets == 128 ? 30 / 6 : 30 / 24) * 64], 0);
            build_brightness_buckets16(table.data(), &grey16_sum, buckets, 1);
            EXPECT_EQ(table[(buckets == 128 ? 7680 / 1536 : 7680 / 6144) * 64], 0);
        }
    }
    // Width times count just covers the largest sum: 24 * 32 = 768 for 765, and 6144 * 32 = 196608
    // for 196605. White therefore lands in the last bucket, not past it.
    EXPECT_EQ(colour_bucket_width8(32), 24);
    EXPECT_EQ(colour_bucket_width8(128), 6);
    EXPECT_EQ(colour_bucket_width16(32), 6144);
    EXPECT_EQ(colour_bucket_width16(128), 1536);
}
