/*
 * Lets the user draw a freehand outline on the canvas, turns it into a pair of lines and edits
 * them by slider or by dragging. Pointer events drive a small state: 0 idle, 1 drawing a path, 2
 * dragging a line. New parts are appended in pairs, the band at an even index and its core right
 * after it, so index ^ 1 gives the partner, and kinds runs parallel to parts. A press sends a
 * start command with the old parts before it changes them; mask updates are requested afterwards.
 * The path and outline outlive the drawing, since separating and inverting rebuild the last pair
 * from them.
 */
#include "selection/LassoDisplay.h"

#include "foundation/math/ZDoublePoint.h"
#include "operations/core/notify/ImagingCore.h"
#include "selection/LassoGeometry.h"
#include "selection/PolygonContainment.h"

#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QLineF>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Weights of a line drag end where they fall to this.
const double weight_cut = static_cast<double>(0.05f);
// A pushed partner line stays this far ahead of the dragged vertex.
constexpr double push_margin = 5;

// Whether x has crossed the partner line q: the core part (odd index) must
// not be entered by its band line, the band part (even) not left by its
// core line.
bool has_crossed(const QPolygonF& q, const QPointF& x, bool partner_is_core)
{
    // One comparison serves both directions: a band line dragged inside its core gives true ==
    // true, and a core line dragged outside its band gives false == false.
    return q.containsPoint(x, Qt::OddEvenFill) == partner_is_core;
}

}  // namespace

// Atomic because the calls it counts come, by definition, from threads other than the display's
// own.
std::atomic<int> LassoDisplay::n_off_thread_calls{0};

// Outside every namespace, as the resource initialisers are.
static void load_resources()
{
    // Must run before the constructor loads its pixmaps. Qt does not register resources that sit
    // in a static library without this call, and their ":/" paths would then find nothing.
    Q_INIT_RESOURCE(canvas_resources);
    Q_INIT_RESOURCE(selection_resources);
}

LassoDisplay::LassoDisplay(int width, int height, std::shared_ptr<SelectionCanvasLink> link)
    : SelectionCanvasSide(std::move(link)),
      width(width),
      height(height),
      max_dimension(std::max(width, height))
{
    load_resources();
    trashcan = QPixmap(QStringLiteral(":/Orvenna/Resources/trashcan.png"));
    // A hot spot of -1, -1 makes Qt use the centre of the pixmap.
    lasso_cursor = QCursor(QPixmap(QStringLiteral(":/Orvenna/Resources/lasso.png")), -1, -1);
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    // Milliseconds since construction, the unit add_point compares with its 50. The lambda shares
    // ownership of the timer, which therefore lives as long as the clock does.
    clock = [timer] { return static_cast<int64_t>(timer->elapsed()); };
    // Shown once the first lasso point is drawn.
    setVisible(false);
}

LassoDisplay::~LassoDisplay() = default;

void LassoDisplay::check_thread() const
{
    // Counted before the assertion, so a build with Q_ASSERT compiled out still leaves a trace of
    // calls from the wrong thread.
    if (QThread::currentThread() != thread())
        ++n_off_thread_calls;
    Q_ASSERT(QThread::currentThread() == thread());
}

void LassoDisplay::set_clock(Clock new_clock)
{
    // sample_start holds a reading of the previous clock. Exchange clocks between strokes, or the
    // first interval in add_point compares readings with different origins.
    clock = std::move(new_clock);
}

void LassoDisplay::load_path(const QPolygonF& new_path)
{
    check_thread();
    prepareGeometryChange();
    path = new_path;
    // The loaded path counts as a lasso still being drawn. The button is not marked as down, so
    // pointer moves add nothing to it, but release tests only the state and will turn it into
    // parts.
    state = 1;
    setVisible(true);
    x_samples.clear();
    y_samples.clear();
    sample_start = clock();
    if (path.isEmpty())
        outline.clear();
    else
        close_lasso(false);
}

// ---- Hints and cursors ---------------------------------------------------------------------------

QString LassoDisplay::start_hint()
{
    return tr("Backspace erases the last part of the lasso, while drawing it");
}

QString LassoDisplay::erase_hint()
{
    return tr("Backspace only works while the mouse button is down and you are <b>drawing</b>");
}

QString LassoDisplay::drop_hint()
{
    return tr("Drag around the edge of an area to select it.  "
              "<center><img src=\":/Orvenna/Resources/example_lasso.png\"></center> ");
}

QString LassoDisplay::drag_length_hint()
{
    return tr("Change the length of lasso moved by dragging with the mouse (shown in <font color=blue>blue</font>) "
              "using '[' and ']' ");
}

QString LassoDisplay::separating_hint()
{
    // The two slot strings have the form Qt's SLOT() macro produces, a leading 1 and then the
    // signature. They are plain text, so renaming update_separating or finish_separating without
    // changing them gives no compile error.
    const QString text =
        tr("<center><img src=\":/Orvenna/Resources/adjust_selection.png\"></center>Use this <b>slider</b> to move "
           "the lines apart or <b>drag</b> either line for precise adjustments.<meta slider init_value=40 "
           "move_slot=%1 release_slot=%2 >")
            .arg(QStringLiteral("1update_separating(int)"), 0, QLatin1Char(' '))
            .arg(QStringLiteral("1finish_separating(int)"), 0, QLatin1Char(' '));
    return QStringLiteral("<meta dontcount>") + imaging_core.inq_message_prefix() + text;
}

