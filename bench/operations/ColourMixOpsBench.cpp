// The colour-mixing kinds on a 24-megapixel photo, bgra8 and bgra16, all
// cores, beside OpenCV on the same pixels:
//  - Linear Color Transform against cv::transform with the same matrix;
//  - RGB Color Match (its per-channel tables) against cv::LUT; OpenCV has
//    no 16-bit LUT, so the 16-bit match stands beside the 8-bit cv::LUT of
//    the same photo;
//  - Black And White against cv::transform to one channel.
// And the interactive case for every kind: after a parameter change, the
// re-render of a 1920 x 1080 view, once of the whole photo at the level
// that fits the view (argument 0) and once at 100 % (argument 1).
// The photo is a wallpaper of plasma-workspace-wallpapers brought to 6000 x
// 4000 with OpenCV; without it a smooth synthetic picture stands in.
#include "bench/support/BenchPeer.h"
#include "operations/colour/BlackAndWhiteOp.h"
#include "operations/colour/ColourCombineOp.h"
#include "operations/colour/ColourOpsRegistration.h"
#include "operations/colour/ColourTransformOp.h"
#include "operations/colour/LinearColourTransformOp.h"
#include "operations/colour/RGBColourMatchOp.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/OpTypeId.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

namespace {

// Both kinds of area in the view benches depend on this size: at level 2 the photo is 1500 x 1000,
// and the 100 % area reaches x = 3920 and y = 2580, so a smaller photo could leave that area
// partly outside.
constexpr int photo_w = 6000;
constexpr int photo_h = 4000;
// The level at which the whole photo fits a 1920 x 1080 view.
constexpr int fit_level = 2;

// The picture is made on the first call and kept for the whole process, so later calls hand out
// the same pixels. They are shared by the benches and must not be written to.
const cv::Mat& photo8()
{
    static const cv::Mat pixels = [] {
        cv::Mat bgra;
        const QDir root(QStringLiteral("/usr/share/wallpapers"));
        // Themes are tried in name order, so one machine picks the same picture in each run as
        // long as its wallpapers stay the same.
        for (const QString& theme : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QDir images(root.filePath(theme + QStringLiteral("/contents/images")));
            // QDir::Size puts the largest file first, so files.first() below is the biggest JPEG
            // of the theme. A missing images directory gives an empty list, and the theme is
            // passed over.
            const QStringList files = images.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Size);
            if (files.isEmpty())
                continue;
            cv::Mat bgr = cv::imread(images.filePath(files.first()).toStdString(), cv::IMREAD_COLOR);
            // imread reports an unreadable file by an empty matrix, not an exception. The search
            // then goes on with the next theme, not with the next file of this one.
            if (bgr.empty())
                continue;
            // The picture is stretched to the exact size without keeping its proportions: one of
            // 3840 x 2160 grows by about 1.56 across and 1.85 down. Everything after this can rely
            // on 6000 x 4000.
            cv::resize(bgr, bgr, cv::Size(photo_w, photo_h), 0, 0, cv::INTER_LINEAR);
            cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
            return bgra;
        }
        // Reached when no theme gave a picture. Blue rises from 0 to 254 from left to right (5999
        // * 255 / 6000 in whole numbers), green does the same from top to bottom, and red swings
        // between 28 and 228 about every 628 pixels. Alpha is 255, as cvtColor sets it for a
        // wallpaper.
        bgra.create(photo_h, photo_w, CV_8UC4);
        for (int y = 0; y < photo_h; ++y)
            for (int x = 0; x < photo_w; ++x)
                bgra.at<cv::Vec4b>(y, x) = cv::Vec4b(uchar(x * 255 / photo_w), uchar(y * 255 / photo_h),
                                                     uchar(128 + 100 * std::sin(x * 0.01)), 255);
        return bgra;
    }();
    return pixels;
}

// The factor 257 is 65535 / 255, so the 8-bit range fills the 16-bit one exactly: 0 stays 0, 128
// becomes 32896 and an alpha of 255 becomes 65535. The result still has at most 256 distinct
// values per channel.
const cv::Mat& photo16()
{
    static const cv::Mat pixels = [] {
        cv::Mat m;
        photo8().convertTo(m, CV_16UC4, 257.0);
        return m;
    }();
    return pixels;
}

