// Quantiser, as the registry knows it: splits a picture into 2 to 8 areas
// ("Areas") by shade, one output per area, drawn as one of four styles.
#pragma once

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/parameters/MetaParameterEnum.h"
#include "operations/core/parameters/MetaParameterTyped.h"

class MetaQuantiserOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaQuantiserOp();
    ~MetaQuantiserOp() override;

    int inq_n_parameters() const override { return 4; }
    const MetaParameter* inq_parameter(int index) const override;
    int32_t inq_accepted_input_types(int) const override { return 4; }
    int inq_n_outputs() const override { return 8; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 75; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    QString inq_description() const override;
    PixelMapOperation* create_operation() override;

    // Both enumerations are named "Method": the first separates the areas,
    // the second says how they are drawn.
    MetaParameterEnum separation_meta;
    MetaParameterTyped<int> areas_meta;
    MetaParameterTyped<float> area_tweak_meta;
    MetaParameterEnum output_meta;
};
