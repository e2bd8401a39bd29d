// Linear Color Transform kernels: the worked pixels, every 8-bit colour (a
// million random 16-bit ones) against the rule, and agreement with
// cv::transform through the same matrix within one level.
#include "operations/colour/LinearColourTransformInternal.h"

#include "tests/operations/colour/support/ColourKernelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#ifdef ORVENNA_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

using namespace colour_test;

namespace {

struct Colours {
    float rgb[3][3]; // per input channel red, green, blue: the colour (r, g, b) it turns into
};

// A template because the 8-bit and 16-bit kernels are separate types. It replaces all three
// channel colours, so no earlier setting remains.
template <class K>
void configure(K& k, const Colours& c)
{
    for (int i = 0; i < 3; ++i)
        k.set_channel_colour(i, c.rgb[i][0], c.rgb[i][1], c.rgb[i][2]);
}

// The rule for one channel of one pixel.
template <class T>
uint64_t reference(const T* p, int c, const Colours& cols, const T* mask)
{
    const bool wide = sizeof(T) == 2;
    const float N = wide ? 65535.0f : 255.0f;
    const uint64_t n = wide ? 65535 : 255;
    // Output channel c (blue, green, red) takes component 2 - c of each
    // input channel's colour; input channel k (red, green, blue) reads
    // memory channel 2 - k.
    uint64_t sum = 0;
    // Each weight is truncated to an integer before the sum: 0.5 becomes 127 at 8 bits. The sum
    // needs 64 bits, since even one 16-bit product, 65535 x 65535, nearly fills 32.
    for (int k = 0; k < 3; ++k)
        sum += static_cast<uint64_t>(p[2 - k]) * static_cast<uint64_t>(cols.rgb[k][2 - c] * N);
    const uint64_t v = sum / n;
    // The three weights may add up to more than 1, so v can exceed n and is clamped here when
    // there is no mask.
    if (!mask)
        return std::min(v, n);
    const uint64_t m = *mask;
    // A zero mask must return the input exactly, which the blend below would not do: 200 x 255 >>
    // 8 is 199.
    if (m == 0)
        return p[c];
    // The unclamped v enters the blend and only the result is limited. With v 300, input 100 and
    // mask 128 the sum is 38400 + 12700 = 51100, and >> 8 gives 199; cutting v to 255 first would
    // give 177.
    const uint64_t s = v * m + static_cast<uint64_t>(p[c]) * (n - m);
    if (!wide)
        return s > 65535 ? 255 : s >> 8;
    return std::min<uint64_t>(s >> 16, 65535);
}

// The mask must have the same sample type T as the images. Only the first mismatch is reported in
// detail and the rest are counted, so a broken kernel does not flood the log.
template <class T>
int count_mismatches(const ZGeneralPixelMap& in, const ZGeneralPixelMap* mask, const ZGeneralPixelMap& out,
                     const Colours& cols)
{
    int bad = 0;
    for (int y = 0; y < in.inq_height(); ++y)
        for (int x = 0; x < in.inq_width(); ++x) {
            const T* s = pixel<T>(in, x, y);
            const T* d = pixel<T>(out, x, y);
            const T* m = mask ? pixel<T>(*mask, x, y) : nullptr;
            for (int c = 0; c < 3; ++c) {
                const uint64_t e = reference<T>(s, c, cols, m);
                if (d[c] != e && bad++ == 0)
                    ADD_FAILURE() << "pixel (" << int(s[0]) << ", " << int(s[1]) << ", " << int(s[2]) << ") channel "
                                  << c << ": " << int(d[c]) << " expected " << e;
            }
            // The fourth channel must pass through whatever the mask holds.
            if (d[3] != s[3] && bad++ == 0)
                ADD_FAILURE() << "the fourth channel is not the input's";
        }
    return bad;
}

const Colours identity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
// The weights into each output add up to more than 1 (red 0.9 + 0.2 + 0.05 = 1.15, green 1.4, blue
// 1.7), so bright colours exercise the clamp too.
const Colours mixed = {{{0.9f, 0.3f, 0.1f}, {0.2f, 0.7f, 0.6f}, {0.05f, 0.4f, 1.0f}}};

// Arguments and result are both in memory order: blue, green, red.
std::array<int, 3> one_pixel(LinearColourTransformInternal8& k, int b, int g, int r)
{
    ZGeneralPixelMap in(1, 1, bgra8), out(1, 1, bgra8);
    in.inq_row(0)[0] = static_cast<uint8_t>(b);
    in.inq_row(0)[1] = static_cast<uint8_t>(g);
    in.inq_row(0)[2] = static_cast<uint8_t>(r);
    run_whole(k, in, nullptr, out);
    return {out.inq_row(0)[0], out.inq_row(0)[1], out.inq_row(0)[2]};
}

} // namespace

