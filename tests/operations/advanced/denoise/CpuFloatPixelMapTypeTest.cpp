/*
 * Checks the storage, conversions, arithmetic, statistics and geometry of float images with four
 * interleaved channels, for float and for double. Results are compared with worked numbers or with
 * the same operation done by OpenCV on the underlying matrix. Channel 3 is not a colour: several
 * tests plant a marker there or expect a fixed value, since most arithmetic has to leave it alone.
 * Images can share one buffer, so the storage tests follow reference counts and data addresses
 * through copies, views and assignments. Calls with mismatched sizes print a message and write
 * nothing, which is tested by capturing standard output.
 */
#include "operations/advanced/denoise/CpuFloatPixelMapType.h"

#include "foundation/errors/ZException.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"
#include "tests/operations/advanced/denoise/FloatImageTestSupport.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cstring>

using namespace float_image_test;

namespace {

// One pixel of a reference matrix. The element type has to match the matrix type, because OpenCV's
// at reads the memory as whatever type it is given.
template <class T>
using Vec4 = cv::Vec<T, 4>;

// Empty on purpose: the tests need just the value type, float or double, and build their images
// themselves.
template <class T>
class CpuFloatPixelMapTypeTest : public ::testing::Test {};
using ValueTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(CpuFloatPixelMapTypeTest, ValueTypes);

// Each channel c of m times s[c].
cv::Mat times(const cv::Mat& m, const cv::Scalar& s)
{
    // OpenCV multiplies by a scalar channel by channel. The result goes into a fresh matrix, so
    // the operand, often the live buffer of an image, is not changed.
    cv::Mat r;
    cv::multiply(m, s, r);
    return r;
}

// Sets all four channels of all pixels to the value, alpha included. Types other than bgra8 are
// written as 16-bit values, so the value must fit that depth: 257 x 255 = 65535 is the largest.
ZGeneralPixelMap filled_map(int w, int h, int type, int value)
{
    ZGeneralPixelMap map(w, h, type);
    // Goes row by row through inq_row and writes only the 4 * w values of a row, so nothing is
    // assumed about how rows follow each other in memory.
    for (int y = 0; y < h; ++y) {
        if (type == bgra8) {
            std::memset(map.inq_row(y), value, static_cast<size_t>(4 * w));
        } else {
            auto* r = reinterpret_cast<uint16_t*>(map.inq_row(y));
            for (int i = 0; i < 4 * w; ++i)
                r[i] = static_cast<uint16_t>(value);
        }
    }
    return map;
}

// ---- Pixel maps and colour spaces ------------------------------------------------

TYPED_TEST(CpuFloatPixelMapTypeTest, FullScalePixelMapRoundTrips)
{
    const ZGeneralPixelMap source = filled_map(5, 3, bgra8, 255);
    CpuFloatPixelMapType<TypeParam> image(source);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_DOUBLE_EQ(at(image, x, y, c), 255.0);

    // Starts from zeros, so a conversion that wrote nothing could not pass. The 20 bytes compared
    // per row are 5 pixels of 4 channels.
    ZGeneralPixelMap back8 = filled_map(5, 3, bgra8, 0);
    image.to_pixel_map(back8, bgra8, 1.0, 0.0);
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(std::memcmp(back8.inq_row(y), source.inq_row(y), 20), 0) << "row " << y;

    // The same image goes out at the other depth: 255 x 257 = 65535, full scale again.
    ZGeneralPixelMap back16 = filled_map(5, 3, bgra16, 0);
    image.to_pixel_map(back16, bgra16, 1.0, 0.0);
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(reinterpret_cast<const uint16_t*>(back16.inq_row(y))[i], 65535);
}

TYPED_TEST(CpuFloatPixelMapTypeTest, PixelMapGainsBringBothDepthsToTheSameScale)
{
    // 8-bit v and 16-bit 257 v both become v on the 0 .. 255 scale, by the
    // gains 1/255 and 1/65535 followed by x 255.
    EXPECT_DOUBLE_EQ(CpuFloatPixelMapType<TypeParam>::gain8, 0.00392156862745098);
    EXPECT_DOUBLE_EQ(CpuFloatPixelMapType<TypeParam>::gain16, 0.000015259021896696422);
    // For example 77 as 8 bits and 257 x 77 = 19789 as 16 bits must both read 77.
    for (int v : {0, 1, 77, 128, 254, 255}) {
        CpuFloatPixelMapType<TypeParam> from8(filled_map(2, 2, bgra8, v));
        CpuFloatPixelMapType<TypeParam> from16(filled_map(2, 2, bgra16, 257 * v));
        // At v = 255 the tolerance is 2.56e-7, far below the spacing of float values there, about
        // 1.5e-5. The whole number must therefore come out exactly, while the 16-bit path is
        // allowed some rounding.
        EXPECT_NEAR(at(from8, 1, 1, 2), v, 1e-9 * (v + 1));
        EXPECT_NEAR(at(from16, 1, 1, 2), v, 1e-4);
    }
    // The smallest 16-bit step is kept as a fraction, 255 / 65535 or about 0.0039, and not rounded
    // to 0.
    CpuFloatPixelMapType<TypeParam> one(filled_map(1, 1, bgra16, 1));
    EXPECT_NEAR(at(one, 0, 0, 0), 255.0 * 0.000015259021896696422, 1e-9);
}

TYPED_TEST(CpuFloatPixelMapTypeTest, ToPixelMapRoundsSaturatesAndWidensBy257)
{
    // The callback ignores the channel, so the four values of a pixel are equal. Index 4 of a row
    // is then pixel 1, which holds 10.4.
    auto image = make_image<TypeParam>(4, 1, [](int x, int, int) { return std::vector<double>{-3, 10.4, 10.6, 300}[x]; });
    ZGeneralPixelMap map8 = filled_map(4, 1, bgra8, 0);
    image.to_pixel_map(map8, bgra8);
    const uint8_t* r8 = map8.inq_row(0);
    EXPECT_EQ(r8[0], 0);
    EXPECT_EQ(r8[4], 10);
    EXPECT_EQ(r8[8], 11);
    EXPECT_EQ(r8[12], 255);

    ZGeneralPixelMap map16 = filled_map(4, 1, bgra16, 0);
    // The gain comes first, then the offset, then the widening: 10.4 x 2 + 1 = 21.8, times 257 is
    // 5602.6, stored as 5603. For 300 the result lies far above the range and is held at 65535.
    image.to_pixel_map(map16, bgra16, 2.0, 1.0);
    const auto* r16 = reinterpret_cast<const uint16_t*>(map16.inq_row(0));
    EXPECT_EQ(r16[4], static_cast<uint16_t>(std::lround((10.4 * 2 + 1) * 257)));
    EXPECT_EQ(r16[12], 65535);

    // Other pixel types are left alone.
    ZGeneralPixelMap grey = filled_map(4, 1, bgra8, 9);
    // What counts is the type passed in, not the type of the map: the map is bgra8, but the
    // request for grey8 makes the call do nothing.
    image.to_pixel_map(grey, grey8);
    EXPECT_EQ(grey.inq_row(0)[0], 9);
}

TYPED_TEST(CpuFloatPixelMapTypeTest, PixelMapOfAnotherSizeIsReportedAndIgnored)
{
    QuietWarnings quiet;
    CpuFloatPixelMapType<TypeParam> image(3, 3, px(5, 6, 7));
    testing::internal::CaptureStdout();
    // The image is 3 wide and the map 4. Loading does not resize an existing image, so the old
    // colour has to survive.
    image.from_pixel_map(filled_map(4, 3, bgra8, 200));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("wrong size"), std::string::npos);
    EXPECT_EQ(at(image, 2, 2, 0), 5.0);
}

