// The non-local-means filter: its search offsets and patch kernel, what it
// keeps (flat areas, zero strengths, chroma at chroma strength 0), the
// margins it reads (mirrored past the picture, real inside it, tiny
// pictures), cancelling, both depths, and its denoising beside OpenCV's.
#include "operations/advanced/denoise/NonLocalMeans.h"

#include "foundation/system/BandRunnerSet.h"
#include "foundation/system/ZProcessor.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <QImage>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <vector>

namespace {

// A picture of random noise around a smooth ramp, 8-bit or 16-bit.
std::unique_ptr<ZGeneralPixelMap> noisy_ramp(int w, int h, int type, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 12.0);
    auto map = std::make_unique<ZGeneralPixelMap>(w, h, type);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                const double base = c == 3 ? 200.0 : 40.0 + 150.0 * x / w + 30.0 * c + 20.0 * y / h;
                const int v8 = static_cast<int>(std::clamp(std::lround(base + (c == 3 ? 0.0 : noise(rng))), 0L, 255L));
                put(*map, x, y, c, type == bgra16 ? v8 * 257 : v8);
            }
    return map;
}

NonLocalMeansSettings settings_of(int search, int patch, double luma, double chroma, double falloff = 1.0)
{
    NonLocalMeansSettings s;
    s.set_parameters(search, patch, luma, chroma, falloff);
    return s;
}

double psnr(const cv::Mat& a, const cv::Mat& b)
{
    return cv::PSNR(a, b);
}

// The filter as it was first built, serial and on whole images, kept as the
// reference of the tiled one: for every offset the squared differences,
// the two passes of the sparse patch kernel and the weights over the whole
// padded picture, summed over the offsets in the same groups (as many as
// the program has workers) and the groups added in order.
CpuFloatPixelMapType<float> reference_denoise(const CpuFloatPixelMapType<float>& input, int R, int P,
                                              const double strength[3], double falloff, bool centre_from_max)
{
    using Image = CpuFloatPixelMapType<float>;
    using Kernel = SparseCpuFloatPixelMapType<float>;
    using Filter = NonLocalMeans<float>;
    const int Wp = input.inq_width(), Hp = input.inq_height(), m = R + P, W = Wp - 2 * m, H = Hp - 2 * m;
    Image padded(Wp, Hp, ZF_Pixel());
    input.to_ycbcr(padded);
    const std::vector<Kernel> kernels = Filter::make_scaled_kernels(P, falloff, strength);
    const Kernel& along_row = kernels[0];
    const Kernel& down_column = kernels[1];
    std::vector<int> oa, ob;
    Filter::make_offsets(R, oa, ob);
    const int n = static_cast<int>(oa.size());
    const int groups = centre_from_max ? 1 : std::min({inq_worker_count(), n, BandRunnerSet::max_bands});

    Image weight_sum(W, H, ZF_Pixel()), weighted_sum(W, H, ZF_Pixel()), largest(W, H, ZF_Pixel());
    Image d2(Wp, Hp, ZF_Pixel()), k1(Wp, Hp, ZF_Pixel());
    for (int g = 0; g < groups; ++g) {
        const ZIntRect band = BandRunnerSet::inq_band(ZIntRect(0, 0, 1, n), g, groups);
        Image group_w(W, H, ZF_Pixel()), group_v(W, H, ZF_Pixel());
        for (int j = band.y0; j < band.y1; ++j) {
            const int a = oa[static_cast<size_t>(j)], b = ob[static_cast<size_t>(j)];
            const int ry0 = R + std::min(a, 0), ry1 = Hp - R + std::max(a, 0), rx0 = R, rx1 = Wp - R - b;
            for (int y = ry0; y < ry1; ++y)
                for (int x = rx0; x < rx1; ++x)
                    for (int c = 0; c < 3; ++c) {
                        const float e = padded.inq_row(y)[4 * x + c] - padded.inq_row(y - a)[4 * (x + b) + c];
                        d2.inq_row(y)[4 * x + c] = e * e;
                    }
            const Image d2_view(d2, ry0, ry1, rx0, rx1);
            Image k1_view(k1, ry0, ry1, rx0, rx1), k2_view(d2, ry0, ry1, rx0, rx1);
            ZIntRect rows(0, 0, rx1 - rx0, ry1 - ry0);
            along_row.conv2_thread(rows, d2_view, k1_view, 2, false);
            down_column.conv2_thread(rows, k1_view, k2_view, 2, false);
            for (int y = ry0 + P; y < ry1 - P; ++y)
                for (int x = rx0 + P; x < rx1 - P; ++x)
                    for (int c = 0; c < 3; ++c) {
                        float& w = d2.inq_row(y)[4 * x + c];
                        w = static_cast<float>(std::exp(-static_cast<double>(w) / Filter::distance_scale));
                    }
            for (int r = 0; r < H; ++r)
                for (int x = 0; x < W; ++x)
                    for (int c = 0; c < 3; ++c) {
                        const int py = r + m, i = 4 * x + c;
                        const float w1 = d2.inq_row(py)[4 * m + i], w2 = d2.inq_row(py + a)[4 * (m - b) + i];
                        const float vp = padded.inq_row(py - a)[4 * (m + b) + i];
                        const float vq = padded.inq_row(py + a)[4 * (m - b) + i];
                        float& sw = group_w.inq_row(r)[i];
                        float& sv = group_v.inq_row(r)[i];
                        float& top = largest.inq_row(r)[i];
                        top = std::max({top, w1, w2});
                        sw = static_cast<float>(static_cast<double>(sw) + static_cast<double>(w1) + w2);
                        sv = static_cast<float>(static_cast<double>(sv) + static_cast<double>(w1) * vp +
                                                static_cast<double>(w2) * vq);
                    }
        }
        weight_sum.add(weight_sum, group_w);
        weighted_sum.add(weighted_sum, group_v);
    }
    Image result(W, H, ZF_Pixel());
    for (int r = 0; r < H; ++r)
        for (int i = 0; i < 4 * W; i += 4)
            for (int c = 0; c < 3; ++c) {
                float& sw = weight_sum.inq_row(r)[i + c];
                float& sv = weighted_sum.inq_row(r)[i + c];
                const float in = padded.inq_row(r + m)[4 * m + i + c];
                const float w0 = centre_from_max ? largest.inq_row(r)[i + c]
                                                 : static_cast<float>(Filter::centre_share) * sw;
                sv += w0 * in;
                sw += w0;
                result.inq_row(r)[i + c] = sw > 0 ? sv / sw : in;
            }
    result.from_ycbcr(result);
    return result;
}

} // namespace

