// VImage colours, grey and colour conversion, the colourfulness test,
// bounding rectangles, crops (upright, turned, mirrored), scaling and
// rotation.
#include "vision/core/image/VImage.h"

#include "vision/core/array/VArray.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/transform/VTransform2DAff.h"
#include "vision/geometry/transform/VTransform2DEuc.h"

#include "tests/vision/support/ReportCapture.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

// The standard fixes the sequence mt19937 gives for a seed, so the same arguments yield the same
// picture in each run. The flat index runs through all layers, and the low 8 bits of each draw
// become the value.
VImage random_image(int rows, int cols, int layers, unsigned seed)
{
    std::mt19937 gen(seed);
    VImage image(rows, cols, layers);
    for (int i = 0; i < image.inq_count(); ++i)
        image.set(i, uint8_t(gen() & 0xff));
    return image;
}

VImage pixel(int r, int g, int b)
{
    VImage p(1, 1, 3);
    p.set(0, 0, 0, uint8_t(r));
    p.set(0, 0, 1, uint8_t(g));
    p.set(0, 0, 2, uint8_t(b));
    return p;
}

// Rows of a one-layer image counted from 0, each row's value its number.
VImage numbered_rows(int rows, int cols)
{
    VImage image(rows, cols, 1);
    // The row number is cut to 8 bits, so values stay unique only up to 256 rows; the mirror test
    // needs four.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            image.set(r, c, uint8_t(r));
    return image;
}

// Wraps one layer's bytes in a matrix header with no row padding, which relies on a layer being
// stored row after row. The const_cast is there because the Mat constructor takes a non-const
// pointer; clone() then gives the result its own bytes, so using it never touches the image.
cv::Mat layer_mat(const VImage& image, int l)
{
    return cv::Mat(image.inq_no_rows(), image.inq_no_cols(), CV_8U,
                   const_cast<uint8_t*>(image.inq_data_ptr(0, 0, l)))
        .clone();
}

bool layer_equals(const VImage& image, int l, const cv::Mat& m)
{
    // The sizes are compared first because OpenCV's != throws on matrices of different size. It
    // yields a mask that is nonzero where pixels differ, so a count of 0 means equality.
    return image.inq_no_rows() == m.rows && image.inq_no_cols() == m.cols &&
           cv::countNonZero(layer_mat(image, l) != m) == 0;
}

}  // namespace

TEST(VImageGeometry, GreyConversions)
{
    struct Case {
        int r, g, b;
        int fast, exact;
    };
    // The fast weights 77, 154 and 25 add up to 256, so white stays 255. For (100, 150, 200) the
    // sum is 7700 + 23100 + 5000 = 35800, and 35800 / 256 cuts down to 139. The exact conversion
    // gives 140 there and 254 for white, so the two are not interchangeable.
    const Case cases[] = {{255, 255, 255, 255, 254}, {255, 0, 0, 76, 76}, {100, 150, 200, 139, 140}, {0, 0, 0, 0, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.r << "," << k.g << "," << k.b);
        const VImage p = pixel(k.r, k.g, k.b);
        const VImage fast = p.rgb_to_gray();
        ASSERT_EQ(fast.inq_no_layers(), 1);
        EXPECT_EQ(fast.inq(0), k.fast);
        EXPECT_EQ(fast.inq_colour_type(), 1);
        EXPECT_EQ(p.rgb_to_gray_exact().inq(0), k.exact);
        // Copies, because the in-place forms overwrite their image while p is the source for both.
        VImage a = p, b = p;
        ASSERT_TRUE(a.rgb_to_gray_in_place());
        ASSERT_TRUE(b.rgb_to_gray_exact_in_place());
        EXPECT_EQ(a, fast);
        EXPECT_EQ(b.inq(0), k.exact);
        EXPECT_EQ(b.inq_colour_type(), 1);
    }
    // A whole image against the same formula per pixel.
    const VImage image = random_image(7, 9, 3, 4);
    // A 7 x 9 picture with unequal sides and layers would show swapped rows and columns or a wrong
    // layer offset, which the single pixels above cannot.
    const VImage grey = image.rgb_to_gray();
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 9; ++c)
            EXPECT_EQ(grey.inq(r, c), (77 * image.inq(r, c, 0) + 154 * image.inq(r, c, 1) + 25 * image.inq(r, c, 2)) / 256);
}

