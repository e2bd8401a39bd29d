// Whole-map conversions between ICC profiles made with Little CMS.
#include "imagefiles/colour/ZGeneralPixelOpICC.h"

#include "tests/imagefiles/support/ColourTestProfiles.h"
#include "foundation/colour/ZICC.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/text/ZWideString.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using namespace colour_test;

namespace {

// Runs ZGeneralPixelOpICC over small maps and compares the pixels with computed curves, with a
// second conversion or with the bytes from before. Most tests build a map, pass it with a source
// and a target profile to convert(), which changes it in place, and then read rows back. Two sRGB
// curve functions supply expected values that do not depend on Little CMS. Alpha gets values of
// its own in many maps, because the conversion must leave it as it was. Where error reports
// matter, a counter is installed as the program-wide error output for the length of a scope.
double srgb_to_linear(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Inverse of srgb_to_linear. The limits belong together: 0.04045 / 12.92 is about 0.0031308, so
// both functions change from the straight part to the power part at the same point.
double linear_to_srgb(double v)
{
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

// A bgra8 map whose pixel (x, y) has blue, green, red from a running pattern
// and alpha of its own, so that channel mix-ups and alpha writes show.
std::unique_ptr<ZGeneralPixelMap> pattern_map8(int width, int height)
{
    auto map = std::make_unique<ZGeneralPixelMap>(width, height, bgra8);
    for (int y = 0; y < height; ++y) {
        uint8_t* p = map->inq_row(y);
        for (int x = 0; x < width; ++x, p += 4) {
            // The mask makes the pattern wrap at 256. Pixel (1, 0) gets blue 37, green 144, red 20
            // and alpha 1.
            p[0] = uint8_t((x * 37 + y * 11) & 0xFF);
            p[1] = uint8_t((x * 53 + 91) & 0xFF);
            p[2] = uint8_t((y * 29 + x * 7 + 13) & 0xFF);
            p[3] = uint8_t((x + 3 * y) & 0xFF);
        }
    }
    return map;
}

std::vector<uint8_t> bytes_of(const ZGeneralPixelMap& map)
{
    std::vector<uint8_t> bytes;
    // Counts pixel bytes, not the row stride, so padding or a parent's neighbouring pixels never
    // enter a comparison.
    const int row = map.inq_width() * map.inq_bytes_per_pixel();
    for (int y = 0; y < map.inq_height(); ++y)
        bytes.insert(bytes.end(), map.inq_row(y), map.inq_row(y) + row);
    return bytes;
}

// Reads one channel of a 16-bit BGRA pixel: 8 bytes per pixel, 2 per channel, with channel 0 blue,
// 1 green, 2 red and 3 alpha. memcpy avoids reading a uint16_t through a byte pointer.
uint16_t sample16(const ZGeneralPixelMap& map, int x, int y, int channel)
{
    uint16_t v;
    std::memcpy(&v, map.inq_row(y) + x * 8 + channel * 2, 2);
    return v;
}

void set_pixel16(ZGeneralPixelMap& map, int x, int y, uint16_t b, uint16_t g, uint16_t r, uint16_t a)
{
    const uint16_t values[4] = {b, g, r, a};
    std::memcpy(map.inq_row(y) + x * 8, values, 8);
}

class ErrorCounter : public ZProgramErrorOutput {
public:
    bool report_error(const ZWideString& message, const char*, int) override
    {
        messages.push_back(message.to_utf8());
        return false;
    }
    std::vector<std::string> messages;
};

// Ties the global error output to a scope. The destructor body runs before the counter member is
// destroyed, so the global pointer is cleared while its target still exists. It resets to null
// instead of restoring an earlier output, so two of these must not be nested.
struct InstalledCounter {
    ErrorCounter counter;
    InstalledCounter() { set_program_error_output(&counter); }
    ~InstalledCounter() { set_program_error_output(nullptr); }
};

// Builds a new operation for each call, so no profile carries over from one conversion to the
// next. Either profile may be null.
void convert(ZGeneralPixelMap& map, const std::shared_ptr<ZICC>& source, const std::shared_ptr<ZICC>& target)
{
    ZGeneralPixelOpICC op;
    op.set_source_profile(source);
    op.set_target_profile(target);
    op.apply(map);
}

} // namespace

TEST(ZGeneralPixelOpICCTest, AcceptsOnlyBgraMaps)
{
    ZGeneralPixelOpICC op;
    EXPECT_FALSE(op.inq_source_profile());
    EXPECT_FALSE(op.inq_target_profile());
    const int types[] = {grey8, grey16, packed16, bgra8, bgra16, bgrx8};
    for (int type : types) {
        const ZGeneralPixelMap map(2, 2, type);
        EXPECT_EQ(op.accepts(map), type == bgra8 || type == bgra16) << "type " << type;
    }
}

TEST(ZGeneralPixelOpICCTest, EqualProfilesLeaveTheMapExactly)
{
    // Equal bytes from two separate profile objects: nothing to convert,
    // not even through an identity transform that might round.
    const auto a = shared(linear_rgb_profile());
    const auto b = shared(linear_rgb_profile());
    auto map = pattern_map8(31, 17);
    const std::vector<uint8_t> before = bytes_of(*map);
    convert(*map, a, b);
    EXPECT_EQ(bytes_of(*map), before);
}

TEST(ZGeneralPixelOpICCTest, SrgbToLinear8BitFollowsTheToneCurveAndKeepsAlpha)
{
    ZGeneralPixelMap map(256, 1, bgra8);
    for (int x = 0; x < 256; ++x) {
        uint8_t* p = map.inq_row(0) + 4 * x;
        p[0] = p[1] = p[2] = uint8_t(x);
        // 255 - x can never equal x, since 255 is odd, so an alpha swapped with a colour channel
        // is noticed at every pixel.
        p[3] = uint8_t(255 - x);
    }
    convert(map, shared(srgb_profile()), shared(linear_rgb_profile()));
    int worst = 0;
    for (int x = 0; x < 256; ++x) {
        const uint8_t* p = map.inq_row(0) + 4 * x;
        // For x = 128 the curve gives about 0.2159, and times 255 that rounds to 55.
        const int expected = int(std::lround(srgb_to_linear(x / 255.0) * 255.0));
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(p[c] - expected));
        ASSERT_EQ(p[3], 255 - x) << "alpha at " << x;
    }
    EXPECT_LE(worst, 2);
    // A mid grey of the curve as a fixed point: sRGB 128 is 21.6% light.
    EXPECT_NEAR(map.inq_row(0)[4 * 128], 55, 1);
}

TEST(ZGeneralPixelOpICCTest, LinearToSrgb16BitKeepsChannelsApartAndAlpha)
{
    ZGeneralPixelMap map(5, 3, bgra16);
    const uint16_t levels[5] = {0, 4000, 16384, 40000, 65535};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            // Only one channel lit per row: blue, green, red.
            set_pixel16(map, x, y, y == 0 ? levels[x] : 0, y == 1 ? levels[x] : 0, y == 2 ? levels[x] : 0,
                        uint16_t(1000 * x + 7 * y));
    convert(map, shared(linear_rgb_profile()), shared(srgb_profile()));
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            // Level 16384 is a quarter of full light, which the curve lifts to about 0.537, or
            // roughly 35200 of 65535.
            const double expected = linear_to_srgb(levels[x] / 65535.0) * 65535.0;
            for (int c = 0; c < 3; ++c) {
                // Row y lights channel y, so c == y picks the lit one. The other two must stay
                // near zero, which a swapped or leaking channel would not.
                const double want = c == y ? expected : 0.0;
                EXPECT_NEAR(sample16(map, x, y, c), want, 200.0) << "x " << x << " y " << y << " c " << c;
            }
            EXPECT_EQ(sample16(map, x, y, 3), uint16_t(1000 * x + 7 * y));
        }
    }
}

