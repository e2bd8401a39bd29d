// The section list of the editor: the task sections strung between the
// segmentation's chain start and the end of the "Edits" effect, each
// present twice -- the main section in the main net, which QML shows, and
// its twin in the Parallel net, on which preset previews are rendered. Index
// i of preview_sections is always the twin of index i of main_sections:
//   0 Fixes, 1 Lighting, 2.. one section per labelled class (in the
//   segmentation's class order), then Depth, Style, Whole Picture, Global.
//
// Class sections are matched to the classes by component id wherever they
// stand, so a class that gains a component before others gets a new pair
// at its place while every other pair keeps its operations and settings.
// Pairs that go leave both lists at once but are deleted only after QML
// was told of the new list (release_retired_objects).
#include "app/editor/VistelEditor.h"

#include "app/editor/PresetPreviewImageProvider.h"
#include "app/sections/EditorSection.h"
#include "app/sections/EditorSectionDistance.h"
#include "app/sections/EditorSectionFixes.h"
#include "app/sections/EditorSectionGeneric.h"
#include "app/sections/EditorSectionGlobal.h"
#include "app/sections/EditorSectionLighting.h"
#include "app/sections/EditorSectionSky.h"
#include "app/nodes/SliderNodes.h"
#include "app/sections/EditorSectionStyle.h"
#include "app/sections/RVEPoint.h"
#include "app/sections/SectionBindingError.h"
#include "operations/recolour/SwatchOp.h"
#include "operations/advanced/StraightenOp.h"
#include "operations/blur/NoiseControlOp.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/notify/ImagingCore.h"
#include "operations/core/net/SecondaryOperationNet.h"
#include "operations/core/net/ThreadedOpNetEditor.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/advanced/relight/OutdoorRenderOp.h"
#include "operations/selections/CombineSelectionsOp.h"
#include "scene/make3d/Make3DOp.h"
#include "scene/segmentation/SegmentationOp.h"

#include <QMetaObject>
#include <QThread>
#include <QMutexLocker>
#include <QUndoStack>

#include <algorithm>
#include <memory>

namespace {

// The four sections after the class sections.
constexpr int n_tail_sections = 4;

} // namespace

void VistelEditor::build_head_pairs(bool binding, int& position, PixelMapOperation*& main_output,
                                    PixelMapOperation*& preview_output)
{
    {
        auto twin = std::make_unique<EditorSectionFixes>(editor_interface, preview_output);
        std::unique_ptr<EditorSectionFixes> section(binding ? new EditorSectionFixes(editor_interface, main_output, 0)
                                                            : new EditorSectionFixes(editor_interface, main_output));
        fixes_twin = twin.get();
        fixes_section = section.get();
        insert_section_pair(position, section.release(), main_output, twin.release(), preview_output);
    }
    {
        auto twin = std::make_unique<EditorSectionLighting>(editor_interface, preview_output, fixes_twin->inq_points());
        const QList<RVEPoint*>& points = fixes_section->inq_points();
        std::unique_ptr<EditorSectionLighting> section(
            binding ? new EditorSectionLighting(editor_interface, main_output, points, 0)
                    : new EditorSectionLighting(editor_interface, main_output, points));
        lighting_twin = twin.get();
        lighting_section = section.get();
        insert_section_pair(position, section.release(), main_output, twin.release(), preview_output);
    }
    const QList<RVEPoint*>& horizon = fixes_section->inq_points();
    if (horizon.size() >= 2 && segmentation_op) {
        horizon[0]->bind_parameter(segmentation_op->horizon_left_parameter());
        horizon[1]->bind_parameter(segmentation_op->horizon_right_parameter());
    }
}

