/*
 * Draws a turned and enlarged copy of the input by working out, for an output band, which slanted
 * piece of the input it shows. create_outputs makes an output of the input's size and a kernel for
 * its depth; compute_area gives that kernel the angle and the level's size, then runs it. Kernel
 * and rotate_rect both take the enlargement from calc_zoom, so drawing and area mapping follow the
 * same geometry. rotate_rect goes forward to carry input changes to the output, and back to find
 * the input an output area needs.
 */
#include "operations/source/RotationOp.h"

#include "foundation/math/ZIntArray.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/operation/OpCategory.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <QLineF>
#include <QPointF>

#include <algorithm>
#include <cmath>

namespace {

// pi to eight decimals: stored angles turn the same as they always have.
constexpr double degrees_to_radians = 3.14159265 / 180.0;

// Bilinear sampling of all four channels: the output carries the input's
// alpha (the colour-only sampler would leave what the new level held).
constexpr int bilinear_render_flags = ZGeneralPixelMap::RENDER_BILINEAR | ZGeneralPixelMap::RENDER_BGRZ;

// Turns p about c; s and co are the sine and cosine of the angle. With c = (100, 50) and 90
// degrees, (0, 0) goes to about (150, -50).
QPointF turn(const QPointF& p, const QPointF& c, double s, double co)
{
    return QPointF((p.x() - c.x()) * co - (p.y() - c.y()) * s + c.x(), (p.x() - c.x()) * s + (p.y() - c.y()) * co + c.y());
}

} // namespace

// ---- Kernel -----------------------------------------------------------------------------------------

void RotationInternal::set_geometry(int a, int w, int h)
{
    angle = a;
    // Coarse levels of a tiny image have no pixels left: one pixel keeps the
    // zoom finite.
    width = std::max(1, w);
    height = std::max(1, h);
    const double t = a * degrees_to_radians;
    const double zoom = RotationOp::calc_zoom(width, height, a);
    // The angle is negated and the zoom divided out because the kernel goes from output to input.
    // For 200 x 100 at 90 degrees the zoom is 2, so sine is about -0.5 and cosine about 0: output
    // point (150, 50) reads the input at (100, 25).
    sine = std::sin(-t) / zoom;
    cosine = std::cos(-t) / zoom;
}

// Maps the band's four corners back into the input and lets the renderer interpolate between them,
// which is enough because the mapping is affine. The kernel's members are only read here, so one
// set_geometry call before the run serves its bands.
template <class T>
void RotationInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                               ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                                               const ZIntPoint& level_position, int)
{
    const ZGeneralPixelMap* s = input_maps[0];
    ZGeneralPixelMap* d = output_maps[0];
    if (!s || !d || n_colour_channels == 0)
        return;
    const int w = input_rects[0].inq_width();
    const int h = input_rects[0].inq_height();
    // Where the input map starts in level coordinates (the framework places
    // input_rects[0] at the band's own position).
    const double ox = level_position.x - input_rects[0].x0;
    // A band at level row 300 whose input_rects[0] begins at row 40 gives 260, so level row 300 is
    // read from row 40 of the input map.
    const double oy = level_position.y - input_rects[0].y0;
    const double cx = width / 2.0;
    const double cy = height / 2.0;
    // The order is top left, top right, bottom right, bottom left; the tests on k below and the
    // triangle indices rely on it.
    const double corners[4][2] = {{double(level_position.x), double(level_position.y)},
                                  {double(level_position.x + w), double(level_position.y)},
                                  {double(level_position.x + w), double(level_position.y + h)},
                                  {double(level_position.x), double(level_position.y + h)}};
    ZIntArray source_points(8);
    ZIntArray destination_points(8);
    for (int k = 0; k < 4; ++k) {
        const double px = corners[k][0] - cx;
        const double py = corners[k][1] - cy;
        // The clamp comes before ox is taken off, so points stop at the edge of the level and not
        // at the edge of the input map supplied.
        const double sx = std::clamp(px * cosine - py * sine + cx, 0.0, double(width)) - ox;
        const double sy = std::clamp(px * sine + py * cosine + cy, 0.0, double(height)) - oy;
        // 1/256 pixel: the band corners of neighbouring bands then meet
        // exactly, so the bands join without a seam.
        source_points[2 * k] = static_cast<int>(std::lround(sx * 256.0));
        source_points[2 * k + 1] = static_cast<int>(std::lround(sy * 256.0));
        destination_points[2 * k] = (output_position.x + (k == 1 || k == 2 ? w : 0)) * 256;
        destination_points[2 * k + 1] = (output_position.y + (k >= 2 ? h : 0)) * 256;
    }
    // The two triangles share the diagonal from corner 0 to corner 2 and together cover the band.
    const int indices[6] = {0, 1, 2, 2, 3, 0};
    ZIntArray triangles(6, indices);
    // A view of the band of its own: the render flags are per map, and every
    // worker renders into the same output map.
    ZGeneralPixelMap band(*d, ZIntRect(output_position.x, output_position.y, output_position.x + w,
                                       output_position.y + h));
    // The band view has its own origin, so the output position is taken off again: x in a band 64
    // wide runs from 0 to 16384.
    for (int k = 0; k < 4; ++k) {
        destination_points[2 * k] -= output_position.x * 256;
        destination_points[2 * k + 1] -= output_position.y * 256;
    }
    band.set_render_flags(bilinear_render_flags);
    band.render_triangles_converting_from_map(*s, source_points, destination_points, triangles, 3);
}

