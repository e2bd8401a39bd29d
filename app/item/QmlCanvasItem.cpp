#include "app/item/QmlCanvasItem.h"

#include "app/editor/CanvasOperationOutline.h"
#include "app/editor/VistelEditor.h"
#include "app/item/CanvasOperationTarget.h"
#include "app/item/QmlVistelItem.h"
#include "operations/advanced/removal/RemoveObjectOp.h"
#include "operations/canvas/MouseInterface.h"
#include "scene/make3d/Make3DOp.h"
#include "selection/LassoDisplay.h"
#include "selection/MakeSelectionOp.h"
#include "selection/SegmenterMethod.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QQuickWindow>
#include <QSGSimpleTextureNode>
#include <QSGTexture>

#include <algorithm>
#include <cmath>

// ---- The top-level item --------------------------------------------------------------------

CanvasTopLevelItem::CanvasTopLevelItem()
{
    // It paints nothing, yet it must be found under the pointer: a press
    // that a stand-in passes on ends here and selects the stand-in's
    // operation.
}

// The area is the picture in its own pixels, from 0,0. The press and cursor code asks for the
// item's bounding rectangle to tell picture from surroundings.
void CanvasTopLevelItem::set_area(const QRectF& rect)
{
    if (rect == area)
        return;
    // The scene has to hear of the change while the old bounds still hold, or its item index goes
    // stale.
    prepareGeometryChange();
    area = rect;
}

// ---- The canvas ------------------------------------------------------------------------------

QmlCanvasItem::QmlCanvasItem(QQuickItem* parent)
    : QQuickItem(parent), scene(std::make_unique<QGraphicsScene>()), view(std::make_unique<QGraphicsView>())
{
    // Without this flag Qt Quick does not call updatePaintNode.
    setFlag(QQuickItem::ItemHasContents, true);
    setAcceptedMouseButtons(Qt::NoButton);
    top = new CanvasTopLevelItem;
    // The scene owns the item from here on, so top is valid for as long as the scene is.
    scene->addItem(top);
    view->setScene(scene.get());
    // Scroll bars or a frame would take room from the viewport, whose coordinates have to match
    // the item's.
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setFrameShape(QFrame::NoFrame);
    // With no anchors and a top left alignment, a resize or a new scale keeps picture point 0,0 in
    // the item's corner.
    view->setTransformationAnchor(QGraphicsView::NoAnchor);
    view->setResizeAnchor(QGraphicsView::NoAnchor);
    view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    view->setBackgroundBrush(Qt::NoBrush);
    view->setRenderHint(QPainter::Antialiasing, true);
    // Hover events reach the items only through a tracking viewport; an
    // event no item takes stops at the viewport.
    view->viewport()->setMouseTracking(true);
    // The overlay is transparent where no item draws.
    view->viewport()->setAutoFillBackground(false);
    view->viewport()->setAttribute(Qt::WA_NoMousePropagation, true);
    // The scene gathers its changes and emits this from the event loop, so several item changes in
    // one event lead to one drawing.
    connect(scene.get(), &QGraphicsScene::changed, this, [this] { render_scene(); });
    connect(this, &QQuickItem::windowChanged, this, [this](QQuickWindow* w) { top->set_host_window(w); });
}

QmlCanvasItem::~QmlCanvasItem()
{
    // The tool's items hang in the scene, so they go while it still exists.
    close_tool();
    for (const QMetaObject::Connection& c : vistel_connections)
        disconnect(c);
    // The texture was made in updatePaintNode, possibly on a render thread; deleteLater destroys
    // it on the thread it lives on.
    if (overlay_texture)
        overlay_texture->deleteLater();
    // The view lets go of the scene before either is destroyed.
    view->setScene(nullptr);
    view.reset();
    scene.reset();
}

// Switches the canvas to another picture, or to none with null. What belongs to the old item is
// taken down first, then the new item is connected and measured.
void QmlCanvasItem::set_vistel_item(QmlVistelItem* item)
{
    if (item == vistel)
        return;
    // This comes before vistel changes, because close_tool reports the closing to the item that
    // opened the tool.
    close_tool();
    clear_operation_targets();
    for (const QMetaObject::Connection& c : vistel_connections)
        disconnect(c);
    vistel_connections.clear();
    vistel = item;
    top->set_editor(item);
    if (item) {
        vistel_connections << connect(item, &QmlVistelItem::removal_stage_ready, this, &QmlCanvasItem::stage_ready)
                           << connect(item, &QmlVistelItem::removal_undo_waiting, this, &QmlCanvasItem::undo_waiting)
                           << connect(item, &QmlVistelItem::editor_closing, this, &QmlCanvasItem::close_tool,
                                      Qt::DirectConnection)
                           << connect(item, &QmlVistelItem::editor_closing, this,
                                      &QmlCanvasItem::clear_operation_targets, Qt::DirectConnection)
                           << connect(item, &QmlVistelItem::canvas_operations_changed, this,
                                      &QmlCanvasItem::take_canvas_operations)
                           << connect(item, &QmlVistelItem::selection_stage_ready, this,
                                      &QmlCanvasItem::selection_ready)
                           << connect(item, &QmlVistelItem::selection_undo_waiting, this,
                                      &QmlCanvasItem::selection_undo_waiting)
                           << connect(item, &QmlVistelItem::selections_changed, this,
                                      &QmlCanvasItem::take_selections)
                           << connect(item, &QmlVistelItem::source_size_changed, this,
                                      &QmlCanvasItem::update_geometry);
    }
    // Needed for null too: the picture size then becomes empty and the scene area shrinks to
    // nothing.
    update_geometry();
    emit vistel_item_changed();
}

