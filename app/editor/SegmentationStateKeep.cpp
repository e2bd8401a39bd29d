/*
 * Writes the segmentation's state to memory and reads it straight back into the same engine, at
 * redo or at undo as the command's flag says. The scope pushes the redo command when it opens and
 * the undo command when it closes. Undo runs steps backwards, so the closing command comes first
 * there, just as the opening one does on redo.
 */
#include "app/editor/SegmentationStateKeep.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/commands/GroupCommand.h"
#include "operations/core/net/OperationNet.h"
#include "scene/segmentation/SegmentationOp.h"

#include <QDebug>

SegmentationStateKeepCommand::SegmentationStateKeepCommand(OperationNet* net, bool on_redo)
    : QUndoCommand(net ? net->inq_open_group() : nullptr), net(net), on_redo(on_redo)
{
    setText(QStringLiteral("Keep segmentation"));
}

void SegmentationStateKeepCommand::redo()
{
    if (on_redo)
        keep_state(net);
}

void SegmentationStateKeepCommand::undo()
{
    if (!on_redo)
        keep_state(net);
}

bool SegmentationStateKeepCommand::keep_state(OperationNet* net)
{
    if (!net)
        return false;
    SegmentationOp* segmentation = nullptr;
    // Takes the first segmentation found. A failed cast leaves the pointer null, so a net without
    // one ends the loop with null.
    for (PixelMapOperation* op : net->inq_operations())
        if ((segmentation = qobject_cast<SegmentationOp*>(op)))
            break;
    if (!segmentation || segmentation->is_inert())
        return false;
    SimpleSegmentation& engine = segmentation->inq_engine();
    ZData record;
    {
        // The writer's scope ends before a reader opens the same record.
        ZWMemory out(record);
        if (!engine.write_state(out))
            return false;
    }
    ZRMemory in(record);
    if (!engine.read_state(in)) {
        qDebug("The segmentation's state record did not read back; it starts afresh");
        return false;
    }
    return true;
}

SegmentationKeepScope::SegmentationKeepScope(OperationNet* net) : net(net)
{
    if (net)
        net->push_command(new SegmentationStateKeepCommand(net, true));
}

SegmentationKeepScope::~SegmentationKeepScope()
{
    if (net)
        net->push_command(new SegmentationStateKeepCommand(net, false));
}