// The template's body is in this file and not in the header, so the code for both channel types is
// emitted here.
template class RotationInternalTyped<uint8_t>;
template class RotationInternalTyped<uint16_t>;

// ---- Kind -------------------------------------------------------------------------------------------

MetaRotationOp::MetaRotationOp()
    : angle_meta(QObject::tr("Angle"), QObject::tr("Sets the rotation angle for the image"), false, 0, -180, 180, 0,
                 45, 0)
{
}

const MetaParameter* MetaRotationOp::inq_parameter(int index) const
{
    return index == 0 ? &angle_meta : nullptr;
}

OpTypeId MetaRotationOp::inq_type_id() const
{
    return OpTypeIds::rotation;
}

QString MetaRotationOp::inq_name() const
{
    return QObject::tr("Rotation");
}

QString MetaRotationOp::inq_description() const
{
    return QStringLiteral("Use the Radius to rotate your picture.");
}

QStringList MetaRotationOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::transformation)};
}

PixelMapOperation* MetaRotationOp::create_operation()
{
    return new RotationOp(this);
}

// ---- Geometry ---------------------------------------------------------------------------------------

double RotationOp::calc_zoom(int w, int h, double a)
{
    w = std::max(1, w);
    h = std::max(1, h);
    if (a == 0.0)
        return 1.0;
    const double t = a * degrees_to_radians;
    const double s = std::sin(t);
    const double c = std::cos(t);
    const QPointF centre(w / 2.0, h / 2.0);
    // Two corners are enough: the other two mirror them through the centre and lie at the same
    // distances.
    QPointF p[2] = {turn(QPointF(0, 0), centre, s, c), turn(QPointF(w, 0), centre, s, c)};
    const QLineF edges[4] = {QLineF(0, 0, 0, h), QLineF(w, 0, w, h), QLineF(0, 0, w, 0), QLineF(0, h, w, h)};
    for (QPointF& q : p) {
        // Cuts the line from the centre to the turned corner where it leaves the frame. q is
        // replaced on the way, so a later edge can only shorten it further. For 200 x 100 at 90
        // degrees the corner at (150, -50) is cut back to (125, 0).
        for (const QLineF& edge : edges) {
            QPointF crossing;
            if (QLineF(centre, q).intersects(edge, &crossing) == QLineF::BoundedIntersection)
                q = crossing;
        }
    }
    const double d0 = std::hypot(p[0].x() - centre.x(), p[0].y() - centre.y());
    const double d1 = std::hypot(p[1].x() - centre.x(), p[1].y() - centre.y());
    const double nearest = std::min(d0, d1);
    // Half the diagonal over the shorter cut length; in the example 111.8 / 55.9 gives 2.
    const double zoom = std::hypot(centre.x(), centre.y()) / nearest;
    // Callers divide by the result, so a degenerate frame falls back to no enlargement.
    return std::isfinite(zoom) && zoom > 0.0 ? zoom : 1.0;
}

