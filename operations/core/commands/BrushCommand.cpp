/*
 * Makes a brush stroke undoable by keeping the pixels of one rectangle and exchanging them with
 * the operation's selection. The first redo only copies pixels, so it has to run while its source
 * still holds what undo is to bring back. After that undo and redo make the same swap, and the
 * saved copy holds whichever state the selection does not. The operation is looked up in the net
 * by index on each run, not kept as a pointer.
 */
#include "operations/core/commands/BrushCommand.h"

#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/operation/SelectionMakerLink.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QObject>

#include <utility>

namespace {

// Keeps a container locked for one scope, so that an exception thrown by
// the pixel work never leaves it pinned in memory.
class ContainerLock {
public:
    ContainerLock(PixelMapContainer* container, bool refresh)
        : container(container), map(refresh ? container->lock() : container->lock_without_refresh())
    {
    }
    ~ContainerLock() { container->unlock(); }
    // A copy would unlock the same container a second time.
    ContainerLock(const ContainerLock&) = delete;
    ContainerLock& operator=(const ContainerLock&) = delete;

    ZGeneralPixelMap* inq_map() const { return map; }

private:
    PixelMapContainer* container;
    ZGeneralPixelMap* map;
};

}  // namespace

BrushCommand::BrushCommand(QUndoCommand* parent, PixelMapOperation* op, const ZIntRect& rect, bool notify,
                           bool live_map, const QString& text)
    : MergableCommand(parent),
      net(op ? op->inq_net() : nullptr),
      op_index(net ? net->inq_operation_index(op) : -1),
      rect(rect),
      notify(notify),
      live_map(live_map)
{
    setText(text.isEmpty() ? QObject::tr("Brush stroke") : text);
}

BrushCommand::~BrushCommand() = default;

void BrushCommand::redo()
{
    if (saved)
        swap_pixels();
    else
        save_pixels();
}

// Does nothing when the first redo found no pixels to save; a later redo then tries to save again.
void BrushCommand::undo()
{
    if (saved)
        swap_pixels();
}

void BrushCommand::save_pixels()
{
    PixelMapOperation* op = net && op_index >= 0 ? net->inq_operation(op_index) : nullptr;
    SelectionMakerLink* maker = SelectionMakerLink::of(op);
    if (!maker || rect.inq_width() <= 0 || rect.inq_height() <= 0)
        return;
    PixelMapContainer* selection = maker->inq_selection_container();
    // Declared out here because only the selection branch locks, yet the lock must last until the
    // copy below is done.
    std::unique_ptr<ContainerLock> selection_lock;
    ZGeneralPixelMap* source = nullptr;
    if (live_map) {
        source = maker->inq_live_stroke_map();
    } else if (selection) {
        selection_lock = std::make_unique<ContainerLock>(selection, true);
        source = selection_lock->inq_map();
    }
    if (!source)
        return;
    // The saved pixels take the selection's pixel type (the live map may
    // differ) so that every later swap with the selection is possible.
    const int pixel_type = selection ? selection->inq_pixel_type() : source->inq_pixel_type();
    // The copy is only as large as the stroke: for a 30 x 20 rectangle at (100, 50), selection
    // pixel (100, 50) lands at (0, 0).
    auto copy = std::make_unique<PixelMapContainer>(rect.inq_width(), rect.inq_height(), pixel_type);
    {
        ContainerLock copy_lock(copy.get(), false);
        copy_lock.inq_map()->copy_area(*source, rect, ZIntPoint(0, 0));
    }
    saved = std::move(copy);
}

// Needs saved to be set, which both callers check. Each call reverses the one before, so calls
// must strictly alternate between undo and redo.
void BrushCommand::swap_pixels()
{
    PixelMapOperation* op = net && op_index >= 0 ? net->inq_operation(op_index) : nullptr;
    SelectionMakerLink* maker = SelectionMakerLink::of(op);
    if (!maker)
        return;
    if (PixelMapContainer* selection = maker->inq_selection_container()) {
        ContainerLock selection_lock(selection, false);
        ContainerLock saved_lock(saved.get(), false);
        ZGeneralPixelMap* selection_map = selection_lock.inq_map();
        ZGeneralPixelMap* saved_map = saved_lock.inq_map();
        if (selection_map && saved_map && selection_map->inq_pixel_type() == saved_map->inq_pixel_type())
            saved_map->swap_area(*selection_map, rect, ZIntPoint(0, 0));
    }
    maker->selection_changed(rect, notify);
    // Undo announces the caller's flag, the redo after it true, and so on.
    std::swap(notify, next_notify);
}
