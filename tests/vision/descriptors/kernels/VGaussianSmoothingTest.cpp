// VGaussianSmoothing: the kernel sides derived from sigma, each layer blurred
// like OpenCV's Gaussian blur with a replicated border, a side of 1 copying.
#include "vision/descriptors/kernels/VGaussianSmoothing.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <random>

using namespace TavikVisionLib;

namespace {

VArray random_layers(int rows, int cols, int layers)
{
    // The fixed seed makes the values repeat from run to run.
    std::mt19937 gen(17);
    std::uniform_real_distribution<double> value(0.0, 255.0);
    VArray a(rows, cols, layers);
    for (int i = 0; i < a.inq_count(); ++i)
        a.set(i, value(gen));
    return a;
}

// OpenCV's blur of one layer.
cv::Mat blurred_layer(const VArray& image, int layer, int side, double sigma)
{
    const int rows = image.inq_no_rows(), cols = image.inq_no_cols();
    // Layers are stored one after another, row by row, so layer 2 of a 23 x 31 image starts at 2 *
    // 23 * 31 = 1426. The Mat wraps this memory without copying; the cast is needed for its
    // constructor, and the blur writes to a separate Mat.
    cv::Mat plane(rows, cols, CV_64F, const_cast<double*>(image.inq_data_ptr(layer * rows * cols)));
    cv::Mat out;
    cv::GaussianBlur(plane, out, cv::Size(side, side), sigma, sigma, cv::BORDER_REPLICATE);
    return out;
}

}  // namespace

TEST(VGaussianSmoothingTest, KernelSidesAreOddAndFollowSigma)
{
    // The sides agree with 2.5 sigma cut to a whole number and raised to the next odd one if even:
    // 4.0 gives 10, then 11; 3.0 gives 7.5, then 7.
    const std::pair<double, int> sides[] = {{1.0, 3}, {2.0, 5}, {4.0, 11}, {8.0, 21}, {1.5, 3}, {0.3, 1}, {3.0, 7}};
    for (const auto& [sigma, side] : sides)
        EXPECT_EQ(VGaussianSmoothing::inq_kernel_side(sigma), side) << sigma;
    const VGaussianSmoothing s;
    EXPECT_EQ(s.sigma, 1.0);
    EXPECT_EQ(s.kernel_size, 0);
}

TEST(VGaussianSmoothingTest, EveryLayerIsBlurredAsOpenCVDoesWithReplicatedEdges)
{
    const VArray image = random_layers(23, 31, 3);
    const VGaussianSmoothing s;
    for (double sigma : {1.5, 2.0, 4.0}) {
        SCOPED_TRACE(sigma);
        VArray result;
        s.smooth_with_sigma(result, image, sigma);
        ASSERT_TRUE(result.inq_same_size(image));
        // The side is derived from the sigma passed in, not from the record's own settings.
        const int side = VGaussianSmoothing::inq_kernel_side(sigma);
        for (int l = 0; l < 3; ++l) {
            const cv::Mat expected = blurred_layer(image, l, side, sigma);
            for (int r = 0; r < 23; ++r)
                for (int c = 0; c < 31; ++c)
                    ASSERT_EQ(result.inq(r, c, l), expected.at<double>(r, c));
        }
    }
    // The record's own settings; side 0 lets the blur choose.
    VGaussianSmoothing own;
    // kernel_size stays 0, so OpenCV derives the side from sigma, which need not be the side
    // inq_kernel_side gives.
    own.sigma = 1.2;
    VArray result;
    own.smooth(result, image);
    const cv::Mat expected = blurred_layer(image, 2, 0, 1.2);
    EXPECT_EQ(result.inq(7, 9, 2), expected.at<double>(7, 9));
    // The buffer form works in place on one layer, so layer 2 is copied out and must give the same
    // number as above.
    VArray plane(23, 31);
    std::copy(image.inq_data_ptr(2 * 23 * 31), image.inq_data_ptr(3 * 23 * 31), plane.inq_data_ptr());
    own.smooth_buffer(plane.inq_data_ptr(), 23, 31);
    EXPECT_EQ(plane.inq(7, 9), expected.at<double>(7, 9));
}

TEST(VGaussianSmoothingTest, ASideOfOneCopiesTheImage)
{
    const VArray image = random_layers(9, 8, 2);
    VArray result;
    // A sigma of 0.3 gives side 1, a single weight that leaves the pixels as they are.
    VGaussianSmoothing().smooth_with_sigma(result, image, 0.3);
    EXPECT_TRUE(result.inq_is_equal(image));
    // The buffer call covers 9 * 8 values, the first of the two layers; the comparison spans both.
    VArray plane(image);
    VGaussianSmoothing().smooth_buffer_with_sigma(plane.inq_data_ptr(), 9, 8, 0.3);
    EXPECT_TRUE(plane.inq_is_equal(image));
}
