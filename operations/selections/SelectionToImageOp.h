// Selection to image: one selection of a colour picture becomes a
// one-channel picture, so that other operations can blur, tone or otherwise
// treat it as an image. No pixel is copied: the output's image is the
// selection layer itself, shared.
#pragma once

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/ParameterComponent.h"

class MetaSelectionToImageOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaSelectionToImageOp();

    int inq_n_parameters() const override { return 1; }
    const MetaParameter* inq_parameter(int index) const override { return index == 0 ? &selection_meta : nullptr; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 72; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    PixelMapOperation* create_operation() override;

    MetaParameterComponent selection_meta;
};

class SelectionToImageOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit SelectionToImageOp(MetaSelectionToImageOp* meta);

    Parameter* inq_parameter(int index) override { return index == 0 ? &selection : nullptr; }
    ParameterComponent* inq_area_parameter() override { return &selection; }
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;

    ParameterComponent* selection_parameter() { return &selection; }

private:
    ParameterComponent selection;
};
