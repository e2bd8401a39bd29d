// Interactive redraw: a slider dragged over a 24-megapixel photo in a
// 1920 x 1080 window, driven exactly as the window drives the editor: each
// step is the undoable set-parameter request followed by the editor
// thread's cycle (carrying it out and rendering the view; the upload to the
// screen is not included).
//
// For each kind, at the fit view (mip level 1) and at 100 % (level 0):
// - drag: 30 steps inside one undo group, each frame one level coarser;
// - exact: 30 steps made one at a time with pauses between them, each frame
//   at the view's own level, as after a refinement.
// Counters: median and 90th percentile of both, in milliseconds, and the
// refinement pass that follows the drag; beside them the machine's load
// (the one-minute average as the line starts) and the processor time the
// whole process spent per exact step (exact_cpu_med_ms): the wall time
// over it, against the CPUs the load leaves the process, shows whether a
// step waits longer than the processor share it gets explains; and the
// render passes per exact step (exact_passes), more than one where a pass
// predicted over the view's budget was drawn coarser first. The photo is loaded once; every
// kind is put between the picture and the end of the edits and taken out
// again afterwards. Depth Of Field blurs by a selection of the picture; a
// segmented photo would give it one, here the picture's red channel turned
// into a selection stands in as the depth map (split, then image to
// selection), so the blur varies over the picture as with a real one.
// Outdoor Render takes the same selection as its depth layer and the
// picture itself as its normal map (any four-channel picture of the size
// will do for the cost), without a cloud-shadow texture, and again with the
// picture as its texture (the dearer case, a texture row per depth and a
// squeezed column per pixel). Recolor takes the
// same selection as its Area and our "water" style (data/Zds), and drags
// Exposure or the style slider of the first photo the style learned from.
// "Tone (slider node)" drags Tone through a section's slider node, whose
// parameter-setting rule makes each step the same request on the GUI
// thread.
// Make 3D takes a sky and six object masks and is followed by Outdoor
// Render, with "Height 1" dragged. The section lines string the Lighting,
// Depth and Style sections' chains over the same masks and drag their
// controls (BM_SectionDrag).
#include "bench/app/AppBenchPhoto.h"

#include "app/sections/SectionChains.h"
#include "foundation/errors/ZException.h"
#include "operations/drawing/GradientOp.h"
#include "operations/merge/MergeOp.h"
#include "operations/blur/DepthOfFieldOp.h"

#include "app/editor/VistelEditor.h"
#include "app/item/QmlVistelItem.h"
#include "app/nodes/SliderNodes.h"
#include "foundation/files/ZFilePath.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/ImageLoaderLink.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/MetaParameterEnum.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/files/ZFileUtils.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "registration/AllOpsRegistration.h"
#include "operations/selections/ImageToSelectionOp.h"
#include "operations/advanced/selectivetone/SelectiveToneOp.h"
#include "operations/advanced/relight/OutdoorRenderOp.h"
#include "operations/source/LoadImageOp.h"
#include "scene/make3d/Make3DOp.h"
#include "tests/support/SourceFolder.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Kind {
    const char* label;
    OpTypeId type;
    const char* parameter;   // the dragged float parameter; null: the first with a range
    double from, to;         // the drag's span, as fractions of the parameter's range
    const char* mode = nullptr;       // an enum parameter to set first ...
    const char* mode_value = nullptr; // ... to this item
    bool by_depth = false;            // blurs by a depth selection of the picture
    bool relight = false;             // relights by that selection, the picture as its normal map
    const char* second_photo = nullptr; // a second picture as input 1 (a colour source)
    const char* style = nullptr;        // a Recolor style, from data/Zds when the data folder has none
    bool through_node = false;          // dragged through a section's slider node, as its delegate does
    bool cloud_shadow = false;          // relights with the picture as its cloud-shadow texture too
};

