// Opening a 24-megapixel photo (the bench photo, 6,000 x 4,000; working copy
// 750 x 500) in the segmentation operation, with the committed trained data:
//  - BM_SegmentationOpenSteps: the three steps the operation takes when a
//    picture arrives, timed apart on a fresh engine each time (the data
//    files loaded untimed): working_copy_ms (the working copy, the brush's
//    copy and the full-size class layers), superpixels_ms (superpixels and
//    their features), first_classes_ms (the first class map); the time is
//    their sum;
//  - BM_SegmentationOpenInNet: the whole opening as the net runs it when the
//    operation gets its input (the input's pixels rendered, the steps, the
//    components registered and the output published).
// Manual time: only the opening is timed, never the set-up of an engine or
// a net beside it.
#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"

#include "foundation/files/ZFilePath.h"
#include "foundation/math/ZIntRect.h"
#include "operations/core/net/OperationNet.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "scene/segmentation/SegmentationOp.h"
#include "scene/segmentation/SimpleSegmentation.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QtGlobal>

#include <chrono>
#include <set>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

double milliseconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

const QString data_root = QStringLiteral(ORVENNA_SOURCE_DIR "/data");

void BM_SegmentationOpenSteps(benchmark::State& state)
{
    qInstallMessageHandler(&quiet);
    const ZGeneralPixelMap& photo = bench::photo(bgra8);
    double copy_ms = 0.0, superpixels_ms = 0.0, classes_ms = 0.0;
    for (auto _ : state) {
        SimpleSegmentation engine;
        engine.init(QDir(data_root).filePath(QStringLiteral("VisionConfig")));
        auto t = std::chrono::steady_clock::now();
        engine.set_image(photo);
        const double a = milliseconds_since(t);
        t = std::chrono::steady_clock::now();
        engine.pre_process();
        const double b = milliseconds_since(t);
        t = std::chrono::steady_clock::now();
        ZIntRect changed;
        std::set<int> classes;
        engine.update(changed, classes);
        const double c = milliseconds_since(t);
        state.SetIterationTime((a + b + c) / 1000.0);
        copy_ms += a;
        superpixels_ms += b;
        classes_ms += c;
    }
    const double n = double(state.iterations());
    state.counters["working_copy_ms"] = copy_ms / n;
    state.counters["superpixels_ms"] = superpixels_ms / n;
    state.counters["first_classes_ms"] = classes_ms / n;
    state.counters["threads"] = bench::same_threads();
}

void BM_SegmentationOpenInNet(benchmark::State& state)
{
    qInstallMessageHandler(&quiet);
    set_data_directory(ZFilePath(data_root, true));
    const ZGeneralPixelMap& photo = bench::photo(bgra8);
    for (auto _ : state) {
        OperationNet net{"Main", 1};
        MetaSegmentationOp meta;
        PixelMapOperation* source = bench::add_source(net, new ZGeneralPixelMap(photo), nullptr);
        auto* op = static_cast<SegmentationOp*>(net.add_operation(&meta, 0, 1, nullptr));
        const auto t = std::chrono::steady_clock::now();
        net.set_input(op, source, 0, 0);
        state.SetIterationTime(milliseconds_since(t) / 1000.0);
        if (op->is_inert())
            state.SkipWithError("the committed trained data did not load");
    }
}

}  // namespace

BENCHMARK(BM_SegmentationOpenSteps)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SegmentationOpenInNet)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
