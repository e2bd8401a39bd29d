// MergableCommand: the base of every undo command of the program. Besides
// QUndoCommand's merging on the stack it can say whether it would merge
// with another command without merging, which groups use to merge child by
// child.
#pragma once

#include <QString>
#include <QUndoCommand>

class MergableCommand : public QUndoCommand {
public:
    explicit MergableCommand(QUndoCommand* parent = nullptr) : QUndoCommand(parent) {}
    MergableCommand(const QString& text, QUndoCommand* parent) : QUndoCommand(text, parent) {}

    virtual bool can_merge_with(const QUndoCommand* other) const
    {
        (void)other;
        return false;
    }
};
