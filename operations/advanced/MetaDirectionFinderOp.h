// Direction Finder, as the registry knows it: makes two maps (outputs 0
// and 1) of the direction of the picture's texture in x and y, scaled by
// "Scale".
#pragma once

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/parameters/MetaParameterTyped.h"

class MetaDirectionFinderOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaDirectionFinderOp();
    ~MetaDirectionFinderOp() override;

    int inq_n_parameters() const override { return 1; }
    const MetaParameter* inq_parameter(int index) const override;
    int32_t inq_accepted_input_types(int) const override { return 4; }
    int inq_n_outputs() const override { return 2; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 75; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    QString inq_description() const override;
    PixelMapOperation* create_operation() override;

    MetaParameterTyped<float> scale_meta;
};
