// Triangle rendering speed: a quad of two triangles covering a 6000 x 4000
// destination (24 megapixels), sampling a 6000 x 4000 source turned by 3
// degrees and scaled by 0.9 about the middle, beside cv::warpAffine of the
// same pixels with the same affine map (inverse map, transparent border,
// one OpenCV thread, since one render call runs on one thread). The source
// footprint lies inside the source, as for a rotation or crop-and-rotate.
//
// A second pair enlarges a 3000 x 2000 source by two onto the same
// destination, as the enlarging resample does: its triangles touch the
// source's border, so their spans are split into a tested border and an
// untested inner run.
//
// The results are not bit-for-bit the same: OpenCV quantises positions to
// 1/32 pixel and weights to 1/1024, the renderer carries 1/16384 in both.
#include "bench/support/BenchPeer.h"
#include "foundation/math/ZIntArray.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

constexpr int width = 6000;
constexpr int height = 4000;
constexpr double angle = 3.0 * M_PI / 180.0;
constexpr double scale = 0.9;

void fill_noise(ZGeneralPixelMap& m)
{
    std::mt19937 gen(7);
    const size_t row_bytes = static_cast<size_t>(m.inq_width()) * m.inq_bytes_per_pixel();
    for (int y = 0; y < m.inq_height(); ++y) {
        uint8_t* row = m.inq_row(y);
        for (size_t i = 0; i < row_bytes; i += 4) {
            const uint32_t v = gen() | 0xFF000000u;  // opaque where the type has alpha
            std::memcpy(row + i, &v, 4);
        }
    }
}

cv::Mat mat_of(ZGeneralPixelMap& m, int cv_type)
{
    return cv::Mat(m.inq_height(), m.inq_width(), cv_type, m.inq_data(), static_cast<size_t>(m.inq_row_stride()));
}

// Source position (pixel corners as the origin) of a destination position.
void source_of(double x, double y, double& u, double& v)
{
    const double cx = width / 2.0, cy = height / 2.0;
    u = cx + scale * (std::cos(angle) * (x - cx) - std::sin(angle) * (y - cy));
    v = cy + scale * (std::sin(angle) * (x - cx) + std::cos(angle) * (y - cy));
}

struct QuadMesh {
    ZIntArray source_points;
    ZIntArray destination_points;
    ZIntArray triangles;

    QuadMesh()
    {
        const double corners[4][2] = {{0, 0}, {width, 0}, {width, height}, {0, height}};
        int s[8], d[8];
        for (int i = 0; i < 4; ++i) {
            double u, v;
            source_of(corners[i][0], corners[i][1], u, v);
            s[2 * i] = static_cast<int>(std::lround(u * 256));
            s[2 * i + 1] = static_cast<int>(std::lround(v * 256));
            d[2 * i] = static_cast<int>(corners[i][0] * 256);
            d[2 * i + 1] = static_cast<int>(corners[i][1] * 256);
        }
        const int t[6] = {0, 1, 2, 2, 3, 0};
        source_points = ZIntArray(8, s);
        destination_points = ZIntArray(8, d);
        triangles = ZIntArray(6, t);
    }
};

// The same map for OpenCV, whose pixel centres lie on integer coordinates.
cv::Mat affine_matrix()
{
    double u0, v0, ux, vx, uy, vy;
    source_of(0.5, 0.5, u0, v0);
    source_of(1.5, 0.5, ux, vx);
    source_of(0.5, 1.5, uy, vy);
    return (cv::Mat_<double>(2, 3) << ux - u0, uy - u0, u0 - 0.5, vx - v0, vy - v0, v0 - 0.5);
}

