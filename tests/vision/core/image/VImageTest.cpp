// VImage: access, bilinear reading, operators, layers, joins, pads, flips,
// borders and blocks.
#include "vision/core/image/VImage.h"

#include "vision/core/array/VArray.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/rect/VRect.h"

#include "tests/vision/support/ReportCapture.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Values step by 7 and wrap at 256: index 36 holds 253 and index 37 holds 4. As 7 is odd, no value
// repeats within 256 elements, so a misplaced pixel shows in pictures of that size.
VImage counting(int rows, int cols, int layers = 1)
{
    VImage a(rows, cols, layers);
    for (int i = 0; i < a.inq_count(); ++i)
        a.set(i, uint8_t(i * 7 + 1));
    return a;
}

// Copies the values as ints, layer after layer, so that they compare with plain number lists and
// print as numbers when a test fails.
std::vector<int> image_bytes(const VImage& a)
{
    return std::vector<int>(a.inq_data_ptr(), a.inq_data_ptr() + a.inq_count());
}

// One layer of an image as a single-channel matrix over the same bytes.
cv::Mat plane(VImage& a, int l)
{
    // The matrix does not own the bytes: the image must outlive it, and writing to it would change
    // the image.
    return cv::Mat(a.inq_no_rows(), a.inq_no_cols(), CV_8UC1, a.inq_data_ptr(0, 0, l));
}

// Reads through at(), which honours the matrix's row step, so padded matrices and image planes
// give comparable lists.
std::vector<int> mat_bytes(const cv::Mat& m)
{
    std::vector<int> v;
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c)
            v.push_back(m.at<uint8_t>(r, c));
    return v;
}

}  // namespace

TEST(VImage, AddClampsAndChecksPositions)
{
    VImage a(2, 2, 3);
    a.set(0, 0, 0, 10);
    ReportCapture reports;
    // Layers run from 0 to 2, so 3 is refused.
    EXPECT_FALSE(a.add(0, 0, 3, 1.0));
    EXPECT_EQ(reports.single(), "VImage::add(r,c,l) - element exceeds size of array\n");
    // The sum 10 - 0.5 = 9.5 is cut to 9, not rounded.
    EXPECT_TRUE(a.add(0, 0, 0, -0.5));
    EXPECT_EQ(a.inq(0, 0, 0), 9);
    EXPECT_TRUE(a.add(1, 1, 1, 300.0));
    EXPECT_EQ(a.inq(1, 1, 1), 255);
    // Flat index 3 is row 1, column 1 of the first layer. It holds 0, and 0 - 20 stops at 0
    // instead of wrapping.
    EXPECT_TRUE(a.add(3, -20.0));
    EXPECT_EQ(a.inq(3), 0);
    EXPECT_EQ(a.inq_colour_type(), 2);
}

TEST(VImage, BilinearReadingStaysInside)
{
    // Three rows of two: column 0 holds 10, 21, 30 and column 1 holds zeros.
    const unsigned char v[] = {10, 0, 21, 0, 30, 0};
    VImage a(v, 3, 2);
    ReportCapture reports;
    // Doubles are row, then column: halfway between rows 1 and 2 gives (21 + 30) / 2 = 25.5. A
    // point is x, then y, so (0.5, 0.0) lies between the columns and gives (10 + 0) / 2 = 5.
    EXPECT_DOUBLE_EQ(a.inq(1.5, 0.0), 25.5);
    EXPECT_DOUBLE_EQ(a.inq(0.5, 0.0), 15.5);
    EXPECT_DOUBLE_EQ(a.inq(VPoint2D(0.5, 0.0)), 5.0);
    EXPECT_DOUBLE_EQ(a.inq(0.5, 0.5), 7.75);
    EXPECT_TRUE(reports.none());
    // The last readable position is row 2, column 1. Even half a pixel beyond it, or before 0,
    // gives 0 and a report.
    for (auto rc : std::vector<std::pair<double, double>>{{3.0, 0.0}, {2.5, 0.0}, {0.0, 1.5}, {-0.5, 0.0}}) {
        reports.reset();
        EXPECT_EQ(a.inq(rc.first, rc.second), 0.0);
        EXPECT_EQ(reports.single(), "VImage::inq(r,c) - out of bounds\n");
    }
    // The clamped form moves the position to the nearest pixel instead: row 7 becomes 2 and column
    // -3 becomes 0, which holds 30.
    EXPECT_DOUBLE_EQ(a.inq_clamped(7.0, -3.0), 30.0);
}

