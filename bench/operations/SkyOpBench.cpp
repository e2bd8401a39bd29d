// The Sky operation in a net on the 24-megapixel photo with a sky selection
// over its upper part, on every worker: output 0 over the whole photo (some
// copy strength, so the whole picture follows the sky) against
// BM_SkyPeerAddWeighted of the same size (range(1) 0) in the same binary;
// dragging Exposure or one library weight at the view that fits the photo
// (level 2) and at 100 % (a 1,920 x 1,080 view at level 0); and the re-fit
// after the photo changed, redrawn at the fitting view, on the committed
// labelled photos brought to that size with their Sky regions (the
// synthetic photo has no sky the fit would find); and the clouds redrawn
// after a Cloud Density step. Each side runs once untimed first; outputs
// are reused.
#include "bench/operations/SkyBenchPhotos.h"
#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"
#include "foundation/files/ZFilePath.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/sky/SkyOp.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/support/SourceFolder.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

using bench::photo_h;
using bench::photo_w;

// The net: the photo with its sky (the upper 40 %, a soft edge of 64
// rows) as selection 1, and the Sky operation on it.
struct SkyBenchNet {
    OperationNet net{"Bench", 1};
    PixelMapOperation* source = nullptr;
    SkyOp* sky = nullptr;

    explicit SkyBenchNet(int type)
    {
        const bool wide = type == bgra16;
        auto* selection = new ZGeneralPixelMap(photo_w, photo_h, wide ? grey16 : grey8);
        const int top = photo_h * 2 / 5;
        for (int y = 0; y < photo_h; ++y) {
            const int a = y < top ? 255 : (y < top + 64 ? 255 - (y - top) * 4 : 0);
            if (wide)
                for (int x = 0; x < photo_w; ++x)
                    reinterpret_cast<uint16_t*>(selection->inq_row(y))[x] = uint16_t(a * 257);
            else
                std::memset(selection->inq_row(y), a, photo_w);
        }
        build(new ZGeneralPixelMap(bench::photo(type)), selection);
    }

    // The picture and its sky selection (both taken over).
    SkyBenchNet(ZGeneralPixelMap* picture, ZGeneralPixelMap* selection) { build(picture, selection); }

    void build(ZGeneralPixelMap* picture, ZGeneralPixelMap* selection)
    {
        static std::once_flag once;
        std::call_once(once, [] {
            register_sky_op();
            set_data_directory(ZFilePath(inq_source_path("/data"), true));
        });
        net.insert_component(QStringLiteral("Sky"), 1, false);
        source = bench::add_source(net, picture, selection);
        sky = static_cast<SkyOp*>(net.add_operation(OpTypeIds::sky, 1, 0, nullptr));
        sky->set_input(source, 0, 0);
        net.set_parameter(sky->sky_parameter(), 1);
        net.set_parameter(sky->clouds_name_parameter(), QStringLiteral("Clouds"));
    }

    ZVirtualGeneralPixelMap* render(int level, const ZIntRect& view)
    {
        return net.render_output(level, sky, 0, OutputAreaMap(view), nullptr);
    }
};

const ZIntRect whole_photo(0, 0, photo_w, photo_h);
const ZIntRect view_1080(2000, 200, 3920, 1280);

