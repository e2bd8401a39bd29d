// GeneralSetParamCommand: records a change of any parameter through the
// parameter's own serialisation. It is made before the value changes and
// keeps the old bytes; the changed value is captured at the first undo.
#pragma once

#include "foundation/streams/ZData.h"
#include "operations/core/commands/MergableCommand.h"

class OperationNet;
class Parameter;

class GeneralSetParamCommand : public MergableCommand {
public:
    GeneralSetParamCommand(QUndoCommand* parent, Parameter* parameter);

    void redo() override;
    void undo() override;

private:
    Parameter* find_parameter() const;
    void restore(Parameter* parameter, const ZData& bytes);

    OperationNet* net;
    int op_index;
    int parameter_index;
    ZData old_bytes;
    ZData new_bytes;
    bool captured = false;
};