void VistelEditor::build_class_pair(bool binding, int c, int component, int& position,
                                    PixelMapOperation*& main_output, PixelMapOperation*& preview_output)
{
    const QString name = segmentation_op->inq_kept_class_name(c);
    if (name == QLatin1String("Sky") && lighting_section && lighting_twin) {
        // Inside the Lighting chain of the same net, after its nodes exist.
        PixelMapOperation* relight = lighting_section->inq_relight_op();
        PixelMapOperation* soften = lighting_section->inq_combine_selections_op();
        PixelMapOperation* cloud = lighting_section->inq_cloud_relight_op();
        BaseSliderNode* strength = lighting_section->inq_strength_node();
        std::unique_ptr<EditorSectionSky> section;
        if (!binding) {
            section.reset(new EditorSectionSky(editor_interface, segmentation_op, main_output, component, relight,
                                               soften, cloud, strength));
        } else {
            // A project saved while the sky had a Generic section keeps it.
            try {
                section.reset(new EditorSectionSky(editor_interface, segmentation_op, main_output, component, relight,
                                                   soften, cloud, strength, 0));
            } catch (const SectionBindingError&) {
                if (!find_consumer<SwatchOp>(main_output, 0, 0))
                    throw;
            }
        }
        if (section) {
            auto twin = std::make_unique<EditorSectionSky>(
                editor_interface, segmentation_op, preview_output, component, lighting_twin->inq_relight_op(),
                lighting_twin->inq_combine_selections_op(), lighting_twin->inq_cloud_relight_op(),
                lighting_twin->inq_strength_node());
            insert_section_pair(position, section.release(), main_output, twin.release(), preview_output);
            return;
        }
    }
    auto twin = std::make_unique<EditorSectionGeneric>(name, editor_interface, preview_output, component);
    std::unique_ptr<EditorSectionGeneric> section(
        binding ? new EditorSectionGeneric(name, editor_interface, main_output, component, 0)
                : new EditorSectionGeneric(name, editor_interface, main_output, component));
    insert_section_pair(position, section.release(), main_output, twin.release(), preview_output);
}

void VistelEditor::build_tail_pairs(bool binding, int& position, PixelMapOperation*& main_output,
                                    PixelMapOperation*& preview_output)
{
    {
        auto twin = std::make_unique<EditorSectionDistance>(editor_interface, preview_output);
        std::unique_ptr<EditorSectionDistance> section(binding ? new EditorSectionDistance(editor_interface, main_output, 0)
                                                : new EditorSectionDistance(editor_interface, main_output));
        distance_twin = twin.get();
        distance_section = section.get();
        insert_section_pair(position, section.release(), main_output, twin.release(), preview_output);
    }
    {
        auto twin = std::make_unique<EditorSectionStyle>(editor_interface, preview_output);
        std::unique_ptr<EditorSectionStyle> section(binding ? new EditorSectionStyle(editor_interface, main_output, 0)
                                                : new EditorSectionStyle(editor_interface, main_output));
        style_twin = twin.get();
        style_section = section.get();
        insert_section_pair(position, section.release(), main_output, twin.release(), preview_output);
    }
    {
        auto twin = std::make_unique<EditorSectionPicture>(editor_interface, preview_output);
        std::unique_ptr<EditorSectionPicture> section(binding ? new EditorSectionPicture(editor_interface, main_output, 0)
                                                : new EditorSectionPicture(editor_interface, main_output));
        picture_twin = twin.get();
        picture_section = section.get();
        insert_section_pair(position, section.release(), main_output, twin.release(), preview_output);
    }
    {
        auto twin = std::make_unique<EditorSectionGlobal>(editor_interface, preview_output);
        auto section = std::make_unique<EditorSectionGlobal>(editor_interface, main_output);
        global_twin = twin.get();
        global_section = section.get();
        insert_section_pair(position, section.release(), main_output, twin.release(), preview_output);
    }
}

void VistelEditor::connect_chain_ends(PixelMapOperation* main_output, PixelMapOperation* preview_output)
{
    if (main_chain_end && main_output && main_chain_end->inq_input_source(0) != main_output)
        main_net->set_input(main_chain_end, main_output, 0, 0);
    if (preview_chain_end && preview_output && preview_chain_end->inq_input_source(0) != preview_output)
        parallel_net->set_input(preview_chain_end, preview_output, 0, 0);
}

void VistelEditor::pre_update_section_list()
{
    {
        // The lists change under section_mutex, step by step.
        QMutexLocker editor_lock(&editor_mutex);
        if (!fixes_section && main_chain_start && preview_chain_start && segmentation_op) {
            const bool had_changes = !main_net->inq_undo_stack()->isClean();
            int position = 0;
            PixelMapOperation* main_output = main_chain_start;
            PixelMapOperation* preview_output = preview_chain_start;
            build_head_pairs(false, position, main_output, preview_output);
            connect_chain_ends(main_output, preview_output);
            lighting_section->set_up_objects(true);
            lighting_twin->set_up_objects(true);
            RVEPoint::leading_op = lighting_section->inq_make3d_op();
            lighting_section->initialise_horizon();
            spread_initial_horizon();
            lighting_model = lighting_section->inq_make3d_op();
            forget_main_undo_history(had_changes);
        }
    }
    emit horizon_points_initialised();
}

