/*
 * Renders a Qt gradient over the input picture and keeps its on-canvas controls in step with the
 * parameters. The meta object describes the parameters and builds operations whose own parameters
 * refer back to those descriptions. A parameter change invalidates the whole output, and
 * compute_area later repaints it area by area, moving the points into painting coordinates and
 * asking make_gradient for the brush. The radius circle is shared between canvas and update calls,
 * so both reach it under the canvas mutex.
 */
#include "operations/drawing/GradientOp.h"

#include "operations/canvas/CircleSelectionUi.h"
#include "operations/core/operation/OpCategory.h"
#include "operations/drawing/DrawingSurface.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <QBrush>
#include <QColor>
#include <QThread>

#include <cmath>

namespace {

ZGradientStops default_stops()
{
    ZGradientStops s;
    s.append(qMakePair(0.0, QColor(0, 0, 0, 255)));
    s.append(qMakePair(1.0, QColor(255, 255, 255, 255)));
    return s;
}

} // namespace

MetaGradientOp::MetaGradientOp()
    : stops_meta(QObject::tr("Gradient"), QObject::tr("Gradient to render")),
      type_meta(QObject::tr("Gradient type"), QObject::tr("How to render the gradient"), 0),
      spread_meta(QObject::tr("Spread"), QObject::tr("What happens to the gradient outside the edges."), 0),
      start_meta(QObject::tr("Start"), QObject::tr("The start point of the gradient"), false, 0.5, 0.0),
      end_meta(QObject::tr("End"), QObject::tr("The end point of the gradient"), false, 0.5, 1.0),
      radius_meta(QObject::tr("Radius"), QObject::tr("The radius of a radial blur"), false, 5.0f, 0.0f, 200.0f, 1.0f,
                  150.0f, 0.0f, true, false),
      opacity_meta(QObject::tr("Opacity"), QObject::tr("Fade the gradient in and out"), true, 1.0f, 0.0f, 1.0f, 0.0f)
{
    stops_meta.set_default_value(default_stops());
    // The order must match GradientOp::Type (0 linear, 1 radial, 2 conical), because the operation
    // compares the chosen value with those numbers.
    type_meta.append_item(QObject::tr("Linear"));
    type_meta.append_item(QObject::tr("Radial"));
    type_meta.append_item(QObject::tr("Conical"));
    // Same rule for GradientOp::Spread: 0 pad, 1 mirror, 2 repeat.
    spread_meta.append_item(QObject::tr("Pad"));
    spread_meta.append_item(QObject::tr("Mirror"));
    spread_meta.append_item(QObject::tr("Repeat"));
}

MetaGradientOp::~MetaGradientOp() = default;

// The indices must agree with GradientOp::inq_parameter and run from 0 to inq_n_parameters() - 1;
// any other index gives null.
const MetaParameter* MetaGradientOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &stops_meta;
    case 1:
        return &type_meta;
    case 2:
        return &spread_meta;
    case 3:
        return &start_meta;
    case 4:
        return &end_meta;
    case 5:
        return &radius_meta;
    case 6:
        return &opacity_meta;
    default:
        return nullptr;
    }
}

int32_t MetaGradientOp::inq_accepted_input_types(int) const
{
    return 4;
}

OpTypeId MetaGradientOp::inq_type_id() const
{
    return OpTypeIds::gradient;
}

QString MetaGradientOp::inq_name() const
{
    return QObject::tr("Gradient");
}

QStringList MetaGradientOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::drawing)};
}

PixelMapOperation* MetaGradientOp::create_operation()
{
    return new GradientOp(this);
}

// Takes the address of descriptions inside meta, so meta must not be null.
GradientOp::GradientOp(MetaGradientOp* meta)
    : MeshMouseInterface(meta),
      stops(1, &meta->stops_meta, this),
      type(1, &meta->type_meta, this),
      spread(1, &meta->spread_meta, this),
      start(1, &meta->start_meta, this),
      end(1, &meta->end_meta, this),
      radius(1, &meta->radius_meta, this),
      opacity(1, &meta->opacity_meta, this)
{
}

GradientOp::~GradientOp()
{
    // A null parent removes the circle without making a new one. It has to happen here: once the
    // base destructor runs, a virtual call no longer reaches this override.
    create_canvas_items(nullptr);
}

Parameter* GradientOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &stops;
    case 1:
        return &type;
    case 2:
        return &spread;
    case 3:
        return &start;
    case 4:
        return &end;
    case 5:
        return &radius;
    case 6:
        return &opacity;
    default:
        return nullptr;
    }
}

ParameterPoint* GradientOp::inq_point_parameter(int index)
{
    return index == 0 ? &start : index == 1 ? &end : nullptr;
}

void GradientOp::inq_edge(int, int* from, int* to)
{
    *from = 0;
    *to = 1;
}

void GradientOp::create_canvas_items(QGraphicsItem* parent)
{
    {
        std::lock_guard<std::recursive_mutex> guard(inq_canvas_mutex());
        if (radius_circle) {
            // Items belong to the GUI thread: from another thread the
            // circle goes when that thread's loop runs.
            if (radius_circle->thread() == QThread::currentThread())
                delete radius_circle.data();
            else
                radius_circle->deleteLater();
            // After deleteLater the object still exists and the QPointer still points to it, so it
            // is cleared by hand; otherwise update_handles could go on using a circle due for
            // deletion.
            radius_circle.clear();
        }
        if (parent && type.inq_value() == radial) {
            // The radius is a percentage of the picture feeding the input,
            // not of the operation's own output.
            radius_circle = new CircleSelectionUi(parent, &start, &radius, nullptr, inq_input_map(0), 0, nullptr,
                                                  false, false);
        }
    }
    MeshMouseInterface::create_canvas_items(parent);
}