TEST(NonLocalMeansTest, OffsetsCoverHalfTheSearchDisc)
{
    std::vector<int> a, b;
    NonLocalMeans<float>::make_offsets(1, a, b);
    EXPECT_EQ(a, (std::vector<int>{-1, 0}));
    EXPECT_EQ(b, (std::vector<int>{0, -1}));
    for (const auto& [radius, count] : {std::pair<int, size_t>{3, 14}, {20, 628}}) {
        NonLocalMeans<float>::make_offsets(radius, a, b);
        EXPECT_EQ(a.size(), count) << radius;
        // No origin, never both an offset and its opposite, all in the disc.
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_FALSE(a[i] == 0 && b[i] == 0);
            EXPECT_LE(a[i] * a[i] + b[i] * b[i], radius * radius);
            for (size_t j = 0; j < a.size(); ++j)
                EXPECT_FALSE(a[j] == -a[i] && b[j] == -b[i]) << a[i] << "," << b[i];
        }
    }
}

TEST(NonLocalMeansTest, PatchKernelDropsEntriesBelowAQuarterOfItsPeak)
{
    const CpuFloatPixelMapType<float> k = NonLocalMeans<float>::make_patch_kernel(4, 1.0);
    ASSERT_EQ(k.inq_width(), 9);
    const float* row = k.inq_row(0);
    // k(0) = k(1) = 1/3 + 1/5 + 1/7 + 1/9; k(4) = 1/9 is under a quarter and
    // dropped; the rest normalised to sum 1.
    const double k0 = 1.0 / 3 + 1.0 / 5 + 1.0 / 7 + 1.0 / 9;
    const double k2 = 1.0 / 5 + 1.0 / 7 + 1.0 / 9, k3 = 1.0 / 7 + 1.0 / 9;
    const double sum = 3 * k0 + 2 * k2 + 2 * k3;
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(row[c], 0.0f);
        EXPECT_EQ(row[4 * 8 + c], 0.0f);
        EXPECT_NEAR(row[4 * 4 + c], k0 / sum, 1e-6);
        EXPECT_NEAR(row[4 * 3 + c], k0 / sum, 1e-6);
        EXPECT_NEAR(row[4 * 2 + c], k2 / sum, 1e-6);
        EXPECT_NEAR(row[4 * 1 + c], k3 / sum, 1e-6);
    }
    EXPECT_EQ(SparseCpuFloatPixelMapType<float>(k).inq_count(), 7);
}

