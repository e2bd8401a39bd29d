// SegmenterMethod: the interface of the selection methods (lasso, smart
// brush, polygon) that a segmenter hosts. A method edits the live mask (the
// operation's mask, not owned) and keeps a reference copy of it, taken at
// construction: the selection as it was before the current drawing.
//
// Editor thread: the pixel work and the undo steps run where the operation
// net is edited. Event coordinates are level-0 picture pixels; an event
// enlarges `changed` (passed in empty) to cover the mask pixels it altered.
#pragma once

#include "foundation/math/ZIntRect.h"
#include "selection/LassoPartKind.h"

#include <memory>

class QGraphicsItem;
class ZGeneralPixelMap;

enum SegmenterMethodType : int { method_lasso = 0, method_brush = 1, method_polygon = 2, method_none = 3 };

class SegmenterMethod {
public:
    explicit SegmenterMethod(ZGeneralPixelMap* mask);
    virtual ~SegmenterMethod();
    SegmenterMethod(const SegmenterMethod&) = delete;
    SegmenterMethod& operator=(const SegmenterMethod&) = delete;

    // Non-null parent: show the method's canvas side under it; null: remove it.
    virtual void create_canvas_items(QGraphicsItem* parent) = 0;
    // The pointer events on the editor thread. A method whose events belong
    // to its canvas display (reached on the GUI thread) leaves these as
    // they are: they change nothing.
    virtual void hover_enter(int, int, ZIntRect&) {}
    virtual void hover_move(int, int, ZIntRect&) {}
    virtual void hover_leave(int, int, ZIntRect&) {}
    virtual void mouse_press(int, int, ZIntRect&) {}
    // started comes in true; a method clears it when the move did not start
    // the selection.
    virtual void mouse_move(int, int, ZIntRect&, bool&) {}
    virtual void mouse_release(int, int, ZIntRect&) {}
    virtual void invert() = 0;
    // The mask was changed from outside (undo or redo of a stroke): the
    // area of the mask is copied into the reference copy.
    virtual void mask_changed(const ZIntRect& area);
    // Undo or redo gave the canvas side these parts back (nothing by
    // default).
    virtual void parts_restored(const LassoParts& parts, const LassoKinds& kinds);

    ZGeneralPixelMap* inq_mask() const { return mask; }
    ZGeneralPixelMap* inq_reference_copy() const { return reference.get(); }

protected:
    ZGeneralPixelMap* mask;
    std::unique_ptr<ZGeneralPixelMap> reference;
};
