// Keeps the segmentation's labels, scribbles and superpixels while a stage
// behind the picture dummy (object removal, a drawn selection) is added or
// taken away. Moving the segmentation's input makes it start afresh on the
// new picture, unless its own state record was read back into it just
// before: then the next picture keeps what the record holds.
//
// SegmentationKeepScope brackets such a change inside its undo macro on the
// main net: it pushes one step that reads the record back on redo before
// the change, and one that does so on undo before the change is undone.
#pragma once

#include <QUndoCommand>

class OperationNet;

class SegmentationStateKeepCommand : public QUndoCommand {
public:
    // on_redo: reads the record back when redone, else when undone.
    SegmentationStateKeepCommand(OperationNet* net, bool on_redo);
    void redo() override;
    void undo() override;
    // Reads the state record of the net's segmentation back into it; false
    // when there is none, it is inert, or the record did not read.
    static bool keep_state(OperationNet* net);

private:
    OperationNet* net;
    bool on_redo;
};

class SegmentationKeepScope {
public:
    explicit SegmentationKeepScope(OperationNet* net);
    ~SegmentationKeepScope();
    SegmentationKeepScope(const SegmentationKeepScope&) = delete;
    SegmentationKeepScope& operator=(const SegmentationKeepScope&) = delete;

private:
    OperationNet* net;
};
