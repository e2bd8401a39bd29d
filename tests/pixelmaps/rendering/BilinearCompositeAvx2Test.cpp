// The eight-sample opaque run of the 8-bit compositing sampler: every byte it
// writes equals the sampler's per-sample form (kept below as the reference),
// on runs of 1 to 4001 samples turned by 0, 90, 30 and -45 degrees at
// several scales, and it stops exactly at the first step that holds a sample
// that is not opaque. Whole renders of turned frames of opaque pictures, at 8
// and 16 bits, equal the plain bilinear sampler's on the same walk.
#include "pixelmaps/rendering/BilinearCompositeAvx2.h"

#include "tests/pixelmaps/support/PixelMapTestSupport.h"
#include "tests/pixelmaps/support/TriangleMeshSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace pixel_map_test;
using namespace triangle_test;

namespace {

constexpr double pi = 3.14159265358979323846;

// The sampler's per-sample form: the four neighbours of (u, v) and their
// weights (w11 rounded down, the others its complements), then the sample
// composited over the destination pixel.
void reference_sample(uint8_t* d, int64_t u, int64_t v, const ZGeneralPixelMap& s)
{
    const int64_t uc = u - 8192;
    const int64_t vc = v - 8192;
    const uint8_t* p00 = s.inq_row(static_cast<int>(vc >> 14)) + (uc >> 14) * 4;
    const uint8_t* p01 = p00 + 4;
    const uint8_t* p10 = s.inq_row(static_cast<int>(vc >> 14) + 1) + (uc >> 14) * 4;
    const uint8_t* p11 = p10 + 4;
    const uint32_t fx = static_cast<uint32_t>(uc & 16383);
    const uint32_t fy = static_cast<uint32_t>(vc & 16383);
    const uint32_t w11 = (fx * fy) >> 14;
    const uint32_t w01 = fx - w11;
    const uint32_t w10 = fy - w11;
    const uint32_t w00 = 16384 - fx - fy + w11;
    auto sum = [&](int c) { return w00 * p00[c] + w01 * p01[c] + w10 * p10[c] + w11 * p11[c]; };
    const uint32_t sa = sum(3);
    const uint32_t a = (sa + 8192) >> 14;
    if (a == 255) {
        for (int c = 0; c < 3; ++c)
            d[c] = static_cast<uint8_t>((sum(c) + 8192) >> 14);
        d[3] = 255;
        return;
    }
    if (a == 0)
        return;
    const uint32_t wa00 = w00 * p00[3], wa01 = w01 * p01[3], wa10 = w10 * p10[3], wa11 = w11 * p11[3];
    for (int c = 0; c < 3; ++c) {
        const uint32_t weighted = wa00 * p00[c] + wa01 * p01[c] + wa10 * p10[c] + wa11 * p11[c];
        if (d[3] == 0)
            d[c] = static_cast<uint8_t>(weighted / sa);
        else
            d[c] = static_cast<uint8_t>(((((d[c] * (255 - a) + 128)) << 14) + weighted) >> 22);
    }
    d[3] = static_cast<uint8_t>(a);
}

// A run along direction (du, dv) from the corner of the inner area it moves
// away from, plus a fraction; n is how many samples stay inside, where all
// four neighbours exist.
struct SampleRun {
    int64_t u, v, du, dv;
    int n;
};

SampleRun longest_run(const ZGeneralPixelMap& s, double degrees, double scale, std::mt19937& gen)
{
    const int64_t lo = 8192;
    const int64_t u_hi = (s.inq_width() - 1) * int64_t(16384) + 8192;
    const int64_t v_hi = (s.inq_height() - 1) * int64_t(16384) + 8192;
    SampleRun r;
    r.du = std::llround(scale * std::cos(degrees * pi / 180) * 16384);
    r.dv = std::llround(scale * std::sin(degrees * pi / 180) * 16384);
    const int64_t margin_u = std::max<int64_t>(1, (u_hi - lo) / 5);
    const int64_t margin_v = std::max<int64_t>(1, (v_hi - lo) / 5);
    const int64_t fu = static_cast<int64_t>(gen() % static_cast<unsigned>(margin_u));
    const int64_t fv = static_cast<int64_t>(gen() % static_cast<unsigned>(margin_v));
    r.u = r.du >= 0 ? lo + fu : u_hi - 1 - fu;
    r.v = r.dv >= 0 ? lo + fv : v_hi - 1 - fv;
    r.n = 0;
    for (int64_t u = r.u, v = r.v; u >= lo && u < u_hi && v >= lo && v < v_hi && r.n < 4001; u += r.du, v += r.dv)
        ++r.n;
    return r;
}

struct Source {
    int width, height;
    // 0: opaque; 1: every 37th pixel see-through or half covered.
    int holes;
};

} // namespace