TEST(VImageGeometry, GreyConversionsRefuseOtherShapes)
{
    const char* refusal = "VImage::rgb_to_gray - can only convert arrays of three dimensions\n";
    ReportCapture reports;
    const VImage grey = random_image(3, 4, 1, 1);
    // The fast conversion hands back a one-layer image unchanged and an empty one as empty, both
    // without a report. The exact and in-place forms below refuse the same one-layer image.
    EXPECT_EQ(grey.rgb_to_gray(), grey);
    EXPECT_TRUE(VImage().rgb_to_gray().inq_is_empty());
    EXPECT_TRUE(reports.none());
    EXPECT_TRUE(grey.rgb_to_gray_exact().inq_is_empty());
    VImage kept = grey;
    EXPECT_FALSE(kept.rgb_to_gray_in_place());
    EXPECT_FALSE(kept.rgb_to_gray_exact_in_place());
    // A refused in-place conversion leaves the image as it was.
    EXPECT_EQ(kept, grey);
    EXPECT_TRUE(random_image(2, 2, 2, 1).rgb_to_gray().inq_is_empty());
    // Four refusals in call order: the exact form, the two in-place forms and the two-layer image.
    // The exact forms report under the name rgb_to_gray too.
    EXPECT_EQ(reports.texts(), QStringList({refusal, refusal, refusal, refusal}));
}

TEST(VImageGeometry, GreyToColourAndTheColourTest)
{
    const VImage grey = random_image(5, 6, 1, 2);
    const VImage colour = grey.inq_gray_to_rgb();
    ASSERT_EQ(colour.inq_no_layers(), 3);
    EXPECT_EQ(colour.inq_colour_type(), 2);
    for (int l = 0; l < 3; ++l)
        EXPECT_EQ(colour.inq_layer(l), grey);
    // Three equal layers vary along one colour direction only.
    EXPECT_FALSE(colour.inq_is_colour());
    // Independent random layers spread in several colour directions, the opposite of the three
    // equal layers above.
    EXPECT_TRUE(random_image(20, 20, 3, 8).inq_is_colour());
    ReportCapture reports;
    // A one-layer image is simply not colour: the answer is false and nothing is reported.
    EXPECT_FALSE(grey.inq_is_colour());
    EXPECT_TRUE(reports.none());
    EXPECT_TRUE(colour.inq_gray_to_rgb().inq_is_empty());
    EXPECT_EQ(reports.single(), "VImage::gray to rgb - can only convert grayscale arrays\n");
    // The in-place form returns true here, where three layers are refused and the image ends up
    // empty, and false for the grey image that becomes three layers.
    VImage in_place = colour;
    EXPECT_TRUE(in_place.gray_to_rgb());
    EXPECT_TRUE(in_place.inq_is_empty());
    in_place = grey;
    EXPECT_FALSE(in_place.gray_to_rgb());
    EXPECT_EQ(in_place, colour);
}

