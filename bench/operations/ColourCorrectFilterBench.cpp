// Colour correct and Filter on a 24-megapixel photo (a Plasma wallpaper
// scaled up, or a synthetic scene without one). Colour correct's table pass
// runs beside cv::LUT on the same pixels in the same run (OpenCV has no
// 16-bit LUT: the 16-bit pass is shown beside cv::LUT on the 8-bit photo,
// the same number of pixels); both use every worker. The Filter kernel runs
// a few of its types over the same photo. Then the interactive
// case: a slider change and the re-render of a 1920 x 1080 view through a
// net, for the whole photo at the editor's level and for a 100 % view.
#include "foundation/system/BandRunnerSet.h"
#include "foundation/system/ZProcessor.h"
#include "operations/colour/ColourCorrectInternal.h"
#include "operations/colour/ColourCorrectOp.h"
#include "operations/colour/ColourOpsRegistration.h"
#include "operations/colour/FilterInternal.h"
#include "operations/colour/FilterOp.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpRegistry.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QImage>

#include <opencv2/core.hpp>

#include <cstring>
#include <memory>
#include <mutex>

namespace {

constexpr int photo_w = 6000;
constexpr int photo_h = 4000;

std::unique_ptr<ZGeneralPixelMap> make_photo(int type)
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
                    .convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < photo_h; ++y) {
        const QRgb* row = image.isNull() ? nullptr : reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < photo_w; ++x) {
            const int v[4] = {row ? qBlue(row[x]) : (x * 7 + y * 3) % 256, row ? qGreen(row[x]) : (x / 9 + y) % 256,
                              row ? qRed(row[x]) : (x ^ y) % 256, 255};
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

const ZGeneralPixelMap& photo(int type)
{
    static std::unique_ptr<ZGeneralPixelMap> maps[2];
    std::unique_ptr<ZGeneralPixelMap>& m = maps[type == bgra16 ? 1 : 0];
    if (!m)
        m = make_photo(type);
    return *m;
}

cv::Mat as_mat(const ZGeneralPixelMap& map)
{
    return cv::Mat(map.inq_height(), map.inq_width(), map.inq_pixel_type() == bgra16 ? CV_16UC4 : CV_8UC4,
                   map.inq_data(), static_cast<size_t>(map.inq_row_stride()));
}

// The pool's way: rows cut into one band per worker, band t as thread t.
void run_banded(PMOInternal& kernel, std::vector<ZGeneralPixelMap*> inputs, ZGeneralPixelMap& out)
{
    static BandRunnerSet runners;
    const int n = std::min(inq_worker_count(), BandRunnerSet::max_bands);
    const ZIntRect whole(0, 0, out.inq_width(), out.inq_height());
    runners.run_bands(whole, n, n, [&](const ZIntRect& band, int t) {
        std::vector<ZIntRect> rects(inputs.size(), band);
        ZGeneralPixelMap* outs[1] = {&out};
        kernel.apply_to_region(inputs.data(), rects.data(), outs, band.inq_top_left(), band.inq_top_left(), t);
    });
}

// ---- Colour correct beside cv::LUT ------------------------------------------------------------

template <class T>
void colour_correct(benchmark::State& state, int type)
{
    const ZGeneralPixelMap& in = photo(type);
    ZGeneralPixelMap out(photo_w, photo_h, type);
    ColourCorrectInternalTyped<T> kernel(3);
    ZGeneralPixelMap thumb(in, ZIntRect(0, 0, 200, 150));
    kernel.count(thumb, nullptr);
    for (int c = 0; c < 3; ++c)
        kernel.build_table(0.8f, 0.9f, c);
    // Both sides write into memory already touched once.
    std::memset(out.inq_data(), 0, static_cast<size_t>(out.inq_row_stride()) * photo_h);
    for (auto _ : state) {
        run_banded(kernel, {const_cast<ZGeneralPixelMap*>(&in)}, out);
        benchmark::DoNotOptimize(out.inq_data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

void BM_ColourCorrect(benchmark::State& state)
{
    if (state.range(0) == bgra16)
        colour_correct<uint16_t>(state, bgra16);
    else
        colour_correct<uint8_t>(state, bgra8);
}

void BM_OpenCvLut(benchmark::State& state)
{
    cv::Mat src = as_mat(photo(bgra8));
    cv::Mat lut(1, 256, CV_8UC4);
    for (int v = 0; v < 256; ++v)
        lut.at<cv::Vec4b>(0, v) = cv::Vec4b(static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v / 2),
                                            static_cast<uint8_t>(v), static_cast<uint8_t>(v));
    cv::Mat dst(src.size(), src.type(), cv::Scalar::all(0));
    for (auto _ : state) {
        cv::LUT(src, lut, dst);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

// ---- Interactive re-render ---------------------------------------------------------------------

constexpr OpTypeId bench_source_id = 9231;

class ColourBenchSourceOp : public PixelMapOperation {
public:
    explicit ColourBenchSourceOp(MetaPixelMapOperation* meta) : PixelMapOperation(meta) {}
    Parameter* inq_parameter(int) override { return nullptr; }
    bool compute_area(int level, int, const OutputAreaMap&) override
    {
        if (ZVirtualGeneralPixelMap* out = inq_output(0))
            if (level > 0)
                out->complete_level(level);
        return true;
    }
};

class MetaColourBenchSourceOp : public MetaPixelMapOperation {
public:
    const MetaParameter* inq_parameter(int) const override { return nullptr; }
    int inq_n_inputs() const override { return 0; }
    OpTypeId inq_type_id() const override { return bench_source_id; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Colour bench source"); }
    QStringList inq_categories() const override { return {QString()}; }
    PixelMapOperation* create_operation() override { return new ColourBenchSourceOp(this); }
};

void ensure_colour_kinds()
{
    static std::once_flag once;
    std::call_once(once, [] { register_colour_ops(); });
}

PixelMapOperation* add_source(OperationNet& net, ZGeneralPixelMap* map)
{
    static MetaColourBenchSourceOp* meta = new MetaColourBenchSourceOp;
    auto* op = meta->create_operation();
    op->set_net(&net, -1);
    op->set_output(0, new ZVirtualGeneralPixelMap(new PixelMapContainer(map, true), 0));
    return op;
}


// range(0): the photo's pixel type; range(1): 0 the whole photo at the level
// that fits 1920 x 1080, 1 a 1920 x 1080 area at 100 %.
void BM_InteractiveColourCorrect(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    const bool full_view = state.range(1) == 0;
    OperationNet net("Bench", 1);
    PixelMapOperation* source = add_source(net, new ZGeneralPixelMap(photo(type)));
    ensure_colour_kinds();
    auto* op = static_cast<ColourCorrectOp*>(net.add_operation(OpTypeIds::colour_correct, 1, 0, nullptr));
    op->set_input(source, 0, 0);
    const int level = full_view ? 2 : 0;
    const ZIntRect view = full_view ? ZIntRect(0, 0, photo_w, photo_h) : ZIntRect(2000, 1500, 3920, 2580);
    // The photo's levels are ready, and the statistics taken, before the
    // timed changes, as in the editor after the first display.
    net.render_output(level, source, 0, OutputAreaMap(view), nullptr);
    net.render_output(level, op, 0, OutputAreaMap(view), nullptr);
    int i = 0;
    for (auto _ : state) {
        net.set_parameter(op->darken_parameter(i % 3), (i % 2) ? 0.5f : 0.6f);
        ++i;
        ZVirtualGeneralPixelMap* out = net.render_output(level, op, 0, OutputAreaMap(view), nullptr);
        benchmark::DoNotOptimize(out);
    }
}

// ---- Filter ---------------------------------------------------------------------------------------

// range(0): the photo's pixel type; range(1): the filter type.
void BM_FilterKernel(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    const ZGeneralPixelMap& in = photo(type);
    ZGeneralPixelMap out(photo_w, photo_h, type);
    std::unique_ptr<FilterInternal> kernel;
    if (type == bgra16)
        kernel = std::make_unique<FilterInternal16>(3, 0.7f);
    else
        kernel = std::make_unique<FilterInternal8>(3, 0.7f);
    kernel->filter_type = static_cast<int>(state.range(1));
    kernel->set_colour(ZF_Pixel(0.8, 0.5, 0.2, 1.0));
    kernel->prepare(int64_t(photo_w) * photo_h);
    std::memset(out.inq_data(), 0, static_cast<size_t>(out.inq_row_stride()) * photo_h);
    for (auto _ : state) {
        run_banded(*kernel, {const_cast<ZGeneralPixelMap*>(&in)}, out);
        benchmark::DoNotOptimize(out.inq_data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}

// range(0): the photo's pixel type; range(1): 0 the whole photo at the level
// that fits 1920 x 1080, 1 a 1920 x 1080 area at 100 %; range(2): the filter
// type (Set base color measures the average once, before the timed
// changes).
void BM_InteractiveFilter(benchmark::State& state)
{
    ensure_colour_kinds();
    const int type = static_cast<int>(state.range(0));
    const bool full_view = state.range(1) == 0;
    OperationNet net("Bench", 1);
    PixelMapOperation* source = add_source(net, new ZGeneralPixelMap(photo(type)));
    auto* op = static_cast<FilterOp*>(net.add_operation(OpTypeIds::filter, 1, 0, nullptr));
    op->set_input(source, 0, 0);
    net.set_parameter(op->type_parameter(), static_cast<int>(state.range(2)));
    net.set_parameter(op->fill_parameter(), ZF_Pixel(0.8, 0.5, 0.2, 1.0));
    const int level = full_view ? 2 : 0;
    const ZIntRect view = full_view ? ZIntRect(0, 0, photo_w, photo_h) : ZIntRect(2000, 1500, 3920, 2580);
    net.render_output(level, source, 0, OutputAreaMap(view), nullptr);
    net.render_output(level, op, 0, OutputAreaMap(view), nullptr);
    int i = 0;
    for (auto _ : state) {
        net.set_parameter(op->opacity_parameter(), (i++ % 2) ? 0.5f : 0.6f);
        ZVirtualGeneralPixelMap* out = net.render_output(level, op, 0, OutputAreaMap(view), nullptr);
        benchmark::DoNotOptimize(out);
    }
}

} // namespace

BENCHMARK(BM_ColourCorrect)->Arg(bgra8)->Arg(bgra16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvLut)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InteractiveColourCorrect)->ArgsProduct({{bgra8, bgra16}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterKernel)->ArgsProduct({{bgra8, bgra16}, {filter_multiply, filter_overlay, filter_saturate, filter_set_hue, filter_vibrance3}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InteractiveFilter)->ArgsProduct({{bgra8, bgra16}, {0, 1}, {filter_overlay, filter_set_base_colour, filter_set_hue}})->Unit(benchmark::kMillisecond)->UseRealTime();
