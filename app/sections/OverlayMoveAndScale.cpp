#include "app/sections/OverlayMoveAndScale.h"

#include "app/sections/EditorThreadCall.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/net/SecondaryOperationNet.h"
#include "operations/core/net/ThreadedOpNetEditor.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/ParameterPixels.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/merge/MergeOp.h"
#include "operations/source/LoadImageOp.h"
#include "operations/source/ScaleOp.h"
#include "operations/source/SourceOpSupport.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <QMutexLocker>
#include <QSet>

#include <algorithm>
#include <cmath>

OverlayMoveAndScale::OverlayMoveAndScale(QObject* parent, const QString& prompt, ThreadedOpNetEditor* editor,
                                         ScaleOp* scale_op, MergeOp* merge_op, const ZIntRect& keep_within,
                                         double max_scale, PixelMapOperation* switch_op, PixelMapOperation* base_op)
    : Overlay(parent),
      prompt(prompt),
      editor(editor),
      scale_op(scale_op),
      merge_op(merge_op),
      switch_op(switch_op),
      base_op(base_op),
      max_scale(max_scale)
{
    setObjectName(QStringLiteral("OverlayMoveAndScale"));
    // Until the first re-fit the image is taken to just cover the rectangle,
    // so a zoom before it multiplies defined sizes.
    placement.keep_within = keep_within;
    placement.w = keep_within.inq_width();
    placement.h = keep_within.inq_height();
    // Lives on the editor thread (no parent), so the queue runs it there.
    refit_call = new EditorThreadCall([this] { refit_now(); });
    switch_call = new EditorThreadCall([this] { refit_if_switched(); });
    step_call = new EditorThreadCall([this] { step_carried_out(); });
    if (switch_op)
        guard.connect(switch_op, &PixelMapOperation::output_swapped, this, [this] { image_switched(); });
    if (merge_op) {
        // On the thread that changes it (the editor thread), which may read it.
        guard.connect(merge_op->offset_parameter(), &Parameter::parameter_changed, this, [this] { publish_offset(); });
        placement.offset = merge_op->offset_parameter()->inq_value();
    }
    if (scale_op) {
        // Undo and redo change the size as well; the next zoom or drag
        // starts from what the net holds.
        guard.connect(scale_op->width_parameter(), &Parameter::parameter_changed, this, [this] { publish_size(); });
        guard.connect(scale_op->height_parameter(), &Parameter::parameter_changed, this, [this] { publish_size(); });
    }
}

OverlayMoveAndScale::~OverlayMoveAndScale()
{
    guard.close();
    delete refit_call;
    delete switch_call;
    delete step_call;
}

OverlayMoveAndScale::Placement OverlayMoveAndScale::snapshot() const
{
    QMutexLocker lock(&placement_mutex);
    return placement;
}

double OverlayMoveAndScale::inq_placed_width() const
{
    return snapshot().w;
}

double OverlayMoveAndScale::inq_placed_height() const
{
    return snapshot().h;
}

QPointF OverlayMoveAndScale::inq_offset() const
{
    return snapshot().offset;
}

bool OverlayMoveAndScale::is_enabled() const
{
    return snapshot().enabled;
}

QRect OverlayMoveAndScale::inq_keep_within() const
{
    const ZIntRect rect = inq_keep_within_rect();
    return QRect(rect.x0, rect.y0, rect.inq_width(), rect.inq_height());
}

ZIntRect OverlayMoveAndScale::inq_keep_within_rect() const
{
    return snapshot().keep_within;
}

// The placement goes through float percentages: a thousandth of a pixel is
// no gap.
constexpr double placement_slack = 1e-3;

bool OverlayMoveAndScale::covers(const Placement& p)
{
    constexpr double slack = placement_slack;
    const ZIntRect& r = p.keep_within;
    return p.offset.x() <= r.x0 + slack && p.offset.y() <= r.y0 + slack && p.offset.x() + p.w >= r.x1 - slack &&
           p.offset.y() + p.h >= r.y1 - slack;
}