void VistelEditor::spread_initial_horizon()
{
    // The points follow a change of the scene model only while it leads,
    // and they hear of it on the GUI thread, after the section list has
    // made the straighten operation lead again: the new horizon would be
    // dropped and the Fixes lines would stay where the straighten
    // operation starts them. It is handed on here instead.
    Make3DOp* model = lighting_section ? lighting_section->inq_make3d_op() : nullptr;
    if (!model || !fixes_section)
        return;
    const QList<RVEPoint*> none;
    const QList<RVEPoint*>& points = fixes_section->inq_points();
    const QList<RVEPoint*>& twin_points = fixes_twin ? fixes_twin->inq_points() : none;
    const int n = std::min(model->inq_n_line_points(), int(points.size()));
    for (int i = 0; i < n; ++i) {
        const QPointF at = model->inq_line_point_parameter(unsigned(i))->inq_value();
        for (const QList<RVEPoint*>* list : {&points, &twin_points}) {
            RVEPoint* point = i < list->size() ? (*list)[i] : nullptr;
            if (!point)
                continue;
            for (ParameterPoint* parameter : point->inq_parameters())
                if (parameter->inq_value() != at)
                    editor_interface->set_parameter_from_any_thread(parameter, at.x(), at.y());
        }
    }
}

int VistelEditor::class_section_end() const
{
    return int(main_sections.size()) - (picture_section ? n_tail_sections : 0);
}

void VistelEditor::remove_section_pair(int position)
{
    EditorSection* section;
    EditorSection* twin;
    {
        QMutexLocker section_lock(&section_mutex);
        section = main_sections.takeAt(position);
        twin = preview_sections.takeAt(position);
        retired_objects.append(section);
        retired_objects.append(twin);
    }
    section->remove_ops();
    twin->remove_ops();
}

void VistelEditor::move_section_pair(int from, int to)
{
    QMutexLocker section_lock(&section_mutex);
    main_sections.move(from, to);
    preview_sections.move(from, to);
}

void VistelEditor::update_section_list()
{
    update_section_list(true);
}

void VistelEditor::update_section_list(bool estimate_heights)
{
    QMutexLocker editor_lock(&editor_mutex);
    if (!fixes_section || !lighting_section || !segmentation_op)
        return;
    RVEPoint::leading_op = fixes_section->inq_straighten();
    const bool had_changes = !main_net->inq_undo_stack()->isClean();
    main_net->begin_macro(QStringLiteral("Update sections"));
    bool recorded = false;
    bool removed = false;
    {
        struct MacroEnd {
            OperationNet* net;
            bool& recorded;
            ~MacroEnd() { recorded = net->end_macro(); }
        } macro_end{main_net, recorded};

        PixelMapOperation* main_output = lighting_section->inq_output_op();
        PixelMapOperation* preview_output = lighting_twin->inq_output_op();
        int position = 2;
        lighting_section->set_up_objects(estimate_heights);
        lighting_twin->set_up_objects(estimate_heights);

        // A segmentation without its data keeps the classes it read, and
        // with them their sections.
        const int n_classes = segmentation_op->inq_n_kept_classes();
        for (int c = 0; c < n_classes; ++c) {
            const int component = segmentation_op->inq_class_component(c);
            if (component == 0 || !is_section_class(segmentation_op->inq_kept_class_name(c)))
                continue;
            int found = -1;
            for (int i = 2; i < class_section_end(); ++i)
                if (main_sections[i]->inq_component_id() == component) {
                    found = i;
                    break;
                }
            if (found < 0) {
                build_class_pair(false, c, component, position, main_output, preview_output);
                continue;
            }
            if (found != position)
                move_section_pair(found, position);
            EditorSection* section = main_sections[position];
            EditorSection* twin = preview_sections[position];
            if (section->inq_input_op() != main_output)
                section->set_input_op(main_output);
            if (twin->inq_input_op() != preview_output)
                twin->set_input_op(preview_output);
            main_output = section->inq_output_op();
            preview_output = twin->inq_output_op();
            ++position;
        }
        while (position < class_section_end()) {
            remove_section_pair(position);
            removed = true;
        }

        if (!picture_section) {
            build_tail_pairs(false, position, main_output, preview_output);
        } else {
            if (distance_section->inq_input_op() != main_output)
                distance_section->set_input_op(main_output);
            if (distance_twin->inq_input_op() != preview_output)
                distance_twin->set_input_op(preview_output);
            main_output = global_section->inq_output_op();
            preview_output = global_twin->inq_output_op();
        }
        connect_chain_ends(main_output, preview_output);
    }
    if (recorded)
        forget_main_undo_history(had_changes);
    lighting_section->rebuild_object_nodes();
    // Recorded preview requests may name a section that left the lists (no
    // section lock is held here: the provider's lock comes first).
    if (removed)
        PresetPreviewImageProvider::clear_requests();
    // The twins were made with their initial values: they follow the main
    // sections (a loaded project's, a kept pair's) before the next preview.
    preview_net_stale = true;
    previews_held = false;
}

