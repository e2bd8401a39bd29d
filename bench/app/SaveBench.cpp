// Saving the user's work on a 24-megapixel photo (6000 x 4000), beside
// OpenCV on the same pixels and the same thread count:
// - Export: the whole export (readying the photo for output, the level-0
//   render, the write, reading it back for the display) beside our level-0
//   render of the photo readied the same way plus cv::imwrite of its
//   pixels; JPEG quality 90 and 16-bit TIFF.
// - Write: the writers alone beside cv::imwrite of the same pixels (given
//   to OpenCV as three channels, the layout it writes without converting).
// - Project: saving a net that holds a 24-megapixel grey mask (the drawn
//   selection of an ellipse with a soft edge; the photo's own pixels are
//   left out of the file). The file's packets are zlib streams of level 9,
//   which the program makes on every worker. Peers: zlib's compress2 at
//   level 9 of the same mask bytes cut into one piece per thread of the
//   same pool, written to a file (the fair peer: the same library, level,
//   bytes and threads); cv::imwrite of the mask as PNG at level 9 (one
//   thread, as libpng runs); and cv::imwrite at its default, level 1 with
//   run-length matching, the figure earlier notes compared against.
// - Cancel: the time from the cancel request to the export's return (the
//   window's work_done), at several moments into the JPEG and the 16-bit
//   TIFF export; median, 90th percentile and the longest.
#include "registration/AllOpsRegistration.h"
#include "bench/app/AppBenchPhoto.h"
#include "bench/support/BenchPeer.h"

#include "app/editor/VistelEditor.h"
#include "imagefiles/writers/ZJpgImageWriter.h"
#include "imagefiles/writers/ZTiffImageWriter.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/operation/RenderProgress.h"
#include "operations/registration/GeneralOpsRegistration.h"
#include "operations/source/LoadImageOp.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "selection/MakeSelectionOp.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

QString out_path(const char* name)
{
    static QTemporaryDir dir;
    return dir.path() + QLatin1Char('/') + QLatin1String(name);
}

// The editors made once go with the application object, while Qt and the
// registered kinds still stand.
std::unique_ptr<VistelEditor> held_editor;
void release_editors();

// The photo opened once in an editor of its own.
VistelEditor* photo_editor()
{
    if (!held_editor && !big_photo().isEmpty()) {
        register_all_ops();
        qAddPostRoutine(release_editors);
        held_editor = std::make_unique<VistelEditor>(nullptr);
        held_editor->load(big_photo());
        if (!held_editor->inq_source_component())
            held_editor.reset();
    }
    return held_editor.get();
}

VistelEditor* photo_editor_or_skip(benchmark::State& state)
{
    VistelEditor* editor = photo_editor();
    if (!editor)
        state.SkipWithError("no 24-megapixel photo");
    return editor;
}

// The picture a level-0 render of the whole photo gives; the lock is held
// for the life of the object.
struct Rendered {
    PixelMapContainerBase* holder = nullptr;
    ZGeneralPixelMap* map = nullptr;
    ~Rendered()
    {
        if (holder && map)
            holder->unlock();
    }
};

void render_level0(VistelEditor& editor, Rendered& out)
{
    OperationNet* net = editor.inq_main_net();
    PixelMapOperation* end = editor.inq_main_chain_end();
    const ZIntRect whole = end->inq_output_rect(0);
    ZVirtualGeneralPixelMap* rendered = net->render_output(0, end, 0, OutputAreaMap(whole), nullptr);
    out.holder = rendered ? rendered->inq_area_container(whole, 0, 0) : nullptr;
    out.map = out.holder ? out.holder->lock() : nullptr;
}

// Three channels, as OpenCV writes them (net rows and OpenCV's both run
// top-down).
cv::Mat as_bgr(const ZGeneralPixelMap& map, int bits)
{
    const int type = map.inq_bytes_per_channel() == 2 ? CV_16UC4 : CV_8UC4;
    cv::Mat bgra(map.inq_height(), map.inq_width(), type, map.inq_data(), map.inq_row_stride());
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    if (bits == 16 && bgr.depth() != CV_16U)
        bgr.convertTo(bgr, CV_16UC3, 257.0);
    return bgr;
}