TEST(BilinearCompositeAvx2Test, OpaqueRunsMatchThePerSampleFormAndStopAtTheFirstSeeThroughStep)
{
    if (!composite_avx2::is_available())
        GTEST_SKIP() << "no AVX2 on this processor";
    const Source sources[] = {{2, 2, 0},     {3, 3, 0},    {17, 9, 0},    {4001, 3, 0},
                              {301, 257, 0}, {4001, 3, 1}, {301, 257, 1}, {64, 64, 1}};
    const double angles[] = {0, 90, 30, -45, 180, 7};
    const double scales[] = {1.0, 0.37, 1.9, 0.001};
    std::mt19937 gen(41);
    int long_runs = 0;
    int stopped_runs = 0;
    for (const Source& src : sources) {
        ZGeneralPixelMap source(src.width, src.height, bgra8);
        fill_noise(source, static_cast<unsigned>(src.width * 7 + src.height));
        for (int y = 0; y < src.height; ++y)
            for (int x = 0; x < src.width; ++x) {
                const int k = y * src.width + x;
                byte_at(source, x, y, 3) = src.holes && k % 37 == 5 ? (k % 2 ? 0 : 128) : 255;
            }
        for (const double degrees : angles)
            for (const double scale : scales) {
                const SampleRun run = longest_run(source, degrees, scale, gen);
                for (const int n : {1, 7, 8, 9, 23, run.n}) {
                    if (n > run.n)
                        continue;
                    SCOPED_TRACE(::testing::Message()
                                 << src.width << " x " << src.height << " holes " << src.holes << ", " << degrees
                                 << " degrees, scale " << scale << ", " << n << " samples");
                    // The destination: noise with alpha 0, 255 and between.
                    std::vector<uint8_t> before(4 * static_cast<size_t>(n) + 4);
                    for (size_t i = 0; i < before.size(); ++i)
                        before[i] = static_cast<uint8_t>(gen());
                    std::vector<uint8_t> wide = before;
                    std::vector<uint8_t> expected = before;
                    const int done = composite_avx2::opaque_run_bgra8(wide.data(), n, run.u, run.v, run.du, run.dv,
                                                                      source.inq_row(0), source.inq_row_stride());
                    // Where the run must stop: the first step holding a
                    // sample that is not opaque, else the last whole step.
                    int first_see_through = n;
                    for (int i = 0; i < n; ++i) {
                        reference_sample(&expected[4 * static_cast<size_t>(i)], run.u + i * run.du, run.v + i * run.dv,
                                         source);
                        if (expected[4 * static_cast<size_t>(i) + 3] != 255 && first_see_through == n)
                            first_see_through = i;
                    }
                    ASSERT_EQ(done, std::min(first_see_through, n) / 8 * 8);
                    const size_t written = 4 * static_cast<size_t>(done);
                    ASSERT_EQ(0, std::memcmp(wide.data(), expected.data(), written));
                    ASSERT_EQ(0, std::memcmp(wide.data() + written, before.data() + written, wide.size() - written));
                    long_runs += done >= 64;
                    stopped_runs += first_see_through < n && done < n / 8 * 8;
                }
            }
    }
    // The table reaches long runs and runs cut short by a see-through step.
    EXPECT_GT(long_runs, 20);
    EXPECT_GT(stopped_runs, 5);
}

