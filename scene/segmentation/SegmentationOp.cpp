#include "scene/segmentation/SegmentationOp.h"

#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "foundation/system/ZProgressTrackerStepper.h"
#include "operations/core/kernels/HeldMap.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/notify/ImagingCore.h"
#include "operations/core/operation/OpRegistry.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/BaseLevelRowSource.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "scene/segmentation/SegmentationCommands.h"
#include "vision/core/diagnostics/VCancel.h"
#include "vision/core/text/VString.h"
#include "vision/segmentation/pipelines/LabelType.h"
#include "vision/segmentation/pipelines/VDataFileException.h"

#include <QDir>

#include <algorithm>
#include <cmath>

using namespace TavikVisionLib;

namespace {

QString class_name(int type)
{
    return label_type_name(type).to_q_string();
}

// Ends an undo macro however the edit inside it ends.
struct MacroScope {
    OperationNet* net;
    MacroScope(OperationNet* n, const QString& text) : net(n) { net->begin_macro(text); }
    ~MacroScope() { net->end_macro(); }
};

// Hands the progress of the operation's own long steps (opening a picture,
// a full-quality refine) to the render under way, if any. Nobody is asked
// whether to stop: the engine's state must stay whole.
class OperationProgress : public ZProgressTracker::IProgressListener {
public:
    explicit OperationProgress(PixelMapOperation* op) : op(op) {}
    void on_progress(double fraction) override { op->report_progress(fraction); }
    void on_progress_closing(double fraction) override { op->report_progress(fraction); }

private:
    PixelMapOperation* op;
};

}  // namespace

// ---- The kind ---------------------------------------------------------------------------------

MetaSegmentationOp::MetaSegmentationOp()
    : use_horizon_meta(tr("Use Horizon"), tr(""), false, false, false),
      horizon_left_meta(QObject::tr("Horizon Left"), QObject::tr("Left side of the horizon line"), false, 0.0, 0.6),
      horizon_right_meta(QObject::tr("Horizon Right"), QObject::tr("Right side of the horizon line"), false, 1.0,
                         0.6),
      sky_edge_meta(QObject::tr("Sky Edge"),
                    QObject::tr("Expand or contract sky to fix edge.  Zoom in to see the affect."), false, 0.0f,
                    -1.0f, 1.0f, 0.0f),
      soften_horizon_meta(QObject::tr("Soften Horizon"), QObject::tr("Soften horizon line  Zoom in to see the affect."),
                          false, 0.005f, 0.0f, 5.0f, 0.0f, true, false)
{
    class_metas.reserve(n_class_entries);
    for (int i = 0; i < n_class_entries; ++i) {
        class_metas.emplace_back(new MetaParameterComponent(QString(), QString(), -1));
        // The ids are the net's own: a copy into another net registers anew.
        class_metas.back()->set_copied_between_nets(false);
    }
}

MetaSegmentationOp::~MetaSegmentationOp() = default;

const MetaParameter* MetaSegmentationOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &use_horizon_meta;
    case 1:
        return &horizon_left_meta;
    case 2:
        return &horizon_right_meta;
    case 3:
        return &sky_edge_meta;
    case 4:
        return &soften_horizon_meta;
    default:
        break;
    }
    if (index >= first_class_parameter && index < first_class_parameter + n_class_entries)
        return class_metas[size_t(index - first_class_parameter)].get();
    return nullptr;
}

OpTypeId MetaSegmentationOp::inq_type_id() const
{
    return OpTypeIds::segmentation;
}

QString MetaSegmentationOp::inq_name() const
{
    return QObject::tr("Segmentation ");
}

PixelMapOperation* MetaSegmentationOp::create_operation()
{
    return new SegmentationOp(this);
}

void register_segmentation_op()
{
    OpRegistry::instance().register_op(new MetaSegmentationOp);
}

// ---- Construction -----------------------------------------------------------------------------