TEST(VImageGeometry, ColoursAndMaskedPixels)
{
    VImage image(2, 2, 3);
    // The lowest byte is red, then green, then blue: 0x030201 unpacks to (1, 2, 3).
    image.set_packed(0, 0, 0x030201);
    image.set_packed(0, 1, 0x060504);
    image.set_packed(1, 0, 0x090807);
    image.set_packed(1, 1, 0x0c0b0a);
    const std::vector<VRgb> all = image.inq_colours();
    EXPECT_EQ(all, (std::vector<VRgb>{VRgb(1, 2, 3), VRgb(4, 5, 6), VRgb(7, 8, 9), VRgb(10, 11, 12)}));
    // Position (0, 0) is left unset and counts as not selected. inq_colours keeps values above 0,
    // so 1.0 and 0.5 select (4, 5, 6) and (10, 11, 12) while -1.0 drops (7, 8, 9).
    VArray mask(2, 2);
    mask.set(0, 1, 1.0);
    mask.set(1, 0, -1.0);
    mask.set(1, 1, 0.5);
    EXPECT_EQ(image.inq_colours(mask), (std::vector<VRgb>{VRgb(4, 5, 6), VRgb(10, 11, 12)}));
    EXPECT_TRUE(VImage(2, 2, 1).inq_colours().empty());

    // One column per kept pixel; a negative mask value keeps its pixel too.
    const VArray pixels = image.inq_masked_pixels(mask);
    ASSERT_EQ(pixels.inq_no_rows(), 3);
    ASSERT_EQ(pixels.inq_no_cols(), 3);
    // Rows are red, green and blue; columns follow the kept pixels row by row. The first column 4,
    // 5, 6 is the pixel at (0, 1).
    const double expected[3][3] = {{4, 7, 10}, {5, 8, 11}, {6, 9, 12}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(pixels.inq(r, c), expected[r][c]);
}

TEST(VImageGeometry, BoundingRectangles)
{
    VImage image(10, 12, 3);
    EXPECT_EQ(image.inq_bounding_rect(), VRect(0.0, 0.0));
    EXPECT_EQ(image.inq_bounding_rect().width, 0.0);
    // A nonzero value in any one layer is enough. Row 3, column 4 becomes x = 4, y = 3, and the
    // extent is the difference of pixel positions, so a single pixel has width and height 0.
    image.set(3, 4, 2, 9);
    const VRect one = image.inq_bounding_rect();
    EXPECT_EQ(one.centre, VPoint2D(4, 3));
    EXPECT_EQ(one.width, 0.0);
    EXPECT_EQ(one.height, 0.0);
    // Row 8, column 1 widens the box to x 1 to 4 and y 3 to 8; the value 1 already counts.
    image.set(8, 1, 0, 1);
    const VRect two = image.inq_bounding_rect();
    EXPECT_EQ(two.inq_min_x(), 1.0);
    EXPECT_EQ(two.inq_max_x(), 4.0);
    EXPECT_EQ(two.inq_min_y(), 3.0);
    EXPECT_EQ(two.inq_max_y(), 8.0);
    EXPECT_EQ(two.angle, 0.0);
}

TEST(VImageGeometry, ClipsToRectangles)
{
    const VImage image = random_image(6, 8, 3, 3);
    // Upright and partly outside: the outside part is 0.
    VRect r;
    // The rectangle covers columns 5 to 9 and rows -2 to 1 of a picture with 8 columns and 6 rows.
    r.set_from_top_left(VPoint2D(5, -2), 5, 4);
    const VImage cut = image.inq_clip_to_rect(r);
    ASSERT_EQ(cut.inq_no_rows(), 4);
    ASSERT_EQ(cut.inq_no_cols(), 5);
    ASSERT_EQ(cut.inq_no_layers(), 3);
    for (int l = 0; l < 3; ++l)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 5; ++j) {
                // Only columns 5, 6 and 7 exist, hence j < 3, and the first two rows lie above the
                // picture, hence i >= 2.
                const bool inside = i >= 2 && j < 3;
                EXPECT_EQ(cut.inq(i, j, l), inside ? image.inq(i - 2, 5 + j, l) : 0) << i << "," << j;
            }
    // Turned: resampled through the fitted Euclidean map into a box of its
    // size.
    const VRect turned(VPoint2D(4, 3), 4, 2, 0.4);
    VTransform2DEuc fit;
    fit.compute(turned, VRect(4.0, 2.0));
    EXPECT_EQ(image.inq_clip_to_rect(turned), fit.apply_to_image(image, VRect(4.0, 2.0)));

    // With 1 as second argument the content is not turned upright: the default map is applied over
    // the upright box that inq_aligned_rect(1) gives for the turned rectangle.
    EXPECT_EQ(image.inq_clip_to_rect(turned, 1), VTransform2DEuc().apply_to_image(image, turned.inq_aligned_rect(1)));
    ReportCapture reports;
    EXPECT_TRUE(image.inq_clip_to_rect(turned, 0).inq_is_empty());
    EXPECT_EQ(reports.single(), "VImage::inq_clip_to_rect -- makes no sense to clip to the original\n");
}