const Kind kinds[] = {
    {"Noise Control", OpTypeIds::noise_control, nullptr, 0.1, 0.4},
    {"Depth Of Field", OpTypeIds::depth_of_field, nullptr, 0.05, 0.2, nullptr, nullptr, true},
    {"Gaussian Blur", OpTypeIds::blur, nullptr, 0.01, 0.05},
    {"Hue Saturation Brightness", OpTypeIds::hsv_change, "Saturation", 0.5, 0.8},
    {"Filter (Set Hue)", OpTypeIds::filter, nullptr, 0.2, 0.8, "Filter type", "Set Hue"},
    {"Place And Merge", OpTypeIds::place_and_merge, nullptr, 0.2, 0.8},
    {"Merge (Normal)", OpTypeIds::merge, nullptr, 0.2, 0.8},
    {"Black And White", OpTypeIds::black_and_white, "Saturated brightness", 0.2, 0.8},
    {"Rotation", OpTypeIds::rotation, nullptr, 0.5, 0.55},
    {"Smart Blur", OpTypeIds::smart_blur, nullptr, 0.05, 0.2},
    {"Colour Blur", OpTypeIds::colour_blur, nullptr, 0.05, 0.2},
    {"Soft Max", OpTypeIds::soft_max, nullptr, 0.05, 0.2},
    {"HSV Color Match", OpTypeIds::hsv_colour_match, nullptr, 0.2, 0.8},
    {"Multi Color Match", OpTypeIds::multi_colour_match, "Opacity", 0.2, 0.8, nullptr, nullptr, false, false,
     "/usr/share/wallpapers/EveningGlow/contents/images/1920x1080.jpg"},
    {"Tone", OpTypeIds::brighten, nullptr, 0.4, 0.7},
    {"Tone (slider node)", OpTypeIds::brighten, nullptr, 0.4, 0.7, nullptr, nullptr, false, false, nullptr, nullptr,
     true},
    {"Level correct", OpTypeIds::level_correct, nullptr, 0.2, 0.8},
    {"Color correct", OpTypeIds::colour_correct, nullptr, 0.2, 0.8},
    {"Posterize", OpTypeIds::posterize, nullptr, 0.2, 0.8},
    {"Gradient Map", OpTypeIds::gradient_map, nullptr, 0.2, 0.8},
    {"Filter (Overlay)", OpTypeIds::filter, nullptr, 0.2, 0.8, "Filter type", "Overlay"},
    {"Outdoor Render", OpTypeIds::outdoor_render, "Horizontal", 0.35, 0.65, nullptr, nullptr, true, true},
    {"Outdoor Render (cloud shadow)", OpTypeIds::outdoor_render, "Horizontal", 0.35, 0.65, nullptr, nullptr, true,
     true, nullptr, nullptr, false, true},
    {"Recolor (Exposure)", OpTypeIds::swatch, "Exposure", 0.5, 0.6, nullptr, nullptr, true, false, nullptr, "water"},
    {"Recolor (style slider)", OpTypeIds::swatch, "BytheWater", 0.2, 0.8, nullptr, nullptr, true, false, nullptr,
     "water"},
    // The depth selection stands in for the sky; the committed sky model
    // names the weights.
    {"Sky (Exposure)", OpTypeIds::sky, "Exposure", 0.5, 0.6, nullptr, nullptr, true},
    {"Sky (Sunset weight)", OpTypeIds::sky, "Sunset", 0.2, 0.8, nullptr, nullptr, true},
};

// Our style files: the data folder's, else the source tree's.
void find_style(const char* style)
{
    auto holds = [style](const ZFilePath& folder) {
        ZFilePath path = folder;
        path.add_directory(ZWideString("Zds"));
        path.set_name(ZWideString(QString::fromLatin1(style) + QStringLiteral(".zd")));
        return file_exists(path);
    };
    const ZFilePath source(inq_source_path("/data"), true);
    if (!holds(inq_data_directory()) && holds(source))
        set_data_directory(source);
}

constexpr int steps = 30;

// One loaded photo for every line of this file.
using Session = BenchSession;

Session* session()
{
    return bench_session();
}

// The dragged parameter: a float or an int one with a range.
struct Dragged {
    ParameterTyped<float>* real = nullptr;
    ParameterTyped<int>* whole = nullptr;
    double minimum = 0.0;
    double maximum = 0.0;
    QString name;
    // When set, the drag goes through the node (the parameter-setting rule).
    BaseSliderNode* node = nullptr;
    void set(QmlVistelItem& item, double v) const
    {
        if (node)
            node->set_slider_value(v);
        else if (real)
            item.set_float_parameter(real, static_cast<float>(v));
        else
            item.set_int_parameter(whole, static_cast<int>(v + 0.5));
    }
};

