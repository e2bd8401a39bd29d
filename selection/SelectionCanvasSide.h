// SelectionCanvasSide: the on-canvas part of a selection method. It lives on
// the GUI thread as a child of the canvas's parent item and takes the
// pointer events the operation hands it (level-0 picture pixels); it never
// touches the mask, the segmenter or the net: what it wants done goes to
// the editor thread as a request through the operation's canvas link.
//
// The event defaults change nothing and report nothing (changed stays
// empty, started stays as it came).
#pragma once

#include "foundation/math/ZIntRect.h"
#include "selection/SelectionCanvasLink.h"

#include <QGraphicsObject>
#include <QPointF>

#include <memory>

class SelectionCanvasSide : public QGraphicsObject {
    Q_OBJECT

public:
    // Registers the side as the link's current one.
    explicit SelectionCanvasSide(std::shared_ptr<SelectionCanvasLink> link);
    // Unregisters it; requests already sent still run.
    ~SelectionCanvasSide() override;

    virtual void hover_enter(const QPointF& p, ZIntRect& changed);
    virtual void hover_move(const QPointF& p, ZIntRect& changed);
    virtual void hover_leave(const QPointF& p, ZIntRect& changed);
    virtual void press(const QPointF& p, ZIntRect& changed);
    virtual void drag(const QPointF& p, ZIntRect& changed, bool& started);
    virtual void release(const QPointF& p, ZIntRect& changed);
    // Undo and redo: the side shows the given parts again; the mask is not
    // touched (nothing by default).
    virtual void restore_parts(const LassoParts& new_parts, const LassoKinds& new_kinds);

    uint64_t inq_serial() const { return serial; }

protected:
    // Queues a request for the editor thread (stamped with this side's
    // serial) and asks for a render after it.
    void send(SelectionRequest request);

    std::shared_ptr<SelectionCanvasLink> link;

private:
    uint64_t serial = 0;
};
