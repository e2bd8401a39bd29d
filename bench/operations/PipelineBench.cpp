// A whole edit from file to file beside libvips doing the same: a 5000 x 5000
// 8-bit TIFF (uncompressed) loaded, cropped to its middle 80 % of each side
// (4000 x 4000), shrunk by 2 (2000 x 2000), blurred with a Gaussian of sigma
// 2 and saved as an uncompressed TIFF. Ours goes through a net (load image,
// crop, scale, Gaussian blur) rendered whole and written as the export
// writes it; libvips through tiffload (sequential), crop, shrink, gaussblur
// and tiffsave, its operation cache off, plain and with its file flushed to
// the disk as our save flushes its file before renaming it over the target.
// Both on the same threads. Ours twice: as the program opens a photo (a
// strip at a time into a paged-out full size) and with the photo read whole.
//
// The time lines repeat the whole edit (ours with the mean time of each step
// as counters: load, crop, scale, blur, save); the memory lines run it once each
// and report the peak resident memory above what the process held before
// (freed memory returned first), so run each memory line alone for a fresh
// process. The picture is the benchmarks' photo scaled to 5000 x 5000.
// libvips' glib headers use the word that Qt makes a keyword: they come first.
#ifdef ORVENNA_HAVE_VIPS
#include <vips/vips.h>
#endif

#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"
#include "imagefiles/colour/ColourDisplaySettings.h"
#include "imagefiles/writers/ZTiffImageWriter.h"
#include "operations/blur/BlurOp.h"
#include "operations/blur/BlurOpsRegistration.h"
#include "operations/core/net/OperationNet.h"
#include "operations/source/CropOp.h"
#include "operations/source/LoadImageOp.h"
#include "operations/source/ScaleOp.h"
#include "operations/source/SourceOpsRegistration.h"
#include "operations/core/kernels/HeldMap.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "platform/PlatformFiles.h"
#include "tests/foundation/support/PeakMemory.h"

#include <opencv2/imgproc.hpp>

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace {

constexpr int side = 5000;
// The blur's sigma; our Radius in pixels is 2.05 sigma.
constexpr double sigma = 2.0;

struct Files {
    QTemporaryDir dir;
    std::string input;
    std::string ours;
    std::string theirs;
};

// The settings of a folder of the run's own, the kinds registered, and the
// input file written once.
Files& files()
{
    static Files* f = [] {
        bench::use_own_settings();
        register_source_ops();
        register_blur_ops();
        ColourDisplaySettings settings;
        settings.color_managed = false;
        settings.save();

        auto* made = new Files;
        made->input = made->dir.filePath(QStringLiteral("in.tif")).toStdString();
        made->ours = made->dir.filePath(QStringLiteral("ours.tif")).toStdString();
        made->theirs = made->dir.filePath(QStringLiteral("theirs.tif")).toStdString();
        ZGeneralPixelMap picture(side, side, bgra8);
        cv::Mat target = bench::as_mat(picture);
        cv::resize(bench::as_mat(bench::photo(bgra8)), target, target.size(), 0, 0, cv::INTER_LINEAR);
        ZTiffImageWriter(0).write(ZFilePath(QString::fromStdString(made->input)), picture);
        return made;
    }();
    return *f;
}

// Milliseconds of each step of our edit, summed over the runs.
struct StepTimes {
    double load = 0, crop = 0, scale = 0, blur = 0, save = 0;
    int runs = 0;
};

double elapsed_ms(std::chrono::steady_clock::time_point& since)
{
    const auto now = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - since).count();
    since = now;
    return ms;
}