template <typename T>
bool take_ranged(Parameter* p, const char* name, ParameterTyped<T>*& out, Dragged& d)
{
    auto* typed = dynamic_cast<ParameterTyped<T>*>(p);
    if (!typed)
        return false;
    const auto* meta = dynamic_cast<const MetaParameterTyped<T>*>(typed->inq_meta());
    if (!meta || !(meta->inq_minimum() < meta->inq_maximum()))
        return false;
    if (name && typed->inq_name() != QLatin1String(name))
        return false;
    out = typed;
    d.minimum = meta->inq_minimum();
    d.maximum = meta->inq_maximum();
    d.name = typed->inq_name();
    return true;
}

Dragged dragged_parameter(PixelMapOperation* op, const char* name)
{
    Dragged d;
    for (int i = 0; i < op->inq_n_parameters(); ++i)
        if (take_ranged(op->inq_parameter(i), name, d.real, d) || take_ranged(op->inq_parameter(i), name, d.whole, d))
            break;
    return d;
}

bool set_mode(Session& s, PixelMapOperation* op, const char* name, const char* value)
{
    for (int i = 0; i < op->inq_n_parameters(); ++i) {
        auto* p = dynamic_cast<ParameterEnum*>(op->inq_parameter(i));
        if (!p || p->inq_name() != QLatin1String(name))
            continue;
        const auto* meta = dynamic_cast<const MetaParameterEnum*>(p->inq_meta());
        for (int k = 0; meta && k < meta->inq_n_items(); ++k)
            if (meta->inq_value_name(k) == QLatin1String(value)) {
                s.item.set_enum_parameter(p, k);
                s.item.run_editor_cycle();
                return true;
            }
    }
    return false;
}

// The machine's one-minute load average, or -1.
double machine_load()
{
    double load = -1.0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = -1.0;
        std::fclose(f);
    }
    return load;
}

// Runs one step (a request, then a cycle) and answers its time in ms; with
// settle, also the refinements that follow until the view stands at its
// own level. cpu_ms, when given, gets the process's processor time in it.
template <typename Step>
double timed_cycle(Session& s, Step&& step, bool settle = false, double* cpu_ms = nullptr)
{
    const double cpu0 = cpu_ms ? process_cpu_ms() : 0.0;
    QElapsedTimer timer;
    timer.start();
    step();
    s.item.run_editor_cycle();
    for (int i = 0; settle && i < 8 && s.item.is_refine_pending(); ++i)
        s.item.run_editor_cycle();
    const double wall = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    if (cpu_ms)
        *cpu_ms = process_cpu_ms() - cpu0;
    return wall;
}

// The result shown at the fit view or at 100 %, as it stands before a
// drag, refined.
void show_refined(QmlVistelItem& item, bool full_size)
{
    if (full_size)
        full_size_view(item);
    else
        fit_view(item);
    item.show_result();
    item.set_drag_pause_ms(0);
    for (int i = 0; i < 8; ++i) {
        item.run_editor_cycle();
        if (!item.is_refine_pending())
            break;
    }
}

// Where a line puts its kind: the open photo's main net, the end of its
// edits and the picture before them.
struct Stage {
    Session* session = nullptr;  // null: no photo, the line is skipped
    OperationNet* net = nullptr;
    PixelMapOperation* end = nullptr;
    PixelMapOperation* picture = nullptr;
};

Stage open_stage(benchmark::State& state)
{
    Stage stage;
    stage.session = session();
    if (!stage.session) {
        state.SkipWithError("no 24-megapixel photo (plasma-workspace-wallpapers, imagemagick)");
        return stage;
    }
    stage.net = stage.session->editor()->inq_main_net();
    stage.end = stage.session->editor()->inq_main_chain_end();
    stage.picture = stage.end->inq_input_source(0);
    return stage;
}