void LassoDisplay::hint(const QString& text, QObject* caller) const
{
    imaging_core.notify_user_message(text, true, caller);
}

void LassoDisplay::show_cursor(const QCursor& cursor)
{
    // An application-wide override cursor, such as a busy cursor, takes precedence, so the item's
    // own cursor is left alone meanwhile.
    if (QGuiApplication::overrideCursor())
        return;
    setCursor(cursor);
}

// ---- Pointer events ------------------------------------------------------------------------------

void LassoDisplay::hover_enter(const QPointF& p, ZIntRect&)
{
    // Like the other overloads with a rectangle, this one leaves that argument untouched; changed
    // areas travel in the mask requests instead.
    hover_enter(p);
}

void LassoDisplay::hover_move(const QPointF& p, ZIntRect&)
{
    hover_move(p);
}

void LassoDisplay::hover_leave(const QPointF& p, ZIntRect&)
{
    hover_leave(p);
}

void LassoDisplay::press(const QPointF& p, ZIntRect&)
{
    press(p);
}

void LassoDisplay::drag(const QPointF& p, ZIntRect&, bool&)
{
    drag(p);
}

void LassoDisplay::release(const QPointF& p, ZIntRect&)
{
    release(p);
}

void LassoDisplay::press(const QPointF& p)
{
    check_thread();
    button_down = true;
    if (state != 0)
        return;
    int index = -1;
    // The order of the tests sets the priority: a trashcan wins over a line beneath it, and a new
    // lasso starts only where neither is hit.
    if (find_trashcan(p, index)) {
        request_start_command();
        // Taken before the removal, because afterwards this index names another pair or nothing at
        // all.
        const ZIntRect area = polygon_int_rect(parts[index]);
        prepareGeometryChange();
        // The band part, then the core part that moved into its place.
        parts.removeAt(index);
        kinds.removeAt(index);
        parts.removeAt(index);
        kinds.removeAt(index);
        request_update_mask(area, false, true);
        return;
    }
    // start_line_drag has already sent the start command, while the old parts were still in place,
    // so none is sent here.
    if (start_line_drag(p)) {
        request_update_mask(ZIntRect(), false, false);
        return;
    }
    request_start_command();
    prepareGeometryChange();
    state = 1;
    path.clear();
    outline.clear();
    picked_part = 0;
    add_point(p);
    hint(start_hint());
}

void LassoDisplay::drag(const QPointF& p)
{
    check_thread();
    // hover_enter sets shown before it calls drag again, which ends the recursion after one level.
    if (!shown)
        hover_enter(p);
    if (!button_down) {
        hover_move(p);
        return;
    }
    if (state == 1) {
        add_point(p);
    } else if (state == 2) {
        ZIntRect changed;
        drag_line(p, changed);
        request_update_mask(changed, true, false);
    }
}

void LassoDisplay::release(const QPointF&)
{
    check_thread();
    button_down = false;
    if (state == 1) {
        // Ten points is also the least at which add_point can begin to end a lasso that meets its
        // own start. The outline is empty when close_lasso found no acceptable way to close the
        // path.
        if (path.size() >= 10 && !outline.isEmpty()) {
            if (replace) {
                // False keeps the path and the outline, which are about to become the new parts.
                // It also empties waiting_area, so the union below starts afresh.
                clear_parts(false);
                request_revert();
            }
            hint(separating_hint(), this);
            prepareGeometryChange();
            // Both lines start as the same outline and move apart only in set_separation. The
            // order, band first and core second, is what every use of index ^ 1 and every step by
            // two relies on.
            parts.append(outline);
            kinds.append(lasso_band);
            parts.append(outline);
            kinds.append(adding ? lasso_inside : lasso_outside);
            // No mask update is requested here. The area is remembered until a finishing request
            // covers it, either from the slider or from apply_waiting_lasso.
            waiting_area.unite(polygon_int_rect(outline));
            state = 0;
        } else {
            prepareGeometryChange();
            path.clear();
            outline.clear();
            state = 0;
            hint(drop_hint());
        }
    } else if (state == 2) {
        hint(drag_length_hint());
        // With no valid pick the area is empty, but the finishing request still goes out to close
        // the step begun by the press.
        const ZIntRect area = is_valid_pick() ? polygon_int_rect(parts[picked_part]) : ZIntRect();
        request_update_mask(area, false, true);
        state = 0;
    }
}

void LassoDisplay::hover_enter(const QPointF& p)
{
    check_thread();
    shown = true;
    drag(p);
    update();
}

void LassoDisplay::hover_leave(const QPointF&)
{
    check_thread();
    shown = false;
    update();
}

void LassoDisplay::hover_move(const QPointF& p)
{
    check_thread();
    if (state != 0)
        return;
    // Over a trashcan the pick stays as it was. Otherwise find_line writes picked_part and
    // picked_vertex, so the highlighted section follows the pointer before a button is pressed.
    int index = -1;
    if (find_trashcan(p, index))
        show_cursor(QCursor(Qt::ArrowCursor));
    else if (find_line(p, picked_part))
        show_cursor(QCursor(Qt::SizeAllCursor));
    else
        show_cursor(lasso_cursor);
}

