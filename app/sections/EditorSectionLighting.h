// EditorSectionLighting: the "Lighting" section. It relights the photo as
// an outdoor scene: Make 3D derives depth, heights and normals from the
// labelled selections, Outdoor Render lights the picture from a direction
// with shadow and highlight colours, a cloud-shadow texture (Load Image,
// turned by Rotation) and a softening selection (Combine Selections over
// the objects). A second renderer, not wired here, is the Sky section's
// for its clouds; it follows this section's strength and direction.
//
// The six operations are added in the order Make 3D, Load Image,
// Rotation, Combine Selections, Outdoor Render, Outdoor Render, so that a
// loaded net finds them one after another. The light's direction is
// dragged on the canvas through the section's overlay; the scene model's
// six line points follow the Fixes section's horizon points.
//
// Threads: constructors, build_widget_nodes, set_up_objects,
// rebuild_object_nodes and initialise_horizon run on the editor thread;
// the object itself lives on the GUI thread, where its two slots run.
#pragma once

#include "app/sections/EditorSection.h"
#include "app/sections/SectionChains.h"

#include <QList>
#include <QPointer>
#include <QString>

class CombineSelectionsOp;
class LabelNode;
class LoadImageOp;
class Make3DOp;
class OutdoorRenderOp;
class OverlayLighting;
class RVEPoint;
class RVESliderNode;
class RVEToggleNode;
class RotationOp;

class EditorSectionLighting : public EditorSection {
    Q_OBJECT

public:
    // Adds and wires the section's operations behind input_op.
    EditorSectionLighting(ThreadedOpNetEditor* editor, PixelMapOperation* input_op, QList<RVEPoint*> points);
    // Finds them behind input_op in a loaded net and changes nothing;
    // throws ZException when they are not there.
    EditorSectionLighting(ThreadedOpNetEditor* editor, PixelMapOperation* input_op, QList<RVEPoint*> points, int);
    ~EditorSectionLighting() override;

    Q_INVOKABLE QString inq_name() override;
    PixelMapOperation* inq_output_op() override;
    Q_INVOKABLE Overlay* inq_overlay() override;
    void build_widget_nodes() override;
    void connect_input(PixelMapOperation* source) override;

    // The scene model's objects and sky from the selections of the
    // section's input, then the objects' heights (see
    // LightingChain::set_up_objects for when they are estimated anew).
    void set_up_objects(bool estimate_heights);
    // The further nodes become one softening and one texture slider per
    // object. The nodes they replace stay until take_retired_nodes hands
    // them over (QML may still show them until it hears of the new list).
    void rebuild_object_nodes();
    QList<QObject*> take_retired_nodes();
    void initialise_horizon();
    CombineSelectionsOp* inq_combine_selections_op() const { return chain.soften; }

    const LightingChain& inq_chain() const { return chain; }
    Make3DOp* inq_make3d_op() const { return chain.make3d; }
    OutdoorRenderOp* inq_relight_op() const { return chain.relight; }
    OutdoorRenderOp* inq_cloud_relight_op() const { return chain.cloud_relight; }
    RVESliderNode* inq_strength_node() const { return strength_node; }
    RVEToggleNode* inq_facade_toggle() const { return facade_toggle; }
    LabelNode* inq_buildings_label() const { return buildings_label; }

private slots:
    void main_slider_nonzero_changed(bool nonzero);
    void building_normals_available_changed();

private:
    void bind_points(const QList<RVEPoint*>& points);
    void show_street_rows(bool visible);

    LightingChain chain;
    // The scene model as the GUI thread's slots may read it: the editor
    // deletes its nets at once and its sections later, so a slot queued
    // before then finds the model gone.
    QPointer<Make3DOp> model;
    OverlayLighting* overlay = nullptr;
    RVESliderNode* strength_node = nullptr;
    RVEToggleNode* facade_toggle = nullptr;
    LabelNode* buildings_label = nullptr;
    bool capped_told = false;
    QList<QObject*> retired_nodes;
};
