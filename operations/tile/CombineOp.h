// 3 Way Combine: changes a background picture (input 0) by the relation
// between two further pictures (inputs 1 and 2) of the same depth: adds the
// change from the first to the second ("Replace"), scales by their ratio
// ("Replace ratio"), adds both as mid-grey-centred difference pictures
// ("Merge differences"), or takes the darkest or lightest of the three
// ("Minimum", "Maximum"). The result is blended over the background at an
// "Opacity", optionally only inside a selection ("Area") that input 0 or
// input 1 holds.
#pragma once

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterEnum.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/tile/CombineInternal.h"

#include <memory>

class MetaCombineOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaCombineOp();

    int inq_n_parameters() const override { return 3; }
    const MetaParameter* inq_parameter(int index) const override;
    int inq_n_inputs() const override { return 3; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 42; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    bool requires_all_inputs() const override { return true; }
    PixelMapOperation* create_operation() override;

    MetaParameterComponent area_meta;
    MetaParameterTyped<float> opacity_meta;
    MetaParameterEnum combine_type_meta;
};

class CombineOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit CombineOp(MetaCombineOp* meta);
    ~CombineOp() override;

    // 3, and 4 while the Area is set.
    int inq_n_inputs() const override;
    // 0 the background, 1 and 2 the two references, 3 the Area mask from the
    // input that holds it (none while neither does).
    PixelMapContainerBase* inq_input_pixel_map(int input, int level, ZIntRect& covered) override;
    Parameter* inq_parameter(int index) override;
    ParameterComponent* inq_area_parameter() override { return &area; }
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    void check_components() override;
    void create_kernel() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;

    // -1 (no Area, or no input holds it), 0 or 1.
    int inq_area_input() const { return area_input; }
    CombineInternal* inq_kernel() const { return kernel.get(); }
    ParameterComponent* area_parameter() { return &area; }
    ParameterTyped<float>* opacity_parameter() { return &opacity; }
    ParameterEnum* combine_type_parameter() { return &combine_type; }

private:
    void locate_area_input();
    bool inputs_fit() const;

    ParameterComponent area;
    ParameterTyped<float> opacity;
    ParameterEnum combine_type;
    std::unique_ptr<CombineInternal> kernel;
    int area_input = -1;
};
