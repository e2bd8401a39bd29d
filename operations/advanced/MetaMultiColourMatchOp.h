// Multi Color Match, as the registry knows it: recolours the target
// (input 0) by pairing its colours with colours sampled from the source
// (input 1), within "Copy colors from" and "Copy colors to". "Noise
// Reduction" smooths the matched colours; "Opacity" mixes the result with
// the picture. The operation is in colourmatch/MultiColourMatchOp.h.
#pragma once

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterTyped.h"

class MetaMultiColourMatchOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaMultiColourMatchOp();
    ~MetaMultiColourMatchOp() override;

    int inq_n_parameters() const override { return 4; }
    const MetaParameter* inq_parameter(int index) const override;
    int inq_n_inputs() const override { return 2; }
    int32_t inq_accepted_input_types(int) const override { return 4; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 82; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    bool has_colour_source_input() const override { return true; }
    PixelMapOperation* create_operation() override;

    MetaParameterComponent source_area_meta;
    MetaParameterComponent target_area_meta;
    MetaParameterTyped<float> noise_reduction_meta;
    MetaParameterTyped<float> opacity_meta;
};
