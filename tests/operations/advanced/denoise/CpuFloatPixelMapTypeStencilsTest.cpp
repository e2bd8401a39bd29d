/*
 * Checks the neighbourhood operations of float images (differences, Laplacian, diffusion,
 * total-variation weights, blur with resize) and their text and TIFF export. The expected results
 * come from hand-worked numbers, from the adjoint identity, from a second implementation of the
 * same operation, or from OpenCV. Outputs of the stencil operations are made in the right size
 * beforehand, often filled with a marker value so that a skipped or a stray write shows. Refused
 * calls return normally and only print, so those tests capture standard output and then look for
 * the untouched marker.
 */
#include "operations/advanced/denoise/CpuFloatPixelMapType.h"

#include "imagefiles/readers/ZTiffImageReader.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"
#include "tests/operations/advanced/denoise/FloatImageTestSupport.h"

#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace float_image_test;

namespace {

using Img = CpuFloatPixelMapType<double>;

// Holds no state; it only carries the value type, so that the typed tests run once for float and
// once for double.
template <class T>
class StencilTypedTest : public ::testing::Test {};
using ValueTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(StencilTypedTest, ValueTypes);

// A 4 x 4 image whose every row (along x) or every column (along y) is the
// line, times the channel number plus one.
Img line_image(const std::vector<double>& line, bool along_y)
{
    return make_image<double>(4, 4, [&](int x, int y, int c) {
        return line[static_cast<size_t>(along_y ? y : x)] * (c < 3 ? c + 1 : 0);
    });
}

// Reads back along the direction of the operator, in column 1 or row 2. The images are constant
// across that direction, so one line stands for the others.
std::vector<double> read_line(const Img& image, bool along_y, int c)
{
    std::vector<double> out;
    for (int k = 0; k < 4; ++k)
        out.push_back(along_y ? at(image, 1, k, c) : at(image, k, 2, c));
    return out;
}

TEST(CpuFloatPixelMapTypeStencilsTest, DifferenceOperatorsOnWorkedLines)
{
    // The expected values are those of channel 0; the loop below scales them for the other
    // channels. The member pointer lets one loop run all operators, which share a signature with a
    // direction and a row band.
    struct Case {
        const char* name;
        std::vector<double> line;
        bool along_y;
        void (Img::*op)(Img&, bool, int, int) const;
        std::vector<double> expected;
    };
    // Along x the forward difference is next minus current, and the last pixel takes its only
    // neighbour: 9 - 16 = -7. Along y it is previous minus current, and the first row takes the
    // next one: 4 - 1 = 3. The alt form swaps these two conventions. The second difference is
    // twice the pixel minus both neighbours, the single neighbour of an end counting twice: 2 x 1
    // - 4 - 4 = -6. In the transposed x case pixel 2 collects 5 - 7 - 7 = -9.
    const std::vector<Case> cases = {
        {"forward x", {1, 4, 9, 16}, false, &Img::forward_difference, {3, 5, 7, -7}},
        {"forward y", {1, 4, 9, 16}, true, &Img::forward_difference, {3, -3, -5, -7}},
        {"transposed x", {3, 5, 7, -7}, false, &Img::forward_difference_transposed, {-3, -2, -9, 14}},
        {"transposed y", {3, 5, 7, -7}, true, &Img::forward_difference_transposed, {2, 5, -14, 7}},
        {"alt x", {1, 4, 9, 16}, false, &Img::forward_difference_alt, {3, -3, -5, -7}},
        {"alt y", {1, 4, 9, 16}, true, &Img::forward_difference_alt, {3, 5, 7, -7}},
        {"second x", {1, 4, 9, 16}, false, &Img::second_difference, {-6, -2, -2, 14}},
        {"second y", {1, 4, 9, 16}, true, &Img::second_difference, {-6, -2, -2, 14}},
    };
    for (const Case& t : cases) {
        const Img image = line_image(t.line, t.along_y);
        Img out(4, 4, ZF_Pixel());
        // Puts 5 into channel 3 as a marker; the operators may write the three colour channels
        // only.
        out = cv::Scalar(0, 0, 0, 5);
        (image.*t.op)(out, t.along_y, -1, -1);
        for (int c = 0; c < 3; ++c) {
            std::vector<double> expected = t.expected;
            for (double& v : expected)
                v *= c + 1;
            // Exact comparison works here because the values are small whole numbers, which double
            // holds without rounding.
            EXPECT_EQ(read_line(out, t.along_y, c), expected) << t.name << " channel " << c;
        }
        EXPECT_EQ(at(out, 2, 2, 3), 5.0) << t.name << " touched channel 3";
    }
}

// <A u, v> = <u, A^T v> for random u and v: the transposed operators are the
// exact adjoints, boundary lines included.
TEST(CpuFloatPixelMapTypeStencilsTest, TransposedOperatorsAreAdjoints)
{
    // The sides differ, 7 and 6, so a mix-up of width and height would break the identity.
    const Img u = random_image<double>(7, 6, 1, -1, 1);
    const Img v = random_image<double>(7, 6, 2, -1, 1);
    Img au(7, 6, ZF_Pixel()), atv(7, 6, ZF_Pixel());
    for (bool along_y : {false, true}) {
        // Without band arguments the operators work on the whole image, which the identity needs:
        // both inner products run over all pixels.
        u.forward_difference(au, along_y);
        v.forward_difference_transposed(atv, along_y);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(channel(au.inner_product(v), c), channel(u.inner_product(atv), c), 1e-12) << along_y;
    }
    u.laplacian(au);
    v.laplacian_transposed(atv);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(channel(au.inner_product(v), c), channel(u.inner_product(atv), c), 1e-12);
}

TEST(CpuFloatPixelMapTypeStencilsTest, LaplacianWeights)
{
    // A single 1 at (3, 2) of a 6 x 5 image: the Laplacian spreads 1/4 to
    // each neighbour, and an edge pixel counts its only neighbour twice.
    Img delta(6, 5, ZF_Pixel());
    // A row stores four values per pixel, so index 4 * 3 is channel 0 of column 3.
    delta.inq_row(2)[4 * 3] = 1;
    Img out(6, 5, ZF_Pixel());
    delta.laplacian(out);
    EXPECT_EQ(at(out, 3, 2, 0), -1.0);
    EXPECT_EQ(at(out, 2, 2, 0), 0.25);
    EXPECT_EQ(at(out, 3, 1, 0), 0.25);
    // A diagonal neighbour gets nothing, as the stencil has only the four direct neighbours and
    // the centre.
    EXPECT_EQ(at(out, 4, 3, 0), 0.0);
    Img corner(6, 5, ZF_Pixel());
    corner.inq_row(0)[4 * 1] = 1; // next to the corner along the top edge
    corner.laplacian(out);
    // The corner has the 1 as its only horizontal neighbour and counts it for the left and the
    // right side: 2 x 1/4 = 0.5. The pixel at (2, 0) has two horizontal neighbours and counts it
    // once.
    EXPECT_EQ(at(out, 0, 0, 0), 0.5);
    EXPECT_EQ(at(out, 2, 0, 0), 0.25);
    EXPECT_EQ(at(out, 1, 1, 0), 0.25);
    EXPECT_EQ(at(out, 1, 0, 0), -1.0);

    // The transpose's worked weights: the corner takes 1/4 of its right and
    // lower neighbours, the pixel right of it 1/2 of the corner.
    auto ramp = make_image<double>(6, 5, [](int x, int y, int) { return 1 + x + 10 * y; });
    // The ramp is 1 + x + 10 y, so the corner is 1 with 2 to its right and 11 below: 0.5 + 2.75 -
    // 1 = 2.25. At (2, 2) the neighbours 22, 24, 13 and 33 average 23, the pixel itself, which
    // gives 0.
    ramp.laplacian_transposed(out);
    EXPECT_DOUBLE_EQ(at(out, 0, 0, 0), 0.25 * 2 + 0.25 * 11 - 1);
    EXPECT_DOUBLE_EQ(at(out, 1, 0, 0), 0.5 * 1 + 0.25 * 3 + 0.25 * 12 - 2);
    EXPECT_DOUBLE_EQ(at(out, 2, 2, 0), 0.25 * (22 + 24 + 13 + 33) - 23);
}

TYPED_TEST(StencilTypedTest, ConstantImagesHaveNoLaplacianDiffusionOrBiharmonic)
{
    const CpuFloatPixelMapType<TypeParam> constant(9, 8, px(5, 6, 7));
    const auto weights = random_image<TypeParam>(9, 8, 3, 0.1, 2);
    CpuFloatPixelMapType<TypeParam> out(9, 8, px(1, 1, 1));
    constant.laplacian(out);
    // The norm covers channel 3 as well, which the colour constructor had set to 0.
    EXPECT_EQ(cv::norm(out.inq_mat(), cv::NORM_INF), 0.0);
    // Sets all four channels to 1, so a colour value that diffusion fails to write would stay
    // visible. The norm of 1 further down then comes from channel 3, which diffusion leaves alone.
    out = 1.0;
    constant.diffusion(out, weights, px(2, 3, 4));
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(at(out, 4, 4, c), 0.0);
    EXPECT_EQ(cv::norm(out.inq_mat(), cv::NORM_INF), 1.0); // channel 3 only
    constant.biharmonic(out, px(1, 2, 3));
    // Looks at a corner pixel, where the border handling of the stencils has to cancel out too.
    EXPECT_EQ(at(out, 0, 7, 2), 0.0);
}

TYPED_TEST(StencilTypedTest, OnePassDiffusionEqualsTheComposedForm)
{
    const auto image = random_image<TypeParam>(11, 9, 4, 0, 255);
    const auto weights = random_image<TypeParam>(11, 9, 5, 0.1, 2);
    CpuFloatPixelMapType<TypeParam> single(11, 9, ZF_Pixel()), composed(11, 9, ZF_Pixel());
    const ZF_Pixel s = px(0.5, 2, 1.5);
    image.diffusion(single, weights, s);
    image.diffusion_from_differences(composed, weights, s);
    // The composed form rounds its intermediate images to the value type.
    const double tolerance = std::is_same<TypeParam, float>::value ? 1e-2 : 1e-9;
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 11; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(at(single, x, y, c), at(composed, x, y, c), tolerance) << x << "," << y;

    // A band is filtered as an image of its own rows.
    CpuFloatPixelMapType<TypeParam> band(11, 9, ZF_Pixel()), sub_out(11, 5, ZF_Pixel());
    // The band end is exclusive: rows 2 to 6 are filtered.
    image.diffusion(band, weights, s, 2, 7);
    CpuFloatPixelMapType<TypeParam> sub(image, 2, 7, 0, 11), sub_weights(weights, 2, 7, 0, 11);
    sub.diffusion(sub_out, sub_weights, s);
    // Rows 2 and 6 are the band's first and last, rows 0 and 4 of the view. They would differ if
    // the band read the image rows next to it instead of applying the border rule at its own
    // edges.
    EXPECT_EQ(at(band, 5, 2, 1), at(sub_out, 5, 0, 1));
    EXPECT_EQ(at(band, 10, 6, 2), at(sub_out, 10, 4, 2));
}

TYPED_TEST(StencilTypedTest, TotalVariationWeights)
{
    const CpuFloatPixelMapType<TypeParam> constant(5, 4, px(3, 3, 3));
    CpuFloatPixelMapType<TypeParam> weight(5, 4, ZF_Pixel()), composed(5, 4, ZF_Pixel());
    constant.tv_weight(weight, px(1, 1, 1));
    constant.tv_weight_from_differences(composed, px(1, 1, 1));
    for (int c = 0; c < 3; ++c) {
        // A constant image has neither differences nor a range to scale by, yet the weight must
        // stay finite, at about 0.7071.
        EXPECT_NEAR(at(weight, 2, 2, c), 1 / std::sqrt(2.0), 1e-7);
        // The composed form guards a channel of zero range the same way.
        EXPECT_NEAR(at(composed, 2, 2, c), 1 / std::sqrt(2.0), 1e-7);
    }

    const auto image = random_image<TypeParam>(8, 7, 6, 0, 100);
    // The outputs were 5 x 4 for the constant image and have to match the new 8 x 7 image before
    // the calls.
    weight.allocate(8, 7);
    composed.allocate(8, 7);
    image.tv_weight(weight, px(2, 1, 0.5));
    image.tv_weight_from_differences(composed, px(2, 1, 0.5));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(at(weight, x, y, c), at(composed, x, y, c), 1e-5 * at(weight, x, y, c));

    // abs_difference adds a hundredth of the channel's range.
    CpuFloatPixelMapType<TypeParam> d(8, 7, ZF_Pixel()), a(8, 7, ZF_Pixel());
    image.forward_difference(d, false);
    image.abs_difference(a, false);
    ZF_Pixel lo, hi;
    image.min_max(lo, hi);
    // With values between 0 and 100 the range is at most 100, so the added term is at most 1. It
    // keeps the result above zero where neighbours are equal.
    EXPECT_NEAR(at(a, 3, 3, 1), std::fabs(at(d, 3, 3, 1)) + 0.01 * (hi.green - lo.green), 1e-4);
}

TEST(CpuFloatPixelMapTypeStencilsTest, SmallImagesAndBandsAreRefused)
{
    QuietWarnings quiet;
    // One side under 4 is enough for a refusal: the height of 5 would do, the width of 3 does not.
    const Img small(3, 5, px(1, 2, 3));
    Img out(3, 5, px(-1, -1, -1));
    testing::internal::CaptureStdout();
    small.laplacian(out);
    small.forward_difference(out, false);
    small.forward_difference_transposed(out, true);
    small.diffusion(out, small, px(1, 1, 1));
    small.tv_weight(out, px(1, 1, 1));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("under 4 x 4"), std::string::npos);
    EXPECT_EQ(at(out, 1, 1, 0), -1.0);

