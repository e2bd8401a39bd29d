/*
 * Runs the overloads of VConvolve2D on the same random data and compares each result with
 * cv::filter2D, to within 1e-12. The overloads differ in how they take the kernel and where they
 * put the result: an array, a plain buffer or a returned copy. Smaller tests then cover byte
 * images, kernels whose results can be worked out by hand, and outputs of the wrong size.
 */
#include "vision/framework/filtering/VConvolve2D.h"

#include "vision/core/image/VImage.h"

#include "tests/vision/support/ArrayLayerMat.h"
#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

using namespace TavikVisionLib;
using array_making::layer_mat;
using array_making::random_cube;

namespace {

// OpenCV's correlation with the kernel turned by half a turn is this
// convolution: zero outside, the anchor at (columns / 2, rows / 2).
cv::Mat reference(const cv::Mat& input, const VArray& kernel)
{
    cv::Mat k = layer_mat(kernel, 0).clone();
    cv::Mat flipped;
    cv::flip(k, flipped, -1);
    cv::Mat out;
    // With an even side the kernel has no middle, so the anchor decides the shift. For 4 columns
    // the anchor is 2: output column c gathers input columns c - 2 to c + 1, and kernel column 0
    // meets column c + 1.
    cv::filter2D(input, out, CV_64F, flipped, cv::Point(kernel.inq_no_cols() / 2, kernel.inq_no_rows() / 2), 0.0,
                 cv::BORDER_CONSTANT);
    return out;
}

double largest_difference(const VArray& a, int layer, const cv::Mat& m)
{
    double worst = 0.0;
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c)
            worst = std::max(worst, std::abs(a.inq(r, c, layer) - m.at<double>(r, c)));
    return worst;
}

struct KernelShape {
    int rows, cols;
};
// Even and unequal sides expose a misplaced anchor or swapped rows and columns, which odd square
// kernels would hide.
const KernelShape kernel_shapes[] = {{3, 3}, {5, 5}, {1, 7}, {4, 4}, {3, 6}, {7, 2}};

}  // namespace

TEST(VConvolve2DTest, EveryFormMatchesOpenCvFilteringWithTheTurnedKernel)
{
    unsigned seed = 1;
    for (const array_making::Shape& shape : array_making::comparison_shapes) {
        for (int layers : {1, 3}) {
            for (const KernelShape& ks : kernel_shapes) {
                SCOPED_TRACE(testing::Message() << shape.rows << "x" << shape.cols << "x" << layers << " kernel "
                                                << ks.rows << "x" << ks.cols);
                // The seed moves on with each cube, so input and kernel change from case to case.
                const VArray input = random_cube(shape.rows, shape.cols, layers, seed++);
                const VArray kernel = random_cube(ks.rows, ks.cols, 1, seed++, -2.0, 2.0);
                // Layer 0 alone gives the reference, also for three layers, because the
                // convolution reads just the first one.
                const cv::Mat expected = reference(layer_mat(input, 0), kernel);

                // The caller supplies the output at the size of the input; another size is
                // refused, as the last test shows.
                VArray out = VArray::zeros_array(shape.rows, shape.cols, 1);
                ASSERT_TRUE(VConvolve2D(input, kernel, out));
                EXPECT_LE(largest_difference(out, 0, expected), 1e-12);

                std::vector<double> buffer(size_t(shape.rows) * shape.cols);
                // This form takes columns before rows, for the picture and the kernel alike, and
                // fills a buffer of rows x columns values.
                VConvolve2D(input.inq_data_ptr(), shape.cols, shape.rows, kernel.inq_data_ptr(), ks.cols, ks.rows,
                            buffer.data());
                EXPECT_LE(largest_difference(VArray(buffer.data(), shape.rows, shape.cols), 0, expected), 1e-12);

                // One number gives the side in this form, so it applies to square kernels.
                if (ks.rows == ks.cols && (ks.rows == 3 || ks.rows == 5)) {
                    VArray fixed = VArray::zeros_array(shape.rows, shape.cols, 1);
                    ASSERT_TRUE(VConvolve2D(input, kernel.inq_data_ptr(), ks.rows, fixed));
                    EXPECT_LE(largest_difference(fixed, 0, expected), 1e-12);
                }
                if (ks.rows == 3 && ks.cols == 3) {
                    // The returning form replaces the first layer only.
                    const VArray whole = VConvolve2D(input, kernel.inq_data_ptr());
                    ASSERT_EQ(whole.inq_no_layers(), layers);
                    EXPECT_LE(largest_difference(whole, 0, expected), 1e-12);
                    for (int l = 1; l < layers; ++l)
                        EXPECT_TRUE(array_making::layer_equals(whole, l, layer_mat(input, l)));
                    VConvolve2D(input.inq_data_ptr(), shape.cols, shape.rows, kernel.inq_data_ptr(), buffer.data());
                    EXPECT_LE(largest_difference(VArray(buffer.data(), shape.rows, shape.cols), 0, expected), 1e-12);
                }
            }
        }
    }
}

