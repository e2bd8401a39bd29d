/*
 * Keeps a rotated frame (centre, width, height, angle) in step with four corner parameters and
 * with an item on the canvas. A changed corner rebuilds the frame through update_from_corners;
 * setters and gestures change the frame first, show it, then write the corners. Setters write
 * through the net, gestures through the editor's queue if the canvas has one, and two marks hold
 * back rebuilding while a write is under way. The recursive mutex in link guards the frame, and
 * queued calls hold link itself, so they can run after the operation is gone.
 */
#include "operations/canvas/MoveRotateScalePMO.h"

#include "operations/canvas/BaseTopLevelGraphicsItem.h"
#include "operations/canvas/MoveRotateScaleWidget.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/net/ThreadedOpNetEditor.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <QAbstractEventDispatcher>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double two_pi = 2.0 * pi;

int sign_of(double v)
{
    // Zero and NaN both give 0.
    return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0);
}

// A side of at least 1 (the aspect ratio divides by both).
double at_least_one(double v)
{
    // NaN and infinity become 1 as well: 0.4 gives 1, 16 stays 16.
    return std::isfinite(v) && v >= 1.0 ? v : 1.0;
}

} // namespace

double point_length(const QPointF& v)
{
    return std::sqrt(v.x() * v.x() + v.y() * v.y());
}

double vector_angle(const QPointF& v)
{
    return std::atan2(v.y(), v.x());
}

QPointF rotate_vector(double a, const QPointF& v)
{
    // With y down a positive angle turns clockwise on screen: (1, 0) turned by a quarter becomes
    // (0, 1), which points down.
    const double c = std::cos(a);
    const double s = std::sin(a);
    return QPointF(v.x() * c - v.y() * s, v.x() * s + v.y() * c);
}

MoveRotateScalePMO::MoveRotateScalePMO(MetaPixelMapOperation* meta)
    : MouseInterface(meta), link(std::make_shared<FrameLink>())
{
    link->owner = this;
}

MoveRotateScalePMO::~MoveRotateScalePMO()
{
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        // Cleared before the item goes: calls still queued for the canvas find no owner and return
        // without touching this object.
        link->owner = nullptr;
    }
    delete_widget();
}

// ---- Defaults of the kind's hooks ------------------------------------------------------------

void MoveRotateScalePMO::paint_frame_decoration(QPainter*, double, double) {}

bool MoveRotateScalePMO::is_reversed()
{
    return false;
}

bool MoveRotateScalePMO::is_limited_to_input()
{
    return true;
}

bool MoveRotateScalePMO::allows_small_size()
{
    return true;
}

void MoveRotateScalePMO::frame_changed() {}

// ---- Accessors -----------------------------------------------------------------------------------

double MoveRotateScalePMO::inq_width() const
{
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    return width;
}

double MoveRotateScalePMO::inq_height() const
{
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    return height;
}

double MoveRotateScalePMO::inq_angle() const
{
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    return angle;
}

QPointF MoveRotateScalePMO::inq_centre() const
{
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    return centre;
}

QSizeF MoveRotateScalePMO::inq_size() const
{
    // Both sides are read under one lock, so they belong to the same frame.
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    return QSizeF(width, height);
}

double MoveRotateScalePMO::inq_aspect_width() const
{
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    return aspect_width;
}

double MoveRotateScalePMO::inq_aspect_height() const
{
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    return aspect_height;
}

int MoveRotateScalePMO::inq_aspect_mode() const
{
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    return aspect_mode;
}

bool MoveRotateScalePMO::is_placeholder() const
{
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    return placeholder;
}

BaseMoveRotateScaleWidget* MoveRotateScalePMO::inq_widget() const
{
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    return link->widget;
}

int MoveRotateScalePMO::inq_pending_canvas_writes() const
{
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    return pending_canvas_writes;
}

// ---- Frame and corners ---------------------------------------------------------------------

