// The Sparkle kind on the 24-megapixel photo, bgra8 and bgra16, on every
// worker: a 24 x 18 stamp pasted in Screen wherever the photo is close to the
// colour at its centre, at the default Density (a 15-pixel grid), beside a
// plain copy of the photo with OpenCV (the floor: a sparkle copies the photo
// first). Then the interactive case: a Threshold change and the re-render of
// a 1920 x 1080 view through a net, for the whole photo at the editor's
// level and for a 100 % view.
#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "operations/core/kernels/PMOThread.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/merge/MergeTypes.h"
#include "operations/sparkle/ColourBlurInternal.h"
#include "operations/sparkle/ColourBlurOp.h"
#include "operations/sparkle/SparkleOpsRegistration.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <memory>
#include <mutex>

namespace {

using bench::photo_h;
using bench::photo_w;

constexpr int stamp_w = 24;
constexpr int stamp_h = 18;

// A stamp with a bright centre fading out.
std::unique_ptr<ZGeneralPixelMap> make_stamp(int type)
{
    auto map = std::make_unique<ZGeneralPixelMap>(stamp_w, stamp_h, type);
    const int top = type == bgra16 ? 65535 : 255;
    for (int y = 0; y < stamp_h; ++y)
        for (int x = 0; x < stamp_w; ++x) {
            const int dx = 2 * x - stamp_w + 1;
            const int dy = 2 * y - stamp_h + 1;
            const int d = dx * dx + dy * dy;
            const int v = d >= stamp_w * stamp_w ? 0 : top - top * d / (stamp_w * stamp_w);
            for (int k = 0; k < 4; ++k) {
                const int value = k == 3 ? top : v;
                if (type == bgra16)
                    reinterpret_cast<uint16_t*>(map->inq_row(y))[x * 4 + k] = static_cast<uint16_t>(value);
                else
                    map->inq_row(y)[x * 4 + k] = static_cast<uint8_t>(value);
            }
        }
    return map;
}

// The photo's colour at its centre, blue, green, red in 0..1.
void centre_colour(const ZGeneralPixelMap& map, double out[3])
{
    const int top = map.inq_pixel_type() == bgra16 ? 65535 : 255;
    for (int c = 0; c < 3; ++c) {
        const int v = map.inq_pixel_type() == bgra16
                          ? reinterpret_cast<const uint16_t*>(map.inq_row(photo_h / 2))[photo_w / 2 * 4 + c]
                          : map.inq_row(photo_h / 2)[photo_w / 2 * 4 + c];
        out[c] = (v + 0.5) / top;
    }
}

// range(0): bgra8 or bgra16; range(1): 1 for the serial form (the whole
// photo as one job in the calling thread).
void BM_Sparkle(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    const bool serial = state.range(1) != 0;
    const ZGeneralPixelMap& picture = bench::photo(type);
    auto stamp = make_stamp(type);
    ZGeneralPixelMap out(photo_w, photo_h, type);
    PMOThread::install_pool();
    const int workers = static_cast<int>(PixelMapOperation::inq_worker_pool().size());
    std::unique_ptr<ColourBlurInternal> kernel;
    if (type == bgra16)
        kernel = std::make_unique<ColourBlurInternalTyped<uint16_t, uint32_t>>(3, 3, workers);
    else
        kernel = std::make_unique<ColourBlurInternalTyped<uint8_t, uint16_t>>(3, 3, workers);
    double colour[3];
    centre_colour(picture, colour);
    kernel->set_fade(1.0f);
    kernel->set_colour(colour[0], colour[1], colour[2], 1.0);
    kernel->set_threshold(0.1f);
    kernel->set_merge_type(merge_screen);
    kernel->set_step(static_cast<int>(photo_w * 0.25f / 100.0f));
    kernel->set_picture_size(photo_w, photo_h);
    std::vector<ZGeneralPixelMap*> inputs = {const_cast<ZGeneralPixelMap*>(&picture), stamp.get()};
    const ZIntRect whole(0, 0, photo_w, photo_h);
    const ZIntRect rects[2] = {whole, ZIntRect(0, 0, stamp_w, stamp_h)};
    ZGeneralPixelMap* outputs[1] = {&out};
    bench::run_timed(state, [&] {
        if (serial)
            kernel->apply_to_region(inputs.data(), rects, outputs, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
        else
            bench::run_banded(*kernel, inputs, out);
        benchmark::DoNotOptimize(out.inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

void BM_OpenCvCopy(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    cv::Mat a = bench::as_mat(bench::photo(type));
    ZGeneralPixelMap out(photo_w, photo_h, type);
    cv::Mat dst = bench::as_mat(out);
    bench::run_timed(state, [&] {
        a.copyTo(dst);
        benchmark::DoNotOptimize(dst.data);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

// range(0): bgra8 or bgra16; range(1): 0 the whole photo at the level that
// fits 1920 x 1080, 1 a 1920 x 1080 area at 100 %.
void BM_InteractiveThresholdChange(benchmark::State& state)
{
    static std::once_flag once;
    std::call_once(once, [] { register_sparkle_ops(); });
    const int type = static_cast<int>(state.range(0));
    const bool full_view = state.range(1) == 0;
    OperationNet net("Bench", 1);
    const ZGeneralPixelMap& photo = bench::photo(type);
    PixelMapOperation* a = bench::add_source(net, new ZGeneralPixelMap(photo), nullptr);
    PixelMapOperation* b = bench::add_source(net, make_stamp(type).release(), nullptr);
    auto* op = static_cast<ColourBlurOp*>(net.add_operation(OpTypeIds::colour_blur, 2, 0, nullptr));
    op->set_input(a, 0, 0);
    op->set_input(b, 1, 0);
    double colour[3];
    centre_colour(photo, colour);
    net.set_parameter(op->colour_parameter(), ZF_Pixel(colour[2], colour[1], colour[0], 1.0));
    net.set_parameter(op->merge_type_parameter(), int(merge_screen));
    const int level = full_view ? 2 : 0;
    const ZIntRect view = full_view ? ZIntRect(0, 0, photo_w, photo_h) : ZIntRect(2000, 1500, 3920, 2580);
    // The inputs' levels are ready before the timed changes, as in the
    // editor after the photo's first display; one untimed change first.
    ZIntRect around = view;
    around.inflate(ZIntPoint(64, 64));
    around.intersect(ZIntRect(0, 0, photo_w, photo_h));
    net.render_output(level, a, 0, OutputAreaMap(around), nullptr);
    net.render_output(level, b, 0, OutputAreaMap(ZIntRect(0, 0, stamp_w, stamp_h)), nullptr);
    net.set_parameter(op->threshold_parameter(), 0.08f);
    net.render_output(level, op, 0, OutputAreaMap(view), nullptr);
    int i = 0;
    bench::run_timed(state, [&] {
        net.set_parameter(op->threshold_parameter(), (i++ % 2) ? 0.1f : 0.09f);
        ZVirtualGeneralPixelMap* out = net.render_output(level, op, 0, OutputAreaMap(view), nullptr);
        benchmark::DoNotOptimize(out);
    });
}

} // namespace

BENCHMARK(BM_Sparkle)->ArgsProduct({{bgra8, bgra16}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvCopy)->Arg(bgra8)->Arg(bgra16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InteractiveThresholdChange)
    ->ArgsProduct({{bgra8, bgra16}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