TEST(VImageGeometry, MirroredClipsReflectOnBothSides)
{
    const VImage rows = numbered_rows(4, 3);
    struct Case {
        double top;
        std::vector<int> source_rows;
    };
    // The pattern 0 1 2 3 3 2 1 0 0 1 ... continues both ways.
    const Case cases[] = {{2, {2, 3, 3, 2}}, {-2, {1, 0, 0, 1}}, {-5, {3, 3, 2, 1, 0, 0}}, {6, {1, 0, 0, 1, 2, 3}}};
    // The edge row is repeated, so four rows give a period of 8. From top -5, rows -5 to 0 read 3,
    // 3, 2, 1, 0, 0; from top 6, rows 6 to 11 read 1, 0, 0, 1, 2, 3.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.top);
        VRect r;
        r.set_from_top_left(VPoint2D(0, k.top), 2, double(k.source_rows.size()));
        const VImage patch = rows.inq_clip_to_rect_mirrored(r);
        ASSERT_EQ(patch.inq_no_rows(), int(k.source_rows.size()));
        for (int i = 0; i < patch.inq_no_rows(); ++i)
            EXPECT_EQ(patch.inq(i, 1), k.source_rows[size_t(i)]) << i;
    }
    // Columns mirror the same way, in every layer.
    const VImage colour = random_image(3, 4, 3, 6);
    VRect r;
    r.set_from_top_left(VPoint2D(-1, 0), 6, 2);
    VImage patch = colour;
    patch.clip_to_rect_mirrored(r);
    ASSERT_EQ(patch.inq_no_cols(), 6);
    // Columns -1 to 4 of a picture with columns 0 to 3: one step past either edge reads the edge
    // column again.
    const int source_cols[] = {0, 0, 1, 2, 3, 3};
    for (int l = 0; l < 3; ++l)
        for (int j = 0; j < 6; ++j)
            EXPECT_EQ(patch.inq(1, j, l), colour.inq(1, source_cols[j], l));
    // With nothing to reflect the result is empty.
    EXPECT_TRUE(VImage().inq_clip_to_rect_mirrored(r).inq_is_empty());
}

TEST(VImageGeometry, ScalingEqualsOpenCvWarpOfTheFittedMap)
{
    const VImage image = random_image(21, 34, 3, 12);
    EXPECT_EQ(image.inq_scaled(1.0), image);
    for (double factor : {1.6, 0.35}) {
        SCOPED_TRACE(factor);
        VTransform2DAff fit;
        // The expected map is fitted from the picture's own rectangle to the scaled one, so it
        // includes whatever offset the rectangles' coordinates bring, not just the factor.
        ASSERT_TRUE(fit.compute(image.inq_rect(), VRect(34 * factor, 21 * factor)));
        const cv::Matx23d m(fit.a11, fit.a12, fit.x_offset, fit.a21, fit.a22, fit.y_offset);
        // Broken sizes round up: 1.6 gives 54.4 x 33.6 and so 55 x 34 pixels, and 0.35 gives 11.9
        // x 7.35 and so 12 x 8.
        const cv::Size size(int(std::ceil(34 * factor)), int(std::ceil(21 * factor)));
        const VImage ours = image.inq_scaled(factor);
        ASSERT_EQ(ours.inq_no_layers(), 3);
        for (int l = 0; l < 3; ++l) {
            cv::Mat theirs;
            // Without WARP_INVERSE_MAP OpenCV takes m as the map from source to target and inverts
            // it itself, which fits the direction of the map above.
            cv::warpAffine(layer_mat(image, l), theirs, m, size, cv::INTER_LINEAR | cv::WARP_FILL_OUTLIERS,
                           cv::BORDER_CONSTANT, cv::Scalar::all(0));
            cv::Mat difference;
            // absdiff, since subtracting 8-bit matrices cuts negative differences to 0 and would
            // hide half the errors. One grey level of difference is accepted.
            cv::absdiff(layer_mat(ours, l), theirs, difference);
            double worst = 0;
            cv::minMaxLoc(difference, nullptr, &worst);
            EXPECT_LE(worst, 1.0) << l;
        }
    }
    // The argument is the new width: 34 to 68 columns doubles the picture, so 21 rows become 42.
    EXPECT_EQ(image.inq_scaled_to(68).inq_no_cols(), 68);
    EXPECT_EQ(image.inq_scaled_to(68).inq_no_rows(), 42);
    // inq_resized takes the width first.
    EXPECT_EQ(image.inq_resized(10, 5).inq_no_cols(), 10);
    VImage in_place = image;
    in_place.scale(1.0);
    EXPECT_EQ(in_place, image);
    in_place.scale(0.5);
    EXPECT_EQ(in_place, image.inq_scaled(0.5));
    in_place = image;
    in_place.resize(9, 4);
    EXPECT_EQ(in_place, image.inq_resized(9, 4));
    in_place = image;
    in_place.scale_to(17);
    EXPECT_EQ(in_place, image.inq_scaled_to(17));
}