void OverlayMoveAndScale::set_measure(std::function<ZIntRect()> measure_rect)
{
    measure = std::move(measure_rect);
}

void OverlayMoveAndScale::set_keep_within(const ZIntRect& rect)
{
    Placement p = snapshot();
    if (rect == p.keep_within)
        return;
    {
        QMutexLocker lock(&placement_mutex);
        placement.keep_within = rect;
    }
    p.keep_within = rect;
    // Nothing placed, or nothing to cover: the next fit measures from it.
    if (!p.enabled || !(p.iw > 0.0) || !(p.ih > 0.0) || rect.is_empty())
        return;
    // Clouds the program fitted before this sky was found (to the whole
    // picture, the sky not found yet) show only their part over it: they
    // are fitted to it. Those the user placed stay while they cover it.
    if (!p.placed_by_user) {
        refit_now();
        return;
    }
    if (covers(p))
        return;
    if (p.w + placement_slack >= rect.inq_width() && p.h + placement_slack >= rect.inq_height())
        move_clamped(p.offset.x(), p.offset.y(), p);
    else
        refit_now();
}

void OverlayMoveAndScale::publish_offset()
{
    const QPointF offset = merge_op->offset_parameter()->inq_value();
    QMutexLocker lock(&placement_mutex);
    if (steps_carried_out != steps_asked)
        return;
    placement.offset = offset;
}

void OverlayMoveAndScale::publish_size()
{
    const double width = scale_op->width_parameter()->inq_value();
    const double height = scale_op->height_parameter()->inq_value();
    QMutexLocker lock(&placement_mutex);
    if (steps_carried_out != steps_asked)
        return;
    take_size_locked(width, height);
}

void OverlayMoveAndScale::take_size_locked(double width, double height)
{
    // Only while an image is placed: the neutral 100 % says nothing of it.
    if (!(placement.iw > 0.0) || !(placement.ih > 0.0))
        return;
    // What this overlay asked for comes back rounded to a float: the exact
    // size it asked for is kept.
    if (float(placement.w / placement.px_per_percent_w) != float(width))
        placement.w = width * placement.px_per_percent_w;
    if (float(placement.h / placement.px_per_percent_h) != float(height))
        placement.h = height * placement.px_per_percent_h;
}

bool OverlayMoveAndScale::begin_step()
{
    if (!editor || !editor->is_queued_call())
        return false;
    QMutexLocker lock(&placement_mutex);
    ++steps_asked;
    return true;
}

void OverlayMoveAndScale::end_step(bool queued)
{
    if (queued)
        editor->queue_invoke(step_call, "run", false);
}

void OverlayMoveAndScale::step_carried_out()
{
    const QPointF offset = merge_op ? merge_op->offset_parameter()->inq_value() : QPointF();
    const double width = scale_op ? scale_op->width_parameter()->inq_value() : 0.0;
    const double height = scale_op ? scale_op->height_parameter()->inq_value() : 0.0;
    QMutexLocker lock(&placement_mutex);
    if (++steps_carried_out != steps_asked)
        return;
    if (merge_op)
        placement.offset = offset;
    if (scale_op)
        take_size_locked(width, height);
}

void OverlayMoveAndScale::hold_as_stored(Placement& p)
{
    p.w = double(float(p.w / p.px_per_percent_w)) * p.px_per_percent_w;
    p.h = double(float(p.h / p.px_per_percent_h)) * p.px_per_percent_h;
}

void OverlayMoveAndScale::apply_size(const Placement& p)
{
    if (!editor || !scale_op)
        return;
    editor->set_parameter_from_any_thread(static_cast<Parameter*>(scale_op->width_parameter()),
                                          float(p.w / p.px_per_percent_w));
    editor->set_parameter_from_any_thread(static_cast<Parameter*>(scale_op->height_parameter()),
                                          float(p.h / p.px_per_percent_h));
}