// range(0): bgra8 or bgra16.
void BM_SkyOpOutput0WholePhoto(benchmark::State& state)
{
    SkyBenchNet s(int(state.range(0)));
    s.net.set_parameter(s.sky->copy_parameter(), 0.5f);
    s.net.render_output(0, s.source, 0, OutputAreaMap(whole_photo), nullptr);
    s.render(0, whole_photo);
    int i = 0;
    bench::run_timed(state, [&] {
        // Copy strength above 0: the change reaches the whole picture.
        s.net.set_parameter(s.sky->exposure_parameter(), (i++ % 2) ? 0.3f : 0.4f);
        benchmark::DoNotOptimize(s.render(0, whole_photo));
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

// range(0): 0 Exposure, 1 the weight of library sky 4; range(1): 0 the
// fitting view (level 2, whole photo), 1 a 1,920 x 1,080 view at 100 %.
void BM_SkyOpDrag(benchmark::State& state)
{
    SkyBenchNet s(bgra8);
    const bool exposure = state.range(0) == 0;
    const int level = state.range(1) == 0 ? 2 : 0;
    const ZIntRect view = state.range(1) == 0 ? whole_photo : view_1080;
    s.net.render_output(level, s.source, 0, OutputAreaMap(view), nullptr);
    s.render(level, view);
    int i = 0;
    bench::run_timed(state, [&] {
        const float t = (i++ % 2) ? 0.3f : 0.4f;
        if (exposure)
            s.net.set_parameter(s.sky->exposure_parameter(), t);
        else
            s.net.set_parameter(s.sky->weight_parameter(4), t);
        benchmark::DoNotOptimize(s.render(level, view));
    });
}

// A committed labelled photo (bench/operations/SkyBenchPhotos.h) brought
// to the photo's size with its hand-drawn Sky region as the selection, so
// that the fit finds its sky.
std::unique_ptr<SkyBenchNet> labelled_net(int index, benchmark::State& state)
{
    const ZGeneralPixelMap* picture = bench::sky_photo(index);
    const ZGeneralPixelMap* mask = bench::sky_photo_mask(index);
    if (!picture || !mask) {
        state.SkipWithError("the labelled photo could not be read");
        return nullptr;
    }
    auto big = std::make_unique<ZGeneralPixelMap>(photo_w, photo_h, bgra8);
    big->scale_from(*picture);
    auto big_mask = std::make_unique<ZGeneralPixelMap>(photo_w, photo_h, grey8);
    big_mask->scale_from(*mask);
    state.SetLabel(bench::sky_photo_name(index));
    return std::make_unique<SkyBenchNet>(big.release(), big_mask.release());
}

// The photo changed: the fit at the estimation level and the redraw at the
// fitting view. range(0): the labelled photo.
void BM_SkyOpRefit(benchmark::State& state)
{
    const std::unique_ptr<SkyBenchNet> net = labelled_net(int(state.range(0)), state);
    if (!net)
        return;
    SkyBenchNet& s = *net;
    s.net.set_parameter(s.sky->weight_parameter(4), 0.5f);
    s.net.render_output(2, s.source, 0, OutputAreaMap(whole_photo), nullptr);
    s.render(2, whole_photo);
    bench::run_timed(state, [&] {
        // As a change upstream reports itself: the photo's pixels are kept.
        s.sky->input_invalidated(0, -1, OutputAreaMap(whole_photo));
        benchmark::DoNotOptimize(s.render(2, whole_photo));
    });
}

// The clouds: output 1 and its clouds layer redrawn after a Cloud Density
// step, at the fitting view (level 2, whole photo, range(0) 0) or in a
// 1,920 x 1,080 view at 100 % (range(0) 1), on the labelled photo 0 brought
// to the photo's size (its sky holds clouds to separate).
void BM_SkyOpClouds(benchmark::State& state)
{
    const std::unique_ptr<SkyBenchNet> net = labelled_net(0, state);
    if (!net)
        return;
    SkyBenchNet& s = *net;
    const int level = state.range(0) == 0 ? 2 : 0;
    const ZIntRect view = state.range(0) == 0 ? whole_photo : view_1080;
    OutputAreaMap area(view);
    area.unite(s.sky->clouds_component_parameter()->inq_value(), view);
    s.net.render_output(level, s.source, 0, OutputAreaMap(whole_photo), nullptr);
    s.net.render_output(level, s.sky, 1, area, nullptr);
    int i = 0;
    bench::run_timed(state, [&] {
        s.net.set_parameter(s.sky->cloud_density_parameter(), (i++ % 2) ? 0.2f : 0.3f);
        benchmark::DoNotOptimize(s.net.render_output(level, s.sky, 1, area, nullptr));
    });
    state.SetItemsProcessed(state.iterations() * int64_t(view.inq_width() >> level) * (view.inq_height() >> level));
}

} // namespace

BENCHMARK(BM_SkyOpOutput0WholePhoto)->Arg(bgra8)->Arg(bgra16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SkyOpDrag)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SkyOpRefit)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_SkyOpClouds)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
