// CopyPMOCommand: appends to the net a copy of one of its operations, with
// the same parameters, data, effect and input connections. A copy of an
// operation that makes a named selection makes its own: it gets a new
// selection id and the name numbered on ("Sky" gives "Sky 2"), entered in
// the net's table by the command itself, so that removing the copy or
// undoing the command never touches the original's entry.
#pragma once

#include "operations/core/commands/MergableCommand.h"

#include <QString>

class OperationNet;
class PixelMapOperation;

class CopyPMOCommand : public MergableCommand {
public:
    CopyPMOCommand(QUndoCommand* parent, OperationNet* net, PixelMapOperation* op);

    void redo() override;
    void undo() override;

    // The copy; null before the first redo and after undo.
    PixelMapOperation* inq_copy() const;

private:
    OperationNet* net;
    int source_index;
    int copy_index = -1;
    // The copy's own selection, chosen at the first redo and kept for the
    // later ones (0: the original makes no named selection).
    int copy_selection_id = 0;
    QString copy_selection_name;
    int saved_next_id = 0;
};
