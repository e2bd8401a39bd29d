// The tile family on the 24-megapixel photo, bgra8 and bgra16, on every
// worker: Tile in Normal at opacity 1 beside the vips command's way to the
// same pixels (vips_replicate and vips_crop), Tile in Multiply and Overlay
// with and without a mask, 3 Way Combine beside two cv::addWeighted passes,
// and Halftone in megapixels per second. Then the interactive case: a
// parameter change and the re-render of a 1920 x 1080 view through a net,
// for the whole photo at the editor's level and for a 100 % view.
#ifdef ORVENNA_HAVE_VIPS
// glib's headers name struct members "signals", which Qt's keywords would
// replace: vips comes before anything of Qt.
#include <vips/vips.h>
#endif

#include "operations/core/net/OperationNet.h"
#include "operations/tile/CombineOp.h"
#include "operations/tile/HalftoneOp.h"
#include "operations/tile/TileOp.h"
#include "operations/tile/TileOpsRegistration.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <memory>
#include <mutex>

namespace {

using bench::as_mat;
using bench::photo_h;
using bench::photo_w;
using bench::ramp_mask;
using bench::run_banded;

constexpr int tile_w = 512;
constexpr int tile_h = 384;

// A piece of the photo: the tile, or (second) the piece beside it.
const ZGeneralPixelMap& tile_picture(int type, bool second = false)
{
    static std::unique_ptr<ZGeneralPixelMap> maps[2][2];
    std::unique_ptr<ZGeneralPixelMap>& m = maps[type == bgra16 ? 1 : 0][second ? 1 : 0];
    if (!m) {
        ZGeneralPixelMap view(bench::photo(type), ZIntRect(second ? 2600 : 2000, 1500, (second ? 2600 : 2000) + tile_w,
                                                           1500 + tile_h));
        m.reset(view.clone());
    }
    return *m;
}

// A dot screen of 8 x 8 pixels.
const ZGeneralPixelMap& dot_screen(int type)
{
    static std::unique_ptr<ZGeneralPixelMap> maps[2];
    std::unique_ptr<ZGeneralPixelMap>& m = maps[type == bgra16 ? 1 : 0];
    if (!m) {
        m = std::make_unique<ZGeneralPixelMap>(8, 8, type == bgra16 ? grey16 : grey8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const int d2 = (2 * x - 7) * (2 * x - 7) + (2 * y - 7) * (2 * y - 7);
                const int v = d2 * 255 / 98;
                if (type == bgra16)
                    reinterpret_cast<uint16_t*>(m->inq_row(y))[x] = static_cast<uint16_t>(v * 257);
                else
                    m->inq_row(y)[x] = static_cast<uint8_t>(v);
            }
    }
    return *m;
}

ZGeneralPixelMap* mut(const ZGeneralPixelMap& m)
{
    return const_cast<ZGeneralPixelMap*>(&m);
}

// range(0): MergeType; range(1): bgra8 or bgra16; range(2): 1 with the
// mask; range(3): opacity in percent.
void BM_Tile(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    const int type = static_cast<int>(state.range(1));
    const bool masked = state.range(2) != 0;
    const float opacity = static_cast<float>(state.range(3)) / 100.0f;
    ZGeneralPixelMap out(photo_w, photo_h, type);
    std::unique_ptr<TileInternal> kernel;
    if (type == bgra16)
        kernel = std::make_unique<TileInternalTyped<uint16_t, uint64_t>>(3, 3, opacity);
    else
        kernel = std::make_unique<TileInternalTyped<uint8_t, uint32_t>>(3, 3, opacity);
    kernel->set_merge_type(mode);
    kernel->set_has_mask(masked);
    std::vector<ZGeneralPixelMap*> inputs = {mut(bench::photo(type)), mut(tile_picture(type)), nullptr,
                                             masked ? mut(ramp_mask(type)) : nullptr};
    bench::run_timed(state, [&] {
        run_banded(*kernel, inputs, out);
        benchmark::DoNotOptimize(out.inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

#ifdef ORVENNA_HAVE_VIPS
// What the vips command does for a Normal tile at opacity 1: the tile
// replicated and cropped to the photo, written to memory.
void BM_VipsReplicateCrop(benchmark::State& state)
{
    static std::once_flag once;
    std::call_once(once, [] { VIPS_INIT("bench"); });
    const int type = static_cast<int>(state.range(0));
    const ZGeneralPixelMap& tile = tile_picture(type);
    const VipsBandFormat format = type == bgra16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;
    const size_t bytes = static_cast<size_t>(tile.inq_row_stride()) * tile_h;
    std::vector<uint8_t> pixels;
    bench::run_timed(state, [&] {
        VipsImage* in = vips_image_new_from_memory(tile.inq_data(), bytes, tile_w, tile_h, 4, format);
        VipsImage* replicated = nullptr;
        VipsImage* cropped = nullptr;
        if (vips_replicate(in, &replicated, photo_w / tile_w + 1, photo_h / tile_h + 1, nullptr) ||
            vips_crop(replicated, &cropped, 0, 0, photo_w, photo_h, nullptr))
            state.SkipWithError(vips_error_buffer());
        if (cropped && !bench::vips_write_into(cropped, pixels))
            state.SkipWithError(vips_error_buffer());
        benchmark::DoNotOptimize(pixels.data());
        if (cropped)
            g_object_unref(cropped);
        if (replicated)
            g_object_unref(replicated);
        g_object_unref(in);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}
#endif

// The second and third inputs of 3 Way Combine: the photo with a little
// noise, and a plain copy of it in memory of its own; made once.
const ZGeneralPixelMap& second_picture(int type)
{
    static std::unique_ptr<ZGeneralPixelMap> maps[2];
    std::unique_ptr<ZGeneralPixelMap>& m = maps[type == bgra16 ? 1 : 0];
    if (!m)
        m = bench::make_photo(type, true);
    return *m;
}

const ZGeneralPixelMap& third_picture(int type)
{
    static std::unique_ptr<ZGeneralPixelMap> maps[2];
    std::unique_ptr<ZGeneralPixelMap>& m = maps[type == bgra16 ? 1 : 0];
    if (!m)
        m = bench::make_photo(type);
    return *m;
}

// range(0): CombineType; range(1): bgra8 or bgra16.
void BM_Combine(benchmark::State& state)
{
    const int combine = static_cast<int>(state.range(0));
    const int type = static_cast<int>(state.range(1));
    const ZGeneralPixelMap& second = second_picture(type);
    const ZGeneralPixelMap& third = third_picture(type);
    ZGeneralPixelMap out(photo_w, photo_h, type);
    std::unique_ptr<CombineInternal> kernel;
    if (type == bgra16)
        kernel = std::make_unique<CombineInternalTyped<uint16_t, uint32_t>>(3, 3, 0.7f);
    else
        kernel = std::make_unique<CombineInternalTyped<uint8_t, uint16_t>>(3, 3, 0.7f);
    kernel->set_combine_type(combine);
    std::vector<ZGeneralPixelMap*> inputs = {mut(bench::photo(type)), mut(second), mut(third)};
    bench::run_timed(state, [&] {
        run_banded(*kernel, inputs, out);
        benchmark::DoNotOptimize(out.inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

// The work of "Replace" by OpenCV over the same three pictures: c - b, plus
// a, then mixed with a (saturating after each step, where ours saturate
// once at the end).
void BM_OpenCvTwoAddWeighted(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    const ZGeneralPixelMap& second = second_picture(type);
    const ZGeneralPixelMap& third = third_picture(type);
    cv::Mat a = as_mat(bench::photo(type));
    cv::Mat b = as_mat(second);
    cv::Mat c = as_mat(third);
    ZGeneralPixelMap tmp(photo_w, photo_h, type);
    ZGeneralPixelMap out(photo_w, photo_h, type);
    cv::Mat t = as_mat(tmp);
    cv::Mat dst = as_mat(out);
    bench::run_timed(state, [&] {
        cv::addWeighted(c, 1.0, b, -1.0, 0.0, t);
        cv::add(t, a, t);
        cv::addWeighted(a, 0.3, t, 0.7, 0.0, dst);
        benchmark::DoNotOptimize(dst.data);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

// range(0): HalftoneOutputMode; range(1): bgra8 or bgra16.
void BM_Halftone(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    const int type = static_cast<int>(state.range(1));
    ZGeneralPixelMap out(photo_w, photo_h, type);
    std::unique_ptr<HalftoneInternal> kernel;
    if (type == bgra16)
        kernel = std::make_unique<HalftoneInternalTyped<uint16_t, uint32_t>>(3, 1, 0.8f);
    else
        kernel = std::make_unique<HalftoneInternalTyped<uint8_t, uint16_t>>(3, 1, 0.8f);
    kernel->set_output_mode(mode);
    kernel->set_tolerance(0.3f);
    std::vector<ZGeneralPixelMap*> inputs = {mut(bench::photo(type)), mut(dot_screen(type))};
    bench::run_timed(state, [&] {
        run_banded(*kernel, inputs, out);
        benchmark::DoNotOptimize(out.inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

// ---- Interactive re-render ---------------------------------------------------------------------------

enum InteractiveKind { interactive_tile = 0, interactive_combine = 1, interactive_halftone = 2 };

// range(0): InteractiveKind; range(1): 0 the whole photo at the level that
// fits 1920 x 1080, 1 a 1920 x 1080 area at 100 %.
void BM_InteractiveChange(benchmark::State& state)
{
    static std::once_flag once;
    std::call_once(once, [] { register_tile_ops(); });
    const int kind = static_cast<int>(state.range(0));
    const bool full_view = state.range(1) == 0;
    OperationNet net("Bench", 1);
    PixelMapOperation* photo = bench::add_source(net, new ZGeneralPixelMap(bench::photo(bgra8)), nullptr);
    PixelMapOperation* second = nullptr;
    if (kind == interactive_tile)
        second = bench::add_source(net, new ZGeneralPixelMap(tile_picture(bgra8)), nullptr);
    else if (kind == interactive_halftone)
        second = bench::add_source(net, new ZGeneralPixelMap(dot_screen(bgra8)), nullptr);
    else
        second = bench::add_source(net, bench::make_photo(bgra8, true).release(), nullptr);
    PixelMapOperation* op = nullptr;
    ParameterTyped<float>* opacity = nullptr;
    switch (kind) {
    case interactive_tile: {
        auto* t = static_cast<TileOp*>(net.add_operation(OpTypeIds::tile, 2, 0, nullptr));
        t->set_input(photo, 0, 0);
        t->set_input(second, 1, 0);
        net.set_parameter(t->merge_type_parameter(), int(merge_overlay));
        opacity = t->opacity_parameter();
        op = t;
        break;
    }
    case interactive_combine: {
        auto* c = static_cast<CombineOp*>(net.add_operation(OpTypeIds::combine, 2, 0, nullptr));
        c->set_input(photo, 0, 0);
        c->set_input(second, 1, 0);
        c->set_input(photo, 2, 0);
        opacity = c->opacity_parameter();
        op = c;
        break;
    }
    default: {
        auto* h = static_cast<HalftoneOp*>(net.add_operation(OpTypeIds::halftone, 2, 0, nullptr));
        h->set_input(photo, 0, 0);
        h->set_input(second, 1, 0);
        net.set_parameter(h->tolerance_parameter(), 0.3f);
        opacity = h->opacity_parameter();
        op = h;
        break;
    }
    }
    const int level = full_view ? 2 : 0;
    const ZIntRect view = full_view ? ZIntRect(0, 0, photo_w, photo_h) : ZIntRect(2000, 1500, 3920, 2580);
    // The inputs' levels are ready before the timed changes, as in the
    // editor after the photo's first display; one untimed change first.
    net.render_output(level, photo, 0, OutputAreaMap(view), nullptr);
    net.render_output(level, second, 0, OutputAreaMap(second->inq_output(0)->inq_rect()), nullptr);
    net.set_parameter(opacity, 0.4f);
    net.render_output(level, op, 0, OutputAreaMap(view), nullptr);
    int i = 0;
    bench::run_timed(state, [&] {
        net.set_parameter(opacity, (i++ % 2) ? 0.5f : 0.6f);
        ZVirtualGeneralPixelMap* out = net.render_output(level, op, 0, OutputAreaMap(view), nullptr);
        benchmark::DoNotOptimize(out);
    });
}

} // namespace

BENCHMARK(BM_Tile)
    ->ArgsProduct({{merge_normal}, {bgra8, bgra16}, {0}, {100}})
    ->ArgsProduct({{merge_multiply, merge_overlay}, {bgra8, bgra16}, {0, 1}, {70}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#ifdef ORVENNA_HAVE_VIPS
BENCHMARK(BM_VipsReplicateCrop)->Arg(bgra8)->Arg(bgra16)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
BENCHMARK(BM_Combine)
    ->ArgsProduct({{combine_replace, combine_replace_ratio, combine_maximum}, {bgra8, bgra16}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OpenCvTwoAddWeighted)->Arg(bgra8)->Arg(bgra16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Halftone)
    ->ArgsProduct({{halftone_colour, halftone_black_and_white}, {bgra8, bgra16}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_InteractiveChange)
    ->ArgsProduct({{interactive_tile, interactive_combine, interactive_halftone}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
