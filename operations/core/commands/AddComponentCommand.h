// AddComponentCommand: adds a named selection component to the net's
// table, under a given id or the net's next free one.
#pragma once

#include "operations/core/commands/MergableCommand.h"

#include <QString>

class OperationNet;

class AddComponentCommand : public MergableCommand {
public:
    // id 0 takes the net's next free id.
    AddComponentCommand(QUndoCommand* parent, OperationNet* net, const QString& component_name, bool flag, int id);

    void redo() override;
    void undo() override;

    // The id the component gets.
    int inq_id() const { return id; }

private:
    OperationNet* net;
    int id;
    QString component_name;
    bool flag;
    int saved_next_id;
};