TEST(ZGeneralPixelOpICCTest, MissingProfilesStandForSrgb)
{
    const auto linear = shared(linear_rgb_profile());
    const auto srgb = shared(srgb_profile());

    // Both maps start from the same pattern, so equal bytes afterwards show that null was treated
    // as the sRGB profile, whatever rounding the transform has.
    auto explicit_source = pattern_map8(20, 6);
    auto no_source = pattern_map8(20, 6);
    convert(*explicit_source, srgb, linear);
    convert(*no_source, nullptr, linear);
    EXPECT_EQ(bytes_of(*no_source), bytes_of(*explicit_source));

    auto explicit_target = pattern_map8(20, 6);
    auto no_target = pattern_map8(20, 6);
    convert(*explicit_target, linear, srgb);
    convert(*no_target, linear, nullptr);
    EXPECT_EQ(bytes_of(*no_target), bytes_of(*explicit_target));

    // Neither: an sRGB-to-sRGB transform, which moves no value far.
    auto neither = pattern_map8(20, 6);
    const std::vector<uint8_t> before = bytes_of(*neither);
    convert(*neither, nullptr, nullptr);
    const std::vector<uint8_t> after = bytes_of(*neither);
    // The bytes promote to int before the subtraction, so a drop by one gives -1 and does not wrap
    // to 255.
    for (size_t i = 0; i < before.size(); ++i)
        ASSERT_LE(std::abs(after[i] - before[i]), 1) << "byte " << i;
}

TEST(ZGeneralPixelOpICCTest, UnreadableProfileBytesStandForSrgb)
{
    // The length 20 covers the text without its terminating zero. The profile object exists and
    // has bytes, so this is a different case from a null profile.
    const auto junk = std::make_shared<ZICC>("not a profile at all", 20);
    const auto linear = shared(linear_rgb_profile());
    auto from_junk = pattern_map8(12, 4);
    auto from_srgb = pattern_map8(12, 4);
    convert(*from_junk, junk, linear);
    convert(*from_srgb, shared(srgb_profile()), linear);
    EXPECT_EQ(bytes_of(*from_junk), bytes_of(*from_srgb));
}

