#include "operations/blur/BlurOp.h"

#include "operations/core/net/OperationNet.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/blur/support/BlurTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>

#ifdef ORVENNA_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

class BlurOpTest : public ::testing::Test {
protected:
    void SetUp() override { register_blur_test_kinds(); }

    static BlurOp* add_blur(OperationNet& net, PixelMapOperation* input, float radius_percent)
    {
        auto* op = static_cast<BlurOp*>(net.add_operation(OpTypeIds::blur, 1, 0, nullptr));
        op->set_input(input, 0, 0);
        net.set_parameter(op->radius_parameter(), radius_percent);
        return op;
    }
};

TEST_F(BlurOpTest, WeightTablesAndMarginsFollowTheRadius)
{
    // Radius 2.05 pixels: sigma 1, one phase, spread x = 3; the weights are
    // trunc(3,000,000 exp(-4 e^2 / 9)) for e = -3 .. 3 at 8 bits.
    BlurWeightTable table;
    table.build(3, 3.0, 1, 9000000.0);
    ASSERT_EQ(table.width, 7);
    ASSERT_EQ(table.phase_count, 1);
    uint32_t sum = 0;
    for (int j = 0; j < 7; ++j) {
        const double e = j - 3;
        const uint32_t expected = static_cast<uint32_t>(3000000.0 * std::exp(-4.0 * e * e / 9.0));
        EXPECT_EQ(table.weights[static_cast<size_t>(j)], expected) << j;
        sum += expected;
    }
    EXPECT_EQ(table.weights[3], 3000000u);
    EXPECT_EQ(table.sums[0], sum);
    // Phases are symmetric: phase i of P mirrors phase P - 1 - i.
    BlurWeightTable phased;
    phased.build(3, 1.5, 4, 35000.0);
    for (int j = 0; j < 7; ++j)
        EXPECT_EQ(phased.weights[static_cast<size_t>(j)], phased.weights[static_cast<size_t>(3 * 7 + 6 - j)]);

    // 4 x ceil(max(r, 0.1) / 2.05) + 1.
    const struct {
        double r;
        int margin;
    } margins[] = {{0.0, 5}, {0.001, 5}, {2.05, 5}, {2.06, 9}, {10.0, 21}, {100.0, 197}};
    for (const auto& m : margins)
        EXPECT_EQ(BlurInternal::blur_margin(m.r), m.margin) << m.r;

    // "Remove selection": an unselected tap weighs 285 / 30 times a fully
    // selected one at 8 bits; at 16 bits the factor is 73215 - s.
    uint64_t sv = 0;
    EXPECT_EQ(BlurInternalTyped<uint8_t>::selection_tap_weight(BlurInternal::remove_selection, 0, 256, sv), 285u);
    EXPECT_EQ(BlurInternalTyped<uint8_t>::selection_tap_weight(BlurInternal::remove_selection, 255, 256, sv), 30u);
    EXPECT_EQ(BlurInternalTyped<uint16_t>::selection_tap_weight(BlurInternal::remove_selection, 65535, 65536, sv),
              7680u);
    // "Confined": an unselected tap keeps a weight of one level.
    EXPECT_EQ(BlurInternalTyped<uint8_t>::selection_tap_weight(BlurInternal::confined, 0, 512, sv), 2u);
    EXPECT_EQ(sv, 1u);
}

TEST_F(BlurOpTest, UniformPicturesStayUniformToTheBorder)
{
    const struct {
        int type;
        int value;
        float percent;
    } cases[] = {{bgra8, 200, 2.0f}, {grey8, 37, 9.0f}, {bgra16, 51234, 5.0f}, {grey16, 65535, 0.7f}};
    for (const auto& c : cases) {
        OperationNet net("Blur", 1);
        auto* source = add_map_source(net, make_flat(97, 61, c.type, c.value).release());
        BlurOp* op = add_blur(net, source, c.percent);
        const auto out = render(net, op);
        ASSERT_TRUE(out) << c.type;
        const int channels = out->inq_n_channels_of_map() == 4 ? 3 : 1;
        int worst = 0;
        for (int y = 0; y < out->inq_height(); ++y)
            for (int x = 0; x < out->inq_width(); ++x)
                for (int k = 0; k < channels; ++k)
                    worst = std::max(worst, std::abs(sample(*out, x, y, k) - c.value));
        EXPECT_EQ(worst, 0) << c.type;
    }
}