SegmentationOp::SegmentationOp(MetaSegmentationOp* meta)
    : PixelMapOperation(meta),
      horizon_left(1, &meta->horizon_left_meta, this),
      horizon_right(1, &meta->horizon_right_meta, this),
      use_horizon(1, &meta->use_horizon_meta, this),
      sky_edge(1, &meta->sky_edge_meta, this),
      soften_horizon(1, &meta->soften_horizon_meta, this)
{
    class_components.reserve(MetaSegmentationOp::n_class_entries);
    for (int i = 0; i < MetaSegmentationOp::n_class_entries; ++i)
        class_components.emplace_back(new ParameterComponent(1, meta->class_metas[size_t(i)].get(), this));
    const QString folder =
        QDir(inq_data_directory().to_native_folder_qstring()).filePath(QStringLiteral("VisionConfig"));
    try {
        engine.init(folder);
    } catch (const VDataFileException& e) {
        // The editor's data check has named the files to the user; the
        // operation stays inert and keeps any record it reads.
        data_problem = e.inq_description().to_qstring();
    }
}

SegmentationOp::~SegmentationOp()
{
    OperationNet* net = inq_net();
    if (net && !net->is_clearing()) {
        for (size_t c = 0; c < class_components.size(); ++c) {
            const int id = class_components[c]->inq_value();
            if (id == 0)
                continue;
            QString name = net->inq_component_name(id);
            if (name.isEmpty() && int(c) < engine.inq_n_classes())
                name = class_name(engine.inq_class_type(int(c)));
            net->remove_component(name, id);
        }
    }
    release_input();
}

void SegmentationOp::release_input()
{
    picture.reset();
}

// ---- Parameters -------------------------------------------------------------------------------

bool SegmentationOp::makes_selection() const
{
    return engine.inq_n_classes() > 0;
}

int SegmentationOp::inq_n_parameters() const
{
    return std::min(engine.inq_n_classes(), MetaSegmentationOp::n_class_entries) +
           MetaSegmentationOp::first_class_parameter;
}

Parameter* SegmentationOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &use_horizon;
    case 1:
        return &horizon_left;
    case 2:
        return &horizon_right;
    case 3:
        return &sky_edge;
    case 4:
        return &soften_horizon;
    default:
        break;
    }
    const int c = index - MetaSegmentationOp::first_class_parameter;
    if (c >= 0 && c < MetaSegmentationOp::n_class_entries)
        return class_components[size_t(c)].get();
    return nullptr;
}

int SegmentationOp::inq_class_component(int c) const
{
    return c >= 0 && c < MetaSegmentationOp::n_class_entries ? class_components[size_t(c)]->inq_value() : 0;
}

bool SegmentationOp::is_class_active(int c) const
{
    if (c < 0 || c >= engine.inq_n_classes() || !engine.is_class_enabled(c))
        return false;
    const int type = engine.inq_class_type(c);
    return type != LT_TREE_SKY && type != LT_SILHOUETTE_SKY;
}

int SegmentationOp::inq_sky_component() const
{
    for (int c = 0; c < engine.inq_n_classes(); ++c)
        if (engine.inq_class_type(c) == LT_SKY)
            return inq_class_component(c);
    return 0;
}

int SegmentationOp::inq_tree_component() const
{
    for (int c = 0; c < engine.inq_n_classes(); ++c)
        if (engine.inq_class_type(c) == LT_TREE)
            return inq_class_component(c);
    return 0;
}

OutputAreaMap SegmentationOp::active_area(const ZIntRect& r) const
{
    OutputAreaMap area;
    if (r.is_empty())
        return area;
    for (int c = 0; c < engine.inq_n_classes(); ++c)
        if (is_class_active(c))
            area.unite(inq_class_component(c), r);
    return area;
}

float SegmentationOp::inq_soften_pixels() const
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    return in ? soften_horizon.inq_pixels(*in) : 0.0f;
}

// ---- Data -------------------------------------------------------------------------------------

bool SegmentationOp::write_data(ZWStream& stream)
{
    return engine.write_state(stream);
}