void MoveRotateScalePMO::inq_corner_frame(QPointF& c, double& w, double& h, double& a)
{
    // Three corners fix the rectangle, so the fourth is not read. If one of the three is missing,
    // the result is an empty frame at the origin.
    ParameterPoint* p0 = inq_corner_parameter(0);
    ParameterPoint* p1 = inq_corner_parameter(1);
    ParameterPoint* p2 = inq_corner_parameter(2);
    if (!p0 || !p1 || !p2) {
        c = QPointF();
        w = h = a = 0.0;
        return;
    }
    const QPointF c0 = p0->inq_value();
    const QPointF c1 = p1->inq_value();
    const QPointF c2 = p2->inq_value();
    // The angle is the direction from corner 0 to corner 1, between -pi and pi. Corners (0, 0),
    // (4, 0) and (4, 2) give angle 0, centre (2, 1), width 4 and height 2.
    a = std::atan2(c1.y() - c0.y(), c1.x() - c0.x());
    c = QPointF((c0.x() + c2.x()) / 2.0, (c0.y() + c2.y()) / 2.0);
    w = point_length(c1 - c0);
    h = point_length(c2 - c1);
}

bool MoveRotateScalePMO::inq_limit_rect(double& x0, double& y0, double& x1, double& y1)
{
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    // The input belongs to the editor thread; drags on the GUI thread use
    // what it last saw.
    if (QThread::currentThread() == thread()) {
        // Refreshes the stored limit on the operation's own thread only; other threads skip this
        // and get the stored values.
        const ZVirtualGeneralPixelMap* map = inq_input_map(0);
        has_limit = map != nullptr;
        if (map) {
            const ZIntRect r = map->inq_rect();
            limit_x1 = r.x1;
            limit_y1 = r.y1;
        }
    }
    // The limit always starts at the origin; only the far edges come from the input. The four
    // values are filled in even when the result is false, so a caller has to check it before using
    // them.
    x0 = 0.0;
    y0 = 0.0;
    x1 = limit_x1;
    y1 = limit_y1;
    return has_limit && x1 > x0 && y1 > y0;
}

void MoveRotateScalePMO::update_from_corners(bool notify_canvas)
{
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        // While a write is under way some corners may be new and others old, and a frame built
        // from them would be skewed. The writer calls this method again when it has finished.
        if (writing_corners || pending_canvas_writes > 0)
            return;
        inq_corner_frame(centre, width, height, angle);
        double x0, y0, x1, y1;
        // The result is not needed here; the call refreshes the stored limit, which later drags on
        // the GUI thread rely on.
        inq_limit_rect(x0, y0, x1, y1);
        show_frame(notify_canvas);
    }
    // The hook runs after this method has released its lock and sees the finished frame.
    frame_changed();
}

void MoveRotateScalePMO::show_frame(bool notify_canvas)
{
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    BaseMoveRotateScaleWidget* widget = link->widget;
    if (!widget)
        return;
    // Reads the working frame when it runs, so a late call never puts the
    // item behind a drag.
    auto apply = [](FrameLink& shared, BaseMoveRotateScaleWidget* target, bool notify) {
        std::lock_guard<std::recursive_mutex> relock(shared.mutex);
        MoveRotateScalePMO* owner = shared.owner;
        // The operation may have gone, or the item may have been replaced, between queueing and
        // running. The pointer is only compared here, not followed, until it is known to be
        // current.
        if (!owner || shared.widget != target)
            return;
        // Qt takes degrees and the frame holds radians: pi / 2 becomes 90.
        target->setRotation(owner->angle * 180.0 / pi);
        target->setPos(owner->centre);
        target->set_size(owner->width, owner->height);
        if (notify)
            if (BaseTopLevelGraphicsItem* top = BaseTopLevelGraphicsItem::find_for(target))
                top->handles_changed();
    };
    // Called directly when already on the item's thread, so the item has moved by the time this
    // returns.
    if (!link->thread || link->thread == QThread::currentThread()) {
        apply(*link, widget, notify_canvas);
        return;
    }
    // The dispatcher is an object living on the item's thread, so a queued call bound to it runs
    // there. A thread without one cannot run the call, and the update is dropped.
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(link->thread);
    if (!dispatcher)
        return;
    // The copy keeps the mutex and the owner field alive until the queued call has run, even if
    // the operation is deleted first.
    std::shared_ptr<FrameLink> shared = link;
    QMetaObject::invokeMethod(
        dispatcher, [shared, widget, notify_canvas, apply] { apply(*shared, widget, notify_canvas); },
        Qt::QueuedConnection);
}

