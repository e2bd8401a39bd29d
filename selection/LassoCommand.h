// LassoCommand: the undo step of a canvas side's parts (the lasso's parts,
// the polygon tool's polygons with their modes as kinds). It is the second
// command of a "Change selection" step, after the brush stroke that restores
// the mask, and gives the canvas side the parts it showed before the step
// (undo) or after it (redo), so that the canvas and the mask agree.
//
// It runs on the editor thread and never touches the display there: the
// parts go to it through a queued call on the GUI thread. Once the display
// it was made for is gone the command changes nothing.
#pragma once

#include "operations/core/commands/MergableCommand.h"
#include "selection/LassoPartKind.h"
#include "selection/SelectionCanvasLink.h"

#include <memory>

class LassoCommand : public MergableCommand {
public:
    // before: the display's parts when the step started; side_serial names
    // the display (0: none, the command is inert).
    LassoCommand(std::shared_ptr<SelectionCanvasLink> link, uint64_t side_serial, const LassoParts& parts_before,
                 const LassoKinds& kinds_before);
    ~LassoCommand() override;

    // The parts the display shows once the step is done; the first redo
    // keeps them (the display shows them already).
    void set_after(const LassoParts& parts_after, const LassoKinds& kinds_after);

    void undo() override;
    void redo() override;

    bool is_display_alive() const;
    const LassoParts& inq_parts_before() const { return before_parts; }
    const LassoParts& inq_parts_after() const { return after_parts; }

private:
    void deliver(const LassoParts& parts, const LassoKinds& kinds) const;

    std::weak_ptr<SelectionCanvasLink> link;
    uint64_t side_serial;
    LassoParts before_parts;
    LassoKinds before_kinds;
    LassoParts after_parts;
    LassoKinds after_kinds;
    LassoParts pending_parts;
    LassoKinds pending_kinds;
    bool redone = false;
};