bool SegmentationOp::read_data(ZRStream& stream)
{
    // The record carries no length: once the engine refuses it, nobody knows
    // where the operation's parameters begin, so the caller hears of the
    // refusal and refuses the whole file (the engine has started afresh).
    const bool read = engine.read_state(stream);
    // A record read while the picture is already held (a snapshot put back)
    // takes effect at once.
    if (picture && !is_inert())
        create_outputs(0, inq_input_source(0));
    return read;
}

// ---- Outputs ----------------------------------------------------------------------------------

void SegmentationOp::create_outputs(int, PixelMapOperation*)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    PixelMapOperation* source = inq_input_source(0);
    // A new picture of the same size is the same photo read again (an export
    // reloads it, a stage before the segmentation hands on its own output):
    // its labels, scribbles and edge work stay, taken over exactly as a
    // project's record is when the project opens.
    ZData kept;
    const bool keep = picture && in && !is_inert() && in->inq_width() == picture->inq_width() &&
                      in->inq_height() == picture->inq_height();
    if (keep) {
        ZWMemory record(kept);
        engine.write_state(record);
    }
    release_input();
    // Whatever changed before is in the picture about to be taken.
    picture_changed = false;
    reported_problems.clear();
    if (keep) {
        ZRMemory record(kept);
        if (!engine.read_state(record))
            report_program_error(ZWideString("SegmentationOp::create_outputs(): the labels could not be kept"),
                                 "SegmentationOp", __LINE__);
    }
    if (!in || !source || is_inert() || in->inq_n_channels() != 4) {
        publish_output();
        return;
    }
    horizon_left.set_reference_size(*in);
    horizon_right.set_reference_size(*in);
    source->render_output(inq_input_source_output(0), 0, nullptr);
    auto rows = std::make_unique<BaseLevelRowSource>(in->inq_component());
    const PixelMapContainer* container = rows->inq_container();
    if (!container || !(container->is_in_memory() || container->is_paged_out())) {
        publish_output();
        return;
    }
    picture = std::move(rows);
    try {
        // Three steps of the picture's opening: its working copy and brush,
        // its superpixels and features, the first classes.
        OperationProgress listener(this);
        ZProgressTrackerStepper steps(3, &listener);
        steps.step();
        engine.set_image(*picture);
        steps.step();
        engine.pre_process();
        steps.step();
        ZIntRect changed;
        std::set<int> classes;
        engine.update(changed, classes);
        steps.finish();
    } catch (const VCancelled&) {
        // The thread is asked to stop (the program closes): the engine has
        // dropped the picture, and the operation holds none either.
        release_input();
    } catch (const VDataFileException& e) {
        report_data_file_problem(e.inq_description().to_qstring());
    } catch (const ZException&) {
        // Rows of the picture that could not be read leave the engine
        // without it, and the operation lets it go too.
        if (!engine.inq_class_map())
            release_input();
        report_program_error(ZWideString("SegmentationOp::create_outputs(): unexpected exception"), "SegmentationOp",
                             __LINE__);
    }
    sync_components();
    publish_output();
}

void SegmentationOp::input_invalidated(int input, int level, const OutputAreaMap& area)
{
    PixelMapOperation::input_invalidated(input, level, area);
    // Coarser levels alone lose their reductions, and a stage's selection
    // its own mask, not the pixels the classes were made from.
    if (input == 0 && picture && level <= 0 && !area.inq_bounds().is_empty())
        picture_changed = true;
}

bool SegmentationOp::follow_changed_picture()
{
    if (!picture_changed)
        return false;
    // Taking the picture again clears the note.
    create_outputs(0, inq_input_source(0));
    return true;
}

