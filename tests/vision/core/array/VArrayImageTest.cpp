// VArray as an image: grey conversion, resizing, letterboxing, rotation and
// quarter turns, constant colours, image files, and the constructors from
// colours, point lists and file names.
#include "vision/core/array/VArray.h"

#include "vision/core/colour/VColourRGB.h"
#include "vision/core/image/VCharCompressedArray.h"
#include "vision/core/image/VImage.h"
#include "vision/core/text/VString.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/transform/VTransform2DAff.h"
#include "vision/geometry/transform/VTransform2DEuc.h"

#include "tests/vision/support/ArrayLayerMat.h"
#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/PictureTools.h"
#include "tests/vision/support/ReportCapture.h"

#include <QImage>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

using namespace TavikVisionLib;
using array_making::matrix;
using array_making::random_cube;

namespace {

// Builds a 1 x 1 array whose three layers hold the channels, so the results can be checked by
// hand.
VArray pixel(double r, double g, double b)
{
    VArray a(1, 1, 3);
    a.set(0, 0, 0, r);
    a.set(0, 0, 1, g);
    a.set(0, 0, 2, b);
    return a;
}

// Copies the elements in storage order. The shape is lost, so tests that use this check rows and
// columns separately.
std::vector<double> image_values(const VArray& a)
{
    return std::vector<double>(a.inq_data_ptr(), a.inq_data_ptr() + a.inq_count());
}

// Each layer through OpenCV in single precision, as the warps run.
cv::Mat layer_float(const VArray& a, int l)
{
    cv::Mat m;
    // Converts into a new matrix, so the OpenCV calls never work on the array's own elements.
    array_making::layer_mat(a, l).convertTo(m, CV_32F);
    return m;
}

// Returns the largest absolute difference over one layer. If the sizes differ it returns 1e30
// before touching any element, which keeps the indexing within the matrix and makes the caller's
// own limit fail too.
double max_difference(const VArray& a, int l, const cv::Mat& m)
{
    EXPECT_EQ(a.inq_no_rows(), m.rows);
    EXPECT_EQ(a.inq_no_cols(), m.cols);
    if (a.inq_no_rows() != m.rows || a.inq_no_cols() != m.cols)
        return 1e30;
    double worst = 0;
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c)
            worst = std::max(worst, std::fabs(a.inq(r, c, l) - double(m.at<float>(r, c))));
    return worst;
}

}  // namespace

TEST(VArrayImage, GreyConversionsOfOnePixel)
{
    const VArray p = pixel(100, 150, 200);
    EXPECT_EQ(p.inq_rgb_to_gray().inq_count(), 1);
    // The query returns a whole number, 140, where the in-place form below keeps the fraction,
    // 140.74. The two forms are therefore not interchangeable, while the fast forms both give 139.
    EXPECT_EQ(p.inq_rgb_to_gray().inq(0), 140.0);
    EXPECT_EQ(p.inq_rgb_to_gray().inq_no_layers(), 1);
    EXPECT_EQ(p.inq_rgb_to_gray_fast().inq(0), 139.0);
    VArray exact = p;
    ASSERT_TRUE(exact.rgb_to_gray());
    EXPECT_EQ(exact.inq_no_layers(), 1);
    EXPECT_NEAR(exact.inq(0), 140.74, 1e-9);
    VArray fast = p;
    ASSERT_TRUE(fast.rgb_to_gray_fast());
    EXPECT_EQ(image_values(fast), std::vector<double>{139.0});
    // The fast form keeps the low byte of each truncated value: 356 counts
    // as 100, -106.7 as 150.
    EXPECT_EQ(pixel(356.9, -106.7, 200).inq_rgb_to_gray_fast().inq(0), 139.0);
}