void MoveRotateScalePMO::sync_widget_rotation()
{
    show_frame(false);
}

void MoveRotateScalePMO::write_corners(const QString& undo_text)
{
    write_corners_by(undo_text, WriteRoute::net);
}

void MoveRotateScalePMO::commit_gesture(const QString& undo_text)
{
    write_corners_by(undo_text, WriteRoute::canvas);
}

void MoveRotateScalePMO::write_corners_by(const QString& undo_text, WriteRoute route)
{
    ParameterPoint* parameters[4];
    QPointF corners[4];
    ThreadedOpNetEditor* editor = nullptr;
    {
        // The frame is read and the corners are worked out under the lock, but the writing happens
        // after it is released. If one corner parameter is missing, nothing is written.
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        for (int i = 0; i < 4; ++i) {
            parameters[i] = inq_corner_parameter(i);
            if (!parameters[i])
                return;
        }
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        const double hw = width / 2.0;
        const double hh = height / 2.0;
        // Offsets from the centre along the frame's own axes, in the order top left, top right,
        // bottom right, bottom left. For centre (10, 10), width 4, height 2 and angle 0 the
        // corners are (8, 9), (12, 9), (12, 11) and (8, 11); at a quarter turn the first one is
        // (11, 8).
        const double u[4] = {-hw, hw, hw, -hw};
        const double v[4] = {-hh, -hh, hh, hh};
        for (int i = 0; i < 4; ++i)
            corners[i] = QPointF(centre.x() + c * u[i] - s * v[i], centre.y() + s * u[i] + c * v[i]);
        // Without an item, or without an editor above it, a gesture takes the same way as a
        // setter.
        if (route == WriteRoute::canvas && link->widget)
            editor = BaseTopLevelGraphicsItem::find_editor(link->widget);
        // Marked under the same lock that read the frame, so no rebuild can slip in between and
        // replace the frame by older corners.
        if (editor)
            ++pending_canvas_writes;
        else
            writing_corners = true;
    }

    if (editor) {
        // The editor thread carries the group out later; until it has, the
        // drag is ahead of the corners and they do not rebuild the frame.
        editor->begin_undo_group_named(undo_text);
        for (int i = 0; i < 4; ++i)
            editor->set_point_parameter_forced(parameters[i], corners[i].x(), corners[i].y());
        editor->end_undo_group_named();
        // Pairs with the count raised above: each queued group is followed by one call that lowers
        // it.
        editor->queue_invoke(this, "canvas_corners_written", false);
        return;
    }

    OperationNet* net = inq_net();
    auto finish = [this] {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        writing_corners = false;
    };
    try {
        if (net) {
            net->begin_group(undo_text);
            for (int i = 0; i < 4; ++i)
                net->set_parameter(parameters[i], corners[i].x(), corners[i].y(), true);
            net->end_group();
        } else {
            // An operation outside a net has no undo group to open, so the values go straight into
            // the parameters.
            for (int i = 0; i < 4; ++i)
                parameters[i]->set_value(corners[i].x(), corners[i].y());
        }
    } catch (...) {
        if (net)
            net->end_group();
        // The mark has to fall on this path too, or update_from_corners would ignore corner
        // changes from then on.
        finish();
        throw;
    }
    // The mark must be cleared first, since update_from_corners returns at once while it is set.
    // The frame is then rebuilt from what the corners really hold.
    finish();
    update_from_corners(true);
}