void SegmentationOp::publish_output()
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in || in->inq_n_channels() != 4) {
        clear_output(0);
        return;
    }
    auto* out = new ZVirtualGeneralPixelMap(*in);
    // Without its data the operation keeps the components of the classes it
    // read, empty: what stands on them keeps its settings (an edit limited
    // to a class does not become one of the whole picture) and changes
    // nothing until the data can be read again.
    // Every level of a class mask is the engine's own render of that level:
    // one reduced from a finer level differs from it, and what reads a
    // coarse level (a colour palette through a class, the sky's fit) would
    // change with the zooms drawn before, and after reopening.
    if (is_inert() || picture)
        for (int c = 0; c < engine.inq_n_classes(); ++c) {
            const int id = inq_class_component(c);
            if (id != 0 && is_class_active(c))
                out->insert_selection(std::make_shared<ZVirtualGeneralPixelMapComponent>(
                                          in->inq_width(), in->inq_height(), 1, in->inq_depth(), 6,
                                          ZVirtualGeneralPixelMapComponent::derive_never),
                                      id);
        }
    set_output(0, out);
}

bool SegmentationOp::is_output_current() const
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!in || !out || in->inq_n_channels() != 4 || out->inq_component() != in->inq_component())
        return false;
    // The selections publish_output would make, ascending as the output
    // lists its own.
    QList<int> wanted;
    if (is_inert() || picture)
        for (int c = 0; c < engine.inq_n_classes(); ++c) {
            const int id = inq_class_component(c);
            if (id != 0 && is_class_active(c))
                wanted.append(id);
        }
    std::sort(wanted.begin(), wanted.end());
    return out->inq_selection_ids() == wanted;
}

void SegmentationOp::publish_output_if_classes_changed()
{
    if (!is_output_current())
        publish_output();
}

void SegmentationOp::sync_components()
{
    OperationNet* net = inq_net();
    if (!net || is_inert())
        return;
    const int n = std::min(engine.inq_n_classes(), MetaSegmentationOp::n_class_entries);
    for (int c = 0; c < n; ++c) {
        ParameterComponent* parameter = class_components[size_t(c)].get();
        const QString name = class_name(engine.inq_class_type(c));
        const bool active = is_class_active(c);
        if (active && parameter->inq_value() == 0) {
            net->add_component(name, parameter, false);
        } else if (active) {
            net->suggest_component_name(name, parameter, false);
        } else if (parameter->inq_value() != 0) {
            QString registered = net->inq_component_name(parameter->inq_value());
            net->remove_component(registered.isEmpty() ? name : registered, parameter->inq_value());
            net->set_parameter(parameter, 0);
        }
    }
}

void SegmentationOp::report_data_file_problem(const QString& text)
{
    // Once per text and picture: a scribble would otherwise repeat it at
    // every step.
    if (reported_problems.contains(text))
        return;
    reported_problems.insert(text);
    imaging_core.notify_user_message(text, false, nullptr);
}

ZIntRect SegmentationOp::do_processing_and_update()
{
    if (is_inert() || !picture)
        return ZIntRect();
    ZIntRect changed;
    std::set<int> classes;
    try {
        engine.update(changed, classes);
    } catch (const VDataFileException& e) {
        report_data_file_problem(e.inq_description().to_qstring());
        changed = ZIntRect();
    } catch (const ZException&) {
        report_program_error(ZWideString("SegmentationOp::do_processing_and_update(): unexpected exception"),
                             "SegmentationOp", 491);
        changed = ZIntRect();
    }
    if (changed.is_empty())
        return changed;
    OutputAreaMap area;
    for (int c : classes) {
        if (c < 0 || c >= engine.inq_n_classes())
            continue;
        const int type = engine.inq_class_type(c);
        if (is_class_active(c) && inq_class_component(c) != 0) {
            area.unite(inq_class_component(c), changed);
        } else if (type == LT_TREE_SKY) {
            area.unite(inq_tree_component(), changed);
            area.unite(inq_sky_component(), changed);
        } else if (type == LT_SILHOUETTE_SKY) {
            area.unite(inq_sky_component(), changed);
        }
    }
    invalidate_output(area, -1, -1);
    return changed;
}

