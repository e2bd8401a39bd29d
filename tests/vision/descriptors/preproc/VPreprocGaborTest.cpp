// The recursive Gabor filter bank: its coefficients, its steady state on
// constant images, its impulse response against the sampled Gabor kernel,
// and its refusals.
#include "vision/descriptors/preproc/VPreprocGabor.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

using namespace TavikVisionLib;

// Checks VGaborRecursion::of on its own first, then runs whole images through
// VPreprocGabor::compute. That call takes either one deviation and orientation or two vectors
// paired entry by entry, and returns two layers per filter: four pairs give 8 layers, one pair
// gives 2. Filter output is judged by its shape, flat planes or a match with OpenCV's kernel, and
// not by absolute level. Refusals are judged by an empty array together with the exact report
// text.
TEST(VPreprocGaborTest, CoefficientsFollowTheDeviation)
{
    // The two forms of q meet near 3.556.
    EXPECT_NEAR(VGaborRecursion::of(3.556).q, 2.5091, 1e-3);
    // Above 3.556 q is linear in the deviation: 0.9804 * 1.444 + 2.5091 is about 3.925. Below it
    // the quadratic gives about 1.124 for a deviation of 2.
    EXPECT_DOUBLE_EQ(VGaborRecursion::of(5.0).q, 0.9804 * (5.0 - 3.556) + 2.5091);
    EXPECT_DOUBLE_EQ(VGaborRecursion::of(2.0).q, 0.0561 * 4.0 + 0.5784 * 2.0 - 0.2568);
    const VGaborRecursion c = VGaborRecursion::of(3.556);
    EXPECT_NEAR(c.b0, (2.5091 * 2.5091 + 2.21566 * 2.5091 + 3.2037296485) * (2.5091 + 1.1668), 1e-2);
    EXPECT_DOUBLE_EQ(c.b3, -c.q * c.q * c.q / c.b0);
    // The constant is b0 at q = 0, that is 3.2037296485 * 1.1668. Here b0 is about 55.35, so
    // sqrt(B) is about 0.0675.
    EXPECT_DOUBLE_EQ(c.B, std::pow(3.7381117538698008 / c.b0, 2.0));
    // Unit gain at frequency 0 for every deviation: sqrt(B) = 1 + b1 + b2 + b3.
    for (const double sigma : {0.8, 2.0, 3.0, 6.0, 12.0, 18.0, 40.0}) {
        // The first three deviations use the quadratic form of q and the last four the linear one.
        const VGaborRecursion k = VGaborRecursion::of(sigma);
        EXPECT_NEAR(std::sqrt(k.B), 1.0 + k.b1 + k.b2 + k.b3, 1e-9) << sigma;
    }
}

TEST(VPreprocGaborTest, ConstantImagesGiveConstantPlanes)
{
    // Unequal sides, so that a mix-up of rows and columns cannot go unnoticed.
    VArray image(24, 37);
    for (int i = 0; i < image.inq_count(); ++i)
        image.set(i, 5.0);
    VArray sd(4, 1), orientation(4, 1);
    const double sds[] = {3.0, 6.0, 12.0, 18.0};
    for (int i = 0; i < 4; ++i) {
        sd.set(i, sds[i]);
        orientation.set(i, i * M_PI / 5.0);
    }
    VPreprocGabor bank;
    const VArray out = bank.compute(image, sd, orientation, 0.7);
    ASSERT_EQ(out.inq_no_layers(), 8);
    for (int l = 0; l < 8; ++l) {
        // The whole plane is scanned, borders included, so a recursion that starts or ends off its
        // steady state fails here.
        const double* p = out.inq_data_ptr(0, 0, l);
        const auto range = std::minmax_element(p, p + 24 * 37);
        // The tolerance is relative for values above 1 and absolute below, where a plane may lie
        // close to zero.
        EXPECT_NEAR(*range.first, *range.second, 1e-9 * std::max(1.0, std::fabs(*range.second))) << "layer " << l;
    }
}

TEST(VPreprocGaborTest, TheImpulseResponseIsTheGaborKernel)
{
    const int size = 121, centre = 60;
    VArray impulse(size, size);
    impulse.set(centre, centre, 1.0);
    for (const double sigma : {3.0, 6.0}) {
        VPreprocGabor bank;
        const VArray out = bank.compute(impulse, sigma, 0.0, 0.7);
        ASSERT_EQ(out.inq_no_layers(), 2);
        // Four deviations reach 12 or 24 pixels, well inside the 60 between the impulse and the
        // border.
        const int half = int(4 * sigma);
        const cv::Mat kernel =
            cv::getGaborKernel(cv::Size(2 * half + 1, 2 * half + 1), sigma, 0.0, sigma * 0.7, 1.0, 0.0, CV_64F);
        double sxy = 0.0, sxx = 0.0, syy = 0.0;
        for (int r = -half; r <= half; ++r)
            for (int c = -half; c <= half; ++c) {
                // Layer 0 is compared with a kernel of phase 0, the cosine part.
                const double x = *out.inq_data_ptr(centre + r, centre + c, 0);
                const double y = kernel.at<double>(r + half, c + half);
                sxy += x * y;
                sxx += x * x;
                syy += y * y;
            }
        // A normalised correlation ignores the overall scale but not the sign; 1 would be a
        // perfect match.
        EXPECT_GE(sxy / std::sqrt(sxx * syy), 0.98) << sigma;
    }
}

TEST(VPreprocGaborTest, BadInputsAreReportedWithAnEmptyResult)
{
    VPreprocGabor bank;
    VArray image(10, 10);
    {
        ReportCapture reports;
        EXPECT_EQ(bank.compute(image, VArray(4, 1), VArray(5, 1), 0.7).inq_count(), 0);
        EXPECT_EQ(reports.single(),
                  "VPreProcGabor::compute -- the standard deviation and orientations must be vectors of same size\n");
    }
    {
        ReportCapture reports;
        EXPECT_EQ(bank.compute(VArray(10, 10, 3), 3.0, 0.0, 0.7).inq_count(), 0);
        EXPECT_EQ(reports.single(), "VPreprocGabor::compute -- the number of layers must be one\n");
    }
    {
        ReportCapture reports;
        EXPECT_EQ(bank.compute(VArray(), 3.0, 0.0, 0.7).inq_count(), 0);
        EXPECT_EQ(reports.single(), "VPreprocGabor::compute -- the input image is empty");
    }
    // The recursion's start and end need three samples along each direction.
    for (const auto& size : {std::pair<int, int>{2, 10}, {10, 2}, {1, 1}}) {
        ReportCapture reports;
        EXPECT_EQ(bank.compute(VArray(size.first, size.second), 3.0, 0.0, 0.7).inq_count(), 0);
        EXPECT_EQ(reports.single(),
                  "VPreprocGabor::compute -- the input image needs at least three rows and three columns");
    }
    // The smallest accepted image, filtered by the same bank that has just refused the others.
    EXPECT_EQ(bank.compute(VArray(3, 3), 3.0, 0.0, 0.7).inq_no_layers(), 2);
}