TEST_F(BlurOpTest, RadiusZeroAndTheDefaultPassTheInputThrough)
{
    OperationNet net("Blur", 1);
    auto* source = add_map_source(net, make_pattern(40, 30, bgra8).release());
    auto* op = static_cast<BlurOp*>(net.add_operation(OpTypeIds::blur, 1, 0, nullptr));
    op->set_input(source, 0, 0);
    // The default 0.01 per cent lies within 0.01 of the neutral 0.
    EXPECT_FALSE(op->has_effect());
    EXPECT_TRUE(op->is_pass_through(0));
    net.set_parameter(op->quality_parameter(), 0.9f);
    EXPECT_FALSE(op->has_effect());
    net.set_parameter(op->radius_parameter(), 3.0f);
    EXPECT_TRUE(op->has_effect());
    net.set_parameter(op->radius_parameter(), 0.0f);
    EXPECT_TRUE(op->is_pass_through(0));
}

TEST_F(BlurOpTest, BandsAndRegionsGiveTheSamePixels)
{
    // Any cut into bands (the pool's 1, 8 or 16 workers) and any cut into
    // regions gives the pixels of one region over the whole picture.
    for (int type : {bgra8, grey16}) {
        for (double radius : {1.5, 7.0, 23.0}) {
            auto in = make_pattern(157, 131, type, 3);
            const int layout = type == bgra8 ? 3 : 1;
            std::unique_ptr<BlurInternal> kernel(type == bgra8 ? static_cast<BlurInternal*>(new BlurInternalTyped<uint8_t>(layout))
                                                               : new BlurInternalTyped<uint16_t>(layout));
            kernel->set_radius(radius, 0.2f);
            ZGeneralPixelMap one(157, 131, type);
            run_in_bands(*kernel, {in.get()}, one, 1);
            for (int n : {8, 16, 23}) {
                ZGeneralPixelMap banded(157, 131, type);
                run_in_bands(*kernel, {in.get()}, banded, n);
                EXPECT_TRUE(same_pixels(one, banded, layout)) << type << " " << radius << " " << n;
            }
            // Left and right halves as two regions of their own.
            ZGeneralPixelMap halves(157, 131, type);
            run_in_bands(*kernel, {in.get()}, halves, 3, ZIntRect(0, 0, 71, 131));
            run_in_bands(*kernel, {in.get()}, halves, 5, ZIntRect(71, 0, 157, 131));
            EXPECT_TRUE(same_pixels(one, halves, layout)) << type << " " << radius;
        }
    }
}

