// GroupCommand: the net's grouping command. Its children run as they are
// added while the group is open, so the push that ends the group does not
// run them again. Two groups with the same text whose children merge pair
// by pair merge into one.
#pragma once

#include "operations/core/commands/MergableCommand.h"

#include <QString>

class GroupCommand : public MergableCommand {
public:
    static constexpr int group_id = 2;

    explicit GroupCommand(const QString& text, QUndoCommand* parent = nullptr);

    // The text of the commands that only ever run inside a group or macro,
    // whose own text is what the user sees.
    static QString inq_hidden_child_text();

    void redo() override;
    void undo() override;
    int id() const override { return group_id; }
    bool mergeWith(const QUndoCommand* other) override;
    bool can_merge_with(const QUndoCommand* other) const override;

    bool has_run() const { return ran; }

private:
    bool ran = false;
};
