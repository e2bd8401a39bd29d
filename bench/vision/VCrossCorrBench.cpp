// The cross-correlation template descriptor: 100 templates of 3 to 7 pixels
// searched over shifts of up to 3 pixels, on 1,000 regions of 64 x 64,
// beside cv::matchTemplate (TM_CCOEFF_NORMED) over the same windows with the
// same templates, keeping the best score of each. Both sides run on one
// thread (the descriptor is serial); the peer's regions and templates are
// float matrices made once, and its score matrix is reused.
#include "bench/support/BenchPeer.h"
#include "vision/core/array/VArray.h"
#include "vision/descriptors/region/VRegionDescriptorCrossCorr.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Times one template search in two forms over inputs that are built on first use and then shared.
// The regions and the trained descriptor come from fixed seeds and live in function-local statics,
// so both benchmarks see identical pixels and templates whichever runs first. The library side
// calls compute once per region; the peer side first unpacks the trained rectangles and their
// source images into float matrices, outside the timed loop, then visits each pair of region and
// template.
constexpr int side = 64;
constexpr int region_count = 1000;
constexpr int template_count = 100;
constexpr int radius = 3;

VArray random_region(std::mt19937& gen)
{
    VArray a(side, side);
    for (int i = 0; i < a.inq_count(); ++i)
        a.set(i, double(gen() % 256));
    return a;
}

const std::vector<VArray>& regions()
{
    static const std::vector<VArray> all = [] {
        std::mt19937 gen(5);
        std::vector<VArray> v;
        for (int i = 0; i < region_count; ++i)
            v.push_back(random_region(gen));
        return v;
    }();
    return all;
}

const VRegionDescriptorCrossCorr& descriptor()
{
    static const VRegionDescriptorCrossCorr trained = [] {
        std::mt19937 gen(9);
        std::vector<VArray> training;
        // These 20 images have the same size as the searched regions, so rectangles learned here
        // can be applied to them, but a different seed gives them different pixels.
        for (int i = 0; i < 20; ++i)
            training.push_back(random_region(gen));
        VRegionDescriptorCrossCorr d;
        d.set_no_features(template_count);
        d.set_maximise_radius(radius);
        d.set_random_seed(3);
        d.train(training);
        return d;
    }();
    return trained;
}

cv::Mat to_float_mat(const VArray& a)
{
    cv::Mat m(a.inq_no_rows(), a.inq_no_cols(), CV_32F);
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c)
            m.at<float>(r, c) = float(a.inq(r, c));
    return m;
}

void BM_CrossCorrTemplates(benchmark::State& state)
{
    VRegionDescriptorCrossCorr d = descriptor();
    std::vector<VArray> out(region_count);
    bench::run_timed(state, [&] {
        for (int i = 0; i < region_count; ++i)
            out[size_t(i)] = d.compute(regions()[size_t(i)]);
    });
}
BENCHMARK(BM_CrossCorrTemplates)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CrossCorrTemplates_OpenCV(benchmark::State& state)
{
    bench::PeerThreads threads(1);
    const VRegionDescriptorCrossCorr& d = descriptor();
    std::vector<cv::Mat> mats;
    for (const VArray& region : regions())
        mats.push_back(to_float_mat(region));
    std::vector<cv::Mat> templates;
    std::vector<cv::Rect> windows;
    for (size_t t = 0; t < d.inq_templates().size(); ++t) {
        const VRect& rect = d.inq_templates()[t];
        const cv::Rect place(int(rect.inq_top_left().x), int(rect.inq_top_left().y), int(rect.width),
                             int(rect.height));
        // Finds the image that template t was cut from, converts it and crops it to the rectangle.
        // The clone gives the template its own compact buffer instead of a view that keeps the
        // whole 64 x 64 image alive.
        templates.push_back(to_float_mat(d.inq_stored_images()[d.inq_template_images()[t]])(place).clone());
        // Growing the window by the radius on each side gives one score per shift from -3 to 3 on
        // both axes, so 7 x 7 scores. A 5 x 5 template at (10, 20) gets an 11 x 11 window at (7,
        // 17). The window must lie inside the region, or the crop in the timed loop fails OpenCV's
        // bounds check.
        windows.emplace_back(place.x - radius, place.y - radius, place.width + 2 * radius, place.height + 2 * radius);
    }
    cv::Mat scores;
    std::vector<double> out(size_t(region_count) * templates.size());
    bench::run_timed(state, [&] {
        for (size_t i = 0; i < mats.size(); ++i)
            for (size_t t = 0; t < templates.size(); ++t) {
                cv::matchTemplate(mats[i](windows[t]), templates[t], scores, cv::TM_CCOEFF_NORMED);
                // Keeps only the maximum; the null pointer skips the minimum. Scores are laid out
                // region by region, so with 100 templates region 2, template 5 lands at index 205.
                cv::minMaxLoc(scores, nullptr, &out[i * templates.size() + t]);
            }
    });
}
BENCHMARK(BM_CrossCorrTemplates_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