TEST(CpuFloatPixelMapTypeColourTest, YCbCrMatchesOpenCvWithTheChannelsMapped)
{
    const auto image = random_image<float>(37, 23, 11);
    CpuFloatPixelMapType<float> ycc(37, 23, ZF_Pixel());
    image.to_ycbcr(ycc);

    cv::Mat bgr, reference;
    // The fourth channel is dropped first because OpenCV's YCrCb conversion takes three colour
    // channels.
    cv::cvtColor(image.inq_mat(), bgr, cv::COLOR_BGRA2BGR);
    cv::cvtColor(bgr, reference, cv::COLOR_BGR2YCrCb);
    // OpenCV gives Y, Cr, Cb with chroma centred on 0.5 for float data and
    // the chroma factors rounded to 0.713 and 0.564; luma uses the same
    // weights, the chroma agrees to the rounding of those factors.
    double worst_luma = 0, worst_chroma = 0;
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
            const cv::Vec3f r = reference.at<cv::Vec3f>(y, x);
            worst_luma = std::max(worst_luma, std::fabs(at(ycc, x, y, 0) - r[0]));
            // The image stores Cb in channel 1 and Cr in channel 2, both centred on 0. OpenCV has
            // them the other way round and adds 0.5, hence the swapped index and the subtraction.
            worst_chroma = std::max(worst_chroma, std::fabs(at(ycc, x, y, 1) - (r[2] - 0.5)));
            worst_chroma = std::max(worst_chroma, std::fabs(at(ycc, x, y, 2) - (r[1] - 0.5)));
        }
    // The worst error over the whole image is gathered first, so that a failure reports how far
    // off the conversion is.
    EXPECT_LT(worst_luma, 1e-4);
    EXPECT_LT(worst_chroma, 1e-3);
}

TYPED_TEST(CpuFloatPixelMapTypeTest, YCbCrRoundTripsAndGreyHasNoChroma)
{
    const auto image = random_image<TypeParam>(9, 7, 3, 0.0, 255.0);
    CpuFloatPixelMapType<TypeParam> ycc(9, 7, ZF_Pixel()), back(9, 7, ZF_Pixel());
    image.to_ycbcr(ycc);
    // The converted image is the source here and back the output, so both directions run on
    // separate buffers.
    ycc.from_ycbcr(back);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(at(back, x, y, c), at(image, x, y, c), 2e-3);

    // Equal channels mean no colour: luma keeps the value 100, as its three weights add up to 1,
    // and both chroma channels are 0.
    CpuFloatPixelMapType<TypeParam> grey(2, 2, px(100, 100, 100)), grey_ycc(2, 2, ZF_Pixel());
    grey.to_ycbcr(grey_ycc);
    EXPECT_NEAR(at(grey_ycc, 1, 1, 0), 100.0, 1e-3);
    EXPECT_NEAR(at(grey_ycc, 1, 1, 1), 0.0, 1e-3);
    EXPECT_NEAR(at(grey_ycc, 1, 1, 2), 0.0, 1e-3);
}

