// BrushDisplay: the canvas side of the smart brush. Two circles follow the
// pointer, the outer one of the brush radius and the inner detection circle
// (which stays put while Shift is held), each a white line over a dark
// halo; the two areas where the last smart dab sampled colours show
// faintly; the fill markers of the areas the selection has cut off blink
// and light up under the pointer; during a new user's first uses a help
// overlay names the two circles. The system pointer is hidden over the
// canvas, and an arrow is shown over a lit marker.
//
// GUI thread only (debug builds assert it, and off-thread calls are
// counted). Pointer events move the circles at once and go to the brush
// method as requests with the position and the Shift state: a hover
// position still waiting replaces the earlier one, a stroke's positions are
// all kept. The method hands back the brush settings, the sample areas and
// the markers' points through queued calls. All items are the display's
// children: they go with it.
#pragma once

#include "foundation/math/ZIntPoint.h"
#include "selection/SelectionCanvasSide.h"
#include "selection/brush/SampleRegion.h"

#include <QList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QGraphicsEllipseItem;
class QGraphicsPathItem;
class SmartBrushFloodFill;
class SmartBrushHelpOverlay;

class BrushDisplay : public SelectionCanvasSide {
public:
    using ModifierSource = std::function<Qt::KeyboardModifiers()>;

    // Built under the link's parent item with the brush settings stored in
    // the link.
    explicit BrushDisplay(std::shared_ptr<SelectionCanvasLink> link);
    ~BrushDisplay() override;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    void hover_enter(const QPointF& p, ZIntRect& changed) override;
    void hover_move(const QPointF& p, ZIntRect& changed) override;
    void hover_leave(const QPointF& p, ZIntRect& changed) override;
    void press(const QPointF& p, ZIntRect& changed) override;
    void drag(const QPointF& p, ZIntRect& changed, bool& started) override;
    void release(const QPointF& p, ZIntRect& changed) override;

    // ---- From the method (queued) -------------------------------------------------------------
    void set_brush(double radius, int inner_radius, bool smart);
    // Both circles (the inner one only when it follows) to (x, y), shown.
    void move_circles(int x, int y, bool inner_follows);
    void set_sample_areas(const SampleArea& first, const SampleArea& second);
    // One marker per point, in order; fewer than two points show none.
    void set_fill_markers(const std::vector<ZIntPoint>& points);

    // Where the Shift state is read (QGuiApplication::keyboardModifiers).
    void set_modifier_source(ModifierSource source);

    QGraphicsEllipseItem* inq_outer_circle() const { return outer_halo; }
    QGraphicsEllipseItem* inq_inner_circle() const { return inner_halo; }
    QGraphicsPathItem* inq_sample_area_item(int i) const { return sample_area_items[i]; }
    const QList<SmartBrushFloodFill*>& inq_fill_markers() const { return fill_markers; }
    SmartBrushHelpOverlay* inq_help_overlay() const { return help_overlay; }
    bool is_stroke_active() const { return stroke_active; }

    static int inq_n_off_thread_calls() { return n_off_thread_calls.load(); }

private:
    void check_thread() const;
    bool is_shift_held() const;
    void send_pointer(SelectionRequest::Kind kind, const QPointF& p, bool shift);
    void show_circles(bool shown);
    void set_blank_cursor();
    void set_arrow_cursor();
    void update_help_visibility(bool shown);
    // The marker the pointer is over, -1 for none.
    int lit_marker() const;

    QGraphicsEllipseItem* outer_line = nullptr;
    QGraphicsEllipseItem* inner_line = nullptr;
    QGraphicsEllipseItem* outer_halo = nullptr;
    QGraphicsEllipseItem* inner_halo = nullptr;
    QGraphicsPathItem* sample_area_items[2] = {nullptr, nullptr};
    QList<SmartBrushFloodFill*> fill_markers;
    SmartBrushHelpOverlay* help_overlay = nullptr;
    QGraphicsItem* parent_item = nullptr;
    double radius = 0.0;
    int inner_radius = 0;
    bool smart = true;
    bool stroke_active = false;
    bool fill_click = false;
    ModifierSource modifiers;

    static std::atomic<int> n_off_thread_calls;
};