void OverlayMoveAndScale::move_clamped(double x, double y, const Placement& p)
{
    // The lower bound wins when the bounds cross (an image smaller than the
    // rectangle, which only the maximum scale allows).
    const ZIntRect& keep_within = p.keep_within;
    double x_low = keep_within.x1 - p.w;
    double y_low = keep_within.y1 - p.h;
    double x_high = keep_within.x0;
    double y_high = keep_within.y0;
    // Nor further than a project keeps the place (twice the picture's size
    // past its edges): a large image stays where the reopened project puts
    // it, and it still covers the rectangle, which lies on the picture.
    if (!p.storable.isEmpty()) {
        x_low = std::max(x_low, p.storable.left());
        y_low = std::max(y_low, p.storable.top());
        x_high = std::min(x_high, p.storable.right());
        y_high = std::min(y_high, p.storable.bottom());
    }
    if (x < x_low)
        x = x_low;
    else if (x > x_high)
        x = x_high;
    if (y < y_low)
        y = y_low;
    else if (y > y_high)
        y = y_high;
    {
        // What the GUI thread reads next, before the editor thread has
        // carried the request out.
        QMutexLocker lock(&placement_mutex);
        placement.offset = QPointF(x, y);
    }
    if (editor && merge_op)
        editor->set_parameter_from_any_thread(merge_op->offset_parameter(), x, y);
}

void OverlayMoveAndScale::image_switched()
{
    if (!editor)
        return;
    OperationNet* net = merge_op ? merge_op->inq_net() : nullptr;
    // After the request that swapped the image, never inside it.
    editor->queue_invoke(switch_call, "run", dynamic_cast<SecondaryOperationNet*>(net) != nullptr);
}

void OverlayMoveAndScale::refit_if_switched()
{
    if (!scale_op || !merge_op)
        return;
    Placement p = snapshot();
    bool switched_ready = false;
    const ZVirtualGeneralPixelMap* cloud = read_cloud_image(p, switched_ready);
    const PixelMapOperation* switched = switch_op ? switch_op->inq_input_source(0) : nullptr;
    if (p.enabled && switched_ready && switched == p.source && cloud && cloud->inq_width() == p.iw &&
        cloud->inq_height() == p.ih)
        return;
    refit_now();
}

void OverlayMoveAndScale::request_reset()
{
    if (editor && editor->is_queued_call())
        editor->queue_invoke(refit_call, "run", false);
    else
        refit_now();
}

void OverlayMoveAndScale::reset_scale()
{
    request_reset();
}

double OverlayMoveAndScale::largest_scale(double iw, double ih)
{
    // The scale operation makes no picture past this many pixels: a very
    // wide replacement over a large sky would otherwise leave no clouds at
    // all. Just below it, so rounding never crosses it.
    return std::sqrt(double(source_ops::max_output_pixels) * 0.999 / (iw * ih));
}

void OverlayMoveAndScale::load_pictures_behind(PixelMapOperation* op)
{
    QList<PixelMapOperation*> walk{op};
    QSet<PixelMapOperation*> seen;
    while (!walk.isEmpty()) {
        PixelMapOperation* next = walk.takeLast();
        if (!next || seen.contains(next))
            continue;
        seen.insert(next);
        if (auto* loader = qobject_cast<LoadImageOp*>(next)) {
            loader->inq_output(0);
            continue;
        }
        for (int i = 0; i < next->inq_max_n_inputs(); ++i)
            walk.append(next->inq_input_source(i));
    }
}

