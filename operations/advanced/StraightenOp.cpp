/*
 * Straightens a picture and its selection layers by fitting a quadrilateral inside the source and
 * having a kernel resample it onto the full frame. When a point is edited, parameter_set_by_user
 * may move other points, and handle_parameter_change has update_transform refit the lines, load
 * them into the kernel and then invalidates the output. create_outputs must have built the kernel
 * before update_transform or compute_area can do anything. compute_area runs once for the picture
 * and once per requested selection, and current_layer tells the input and output overrides which
 * of these is being worked on.
 */
#include "operations/advanced/StraightenOp.h"

#include "foundation/math/ZDoublePoint.h"
#include "foundation/math/ZIntRect.h"
#include "operations/advanced/MetaStraightenOp.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/net/OperationNet.h"
#include "operations/selections/SelectionOpSupport.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Copies the input where the geometry cannot be resampled, so the picture
// passes through as it is.
class PassThroughInternal : public PMOInternal {
public:
    // Only the first map triple is copied, row by row. The rectangle is half open: (10, 20) to
    // (14, 22) at 4 bytes per pixel copies rows 20 and 21, 16 bytes each, to output_position.y and
    // the row below it.
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position, const ZIntPoint&,
                         int) override
    {
        const ZGeneralPixelMap* s = input_maps[0];
        ZGeneralPixelMap* d = output_maps[0];
        // With differing pixel sizes the byte count and offsets below would be wrong for one of
        // the maps, so nothing is written.
        if (!s || !d || s->inq_bytes_per_pixel() != d->inq_bytes_per_pixel())
            return;
        const int bpp = s->inq_bytes_per_pixel();
        const ZIntRect& r = input_rects[0];
        const std::size_t bytes = static_cast<std::size_t>(r.x1 - r.x0) * bpp;
        for (int y = r.y0; y < r.y1; ++y)
            std::memcpy(d->inq_row(output_position.y + y - r.y0) + static_cast<std::ptrdiff_t>(output_position.x) * bpp,
                        s->inq_row(y) + static_cast<std::ptrdiff_t>(r.x0) * bpp, bytes);
    }
};

// Limits the parameter to 0 .. 1, so that a crossing beyond an end of the line becomes that end.
double clamped_projection(const QLineF& line, const QPointF& point)
{
    return std::clamp(projection_parameter(line, point), 0.0, 1.0);
}

// A vanishing point is kept within this distance of the origin.
constexpr double far_limit = 1e10;

// Scales both coordinates by one factor, which keeps the direction from the origin: (3e10, 4e10)
// is 5e10 away and becomes (6e9, 8e9).
void cap_distance(QPointF& p)
{
    const double d = std::sqrt(p.x() * p.x() + p.y() * p.y());
    if (d > far_limit)
        p *= far_limit / d;
}

// The id of the selection layer the kernel works on when it runs the
// layer'th selection of the map (1 is the first); 0 without such a layer.
int selection_id_at(const ZVirtualGeneralPixelMap* map, int layer)
{
    const QList<int> ids = map ? map->inq_selection_ids() : QList<int>();
    return layer >= 1 && layer <= ids.size() ? ids[layer - 1] : 0;
}

bool is_finite(const QTransform& t)
{
    const double m[9] = {t.m11(), t.m12(), t.m13(), t.m21(), t.m22(), t.m23(), t.m31(), t.m32(), t.m33()};
    return std::all_of(std::begin(m), std::end(m), [](double v) { return std::isfinite(v); });
}

// Guards the crossing fix-ups against a chain that rounding keeps alive.
constexpr int max_guard_depth = 8;

} // namespace

// ---- Geometry -------------------------------------------------------------------------------------