void SegmentationOp::refresh()
{
    if (!is_output_current()) {
        publish_output();
        do_processing_and_update();
        return;
    }
    // The masks shown stay but over the area the edit reclassified, where
    // every class is shown anew: the update reports only the classes of the
    // superpixels whose label changed, and the refine moves the borders of
    // the classes around them onto the photo's edges too. The masks of the
    // whole picture, rendered again for every edit, cost a frame many times
    // over on a large photo.
    invalidate_output(active_area(do_processing_and_update()), -1, -1);
}

void SegmentationOp::update_after_scribble()
{
    if (is_inert() || !picture)
        return;
    do_processing_and_update();
    // The update above reports the classes of the superpixels whose label
    // changed; the stroke's final refine rewrites the layers over the
    // previews' blocks and that whole area, and with the class borders moved
    // onto the photo's edges it changes the masks of the classes around them
    // too. Every class is shown anew there, as a redo of the stroke shows it.
    ZIntRect rewritten = engine.inq_coarse_area();
    rewritten.unite(engine.inq_refine_area());
    invalidate_output(active_area(rewritten), -1, -1);
}

void SegmentationOp::update_whole_picture()
{
    if (is_inert() || !picture)
        return;
    do_processing_and_update();
    invalidate_output(active_area(ZIntRect(0, 0, picture->inq_width(), picture->inq_height())), -1, -1);
}

bool SegmentationOp::compute_area(int level, int, const OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return false;
    const float edge = sky_edge.read_value(0);
    const double soften = std::max(0.5, double(inq_soften_pixels()));
    soften_horizon.read_value(0);
    const bool horizon = use_horizon.read_value(0);
    const QPointF right = horizon_right.read_value(0);
    const QPointF left = horizon_left.read_value(0);
    for (auto& component : class_components)
        component->read_value(0);
    const bool empty_classes = is_inert();
    if (!empty_classes && !picture)
        return true;
    if (!empty_classes) {
        // Only the pixels the masks asked for are refined now: every mask
        // rendered below reads within its area grown to the level's grid
        // (a call that asks for no mask refines all that waits).
        ZIntRect wanted;
        for (const auto& entry : area.selection_areas) {
            ZIntRect r = entry.second;
            r.intersect(out->inq_rect());
            if (r.is_empty())
                continue;
            out->inq_component()->expand_rect_to_level(r, level);
            wanted.unite(r);
        }
        // The refiner reports a full-quality refine in steps of its own.
        OperationProgress listener(this);
        ZProgressTracker progress(1.0, &listener);
        engine.refine(ZDoublePoint(left.x(), left.y()), ZDoublePoint(right.x(), right.y()), horizon, soften, edge,
                      level, wanted);
        progress.finish();
    }
    for (const auto& entry : area.selection_areas) {
        if (entry.second.is_empty())
            continue;
        int c = -1;
        for (int i = 0; i < engine.inq_n_classes() && c < 0; ++i)
            if (inq_class_component(i) == entry.first)
                c = i;
        ZVirtualGeneralPixelMapComponent* layer = c >= 0 ? out->inq_selection(entry.first) : nullptr;
        if (!layer)
            continue;
        ZIntRect r = entry.second;
        r.intersect(layer->inq_rect());
        if (r.is_empty())
            continue;
        layer->expand_rect_to_level(r, level);
        ZIntRect parts[5];
        ZIntRect covered;
        HeldMap view(layer->request_area(r, level, layer->inq_rect(), parts, covered), false);
        if (!view.map)
            continue;
        for (const ZIntRect& part : parts) {
            if (part.is_empty())
                continue;
            const ZIntRect target = layer->scale_rect_to_level(level, part);
            const int tx = (part.x0 - covered.x0) >> level, ty = (part.y0 - covered.y0) >> level;
            ZIntRect into(tx, ty, tx + target.inq_width(), ty + target.inq_height());
            into.intersect(ZIntRect(0, 0, view.map->inq_width(), view.map->inq_height()));
            if (into.is_empty())
                continue;
            ZGeneralPixelMap sub(*view.map, into);
            if (empty_classes)
                sub.clear();
            else
                engine.render_class_mask(c, level, sub, target);
        }
    }
    return true;
}

