// SceneProject: a project holding the whole scene, made through the editor.
#include "tools/project-variants/SceneProject.h"

#include "tools/project-variants/DirectNetEditor.h"

#include "app/editor/VistelEditor.h"
#include "app/nodes/ComboNodes.h"
#include "app/nodes/SliderNodes.h"
#include "app/sections/EditorSection.h"
#include "app/sections/EditorSectionSky.h"
#include "app/sections/OverlayMoveAndScale.h"
#include "foundation/errors/ZException.h"
#include "operations/advanced/removal/RemoveObjectOp.h"
#include "selection/MakeSelectionOp.h"

#include <QCoreApplication>
#include <QPainterPath>

#include <memory>

namespace project_variants {

namespace {

// Builds a project by driving a VistelEditor step by step and saving its net. make_scene_project
// loads the photo, waits on the segmentation, adds labels and strokes, then uses the helpers to
// place a sky, move the sliders and apply a preset before the removal and selection stages. Steps
// share the one editor, and a failed step puts its reason in *error and ends the run without
// saving. The section list is refreshed after the labels and again before saving; deferred
// deletions are sent explicitly there, because processEvents does not deliver them without a
// running event loop.
void update_sections(VistelEditor& editor)
{
    editor.pre_update_section_list();
    editor.update_section_list();
    editor.release_retired_objects();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Each slider a third of the way from its value to the end of its range
// further away, so every section stores values other than its defaults.
void move_every_slider(VistelEditor& editor)
{
    for (EditorSection* section : editor.inq_sections(false))
        for (BaseWidgetNode* node : section->inq_main_nodes())
            if (auto* slider = qobject_cast<BaseSliderNode*>(node)) {
                const double low = slider->inq_slider_min();
                const double high = slider->inq_slider_max();
                const double value = slider->inq_slider_value();
                // The end further away is taken, and the upper one on a tie. In a range of 0 to
                // 100, 25 moves to 50, while 80 heads for 0 and stops at about 53.3. A value
                // already at one end moves too, unless the range is empty.
                const double end = high - value >= value - low ? high : low;
                slider->set_slider_value(value + (end - value) / 3.0);
            }
}

bool place_replacement_sky(VistelEditor& editor, QString* error)
{
    // error must not be null in this helper, as every failure writes through it. A section of
    // another class fails the cast and counts as missing.
    auto* sky = qobject_cast<EditorSectionSky*>(editor.find_section(QStringLiteral("Sky"), false));
    if (!sky) {
        *error = QStringLiteral("no Sky section");
        return false;
    }
    // The position of the name in the mediator's values is what the combo is given below; indexOf
    // answers -1 when the name is absent.
    const int index = sky->inq_mediator()->inq_values().indexOf(QStringLiteral("EveningGlow"));
    auto* combo = qobject_cast<MediatedComboNode*>(sky->inq_node(11));
    if (index < 0 || !combo) {
        *error = QStringLiteral("no replacement sky EveningGlow to choose");
        return false;
    }
    combo->set_cur_value(index);
    OverlayMoveAndScale* overlay = sky->inq_move_and_scale_overlay();
    // Checked only after the sky is chosen, so it is the state with the replacement in place that
    // decides.
    if (!overlay || !overlay->is_enabled()) {
        *error = QStringLiteral("the replacement sky cannot be placed");
        return false;
    }
    overlay->start_pan();
    overlay->pan(-25.0, 6.0);
    overlay->end_pan();
    // Two wheel steps, at x 80 and 90, each with a factor of 1.1.
    for (int i = 0; i < 2; ++i)
        overlay->scale(QPointF(80.0 + 10 * i, 40.0), 1.1);
    return true;
}

bool apply_first_preset(VistelEditor& editor, const QString& section_name, QString* error)
{
    EditorSection* section = editor.find_section(section_name, false);
    // The count is tested first so that index 0 below names an existing preset.
    if (!section || section->inq_n_presets() == 0) {
        *error = QStringLiteral("the %1 section has no preset").arg(section_name);
        return false;
    }
    editor.apply_preset(section, 0);
    return true;
}

} // namespace

bool make_scene_project(const QString& photo, const QString& project_path, QString* error)
{
    QString why;
    // Declared before the editor, which is given its address: locals are destroyed in reverse
    // order, so on an early return the editor goes first.
    DirectNetEditor direct;
    auto editor = std::make_unique<VistelEditor>(&direct);
    try {
        // load answers 0 on success, and the source image is checked besides.
        if (editor->load(photo) != 0 || !editor->inq_source_image()) {
            *error = QStringLiteral("the photo %1 gave no picture").arg(photo);
            return false;
        }
        editor->initialise_segmentation();
        if (!editor->is_segmentation_ready()) {
            *error = QStringLiteral("the segmentation is not ready: %1").arg(editor->inq_segmentation_problem());
            return false;
        }
        // All positions below are fractions of the snapshot's size, so they fit any photo.
        const LabelSnapshot s = editor->inq_label_snapshot();
        // For a snapshot of 800 by 600 the sky label lands at (400, 75) and the water label at
        // (266, 525). A negative answer is a refusal, and the second label is not tried after the
        // first was refused.
        if (editor->add_label(s.width / 2, s.height / 8, QStringLiteral("Sky")) < 0 ||
            editor->add_label(s.width / 3, s.height * 7 / 8, QStringLiteral("Water")) < 0) {
            *error = QStringLiteral("the labels were refused");
            return false;
        }
        // At a width of 800 the stroke starts at x 160 and goes on in steps of 40 to 400, at a
        // constant height.
        editor->start_scribble(s.width / 5, s.height / 3, QStringLiteral("Scribble"), 6.0);
        for (int i = 1; i <= 6; ++i)
            editor->continue_scribble(s.width / 5 + i * s.width / 20, s.height / 3);
        editor->end_scribble();
        // Done before the sky is placed, since that looks up a section by name.
        update_sections(*editor);

        // The stroke runs from 0.2 to 0.5 of the width at 0.8 of the height.
        editor->start_lighting_scribble(s.width * 0.2, s.height * 0.8);
        for (int i = 1; i <= 3; ++i)
            editor->continue_lighting_scribble(s.width * (0.2 + 0.1 * i), s.height * 0.8);
        editor->end_lighting_scribble();

        if (!place_replacement_sky(*editor, error))
            return false;
        // The sliders move before the preset is applied, so what the preset sets is set last.
        move_every_slider(*editor);
        if (!apply_first_preset(*editor, QStringLiteral("Style"), error))
            return false;

        RemoveObjectOp* removal = editor->add_removal_stage();
        if (!removal) {
            *error = QStringLiteral("no removal stage");
            return false;
        }
        removal->begin_paint_stroke();
        QPainterPath dab;
        // A disc of radius 20 around the middle of the picture.
        dab.addEllipse(QPointF(s.width / 2.0, s.height / 2.0), 20, 20);
        removal->paint_dab(dab);
        removal->end_paint_stroke();
        MakeSelectionOp* selection = editor->add_selection_stage();
        if (!selection) {
            *error = QStringLiteral("no selection stage");
            return false;
        }
        selection->select_centre();
        update_sections(*editor);
        editor->save_op_net(project_path);
    } catch (const ZException& e) {
        *error = e.inq_description().to_qstring();
        return false;
    }
    // The editor is destroyed while direct still exists, and the deletions it leaves posted are
    // then carried out before returning.
    editor.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return true;
}

} // namespace project_variants