double projection_parameter(const QLineF& line, const QPointF& point)
{
    const double dx = line.x2() - line.x1();
    const double dy = line.y2() - line.y1();
    const double length_sq = dx * dx + dy * dy;
    // A line without length has its one point at parameter 0.
    if (length_sq == 0.0)
        return 0.0;
    // Dot product with the direction over the squared length: 0 at p1, 1 at p2, outside that range
    // beyond the ends. For the line (0, 0) to (10, 0), the point (4, 7) gives 40 / 100 = 0.4.
    return ((point.x() - line.x1()) * dx + (point.y() - line.y1()) * dy) / length_sq;
}

// Both lines run from bottom (p1) to top (p2) and are redrawn through their common vanishing point
// and two corners of the rectangle. With a 100 x 100 rectangle at the origin and a crossing at
// (50, 300), the top edge keeps 0 .. 100 and the bottom one shrinks to 16.7 .. 83.3.
void fit_verticals_to_rect(QLineF& left, QLineF& right, double x, double y, double w, double h)
{
    QPointF p(0.0, 0.0);
    // Crossings on the lines' extensions count too, so parallel lines are what ends up here; they
    // become the rectangle's upright sides, whatever their slant.
    if (left.intersects(right, &p) == QLineF::NoIntersection) {
        left = QLineF(x, y + h, x, y);
        right = QLineF(x + w, y + h, x + w, y);
    } else if (p.y() > y + 0.5 * h) {
        // A crossing in the lower half is pushed down to the bottom edge at least, so that the
        // sides do not cross inside the rectangle.
        p.setY(std::max(p.y(), y + h));
        cap_distance(p);
        left = QLineF(p, QPointF(x, y));
        right = QLineF(p, QPointF(x + w, y));
        const QLineF edge(x, y + h, x + w, y + h);
        // q starts as the present end, so a failed intersection leaves the line as it is.
        QPointF q = left.p1();
        left.intersects(edge, &q);
        left.setP1(q);
        q = right.p1();
        right.intersects(edge, &q);
        right.setP1(q);
    } else {
        p.setY(std::min(p.y(), y));
        cap_distance(p);
        left = QLineF(QPointF(x, y + h), p);
        right = QLineF(QPointF(x + w, y + h), p);
        const QLineF edge(x, y, x + w, y);
        QPointF q = left.p2();
        left.intersects(edge, &q);
        left.setP2(q);
        q = right.p2();
        right.intersects(edge, &q);
        right.setP2(q);
    }
    // A vanishing point off to one side leans a line out of the rectangle. Shifting the whole line
    // keeps its slope: with x = 0, a line from x1 = -20 to x2 = 0 moves to 0 and 20.
    if (left.x1() < x)
        left.translate(x - left.x1(), 0.0);
    if (left.x2() < x)
        left.translate(x - left.x2(), 0.0);
    if (right.x1() > x + w)
        right.translate(x + w - right.x1(), 0.0);
    if (right.x2() > x + w)
        right.translate(x + w - right.x2(), 0.0);
}

// a and b are the left and right sides, each from bottom to top. bottom and top keep their
// direction; each is anchored at one corner and cut where it meets the opposite side.
void fit_parallels_between(QLineF a, QLineF b, QLineF& bottom, QLineF& top)
{
    QPointF crossing(0.0, 0.0);
    const double angle = bottom.angle();
    // QLineF angles grow counter-clockwise on screen, so this is a line rising to the right.
    // Between upright sides at x = 0 and x = 100, with y from 100 to 0, a rise of 10 gives bottom
    // (0, 100) to (100, 90) and top (0, 10) to (100, 0).
    if (angle > 0.0 && angle < 180.0) {
        bottom.translate(a.p1() - bottom.p1());
        bottom.intersects(b, &crossing);
        bottom.setP2(b.pointAt(clamped_projection(b, crossing)));
        top.translate(b.p2() - top.p2());
        top.intersects(a, &crossing);
        top.setP1(a.pointAt(clamped_projection(a, crossing)));
    } else {
        // Otherwise the opposite corners are the anchors. A fall of 10 between the same sides
        // gives bottom (0, 90) to (100, 100) and top (0, 0) to (100, 10).
        bottom.translate(b.p1() - bottom.p2());
        bottom.intersects(a, &crossing);
        bottom.setP1(a.pointAt(clamped_projection(a, crossing)));
        top.translate(a.p2() - top.p1());
        top.intersects(b, &crossing);
        top.setP2(b.pointAt(clamped_projection(b, crossing)));
    }
}