ZVirtualGeneralPixelMap* OverlayMoveAndScale::read_cloud_image(Placement& p, bool& switched_ready) const
{
    // A point still in fractions (no picture given to it yet) is not
    // placed in pixels: no bound then.
    const ParameterPoint* offset = merge_op->offset_parameter();
    p.storable = offset->inq_reference_width() > 1 && offset->inq_reference_height() > 1 ? offset->inq_storable_area()
                                                                                          : QRectF();
    p.px_per_percent_w = scale_op->width_parameter()->inq_pixels_per_percent(1);
    p.px_per_percent_h = scale_op->height_parameter()->inq_pixels_per_percent(1);
    if (!(p.px_per_percent_w > 0.0))
        p.px_per_percent_w = 10.0;
    if (!(p.px_per_percent_h > 0.0))
        p.px_per_percent_h = 10.0;

    PixelMapOperation* switched = switch_op ? switch_op->inq_input_source(0) : nullptr;
    // A picture just picked is read when first asked for: its chain has no
    // outputs until then.
    load_pictures_behind(switched);
    PixelMapOperation* cloud_source = scale_op->inq_input_source(0);
    switched_ready = switched && switched->inq_output(switch_op->inq_input_source_output(0));
    return cloud_source ? cloud_source->inq_output(scale_op->inq_input_source_output(0)) : nullptr;
}

void OverlayMoveAndScale::take_placement_from_net()
{
    if (!scale_op || !merge_op)
        return;
    Placement p;
    p.keep_within = snapshot().keep_within;
    bool switched_ready = false;
    ZVirtualGeneralPixelMap* cloud = read_cloud_image(p, switched_ready);
    (void)switched_ready;
    p.offset = merge_op->offset_parameter()->inq_value();
    p.source = switch_op ? switch_op->inq_input_source(0) : nullptr;
    const bool own_clouds = switch_op && switch_op->inq_input_source(0) == base_op;
    if (!own_clouds && cloud && cloud->inq_width() > 0 && cloud->inq_height() > 0) {
        p.iw = cloud->inq_width();
        p.ih = cloud->inq_height();
        p.w = scale_op->width_parameter()->inq_value() * p.px_per_percent_w;
        p.h = scale_op->height_parameter()->inq_value() * p.px_per_percent_h;
        p.enabled = true;
        p.placed_by_user = true;
    } else {
        // Nothing placed (the photo's own clouds, or a replacement that
        // cannot be read): as before the first re-fit.
        p.w = p.keep_within.inq_width();
        p.h = p.keep_within.inq_height();
        p.enabled = false;
    }
    {
        QMutexLocker lock(&placement_mutex);
        placement = p;
    }
    emit enabled_changed(p.enabled);
}

void OverlayMoveAndScale::refit_now()
{
    if (!scale_op || !merge_op)
        return;
    Placement p = snapshot();
    p.placed_by_user = false;
    if (measure) {
        // A rectangle that cannot be measured now keeps the last one.
        const ZIntRect measured = measure();
        if (!measured.is_empty())
            p.keep_within = measured;
    }
    bool switched_ready = false;
    ZVirtualGeneralPixelMap* cloud = read_cloud_image(p, switched_ready);
    PixelMapOperation* switched = switch_op ? switch_op->inq_input_source(0) : nullptr;
    const bool empty_cloud = cloud && (cloud->inq_width() <= 0 || cloud->inq_height() <= 0);
    if ((switch_op && switched == base_op) || !cloud || (switched_ready && empty_cloud)) {
        // The photo's own clouds, or nothing to place: the neutral placement.
        p.iw = p.ih = 0.0;
        p.w = p.keep_within.inq_width();
        p.h = p.keep_within.inq_height();
        p.offset = QPointF(0.0, 0.0);
        p.enabled = false;
        {
            QMutexLocker lock(&placement_mutex);
            placement = p;
        }
        if (editor) {
            editor->set_parameter_from_any_thread(merge_op->offset_parameter(), 0.0, 0.0);
            editor->set_parameter_from_any_thread(static_cast<Parameter*>(scale_op->width_parameter()), 100.0f);
            editor->set_parameter_from_any_thread(static_cast<Parameter*>(scale_op->height_parameter()), 100.0f);
        }
        emit enabled_changed(false);
        return;
    }
    if (!switched_ready) {
        {
            QMutexLocker lock(&placement_mutex);
            placement.keep_within = p.keep_within;
            placement.enabled = true;
        }
        emit enabled_changed(true);
        return;
    }
    p.iw = cloud->inq_width();
    p.ih = cloud->inq_height();
    p.source = switched;
    const double s = std::min(std::max(p.keep_within.inq_width() / p.iw, p.keep_within.inq_height() / p.ih),
                              largest_scale(p.iw, p.ih));
    p.w = p.iw * s;
    p.h = p.ih * s;
    hold_as_stored(p);
    p.enabled = true;
    {
        QMutexLocker lock(&placement_mutex);
        placement = p;
    }
    apply_size(p);
    move_clamped(0.0, -p.h, p);
    emit enabled_changed(true);
}

