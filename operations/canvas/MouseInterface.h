// MouseInterface: the base of every operation the user edits with the
// pointer on the canvas. It adds one pure operation that gives the operation
// its on-canvas items under a parent item (null takes them away again), and
// seven pointer events whose defaults do nothing and report the event as not
// handled, so a derived operation overrides only the events it needs.
//
// Coordinates: x and y are level-0 picture pixels in the coordinates of the
// parent item last given to create_canvas_items (origin top-left, y down).
// The third argument of the button events travels with the event; no
// operation reads it (the canvas passes the buttons).
#pragma once

#include "operations/core/operation/PixelMapOperation.h"

#include <cstdint>

class QGraphicsItem;

class MouseInterface : public PixelMapOperation {
    Q_OBJECT

public:
    explicit MouseInterface(MetaPixelMapOperation* meta);
    ~MouseInterface() override;

    // parent non-null: put the operation's items under it; null: delete them.
    virtual void create_canvas_items(QGraphicsItem* parent) = 0;

    // True when the operation consumed the event.
    virtual bool mouse_press(float x, float y, int32_t extra);
    virtual bool mouse_double_click(float x, float y, int32_t extra);
    virtual bool mouse_release(float x, float y, int32_t extra);
    virtual bool mouse_move(float x, float y, int32_t extra);
    virtual bool hover_move(float x, float y);
    virtual bool hover_enter(float x, float y);
    virtual bool hover_leave(float x, float y);
};
