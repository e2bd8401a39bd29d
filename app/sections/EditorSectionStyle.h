// EditorSectionStyle: the "Style" section. Three looks, each starting at
// strength 0 and raised by its own slider:
// - depth of field: the depth selection of the Lighting section's scene
//   model ("Depth " + the net's name) becomes a grey image, a gradient map
//   turns each depth into its distance from a sharp band (placed by "Focus
//   Distance" and "Sharp Range"), and that distance, made a selection,
//   limits the Depth Of Field blur;
// - black and white or sepia: a gradient map over luminosity through three
//   tone colours, sparing the selection chosen in "Exclude";
// - a vignette: a radial gradient from transparent to an outer colour.
//
// Chain: input -> Selection To Image -> focus map -> RGB split -> (input 1
// of) Image To Selection, whose input 0 is the section's input -> Depth Of
// Field -> black-and-white map -> vignette (the output). The operations are
// added in that order, so a loaded net finds them one after another.
//
// The gradients are changed stop by stop on the parameter as it stands
// (GradientStopEditor), so an undo between two colour picks stays undone.
#pragma once

#include "app/sections/EditorSection.h"
#include "app/sections/SectionChains.h"
#include "operations/core/parameters/MetaParameterTyped.h"

#include <memory>

class ChannelSplitOp;
class DepthOfFieldOp;
class GradientMapOp;
class GradientOp;
class GradientStopEditor;
class ImageToSelectionOp;
class SelectionMediator;
class SelectionToImageOp;

class EditorSectionStyle : public EditorSection {
    Q_OBJECT

public:
    EditorSectionStyle(ThreadedOpNetEditor* editor, PixelMapOperation* input_op);
    // Binds to the operations of a loaded net; throws ZException when they
    // are not there as this section puts them.
    EditorSectionStyle(ThreadedOpNetEditor* editor, PixelMapOperation* input_op, int);
    ~EditorSectionStyle() override;

    Q_INVOKABLE QString inq_name() override;
    PixelMapOperation* inq_output_op() override;
    void build_widget_nodes() override;
    void connect_input(PixelMapOperation* source) override;

    const StyleChain& inq_chain() const { return chain; }
    SliderNode* inq_focus_distance_node() const { return focus_distance_node; }
    SliderNode* inq_sharp_range_node() const { return sharp_range_node; }
    SelectionMediator* inq_selection_mediator() const { return selection_mediator.get(); }
    // The focus map's band as the section last set it.
    ZGradientStops inq_depth_stops() const { return depth_stops; }

private slots:
    void vignette_colour_set(double h, double s, double l);
    void black_and_white_colour_0_set(double h, double s, double l);
    void black_and_white_colour_1_set(double h, double s, double l);
    void black_and_white_colour_2_set(double h, double s, double l);
    void focus_params_changed();
    void calc_depth_stops(double distance, double focus);
    void calc_depth_params(double* distance, double* focus);

private:
    void make_helpers();

    StyleChain chain;
    SliderNode* focus_distance_node = nullptr;
    SliderNode* sharp_range_node = nullptr;
    ZGradientStops depth_stops;
    std::unique_ptr<SelectionMediator> selection_mediator;
    // Live on the thread that made the section (the editor thread).
    std::unique_ptr<GradientStopEditor> depth_editor;
    std::unique_ptr<GradientStopEditor> black_and_white_editor;
    std::unique_ptr<GradientStopEditor> vignette_editor;
};
