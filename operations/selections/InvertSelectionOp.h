// Invert selection: adds to a picture a new selection that is the inverse of
// one of its selections (every value v becomes full - v). The picture and its
// other selections pass through. The new selection is named "not " and the
// inverted selection's name unless the user named it otherwise.
#pragma once

#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterString.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterString.h"

class MetaInvertSelectionOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaInvertSelectionOp();

    // Must match the indices that both inq_parameter methods answer, 0 to 2.
    int inq_n_parameters() const override { return 3; }
    const MetaParameter* inq_parameter(int index) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 74; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    bool makes_selection() const override { return true; }
    PixelMapOperation* create_operation() override;

    MetaParameterString name_meta;
    // Which selection of the input to invert; create_outputs replaces a value that the input does
    // not contain.
    MetaParameterComponent selection_meta;
    // The number of the selection made here, kept out of copies between nets so that two
    // operations do not share one component.
    MetaParameterComponent id_meta;
};

// A base without a sample type, through which the operation holds and deletes either kernel.
class InvertSelectionInternal : public PMOInternal {};

// T is the type of one selection value, uint8_t or uint16_t; a selection has one such value per
// pixel.
template <class T>
class InvertSelectionInternalTyped : public InvertSelectionInternal {
public:
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;
};

// Owns its kernel and the component registered under id. Both are set up in create_outputs, so
// compute_area can do nothing useful before that has succeeded.
class InvertSelectionOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit InvertSelectionOp(MetaInvertSelectionOp* meta);
    ~InvertSelectionOp() override;

    // Returns the layer of the selection being inverted, which makes the kernel's input one
    // channel wide.
    PixelMapContainerBase* inq_input_pixel_map(int input, int level, ZIntRect& covered) override;
    // Returns the layer of the selection numbered id, so the kernel writes there and not into the
    // picture.
    PixelMapContainerBase* request_output_area(int output, const ZIntRect& area, int level, const ZIntRect& limit,
                                               ZIntRect missing[5], ZIntRect& covered) override;
    bool makes_selection() const override { return true; }
    int inq_selection_component(int) const override { return id.inq_value(); }
    Parameter* inq_parameter(int index) override;
    ParameterComponent* inq_area_parameter() override { return &selection; }
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;

    ParameterString* name_parameter() { return &name; }
    ParameterComponent* selection_parameter() { return &selection; }
    ParameterComponent* id_parameter() { return &id; }

private:
    ParameterString name;
    ParameterComponent selection;
    // 0 until a component is registered; the renaming and the destructor both test for that.
    ParameterComponent id;
    // Owned. Null until create_outputs first meets an input with selections, then replaced for
    // each new output and deleted in the destructor.
    InvertSelectionInternal* kernel = nullptr;
};
