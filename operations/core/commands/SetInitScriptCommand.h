// SetInitScriptCommand: replaces an operation's init script. Redo and undo
// are the same exchange of the operation's text with the held one.
#pragma once

#include "operations/core/commands/MergableCommand.h"

#include <QString>

class OperationNet;
class PixelMapOperation;

class SetInitScriptCommand : public MergableCommand {
public:
    SetInitScriptCommand(QUndoCommand* parent, PixelMapOperation* op, const QString& script);

    void redo() override;
    void undo() override;

private:
    void exchange();

    OperationNet* net;
    int op_index;
    QString script;
};