void MoveRotateScalePMO::canvas_corners_written()
{
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        if (pending_canvas_writes > 0)
            --pending_canvas_writes;
        // Only the last outstanding write rebuilds the frame. With three drag steps queued, the
        // first two calls just lower the count to 2 and 1, so the item does not jump back to an
        // earlier step.
        if (pending_canvas_writes > 0)
            return;
    }
    update_from_corners(true);
}

// ---- Setters ---------------------------------------------------------------------------------

void MoveRotateScalePMO::set_centre(const QPointF& c)
{
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        centre = c;
        // Shown at once but without telling the canvas; the rebuild that follows the write does
        // that.
        show_frame(false);
    }
    write_corners(PixelMapOperation::tr("Set center"));
}

void MoveRotateScalePMO::set_width(double w)
{
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        // The centre stays, so both sides move by half the change: going from 10 to 14 moves each
        // by 2.
        width = w;
        show_frame(false);
    }
    write_corners(PixelMapOperation::tr("Set width"));
}

void MoveRotateScalePMO::set_height(double h)
{
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        height = h;
        show_frame(false);
    }
    write_corners(PixelMapOperation::tr("Set height"));
}

void MoveRotateScalePMO::set_size(double w, double h)
{
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        width = w;
        height = h;
        show_frame(false);
    }
    write_corners(PixelMapOperation::tr("Set size"));
}

void MoveRotateScalePMO::set_angle(double a)
{
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        // Adding a full turn first brings negative angles down to -two_pi into the range from 0 up
        // to two_pi: -pi / 2 becomes 3 pi / 2.
        angle = std::fmod(a + two_pi, two_pi);
        show_frame(false);
    }
    write_corners(PixelMapOperation::tr("Rotate Widget"));
}

void MoveRotateScalePMO::commit_frame()
{
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        // A commit belongs to a gesture on the item, so without one the corners are left alone.
        if (!link->widget)
            return;
        show_frame(false);
    }
    commit_gesture(PixelMapOperation::tr("Scale Widget"));
}

void MoveRotateScalePMO::constrain_aspect_ratio(double& dw, double& dh, bool same_sign)
{
    const int sw = sign_of(dw);
    const int sh = sign_of(dh);
    // Corners 0 and 2 grow or shrink the frame when both offsets have the same sign, corners 1 and
    // 3 when the signs differ. Movement that does not fit is dropped. Movement along a single axis
    // ends as zero either way, here or through a zero m below.
    if ((sw == sh) != same_sign) {
        dw = 0.0;
        dh = 0.0;
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    // A ratio never set keeps the sides equal rather than dividing by zero.
    const double aw = aspect_width > 0.0 ? aspect_width : 1.0;
    const double ah = aspect_height > 0.0 ? aspect_height : 1.0;
    // The product of the two sides stays the same and only their ratio changes. For a ratio of 4
    // to 1, the sides 2 and 8 give m = 4 and become 8 and 2, with a product of 16 before and
    // after.
    const double m = std::sqrt(std::fabs(dw * dh));
    dw = std::sqrt(aw / ah) * sw * m;
    dh = std::sqrt(ah / aw) * sh * m;
}

void MoveRotateScalePMO::set_aspect_ratio(double aw, double ah, int mode)
{
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        aspect_width = at_least_one(aw);
        aspect_height = at_least_one(ah);
        aspect_mode = mode;
        // Mode 0 only stores the ratio; the frame and the corners stay as they are.
        if (mode == 0)
            return;
        constrain_aspect_ratio(width, height, true);
        double x0, y0, x1, y1;
        if (is_limited_to_input() && inq_limit_rect(x0, y0, x1, y1)) {
            const double W = x1 - x0;
            const double H = y1 - y0;
            // A centre on or beyond the input's edge would divide by zero or
            // a negative room: it is taken inside first.
            const double mx = std::min(0.5, W / 2.0);
            const double my = std::min(0.5, H / 2.0);
            const double cx = std::clamp(centre.x(), mx, W - mx);
            const double cy = std::clamp(centre.y(), my, H - my);
            centre = QPointF(cx, cy);
            // The largest overshoot of half the frame over its room, and at least 1, so the frame
            // is never enlarged. With an input 100 wide, centre 80 and width 60, it is 30 / 20 =
            // 1.5 and the width becomes 40. Dividing both sides by the same k keeps the ratio.
            const double k = std::max({1.0, (width / 2.0) / (W - cx), (height / 2.0) / (H - cy),
                                       (width / 2.0) / cx, (height / 2.0) / cy});
            width /= k;
            height /= k;
        }
        if (!allows_small_size()) {
            width = std::max(width, 1.0);
            height = std::max(height, 1.0);
        }
        show_frame(false);
    }
    write_corners(PixelMapOperation::tr("Fix Aspect Ratio"));
}