// The viewport is the part of the item that render_scene draws, in item coordinates; an empty one
// stands for the whole item. The scene itself does not change here, so the drawing has to be asked
// for.
void QmlCanvasItem::set_viewport(const QRectF& rect)
{
    if (rect == viewport)
        return;
    viewport = rect;
    emit viewport_changed();
    schedule_render();
}

void QmlCanvasItem::geometryChanged(const QRectF& new_geometry, const QRectF& old_geometry)
{
    QQuickItem::geometryChanged(new_geometry, old_geometry);
    // A mere move changes neither the scale nor the overlay, which is placed relative to the item.
    if (new_geometry.size() != old_geometry.size())
        update_geometry();
}

void QmlCanvasItem::update_geometry()
{
    picture_size = vistel ? vistel->inq_source_size() : QSize();
    // A default QSize is -1 x -1; the clamp turns it into an empty picture.
    const int w = std::max(0, picture_size.width());
    const int h = std::max(0, picture_size.height());
    top->set_area(QRectF(0, 0, w, h));
    scene->setSceneRect(QRectF(0, 0, w, h));
    view->setSceneRect(QRectF(0, 0, w, h));
    // The viewport is the whole item: its coordinates are the item's.
    view->resize(std::max(1, static_cast<int>(std::ceil(width()))), std::max(1, static_cast<int>(std::ceil(height()))));
    // With no picture or no item size the scale falls back to 1: a zero would make the transform
    // impossible to invert for map_to_picture and would divide the brush radius by zero.
    const double sx = w > 0 && width() > 0 ? width() / w : 1.0;
    const double sy = h > 0 && height() > 0 ? height() / h : 1.0;
    view->setTransform(QTransform::fromScale(sx, sy));
    for (CanvasOperationTarget* target : operation_targets)
        target->set_scale(std::sqrt(sx * sy));
    // The brush keeps its size on the screen, so its radius in picture pixels changes with the
    // scale: 20 on the screen at 0.25 is 80 in the picture.
    if (auto* removal = qobject_cast<RemoveObjectOp*>(inq_open_tool()))
        removal->set_brush_radius(static_cast<float>(brush_screen_radius / sx));
    schedule_render();
}

// Item and viewport coordinates are the same, so undoing the view's transform is enough: at a
// scale of 0.25, 500,375 becomes 2000,1500.
QPointF QmlCanvasItem::map_to_picture(const QPointF& item_pos) const
{
    return view->viewportTransform().inverted().map(item_pos);
}

// ---- Tools ---------------------------------------------------------------------------------

MouseInterface* QmlCanvasItem::inq_open_tool() const
{
    // open_tool stores a MouseInterface here, so the cast back needs no check.
    return static_cast<MouseInterface*>(tool.data());
}

// Only asks for the tool. It opens when removal_stage_ready brings the stage to stage_ready.
// Without a picture nothing is asked.
void QmlCanvasItem::open_removal_tool()
{
    if (vistel && picture_size.width() > 0 && picture_size.height() > 0)
        vistel->open_removal_tool();
}

void QmlCanvasItem::stage_ready(QObject* stage)
{
    // The stage stays until the tool has closed: an undo that would take it
    // away waits for the canvas, and an old editor goes on this thread.
    auto* removal = qobject_cast<RemoveObjectOp*>(stage);
    // No usable stage came, null included: the vistel item is told that no removal tool is open.
    if (!removal) {
        if (vistel)
            vistel->set_removal_tool_open(false);
        return;
    }
    open_tool(removal);
}

// The tool closes first because the undo may take its stage away; then the undo is asked for
// again.
void QmlCanvasItem::undo_waiting()
{
    close_tool();
    if (vistel)
        vistel->undo();
}