struct Format {
    const char* name;
    int quality;
    int bits;
};
const Format formats[] = {{"out.jpg", 90, 8}, {"out.tif", 0, 16}};

std::vector<int> imwrite_options(const Format& f)
{
    return f.quality ? std::vector<int>{cv::IMWRITE_JPEG_QUALITY, f.quality} : std::vector<int>{};
}

void BM_Export(benchmark::State& state)
{
    VistelEditor* editor = photo_editor_or_skip(state);
    if (!editor)
        return;
    const Format& f = formats[state.range(0)];
    const QString target = out_path(f.name);
    // Range 1: up to the written file, as the window reports it (the photo
    // is read back for the display afterwards, untimed); 0: including that.
    const bool until_written = state.range(1) != 0;
    // Warmed up untimed as run_timed does; the display's reload after an
    // export timed until written is left out of the timing.
    editor->export_image(target, f.quality, f.bits, nullptr);
    for (auto _ : state) {
        if (!editor->export_image(target, f.quality, f.bits, nullptr, !until_written))
            state.SkipWithError("the export failed");
        if (until_written) {
            state.PauseTiming();
            editor->reload_after_export();
            state.ResumeTiming();
        }
    }
    state.SetLabel(std::string(f.name) + (until_written ? " until written" : " with the display's reload"));
}
BENCHMARK(BM_Export)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The peer: the photo readied for output as the export readies it (read
// again only when the output's pixels would differ from the display's, as
// for neither format of an 8-bit JPEG), rendered at level 0 by us, then
// written by OpenCV; the display's picture is brought back untimed, as
// after BM_Export until written.
void BM_RenderAndImwrite(benchmark::State& state)
{
    VistelEditor* editor = photo_editor_or_skip(state);
    if (!editor)
        return;
    const Format& f = formats[state.range(0)];
    const std::string target = QFile::encodeName(out_path(f.name)).toStdString();
    const std::vector<int> options = imwrite_options(f);
    OperationNet* net = editor->inq_main_net();
    const auto step = [&] {
        net->refresh_images();
        Rendered rendered;
        render_level0(*editor, rendered);
        if (!rendered.map) {
            state.SkipWithError("the render failed");
            return;
        }
        cv::imwrite(target, as_bgr(*rendered.map, f.bits), options);
    };
    step();
    net->reload_pending_images();
    for (auto _ : state) {
        step();
        state.PauseTiming();
        net->reload_pending_images();
        state.ResumeTiming();
    }
    state.SetLabel(f.name);
}
BENCHMARK(BM_RenderAndImwrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The writing alone, on the rendered picture.
void BM_Write(benchmark::State& state)
{
    VistelEditor* editor = photo_editor_or_skip(state);
    if (!editor)
        return;
    const Format& f = formats[state.range(0)];
    Rendered rendered;
    render_level0(*editor, rendered);
    std::unique_ptr<ZGeneralPixelMap> map(rendered.map->clone());
    if (f.bits == 16)
        map->convert_to_16bit();
    std::unique_ptr<ZImageWriter> writer;
    if (f.quality)
        writer = std::make_unique<ZJpgImageWriter>(f.quality);
    else
        writer = std::make_unique<ZTiffImageWriter>(1);
    const ZFilePath target(out_path(f.name));
    bench::run_timed(state, [&] {
        writer->write_pixels(target, map->inq_width(), map->inq_height(), map->inq_row(map->inq_height() - 1), 4,
                             f.bits, -map->inq_row_stride());
    });
    state.SetLabel(f.name);
}
BENCHMARK(BM_Write)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_WriteImwrite(benchmark::State& state)
{
    VistelEditor* editor = photo_editor_or_skip(state);
    if (!editor)
        return;
    const Format& f = formats[state.range(0)];
    Rendered rendered;
    render_level0(*editor, rendered);
    const cv::Mat bgr = as_bgr(*rendered.map, f.bits);
    const std::string target = QFile::encodeName(out_path(f.name)).toStdString();
    const std::vector<int> options = imwrite_options(f);
    bench::run_timed(state, [&] { cv::imwrite(target, bgr, options); });
    state.SetLabel(f.name);
}
BENCHMARK(BM_WriteImwrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A photo's net with a drawn selection: an ellipse over most of the
// picture with a soft edge, the rest empty.
struct MaskNet {
    std::unique_ptr<VistelEditor> editor;
    cv::Mat mask;
};

std::unique_ptr<MaskNet> held_mask_net;

void release_editors()
{
    held_mask_net.reset();
    held_editor.reset();
}

MaskNet* mask_net()
{
    if (held_mask_net || big_photo().isEmpty())
        return held_mask_net.get();
    register_all_ops();
    qAddPostRoutine(release_editors);
    auto net = std::make_unique<MaskNet>();
    net->editor = std::make_unique<VistelEditor>(nullptr);
    net->editor->load(big_photo());
    OperationNet* main = net->editor->inq_main_net();
    PixelMapOperation* end = net->editor->inq_main_chain_end();
    auto* selection = qobject_cast<MakeSelectionOp*>(main->add_operation(OpTypeIds::make_selection, 0, 0, nullptr));
    if (!selection)
        return nullptr;
    main->set_input(selection, end->inq_input_source(0), 0, 0);
    main->set_input(end, selection, 0, 0);
    PixelMapContainer* container = selection->inq_mask_container();
    ZGeneralPixelMap* mask = container ? container->lock() : nullptr;
    if (!mask || mask->inq_pixel_type() != grey8)
        return nullptr;
    cv::Mat view(mask->inq_height(), mask->inq_width(), CV_8UC1, mask->inq_data(), mask->inq_row_stride());
    view.setTo(0);
    cv::ellipse(view, cv::Point(3000, 2100), cv::Size(2400, 1500), 12.0, 0.0, 360.0, cv::Scalar(255), cv::FILLED);
    cv::GaussianBlur(view, view, cv::Size(0, 0), 6.0);
    net->mask = view.clone();
    container->unlock();
    net->editor->inq_load_op()->set_omit_image_data(true);
    held_mask_net = std::move(net);
    return held_mask_net.get();
}

MaskNet* mask_net_or_skip(benchmark::State& state)
{
    MaskNet* net = mask_net();
    if (!net)
        state.SkipWithError("no 24-megapixel photo or no selection");
    return net;
}

void BM_SaveProjectWithMask(benchmark::State& state)
{
    MaskNet* net = mask_net_or_skip(state);
    if (!net)
        return;
    const QString target = out_path("mask.kx");
    bench::run_timed(state, [&] { net->editor->save_op_net(target); });
    state.counters["bytes"] = double(QFile(target).size());
}
BENCHMARK(BM_SaveProjectWithMask)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Range: OpenCV's default (level 1, run-length matching), or level 9.
void BM_MaskImwritePng(benchmark::State& state)
{
    MaskNet* net = mask_net_or_skip(state);
    if (!net)
        return;
    const bool level9 = state.range(0) == 9;
    const std::string target = QFile::encodeName(out_path(level9 ? "mask9.png" : "mask.png")).toStdString();
    const std::vector<int> options =
        level9 ? std::vector<int>{cv::IMWRITE_PNG_COMPRESSION, 9} : std::vector<int>{};
    bench::run_timed(state, [&] { cv::imwrite(target, net->mask, options); });
    state.counters["bytes"] = double(QFile(QString::fromStdString(target)).size());
    state.SetLabel(level9 ? "level 9" : "OpenCV's default");
}
BENCHMARK(BM_MaskImwritePng)->Arg(1)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// zlib at level 9 on the mask's rows, one piece per thread of the pool the
// program's workers match, the pieces then written one after the other.
void BM_MaskZlibLevel9SameThreads(benchmark::State& state)
{
    MaskNet* net = mask_net_or_skip(state);
    if (!net)
        return;
    const cv::Mat& mask = net->mask;
    const int bands = std::max(1, std::min(cv::getNumThreads(), mask.rows));
    std::vector<std::vector<uint8_t>> pieces(static_cast<size_t>(bands));
    const QString target = out_path("mask.zlib");
    bench::run_timed(state, [&] {
        bench::peer_bands(mask.rows, [&](int y0, int y1) {
            const uLong size = uLong(y1 - y0) * uLong(mask.cols);
            int b = 0;
            while (int(int64_t(mask.rows) * b / bands) != y0)
                ++b;
            std::vector<uint8_t>& piece = pieces[size_t(b)];
            uLongf packed = compressBound(size);
            piece.resize(packed);
            compress2(piece.data(), &packed, mask.ptr(y0), size, 9);
            piece.resize(packed);
        });
        QFile file(target);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        for (const std::vector<uint8_t>& piece : pieces)
            file.write(reinterpret_cast<const char*>(piece.data()), qint64(piece.size()));
    });
    state.counters["bytes"] = double(QFile(target).size());
    state.counters["threads"] = bands;
}
BENCHMARK(BM_MaskZlibLevel9SameThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

class FlagProgress : public RenderProgress {
public:
    bool is_cancel_requested() override { return cancel.load(); }
    void set_progress(double) override {}
    std::atomic<bool> cancel{false};
};

// Cancel at moments spread over an uncancelled export's length (the median
// of three warmed exports): the time from the request to the export's
// return. An export that had returned before the request answered no
// cancel and gives no figure; the counters tell how many did.
void BM_CancelLatency(benchmark::State& state)
{
    VistelEditor* editor = photo_editor_or_skip(state);
    if (!editor)
        return;
    const Format& f = formats[state.range(0)];
    const QString target = out_path(f.name);
    std::vector<double> whole;
    for (int i = 0; i < 4; ++i) {
        QElapsedTimer timer;
        timer.start();
        editor->export_image(target, f.quality, f.bits, nullptr, false);
        if (i > 0)
            whole.push_back(double(timer.nsecsElapsed()) / 1e6);
        editor->reload_after_export();
    }
    std::sort(whole.begin(), whole.end());
    const double export_ms = whole[whole.size() / 2];
    const int moments = 10;
    std::vector<double> latencies;
    int written = 0;
    for (auto _ : state) {
        for (int i = 0; i < moments; ++i) {
            FlagProgress progress;
            std::chrono::steady_clock::time_point ended;
            bool done = false;
            std::thread work([&] {
                done = editor->export_image(target, f.quality, f.bits, &progress, false);
                ended = std::chrono::steady_clock::now();
            });
            std::this_thread::sleep_for(
                std::chrono::microseconds(int64_t(export_ms * 1000.0 * (i + 0.5) / double(moments))));
            const auto asked = std::chrono::steady_clock::now();
            progress.cancel = true;
            work.join();
            editor->reload_after_export();
            written += done ? 1 : 0;
            if (ended >= asked)
                latencies.push_back(std::chrono::duration<double, std::milli>(ended - asked).count());
        }
    }
    state.counters["export_ms"] = export_ms;
    state.counters["answered"] = double(latencies.size());
    state.counters["written"] = written;
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    state.counters["cancel_p50_ms"] = latencies[latencies.size() / 2];
    state.counters["cancel_p90_ms"] = latencies[std::min(latencies.size() - 1, latencies.size() * 9 / 10)];
    state.counters["cancel_max_ms"] = latencies.back();
    state.SetLabel(f.name);
}
BENCHMARK(BM_CancelLatency)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace
