// Where an operation shaped on the picture has its canvas items: the outline,
// in level-0 picture pixels (origin top-left, y down), inside which or
// along which a click opens the operation on the canvas. The items exist
// only while the operation is open, so the outline is read from what they
// stand for: a frame's four corners, the handles and their lines, the
// circles of a circle selection, Selective Tone's brush where it first
// shows (the picture's centre). Editor thread, with the editor's lock held:
// it reads the operation's parameters.
#pragma once

#include <QMetaType>
#include <QPainterPath>

class PixelMapOperation;

// An empty path for an operation without canvas items, or one whose items
// stand nowhere yet (no input picture).
QPainterPath canvas_operation_outline(PixelMapOperation* op);

Q_DECLARE_METATYPE(QPainterPath)
