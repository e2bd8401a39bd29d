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
//  - BM_SegmentationOpenPhoto/n: the three steps on real photos, whose
//    content decides how much work the superpixels, the classes and the
//    refine do: 0-2 the committed training photos EveningGlow, Path and
//    summer_1am (1,600 x 1,000), 3 the Plasma wallpaper Flow scaled to a
//    12-megapixel camera frame (4,608 x 2,592).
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
#include "tests/support/SourceFolder.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QImage>
#include <QtGlobal>

#include <chrono>
#include <memory>
#include <set>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

double milliseconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

const QString data_root = inq_source_path("/data");

// The three steps on a fresh engine each round, timed apart.
void time_steps(benchmark::State& state, const ZGeneralPixelMap& photo)
{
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

void BM_SegmentationOpenSteps(benchmark::State& state)
{
    qInstallMessageHandler(&quiet);
    time_steps(state, bench::photo(bgra8));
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

// The photo as a bgra8 map, scaled to width x height when both are given;
// null when the file is missing.
std::unique_ptr<ZGeneralPixelMap> load_photo(const QString& path, int width = 0, int height = 0)
{
    QImage image;
    if (!image.load(path))
        return nullptr;
    if (width > 0 && height > 0)
        image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image = image.convertToFormat(QImage::Format_ARGB32);
    auto map = std::make_unique<ZGeneralPixelMap>(image.width(), image.height(), bgra8);
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        uint8_t* out = map->inq_row(y);
        for (int x = 0; x < image.width(); ++x) {
            out[x * 4 + 0] = uint8_t(qBlue(row[x]));
            out[x * 4 + 1] = uint8_t(qGreen(row[x]));
            out[x * 4 + 2] = uint8_t(qRed(row[x]));
            out[x * 4 + 3] = 255;
        }
    }
    return map;
}

const ZGeneralPixelMap* open_photo(int n)
{
    static std::unique_ptr<ZGeneralPixelMap> photos[4];
    static bool loaded[4] = {false, false, false, false};
    if (n < 0 || n > 3)
        return nullptr;
    if (!loaded[n]) {
        loaded[n] = true;
        const QString training = inq_source_path("/data/training/photos/");
        switch (n) {
        case 0: photos[n] = load_photo(training + QStringLiteral("EveningGlow.jpg")); break;
        case 1: photos[n] = load_photo(training + QStringLiteral("Path.jpg")); break;
        case 2: photos[n] = load_photo(training + QStringLiteral("summer_1am.jpg")); break;
        default:
            photos[n] = load_photo(QStringLiteral("/usr/share/wallpapers/Flow/contents/images/5120x2880.jpg"), 4608,
                                   2592);
        }
    }
    return photos[n].get();
}

void BM_SegmentationOpenPhoto(benchmark::State& state)
{
    qInstallMessageHandler(&quiet);
    const ZGeneralPixelMap* photo = open_photo(int(state.range(0)));
    if (!photo) {
        state.SkipWithError("the photo is not installed");
        return;
    }
    time_steps(state, *photo);
}

}  // namespace

BENCHMARK(BM_SegmentationOpenPhoto)->Unit(benchmark::kMillisecond)->UseManualTime()->DenseRange(0, 3)->Iterations(3);
BENCHMARK(BM_SegmentationOpenSteps)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SegmentationOpenInNet)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