void LassoDisplay::erase_last()
{
    check_thread();
    // The first point is never removed: add_point measures the next stroke from the last point and
    // treats an empty path as a new start.
    if (state == 1 && path.size() > 1) {
        prepareGeometryChange();
        path.removeLast();
        close_lasso(false);
        update();
        return;
    }
    hint(erase_hint());
}

void LassoDisplay::set_drag_length(float factor)
{
    check_thread();
    shown = true;
    drag_length = factor;
    // With nothing picked yet, the first vertex of the first part stands in, so that a change of
    // length has a section to show.
    if (picked_part == -1 && picked_vertex == -1 && !parts.isEmpty()) {
        picked_part = 0;
        picked_vertex = 0;
    }
    update_drag_section();
}

void LassoDisplay::set_flags(bool new_adding, bool new_replace)
{
    check_thread();
    adding = new_adding;
    replace = new_replace;
}

void LassoDisplay::update_separating(int value)
{
    check_thread();
    if (parts.size() < 2)
        return;
    shown = true;
    // Rebuilds the last pair from the outline, which discards what line drags did to that pair.
    // Earlier pairs are not touched.
    set_separation(value);
    request_update_mask(polygon_int_rect(parts[parts.size() - 2]), true, false);
    update_drag_section();
}

void LassoDisplay::finish_separating(int value)
{
    check_thread();
    if (parts.size() < 2)
        return;
    shown = true;
    set_separation(value);
    request_update_mask(polygon_int_rect(parts[parts.size() - 2]), false, true);
}

void LassoDisplay::invert_selection()
{
    check_thread();
    if (parts.size() < 2)
        return;
    prepareGeometryChange();
    request_start_command();
    // A lasso closed along the image border is inverted by running its closing line the other way
    // round, and the kinds stay as they are. A lasso closed by a straight line keeps its shape and
    // swaps the kind of its core instead.
    if (border_closed) {
        if (!path.isEmpty()) {
            close_lasso(!long_way);
            set_separation(separation);
        }
    } else {
        LassoPartKind& kind = kinds.last();
        if (kind == lasso_inside)
            kind = lasso_outside;
        else if (kind == lasso_outside)
            kind = lasso_inside;
    }
    update();
    request_update_mask(polygon_int_rect(parts[parts.size() - 2]), false, true);
}

// ---- Parts ---------------------------------------------------------------------------------------

void LassoDisplay::save_parts(LassoParts& parts_out, LassoKinds& kinds_out) const
{
    check_thread();
    parts_out = parts;
    kinds_out = kinds;
}

void LassoDisplay::restore_parts(const LassoParts& new_parts, const LassoKinds& new_kinds)
{
    check_thread();
    prepareGeometryChange();
    parts = new_parts;
    kinds = new_kinds;
    // Undo and redo give back the parts together with their mask.
    waiting_area.set_empty();
    ++n_restores;
    update_drag_section();
}

void LassoDisplay::clear_parts(bool also_drawing)
{
    check_thread();
    prepareGeometryChange();
    // release passes false while it still needs the drawing; true drops the path and outline as
    // well, leaving nothing for set_separation to rebuild from.
    if (also_drawing) {
        path.clear();
        outline.clear();
    }
    parts.clear();
    kinds.clear();
    waiting_area.set_empty();
}

void LassoDisplay::reset()
{
    check_thread();
    prepareGeometryChange();
    x_samples.clear();
    y_samples.clear();
    line_weights.clear();
    partner_weights.clear();
    parts.clear();
    kinds.clear();
    path.clear();
    outline.clear();
}

void LassoDisplay::invert_parts()
{
    check_thread();
    // Odd indices are the cores; the bands between them keep their kind. Only kinds change, so a
    // repaint is enough and no geometry change is announced. Sending a mask request is left to the
    // caller.
    for (int i = 1; i < kinds.size(); i += 2) {
        if (kinds[i] == lasso_inside)
            kinds[i] = lasso_outside;
        else if (kinds[i] == lasso_outside)
            kinds[i] = lasso_inside;
    }
    update();
}

// ---- Requests ------------------------------------------------------------------------------------

void LassoDisplay::request_start_command()
{
    check_thread();
    SelectionRequest request;
    request.kind = SelectionRequest::start_command;
    // These are the parts as they stand now, so the call has to come before the change it
    // announces; otherwise the step would start from the changed parts.
    request.parts = parts;
    request.kinds = kinds;
    send(std::move(request));
}

void LassoDisplay::request_update_mask(const ZIntRect& area, bool preview, bool finish)
{
    check_thread();
    SelectionRequest request;
    request.kind = SelectionRequest::update_mask;
    request.area = area;
    request.preview = preview;
    request.finish = finish;
    request.parts = parts;
    request.kinds = kinds;
    // A preview never settles the waiting area, and neither does a finishing request that covers
    // only part of it.
    if (finish && area.contains(waiting_area))
        waiting_area.set_empty();
    send(std::move(request));
}

