// Direction Finder: the values of pure gradients, the threshold's scale,
// the picture's last row and column, the integer root, agreement with
// OpenCV's Sobel gradients on stripes, and the operation's two outputs.
#include "operations/advanced/DirectionFinderOp.h"

#include "operations/core/operation/OpRegistry.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/advanced/AdvancedTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>

namespace {

// A colour picture whose blue, green and red at (x, y) are all f(x, y)
// (in channel units of the type).
std::unique_ptr<ZGeneralPixelMap> grey_picture(int w, int h, int type, const std::function<int(int, int)>& f)
{
    // Dimensions are in pixels and f's results are stored as they are, so for bgra16 the caller
    // has to scale them to 0 to 65535 itself.
    auto map = std::make_unique<ZGeneralPixelMap>(w, h, type);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c)
                put(*map, x, y, c, f(x, y));
            // Channel 3 is alpha, kept opaque at the type's full value whatever f returns.
            put(*map, x, y, 3, type == bgra16 ? 65535 : 255);
        }
    return map;
}

// Runs a kernel over a whole picture as one region.
std::unique_ptr<ZGeneralPixelMap> run(DirectionFinderInternal& k, ZGeneralPixelMap& in, int component = 0)
{
    // The output depth follows the input's. The caller must pair them with a fitting kernel:
    // uint8_t for bgra8, uint16_t for bgra16.
    const int type = in.inq_pixel_type() == bgra16 ? grey16 : grey8;
    auto out = std::make_unique<ZGeneralPixelMap>(in.inq_width(), in.inq_height(), type);
    // Must be set before the region is applied: the kernel finds the picture's last row and column
    // from the level size, not from the region or the output map.
    k.level_width = in.inq_width();
    k.level_height = in.inq_height();
    k.component = component;
    ZGeneralPixelMap* inputs[1] = {&in};
    ZGeneralPixelMap* outputs[1] = {out.get()};
    const ZIntRect rect = in.inq_rect();
    k.apply_to_region(inputs, &rect, outputs, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
    return out;
}

// Only the test of the whole operation needs a net and registered kinds; the kernel tests run
// without either.
class DirectionFinderOpTest : public ::testing::Test {
protected:
    void SetUp() override { register_advanced_test_kinds(); }
    OperationNet net{"Direction", 100};
};

} // namespace

// Gradients enter as squares, so rising and falling columns both give 190. By the formula in the
// ramp test below, a full gradient gives 255^2 >> 10 = 63, so 127 + 63 = 190. Across rows the
// negative value shifts down to -64, giving 63. On the diagonal the two squares cancel and leave
// 127.
TEST(DirectionFinderKernelTest, PureGradientsGiveTheEndsAndTheMiddle)
{
    struct Case {
        const char* name;
        std::function<int(int, int)> f;
        int value8;
        int value16;
    };
    const Case cases[] = {
        {"flat", [](int, int) { return 100; }, 127, 32767},
        {"across columns", [](int x, int) { return x % 2 ? 200 : 20; }, 190, 49150},
        {"across rows", [](int, int y) { return y % 2 ? 200 : 20; }, 63, 16383},
        {"diagonal", [](int x, int y) { return (x + y) % 2 ? 200 : 20; }, 127, 32767},
    };
    for (const Case& c : cases) {
        DirectionFinderInternalTyped<uint8_t, int> k8;
        DirectionFinderInternalTyped<uint16_t, int64_t> k16;
        auto p8 = grey_picture(9, 7, bgra8, c.f);
        // 257 maps 8-bit values exactly onto 16-bit ones: 255 * 257 = 65535.
        auto p16 = grey_picture(9, 7, bgra16, [&](int x, int y) { return c.f(x, y) * 257; });
        auto o8 = run(k8, *p8);
        auto o16 = run(k16, *p16);
        // Stops one short of the 9 by 7 picture both ways, as the last row and column are neutral.
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                ASSERT_EQ(sample(*o8, x, y), c.value8) << c.name << " " << x << "," << y;
                ASSERT_EQ(sample(*o16, x, y), c.value16) << c.name << " " << x << "," << y;
            }
    }
}

