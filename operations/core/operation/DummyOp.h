// DummyOp: shows input 0 unchanged. Its output is always a second handle on
// the input's image, so it costs nothing to compute. Effects use it as their
// output operation, and the net-file reader puts one in place of an
// operation whose kind it cannot create.
#pragma once

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"

class MetaDummyOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    // The registration creates the kind unlisted.
    explicit MetaDummyOp(bool listed = false);

    const MetaParameter* inq_parameter(int index) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override;
    QString inq_name() const override;
    QStringList inq_categories() const override;
    bool passes_effect_mask() const override;
    bool is_listed() const override;
    PixelMapOperation* create_operation() override;

private:
    bool listed;
};

class DummyOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit DummyOp(MetaPixelMapOperation* meta);

    Parameter* inq_parameter(int index) override;
    // Never changes the picture, so the output always passes input 0 through.
    bool has_effect() override;
    void create_outputs(int input, PixelMapOperation* source) override;
    // The pixels are the input's; nothing is ever missing.
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
};
