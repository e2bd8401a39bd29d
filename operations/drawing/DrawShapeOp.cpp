/*
 * Builds a polygon or star outline from two points and has it filled over the input image. A
 * parameter change reaches handle_parameter_change, which works out a square around the shape and
 * invalidates it together with the one remembered in last_square. compute_area later moves both
 * points into the coordinates of the output area map, has make_path build the outline once, and
 * hands the painting to paint_over_input as two callbacks. The metadata and the operation pair
 * their parameters by index.
 */
#include "operations/drawing/DrawShapeOp.h"

#include "operations/core/operation/OpCategory.h"
#include "operations/drawing/DrawingSurface.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <QColor>

#include <cmath>

namespace {

// The single-precision steps of the outline are part of how shapes have
// always been drawn; they are kept so stored edits look the same.
float direction(int k, int m, float a0)
{
    // Angle of corner k out of m equally spaced ones, counted from a0: k = 1 and m = 4 gives a0
    // plus a quarter turn. The product runs from left to right in float, so regrouping the factors
    // can change its last bits.
    return static_cast<float>(k) * 3.1415927f * 2.0f / static_cast<float>(m) + a0;
}

QPointF at(const QPointF& c, float angle, float rho)
{
    const float cs = static_cast<float>(std::cos(static_cast<double>(angle)));
    const float sn = static_cast<float>(std::sin(static_cast<double>(angle)));
    return QPointF(c.x() + static_cast<double>(cs * rho), c.y() + static_cast<double>(sn * rho));
}

// The weight t belongs to a, not to b: t = 0.25 lies a quarter of the way from b to a. The calls
// in make_path depend on this order.
QPointF mix(double t, const QPointF& a, const QPointF& b)
{
    return t * a + (1.0 - t) * b;
}

} // namespace

MetaDrawShapeOp::MetaDrawShapeOp()
    : sides_meta(QObject::tr("Number of sides"), QObject::tr("The number of sides for a regular polygon, or points for a star"),
                 false, 4, 3, 100, 4),
      type_meta(QObject::tr("Type"), QObject::tr("Type of shape to draw"), 0),
      center_meta(QObject::tr("Center"), QObject::tr("The center of the shape"), false, 0.5, 0.5),
      corner_meta(QObject::tr("Corner"), QObject::tr("A corner of the shape"), false, 0.25, 0.25),
      outer_rounding_meta(QObject::tr("Outer rounding"), QObject::tr("How much to round the outer corners of a star"),
                          false, 0.0f, 0.0f, 1.0f, 0.0f),
      inner_rounding_meta(QObject::tr("Inner rounding"),
                          QObject::tr("How much to round the inner corners of the shape"), false, 0.0f, 0.0f, 1.0f,
                          0.0f),
      inner_radius_meta(QObject::tr("Inner radius"), QObject::tr("How pointy to make the star"), false, 0.5f, 0.0f,
                        1.0f, 0.5f),
      fill_meta(QObject::tr("Fill Color"), QObject::tr("The color to fill the shape with"), ZF_Pixel(1, 1, 1, 1), false,
                ZF_Pixel(0, 0, 0, 1))
{
    // The order of the items must match DrawShapeOp::Type, because make_path compares the chosen
    // value with regular_polygon, which is 0.
    type_meta.append_item(QObject::tr("Regular Polygon"));
    type_meta.append_item(QObject::tr("Star"));
}

MetaDrawShapeOp::~MetaDrawShapeOp() = default;

const MetaParameter* MetaDrawShapeOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &sides_meta;
    case 1:
        return &type_meta;
    case 2:
        return &center_meta;
    case 3:
        return &corner_meta;
    case 4:
        return &outer_rounding_meta;
    case 5:
        return &inner_rounding_meta;
    case 6:
        return &inner_radius_meta;
    case 7:
        return &fill_meta;
    default:
        return nullptr;
    }
}

int32_t MetaDrawShapeOp::inq_accepted_input_types(int) const
{
    return 4;
}