TEST(NonLocalMeansTest, FlatAreasAndZeroStrengthsComeOutUnchanged)
{
    for (int type : {bgra8, bgra16}) {
        auto flat = make_filled(40, 30, type, type == bgra8 ? 90 : 90 * 257, type == bgra8 ? 140 : 140 * 257,
                                type == bgra8 ? 200 : 200 * 257, type == bgra8 ? 77 : 77 * 257);
        ZGeneralPixelMap out(40, 30, type);
        NonLocalMeansSettings s = settings_of(3, 2, 0.5, 1.0);
        ASSERT_TRUE(s.apply(flat.get(), flat->inq_rect(), &out, ZIntPoint(0, 0)));
        EXPECT_TRUE(same_pixels(out, *flat)) << type;

        auto noisy = noisy_ramp(40, 30, type, 7);
        NonLocalMeansSettings zero = settings_of(3, 2, 0.0, 0.0);
        ASSERT_TRUE(zero.apply(noisy.get(), noisy->inq_rect(), &out, ZIntPoint(0, 0)));
        EXPECT_TRUE(same_pixels(out, *noisy)) << type;
    }
}

TEST(NonLocalMeansTest, ChromaStrengthZeroSmoothsLumaOnly)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0.0, 255.0);
    const int w = 24, h = 20, m = 3 + 2;
    CpuFloatPixelMapType<float> input(w + 2 * m, h + 2 * m, ZF_Pixel());
    for (int y = 0; y < input.inq_height(); ++y)
        for (int x = 0; x < 4 * input.inq_width(); ++x)
            input.inq_row(y)[x] = static_cast<float>(u(rng));
    CpuFloatPixelMapType<float> output(w, h, ZF_Pixel());
    NonLocalMeans<float> filter(false);
    ASSERT_TRUE(filter.denoise(input, output, 3, 2, 0.4 * 0.5 * 0.5, 0.0, 0.0, 1.0));

    CpuFloatPixelMapType<float> in_ycc(input.inq_width(), input.inq_height(), ZF_Pixel());
    input.to_ycbcr(in_ycc);
    CpuFloatPixelMapType<float> out_ycc(w, h, ZF_Pixel());
    output.to_ycbcr(out_ycc);
    double luma_change = 0.0, chroma_change = 0.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float* a = in_ycc.inq_row(y + m) + 4 * (x + m);
            const float* b = out_ycc.inq_row(y) + 4 * x;
            luma_change = std::max(luma_change, static_cast<double>(std::fabs(a[0] - b[0])));
            chroma_change = std::max({chroma_change, static_cast<double>(std::fabs(a[1] - b[1])),
                                      static_cast<double>(std::fabs(a[2] - b[2]))});
        }
    EXPECT_GT(luma_change, 5.0);
    EXPECT_LT(chroma_change, 0.01);
}