// ---- Operation ------------------------------------------------------------------------------------

StraightenOp::StraightenOp(MetaStraightenOp* meta)
    : MeshMouseInterface(meta),
      horizon_left(1, &meta->horizon_left_meta, this),
      horizon_right(1, &meta->horizon_right_meta, this),
      left_bottom(1, &meta->left_bottom_meta, this),
      left_top(1, &meta->left_top_meta, this),
      right_bottom(1, &meta->right_bottom_meta, this),
      right_top(1, &meta->right_top_meta, this),
      active(1, &meta->active_meta, this),
      copy_kernel(std::make_unique<PassThroughInternal>())
{
}

StraightenOp::~StraightenOp() = default;

// The order matters beyond this switch: inq_point_parameter casts entries 1 to 5 to points, and
// inq_edge pairs the points two by two.
Parameter* StraightenOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &horizon_left;
    case 1:
        return &horizon_right;
    case 2:
        return &left_bottom;
    case 3:
        return &left_top;
    case 4:
        return &right_bottom;
    case 5:
        return &right_top;
    case 6:
        return &active;
    default:
        return nullptr;
    }
}

ParameterPoint* StraightenOp::inq_point_parameter(int i)
{
    // The points are the parameters 0 .. 5, in the same order.
    return i >= 1 && i <= 5 ? static_cast<ParameterPoint*>(inq_parameter(i)) : &horizon_left;
}

// Edge 0 joins points 0 and 1 (the horizon), edge 1 points 2 and 3 (left), edge 2 points 4 and 5
// (right).
void StraightenOp::inq_edge(int i, int* first, int* second)
{
    *first = 2 * i;
    *second = 2 * i + 1;
}

QString StraightenOp::inq_edge_label(int i)
{
    return i == 0 ? tr("Match with the horizon") : tr("Match a line to be made vertical");
}

double StraightenOp::inq_scale_factor()
{
    return active.inq_value() ? 0.1 : 1.0;
}

// update_transform keeps the member current even while the operation is off, so the switch is
// tested here.
QTransform StraightenOp::inq_transform(int, int) const
{
    return active.inq_value() ? transform : QTransform();
}

// current_layer is a position, not an id. compute_area counts it along the output's id list and it
// is looked up here in the input's, so both maps must list the same ids in the same order.
PixelMapContainerBase* StraightenOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    if (current_layer == 0)
        return PixelMapOperation::inq_input_pixel_map(input, level, covered);
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    // Id 0 also covers a missing input, which keeps the next line from dereferencing a null map.
    const int id = selection_id_at(in, current_layer);
    ZVirtualGeneralPixelMapComponent* layer = id != 0 ? in->inq_selection(id) : nullptr;
    if (!layer) {
        covered.set_empty();
        return nullptr;
    }
    // The slot of the base's input view.
    return layer->inq_level_container(level, covered, 1);
}

PixelMapContainerBase* StraightenOp::request_output_area(int output, const ZIntRect& area, int level,
                                                         const ZIntRect& limit, ZIntRect missing[5],
                                                         ZIntRect& covered)
{
    if (current_layer == 0)
        return PixelMapOperation::request_output_area(output, area, level, limit, missing, covered);
    ZVirtualGeneralPixelMap* out = inq_output(0);
    return selection_ops::request_selection_area(out, selection_id_at(out, current_layer), area, level, limit, missing,
                                                 covered);
}