TEST(LinearColourTransformInternal, WorkedPixels)
{
    LinearColourTransformInternal8 k;
    configure(k, identity);
    EXPECT_EQ(k.matrix[0][0], 255u);
    EXPECT_EQ(k.matrix[0][1], 0u);
    EXPECT_EQ(one_pixel(k, 12, 130, 250), (std::array<int, 3>{12, 130, 250}));

    // Red turns into blue.
    k.set_channel_colour(0, 0, 0, 1);
    EXPECT_EQ(one_pixel(k, 0, 0, 255), (std::array<int, 3>{255, 0, 0}));
    // Blue sums to 100 + 200 = 300 and is held at 255; red has no source left and drops to 0.
    EXPECT_EQ(one_pixel(k, 100, 150, 200), (std::array<int, 3>{255, 150, 0}));
    // Red turns into white: sums above N are held at N.
    k.set_channel_colour(0, 1, 1, 1);
    EXPECT_EQ(one_pixel(k, 100, 150, 200), (std::array<int, 3>{255, 255, 200}));
    // Half strength on every channel: white becomes 127.
    for (int i = 0; i < 3; ++i)
        k.set_channel_colour(i, i == 0 ? 0.5f : 0, i == 1 ? 0.5f : 0, i == 2 ? 0.5f : 0);
    EXPECT_EQ(one_pixel(k, 255, 255, 255), (std::array<int, 3>{127, 127, 127}));

    LinearColourTransformInternal16 k16;
    k16.set_channel_colour(0, 0.5f, 0, 0.5f);
    // Rows are input and columns output memory channels: input red is row 2, feeding blue in
    // column 0 and red in column 2. 0.5 x 65535 = 32767.5 is truncated.
    EXPECT_EQ(k16.matrix[2][0], 32767u);
    EXPECT_EQ(k16.matrix[2][2], 32767u);
}

TEST(LinearColourTransformInternal, EveryColour8Bit)
{
    auto mask = mask_pattern(chunk_width, chunk_height, false);
    auto in = all_colours_chunk(0);
    auto out = output_like(*in);
    for (int area = 0; area < 2; ++area) {
        LinearColourTransformInternal8 k;
        configure(k, mixed);
        // The flag and the mask pointer given to run_whole are switched together: pass 0 has
        // neither, pass 1 both.
        k.set_use_mask(area == 1);
        ZGeneralPixelMap* m = area ? mask.get() : nullptr;
        int bad = 0;
        // Stops after the first chunk with a mismatch. One input and one output map serve all
        // chunks, so the input is refilled before each run.
        for (int c = 0; c < n_chunks && bad == 0; c += chunk_step) {
            fill_all_colours_chunk(*in, c);
            run_whole(k, *in, m, *out);
            bad += count_mismatches<uint8_t>(*in, m, *out, mixed);
        }
        EXPECT_EQ(bad, 0) << "area " << area;
    }
}

TEST(LinearColourTransformInternal, RandomColours16Bit)
{
    auto in = random_colours16(1024, 1024, 17);
    auto mask = mask_pattern(1024, 1024, true);
    for (int area = 0; area < 2; ++area) {
        auto out = output_like(*in);
        LinearColourTransformInternal16 k;
        configure(k, mixed);
        k.set_use_mask(area == 1);
        ZGeneralPixelMap* m = area ? mask.get() : nullptr;
        run_whole(k, *in, m, *out);
        EXPECT_EQ(count_mismatches<uint16_t>(*in, m, *out, mixed), 0);
    }
}

#ifdef ORVENNA_HAVE_OPENCV
// cv::transform rounds where the kernel truncates: at most one level apart.
TEST(LinearColourTransformInternal, AgreesWithOpenCvTransform)
{
    // The fixed seed gives the same weights on each run, so a failure can be repeated.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int depth = 0; depth < 2; ++depth) {
        Colours cols;
        for (auto& row : cols.rgb)
            for (float& v : row)
                v = unit(rng);
        const bool wide = depth == 1;
        const double N = wide ? 65535.0 : 255.0;
        std::unique_ptr<ZGeneralPixelMap> in = wide ? random_colours16(512, 256, 23) : all_colours_chunk(7);
        auto out = output_like(*in);
        std::unique_ptr<LinearColourTransformInternal> k;
        cv::Matx44f m = cv::Matx44f::zeros();
        // The matrix is 4 x 4 to match the four-channel pixels; this entry carries the fourth
        // channel through unchanged.
        m(3, 3) = 1.0f;
        if (wide) {
            auto k16 = std::make_unique<LinearColourTransformInternal16>();
            configure(*k16, cols);
            // The indices swap because cv::transform has outputs in rows and the kernel has inputs
            // there. Taking the kernel's truncated weights, divided by N, keeps weight truncation
            // out of the comparison.
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    m(c, r) = static_cast<float>(k16->matrix[r][c] / N);
            k = std::move(k16);
        } else {
            auto k8 = std::make_unique<LinearColourTransformInternal8>();
            configure(*k8, cols);
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    m(c, r) = static_cast<float>(k8->matrix[r][c] / N);
            k = std::move(k8);
        }
        run_whole(*k, *in, nullptr, *out);
        const int type = wide ? CV_16UC4 : CV_8UC4;
        // This wraps the input's buffer without copying, so the input map must outlive src; the
        // stride accounts for any row padding.
        cv::Mat src(in->inq_height(), in->inq_width(), type, in->inq_data(), in->inq_row_stride());
        cv::Mat dst;
        cv::transform(src, dst, m);
        int worst = 0;
        for (int y = 0; y < src.rows; ++y)
            for (int x = 0; x < src.cols; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int ours = wide ? pixel<uint16_t>(*out, x, y)[c] : pixel<uint8_t>(*out, x, y)[c];
                    const int theirs = wide ? dst.at<cv::Vec<uint16_t, 4>>(y, x)[c] : dst.at<cv::Vec4b>(y, x)[c];
                    worst = std::max(worst, std::abs(ours - theirs));
                }
        EXPECT_LE(worst, 1) << "depth " << depth;
    }
}
#endif