TYPED_TEST(CpuFloatPixelMapTypeTest, GreyIsLumaWithChannelThreeOne)
{
    CpuFloatPixelMapType<TypeParam> image(3, 2, px(10, 20, 30));
    CpuFloatPixelMapType<TypeParam> grey;
    // The grey image starts empty; the call gives it the size of the source.
    image.to_grey(grey, false);
    ASSERT_EQ(grey.inq_width(), 3);
    // The weights follow the order blue, green, red: 1.14 + 11.74 + 8.97 = 21.85. With the flag
    // set below the same luma is divided by 255, about 0.0857.
    const double luma = 0.114 * 10 + 0.587 * 20 + 0.299 * 30;
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(at(grey, 2, 1, c), luma, 1e-3);
    EXPECT_DOUBLE_EQ(at(grey, 2, 1, 3), 1.0);
    image.to_grey(grey, true);
    EXPECT_NEAR(at(grey, 0, 0, 0), luma / 255.0, 1e-5);
}

// ---- Construction, sharing and storage ------------------------------------------------

TYPED_TEST(CpuFloatPixelMapTypeTest, ColourConstructorAndFillClearChannelThree)
{
    // The colour's fourth component, 9, must not reach the image: construction from a colour
    // writes 0 there.
    CpuFloatPixelMapType<TypeParam> image(4, 3, px(1, 2, 3, 9));
    const double expected[4] = {1, 2, 3, 0};
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(at(image, 3, 2, c), expected[c]);
    // Filling with a number sets channel 3 to 7 as well, so the next call has something to clear.
    image = 7.0;
    image.set_colour(px(4, 5, 6, 9));
    EXPECT_EQ(at(image, 0, 0, 2), 6.0);
    EXPECT_EQ(at(image, 0, 0, 3), 0.0);
    EXPECT_EQ(image.inq_bytes_per_pixel(), 4 * sizeof(TypeParam));
    // Counts values, not bytes or pixels: 4 columns of 4 channels.
    EXPECT_EQ(image.inq_values_per_row(), 16);
}

TYPED_TEST(CpuFloatPixelMapTypeTest, SharersSeeOneBufferAndTheLastFreesIt)
{
    // Created with new so that the test decides the order in which the three sharers go. The first
    // owner is deleted before the others.
    auto* a = new CpuFloatPixelMapType<TypeParam>(4, 4, px(1, 1, 1));
    auto* b = new CpuFloatPixelMapType<TypeParam>(*a);
    // The bounds are first row, end row, first column, end column, with the ends exclusive. The
    // pixel at (1, 1) of the image is therefore (0, 0) of the view.
    auto* c = new CpuFloatPixelMapType<TypeParam>(*a, 1, 3, 1, 3); // a 2 x 2 view
    EXPECT_EQ(a->inq_reference_count(), 3);
    EXPECT_EQ(c->inq_width(), 2);

    b->inq_row(1)[4 * 1] = 42;
    EXPECT_EQ(at(*a, 1, 1, 0), 42.0);
    EXPECT_EQ(at(*c, 0, 0, 0), 42.0);

    delete a;
    delete b;
    // Still alive for the last sharer (ASan would see a freed read here).
    EXPECT_EQ(c->inq_reference_count(), 1);
    EXPECT_EQ(at(*c, 0, 0, 0), 42.0);
    delete c; // frees the buffer (LeakSanitizer would see it otherwise)
}

TYPED_TEST(CpuFloatPixelMapTypeTest, SelfAssignmentAndDeepCopies)
{
    auto image = random_image<TypeParam>(5, 4, 8);
    // Assigning an image to itself must neither free nor replace its buffer, so the address and
    // the count of 1 have to stay.
    const TypeParam* data = image.inq_data();
    const double before = at(image, 3, 2, 1);
    auto& same = image;
    image = same;
    EXPECT_EQ(image.inq_data(), data);
    EXPECT_EQ(image.inq_reference_count(), 1);
    EXPECT_EQ(at(image, 3, 2, 1), before);

    // Assigning a view of this image to it keeps the buffer alive.
    CpuFloatPixelMapType<TypeParam> view(image, 1, 3, 1, 4);
    // The view starts at row 1 and column 1, so the value remembered from (3, 2) is found at (2,
    // 1) afterwards. Letting go of the old buffer before taking the view's would destroy the data
    // if nobody else held it.
    image = view;
    EXPECT_EQ(image.inq_width(), 3);
    EXPECT_EQ(at(image, 2, 1, 1), before);

    // The second argument asks for a copy of its own; without sharing, the write below cannot
    // reach the view.
    CpuFloatPixelMapType<TypeParam> deep(view, true);
    deep.inq_row(0)[0] = -1;
    EXPECT_NE(at(view, 0, 0, 0), -1.0);

    using Other = std::conditional_t<std::is_same<TypeParam, float>::value, double, float>;
    // Converting between float and double needs a new buffer, as the values differ in size. The
    // way back goes into an empty image, which copy_to has to size itself.
    CpuFloatPixelMapType<Other> converted(view);
    EXPECT_NEAR(at(converted, 2, 1, 1), before, 1e-6);
    CpuFloatPixelMapType<TypeParam> copied;
    converted.copy_to(copied);
    EXPECT_EQ(copied.inq_width(), 3);
    EXPECT_NEAR(at(copied, 2, 1, 1), before, 1e-6);
}

