// Superpixels and their colour descriptors beside OpenCV, on a 1000 x 750
// working copy of a real photo (the wallpaper Path; smooth noise when the
// wallpapers are absent), both sides on one thread (ours run serially)
// except SLIC:
// - SLIC with 350 superpixels and 5 iterations against
//   cv::ximgproc::createSuperpixelSLIC with the same region size and
//   iterations on the Lab raster, both on the program's worker count (ours
//   on its band runners; pinned to one processor, ours takes its one-thread
//   path: run the program under taskset for that), the peer also on one
//   thread;
// - VColourConvert to Lab against cv::cvtColor on the 8-bit raster;
// - the type-3 colour descriptor of all superpixels against one
//   accumulation pass over cvtColor's HSV and Lab rasters;
// - SEEDS with 6 x 6 seeds on 4 levels and 5 bins, four pixel passes,
//   against cv::ximgproc::createSuperpixelSEEDS for 350 superpixels on 4
//   levels with 5 bins (which picks the same top grid of 20 x 15 blocks of
//   48 pixels), double steps (ours exchange each level twice) and four pixel
//   iterations on cvtColor's Lab raster;
// - graph-based segmentation with sigma 0.8, k 100 and minimum size 100
//   against cv::ximgproc::segmentation::createGraphSegmentation.
#include "bench/support/BenchPeer.h"
#include "bench/vision/SegmentationFloors.h"
#include "vision/core/array/VArray.h"
#include "vision/descriptors/segment/VSegmentDescriptorColorMULTI.h"
#include "vision/segmentation/colour/VColourConvert.h"
#include "vision/segmentation/superpixels/VSegmentFH.h"
#include "vision/segmentation/superpixels/VSegmentSEEDS.h"
#include "vision/segmentation/superpixels/VSegmentSLIC.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>
#include <opencv2/ximgproc/segmentation.hpp>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

struct Photo {
    cv::Mat rgb;  // 8-bit, channel l = layer l
    VArray array;
    VSegmentation superpixels;
};