// Makes op the one open tool. The tool already open is left as it is, another one is closed first,
// and null just closes.
void QmlCanvasItem::open_tool(MouseInterface* op)
{
    if (op == inq_open_tool())
        return;
    close_tool();
    if (!op)
        return;
    // Set before the settings are sent: post_selection finds its stage through tool and would drop
    // the requests otherwise.
    tool = op;
    if (vistel && qobject_cast<RemoveObjectOp*>(op))
        vistel->set_removal_tool_open(true);
    // The tool hangs its graphics items below the top-level item; close_tool calls the same method
    // with null to take them away.
    op->create_canvas_items(top);
    if (qobject_cast<MakeSelectionOp*>(op)) {
        if (vistel) {
            vistel->set_selection_tool_open(true);
            vistel->set_selection_view(op);
        }
        send_selection_settings();
        emit selection_tool_changed();
    }
    // Kind and brush size may have been chosen while no removal tool was open, so the kept values
    // are handed over now.
    if (auto* removal = qobject_cast<RemoveObjectOp*>(op)) {
        removal->set_tool(tool_kind);
        const double scale = view->transform().m11();
        removal->set_brush_radius(static_cast<float>(brush_screen_radius / (scale > 0 ? scale : 1.0)));
    }
    // Both calls read tool, so they come after it has been set.
    show_operation_targets();
    update_pointer_acceptance();
    setAcceptHoverEvents(true);
    emit tool_open_changed();
    schedule_render();
}

// Takes the open tool down and tells the vistel item and QML. With no tool open it only forgets
// who had the current drag.
void QmlCanvasItem::close_tool()
{
    MouseInterface* op = inq_open_tool();
    // A drag under way ends with its tool: later moves and the release go nowhere.
    target = Target::none;
    if (!op)
        return;
    auto* selection = qobject_cast<MakeSelectionOp*>(op);
    if (selection) {
        // The method ends on the editor thread first; then its items go.
        SelectionRequest end;
        end.kind = SelectionRequest::set_method;
        end.x = method_none;
        selection->post_request(end);
    }
    const bool brought = find_operation_target(op) != nullptr;
    // Cleared before the items go, so that a call back into the canvas meanwhile finds no open
    // tool.
    tool.clear();
    op->create_canvas_items(nullptr);
    // Its items may have moved while it was open: the stand-in follows
    // them once the editor thread has carried out what they asked for.
    if (brought && vistel)
        vistel->refresh_canvas_operations();
    if (vistel)
        vistel->set_removal_tool_open(false);
    if (selection) {
        if (vistel) {
            vistel->set_selection_tool_open(false);
            vistel->set_selection_view(nullptr);
        }
        emit selection_tool_changed();
    }
    // The open tool's cursor sits on the top-level item, and update_cursor would go on using it.
    top->unsetCursor();
    unsetCursor();
    show_operation_targets();
    update_pointer_acceptance();
    setAcceptHoverEvents(false);
    emit tool_open_changed();
    schedule_render();
}

// Finishes the tool and keeps its result. close_tool alone would end the lasso method without
// applying a waiting lasso.
void QmlCanvasItem::done()
{
    apply_waiting_lasso();
    close_tool();
}

void QmlCanvasItem::apply_waiting_lasso()
{
    MakeSelectionOp* open = open_selection_stage();
    if (!open)
        return;
    // The lasso's canvas side goes with its method: a lasso drawn but not
    // yet put into the mask by the slider goes in first, so that the whole
    // selection stays (its request runs before the tool's next one).
    std::shared_ptr<SelectionCanvasLink> link = open->inq_canvas_link();
    // Held over both the check and the call, so that the side cannot be exchanged in between by
    // another holder of this lock.
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    // Another method's side, or none at all, fails the cast and nothing is applied.
    if (auto* lasso = dynamic_cast<LassoDisplay*>(link->side))
        lasso->apply_waiting_lasso();
}

// The lighting strokes use the tool slot too, but do not count as an open tool.
bool QmlCanvasItem::is_tool_open() const
{
    return !tool.isNull() && !qobject_cast<Make3DOp*>(tool.data());
}

// Showing replaces whatever tool is open, provided the editor has a lighting model. Hiding closes
// only the strokes and leaves another tool alone.
void QmlCanvasItem::show_lighting_strokes(bool shown)
{
    auto* editor = vistel ? qobject_cast<VistelEditor*>(vistel->inq_vistel_editor()) : nullptr;
    Make3DOp* model = editor ? editor->inq_lighting_model() : nullptr;
    if (shown && model)
        open_tool(model);
    else if (!shown && qobject_cast<Make3DOp*>(tool.data()))
        close_tool();
}

// ---- Operations the photo brought -------------------------------------------------------------