TEST(DirectionFinderKernelTest, ScaleSetsTheThresholdAndShortGradientsShrink)
{
    DirectionFinderInternalTyped<uint8_t, int> k8;
    DirectionFinderInternalTyped<uint16_t, int64_t> k16;
    // The expected values fit the channel sum's maximum divided by 1 + 50 * scale, cut to an
    // integer and held at 1 or more. For 0.5 that is 765 / 26 = 29.4, so 29, and 196605 / 26 gives
    // 7561. Scale 0 leaves the full 3 * 255 or 3 * 65535.
    for (const auto& [scale, t8, t16] : {std::tuple<float, int, int64_t>{0.5f, 29, 7561}, {0.0f, 765, 196605},
                                         {1.0f, 15, 3855}, {1000.0f, 1, 3}, {1e9f, 1, 1}}) {
        k8.set_scale(scale);
        k16.set_scale(scale);
        EXPECT_EQ(k8.threshold, t8) << scale;
        EXPECT_EQ(k16.threshold, t16) << scale;
    }
    // dx = 10 under threshold 29: u = 87, (87^2 >> 10) + 127 = 134.
    k8.set_scale(0.5f);
    // Only blue changes, by 10 a column, so the sum of the channels also steps by 10 and not 30.
    // Then 10 * 255 / 29 = 87, and 87^2 >> 10 = 7. The ramp falls, yet the result lies above 127.
    auto ramp = std::make_unique<ZGeneralPixelMap>(6, 3, bgra8);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) {
            put(*ramp, x, y, 0, 100 - 10 * x);
            put(*ramp, x, y, 1, 0);
            put(*ramp, x, y, 2, 0);
            put(*ramp, x, y, 3, 255);
        }
    EXPECT_EQ(sample(*run(k8, *ramp), 2, 1), 134);
    // A threshold of at least 1 keeps flat places from dividing by zero.
    k8.set_scale(1e9f);
    auto flat = grey_picture(5, 5, bgra8, [](int, int) { return 7; });
    EXPECT_EQ(sample(*run(k8, *flat), 1, 1), 127);
}

TEST(DirectionFinderKernelTest, LastRowAndColumnAreNeutral)
{
    auto picture = make_pattern(23, 17, bgra8, 5);
    DirectionFinderInternalTyped<uint8_t, int> k;
    for (int component : {0, 1}) {
        auto out = run(k, *picture, component);
        for (int y = 0; y < 17; ++y)
            EXPECT_EQ(sample(*out, 22, y), 127);
        for (int x = 0; x < 23; ++x)
            EXPECT_EQ(sample(*out, x, 16), 127);
    }
    // A region wholly in the last column.
    ZGeneralPixelMap out(1, 17, grey8);
    // The level keeps the picture's full size although the output is one column wide. Taking the
    // output's width for the level's would misplace the last column.
    k.level_width = 23;
    k.level_height = 17;
    ZGeneralPixelMap* inputs[1] = {picture.get()};
    ZGeneralPixelMap* outputs[1] = {&out};
    // The right and bottom edges are exclusive, so this is column 22 alone. The final point passed
    // below is the output map's origin, which puts picture column 22 into output column 0.
    const ZIntRect column(22, 0, 23, 17);
    k.apply_to_region(inputs, &column, outputs, ZIntPoint(0, 0), ZIntPoint(22, 0), 0);
    for (int y = 0; y < 17; ++y)
        EXPECT_EQ(sample(out, 0, y), 127);
}

TEST(DirectionFinderKernelTest, IntegerSquareRootIsExact)
{
    // A gradient of three summed 8-bit channels is at most 765, so 2 * 765^2 = 1170450 is the
    // largest sum of two squares. It is below 2^24, so each value is exact as a float.
    for (uint64_t v = 0; v <= 2ull * 765 * 765; ++v) {
        const uint64_t n = direction::int_sqrt(v);
        ASSERT_TRUE(n * n <= v && (n + 1) * (n + 1) > v) << v;
        // The 8-bit kernel's single-precision root.
        ASSERT_EQ(static_cast<uint64_t>(direction::int_sqrt_small(static_cast<float>(v))), n) << v;
    }
    // Starts with the 16-bit kernel's largest sum, then steps over 2^32 and 2^52, where a root
    // taken in floating point could slip by one.
    for (uint64_t n : {196605ull * 196605ull * 2ull, 4294967295ull, 4294967296ull, 78000000000ull,
                       (1ull << 52) - 1, 1ull << 52, (1ull << 62) + 12345, ~0ull}) {
        // For ~0ull the root is 4294967295, and (r + 1)^2 is 2^64, which would wrap to 0 in 64
        // bits.
        const unsigned __int128 r = direction::int_sqrt(n);
        EXPECT_TRUE(r * r <= n && (r + 1) * (r + 1) > n) << n;
    }
}