TYPED_TEST(CpuFloatPixelMapTypeTest, MatricesOfTheImageTypeAreSharedOthersConverted)
{
    cv::Mat own(3, 4, CpuFloatPixelMapType<TypeParam>::mat_type, cv::Scalar(1, 2, 3, 4));
    // The second argument is the normalised flag, which is taken over when the matrix is shared.
    CpuFloatPixelMapType<TypeParam> shared(own, true);
    EXPECT_TRUE(shared.is_normalised());
    EXPECT_EQ(static_cast<void*>(shared.inq_data()), static_cast<void*>(own.data));
    // A count of 0 means that the image does not own the memory. The matrix must outlive it, and
    // destroying the image must not free the data.
    EXPECT_EQ(shared.inq_reference_count(), 0);
    shared.inq_row(2)[4 * 3 + 1] = 9;
    using Pixel = cv::Vec<TypeParam, 4>;
    EXPECT_EQ(own.at<Pixel>(2, 3)[1], 9);

    cv::Mat bytes(2, 2, CV_8UC4, cv::Scalar(10, 20, 30, 40));
    CpuFloatPixelMapType<TypeParam> converted(bytes, true);
    // The flag was passed as true, but a converted matrix does not keep it.
    EXPECT_FALSE(converted.is_normalised());
    EXPECT_EQ(at(converted, 1, 1, 3), 40.0);

    cv::Mat three(2, 2, CV_8UC3);
    // A matrix without four channels is refused by exception, since the image layout has four
    // values per pixel.
    EXPECT_THROW(CpuFloatPixelMapType<TypeParam>{three}, cv::Exception);
}

TYPED_TEST(CpuFloatPixelMapTypeTest, ImpossibleSizesFailAsOutOfMemory)
{
    CpuFloatPixelMapType<TypeParam> image;
    EXPECT_THROW(image.allocate(-1, 5), ZException);
    // The square of the largest int times 16 or 32 bytes per pixel does not fit into 64 bits, so
    // the size calculation itself must not wrap round to a small number.
    EXPECT_THROW(image.allocate(std::numeric_limits<int>::max(), std::numeric_limits<int>::max()), ZException);
    // A failed allocation leaves the image empty and usable; the next call can still give it
    // memory, one pixel wide.
    EXPECT_TRUE(image.is_empty());
    image.ensure_allocated();
    EXPECT_EQ(image.inq_width(), 1);
}

TYPED_TEST(CpuFloatPixelMapTypeTest, NormaliseDividesByTheGreenSumAndAllocateClearsTheFlag)
{
    CpuFloatPixelMapType<TypeParam> image(2, 2, px(2, 1, 8));
    // Green adds up to 4 x 1 = 4, and all three colours are divided by that one sum: 2 / 4, 1 / 4
    // and 8 / 4. The ratios between the channels stay as they were.
    image.normalise();
    EXPECT_TRUE(image.is_normalised());
    EXPECT_DOUBLE_EQ(at(image, 1, 1, 0), 0.5);
    EXPECT_DOUBLE_EQ(at(image, 1, 1, 1), 0.25);
    EXPECT_DOUBLE_EQ(at(image, 1, 1, 2), 2.0);
    CpuFloatPixelMapType<TypeParam> sharer(image);
    EXPECT_TRUE(sharer.is_normalised());
    // The size does not change, yet the flag must go, because it describes the contents and not
    // the size.
    image.allocate(2, 2);
    EXPECT_FALSE(image.is_normalised());
}

// ---- Elementwise -------------------------------------------------------------------------

