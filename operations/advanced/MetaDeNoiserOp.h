// De Noiser, as the registry knows it: non-local-means noise removal of one
// picture. Its computations are slow enough that the kind starts with an
// estimate of 0.001 per pixel, so the first one is predicted before any
// has been measured.
#pragma once

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/parameters/MetaParameterTyped.h"

class MetaDeNoiserOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaDeNoiserOp();
    ~MetaDeNoiserOp() override;

    int inq_n_parameters() const override { return 5; }
    const MetaParameter* inq_parameter(int index) const override;
    int32_t inq_accepted_input_types(int) const override { return 4; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    QString inq_description() const override;
    PixelMapOperation* create_operation() override;

    MetaParameterTyped<int> search_radius_meta;
    MetaParameterTyped<int> filter_size_meta;
    MetaParameterTyped<float> luminance_meta;
    MetaParameterTyped<float> chrominance_meta;
    MetaParameterTyped<float> falloff_meta;
};
