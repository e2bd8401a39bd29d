// HSV Color Match, as the registry knows it: two pictures in (the target,
// then the colour source), "Copy colors from" and "Copy colors to" naming
// selections of each, and the three Fades; the legacy amounts of older
// records carry into the Fades and are never listed.
#pragma once

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterTyped.h"

class MetaHSVColourMatchOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaHSVColourMatchOp();
    ~MetaHSVColourMatchOp() override;

    int inq_n_parameters() const override { return 5; }
    const MetaParameter* inq_parameter(int index) const override;
    int inq_n_inputs() const override { return 2; }
    int32_t inq_accepted_input_types(int) const override { return 4; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 38; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    bool has_colour_source_input() const override { return true; }
    PixelMapOperation* create_operation() override;

    MetaParameterComponent source_area_meta;
    MetaParameterComponent target_area_meta;
    // Amounts of records written before the Fades (brightness, hue,
    // saturation); never listed.
    MetaParameterTyped<float> legacy_meta[3];
    // "Fade brightness", "Fade hue", "Fade saturation".
    MetaParameterTyped<float> fade_meta[3];
};