// The depth is the benchmark's argument, not an OpenCV depth or a pixel type: 0 picks the 8-bit
// photo, any other value the 16-bit one.
const cv::Mat& photo(int depth)
{
    return depth == 0 ? photo8() : photo16();
}

// Returns a new map that the caller must own or hand on. The type has to match the matrix's
// element size, because the bytes are copied unconverted.
ZGeneralPixelMap* to_map(const cv::Mat& m, int type)
{
    auto* map = new ZGeneralPixelMap(m.cols, m.rows, type);
    const size_t row = static_cast<size_t>(m.cols) * m.elemSize();
    // Copied row by row, since the distance between rows may differ between the matrix and the
    // map. A row of the photo is 24000 bytes at 8 bits and 48000 at 16.
    for (int y = 0; y < m.rows; ++y)
        std::memcpy(map->inq_row(y), m.ptr(y), row);
    return map;
}

// The least a PixelMapOperation needs as its description: no parameters and no inputs. Creating an
// operation through it gives null, because a source needs its picture, which add_picture passes to
// the constructor directly.
class PictureSourceMeta : public MetaPixelMapOperation {
public:
    const MetaParameter* inq_parameter(int) const override { return nullptr; }
    int inq_n_inputs() const override { return 0; }
    OpTypeId inq_type_id() const override { return 9311; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Picture"); }
    QStringList inq_categories() const override { return {QString()}; }
    PixelMapOperation* create_operation() override { return nullptr; }
};

// A source whose full-size pixels exist from construction on. It therefore has nothing to compute
// at level 0, and a net can render it like any other operation.
class PictureSourceOp : public PixelMapOperation {
public:
    PictureSourceOp(MetaPixelMapOperation* meta, ZGeneralPixelMap* map) : PixelMapOperation(meta)
    {
        // The map goes into the container and the operation keeps no pointer of its own to it;
        // from here on the pixels are reached through output 0.
        set_output(0, new ZVirtualGeneralPixelMap(new PixelMapContainer(map, true), 0));
    }
    Parameter* inq_parameter(int) override { return nullptr; }
    bool compute_area(int level, int, const OutputAreaMap&) override
    {
        // Level 0 already holds the picture. For a coarser level the requested area is ignored and
        // the output is asked to complete the level as a whole.
        if (level > 0)
            inq_output(0)->complete_level(level);
        return true;
    }
};

// One description serves all sources. It is never deleted, so the pointer each source was given
// stays valid up to the end of the process.
PictureSourceMeta& source_meta()
{
    static PictureSourceMeta* m = new PictureSourceMeta;
    return *m;
}

// Has to run before a net is asked for one of the colour kinds. The library may enter a benchmark
// function several times while it settles the iteration count, and the static keeps the
// registration to a single run.
void register_once()
{
    static const bool done = [] {
        register_colour_ops();
        return true;
    }();
    (void)done;
}

// Copies the matrix, so the caller's may go away afterwards. Any depth other than 8-bit is taken
// as bgra16, which means the matrix must have four channels of 8 or 16 bits. The operation is tied
// to the net by set_net, as its description cannot create one for add_operation.
PixelMapOperation* add_picture(OperationNet& net, const cv::Mat& m)
{
    auto* op = new PictureSourceOp(&source_meta(), to_map(m, m.depth() == CV_8U ? bgra8 : bgra16));
    op->set_net(&net, -1);
    return op;
}

// Recomputes the output in place, as after a parameter change: the
// containers stay allocated, as OpenCV's destination matrices do.
void render_whole(OperationNet& net, PixelMapOperation* op)
{
    // No parameter changes between two timed renders, so the invalidation is what gives the net
    // something to compute again.
    op->invalidate_output(OutputAreaMap(op->inq_output_rect(0)), -1, -1);
    ZVirtualGeneralPixelMap* out = net.render_output(0, op, 0, OutputAreaMap(op->inq_output_rect(0)), nullptr);
    benchmark::DoNotOptimize(out);
}

// Bytes of the four-channel input: 96,000,000 at 8 bits and 192,000,000 at 16. At equal pixels per
// second, a 16-bit run thus shows twice the byte rate.
int64_t photo_bytes(int depth)
{
    return int64_t(photo_w) * photo_h * 4 * (depth == 0 ? 1 : 2);
}

// For kinds with one input. The cast is unchecked, so Op must be the class registered for the id.
template <class Op>
Op* add_kind(OperationNet& net, OpTypeId id, PixelMapOperation* input)
{
    auto* op = static_cast<Op*>(net.add_operation(id, 1, 0, nullptr));
    op->set_input(input, 0, 0);
    return op;
}

// ---- Linear Color Transform beside cv::transform ----------------------------------------------

void BM_LinearColourTransform_Op(benchmark::State& state)
{
    register_once();
    const int depth = static_cast<int>(state.range(0));
    OperationNet net("Bench", 1);
    PixelMapOperation* source = add_picture(net, photo(depth));
    auto* op = add_kind<LinearColourTransformOp>(net, OpTypeIds::linear_colour_transform, source);
    net.set_parameter(op->channel_parameter(0), ZF_Pixel(0.8, 0.3, 0.1, 1));
    net.set_parameter(op->channel_parameter(2), ZF_Pixel(0.1, 0.2, 0.9, 1));
    // One untimed render, so that the output's memory and whatever the operation prepares on first
    // use exist before the clock starts.
    render_whole(net, op);
    bench::run_timed(state, [&] {
        render_whole(net, op);
    });
    state.SetBytesProcessed(state.iterations() * photo_bytes(depth));
}
// Real time is reported because the work is spread over worker threads, and the CPU time of the
// calling thread alone would leave out their share.
BENCHMARK(BM_LinearColourTransform_Op)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LinearColourTransform_OpenCV_transform(benchmark::State& state)
{
    const int depth = static_cast<int>(state.range(0));
    // Each row makes one output channel in the order B, G, R, A, and each column holds one input
    // channel's share. Column 0, read upwards from red, is the 0.8, 0.3, 0.1 given to channel 0
    // above, and column 2 matches channel 2. B 100, G 50, R 200 becomes B 190, G 120, R 100. Sums
    // above the range are clipped: white gives 1.5 times full green.
    const cv::Matx44f m(0.1f, 0.0f, 0.9f, 0.0f, 0.3f, 1.0f, 0.2f, 0.0f, 0.8f, 0.0f, 0.1f, 0.0f, 0.0f, 0.0f, 0.0f,
                        1.0f);
    // Declared outside the timed part: transform allocates it on the first call and reuses it
    // while size and type stay the same.
    cv::Mat out;
    bench::run_timed(state, [&] {
        cv::transform(photo(depth), out, m);
        benchmark::DoNotOptimize(out.data);
    });
    state.SetBytesProcessed(state.iterations() * photo_bytes(depth));
}
BENCHMARK(BM_LinearColourTransform_OpenCV_transform)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- RGB Color Match beside cv::LUT -------------------------------------------------------------

void BM_RGBColourMatch_Op(benchmark::State& state)
{
    register_once();
    const int depth = static_cast<int>(state.range(0));
    OperationNet net("Bench", 1);
    PixelMapOperation* source = add_picture(net, photo(depth));
    auto* op = add_kind<RGBColourMatchOp>(net, OpTypeIds::rgb_colour_match, source);
    net.set_parameter(op->fade_parameter(0), 0.7f);
    render_whole(net, op);
    bench::run_timed(state, [&] {
        render_whole(net, op);
    });
    state.SetBytesProcessed(state.iterations() * photo_bytes(depth));
}
BENCHMARK(BM_RGBColourMatch_Op)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RGBColourMatch_OpenCV_LUT(benchmark::State& state)
{
    // Four channels make four separate tables, one per channel of the photo: blue inverted, green
    // halved, red and alpha unchanged. A value of 200 becomes 55, 100 or 200 depending on its
    // channel.
    cv::Mat lut(1, 256, CV_8UC4);
    for (int i = 0; i < 256; ++i)
        lut.at<cv::Vec4b>(0, i) = cv::Vec4b(uchar(255 - i), uchar(i / 2), uchar(i), uchar(i));
    cv::Mat out;
    bench::run_timed(state, [&] {
        cv::LUT(photo8(), lut, out);
        benchmark::DoNotOptimize(out.data);
    });
    // The bytes are those of the 8-bit photo, so set this beside the 16-bit match by time per
    // photo, not by byte rate.
    state.SetBytesProcessed(state.iterations() * photo_bytes(0));
}
BENCHMARK(BM_RGBColourMatch_OpenCV_LUT)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Black And White beside cv::transform to one channel ----------------------------------------

void BM_BlackAndWhite_Op(benchmark::State& state)
{
    register_once();
    const int depth = static_cast<int>(state.range(0));
    OperationNet net("Bench", 1);
    PixelMapOperation* source = add_picture(net, photo(depth));
    auto* op = add_kind<BlackAndWhiteOp>(net, OpTypeIds::black_and_white, source);
    // The second argument is the number of samples. With 0 the loop below sets no colour; with 2
    // the samples get first components of 0.2 and 0.5.
    net.set_parameter(op->n_samples_parameter(), static_cast<int>(state.range(1)));
    for (int s = 0; s < state.range(1); ++s)
        net.set_parameter(op->colour_parameter(s), ZF_Pixel(0.2 + 0.3 * s, 0.5, 0.1, 1));
    render_whole(net, op);
    bench::run_timed(state, [&] {
        render_whole(net, op);
    });
    state.SetBytesProcessed(state.iterations() * photo_bytes(depth));
}
BENCHMARK(BM_BlackAndWhite_Op)->Args({0, 0})->Args({1, 0})->Args({0, 2})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlackAndWhite_OpenCV_transform_to_grey(benchmark::State& state)
{
    const int depth = static_cast<int>(state.range(0));
    // The usual Rec. 601 luma weights in B, G, R order, with alpha left out. They add up to 1, so
    // white stays at full value. One row gives a one-channel result, while the byte count below
    // still counts the four channels read.
    const cv::Matx14f m(0.114f, 0.587f, 0.299f, 0.0f);
    cv::Mat out;
    bench::run_timed(state, [&] {
        cv::transform(photo(depth), out, m);
        benchmark::DoNotOptimize(out.data);
    });
    state.SetBytesProcessed(state.iterations() * photo_bytes(depth));
}
BENCHMARK(BM_BlackAndWhite_OpenCV_transform_to_grey)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Interactive: a parameter change, then the view ---------------------------------------------

// Renders the view after each change: the whole photo at the fitting level
// (view 0) or a 1920 x 1080 part at level 0 (view 1).
void rerender_view(benchmark::State& state, OperationNet& net, PixelMapOperation* op,
                   const std::function<void(int)>& change)
{
    // Reads the second benchmark argument, so a bench that calls this must be registered with two.
    const bool whole = state.range(1) == 0;
    const int level = whole ? fit_level : 0;
    // The area is in full-size pixels at either level. The whole photo at level 2 comes to 1500 x
    // 1000, which fits the view where level 1 with 3000 x 2000 would not; the other area is 3920 -
    // 2000 = 1920 wide and 2580 - 1500 = 1080 high.
    const ZIntRect area = whole ? ZIntRect(0, 0, photo_w, photo_h) : ZIntRect(2000, 1500, 3920, 2580);
    // Rendered once before the clock starts, so the photo's coarser levels are not charged to the
    // first change.
    ZVirtualGeneralPixelMap* out = net.render_output(level, op, 0, OutputAreaMap(area), nullptr);
    benchmark::DoNotOptimize(out);
    int step = 0;
    bench::run_timed(state, [&] {
        // The step keeps counting over all calls, and the change must set a value that differs
        // from the one before, or the render may find nothing to do.
        change(step++);
        out = net.render_output(level, op, 0, OutputAreaMap(area), nullptr);
        benchmark::DoNotOptimize(out);
    });
}

// Runs from 0.30 at step 0 to 0.79 at step 49, then starts over at 0.30. Neighbouring steps
// differ, also across the wrap.
float sway(int step)
{
    return 0.3f + 0.01f * static_cast<float>(step % 50);
}

void BM_LinearColourTransform_ViewRerender(benchmark::State& state)
{
    register_once();
    OperationNet net("Bench", 1);
    PixelMapOperation* source = add_picture(net, photo(static_cast<int>(state.range(0))));
    auto* op = add_kind<LinearColourTransformOp>(net, OpTypeIds::linear_colour_transform, source);
    net.set_parameter(op->channel_parameter(0), ZF_Pixel(0.8, 0.3, 0.1, 1));
    rerender_view(state, net, op, [&](int s) { net.set_parameter(op->opacity_parameter(), sway(s)); });
}

void BM_ColourTransform_ViewRerender(benchmark::State& state)
{
    register_once();
    OperationNet net("Bench", 1);
    PixelMapOperation* source = add_picture(net, photo(static_cast<int>(state.range(0))));
    auto* op = add_kind<ColourTransformOp>(net, OpTypeIds::colour_transform, source);
    net.set_parameter(op->n_colours_parameter(), 2);
    net.set_parameter(op->colour_parameter(0), ZF_Pixel(0.3, 0.5, 0.8, 1));
    net.set_parameter(op->colour_parameter(1), ZF_Pixel(0.2, 0.6, 0.1, 1));
    net.set_parameter(op->offset_parameter(1), ZF_Pixel(0.2, 0.7, 0.4, 1));
    // Just the first component of the first offset moves; the second colour and its offset stay as
    // set above.
    rerender_view(state, net, op,
                  [&](int s) { net.set_parameter(op->offset_parameter(0), ZF_Pixel(sway(s), 0.5, 0.6, 1)); });
}

void BM_BlackAndWhite_ViewRerender(benchmark::State& state)
{
    register_once();
    OperationNet net("Bench", 1);
    PixelMapOperation* source = add_picture(net, photo(static_cast<int>(state.range(0))));
    auto* op = add_kind<BlackAndWhiteOp>(net, OpTypeIds::black_and_white, source);
    net.set_parameter(op->n_samples_parameter(), 1);
    net.set_parameter(op->colour_parameter(0), ZF_Pixel(0.2, 0.4, 0.9, 1));
    rerender_view(state, net, op, [&](int s) { net.set_parameter(op->brightness_parameter(0), sway(s)); });
}

void BM_RGBColourMatch_ViewRerender(benchmark::State& state)
{
    register_once();
    OperationNet net("Bench", 1);
    PixelMapOperation* source = add_picture(net, photo(static_cast<int>(state.range(0))));
    auto* op = add_kind<RGBColourMatchOp>(net, OpTypeIds::rgb_colour_match, source);
    // The channels take turns: steps 0, 1 and 2 set channels 0, 1 and 2 to 0.30, 0.31 and 0.32. A
    // channel's next turn comes three steps later, again with a different value.
    rerender_view(state, net, op, [&](int s) { net.set_parameter(op->fade_parameter(s % 3), sway(s)); });
}

void BM_ColourCombine_ViewRerender(benchmark::State& state)
{
    register_once();
    OperationNet net("Bench", 1);
    const int depth = static_cast<int>(state.range(0));
    PixelMapOperation* a = add_picture(net, photo(depth));
    // The second input is the photo mirrored left to right, so the two inputs are separate maps
    // with different content. The matrix may end with this function, since add_picture copies it.
    cv::Mat flipped;
    cv::flip(photo(depth), flipped, 1);
    PixelMapOperation* b = add_picture(net, flipped);
    // Built by hand because add_kind connects a single input.
    auto* op = static_cast<ColourCombineOp*>(net.add_operation(OpTypeIds::colour_combine, 2, 0, nullptr));
    op->set_input(a, 0, 0);
    op->set_input(b, 1, 0);
    net.set_parameter(op->colour_parameter(), ZF_Pixel(0.5, 0.5, 0.5, 1));
    rerender_view(state, net, op, [&](int s) { net.set_parameter(op->opacity_parameter(), sway(s)); });
}

// The first number of each pair is the depth, the second the view that rerender_view reads. The
// text starts with an arrow so that it continues the BENCHMARK expression before it.
#define VIEW_ARGS ->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_LinearColourTransform_ViewRerender) VIEW_ARGS;
BENCHMARK(BM_ColourTransform_ViewRerender) VIEW_ARGS;
BENCHMARK(BM_BlackAndWhite_ViewRerender) VIEW_ARGS;
BENCHMARK(BM_RGBColourMatch_ViewRerender) VIEW_ARGS;
BENCHMARK(BM_ColourCombine_ViewRerender) VIEW_ARGS;
#undef VIEW_ARGS

} // namespace