// The drag and the exact edits of a line, from the view as it stands
// refined, with their counters; value(i) is the parameter's value at step i.
template <typename Value>
void drag_and_edit(benchmark::State& state, Session& s, const Dragged& parameter, Value&& value)
{
    QmlVistelItem& item = s.item;
    std::vector<double> drag, exact, exact_cpu;
    double refine = 0.0;
    int exact_passes = 0;
    int exact_steps = 0;
    const double load = machine_load();
    for (auto _ : state) {
        drag.clear();
        exact.clear();
        exact_cpu.clear();
        // The drag: a press, the moves, a hold, the release.
        item.set_drag_pause_ms(3600 * 1000);
        item.begin_undo_group_named(QStringLiteral("Drag"));
        for (int i = 0; i < steps; ++i)
            drag.push_back(timed_cycle(s, [&] { parameter.set(item, value(i)); }));
        item.end_undo_group_named();
        refine = timed_cycle(s, [] {}, true);
        // Single edits, each redrawn exactly.
        item.set_drag_pause_ms(0);
        for (int i = steps - 1; i >= 0; --i) {
            double cpu = 0.0;
            const int passes = item.inq_render_passes();
            exact.push_back(timed_cycle(s, [&] { parameter.set(item, value(i)); }, true, &cpu));
            exact_cpu.push_back(cpu);
            exact_passes += item.inq_render_passes() - passes;
            ++exact_steps;
        }
        state.SetIterationTime(percentile(drag, 0.5) / 1e3);
    }
    state.counters["drag_med_ms"] = percentile(drag, 0.5);
    state.counters["drag_p90_ms"] = percentile(drag, 0.9);
    state.counters["exact_med_ms"] = percentile(exact, 0.5);
    state.counters["exact_p90_ms"] = percentile(exact, 0.9);
    state.counters["refine_ms"] = refine;
    state.counters["exact_cpu_med_ms"] = percentile(exact_cpu, 0.5);
    // Passes per exact step: above 1 when the editor, predicting a pass
    // over its budget from the throughput it measured, drew a coarser
    // level first and refined it afterwards.
    state.counters["exact_passes"] = exact_steps > 0 ? static_cast<double>(exact_passes) / exact_steps : 0.0;
    state.counters["load"] = load;
}

void BM_InteractiveRedraw(benchmark::State& state, const Kind& kind, bool full_size)
{
    const Stage stage = open_stage(state);
    if (!stage.session)
        return;
    Session* s = stage.session;
    OperationNet* net = stage.net;
    PixelMapOperation* end = stage.end;
    PixelMapOperation* picture = stage.picture;
    // The kind's own input: the picture, or the picture carrying the depth
    // selection made from its red channel.
    PixelMapOperation* split = nullptr;
    ImageToSelectionOp* depth = nullptr;
    PixelMapOperation* source = picture;
    if (kind.by_depth) {
        split = net->add_operation(OpTypeIds::rgb_split, 0, 0, nullptr);
        depth = static_cast<ImageToSelectionOp*>(net->add_operation(OpTypeIds::image_to_selection, 0, 0, nullptr));
        if (!split || !depth) {
            state.SkipWithError("the depth selection's kinds are not registered");
            return;
        }
        net->set_input(split, picture, 0, 0);
        net->set_input(depth, picture, 0, 0);
        net->set_input(depth, split, 1, 0);
        source = depth;
    }
    PixelMapOperation* op = net->add_operation(kind.type, 0, 0, nullptr);
    if (!op) {
        state.SkipWithError("the kind is not registered");
        return;
    }
    PixelMapOperation* second = nullptr;
    if (kind.second_photo) {
        second = net->add_operation(OpTypeId(10), 0, 0, nullptr);
        auto* loader = dynamic_cast<ImageLoaderLink*>(second);
        if (!loader) {
            state.SkipWithError("the load image kind is not registered");
            return;
        }
        net->set_parameter(loader->inq_file_name_parameter(), QString::fromLatin1(kind.second_photo));
    }
    const int relight_inputs = kind.cloud_shadow ? 3 : 2;
    for (int i = 0; i < (kind.relight ? relight_inputs : op->inq_max_n_inputs()); ++i)
        net->set_input(op, i > 0 && second ? second : source, i, 0);
    if (kind.relight) {
        // The depth layer is "Depth/Cloud", and the light at full strength.
        net->set_parameter(dynamic_cast<ParameterComponent*>(op->inq_parameter(0)), depth->id_parameter()->inq_value());
        net->set_parameter(dragged_parameter(op, "Strength").real, 1.0f);
    } else if (depth) {
        net->set_parameter(op->inq_area_parameter(), depth->id_parameter()->inq_value());
    }
    if (kind.style) {
        find_style(kind.style);
        for (int i = 0; i < op->inq_n_parameters(); ++i)
            if (auto* text = dynamic_cast<ParameterString*>(op->inq_parameter(i)))
                if (text->inq_name() == QLatin1String("Style"))
                    net->set_parameter(text, QString::fromLatin1(kind.style));
    }
    net->set_input(end, op, 0, 0);
    struct TakeOut {
        OperationNet* net;
        PixelMapOperation* end;
        PixelMapOperation* picture;
        std::vector<PixelMapOperation*> ops;
        ~TakeOut()
        {
            net->set_input(end, picture, 0, 0);
            for (PixelMapOperation* op : ops)
                if (op)
                    net->remove_operation(op);
            net->clear_undo_stack();
        }
    } take_out{net, end, picture, {op, depth, split, second}};

    if (kind.mode && !set_mode(*s, op, kind.mode, kind.mode_value)) {
        state.SkipWithError("the kind has no such mode");
        return;
    }
    Dragged parameter = dragged_parameter(op, kind.parameter);
    if (!parameter.real && !parameter.whole) {
        state.SkipWithError("the kind has no parameter to drag");
        return;
    }
    std::unique_ptr<RVESliderNode> node;
    if (kind.through_node && parameter.real) {
        node = std::make_unique<RVESliderNode>(nullptr, &s->item, parameter.real, 0, 0, QString(), QString());
        parameter.node = node.get();
    }
    state.SetLabel(parameter.name.toStdString());
    const double lo = parameter.minimum;
    const double span = parameter.maximum - lo;
    auto value = [&](int i) { return lo + span * (kind.from + (kind.to - kind.from) * i / (steps - 1)); };

    show_refined(s->item, full_size);
    drag_and_edit(state, *s, parameter, value);
}