bool LassoDisplay::apply_waiting_lasso()
{
    check_thread();
    if (waiting_area.is_empty() || parts.size() < 2)
        return false;
    // Gives the pair its current separation first, because straight after release both lines still
    // coincide.
    set_separation(separation);
    // The band reaches out past the outline by the separation.
    ZIntRect area = waiting_area;
    // The waiting area stays in the union, so request_update_mask sees it covered and clears it. A
    // second call then returns false.
    area.unite(polygon_int_rect(parts[parts.size() - 2]));
    request_update_mask(area, false, true);
    return true;
}

void LassoDisplay::request_revert()
{
    check_thread();
    SelectionRequest request;
    request.kind = SelectionRequest::revert;
    send(std::move(request));
}

// ---- Path and closing ----------------------------------------------------------------------------

void LassoDisplay::add_point(const QPointF& p)
{
    check_thread();
    if (path.isEmpty()) {
        prepareGeometryChange();
        setVisible(true);
        path.append(p);
        x_samples.clear();
        y_samples.clear();
        sample_start = clock();
        return;
    }
    x_samples.append(p.x());
    y_samples.append(p.y());
    // Samples gather for more than 50 ms before one point is made of them. The first point of a
    // path skips this and is taken as it comes.
    if (clock() - sample_start <= 50)
        return;
    std::sort(x_samples.begin(), x_samples.end());
    std::sort(y_samples.begin(), y_samples.end());
    const int n = x_samples.size();
    // The median of x and of y, taken separately, damps single outliers: x samples 3, 9, 4 sort to
    // 3, 4, 9 and give 4. The resulting point need not be one of the samples.
    QPointF c(x_samples[n / 2], y_samples[n / 2]);
    const double spacing = max_dimension / 200;
    // Too close to the last point to be worth adding. The samples and start time are kept, so the
    // next event tries again with a larger set.
    if (distance_squared(path.last(), c) <= spacing * spacing)
        return;

    prepareGeometryChange();
    const QLineF stroke(path.last(), c);
    const double sx0 = std::min(stroke.x1(), stroke.x2());
    const double sx1 = std::max(stroke.x1(), stroke.x2());
    const double sy0 = std::min(stroke.y1(), stroke.y2());
    const double sy1 = std::max(stroke.y1(), stroke.y2());
    const int count = path.size();
    const QPointF* points = path.constData();
    // The bound leaves out the path's last segment, which shares its end point with the new stroke
    // and would always meet it there.
    for (int t = 0; t + 2 < count; ++t) {
        const QPointF& a = points[t];
        const QPointF& b = points[t + 1];
        // Segments whose boxes miss the stroke's cannot cross it.
        if (std::max(a.x(), b.x()) < sx0 || std::min(a.x(), b.x()) > sx1 || std::max(a.y(), b.y()) < sy0 ||
            std::min(a.y(), b.y()) > sy1)
            continue;
        QPointF crossing;
        if (QLineF(a, b).intersects(stroke, &crossing) != QLineF::BoundedIntersection)
            continue;
        // Only the first two segments count as the beginning, and only on a longer path. With 12
        // points t may be 0 or 1, with 11 only 0, and with 10 or fewer the lasso never ends this
        // way. Release also clears button_down, so further drags just hover.
        if (t < std::min(count - 10, 2)) {
            // The path ran into its own beginning: the lasso is done.
            release(p);
            return;
        }
        // A crossing further along cuts the loop off: points 0 to t stay and the crossing becomes
        // the new end. With t = 7 the path keeps eight points and gets the crossing as its ninth.
        path.resize(t + 1);
        c = crossing;
        break;
    }
    path.append(c);
    x_samples.clear();
    y_samples.clear();
    sample_start = clock();
    close_lasso(false);
}

void LassoDisplay::close_lasso(bool new_long_way)
{
    check_thread();
    if (path.isEmpty()) {
        outline.clear();
        return;
    }
    const int m = std::min(width, height);
    const int in = m / 8;
    const QRectF inner(in, in, width - 2 * in, height - 2 * in);
    outline.clear();
    const QPointF last = path.last();
    const QPointF first = path.first();
    const double d2 = distance_squared(last, first);
    // Distance from the last point to the nearest image edge; negative once the point lies outside
    // the image.
    const double e = std::min({last.x(), last.y(), width - last.x(), height - last.y()});

    // Closing along the border needs both ends in the outer margin and a gap that is wide compared
    // with the distance to the edge. An end 10 from the edge needs the ends at least 80 apart.
    if (!inner.contains(first) && !inner.contains(last) && path.size() >= 5 && std::sqrt(d2) >= 8 * e) {
        outline = path;
        // The path and the first five vertices after it move in offset_line. The rest of the run
        // along the border stays where it is in both lines.
        offset_count = path.size() + 5;
        border_closed = true;
        long_way = new_long_way;
        const int out = m / 32;
        const QRectF outer(-out, -out, width + 2 * out, height + 2 * out);
        const int zone_first = border_zone(first, inner);
        const int zone_last = border_zone(last, inner);
        if (zone_last != zone_first) {
            const int forward = (zone_first - zone_last + 8) % 8;
            const int backward = (zone_last - zone_first + 8) % 8;
            // Zones are numbered 0 to 7 around the image, and a step of 7 is one step back modulo
            // 8. From zone 1 to zone 3, forward is 2 and backward 6, so the short way steps by 1
            // through 1 and 2, while the long way steps by 7 through 1, 0, 7, 6, 5 and 4.
            const int step = ((forward < backward) != long_way) ? 1 : 7;
            int z = zone_last;
            do {
                const QPointF target = border_point(z, outline.last(), outer);
                append_line_to(outline, target.x(), target.y());
                z = (z + step) % 8;
            } while (z != zone_first);
        }
        // Two more runs finish the closure inside the first point's zone: one along the border
        // from where the outline ended, then one towards the border point that belongs to the
        // first point itself.
        const QPointF along = border_point(zone_first, outline.last(), outer);
        append_line_to(outline, along.x(), along.y());
        const QPointF back = border_point(zone_first, first, outer);
        append_line_to(outline, back.x(), back.y());
        return;
    }
    // The path must enclose enough compared with its gap: a gap of 10 needs an area above 50. If
    // this fails too, the outline stays empty and release drops the lasso.
    if (polygon_area(path) > d2 / 2) {
        outline = path;
        const double step = max_dimension / 50;
        if (d2 > step * step) {
            // The gap is filled with evenly spaced vertices. With a step of 20 and a gap of 90, n
            // is 4 and the points lie 0, 22.5, 45 and 67.5 along it; the polygon's own closing
            // edge covers the rest.
            const int n = static_cast<int>(std::sqrt(d2) / step);
            const QPointF span = first - last;
            for (int i = 0; i < n; ++i)
                outline.append(last + span * (static_cast<double>(i) / n));
        }
        // The closing line stays where it is in both band lines.
        offset_count = path.size();
        border_closed = false;
    }
}

