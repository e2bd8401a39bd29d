// CopyPMOFromNetCommand: takes an operation out of another net (such as a
// secondary net) into a destination net, leaving a fresh copy of it (same
// kind, parameters, data and effect, but no inputs) at its old place in the
// other net. Undo deletes the taken operation from the destination after
// writing it into a memory snapshot; later redos re-create it from there.
// The copy stays in the other net for the command's whole life.
#pragma once

#include "foundation/streams/ZData.h"
#include "operations/core/commands/MergableCommand.h"

#include <QPointer>

class OperationNet;
class PixelMapOperation;

class CopyPMOFromNetCommand : public MergableCommand {
public:
    CopyPMOFromNetCommand(QUndoCommand* parent, OperationNet* destination, PixelMapOperation* op);
    ~CopyPMOFromNetCommand() override;

    void redo() override;
    void undo() override;

    // The operation left in the source net by the first redo; null before.
    PixelMapOperation* inq_copy() const;
    int inq_destination_index() const { return destination_index; }
    const ZData& inq_snapshot() const { return snapshot; }

private:
    QPointer<OperationNet> destination;
    QPointer<OperationNet> source;
    int source_index;
    int destination_index = -1;
    ZData snapshot;
    QPointer<PixelMapOperation> copy;
};
