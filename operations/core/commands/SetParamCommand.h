// SetParamCommand<P,T>: the undo command of one parameter change. P is the
// parameter class, T its value type; the ten instances are built in
// SetParamCommand.cpp (see the list at the end).
//
// The command names its parameter by position (net, operation index,
// parameter index) and never by pointer: other commands of the same stack
// delete and re-create operations, always at the same index. Applying a
// value goes through the net's direct setter, so an unchanged value costs
// nothing and a change raises parameters_changed under the net's rule.
//
// Consecutive changes of the same parameter merge: the first old value
// stays, the last new value wins.
#pragma once

#include "operations/core/commands/MergableCommand.h"
#include "operations/core/parameters/MetaParameterTyped.h"

#include <QPointF>
#include <QString>

class OperationNet;
class ParameterApply;
class ParameterComponent;
class ParameterEnum;
class ParameterPoint;
class ParameterString;
template <typename T>
class ParameterTyped;

template <typename P, typename T>
class SetParamCommand : public MergableCommand {
public:
    // Records the parameter's current value as the old one. For a point the
    // values are pixels of the parameter's reference picture.
    SetParamCommand(P* parameter, T new_value, QUndoCommand* parent);
    ~SetParamCommand() override;

    void undo() override;
    void redo() override;
    int id() const override { return 1; }
    bool mergeWith(const QUndoCommand* other) override;
    bool can_merge_with(const QUndoCommand* other) const override;

    OperationNet* inq_net() const { return net; }
    int inq_operation_index() const { return operation_index; }
    int inq_parameter_index() const { return parameter_index; }
    const T& inq_new_value() const { return new_value; }
    const T& inq_old_value() const { return old_value; }

private:
    // The same instance (not merely a related one) for the same parameter.
    const SetParamCommand* as_same_parameter(const QUndoCommand* other) const;
    void apply(const T& value);

    OperationNet* net = nullptr;
    int operation_index = -1;
    int parameter_index = -1;
    T new_value;
    T old_value;
};

extern template class SetParamCommand<ParameterTyped<int>, int>;
extern template class SetParamCommand<ParameterTyped<float>, float>;
extern template class SetParamCommand<ParameterTyped<bool>, bool>;
extern template class SetParamCommand<ParameterApply, bool>;
extern template class SetParamCommand<ParameterTyped<ZF_Pixel>, ZF_Pixel>;
extern template class SetParamCommand<ParameterTyped<ZGradientStops>, ZGradientStops>;
extern template class SetParamCommand<ParameterEnum, int>;
extern template class SetParamCommand<ParameterComponent, int>;
extern template class SetParamCommand<ParameterPoint, QPointF>;
extern template class SetParamCommand<ParameterString, QString>;
