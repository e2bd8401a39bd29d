// The Merge kind on two 24-megapixel photos (a Plasma wallpaper scaled up
// and its mirror image, or synthetic scenes without one), bgra8 and bgra16,
// with and without a mask, on every worker: Normal beside cv::addWeighted,
// Multiply, Screen, Overlay and Difference beside vips_composite2 in the same
// mode, Hue on its own. Then the interactive case: an Opacity change and the
// re-render of a 1920 x 1080 view through a net, for the whole photo at the
// editor's level and for a 100 % view.
#ifdef ORVENNA_HAVE_VIPS
// glib's headers name struct members "signals", which Qt's keywords would
// replace: vips comes before anything of Qt.
#include <vips/vips.h>
#endif

#include "foundation/system/BandRunnerSet.h"
#include "foundation/system/ZProcessor.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/merge/MergeInternal.h"
#include "operations/merge/MergeOp.h"
#include "operations/merge/MergeOpsRegistration.h"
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

#include <memory>
#include <mutex>

namespace {

using bench::as_mat;
using bench::ramp_mask;
using bench::run_banded;

constexpr int photo_w = 6000;
constexpr int photo_h = 4000;

// The photo (second = false) or its mirror image (second = true).
std::unique_ptr<ZGeneralPixelMap> make_picture(int type, bool second)
{
    QImage image;
    QDir dir(QStringLiteral("/usr/share/wallpapers"));
    for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString path = dir.filePath(sub + QStringLiteral("/contents/images/1920x1080.jpg"));
        if (image.load(path))
            break;
    }
    auto map = std::make_unique<ZGeneralPixelMap>(photo_w, photo_h, type);
    if (!image.isNull())
        image = image.scaled(photo_w, photo_h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .mirrored(second, false)
                    .convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < photo_h; ++y) {
        const QRgb* row = image.isNull() ? nullptr : reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < photo_w; ++x) {
            const int sx = second ? photo_w - 1 - x : x;
            const int v[4] = {row ? qBlue(row[x]) : (sx * 7 + y * 3) % 256, row ? qGreen(row[x]) : (sx / 9 + y) % 256,
                              row ? qRed(row[x]) : (sx ^ y) % 256, 255};
            for (int k = 0; k < 4; ++k) {
                if (type == bgra16)
                    reinterpret_cast<uint16_t*>(map->inq_row(y))[x * 4 + k] = static_cast<uint16_t>(v[k] * 257);
                else
                    map->inq_row(y)[x * 4 + k] = static_cast<uint8_t>(v[k]);
            }
        }
    }
    return map;
}

const ZGeneralPixelMap& picture(int type, bool second)
{
    static std::unique_ptr<ZGeneralPixelMap> maps[2][2];
    std::unique_ptr<ZGeneralPixelMap>& m = maps[type == bgra16 ? 1 : 0][second ? 1 : 0];
    if (!m)
        m = make_picture(type, second);
    return *m;
}

