// One-against-all training of logistic regressions: 13 labels on 20,000
// synthetic 105-dimensional vectors (the segmentation's label count and
// descriptor length), the members trained on the worker count's threads
// beside the same training on one thread. The label_accuracy counter shows
// that both runs learn the labels.
#include "vision/core/array/VArray.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/learning/classify/VClassifyLogRegOAA.h"

#include "foundation/system/ZProcessor.h"

#include "bench/support/BenchPeer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

using namespace TavikVisionLib;

namespace {

constexpr int dimensions = 105;
constexpr int samples = 20000;
constexpr int labels_count = 13;

struct LabelledSet {
    VArray data;    // D x N
    VArray labels;  // 1 x N
};

// Label s % 13; the dimensions d with d % 13 equal to the label are shifted.
const LabelledSet& labelled_set()
{
    static const LabelledSet set = [] {
        LabelledSet s;
        std::mt19937 generator(50);
        std::normal_distribution<double> normal(0.0, 1.0);
        s.data.zeros(dimensions, samples);
        s.labels.zeros(1, samples);
        for (int i = 0; i < samples; ++i) {
            const int label = i % labels_count;
            s.labels.set(i, label);
            for (int j = 0; j < dimensions; ++j)
                s.data.set(j, i, normal(generator) + (j % labels_count == label ? 1.0 : 0.0));
        }
        return s;
    }();
    return set;
}

double label_accuracy(VClassifyOAABase& oaa, const LabelledSet& s)
{
    int right = 0;
    const int checked = 2000;
    for (int i = 0; i < checked; ++i) {
        const VArray v = oaa.classify_one(s.data.inq_col(i));
        const double* p = v.inq_data_ptr();
        right += int(std::max_element(p, p + labels_count) - p) == int(s.labels.inq(i));
    }
    return double(right) / checked;
}

// Argument: the training loop's threads (0: the worker count).
void BM_VClassifyLogRegOAATrain(benchmark::State& state)
{
    const LabelledSet& s = labelled_set();
    const int threads = state.range(0) == 0 ? inq_worker_count() : int(state.range(0));
    VClassifyLogRegOAA oaa;
    oaa.set_no_threads(threads);
    bench::run_timed(state, [&] {
        VRandSeed(1);
        oaa.train_classifier(s.data, s.labels, labels_count);
    });
    state.counters["threads"] = threads;
    state.counters["label_accuracy"] = label_accuracy(oaa, s);
}

}  // namespace

BENCHMARK(BM_VClassifyLogRegOAATrain)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