// Selective Tone has no slider: its drag is a brush stroke over the sky of
// the photo, each step the brush step on the editor thread (brush_*) and
// then the editor's cycle that redraws the view (redraw_*).
void BM_InteractiveRedraw_SelectiveTone(benchmark::State& state, bool full_size)
{
    const Stage stage = open_stage(state);
    if (!stage.session)
        return;
    Session* s = stage.session;
    OperationNet* net = stage.net;
    PixelMapOperation* end = stage.end;
    PixelMapOperation* picture = stage.picture;
    auto* op = dynamic_cast<SelectiveToneOp*>(net->add_operation(OpTypeIds::selective_tone, 0, 0, nullptr));
    if (!op) {
        state.SkipWithError("the kind is not registered");
        return;
    }
    net->set_input(op, picture, 0, 0);
    net->set_input(end, op, 0, 0);
    struct TakeOut {
        OperationNet* net;
        PixelMapOperation* end;
        PixelMapOperation* picture;
        PixelMapOperation* op;
        ~TakeOut()
        {
            net->set_input(end, picture, 0, 0);
            net->remove_operation(op);
            net->clear_undo_stack();
        }
    } take_out{net, end, picture, op};

    QmlVistelItem& item = s->item;
    show_refined(item, full_size);
    op->set_auto_create(false);
    const ZVirtualGeneralPixelMap* in = op->inq_input_map(0);
    const float width = in ? static_cast<float>(in->inq_width()) : 6000.0f;
    const float sky = in ? static_cast<float>(in->inq_height()) / 5.0f : 800.0f;
    std::vector<double> brush, redraw;
    for (auto _ : state) {
        brush.clear();
        redraw.clear();
        op->brush_press(width * 0.1f, sky, 32.0f);
        timed_cycle(*s, [&] { item.request_render(); }, true);
        for (int i = 0; i < steps; ++i) {
            QElapsedTimer timer;
            timer.start();
            op->brush_drag(width * (0.1f + 0.8f * static_cast<float>(i) / steps), sky, 32.0f);
            brush.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            redraw.push_back(timed_cycle(*s, [&] { item.request_render(); }, true));
        }
        op->brush_release();
        state.SetIterationTime(percentile(redraw, 0.5) / 1e3);
    }
    state.counters["brush_med_ms"] = percentile(brush, 0.5);
    state.counters["brush_p90_ms"] = percentile(brush, 0.9);
    state.counters["redraw_med_ms"] = percentile(redraw, 0.5);
    state.counters["redraw_p90_ms"] = percentile(redraw, 0.9);
}

