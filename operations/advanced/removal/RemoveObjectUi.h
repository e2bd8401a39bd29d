// RemoveObjectUi: the canvas controller of object removal. It draws the
// brush cursor and the previews of strokes, keeps one destination-area item
// per area (drawn from the copy of the areas the operation hands over), and
// turns the pointer events of its five tools into gesture steps for the
// operation:
//
//   paint    circular dabs painted into areas (a new one, or the areas
//            touched merged into one),
//   restore  dabs erased from the areas,
//   split    a free-hand stroke that cuts an area's source areas,
//   line     a smoothed line, clicked point by point, that becomes a band
//            area on a double click,
//   pin      a warp pin added inside an area.
//
// Each step goes to the operation through the canvas link and the editor's
// queue; the editor thread applies it to the records, records the undo
// steps and shows the hints, then hands back a copy from which the area
// items are rebuilt. What follows the pointer (rings, dabs laid so far,
// the split stroke, the line preview) is drawn here at once.
//
// Threads: the GUI thread, with the scene; no record is read or changed
// here and nothing waits for the editor thread.
#pragma once

#include "operations/advanced/removal/RemoveObjectAreaCopy.h"

#include <QCursor>
#include <QGraphicsLineItem>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QGraphicsEllipseItem;
class QGraphicsItemGroup;
class RemoveObjectDestAreaUi;
class RemoveObjectOp;
struct RemoveObjectCanvasLink;

enum RemoveObjectTool { RT_PAINT = 0, RT_RESTORE = 1, RT_SPLIT = 2, RT_LINE = 3, RT_PIN = 4 };

class RemoveObjectUi : public QGraphicsLineItem, public QObject, public RemoveObjectGestures {
public:
    RemoveObjectUi(QGraphicsItem* parent, std::shared_ptr<RemoveObjectCanvasLink> link, float brush_radius);
    ~RemoveObjectUi() override;

    bool mouse_press(float x, float y, int extra);
    bool mouse_double_click(float x, float y, int extra);
    bool mouse_release(float x, float y, int extra);
    bool mouse_move(float x, float y, int extra);
    bool hover_move(float x, float y);
    bool finish_line();
    void set_tool(int tool, bool update);
    void set_brush_radius(float radius);
    void update_cursor();
    // Drops every area item and makes one per area of the copy shown.
    void rebuild_area_uis();
    // A copy from the operation: the items are rebuilt when it differs from
    // what they show (after a drag of an item, when it ends).
    void receive_copy(const RemoveObjectAreasCopy& copy);
    // The departing canvas item's cursor is left alone.
    void clear_parent_item() { parent_item = nullptr; }
    // Asks the operation for a copy of its areas (no step of its own).
    void post_refresh();

    static QPointF polar_point(float angle, float length);
    // The corners of a dab of radius r (at least 0.5).
    static int dab_corners(double r);
    static QPainterPath make_dab(const QPointF& centre, double r);
    // The smoothed line through the path's vertices, its last one at p.
    static QPainterPath line_preview(const QPainterPath& path, const QPointF& p);

    // ---- What the tests look at ---------------------------------------------------------
    int inq_tool() const { return tool; }
    double inq_brush_radius() const { return brush_radius; }
    QGraphicsItemGroup* inq_cursor_group() const { return cursor_group; }
    QGraphicsEllipseItem* inq_cursor_inner() const { return cursor_inner; }
    QGraphicsPathItem* inq_line_item() const { return line_item; }
    QGraphicsPathItem* inq_split_item() const { return split_item; }
    QGraphicsPathItem* inq_stroke_preview() const { return stroke_preview; }
    QList<RemoveObjectDestAreaUi*> inq_area_uis() const;
    const RemoveObjectAreasCopy& inq_shown() const { return shown; }

    // ---- Requests of the items -------------------------------------------------------
    void press_source(int area, int source) override;
    void set_source_transform(int area, int source, const QTransform& transform) override;
    void move_pin(int area, int source, int index, const QPointF& p, bool is_source) override;
    void set_area_setting(int area, RemoveObjectSetting which, float value) override;
    void begin_item_drag() override;
    void end_item_drag() override;

protected:
    bool sceneEventFilter(QGraphicsItem* watched, QEvent* event) override;

private:
    void post(std::function<void(RemoveObjectOp*)> step);
    void lay_dabs(const QPointF& p);
    void sync_source(int area, int source);

    QCursor blank_cursor;
    QCursor cross_cursor;
    QGraphicsItem* parent_item;
    std::shared_ptr<RemoveObjectCanvasLink> link;
    QGraphicsItemGroup* cursor_group = nullptr;
    QGraphicsEllipseItem* cursor_outer = nullptr;
    QGraphicsEllipseItem* cursor_inner = nullptr;
    QList<QPointer<RemoveObjectDestAreaUi>> area_uis;
    double brush_radius;
    int tool = RT_PAINT;
    QPointF last_point;
    bool stroke_running = false;
    QGraphicsPathItem* split_item = nullptr;
    QGraphicsPathItem* line_item = nullptr;
    // The dabs of the running stroke, until the areas show them.
    QGraphicsPathItem* stroke_preview = nullptr;
    RemoveObjectAreasCopy shown;
    RemoveObjectAreasCopy pending;
    bool has_pending = false;
    int item_drags = 0;
};
