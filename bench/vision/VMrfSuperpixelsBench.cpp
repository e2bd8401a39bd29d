// The superpixel MRF beside its floor, one thread each: labelling the 350
// SLIC superpixels of a 1000 x 750 photo with 8 and with 13 candidate
// labels and the weights the multi-class segmentation loads, against
// libmaxflow solving the same sequence of expansion graphs (recorded from
// the same run by replaying the moves outside the library, and rebuilt
// directly in the timed loop). One iteration of cv::grabCut on the same
// photo is reported beside, the editor's obvious peer.
#include "bench/support/BenchPeer.h"
#include "bench/vision/SegmentationFloors.h"
#include "tests/support/SourceFolder.h"
#include "vision/core/array/VArray.h"
#include "vision/core/numerics/VRandPerm.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/segmentation/VMrfSuperpixels.h"
#include "vision/segmentation/VSegmentation.h"
#include "vision/segmentation/superpixels/VSegmentSLIC.h"

#include <benchmark/benchmark.h>
#include <maxflow.h>
#include <opencv2/imgproc.hpp>

#include <QImage>

#include <cmath>
#include <cstdio>
#include <vector>

using namespace TavikVisionLib;

namespace {

constexpr unsigned run_seed = 204;

struct Photo {
    VArray image;
    cv::Mat rgb;
    VSegmentation segmentation;
    VArray pairwise;
};

VMrfSuperpixels loaded_mrf()
{
    VMrfSuperpixels mrf;
    mrf.weight_potts = 0.01;
    mrf.weight_contrast = 0.1;
    mrf.weight_beta = 0.0025;
    return mrf;
}

const Photo& photo()
{
    static const Photo p = [] {
        Photo out;
        const QImage q = QImage(inq_source_path("/tests/data/photos/leuvenA.jpg"))
                             .scaled(1000, 750, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        out.image = VArray(q);
        out.rgb = cv::Mat(out.image.inq_no_rows(), out.image.inq_no_cols(), CV_8UC3);
        for (int r = 0; r < out.rgb.rows; ++r)
            for (int c = 0; c < out.rgb.cols; ++c)
                for (int l = 0; l < 3; ++l)
                    out.rgb.at<cv::Vec3b>(r, c)[l] = uint8_t(out.image.inq(r, c, l));
        VSegmentSLIC slic;
        slic.no_superpixels = 350;
        // One pass keeps the grid's cells (about the number asked); more
        // passes merge the small ones.
        slic.no_iterations = 1;
        out.segmentation = slic.segment_image(out.image);
        out.pairwise = loaded_mrf().compute_pairwise_term(out.image, out.segmentation);
        return out;
    }();
    return p;
}

// k x n costs: the colour distance of every superpixel to k label colours
// (the means of k superpixels spread over the ids), scaled into [0, 1], as
// 1 - score of a colour classifier would be.
VArray colour_costs(int k)
{
    const Photo& p = photo();
    const VArray means = p.segmentation.inq_segment_mean(p.image);
    const int n = means.inq_no_cols();
    VArray costs(k, n);
    for (int l = 0; l < k; ++l) {
        const int centre = (2 * l + 1) * n / (2 * k);
        for (int i = 0; i < n; ++i) {
            double d2 = 0.0;
            for (int c = 0; c < means.inq_no_rows(); ++c) {
                const double d = means.inq(c, i) - means.inq(c, centre);
                d2 += d * d;
            }
            costs.set(l, i, std::min(1.0, std::sqrt(d2) / 255.0));
        }
    }
    return costs;
}

void BM_VMrfSuperpixelsLabel(benchmark::State& state)
{
    const Photo& p = photo();
    const VArray unary = colour_costs(int(state.range(0)));
    const VMrfSuperpixels mrf = loaded_mrf();
    VArray labels;
    bench::run_timed(state, [&] {
        VRandSeed(run_seed);
        labels = mrf.label_by_costs(unary, p.pairwise);
    });
    state.counters["superpixels"] = double(unary.inq_no_cols());
    benchmark::DoNotOptimize(labels.inq_data_ptr());
}

void BM_MaxflowExpansionFloor(benchmark::State& state)
{
    const Photo& p = photo();
    const VArray unary = colour_costs(int(state.range(0)));
    VRandSeed(run_seed);
    const VArray ours = loaded_mrf().label_by_costs(unary, p.pairwise);
    const std::vector<segmentation_floors::CutGraph> graphs =
        segmentation_floors::record_expansions(unary, p.pairwise, ours, run_seed);
    std::vector<double> sides;
    bench::run_timed(state, [&] { segmentation_floors::cut_all(graphs, sides); });
    state.counters["graphs"] = double(graphs.size());
    benchmark::DoNotOptimize(sides.data());
}

void BM_OpenCVGrabCutOneIteration(benchmark::State& state)
{
    const Photo& p = photo();
    bench::PeerThreads one(1);
    const cv::Rect box(100, 75, 800, 600);
    cv::Mat mask, background, foreground;
    bench::run_timed(state, [&] {
        mask.setTo(0);
        cv::grabCut(p.rgb, mask, box, background, foreground, 1, cv::GC_INIT_WITH_RECT);
    });
    benchmark::DoNotOptimize(mask.data);
}

}  // namespace

BENCHMARK(BM_VMrfSuperpixelsLabel)->Arg(8)->Arg(13)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MaxflowExpansionFloor)->Arg(8)->Arg(13)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCVGrabCutOneIteration)->Unit(benchmark::kMillisecond)->UseRealTime();