void QmlCanvasItem::take_canvas_operations(const QVariantList& operations, const QVariantList& outlines,
                                           const QStringList& names)
{
    clear_operation_targets();
    for (int i = 0; i < operations.size() && i < outlines.size() && i < names.size(); ++i) {
        auto* op = qobject_cast<PixelMapOperation*>(operations[i].value<QObject*>());
        if (!op || !qobject_cast<MouseInterface*>(op))
            continue;
        // For a plain scale the root of the determinant equals the mean that update_geometry sets:
        // 0.25 x 0.25 = 0.0625, whose root is 0.25.
        const QTransform zoom = view->transform();
        operation_targets << new CanvasOperationTarget(top, op, outlines[i].value<QPainterPath>(),
                                                       std::sqrt(std::fabs(zoom.determinant())));
        operation_names << names[i];
        // The press is still being delivered when the signal comes: the
        // operation opens after it.
        connect(op, &PixelMapOperation::selected, this, &QmlCanvasItem::operation_selected,
                static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
    }
    show_operation_targets();
    update_pointer_acceptance();
    emit operation_targets_changed();
    // The open operation's name may have changed with its record.
    emit tool_open_changed();
}

void QmlCanvasItem::clear_operation_targets()
{
    // An item grabbing the mouse must not be deleted under the scene's feet.
    if (QGraphicsItem* grabber = scene->mouseGrabberItem())
        for (CanvasOperationTarget* target : operation_targets)
            if (target == grabber)
                grabber->ungrabMouse();
    const QList<CanvasOperationTarget*> old = operation_targets;
    operation_targets.clear();
    operation_names.clear();
    for (CanvasOperationTarget* target : old)
        delete target;
    update_pointer_acceptance();
}

CanvasOperationTarget* QmlCanvasItem::find_operation_target(QObject* op) const
{
    // Callers pass the open tool without checking it; no tool must give no match.
    if (!op)
        return nullptr;
    for (CanvasOperationTarget* target : operation_targets)
        if (target->inq_operation() == op)
            return target;
    return nullptr;
}

void QmlCanvasItem::operation_selected(PixelMapOperation* op)
{
    // Only the open photo's own operations, and never over another tool.
    if (!find_operation_target(op) || (tool && !find_operation_target(tool.data())))
        return;
    open_tool(qobject_cast<MouseInterface*>(op));
}

bool QmlCanvasItem::is_operation_open() const
{
    return find_operation_target(tool.data()) != nullptr;
}

QString QmlCanvasItem::inq_operation_name() const
{
    for (int i = 0; i < operation_targets.size(); ++i)
        if (tool && operation_targets[i]->inq_operation() == tool.data())
            return operation_names.value(i);
    return QString();
}

void QmlCanvasItem::show_operation_targets()
{
    const bool shown = !tool || find_operation_target(tool.data());
    for (CanvasOperationTarget* target : operation_targets)
        target->setVisible(shown && target->inq_operation() != tool.data());
}

bool QmlCanvasItem::has_shown_operation_targets() const
{
    for (CanvasOperationTarget* target : operation_targets)
        if (target->isVisible())
            return true;
    return false;
}

void QmlCanvasItem::update_pointer_acceptance()
{
    setAcceptedMouseButtons(tool || has_shown_operation_targets() ? Qt::LeftButton : Qt::NoButton);
}

// ---- Selection tools -------------------------------------------------------------------------

MakeSelectionOp* QmlCanvasItem::open_selection_stage() const
{
    return qobject_cast<MakeSelectionOp*>(tool.data());
}

bool QmlCanvasItem::is_selection_tool_open() const
{
    return open_selection_stage() != nullptr;
}

// The place of the open stage in the list last taken. It is -1 without a selection tool, and also
// when the list does not hold the open stage.
int QmlCanvasItem::inq_selection_index() const
{
    MakeSelectionOp* open = open_selection_stage();
    if (!open)
        return -1;
    for (int i = 0; i < selection_stages.size(); ++i)
        if (selection_stages[i].data() == open)
            return i;
    return -1;
}

void QmlCanvasItem::new_selection()
{
    if (vistel && picture_size.width() > 0 && picture_size.height() > 0)
        vistel->new_selection();
}

// The index counts in the list QML was last given; one outside it is ignored. The stage comes back
// through selection_ready.
void QmlCanvasItem::open_selection(int index)
{
    if (vistel && index >= 0 && index < selection_stages.size())
        vistel->open_selection(index);
}

void QmlCanvasItem::delete_selection(int index)
{
    if (!vistel || index < 0 || index >= selection_stages.size())
        return;
    // The method ends and its items go before the stage does.
    if (inq_selection_index() == index)
        close_tool();
    vistel->delete_selection(index);
}

// True means that the wish was passed on, not that the name has changed yet: the names kept here
// change with the next take_selections. Blanks around the name are cut, and a name of blanks alone
// is refused.
bool QmlCanvasItem::rename_selection(int index, const QString& name)
{
    const QString wanted = name.trimmed();
    if (!vistel || wanted.isEmpty() || index < 0 || index >= selection_stages.size())
        return false;
    auto* stage = qobject_cast<MakeSelectionOp*>(selection_stages[index].data());
    if (!stage)
        return false;
    // Only the parameter's address is taken here; the editor thread sets it.
    vistel->set_string_parameter(stage->name_parameter(), wanted);
    return true;
}

void QmlCanvasItem::selection_ready(QObject* stage)
{
    auto* selection = qobject_cast<MakeSelectionOp*>(stage);
    if (!selection)
        return;
    open_tool(selection);
}

// Works like undo_waiting: close first, then ask for the undo again.
void QmlCanvasItem::selection_undo_waiting()
{
    close_tool();
    if (vistel)
        vistel->undo();
}

// Names and stages share their indices. The stages are held by QPointer, so one deleted meanwhile
// reads as null instead of dangling.
void QmlCanvasItem::take_selections(const QStringList& names, const QVariantList& stages)
{
    selection_names = names;
    selection_stages.clear();
    for (const QVariant& stage : stages)
        selection_stages.append(QPointer<QObject>(stage.value<QObject*>()));
    emit selections_changed();
    // The open selection's index may have shifted: with entry 1 open, removing entry 0 makes it
    // entry 0.
    emit selection_tool_changed();
}

// Without an open selection tool the request is dropped. The setters therefore keep their values
// first, and send_selection_settings delivers them when a tool opens.
void QmlCanvasItem::post_selection(SelectionRequest request)
{
    if (MakeSelectionOp* stage = open_selection_stage())
        stage->post_request(request);
    schedule_render();
}

void QmlCanvasItem::post_selection_kind(SelectionRequest::Kind kind, float value)
{
    SelectionRequest request;
    request.kind = kind;
    request.values[0] = value;
    post_selection(request);
}

// Passes the kept settings to the open stage, the method first because the rest are meant for it.
// The setters get their own stored values and post only what suits the method: for the polygon
// that is set_method, polygon_mode, polygon_value and lasso_value.
void QmlCanvasItem::send_selection_settings()
{
    SelectionRequest method;
    method.kind = SelectionRequest::set_method;
    method.x = selection_method;
    post_selection(method);
    set_selection_add(selection_add);
    set_brush_settings(brush_radius, brush_inner_fraction, brush_strength, brush_smart, brush_graph_cut);
    set_polygon_radius(polygon_radius);
    post_selection_kind(SelectionRequest::lasso_value, static_cast<float>(drag_length));
}

// The choice is kept even when no selection tool is open; the next one starts with it.
void QmlCanvasItem::set_selection_method(int method)
{
    if (method < method_lasso || method > method_polygon)
        return;
    const bool changed = method != selection_method;
    selection_method = method;
    if (changed)
        emit selection_settings_changed();
    if (!open_selection_stage() || !changed)
        return;
    // The waiting lasso is found through the link's side, not through selection_method, which
    // already holds the new method. It has to go in before set_method ends the old one.
    apply_waiting_lasso();
    // A new method takes the panel's settings with it.
    send_selection_settings();
}

// Posts the mode even when the value is unchanged, because send_selection_settings relies on that
// to tell a new method.
void QmlCanvasItem::set_selection_add(bool add)
{
    if (add != selection_add) {
        selection_add = add;
        emit selection_settings_changed();
    }
    SelectionRequest mode;
    // Each method has its own kind of mode request; the brush also carries the choice in x.
    if (selection_method == method_lasso) {
        mode.kind = SelectionRequest::lasso_mode;
    } else if (selection_method == method_polygon) {
        mode.kind = SelectionRequest::polygon_mode;
    } else {
        mode.kind = SelectionRequest::brush_mode;
        mode.x = add ? 1 : 0;
    }
    mode.add = add;
    mode.replace = false;
    post_selection(mode);
}

void QmlCanvasItem::set_brush_settings(double radius, double inner_fraction, double strength, bool smart,
                                       bool graph_cut)
{
    // The tests are written as negated comparisons so that NaN fails them too. One bad value
    // refuses the whole call, and the old settings stay together.
    if (!(radius >= 1.0) || !(inner_fraction >= 0.0 && inner_fraction <= 1.0) ||
        !(strength >= 0.0 && strength <= 1.0))
        return;
    brush_radius = radius;
    brush_inner_fraction = inner_fraction;
    brush_strength = strength;
    brush_smart = smart;
    brush_graph_cut = graph_cut;
    // For another method the values are only kept; they are sent once the brush is chosen.
    if (selection_method != method_brush)
        return;
    SelectionRequest settings;
    settings.kind = SelectionRequest::brush_parameters;
    settings.values[0] = static_cast<float>(radius);
    settings.values[1] = static_cast<float>(inner_fraction);
    settings.values[2] = static_cast<float>(strength);
    settings.smart = smart;
    settings.graph_cut = graph_cut;
    post_selection(settings);
}

void QmlCanvasItem::set_polygon_radius(double radius)
{
    // Refuses zero, negative values and NaN.
    if (!(radius > 0.0))
        return;
    polygon_radius = radius;
    if (selection_method != method_polygon)
        return;
    post_selection_kind(SelectionRequest::polygon_value, static_cast<float>(radius));
}

void QmlCanvasItem::invert_selection()
{
    post_selection_kind(SelectionRequest::invert_selection);
}

void QmlCanvasItem::step_drag_length(int direction)
{
    // Each step a quarter longer or shorter.
    const double factor = direction < 0 ? 1.0 / 1.25 : 1.25;
    // Kept between 0.05 and 2. From 1.8 a longer step would give 2.25 and stops at 2; a shorter
    // step from there gives 1.6, not 1.8.
    drag_length = std::max(0.05, std::min(2.0, drag_length * factor));
    post_selection_kind(SelectionRequest::lasso_value, static_cast<float>(drag_length));
}

void QmlCanvasItem::erase_last()
{
    post_selection_kind(SelectionRequest::erase_last);
}

// The kind is remembered without an open tool, and open_tool hands it over later.
void QmlCanvasItem::set_tool(int kind)
{
    if (kind < 0 || kind > 4)
        return;
    tool_kind = kind;
    if (auto* removal = qobject_cast<RemoveObjectOp*>(inq_open_tool()))
        removal->set_tool(kind);
    emit tool_changed();
    schedule_render();
}

// The size is a radius on the screen and is kept as such; the tool gets it in picture pixels, so
// 10 at a scale of 0.5 becomes 20.
void QmlCanvasItem::set_brush_size(double screen_pixels)
{
    if (!(screen_pixels > 0.0))
        return;
    brush_screen_radius = screen_pixels;
    if (auto* removal = qobject_cast<RemoveObjectOp*>(inq_open_tool())) {
        const double scale = view->transform().m11();
        removal->set_brush_radius(static_cast<float>(screen_pixels / (scale > 0 ? scale : 1.0)));
    }
    schedule_render();
}

bool QmlCanvasItem::finish_line()
{
    auto* removal = qobject_cast<RemoveObjectOp*>(inq_open_tool());
    const bool finished = removal && removal->finish_line();
    // Drawn again whether or not a line was finished.
    schedule_render();
    return finished;
}

// ---- Pointer events ------------------------------------------------------------------------

bool QmlCanvasItem::send_to_view(QEvent::Type type, const QPointF& pos, Qt::MouseButton button,
                                 Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    QWidget* port = view->viewport();
    // The scene finds the items under the pointer from the global position
    // mapped back into the viewport: it is the viewport's own.
    const QPointF global = port->mapToGlobal(QPoint(0, 0)) + pos;
    QMouseEvent forwarded(type, pos, pos, global, button, buttons, modifiers);
    // sendEvent delivers at once, so the accepted flag and the grabber can be read right after it.
    QApplication::sendEvent(port, &forwarded);
    // An item may take a press without keeping the grab: an area's button
    // opens its dialog from an event filter, and the dialog showing ends the
    // grab. The press is still taken and must not reach the tool.
    return forwarded.isAccepted() || scene->mouseGrabberItem() != nullptr;
}

// Offers a press to the graphics items, then to the open tool. target remembers who took it, and
// the moves and the release follow it.
void QmlCanvasItem::mousePressEvent(QMouseEvent* event)
{
    const QPointF p = event->localPos();
    if ((!tool && !has_shown_operation_targets()) || !top->boundingRect().contains(map_to_picture(p))) {
        // Outside the picture nothing happens.
        event->ignore();
        return;
    }
    if (send_to_view(QEvent::MouseButtonPress, p, event->button(), event->buttons(), event->modifiers())) {
        target = Target::view;
    } else if (!tool) {
        // No stand-in there: the press is the window's (a pan).
        target = Target::none;
    } else {
        const QPointF s = map_to_picture(p);
        target = tool && inq_open_tool()->mouse_press(static_cast<float>(s.x()), static_cast<float>(s.y()),
                                           static_cast<int32_t>(event->buttons()))
                     ? Target::tool
                     : Target::none;
    }
    // An ignored press goes on to the items below, and its moves and release do not come here.
    if (target == Target::none) {
        event->ignore();
        return;
    }
    // A drag stays the canvas's: the flickable must not take it over. The
    // tool's keys reach the canvas from now on.
    setKeepMouseGrab(true);
    forceActiveFocus(Qt::MouseFocusReason);
    event->accept();
    update_cursor(p);
    schedule_render();
}

// The moves go to whoever took the press, even outside the picture: there is no bounds test here,
// so a tool may get coordinates beyond the picture's edges.
void QmlCanvasItem::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF p = event->localPos();
    if (target == Target::view) {
        send_to_view(QEvent::MouseMove, p, Qt::NoButton, event->buttons(), event->modifiers());
    } else if (target == Target::tool && tool) {
        const QPointF s = map_to_picture(p);
        inq_open_tool()->mouse_move(static_cast<float>(s.x()), static_cast<float>(s.y()), static_cast<int32_t>(event->buttons()));
    }
    update_cursor(p);
    schedule_render();
}