void StraightenOp::update_transform()
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!kernel || !in)
        return;
    const QPointF hl = horizon_left.read_value(0);
    const QPointF hr = horizon_right.read_value(0);
    const QPointF lb = left_bottom.read_value(0);
    const QPointF lt = left_top.read_value(0);
    const QPointF rb = right_bottom.read_value(0);
    const QPointF rt = right_top.read_value(0);
    const int W = in->inq_width();
    const int H = in->inq_height();
    // A bilinear sample reads a 2 x 2 cell, so the last usable position is W - 2, whose cell takes
    // columns W - 2 and W - 1.
    const double w = W - 2;
    const double h = H - 2;

    // compute_area reads this flag to choose between resampling and copying; clearing it first
    // leaves it false for pictures too small to fit.
    geometry_valid = false;
    if (w > 0 && h > 0) {
        QLineF left(lb, lt);
        QLineF right(rb, rt);
        fit_verticals_to_rect(left, right, 0.0, 0.0, w, h);
        QLineF bottom(hl, hr);
        QLineF top = bottom;
        fit_parallels_between(left, right, bottom, top);
        kernel->set_lines(bottom, top);
        // The rows lie in perspective, so the pixels are the projection the
        // transform below describes, converging sides included.
        const double ratio = top.length() / bottom.length();
        // A bottom line without length makes the ratio infinite or NaN, and 1 falls back to even
        // spacing. With a ratio of 0.8, the middle row (h = 0.5) is sampled 0.4 / 0.9 = 0.444 of
        // the way from the top line to the bottom one.
        kernel->row_ratio = std::isfinite(ratio) && ratio > 0.0 ? ratio : 1.0;
        // Rows run downwards: the top line becomes row 0, the bottom line
        // row H, as the kernel samples them.
        QPolygonF from;
        // quadToQuad pairs corners by position, so both polygons must go round in the same order.
        from << bottom.p1() << bottom.p2() << top.p2() << top.p1();
        QPolygonF to;
        to << QPointF(0, H) << QPointF(W, H) << QPointF(W, 0) << QPointF(0, 0);
        QTransform t;
        geometry_valid = QTransform::quadToQuad(from, to, t) && is_finite(t);
        transform = geometry_valid ? t : QTransform();
    } else {
        transform = QTransform();
    }
    emit transform_changed_out_0_in_0(active.inq_value() ? transform : QTransform());
}

void StraightenOp::set_point(ParameterPoint* point, const QPointF& value)
{
    if (OperationNet* net = inq_net())
        net->set_parameter(point, value.x(), value.y(), false);
    else
        point->set_value(value.x(), value.y());
}

void StraightenOp::parameter_set_by_user(Parameter* parameter)
{
    static thread_local int depth = 0;
    if (parameter == &horizon_left || parameter == &horizon_right) {
        // Once a vertical has been moved itself, the verticals no longer follow the horizon.
        if (verticals_moved)
            return;
        QLineF left(left_bottom.read_value(0), left_top.read_value(0));
        QLineF right(right_bottom.read_value(0), right_top.read_value(0));
        const QLineF horizon(horizon_left.read_value(0), horizon_right.read_value(0));
        // setAngle turns a line about p1 and keeps its length, so the bottom points stay and only
        // the tops are written. A level horizon at 0 degrees gives 90, straight up.
        const double a = horizon.angle();
        left.setAngle(a + 90.0);
        right.setAngle(a + 90.0);
        set_point(&left_top, left.p2());
        set_point(&right_top, right.p2());
        // If the writes above re-enter this method for a top point, they set the flag; clearing it
        // last keeps the verticals following the horizon.
        verticals_moved = false;
        return;
    }
    const bool on_left = parameter == &left_bottom || parameter == &left_top;
    const bool on_right = parameter == &right_bottom || parameter == &right_top;
    if (!on_left && !on_right)
        return;
    verticals_moved = true;
    if (depth >= max_guard_depth)
        return;
    const QLineF left(left_bottom.inq_value(), left_top.inq_value());
    const QLineF right(right_bottom.inq_value(), right_top.inq_value());
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in)
        return;
    const double W = in->inq_width();
    const double H = in->inq_height();
    // The picture grown by an eighth on each side; the last two arguments are sizes. W = 800 gives
    // a start of -100 and a width of 1000, so -100 .. 900. Only a crossing inside this frame needs
    // the fix-up below.
    const QRectF frame(W * -0.125, H * -0.125, W * 0.125 - W * -0.125 + W, H * 0.125 - H * -0.125 + H);
    QPointF crossing;
    if (left.intersects(right, &crossing) == QLineF::NoIntersection || !frame.contains(crossing))
        return;
    QList<QPointF> candidates;
    // The candidates lie on the line that was not moved.
    add_frame_crossings(on_left ? right : left, candidates);
    auto* moved = static_cast<ParameterPoint*>(parameter);
    ParameterPoint* partner = moved == &left_bottom    ? &left_top
                              : moved == &left_top     ? &left_bottom
                              : moved == &right_bottom ? &right_top
                                                       : &right_bottom;
    // depth counts nested fix-ups on this thread. Unwind lowers it on every way out, an exception
    // included; otherwise later edits would reach the limit and be skipped.
    ++depth;
    struct Unwind {
        int& d;
        ~Unwind() { --d; }
    } unwind{depth};
    snap_to_nearest_crossing(moved, partner, candidates);
}