TEST(VArrayImage, GreyConversionsRefuseOtherShapes)
{
    const VArray grey = matrix(2, 2, {1.5, 2, 3, 4});
    ReportCapture reports;
    // A single-layer array is already grey: the queries return it as it is, without a report. The
    // in-place form changes nothing either, but it returns false and reports.
    EXPECT_EQ(grey.inq_rgb_to_gray(), grey);
    EXPECT_EQ(grey.inq_rgb_to_gray_fast(), grey);
    EXPECT_TRUE(reports.none());
    const char* refusal = "VArray::rgb_to_gray - can only convert arrays of three dimensions\n";
    VArray same = grey;
    EXPECT_FALSE(same.rgb_to_gray());
    EXPECT_EQ(same, grey);
    EXPECT_EQ(reports.single(), refusal);
    // Neither two nor four layers can be converted. The queries answer with an empty array, while
    // the in-place form keeps its input. Each of the three calls adds one refusal, hence the three
    // equal texts.
    for (int layers : {2, 4}) {
        SCOPED_TRACE(layers);
        const VArray odd = random_cube(3, 3, layers, 5);
        // Clears the messages of the previous pass, as the list compared at the end must hold only
        // those of this layer count.
        reports.reset();
        EXPECT_TRUE(odd.inq_rgb_to_gray().inq_is_empty());
        EXPECT_TRUE(odd.inq_rgb_to_gray_fast().inq_is_empty());
        VArray kept = odd;
        EXPECT_FALSE(kept.rgb_to_gray_fast());
        EXPECT_EQ(kept, odd);
        EXPECT_EQ(reports.texts(), QStringList({refusal, refusal, refusal}));
    }
}

// Computes the map from the picture's rectangle to the target rectangle, gives it to OpenCV, and
// expects the same pixels from the resize within a small tolerance.
TEST(VArrayImage, ResizingEqualsOpenCvWarpOfTheFittedMap)
{
    const VArray image = random_cube(23, 31, 3, 7, 0, 255);
    EXPECT_EQ(image.inq_resize(1.0), image);
    struct Case {
        double width, height;
    };
    for (const Case& k : {Case{31 * 1.7, 23 * 1.7}, Case{12.0, 40.0}, Case{31 * 0.4, 23 * 0.4}}) {
        SCOPED_TRACE(k.width);
        VTransform2DAff fit;
        ASSERT_TRUE(fit.compute(VRect(image), VRect(k.width, k.height)));
        // This is the forward map, from picture to result. warpAffine inverts it itself, because
        // WARP_INVERSE_MAP is not set.
        const cv::Matx23d m(fit.a11, fit.a12, fit.x_offset, fit.a21, fit.a22, fit.y_offset);
        // Fractional sizes are rounded up: a scale of 0.4 gives 12.4 x 9.2, so the result has 13
        // columns and 10 rows.
        const cv::Size size(int(std::ceil(k.width)), int(std::ceil(k.height)));
        // Equal ratios use the overload with one scale, others the one with width and height. 12 x
        // 40 takes the second, since 12/31 and 40/23 differ.
        const VArray ours = (k.width / 31 == k.height / 23) ? image.inq_resize(k.width / 31)
                                                              : image.inq_resize(k.width, k.height);
        ASSERT_EQ(ours.inq_no_layers(), 3);
        for (int l = 0; l < 3; ++l) {
            cv::Mat theirs;
            cv::warpAffine(layer_float(image, l), theirs, m, size, cv::INTER_LINEAR | cv::WARP_FILL_OUTLIERS,
                           cv::BORDER_CONSTANT, cv::Scalar::all(0));
            // The tolerance allows for single-precision interpolation on values up to 255; exact
            // equality is not asked for.
            EXPECT_LT(max_difference(ours, l, theirs), 1e-3) << l;
        }
    }
    VArray in_place = image;
    in_place.resize_image(1.0);
    EXPECT_EQ(in_place, image);
    in_place.resize_image(2.0);
    EXPECT_EQ(in_place, image.inq_resize(2.0));
    in_place = image;
    in_place.resize_image(10.0, 8.0);
    EXPECT_EQ(in_place, image.inq_resize(10.0, 8.0));
}