void QmlCanvasItem::mouseReleaseEvent(QMouseEvent* event)
{
    const QPointF p = event->localPos();
    if (target == Target::view) {
        send_to_view(QEvent::MouseButtonRelease, p, event->button(), event->buttons(), event->modifiers());
    } else if (target == Target::tool && tool) {
        // buttons() holds what is still pressed, so the button just released is no longer in it.
        const QPointF s = map_to_picture(p);
        inq_open_tool()->mouse_release(static_cast<float>(s.x()), static_cast<float>(s.y()),
                            static_cast<int32_t>(event->buttons()));
    }
    // Reset only after the release has been delivered, as the branches above depend on it.
    target = Target::none;
    setKeepMouseGrab(false);
    update_cursor(p);
    schedule_render();
}

void QmlCanvasItem::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPointF p = event->localPos();
    if (!tool || !top->boundingRect().contains(map_to_picture(p))) {
        event->ignore();
        return;
    }
    if (send_to_view(QEvent::MouseButtonDblClick, p, event->button(), event->buttons(), event->modifiers())) {
        target = Target::view;
    } else {
        const QPointF s = map_to_picture(p);
        inq_open_tool()->mouse_double_click(static_cast<float>(s.x()), static_cast<float>(s.y()),
                                 static_cast<int32_t>(event->buttons()));
        // Set whatever the tool answers, so that the release that follows reaches it.
        target = Target::tool;
    }
    event->accept();
    schedule_render();
}