const Photo& photo()
{
    static const Photo p = [] {
        Photo out;
        const QImage q("/usr/share/wallpapers/Path/contents/images/1600x1200.jpg");
        cv::Mat rgb;
        if (!q.isNull()) {
            const QImage scaled =
                q.convertToFormat(QImage::Format_RGB888).scaled(1000, 750, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            rgb = cv::Mat(750, 1000, CV_8UC3);
            for (int r = 0; r < 750; ++r)
                std::memcpy(rgb.ptr(r), scaled.constScanLine(r), 3000);
        } else {
            cv::Mat noise(750, 1000, CV_8UC3);
            std::mt19937 gen(3);
            for (int r = 0; r < 750; ++r)
                for (int c = 0; c < 3000; ++c)
                    noise.ptr<uint8_t>(r)[c] = uint8_t(gen() >> 24);
            cv::GaussianBlur(noise, rgb, cv::Size(0, 0), 6.0);
            cv::normalize(rgb, rgb, 0, 255, cv::NORM_MINMAX);
        }
        out.rgb = rgb;
        out.array = VArray(750, 1000, 3);
        for (int r = 0; r < 750; ++r)
            for (int c = 0; c < 1000; ++c)
                for (int l = 0; l < 3; ++l)
                    out.array.set(r, c, l, rgb.at<cv::Vec3b>(r, c)[l]);
        out.superpixels = VSegmentSLIC().segment_image(out.array);
        return out;
    }();
    return p;
}

void BM_VSegmentSLIC(benchmark::State& state)
{
    const Photo& p = photo();
    VSegmentSLIC slic;
    VSegmentation out;
    bench::run_timed(state, [&] { out = slic.segment_image(p.array); });
    benchmark::DoNotOptimize(out.inq_no_segments());
}

// range(0): 0 for the same threads as ours, 1 for one thread.
void BM_OpenCvSuperpixelSLIC(benchmark::State& state)
{
    const Photo& p = photo();
    bench::PeerThreads threads(state.range(0) == 1 ? 1 : bench::same_threads());
    cv::Mat lab, labels;
    bench::run_timed(state, [&] {
        segmentation_floors::opencv_slic(p.rgb, 350, lab, labels);
        benchmark::DoNotOptimize(labels.data);
    });
}

void BM_VColourConvertLab(benchmark::State& state)
{
    const Photo& p = photo();
    const VColourConvert convert;
    for (auto _ : state)
        benchmark::DoNotOptimize(convert.convert(p.array, VColourConvert::rgb_to_lab));
}

void BM_OpenCvCvtColorLab(benchmark::State& state)
{
    const Photo& p = photo();
    bench::PeerThreads one(1);
    cv::Mat lab;
    cv::cvtColor(p.rgb, lab, cv::COLOR_RGB2Lab);
    for (auto _ : state) {
        cv::cvtColor(p.rgb, lab, cv::COLOR_RGB2Lab);
        benchmark::DoNotOptimize(lab.data);
    }
}

void BM_VColourDescriptorType3(benchmark::State& state)
{
    const Photo& p = photo();
    VSegmentDescriptorColorMULTI d(3);
    for (auto _ : state)
        benchmark::DoNotOptimize(d.inq_descriptor_superpixel_map(p.array, p.superpixels));
}

// Means and spreads of nine channels and the boxes, in one pass.
void BM_OpenCvAccumulationType3(benchmark::State& state)
{
    const Photo& p = photo();
    bench::PeerThreads one(1);
    const int n = p.superpixels.inq_no_segments();
    const int* labels = p.superpixels.inq_segment_map().inq_data_ptr();
    cv::Mat hsv, lab;
    std::vector<double> sums(size_t(n) * 18);
    std::vector<int> counts(static_cast<size_t>(n)), box(static_cast<size_t>(n) * 4);
    std::vector<double> out(size_t(n) * 20);
    for (auto _ : state) {
        cv::cvtColor(p.rgb, hsv, cv::COLOR_RGB2HSV);
        cv::cvtColor(p.rgb, lab, cv::COLOR_RGB2Lab);
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(counts.begin(), counts.end(), 0);
        for (int s = 0; s < n; ++s) {
            box[size_t(s) * 4] = box[size_t(s) * 4 + 1] = 1 << 30;
            box[size_t(s) * 4 + 2] = box[size_t(s) * 4 + 3] = -1;
        }
        const cv::Mat spaces[3] = {p.rgb, hsv, lab};
        for (int r = 0; r < 750; ++r) {
            const uint8_t* rows[3] = {spaces[0].ptr(r), spaces[1].ptr(r), spaces[2].ptr(r)};
            for (int c = 0; c < 1000; ++c) {
                const int s = labels[r * 1000 + c];
                double* a = sums.data() + size_t(s) * 18;
                for (int k = 0; k < 3; ++k)
                    for (int ch = 0; ch < 3; ++ch) {
                        const double v = rows[k][3 * c + ch] / 255.0;
                        a[k * 3 + ch] += v;
                        a[9 + k * 3 + ch] += v * v;
                    }
                ++counts[size_t(s)];
                int* b = box.data() + size_t(s) * 4;
                b[0] = std::min(b[0], c);
                b[1] = std::min(b[1], r);
                b[2] = std::max(b[2], c);
                b[3] = std::max(b[3], r);
            }
        }
        for (int s = 0; s < n; ++s) {
            const double* a = sums.data() + size_t(s) * 18;
            const double k = counts[size_t(s)];
            double* o = out.data() + size_t(s) * 20;
            for (int i = 0; i < 9; ++i) {
                o[i] = a[i] / k;
                o[9 + i] = std::sqrt(std::max(0.0, a[9 + i] / k - o[i] * o[i]));
            }
            o[18] = (box[size_t(s) * 4] + box[size_t(s) * 4 + 2]) / 2000.0;
            o[19] = (box[size_t(s) * 4 + 1] + box[size_t(s) * 4 + 3]) / 1500.0;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_VSegmentSEEDS(benchmark::State& state)
{
    const Photo& p = photo();
    VSegmentSEEDS seeds;
    seeds.seed_width = 6;
    seeds.seed_height = 6;
    for (auto _ : state)
        benchmark::DoNotOptimize(seeds.segment_image(p.array));
}

void BM_OpenCvSuperpixelSEEDS(benchmark::State& state)
{
    const Photo& p = photo();
    bench::PeerThreads one(1);
    cv::Mat lab, labels;
    for (auto _ : state) {
        cv::cvtColor(p.rgb, lab, cv::COLOR_RGB2Lab);
        cv::Ptr<cv::ximgproc::SuperpixelSEEDS> s =
            cv::ximgproc::createSuperpixelSEEDS(1000, 750, 3, 350, 4, 2, 5, true);
        s->iterate(lab, 4);
        s->getLabels(labels);
        benchmark::DoNotOptimize(labels.data);
    }
}

void BM_VSegmentFH(benchmark::State& state)
{
    const Photo& p = photo();
    VSegmentFH fh;
    for (auto _ : state)
        benchmark::DoNotOptimize(fh.segment_image(p.array));
}

void BM_OpenCvGraphSegmentation(benchmark::State& state)
{
    const Photo& p = photo();
    bench::PeerThreads one(1);
    cv::Ptr<cv::ximgproc::segmentation::GraphSegmentation> g =
        cv::ximgproc::segmentation::createGraphSegmentation(0.8, 100.0f, 100);
    cv::Mat labels;
    for (auto _ : state) {
        g->processImage(p.rgb, labels);
        benchmark::DoNotOptimize(labels.data);
    }
}

}  // namespace

BENCHMARK(BM_VSegmentSLIC)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvSuperpixelSLIC)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VColourConvertLab)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvCvtColorLab)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VColourDescriptorType3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvAccumulationType3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VSegmentSEEDS)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvSuperpixelSEEDS)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VSegmentFH)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvGraphSegmentation)->Unit(benchmark::kMillisecond)->UseRealTime();
