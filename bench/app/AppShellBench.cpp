// From opening a 24-megapixel JPEG to the first complete display of a
// 1920 x 1080 view, over the trained data as in the program (the
// segmentation opens after the photo), beside OpenCV reading and reducing the same file to 1920
// wide (and vipsthumbnail doing the same, timed as a command); and the
// redraw after a pan.
//
// Opening a photo fills new pictures, so every iteration of the open lines
// allocates afresh on both sides, with the same malloc and the same
// huge-page advice (OpenCV's matrices get ours through bench::PeerPageAdvice);
// each side opens once untimed first. Threads: the program's worker count
// on both sides (OpenCV's pool set to it, and vipsthumbnail's libvips by
// VIPS_CONCURRENCY). vipsthumbnail is not a like-for-like peer: it adds a
// process start and a JPEG encode of the result, but may decode the file
// shrunk (less work); read its line as an outside reference only.
#include "bench/app/AppBenchPhoto.h"
#include "bench/support/BenchPeer.h"

#include "app/item/QmlVistelItem.h"
#include "platform/PlatformProcess.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "registration/AllOpsRegistration.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>

namespace {

void BM_OpenToFirstCompleteDisplay(benchmark::State& state)
{
    const QString photo = big_photo_over_data(state);
    if (photo.isEmpty())
        return;
    open_to_complete_view(state, photo);
}
BENCHMARK(BM_OpenToFirstCompleteDisplay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The load alone (reading, orientation, colour, rows turned), for the split.
void BM_OpenOnly(benchmark::State& state)
{
    const QString photo = big_photo_over_data(state);
    if (photo.isEmpty())
        return;
    bench::run_timed(state, [&] {
        QmlVistelItem item;
        item.load_image(photo);
        item.run_editor_cycle();
        benchmark::DoNotOptimize(item.inq_source_level());
    });
}
BENCHMARK(BM_OpenOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_OpenCvReadAndAreaResize(benchmark::State& state)
{
    const QString photo = big_photo();
    if (photo.isEmpty()) {
        state.SkipWithError("no 24-megapixel photo");
        return;
    }
    const bench::PeerPageAdvice advice;
    bench::run_timed(state, [&] {
        const cv::Mat m = cv::imread(photo.toStdString(), cv::IMREAD_COLOR);
        cv::Mat out;
        cv::resize(m, out, cv::Size(1920, 1280), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(out.data);
    });
}
BENCHMARK(BM_OpenCvReadAndAreaResize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_VipsThumbnailCommand(benchmark::State& state)
{
    const QString photo = big_photo();
    QTemporaryDir dir;
    if (photo.isEmpty() || QProcess::execute(QStringLiteral("vipsthumbnail"), {QStringLiteral("--vips-version")}) < 0) {
        state.SkipWithError("vipsthumbnail or the photo is missing");
        return;
    }
    const QString out = dir.path() + QStringLiteral("/thumb.jpg");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VIPS_CONCURRENCY"), QString::number(bench::same_threads()));
    bench::run_timed(state, [&] {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("vipsthumbnail"),
                      {photo, QStringLiteral("-s"), QStringLiteral("1920"), QStringLiteral("-o"), out});
        process.waitForFinished(-1);
    });
}
BENCHMARK(BM_VipsThumbnailCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RedrawAfterPan(benchmark::State& state)
{
    const QString photo = big_photo_over_data(state);
    if (photo.isEmpty())
        return;
    QmlVistelItem item;
    item.load_image(photo);
    item.run_editor_cycle();
    full_size_view(item);
    item.show_result();
    for (int i = 0; i < 8 && item.inq_last_level() != 0; ++i)
        item.run_editor_cycle();
    double x = 0.0;
    bench::run_timed(state, [&] {
        x = x > 3000.0 ? 0.0 : x + 64.0;
        full_size_view(item, x);
        item.run_editor_cycle();
    });
    state.counters["level"] = item.inq_last_level();
}
BENCHMARK(BM_RedrawAfterPan)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // As the program does (app/main.cpp): idle OpenMP threads sleep instead
    // of spinning, so the editor's steps are measured as the program runs
    // them; the library reads this when it loads, hence the restart.
    platform::ensure_environment("OMP_WAIT_POLICY", "passive", argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::same_threads();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
