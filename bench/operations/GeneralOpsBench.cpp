// The channel and selection kinds on a 24-megapixel photo beside OpenCV on
// the same pixels, all cores:
//  - RGB Split (its three outputs) against cv::split;
//  - HSV Split (three outputs) against cv::cvtColor BGR2HSV_FULL, and HSV
//    Merge against HSV2BGR_FULL;
//  - the selection visualiser's red overlay at opacity 0.6 against
//    cv::addWeighted of the picture and a tinted copy;
//  - select by colour re-rendering a 1920 x 1080 view after a parameter
//    change (the interactive case).
// The photo is a wallpaper of plasma-workspace-wallpapers brought to 6000 x
// 4000 with OpenCV; without it a smooth synthetic picture stands in.
#include "bench/support/BenchPeer.h"
#include "operations/channels/ChannelMergeOp.h"
#include "operations/channels/ChannelOpsRegistration.h"
#include "operations/channels/ChannelSplitOp.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/selections/MakeColourSelectionOp.h"
#include "operations/selections/SelectionOpsRegistration.h"
#include "operations/selections/SelectionVisualiserOp.h"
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
#include <memory>
#include <vector>

namespace {

// The benchmarks time picture operations inside a small operation net, and OpenCV calls on the
// same photo. For the net lines, add_picture wraps the pixels in a source operation, the operation
// under test is connected to it, and render_outputs invalidates and renders it again on every
// pass. Kinds must be registered before a net can create them, so these functions start with
// register_once. The photo is a static built on first use and only read afterwards; to_map copies
// it for each net.
constexpr int photo_w = 6000;
constexpr int photo_h = 4000;

const cv::Mat& photo()
{
    static const cv::Mat pixels = [] {
        cv::Mat bgra;
        const QDir root(QStringLiteral("/usr/share/wallpapers"));
        // Themes are tried in name order and the first decodable JPEG wins. A missing directory
        // gives an empty list, so the loop is skipped and the synthetic picture is used.
        for (const QString& theme : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QDir images(root.filePath(theme + QStringLiteral("/contents/images")));
            // QDir::Size sorts the largest file first, so files.first() is the biggest JPEG of the
            // theme.
            const QStringList files = images.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Size);
            if (files.isEmpty())
                continue;
            cv::Mat bgr = cv::imread(images.filePath(files.first()).toStdString(), cv::IMREAD_COLOR);
            if (bgr.empty())
                continue;
            // The picture is stretched to exactly 6000 x 4000 whatever its proportions, since the
            // rest of the code relies on that size.
            cv::resize(bgr, bgr, cv::Size(photo_w, photo_h), 0, 0, cv::INTER_LINEAR);
            cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
            return bgra;
        }
        // Blue rises with x and green with y, both from 0 to 254 (5999 * 255 / 6000 is 254 in
        // integers). Red swings between 28 and 228, so the cast to uchar cannot wrap.
        bgra.create(photo_h, photo_w, CV_8UC4);
        for (int y = 0; y < photo_h; ++y)
            for (int x = 0; x < photo_w; ++x)
                bgra.at<cv::Vec4b>(y, x) = cv::Vec4b(uchar(x * 255 / photo_w), uchar(y * 255 / photo_h),
                                                     uchar(128 + 100 * std::sin(x * 0.01)), 255);
        return bgra;
    }();
    return pixels;
}

// Returns a new map that the caller must take over. The type has to use as many bytes per pixel as
// the matrix: bgra8 for four 8-bit channels, grey8 for one.
ZGeneralPixelMap* to_map(const cv::Mat& m, int type)
{
    auto* map = new ZGeneralPixelMap(m.cols, m.rows, type);
    const size_t row = static_cast<size_t>(m.cols) * m.elemSize();
    // Copying row by row allows the two sides to have different row strides; only the pixel bytes
    // are moved, 24,000 per row for the BGRA photo.
    for (int y = 0; y < m.rows; ++y)
        std::memcpy(map->inq_row(y), m.ptr(y), row);
    return map;
}