void OverlayMoveAndScale::start_pan()
{
    if (editor && merge_op)
        editor->open_undo_macro(merge_op->inq_net());
    pan_start = snapshot().offset;
}

void OverlayMoveAndScale::pan(double dx, double dy)
{
    // The net gone (another photo opened): nothing to move.
    if (!merge_op || !std::isfinite(dx) || !std::isfinite(dy))
        return;
    const bool queued = begin_step();
    {
        QMutexLocker lock(&placement_mutex);
        placement.placed_by_user = true;
    }
    move_clamped(pan_start.x() + dx, pan_start.y() + dy, snapshot());
    end_step(queued);
}

void OverlayMoveAndScale::end_pan()
{
    if (editor && merge_op)
        editor->close_undo_macro(merge_op->inq_net());
}

void OverlayMoveAndScale::scale(const QPointF& center, double scale_amount)
{
    Placement p = snapshot();
    // Nothing placed (the photo's own clouds, or an image without pixels),
    // or the net gone.
    if (!scale_op || !merge_op || !(p.iw > 0.0) || !(p.ih > 0.0) || !std::isfinite(scale_amount) ||
        !(scale_amount > 0.0))
        return;
    const double w0 = p.w;
    const double f0 = (p.h / p.ih + p.w / p.iw) * 0.5;
    p.w *= scale_amount;
    p.h *= scale_amount;
    const double rect_w = p.keep_within.inq_width();
    const double rect_h = p.keep_within.inq_height();
    if (p.w > 0.0 && rect_w > p.w) {
        const double k = rect_w / p.w;
        p.w *= k;
        p.h *= k;
    }
    if (p.h > 0.0 && rect_h > p.h) {
        const double k = rect_h / p.h;
        p.w *= k;
        p.h *= k;
    }
    double f = (p.h / p.ih + p.w / p.iw) * 0.5;
    // The maximum scale counts from the picture's own pixels while it
    // covers the sky at its own size or less, and from the scale that just
    // covers the sky when it must be enlarged to cover it: over a sky larger
    // than the picture the wheel still grows the clouds (to twice the
    // covering size), and never shrinks them below covering.
    const double cover = std::max(rect_w / p.iw, rect_h / p.ih);
    double limit = std::max(max_scale, cover * max_scale);
    // Clouds already larger (placed before the sky was measured smaller)
    // go on from their size: a step up leaves them, a step down shrinks
    // them by the step, never at once to the limit.
    limit = std::min(std::max(limit, f0), largest_scale(p.iw, p.ih));
    if (limit <= f)
        f = limit;
    p.w = p.iw * f;
    p.h = p.ih * f;
    hold_as_stored(p);
    const double r = w0 > 0.0 ? p.w / w0 : 1.0;
    const bool queued = begin_step();
    {
        QMutexLocker lock(&placement_mutex);
        placement.w = p.w;
        placement.h = p.h;
        placement.placed_by_user = true;
    }
    OperationNet* net = merge_op ? merge_op->inq_net() : nullptr;
    // One wheel step, one undo step.
    if (editor && net)
        editor->open_undo_macro(net);
    apply_size(p);
    move_clamped(p.offset.x() - (center.x() * r - center.x()), p.offset.y() - (center.y() * r - center.y()), p);
    if (editor && net)
        editor->close_undo_macro(net);
    end_step(queued);
}
