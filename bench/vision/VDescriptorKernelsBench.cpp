// Descriptor kernels beside the OpenCV calls they stand for, on a real photo
// (tests/data/photos/building.jpg), both sides on the same thread count:
// - the texton filter bank of a 1000 x 750 working image against
//   cvtColor to Lab, the ten Gaussian blurs, four Laplacians and four
//   derivative planes made directly into a reused 17-plane output;
// - gradient magnitude and orientation of a 4000 x 3000 grey image against
//   cv::Sobel (aperture 1, halved) in x and y followed by cv::cartToPolar,
//   on the same doubles;
// - the SIFT region descriptor of 10,000 32 x 32 patches, with
//   cv::SIFT::compute on as many keypoints of size 32 reported beside it;
// - the texton word search of the working image's whitened features against
//   cv::BFMatcher (L2) over the same 100 centres, and the whole texton,
//   colour and position description of its 350 SLIC superpixels against the
//   filter bank's OpenCV calls plus that brute-force search, with one
//   cv::grabCut iteration reported beside.
#include "bench/support/BenchPeer.h"
#include "bench/vision/SegmentationFloors.h"
#include "vision/core/array/VArray.h"
#include "vision/descriptors/dense/VTopoFilterBank.h"
#include "vision/descriptors/kernels/VGradientFeatures.h"
#include "vision/descriptors/region/VRegionDescriptorSIFT.h"
#include "vision/descriptors/segment/VSegmentDescriptorMULTI.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/segmentation/superpixels/VSegmentSLIC.h"
#include "tests/support/SourceFolder.h"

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
    const QImage q = QImage(inq_source_path("/tests/data/photos/building.jpg"))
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
    segmentation_floors::OpenCvFilterBank bank;
    for (cv::Mat& m : bank.out)
        m.create(p.rgb.rows, p.rgb.cols, CV_64F);
    bench::run_timed(state, [&] {
        bank.run(p.rgb);
        benchmark::DoNotOptimize(bank.out[16].data);
    });
}

// A texton dictionary learned from the working photo, the photo's whitened
// filter-bank features (as doubles for ours, as floats for OpenCV's brute
// force) and its 350 SLIC superpixels.
struct Textons {
    VSegmentDescriptorMULTI descriptor{2};
    VArray whitened;  // 17 x pixels
    cv::Mat queries;  // pixels x 17
    cv::Mat centres;  // 100 x 17
    VSegmentation superpixels;
};

Textons& textons()
{
    static Textons* t = [] {
        auto* out = new Textons;
        const Photo& p = working_photo();
        VRandSeed(58u);
        VWordsTexton& words = *out->descriptor.inq_texton_words();
        words.set_no_training_examples(100000);
        words.set_max_kmean_iterations(20);
        words.learn_dictionary_from_image(p.array);
        segmentation_floors::texton_search_rows(words, p.array, out->whitened, out->queries, out->centres);
        out->superpixels = VSegmentSLIC().segment_image(p.array);
        return out;
    }();
    return *t;
}

void BM_VTextonWordSearch(benchmark::State& state)
{
    const Textons& t = textons();
    VArray words;
    bench::run_timed(state, [&] {
        words = t.descriptor.inq_texton_words()->inq_kmeans().project(t.whitened);
        benchmark::DoNotOptimize(words.inq_data_ptr());
    });
}

void BM_OpenCvBruteForceWordSearch(benchmark::State& state)
{
    const Textons& t = textons();
    cv::BFMatcher matcher(cv::NORM_L2);
    std::vector<cv::DMatch> matches;
    bench::run_timed(state, [&] {
        matcher.match(t.queries, t.centres, matches);
        benchmark::DoNotOptimize(matches.data());
    });
}

void BM_VSegmentDescriptorMULTIType2(benchmark::State& state)
{
    Textons& t = textons();
    const Photo& p = working_photo();
    VArray columns;
    bench::run_timed(state, [&] {
        columns = t.descriptor.inq_descriptor_superpixel_map(p.array, t.superpixels);
        benchmark::DoNotOptimize(columns.inq_data_ptr());
    });
}

// The floor of the whole description: the filter bank's OpenCV calls and
// the brute-force word search.
void BM_OpenCvTextonFloor(benchmark::State& state)
{
    const Textons& t = textons();
    const Photo& p = working_photo();
    segmentation_floors::OpenCvFilterBank bank;
    for (cv::Mat& m : bank.out)
        m.create(p.rgb.rows, p.rgb.cols, CV_64F);
    cv::BFMatcher matcher(cv::NORM_L2);
    std::vector<cv::DMatch> matches;
    bench::run_timed(state, [&] {
        bank.run(p.rgb);
        matcher.match(t.queries, t.centres, matches);
        benchmark::DoNotOptimize(matches.data());
    });
}

// One grabCut iteration from a centred rectangle: the editor's obvious peer
// for region labelling, reported beside.
void BM_OpenCvGrabCutOneIteration(benchmark::State& state)
{
    const Photo& p = working_photo();
    cv::Mat mask, background, foreground;
    const cv::Rect rect(100, 75, 800, 600);
    bench::run_timed(state, [&] {
        cv::grabCut(p.rgb, mask, rect, background, foreground, 1, cv::GC_INIT_WITH_RECT);
        benchmark::DoNotOptimize(mask.data);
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
BENCHMARK(BM_VTextonWordSearch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvBruteForceWordSearch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VSegmentDescriptorMULTIType2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvTextonFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvGrabCutOneIteration)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VGradientMagnitudeOrientation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvSobelCartToPolar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VRegionDescriptorSIFT)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvSiftCompute)->Unit(benchmark::kMillisecond)->UseRealTime();