TEST(VImage, IndicesAndSubscripts)
{
    VImage a(3, 4, 2);
    ReportCapture reports;
    // Subscripts are column, row, layer. With 4 columns, {2, 1} is 1 * 4 + 2 = 6, and layer 1 adds
    // the 12 pixels of layer 0 to make 18.
    EXPECT_EQ(a.inq_sub_to_ind({2, 1}), 6);
    EXPECT_EQ(a.inq_sub_to_ind({2, 1, 1}), 18);
    // The refusal also returns 0, which is a valid index too, so only the report tells them apart.
    EXPECT_EQ(a.inq_sub_to_ind({1, 1, 1, 1}), 0);
    EXPECT_EQ(reports.single(), "VImage::inq_sub_to_ind -- images cannot be more than three dimensions\n");
    EXPECT_EQ(a.inq_ind_to_sub(18), (std::vector<unsigned>{2, 1, 1}));
    EXPECT_TRUE(VImage().inq_ind_to_sub(5).empty());
    EXPECT_EQ(a.inq_index_to_point(6), VPoint2D(2, 1));
}

TEST(VImage, ValueOperatorsClippingAndReductions)
{
    const unsigned char v[] = {0, 5, 200, 255};
    VImage a(v, 2, 2);
    // Comparisons give an image of 0 and 1, not 0 and 255.
    EXPECT_EQ(image_bytes(a > 5.0), (std::vector<int>{0, 0, 1, 1}));
    EXPECT_EQ(image_bytes(a <= 5.0), (std::vector<int>{1, 1, 0, 0}));
    EXPECT_EQ(image_bytes(a == 200.0), (std::vector<int>{0, 0, 1, 0}));
    // The factor acts as 2, and products wrap at 256: 200 * 2 = 400 gives 144 and 255 * 2 = 510
    // gives 254. The same bytes come from b += a below, whereas add() clamps.
    EXPECT_EQ(image_bytes(a * 2.9), (std::vector<int>{0, 10, 144, 254}));
    EXPECT_EQ(image_bytes(a.inq_clip(5, 200)), (std::vector<int>{5, 5, 200, 200}));
    VImage b = a;
    b += a;
    EXPECT_EQ(image_bytes(b), (std::vector<int>{0, 10, 144, 254}));
    ReportCapture reports;
    b -= VImage(1, 1);
    EXPECT_EQ(image_bytes(b), (std::vector<int>{0, 10, 144, 254}));  // nothing read past the smaller image
    EXPECT_FALSE(reports.none());
    EXPECT_EQ(a.inq_max_val(), 255.0);
    EXPECT_EQ(a.inq_arg_max_index(), 3);
    EXPECT_EQ(a.inq_min_position(), VPoint2D(0, 0));
    reports.reset();
    // An empty image has no maximum: the value form returns 0 and the position form a point whose
    // set_flag is false, each with its own report.
    EXPECT_EQ(VImage().inq_max_val(), 0.0);
    EXPECT_FALSE(VImage().inq_max_position().set_flag);
    EXPECT_EQ(reports.texts(), QStringList({"VImage::inq_max_val -- array is empty\n",
                                            "VImage::inq_max_position -- no data to take max of\n"}));
}

TEST(VImage, LayersJoinsAndPads)
{
    VImage grey = counting(5, 8);
    VImage same = grey.inq_layer(0);
    EXPECT_TRUE(same == grey);
    EXPECT_EQ(same.inq_colour_type(), 1);
    ReportCapture reports;
    EXPECT_TRUE(counting(2, 2, 3).inq_layer(3).inq_is_empty());
    EXPECT_EQ(reports.single(), "VImage::inq_layer - index is out of range\n");

    // An empty image takes on the other's shape, so joins can start from nothing.
    EXPECT_TRUE(VImage().inq_concat_below(grey) == grey);
    reports.reset();
    EXPECT_TRUE(grey.inq_concat_below(counting(1, 7)).inq_is_empty());
    EXPECT_EQ(reports.single(), "VImage::inq_concat_below - numbers of columns are not compatible\n");
    // Each layer is joined by itself. Pixel (1, 2, 1) moves from flat index 11 to 14, which a
    // plain append of the bytes would get wrong.
    VImage joined = counting(2, 3, 2).inq_concat_right(counting(2, 1, 2));
    EXPECT_EQ(joined.inq_no_cols(), 4);
    EXPECT_EQ(joined.inq(1, 3, 1), counting(2, 1, 2).inq(1, 0, 1));
    EXPECT_EQ(joined.inq(1, 2, 1), counting(2, 3, 2).inq(1, 2, 1));

    // The first argument is the final number of columns, not the number added; columns 8 and 9 are
    // new and lie on the right.
    VImage padded = grey.inq_pad_cols(10, 255);
    EXPECT_EQ(padded.inq_no_cols(), 10);
    EXPECT_EQ(padded.inq_no_rows(), 5);
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(padded.inq(r, 8), 255);
        EXPECT_EQ(padded.inq(r, 9), 255);
        EXPECT_EQ(padded.inq(r, 7), grey.inq(r, 7));
    }
    EXPECT_TRUE(grey.inq_pad_cols(8, 255) == grey);
    VImage tall = grey.inq_pad_rows(7, 9);
    EXPECT_EQ(tall.inq(6, 0), 9);
    EXPECT_EQ(tall.inq(4, 3), grey.inq(4, 3));
}

