// The Sky section over a 24-megapixel photo fitted to a 1920 x 1080 window
// (mip level 1), behind a Lighting section, driven as the window drives
// it: requests made on this thread, the editor's cycles run here too.
// - SkyBuildPair: the section and its twin (main net and preview net),
//   fifteen operations each, the keep-within render at level 4 and the
//   nodes; budget 9 frames. Each iteration takes them out again.
// - SkyCloudDrag/{pan,zoom}: a replacement sky placed, then moved (or
//   zoomed a wheel step at a time) in 30 steps, each step the overlay's
//   requests and the cycle that redraws the view at the drag level; budget
//   2 frames at p90.
// - SkyPickToView: from picking a replacement (the two committed ones in
//   turn) to the first complete view; budget 60 frames at p90.
// - ReplacementColour/{ours,opencv}: a replacement's average colour, read
//   reduced as the section reads it, beside cv::imread reduced to an eighth
//   (the same reduced decode) and cv::mean of the same file on the same
//   thread; goal 1.2x at most.
// Counters in milliseconds and in frames of 16.7 ms.
#include "bench/app/AppBenchPhoto.h"
#include "bench/support/BenchPeer.h"

#include "app/editor/VistelEditor.h"
#include "app/item/GuiThread.h"
#include "app/item/QmlVistelItem.h"
#include "app/nodes/ComboNodes.h"
#include "app/nodes/SliderNodes.h"
#include "app/sections/EditorSectionLighting.h"
#include "app/sections/EditorSectionSky.h"
#include "app/sections/OverlayMoveAndScale.h"
#include "foundation/files/ZFilePath.h"
#include "imagefiles/readers/ZImageReader.h"
#include "operations/advanced/relight/OutdoorRenderOp.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/net/SecondaryOperationNet.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/merge/MergeOp.h"
#include "operations/selections/CombineSelectionsOp.h"
#include "operations/selections/ImageToSelectionOp.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/support/SourceFolder.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <memory>
#include <vector>

namespace {

constexpr int steps = 30;

// A Sky selection and a Lighting section (strength 0.5) behind the start
// of a net's chain.
struct Lit {
    ImageToSelectionOp* sky = nullptr;
    std::unique_ptr<EditorSectionLighting> lighting;
    int sky_id = 0;
};

Lit light(QmlVistelItem& item, OperationNet* net, PixelMapOperation* start)
{
    Lit lit;
    lit.sky = channel_selection(net, start, QStringLiteral("Sky"), 2);
    lit.sky_id = lit.sky->id_parameter()->inq_value();
    lit.lighting = std::make_unique<EditorSectionLighting>(&item, lit.sky, QList<RVEPoint*>());
    lit.lighting->build_widget_nodes();
    lit.lighting->set_up_objects(true);
    return lit;
}

std::unique_ptr<EditorSectionSky> sky_behind(QmlVistelItem& item, VistelEditor* editor, const Lit& lit)
{
    auto sky = std::make_unique<EditorSectionSky>(
        &item, editor->inq_segmentation_op(), lit.lighting->inq_output_op(), lit.sky_id,
        lit.lighting->inq_relight_op(), lit.lighting->inq_combine_selections_op(),
        lit.lighting->inq_cloud_relight_op(), lit.lighting->inq_strength_node());
    sky->build_widget_nodes();
    return sky;
}

// The main net's Sky section shown at the fit view with a replacement.
struct Shown {
    BenchSession& s;
    OperationNet* net;
    PixelMapOperation* end;
    PixelMapOperation* picture;
    Lit lit;
    std::unique_ptr<EditorSectionSky> sky;

