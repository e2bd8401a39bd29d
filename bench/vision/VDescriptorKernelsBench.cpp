// Descriptor kernels beside the OpenCV calls they stand for, on a real photo
// (tests/data/photos/building.jpg), both sides on the same thread count:
// - the texton filter bank of a 1000 x 750 working image against
//   cvtColor to Lab, the ten Gaussian blurs, four Laplacians and four
//   derivative planes made directly into a reused 17-plane output;
// - gradient magnitude and orientation of a 4000 x 3000 grey image against
//   cv::Sobel (aperture 1, halved) in x and y followed by cv::cartToPolar,
//   on the same doubles;
// - the SIFT region descriptor of 10,000 32 x 32 patches, with
//   cv::SIFT::compute on as many keypoints of size 32 reported beside it.
#include "bench/support/BenchPeer.h"
#include "vision/core/array/VArray.h"
#include "vision/descriptors/dense/VTopoFilterBank.h"
#include "vision/descriptors/kernels/VGradientFeatures.h"
#include "vision/descriptors/region/VRegionDescriptorSIFT.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <QImage>

#include <cstring>

#include <vector>

using namespace TavikVisionLib;

namespace {

// The photo at the given size: an 8-bit RGB raster and the array of it.
struct Photo {
    cv::Mat rgb;
    VArray array;
};

Photo load_photo(int cols, int rows)
{
    Photo p;
    const QImage q = QImage(QStringLiteral(ORVENNA_SOURCE_DIR "/tests/data/photos/building.jpg"))
                         .convertToFormat(QImage::Format_RGB888)
                         .scaled(cols, rows, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    p.rgb = cv::Mat(rows, cols, CV_8UC3);
    for (int r = 0; r < rows; ++r)
        std::memcpy(p.rgb.ptr(r), q.constScanLine(r), size_t(cols) * 3);
    p.array = VArray(rows, cols, 3);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            for (int l = 0; l < 3; ++l)
                p.array.set(r, c, l, p.rgb.at<cv::Vec3b>(r, c)[l]);
    return p;
}

const Photo& working_photo()
{
    static const Photo p = load_photo(1000, 750);
    return p;
}

// The 4000 x 3000 grey image, as an array and as doubles for OpenCV.
struct Grey {
    VArray array;
    cv::Mat plane;
};

const Grey& large_grey()
{
    static const Grey g = [] {
        const Photo p = load_photo(4000, 3000);
        Grey out;
        out.array = p.array.inq_rgb_to_gray();
        out.plane = cv::Mat(3000, 4000, CV_64F, out.array.inq_data_ptr());
        return out;
    }();
    return g;
}

void BM_VTopoFilterBank(benchmark::State& state)
{
    const Photo& p = working_photo();
    VTopoFilterBank bank;
    bench::run_timed(state, [&] { benchmark::DoNotOptimize(bank.compute(p.array)); });
}

void BM_OpenCvFilterBank(benchmark::State& state)
{
    const Photo& p = working_photo();
    const int rows = p.rgb.rows, cols = p.rgb.cols;
    std::vector<cv::Mat> out(17);
    for (cv::Mat& m : out)
        m.create(rows, cols, CV_64F);
    cv::Mat lab8, lab, smoothed8;
    std::vector<cv::Mat> lab_planes;
    const int sides[3] = {3, 5, 11};
    bench::run_timed(state, [&] {
        cv::cvtColor(p.rgb, lab8, cv::COLOR_RGB2Lab);
        lab8.convertTo(lab, CV_64F);
        cv::split(lab, lab_planes);
        for (int k = 0; k < 3; ++k)
            for (int l = 0; l < 3; ++l)
                cv::GaussianBlur(lab_planes[size_t(l)], out[size_t(3 * k + l)], cv::Size(sides[k], sides[k]),
                                 double(1 << k), double(1 << k), cv::BORDER_REPLICATE);
        for (int k = 0; k < 3; ++k)
            cv::Laplacian(out[size_t(3 * k)], out[size_t(9 + k)], CV_64F, 1, 1.0, 0.0, cv::BORDER_REFLECT_101);
        cv::GaussianBlur(lab_planes[0], smoothed8, cv::Size(21, 21), 8.0, 8.0, cv::BORDER_REPLICATE);
        cv::Laplacian(smoothed8, out[12], CV_64F, 1, 1.0, 0.0, cv::BORDER_REFLECT_101);
        for (int k = 0; k < 2; ++k) {
            cv::Sobel(out[size_t(3 + 3 * k)], out[size_t(13 + 2 * k)], CV_64F, 1, 0, 1, 0.5, 0.0, cv::BORDER_REPLICATE);
            cv::Sobel(out[size_t(3 + 3 * k)], out[size_t(14 + 2 * k)], CV_64F, 0, 1, 1, 0.5, 0.0, cv::BORDER_REPLICATE);
        }
        benchmark::DoNotOptimize(out[16].data);
    });
}

void BM_VGradientMagnitudeOrientation(benchmark::State& state)
{
    const Grey& g = large_grey();
    VArray orientation, magnitude;
    bench::run_timed(state, [&] { magnitude = gradient_magnitude_orientation(g.array, orientation, false); });
}

void BM_OpenCvSobelCartToPolar(benchmark::State& state)
{
    const Grey& g = large_grey();
    cv::Mat gx, gy, magnitude, angle;
    bench::run_timed(state, [&] {
        cv::Sobel(g.plane, gx, CV_64F, 1, 0, 1, 0.5, 0.0, cv::BORDER_REPLICATE);
        cv::Sobel(g.plane, gy, CV_64F, 0, 1, 1, 0.5, 0.0, cv::BORDER_REPLICATE);
        cv::cartToPolar(gx, gy, magnitude, angle);
        benchmark::DoNotOptimize(angle.data);
    });
}

// 10,000 patches of 32 x 32 cut from the working photo's grey values, and
// the same patches tiled 100 x 100 into one 8-bit image for OpenCV.
struct Patches {
    std::vector<VArray> patches;
    cv::Mat tiled;
    std::vector<cv::KeyPoint> keypoints;
};

const Patches& patches()
{
    static const Patches s = [] {
        Patches out;
        const VArray grey = working_photo().array.inq_rgb_to_gray();
        out.tiled = cv::Mat(3200, 3200, CV_8U);
        for (int i = 0; i < 10000; ++i) {
            const int x0 = (i * 37) % (1000 - 32), y0 = (i * 53) % (750 - 32);
            VArray patch(32, 32);
            const int tx = (i % 100) * 32, ty = (i / 100) * 32;
            for (int r = 0; r < 32; ++r)
                for (int c = 0; c < 32; ++c) {
                    const double v = grey.inq(y0 + r, x0 + c);
                    patch.set(r, c, v);
                    out.tiled.at<uint8_t>(ty + r, tx + c) = uint8_t(v);
                }
            out.patches.push_back(patch);
            out.keypoints.emplace_back(float(tx) + 16.0f, float(ty) + 16.0f, 32.0f);
        }
        return out;
    }();
    return s;
}

void BM_VRegionDescriptorSIFT(benchmark::State& state)
{
    const Patches& s = patches();
    VRegionDescriptorSIFT sift;
    sift.train(s.patches.front());
    VArray columns(128, int(s.patches.size()));
    bench::run_timed(state, [&] {
        for (size_t i = 0; i < s.patches.size(); ++i) {
            const VArray d = sift.compute(s.patches[i]);
            std::memcpy(columns.inq_data_ptr() + i * 128, d.inq_data_ptr(), 128 * sizeof(double));
        }
        benchmark::DoNotOptimize(columns.inq_data_ptr());
    });
}

void BM_OpenCvSiftCompute(benchmark::State& state)
{
    const Patches& s = patches();
    cv::Ptr<cv::SIFT> sift = cv::SIFT::create();
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    bench::run_timed(state, [&] {
        keypoints = s.keypoints;
        sift->compute(s.tiled, keypoints, descriptors);
        benchmark::DoNotOptimize(descriptors.data);
    });
}

}  // namespace

BENCHMARK(BM_VTopoFilterBank)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvFilterBank)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VGradientMagnitudeOrientation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvSobelCartToPolar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VRegionDescriptorSIFT)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvSiftCompute)->Unit(benchmark::kMillisecond)->UseRealTime();