void QmlCanvasItem::hoverMoveEvent(QHoverEvent* event)
{
    const QPointF p = event->posF();
    // The window repeats the last hover on every frame it draws: a pointer
    // that has not moved tells the tool nothing (the brush would draw its
    // preview again, which asks for the next frame).
    if (hover_known && p == last_hover && tool.data() == hover_tool)
        return;
    hover_known = true;
    last_hover = p;
    // A tool opened under a resting pointer differs from this one, so it still gets its first
    // hover.
    hover_tool = tool.data();
    // The view's answer is not used: items and tool both see a hover, where a press goes to one of
    // them.
    send_to_view(QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton, event->modifiers());
    if (tool) {
        const QPointF s = map_to_picture(p);
        inq_open_tool()->hover_move(static_cast<float>(s.x()), static_cast<float>(s.y()));
    }
    update_cursor(p);
    schedule_render();
}

void QmlCanvasItem::hoverLeaveEvent(QHoverEvent* event)
{
    // Forgotten so that a pointer coming back at the very same point counts as new.
    hover_known = false;
    // The tool takes back what it shows at the pointer (the brush preview).
    if (tool) {
        const QPointF s = map_to_picture(event->posF());
        inq_open_tool()->hover_leave(static_cast<float>(s.x()), static_cast<float>(s.y()));
    }
    // Lets the graphics items drop their hover state, as leaving a real widget would.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view->viewport(), &leave);
    QQuickItem::hoverLeaveEvent(event);
    schedule_render();
}