// The plain blur's AVX2 build against its plain build (the form before
// it) bit for bit: both depths, four channels and one, odd sizes down to
// one pixel, radii with one-pixel blocks and with larger ones, whole and in
// bands.
TEST_F(BlurOpTest, WideBuildMatchesThePlainBuildBitForBit)
{
    const std::pair<int, int> sizes[] = {{1, 1}, {3, 1}, {7, 3}, {9, 9}, {33, 5}, {157, 31}, {4001, 3}};
    for (int type : {bgra8, bgra16, grey8, grey16})
        for (const auto& [w, h] : sizes)
            for (double radius : {0.5, 1.5, 2.0, 4.1, 7.0, 23.0}) {
                SCOPED_TRACE(::testing::Message() << "type " << type << ", " << w << " x " << h << ", radius "
                                                  << radius);
                auto in = make_pattern(w, h, type, w + h);
                const bool wide = type == bgra16 || type == grey16;
                const int layout = type == bgra8 || type == bgra16 ? 3 : 1;
                std::unique_ptr<BlurInternal> kernel(wide ? static_cast<BlurInternal*>(new BlurInternalTyped<uint16_t>(layout))
                                                          : new BlurInternalTyped<uint8_t>(layout));
                kernel->set_radius(radius, 0.2f);
                for (int bands : {1, 3}) {
                    ZGeneralPixelMap plain(w, h, type), wide_rows(w, h, type);
                    kernel->use_wide_rows = false;
                    run_in_bands(*kernel, {in.get()}, plain, bands);
                    kernel->use_wide_rows = true;
                    run_in_bands(*kernel, {in.get()}, wide_rows, bands);
                    EXPECT_TRUE(same_pixels(plain, wide_rows, layout)) << bands << " bands";
                }
            }
}

TEST_F(BlurOpTest, PartialRedrawMatchesTheFullRender)
{
    for (int type : {bgra8, bgra16}) {
        OperationNet full_net("Blur", 1);
        auto* source = add_map_source(full_net, make_scene(300, 200, type).release());
        BlurOp* op = add_blur(full_net, source, 4.0f);
        const auto full = render(full_net, op);
        ASSERT_TRUE(full);

        OperationNet part_net("Blur", 1);
        auto* source2 = add_map_source(part_net, make_scene(300, 200, type).release());
        BlurOp* op2 = add_blur(part_net, source2, 4.0f);
        const ZIntRect area(117, 41, 219, 163);
        const auto part = render_area(part_net, op2, area);
        ASSERT_TRUE(part);
        EXPECT_TRUE(same_pixels(*crop(*full, area), *part, 3)) << type;

        // A coarser level too, each in a net of its own (a level derived
        // from a finer one is not what the kind computes there).
        OperationNet full_net1("Blur", 1);
        BlurOp* op1 = add_blur(full_net1, add_map_source(full_net1, make_scene(300, 200, type).release()), 4.0f);
        OperationNet part_net1("Blur", 1);
        BlurOp* op3 = add_blur(part_net1, add_map_source(part_net1, make_scene(300, 200, type).release()), 4.0f);
        const auto full1 = render(full_net1, op1, 1);
        const auto part1 = render_area(part_net1, op3, ZIntRect(64, 32, 192, 160), 1);
        ASSERT_TRUE(full1 && part1);
        EXPECT_TRUE(same_pixels(*crop(*full1, ZIntRect(32, 16, 96, 80)), *part1, 3)) << type;
    }
}

TEST_F(BlurOpTest, SelectionTypesShapeTheBlur)
{
    const ZIntRect selected(20, 20, 40, 40);
    OperationNet net("Blur", 1);
    auto* source = add_map_source(net, make_pattern(80, 60, bgra8, 5).release(),
                                  {{7, make_mask(80, 60, grey8, selected).release()}});
    BlurOp* op = add_blur(net, source, 4.0f);
    const auto plain = render(net, op);
    const auto input = render(net, source);
    ASSERT_TRUE(plain && input);

    net.set_parameter(op->area_parameter(), 7);
    ASSERT_EQ(op->inq_n_inputs(), 2);
    const auto confined = render(net, op);
    ASSERT_TRUE(confined);
    // Far from the selection the picture is untouched; inside it blurred.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(sample(*confined, 2, 2, k), sample(*input, 2, 2, k));
        EXPECT_EQ(sample(*confined, 70, 50, k), sample(*input, 70, 50, k));
    }
    // Just outside, with selected pixels in reach: in x 255 >> 8.
    const int v = sample(*input, 18, 30, 0);
    EXPECT_EQ(sample(*confined, 18, 30, 0), (v * 255) >> 8);
    EXPECT_LE(std::abs(sample(*confined, 30, 30, 1) - sample(*plain, 30, 30, 1)), 40);

    // Blur out of selection with the selection everywhere: (b x M) >> 8 of
    // the plain blur b.
    OperationNet full_net("Blur", 1);
    auto* full_source = add_map_source(full_net, make_pattern(80, 60, bgra8, 5).release(),
                                       {{7, make_mask(80, 60, grey8, ZIntRect(0, 0, 80, 60)).release()}});
    BlurOp* out_op = add_blur(full_net, full_source, 4.0f);
    const auto plain_full = render(full_net, out_op);
    full_net.set_parameter(out_op->area_parameter(), 7);
    full_net.set_parameter(out_op->type_parameter(), int(BlurInternal::blur_out));
    const auto out_full = render(full_net, out_op);
    ASSERT_TRUE(plain_full && out_full);
    for (int y = 0; y < 60; y += 7)
        for (int x = 0; x < 80; x += 9)
            EXPECT_EQ(sample(*out_full, x, y, 2), (sample(*plain_full, x, y, 2) * 255) >> 8);

    // A selection id the input no longer carries is reset, undoably.
    net.set_parameter(op->area_parameter(), 99);
    op->check_components();
    EXPECT_EQ(op->area_parameter()->inq_value(), 0);
}