TYPED_TEST(CpuFloatPixelMapTypeTest, ArithmeticMatchesOpenCvOnColourChannels)
{
    using Img = CpuFloatPixelMapType<TypeParam>;
    const Img a = random_image<TypeParam>(13, 9, 1, -2, 2);
    // The values start at 0.5, so the division never meets a divisor near 0.
    const Img b = random_image<TypeParam>(13, 9, 2, 0.5, 3);
    // Pairs an operation with its OpenCV counterpart. The functions hold references to a and b,
    // which must outlive the list.
    struct Case {
        const char* name;
        std::function<void(Img&)> ours;
        std::function<void(cv::Mat&)> reference;
    };
    // The fourth scalar component is 0 in the references, as channel 3 is not compared with them.
    // Note the argument order of scale_offset: the offset comes first, then the factor.
    const std::vector<Case> cases = {
        {"add", [&](Img& o) { a.add(o, b); }, [&](cv::Mat& r) { cv::add(a.inq_mat(), b.inq_mat(), r); }},
        {"subtract", [&](Img& o) { a.subtract(o, b); }, [&](cv::Mat& r) { cv::subtract(a.inq_mat(), b.inq_mat(), r); }},
        {"product", [&](Img& o) { a.product(o, b); }, [&](cv::Mat& r) { cv::multiply(a.inq_mat(), b.inq_mat(), r); }},
        {"divide", [&](Img& o) { a.divide(o, b); }, [&](cv::Mat& r) { cv::divide(a.inq_mat(), b.inq_mat(), r); }},
        {"addscaled",
         [&](Img& o) { a.addscaled(o, b, px(2, -1, 0.5)); },
         [&](cv::Mat& r) { r = a.inq_mat() + times(b.inq_mat(), cv::Scalar(2, -1, 0.5, 0)); }},
        {"addscaled3",
         [&](Img& o) { a.addscaled(o, b, a, px(2, -1, 0.5)); },
         [&](cv::Mat& r) { r = a.inq_mat() + times(b.inq_mat().mul(a.inq_mat()), cv::Scalar(2, -1, 0.5, 0)); }},
        {"addweighted",
         [&](Img& o) { a.addweighted(o, b, px(0.5, 2, 1), px(3, 0, -1)); },
         [&](cv::Mat& r) { r = times(a.inq_mat(), cv::Scalar(0.5, 2, 1, 0)) + times(b.inq_mat(), cv::Scalar(3, 0, -1, 0)); }},
        {"scale", [&](Img& o) { a.scale(o, px(3, 4, 5)); }, [&](cv::Mat& r) { r = times(a.inq_mat(), cv::Scalar(3, 4, 5, 0)); }},
        {"scale_offset",
         [&](Img& o) { a.scale_offset(o, px(1, 2, 3), px(-1, 0.5, 2)); },
         [&](cv::Mat& r) { r = times(a.inq_mat(), cv::Scalar(-1, 0.5, 2, 0)) + cv::Scalar(1, 2, 3, 0); }},
        {"compare_difference",
         [&](Img& o) { a.compare_difference(o, b, -1.0); },
         [&](cv::Mat& r) {
             // The comparison is strict and done per channel: the result is 1 where a - b is below
             // -1 and 0 elsewhere, equality included.
             cv::Mat d = a.inq_mat() - b.inq_mat(), mask;
             cv::compare(d, cv::Scalar::all(-1.0), mask, cv::CMP_LT);
             // OpenCV marks a hit with 255 in an 8-bit mask; dividing by 255 gives the 1 the image
             // operation writes, in the type of the image.
             mask.convertTo(r, a.inq_mat().type(), 1.0 / 255);
         }},
        {"compare_value",
         [&](Img& o) { a.compare_value(o, px(0, 1, -1), 0.25); },
         [&](cv::Mat& r) {
             // The reference colour is subtracted without taking the absolute value, so a pixel
             // far below it counts as a hit as well.
             cv::Mat d = a.inq_mat() - cv::Scalar(0, 1, -1, 0), mask;
             cv::compare(d, cv::Scalar::all(0.25), mask, cv::CMP_LT);
             mask.convertTo(r, a.inq_mat().type(), 1.0 / 255);
         }},
    };
    for (const Case& test : cases) {
        Img out(13, 9, px(0, 0, 0));
        // The marker 77 in channel 3 must survive all operations of the list.
        out = cv::Scalar(0, 0, 0, 77);
        test.ours(out);
        cv::Mat reference;
        test.reference(reference);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 13; ++x) {
                const auto r = reference.at<Vec4<TypeParam>>(y, x);
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(at(out, x, y, c), r[c], 1e-5 * (1 + std::fabs(r[c]))) << test.name << " at " << x << "," << y;
                ASSERT_EQ(at(out, x, y, 3), 77.0) << test.name << " touched channel 3";
            }
    }
}

TYPED_TEST(CpuFloatPixelMapTypeTest, InPlaceOperationsAndBands)
{
    using Img = CpuFloatPixelMapType<TypeParam>;
    Img image = make_image<TypeParam>(3, 4, [](int x, int y, int c) { return x - y + c; });
    // Copies deeply, so the clamp leaves the start image intact for the cases below.
    Img whole(image, true);
    whole.clamp(px(-1, -1, -1), px(1, 2, 3));
    // The start value is x - y + c: -3 is raised to -1, and 2 - 0 + 2 = 4 is lowered to 3. The
    // third check, 1 - 1 + 1 = 1, lies within its limits and stays.
    EXPECT_EQ(at(whole, 0, 3, 0), -1.0);
    EXPECT_EQ(at(whole, 2, 0, 2), 3.0);
    EXPECT_EQ(at(whole, 1, 1, 1), 1.0);

    // The band touches only its rows.
    Img banded(image, true);
    // Replaces a value by the colour minus the value, in rows 1 and 2 only: in row 1 it is 10 -
    // (-1) = 11. Row 3 is the exclusive end and keeps its -3.
    banded.subtract_from(px(10, 10, 10), 1, 3);
    EXPECT_EQ(at(banded, 0, 0, 0), 0.0);
    EXPECT_EQ(at(banded, 0, 1, 0), 11.0);
    EXPECT_EQ(at(banded, 0, 3, 0), -3.0);

    // Output equal to an operand.
    Img sum(image, true);
    // Each value depends on the same position of the operands only, so output and operand may be
    // one buffer: 3 becomes 6.
    sum.add(sum, image);
    EXPECT_EQ(at(sum, 2, 1, 2), 2.0 * at(image, 2, 1, 2));

    Img mask = make_image<TypeParam>(3, 4, [](int x, int, int) { return x; });
    // Writes the mask times the colour and ignores what was there before: 2 x 4 = 8 in column 2.
    banded.set_datawithmask(mask, px(2, 3, 4));
    EXPECT_EQ(at(banded, 2, 3, 2), 8.0);
}