TEST(VArrayImage, LetterboxingFitsTheLongerSideAndCentres)
{
    const VRgb fill(10, 20, 30), background(1, 2, 3);
    // 100 x 200 onto 400 x 400: the width fits at scale 2, rows 100 to 299.
    const VArray wide = VArray::rgb_array(100, 200, fill);
    const VArray boxed = wide.inq_resize(400u, 400u, background);
    ASSERT_EQ(boxed.inq_no_rows(), 400);
    ASSERT_EQ(boxed.inq_no_cols(), 400);
    ASSERT_EQ(boxed.inq_no_layers(), 3);
    const double want_fill[] = {10, 20, 30}, want_background[] = {1, 2, 3};
    for (int l = 0; l < 3; ++l)
        for (int r : {0, 99, 100, 200, 298, 300, 399}) {
            // The scaled picture is 200 rows high, so (400 - 200) / 2 = 100 rows of background lie
            // above it and as many below. Rows 99, 100 and 300 test both borders.
            const bool inside = r >= 100 && r < 300;
            for (int c : {0, 1, 200, 398})
                EXPECT_EQ(boxed.inq(r, c, l), inside ? want_fill[l] : want_background[l]) << r << "," << c;
        }
    // Taller than the canvas: the height fits, the columns are centred.
    const VArray tall = VArray::rgb_array(200, 100, fill).inq_resize(400u, 200u, background);
    // The width comes first in the call, so the canvas has 200 rows and 400 columns. The scale is
    // 1, and the 100 columns start at (400 - 100) / 2 = 150 and end at 249.
    EXPECT_EQ(tall.inq(100, 150, 0), 10.0);
    EXPECT_EQ(tall.inq(100, 249, 0), 10.0);
    EXPECT_EQ(tall.inq(100, 149, 0), 1.0);
    EXPECT_EQ(tall.inq(100, 250, 0), 1.0);
    // A grey picture takes the background's first byte.
    VArray grey = VArray::ones_array(10, 20, 1) * 7.0;
    // The width already fits at scale 1, so the ten rows are centred on rows 5 to 14. Position (0,
    // 0) is background and (10, 10) is picture.
    grey.resize_image(20u, 20u, background);
    ASSERT_EQ(grey.inq_no_layers(), 1);
    EXPECT_EQ(grey.inq(0, 0), 1.0);
    EXPECT_EQ(grey.inq(10, 10), 7.0);

    ReportCapture reports;
    // Two layers are neither grey nor colour, so the result is empty and a report is made.
    EXPECT_TRUE(random_cube(4, 4, 2, 1).inq_resize(8u, 8u, background).inq_is_empty());
    EXPECT_EQ(reports.single(), "VArray::inq_resize -- the input array is not an image");
}

TEST(VArrayImage, QuarterTurnsOfTheListedArray)
{
    // Positive degrees turn clockwise as the array is listed: the rows 1 2 3 and 4 5 6 become 4 1,
    // 5 2 and 6 3 at 90 degrees.
    const VArray a = matrix(2, 3, {1, 2, 3, 4, 5, 6});
    struct Case {
        double degrees;
        int rows, cols;
        std::vector<double> expected;
    };
    // An angle is cut to whole degrees when matched against the quarter turns: 90.7 counts as 90,
    // and 0.9 as 0, which leaves the elements in place.
    const Case cases[] = {
        {90, 3, 2, {4, 1, 5, 2, 6, 3}},    {90.7, 3, 2, {4, 1, 5, 2, 6, 3}},   {-90, 3, 2, {3, 6, 2, 5, 1, 4}},
        {270, 3, 2, {3, 6, 2, 5, 1, 4}},   {180, 2, 3, {6, 5, 4, 3, 2, 1}},   {-180, 2, 3, {6, 5, 4, 3, 2, 1}},
        {0.9, 2, 3, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.degrees);
        const VArray turned = a.inq_rotate_degrees(k.degrees);
        EXPECT_EQ(turned.inq_no_rows(), k.rows);
        EXPECT_EQ(turned.inq_no_cols(), k.cols);
        EXPECT_EQ(image_values(turned), k.expected);
    }
    // Exact turns carry single precision.
    EXPECT_EQ(matrix(1, 1, {0.1}).inq_rotate_degrees(0).inq(0), double(0.1f));
    // Any other whole angle is turned through the warp with the enclosing box.
    const VArray picture = random_cube(12, 9, 1, 3, 0, 255);
    // 360 is not among the exact turns, so it goes through the warp like any other angle instead
    // of returning the picture directly.
    EXPECT_EQ(picture.inq_rotate_degrees(360), picture.inq_rotate(2 * 3.141592653589793, 1));
    // The cut to whole degrees only picks the route. The warp still receives the full 45.5 degrees
    // in radians, not 45.
    EXPECT_EQ(picture.inq_rotate_degrees(45.5), picture.inq_rotate(45.5 * 3.141592653589793 / 180, 1));
    VArray in_place = picture;
    in_place.rotate_degrees(90);
    EXPECT_EQ(in_place, picture.inq_rotate_degrees(90));
}