    explicit Shown(BenchSession& session)
        : s(session),
          net(session.editor()->inq_main_net()),
          end(session.editor()->inq_main_chain_end()),
          picture(end->inq_input_source(0))
    {
        lit = light(s.item, net, picture);
        s.item.set_float_parameter(&lit.lighting->inq_relight_op()->strength_parameter(), 0.5f);
        sky = sky_behind(s.item, s.editor(), lit);
        net->set_input(end, sky->inq_output_op(), 0, 0);
        run_cycles(s.item);
    }
    ~Shown()
    {
        net->set_input(end, picture, 0, 0);
        sky->remove_ops();
        sky.reset();
        lit.lighting->remove_ops();
        lit.lighting.reset();
        net->remove_operation(lit.sky);
        net->clear_undo_stack();
        run_cycles(s.item);
    }
    void pick(int index)
    {
        qobject_cast<MediatedComboNode*>(sky->inq_node(11))->set_cur_value(index);
    }
};

// This thread stands for the window's while the object lives.
struct GuiThreadHere {
    QThread* saved = gui_thread.load();
    GuiThreadHere() { gui_thread = QThread::currentThread(); }
    ~GuiThreadHere() { gui_thread = saved; }
};

void show_refined(QmlVistelItem& item)
{
    fit_view(item);
    item.show_result();
    item.set_drag_pause_ms(0);
    run_cycles(item);
}

BenchSession* session(benchmark::State& state)
{
    BenchSession* s = bench_session();
    if (!s)
        state.SkipWithError("no 24-megapixel photo (plasma-workspace-wallpapers, imagemagick)");
    return s;
}

void BM_SkyBuildPair(benchmark::State& state)
{
    BenchSession* s = session(state);
    if (!s)
        return;
    VistelEditor* editor = s->editor();
    OperationNet* net = editor->inq_main_net();
    OperationNet* preview = editor->inq_parallel_net();
    PixelMapOperation* start = editor->inq_main_chain_end()->inq_input_source(0);
    PixelMapOperation* preview_start = editor->inq_preview_chain_start();
    if (!preview || !preview_start) {
        state.SkipWithError("no preview net");
        return;
    }
    Lit main_lit = light(s->item, net, start);
    Lit twin_lit = light(s->item, preview, preview_start);
    std::vector<double> times;
    for (auto _ : state) {
        std::unique_ptr<EditorSectionSky> main_sky;
        std::unique_ptr<EditorSectionSky> twin_sky;
        const double ms = timed_ms([&] {
            twin_sky = sky_behind(s->item, editor, twin_lit);
            main_sky = sky_behind(s->item, editor, main_lit);
        });
        times.push_back(ms);
        state.SetIterationTime(ms / 1e3);
        main_sky->remove_ops();
        twin_sky->remove_ops();
    }
    report_steps(state, times);
    state.counters["first_ms"] = times.empty() ? 0.0 : times.front();
    for (Lit* lit : {&main_lit, &twin_lit}) {
        lit->lighting->remove_ops();
        OperationNet* n = lit->sky->inq_net();
        lit->lighting.reset();
        n->remove_operation(lit->sky);
        n->clear_undo_stack();
    }
}
BENCHMARK(BM_SkyBuildPair)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

void BM_SkyCloudDrag(benchmark::State& state, bool zoom)
{
    BenchSession* s = session(state);
    if (!s)
        return;
    Shown shown(*s);
    QmlVistelItem& item = s->item;
    if (shown.sky->inq_mediator()->inq_values().size() < 3) {
        state.SkipWithError("no replacement skies");
        return;
    }
    shown.pick(2);
    run_cycles(item);
    show_refined(item);
    OverlayMoveAndScale* overlay = shown.sky->inq_move_and_scale_overlay();
    const QRect keep = overlay->inq_keep_within();
    const QPointF centre(keep.width() / 2.0, keep.height() / 2.0);
    // The overlay's calls made as on the window's thread: requests that
    // the cycle carries out.
    GuiThreadHere here;
    std::vector<double> drag;
    for (auto _ : state) {
        drag.clear();
        item.set_drag_pause_ms(3600 * 1000);
        if (!zoom)
            overlay->start_pan();
        for (int i = 0; i < steps; ++i)
            drag.push_back(timed_ms([&] {
                if (zoom)
                    overlay->scale(centre, i % 2 == 0 ? 1.1 : 1.0 / 1.1);
                else
                    overlay->pan(-keep.width() * 0.004 * (i + 1), keep.height() * 0.002 * (i + 1));
                item.run_editor_cycle();
            }));
        if (!zoom)
            overlay->end_pan();
        item.set_drag_pause_ms(0);
        run_cycles(item);
        state.SetIterationTime(percentile(drag, 0.5) / 1e3);
    }
    report_steps(state, drag);
}
BENCHMARK_CAPTURE(BM_SkyCloudDrag, pan, false)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_SkyCloudDrag, zoom, true)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_SkyPickToView(benchmark::State& state)
{
    BenchSession* s = session(state);
    if (!s)
        return;
    Shown shown(*s);
    QmlVistelItem& item = s->item;
    const int n = shown.sky->inq_mediator()->inq_values().size();
    if (n < 3) {
        state.SkipWithError("no replacement skies");
        return;
    }
    show_refined(item);
    GuiThreadHere here;
    std::vector<double> times;
    int next = 2;
    for (auto _ : state) {
        const double ms = timed_ms([&] {
            shown.pick(next);
            run_cycles(item);
        });
        times.push_back(ms);
        state.SetIterationTime(ms / 1e3);
        next = next + 1 < n ? next + 1 : 2;
    }
    report_steps(state, times);
}
BENCHMARK(BM_SkyPickToView)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

QString replacement_file()
{
    return inq_source_path("/data/CloudReplacements/Kite.jpg");
}

void BM_ReplacementColour_ours(benchmark::State& state)
{
    const QString path = replacement_file();
    ZF_Pixel colour;
    bench::run_timed(state, [&] {
        ZImageReader reader{ZFilePath(path)};
        std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(16, 16);
        colour = map->calc_average_colour();
        benchmark::DoNotOptimize(colour);
    });
}
BENCHMARK(BM_ReplacementColour_ours)->Unit(benchmark::kMillisecond);

void BM_ReplacementColour_opencv(benchmark::State& state)
{
    const std::string path = replacement_file().toStdString();
    bench::PeerThreads threads(1);
    cv::Scalar mean;
    bench::run_timed(state, [&] {
        const cv::Mat image = cv::imread(path, cv::IMREAD_REDUCED_COLOR_8);
        mean = cv::mean(image);
        benchmark::DoNotOptimize(mean);
    });
}
BENCHMARK(BM_ReplacementColour_opencv)->Unit(benchmark::kMillisecond);

} // namespace
