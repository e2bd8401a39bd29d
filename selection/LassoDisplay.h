// LassoDisplay: the canvas side of the freehand lasso. It turns pointer
// samples into the drawn path, cuts the path where it crosses itself,
// closes it along the image border or straight, and keeps the finished
// lassos: two parts each, the band part (kind 1, the outline moved outward)
// and the core part (kind 0 or 2, the outline moved inward). The band's two
// lines follow the separating slider and are dragged by hand stretch by
// stretch, the partner line pushed ahead; a trashcan deletes its lasso. All
// is painted at a constant size on screen.
//
// GUI thread only (debug builds assert it, and off-thread calls are
// counted): the lasso method never calls it directly. What the display
// asks of the method (start a step, update the mask from its parts, revert)
// goes to the editor thread as a request carrying copies of its parts;
// undo and redo hand parts back through a queued restore_parts.
#pragma once

#include "selection/SelectionCanvasSide.h"

#include <QCursor>
#include <QImage>
#include <QPen>
#include <QPixmap>
#include <QPolygonF>
#include <QRectF>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>

class LassoDisplay : public SelectionCanvasSide {
    Q_OBJECT

public:
    // A clock in milliseconds, read for the sample window.
    using Clock = std::function<int64_t()>;

    LassoDisplay(int width, int height, std::shared_ptr<SelectionCanvasLink> link);
    ~LassoDisplay() override;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // ---- Pointer events (image pixels); they report through update_mask,
    // so changed stays empty.
    void hover_enter(const QPointF& p, ZIntRect& changed) override;
    void hover_move(const QPointF& p, ZIntRect& changed) override;
    void hover_leave(const QPointF& p, ZIntRect& changed) override;
    void press(const QPointF& p, ZIntRect& changed) override;
    void drag(const QPointF& p, ZIntRect& changed, bool& started) override;
    void release(const QPointF& p, ZIntRect& changed) override;
    void hover_enter(const QPointF& p);
    void hover_move(const QPointF& p);
    void hover_leave(const QPointF& p);
    void press(const QPointF& p);
    void drag(const QPointF& p);
    void release(const QPointF& p);

    // Backspace while drawing: the last path point goes.
    void erase_last();
    // How long a stretch of line a drag moves, as a share of the line's size.
    void set_drag_length(float factor);
    // The core parts swap inside and outside.
    void invert_parts();
    void set_flags(bool adding, bool replace);

    // ---- Parts (undo and redo) ----------------------------------------------------------------
    void save_parts(LassoParts& parts_out, LassoKinds& kinds_out) const;
    // The parts become copies of the given ones; the mask is not touched.
    void restore_parts(const LassoParts& new_parts, const LassoKinds& new_kinds) override;
    // Empties the parts (and with also_drawing the lasso being drawn).
    void clear_parts(bool also_drawing);
    void reset();

    // ---- Requests to the method ---------------------------------------------------------------
    void request_start_command();
    void request_update_mask(const ZIntRect& area, bool preview, bool finish);
    void request_revert();
    // A finished lasso that the separating slider has not yet put into the
    // mask goes in at the current separation, as the slider's release would
    // put it; the method or the tool is about to change, and the selection
    // would otherwise keep only the outline's picture. False when no lasso
    // waited.
    bool apply_waiting_lasso();
    // The area of the finished lassos not yet in the mask; empty when none.
    const ZIntRect& inq_waiting_area() const { return waiting_area; }

    // ---- Path and closing ---------------------------------------------------------------------
    // One pointer sample while drawing.
    void add_point(const QPointF& p);
    // Rebuilds the outline from the path: along the image border, straight,
    // or not at all.
    void close_lasso(bool long_way);
    // Closing-step samples from polygon's last point toward (x, y).
    void append_line_to(QPolygonF& polygon, double x, double y) const;

