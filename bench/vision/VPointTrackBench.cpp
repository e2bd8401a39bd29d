// The point tracker and the unsharp mask beside the OpenCV calls they make,
// on OpenCV's pool at the program's worker count for both sides:
// - 1,000 points tracked between two 1280 x 720 frames through VPointTrack
//   (the frames given as arrays, as the component takes them) and through
//   cv::calcOpticalFlowPyrLK on the same 8-bit frames with the same
//   settings;
// - the unsharp mask of a 4000 x 3000 colour image through VUnsharpMask and
//   through GaussianBlur, absdiff, compare, addWeighted and a masked copy
//   made directly on the 8-bit image, each side making its pictures anew
//   every call (the component takes and gives an array of doubles,
//   converted to 8 bits and back on OpenCV's pool).
#include "bench/support/BenchPeer.h"
#include "vision/core/array/VArray.h"
#include "vision/framework/keypoints/VPointTrack.h"
#include "vision/framework/preproc/VUnsharpMask.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

cv::Mat smooth_noise(int rows, int cols, int channels, unsigned seed)
{
    cv::Mat noise(rows, cols, CV_8UC(channels));
    std::mt19937 gen(seed);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols * channels; ++c)
            noise.ptr<uint8_t>(r)[c] = uint8_t(gen() >> 24);
    cv::Mat smooth;
    cv::GaussianBlur(noise, smooth, cv::Size(0, 0), 2.0);
    cv::normalize(smooth, smooth, 0, 255, cv::NORM_MINMAX);
    return smooth;
}

struct Frames {
    cv::Mat first, second;
    VArray first_array, second_array;
    std::vector<VPoint2D> points;
    std::vector<cv::Point2f> cv_points;
};

const Frames& frames()
{
    static const Frames f = [] {
        Frames f;
        f.first = smooth_noise(720, 1280, 1, 1);
        const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 3.5, 0, 1, -2.25);
        cv::warpAffine(f.first, f.second, shift, f.first.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
        f.first_array = VArray(f.first);
        f.second_array = VArray(f.second);
        std::mt19937 gen(2);
        std::uniform_real_distribution<double> x(20.0, 1260.0), y(20.0, 700.0);
        for (int i = 0; i < 1000; ++i) {
            f.points.emplace_back(x(gen), y(gen));
            f.cv_points.emplace_back(float(f.points.back().x), float(f.points.back().y));
        }
        return f;
    }();
    return f;
}

void BM_VPointTrack(benchmark::State& state)
{
    const Frames& f = frames();
    VPointTrack tracker;
    std::vector<VPoint2D> tracked;
    bench::run_timed(state, [&] {
        tracker.initialise(f.first_array, f.points);
        tracked = tracker.track(f.second_array);
        benchmark::DoNotOptimize(tracked.data());
    });
    state.counters["tracked"] = double(tracked.size());
}

void BM_OpenCvCalcOpticalFlowPyrLK(benchmark::State& state)
{
    const Frames& f = frames();
    std::vector<cv::Point2f> out;
    std::vector<uchar> status;
    std::vector<float> errors;
    bench::run_timed(state, [&] {
        cv::calcOpticalFlowPyrLK(f.first, f.second, f.cv_points, out, status, errors, cv::Size(21, 21), 3,
                                 cv::TermCriteria(3, 30, 0.1), 0, 0.0001);
        benchmark::DoNotOptimize(out.data());
    });
}

struct Photo {
    cv::Mat bgr;
    VArray array;
};

const Photo& photo()
{
    static const Photo p = [] {
        Photo p;
        p.bgr = smooth_noise(3000, 4000, 3, 3);
        p.array = VArray(p.bgr);
        return p;
    }();
    return p;
}

void BM_VUnsharpMask(benchmark::State& state)
{
    const Photo& p = photo();
    const VUnsharpMask mask;
    bench::run_timed(state, [&] {
        VArray result = mask.apply(p.array);
        benchmark::DoNotOptimize(result.inq_data_ptr());
    });
}

// The sharpening as the component's settings ask. The component returns a
// new picture every call, so the peer makes its matrices anew every
// iteration too, with the program's page advice for pictures.
cv::Mat sharpened_directly(const cv::Mat& in)
{
    cv::Mat blurred, difference, low_contrast, sharpened;
    cv::GaussianBlur(in, blurred, cv::Size(0, 0), 1.0, 1.0, cv::BORDER_DEFAULT);
    cv::absdiff(in, blurred, difference);
    cv::compare(difference, cv::Scalar::all(5.0), low_contrast, cv::CMP_LT);
    cv::addWeighted(in, 2.0, blurred, -1.0, 0.0, sharpened);
    in.copyTo(sharpened, low_contrast);
    return sharpened;
}

void BM_OpenCvUnsharpMask(benchmark::State& state)
{
    const Photo& p = photo();
    const bench::PeerPageAdvice advice;
    bench::run_timed(state, [&] {
        cv::Mat result = sharpened_directly(p.bgr);
        benchmark::DoNotOptimize(result.data);
    });
}

}  // namespace

BENCHMARK(BM_VPointTrack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvCalcOpticalFlowPyrLK)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VUnsharpMask)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvUnsharpMask)->Unit(benchmark::kMillisecond)->UseRealTime();