TEST(VArrayImage, QuarterTurnsEqualOpenCvRotate)
{
    // A turn of 270 degrees clockwise is the same as 90 counterclockwise, so two entries share one
    // OpenCV code.
    const struct {
        double degrees;
        int code;
    } turns[] = {{90, cv::ROTATE_90_CLOCKWISE}, {-90, cv::ROTATE_90_COUNTERCLOCKWISE},
                 {270, cv::ROTATE_90_COUNTERCLOCKWISE}, {180, cv::ROTATE_180}};
    // Single rows, single columns and sides that are not round numbers are included, since these
    // are where a turn done in blocks or with swapped sizes would go wrong.
    for (const array_making::Shape& s : {array_making::Shape{37, 53, 3}, array_making::Shape{1, 70, 1},
                                         array_making::Shape{64, 33, 3}, array_making::Shape{40, 1, 1}}) {
        const VArray a = random_cube(s.rows, s.cols, s.layers, unsigned(s.rows * s.cols), -1e3, 1e3);
        for (const auto& t : turns) {
            SCOPED_TRACE(testing::Message() << s.rows << "x" << s.cols << " by " << t.degrees);
            const VArray ours = a.inq_rotate_degrees(t.degrees);
            ASSERT_EQ(ours.inq_no_layers(), s.layers);
            for (int l = 0; l < s.layers; ++l) {
                cv::Mat theirs;
                cv::rotate(layer_float(a, l), theirs, t.code);
                // The difference has to be exactly zero: a quarter turn only moves elements, and
                // both sides hold the same values in single precision.
                EXPECT_EQ(max_difference(ours, l, theirs), 0.0);
            }
        }
    }
    ReportCapture reports;
    EXPECT_TRUE(random_cube(3, 3, 2, 1).inq_rotate_degrees(90).inq_is_empty());
    EXPECT_FALSE(reports.none());
}

TEST(VArrayImage, RotationBoxModes)
{
    const VArray image = random_cube(20, 40, 3, 9, 0, 255);
    const double quarter = 3.141592653589793 / 2;
    // Box mode 0 keeps the original size, whatever the angle; parts turned outside it are lost.
    const VArray kept = image.inq_rotate(0.3, 0);
    EXPECT_EQ(kept.inq_no_rows(), 20);
    EXPECT_EQ(kept.inq_no_cols(), 40);
    const VArray enclosing = image.inq_rotate(quarter, 1);
    // At a quarter turn the enclosing box of 20 x 40 is 40 x 20. One pixel of slack allows for
    // rounding of the box's sides.
    EXPECT_NEAR(enclosing.inq_no_rows(), 40, 1);
    EXPECT_NEAR(enclosing.inq_no_cols(), 20, 1);
    const VArray inscribed = image.inq_rotate(0.3, 2);
    EXPECT_GT(inscribed.inq_count(), 0);
    // The warp of the rotation about the centre into the array's rectangle
    // or the upright boxes of the turned one.
    VTransform2DEuc turn;
    // Points are given as x, y, so the centre of 20 rows by 40 columns is (20, 10).
    turn.set_rotation_about_point(VPoint2D(20, 10), 0.3);
    EXPECT_EQ(kept, turn.apply_to_image(image, VRect(image)));
    // The box mode is passed on as the argument of inq_aligned_rect: 2 for the inscribed box, 1
    // for the enclosing one. Mode 0 takes the array's own rectangle instead.
    EXPECT_EQ(inscribed, turn.apply_to_image(image, turn.apply(VRect(image)).inq_aligned_rect(2)));
    EXPECT_EQ(image.inq_rotate(0.3, 1), turn.apply_to_image(image, turn.apply(VRect(image)).inq_aligned_rect(1)));
    VArray in_place = image;
    in_place.rotate(0.3, 2);
    EXPECT_EQ(in_place, inscribed);
}