// ---- Gestures --------------------------------------------------------------------------------

void MoveRotateScalePMO::move_frame_by(double dx, double dy)
{
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        // Kept for an axis on which the frame has no room to move.
        const QPointF old = centre;
        // For a reversed kind the frame goes against the pointer.
        if (is_reversed())
            centre -= QPointF(dx, dy);
        else
            centre += QPointF(dx, dy);
        double x0, y0, x1, y1;
        if (is_limited_to_input() && inq_limit_rect(x0, y0, x1, y1)) {
            // The room for the centre: the input less half the frame on each
            // side (whole pixels). An axis on which the frame is larger than
            // the input has no room, and the centre keeps its place there.
            const ZIntRect input(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1));
            // Half the frame is cut to whole pixels: a width of 41 gives 20, so on an input 100
            // wide the centre may lie from 20 to 80.
            const int hw = static_cast<int>(std::trunc(width / 2.0));
            const int hh = static_cast<int>(std::trunc(height / 2.0));
            const double left = input.x0 + hw;
            const double right = input.x1 - hw;
            const double low = input.y0 + hh;
            const double high = input.y1 - hh;
            double x = centre.x();
            double y = centre.y();
            if (right < left)
                x = old.x();
            else if (x < left)
                x = left;
            else if (x > right)
                x = right;
            if (high < low)
                y = old.y();
            else if (y < low)
                y = low;
            else if (y > high)
                y = high;
            centre = QPointF(x, y);
        }
        show_frame(false);
    }
    commit_gesture(PixelMapOperation::tr("Move Widget"));
}