TEST(NonLocalMeansTest, InteriorAreasReadRealPixelsAndEdgesMirroredOnes)
{
    auto picture = noisy_ramp(60, 50, bgra8, 11);
    NonLocalMeansSettings s = settings_of(2, 2, 0.3, 0.6);
    ZGeneralPixelMap whole(60, 50, bgra8);
    ASSERT_TRUE(s.apply(picture.get(), picture->inq_rect(), &whole, ZIntPoint(0, 0)));

    // An interior area with its whole margin inside the picture: the same
    // pixels as that part of the whole.
    const ZIntRect inner(10, 12, 40, 33);
    ZGeneralPixelMap part(30, 21, bgra8);
    ASSERT_TRUE(s.apply(picture.get(), inner, &part, ZIntPoint(0, 0)));
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 30; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(sample(part, x, y, c), sample(whole, x + 10, y + 12, c)) << x << "," << y;

    // At the picture's edge the margin is the mirror image: filtering the
    // picture mirrored about its left edge gives the mirrored result.
    ZGeneralPixelMap flipped(60, 50, bgra8);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 60; ++x)
            for (int c = 0; c < 4; ++c)
                put(flipped, x, y, c, sample(*picture, 59 - x, y, c));
    ZGeneralPixelMap flipped_out(60, 50, bgra8);
    ASSERT_TRUE(s.apply(&flipped, flipped.inq_rect(), &flipped_out, ZIntPoint(0, 0)));
    int differing = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 60; ++x)
            for (int c = 0; c < 3; ++c)
                differing += std::abs(sample(flipped_out, x, y, c) - sample(whole, 59 - x, y, c)) > 1;
    EXPECT_EQ(differing, 0);
}

TEST(NonLocalMeansTest, MarginsWiderThanThePictureFoldBackAndEmptyAreasWriteNothing)
{
    // 3 x 2 pixels under radii of 20: the margin folds back and forth, every
    // value read is a picture value, so the result stays within their range.
    auto tiny = make_filled(3, 2, bgra8, 10, 20, 30, 255);
    put(*tiny, 1, 0, 0, 200);
    put(*tiny, 2, 1, 2, 120);
    ZGeneralPixelMap out(3, 2, bgra8);
    NonLocalMeansSettings s = settings_of(20, 20, 0.5, 1.0);
    ASSERT_TRUE(s.apply(tiny.get(), tiny->inq_rect(), &out, ZIntPoint(0, 0)));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_GE(sample(out, x, y, 0), 10);
            EXPECT_LE(sample(out, x, y, 0), 200);
            EXPECT_GE(sample(out, x, y, 2), 30);
            EXPECT_LE(sample(out, x, y, 2), 120);
            EXPECT_EQ(sample(out, x, y, 3), 255);
        }
    // One pixel at a time, too.
    ZGeneralPixelMap one(1, 1, bgra8);
    auto dot = make_filled(1, 1, bgra8, 1, 2, 3, 4);
    ASSERT_TRUE(s.apply(dot.get(), dot->inq_rect(), &one, ZIntPoint(0, 0)));
    EXPECT_TRUE(same_pixels(one, *dot));

    // Areas of no pixels (also outside the picture) leave the output alone.
    auto sentinel = make_filled(3, 2, bgra8, 9, 9, 9, 9);
    ZGeneralPixelMap kept(3, 2, bgra8);
    kept.copy_from(*sentinel);
    for (const ZIntRect& r : {ZIntRect(1, 1, 1, 2), ZIntRect(0, 0, 3, 0), ZIntRect(5, 5, 8, 8)}) {
        ASSERT_TRUE(s.apply(tiny.get(), r, &kept, ZIntPoint(0, 0)));
        EXPECT_TRUE(same_pixels(kept, *sentinel));
    }
    // A search radius of 0 copies, alpha included.
    NonLocalMeansSettings copy = settings_of(0, 3, 0.5, 1.0);
    ASSERT_TRUE(copy.apply(tiny.get(), tiny->inq_rect(), &kept, ZIntPoint(0, 0)));
    EXPECT_TRUE(same_pixels(kept, *tiny));
    EXPECT_EQ(copy.search_radius, 0.0);
    // A run raises the radii to at least 1 and stores them back.
    NonLocalMeansSettings low = settings_of(1, 0, 0.5, 1.0);
    ASSERT_TRUE(low.apply(tiny.get(), tiny->inq_rect(), &kept, ZIntPoint(0, 0)));
    EXPECT_EQ(low.patch_radius, 1.0);
}

TEST(NonLocalMeansTest, CancellingWritesNothing)
{
    // Radius 5 has 40 offsets; radius 1 has two, so a cancel on its fourth
    // question is heard only because the query is also asked within an
    // offset, between pieces of rows.
    struct Case {
        int search, patch, w, h;
    };
    for (const Case c : {Case{5, 3, 50, 40}, Case{1, 1, 60, 8 * NonLocalMeans<float>::cancel_rows}}) {
        SCOPED_TRACE(c.search);
        auto picture = noisy_ramp(c.w, c.h, bgra8, 5);
        auto sentinel = make_filled(c.w, c.h, bgra8, 1, 2, 3, 4);
        ZGeneralPixelMap out(c.w, c.h, bgra8);
        out.copy_from(*sentinel);
        NonLocalMeansSettings s = settings_of(c.search, c.patch, 0.3, 0.6);
        std::atomic<int> questions{0};
        s.is_cancelled = [&] { return ++questions > 3; };
        EXPECT_FALSE(s.apply(picture.get(), picture->inq_rect(), &out, ZIntPoint(0, 0)));
        EXPECT_TRUE(same_pixels(out, *sentinel));
        EXPECT_GT(questions.load(), 3);
        if (c.search == 5) {
            // Far fewer questions than offsets: the runners stop at the next one.
            std::vector<int> a, b;
            NonLocalMeans<float>::make_offsets(5, a, b);
            EXPECT_LT(questions.load(), static_cast<int>(a.size()));
        }
    }
}

TEST(NonLocalMeansTest, TheQueryIsAskedWithinEachOffsetAndProgressRisesToOne)
{
    // Radius 1 has two offsets; a wide search spends seconds on each, so the
    // query is asked within an offset too, between pieces of rows.
    auto picture = noisy_ramp(60, 8 * NonLocalMeans<float>::cancel_rows, bgra8, 7);
    ZGeneralPixelMap out(picture->inq_width(), picture->inq_height(), bgra8);
    std::vector<int> a, b;
    NonLocalMeans<float>::make_offsets(1, a, b);
    ASSERT_EQ(a.size(), 2u);

    NonLocalMeansSettings whole = settings_of(1, 1, 0.3, 0.6);
    std::atomic<int> questions{0};
    std::mutex told_lock;
    std::vector<double> told;
    whole.is_cancelled = [&] { return ++questions < 0; };
    whole.on_progress = [&](double done) {
        std::lock_guard<std::mutex> hold(told_lock);
        told.push_back(done);
    };
    ASSERT_TRUE(whole.apply(picture.get(), picture->inq_rect(), &out, ZIntPoint(0, 0)));
    // Every offset asks at least once per piece of rows of its five steps.
    EXPECT_GE(questions.load(), 2 * 5 * 8);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_DOUBLE_EQ(told[0], 0.5);
    EXPECT_DOUBLE_EQ(told[1], 1.0);
}

TEST(NonLocalMeansTest, WeightsHaveTheBitsOfTheLibraryExp)
{
    // Distances over the whole range the weights take (0 to beyond where
    // they round to 0), random and at whole numbers, 0 and the largest
    // float; each weight must be the float of std::exp in double. Among
    // millions some fall near a rounding midpoint, where the library decides.
    using Filter = NonLocalMeans<float>;
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> wide(0.0f, 130000.0f), near(0.0f, 4000.0f);
    std::vector<float> d;
    for (int i = 0; i < 1 << 21; ++i)
        d.push_back(i % 2 ? wide(rng) : near(rng));
    for (int i = 0; i < 130000; ++i)
        d.push_back(static_cast<float>(i));
    d.push_back(0.0f);
    d.push_back(-0.0f);
    d.push_back(std::numeric_limits<float>::max());
    d.push_back(std::numeric_limits<float>::denorm_min());
    std::vector<float> w(d.size());
    Filter::weights_of(d.data(), w.data(), static_cast<int>(d.size()));
    int differing = 0;
    for (size_t i = 0; i < d.size(); ++i) {
        const float expected = static_cast<float>(std::exp(-static_cast<double>(d[i]) / Filter::distance_scale));
        differing += std::memcmp(&w[i], &expected, sizeof(float)) != 0;
    }
    EXPECT_EQ(differing, 0);
    // In place, too.
    std::vector<float> same = d;
    Filter::weights_of(same.data(), same.data(), static_cast<int>(same.size()));
    EXPECT_EQ(std::memcmp(same.data(), w.data(), sizeof(float) * w.size()), 0);
}