// range(0): MergeType; range(1): bgra8 or bgra16; range(2): 1 with the mask.
void BM_Merge(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    const int type = static_cast<int>(state.range(1));
    const bool masked = state.range(2) != 0;
    const ZGeneralPixelMap& a = picture(type, false);
    const ZGeneralPixelMap& b = picture(type, true);
    ZGeneralPixelMap out(photo_w, photo_h, type);
    std::unique_ptr<MergeInternal> kernel;
    if (type == bgra16)
        kernel = std::make_unique<MergeInternalTyped<uint16_t, uint64_t>>(3, 3, 0.7f);
    else
        kernel = std::make_unique<MergeInternalTyped<uint8_t, uint32_t>>(3, 3, 0.7f);
    kernel->set_merge_type(mode);
    kernel->set_area_flag(masked);
    std::vector<ZGeneralPixelMap*> inputs = {const_cast<ZGeneralPixelMap*>(&a), const_cast<ZGeneralPixelMap*>(&b)};
    if (masked)
        inputs.push_back(const_cast<ZGeneralPixelMap*>(&ramp_mask(type)));
    bench::run_timed(state, [&] {
        run_banded(*kernel, inputs, out);
        benchmark::DoNotOptimize(out.inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

void BM_OpenCvAddWeighted(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    cv::Mat a = as_mat(picture(type, false));
    cv::Mat b = as_mat(picture(type, true));
    ZGeneralPixelMap out(photo_w, photo_h, type);
    cv::Mat dst = as_mat(out);
    bench::run_timed(state, [&] {
        cv::addWeighted(a, 0.3, b, 0.7, 0.0, dst);
        benchmark::DoNotOptimize(dst.data);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

// Normal at opacity 0.7 on one thread, the whole photo as one region,
// beside cv::addWeighted on one thread.
void BM_MergeNormal_OneThread(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    const ZGeneralPixelMap& a = picture(type, false);
    const ZGeneralPixelMap& b = picture(type, true);
    ZGeneralPixelMap out(photo_w, photo_h, type);
    std::unique_ptr<MergeInternal> kernel;
    if (type == bgra16)
        kernel = std::make_unique<MergeInternalTyped<uint16_t, uint64_t>>(3, 3, 0.7f);
    else
        kernel = std::make_unique<MergeInternalTyped<uint8_t, uint32_t>>(3, 3, 0.7f);
    kernel->set_merge_type(merge_normal);
    ZGeneralPixelMap* inputs[2] = {const_cast<ZGeneralPixelMap*>(&a), const_cast<ZGeneralPixelMap*>(&b)};
    const ZIntRect whole(0, 0, photo_w, photo_h);
    const ZIntRect rects[2] = {whole, whole};
    ZGeneralPixelMap* outs[1] = {&out};
    bench::run_timed(state, [&] {
        kernel->apply_to_region(inputs, rects, outs, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
        benchmark::DoNotOptimize(out.inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

void BM_OpenCvAddWeighted_OneThread(benchmark::State& state)
{
    const int previous = cv::getNumThreads();
    cv::setNumThreads(1);
    BM_OpenCvAddWeighted(state);
    cv::setNumThreads(previous);
}

#ifdef ORVENNA_HAVE_VIPS
// vips composites in its own way (alpha premultiplied, float arithmetic);
// the same two pictures, the same blend mode, forced into a memory image.
void BM_VipsComposite2(benchmark::State& state)
{
    static std::once_flag once;
    std::call_once(once, [] { VIPS_INIT("orvenna-bench"); });
    const int mode = static_cast<int>(state.range(0));
    const int type = static_cast<int>(state.range(1));
    VipsBlendMode vips_mode = VIPS_BLEND_MODE_OVER;
    switch (mode) {
    case merge_multiply:
        vips_mode = VIPS_BLEND_MODE_MULTIPLY;
        break;
    case merge_screen:
        vips_mode = VIPS_BLEND_MODE_SCREEN;
        break;
    case merge_overlay:
        vips_mode = VIPS_BLEND_MODE_OVERLAY;
        break;
    case merge_difference:
        vips_mode = VIPS_BLEND_MODE_DIFFERENCE;
        break;
    default:
        break;
    }
    const ZGeneralPixelMap& a = picture(type, false);
    const ZGeneralPixelMap& b = picture(type, true);
    const VipsBandFormat format = type == bgra16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;
    const size_t bytes = size_t(a.inq_row_stride()) * photo_h;
    std::vector<uint8_t> pixels;
    bench::run_timed(state, [&] {
        VipsImage* va = vips_image_new_from_memory(a.inq_data(), bytes, photo_w, photo_h, 4, format);
        VipsImage* vb = vips_image_new_from_memory(b.inq_data(), bytes, photo_w, photo_h, 4, format);
        // Four bands of colour with alpha, as the photos are.
        const VipsInterpretation colour = type == bgra16 ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB;
        va->Type = colour;
        vb->Type = colour;
        VipsImage* composed = nullptr;
        if (vips_composite2(va, vb, &composed, vips_mode, nullptr))
            state.SkipWithError(vips_error_buffer());
        if (composed && !bench::vips_write_into(composed, pixels))
            state.SkipWithError(vips_error_buffer());
        benchmark::DoNotOptimize(pixels.data());
        if (composed)
            g_object_unref(composed);
        g_object_unref(va);
        g_object_unref(vb);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}
#endif

// ---- Interactive re-render ---------------------------------------------------------------------------

// range(0): MergeType; range(1): 0 the whole photo at the level that fits
// 1920 x 1080, 1 a 1920 x 1080 area at 100 %; range(2): 1 with the Area.
void BM_InteractiveOpacityChange(benchmark::State& state)
{
    static std::once_flag once;
    std::call_once(once, [] { register_merge_ops(); });
    const int mode = static_cast<int>(state.range(0));
    const bool full_view = state.range(1) == 0;
    const bool masked = state.range(2) != 0;
    OperationNet net("Bench", 1);
    PixelMapOperation* a = bench::add_source(net, new ZGeneralPixelMap(picture(bgra8, false)),
                                      new ZGeneralPixelMap(ramp_mask(bgra8)));
    PixelMapOperation* b = bench::add_source(net, new ZGeneralPixelMap(picture(bgra8, true)), nullptr);
    auto* op = static_cast<MergeOp*>(net.add_operation(OpTypeIds::merge, 2, 0, nullptr));
    op->set_input(a, 0, 0);
    op->set_input(b, 1, 0);
    net.set_parameter(op->merge_type_parameter(), mode);
    if (masked)
        net.set_parameter(op->area_parameter(), 1);
    const int level = full_view ? 2 : 0;
    const ZIntRect view = full_view ? ZIntRect(0, 0, photo_w, photo_h) : ZIntRect(2000, 1500, 3920, 2580);
    // The inputs' levels are ready before the timed changes, as in the
    // editor after the photo's first display; one untimed change first.
    net.render_output(level, a, 0, OutputAreaMap(view), nullptr);
    net.render_output(level, b, 0, OutputAreaMap(view), nullptr);
    net.set_parameter(op->opacity_parameter(), 0.4f);
    net.render_output(level, op, 0, OutputAreaMap(view), nullptr);
    int i = 0;
    bench::run_timed(state, [&] {
        net.set_parameter(op->opacity_parameter(), (i++ % 2) ? 0.5f : 0.6f);
        ZVirtualGeneralPixelMap* out = net.render_output(level, op, 0, OutputAreaMap(view), nullptr);
        benchmark::DoNotOptimize(out);
    });
}

} // namespace

BENCHMARK(BM_Merge)
    ->ArgsProduct({{merge_normal, merge_multiply, merge_screen, merge_overlay, merge_difference, merge_hue},
                   {bgra8, bgra16},
                   {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OpenCvAddWeighted)->Arg(bgra8)->Arg(bgra16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MergeNormal_OneThread)->Arg(bgra8)->Arg(bgra16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvAddWeighted_OneThread)->Arg(bgra8)->Arg(bgra16)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef ORVENNA_HAVE_VIPS
BENCHMARK(BM_VipsComposite2)
    ->ArgsProduct({{merge_multiply, merge_screen, merge_overlay, merge_difference}, {bgra8, bgra16}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif
BENCHMARK(BM_InteractiveOpacityChange)
    ->ArgsProduct({{merge_normal, merge_overlay}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
