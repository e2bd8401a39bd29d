#include "operations/blur/LocalVarianceOp.h"

#include "tests/operations/blur/support/BlurTestSupport.h"

#include <gtest/gtest.h>

#ifdef ORVENNA_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

TEST(LocalVarianceOpTest, WeightsOfTheThreeShapes)
{
    LocalVarianceInternalTyped<uint8_t> k(1);
    for (int type : {0, 1, 2, 7, -4}) {
        k.kernel_type = type;
        k.make_weights(4.0f, 1.0f, 1.5f);
        ASSERT_EQ(k.weights.size(), 9u) << type;
        int64_t sum = 0;
        for (int64_t w : k.weights)
            sum += w;
        // Normalised to about 90000 / n.
        EXPECT_NEAR(static_cast<double>(sum), 22500.0, 9.0) << type;
        EXPECT_EQ(k.weights[0], k.weights[8]) << type;
    }
    k.kernel_type = 1;
    k.make_weights(4.0f, 1.0f, 1.5f);
    EXPECT_EQ(k.weights[0], k.weights[4]);
    // Radii whose raw weights all truncate to 0 fall back to a box.
    k.kernel_type = 0;
    k.make_weights(400.0f, 0.0f, 1.5f);
    EXPECT_GT(k.weights[0], 0);
    EXPECT_EQ(k.weights[0], k.weights[400]);
    EXPECT_EQ(k.step, 200);
}

TEST(LocalVarianceOpTest, FlatIsBlackAndTexturedIsBright)
{
    LocalVarianceInternalTyped<uint16_t> k(3);
    k.deviation_type = 1;
    k.kernel_type = 2;
    k.make_weights(3.0f, 1.0f, 1.5f);
    auto flat = make_flat(30, 20, bgra16, 40000);
    ZGeneralPixelMap out(30, 20, bgra16);
    run_in_bands(k, {flat.get()}, out, 4);
    EXPECT_EQ(max_difference(out, *make_flat(30, 20, bgra16, 0)), 0);
    auto pattern = make_pattern(30, 20, bgra16);
    ZGeneralPixelMap one(30, 20, bgra16);
    run_in_bands(k, {pattern.get()}, one, 1);
    for (int n : {8, 16}) {
        ZGeneralPixelMap banded(30, 20, bgra16);
        run_in_bands(k, {pattern.get()}, banded, n);
        EXPECT_TRUE(same_pixels(one, banded, 3)) << n;
    }
    EXPECT_GT(sample(one, 15, 10, 0), 30000);
}

TEST(LocalVarianceOpTest, RunningSumsGiveTheTapByTapResult)
{
    // Square kernels at step 1 take the running sums; every pixel must be
    // what the tap-by-tap sums give, at both depths and layouts, both
    // deviation types, radii reaching past the picture, and in bands.
    struct Case {
        int type, layout, deviation, n, bands;
    };
    const Case cases[] = {{bgra8, 3, 0, 1, 1},   {bgra8, 3, 1, 3, 4},  {bgra16, 3, 1, 2, 3}, {bgra16, 3, 0, 5, 1},
                          {grey8, 1, 1, 4, 2},   {grey16, 1, 0, 3, 5}, {bgra8, 3, 1, 30, 2}, {grey8, 1, 1, 9, 16}};
    for (const Case& c : cases) {
        auto in = make_scene(37, 29, c.type);
        auto run = [&](bool running) {
            std::unique_ptr<LocalVarianceInternal> k;
            if (c.type == bgra16 || c.type == grey16)
                k = std::make_unique<LocalVarianceInternalTyped<uint16_t>>(c.layout);
            else
                k = std::make_unique<LocalVarianceInternalTyped<uint8_t>>(c.layout);
            k->deviation_type = c.deviation;
            k->kernel_type = LocalVarianceInternal::square;
            k->make_weights(static_cast<float>(c.n), 1.0f, 1.5f);
            EXPECT_EQ(k->step, 1);
            k->use_running_sums = running;
            auto out = std::make_unique<ZGeneralPixelMap>(37, 29, c.type);
            run_in_bands(*k, {in.get()}, *out, c.bands);
            return out;
        };
        const auto direct = run(false);
        const auto running = run(true);
        EXPECT_EQ(max_difference(*direct, *running), 0) << c.type << " " << c.n << " " << c.bands;
        EXPECT_GT(max_difference(*direct, *make_flat(37, 29, c.type, 0)), 0) << c.type << " " << c.n;
    }
}

#ifdef ORVENNA_HAVE_OPENCV
TEST(LocalVarianceOpTest, SquareKernelMatchesOpenCvBoxStatistics)
{
    // Square kernel, every sample (quality 1), 8 bits: the local mean is a
    // box mean; the squared type gives 3.333 x the root of the box mean of
    // the squared deviation from each sample's own mean.
    const int n = 3;
    auto in = make_scene(80, 60, grey8);
    LocalVarianceInternalTyped<uint8_t> k(1);
    k.deviation_type = 1;
    k.kernel_type = 1;
    k.make_weights(static_cast<float>(n), 1.0f, 1.5f);
    ZGeneralPixelMap out(80, 60, grey8);
    run_in_bands(k, {in.get()}, out, 3);
    cv::Mat src(60, 80, CV_8UC1);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x)
            src.at<uint8_t>(y, x) = static_cast<uint8_t>(sample(*in, x, y, 0));
    // Column then row box means, truncated after each as the kernel's
    // integer passes do.
    const cv::Size column(1, 2 * n + 1), row(2 * n + 1, 1);
    auto box = [&](const cv::Mat& m, const cv::Size& size, bool truncate) {
        cv::Mat r;
        cv::boxFilter(m, r, CV_64F, size, cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
        if (truncate)
            for (int y = 0; y < r.rows; ++y)
                for (int x = 0; x < r.cols; ++x)
                    r.at<double>(y, x) = std::floor(r.at<double>(y, x) + 1e-9);
        return r;
    };
    cv::Mat f;
    src.convertTo(f, CV_64F);
    const cv::Mat mean = box(box(f, column, true), row, true);
    cv::Mat dev2;
    cv::pow(f - mean, 2.0, dev2);
    const cv::Mat variance = box(box(dev2, column, true), row, false);
    int worst = 0;
    double worst_mean = 0.0;
    const cv::Mat plain_mean = box(f, cv::Size(2 * n + 1, 2 * n + 1), false);
    for (int y = 2 * n; y < 60 - 2 * n; ++y)
        for (int x = 2 * n; x < 80 - 2 * n; ++x) {
            const double expected = std::min(255.0, std::trunc(std::sqrt(variance.at<double>(y, x)) * 3.333));
            worst = std::max(worst, static_cast<int>(std::abs(expected - sample(out, x, y, 0))));
            worst_mean = std::max(worst_mean, std::abs(mean.at<double>(y, x) - plain_mean.at<double>(y, x)));
        }
    // The truncated two-pass mean lies below the box mean by less than the
    // two truncations.
    EXPECT_LT(worst_mean, 2.0);
    EXPECT_LE(worst, 1);
}
#endif

} // namespace