void SegmentationOp::map_input_area(int, int&, OutputAreaMap& area)
{
    for (int c = 0; c < engine.inq_n_classes(); ++c)
        if (const int id = inq_class_component(c))
            area.selection_areas.erase(id);
}

void SegmentationOp::handle_parameter_change(Parameter* parameter)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (parameter == &use_horizon) {
        if (in) {
            horizon_area = in->inq_rect();
            engine.mark_refine_area(horizon_area, false);
        }
    } else if (parameter == &horizon_left || parameter == &horizon_right || parameter == &soften_horizon) {
        const QPointF a = horizon_left.inq_value(), b = horizon_right.inq_value();
        ZIntRect box(std::min(int(a.x()), int(b.x())), std::min(int(a.y()), int(b.y())),
                     std::max(int(a.x()), int(b.x())), std::max(int(a.y()), int(b.y())));
        if (in)
            box.inflate(int(soften_horizon.inq_pixels(*in)));
        ZIntRect touched = box;
        if (!horizon_area.is_empty())
            touched.unite(horizon_area);
        horizon_area = box;
        touched.inflate(1);
        engine.mark_refine_area(touched, false);
    } else if (parameter == &sky_edge) {
        ZVirtualGeneralPixelMap* out = inq_output(0);
        const int sky = inq_sky_component();
        if (out && sky != 0)
            if (ZVirtualGeneralPixelMapComponent* layer = out->inq_selection(sky))
                engine.mark_refine_area(layer->inq_rect(), true);
    }
    if (inq_output(0))
        invalidate_output(active_area(engine.inq_refine_area()), -1, -1);
}

// ---- Labels -----------------------------------------------------------------------------------

int SegmentationOp::add_label(int x, int y, const QString& label_type)
{
    OperationNet* net = inq_net();
    if (is_inert() || !net)
        return -1;
    auto* command = new AddLabelCommand(x, y, label_type_from_name(VString(label_type)), this);
    int label = -1;
    {
        MacroScope macro(net, QStringLiteral("Add Label"));
        net->push_command(new UpdateSegmentationOutputCommand(this, false));
        net->push_command(command);
        label = command->inq_label();
        sync_components();
        net->push_command(new UpdateSegmentationOutputCommand(this, true));
    }
    return label;
}

void SegmentationOp::move_label(int label, int x, int y)
{
    OperationNet* net = inq_net();
    if (is_inert() || !net || label < 0 || label >= engine.inq_n_labels())
        return;
    MacroScope macro(net, QStringLiteral("Move Label"));
    net->push_command(new UpdateSegmentationOutputCommand(this, false));
    net->push_command(new MoveLabelCommand(label, x, y, this));
    sync_components();
    net->push_command(new UpdateSegmentationOutputCommand(this, true));
}

void SegmentationOp::remove_label(int label)
{
    OperationNet* net = inq_net();
    if (is_inert() || !net || label < 0 || label >= engine.inq_n_labels())
        return;
    MacroScope macro(net, QStringLiteral("remove Label"));
    net->push_command(new UpdateSegmentationOutputCommand(this, false));
    net->push_command(new DeleteLabelCommand(label, this));
    sync_components();
    net->push_command(new UpdateSegmentationOutputCommand(this, true));
}

int SegmentationOp::start_scribble(int x, int y, int label)
{
    if (is_inert() || !picture || label < 0 || label >= engine.inq_n_labels())
        return 0;
    const int c = engine.start_scribble(x, y, label);
    do_processing_and_update();
    return inq_class_component(c);
}

void SegmentationOp::continue_scribble(int x, int y)
{
    if (is_inert() || !picture || !engine.is_scribbling())
        return;
    engine.continue_scribble(x, y);
    do_processing_and_update();
}

