/*
 * Checks a convolution kernel that is stored as a list of pixels with a positive colour channel,
 * each with its offset from the kernel centre. The tests build small kernel images, turn them into
 * lists, and then either inspect the entries or run conv2 into a prefilled destination. Expected
 * results come from hand-worked sums, from OpenCV's filter2D on a dense copy of the kernel, or
 * from a second run in another precision or with another row split. Prefilled destinations matter
 * in several tests, because they show whether a call wrote zeros, wrote some rows or wrote
 * nothing.
 */
#include "operations/advanced/denoise/SparseCpuFloatPixelMapType.h"

#include "tests/operations/advanced/denoise/FloatImageTestSupport.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

using namespace float_image_test;

namespace {

// A one-row kernel image with the given values in every colour channel.
CpuFloatPixelMapType<float> row_kernel(const std::vector<double>& values)
{
    // Alpha stays 0, so the entries depend on the colour values alone.
    return make_image<float>(static_cast<int>(values.size()), 1,
                             [&](int x, int, int c) { return c < 3 ? values[static_cast<size_t>(x)] : 0.0; });
}

TEST(SparseCpuFloatPixelMapTypeTest, OnlyPixelsWithAPositiveChannelBecomeEntries)
{
    // Zero and negative pixels never enter; a pixel with one positive
    // channel keeps its negative ones.
    auto kernel_image = make_image<float>(3, 3, [](int x, int y, int c) {
        // The single entry sits off centre in a corner: column 2 - 1 = 1 and row 0 - 1 = -1 are
        // the offsets expected below.
        if (x == 2 && y == 0)
            return c == 1 ? 0.5 : -2.0;
        // The corner (0, 0) gives zero colours and the other pixels negative ones, so both kinds
        // of rejection are covered. Alpha is 1 throughout and must not count as a positive
        // channel.
        return c == 3 ? 1.0 : -double(x + y);
    });
    SparseCpuFloatPixelMapType<float> kernel(kernel_image);
    ASSERT_TRUE(kernel.is_built());
    ASSERT_EQ(kernel.inq_count(), 1);
    EXPECT_EQ(kernel.inq_value(0, 0), -2.0f);
    EXPECT_EQ(kernel.inq_value(0, 1), 0.5f);
    EXPECT_EQ(kernel.inq_row_offset(0), -1);
    EXPECT_EQ(kernel.inq_column_offset(0), 1);
    // Four channels of the kernel's own precision: 4 * 4 bytes for float, and 4 * 8 for the double
    // kernel below.
    EXPECT_EQ(kernel.inq_element_bytes(), 16);

    SparseCpuFloatPixelMapType<double> empty(make_image<float>(3, 3, [](int, int, int) { return -1.0; }));
    EXPECT_EQ(empty.inq_count(), 0);
    EXPECT_EQ(empty.inq_element_bytes(), 32);
    const auto source = random_image<double>(6, 4, 1, 1, 2);
    auto destination = random_image<double>(6, 4, 2, 5, 6);
    // A kernel without entries still writes its output: the random destination must come back as
    // zeros, alpha included.
    empty.conv2(source, destination, 2, false);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(at(destination, x, y, c), 0.0);
}

TEST(SparseCpuFloatPixelMapTypeTest, OffsetsAreTakenFromTheLowerMiddle)
{
    // The centre is (9 - 1) / 2 = 4. The outer zeros are dropped, so entry i comes from column i +
    // 1 and its offset is i + 1 - 4 = i - 3. The value offset is the same distance counted in
    // channel values, four to a pixel.
    SparseCpuFloatPixelMapType<float> nine(row_kernel({0, 1, 2, 3, 4, 5, 6, 7, 0}));
    ASSERT_EQ(nine.inq_count(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(nine.inq_column_offset(i), i - 3);
        EXPECT_EQ(nine.inq_value_offset(i), 4 * (i - 3));
        EXPECT_EQ(nine.inq_row_offset(i), 0);
        EXPECT_EQ(nine.inq_value(i, 2), float(i + 1));
    }
    // With an even side the centre is (4 - 1) / 2 = 1, giving offsets -1, 0, 1 and 2.
    SparseCpuFloatPixelMapType<double> four(row_kernel({1, 1, 1, 1}));
    ASSERT_EQ(four.inq_count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(four.inq_column_offset(i), i - 1);

    // The kernel of the other precision copies entries and offsets.
    SparseCpuFloatPixelMapType<double> wide(nine);
    ASSERT_EQ(wide.inq_count(), 7);
    EXPECT_EQ(wide.inq_column_offset(6), 3);
    EXPECT_EQ(wide.inq_value(6, 0), 7.0);
}

TEST(SparseCpuFloatPixelMapTypeTest, SameSizeModeTreatsTheOutsideAsZero)
{
    SparseCpuFloatPixelMapType<float> ones(row_kernel({1, 1, 1}));
    const double a = 2, b = 30, c = 400;
    // Each channel is scaled by ch + 1, so a mix-up of channels would show. Channel 0 should give
    // 32, 432 and 430: the end pixels lose one neighbour. These are small integers, exact in
    // float, so equality can be tested.
    auto line = make_image<float>(3, 1, [&](int x, int, int ch) { return std::vector<double>{a, b, c}[x] * (ch + 1); });
    CpuFloatPixelMapType<float> out(3, 1, px(9, 9, 9, 9));
    ones.conv2(line, out, 2, false);
    const std::vector<double> expected = {a + b, a + b + c, b + c};
    for (int x = 0; x < 3; ++x) {
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(at(out, x, 0, ch), expected[static_cast<size_t>(x)] * (ch + 1));
        // The destination began with 9 in alpha, so 0 here means that the call wrote this channel
        // too.
        EXPECT_EQ(at(out, x, 0, 3), 0.0);
    }
}

TEST(SparseCpuFloatPixelMapTypeTest, TwoHundredEntriesBuildTwoHundredAndOneAreRefused)
{
    QuietWarnings quiet;
    auto exactly = make_image<float>(20, 10, [](int, int, int) { return 1.0; });
    testing::internal::CaptureStdout();
    SparseCpuFloatPixelMapType<float> fits(exactly);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(fits.is_built());
    EXPECT_EQ(fits.inq_count(), 200);

    // The first 20 columns give 200 entries and the pixel (20, 0) adds one more. The rest of the
    // last column is zero and does not count, so the limit applies to entries and not to the image
    // area of 210.
    auto one_more = make_image<float>(21, 10, [](int x, int y, int) { return x < 20 || y == 0 ? 1.0 : 0.0; });
    // Capture has to start before the constructor runs, since the message is printed during
    // construction.
    testing::internal::CaptureStdout();
    SparseCpuFloatPixelMapType<float> refused(one_more);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "warning: maxpsfvals exceeded, not using sparse\n");
    EXPECT_FALSE(refused.is_built());
    EXPECT_EQ(refused.inq_count(), 0);
    // A refused kernel filters nothing.
    const auto source = random_image<float>(8, 8, 3);
    CpuFloatPixelMapType<float> destination(8, 8, px(4, 4, 4));
    // Unlike a kernel that is merely empty, which clears the destination, a refused one leaves it
    // as it was.
    refused.conv2(source, destination, 2, false);
    EXPECT_EQ(at(destination, 3, 3, 0), 4.0);
}

TEST(SparseCpuFloatPixelMapTypeTest, EvenSidesAreRefusedInSameSizeMode)
{
    QuietWarnings quiet;
    SparseCpuFloatPixelMapType<float> four(row_kernel({1, 2, 3, 4}));
    const auto source = random_image<float>(6, 3, 3);
    CpuFloatPixelMapType<float> destination(6, 3, px(4, 4, 4));
    testing::internal::CaptureStdout();
    // An even side does not stop the list from being built; it is this call in mode 2 that prints
    // the message and leaves the destination at 4.
    four.conv2(source, destination, 2, false);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("even kernel side"), std::string::npos);
    EXPECT_EQ(at(destination, 2, 1, 1), 4.0);
}

// A kernel with one pixel that never enters, and negative values in
// pixels that do.
CpuFloatPixelMapType<float> test_kernel(int w, int h)
{
    // The values differ between channels and are not symmetric, so a swapped channel or a flipped
    // kernel changes the result. For example, pixel (0, 1) holds 0.2, -0.2 and 0.4.
    return make_image<float>(w, h, [](int x, int y, int c) {
        if (x == 1 && y == 0)
            return c == 3 ? 1.0 : -1.0; // never an entry
        if ((x + 2 * y) % 3 == 0)
            return c == 0 ? 0.25 : -0.5; // an entry that keeps its negatives
        return c == 3 ? 0.0 : (c == 1 && x == 0 ? -0.2 : 0.1 * (1 + x + y + c));
    });
}

cv::Mat channel_of(const cv::Mat& m, int c)
{
    // filter2D applies one single-channel kernel to all channels of an image, so a kernel that
    // differs by channel has to be run one channel at a time. Double depth keeps the reference
    // more precise than the float result under test.
    cv::Mat one, wide;
    cv::extractChannel(m, one, c);
    one.convertTo(wide, CV_64F);
    return wide;
}

TEST(SparseCpuFloatPixelMapTypeTest, ConvolutionMatchesOpenCvFilterInEveryMode)
{
    const int kw = 5, kh = 3;
    const auto kernel_image = test_kernel(kw, kh);
    SparseCpuFloatPixelMapType<float> kernel(kernel_image);
    ASSERT_TRUE(kernel.is_built());
    // The kernel as the list sees it: pixels with no positive channel are 0.
    cv::Mat dense = kernel_image.inq_mat().clone();
    for (int y = 0; y < kh; ++y)
        for (int x = 0; x < kw; ++x) {
            cv::Vec4f& p = dense.at<cv::Vec4f>(y, x);
            // Alpha is left out of the test, as in the list; otherwise pixel (1, 0) with its alpha
            // of 1 would stay in the reference.
            if (!(p[0] > 0 || p[1] > 0 || p[2] > 0))
                p = cv::Vec4f(0, 0, 0, 0);
        }

    const int W = 17, H = 11;
    struct ModeCase {
        int mode;
        int source_w, source_h;
        int pad_top, pad_left; // where the source sits in the zero matrix
    };
    // The output is 17 by 11 in each mode and only the source size changes. Mode 2 takes a source
    // of equal size, mode 1 a 13 by 9 source whose output grows by the kernel side less one, and
    // mode 0 a 21 by 13 source whose output keeps only positions where the whole kernel fits.
    const std::vector<ModeCase> modes = {
        {2, W, H, (kh - 1) / 2, (kw - 1) / 2},
        {1, W - kw + 1, H - kh + 1, kh - 1, kw - 1},
        {0, W + kw - 1, H + kh - 1, 0, 0},
    };
    for (const ModeCase& m : modes) {
        const auto source = random_image<float>(m.source_w, m.source_h, 7, -1, 1);
        CpuFloatPixelMapType<float> ours(W, H, ZF_Pixel());
        kernel.conv2(source, ours, m.mode, false);

        // The padded matrix filtered as a correlation with the anchor at the
        // kernel's top-left corner, the valid part kept.
        cv::Mat padded = cv::Mat::zeros(H + kh - 1, W + kw - 1, CV_32FC4);
        // The rectangle is a view into padded, so the copy lands there; this relies on the source
        // having exactly the size and type of that view.
        source.inq_mat().copyTo(padded(cv::Rect(m.pad_left, m.pad_top, m.source_w, m.source_h)));
        for (int c = 0; c < 3; ++c) {
            cv::Mat filtered;
            // With the anchor at the corner, output (x, y) reads padded from (x, y) to (x + 4, y +
            // 2). For x < W and y < H that stays inside the matrix, so the border rule never
            // affects the values compared.
            cv::filter2D(channel_of(padded, c), filtered, CV_64F, channel_of(dense, c), cv::Point(0, 0), 0,
                         cv::BORDER_CONSTANT);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    ASSERT_NEAR(at(ours, x, y, c), filtered.at<double>(y, x), 1e-5)
                        << "mode " << m.mode << " channel " << c << " at " << x << "," << y;
        }
    }

    // In the same-size mode that is OpenCV's centred filter on the source.
    const auto source = random_image<float>(W, H, 9, 0, 1);
    CpuFloatPixelMapType<float> ours(W, H, ZF_Pixel());
    kernel.conv2(source, ours, 2, false);
    for (int c = 0; c < 3; ++c) {
        cv::Mat filtered;
        // Anchor (-1, -1) means the kernel centre, here (2, 1), which equals the lower middle for
        // odd sides. Depth -1 keeps the source depth, and channel_of makes that double, as
        // at<double> below requires.
        cv::filter2D(channel_of(source.inq_mat(), c), filtered, -1, channel_of(dense, c), cv::Point(-1, -1), 0,
                     cv::BORDER_CONSTANT);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                ASSERT_NEAR(at(ours, x, y, c), filtered.at<double>(y, x), 1e-5);
    }
}

TEST(SparseCpuFloatPixelMapTypeTest, BandsGiveTheSameResultAsOneCall)
{
    SparseCpuFloatPixelMapType<float> kernel(test_kernel(3, 5));
    const auto source = random_image<float>(40, 37, 12);
    CpuFloatPixelMapType<float> banded(40, 37, ZF_Pixel()), single(40, 37, ZF_Pixel());
    kernel.conv2(source, banded, 2, false);
    ZIntRect all(0, 0, 40, 37);
    kernel.conv2_thread(all, source, single, 2, false);
    // The norm must be exactly 0, so how the rows are divided may not change even the last bit.
    EXPECT_EQ(cv::norm(banded.inq_mat(), single.inq_mat(), cv::NORM_INF), 0.0);

    // A row range writes only its rows.
    CpuFloatPixelMapType<float> part(40, 37, px(-5, -5, -5));
    // The range is half open: rows 10 to 19 are written, while 9 and 20 keep -5. The kernel is
    // five rows high, so row 10 also needs source rows 8 and 9; its match with the full run shows
    // that source rows outside the range are still read.
    kernel.conv2(source, part, 2, false, 10, 20);
    EXPECT_EQ(at(part, 3, 9, 0), -5.0);
    EXPECT_EQ(at(part, 3, 10, 0), at(single, 3, 10, 0));
    EXPECT_EQ(at(part, 39, 19, 2), at(single, 39, 19, 2));
    EXPECT_EQ(at(part, 3, 20, 0), -5.0);
}

TEST(SparseCpuFloatPixelMapTypeTest, AllPrecisionsAgreeAndMirroringFlipsTheKernel)
{
    const auto kernel_image = test_kernel(3, 3);
    // The kernel image is float, so both kernels start from the same coefficients and differ only
    // in the precision of the arithmetic.
    SparseCpuFloatPixelMapType<float> kf(kernel_image);
    SparseCpuFloatPixelMapType<double> kd(kernel_image);
    const auto sf = random_image<float>(12, 9, 5);
    const CpuFloatPixelMapType<double> sd(sf);
    CpuFloatPixelMapType<float> ff(12, 9, ZF_Pixel()), df(12, 9, ZF_Pixel());
    CpuFloatPixelMapType<double> fd(12, 9, ZF_Pixel()), dd(12, 9, ZF_Pixel());
    kf.conv2(sf, ff, 2, false);
    kd.conv2(sf, df, 2, false);
    kf.conv2(sd, fd, 2, false);
    kd.conv2(sd, dd, 2, false);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x)
            for (int c = 0; c < 3; ++c) {
                ASSERT_NEAR(at(ff, x, y, c), at(dd, x, y, c), 1e-5);
                ASSERT_NEAR(at(df, x, y, c), at(dd, x, y, c), 1e-5);
                ASSERT_NEAR(at(fd, x, y, c), at(dd, x, y, c), 1e-6);
            }

