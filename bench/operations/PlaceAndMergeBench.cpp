// Place And Merge through a net on two 24-megapixel photos (a Plasma
// wallpaper scaled up and its mirror image, or synthetic scenes without
// one), bgra8 and bgra16, on every worker: the second photo at scale 0.5
// and 30 degrees in Normal over the first, the whole output recomputed,
// beside vips_similarity followed by vips_composite2 on the same pixels.
// Then the interactive case: a drag step of the frame and the re-render of
// a 1920 x 1080 view (the whole photo at the editor's level).
#ifdef ORVENNA_HAVE_VIPS
// glib's headers name struct members "signals", which Qt's keywords would
// replace: vips comes before anything of Qt.
#include <vips/vips.h>
#endif

#include "operations/core/net/OperationNet.h"
#include "operations/place/PlaceAndMergeOp.h"
#include "operations/place/PlaceOpsRegistration.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

using bench::photo_h;
using bench::photo_w;

constexpr double pi = 3.14159265358979323846;
constexpr double scale = 0.5;
constexpr double degrees = 30.0;

// The photo's mirror image, made once per type.
const ZGeneralPixelMap& mirrored(int type)
{
    static std::unique_ptr<ZGeneralPixelMap> maps[2];
    std::unique_ptr<ZGeneralPixelMap>& m = maps[type == bgra16 ? 1 : 0];
    if (!m) {
        const ZGeneralPixelMap& p = bench::photo(type);
        m = std::make_unique<ZGeneralPixelMap>(photo_w, photo_h, type);
        const int bpp = p.inq_bytes_per_pixel();
        for (int y = 0; y < photo_h; ++y)
            for (int x = 0; x < photo_w; ++x)
                std::memcpy(m->inq_row(y) + x * bpp, p.inq_row(y) + (photo_w - 1 - x) * bpp, size_t(bpp));
    }
    return *m;
}

void register_kind()
{
    static std::once_flag once;
    std::call_once(once, [] { register_place_ops(); });
}

// The second photo scaled and turned about its centre onto the first's
// centre shifted by (dx, dy).
void place_frame(OperationNet& net, PlaceAndMergeOp* op, double dx, double dy)
{
    const double a = degrees * pi / 180.0;
    const double c = std::cos(a);
    const double n = std::sin(a);
    const double w = photo_w;
    const double h = photo_h;
    const QPointF p[4] = {QPointF(0, 0), QPointF(w, 0), QPointF(w, h), QPointF(0, h)};
    ParameterPoint* corners[4] = {op->bottom_left_parameter(), op->bottom_right_parameter(),
                                  op->top_right_parameter(), op->top_left_parameter()};
    net.begin_group(QStringLiteral("Frame"));
    for (int i = 0; i < 4; ++i) {
        const double u = (p[i].x() - w / 2) * scale;
        const double v = (p[i].y() - h / 2) * scale;
        net.set_parameter(corners[i], w / 2 + dx + c * u - n * v, h / 2 + dy + n * u + c * v, false);
    }
    net.end_group();
}

struct PlaceNet {
    OperationNet net{"Bench", 1};
    PlaceAndMergeOp* op = nullptr;
};

std::unique_ptr<PlaceNet> make_net(int type)
{
    register_kind();
    auto n = std::make_unique<PlaceNet>();
    PixelMapOperation* a = bench::add_source(n->net, new ZGeneralPixelMap(bench::photo(type)), nullptr);
    PixelMapOperation* b = bench::add_source(n->net, new ZGeneralPixelMap(mirrored(type)), nullptr);
    n->op = static_cast<PlaceAndMergeOp*>(n->net.add_operation(OpTypeIds::place_and_merge, 2, 0, nullptr));
    n->net.set_input(n->op, a, 0, 0);
    n->net.set_input(n->op, b, 1, 0);
    place_frame(n->net, n->op, 0, 0);
    return n;
}

