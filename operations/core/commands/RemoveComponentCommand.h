// RemoveComponentCommand: removes a named selection component from the
// net's table; undo puts it back with its flag.
#pragma once

#include "operations/core/commands/MergableCommand.h"

#include <QString>

class OperationNet;

class RemoveComponentCommand : public MergableCommand {
public:
    RemoveComponentCommand(QUndoCommand* parent, OperationNet* net, const QString& component_name, int id);

    void redo() override;
    void undo() override;

private:
    OperationNet* net;
    int id;
    QString component_name;
    bool flag;
};
