#include "app/editor/CanvasOperationOutline.h"

#include "operations/advanced/MakeCirclesSelectionOp.h"
#include "operations/advanced/selectivetone/SelectiveToneOp.h"
#include "operations/canvas/MeshMouseInterface.h"
#include "operations/canvas/MoveRotateScalePMO.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <QPolygonF>

namespace {

// The frame of a move, rotate and scale operation: its four corners, the
// whole frame inside them.
QPainterPath frame_outline(MoveRotateScalePMO* frame)
{
    QPolygonF corners;
    for (int i = 0; i < 4; ++i) {
        ParameterPoint* corner = frame->inq_corner_parameter(i);
        if (!corner)
            return QPainterPath();
        corners << corner->inq_value();
    }
    QPainterPath path;
    path.addPolygon(corners);
    path.closeSubpath();
    return path;
}

// Handles and the lines between them; three or more handles also enclose
// the area they go round (a crop's rectangle).
QPainterPath mesh_outline(MeshMouseInterface* mesh)
{
    QPolygonF points;
    for (int i = 0; i < mesh->inq_n_points(); ++i)
        if (ParameterPoint* point = mesh->inq_point_parameter(i))
            points << point->inq_value();
    QPainterPath path;
    if (points.isEmpty())
        return path;
    if (points.size() >= 3) {
        path.addPolygon(points);
        path.closeSubpath();
    }
    for (int i = 0; i < mesh->inq_n_edges(); ++i) {
        int first = -1;
        int second = -1;
        mesh->inq_edge(i, &first, &second);
        if (first < 0 || second < 0 || first >= points.size() || second >= points.size())
            continue;
        path.moveTo(points[first]);
        path.lineTo(points[second]);
    }
    // A handle alone is a dot: the caller widens the outline to a ring.
    for (const QPointF& p : points)
        path.addEllipse(p, 0.5, 0.5);
    return path;
}

QPainterPath circles_outline(MakeCirclesSelectionOp* circles)
{
    QPainterPath path;
    for (int i = 0; i < circles->inq_n_circles(); ++i) {
        const ZIntRect square = circles->calc_circle_extent(i);
        if (square.inq_width() > 0)
            path.addEllipse(QRectF(square.x0, square.y0, square.inq_width(), square.inq_height()));
    }
    return path;
}

// The brush shows at the picture's centre until the pointer moves it.
QPainterPath brush_outline(SelectiveToneOp* tone)
{
    ZVirtualGeneralPixelMap* in = tone->inq_input_map(0);
    if (!in)
        return QPainterPath();
    const double r = tone->inq_brush_radius();
    QPainterPath path;
    path.addEllipse(QPointF(in->inq_width() / 2, in->inq_height() / 2), r, r);
    return path;
}

} // namespace

QPainterPath canvas_operation_outline(PixelMapOperation* op)
{
    if (!op || !op->has_canvas_items())
        return QPainterPath();
    if (auto* frame = dynamic_cast<MoveRotateScalePMO*>(op))
        return frame_outline(frame);
    if (auto* mesh = dynamic_cast<MeshMouseInterface*>(op))
        return mesh_outline(mesh);
    if (auto* circles = dynamic_cast<MakeCirclesSelectionOp*>(op))
        return circles_outline(circles);
    if (auto* tone = dynamic_cast<SelectiveToneOp*>(op))
        return brush_outline(tone);
    return QPainterPath();
}