void StraightenOp::add_frame_crossings(const QLineF& line, QList<QPointF>& list)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in)
        return;
    const int W = in->inq_width();
    const int H = in->inq_height();
    // The casts truncate toward zero: W = 1001 gives -125.125, kept as -125, and a right edge of
    // 1126.
    const double cx = static_cast<int>(W * -0.125);
    const double rx = static_cast<int>(W - cx);
    const double cy = static_cast<int>(H * -0.125);
    const double ry = static_cast<int>(H - cy);
    const QLineF frame_lines[4] = {QLineF(cx, cy, cx, ry), QLineF(rx, cy, rx, ry), QLineF(cx, cy, rx, cy),
                                   QLineF(cx, ry, rx, ry)};
    for (const QLineF& f : frame_lines) {
        QPointF p;
        // A frame line parallel to the given line adds nothing, so an upright line yields two
        // points. Crossings on extensions count, so a point may lie beyond the frame's corners.
        if (f.intersects(line, &p) != QLineF::NoIntersection)
            list.append(p);
    }
}

void StraightenOp::snap_to_nearest_crossing(ParameterPoint* moved, ParameterPoint* partner,
                                            const QList<QPointF>& list)
{
    const QPointF p0 = moved->inq_value();
    // Starting from the present position means that an empty list, or one with no distance below
    // 1e9, writes the point back unchanged.
    QPointF best = p0;
    double best_d = 1e9;
    for (const QPointF& c : list) {
        const QPointF s = closest_point_on_segment(p0, partner->inq_value(), c);
        const double d = distance_squared(s, p0);
        if (d < best_d) {
            best = s;
            best_d = d;
        }
    }
    set_point(moved, best);
}

void StraightenOp::handle_parameter_change(Parameter* parameter)
{
    // Comes before the early exits, so the transform and the kernel's lines follow the points even
    // while the operation is off.
    update_transform();
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return;
    // While off, the points have no effect on the output; switching active itself does.
    if (!active.read_value(0) && parameter != &active)
        return;
    const ZIntRect full = out->inq_rect();
    OutputAreaMap areas(full);
    if (ZVirtualGeneralPixelMap* in = inq_input_map(0))
        for (int id : in->inq_selection_ids())
            areas.unite(id, full);
    invalidate_output(areas, -1, -1);
}

void StraightenOp::input_invalidated(int input, int level, const OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out) {
        PixelMapOperation::input_invalidated(input, level, area);
        return;
    }
    // A changed source pixel can land far from its old place, so a change is widened to the full
    // picture, and the output's selections are widened with it.
    const ZIntRect full = out->inq_rect();
    OutputAreaMap widened;
    if (!area.bounds.is_empty())
        widened.bounds = full;
    for (int id : out->inq_selection_ids())
        widened.unite(id, full);
    PixelMapOperation::input_invalidated(input, level, widened);
}

