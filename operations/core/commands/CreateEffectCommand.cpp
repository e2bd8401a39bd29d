#include "operations/core/commands/CreateEffectCommand.h"

#include "operations/core/net/Effect.h"
#include "operations/core/net/OperationNet.h"

#include <QObject>

CreateEffectCommand::CreateEffectCommand(QUndoCommand* parent, OperationNet* net, const QString& effect_name,
                                         int type)
    : MergableCommand(parent), net(net), effect_name(effect_name), type(type)
{
    setText(QObject::tr("Add %1").arg(effect_name));
}

void CreateEffectCommand::redo()
{
    if (!net)
        return;
    effect = new Effect(effect_name, nullptr, nullptr, type);
    net->append_effect(effect);
}

void CreateEffectCommand::undo()
{
    // Every later change has been undone, so the effect this command made is
    // normally the last one of the list; when something outside the undo
    // history appended another, the command still takes only its own.
    if (net && net->inq_n_effects() > 0) {
        const int own = effect ? net->inq_effect_index(effect.data()) : -1;
        delete net->take_effect(own >= 0 ? own : net->inq_n_effects() - 1);
    }
    effect = nullptr;
}