namespace {

// The kernels alone, one band of a 1920 x 1080 view in the calling thread:
// what a pixel costs without the framework and the worker pool.
template <class K>
void run_kernel_alone(benchmark::State& state, K& kernel)
{
    // The top left corner of the photo, cloned into memory of its own so that its rows are no
    // longer 24000 bytes apart.
    cv::Mat view = photo8()(cv::Rect(0, 0, 1920, 1080)).clone();
    // No container takes this map, so the pointer frees it. The map is bgra8, hence K must be an
    // 8-bit kernel.
    std::unique_ptr<ZGeneralPixelMap> in(to_map(view, bgra8));
    ZGeneralPixelMap out(1920, 1080, bgra8);
    ZGeneralPixelMap* ins[1] = {in.get()};
    ZGeneralPixelMap* outs[1] = {&out};
    const ZIntRect rects[1] = {ZIntRect(0, 0, 1920, 1080)};
    bench::run_timed(state, [&] {
        kernel.apply_to_region(ins, rects, outs, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
        benchmark::DoNotOptimize(out.inq_row(0));
    });
    // Counts pixels, 2,073,600 a run, where the benches above count bytes; multiply by 4 to
    // compare with their 8-bit rates.
    state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}

void BM_ColourTransform_KernelOneThread(benchmark::State& state)
{
    ColourTransformInternal8 k;
    k.set_n_colours(static_cast<int>(state.range(0)));
    for (int i = 0; i < state.range(0); ++i)
        k.set_colour_change(i, 0.5f, 0.3f + 0.2f * i, 0.5f, 0.8f, 0.9f, 0.4f, 0.6f);
    run_kernel_alone(state, k);
}
// Without UseRealTime, unlike the benches above: the kernel runs in the calling thread, so its CPU
// time covers the work. Argument 0 sets no colour change and shows the kernel's base cost.
BENCHMARK(BM_ColourTransform_KernelOneThread)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

// range(0): the number of samples; range(1): 1 for the row form, 0 for the
// pixel loop through grey_of (the form before it).
void BM_BlackAndWhite_KernelOneThread(benchmark::State& state)
{
    BlackAndWhiteInternalTyped<uint8_t> k;
    k.use_row_form = state.range(1) != 0;
    k.set_n_samples(static_cast<int>(state.range(0)));
    for (int i = 0; i < state.range(0); ++i)
        k.set_sample(i, 1.0f, 0.2f + 0.3f * i, 0.5f, 0.1f, 0.5f);
    run_kernel_alone(state, k);
}
BENCHMARK(BM_BlackAndWhite_KernelOneThread)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_LinearColourTransform_KernelOneThread(benchmark::State& state)
{
    // There is no operation here to pass parameters down, so all three channel colours are set on
    // the kernel itself.
    LinearColourTransformInternal8 k;
    k.set_channel_colour(0, 0.8f, 0.3f, 0.1f);
    k.set_channel_colour(1, 0.2f, 0.7f, 0.1f);
    k.set_channel_colour(2, 0.1f, 0.2f, 0.9f);
    run_kernel_alone(state, k);
}
BENCHMARK(BM_LinearColourTransform_KernelOneThread)->Unit(benchmark::kMillisecond);

} // namespace
