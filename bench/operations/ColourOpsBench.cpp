// The colour and tone kinds on a 24-megapixel photo (a Plasma wallpaper
// scaled up, or a synthetic scene without one) beside OpenCV on the same
// pixels in the same run: Posterize, Tone and Gradient Map against cv::LUT
// with the same tables (cv::LUT takes 8-bit pictures only: at 16 bits the
// peer is the same lookup written as a cv::parallel_for_ loop), Hue
// Saturation Brightness against cv::cvtColor to HSV_FULL and back (8-bit;
// OpenCV has no 16-bit HSV conversion). Then the interactive case: a slider
// change and the re-render of a 1920 x 1080 view through a net with an Area,
// for the whole photo at the editor's level and for a 100 % view.
#include "foundation/system/BandRunnerSet.h"
#include "foundation/system/ZProcessor.h"
#include "operations/colour/BrightenOp.h"
#include "operations/colour/ColourOpsRegistration.h"
#include "operations/colour/GradientMapOp.h"
#include "operations/colour/HSVChangeOp.h"
#include "operations/colour/PosterizeOp.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QImage>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <mutex>

namespace {

using bench::as_mat;
using bench::photo_h;
using bench::photo_w;

// The colour benchmarks keep 16-bit values off the multiples of 257.
const ZGeneralPixelMap& photo(int type)
{
    static std::unique_ptr<ZGeneralPixelMap> maps[2];
    std::unique_ptr<ZGeneralPixelMap>& m = maps[type == bgra16 ? 1 : 0];
    if (!m)
        m = bench::make_photo(type, true);
    return *m;
}

void run_banded(PMOInternal& kernel, ZGeneralPixelMap& in, ZGeneralPixelMap& out)
{
    bench::run_banded(kernel, {&in, nullptr}, out);
}

// ---- The kernels and their tables ------------------------------------------------------------------

ZGradientStops bench_gradient()
{
    QColor a, b, c;
    a.setRgb(20, 30, 110, 255);
    b.setRgb(230, 120, 60, 255);
    c.setRgb(255, 250, 220, 255);
    return ZGradientStops{qMakePair(0.0, a), qMakePair(0.6, b), qMakePair(1.0, c)};
}

ToneSettings bench_tone()
{
    ToneSettings s;
    s.exposure = 0.3;
    s.contrast = 0.4;
    s.gamma = 0.2;
    s.fill_light = 0.3;
    s.colour_space_gamma = 2.2;
    return s;
}

// kind 0 Posterize, 1 Tone, 2 Gradient Map; the kernel with its tables and
// the same tables for OpenCV (blue, green, red per channel).
template <class T>
std::unique_ptr<PMOInternal> make_table_kernel(int kind, std::vector<T> tables[3])
{
    constexpr int N = sizeof(T) == 1 ? 255 : 65535;
    for (int c = 0; c < 3; ++c)
        tables[c].resize(N + 1);
    if (kind == 0) {
        auto k = std::make_unique<PosterizeInternalTyped<T>>(3);
        k->set_levels(6);
        for (int c = 0; c < 3; ++c)
            std::copy(k->table, k->table + N + 1, tables[c].begin());
        return k;
    }
    if (kind == 1) {
        auto k = std::make_unique<BrightenInternalTyped<T>>(3);
        k->set_parameters(bench_tone());
        for (int c = 0; c < 3; ++c)
            std::copy(k->tables[c], k->tables[c] + N + 1, tables[c].begin());
        return k;
    }
    auto k = std::make_unique<GradientMapInternalTyped<T>>(3);
    k->flatten_amount = 0.0f;
    k->flatten_method = 0;
    k->set_mapping_channel(3);
    k->build_tables(bench_gradient(), 1.0f);
    for (int c = 0; c < 3; ++c)
        std::copy(k->tables[c], k->tables[c] + N + 1, tables[c].begin());
    return k;
}

// range(0): kind; range(1): pixel type.
void BM_ColourTableKernel(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const int type = static_cast<int>(state.range(1));
    ZGeneralPixelMap& in = const_cast<ZGeneralPixelMap&>(photo(type));
    ZGeneralPixelMap out(photo_w, photo_h, type);
    std::unique_ptr<PMOInternal> k;
    if (type == bgra16) {
        std::vector<uint16_t> t[3];
        k = make_table_kernel<uint16_t>(kind, t);
    } else {
        std::vector<uint8_t> t[3];
        k = make_table_kernel<uint8_t>(kind, t);
    }
    bench::run_timed(state, [&] {
        run_banded(*k, in, out);
        benchmark::DoNotOptimize(out.inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

void BM_OpenCvLut(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const int type = static_cast<int>(state.range(1));
    const cv::Mat in = as_mat(photo(type));
    cv::Mat out(photo_h, photo_w, in.type());
    if (type == bgra8) {
        std::vector<uint8_t> t[3];
        make_table_kernel<uint8_t>(kind, t);
        cv::Mat lut(1, 256, CV_8UC4);
        for (int i = 0; i < 256; ++i)
            lut.at<cv::Vec4b>(0, i) = cv::Vec4b(t[0][i], t[1][i], t[2][i], static_cast<uint8_t>(i));
        bench::run_timed(state, [&] {
            cv::LUT(in, lut, out);
            benchmark::DoNotOptimize(out.data);
        });
    } else {
        std::vector<uint16_t> t[3];
        make_table_kernel<uint16_t>(kind, t);
        bench::run_timed(state, [&] {
            cv::parallel_for_(cv::Range(0, photo_h), [&](const cv::Range& rows) {
                for (int y = rows.start; y < rows.end; ++y) {
                    const uint16_t* s = in.ptr<uint16_t>(y);
                    uint16_t* d = out.ptr<uint16_t>(y);
                    for (int x = 0; x < photo_w; ++x) {
                        d[4 * x] = t[0][s[4 * x]];
                        d[4 * x + 1] = t[1][s[4 * x + 1]];
                        d[4 * x + 2] = t[2][s[4 * x + 2]];
                        d[4 * x + 3] = s[4 * x + 3];
                    }
                }
            });
            benchmark::DoNotOptimize(out.data);
        });
    }
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

// ---- Hue Saturation Brightness ----------------------------------------------------------------------

// range(0): the pixel type; range(1): the number of samples; range(2): 1
// for the eight-pixel rows where the processor has them, 0 for the
// one-pixel-at-a-time loop (the form before them).
void BM_HueSaturationBrightness(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    const int n_samples = static_cast<int>(state.range(1));
    ZGeneralPixelMap& in = const_cast<ZGeneralPixelMap&>(photo(type));
    ZGeneralPixelMap out(photo_w, photo_h, type);
    std::unique_ptr<HSVChangeInternal> k;
    if (type == bgra16)
        k = std::make_unique<HSVChangeInternalTyped<uint16_t>>();
    else
        k = std::make_unique<HSVChangeInternalTyped<uint8_t>>();
    k->set_global_adjustments(0.05f, 0.2f, 0.1f, 0.0f, 0.2f, 0.2f, 0.5f, 0.5f, 0.1f);
    k->set_n_samples(n_samples);
    k->use_wide_rows = state.range(2) != 0;
    for (int s = 0; s < n_samples; ++s) {
        k->set_sample_adjustments(s, 0.1f, 0.3f, 0.2f, 0.0f, 0.0f);
        k->set_sample_colour(s, 0.2f + 0.1f * s, 0.5f, 0.8f - 0.1f * s, 0.3f);
    }
    bench::run_timed(state, [&] {
        run_banded(*k, in, out);
        benchmark::DoNotOptimize(out.inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

void BM_OpenCvHsvRoundTrip(benchmark::State& state)
{
    const cv::Mat in = as_mat(photo(bgra8));
    cv::Mat hsv, back;
    bench::run_timed(state, [&] {
        cv::cvtColor(in, hsv, cv::COLOR_BGR2HSV_FULL);
        cv::cvtColor(hsv, back, cv::COLOR_HSV2BGR_FULL);
        benchmark::DoNotOptimize(back.data);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

// ---- Interactive re-render ---------------------------------------------------------------------------

// range(0): 0 Posterize (Levels), 1 Tone (Exposure), 2 Gradient Map
// (Opacity), 3 Hue Saturation Brightness (Saturation); range(1): 0 the whole
// photo at the level that fits 1920 x 1080, 1 a 1920 x 1080 area at 100 %.
// The Area covers the upper half of the photo, as a sky selection would.
void BM_InteractiveColourChange(benchmark::State& state)
{
    static std::once_flag once;
    std::call_once(once, [] { register_colour_ops(); });
    const int kind = static_cast<int>(state.range(0));
    const bool full_view = state.range(1) == 0;
    OperationNet net("Bench", 1);
    auto* selection = new ZGeneralPixelMap(photo_w, photo_h, grey8);
    for (int y = 0; y < photo_h; ++y)
        std::memset(selection->inq_row(y), y < photo_h / 2 ? 255 : (y < photo_h / 2 + 64 ? 128 : 0), photo_w);
    PixelMapOperation* source = bench::add_source(net, new ZGeneralPixelMap(photo(bgra8)), selection);
    static const OpTypeId types[4] = {OpTypeIds::posterize, OpTypeIds::brighten, OpTypeIds::gradient_map,
                                      OpTypeIds::hsv_change};
    auto* op = static_cast<MaskedOneToOnePMO*>(net.add_operation(types[kind], 1, 0, nullptr));
    op->set_input(source, 0, 0);
    net.set_parameter(op->area_parameter(), 1);
    auto change = [&](int i) {
        const float t = (i % 2) ? 0.3f : 0.4f;
        switch (kind) {
        case 0:
            net.set_parameter(static_cast<PosterizeOp*>(op)->levels_parameter(), (i % 2) ? 5 : 6);
            break;
        case 1:
            net.set_parameter(static_cast<BrightenOp*>(op)->tone_parameter(5), t);
            break;
        case 2:
            net.set_parameter(static_cast<GradientMapOp*>(op)->opacity_parameter(), t + 0.5f);
            break;
        default:
            net.set_parameter(static_cast<HSVChangeOp*>(op)->global_parameter(6), t);
            break;
        }
    };
    if (kind == 2)
        net.set_parameter(static_cast<GradientMapOp*>(op)->gradient_parameter(), bench_gradient());
    const int level = full_view ? 2 : 0;
    const ZIntRect view = full_view ? ZIntRect(0, 0, photo_w, photo_h) : ZIntRect(2000, 1500, 3920, 2580);
    net.render_output(level, source, 0, OutputAreaMap(view), nullptr);
    // One untimed change first, as after the photo's first display.
    change(0);
    net.render_output(level, op, 0, OutputAreaMap(view), nullptr);
    int i = 1;
    bench::run_timed(state, [&] {
        change(i++);
        ZVirtualGeneralPixelMap* out = net.render_output(level, op, 0, OutputAreaMap(view), nullptr);
        benchmark::DoNotOptimize(out);
    });
}

} // namespace

BENCHMARK(BM_ColourTableKernel)->ArgsProduct({{0, 1, 2}, {bgra8, bgra16}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvLut)->ArgsProduct({{0, 1, 2}, {bgra8, bgra16}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HueSaturationBrightness)->ArgsProduct({{bgra8, bgra16}, {0, 3}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvHsvRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InteractiveColourChange)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