TEST(NonLocalMeansTest, GivesTheBitsOfTheWholePictureFilter)
{
    // Pictures of one tile and of several in both directions, radii from 1
    // to 5, both centre weights, on all runners and on one; the float
    // results compared bit for bit, where no rounding hides a difference.
    using Image = CpuFloatPixelMapType<float>;
    struct Case {
        int R, P, w, h;
        double falloff;
        bool centre_from_max;
    };
    const double strength[3] = {0.009, 0.144, 0.144};
    const int rows = NonLocalMeans<float>::cancel_rows, columns = NonLocalMeans<float>::tile_columns;
    for (const Case c : {Case{3, 4, 2 * columns + 44, rows + 6, 1.0, false}, Case{5, 2, 40, 33, 1.0, false},
                         Case{1, 1, 17, 5, 1.0, false}, Case{2, 3, columns + 14, 40, 2.0, false},
                         Case{4, 3, 60, 2 * rows + 5, 1.0, true}}) {
        SCOPED_TRACE(testing::Message() << "R " << c.R << " P " << c.P << " " << c.w << " x " << c.h);
        const int m = c.R + c.P;
        const Image input(*noisy_ramp(c.w + 2 * m, c.h + 2 * m, bgra16, static_cast<uint32_t>(c.w + c.R)));
        Image output(c.w, c.h, ZF_Pixel());
        NonLocalMeans<float> filter(c.centre_from_max);
        ASSERT_TRUE(filter.denoise(input, output, c.R, c.P, strength[0], strength[1], strength[2], c.falloff));
        const Image expected = reference_denoise(input, c.R, c.P, strength, c.falloff, c.centre_from_max);
        // On one runner thread the same bits as on all.
        Image serial(c.w, c.h, ZF_Pixel());
        NonLocalMeans<float> one(c.centre_from_max);
        one.threads = 1;
        ASSERT_TRUE(one.denoise(input, serial, c.R, c.P, strength[0], strength[1], strength[2], c.falloff));
        int differing = 0, differing_serial = 0;
        for (int y = 0; y < c.h; ++y)
            for (int i = 0; i < 4 * c.w; i += 4) {
                differing += std::memcmp(output.inq_row(y) + i, expected.inq_row(y) + i, 3 * sizeof(float)) != 0;
                differing_serial += std::memcmp(serial.inq_row(y) + i, output.inq_row(y) + i, 3 * sizeof(float)) != 0;
            }
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(differing_serial, 0);
    }
}

