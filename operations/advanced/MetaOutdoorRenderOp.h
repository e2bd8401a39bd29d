// Outdoor Render, as the registry knows it: relights the scene (input 0)
// from a chosen direction, with a depth or cloud selection ("Depth/Cloud")
// and areas of soft light ("Soften lighting"); "Strength" fades the
// lighting in. Its texts are translated in this class's own context; the
// kind is not listed and sits in no category (its one keyword is empty).
// The operation is relight/OutdoorRenderOp.
#pragma once

#include "foundation/colour/ZPixel.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterTyped.h"

class MetaOutdoorRenderOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaOutdoorRenderOp();
    ~MetaOutdoorRenderOp() override;

    int inq_n_parameters() const override { return 8; }
    const MetaParameter* inq_parameter(int index) const override;
    int inq_n_inputs() const override { return 3; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    bool is_listed() const override { return false; }
    PixelMapOperation* create_operation() override;

    MetaParameterComponent depth_meta;
    MetaParameterTyped<ZF_Pixel> shadows_meta;
    MetaParameterTyped<ZF_Pixel> highlights_meta;
    MetaParameterTyped<float> horizontal_meta;
    MetaParameterTyped<float> vertical_meta;
    MetaParameterTyped<float> shadow_scale_meta;
    MetaParameterTyped<float> strength_meta;
    MetaParameterComponent soften_meta;
};