void LassoDisplay::append_line_to(QPolygonF& polygon, double x, double y) const
{
    const QPointF from = polygon.last();
    const QPointF to(x, y);
    const double step = 4 * max_dimension / 200;
    const double d2 = distance_squared(from, to);
    // A target within one step adds no vertex, so the polygon may end short of it. Beyond this
    // test n is at least 1 and the division below is sound.
    if (d2 <= step * step)
        return;
    const int n = static_cast<int>(std::sqrt(d2) / step);
    const QPointF span = to - from;
    // Starts at the polygon's last vertex again and stops before the target: with n = 4 the
    // fractions are 0, 1/4, 1/2 and 3/4. A following call continues from that last vertex, not
    // from the target.
    for (int i = 0; i < n; ++i)
        polygon.append(from + span * (static_cast<double>(i) / n));
}

// ---- Band lines ----------------------------------------------------------------------------------

void LassoDisplay::set_separation(int value)
{
    check_thread();
    if (parts.size() < 2)
        return;
    prepareGeometryChange();
    separation = value;
    // Both lines are computed afresh from the outline, so repeated slider moves do not add up.
    parts[parts.size() - 2] = offset_line(outline, true, value);
    parts[parts.size() - 1] = offset_line(outline, false, value);
}

QPolygonF LassoDisplay::offset_line(QPolygonF poly, bool outward, int value) const
{
    QPolygonF result = poly;
    if (poly.size() <= 4)
        return result;
    const QRectF box = poly.boundingRect();
    const float v = static_cast<float>(value + 1);
    // The distance is split over the 16 passes by the factor 0.0625. With a 400 by 400 box, a
    // max_dimension of 1000 and value 40, v is 41 and d is (13.67 + 10.25) / 16, about 1.5 per
    // pass and 24 in all. Adding one to value keeps d above zero at slider position 0.
    double d = (std::sqrt(box.width() * box.height()) * v / 1200 + v * (max_dimension / 200) / 20) * 0.0625;
    // Tries the offset at one vertex to learn which sign of d leads outward, since that depends on
    // the direction the lasso was drawn in.
    const bool inside = poly.containsPoint(vertex_offset_point(poly, 1, d), Qt::OddEvenFill);
    if (inside == outward)
        d = -d;
    const double spacing2 = (d / 2) * (d / 2);
    int limit = offset_count;
    PolygonContainment containment;
    // The unit direction of every edge i -> i + 1, as vertex_offset_point
    // computes it, shared by the edge's two vertices.
    std::vector<QPointF> units;
    for (int pass = 0; pass < 16; ++pass) {
        const int n = poly.size();
        if (n == 0)
            break;
        const QPointF* points = poly.constData();
        const int moving = std::min(limit, n);
        units.resize(n);
        for (int i = 0; i < n; ++i) {
            // Only the edges around moving vertices are needed.
            if (i >= moving && i != n - 1)
                continue;
            const QPointF& a = points[i];
            const QPointF& b = points[i + 1 == n ? 0 : i + 1];
            const double dx = a.x() - b.x();
            const double dy = a.y() - b.y();
            units[i] = (b - a) * (1 / std::sqrt(dx * dx + dy * dy));
        }
        containment.set_polygon(poly);
        result = QPolygonF(n);
        QPointF* out = result.data();
        int count = 0;
        for (int i = 0; i < n; ++i) {
            // From limit on, vertices are copied unmoved. When earlier vertices were dropped,
            // limit follows the first fixed one: if it was 30 and three were dropped, that vertex
            // lands at index 27 and limit becomes 27 for the next pass.
            if (i >= limit) {
                out[count++] = points[i];
                limit = std::min(limit, count - 1);
                continue;
            }
            // vertex_offset_point(poly, i, d) from the shared edge directions;
            // a vertex on top of a neighbour gives no point.
            const QPointF sum = units[i == 0 ? n - 1 : i - 1] + units[i];
            // The normalised sum of the two edge directions is the tangent at the vertex, and the
            // shift goes at right angles to it. A tangent of (1, 0) with d = 2 moves the vertex by
            // (0, -2).
            const QPointF t = sum * (1 / std::sqrt(sum.x() * sum.x() + sum.y() * sum.y()));
            const QPointF q(points[i].x() + d * t.y(), points[i].y() - d * t.x());
            if (!std::isfinite(q.x()) || !std::isfinite(q.y()))
                continue;
            if (count > 0) {
                const QPointF& previous = out[count - 1];
                const double dx = q.x() - previous.x();
                const double dy = q.y() - previous.y();
                // Points that crowd together within half a step are thinned out, which keeps
                // shrinking curves from piling up vertices.
                if (dx * dx + dy * dy <= spacing2)
                    continue;
            }
            // Only points that moved to the line's own side.
            if (containment.contains(q) == outward)
                continue;
            out[count++] = q;
        }
        result.resize(count);
        // The next pass starts from this pass's line, so the directions and the containment test
        // follow the shape as it changes.
        poly = result;
    }
    return result;
}

