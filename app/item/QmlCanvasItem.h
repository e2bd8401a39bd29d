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
// The selection tools: new_selection and open_selection ask the image item
// for a selection stage, which comes back with selection_stage_ready; the
// canvas then shows the stage's method (Lasso, Smart brush or Polygon) and
// the window its selection tinted. The panel's settings and commands, and
// the keys (Backspace, '[' and ']'), go to the operation as requests that
// the editor thread carries out; the GUI thread never calls its tool
// setters. Done ends the method on the editor thread, then takes the items
// away here; the window shows the result again.
//
// The operations a project brought (a crop, a placed picture, Selective
// Tone ...): the image item tells which the open photo has and where their
// items stand; while no other tool is open each has an invisible stand-in
// there (CanvasOperationTarget). A click on one reaches the top-level item
// as the operation's selected signal, and the canvas opens that operation
// as its tool, with its own items; Done (or Escape) closes it, and its
// stand-in takes the place where its items were left.
//
// Threads: the GUI thread only. The operations' records are never read
// here; the items send their edits through the image item's queue.
#pragma once

#include "operations/canvas/BaseTopLevelGraphicsItem.h"
#include "selection/SelectionCanvasLink.h"

#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QStringList>
#include <QVariantList>

#include <memory>

class CanvasOperationTarget;
class MakeSelectionOp;
class MouseInterface;
class PixelMapOperation;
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
    // The open photo's drawn selections, by name; the one open in the tool
    // (-1: none).
    Q_PROPERTY(QStringList selection_names READ inq_selection_names NOTIFY selections_changed)
    Q_PROPERTY(int selection_index READ inq_selection_index NOTIFY selection_tool_changed)
    Q_PROPERTY(bool selection_tool_open READ is_selection_tool_open NOTIFY selection_tool_changed)
    // Lasso, Smart brush or Polygon (0 to 2), and whether drawing adds.
    Q_PROPERTY(int selection_method READ inq_selection_method NOTIFY selection_settings_changed)
    Q_PROPERTY(bool selection_add READ is_selection_add NOTIFY selection_settings_changed)
    // An operation the photo brought is open on the canvas, and its name.
    Q_PROPERTY(bool operation_open READ is_operation_open NOTIFY tool_open_changed)
    Q_PROPERTY(QString operation_name READ inq_operation_name NOTIFY tool_open_changed)

public:
    explicit QmlCanvasItem(QQuickItem* parent = nullptr);
    ~QmlCanvasItem() override;

    QmlVistelItem* inq_vistel_item() const { return vistel; }
    void set_vistel_item(QmlVistelItem* item);
    QRectF inq_viewport() const { return viewport; }
    void set_viewport(const QRectF& rect);
    // The Lighting section's strokes do not count: the window stays usable.
    bool is_tool_open() const;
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
    // While the Lighting section is chosen its scene model's lighting
    // strokes show over the picture and take the pointer where nothing
    // above does; false takes them away again.
    Q_INVOKABLE void show_lighting_strokes(bool shown);

    // ---- The Selections panel ----------------------------------------------------------------
    QStringList inq_selection_names() const { return selection_names; }
    int inq_selection_index() const;
    bool is_selection_tool_open() const;
    int inq_selection_method() const { return selection_method; }
    bool is_selection_add() const { return selection_add; }
    Q_INVOKABLE void new_selection();
    Q_INVOKABLE void open_selection(int index);
    // Deletes the selection at index (undoable), closing its tool first
    // when it is open.
    Q_INVOKABLE void delete_selection(int index);
    // A new name for the selection at index; an empty name is refused
    // (false), a taken one the net numbers.
    Q_INVOKABLE bool rename_selection(int index, const QString& name);
    Q_INVOKABLE void set_selection_method(int method);
    Q_INVOKABLE void set_selection_add(bool add);
    // The brush's radius (picture pixels), its inner circle's share of it,
    // its strength (0 to 1), smart dabs and the graph cut.
    Q_INVOKABLE void set_brush_settings(double radius, double inner_fraction, double strength, bool smart,
                                        bool graph_cut);
    Q_INVOKABLE void set_polygon_radius(double radius);
    Q_INVOKABLE void invert_selection();
    // The lasso's drag length, one step shorter or longer ('[' and ']').
    Q_INVOKABLE void step_drag_length(int direction);
    Q_INVOKABLE void erase_last();
    double inq_drag_length() const { return drag_length; }

    // ---- Operations the photo brought -------------------------------------------------------
    bool is_operation_open() const;
    QString inq_operation_name() const;
    // The stand-ins of the operations a click opens, in the main net's order.
    const QList<CanvasOperationTarget*>& inq_operation_targets() const { return operation_targets; }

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
    void selections_changed();
    void selection_tool_changed();
    void selection_settings_changed();
    // The operations a click opens have been told again.
    void operation_targets_changed();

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
    void selection_ready(QObject* stage);
    void selection_undo_waiting();
    void take_selections(const QStringList& names, const QVariantList& stages);
    // The image item's list of the operations a click opens: their
    // stand-ins are made anew.
    void take_canvas_operations(const QVariantList& operations, const QVariantList& outlines,
                                const QStringList& names);
    void clear_operation_targets();
    // A stand-in's operation was clicked: it opens (queued after the press).
    void operation_selected(PixelMapOperation* op);
    // The stand-in of op, or null when op is none of the photo's.
    CanvasOperationTarget* find_operation_target(QObject* op) const;
    // The stand-ins show while no tool, or one of their operations, is open;
    // the open operation's own stand-in makes way for its items.
    void show_operation_targets();
    bool has_shown_operation_targets() const;
    // The canvas takes the left button while a tool is open or a stand-in
    // shows.
    void update_pointer_acceptance();
    // The open selection stage, or null.
    MakeSelectionOp* open_selection_stage() const;
    // A request to the open selection stage (nothing without one).
    void post_selection(SelectionRequest request);
    // A request of a kind with one value (or none).
    void post_selection_kind(SelectionRequest::Kind kind, float value = 0.0f);
    // The open stage's method and every panel setting.
    void send_selection_settings();
    // A lasso of the open stage that waits for the separating slider goes
    // into the mask (before its method or the tool closes).
    void apply_waiting_lasso();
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
    // The last hover position and the tool it went to.
    bool hover_known = false;
    QPointF last_hover;
    QObject* hover_tool = nullptr;
    // The selection tools' state as the panel set it.
    QStringList selection_names;
    QList<QPointer<QObject>> selection_stages;
    int selection_method = 0;
    bool selection_add = true;
    double brush_radius = 30.0;
    double brush_inner_fraction = 0.5;
    double brush_strength = 1.0;
    bool brush_smart = true;
    bool brush_graph_cut = false;
    double polygon_radius = 8.0;
    double drag_length = 0.5;
    int renders_at_schedule = 0;
    // The stand-ins (items of the scene, under the top-level item) and
    // their operations' names, in the same order.
    QList<CanvasOperationTarget*> operation_targets;
    QStringList operation_names;
};