// Ours: the net from file to file, each operation rendered in turn (as the
// last one's render would render them) so that the steps are timed apart.
// whole_read: the photo read whole into memory rather than a strip at a
// time into a paged-out full size (the form before strips).
void our_edit(benchmark::State& state, bool whole_read, StepTimes* times = nullptr)
{
    const Files& f = files();
    auto since = std::chrono::steady_clock::now();
    StepTimes spent;
    OperationNet net("Pipeline", 1);
    auto* load = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, 0, nullptr));
    load->set_reads_in_strips(!whole_read);
    load->file_name_parameter()->set_value(QString::fromStdString(f.input));
    net.render_output(0, load, 0, OutputAreaMap(load->inq_output_rect(0)), nullptr);
    spent.load = elapsed_ms(since);
    auto* crop = static_cast<CropOp*>(net.add_operation(OpTypeIds::crop, 1, 0, nullptr));
    crop->set_input(load, 0, 0);
    crop->active_parameter()->set_value(true);
    auto* scale = static_cast<ScaleOp*>(net.add_operation(OpTypeIds::scale, 1, 0, nullptr));
    scale->set_input(crop, 0, 0);
    scale->method_parameter()->set_value(ScaleOp::change_aspect_ratio);
    // Per cent of 1000 pixels.
    scale->width_parameter()->set_value(side * 8 / 10 / 2 / 10.0f);
    scale->height_parameter()->set_value(side * 8 / 10 / 2 / 10.0f);
    auto* blur = static_cast<BlurOp*>(net.add_operation(OpTypeIds::blur, 1, 0, nullptr));
    blur->set_input(scale, 0, 0);
    // Per cent of the width.
    blur->radius_parameter()->set_value(float(2.05 * sigma / (side * 8 / 10 / 2) * 100.0));

    for (auto [op, step] : {std::make_pair<PixelMapOperation*, double*>(crop, &spent.crop),
                            std::make_pair<PixelMapOperation*, double*>(scale, &spent.scale)}) {
        net.render_output(0, op, 0, OutputAreaMap(op->inq_output_rect(0)), nullptr);
        *step = elapsed_ms(since);
    }
    const ZIntRect whole = blur->inq_output_rect(0);
    ZVirtualGeneralPixelMap* out = net.render_output(0, blur, 0, OutputAreaMap(whole), nullptr);
    spent.blur = elapsed_ms(since);
    if (!out) {
        state.SkipWithError("the edit did not render");
        return;
    }
    HeldMap held(out->inq_area_container(whole, 0, 0));
    if (!held.map) {
        state.SkipWithError("the edit did not render");
        return;
    }
    const ZGeneralPixelMap& picture = *held.map;
    // Net rows run top-down, files from the last stored row, as the export
    // hands them over.
    ZTiffImageWriter(0).write_pixels(ZFilePath(QString::fromStdString(f.ours)), picture.inq_width(),
                                     picture.inq_height(), picture.inq_row(picture.inq_height() - 1), 4, 8,
                                     -picture.inq_row_stride());
    spent.save = elapsed_ms(since);
    if (times) {
        times->load += spent.load;
        times->crop += spent.crop;
        times->scale += spent.scale;
        times->blur += spent.blur;
        times->save += spent.save;
        ++times->runs;
    }
}

void BM_Pipeline_Ours(benchmark::State& state, bool whole_read)
{
    files();
    StepTimes times;
    bench::run_timed(state, [&] { our_edit(state, whole_read, &times); });
    const double runs = std::max(times.runs, 1);
    state.counters["load_ms"] = times.load / runs;
    state.counters["crop_ms"] = times.crop / runs;
    state.counters["scale_ms"] = times.scale / runs;
    state.counters["blur_ms"] = times.blur / runs;
    state.counters["save_ms"] = times.save / runs;
}
BENCHMARK_CAPTURE(BM_Pipeline_Ours, strips, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Pipeline_Ours, whole_read, true)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peak of one run of edit, above what the process held.
template <class Edit>
void peak_memory(benchmark::State& state, Edit&& edit)
{
    files();
    int64_t peak_kb = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const test_memory::PeakMemory memory;
        edit();
        peak_kb = memory.peak_above_start_kb();
    }
    state.counters["peak_MB"] = double(peak_kb) / 1024.0;
}

void BM_Pipeline_PeakMemory_Ours(benchmark::State& state, bool whole_read)
{
    peak_memory(state, [&] { our_edit(state, whole_read); });
}
BENCHMARK_CAPTURE(BM_Pipeline_PeakMemory_Ours, strips, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Pipeline_PeakMemory_Ours, whole_read, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef ORVENNA_HAVE_VIPS
void vips_once()
{
    static std::once_flag once;
    std::call_once(once, [] {
        VIPS_INIT("orvenna-bench");
        vips_cache_set_max(0);
    });
}

// synced: the file is flushed to the disk before the edit ends, as our
// save does before it renames the file over the target.
void their_edit(benchmark::State& state, bool synced)
{
    const Files& f = files();
    VipsImage* in = vips_image_new_from_file(f.input.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    VipsImage* cropped = nullptr;
    VipsImage* shrunk = nullptr;
    VipsImage* blurred = nullptr;
    const bool ok = in && vips_crop(in, &cropped, side / 10, side / 10, side * 8 / 10, side * 8 / 10, nullptr) == 0 &&
                    vips_shrink(cropped, &shrunk, 2.0, 2.0, nullptr) == 0 &&
                    vips_gaussblur(shrunk, &blurred, sigma, nullptr) == 0 &&
                    vips_tiffsave(blurred, f.theirs.c_str(), "compression", VIPS_FOREIGN_TIFF_COMPRESSION_NONE,
                                  nullptr) == 0;
    for (VipsImage* image : {blurred, shrunk, cropped, in})
        if (image)
            g_object_unref(image);
    if (!ok)
        state.SkipWithError(vips_error_buffer());
    if (ok && synced) {
        const int fd = platform::open_file_for_writing(f.theirs, platform::FileDisposition::open_existing);
        if (fd == platform::invalid_file || !platform::flush_file(fd))
            state.SkipWithError("the peer's file could not be flushed");
        if (fd != platform::invalid_file)
            platform::close_file(fd);
    }
}

void BM_Pipeline_Vips(benchmark::State& state, bool synced)
{
    vips_once();
    files();
    bench::run_timed(state, [&] { their_edit(state, synced); });
}
BENCHMARK_CAPTURE(BM_Pipeline_Vips, plain, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Pipeline_Vips, synced, true)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pipeline_PeakMemory_Vips(benchmark::State& state)
{
    vips_once();
    peak_memory(state, [&] { their_edit(state, false); });
}
BENCHMARK(BM_Pipeline_PeakMemory_Vips)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace
