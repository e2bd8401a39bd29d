#include "operations/core/commands/GroupCommand.h"

GroupCommand::GroupCommand(const QString& text, QUndoCommand* parent) : MergableCommand(text, parent) {}

QString GroupCommand::inq_hidden_child_text()
{
    return QStringLiteral("Internal error: delete command should always be in a macro, so this shouldn't be seen");
}

void GroupCommand::redo()
{
    // The children already ran one by one while the group was open; only a
    // redo after an undo has to run them again.
    if (ran)
        QUndoCommand::redo();
    ran = true;
}

void GroupCommand::undo()
{
    QUndoCommand::undo();
}

bool GroupCommand::can_merge_with(const QUndoCommand* other) const
{
    const auto* group = dynamic_cast<const GroupCommand*>(other);
    if (merging_ended || !group || group == this || group->childCount() != childCount() || group->text() != text())
        return false;
    for (int i = 0; i < childCount(); ++i) {
        const auto* mine = dynamic_cast<const MergableCommand*>(child(i));
        const auto* theirs = dynamic_cast<const MergableCommand*>(group->child(i));
        if (!mine || !theirs || !mine->can_merge_with(theirs))
            return false;
    }
    return true;
}

bool GroupCommand::mergeWith(const QUndoCommand* other)
{
    if (!can_merge_with(other))
        return false;
    const auto* group = static_cast<const GroupCommand*>(other);
    bool merged = true;
    for (int i = 0; i < childCount(); ++i)
        merged = const_cast<QUndoCommand*>(child(i))->mergeWith(group->child(i));
    // A drag merged into this step ends it as its release ended the drag.
    if (group->merging_ended)
        merging_ended = true;
    return merged;
}