TEST(VArrayImage, ConstantColourAndColourConstructors)
{
    const VArray c = VArray::rgb_array(2, 3, VRgb(10, 20, 30));
    ASSERT_EQ(c.inq_no_layers(), 3);
    EXPECT_EQ(c.inq_no_rows(), 2);
    EXPECT_EQ(c.inq_no_cols(), 3);
    // Walks the six positions row by row, i / 3 being the row and i % 3 the column. Layer l must
    // hold 10 * (l + 1) throughout.
    for (int l = 0; l < 3; ++l)
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(c.inq(i / 3, i % 3, l), 10.0 * (l + 1));

    EXPECT_EQ(image_values(VArray(VRgb(1, 2, 250))), (std::vector<double>{1, 2, 250}));
    // A single colour becomes a 3 x 1 column rather than a pixel of three layers, and a list of
    // colours gets one such column each.
    EXPECT_EQ(VArray(VRgb(1, 2, 250)).inq_no_rows(), 3);
    const VArray colours(std::vector<VRgb>{VRgb(1, 2, 3), VRgb(4, 5, 6)});
    EXPECT_EQ(colours.inq_no_rows(), 3);
    EXPECT_EQ(colours.inq_no_cols(), 2);
    EXPECT_EQ(image_values(colours), (std::vector<double>{1, 4, 2, 5, 3, 6}));

    const std::vector<std::vector<VPoint2D>> lists = {{VPoint2D(1, 2), VPoint2D(3, 4)},
                                                      {},
                                                      {VPoint2D(5, 6), VPoint2D(7, 8), VPoint2D(9, 10)}};
    // The points are joined in list order as columns, x values in the first row and y values in
    // the second. The empty list adds no column, so 2 + 3 points give five.
    const VArray joined(lists);
    EXPECT_EQ(joined.inq_no_rows(), 2);
    EXPECT_EQ(joined.inq_no_cols(), 5);
    EXPECT_EQ(image_values(joined), (std::vector<double>{1, 3, 5, 7, 9, 2, 4, 6, 8, 10}));
    EXPECT_EQ(VArray(std::vector<std::vector<VPoint2D>>{{}, {}}).inq_no_cols(), 0);
}

class VArrayImageFileTest : public FileBytesTest {};

