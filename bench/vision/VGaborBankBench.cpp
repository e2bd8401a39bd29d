// The recursive Gabor bank on a 256 x 256 image, one deviation at a time
// (eight orientations each, as in the descriptor's default bank), beside
// cv::filter2D with cv::getGaborKernel kernels of the same filters (real and
// imaginary parts, kernels reaching three deviations). Both sides run on one
// thread (the bank is serial); the peer filters into reused outputs.
#include "bench/support/BenchPeer.h"
#include "vision/descriptors/preproc/VPreprocGabor.h"
#include "vision/core/array/VArray.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

constexpr int side = 256;
constexpr int orientations = 8;
constexpr double wavelengths_per_sd = 0.7;

const VArray& picture()
{
    static const VArray image = [] {
        std::mt19937 gen(11);
        VArray a(side, side);
        for (int i = 0; i < a.inq_count(); ++i)
            a.set(i, double(gen() % 256));
        return a;
    }();
    return image;
}

void BM_GaborBank256(benchmark::State& state)
{
    const double sd = double(state.range(0));
    VArray sds(orientations, 1), thetas(orientations, 1);
    for (int k = 0; k < orientations; ++k) {
        sds.set(k, sd);
        thetas.set(k, k * M_PI / orientations);
    }
    VPreprocGabor bank;
    VArray out;
    bench::run_timed(state, [&] { out = bank.compute(picture(), sds, thetas, wavelengths_per_sd); });
}
BENCHMARK(BM_GaborBank256)->Arg(3)->Arg(6)->Arg(12)->Arg(18)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GaborBank256_OpenCV(benchmark::State& state)
{
    bench::PeerThreads threads(1);
    const double sd = double(state.range(0));
    const int half = int(std::ceil(3.0 * sd));
    cv::Mat image(side, side, CV_64F);
    for (int i = 0; i < side * side; ++i)
        image.at<double>(i / side, i % side) = picture().inq(i);
    std::vector<cv::Mat> kernels;
    for (int k = 0; k < orientations; ++k)
        for (const double psi : {0.0, -M_PI / 2.0})
            kernels.push_back(cv::getGaborKernel(cv::Size(2 * half + 1, 2 * half + 1), sd, k * M_PI / orientations,
                                                 sd * wavelengths_per_sd, 1.0, psi, CV_64F));
    std::vector<cv::Mat> out(kernels.size(), cv::Mat(side, side, CV_64F));
    for (auto& o : out)
        o = cv::Mat(side, side, CV_64F);
    bench::run_timed(state, [&] {
        for (size_t k = 0; k < kernels.size(); ++k)
            cv::filter2D(image, out[k], CV_64F, kernels[k], cv::Point(-1, -1), 0.0, cv::BORDER_CONSTANT);
    });
}
BENCHMARK(BM_GaborBank256_OpenCV)->Arg(3)->Arg(6)->Arg(12)->Arg(18)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