void QmlCanvasItem::keyPressEvent(QKeyEvent* event)
{
    // Escape finishes the tool and keeps its work; with no tool open the key is passed on.
    if (event->key() == Qt::Key_Escape && tool) {
        done();
        event->accept();
        return;
    }
    // These keys belong to the selection tools; with another tool open they go to the base class.
    if (open_selection_stage()) {
        switch (event->key()) {
        case Qt::Key_Backspace:
            erase_last();
            event->accept();
            return;
        case Qt::Key_BracketLeft:
            step_drag_length(-1);
            event->accept();
            return;
        case Qt::Key_BracketRight:
            step_drag_length(1);
            event->accept();
            return;
        default:
            break;
        }
    }
    QQuickItem::keyPressEvent(event);
}

void QmlCanvasItem::update_cursor(const QPointF& item_pos)
{
    // A drag keeps the cursor it started with.
    if (scene->mouseGrabberItem())
        return;
    const QPointF s = map_to_picture(item_pos);
    // Topmost items come first, so the first visible one with a cursor decides. The view's
    // transform is needed to hit items that ignore transformations, as their size depends on it.
    const QList<QGraphicsItem*> under =
        scene->items(s, Qt::IntersectsItemShape, Qt::DescendingOrder, view->viewportTransform());
    for (QGraphicsItem* item : under) {
        if (item->isVisible() && item->hasCursor()) {
            setCursor(item->cursor());
            return;
        }
    }
    // The top-level item draws nothing, so no hit test names it: its cursor
    // (the open tool's) holds over the rest of the picture.
    if (top->hasCursor() && top->boundingRect().contains(s))
        setCursor(top->cursor());
    else
        unsetCursor();
}