// The same two-coloured picture is loaded in each format by the loader and by the constructor. Red
// in row 0 and blue in row 11 show that the rows run downwards and that layers 0 and 2 are red and
// blue.
TEST_F(VArrayImageFileTest, PicturesLoadRedOnTop)
{
    REQUIRE_CONVERT();
    for (const char* name : {"pic.jpg", "pic.png", "pic.tiff", "pic.tif"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(picture_tools::make_red_over_blue(path(name), 16, 12));
        VArray loaded;
        ASSERT_TRUE(loaded.load_image(VString(path(name))));
        const VArray constructed{VString(path(name))};
        EXPECT_EQ(constructed, loaded);
        ASSERT_EQ(loaded.inq_no_rows(), 12);
        ASSERT_EQ(loaded.inq_no_cols(), 16);
        ASSERT_EQ(loaded.inq_no_layers(), 3);
        // The limits are loose because JPEG does not keep colours exactly, and they are shared by
        // all the formats.
        EXPECT_GT(loaded.inq(0, 5, 0), 200);
        EXPECT_LT(loaded.inq(0, 5, 2), 60);
        EXPECT_LT(loaded.inq(11, 5, 0), 60);
        EXPECT_GT(loaded.inq(11, 5, 2), 200);
    }
    // The program's JPEG reader gives the same orientation.
    VArray jpeg;
    ASSERT_TRUE(jpeg.load_jpg_image_z(VString(path("pic.jpg"))));
    ASSERT_EQ(jpeg.inq_no_rows(), 12);
    EXPECT_GT(jpeg.inq(0, 5, 0), 200);
    EXPECT_GT(jpeg.inq(11, 5, 2), 200);
}

TEST_F(VArrayImageFileTest, PicturesLoadByWhatTheFileHoldsWhateverItsNameSays)
{
    QImage png(4, 2, QImage::Format_RGB32);
    png.fill(qRgb(9, 8, 7));
    for (const char* name : {"png.tif", "png.TIFF"}) {
        SCOPED_TRACE(name);
        // The format is named explicitly, so PNG data is written despite the TIFF ending. A loader
        // that went by the ending alone would fail on it.
        ASSERT_TRUE(png.save(path(name), "PNG"));
        VArray loaded;
        ASSERT_TRUE(loaded.load_image(VString(path(name))));
        EXPECT_EQ(loaded.inq_no_rows(), 2);
        // Layer 2 holds the blue byte of the fill colour, 7. PNG is lossless, so the comparison
        // can be exact.
        EXPECT_EQ(loaded.inq(1, 3, 2), 7.0);
    }
}

TEST_F(VArrayImageFileTest, FailedLoadsReportAndKeepTheArray)
{
    const VArray before = VArray::ones_array(3);
    ReportCapture reports;
    VArray kept = before;
    const VString missing(path("missing.png"));
    EXPECT_FALSE(kept.load_image(missing));
    EXPECT_EQ(kept, before);
    // The reader's reason follows the name.
    EXPECT_TRUE(reports.single().startsWith("VArray::load_image -- Failed to load image: " + path("missing.png")))
        << reports.single().toStdString();
    reports.reset();
    // A constructor has no return value to signal failure, so it leaves an empty array and a
    // report.
    EXPECT_TRUE(VArray(missing).inq_is_empty());
    EXPECT_FALSE(reports.none());

    struct Case {
        const char* name;
        std::string expected;
    };
    // This file exists but is refused for its ending, while a.jpg is never written and fails at
    // loading. The two cases therefore end in different messages.
    put_bytes(path("a.png"), "x");
    // The length 22 covers the four leading bytes and the 18 characters of text after them.
    put_bytes(path("broken.jpg"), QByteArray("\xff\xd8\xff\xe0 not a jpeg at all", 22));
    const Case cases[] = {
        {"a.png", std::string("VArray::load_jpg_image_z -- failed to load image. ") + path("a.png").toStdString() +
                      " is not a .jpg file\n"},
        {"a.jpg", std::string("VArray::load_jpg_image_z -- failed to load image ") + path("a.jpg").toStdString()},
    };
    for (const Case& k : cases) {
        reports.reset();
        EXPECT_FALSE(kept.load_jpg_image_z(VString(path(k.name))));
        EXPECT_EQ(reports.single().toStdString(), k.expected);
    }
    // A damaged JPEG gives false, not an exception.
    EXPECT_FALSE(kept.load_jpg_image_z(VString(path("broken.jpg"))));
    // The same array went through all the failed loads above, so this one check covers every one
    // of them.
    EXPECT_EQ(kept, before);
}

TEST(VArrayImage, CompressedMaskAddsOverItsBoxClippedToTheArray)
{
    VArray mask(30, 30);
    for (int r = 5; r < 12; ++r)
        for (int c = 8; c < 20; ++c)
            mask.set(r, c, 3.0);
    // The corners are given as x, y and the far one is exclusive: columns 8 to 19 and rows 5 to
    // 11, exactly the cells filled above.
    const VCharCompressedArray compressed(mask, VRect(VPoint2D(8, 5), VPoint2D(20, 12)));
    VArray sum = VArray::ones_array(30, 30, 1);
    sum += compressed;
    // Outside its box the mask is zero, so adding only the box must equal adding the whole mask to
    // an array of ones.
    EXPECT_EQ(sum, mask + 1.0);

    // A mask of a larger picture whose box reaches past this array adds only
    // where the array has pixels.
    VArray big(60, 60);
    for (int r = 20; r < 45; ++r)
        for (int c = 25; c < 50; ++c)
            big.set(r, c, 1.0);
    // The box covers rows 20 to 44 and columns 25 to 49, but the target below ends at row 29 and
    // column 29.
    const VCharCompressedArray outside(big, VRect(VPoint2D(25, 20), VPoint2D(50, 45)));
    VArray small(30, 30);
    small += outside;
    // The overlap is rows 20 to 29 by columns 25 to 29, which is 10 * 5 ones. The three positions
    // below test its first corner, its last corner and the row just above it.
    EXPECT_EQ(small.inq_sum_all(), 10.0 * 5.0);
    EXPECT_EQ(small.inq(20, 25), 1.0);
    EXPECT_EQ(small.inq(29, 29), 1.0);
    EXPECT_EQ(small.inq(19, 29), 0.0);
}