// Make 3D on the photo with a sky and six objects, and Outdoor Render
// after it (its layers as input 0, the normal map as input 1) as the
// Lighting section chains them; "Height 1" (a tree's) is dragged. Each
// object is a mask drawn into a PNG of the photo's size, loaded and made a
// selection (split, then image to selection), as the label masks of a
// segmented photo would be.
struct Make3DMasks {
    QTemporaryDir dir;
    std::vector<std::pair<QString, QString>> files;  // label, path
};

const Make3DMasks* make3d_masks(int width, int height)
{
    static std::unique_ptr<Make3DMasks> masks;
    if (masks)
        return masks->files.empty() ? nullptr : masks.get();
    masks = std::make_unique<Make3DMasks>();
    struct Shape {
        const char* label;
        double x0, y0, x1, y1;
        bool ellipse;
    };
    const Shape shapes[] = {
        {"Sky", 0.0, 0.0, 1.0, 0.35, false},       {"Tree", 0.05, 0.2, 0.25, 0.7, true},
        {"Building", 0.55, 0.15, 0.8, 0.6, false}, {"Person", 0.4, 0.45, 0.46, 0.75, true},
        {"Rock", 0.82, 0.5, 0.95, 0.7, true},      {"Water", 0.0, 0.7, 1.0, 1.0, false},
        {"Ground", 0.25, 0.6, 0.55, 0.7, false},
    };
    for (const Shape& shape : shapes) {
        QImage mask(width, height, QImage::Format_Grayscale8);
        mask.fill(0);
        {
            QPainter painter(&mask);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::white);
            const QRectF r(shape.x0 * width, shape.y0 * height, (shape.x1 - shape.x0) * width,
                           (shape.y1 - shape.y0) * height);
            if (shape.ellipse)
                painter.drawEllipse(r);
            else
                painter.drawRect(r);
        }
        const QString path = masks->dir.path() + QStringLiteral("/%1.png").arg(QLatin1String(shape.label));
        if (!mask.save(path)) {
            masks->files.clear();
            return nullptr;
        }
        masks->files.emplace_back(QLatin1String(shape.label), path);
    }
    return masks.get();
}

// The photo carrying the masks as named selections (split, then image to
// selection), behind picture; ids by label, in mask order. Each operation
// added goes to added. False when a kind is missing.
bool add_labelled_picture(OperationNet* net, PixelMapOperation* picture, const Make3DMasks& masks,
                          std::vector<PixelMapOperation*>& added, PixelMapOperation*& labelled,
                          std::vector<std::pair<QString, int>>& ids)
{
    auto add = [&](OpTypeId type) {
        PixelMapOperation* op = net->add_operation(type, 0, 0, nullptr);
        added.push_back(op);
        return op;
    };
    labelled = picture;
    for (const auto& [label, path] : masks.files) {
        auto* loader = dynamic_cast<LoadImageOp*>(add(OpTypeIds::load_image));
        PixelMapOperation* split = add(OpTypeIds::rgb_split);
        auto* selection = dynamic_cast<ImageToSelectionOp*>(add(OpTypeIds::image_to_selection));
        if (!loader || !split || !selection)
            return false;
        net->set_parameter(loader->file_name_parameter(), path);
        net->set_input(split, loader, 0, 0);
        net->set_input(selection, labelled, 0, 0);
        net->set_input(selection, split, 1, 0);
        net->set_parameter(selection->name_parameter(), label);
        ids.emplace_back(label, selection->id_parameter()->inq_value());
        labelled = selection;
    }
    return true;
}

// The masks of the photo of a stage as its selections (add_labelled_picture);
// false, with the line skipped, when they cannot be made.
bool labelled_stage(benchmark::State& state, const Stage& stage, std::vector<PixelMapOperation*>& added,
                    PixelMapOperation*& labelled, std::vector<std::pair<QString, int>>& ids)
{
    const ZVirtualGeneralPixelMap* photo = stage.picture->inq_output(0);
    const Make3DMasks* masks = photo ? make3d_masks(photo->inq_width(), photo->inq_height()) : nullptr;
    if (!masks) {
        state.SkipWithError("the object masks could not be written");
        return false;
    }
    if (!add_labelled_picture(stage.net, stage.picture, *masks, added, labelled, ids)) {
        state.SkipWithError("the selection kinds are not registered");
        return false;
    }
    return true;
}

