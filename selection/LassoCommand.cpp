/*
 * Undoes and redoes a lasso edit by handing a complete set of parts and kinds to the method at
 * once and to the display through a queued call. The link is held weakly and the display is known
 * by its serial, so both do nothing once that display is gone or replaced. set_after must come
 * before the first redo, which takes over the pending state.
 */
#include "selection/LassoCommand.h"

#include "selection/MakeSelectionOp.h"
#include "selection/SelectionCanvasSide.h"

#include <QMetaObject>
#include <QPointer>

LassoCommand::LassoCommand(std::shared_ptr<SelectionCanvasLink> shared, uint64_t side_serial,
                           const LassoParts& parts_before, const LassoKinds& kinds_before)
    : link(shared), side_serial(side_serial), before_parts(parts_before), before_kinds(kinds_before)
{
}

LassoCommand::~LassoCommand() = default;

void LassoCommand::set_after(const LassoParts& parts_after, const LassoKinds& kinds_after)
{
    pending_parts = parts_after;
    pending_kinds = kinds_after;
}

bool LassoCommand::is_display_alive() const
{
    std::shared_ptr<SelectionCanvasLink> shared = link.lock();
    if (!shared || side_serial == 0)
        return false;
    std::lock_guard<std::recursive_mutex> guard(shared->mutex);
    return shared->side && shared->side_serial == side_serial;
}

void LassoCommand::redo()
{
    if (!is_display_alive())
        return;
    // The first redo only stores the after state and delivers nothing; later ones replay it. A
    // set_after call made after this has no effect on what redo delivers.
    if (!redone) {
        redone = true;
        after_parts = pending_parts;
        after_kinds = pending_kinds;
        pending_parts.clear();
        pending_kinds.clear();
        return;
    }
    deliver(after_parts, after_kinds);
}

void LassoCommand::undo()
{
    if (!is_display_alive())
        return;
    deliver(before_parts, before_kinds);
}

void LassoCommand::deliver(const LassoParts& parts, const LassoKinds& kinds) const
{
    std::shared_ptr<SelectionCanvasLink> shared = link.lock();
    if (!shared)
        return;
    // Under the lock the display cannot be deleted: its destructor takes it
    // first. The call runs on the display's thread; a display deleted before
    // then takes its queued calls with it.
    std::lock_guard<std::recursive_mutex> guard(shared->mutex);
    SelectionCanvasSide* display = shared->side;
    // Checked again because is_display_alive released the lock, and the display may have been
    // replaced since.
    if (!display || shared->side_serial != side_serial)
        return;
    // The method (on this, the editor thread) follows at once.
    if (shared->owner)
        shared->owner->parts_restored(parts, kinds);
    QPointer<SelectionCanvasSide> target(display);
    QMetaObject::invokeMethod(
        display,
        [target, parts, kinds] {
            if (target)
                target->restore_parts(parts, kinds);
        },
        Qt::QueuedConnection);
}
