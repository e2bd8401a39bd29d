// Image operations of the vision library beside OpenCV, one thread each:
// - grey conversion of a 6000 x 4000 colour VImage against cv::cvtColor
//   (COLOR_RGB2GRAY) of the same pixels as an 8-bit three-channel matrix;
// - quarter turns of a 6000 x 4000 three-layer VArray against cv::rotate of
//   the same values as a CV_64FC3 matrix;
// - the convex hull of a contour of 1,000,000 random points against
//   cv::convexHull of the same points.
// Our queries return new pictures, so the peers write a new matrix every
// iteration too, from the same allocator.
#include "bench/support/BenchPeer.h"
#include "vision/core/array/VArray.h"
#include "vision/core/image/VImage.h"
#include "vision/geometry/contour/VContour.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

// 24,000,000 pixels: 72,000,000 bytes as a colour picture, 576,000,000 bytes as three layers of
// doubles.
constexpr int width = 6000, height = 4000;

const VImage& colour_picture()
{
    static const VImage image = [] {
        VImage p(height, width, 3);
        std::mt19937 gen(1);
        // The generator gives 32 bits; shifting by 24 keeps the top eight, so the values cover 0
        // to 255 evenly.
        for (int i = 0; i < p.inq_count(); ++i)
            p.set(i, uint8_t(gen() >> 24));
        return p;
    }();
    return image;
}

// Gathers the three layers of each pixel into one element, with layer 0 as the first channel.
// COLOR_RGB2GRAY weights the channels by position, so another order would give a different grey.
cv::Mat interleaved_rgb(const VImage& p)
{
    cv::Mat m(p.inq_no_rows(), p.inq_no_cols(), CV_8UC3);
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c)
            m.at<cv::Vec3b>(r, c) = cv::Vec3b(p.inq(r, c, 0), p.inq(r, c, 1), p.inq(r, c, 2));
    return m;
}

void BM_VImageRgbToGray(benchmark::State& state)
{
    const VImage& image = colour_picture();
    bench::run_timed(state, [&] {
        VImage grey = image.rgb_to_gray();
        benchmark::DoNotOptimize(grey.inq_data_ptr());
    });
}

void BM_OpenCvRgbToGray(benchmark::State& state)
{
    // Named, so that it lives until the function ends; an unnamed temporary would be destroyed at
    // once, before the run.
    const bench::PeerThreads serial(1);
    const cv::Mat rgb = interleaved_rgb(colour_picture());
    bench::run_timed(state, [&] {
        cv::Mat grey;
        cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
        benchmark::DoNotOptimize(grey.data);
    });
}

const VArray& colour_array()
{
    // Drawn as a 4000 x 18000 sheet and then viewed as 4000 x 6000 x 3; the reshape works because
    // both hold 72,000,000 values.
    static const VArray a = VArray::rand_seeded_array(height, width * 3, 0.25).reshape(height, width, 3, 1, 1);
    return a;
}

// The two tables are paired by index: entry 1 is -90 degrees here and counterclockwise there. A
// new turn needs an entry in both, and a wider DenseRange where the benchmarks are registered.
const int turn_degrees[] = {90, -90, 180};
const int turn_codes[] = {cv::ROTATE_90_CLOCKWISE, cv::ROTATE_90_COUNTERCLOCKWISE, cv::ROTATE_180};

void BM_VArrayQuarterTurn(benchmark::State& state)
{
    const VArray& a = colour_array();
    const int degrees = turn_degrees[state.range(0)];
    bench::run_timed(state, [&] {
        VArray turned = a.inq_rotate_degrees(degrees);
        benchmark::DoNotOptimize(turned.inq_data_ptr());
    });
}

void BM_OpenCvRotate64FC3(benchmark::State& state)
{
    const bench::PeerThreads serial(1);
    const VArray& a = colour_array();
    // Filled before timing; the three values of a pixel lie side by side here, 24 bytes per pixel.
    cv::Mat m(height, width, CV_64FC3);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            m.at<cv::Vec3d>(r, c) = cv::Vec3d(a.inq(r, c, 0), a.inq(r, c, 1), a.inq(r, c, 2));
    const int code = turn_codes[state.range(0)];
    bench::run_timed(state, [&] {
        cv::Mat turned;
        cv::rotate(m, turned, code);
        benchmark::DoNotOptimize(turned.data);
    });
}

constexpr int hull_points = 1000000;

const std::vector<cv::Point2f>& hull_cloud()
{
    // Kept as floats for OpenCV; BM_VContourConvexHull takes its points from this same list.
    static const std::vector<cv::Point2f> cloud = [] {
        std::mt19937 gen(7);
        std::uniform_real_distribution<float> d(0.0f, 10000.0f);
        std::vector<cv::Point2f> points(hull_points);
        for (cv::Point2f& p : points)
            p = cv::Point2f(d(gen), d(gen));
        return points;
    }();
    return cloud;
}

void BM_VContourConvexHull(benchmark::State& state)
{
    // The contour is filled before the run, so only the hull query is timed. Widening a float to a
    // double is exact, so both sides get the same points.
    VContour contour(true);
    for (const cv::Point2f& p : hull_cloud())
        contour.add_point(VPoint2D(p.x, p.y));
    bench::run_timed(state, [&] {
        VContour hull = contour.inq_convex_hull();
        benchmark::DoNotOptimize(hull.contour_points.data());
    });
}

void BM_OpenCvConvexHull(benchmark::State& state)
{
    const bench::PeerThreads serial(1);
    const std::vector<cv::Point2f>& cloud = hull_cloud();
    bench::run_timed(state, [&] {
        // Declared inside the loop, so each round allocates its hull anew.
        std::vector<cv::Point2f> hull;
        cv::convexHull(cloud, hull);
        benchmark::DoNotOptimize(hull.data());
    });
}

}  // namespace

BENCHMARK(BM_VImageRgbToGray)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvRgbToGray)->Unit(benchmark::kMillisecond)->UseRealTime();
// DenseRange(0, 2) runs the benchmark with 0, 1 and 2, the valid indices of the two turn tables.
BENCHMARK(BM_VArrayQuarterTurn)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvRotate64FC3)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VContourConvexHull)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvConvexHull)->Unit(benchmark::kMillisecond)->UseRealTime();
