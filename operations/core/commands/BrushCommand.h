// BrushCommand: one brush stroke on the selection of a selection maker. It
// is pushed before the stroke is written: the first redo saves the pixels
// under the stroke's rectangle, and every later undo or redo swaps the
// saved pixels with the selection's.
#pragma once

#include "foundation/math/ZIntRect.h"
#include "operations/core/commands/MergableCommand.h"

#include <QString>

#include <memory>

class OperationNet;
class PixelMapContainer;
class PixelMapOperation;

class BrushCommand : public MergableCommand {
public:
    // op is a selection maker. An empty text gives the default one.
    BrushCommand(QUndoCommand* parent, PixelMapOperation* op, const ZIntRect& rect, bool notify, bool live_map,
                 const QString& text);
    ~BrushCommand() override;

    void redo() override;
    void undo() override;

    // The pixels not currently in the selection (before the stroke after
    // undo, the stroke after redo); null before the first redo.
    PixelMapContainer* inq_saved() const { return saved.get(); }

private:
    void save_pixels();
    void swap_pixels();

    OperationNet* net;
    int op_index;
    ZIntRect rect;
    std::unique_ptr<PixelMapContainer> saved;
    bool notify;
    bool next_notify = true;
    bool live_map;
};