// A source operation holding a picture (level 0; others derived) with an
// optional selection under id 1.
class PictureSourceMeta : public MetaPixelMapOperation {
public:
    const MetaParameter* inq_parameter(int) const override { return nullptr; }
    int inq_n_inputs() const override { return 0; }
    OpTypeId inq_type_id() const override { return 9301; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Picture"); }
    QStringList inq_categories() const override { return {QString()}; }
    // Nothing is created through this description: add_picture constructs the source directly.
    PixelMapOperation* create_operation() override { return nullptr; }
};

// The pixels are complete as soon as the constructor ends, so there are no inputs or parameters,
// and rendering only has to fill in the smaller levels.
class PictureSourceOp : public PixelMapOperation {
public:
    PictureSourceOp(MetaPixelMapOperation* meta, ZGeneralPixelMap* map, ZGeneralPixelMap* mask)
        : PixelMapOperation(meta)
    {
        auto* out = new ZVirtualGeneralPixelMap(new PixelMapContainer(map, true), 0);
        if (mask)
            out->add_selection_from_container(new PixelMapContainer(mask, true), 1);
        set_output(0, out);
    }
    Parameter* inq_parameter(int) override { return nullptr; }
    // Level 0 was supplied by the constructor and needs no work. For a higher level the whole
    // level is completed, whatever area was asked for.
    bool compute_area(int level, int, const OutputAreaMap&) override
    {
        if (level > 0)
            inq_output(0)->complete_level(level);
        return true;
    }
};

PictureSourceMeta& source_meta()
{
    // The object is allocated once and never deleted, so the pointer held by each source operation
    // stays valid even during program exit.
    static PictureSourceMeta* m = new PictureSourceMeta;
    return *m;
}

// The benchmark library may call a function several times while it settles on an iteration count;
// the static's initialiser makes the registration run only the first time.
void register_once()
{
    static const bool done = [] {
        register_channel_ops();
        register_selection_ops();
        return true;
    }();
    (void)done;
}

// Both the picture and the mask are copied, so the matrix may be released once this returns.
PixelMapOperation* add_picture(OperationNet& net, const cv::Mat& m, bool with_mask)
{
    ZGeneralPixelMap* mask = nullptr;
    if (with_mask) {
        cv::Mat grey;
        // The mask is the photo's own luminance, so selection strength varies from pixel to pixel:
        // white is 255, black is 0.
        cv::cvtColor(m, grey, cv::COLOR_BGRA2GRAY);
        mask = to_map(grey, grey8);
    }
    auto* op = new PictureSourceOp(&source_meta(), to_map(m, bgra8), mask);
    op->set_net(&net, -1);
    return op;
}

// Recomputes every output in place, as after a parameter change: the
// containers stay allocated, as OpenCV's destination matrices do.
void render_outputs(OperationNet& net, PixelMapOperation* op, int n_outputs)
{
    // Without this step the outputs would still count as valid from the previous pass and there
    // would be nothing to recompute. Only the operation passed in is invalidated, not the ones
    // feeding it.
    op->invalidate_output(OutputAreaMap(op->inq_output_rect(0)), -1, -1);
    for (int o = 0; o < n_outputs; ++o) {
        ZVirtualGeneralPixelMap* out = net.render_output(0, op, o, OutputAreaMap(op->inq_output_rect(o)), nullptr);
        benchmark::DoNotOptimize(out);
    }
}

// Every throughput figure uses the BGRA size of the photo, 96,000,000 bytes a pass, even where
// OpenCV works on three channels, so the rates can be compared directly.
int64_t photo_bytes()
{
    return int64_t(photo_w) * photo_h * 4;
}

// ---- Splits and merges -------------------------------------------------------------------------

void BM_ChannelSplit_Op(benchmark::State& state)
{
    register_once();
    OperationNet net("Bench", 1);
    PixelMapOperation* source = add_picture(net, photo(), false);
    // The benchmark argument is added to the id of rgb_split: 0 selects that kind and 1 the kind
    // with the next id. Reordering the ids would change what is measured.
    PixelMapOperation* split = net.add_operation(OpTypeIds::rgb_split + static_cast<int>(state.range(0)), 1, 0, nullptr);
    split->set_input(source, 0, 0);
    // An untimed render allocates the three outputs, so the timed passes write into existing
    // memory.
    render_outputs(net, split, 3);
    bench::run_timed(state, [&] {
        render_outputs(net, split, 3);
    });
    state.SetBytesProcessed(state.iterations() * photo_bytes());
}
BENCHMARK(BM_ChannelSplit_Op)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChannelSplit_OpenCV_split(benchmark::State& state)
{
    std::vector<cv::Mat> planes;
    bench::run_timed(state, [&] {
        // cv::split writes a plane for each channel, so the BGRA photo yields four, alpha
        // included. The vector is reused, and only the first call allocates.
        cv::split(photo(), planes);
        benchmark::DoNotOptimize(planes.data());
    });
    state.SetBytesProcessed(state.iterations() * photo_bytes());
}
BENCHMARK(BM_ChannelSplit_OpenCV_split)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChannelSplit_OpenCV_BGR2HSV_FULL(benchmark::State& state)
{
    cv::Mat bgr, hsv;
    // Dropping alpha happens before the timing, which then covers the HSV conversion alone.
    cv::cvtColor(photo(), bgr, cv::COLOR_BGRA2BGR);
    bench::run_timed(state, [&] {
        // The FULL variant spreads hue over the whole byte instead of 0..179: 240 degrees becomes
        // about 170 rather than 120.
        cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV_FULL);
        benchmark::DoNotOptimize(hsv.data);
    });
    state.SetBytesProcessed(state.iterations() * photo_bytes());
}
BENCHMARK(BM_ChannelSplit_OpenCV_BGR2HSV_FULL)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChannelMerge_HsvOp(benchmark::State& state)
{
    register_once();
    OperationNet net("Bench", 1);
    PixelMapOperation* source = add_picture(net, photo(), false);
    PixelMapOperation* split = net.add_operation(OpTypeIds::hsv_split, 1, 0, nullptr);
    split->set_input(source, 0, 0);
    PixelMapOperation* merge = net.add_operation(OpTypeIds::hsv_merge, 2, 0, nullptr);
    // Output i of the split feeds input i of the merge, so hue, saturation and value must keep the
    // same order on both sides.
    for (int i = 0; i < 3; ++i)
        merge->set_input(split, i, i);
    // The split is rendered once here. The timed passes invalidate the merge only, so they read
    // these planes again instead of recomputing them.
    render_outputs(net, split, 3);
    render_outputs(net, merge, 1);
    bench::run_timed(state, [&] {
        render_outputs(net, merge, 1);
    });
    state.SetBytesProcessed(state.iterations() * photo_bytes());
}
BENCHMARK(BM_ChannelMerge_HsvOp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChannelMerge_OpenCV_HSV2BGR_FULL(benchmark::State& state)
{
    cv::Mat bgr, hsv, back;
    cv::cvtColor(photo(), bgr, cv::COLOR_BGRA2BGR);
    // The HSV picture is prepared untimed, so the loop measures only the way back to BGR.
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV_FULL);
    bench::run_timed(state, [&] {
        cv::cvtColor(hsv, back, cv::COLOR_HSV2BGR_FULL);
        benchmark::DoNotOptimize(back.data);
    });
    state.SetBytesProcessed(state.iterations() * photo_bytes());
}
BENCHMARK(BM_ChannelMerge_OpenCV_HSV2BGR_FULL)->Unit(benchmark::kMillisecond)->UseRealTime();