#ifdef ORVENNA_HAVE_OPENCV
TEST_F(BlurOpTest, AgreesWithOpenCvOnAPhoto)
{
    auto photo = load_wallpaper(1200, bgra8);
    if (!photo)
        GTEST_SKIP() << "no photo of plasma-workspace-wallpapers installed";
    const int w = photo->inq_width();
    const int h = photo->inq_height();
    cv::Mat src(h, w, CV_8UC4);
    for (int y = 0; y < h; ++y)
        std::memcpy(src.ptr(y), photo->inq_row(y), static_cast<size_t>(w) * 4);
    // Mean and largest differences per radius in pixels (measured 0.12 / 1,
    // 0.18 / 3 and 0.21 / 2 on the Autumn wallpaper); the coarse grid of
    // large radii differs from a true Gaussian mostly at sharp edges.
    const struct {
        double radius;
        double mean_bound;
        int max_bound;
    } cases[] = {{2.0, 0.25, 3}, {10.0, 0.3, 5}, {50.0, 0.4, 5}};
    for (const auto& c : cases) {
        OperationNet net("Blur", 1);
        auto* source = add_map_source(net, new ZGeneralPixelMap(*photo));
        BlurOp* op = add_blur(net, source, static_cast<float>(c.radius * 100.0 / w));
        const auto out = render(net, op);
        ASSERT_TRUE(out);
        const double sigma = c.radius / 2.05;
        const int step = std::max(1, static_cast<int>(std::ceil(sigma)));
        const double spread = 3.0 * sigma / std::sqrt(8.0);
        const double matching = std::sqrt(spread * spread + (step * step - 1) / 12.0);
        cv::Mat reference;
        cv::GaussianBlur(src, reference, cv::Size(0, 0), matching, matching, cv::BORDER_REFLECT);
        ZGeneralPixelMap ref(w, h, bgra8);
        for (int y = 0; y < h; ++y)
            std::memcpy(ref.inq_row(y), reference.ptr(y), static_cast<size_t>(w) * 4);
        // The borders differ by design (renormalised, not reflected).
        const int m = static_cast<int>(3 * matching) + 2;
        const ZIntRect inner(m, m, w - m, h - m);
        const double mean = mean_difference(*crop(*out, inner), *crop(ref, inner));
        const int worst = max_difference(*crop(*out, inner), *crop(ref, inner));
        std::printf("[ radius %5.1f ] mean difference %.3f, largest %d\n", c.radius, mean, worst);
        EXPECT_LE(mean, c.mean_bound) << c.radius;
        EXPECT_LE(worst, c.max_bound) << c.radius;
    }
}
#endif

} // namespace