TEST(VImage, FlipsBordersAndPadsMatchOpenCv)
{
    VImage a = counting(4, 6, 3);
    // OpenCV's code 0 turns the rows upside down, which is inq_flip_y, and code 1 mirrors the
    // columns, which is inq_flip_x.
    for (int code : {0, 1}) {
        VImage ours = code == 0 ? a.inq_flip_y() : a.inq_flip_x();
        for (int l = 0; l < 3; ++l) {
            cv::Mat flipped;
            cv::flip(plane(a, l), flipped, code);
            EXPECT_EQ(mat_bytes(plane(ours, l)), mat_bytes(flipped)) << code << " " << l;
        }
    }
    // A border of 1 drawn on a 6 x 8 colour image equals the 4 x 6 inside
    // framed by copyMakeBorder with the same constant.
    VImage big(6, 8, 3);
    // Both ends of each range are included: rows 1 to 4 and columns 1 to 6 take the 4 x 6 picture.
    ASSERT_TRUE(big.set_sub_array(1, 4, 1, 6, a));
    const int packed = 11 | (22 << 8) | (33 << 16);
    ASSERT_TRUE(big.set_boundary(1, packed));
    const int value[3] = {11, 22, 33};
    for (int l = 0; l < 3; ++l) {
        cv::Mat expected;
        cv::copyMakeBorder(plane(a, l), expected, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(value[l]));
        EXPECT_EQ(mat_bytes(plane(big, l)), mat_bytes(expected)) << l;
    }

    VImage all(3, 3, 3);
    // Borders of 2 overlap on 3 x 3 pixels, which is allowed and paints the middle as well; the
    // single row of the strip below cannot hold a border of 2.
    ASSERT_TRUE(all.set_boundary(2, packed));
    EXPECT_EQ(all.inq_colour(1, 1), VRgb(11, 22, 33));
    ReportCapture reports;
    VImage strip(1, 5, 3);
    EXPECT_FALSE(strip.set_boundary(2, packed));
    EXPECT_EQ(reports.single(), "VImage::set_boundary -- image not large enough\n");
    reports.reset();
    VImage grey(4, 4);
    EXPECT_FALSE(grey.set_left_boundary(1, packed));
    EXPECT_EQ(reports.single(), "VImage::set_left_boundary -- image must be 3 channel color\n");
}

TEST(VImage, BlockWritesCheckTheirRegion)
{
    VImage a(4, 4, 3);
    ASSERT_TRUE(a.set_sub_array_packed(0, 1, 0, 1, 1 | (2 << 8) | (3 << 16)));
    EXPECT_EQ(a.inq_colour(1, 1), VRgb(1, 2, 3));
    EXPECT_EQ(a.inq_colour(2, 2), VRgb(0, 0, 0));
    const unsigned char rgb[] = {7, 8, 9};
    // A 1 x 3 vector is read as one value per layer and fills the whole block with that colour.
    ASSERT_TRUE(a.set_sub_array(2, 3, 2, 3, VImage(rgb, 1, 3)));
    EXPECT_EQ(a.inq_colour(3, 3), VRgb(7, 8, 9));
    // The rectangle of size 2 centred on (1, 1) covers that pixel, and the new image's zeros
    // overwrite the colour set above.
    ASSERT_TRUE(a.set_sub_array(VRect(VPoint2D(1.0, 1.0), 2.0, 2.0), VImage(2, 2, 3)));
    EXPECT_EQ(a.inq_colour(1, 1), VRgb(0, 0, 0));

    const VImage before = a;
    ReportCapture reports;
    // The refusals in order: a row before the first, a row past the last, an empty range, a source
    // of the wrong size, a turned rectangle and a one-layer target. The final comparison shows
    // that none of them wrote part of a block into a.
    EXPECT_FALSE(a.set_sub_array(-1, 0, 0, 0, VImage(rgb, 1, 3)));
    EXPECT_FALSE(a.set_sub_array(0, 4, 0, 0, uint8_t(5)));
    EXPECT_FALSE(a.set_sub_array(1, 0, 0, 0, uint8_t(5)));
    EXPECT_FALSE(a.set_sub_array(0, 0, 0, 0, VImage(2, 2)));
    EXPECT_FALSE(a.set_sub_array(VRect(VPoint2D(1.0, 1.0), 2.0, 2.0, 0.1), VImage(2, 2, 3)));
    EXPECT_FALSE(VImage(2, 2).set_sub_array_packed(0, 0, 0, 0, 1));
    EXPECT_EQ(reports.texts(),
              QStringList({"VImage::set_sub_array - trying to write outside the image region\n",
                           "VImage::set_sub_array - trying to write outside the image region\n",
                           "VImage::set_sub_array - range of arguments is zero\n",
                           "VImage::set_sub_array -- input must be vector with same number of layers as array or "
                           "matrix the same size as missing region\n",
                           "VImage::set_sub_array -- rectangle is not axis aligned\n",
                           "VImage::set_sub_array -- input array must have three layers\n"}));
    EXPECT_TRUE(a == before);
}