void GradientOp::update_handles(Parameter* changed)
{
    {
        // The circle is built from Start and Radius alone, so a change of End or of the colours
        // leaves it as it is.
        std::lock_guard<std::recursive_mutex> guard(inq_canvas_mutex());
        if (radius_circle && (changed == &radius || changed == &start))
            radius_circle->update_geometry();
    }
    MeshMouseInterface::update_handles(changed);
}

void GradientOp::handle_parameter_change(Parameter* parameter)
{
    // The radius circle comes and goes with the Radial type.
    if (parameter == &type && inq_canvas_parent())
        rebuild_canvas_items();
    // Every change can move every pixel of the gradient.
    ZVirtualGeneralPixelMap* out = inq_output(0);
    // Without an output map there is no rectangle to invalidate.
    if (out && !is_pass_through(0))
        invalidate_output(OutputAreaMap(out->inq_rect()), -1, -1);
}

void GradientOp::create_outputs(int, PixelMapOperation*)
{
    create_colour_output(this);
}

// With y pointing down, End to the right of Start gives 90 - 90 = 0, End straight below gives 0 -
// 90 = -90, and End straight above gives 180 - 90 = 90. Coinciding points give -90, as atan2(0, 0)
// is 0.
double GradientOp::conical_angle(const QPointF& s, const QPointF& e)
{
    // atan2 of (dx, dy), minus 90 degrees: minus the usual angle of the
    // direction, as Qt's conical gradients turn the other way in a y-down
    // picture.
    return std::atan2(e.x() - s.x(), e.y() - s.y()) * 180.0 / M_PI - 90.0;
}

std::unique_ptr<QGradient> GradientOp::make_gradient(const QPointF& s, const QPointF& e, float radius_pixels,
                                                     int scale) const
{
    // A copy, so the fade below does not build up in the user's stops from one call to the next.
    ZGradientStops scaled = stops.inq_value();
    const double fade = opacity.inq_value();
    // Opacity multiplies each stop's own alpha: 0.5 at opacity 0.5 becomes 0.25, and a fully
    // transparent stop stays so.
    for (auto& stop : scaled)
        stop.second.setAlphaF(std::clamp(stop.second.alphaF() * fade, 0.0, 1.0));

    std::unique_ptr<QGradient> g;
    switch (type.inq_value()) {
    case radial:
        // Start is the centre and End the focal point, where the first colour sits. Only the
        // radius is scaled here, since the points arrive already scaled: 100 pixels at scale 4
        // become 25.
        g = std::make_unique<QRadialGradient>(s, radius_pixels / static_cast<float>(scale), e);
        break;
    case conical:
        g = std::make_unique<QConicalGradient>(s, conical_angle(s, e));
        break;
    // Any value other than radial or conical is drawn as linear.
    default:
        g = std::make_unique<QLinearGradient>(s, e);
        break;
    }
    // Qt applies the spread to linear and radial gradients only; a conical one has no outside to
    // fill.
    switch (spread.inq_value()) {
    case mirror:
        g->setSpread(QGradient::ReflectSpread);
        break;
    case repeat:
        g->setSpread(QGradient::RepeatSpread);
        break;
    default:
        g->setSpread(QGradient::PadSpread);
        break;
    }
    // Qt wants the stops in ascending order; equal positions keep the
    // user's order.
    QGradientStops qt_stops;
    for (const auto& stop : scaled)
        qt_stops.append(QGradientStop(std::clamp(stop.first, 0.0, 1.0), stop.second));
    // Sorting follows the clamp because clamping can create ties: stops at 1.2 and 1.5 both land
    // on 1.0 and stay in list order.
    std::stable_sort(qt_stops.begin(), qt_stops.end(),
                     [](const QGradientStop& a, const QGradientStop& b) { return a.first < b.first; });
    g->setStops(qt_stops);
    return g;
}

bool GradientOp::compute_area(int level, int, const OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    // Stays 0 when there is no input map to measure the percentage against.
    float radius_pixels = 0.0f;
    if (in)
        radius_pixels = radius.inq_pixels(*in);
    stops.read_value(0);
    // Declared outside the lambdas because the first one sets it for a pass and the second fills
    // the pieces with it.
    QBrush brush;
    return paint_over_input(
        this, level, area, false,
        [&](const DrawingPass& pass, QPainter&) {
            const double s = pass.scale;
            const QPointF a(pass.covered.x0, pass.covered.y0);
            // Full-size picture coordinates become painting coordinates: x = 1000 with the covered
            // area starting at 200 and scale 4 gives (1000 - 200) / 4 = 200.
            const QPointF s0 = (start.inq_value() - a) / s;
            const QPointF e0 = (end.inq_value() - a) / s;
            // QBrush copies the gradient, so the temporary may be freed at the end of this
            // statement. The radius goes in unscaled, as make_gradient divides it.
            brush = QBrush(*make_gradient(s0, e0, radius_pixels, pass.scale));
        },
        [&](const DrawingPass&, QPainter& painter, const QRect& piece) { painter.fillRect(piece, brush); });
}