void set_pixels(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

void BM_RenderTriangles(benchmark::State& state, int type, int flags)
{
    ZGeneralPixelMap source(width, height, type);
    fill_noise(source);
    ZGeneralPixelMap destination(width, height, type);
    destination.clear();
    destination.set_render_flags(flags);
    const QuadMesh mesh;
    bench::run_timed(state, [&] {
        destination.render_triangles_converting_from_map(source, mesh.source_points, mesh.destination_points,
                                                         mesh.triangles, 3);
        benchmark::ClobberMemory();
    });
    set_pixels(state);
}

void BM_OpenCV_WarpAffine(benchmark::State& state, int type, int cv_type, int interpolation)
{
    const bench::PeerThreads serial(1);
    ZGeneralPixelMap source(width, height, type);
    fill_noise(source);
    ZGeneralPixelMap destination(width, height, type);
    destination.clear();
    const cv::Mat s = mat_of(source, cv_type);
    cv::Mat d = mat_of(destination, cv_type);
    const cv::Mat m = affine_matrix();
    bench::run_timed(state, [&] {
        cv::warpAffine(s, d, m, d.size(), interpolation | cv::WARP_INVERSE_MAP, cv::BORDER_TRANSPARENT);
        benchmark::ClobberMemory();
    });
    set_pixels(state);
}

// The whole of a half-size source onto the whole destination.
void BM_RenderTriangles_Enlarge(benchmark::State& state, int flags)
{
    ZGeneralPixelMap source(width / 2, height / 2, bgra8);
    fill_noise(source);
    ZGeneralPixelMap destination(width, height, bgra8);
    destination.clear();
    destination.set_render_flags(flags);
    const int s[8] = {0, 0, width * 128, 0, width * 128, height * 128, 0, height * 128};
    const int d[8] = {0, 0, width * 256, 0, width * 256, height * 256, 0, height * 256};
    const int t[6] = {0, 1, 2, 2, 3, 0};
    const ZIntArray source_points(8, s), destination_points(8, d), triangles(6, t);
    bench::run_timed(state, [&] {
        destination.render_triangles_converting_from_map(source, source_points, destination_points, triangles, 3);
        benchmark::ClobberMemory();
    });
    set_pixels(state);
}

void BM_OpenCV_WarpAffine_Enlarge(benchmark::State& state)
{
    const bench::PeerThreads serial(1);
    ZGeneralPixelMap source(width / 2, height / 2, bgra8);
    fill_noise(source);
    ZGeneralPixelMap destination(width, height, bgra8);
    destination.clear();
    const cv::Mat s = mat_of(source, CV_8UC4);
    cv::Mat d = mat_of(destination, CV_8UC4);
    // Destination centre x + 0.5 samples the source at (x + 0.5) / 2.
    const cv::Mat m = (cv::Mat_<double>(2, 3) << 0.5, 0, -0.25, 0, 0.5, -0.25);
    bench::run_timed(state, [&] {
        cv::warpAffine(s, d, m, d.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    });
    set_pixels(state);
}

constexpr int bilinear = ZGeneralPixelMap::RENDER_BILINEAR;
constexpr int bgrx = ZGeneralPixelMap::RENDER_BGRX;
constexpr int bgrz = ZGeneralPixelMap::RENDER_BGRZ;

} // namespace

// bgra8, all four channels bilinear.
BENCHMARK_CAPTURE(BM_RenderTriangles, bgra8_bilinear_bgrz, bgra8, bilinear | bgrz)->Unit(benchmark::kMillisecond);
// bgra8, colour channels only (the rotation and resampling flags).
BENCHMARK_CAPTURE(BM_RenderTriangles, bgra8_bilinear_bgrx, bgra8, bilinear | bgrx)->Unit(benchmark::kMillisecond);
// bgra8 with alpha compositing (no OpenCV counterpart; the same warp).
BENCHMARK_CAPTURE(BM_RenderTriangles, bgra8_bilinear_composite, bgra8, bilinear)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenCV_WarpAffine, bgra8_linear, bgra8, CV_8UC4, cv::INTER_LINEAR)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_RenderTriangles, bgra8_nearest, bgra8, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenCV_WarpAffine, bgra8_nearest, bgra8, CV_8UC4, cv::INTER_NEAREST)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_RenderTriangles, grey8_bilinear, grey8, bilinear)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenCV_WarpAffine, grey8_linear, grey8, CV_8UC1, cv::INTER_LINEAR)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_RenderTriangles, bgra16_bilinear_bgrz, bgra16, bilinear | bgrz)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenCV_WarpAffine, bgra16_linear, bgra16, CV_16UC4, cv::INTER_LINEAR)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_RenderTriangles_Enlarge, bgra8_bilinear_bgrx, bilinear | bgrx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCV_WarpAffine_Enlarge)->Unit(benchmark::kMillisecond);
