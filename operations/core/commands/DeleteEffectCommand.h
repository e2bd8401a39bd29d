// DeleteEffectCommand: removes an effect from the net's list and deletes
// it; undo rebuilds it from what was saved at construction.
#pragma once

#include "foundation/math/ZIntPoint.h"
#include "operations/core/commands/MergableCommand.h"

#include <QPointer>
#include <QString>
#include <QVector>

class Effect;
class OperationNet;

class DeleteEffectCommand : public MergableCommand {
public:
    DeleteEffectCommand(QUndoCommand* parent, OperationNet* net, Effect* effect, int index);

    void redo() override;
    void undo() override;

private:
    OperationNet* net;
    int index;
    QString display_name;
    int type;
    QPointer<OperationNet> input_net;
    int input_index = -1;
    QPointer<OperationNet> output_net;
    int output_index = -1;
    ZIntPoint input_sentinel;
    ZIntPoint output_sentinel;
    // Operations of the net that belonged to the effect when it was
    // deleted; they are released meanwhile and given back to the rebuilt
    // effect by undo.
    QVector<int> owned_indices;
};