// Takes every operation a line added out of the net again, last first, and
// gives the end of the edits the picture back.
struct RemoveAdded {
    OperationNet* net;
    PixelMapOperation* end;
    PixelMapOperation* picture;
    std::vector<PixelMapOperation*>& ops;
    ~RemoveAdded()
    {
        net->set_input(end, picture, 0, 0);
        for (auto op = ops.rbegin(); op != ops.rend(); ++op)
            if (*op)
                net->remove_operation(*op);
        net->clear_undo_stack();
    }
};

void BM_InteractiveRedraw_Make3D(benchmark::State& state, bool full_size)
{
    const Stage stage = open_stage(state);
    if (!stage.session)
        return;
    Session* s = stage.session;
    OperationNet* net = stage.net;
    PixelMapOperation* end = stage.end;
    PixelMapOperation* picture = stage.picture;
    const ZVirtualGeneralPixelMap* photo = picture->inq_output(0);
    std::vector<PixelMapOperation*> added;
    RemoveAdded take_out{net, end, picture, added};
    auto add = [&](OpTypeId type) {
        PixelMapOperation* op = net->add_operation(type, 0, 0, nullptr);
        added.push_back(op);
        return op;
    };
    PixelMapOperation* labelled = picture;
    std::vector<std::pair<QString, int>> ids;
    if (!labelled_stage(state, stage, added, labelled, ids))
        return;
    auto* make3d = dynamic_cast<Make3DOp*>(add(OpTypeIds::make_3d));
    auto* relight = dynamic_cast<OutdoorRenderOp*>(add(OpTypeIds::outdoor_render));
    if (!make3d || !relight) {
        state.SkipWithError("Make 3D or Outdoor Render is not registered");
        return;
    }
    net->set_input(make3d, labelled, 0, 0);
    net->set_parameter(&make3d->sky_parameter(), ids[0].second);
    net->set_parameter(&make3d->count_parameter(), static_cast<int>(ids.size()) - 1);
    for (size_t k = 1; k < ids.size(); ++k)
        net->set_parameter(&make3d->object_parameter(static_cast<int>(k) - 1), ids[k].second);
    make3d->initialise_horizon();
    make3d->estimate_object_heights();
    net->set_input(relight, make3d, 0, 0);
    net->set_input(relight, make3d, 1, 1);
    net->set_parameter(&relight->depth_parameter(), make3d->depth_id_parameter().inq_value());
    net->set_parameter(&relight->strength_parameter(), 1.0f);
    net->set_parameter(&relight->horizontal_parameter(), -0.5f);
    net->set_parameter(&relight->vertical_parameter(), 0.4f);
    net->set_input(end, relight, 0, 0);

    const Dragged parameter = dragged_parameter(make3d, "Height 1");
    if (!parameter.real) {
        state.SkipWithError("Make 3D has no \"Height 1\"");
        return;
    }
    state.SetLabel(parameter.name.toStdString());
    // The tree stands about half the photo's height: dragged from a fifth to
    // three quarters of it.
    const double tall = static_cast<double>(photo->inq_height());
    auto value = [&](int i) { return tall * (0.2 + 0.55 * i / (steps - 1)); };

    show_refined(s->item, full_size);
    drag_and_edit(state, *s, parameter, value);
}


// The Lighting, Depth and Style sections' chains as the section list strings
// them over a labelled photo (the masks above as its selections): Lighting
// at full strength, then Depth and Style. A line drags one control the way
// the window does: the light handle ("Horizontal" of the renderer), the
// Depth strength (the merge's "Opacity") or the Style's depth of field
// ("Radius"). The idle line drags the light handle with Depth and Style at
// their initial values behind it; its peer line drags it without them.
enum class SectionLine { light_handle, depth, style, light_handle_bare };

