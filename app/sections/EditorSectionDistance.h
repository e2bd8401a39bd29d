// EditorSectionDistance: the section "Depth", which colours the photo by
// distance. The depth selection of the Lighting section's scene model
// ("Depth " + the net's name) becomes a grey image, a gradient map over
// luminosity turns it into a near colour at 0, a mid colour at the mid
// distance and a far colour at 1, and a merge lays that over the picture
// with the Overlay blend at an opacity that starts at 0.
//
// Chain: input -> Selection To Image -> gradient map -> (input 1 of) Merge,
// whose input 0 is the section's input; the merge is the output.
//
// The colour stops are changed on the parameter as it stands
// (GradientStopEditor), so an undo between two changes stays undone.
#pragma once

#include "app/sections/EditorSection.h"
#include "app/sections/SectionChains.h"
#include "operations/core/parameters/MetaParameterTyped.h"

#include <memory>

class GradientMapOp;
class GradientStopEditor;
class MergeOp;
class SelectionMediator;
class SelectionToImageOp;

class EditorSectionDistance : public EditorSection {
    Q_OBJECT

public:
    EditorSectionDistance(ThreadedOpNetEditor* editor, PixelMapOperation* input_op);
    // Binds to the operations of a loaded net; throws ZException when they
    // are not there as this section puts them.
    EditorSectionDistance(ThreadedOpNetEditor* editor, PixelMapOperation* input_op, int);
    ~EditorSectionDistance() override;

    Q_INVOKABLE QString inq_name() override;
    PixelMapOperation* inq_output_op() override;
    void build_widget_nodes() override;
    void connect_input(PixelMapOperation* source) override;

    const DistanceChain& inq_chain() const { return chain; }
    SliderNode* inq_mid_distance_node() const { return mid_distance_node; }
    SelectionMediator* inq_selection_mediator() const { return selection_mediator.get(); }

private slots:
    void colour_0_set(double h, double s, double l);
    void colour_1_set(double h, double s, double l);
    void colour_2_set(double h, double s, double l);
    void set_mid_distance(double dist);

private:
    void make_mediator();

    DistanceChain chain;
    // The stops the section was built or bound with (the nodes' start).
    ZGradientStops colour_stops;
    SliderNode* mid_distance_node = nullptr;
    // Offers the merge's area; no node shows it.
    std::unique_ptr<SelectionMediator> selection_mediator;
    std::unique_ptr<GradientStopEditor> stop_editor;
};