TYPED_TEST(CpuFloatPixelMapTypeTest, SizeMismatchReportsAndWritesNothing)
{
    using Img = CpuFloatPixelMapType<TypeParam>;
    QuietWarnings quiet;
    const Img big(8, 8, px(1, 1, 1));
    const Img small(3, 2, px(5, 5, 5));
    // The value -7 occurs in no operand or colour, so finding it afterwards proves that nothing
    // was written.
    Img out(8, 8, px(-7, -7, -7));
    struct Case {
        const char* message;
        std::function<void()> call;
    };
    // The texts are compared in full. Both forms of addscaled share one message, and
    // compare_difference reports itself as subtract.
    const std::vector<Case> cases = {
        {"*** wrong size in elementwise add ***", [&] { big.add(out, small); }},
        {"*** wrong size in elementwise subtract ***", [&] { big.subtract(out, small); }},
        {"*** wrong size in elementwise product ***", [&] { big.product(out, small); }},
        {"*** wrong size in elementwise divide ***", [&] { big.divide(out, small); }},
        {"*** wrong size in elementwise addscaled ***", [&] { big.addscaled(out, small, px(1, 1, 1)); }},
        {"*** wrong size in elementwise addscaled ***", [&] { big.addscaled(out, small, big, px(1, 1, 1)); }},
        {"*** wrong size in elementwise addweighted ***", [&] { big.addweighted(out, small, px(1, 1, 1), px(1, 1, 1)); }},
        {"*** wrong size in elementwise set_datawithmask ***", [&] { out.set_datawithmask(small, px(1, 1, 1)); }},
        {"*** wrong size in elementwise subtract ***", [&] { big.compare_difference(out, small, 0.5); }},
    };
    for (const Case& test : cases) {
        testing::internal::CaptureStdout();
        test.call();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), test.message);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(at(out, x, y, 0), -7.0) << test.message;
    }
    testing::internal::CaptureStdout();
    // Alpha of -1 marks the failure. The zeros in the colours alone could also be a true result,
    // for images at right angles to each other.
    const ZF_Pixel p = big.inner_product(small);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** wrong size in inner product ***");
    EXPECT_EQ(p.blue, 0.0);
    EXPECT_EQ(p.green, 0.0);
    EXPECT_EQ(p.red, 0.0);
    EXPECT_EQ(p.alpha, -1.0);

    // An output smaller than this image is refused too.
    Img tiny(2, 2, px(3, 3, 3));
    testing::internal::CaptureStdout();
    // Both operands fit here and only the output is too small, so the size check has to include
    // it.
    big.add(tiny, big);
    EXPECT_FALSE(testing::internal::GetCapturedStdout().empty());
    EXPECT_EQ(at(tiny, 1, 1, 0), 3.0);
}

TYPED_TEST(CpuFloatPixelMapTypeTest, OperatorsMakeNewImages)
{
    using Img = CpuFloatPixelMapType<TypeParam>;
    const Img a(3, 2, px(1, 2, 3)), b(3, 2, px(10, 20, 30));
    // The expected values are 3 + 30 = 33, 20 - 2 = 18 and 3 x 4 = 12. The results have buffers of
    // their own and 0 in channel 3.
    const Img sum = a + b, difference = b - a, scaled = a * px(2, 3, 4);
    EXPECT_EQ(at(sum, 2, 1, 2), 33.0);
    EXPECT_EQ(at(difference, 0, 0, 1), 18.0);
    EXPECT_EQ(at(scaled, 1, 0, 2), 12.0);
    EXPECT_EQ(at(sum, 2, 1, 3), 0.0);
    EXPECT_NE(sum.inq_data(), a.inq_data());
}

// ---- Statistics -------------------------------------------------------------------------------

TYPED_TEST(CpuFloatPixelMapTypeTest, MedianTakesTheUpperMiddle)
{
    // Channel 0 holds 1, 2, 3, 4. With an even count the upper of the two middle values is taken,
    // 3 and not 2.5, so the median is a value that occurs in the image.
    auto image = make_image<TypeParam>(2, 2, [](int x, int y, int c) { return (y * 2 + x + 1) * (c + 1); });
    const ZF_Pixel median = image.inq_median();
    EXPECT_EQ(median.blue, 3.0);
    EXPECT_EQ(median.green, 6.0);
    EXPECT_EQ(median.red, 9.0);
    EXPECT_EQ(image.inq_median(0, 1).blue, 2.0); // 1, 2
}