// Turns the four corners, clamps them to the frame and boxes them. At 90 degrees in a 200 x 100
// frame, (100, 50)-(110, 60) becomes about (80, 50)-(100, 70). A rectangle that lands wholly
// beyond one edge collapses to no width or height.
ZIntRect RotationOp::rotate_rect(int w, int h, int a, const ZIntRect& r, bool inverse)
{
    if (a == 0 || r.is_empty())
        return r;
    const double zoom = calc_zoom(w, h, a);
    // Turning and even scaling can be done in either order, so the way back needs just the
    // reciprocal factor and the opposite angle.
    const double k = inverse ? 1.0 / zoom : zoom;
    const double t = (inverse ? -a : a) * degrees_to_radians;
    const double s = std::sin(t) * k;
    const double c = std::cos(t) * k;
    const double cx = w / 2.0;
    const double cy = h / 2.0;
    const double xs[4] = {double(r.x0), double(r.x1), double(r.x1), double(r.x0)};
    const double ys[4] = {double(r.y0), double(r.y0), double(r.y1), double(r.y1)};
    // Starts inside out, so the first corner sets both ends of the box.
    double x0 = w, y0 = h, x1 = 0, y1 = 0;
    for (int i = 0; i < 4; ++i) {
        const double x = std::clamp((xs[i] - cx) * c - (ys[i] - cy) * s + cx, 0.0, double(w));
        const double y = std::clamp((xs[i] - cx) * s + (ys[i] - cy) * c + cy, 0.0, double(h));
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    return ZIntRect(static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)),
                    static_cast<int>(std::floor(x1)), static_cast<int>(std::floor(y1)));
}

ZIntRect RotationOp::map_rect(const ZIntRect& r, bool inverse)
{
    const ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in)
        return r;
    return rotate_rect(in->inq_width(), in->inq_height(), angle.inq_value(), r, inverse);
}

// ---- Operation --------------------------------------------------------------------------------------

RotationOp::RotationOp(MetaRotationOp* meta) : PixelMapOperation(meta), angle(1, &meta->angle_meta, this) {}

RotationOp::~RotationOp() = default;

Parameter* RotationOp::inq_parameter(int index)
{
    return index == 0 ? &angle : nullptr;
}

// The output's size does not depend on the angle, so the map is kept and its whole area
// invalidated.
void RotationOp::handle_parameter_change(Parameter*)
{
    if (ZVirtualGeneralPixelMap* out = inq_output(0))
        invalidate_output(OutputAreaMap(out->inq_rect()), -1, -1);
}

// Passes the change on to where those pixels appear in the output. Only the image bounds are
// turned; selection areas go through as they are, since the output shares the input's selections.
void RotationOp::input_invalidated(int input, int level, const OutputAreaMap& area)
{
    OutputAreaMap mapped = area;
    if (angle.inq_value() != 0 && inq_input_map(0))
        mapped.bounds = map_rect(area.bounds, false);
    PixelMapOperation::input_invalidated(input, level, mapped);
}

void RotationOp::create_outputs(int, PixelMapOperation*)
{
    // Dropped first, so that without an input no kernel is left and compute_area returns false.
    kernel.reset();
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in) {
        clear_output(0);
        return;
    }
    // Four channels count as three colours, one as grey; any other number gives 0, for which
    // apply_to_region draws nothing.
    const int channels = in->inq_n_channels() == 4 ? 3 : (in->inq_n_channels() == 1 ? 1 : 0);
    kernel.reset(create_typed_kernel<RotationInternal, RotationInternalTyped>(in->inq_depth(), channels));
    auto* out = new ZVirtualGeneralPixelMap(in->inq_width(), in->inq_height(), in->inq_n_channels(), in->inq_depth(),
                                            in->inq_tag());
    // The selections are the input's own, shared and not turned.
    out->copy_selections_from(*in);
    set_output(0, out);
}

bool RotationOp::compute_area(int level, int, const OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!kernel || !out)
        return false;
    ZIntRect r = area.bounds;
    r.intersect(out->inq_rect());
    if (r.is_empty())
        return true;
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in)
        return false;
    out->expand_rect_to_level(r, level);
    // The kernel works in pixels of the level: 1000 x 600 at level 2 becomes 250 x 150.
    kernel->set_geometry(angle.inq_value(), in->inq_width() >> level, in->inq_height() >> level);
    // Stored before the kernel runs, so that expand_request does not answer with the area of an
    // earlier call.
    last_area = r;
    return run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr);
}

void RotationOp::map_input_area(int input, int& level, OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (input != 0 || !in) {
        if (!in)
            area.bounds.set_empty();
        return;
    }
    if (area.bounds.is_empty())
        return;
    // In the 90 degree example, output (80, 50)-(100, 70) needs about (100, 50)-(110, 60) of the
    // input, which the extra pixel widens to (111, 61).
    area.bounds = map_rect(area.bounds, true);
    // The bilinear sampler reads one pixel beyond the truncated corner.
    area.bounds.x1 = std::min(area.bounds.x1 + 1, in->inq_width());
    area.bounds.y1 = std::min(area.bounds.y1 + 1, in->inq_height());
    in->expand_rect_to_level(area.bounds, level);
}

void RotationOp::expand_request(ZIntRect& rect, int, int)
{
    // The input area was asked for through map_input_area; what the output
    // can compute is the area being computed.
    rect = last_area;
}
