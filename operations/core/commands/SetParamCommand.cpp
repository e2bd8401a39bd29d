/*
 * Records a parameter's old and new value and writes one or the other through the net. Redo and
 * undo both go through apply, which finds the parameter again from the net and two indices noted
 * at construction. Merging folds a newer command for the same parameter into this one, so a run of
 * changes becomes a single undo step.
 */
#include "operations/core/commands/SetParamCommand.h"

#include "operations/core/parameters/MetaParameter.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/parameters/ParameterApply.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/core/operation/PixelMapOperation.h"

#include <QObject>

#include <typeinfo>

// The parameter must not be null, and the command must be built before the new value is applied,
// since the current value is taken as the old one.
template <typename P, typename T>
SetParamCommand<P, T>::SetParamCommand(P* parameter, T value, QUndoCommand* parent)
    : MergableCommand(parent), new_value(std::move(value)), old_value(parameter->inq_value())
{
    // Without an operation or a net, net stays null and apply does nothing.
    if (PixelMapOperation* op = parameter->inq_operation()) {
        net = op->inq_net();
        if (net)
            operation_index = net->inq_operation_index(op);
        parameter_index = op->inq_parameter_index(parameter);
    }
    // The kind's name for the parameter, not a custom name it may show.
    const MetaParameter* meta = parameter->inq_meta_parameter();
    setText(QObject::tr("Change %1").arg(meta ? meta->inq_name() : QString()));
}

template <typename P, typename T>
SetParamCommand<P, T>::~SetParamCommand() = default;

template <typename P, typename T>
const SetParamCommand<P, T>* SetParamCommand<P, T>::as_same_parameter(const QUndoCommand* other) const
{
    // typeid rather than a cast alone: a command of another instance over
    // the same value type (a switch and an apply switch) must never merge.
    if (!other || typeid(*other) != typeid(*this))
        return nullptr;
    // The types are already known to be identical, so a static cast is enough.
    const auto* same = static_cast<const SetParamCommand*>(other);
    if (same->net != net || same->operation_index != operation_index || same->parameter_index != parameter_index)
        return nullptr;
    return same;
}

template <typename P, typename T>
bool SetParamCommand<P, T>::mergeWith(const QUndoCommand* other)
{
    // All instances return id 1, so Qt's undo stack can offer a command of another value type
    // here; false keeps the two as separate steps.
    const SetParamCommand* same = as_same_parameter(other);
    if (!same)
        return false;
    // Only the new value is taken over. A change from 2 to 5 followed by one from 5 to 9 becomes a
    // change from 2 to 9, and one undo returns to 2.
    new_value = same->new_value;
    return true;
}

template <typename P, typename T>
bool SetParamCommand<P, T>::can_merge_with(const QUndoCommand* other) const
{
    // Makes the same test as mergeWith but leaves this command unchanged.
    return as_same_parameter(other) != nullptr;
}

template <typename P, typename T>
void SetParamCommand<P, T>::redo()
{
    apply(new_value);
}

template <typename P, typename T>
void SetParamCommand<P, T>::undo()
{
    apply(old_value);
}

template <typename P, typename T>
void SetParamCommand<P, T>::apply(const T& value)
{
    if (!net)
        return;
    PixelMapOperation* op = net->inq_operation(operation_index);
    if (!op)
        return;
    // The stack keeps the indices valid; the cast only keeps a broken stack
    // from writing into a parameter of another class.
    auto* parameter = dynamic_cast<P*>(op->inq_parameter(parameter_index));
    if (!parameter)
        return;
    net->apply_parameter_value(parameter, value);
}

// The member bodies are in this file, so a further pair of parameter class and value type needs
// its own line here, or code using it elsewhere won't link.
template class SetParamCommand<ParameterTyped<int>, int>;
template class SetParamCommand<ParameterTyped<float>, float>;
template class SetParamCommand<ParameterTyped<bool>, bool>;
template class SetParamCommand<ParameterApply, bool>;
template class SetParamCommand<ParameterTyped<ZF_Pixel>, ZF_Pixel>;
template class SetParamCommand<ParameterTyped<ZGradientStops>, ZGradientStops>;
template class SetParamCommand<ParameterEnum, int>;
template class SetParamCommand<ParameterComponent, int>;
template class SetParamCommand<ParameterPoint, QPointF>;
template class SetParamCommand<ParameterString, QString>;
