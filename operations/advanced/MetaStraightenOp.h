// Straighten, as the registry knows it: levels the picture by a horizon
// line and makes two lines vertical, once "Active" is switched on. The
// points are fractions of the picture (y down) whose handles may be
// dragged outside it. The operation is StraightenOp.
#pragma once

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/parameters/MetaParameterApply.h"
#include "operations/core/parameters/MetaParameterPoint.h"

class MetaStraightenOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaStraightenOp();
    ~MetaStraightenOp() override;

    int inq_n_parameters() const override { return 7; }
    // 0-5 the six points; any other index, negative ones included, "Active".
    const MetaParameter* inq_parameter(int index) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 80; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    bool passes_effect_mask() const override { return true; }
    PixelMapOperation* create_operation() override;

    MetaParameterPoint horizon_left_meta;
    MetaParameterPoint horizon_right_meta;
    MetaParameterPoint left_bottom_meta;
    MetaParameterPoint left_top_meta;
    MetaParameterPoint right_bottom_meta;
    MetaParameterPoint right_top_meta;
    MetaParameterApply active_meta;
};
