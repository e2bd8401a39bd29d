// PolygonDisplay: the canvas side of the polygon tool. The user places the
// corners of a polygon by clicking (or dragging, a corner at every move),
// each corner pulled onto nearby image structure first; a click near the
// first corner closes it. While a polygon is drawn it shows the placed
// corners as a white polyline ending in a floating point under the pointer,
// and faintly the outline it would close to: around the outside of the image
// when both ends lie in the band along the image border, straight across
// otherwise. Finished polygons add (white) or subtract (black); their
// corners can be dragged. A circle (the snap radius around the pointer) and
// a cross (on the snapped point) stand in for the system pointer, which is
// hidden over the canvas.
//
// GUI thread only (debug builds assert it, and off-thread calls are
// counted). The display never touches the mask: a press that starts a new
// polygon in replace mode asks the method to clear it, and every release
// that ends an edit sends the polygons and their modes with a request to
// render them; undo and redo hand polygons back through restore_parts.
#pragma once

#include "selection/PolygonMode.h"
#include "selection/SelectionCanvasSide.h"

#include <QPolygonF>
#include <QRectF>

#include <atomic>
#include <memory>

class MipPyramid;
class QGraphicsEllipseItem;
class QGraphicsLineItem;

enum PolygonDisplayState : int { polygon_idle = 0, polygon_drawing = 1, polygon_editing = 2 };

class PolygonDisplay : public SelectionCanvasSide {
    Q_OBJECT

public:
    // pyramid: the guide pyramid snapping reads (its level 0 has the image's
    // size); parent: the canvas's parent item, not null.
    PolygonDisplay(std::shared_ptr<MipPyramid> pyramid, QGraphicsItem* parent,
                   std::shared_ptr<SelectionCanvasLink> link);
    ~PolygonDisplay() override;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // ---- The operation's pointer events: the display's own events, then
    // the requests they call for (changed stays empty).
    void hover_enter(const QPointF& p, ZIntRect& changed) override;
    void hover_move(const QPointF& p, ZIntRect& changed) override;
    void hover_leave(const QPointF& p, ZIntRect& changed) override;
    void press(const QPointF& p, ZIntRect& changed) override;
    void drag(const QPointF& p, ZIntRect& changed, bool& started) override;
    void release(const QPointF& p, ZIntRect& changed) override;
    // Undo and redo: the finished polygons become the given ones (modes as
    // kinds); a polygon being drawn or a corner drag is dropped.
    void restore_parts(const LassoParts& new_parts, const LassoKinds& new_kinds) override;

    // ---- Pointer events (image pixels) ----------------------------------------------------------
    void hover_enter(const QPointF& p);
    void hover_move(const QPointF& p);
    void hover_leave();
    // True when a new polygon started in replace mode: the mask is to be
    // cleared.
    bool mouse_press(const QPointF& p);
    void mouse_move(const QPointF& p);
    void mouse_release();
    // Grabs the corner of a finished polygon nearest p, without snapping.
    bool begin_edit(const QPointF& p);

    // ---- Commands -------------------------------------------------------------------------------
    void set_radius(float r);
    // A polygon being drawn is dropped; finished ones stay.
    void set_modes(bool add, bool replace);
    // While drawing: the floating point goes, the last placed corner
    // follows the pointer.
    void remove_last_point();
    // Every polygon swaps adding and subtracting.
    void invert_selection();

    // ---- Geometry -------------------------------------------------------------------------------
    // The nearest corner of the nearest finished polygon edge; true when
    // that edge lies within the snap radius.
    bool hit_test(const QPointF& p);
    // Moves the marker (circle on point, cross on the snapped point) and
    // snaps: onto a corner while no corner is fixed, onto an edge from the
    // last placed corner otherwise.
    void snap_point(const QPointF& point, QPointF& snapped);

    // ---- Read access ----------------------------------------------------------------------------
    int state() const { return current_state; }
    // Nothing is being drawn: idle, or a finished polygon's corner moves.
    bool is_idle_or_moving() const { return current_state == polygon_idle || current_state == polygon_editing; }
    int inq_n_polygons() const { return static_cast<int>(finished.size()); }
    const QList<QPolygonF>& polygons() const { return finished; }
    const PolygonModes& polygon_modes() const { return modes; }
    const QPolygonF& inq_polyline() const { return polyline; }
    const QPolygonF& inq_outline() const { return outline; }
    float inq_snap_radius() const { return snap_radius; }
    bool is_add_mode() const { return add_mode; }
    bool is_replace_mode() const { return replace_mode; }
    bool is_marker_shown() const { return marker_shown; }
    bool is_button_down() const { return button_down; }
    int inq_hit_polygon() const { return hit_polygon; }
    int inq_hit_vertex() const { return hit_vertex; }
    const QGraphicsEllipseItem* inq_circle() const { return circle_item; }
    const QGraphicsLineItem* inq_cross(int i) const { return cross_items[i]; }
    const std::shared_ptr<MipPyramid>& inq_pyramid() const { return pyramid; }
    int inq_n_restores() const { return n_restores; }

    // Calls made off the GUI thread, by every display so far.
    static int inq_n_off_thread_calls() { return n_off_thread_calls.load(); }

private:
    void check_thread() const;
    void add_point(const QPointF& s);
    void clear_polygons();
    void update_outline();
    void set_marker_visible(bool visible);
    // Sends what changed since the last render request, if anything.
    void request_render();

    int current_state = polygon_idle;
    std::shared_ptr<MipPyramid> pyramid;
    int image_width = 0;
    int image_height = 0;
    QGraphicsItem* marker_parent;
    QGraphicsEllipseItem* circle_item = nullptr;
    QGraphicsLineItem* cross_items[2] = {nullptr, nullptr};
    float snap_radius = 0;
    QList<QPolygonF> finished;
    PolygonModes modes;
    QPolygonF polyline;
    QPolygonF outline;
    bool replace_mode = true;
    bool add_mode = true;
    bool button_down = false;
    bool marker_shown = false;
    int hit_polygon = -1;
    int hit_vertex = -1;
    // The polygons as the method last rendered them (or as undo gave them).
    QList<QPolygonF> rendered;
    PolygonModes rendered_modes;
    int n_restores = 0;

    static std::atomic<int> n_off_thread_calls;
};
