// QmlCanvasItem: the canvas of the window (QML type "CanvasItem"), laid over
// the image item with the same geometry. It owns the scene of the on-canvas
// items (scene coordinates are level-0 picture pixels, y down), the concrete
// top-level item over the picture's rectangle, and a view of the scene that
// is never shown: its transform is kept equal to the picture-to-item mapping
// and its viewport covers the whole item, so that viewport coordinates are
// item coordinates at every zoom and pan.
//
// Pointer events (press, move, release, double click, hover) go to the
// view's viewport, so grabs, hover and hit tests work as in a widget view,
// also for items that ignore transformations. A press that no item takes
// goes to the open tool's operation (MouseInterface), and so do the moves
// and the release that follow it. The wheel is left to the window (zoom).
// The cursor is the one of the topmost item under the pointer that has one.
//
// Whenever the scene changes, the visible part of it is rendered into an
// image on the GUI thread; painting only draws that image.
//
// The object-removal tool: open_removal_tool asks the image item for the
// removal stage, which comes back with removal_stage_ready; done (or
// Escape) closes the tool. The tool also closes before its operation can
// go: when another file opens, when the window closes, and before an undo
// that takes the stage away.
//
// Threads: the GUI thread only. The operations' records are never read
// here; the items send their edits through the image item's queue.
#pragma once

#include "operations/canvas/BaseTopLevelGraphicsItem.h"

#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>

#include <memory>

class MouseInterface;
class QGraphicsScene;
class QGraphicsView;
class QMouseEvent;
class QSGTexture;
class QmlVistelItem;

// The top-level item of the open photo: the picture's rectangle; it paints
// nothing, and the items under it send their edits to the image item.
class CanvasTopLevelItem : public BaseTopLevelGraphicsItem {
public:
    CanvasTopLevelItem();
    QRectF boundingRect() const override { return area; }
    void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override {}
    void handles_changed() override {}
    void set_area(const QRectF& rect);

private:
    QRectF area;
};

class QmlCanvasItem : public QQuickItem {
    Q_OBJECT
    // The image item whose picture the canvas lies over.
    Q_PROPERTY(QmlVistelItem* vistel_item READ inq_vistel_item WRITE set_vistel_item NOTIFY vistel_item_changed)
    // The part of the item the window shows (item coordinates); the whole
    // item when empty.
    Q_PROPERTY(QRectF viewport READ inq_viewport WRITE set_viewport NOTIFY viewport_changed)
    Q_PROPERTY(bool tool_open READ is_tool_open NOTIFY tool_open_changed)
    Q_PROPERTY(int tool READ inq_tool NOTIFY tool_changed)

public:
    explicit QmlCanvasItem(QQuickItem* parent = nullptr);
    ~QmlCanvasItem() override;

    QmlVistelItem* inq_vistel_item() const { return vistel; }
    void set_vistel_item(QmlVistelItem* item);
    QRectF inq_viewport() const { return viewport; }
    void set_viewport(const QRectF& rect);
    bool is_tool_open() const { return !tool.isNull(); }
    int inq_tool() const { return tool_kind; }

    // ---- The removal tool's panel ------------------------------------------------------------
    Q_INVOKABLE void open_removal_tool();
    // Paint, Restore, Split, Line or Pin (0 to 4).
    Q_INVOKABLE void set_tool(int kind);
    // The brush's radius in screen pixels; the operation is told it in
    // picture pixels, again whenever the zoom changes.
    Q_INVOKABLE void set_brush_size(double screen_pixels);
    Q_INVOKABLE bool finish_line();
    // Closes the open tool: its items go.
    Q_INVOKABLE void done();

    // ---- The canvas ------------------------------------------------------------------------
    // Puts op's items on the canvas and sends it the presses no item takes
    // (another open tool closes first); null closes the tool.
    void open_tool(MouseInterface* op);
    MouseInterface* inq_open_tool() const;
    QGraphicsScene* inq_scene() const { return scene.get(); }
    QGraphicsView* inq_view() const { return view.get(); }
    CanvasTopLevelItem* inq_top_item() const { return top; }
    // The last rendered image of the visible scene and where it lies (item
    // coordinates); how often it was rendered.
    const QImage& inq_overlay() const { return overlay; }
    QRectF inq_overlay_rect() const { return overlay_rect; }
    int inq_renders() const { return renders; }
    // The picture pixel under an item position.
    QPointF map_to_picture(const QPointF& item_pos) const;
    // Renders the visible scene into the overlay image now.
    void render_scene();

signals:
    void vistel_item_changed();
    void viewport_changed();
    void tool_open_changed();
    void tool_changed();
    // The overlay image was rendered again (tests and the benchmark).
    void overlay_rendered();

protected:
    void geometryChanged(const QRectF& new_geometry, const QRectF& old_geometry) override;
    QSGNode* updatePaintNode(QSGNode* old_node, UpdatePaintNodeData* data) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void hoverLeaveEvent(QHoverEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class Target { none, view, tool };
    void close_tool();
    void stage_ready(QObject* stage);
    void undo_waiting();
    void update_geometry();
    // Sends a mouse event to the view's viewport; true when an item took it
    // (it grabs the mouse then).
    bool send_to_view(QEvent::Type type, const QPointF& pos, Qt::MouseButton button, Qt::MouseButtons buttons,
                      Qt::KeyboardModifiers modifiers);
    void update_cursor(const QPointF& item_pos);
    void schedule_render();
    QRectF visible_rect() const;

    QPointer<QmlVistelItem> vistel;
    std::unique_ptr<QGraphicsScene> scene;
    std::unique_ptr<QGraphicsView> view;
    CanvasTopLevelItem* top = nullptr;
    // The open tool's operation (a MouseInterface).
    QPointer<QObject> tool;
    int tool_kind = 0;
    double brush_screen_radius = 20.0;
    QSize picture_size;
    QRectF viewport;
    Target target = Target::none;
    bool render_scheduled = false;
    QImage overlay;
    QRectF overlay_rect;
    bool overlay_dirty = false;
    int renders = 0;
    QList<QMetaObject::Connection> vistel_connections;
    QSGTexture* overlay_texture = nullptr;
    int renders_at_schedule = 0;
};