    // Mirrored offsets filter with the kernel turned half a circle.
    cv::Mat turned;
    // Flip code -1 reverses both axes. With odd sides the centre stays in place, so an offset (dx,
    // dy) becomes (-dx, -dy), just what mirroring does.
    cv::flip(kernel_image.inq_mat(), turned, -1);
    // The braces are needed: with parentheses this line would declare a function taking a
    // parameter named turned.
    SparseCpuFloatPixelMapType<double> kt{CpuFloatPixelMapType<float>(turned)};
    CpuFloatPixelMapType<double> mirrored(12, 9, ZF_Pixel()), reference(12, 9, ZF_Pixel());
    kd.conv2(sd, mirrored, 2, true);
    kt.conv2(sd, reference, 2, false);
    EXPECT_LT(cv::norm(mirrored.inq_mat(), reference.inq_mat(), cv::NORM_INF), 1e-12);
}

TEST(SparseCpuFloatPixelMapTypeTest, ScaleAndNormalise)
{
    SparseCpuFloatPixelMapType<double> kernel(row_kernel({1, 2, 5}));
    // One factor per colour channel: the last entry, 5 in each, becomes 10, 15 and 2.5.
    kernel.scale(2, 3, 0.5);
    EXPECT_EQ(kernel.inq_value(2, 0), 10.0);
    EXPECT_EQ(kernel.inq_value(2, 1), 15.0);
    EXPECT_EQ(kernel.inq_value(2, 2), 2.5);
    // Each channel is divided by its own sum. Channel 0 holds 2, 4 and 10, which add up to 16, so
    // its middle entry becomes 4 / 16 = 0.25.
    kernel.normalise();
    for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int i = 0; i < 3; ++i)
            sum += kernel.inq_value(i, c);
        EXPECT_NEAR(sum, 1.0, 1e-12);
    }
    EXPECT_NEAR(kernel.inq_value(1, 0), 0.25, 1e-12);
}

} // namespace