void MoveRotateScalePMO::scale_frame_by(double dx, double dy, bool corner, int index)
{
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        const QPointF old_centre = centre;
        const double old_width = width;
        const double old_height = height;
        // Mode 1 keeps the ratio for corners and sides alike, mode 2 for corners only.
        const bool keep_aspect = aspect_mode == 1 || (corner && aspect_mode == 2);
        // Turned back by the frame's angle, the movement is along the frame's own width and
        // height.
        const QPointF local = rotate_vector(-angle, QPointF(dx, dy));
        double lx = local.x();
        double ly = local.y();
        double w = width;
        double h = height;
        if (corner) {
            if (keep_aspect) {
                constrain_aspect_ratio(lx, ly, index == 0 || index == 2);
                // The constrained movement is turned back to picture coordinates, because the
                // centre has to follow it and not the raw pointer.
                const QPointF d = rotate_vector(angle, QPointF(lx, ly));
                dx = d.x();
                dy = d.y();
            }
            // Half the movement goes to the centre, so the opposite corner stays put: pulling
            // corner 2 by (4, 2) adds 4 and 2 to the sides and shifts the centre by (2, 1).
            centre += QPointF(dx / 2.0, dy / 2.0);
            // A corner on the left or top side makes the frame smaller when it moves in the
            // positive direction, hence the minus signs.
            switch (index) {
            case 0:
                w -= lx;
                h -= ly;
                break;
            case 1:
                w += lx;
                h -= ly;
                break;
            case 2:
                w += lx;
                h += ly;
                break;
            default:
                w -= lx;
                h += ly;
                break;
            }
        } else {
            // Odd indices are the right (1) and left (3) sides, which change the width; even ones
            // are the top (0) and bottom (2), which change the height. Movement along the side is
            // dropped.
            const bool odd = (index & 1) != 0;
            if (odd)
                ly = 0.0;
            else
                lx = 0.0;
            // Done before the ratio fills in the other direction, so that the other side grows
            // evenly about the centre. With a ratio of 2 to 1, pulling the right side by 6 moves
            // the centre by 3 and adds 3 to the height, half above and half below.
            centre += rotate_vector(angle, QPointF(lx, ly)) / 2.0;
            if (aspect_mode == 1) {
                const double aw = aspect_width > 0.0 ? aspect_width : 1.0;
                const double ah = aspect_height > 0.0 ? aspect_height : 1.0;
                if (odd)
                    ly = ah * lx / aw;
                else
                    lx = aw * ly / ah;
            }
            switch (index) {
            case 0:
                h -= ly;
                w -= lx;
                break;
            case 1:
            case 2:
                w += lx;
                h += ly;
                break;
            default:
                w -= lx;
                h -= ly;
                break;
            }
        }
        // Pulling a side past the opposite one makes the size negative, and the absolute value is
        // the size of the flipped frame. A width of 10 with its right side pulled by -14 gives -4,
        // so 4, with the centre 7 to the left.
        width = std::fabs(w);
        height = std::fabs(h);

        double x0, y0, x1, y1;
        if (is_limited_to_input() && inq_limit_rect(x0, y0, x1, y1)) {
            const double bx0 = centre.x() - width / 2.0;
            const double by0 = centre.y() - height / 2.0;
            const double bx1 = bx0 + width;
            const double by1 = by0 + height;
            // A flat frame counts as not inside, so the step that made it is taken back below.
            const bool box_empty = width <= 0.0 || height <= 0.0;
            const bool inside = !box_empty && bx0 >= x0 && bx1 <= x1 && by0 >= y0 && by1 <= y1;
            if (!inside) {
                const double ix0 = std::max(bx0, x0);
                const double iy0 = std::max(by0, y0);
                const double ix1 = std::min(bx1, x1);
                const double iy1 = std::min(by1, y1);
                // Cutting the frame at the input's edge would break a fixed ratio, and an empty
                // overlap leaves nothing to keep, so the whole step is taken back. Otherwise the
                // overlap becomes the frame: 70 to 110 on an input 100 wide is cut to 70 to 100,
                // with centre 85 and width 30.
                if (keep_aspect || box_empty || ix1 <= ix0 || iy1 <= iy0) {
                    centre = old_centre;
                    width = old_width;
                    height = old_height;
                } else {
                    centre = QPointF((ix0 + ix1) / 2.0, (iy0 + iy1) / 2.0);
                    width = ix1 - ix0;
                    height = iy1 - iy0;
                }
            }
        }
        if (!allows_small_size()) {
            width = std::max(width, 1.0);
            height = std::max(height, 1.0);
        }
        show_frame(false);
    }
    commit_gesture(PixelMapOperation::tr("Scale Widget"));
}

void MoveRotateScalePMO::rotate_frame_to(double grab_offset, const QPointF& pointer, const QPointF& pivot,
                                         Qt::KeyboardModifiers modifiers)
{
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        // The pointer's direction as seen from the pivot. grab_offset is added to it, so an offset
        // of 0.3 and a direction of 0.5 give an angle of 0.8; a reversed kind turns the other way.
        const double phi = vector_angle(pointer - pivot);
        double a = is_reversed() ? grab_offset - phi : grab_offset + phi;
        // Holds for Shift alone; together with another modifier the angle does not snap.
        if (modifiers == Qt::ShiftModifier) {
            const double step = pi / 12.0;
            // Steps of 15 degrees, cut towards zero: 50 degrees becomes 45 and -20 becomes -15.
            a = std::trunc(a / step) * step;
        }
        angle = std::fmod(a + two_pi, two_pi);
        show_frame(false);
    }
    commit_gesture(PixelMapOperation::tr("Rotate Widget"));
}