    // ---- Band lines and line dragging ---------------------------------------------------------
    // Rebuilds the last pair of parts from the outline for a slider value.
    void set_separation(int value);
    QPolygonF offset_line(QPolygonF poly, bool outward, int value) const;
    bool find_line(const QPointF& p, int& part);
    double pick_tolerance() const { return max_dimension / 200.0; }
    bool start_line_drag(const QPointF& p);
    void drag_line(const QPointF& p, ZIntRect& changed);
    void update_drag_section();

    // ---- Trashcans (need a view of the scene) ---------------------------------------------------
    void trashcan_rects(QRectF& icon, int index, QRectF& frame) const;
    bool find_trashcan(const QPointF& p, int& index) const;

    // ---- Read access --------------------------------------------------------------------------
    const LassoParts& inq_parts() const { return parts; }
    const LassoKinds& inq_kinds() const { return kinds; }
    const QPolygonF& inq_path() const { return path; }
    const QPolygonF& inq_outline() const { return outline; }
    const QPolygonF& inq_drag_section() const { return drag_section; }
    const QVector<double>& inq_line_weights() const { return line_weights; }
    int inq_width() const { return width; }
    int inq_height() const { return height; }
    double inq_max_dimension() const { return max_dimension; }
    int inq_state() const { return state; }
    int inq_offset_count() const { return offset_count; }
    int inq_separation() const { return separation; }
    double inq_drag_length() const { return drag_length; }
    int inq_picked_part() const { return picked_part; }
    int inq_picked_vertex() const { return picked_vertex; }
    bool is_border_closed() const { return border_closed; }
    bool is_long_way() const { return long_way; }
    bool is_shown() const { return shown; }
    bool is_adding() const { return adding; }
    bool is_replace() const { return replace; }
    // How often restore_parts ran (undo and redo deliver through it).
    int inq_n_restores() const { return n_restores; }

    // The sample window's clock (a QElapsedTimer unless replaced).
    void set_clock(Clock clock);
    // A drawing that starts from a given path (drawing state, item shown).
    void load_path(const QPolygonF& new_path);

    // Calls made off the GUI thread, by every display so far.
    static int inq_n_off_thread_calls() { return n_off_thread_calls.load(); }

    // The hint texts, translated.
    static QString start_hint();
    static QString erase_hint();
    static QString drop_hint();
    static QString drag_length_hint();
    static QString separating_hint();

public slots:
    void update_separating(int value);
    void finish_separating(int value);
    // The last lasso swaps inside and outside (or, closed along the border,
    // closes the other way around the image).
    void invert_selection();

private:
    void check_thread() const;
    void show_cursor(const QCursor& cursor);
    void hint(const QString& text, QObject* caller = nullptr) const;
    bool is_valid_pick() const;
    // The vertex square drawn by pen, in device pixels around the centre
    // pixel (vertex_stamp_centre, vertex_stamp_centre).
    const QImage& vertex_stamp(const QPen& pen) const;
    static constexpr int vertex_stamp_centre = 5;

    int width;
    int height;
    double max_dimension;
    int state = 0;
    QPolygonF path;
    QPolygonF outline;
    QList<double> x_samples;
    QList<double> y_samples;
    Clock clock;
    int64_t sample_start = 0;
    LassoParts parts;
    LassoKinds kinds;
    int picked_part = -1;
    int picked_vertex = -1;
    QPointF drag_anchor;
    QPolygonF line_before;
    QPolygonF partner_before;
    QVector<double> line_weights;
    QVector<double> partner_weights;
    QPolygonF drag_section;
    int offset_count = 0;
    // The slider starts at 40.
    int separation = 40;
    double drag_length = 0.5;
    bool border_closed = false;
    bool long_way = false;
    bool button_down = false;
    bool shown = false;
    bool adding = true;
    bool replace = true;
    QPixmap trashcan;
    QCursor lasso_cursor;
    int n_restores = 0;
    // Picture pixels of finished lassos whose band the mask does not show
    // yet (a lasso waits for the slider before the mask is updated).
    ZIntRect waiting_area;
    mutable std::map<QRgb, QImage> stamps;

    static std::atomic<int> n_off_thread_calls;
};
