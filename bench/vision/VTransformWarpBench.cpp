// Image warps of the planar transforms on a 6000 x 4000 three-layer array
// beside OpenCV on the same pixels as CV_32FC3, both on the program's
// worker count:
//
// - Affine / Projective: apply_to_image of the array into a box of the
//   image's size (conversions to and from floats included) against
//   cv::warpAffine / cv::warpPerspective of the float matrix with the same
//   map, flags and border;
// - MeshWarp: the piecewise-affine warp through the 20 x 20 grid mesh of an
//   affine map (through 8-bit images and the triangle renderer), against
//   cv::remap of the float matrix with the equivalent dense map.
#include "vision/core/array/VArray.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/transform/VTransform2DAff.h"
#include "vision/geometry/transform/VTransform2DProj.h"
#include "vision/geometry/warp/VWarpImage.h"

#include "bench/support/BenchPeer.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

using namespace TavikVisionLib;

namespace {

constexpr int width = 6000;
constexpr int height = 4000;
constexpr int flags = cv::INTER_LINEAR | cv::WARP_FILL_OUTLIERS;

const VTransform2DAff& affine()
{
    static const VTransform2DAff a(0.97, -0.12, 0.11, 1.02, 150.0, -220.0);
    return a;
}

const VTransform2DProj& projective()
{
    static const VTransform2DProj p(0.98, -0.05, 120.0, 0.04, 1.01, -90.0, 4e-6, -3e-6, 1.0);
    return p;
}

// A smooth three-layer picture on the 0-255 scale.
const VArray& picture()
{
    static const VArray a = [] {
        VArray p(height, width, 3);
        for (int l = 0; l < 3; ++l)
            for (int r = 0; r < height; ++r) {
                double* row = p.inq_data_ptr(r, 0, l);
                for (int c = 0; c < width; ++c)
                    row[c] = 127.5 + 120.0 * std::sin(0.003 * c * (l + 1)) * std::cos(0.004 * r);
            }
        return p;
    }();
    return a;
}

// The same pixels as CV_32FC3, layer l in channel l.
const cv::Mat& picture_mat()
{
    static const cv::Mat m = [] {
        cv::Mat out(height, width, CV_32FC3);
        const VArray& p = picture();
        for (int r = 0; r < height; ++r) {
            float* o = out.ptr<float>(r);
            for (int c = 0; c < width; ++c)
                for (int l = 0; l < 3; ++l) o[3 * c + l] = float(p.inq(r, c, l));
        }
        return out;
    }();
    return m;
}

const VRect& box()
{
    static const VRect b(VPoint2D(0.0, 0.0), VPoint2D(double(width), double(height)));
    return b;
}

void BM_AffineApplyToImage(benchmark::State& state)
{
    bench::same_threads();
    const VArray& image = picture();
    bench::run_timed(state, [&] {
        VArray out = affine().apply_to_image(image, box());
        benchmark::DoNotOptimize(out.inq_data_ptr());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

void BM_OpenCvWarpAffine(benchmark::State& state)
{
    bench::same_threads();
    const VTransform2DAff& a = affine();
    const cv::Mat map = (cv::Mat_<float>(2, 3) << float(a.a11), float(a.a12), float(a.x_offset), float(a.a21),
                         float(a.a22), float(a.y_offset));
    cv::Mat out;
    bench::run_timed(state, [&] {
        cv::warpAffine(picture_mat(), out, map, cv::Size(width, height), flags, cv::BORDER_CONSTANT,
                       cv::Scalar::all(0));
        benchmark::DoNotOptimize(out.data);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

void BM_ProjectiveApplyToImage(benchmark::State& state)
{
    bench::same_threads();
    const VArray& image = picture();
    bench::run_timed(state, [&] {
        VArray out = projective().apply_to_image(image, box());
        benchmark::DoNotOptimize(out.inq_data_ptr());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

void BM_OpenCvWarpPerspective(benchmark::State& state)
{
    bench::same_threads();
    const VArray h = projective().inq_matrix();
    cv::Mat map(3, 3, CV_32F);
    for (int i = 0; i < 9; ++i) map.at<float>(i / 3, i % 3) = float(h.inq(i));
    cv::Mat out;
    bench::run_timed(state, [&] {
        cv::warpPerspective(picture_mat(), out, map, cv::Size(width, height), flags, cv::BORDER_CONSTANT,
                            cv::Scalar::all(0));
        benchmark::DoNotOptimize(out.data);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

void BM_MeshWarp20x20(benchmark::State& state)
{
    bench::same_threads();
    const VArray& image = picture();
    const std::vector<VPoint2D> grid = VPoint2D::grid_vector(VRect(image), 20, 20);
    const std::vector<VPoint2D> moved = affine().apply(grid);
    bench::run_timed(state, [&] {
        VArray out = VWarpImage::non_linear_warp(image, grid, moved, box());
        benchmark::DoNotOptimize(out.inq_data_ptr());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

void BM_OpenCvRemapDenseMap(benchmark::State& state)
{
    bench::same_threads();
    // Output pixel (u, v) reads the input at the inverse map's image of it.
    const VTransform2DAff inverse = affine().invert_new();
    cv::Mat map_x(height, width, CV_32F), map_y(height, width, CV_32F);
    for (int v = 0; v < height; ++v) {
        float* mx = map_x.ptr<float>(v);
        float* my = map_y.ptr<float>(v);
        for (int u = 0; u < width; ++u) {
            const VPoint2D p = inverse.apply(VPoint2D(u, v));
            mx[u] = float(p.x);
            my[u] = float(p.y);
        }
    }
    cv::Mat out;
    bench::run_timed(state, [&] {
        cv::remap(picture_mat(), out, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        benchmark::DoNotOptimize(out.data);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

}  // namespace

BENCHMARK(BM_AffineApplyToImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvWarpAffine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProjectiveApplyToImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvWarpPerspective)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeshWarp20x20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvRemapDenseMap)->Unit(benchmark::kMillisecond)->UseRealTime();