void SegmentationOp::end_scribble()
{
    OperationNet* net = inq_net();
    if (is_inert() || !net || !engine.is_scribbling())
        return;
    net->push_command(new AddScribbleCommand(this));
}

void SegmentationOp::start_edge_scribble()
{
    if (!is_inert() && picture)
        engine.start_edge_scribble();
}

void SegmentationOp::continue_edge_scribble(int x, int y, bool unsoften)
{
    if (is_inert() || !picture)
        return;
    engine.continue_edge_scribble(x, y, unsoften);
    invalidate_output(active_area(engine.inq_refine_area()), -1, -1);
}

void SegmentationOp::end_edge_scribble()
{
    if (is_inert() || !picture)
        return;
    engine.end_edge_scribble();
    invalidate_output(active_area(engine.inq_coarse_area()), -1, -1);
}

void SegmentationOp::start_small_objects_scribble(int x, int y)
{
    if (is_inert() || !picture)
        return;
    engine.start_small_objects_scribble(x, y);
    continue_small_objects_scribble(x, y);
}

void SegmentationOp::continue_small_objects_scribble(int x, int y)
{
    if (is_inert() || !picture)
        return;
    engine.continue_small_objects_scribble(x, y);
    invalidate_output(active_area(engine.inq_refine_area()), -1, -1);
}

void SegmentationOp::set_scribble_radius(double radius)
{
    if (!is_inert())
        engine.set_scribble_radius(radius);
}

int SegmentationOp::inq_label_at(int x, int y) const
{
    return is_inert() || !picture ? -1 : engine.inq_label_at(x, y);
}

int SegmentationOp::inq_component_at(int x, int y) const
{
    const int label = inq_label_at(x, y);
    return label < 0 ? 0 : inq_label_component_id(label);
}

int SegmentationOp::inq_label_component_id(int label) const
{
    if (is_inert() || label < 0 || label >= engine.inq_n_labels())
        return 0;
    return inq_class_component(engine.inq_label_class(label));
}

bool SegmentationOp::inq_label_active(int label) const
{
    return !is_inert() && label >= 0 && label < engine.inq_n_labels() && engine.inq_label_active(label);
}

bool SegmentationOp::inq_label_higlighted(int label, int component_id) const
{
    if (component_id == 0 || is_inert() || label < 0 || label >= engine.inq_n_labels())
        return false;
    for (int c = 0; c < engine.inq_n_classes(); ++c)
        if (inq_class_component(c) == component_id)
            return engine.inq_label_class(label) == c;
    return false;
}

void SegmentationOp::inq_label_pos(int label, int& x, int& y) const
{
    x = y = -1;
    if (is_inert() || label < 0 || label >= engine.inq_n_labels())
        return;
    const ZIntPoint p = engine.inq_label_pos(label);
    x = p.x;
    y = p.y;
}

QString SegmentationOp::inq_label_type(int label) const
{
    if (is_inert() || label < 0 || label >= engine.inq_n_labels())
        return QString();
    return class_name(engine.inq_label_type(label));
}

int SegmentationOp::inq_n_label_classes() const
{
    return is_inert() ? 0 : engine.inq_n_classes();
}

QString SegmentationOp::inq_label_class_name(int class_index) const
{
    return is_inert() ? QString() : inq_kept_class_name(class_index);
}

int SegmentationOp::inq_n_kept_classes() const
{
    return engine.inq_n_classes();
}

QString SegmentationOp::inq_kept_class_name(int class_index) const
{
    if (class_index < 0 || class_index >= engine.inq_n_classes())
        return QString();
    return class_name(engine.inq_class_type(class_index));
}

int SegmentationOp::inq_silhouette_sky_label() const
{
    return is_inert() ? -1 : engine.inq_silhouette_sky_label();
}

int SegmentationOp::inq_tree_sky_label() const
{
    return is_inert() ? -1 : engine.inq_tree_sky_label();
}