void VistelEditor::bind_loaded_sections()
{
    // The caller holds editor_mutex. A project saved before the Edit step
    // was opened holds no sections: they are made when it is.
    if (!main_chain_start || !find_consumer<NoiseControlOp>(main_chain_start, 0, 0))
        return;
    int position = 0;
    PixelMapOperation* main_output = main_chain_start;
    PixelMapOperation* preview_output = preview_chain_start;
    build_head_pairs(true, position, main_output, preview_output);
    // The heights were saved with the picture they gave: estimated anew
    // from the photo's selections as they are now computed (the level held,
    // a stage edited since the last estimate), they would give another.
    lighting_section->set_up_objects(false);
    lighting_twin->set_up_objects(false);
    lighting_model = lighting_section->inq_make3d_op();
    // Without the segmentation's data the classes are those of the state
    // read: their sections are bound as saved and stay so (their components
    // are empty, so they change nothing until the data is back).
    const int n_classes = segmentation_op->inq_n_kept_classes();
    QStringList kept;
    for (int c = 0; c < n_classes; ++c) {
        const int component = segmentation_op->inq_class_component(c);
        const QString name = segmentation_op->inq_kept_class_name(c);
        if (component == 0 || !is_section_class(name))
            continue;
        build_class_pair(true, c, component, position, main_output, preview_output);
        kept << name;
    }
    build_tail_pairs(true, position, main_output, preview_output);
    if (segmentation_op->is_inert() && !kept.isEmpty())
        imaging_core.notify_user_message(
            tr("Without the scene labels, the sections %1 keep their settings but change nothing in the photo.")
                .arg(kept.join(QStringLiteral(", "))),
            false, this);
}

void VistelEditor::release_retired_objects()
{
    QList<QPointer<QObject>> retired;
    {
        QMutexLocker section_lock(&section_mutex);
        retired.swap(retired_objects);
        if (lighting_section)
            for (QObject* node : lighting_section->take_retired_nodes())
                retired.append(node);
    }
    // Queued behind whatever the GUI thread was told before, so QML has let
    // go of them by the time they are deleted.
    for (const QPointer<QObject>& object : retired)
        if (object)
            QMetaObject::invokeMethod(object.data(), "deleteLater", Qt::QueuedConnection);
}

void VistelEditor::sync_twin_wiring()
{
    const QList<EditorSection*> main_list = inq_sections(false);
    const QList<EditorSection*> twin_list = inq_sections(true);
    for (int i = 0; i < main_list.size() && i < twin_list.size(); ++i) {
        const QList<PixelMapOperation*> mine = main_list[i]->inq_op_list();
        const QList<PixelMapOperation*> theirs = twin_list[i]->inq_op_list();
        for (int j = 0; j < mine.size() && j < theirs.size(); ++j) {
            PixelMapOperation* op = mine[j];
            for (int k = 0; k < op->inq_max_n_inputs(); ++k) {
                const int m = mine.indexOf(op->inq_input_source(k));
                if (m < 0 || m >= theirs.size())
                    continue;
                const int o = op->inq_input_source_output(k);
                if (theirs[j]->inq_input_source(k) != theirs[m] || theirs[j]->inq_input_source_output(k) != o)
                    theirs[j]->inq_net()->set_input(theirs[j], theirs[m], k, o);
            }
        }
    }
}