void StraightenOp::map_input_area(int, int&, OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in) {
        area.bounds.set_empty();
        area.selection_areas.clear();
        return;
    }
    // The lines may reach any part of the source, so the full input is asked for, whatever output
    // area came in.
    const ZIntRect full = in->inq_rect();
    area.bounds = full;
    for (int id : in->inq_selection_ids())
        area.selection_areas[id] = full;
}

void StraightenOp::expand_request(ZIntRect& rect, int, int)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    // Only a request for exactly the full input rectangle is kept; a partial one is emptied.
    if (!in || !(rect == in->inq_rect()))
        rect.set_empty();
}

void StraightenOp::create_outputs(int, PixelMapOperation*)
{
    // Dropped first, so that without an input compute_area finds no kernel and returns false
    // instead of using one sized for the old picture.
    kernel.reset();
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in) {
        clear_output(0);
        return;
    }
    const int W = in->inq_width();
    const int H = in->inq_height();
    auto* map = new ZVirtualGeneralPixelMap(W, H, in->inq_n_channels(), in->inq_depth(), in->inq_tag());
    kernel = make_typed_kernel<StraightenInternal, StraightenInternalTyped, unsigned short, unsigned int>(
        in->inq_depth(), W, H, true);
    // The output is a new map: its alpha comes from the picture, resampled
    // with the colours, or the straightened picture would be transparent.
    if (kernel)
        kernel->resample_alpha = true;
    // The layers are inserted (tracked) so that invalidations through the
    // output reach them.
    for (int id : in->inq_selection_ids())
        map->insert_selection(ZVirtualGeneralPixelMapComponentPtr(selection_ops::new_selection_layer(*in)), id);
    // Must follow the creation of the kernel: update_transform returns at once without one, and a
    // new kernel has no lines yet.
    update_transform();
    set_output(0, map);
}

bool StraightenOp::compute_area(int level, int, const OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!kernel || !in || !out)
        return false;
    const int W = in->inq_width();
    const int H = in->inq_height();
    kernel->level = level;
    const bool on = active.read_value(0);
    if (!on) {
        // Switched off, the kernel samples the upright rectangle 0 .. W - 2 by 0 .. H - 2: with W
        // = 1000, column 500 reads position 499. This overwrites the fitted lines, which the next
        // update_transform puts back.
        kernel->set_lines(QLineF(0, H - 2, W - 2, H - 2), QLineF(0, 0, W - 2, 0));
        kernel->row_ratio = 1.0;
    }
    kernel->n_maps = 1;
    // A picture too small to resample, or a quadrilateral without area,
    // passes through unchanged.
    PMOInternal* run = (W < 3 || H < 3 || (on && !geometry_valid)) ? copy_kernel.get() : kernel.get();

    // The loop below leaves current_layer one past the last selection; resetting it on every way
    // out makes the overrides serve the picture again.
    struct LayerReset {
        int& layer;
        ~LayerReset() { layer = 0; }
    } reset{current_layer};

    current_layer = 0;
    ZIntRect r = area.bounds;
    r.intersect(out->inq_rect());
    if (!r.is_empty()) {
        out->expand_rect_to_level(r, level);
        run_kernel(run, r, level, KIM_ALL_LOCAL, nullptr);
    }
    const QList<int> ids = out->inq_selection_ids();
    // The member itself is the loop counter, so that the overrides see the layer being run.
    // Selections absent from the requested area are skipped.
    for (current_layer = 1; current_layer < ids.size() + 1; ++current_layer) {
        const int id = ids[current_layer - 1];
        if (!area.has_selection(id))
            continue;
        ZIntRect s = area.inq_selection_area(id, ZIntRect());
        s.intersect(out->inq_rect());
        if (s.is_empty())
            continue;
        out->expand_rect_to_level(s, level);
        run_kernel(run, s, level, KIM_ALL_LOCAL, nullptr);
    }
    return true;
}