bool LassoDisplay::find_line(const QPointF& p, int& part)
{
    check_thread();
    picked_vertex = -1;
    part = -1;
    const double tolerance = pick_tolerance();
    double best = tolerance;
    for (int i = 0; i < parts.size(); ++i) {
        int vertex = -1;
        const double dist = polygon_distance(parts[i], p, vertex);
        // The strict comparison keeps the earlier part on a tie. While both lines of a new lasso
        // still coincide, it is the band that gets picked.
        if (dist < best) {
            picked_vertex = vertex;
            part = i;
            best = dist;
        }
    }
    // Reads picked_part, which is up to date here because the callers in this class pass that very
    // member as part.
    update_drag_section();
    return best < tolerance;
}

bool LassoDisplay::start_line_drag(const QPointF& p)
{
    check_thread();
    if (!find_line(p, picked_part) || state != 0)
        return false;
    state = 2;
    drag_anchor = p;
    // Every drag step is computed from these copies and the distance to drag_anchor, so steps do
    // not accumulate and moving back restores the shape.
    line_before = parts[picked_part];
    partner_before = parts[picked_part ^ 1];
    request_start_command();
    return true;
}

bool LassoDisplay::is_valid_pick() const
{
    return picked_part >= 0 && picked_part < parts.size() && picked_vertex >= 0 &&
           picked_vertex < parts[picked_part].size() && (picked_part ^ 1) < parts.size();
}

void LassoDisplay::update_drag_section()
{
    check_thread();
    drag_section.clear();
    if (is_valid_pick()) {
        const QPolygonF& line = parts[picked_part];
        const int n = line.size();
        const int v = picked_vertex;
        const QRectF box = line.boundingRect();
        // The reach scales with the part's larger side. With a 400 by 200 box and a drag_length of
        // 0.1, sigma is 20: a vertex 20 along the line moves by 0.37 of the drag, and the weight
        // reaches 0.05 at about 35.
        const double sigma = drag_length * std::max(box.width(), box.height()) * 0.5;
        line_weights = QVector<double>(n, 0.0);
        line_weights[v] = 1;
        drag_section.append(line[v]);
        for (int dir : {-1, 1}) {
            double s = 0;
            // Walks at most half way round in each direction, so the two walks do not overwrite
            // each other's weights. Distance is measured along the line, not straight across.
            for (int k = 1; k < n / 2; ++k) {
                const int cur = ((v + k * dir) % n + n) % n;
                const int prev = ((v + (k - 1) * dir) % n + n) % n;
                s += std::sqrt(distance_squared(line[cur], line[prev]));
                const double w = std::min(1.0, std::exp(-(s * s) / (sigma * sigma)));
                line_weights[cur] = w;
                if (w <= weight_cut) {
                    // Places the section's end between two vertices so that it shifts gradually
                    // with the drag length. A weight of 0.025 gives f = 0.5, the midpoint; a
                    // weight just at the cut gives the vertex itself.
                    const double f = w / weight_cut;
                    const QPointF end = line[cur] * f + line[prev] * (1 - f);
                    if (dir < 0)
                        drag_section.prepend(end);
                    else
                        drag_section.append(end);
                    break;
                }
                if (dir < 0)
                    drag_section.prepend(line[cur]);
                else
                    drag_section.append(line[cur]);
            }
        }

        const QPolygonF& partner = parts[picked_part ^ 1];
        const int m = partner.size();
        int v2 = 0;
        double nearest = -1;
        for (int i = 0; i < m; ++i) {
            const double d = distance_squared(partner[i], line[v]);
            if (nearest < 0 || d < nearest) {
                nearest = d;
                v2 = i;
            }
        }
        partner_weights = QVector<double>(m, 0.0);
        if (m > 0) {
            partner_weights[v2] = 1;
            // The partner bends over twice the reach, which makes a pushed line yield more gently
            // than the dragged one. Its centre is the vertex nearest to the picked one.
            const double wide = 2 * sigma;
            for (int dir : {-1, 1}) {
                double s = 0;
                for (int k = 1; k < m / 2; ++k) {
                    const int cur = ((v2 + k * dir) % m + m) % m;
                    const int prev = ((v2 + (k - 1) * dir) % m + m) % m;
                    s += std::sqrt(distance_squared(partner[cur], partner[prev]));
                    const double w = std::min(1.0, std::exp(-(s * s) / (wide * wide)));
                    partner_weights[cur] = w;
                    if (w < weight_cut)
                        break;
                }
            }
        }
    }
    update();
}

