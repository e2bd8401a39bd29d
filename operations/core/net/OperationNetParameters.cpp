// The typed parameter entries of the net: each change becomes an undo
// command (one step of its own unless the caller collects commands in a
// group or macro), and the direct setters those commands apply.
#include "operations/core/net/OperationNet.h"

#include "operations/core/commands/GroupCommand.h"
#include "operations/core/parameters/MetaParameter.h"
#include "operations/core/net/OperationNetGuards.h"
#include "operations/core/parameters/ParameterApply.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/commands/SetParamCommand.h"

#include <cmath>

namespace {

QString meta_name(const Parameter* parameter)
{
    const MetaParameter* meta = parameter->inq_meta_parameter();
    return meta ? meta->inq_name() : QString();
}

template <typename P, typename T>
void push_parameter_change(OperationNet* net, P* parameter, const T& value)
{
    const bool own_macro = !net->inq_open_group() && net->inq_macro_depth() <= 0;
    // The guard also closes the macro (rolling its step back) when the
    // command or the operation's hook throws.
    NetMacroGuard macro(net, OperationNet::tr("Change %1").arg(meta_name(parameter)), own_macro);
    QUndoCommand* parent = net->inq_open_group();
    net->push_command(new SetParamCommand<P, T>(parameter, value, parent));
    // The kind may answer with changes of its own through these entries;
    // they land in the same step.
    if (PixelMapOperation* op = parameter->inq_operation())
        op->parameter_set_by_user(parameter);
    macro.end();
}

bool same_point(const QPointF& a, double x, double y)
{
    return std::fabs(a.x() - x) <= 1e-12 && std::fabs(a.y() - y) <= 1e-12;
}

}  // namespace

// ---- Entries --------------------------------------------------------------------------------
// A null parameter (a gap in an operation's parameter list, looked up by
// index) is ignored by every entry and setter.

void OperationNet::set_parameter(ParameterTyped<int>* parameter, int value)
{
    if (!parameter || parameter->inq_value() == value)
        return;
    push_parameter_change(this, parameter, value);
}

void OperationNet::set_parameter(ParameterTyped<float>* parameter, float value)
{
    if (!parameter)
        return;
    // Exact on purpose: a slider step below any tolerance is still a step,
    // and a NaN never counts as the value already there.
    if (parameter->inq_value() == value)
        return;
    push_parameter_change(this, parameter, value);
}

void OperationNet::set_parameter(ParameterTyped<ZGradientStops>* parameter, const ZGradientStops& value)
{
    // Stops the parameter would keep as they are make no undo step.
    if (!parameter || parameter->holds(value))
        return;
    push_parameter_change(this, parameter, value);
}

void OperationNet::set_parameter(ParameterTyped<ZF_Pixel>* parameter, const ZF_Pixel& value)
{
    if (!parameter || !(parameter->inq_value() != value))
        return;
    push_parameter_change(this, parameter, value);
}

void OperationNet::set_parameter(ParameterTyped<bool>* parameter, bool value)
{
    if (!parameter || parameter->inq_value() == value)
        return;
    push_parameter_change(this, parameter, value);
}

void OperationNet::set_parameter(ParameterApply* parameter, bool value)
{
    if (!parameter || parameter->inq_value() == value)
        return;
    push_parameter_change(this, parameter, value);
}

void OperationNet::set_parameter(ParameterComponent* parameter, int id)
{
    if (!parameter || parameter->inq_value() == id)
        return;
    push_parameter_change(this, parameter, id);
}

void OperationNet::set_parameter(ParameterEnum* parameter, int item)
{
    if (!parameter || parameter->inq_value() == item)
        return;
    push_parameter_change(this, parameter, item);
}

void OperationNet::set_parameter(ParameterPoint* parameter, double x, double y, bool force)
{
    if (!parameter)
        return;
    if (!force && same_point(parameter->inq_value(), x, y))
        return;
    push_parameter_change(this, parameter, QPointF(x, y));
}

void OperationNet::set_parameter(ParameterString* parameter, const QString& value)
{
    if (!parameter || parameter->inq_value() == value)
        return;
    push_parameter_change(this, parameter, value);
}

// ---- Direct setters -------------------------------------------------------------------------
// Each class's set_value applies that class's equality and notifies only
// for a real change, which is exactly when the net must hear of it.

void OperationNet::apply_parameter_value(ParameterTyped<int>* parameter, int value)
{
    if (parameter && parameter->set_value(value))
        raise_parameters_changed();
}

void OperationNet::apply_parameter_value(ParameterTyped<float>* parameter, float value)
{
    if (parameter && parameter->set_value(value))
        raise_parameters_changed();
}

void OperationNet::apply_parameter_value(ParameterTyped<ZGradientStops>* parameter, const ZGradientStops& value)
{
    if (parameter && parameter->set_value(value))
        raise_parameters_changed();
}

void OperationNet::apply_parameter_value(ParameterTyped<ZF_Pixel>* parameter, const ZF_Pixel& value)
{
    if (parameter && parameter->set_value(value))
        raise_parameters_changed();
}

void OperationNet::apply_parameter_value(ParameterTyped<bool>* parameter, bool value)
{
    if (parameter && parameter->set_value(value))
        raise_parameters_changed();
}

void OperationNet::apply_parameter_value(ParameterApply* parameter, bool value)
{
    if (parameter && parameter->set_value(value))
        raise_parameters_changed();
}

void OperationNet::apply_parameter_value(ParameterComponent* parameter, int id)
{
    if (parameter && parameter->set_value(id))
        raise_parameters_changed();
}

void OperationNet::apply_parameter_value(ParameterEnum* parameter, int item)
{
    if (parameter && parameter->set_value(item))
        raise_parameters_changed();
}

void OperationNet::apply_parameter_value(ParameterPoint* parameter, const QPointF& value)
{
    if (parameter && parameter->set_value(value.x(), value.y()))
        raise_parameters_changed();
}

void OperationNet::apply_parameter_value(ParameterString* parameter, const QString& value)
{
    if (parameter && parameter->set_value(value))
        raise_parameters_changed();
}

void OperationNet::apply_switch_value(ParameterTyped<bool>* parameter, bool value)
{
    if (!parameter || !parameter->set_value(value))
        return;
    raise_parameters_changed();
    if (PixelMapOperation* op = parameter->inq_operation())
        op->parameter_set_by_user(parameter);
}