// ---- Drawing ---------------------------------------------------------------------------------

QRectF QmlCanvasItem::visible_rect() const
{
    // In a 1000 x 750 item, a 300 x 300 viewport at 900,700 leaves 100 x 50 to draw.
    const QRectF whole = boundingRect();
    return viewport.isEmpty() ? whole : viewport.intersected(whole);
}

void QmlCanvasItem::schedule_render()
{
    // Items that ignore transformations change without the scene's changed
    // signal: the scene is drawn once more after the event, unless it has
    // been drawn since.
    renders_at_schedule = renders;
    // One queued call serves many requests, but each renews the count above. Scheduled at 5 and
    // drawn since, the count is 6 and the queued call skips; a request after that drawing sets 6,
    // and it draws.
    if (render_scheduled)
        return;
    render_scheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the drawing, so that a request made during it is queued anew.
            render_scheduled = false;
            if (renders == renders_at_schedule)
                render_scene();
        },
        Qt::QueuedConnection);
}

void QmlCanvasItem::render_scene()
{
    // Grown outward to whole pixels, so 10.4 to 20.2 becomes 10 to 21, then cut to the item.
    const QRect area = visible_rect().toAlignedRect().intersected(
        QRect(0, 0, static_cast<int>(std::ceil(width())), static_cast<int>(std::ceil(height()))));
    // Counted even when there is nothing to draw, so that a queued call knows the scene has been
    // looked at.
    ++renders;
    if (area.isEmpty() || scene->items().size() <= 1 + operation_targets.size()) {
        // Nothing but the top-level item and the stand-ins, which draw
        // nothing.
        if (!overlay.isNull()) {
            overlay = QImage();
            overlay_rect = QRectF();
            overlay_dirty = true;
            update();
        }
        emit overlay_rendered();
        return;
    }
    // The image is in device pixels: 100 x 50 at a ratio of 1.5 needs 150 x 75.
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize pixels(static_cast<int>(std::ceil(area.width() * ratio)),
                       static_cast<int>(std::ceil(area.height() * ratio)));
    if (overlay.size() != pixels)
        overlay = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    overlay.setDevicePixelRatio(ratio);
    // The image is reused while its size stays the same and still holds the last drawing.
    overlay.fill(Qt::transparent);
    // The viewport paints the exposed part as a shown view would, with its
    // item look-ups and caches; without its window background.
    view->viewport()->render(&overlay, QPoint(0, 0), QRegion(area), QWidget::RenderFlags());
    // The area's corner was painted at the image's 0,0; this puts it back in its place on the
    // item.
    overlay_rect = area;
    overlay_dirty = true;
    update();
    emit overlay_rendered();
}

// Qt Quick calls this while the GUI thread is blocked, so the overlay and its flags are read
// without a lock.
QSGNode* QmlCanvasItem::updatePaintNode(QSGNode* old_node, UpdatePaintNodeData*)
{
    QQuickWindow* win = window();
    if (!win)
        return old_node;
    // The node lives from the first frame on, empty while there is nothing
    // to draw: the software renderer does not place nodes added later.
    auto* node = static_cast<QSGSimpleTextureNode*>(old_node);
    if (overlay_dirty || !overlay_texture) {
        QImage image = overlay;
        if (image.isNull()) {
            image = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
        }
        QSGTexture* fresh = win->createTextureFromImage(image, QQuickWindow::TextureHasAlphaChannel);
        // overlay_dirty stays set, so the next call tries again.
        if (!fresh)
            return node;
        if (!node) {
            node = new QSGSimpleTextureNode;
            // The image has one pixel for each device pixel; smoothing could only blur it.
            node->setFiltering(QSGTexture::Nearest);
        }
        // The node gets the new texture before the old one is let go. It does not own its texture,
        // so the canvas has to free it.
        node->setTexture(fresh);
        if (overlay_texture)
            overlay_texture->deleteLater();
        overlay_texture = fresh;
        overlay_dirty = false;
    }
    node->setRect(overlay.isNull() ? QRectF() : overlay_rect);
    return node;
}