TEST(DirectionFinderKernelTest, AgreesWithSobelOnStripes)
{
    const int w = 96, h = 96;
    // The angles keep clear of 45 and 135 degrees, where the two squares balance and the sign
    // compared below means little.
    for (double degrees : {5.0, 25.0, 65.0, 85.0, 115.0, 160.0}) {
        const double a = degrees * M_PI / 180.0;
        auto f = [&](int x, int y) {
            return static_cast<int>(std::lround(127.5 + 100.0 * std::sin((x * std::cos(a) + y * std::sin(a)) / 3.0)));
        };
        auto picture = grey_picture(w, h, bgra8, f);
        DirectionFinderInternalTyped<uint8_t, int> k;
        k.set_scale(0.5f);
        auto out = run(k, *picture);
        cv::Mat grey(h, w, CV_32F);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                grey.at<float>(y, x) = static_cast<float>(3 * f(x, y));
        cv::Mat gx, gy;
        cv::Sobel(grey, gx, CV_32F, 1, 0);
        cv::Sobel(grey, gy, CV_32F, 0, 1);
        int agree = 0, counted = 0;
        // Leaves out a two-pixel border, where Sobel works with made-up neighbours and the
        // kernel's last row and column are neutral.
        for (int y = 2; y < h - 2; ++y)
            for (int x = 2; x < w - 2; ++x) {
                const float sx = gx.at<float>(y, x), sy = gy.at<float>(y, x);
                // Positive where the change across columns dominates, which is also when the
                // kernel's output lies above 127.
                const float d = sx * sx - sy * sy;
                // Where the gradient is weak the two differ in where they look.
                if (std::fabs(d) < 0.3f * (sx * sx + sy * sy) || sx * sx + sy * sy < 1000.0f)
                    continue;
                ++counted;
                const int v = sample(*out, x, y) - 127;
                // An output of exactly 127 counts as a disagreement, so a kernel that returned the
                // middle everywhere would score nothing.
                agree += (v > 0) == (d > 0) && v != 0;
            }
        // Without a minimum number of pixels, the share below could rest on a handful of them.
        ASSERT_GT(counted, 500) << degrees;
        EXPECT_GT(agree, counted * 85 / 100) << degrees << ": " << agree << " of " << counted;
    }
}

TEST_F(DirectionFinderOpTest, OffersBothMapsAndRecomputesOnAScaleChange)
{
    auto stripes = grey_picture(40, 30, bgra8, [](int x, int y) { return (x + y) % 2 ? 200 : 20; });
    PixelMapOperation* source = add_map_source(net, stripes.release());
    auto* op = static_cast<DirectionFinderOp*>(net.add_operation(OpTypeIds::direction_finder, 5, 0, nullptr));
    op->set_input(source, 0, 0);
    ASSERT_NE(op->inq_output(0), nullptr);
    ASSERT_NE(op->inq_output(1), nullptr);
    EXPECT_EQ(op->inq_output(1)->inq_n_channels(), 1);
    auto cos_map = render_output_image(net, op, 0);
    auto sin_map = render_output_image(net, op, 1);
    ASSERT_TRUE(cos_map && sin_map);
    // Diagonal stripes: cos 2 theta 0, sin 2 theta at an end.
    EXPECT_EQ(sample(*cos_map, 10, 10), 127);
    // The same pixel is in the middle on one map and at an end on the other, so swapped outputs
    // would be noticed.
    EXPECT_EQ(sample(*sin_map, 10, 10), 190);
    EXPECT_EQ(sample(*sin_map, 39, 10), 127);

    // Level 1 reads the level's own pixels and keeps its last column neutral.
    auto coarse = render_output_image(net, op, 0, 1);
    ASSERT_TRUE(coarse);
    EXPECT_EQ(coarse->inq_width(), 20);
    EXPECT_EQ(sample(*coarse, 19, 5), 127);

    net.set_parameter(op->scale_parameter(), 1.0f);
    // The two checks look at opposite corners, one on each output, so a change that cleared only
    // one map or only a part near the origin would fail.
    EXPECT_FALSE(op->inq_output(0)->is_area_valid(0, OutputAreaMap(ZIntRect(0, 0, 2, 2))));
    EXPECT_FALSE(op->inq_output(1)->is_area_valid(0, OutputAreaMap(ZIntRect(38, 28, 40, 30))));
    ASSERT_TRUE(render_output_image(net, op, 0));
    using Kernel8 = DirectionFinderInternalTyped<uint8_t, int>;
    // The cast to the 8-bit kernel holds because the source is bgra8. 765 / 51 = 15 shows that the
    // new scale reached the kernel.
    EXPECT_EQ(static_cast<Kernel8*>(op->inq_kernel())->threshold, 15);
}