// ---- Canvas items ------------------------------------------------------------------------------

void MoveRotateScalePMO::set_placeholder(bool on)
{
    std::lock_guard<std::recursive_mutex> guard(link->mutex);
    // With no item on the canvas only the flag changes, and the next create_canvas_items picks the
    // matching item.
    placeholder = on;
    BaseMoveRotateScaleWidget* widget = link->widget;
    if (!widget)
        return;
    // The new item goes under the same parent as the one it replaces.
    QGraphicsItem* parent = widget->parentItem();
    if (!link->thread || link->thread == QThread::currentThread()) {
        // Runs with the lock held, and the called methods lock again; this works only because the
        // mutex is recursive.
        create_canvas_items(parent);
        return;
    }
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(link->thread);
    if (!dispatcher)
        return;
    std::shared_ptr<FrameLink> shared = link;
    QMetaObject::invokeMethod(
        dispatcher,
        [shared, widget, parent] {
            std::lock_guard<std::recursive_mutex> relock(shared->mutex);
            // Only while the item being replaced is still the current one.
            if (shared->owner && shared->widget == widget)
                shared->owner->create_canvas_items(parent);
        },
        Qt::QueuedConnection);
}

void MoveRotateScalePMO::delete_widget()
{
    BaseMoveRotateScaleWidget* widget = nullptr;
    QThread* widget_thread = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        widget = link->widget;
        widget_thread = link->thread;
        // The pointer is cleared before the item is deleted, so show_frame calls that are still
        // queued see another widget and leave it alone.
        link->widget = nullptr;
    }
    if (!widget)
        return;
    std::shared_ptr<FrameLink> shared = link;
    auto destroy = [shared, widget] {
        {
            // The canvas may have deleted it with its parent meanwhile.
            std::lock_guard<std::recursive_mutex> guard(shared->mutex);
            if (shared->live.count(widget) == 0)
                return;
        }
        // The lock is released before the item is deleted.
        delete widget;
    };
    // Items in a scene belong to the GUI thread.
    QAbstractEventDispatcher* dispatcher = widget_thread && widget_thread != QThread::currentThread()
                                               ? QAbstractEventDispatcher::instance(widget_thread)
                                               : nullptr;
    if (dispatcher)
        QMetaObject::invokeMethod(dispatcher, destroy, Qt::QueuedConnection);
    else if (!widget_thread || widget_thread == QThread::currentThread())
        destroy();
}

void MoveRotateScalePMO::create_canvas_items(QGraphicsItem* parent)
{
    // The old item goes first in every case; with a null parent this is all the method does.
    delete_widget();
    if (!parent)
        return;
    BaseMoveRotateScaleWidget* widget = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        if (placeholder)
            widget = new PlaceHolderWidget(parent, this);
        else
            widget = new MoveRotateScaleWidget(parent, this);
        link->widget = widget;
        // The item belongs to the thread that makes it; show_frame, set_placeholder and
        // delete_widget use this to decide between a direct and a queued call.
        link->thread = QThread::currentThread();
    }
    update_from_corners(true);
    // While a drag's corners are on their way the frame is not rebuilt;
    // the new item still shows the working frame.
    show_frame(false);
}

void MoveRotateScalePMO::handle_parameter_change(Parameter* parameter)
{
    for (int i = 0; i < 4; ++i) {
        // The null test matters: a missing corner is null too and would otherwise match a null
        // parameter. The first match ends the search, so one change rebuilds the frame at most
        // once.
        if (parameter && static_cast<Parameter*>(inq_corner_parameter(i)) == parameter) {
            update_from_corners(true);
            return;
        }
    }
}