OpTypeId MetaDrawShapeOp::inq_type_id() const
{
    return OpTypeIds::draw_shape;
}

QString MetaDrawShapeOp::inq_name() const
{
    return QStringLiteral("Draw Shape");
}

QStringList MetaDrawShapeOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::drawing)};
}

PixelMapOperation* MetaDrawShapeOp::create_operation()
{
    return new DrawShapeOp(this);
}

DrawShapeOp::DrawShapeOp(MetaDrawShapeOp* meta)
    : MeshMouseInterface(meta),
      sides(1, &meta->sides_meta, this),
      type(1, &meta->type_meta, this),
      center(1, &meta->center_meta, this),
      corner(1, &meta->corner_meta, this),
      outer_rounding(1, &meta->outer_rounding_meta, this),
      inner_rounding(1, &meta->inner_rounding_meta, this),
      inner_radius(1, &meta->inner_radius_meta, this),
      fill(1, &meta->fill_meta, this)
{
    // Empty means that no square has been recorded yet, so the first change has no earlier area to
    // add.
    last_square.set_empty();
}

DrawShapeOp::~DrawShapeOp() = default;

// The indices must run in the same order as in MetaDrawShapeOp::inq_parameter, and both switches
// must agree with the count of 8 that the metadata reports.
Parameter* DrawShapeOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &sides;
    case 1:
        return &type;
    case 2:
        return &center;
    case 3:
        return &corner;
    case 4:
        return &outer_rounding;
    case 5:
        return &inner_rounding;
    case 6:
        return &inner_radius;
    case 7:
        return &fill;
    default:
        return nullptr;
    }
}

ParameterPoint* DrawShapeOp::inq_point_parameter(int index)
{
    return index == 0 ? &corner : &center;
}

void DrawShapeOp::inq_edge(int, int* from, int* to)
{
    *from = 0;
    *to = 1;
}

void DrawShapeOp::create_outputs(int, PixelMapOperation*)
{
    create_colour_output(this);
}

void DrawShapeOp::handle_parameter_change(Parameter*)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!out || !in)
        return;
    const double cx = static_cast<float>(center.inq_value().x());
    const double cy = static_cast<float>(center.inq_value().y());
    const double kx = static_cast<float>(corner.inq_value().x());
    const double ky = static_cast<float>(corner.inq_value().y());
    // The distance from centre to corner is rounded up, with one pixel more for the antialiased
    // rim. Centre (100, 100) and corner (130, 140) are 50 apart, so r is 51 and the square runs
    // from 49 to 151 both ways.
    const double reach = std::ceil(std::sqrt((cx - kx) * (cx - kx) + (cy - ky) * (cy - ky))) + 1.0;
    // Far-off points (a damaged file, a slip) must not overflow the square.
    const double limit = 1 << 29;
    // With both the radius and the centre held to 2^29, x + r reaches at most 2^30, which still
    // fits an int.
    const int r = static_cast<int>(std::min(reach, limit));
    const int x = static_cast<int>(std::clamp(std::nearbyint(cx), -limit, limit));
    const int y = static_cast<int>(std::clamp(std::nearbyint(cy), -limit, limit));
    const ZIntRect square(x - r, y - r, x + r, y + r);
    ZIntRect dirty = square;
    // The previous square needs redrawing too, or the old shape would stay visible where the new
    // one doesn't cover it.
    if (!last_square.is_empty())
        dirty.unite(last_square);
    dirty.intersect(in->inq_rect());
    // The square is stored unclipped, and also when pass-through suppresses the invalidation
    // below.
    last_square = square;
    if (!dirty.is_empty() && !is_pass_through(0))
        invalidate_output(OutputAreaMap(dirty), -1, -1);
}