TEST(VImageGeometry, QuarterTurnsEqualOpenCvRotate)
{
    // Rows 1 2 3 and 4 5 6; a positive angle turns clockwise, so the first column, read upwards,
    // becomes the first row 4 1.
    const unsigned char v[] = {1, 2, 3, 4, 5, 6};
    const VImage small(v, 2, 3);
    const VImage turned = small.inq_rotated_degrees(90);
    ASSERT_EQ(turned.inq_no_rows(), 3);
    ASSERT_EQ(turned.inq_no_cols(), 2);
    // The first row is the first column read from the bottom up.
    EXPECT_EQ(turned.inq(0, 0), 4);
    EXPECT_EQ(turned.inq(0, 1), 1);
    // Half a degree is near enough to no turn that the pixels come back unchanged.
    EXPECT_EQ(small.inq_rotated_degrees(0.5), small);

    // 90.9 must give the exact quarter turn, without resampling, and 270 must equal -90.
    const struct {
        double degrees;
        int code;
    } turns[] = {{90, cv::ROTATE_90_CLOCKWISE}, {90.9, cv::ROTATE_90_CLOCKWISE}, {-90, cv::ROTATE_90_COUNTERCLOCKWISE},
                 {270, cv::ROTATE_90_COUNTERCLOCKWISE}, {180, cv::ROTATE_180}, {-180, cv::ROTATE_180}};
    const VImage image = random_image(13, 29, 3, 21);
    for (const auto& t : turns) {
        SCOPED_TRACE(t.degrees);
        const VImage ours = image.inq_rotated_degrees(t.degrees);
        for (int l = 0; l < 3; ++l) {
            cv::Mat theirs;
            cv::rotate(layer_mat(image, l), theirs, t.code);
            EXPECT_TRUE(layer_equals(ours, l, theirs)) << l;
        }
    }
    // An angle away from the quarter turns goes through the general rotation, in radians and with
    // frame 1.
    EXPECT_EQ(image.inq_rotated_degrees(30), image.inq_rotated(30 * 3.141592653589793 / 180, 1));
}

TEST(VImageGeometry, RotationFrames)
{
    const VImage image = random_image(20, 30, 1, 5);
    VTransform2DEuc turn;
    // The turn is about the middle of the picture: 30 columns and 20 rows give x = 15, y = 10.
    turn.set_rotation_about_point(VPoint2D(15, 10), 0.5);
    // Frame 0 keeps the picture's own rectangle, so corners that turn out of it are lost.
    EXPECT_EQ(image.inq_rotated(0.5, 0), turn.apply_to_image(image, image.inq_rect()));
    const VImage enclosing = image.inq_rotated(0.5, 1);
    EXPECT_EQ(enclosing, turn.apply_to_image(image, turn.apply(image.inq_rect()).inq_aligned_rect(1)));
    // The turned picture is about 30 cos 0.5 + 20 sin 0.5 = 35.9 wide, so the enclosing frame must
    // exceed 30 columns.
    EXPECT_GT(enclosing.inq_no_cols(), 30);
    const VImage inscribed = image.inq_rotated(0.5, 2);
    EXPECT_EQ(inscribed, turn.apply_to_image(image, turn.apply(image.inq_rect()).inq_aligned_rect(2)));
    VImage in_place = image;
    in_place.rotate(0.5, 2);
    EXPECT_EQ(in_place, inscribed);
}
