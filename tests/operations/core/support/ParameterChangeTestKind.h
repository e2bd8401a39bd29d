// The net test adjust kind with a colour gradient parameter added (index
// gradient), so that every parameter class has a place, and a hook on the
// user's changes that a test can fill in (crop-like kinds change a second
// parameter from there).
#pragma once

#include "tests/operations/core/support/NetTestKinds.h"

#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <QColor>

#include <functional>

class ParameterChangeTestOp;

class MetaParameterChangeTestOp : public MetaNetTestAdjustOp {
public:
    static constexpr int gradient = MetaNetTestAdjustOp::n_parameters;

    MetaParameterChangeTestOp() : gradient_meta(QStringLiteral("Gradient"), QString())
    {
        gradient_meta.set_default_value(ZGradientStops{{0.0, QColor(0, 0, 0)}, {1.0, QColor(255, 255, 255)}});
    }

    int inq_n_parameters() const override { return gradient + 1; }
    const MetaParameter* inq_parameter(int index) const override
    {
        return index == gradient ? &gradient_meta : MetaNetTestAdjustOp::inq_parameter(index);
    }
    PixelMapOperation* create_operation() override;

    MetaParameterTyped<ZGradientStops> gradient_meta;
};

class ParameterChangeTestOp : public NetTestAdjustOp {
public:
    explicit ParameterChangeTestOp(MetaParameterChangeTestOp* meta)
        : NetTestAdjustOp(meta), gradient_parameter(1, &meta->gradient_meta, this)
    {
    }

    Parameter* inq_parameter(int index) override
    {
        return index == MetaParameterChangeTestOp::gradient ? &gradient_parameter
                                                            : NetTestAdjustOp::inq_parameter(index);
    }
    void parameter_set_by_user(Parameter* parameter) override
    {
        ++n_set_by_user;
        last_set_by_user = parameter;
        if (on_set_by_user)
            on_set_by_user(parameter);
    }

    ParameterTyped<ZGradientStops>* gradient() { return &gradient_parameter; }

    std::function<void(Parameter*)> on_set_by_user;
    int n_set_by_user = 0;
    Parameter* last_set_by_user = nullptr;

private:
    ParameterTyped<ZGradientStops> gradient_parameter;
};

inline PixelMapOperation* MetaParameterChangeTestOp::create_operation()
{
    return new ParameterChangeTestOp(this);
}