namespace {

// A w x h frame turned by degrees and scaled about the middle of a picture of
// at most 1200 x 1200 pixels (so long frames leave it, as frames do at the
// border), rendered bilinearly over opaque black with the given flags.
ZGeneralPixelMap turned_frame(const ZGeneralPixelMap& picture, int w, int h, double degrees, double scale, int flags)
{
    ZGeneralPixelMap out(w, h, picture.inq_pixel_type());
    out.fill_colour(Z8_Pixel(0, 0, 0, 255), out.inq_rect());
    out.set_render_flags(flags);
    const double a = degrees * pi / 180;
    const double cx = picture.inq_width() / 2.0, cy = picture.inq_height() / 2.0;
    std::vector<double> corners;
    for (const auto& [x, y] : {std::pair<double, double>(0, 0), {w, 0}, {w, h}, {0, h}}) {
        const double px = scale * (x - w / 2.0), py = scale * (y - h / 2.0);
        corners.push_back(cx + std::cos(a) * px - std::sin(a) * py);
        corners.push_back(cy + std::sin(a) * px + std::cos(a) * py);
    }
    const ZIntArray source_points =
        pixel_points({corners[0], corners[1], corners[2], corners[3], corners[4], corners[5], corners[6], corners[7]});
    const ZIntArray frame_points = pixel_points({0, 0, double(w), 0, double(w), double(h), 0, double(h)});
    out.render_triangles_from_map(picture, source_points, frame_points, ints({0, 1, 2, 2, 3, 0}), out.inq_rect());
    return out;
}

} // namespace

TEST(BilinearCompositeAvx2Test, TurnedFramesEqualThePlainBilinearSamplerWhereverTheSampleIsOpaque)
{
    // Where a sample is opaque compositing adds nothing to the bilinear
    // sample, so the compositing sampler (opaque runs included) must give the
    // plain sampler's bytes on the same walk, at the border and inside. Where
    // it is not (pictures with see-through pixels), the composited alpha is
    // the sample's, over the opaque black a fully see-through sample leaves.
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{1, 1}, {7, 5}, {33, 17}, {4001, 3}, {257, 129}};
    for (const int type : {bgra8, bgra16})
        for (const bool holes : {false, true})
            for (const Size& size : sizes)
                for (const double degrees : {0.0, 90.0, 30.0, -45.0})
                    for (const double scale : {1.0, 0.5, 1.7}) {
                        SCOPED_TRACE(::testing::Message()
                                     << (type == bgra8 ? "8" : "16") << " bits, holes " << holes << ", " << size.w
                                     << " x " << size.h << ", " << degrees << " degrees, scale " << scale);
                        const int side = std::min(1200, static_cast<int>(scale * (size.w + size.h)) + 4);
                        ZGeneralPixelMap picture(side, std::max(2, side / 2 + size.h), type);
                        fill_noise(picture, static_cast<unsigned>(size.w * 31 + size.h));
                        for (int y = 0; y < picture.inq_height(); ++y)
                            for (int x = 0; x < picture.inq_width(); ++x) {
                                const int k = y * picture.inq_width() + x;
                                const int alpha = holes && k % 37 == 5 ? (k % 2 ? 0 : 128) : 255;
                                if (type == bgra8)
                                    byte_at(picture, x, y, 3) = static_cast<uint8_t>(alpha);
                                else
                                    word_at(picture, x, y, 3) = static_cast<uint16_t>(alpha * 257);
                            }
                        const ZGeneralPixelMap composited =
                            turned_frame(picture, size.w, size.h, degrees, scale, ZGeneralPixelMap::RENDER_BILINEAR);
                        const ZGeneralPixelMap plain =
                            turned_frame(picture, size.w, size.h, degrees, scale,
                                         ZGeneralPixelMap::RENDER_BILINEAR | ZGeneralPixelMap::RENDER_BGRZ);
                        if (!holes) {
                            ASSERT_TRUE(same_pixels(composited, plain));
                            continue;
                        }
                        const int opaque = type == bgra8 ? 255 : 65535;
                        for (int y = 0; y < size.h; ++y)
                            for (int x = 0; x < size.w; ++x) {
                                const int alpha = type == bgra8 ? byte_at(plain, x, y, 3) : word_at(plain, x, y, 3);
                                for (int c = 0; c < 4; ++c) {
                                    const int got =
                                        type == bgra8 ? byte_at(composited, x, y, c) : word_at(composited, x, y, c);
                                    const int want = type == bgra8 ? byte_at(plain, x, y, c) : word_at(plain, x, y, c);
                                    if (alpha == opaque)
                                        ASSERT_EQ(got, want) << x << ", " << y << " channel " << c;
                                    else if (c == 3)
                                        ASSERT_EQ(got, alpha == 0 ? opaque : alpha) << x << ", " << y;
                                }
                            }
                    }
}
