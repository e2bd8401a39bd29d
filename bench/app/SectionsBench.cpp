// The task sections over a 24-megapixel photo fitted to a 1920 x 1080 window
// (shown 1620 x 1080, mip level 1), driven as the window drives them: the
// requests made on this thread, the editor's cycles run on this thread too.
// - BuildFixesAndGeneric: a Fixes and a Generic "Water" section made behind
//   the picture, their nodes built, their preset folders read and their
//   state stored, as the editor builds a section pair's main half; budget 3
//   frames. Each iteration takes its sections out of the net again.
// - HorizonHandleDrag: a horizon handle of the Fixes section (straighten
//   on) dragged in 30 steps inside one undo group, each step the point's
//   requests and the cycle that redraws the view at the drag level; budget
//   2 frames at p90.
// - EditBeside/{alone,with_generic}: a Saturation drag (Hue Saturation
//   Brightness) placed before the chain's end, without and with a Generic
//   section at its initial values behind it, in the same run; budget 2
//   frames at p90, and the goal is 1.1x at most.
// Counters in milliseconds and in frames of 16.7 ms.
#include "bench/app/AppBenchPhoto.h"

#include "app/editor/VistelEditor.h"
#include "app/item/QmlVistelItem.h"
#include "app/sections/EditorSectionFixes.h"
#include "app/sections/EditorSectionGeneric.h"
#include "app/sections/RVEPoint.h"
#include "foundation/files/ZFilePath.h"
#include "operations/advanced/StraightenOp.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/selections/ImageToSelectionOp.h"
#include "registration/AllOpsRegistration.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int steps = 30;

using Session = BenchSession;

Session* session(benchmark::State& state)
{
    Session* s = bench_session();
    if (!s)
        state.SkipWithError("no 24-megapixel photo (plasma-workspace-wallpapers, imagemagick)");
    return s;
}

// Where the benchmarks put their sections: the open photo's main net, the
// end of its edits and the picture before them.
struct Chain {
    QmlVistelItem& item;
    OperationNet* net;
    PixelMapOperation* end;
    PixelMapOperation* picture;
};

Chain chain_of(Session& s)
{
    PixelMapOperation* end = s.editor()->inq_main_chain_end();
    return {s.item, s.editor()->inq_main_net(), end, end->inq_input_source(0)};
}

// The result shown refined at the fit view.
void show_refined(QmlVistelItem& item)
{
    fit_view(item);
    item.show_result();
    item.set_drag_pause_ms(0);
    run_cycles(item);
}