void LassoDisplay::drag_line(const QPointF& p, ZIntRect& changed)
{
    check_thread();
    const int r = picked_part;
    const int v = picked_vertex;
    const int partner = r ^ 1;
    // The weights and the saved lines must match the current parts vertex for vertex. If parts
    // were replaced during the drag, the sizes can differ, and the step is then ignored.
    if (r < 0 || r >= parts.size() || partner >= parts.size() || v < 0 || v >= line_before.size() ||
        line_weights.size() != line_before.size() || parts[r].size() != line_before.size())
        return;
    prepareGeometryChange();
    const QPointF d = p - drag_anchor;
    move_weighted(parts[r], line_before, d.x(), d.y(), line_weights, changed);
    if (partner_weights.size() != partner_before.size())
        return;

    const bool partner_is_core = (partner & 1) != 0;
    const QPointF start = line_before[v];
    const QPointF target = start + d;
    const double length = std::sqrt(d.x() * d.x() + d.y() * d.y());
    // Without displacement (both lines can coincide before the first
    // separation) nothing is pushed: there is no direction to push in.
    if (!has_crossed(partner_before, target, partner_is_core) || length == 0) {
        // The pointer has come back from the partner, so a line pushed earlier springs back. The
        // box of its pushed position is added first, as the mask has to be redone there as well.
        if (parts[partner] != partner_before) {
            ZIntRect spring;
            for (const QPointF& q : parts[partner])
                spring.unite(ZIntPoint(static_cast<int>(std::lround(q.x())), static_cast<int>(std::lround(q.y()))));
            spring.inflate(1);
            changed.unite(spring);
            parts[partner] = partner_before;
        }
        return;
    }
    auto push = [&](const QPolygonF& against, const QPointF& displacement, double displacement_length) {
        // Testing the midpoint narrows the search for the crossing to one half of the
        // displacement.
        const bool first_half = has_crossed(against, start + 0.5 * displacement, partner_is_core);
        const double t = crossing_fraction(start, displacement, first_half ? 0.0 : 0.5, first_half ? 0.5 : 1.0,
                                           against, partner_is_core);
        // Moves the partner by the part of the drag beyond the crossing plus the margin. For a
        // drag of 40 that crosses at t = 0.75, the factor is 5 / 40 + 0.25 = 0.375, which gives
        // 15: 10 past the crossing and 5 ahead.
        return displacement * (push_margin / displacement_length + 1 - t);
    };
    const QPointF d1 = push(partner_before, d, length);
    move_weighted(parts[partner], partner_before, d1.x(), d1.y(), partner_weights, changed);
    if (!has_crossed(parts[partner], target, partner_is_core))
        return;
    const double length1 = std::sqrt(d1.x() * d1.x() + d1.y() * d1.y());
    const QPointF d2 = push(parts[partner], d1, length1);
    // A copy, because the second push starts from the line already pushed and move_weighted would
    // otherwise read and write the same polygon.
    const QPolygonF moved = parts[partner];
    move_weighted(parts[partner], moved, d2.x(), d2.y(), partner_weights, changed);
}

// ---- Painting ------------------------------------------------------------------------------------

const QImage& LassoDisplay::vertex_stamp(const QPen& pen) const
{
    // Colour alone is the key, which holds while the part pens share width and style. Pens that
    // differ in those as well would need a wider key.
    const QRgb key = pen.color().rgba();
    auto found = stamps.find(key);
    if (found != stamps.end())
        return found->second;
    // The square around a vertex at the stamp's centre pixel, drawn by the
    // pen as a vertex square is drawn at scale 1.
    const int size = 2 * vertex_stamp_centre + 1;
    QImage stamp(size, size, QImage::Format_ARGB32_Premultiplied);
    stamp.fill(Qt::transparent);
    {
        QPainter painter(&stamp);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const QRectF square(vertex_stamp_centre - 2, vertex_stamp_centre - 2, 4, 4);
        painter.drawRects(&square, 1);
    }
    return stamps.emplace(key, std::move(stamp)).first->second;
}

QRectF LassoDisplay::boundingRect() const
{
    // A null rectangle is ignored when united with another, so the origin is not drawn into the
    // bounds.
    QRectF bounds(0, 0, 0, 0);
    if (state == 1)
        bounds = (path.boundingRect() | outline.boundingRect()).adjusted(-15, -15, 15, 15);
    for (const QPolygonF& part : parts)
        bounds = bounds | part.boundingRect();
    return bounds;
}

