// SetInputCommand: connects one input of an operation to an output of
// another (or disconnects it). The two may live in different nets, so each
// net is held guarded.
#pragma once

#include "operations/core/commands/MergableCommand.h"

#include <QPointer>

class OperationNet;
class PixelMapOperation;

class SetInputCommand : public MergableCommand {
public:
    // source null disconnects the input.
    SetInputCommand(QUndoCommand* parent, PixelMapOperation* consumer, PixelMapOperation* source, int input,
                    int source_output);

    void redo() override;
    void undo() override;

private:
    QPointer<OperationNet> consumer_net;
    int consumer_index;
    QPointer<OperationNet> source_net;
    int source_index;
    QPointer<OperationNet> old_source_net;
    int old_source_index;
    int input;
    int source_output;
    int old_source_output;
};
