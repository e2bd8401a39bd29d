// CreateEffectCommand: appends a new, empty effect to the net's list.
#pragma once

#include "operations/core/commands/MergableCommand.h"

#include <QPointer>
#include <QString>

class Effect;
class OperationNet;

class CreateEffectCommand : public MergableCommand {
public:
    CreateEffectCommand(QUndoCommand* parent, OperationNet* net, const QString& effect_name, int type);

    void redo() override;
    void undo() override;

    // The effect of the last redo; null before it, after undo and once that
    // effect has been deleted by a later command.
    Effect* inq_effect() const { return effect.data(); }

private:
    OperationNet* net;
    QString effect_name;
    int type;
    QPointer<Effect> effect;
};
