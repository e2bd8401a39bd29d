// Selection visualiser: shows one selection of a picture in one of seven
// ways: a red, green or blue tint, the picture against a black or a white
// background, the bare mask, or a dashed black-and-white outline. "Opacity"
// mixes the view with the plain picture.
#pragma once

#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterEnum.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterTyped.h"

// Describes the operation and its three parameters and creates instances of it. It is kept out of
// listings by is_listed() and its hidden category.
class MetaSelectionVisualiserOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaSelectionVisualiserOp();

    // Must match the cases in both inq_parameter() methods, which answer indices 0 .. 2.
    int inq_n_parameters() const override { return 3; }
    const MetaParameter* inq_parameter(int index) const override;
    int32_t inq_accepted_input_types(int) const override { return 4; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Selection Visualiser"); }
    QStringList inq_categories() const override;
    bool is_listed() const override { return false; }
    PixelMapOperation* create_operation() override;

    // Public because the constructor of SelectionVisualiserOp ties its own parameters to these
    // three.
    MetaParameterTyped<float> opacity_meta;
    MetaParameterEnum type_meta;
    MetaParameterComponent selection_meta;
};

// The ways of showing a selection, in "Visualisation type" order.
namespace VisualisationType {
// The values are also the indices of the entries in type_meta, so the two lists must change
// together. The three tints must stay the lowest, since view_value() recognises a tint by Type
// being at most blue_overlay.
constexpr int red_overlay = 0;
constexpr int green_overlay = 1;
constexpr int blue_overlay = 2;
constexpr int black_background = 3;
constexpr int white_background = 4;
constexpr int only_mask = 5;
// Drawn by show_dashed_edge() instead of the row loops that serve types 0 .. 5.
constexpr int dashed_edge = 6;
} // namespace VisualisationType

// The part of the kernel that does not depend on the channel depth, so the operation can set
// opacity and type through one pointer for 8-bit and 16-bit pictures.
class SelectionVisualiserInternal : public PMOInternal {
public:
    // Weights out of 256 of the plain picture and of the view.
    void set_opacity(float x);
    // Takes the value unchecked; apply_to_region() writes nothing for a type it does not know.
    void set_type(int t) { type = t; }
    int inq_type() const { return type; }
    int inq_image_weight() const { return image_weight; }
    int inq_overlay_weight() const { return overlay_weight; }

protected:
    int type = 0;
    // The defaults show the view alone: with weights 0 and 256, (view x 256) >> 8 gives the view
    // value back exactly.
    int image_weight = 0;
    int overlay_weight = 256;
};

// The kernel for channels of type T. The layout is fixed when it is built, so a picture or
// selection with other channel counts needs a new kernel, while opacity and type may change
// between runs.
template <class T>
class SelectionVisualiserInternalTyped : public SelectionVisualiserInternal {
public:
    // Channel codes: 3 for four channels, 1 for one.
    SelectionVisualiserInternalTyped(int image_code, int selection_code, float opacity);
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;

    // 256 x the image's code + the selection's: 771, 769, 259 or 257.
    int inq_layout() const { return layout; }

private:
    // Type is one of 0 .. 5 and known at compile time; the method picks the width of the
    // arithmetic from the two weights.
    template <int Type>
    void show(const ZGeneralPixelMap* image, const ZIntRect& image_rect, const ZGeneralPixelMap* mask,
              const ZIntRect& mask_rect, ZGeneralPixelMap* out, const ZIntPoint& out_pos) const;
    void show_dashed_edge(const ZGeneralPixelMap* image, const ZIntRect& image_rect, const ZGeneralPixelMap* mask,
                          const ZIntRect& mask_rect, ZGeneralPixelMap* out, const ZIntPoint& out_pos,
                          const ZIntPoint& level_pos) const;

    int layout;
};

// The operation on one picture. It makes and owns the kernel, supplies picture and selection layer
// as its two inputs, and translates areas between output and input.
class SelectionVisualiserOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit SelectionVisualiserOp(MetaSelectionVisualiserOp* meta);
    ~SelectionVisualiserOp() override;

    // These are the kernel's inputs: the picture and the selection, which is taken from the same
    // picture.
    int inq_n_inputs() const override { return 2; }
    PixelMapContainerBase* inq_input_pixel_map(int input, int level, ZIntRect& covered) override;
    Parameter* inq_parameter(int index) override;
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;
    void expand_request(ZIntRect& rect, int level, int input) override;

    // Give access to the operation's own parameters; they stay members of the operation and end
    // with it.
    ParameterTyped<float>* opacity_parameter() { return &opacity; }
    ParameterEnum* type_parameter() { return &type; }
    ParameterComponent* selection_parameter() { return &selection; }

private:
    void invalidate_whole();

    ParameterTyped<float> opacity;
    ParameterEnum type;
    ParameterComponent selection;
    // Owned here, made in create_outputs() and deleted there or in the destructor. Null while
    // there is no picture or no valid selection.
    SelectionVisualiserInternal* kernel = nullptr;
};