    const Img tall(6, 6, px(1, 2, 3));
    Img tall_out(6, 6, px(-1, -1, -1));
    testing::internal::CaptureStdout();
    // The limit also holds for bands: rows 2 to 4 and rows 0 to 2 are three rows each, although
    // the image has six.
    tall.laplacian_transposed(tall_out, 2, 5);
    tall.second_difference(tall_out, true, 0, 3);
    EXPECT_FALSE(testing::internal::GetCapturedStdout().empty());
    EXPECT_EQ(at(tall_out, 1, 3, 0), -1.0);
}

TYPED_TEST(StencilTypedTest, BlurResize)
{
    const auto image = random_image<TypeParam>(20, 16, 8, 0, 255);
    CpuFloatPixelMapType<TypeParam> plain(10, 8, ZF_Pixel());
    // A kernel size of 0 leaves out the blur, so the result must equal OpenCV's bilinear resize
    // exactly.
    image.blur_resize(plain, 1.0, 0);
    cv::Mat reference;
    cv::resize(image.inq_mat(), reference, cv::Size(10, 8), 0, 0, cv::INTER_LINEAR);
    EXPECT_EQ(cv::norm(plain.inq_mat(), reference, cv::NORM_INF), 0.0);

    // Blurring a constant keeps it away from the border (the outside is 0),
    // and an even kernel size grows to the next odd one.
    const CpuFloatPixelMapType<TypeParam> constant(24, 24, px(10, 20, 30));
    CpuFloatPixelMapType<TypeParam> four(24, 24, ZF_Pixel()), five(24, 24, ZF_Pixel());
    constant.blur_resize(four, 1.5, 4);
    constant.blur_resize(five, 1.5, 5);
    EXPECT_NEAR(at(five, 12, 12, 1), 20.0, 1e-4);
    EXPECT_LT(at(five, 0, 0, 1), 20.0);
    EXPECT_EQ(cv::norm(four.inq_mat(), five.inq_mat(), cv::NORM_INF), 0.0);

    // 15 x 15 is more than the list holds: the same blur through the dense
    // kernel.
    QuietWarnings quiet;
    testing::internal::CaptureStdout();
    CpuFloatPixelMapType<TypeParam> big(24, 24, ZF_Pixel());
    constant.blur_resize(big, 4.0, 15);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("maxpsfvals"), std::string::npos);
    // A kernel of 15 reaches 7 pixels to each side. Around column and row 12 it stays within 5 to
    // 19 and sees only the constant, whereas at column 0 part of it falls on the zero outside.
    EXPECT_NEAR(at(big, 12, 12, 2), 30.0, 1e-3);
    EXPECT_LT(at(big, 0, 12, 2), 30.0);
    EXPECT_EQ(at(big, 5, 5, 3), 0.0);
}