TEST(ZGeneralPixelOpICCTest, WideGamutToSrgbSaturatesAndKeepsNeutralsNeutral)
{
    ZGeneralPixelMap map(2, 1, bgra16);
    set_pixel16(map, 0, 0, 30000, 30000, 30000, 65535);  // neutral
    set_pixel16(map, 1, 0, 16000, 36000, 16000, 65535);  // a muted green
    convert(map, shared(adobe_like_profile()), shared(srgb_profile()));
    // Compares the channels with each other, not with a fixed level, since a different tone curve
    // may move a neutral as long as all three move together.
    EXPECT_NEAR(sample16(map, 0, 0, 0), sample16(map, 0, 0, 1), 150);
    EXPECT_NEAR(sample16(map, 0, 0, 2), sample16(map, 0, 0, 1), 150);
    // The wider green primary: the same numbers mean a purer green, so in
    // sRGB the gap between green and the other channels grows.
    const int gap = int(sample16(map, 1, 0, 1)) - int(sample16(map, 1, 0, 2));
    // The gap between green and red was 36000 - 16000 = 20000 before the conversion; the extra
    // 2000 keeps rounding from passing as growth.
    EXPECT_GT(gap, 20000 + 2000);
}

TEST(ZGeneralPixelOpICCTest, EveryRowIsConvertedOnceAndTheSame)
{
    // Many rows of one pattern: the rows are shared among threads, and each
    // must come out converted exactly once.
    const int width = 64, height = 301;
    ZGeneralPixelMap map(width, height, bgra8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = map.inq_row(y) + 4 * x;
            p[0] = uint8_t(x * 4);
            p[1] = uint8_t(255 - x * 4);
            p[2] = uint8_t(x * 2 + 60);
            // Alpha carries the row number, wrapping after 255 (row 300 holds 44), so the rows
            // differ in alpha while their colours are identical.
            p[3] = uint8_t(y);
        }
    ZGeneralPixelMap one_row(width, 1, bgra8);
    // The reference row must be copied before map is converted, or it would go through the
    // transform twice.
    std::memcpy(one_row.inq_row(0), map.inq_row(0), size_t(width) * 4);
    convert(one_row, shared(srgb_profile()), shared(adobe_like_profile()));
    convert(map, shared(srgb_profile()), shared(adobe_like_profile()));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = map.inq_row(y) + 4 * x;
            const uint8_t* q = one_row.inq_row(0) + 4 * x;
            // Row 0 converted alone is the reference. A skipped row would still hold the old
            // colours, and a row done twice would have moved on from them.
            ASSERT_TRUE(p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) << "x " << x << " y " << y;
            ASSERT_EQ(p[3], uint8_t(y));
        }
    // And the conversion did change something.
    EXPECT_NE(map.inq_row(0)[4 * 10 + 1], uint8_t(255 - 40));
}

TEST(ZGeneralPixelOpICCTest, ConvertsOnlyTheViewOfALargerMap)
{
    ZGeneralPixelMap parent(24, 10, bgra8);
    std::memset(parent.inq_data(), 0x80, size_t(parent.inq_row_stride()) * 10);
    // The rectangle's right and bottom edges are exclusive: columns 4 to 13 and rows 2 to 7, 10 by
    // 6 pixels that belong to parent.
    ZGeneralPixelMap target_view(parent, ZIntRect(4, 2, 14, 8));
    convert(target_view, shared(srgb_profile()), shared(linear_rgb_profile()));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 24; ++x) {
            const uint8_t* p = parent.inq_row(y) + 4 * x;
            const bool inside = x >= 4 && x < 14 && y >= 2 && y < 8;
            // 0x80 is 128, which the sRGB curve takes to 55 in linear light. Pixels outside the
            // view keep 0x80.
            const int expected = inside ? 55 : 0x80;
            ASSERT_NEAR(p[0], expected, 1) << "x " << x << " y " << y;
            ASSERT_EQ(p[3], 0x80);
        }
}

TEST(ZGeneralPixelOpICCTest, UnsuitableMapOrProfileChangesNothing)
{
    {
        // A grey map is a caller's mistake: reported, and left alone.
        InstalledCounter errors;
        ZGeneralPixelMap grey(7, 3, grey8);
        std::memset(grey.inq_data(), 100, 21);
        convert(grey, shared(srgb_profile()), shared(linear_rgb_profile()));
        // Must stop the test on failure, because the next line reads messages[0].
        ASSERT_EQ(errors.counter.messages.size(), 1u);
        EXPECT_EQ(errors.counter.messages[0], "Transform failure");
        for (int i = 0; i < 21; ++i)
            ASSERT_EQ(grey.inq_data()[i], 100);
    }
    // Profiles whose colour space does not fit BGRA build no transform.
    const ZICC unsuitable[] = {grey_profile(), cmyk_profile()};
    for (const ZICC& profile : unsuitable) {
        InstalledCounter errors;
        auto map = pattern_map8(9, 5);
        const std::vector<uint8_t> before = bytes_of(*map);
        convert(*map, shared(profile), shared(srgb_profile()));
        EXPECT_EQ(bytes_of(*map), before);
        // Unlike the grey map above, an unsuitable profile is passed over silently: the map keeps
        // its bytes and nothing is reported.
        EXPECT_TRUE(errors.counter.messages.empty());
    }
}