template <typename Step>
double timed_ms(Step&& step)
{
    QElapsedTimer timer;
    timer.start();
    step();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// A "Water" selection over the lower part of the picture, from its blue
// channel (stands in for a labelled class).
ImageToSelectionOp* water_selection(OperationNet* net, PixelMapOperation* picture)
{
    PixelMapOperation* split = net->add_operation(OpTypeIds::rgb_split, 0, 0, nullptr);
    auto* water = qobject_cast<ImageToSelectionOp*>(net->add_operation(OpTypeIds::image_to_selection, 0, 0, nullptr));
    net->set_input(split, picture, 0, 0);
    net->set_input(water, picture, 0, 0);
    net->set_input(water, split, 1, 2);
    net->set_parameter(water->name_parameter(), QStringLiteral("Water"));
    return water;
}

void BM_BuildFixesAndGeneric(benchmark::State& state)
{
    Session* s = session(state);
    if (!s)
        return;
    const Chain chain = chain_of(*s);
    OperationNet* net = chain.net;
    ImageToSelectionOp* water = water_selection(net, chain.picture);
    const int water_id = water->id_parameter()->inq_value();
    std::vector<double> times;
    for (auto _ : state) {
        std::unique_ptr<EditorSectionFixes> fixes;
        std::unique_ptr<EditorSectionGeneric> generic;
        const double ms = timed_ms([&] {
            fixes = std::make_unique<EditorSectionFixes>(&s->item, water);
            generic = std::make_unique<EditorSectionGeneric>(QStringLiteral("Water"), &s->item,
                                                             fixes->inq_output_op(), water_id);
            for (EditorSection* section : {static_cast<EditorSection*>(fixes.get()),
                                           static_cast<EditorSection*>(generic.get())}) {
                section->build_widget_nodes();
                section->load_presets(VistelEditor::preset_file_path(section, QString()).to_native_folder_qstring());
                section->store_state();
            }
        });
        times.push_back(ms);
        state.SetIterationTime(ms / 1e3);
        generic->remove_ops();
        fixes->remove_ops();
    }
    net->remove_operation(water);
    net->clear_undo_stack();
    report_steps(state, times);
}
BENCHMARK(BM_BuildFixesAndGeneric)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_HorizonHandleDrag(benchmark::State& state)
{
    Session* s = session(state);
    if (!s)
        return;
    const Chain chain = chain_of(*s);
    QmlVistelItem& item = chain.item;
    OperationNet* net = chain.net;
    PixelMapOperation* end = chain.end;
    PixelMapOperation* picture = chain.picture;
    // Made as the editor thread makes it: the requests of this thread's
    // drags are then carried out by the cycles run here.
    auto fixes = std::make_unique<EditorSectionFixes>(&item, picture);
    fixes->build_widget_nodes();
    StraightenOp* straighten = fixes->inq_straighten();
    const QSize size = item.inq_source_size();
    net->set_parameter(&straighten->active, true);
    net->set_input(end, straighten, 0, 0);
    RVEPoint* right = fixes->inq_points()[1];
    const QPointF start = right->inq_position();
    show_refined(item);

    std::vector<double> drag;
    double refine = 0.0;
    for (auto _ : state) {
        drag.clear();
        item.set_drag_pause_ms(3600 * 1000);
        item.begin_undo_group_named(QStringLiteral("Drag Point"));
        for (int i = 0; i < steps; ++i) {
            const QPointF at(start.x(), start.y() - size.height() * 0.002 * (i + 1));
            drag.push_back(timed_ms([&] {
                right->set_position(at);
                item.run_editor_cycle();
            }));
        }
        item.end_undo_group_named();
        refine = timed_ms([&] {
            item.set_drag_pause_ms(0);
            run_cycles(item);
        });
        state.SetIterationTime(percentile(drag, 0.5) / 1e3);
        item.undo();
        item.run_editor_cycle();
    }
    report_steps(state, drag);
    state.counters["refine_ms"] = refine;
    net->set_input(end, picture, 0, 0);
    fixes->remove_ops();
    fixes.reset();
    net->clear_undo_stack();
}
BENCHMARK(BM_HorizonHandleDrag)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

// The drag of a Saturation before the chain's end, without or with a
// Generic section at its initial values behind it.
void BM_EditBeside(benchmark::State& state, bool with_generic)
{
    Session* s = session(state);
    if (!s)
        return;
    const Chain c = chain_of(*s);
    QmlVistelItem& item = c.item;
    OperationNet* net = c.net;
    ImageToSelectionOp* water = water_selection(net, c.picture);
    PixelMapOperation* edit = net->add_operation(OpTypeIds::hsv_change, 0, 0, nullptr);
    auto* saturation =
        dynamic_cast<ParameterTyped<float>*>(EditorSection::find_parameter(edit, QStringLiteral("Saturation")));
    if (!saturation) {
        state.SkipWithError("Hue Saturation Brightness has no Saturation");
        return;
    }
    net->set_input(edit, water, 0, 0);
    std::unique_ptr<EditorSectionGeneric> generic;
    if (with_generic) {
        generic = std::make_unique<EditorSectionGeneric>(QStringLiteral("Water"), &item, edit,
                                                         water->id_parameter()->inq_value());
        generic->build_widget_nodes();
    }
    net->set_input(c.end, generic ? generic->inq_output_op() : edit, 0, 0);
    show_refined(item);

    std::vector<double> drag;
    for (auto _ : state) {
        drag.clear();
        item.set_drag_pause_ms(3600 * 1000);
        item.begin_undo_group_named(QStringLiteral("Drag"));
        for (int i = 0; i < steps; ++i)
            drag.push_back(timed_ms([&] {
                item.set_float_parameter(saturation, 0.01f * (i + 1));
                item.run_editor_cycle();
            }));
        item.end_undo_group_named();
        item.set_drag_pause_ms(0);
        item.undo();
        run_cycles(item);
        state.SetIterationTime(percentile(drag, 0.5) / 1e3);
    }
    report_steps(state, drag);
    net->set_input(c.end, c.picture, 0, 0);
    if (generic)
        generic->remove_ops();
    generic.reset();
    net->remove_operation(edit);
    net->remove_operation(water);
    net->clear_undo_stack();
}
BENCHMARK_CAPTURE(BM_EditBeside, alone, false)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK_CAPTURE(BM_EditBeside, with_generic, true)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

} // namespace