TYPED_TEST(CpuFloatPixelMapTypeTest, BandMeansAddUpToTheWholeMean)
{
    const auto image = random_image<TypeParam>(7, 9, 5, -10, 10);
    const ZF_Pixel whole = image.inq_mean();
    // A band's mean is its sum divided by the pixel count of the whole image, 63, and not of the
    // band, 28 or 35. This is why partial results can simply be added.
    const ZF_Pixel top = image.inq_mean(0, 4), bottom = image.inq_mean(4, 9);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(channel(top, c) + channel(bottom, c), channel(whole, c), 1e-12);
    const ZF_Pixel sum = image.inq_sum();
    EXPECT_NEAR(sum.green / 63.0, whole.green, 1e-12);
}

TYPED_TEST(CpuFloatPixelMapTypeTest, MinMaxNormAndInnerProduct)
{
    // The values are (x - 1)(y + 1)(c + 1), so the extremes lie in the last row: -3 and 3 in blue,
    // -9 and 9 in red.
    auto image = make_image<TypeParam>(3, 3, [](int x, int y, int c) { return (x - 1) * (y + 1) * (c + 1); });
    ZF_Pixel lo, hi;
    image.min_max(lo, hi);
    EXPECT_EQ(lo.blue, -3.0);
    EXPECT_EQ(hi.red, 9.0);
    // The band is row 0 alone, where green runs from -2 to 2.
    image.min_max(lo, hi, 0, 1);
    EXPECT_EQ(lo.green, -2.0);
    EXPECT_EQ(image.inq_max().green, 6.0);
    EXPECT_EQ(image.inq_min().red, -9.0);
    // Squares of channel 0: 2 x (1 + 4 + 9).
    EXPECT_DOUBLE_EQ(image.inner_product(image).blue, 28.0);
    // The norm is the root of the inner product of the image with itself, per channel.
    EXPECT_DOUBLE_EQ(image.norm().blue, std::sqrt(28.0));
}

// ---- Geometry ------------------------------------------------------------------------------------

struct CentringCase {
    // Source size and destination size, followed by the inclusive range of destination pixels that
    // receive the source.
    int w, h, dw, dh;
    int first_column, last_column, first_row, last_row; // -1: nothing copied
};

TYPED_TEST(CpuFloatPixelMapTypeTest, CopyCenteredPlacesTheExtraLineFirst)
{
    // Going from 6 to 11 leaves 5 spare lines, 3 before and 2 after, so the copy covers 3 to 8. In
    // the last case one side would have to be cropped and the other padded; nothing is copied then
    // and the destination is cleared.
    const std::vector<CentringCase> cases = {
        {6, 6, 10, 10, 2, 7, 2, 7},
        {6, 6, 11, 11, 3, 8, 3, 8},
        {6, 6, 6, 11, 0, 5, 3, 8},
        {10, 6, 6, 10, -1, -1, -1, -1},
    };
    for (const CentringCase& t : cases) {
        const CpuFloatPixelMapType<TypeParam> source(t.w, t.h, px(1, 2, 3));
        CpuFloatPixelMapType<TypeParam> destination(t.dw, t.dh, px(9, 9, 9));
        // Fills all four channels with 9, so pixels outside the copy show whether they were really
        // set to 0.
        destination = cv::Scalar::all(9);
        source.copy_centered(destination);
        EXPECT_FALSE(destination.is_normalised());
        for (int y = 0; y < t.dh; ++y)
            for (int x = 0; x < t.dw; ++x) {
                const bool inside = x >= t.first_column && x <= t.last_column && y >= t.first_row && y <= t.last_row &&
                                    t.first_column >= 0;
                ASSERT_EQ(at(destination, x, y, 2), inside ? 3.0 : 0.0) << t.w << "x" << t.h << " at " << x << "," << y;
                ASSERT_EQ(at(destination, x, y, 3), 0.0);
            }
    }
    // Cropping takes the centre: rows 2 to 7 of a 10-row image into 6 rows.
    auto tall = make_image<TypeParam>(4, 10, [](int, int y, int) { return y; });
    // Four rows are too many, two on each side, so the copy starts at row 2.
    CpuFloatPixelMapType<TypeParam> crop(4, 6, ZF_Pixel());
    tall.copy_centered(crop);
    EXPECT_EQ(at(crop, 0, 0, 0), 2.0);
    EXPECT_EQ(at(crop, 0, 5, 0), 7.0);
}

TYPED_TEST(CpuFloatPixelMapTypeTest, PadMirrorRepeatsTheEdge)
{
    const auto rows123 = make_image<TypeParam>(3, 3, [](int x, int, int) { return x + 1; });
    // The image row is 1, 2, 3 and the edge value is repeated at the mirror. At size 7 the border
    // is 2 wide, giving 2, 1 before the copy and 3, 2 after it.
    const std::vector<std::pair<int, std::vector<double>>> cases = {
        {5, {1, 1, 2, 3, 3}},
        {7, {2, 1, 1, 2, 3, 3, 2}},
        // A border wider than the image folds back and forth inside the copy.
        {11, {3, 3, 2, 1, 1, 2, 3, 3, 2, 1, 1}},
    };
    for (const auto& t : cases) {
        CpuFloatPixelMapType<TypeParam> destination(t.first, t.first, ZF_Pixel());
        rows123.pad_mirror(destination);
        // The columns of the image are constant, so padding above and below adds equal rows and
        // one expected row serves them all.
        for (int y = 0; y < t.first; ++y)
            for (int x = 0; x < t.first; ++x)
                ASSERT_EQ(at(destination, x, y, 1), t.second[static_cast<size_t>(x)]) << t.first << " at " << x << "," << y;
    }
}

