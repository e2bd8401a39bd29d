/*
 * Compares the library's Canny edge maps pixel for pixel with those of cv::Canny. One synthetic
 * picture of whole grey levels feeds both sides, once as a VArray and once as a byte copy. Further
 * checks cover the default settings, colour input and a flat picture.
 */
#include "vision/framework/filtering/VCannyEdges.h"

#include "tests/vision/support/ArrayMaking.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

using namespace TavikVisionLib;

namespace {

// A grey picture with a bright disc, a dark bar and mild noise: edges of
// every direction.
VArray shapes_picture(int rows, int cols, unsigned seed)
{
    VArray noise = array_making::random_cube(rows, cols, 1, seed, -6.0, 6.0);
    VArray picture(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            double v = 60.0;
            // At 90 x 120 the disc has radius 30 about row 45, column 40, and the bar fills
            // columns 81 to 85, so the two do not touch.
            if ((r - rows / 2) * (r - rows / 2) + (c - cols / 3) * (c - cols / 3) < rows * rows / 9)
                v = 200.0;
            if (c > 2 * cols / 3 && c < 2 * cols / 3 + 6)
                v = 15.0;
            // Whole levels from 9 to 206 fit a byte, so as_grey_bytes loses nothing and an exact
            // comparison is fair.
            picture.set(r, c, std::round(v + noise.inq(r, c)));
        }
    return picture;
}

cv::Mat as_grey_bytes(const VArray& picture)
{
    cv::Mat m(picture.inq_no_rows(), picture.inq_no_cols(), CV_8U);
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c)
            m.at<unsigned char>(r, c) = cv::saturate_cast<unsigned char>(picture.inq(r, c));
    return m;
}

bool same_edges(const VArray& edges, const cv::Mat& expected)
{
    if (edges.inq_no_rows() != expected.rows || edges.inq_no_cols() != expected.cols)
        return false;
    for (int r = 0; r < expected.rows; ++r)
        for (int c = 0; c < expected.cols; ++c)
            if (edges.inq(r, c) != double(expected.at<unsigned char>(r, c)))
                return false;
    return true;
}

}  // namespace

TEST(VCannyEdgesTest, MatchesOpenCvWithTheL1Norm)
{
    const VArray picture = shapes_picture(90, 120, 4);
    const cv::Mat grey = as_grey_bytes(picture);
    struct Setting {
        int threshold, ratio, aperture;
    };
    for (const Setting s : {Setting{30, 3, 3}, Setting{10, 2, 3}, Setting{60, 3, 5}}) {
        SCOPED_TRACE(s.threshold);
        cv::Mat expected;
        // The upper threshold is the lower one times the ratio, 30 * 3 = 90 in the first setting;
        // false selects the norm abs(dx) + abs(dy).
        cv::Canny(grey, expected, s.threshold, double(s.threshold) * s.ratio, s.aperture, false);
        // Two empty maps would match as well, so the reference must hold a fair number of edges.
        ASSERT_GT(cv::countNonZero(expected), 50);
        EXPECT_TRUE(same_edges(VCannyEdgeMap(picture, s.threshold, s.ratio, s.aperture), expected));
    }
    cv::Mat defaults;
    cv::Canny(grey, defaults, 30.0, 90.0, 3, false);
    EXPECT_TRUE(same_edges(VCannyEdges().detect(picture), defaults));
    // With just the lower threshold given, the upper one follows at three times its value, 12 * 3
    // = 36.
    cv::Mat lower;
    cv::Canny(grey, lower, 12.0, 36.0, 3, false);
    EXPECT_TRUE(same_edges(VCannyEdges(12).detect(picture), lower));
}

TEST(VCannyEdgesTest, ColourIsMadeGreyFirstAndAFlatPictureHasNoEdges)
{
    VArray colour(50, 70, 3);
    const VArray picture = shapes_picture(50, 70, 9);
    // Scales of 0.6, 0.8 and 1.0 make the layers differ, so the result depends on how they are
    // combined into grey.
    for (int l = 0; l < 3; ++l)
        for (int r = 0; r < 50; ++r)
            for (int c = 0; c < 70; ++c)
                colour.set(r, c, l, std::min(255.0, picture.inq(r, c) * (0.6 + 0.2 * l)));
    const VArray edges = VCannyEdgeMap(colour, 30, 3, 3);
    EXPECT_FALSE(edges.inq_is_zero());
    EXPECT_TRUE(edges.inq_is_equal(VCannyEdgeMap(colour.inq_rgb_to_gray(), 30, 3, 3)));

    VArray flat = VArray::zeros_array(40, 30, 1);
    flat += 128.0;
    const VArray none = VCannyEdges().detect(flat);
    EXPECT_EQ(none.inq_no_rows(), 40);
    EXPECT_EQ(none.inq_no_cols(), 30);
    EXPECT_TRUE(none.inq_is_zero());
}