TEST(NonLocalMeansTest, AreasGetTheBitsOfTheFilterOnTheirMirroredMargins)
{
    // The area's margin as the float image's mirror padding makes it, the
    // filter on that, its result as a pixel map with the input's alpha:
    // apply must give exactly these pixels, at the picture's edges, inside
    // it, on a picture smaller than the margin, for both depths.
    using Image = CpuFloatPixelMapType<float>;
    struct Case {
        int w, h, search, patch;
        ZIntRect area;
    };
    for (int type : {bgra8, bgra16}) {
        for (const Case c : {Case{70, 50, 3, 2, ZIntRect(0, 0, 70, 50)}, Case{70, 50, 2, 3, ZIntRect(40, 5, 70, 31)},
                             Case{70, 50, 2, 2, ZIntRect(20, 20, 40, 30)}, Case{5, 4, 6, 3, ZIntRect(0, 0, 5, 4)}}) {
            SCOPED_TRACE(testing::Message() << type << ": " << c.w << " x " << c.h << " at " << c.area.x0 << ","
                                            << c.area.y0);
            auto picture = noisy_ramp(c.w, c.h, type, static_cast<uint32_t>(c.w + c.search));
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    put(*picture, x, y, 3, (x * 7 + y) % 200);
            const int m = c.search + c.patch;
            ZIntRect needed = c.area;
            needed.inflate(m);
            ZIntRect have = needed;
            have.intersect(picture->inq_rect());
            const int pad = std::max({have.x0 - needed.x0, have.y0 - needed.y0, needed.x1 - have.x1,
                                      needed.y1 - have.y1});
            const Image f1(ZGeneralPixelMap(*picture, have));
            Image f2(have.x1 - have.x0 + 2 * pad, have.y1 - have.y0 + 2 * pad, ZF_Pixel());
            f1.pad_mirror(f2);
            const int row0 = needed.y0 - (have.y0 - pad), column0 = needed.x0 - (have.x0 - pad);
            const Image f3(f2, row0, row0 + needed.y1 - needed.y0, column0, column0 + needed.x1 - needed.x0);
            const int aw = c.area.x1 - c.area.x0, ah = c.area.y1 - c.area.y0;
            Image filtered(aw, ah, ZF_Pixel());
            NonLocalMeansSettings s = settings_of(c.search, c.patch, 0.3, 0.6);
            NonLocalMeans<float> filter(false);
            ASSERT_TRUE(filter.denoise(f3, filtered, c.search, c.patch, s.strength[0], s.strength[1], s.strength[2],
                                       s.falloff));
            ZGeneralPixelMap expected(aw, ah, type);
            filtered.to_pixel_map(expected, type, 1.0, 0.0);
            for (int y = 0; y < ah; ++y)
                for (int x = 0; x < aw; ++x)
                    put(expected, x, y, 3, sample(*picture, c.area.x0 + x, c.area.y0 + y, 3));

            ZGeneralPixelMap out(aw + 3, ah + 2, type);
            ASSERT_TRUE(s.apply(picture.get(), c.area, &out, ZIntPoint(3, 2)));
            int differing = 0;
            for (int y = 0; y < ah; ++y)
                for (int x = 0; x < aw; ++x)
                    for (int ch = 0; ch < 4; ++ch)
                        differing += sample(out, x + 3, y + 2, ch) != sample(expected, x, y, ch);
            EXPECT_EQ(differing, 0);
        }
    }
}

TEST(NonLocalMeansTest, ResultDoesNotDependOnWhatEarlierRunsLeftInTheScratchImages)
{
    // The working images are kept between runs and the band sums are not
    // cleared (each band's first offset writes them): a run after another
    // picture's must give the bits of a run on fresh images. Compared on
    // the float result, where no rounding to 8 or 16 bits hides a
    // difference.
    using Image = CpuFloatPixelMapType<float>;
    const int R = 3, P = 4, m = R + P, w = 96, h = 64;
    const Image first(*noisy_ramp(w + 2 * m, h + 2 * m, bgra16, 11));
    const Image second(*noisy_ramp(w + 2 * m, h + 2 * m, bgra16, 12));
    auto run = [&](const Image& input) {
        Image output(w, h, ZF_Pixel());
        NonLocalMeans<float> filter(false);
        EXPECT_TRUE(filter.denoise(input, output, R, P, 0.009, 0.144, 0.144, 1.0));
        return output;
    };
    NonLocalMeans<float>::release_scratch();
    const Image fresh = run(second);
    run(first);
    const Image reused = run(second);
    int differing_rows = 0;
    for (int y = 0; y < h; ++y)
        differing_rows += std::memcmp(fresh.inq_row(y), reused.inq_row(y), sizeof(float) * 4 * w) != 0;
    EXPECT_EQ(differing_rows, 0);
    // The filter did smooth: the result is not its input's middle.
    const Image middle(second, m, m + h, m, m + w);
    int changed_rows = 0;
    for (int y = 0; y < h; ++y)
        changed_rows += std::memcmp(fresh.inq_row(y), middle.inq_row(y), sizeof(float) * 4 * w) != 0;
    EXPECT_EQ(changed_rows, h);
}