void BM_SectionDrag(benchmark::State& state, SectionLine line, bool full_size)
{
    const Stage stage = open_stage(state);
    if (!stage.session)
        return;
    Session* s = stage.session;
    OperationNet* net = stage.net;
    PixelMapOperation* picture = stage.picture;
    std::vector<PixelMapOperation*> added;
    RemoveAdded take_out{net, stage.end, picture, added};
    PixelMapOperation* labelled = picture;
    std::vector<std::pair<QString, int>> ids;
    if (!labelled_stage(state, stage, added, labelled, ids))
        return;
    const int first_new = net->inq_n_operations();
    LightingChain lighting;
    DistanceChain depth;
    StyleChain style;
    try {
        lighting = LightingChain::build(labelled);
        bool told = false;
        lighting.set_up_objects(told, true);
        lighting.make3d->initialise_horizon();
        if (line != SectionLine::light_handle_bare) {
            depth = DistanceChain::build(lighting.relight);
            style = StyleChain::build(depth.merge);
        }
    } catch (const ZException& e) {
        state.SkipWithError(e.inq_text());
        return;
    }
    for (int i = first_new; i < net->inq_n_operations(); ++i)
        added.push_back(net->inq_operation(i));
    net->set_parameter(&lighting.relight->strength_parameter(), 1.0f);
    net->set_input(stage.end, style.vignette ? static_cast<PixelMapOperation*>(style.vignette) : lighting.relight, 0, 0);

    Dragged parameter;
    double from = 0.0;
    double to = 1.0;
    switch (line) {
    case SectionLine::light_handle:
    case SectionLine::light_handle_bare:
        parameter = dragged_parameter(lighting.relight, "Horizontal");
        from = 0.35;
        to = 0.65;
        break;
    case SectionLine::depth:
        parameter = dragged_parameter(depth.merge, "Opacity");
        from = 0.2;
        to = 0.8;
        break;
    case SectionLine::style:
        parameter = dragged_parameter(style.depth_of_field, nullptr);
        from = 0.05;
        to = 0.2;
        break;
    }
    if (!parameter.real) {
        state.SkipWithError("no parameter to drag");
        return;
    }
    state.SetLabel(parameter.name.toStdString());
    const double lo = parameter.minimum;
    const double span = parameter.maximum - lo;
    auto value = [&](int i) { return lo + span * (from + (to - from) * i / (steps - 1)); };
    show_refined(s->item, full_size);
    drag_and_edit(state, *s, parameter, value);
}

int register_lines()
{
    for (const Kind& kind : kinds)
        for (const bool full_size : {false, true}) {
            const std::string name =
                std::string("BM_InteractiveRedraw/") + kind.label + (full_size ? "/100%" : "/fit");
            benchmark::RegisterBenchmark(name.c_str(), [&kind, full_size](benchmark::State& st) {
                BM_InteractiveRedraw(st, kind, full_size);
            })->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
        }
    for (const bool full_size : {false, true})
        benchmark::RegisterBenchmark(full_size ? "BM_InteractiveRedraw/Selective Tone/100%"
                                               : "BM_InteractiveRedraw/Selective Tone/fit",
                                     [full_size](benchmark::State& st) {
                                         BM_InteractiveRedraw_SelectiveTone(st, full_size);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    const struct {
        const char* name;
        SectionLine line;
    } section_lines[] = {{"Lighting handle", SectionLine::light_handle},
                         {"Lighting handle without Depth and Style", SectionLine::light_handle_bare},
                         {"Depth strength", SectionLine::depth},
                         {"Style depth of field", SectionLine::style}};
    for (const auto& entry : section_lines)
        for (const bool full_size : {false, true}) {
            const std::string name = std::string("BM_SectionDrag/") + entry.name + (full_size ? "/100%" : "/fit");
            const SectionLine line = entry.line;
            benchmark::RegisterBenchmark(name.c_str(), [line, full_size](benchmark::State& st) {
                BM_SectionDrag(st, line, full_size);
            })->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
        }
    for (const bool full_size : {false, true})
        benchmark::RegisterBenchmark(full_size ? "BM_InteractiveRedraw/Make 3D/100%" : "BM_InteractiveRedraw/Make 3D/fit",
                                     [full_size](benchmark::State& st) { BM_InteractiveRedraw_Make3D(st, full_size); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    return 0;
}

const int registered = register_lines();

} // namespace
