// RemoveObjectCommand: one undo step of object removal. The areas are no
// parameters, so the step keeps them whole: the first redo (run by the push,
// before the gesture changes anything) stores the areas as they are; every
// later undo or redo swaps the stored areas with the operation's current
// ones. The command finds its operation by its place in the net, so it
// survives the operation being deleted and made again by other undo steps;
// an entry that is missing or of another kind is left alone.
//
// Threads: the editor thread, like the net's undo stack.
#pragma once

#include <QByteArray>
#include <QUndoCommand>

class OperationNet;
class RemoveObjectOp;

class RemoveObjectCommand : public QUndoCommand {
public:
    explicit RemoveObjectCommand(RemoveObjectOp* op);
    ~RemoveObjectCommand() override;

    void redo() override;
    void undo() override;

    // The stored areas, empty before the first redo.
    const QByteArray& inq_snapshot() const { return snapshot; }

private:
    void swap();

    OperationNet* net;
    int op_index;
    QByteArray snapshot;
};