// range(0): bgra8 or bgra16. Each step changes the opacity, which makes the
// whole output stale, and renders all of it at full size.
void BM_PlaceAndMergeNet(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    auto n = make_net(type);
    const ZIntRect whole(0, 0, photo_w, photo_h);
    n->net.render_output(0, n->op, 0, OutputAreaMap(whole), nullptr);
    int i = 0;
    bench::run_timed(state, [&] {
        n->net.set_parameter(n->op->opacity_parameter(), (i++ % 2) ? 0.999f : 1.0f);
        ZVirtualGeneralPixelMap* out = n->net.render_output(0, n->op, 0, OutputAreaMap(whole), nullptr);
        benchmark::DoNotOptimize(out);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

#ifdef ORVENNA_HAVE_VIPS
// The same placement in vips: the second photo through vips_similarity
// (bilinear), laid over the first with vips_composite2 at its place, forced
// into a memory image.
void BM_VipsSimilarityComposite2(benchmark::State& state)
{
    static std::once_flag once;
    std::call_once(once, [] { VIPS_INIT("orvenna-bench"); });
    const int type = static_cast<int>(state.range(0));
    const ZGeneralPixelMap& a = bench::photo(type);
    const ZGeneralPixelMap& b = mirrored(type);
    const VipsBandFormat format = type == bgra16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;
    const VipsInterpretation colour = type == bgra16 ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB;
    const size_t bytes = size_t(a.inq_row_stride()) * photo_h;
    std::vector<uint8_t> pixels;
    bench::run_timed(state, [&] {
        VipsImage* va = vips_image_new_from_memory(a.inq_data(), bytes, photo_w, photo_h, 4, format);
        VipsImage* vb = vips_image_new_from_memory(b.inq_data(), bytes, photo_w, photo_h, 4, format);
        va->Type = colour;
        vb->Type = colour;
        VipsImage* turned = nullptr;
        VipsImage* composed = nullptr;
        if (vips_similarity(vb, &turned, "scale", scale, "angle", degrees, nullptr)) {
            state.SkipWithError(vips_error_buffer());
        } else {
            const int x = photo_w / 2 - turned->Xsize / 2;
            const int y = photo_h / 2 - turned->Ysize / 2;
            if (vips_composite2(va, turned, &composed, VIPS_BLEND_MODE_OVER, "x", x, "y", y, nullptr))
                state.SkipWithError(vips_error_buffer());
            else if (!bench::vips_write_into(composed, pixels))
                state.SkipWithError(vips_error_buffer());
        }
        benchmark::DoNotOptimize(pixels.data());
        if (composed)
            g_object_unref(composed);
        if (turned)
            g_object_unref(turned);
        g_object_unref(va);
        g_object_unref(vb);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}
#endif

// range(0): bgra8 or bgra16. One step of a frame drag (the four corners
// written as one undo group, as the canvas does), then the 1920 x 1080 view
// of the whole photo at the editor's level (2) rendered again. The inputs'
// levels are ready, as after the photo's first display.
void BM_InteractiveFrameDrag(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    auto n = make_net(type);
    const int level = 2;
    const ZIntRect view(0, 0, photo_w, photo_h);
    n->net.render_output(level, n->op, 0, OutputAreaMap(view), nullptr);
    int i = 0;
    bench::run_timed(state, [&] {
        const double step = (i++ % 2) ? -12.0 : 12.0;
        n->op->move_frame_by(step, step / 2);
        ZVirtualGeneralPixelMap* out = n->net.render_output(level, n->op, 0, OutputAreaMap(view), nullptr);
        benchmark::DoNotOptimize(out);
    });
}

} // namespace

BENCHMARK(BM_PlaceAndMergeNet)->Arg(bgra8)->Arg(bgra16)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef ORVENNA_HAVE_VIPS
BENCHMARK(BM_VipsSimilarityComposite2)->Arg(bgra8)->Arg(bgra16)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
BENCHMARK(BM_InteractiveFrameDrag)->Arg(bgra8)->Arg(bgra16)->Unit(benchmark::kMillisecond)->UseRealTime();