TEST(VConvolve2DTest, BytesCountAsTheirValues)
{
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> level(0, 255);
    VImage image(23, 31, 3);
    for (int l = 0; l < 3; ++l)
        for (int r = 0; r < 23; ++r)
            for (int c = 0; c < 31; ++c)
                image.set(r, c, l, uint8_t(level(gen)));
    cv::Mat grey(23, 31, CV_64F);
    for (int r = 0; r < 23; ++r)
        for (int c = 0; c < 31; ++c)
            grey.at<double>(r, c) = image.inq(r, c, 0);
    const VArray kernel3 = random_cube(3, 3, 1, 11, -1.0, 1.0);
    // Five rows by four columns: the pointer form below therefore gets 4 before 5.
    const VArray kernel5 = random_cube(5, 4, 1, 12, -1.0, 1.0);

    VArray out = VArray::zeros_array(23, 31, 1);
    ASSERT_TRUE(VConvolve2D(image, kernel5, out));
    EXPECT_LE(largest_difference(out, 0, reference(grey, kernel5)), 1e-12);
    // The array still holds the result for kernel5, so this call passes only if it overwrites the
    // old values.
    ASSERT_TRUE(VConvolve2D(image, kernel3.inq_data_ptr(), out));
    const cv::Mat expected3 = reference(grey, kernel3);
    EXPECT_LE(largest_difference(out, 0, expected3), 1e-12);

    const VArray whole = VConvolve2D(image, kernel3.inq_data_ptr());
    ASSERT_EQ(whole.inq_no_layers(), 3);
    EXPECT_LE(largest_difference(whole, 0, expected3), 1e-12);
    // Unlike double input, whose later layers are carried over, a byte image comes back with zeros
    // in them.
    EXPECT_TRUE(whole.inq_layer(1).inq_is_zero());
    EXPECT_TRUE(whole.inq_layer(2).inq_is_zero());

    std::vector<double> buffer(23 * 31);
    VConvolve2D(image.inq_data_ptr(), 31, 23, kernel5.inq_data_ptr(), 4, 5, buffer.data());
    EXPECT_LE(largest_difference(VArray(buffer.data(), 23, 31), 0, reference(grey, kernel5)), 1e-12);
    VConvolve2D(image.inq_data_ptr(), 31, 23, kernel3.inq_data_ptr(), buffer.data());
    EXPECT_LE(largest_difference(VArray(buffer.data(), 23, 31), 0, expected3), 1e-12);
}

TEST(VConvolve2DTest, FixedKernelsGiveTheirKnownResults)
{
    VArray ramp(6, 7);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 7; ++c)
            ramp.set(r, c, double(c) + 10.0 * r);

    const double centre[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_TRUE(VConvolve2D(ramp, centre).inq_is_equal(ramp));

    // Weights 1 + 2 + 1 times a difference of 2 across the centre column.
    const double sobelx[9] = {1, 0, -1, 2, 0, -2, 1, 0, -1};
    const VArray derivative = VConvolve2D(ramp, sobelx);
    // The outer ring is left out, because there the zeros beyond the picture enter the difference.
    // A correlation without the half turn would give -8 inside.
    for (int r = 1; r < 5; ++r)
        for (int c = 1; c < 6; ++c)
            EXPECT_DOUBLE_EQ(derivative.inq(r, c), 8.0) << r << "," << c;

    const double corner[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    const VArray shifted = VConvolve2D(ramp, corner);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 7; ++c) {
            // Kernel element (0, 0) meets the pixel below and to the right, so shifted(0, 0) is
            // ramp(1, 1) = 11. The last row and column look outside the picture and get 0.
            const double expected = (r == 5 || c == 6) ? 0.0 : ramp.inq(r + 1, c + 1);
            EXPECT_EQ(shifted.inq(r, c), expected) << r << "," << c;
        }

    const double box[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    VArray single(1, 1);
    single.set(0, 3.0);
    // Just the middle weight lies over the one pixel, the other eight meet zeros: 5 * 3 = 15.
    EXPECT_EQ(VConvolve2D(single, box).inq(0), 15.0);
}

TEST(VConvolve2DTest, AnOutputOfTheWrongSizeIsRefused)
{
    const VArray input = random_cube(4, 5, 1, 3);
    // The swapped size holds the same 20 values as the input, so comparing element counts would
    // not notice it.
    VArray out = VArray::zeros_array(5, 4, 1);
    const double box[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    ReportCapture reports;
    EXPECT_FALSE(VConvolve2D(input, box, 3, out));
    EXPECT_FALSE(VConvolve2D(input, VArray::ones_array(3, 3, 1), out));
    EXPECT_FALSE(VConvolve2D(input, box, 4, out));
    // A refused call must leave the output as it was and give one report, hence three in all.
    EXPECT_TRUE(out.inq_is_zero());
    EXPECT_EQ(reports.texts().size(), 3);
}