TYPED_TEST(CpuFloatPixelMapTypeTest, PadsMatchOpenCvBordersWithChannelThreeZero)
{
    const auto image = random_image<TypeParam>(4, 3, 21);
    // Covers no padding at all, padding in one direction only, and 23 x 17, where the border is
    // wider than the image.
    const std::vector<std::pair<int, int>> sizes = {{4, 3}, {9, 8}, {10, 3}, {4, 12}, {23, 17}};
    for (const auto& s : sizes) {
        // Adding 1 before halving puts the odd line first: from 4 to 9 columns there are 5 spare,
        // 3 on the left and 2 on the right. OpenCV is given the same split.
        const int top = (s.second - 3 + 1) / 2, left = (s.first - 4 + 1) / 2;
        for (int border : {cv::BORDER_REFLECT, cv::BORDER_REPLICATE}) {
            cv::Mat reference;
            cv::copyMakeBorder(image.inq_mat(), reference, top, s.second - 3 - top, left, s.first - 4 - left, border);
            CpuFloatPixelMapType<TypeParam> padded(s.first, s.second, ZF_Pixel());
            if (border == cv::BORDER_REFLECT)
                image.pad_mirror(padded);
            else
                image.pad_replicate(padded);
            for (int y = 0; y < s.second; ++y)
                for (int x = 0; x < s.first; ++x) {
                    const auto r = reference.at<Vec4<TypeParam>>(y, x);
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(at(padded, x, y, c), r[c]) << s.first << "x" << s.second << " border " << border;
                    // The OpenCV border repeats all four channels, but the image pads write 0 into
                    // channel 3. Only pixels of the copy itself keep their fourth value.
                    const bool copy = x >= left && x < left + 4 && y >= top && y < top + 3;
                    ASSERT_EQ(at(padded, x, y, 3), copy ? r[3] : 0.0);
                }
        }
        CpuFloatPixelMapType<TypeParam> mean_padded(s.first, s.second, ZF_Pixel());
        image.pad_mean(mean_padded);
        const ZF_Pixel mean = image.inq_mean();
        // For 4 x 3 there is no border and the corner is the image's own pixel. In the other sizes
        // it belongs to the border and holds the mean.
        EXPECT_NEAR(at(mean_padded, 0, 0, 1), s.first == 4 && s.second == 3 ? at(image, 0, 0, 1) : mean.green, 1e-6);
        EXPECT_EQ(at(mean_padded, left, top, 1), at(image, 0, 0, 1));
    }
}

TYPED_TEST(CpuFloatPixelMapTypeTest, TransposeGaussianAndConvolve)
{
    const auto image = make_image<TypeParam>(3, 2, [](int x, int y, int c) { return 10 * x + y + 100 * c; });
    CpuFloatPixelMapType<TypeParam> turned(2, 3, ZF_Pixel());
    image.transpose(turned);
    // The pixel at (1, 2) comes from (2, 1) of the source: 20 + 1 + 100 = 121.
    EXPECT_EQ(at(turned, 1, 2, 1), 121.0);
    EXPECT_EQ(at(turned, 0, 1, 0), 10.0);

    CpuFloatPixelMapType<TypeParam> gaussian(5, 3, ZF_Pixel());
    // The parameter divides the squared distance directly, as a variance does: at (4, 0) the
    // distance squared is 4 + 1, giving exp(-1.25), about 0.287. The centre stays 1, so the kernel
    // is not scaled to a sum of 1.
    gaussian.set_gaussian(2.0);
    EXPECT_DOUBLE_EQ(at(gaussian, 2, 1, 0), 1.0);
    EXPECT_NEAR(at(gaussian, 4, 0, 2), std::exp(-(4.0 + 1.0) * 0.5 / 2.0), 1e-7);

    // A kernel whose grey is 1 at its centre passes the colours through.
    CpuFloatPixelMapType<TypeParam> identity(3, 3, ZF_Pixel());
    // Values 4 to 6 of row 1 are the three colours of the centre pixel.
    identity.inq_row(1)[4] = identity.inq_row(1)[5] = identity.inq_row(1)[6] = 1;
    const auto colours = random_image<TypeParam>(6, 5, 4, 0, 255);
    CpuFloatPixelMapType<TypeParam> filtered;
    // The kernel is the object and the picture the argument. The output starts empty and takes the
    // size of the picture, not of the kernel.
    identity.convolve_with(colours, filtered);
    ASSERT_EQ(filtered.inq_width(), 6);
    ASSERT_EQ(filtered.inq_height(), 5);
    // Around (4, 3) the 3 x 3 kernel lies fully inside the 6 x 5 picture, so border handling plays
    // no part.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(at(filtered, 4, 3, c), at(colours, 4, 3, c), 1e-3);
}

} // namespace