QPainterPath DrawShapeOp::make_path(const QPointF& c, const QPointF& k) const
{
    QPainterPath path;
    const int n = sides.inq_value();
    if (n <= 0)
        return path;
    // Measuring from the centre to the dragged corner puts vertex 0 on that corner, so moving it
    // both turns and resizes the shape. If the two points coincide, the radius is 0 and the
    // outline shrinks to a point.
    const float a0 = static_cast<float>(std::atan2(k.y() - c.y(), k.x() - c.x()));
    const float radius = static_cast<float>(std::sqrt((k.x() - c.x()) * (k.x() - c.x()) + (k.y() - c.y()) * (k.y() - c.y())));
    if (type.inq_value() == regular_polygon) {
        // Halving the rounding makes r the share of an edge cut off at each end. At rounding 1, r
        // is 0.5 and the straight parts vanish, so the curves meet at the edge midpoints.
        const double r = static_cast<double>(outer_rounding.inq_value() * 0.5f);
        auto vertex = [&](int i) { return at(c, direction(i, n, a0), radius); };
        QPointF prev = k;
        for (int i = 0; i < n; ++i) {
            const QPointF p = vertex(i + 1);
            if (i == 0)
                path.moveTo(mix(r, p, prev));
            path.lineTo(mix(1.0 - r, p, prev));
            const QPointF q = vertex(i + 2);
            // The true corner p is only the control point of the curve, which ends a share r along
            // the next edge. The following line starts there, and the last curve ends where the
            // path began.
            path.quadTo(p, mix(r, q, p));
            prev = p;
        }
        return path;
    }
    const double ro = static_cast<double>(outer_rounding.inq_value() * 0.5f);
    const double ri = static_cast<double>(inner_rounding.inq_value() * 0.5f);
    const float inner = inner_radius.inq_value() * radius;
    auto outer_vertex = [&](int i) { return at(c, direction(i, n, a0), radius); };
    // Inner corners sit halfway between neighbouring outer ones. With n = 4, inner corner 0 is at
    // 45 degrees from a0 and outer corner 1 at 90.
    auto inner_vertex = [&](int i) { return at(c, direction(2 * i + 1, 2 * n, a0), inner); };
    QPointF prev = k;
    for (int i = 0; i < n; ++i) {
        const QPointF iv = inner_vertex(i);
        const QPointF ov = outer_vertex(i + 1);
        if (i == 0)
            path.moveTo(mix(ro, iv, prev));
        // Each turn of the loop goes from an outer corner over inner corner i to outer corner i +
        // 1. An edge loses the share ro at its outer end and ri at its inner end, so the two
        // roundings can't overlap while each is at most 0.5.
        path.lineTo(mix(1.0 - ri, iv, prev));
        path.quadTo(iv, mix(ri, ov, iv));
        const QPointF iv2 = inner_vertex(i + 1);
        path.lineTo(mix(1.0 - ro, ov, iv));
        path.quadTo(ov, mix(ro, iv2, ov));
        prev = ov;
    }
    return path;
}

bool DrawShapeOp::compute_area(int level, int, const OutputAreaMap& area)
{
    const ZF_Pixel f = fill.inq_value();
    // Truncates rather than rounds, so 0.5 becomes 127, and clamps values outside 0 to 1 to the
    // ends of the byte range.
    auto byte = [](double v) { return std::clamp(static_cast<int>(v * 255.0), 0, 255); };
    QColor colour;
    colour.setRgb(byte(f.red), byte(f.green), byte(f.blue), byte(f.alpha));
    QPainterPath path;
    return paint_over_input(
        this, level, area, true,
        [&](const DrawingPass& pass, QPainter& painter) {
            const double s = pass.scale;
            const QPointF a(pass.covered.x0, pass.covered.y0);
            // Moves level-0 points into the area map's pixels. At scale 4 with the covered corner
            // at (100, 40), a centre of (300, 240) becomes (50, 50). The path is kept outside the
            // callbacks because each piece draws the same outline under its own clip.
            path = make_path((center.inq_value() - a) / s, (corner.inq_value() - a) / s);
            painter.setBrush(colour);
            painter.setPen(Qt::NoPen);
        },
        [&](const DrawingPass&, QPainter& painter, const QRect&) { painter.drawPath(path); });
}