// The merge kernel alone, one band in the calling thread: what the pixel
// loop costs without the framework's containers and worker pool.
void BM_ChannelMerge_HsvKernelOneThread(benchmark::State& state)
{
    cv::Mat bgr, hsv;
    cv::cvtColor(photo(), bgr, cv::COLOR_BGRA2BGR);
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV_FULL);
    std::vector<cv::Mat> planes;
    cv::split(hsv, planes);
    // The smart pointers own the three planes, while ins holds the bare pointers that the kernel's
    // interface takes. Both must stay alive until the last pass.
    std::unique_ptr<ZGeneralPixelMap> maps[3];
    ZGeneralPixelMap* ins[3];
    for (int i = 0; i < 3; ++i) {
        maps[i].reset(to_map(planes[static_cast<size_t>(i)], grey8));
        ins[i] = maps[i].get();
    }
    ZGeneralPixelMap out(photo_w, photo_h, bgra8);
    ZGeneralPixelMap* outs[1] = {&out};
    const ZIntRect r(0, 0, photo_w, photo_h);
    // The kernel takes one rectangle per input; here all three cover the whole photo, so it runs
    // as a single band.
    ZIntRect rects[3] = {r, r, r};
    ChannelMergeInternalTyped<uint8_t> kernel(ChannelModel::hsv);
    // This first call touches the output's memory, keeping page faults out of the timed passes.
    kernel.apply_to_region(ins, rects, outs, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
    bench::run_timed(state, [&] {
        kernel.apply_to_region(ins, rects, outs, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
        benchmark::DoNotOptimize(out.inq_row(0));
    });
    state.SetBytesProcessed(state.iterations() * photo_bytes());
}
BENCHMARK(BM_ChannelMerge_HsvKernelOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Selection visualiser ----------------------------------------------------------------------

void BM_SelectionVisualiser_Op(benchmark::State& state)
{
    register_once();
    OperationNet net("Bench", 1);
    PixelMapOperation* source = add_picture(net, photo(), true);
    // The cast holds only while this id creates a SelectionVisualiserOp; it is needed to reach the
    // parameter accessors below.
    auto* vis = static_cast<SelectionVisualiserOp*>(net.add_operation(OpTypeIds::selection_visualiser, 1, 0, nullptr));
    vis->set_input(source, 0, 0);
    // This is the id under which PictureSourceOp stores its mask, so the two numbers must change
    // together.
    net.set_parameter(vis->selection_parameter(), 1);
    net.set_parameter(vis->opacity_parameter(), 0.6f);
    render_outputs(net, vis, 1);
    bench::run_timed(state, [&] {
        render_outputs(net, vis, 1);
    });
    state.SetBytesProcessed(state.iterations() * photo_bytes());
}
BENCHMARK(BM_SelectionVisualiser_Op)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SelectionVisualiser_OpenCV_addWeighted(benchmark::State& state)
{
    // The second operand is a plain copy with its own memory, so the blend reads two full
    // pictures. The arithmetic costs the same whatever the pixel values are.
    cv::Mat tinted = photo().clone();
    cv::Mat out;
    bench::run_timed(state, [&] {
        // The weights 0.4 and 0.6 correspond to the opacity of 0.6 set on the visualiser.
        cv::addWeighted(photo(), 0.4, tinted, 0.6, 0.0, out);
        benchmark::DoNotOptimize(out.data);
    });
    state.SetBytesProcessed(state.iterations() * photo_bytes());
}
BENCHMARK(BM_SelectionVisualiser_OpenCV_addWeighted)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Select by colour: interactive re-render ---------------------------------------------------

void BM_SelectByColour_ViewRerender(benchmark::State& state)
{
    register_once();
    OperationNet net("Bench", 1);
    // Cutting the photo to the view size makes the source itself 1920 x 1080, so the net never
    // holds the 24-megapixel picture in this benchmark.
    cv::Mat view = photo()(cv::Rect(0, 0, 1920, 1080)).clone();
    PixelMapOperation* source = add_picture(net, view, false);
    auto* op =
        static_cast<MakeColourSelectionOp*>(net.add_operation(OpTypeIds::make_colour_selection, 1, 0, nullptr));
    op->set_input(source, 0, 0);
    net.set_parameter(op->method_parameter(), static_cast<int>(state.range(0)));
    // The id is read from the operation because the requested area is keyed by it; a fixed number
    // could ask for a selection that the operation does not produce.
    const int id = op->id_parameter()->inq_value();
    OutputAreaMap area;
    area.unite(id, ZIntRect(0, 0, 1920, 1080));
    float softness = 0.3f;
    bench::run_timed(state, [&] {
        // Softness climbs in steps of 0.01 and returns to 0.3 once it has passed 0.8. Every pass
        // therefore sets a value different from the last (0.31, 0.32 and so on), so there is a
        // real change to render.
        softness = softness > 0.8f ? 0.3f : softness + 0.01f;
        net.set_parameter(op->softness_parameter(), softness);
        ZVirtualGeneralPixelMap* out = net.render_output(0, op, 0, area, nullptr);
        benchmark::DoNotOptimize(out);
    });
}
BENCHMARK(BM_SelectByColour_ViewRerender)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
