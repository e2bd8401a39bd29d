// GroupCommand: the net's grouping command. Its children run as they are
// added while the group is open, so the push that ends the group does not
// run them again. Two groups with the same text whose children merge pair
// by pair merge into one, unless the earlier one's merging has ended: a
// group that brackets a whole drag (a press to its release) takes no later
// group into it, so that separate drags of one slider stay separate steps.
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

    // No later group merges into this one from now on (nor into a group
    // this one merges into).
    void end_merging() { merging_ended = true; }
    bool has_merging_ended() const { return merging_ended; }

private:
    bool ran = false;
    bool merging_ended = false;
};