void LassoDisplay::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    check_thread();
    if (!shown)
        return;
    auto cosmetic = [](const QColor& colour, int w) {
        QPen pen(colour, w);
        pen.setCosmetic(true);
        return pen;
    };
    const QPen inside_pen = cosmetic(Qt::white, 3);
    const QPen band_pen = cosmetic(Qt::gray, 3);
    const QPen outside_pen = cosmetic(Qt::black, 3);
    const QPen closing_pen = cosmetic(QColor(255, 0, 0, 128), 15);
    const QPen drawing_pen = cosmetic(Qt::red, 15);
    const QPen section_pen = cosmetic(QColor(64, 64, 255, 128), 7);
    painter->setBrush(Qt::NoBrush);

    if (state == 1) {
        painter->setPen(closing_pen);
        painter->drawPolygon(outline, Qt::OddEvenFill);
        painter->setPen(drawing_pen);
        painter->drawPolyline(path);
    }

    // Vertex squares two device pixels from the vertex on every side. Under
    // a plain scale and shift each is the same stamp, drawn once per pen and
    // copied to every vertex; otherwise they are drawn one by one.
    const QTransform world = painter->worldTransform();
    const QLineF unit = world.map(QLineF(0, 0, 1, 0));
    const double scale = std::abs(unit.x2() - unit.x1());
    // Two device pixels expressed in item units: at a scale of 0.5 this is 4. Zero means no
    // horizontal scale could be read, and the squares are skipped.
    const double s = scale > 0 ? 2 / scale : 0;
    // Rotated, sheared or mirrored views fall through to the squares drawn one by one.
    const bool stamped = world.type() <= QTransform::TxScale && world.m11() > 0 && world.m22() > 0;
    QVector<QRectF> squares;
    QVector<QPointF> device_points;
    for (int i = 0; i < parts.size(); ++i) {
        const QPen* pen = nullptr;
        switch (kinds[i]) {
        case lasso_inside:
            pen = &inside_pen;
            break;
        case lasso_band:
            pen = &band_pen;
            break;
        case lasso_outside:
            pen = &outside_pen;
            break;
        }
        if (pen)
            painter->setPen(*pen);
        const QPolygonF& part = parts[i];
        painter->drawPolygon(part, Qt::OddEvenFill);
        if (s <= 0)
            continue;
        if (stamped) {
            const QImage& stamp = vertex_stamp(painter->pen());
            const QPointF offset(vertex_stamp_centre, vertex_stamp_centre);
            device_points.resize(part.size());
            for (int k = 0; k < part.size(); ++k) {
                const QPointF d = world.map(part[k]);
                // Rounded to whole device pixels so that each stamp is copied without resampling.
                // The painter's transform is reset for the copies, since these points are already
                // mapped.
                device_points[k] = QPointF(std::round(d.x()), std::round(d.y())) - offset;
            }
            painter->save();
            painter->resetTransform();
            for (const QPointF& at : device_points)
                painter->drawImage(at, stamp);
            painter->restore();
        } else {
            squares.resize(part.size());
            for (int k = 0; k < part.size(); ++k)
                squares[k] = QRectF(part[k].x() - s, part[k].y() - s, 2 * s, 2 * s);
            painter->drawRects(squares);
        }
    }

    painter->setBrush(QBrush(Qt::white, Qt::SolidPattern));
    // One trashcan per pair, placed by its band line.
    for (int i = 0; i < parts.size(); i += 2) {
        QRectF icon;
        QRectF frame;
        trashcan_rects(icon, i, frame);
        if (frame.isNull())
            continue;
        painter->setPen(outside_pen);
        painter->drawRects(&frame, 1);
        painter->drawPixmap(icon, trashcan, QRectF(trashcan.rect()));
    }
    painter->setBrush(Qt::NoBrush);

    // The section shows what a drag would move, so it is painted only while nothing is being drawn
    // or dragged.
    if (state == 0) {
        painter->setPen(section_pen);
        painter->drawPolyline(drag_section);
    }
}

void LassoDisplay::trashcan_rects(QRectF& icon, int index, QRectF& frame) const
{
    icon = QRectF();
    frame = QRectF();
    const QGraphicsScene* owner = scene();
    if (!owner || owner->views().isEmpty() || index < 0 || index >= parts.size())
        return;
    // Only the first view decides the size and place of the icon, in painting and in hit testing
    // alike.
    const QGraphicsView* view = owner->views().first();
    const QPointF corner = parts[index].boundingRect().topLeft();
    // Laid out in view pixels and mapped back to the scene, so the icon keeps its size on screen
    // at every zoom. The icon sits 4 pixels in from the corner and the frame reaches 4 pixels
    // around it, which puts the frame's own corner on the part's.
    const QRect r = view->mapFromScene(QRectF(corner, QSizeF(1, 1))).boundingRect();
    const QRect icon_view(QPoint(r.left() + 4, r.top() + 4), trashcan.size());
    const QRect frame_view = icon_view.adjusted(-4, -4, 4, 4);
    icon = view->mapToScene(icon_view).boundingRect();
    frame = view->mapToScene(frame_view).boundingRect();
}

bool LassoDisplay::find_trashcan(const QPointF& p, int& index) const
{
    const QGraphicsScene* owner = scene();
    if (!owner || owner->views().isEmpty())
        return false;
    for (int i = 0; i < parts.size(); i += 2) {
        QRectF icon;
        QRectF frame;
        trashcan_rects(icon, i, frame);
        // The whole frame reacts, not just the icon. A null frame contains no point, and index is
        // left unchanged when nothing is hit.
        if (frame.contains(p)) {
            index = i;
            return true;
        }
    }
    return false;
}