TEST(CpuFloatPixelMapTypeStencilsTest, SaveAsciiWritesOneFilePerChannelTopRowFirst)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Row 0 holds 1, 2 and row 1 holds 3, 4, times 1, 10 or 100 by channel. The extra 0.5 in
    // channel 2 shows that fractions are kept.
    const auto image = make_image<float>(2, 2, [](int x, int y, int c) { return (1 + x + 2 * y) * std::pow(10.0, c) + (c == 2 ? 0.5 : 0); });
    testing::internal::CaptureStdout();
    image.save_ascii(QDir(dir.path()).filePath("a.txt").toStdString(), 0, 2);
    const std::string printed = testing::internal::GetCapturedStdout();
    // One progress mark per ten rows of each channel, then the timing.
    EXPECT_EQ(printed.rfind("***\nsaving ascii took ", 0), 0u);
    EXPECT_NE(printed.find("milliseconds\n"), std::string::npos);

    // The file number runs against the channel number: channel 0 goes to a2, channel 2 to a0. A
    // row ends with a comma before its line break.
    const std::vector<std::pair<const char*, const char*>> files = {
        {"a2.txt", "1.000000000000000e+00,2.000000000000000e+00,\n3.000000000000000e+00,4.000000000000000e+00,\n"},
        {"a1.txt", "1.000000000000000e+01,2.000000000000000e+01,\n3.000000000000000e+01,4.000000000000000e+01,\n"},
        {"a0.txt", "1.005000000000000e+02,2.005000000000000e+02,\n3.005000000000000e+02,4.005000000000000e+02,\n"},
    };
    for (const auto& f : files) {
        QFile file(QDir(dir.path()).filePath(f.first));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << f.first;
        EXPECT_EQ(file.readAll().toStdString(), f.second) << f.first;
    }

    // A file that cannot be opened ends the export silently.
    testing::internal::CaptureStdout();
    // The folder does not exist, so opening fails; neither progress marks nor the timing may be
    // printed.
    image.save_ascii(QDir(dir.path()).filePath("missing/b.txt").toStdString(), 0, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(CpuFloatPixelMapTypeStencilsTest, SaveTiffWritesSixteenBitsUpright)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Top row full scale, the rest 1 so the file shows which way up.
    const auto image = make_image<float>(3, 4, [](int, int y, int) { return y == 0 ? 255.0 : 1.0; });
    const QString path = QDir(dir.path()).filePath("f.tif");
    // With gain 1 and offset 0 the values are widened by 257: 255 becomes 65535 and 1 becomes 257.
    image.save_tiff(path.toStdString(), 1.0, 0.0);

    // The braces matter: with round brackets this line would declare a function.
    ZTiffImageReader reader{ZFilePath(path)};
    reader.read_info();
    std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
    ASSERT_TRUE(map);
    ASSERT_EQ(map->inq_pixel_type(), bgra16);
    ASSERT_EQ(map->inq_width(), 3);
    ASSERT_EQ(map->inq_height(), 4);
    // The reader stores the file's first scan line last.
    map->flip_vertical();
    for (int y = 0; y < 4; ++y)
        for (int i = 0; i < 12; ++i)
            ASSERT_EQ(reinterpret_cast<const uint16_t*>(map->inq_row(y))[i], y == 0 ? 65535 : 257)
                << "row " << y << " value " << i;
}

} // namespace