TEST(NonLocalMeansTest, EightAndSixteenBitPicturesAgree)
{
    auto p8 = noisy_ramp(64, 48, bgra8, 9);
    auto p16 = noisy_ramp(64, 48, bgra16, 9);
    ZGeneralPixelMap o8(64, 48, bgra8), o16(64, 48, bgra16);
    NonLocalMeansSettings s = settings_of(3, 4, 0.15, 0.6);
    ASSERT_TRUE(s.apply(p8.get(), p8->inq_rect(), &o8, ZIntPoint(0, 0)));
    s = settings_of(3, 4, 0.15, 0.6);
    ASSERT_TRUE(s.apply(p16.get(), p16->inq_rect(), &o16, ZIntPoint(0, 0)));
    int worst = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < 4; ++c)
                worst = std::max(worst, std::abs(sample(o16, x, y, c) - 257 * sample(o8, x, y, c)));
    EXPECT_LE(worst, 257);
}

TEST(NonLocalMeansTest, DenoisesAPhotoAboutAsWellAsOpenCv)
{
    QImage image(QStringLiteral("/usr/share/wallpapers/summer_1am/contents/images/640x480.jpg"));
    if (image.isNull())
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    // Half size keeps the run short; the comparison is the same.
    image = image.scaled(320, 240, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_ARGB32);
    const int w = image.width(), h = image.height();
    ZGeneralPixelMap clean(w, h, bgra8);
    for (int y = 0; y < h; ++y)
        std::memcpy(clean.inq_row(y), image.constScanLine(y), static_cast<size_t>(w) * 4);
    cv::Mat clean_mat(h, w, CV_8UC4, clean.inq_data(), static_cast<size_t>(clean.inq_row_stride()));
    cv::Mat clean_bgr;
    cv::cvtColor(clean_mat, clean_bgr, cv::COLOR_BGRA2BGR);

    cv::Mat noise(h, w, CV_32FC3);
    cv::RNG rng(12345);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 10.0);
    cv::Mat noisy_f;
    clean_bgr.convertTo(noisy_f, CV_32FC3);
    noisy_f += noise;
    cv::Mat noisy_bgr;
    noisy_f.convertTo(noisy_bgr, CV_8UC3);
    ZGeneralPixelMap noisy(w, h, bgra8);
    cv::Mat noisy_mat(h, w, CV_8UC4, noisy.inq_data(), static_cast<size_t>(noisy.inq_row_stride()));
    cv::cvtColor(noisy_bgr, noisy_mat, cv::COLOR_BGR2BGRA);

    const double before = psnr(noisy_bgr, clean_bgr);
    // Our defaults: search 3, filter 4 (OpenCV's window 7, template 9); the
    // strengths the editor's sliders give for noise of this size.
    double ours = 0.0;
    for (double luma : {0.35, 0.5}) {
        ZGeneralPixelMap out(w, h, bgra8);
        NonLocalMeansSettings s = settings_of(3, 4, luma, 0.6);
        ASSERT_TRUE(s.apply(&noisy, noisy.inq_rect(), &out, ZIntPoint(0, 0)));
        cv::Mat out_mat(h, w, CV_8UC4, out.inq_data(), static_cast<size_t>(out.inq_row_stride()));
        cv::Mat out_bgr;
        cv::cvtColor(out_mat, out_bgr, cv::COLOR_BGRA2BGR);
        ours = std::max(ours, psnr(out_bgr, clean_bgr));
    }
    double best = 0.0;
    for (float hv : {6.0f, 9.0f, 12.0f}) {
        cv::Mat reference;
        cv::fastNlMeansDenoisingColored(noisy_bgr, reference, hv, hv, 9, 7);
        best = std::max(best, psnr(reference, clean_bgr));
    }
    EXPECT_GT(ours, before + 1.0) << before << " " << ours;
    EXPECT_GE(ours - before, (best - before) - 1.5) << "before " << before << ", ours " << ours << ", OpenCV " << best;
}
