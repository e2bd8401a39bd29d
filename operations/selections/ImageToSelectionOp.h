// Image to selection: a one-channel picture (input 1) becomes a new named
// selection of another picture (input 0) of the same size. No pixel is
// copied: the new selection is input 1's image layer itself, shared.
#pragma once

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterString.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterString.h"

class MetaImageToSelectionOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaImageToSelectionOp();

    int inq_n_parameters() const override { return 2; }
    const MetaParameter* inq_parameter(int index) const override;
    int inq_n_inputs() const override { return 2; }
    int32_t inq_accepted_input_types(int input) const override { return input == 0 ? 5 : input == 1 ? 1 : 0; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 73; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    bool makes_selection() const override { return true; }
    bool requires_all_inputs() const override { return true; }
    PixelMapOperation* create_operation() override;

    MetaParameterString name_meta;
    MetaParameterComponent id_meta;
};

class ImageToSelectionOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit ImageToSelectionOp(MetaImageToSelectionOp* meta);
    ~ImageToSelectionOp() override;

    bool makes_selection() const override { return true; }
    int inq_selection_component(int) const override { return id.inq_value(); }
    // Input 1 is a picture of its own, not one with input 0's selections.
    bool is_auxiliary_input(int input) const override { return input == 1; }
    Parameter* inq_parameter(int index) override;
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;

    ParameterString* name_parameter() { return &name; }
    ParameterComponent* id_parameter() { return &id; }

private:
    ParameterString name;
    ParameterComponent id;
};
