// The Make 3D operation's editing: the editor's entries (object heights,
// horizon, lighting scribbles) and the mouse on the canvas with the stroke
// items.
#include "scene/make3d/Make3DOp.h"

#include "operations/core/commands/GroupCommand.h"
#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/AreaSelection.h"
#include "pixelmaps/containers/PixelMapContainerBase.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "scene/building/BuildingNormals.h"
#include "scene/make3d/Make3DStrokeItems.h"

#include <QUndoCommand>
#include <QVector3D>

#include <algorithm>
#include <cmath>

namespace {

// One edit of the lighting strokes: the strokes before and after it. The
// operation is found again by its place in the net, so that the command
// outlives a removal and re-creation of the operation.
class StrokesCommand : public QUndoCommand {
public:
    StrokesCommand(QUndoCommand* parent, OperationNet* net, int index, std::vector<LightingStroke> before,
                   std::vector<LightingStroke> after, const QString& text, bool recompute)
        : QUndoCommand(text, parent),
          net(net),
          index(index),
          before(std::move(before)),
          after(std::move(after)),
          recompute(recompute)
    {
    }
    void redo() override
    {
        // The first redo finds the strokes as they are already.
        if (first) {
            // Applying the list on this call would go through restore_strokes and reset
            // current_stroke and the mouse state; later calls do put it back.
            first = false;
            return;
        }
        apply(after);
    }
    void undo() override { apply(before); }

private:
    void apply(const std::vector<LightingStroke>& list)
    {
        // When that place in the net holds another kind of operation the cast gives null, and the
        // command changes nothing.
        if (auto* op = dynamic_cast<Make3DOp*>(net->inq_operation(index)))
            op->restore_strokes(list, recompute);
    }
    OperationNet* net;
    int index;
    std::vector<LightingStroke> before;
    std::vector<LightingStroke> after;
    bool recompute;
    bool first = true;
};

}  // namespace

// Replaces the whole list and drops whatever refers to the old one: current_stroke is an index
// into it, mouse_mode and new_stroke describe a drag on it, and an open edit holds a snapshot that
// no longer fits.
void Make3DOp::restore_strokes(const std::vector<LightingStroke>& list, bool recompute)
{
    strokes = list;
    current_stroke = -1;
    mouse_mode = 0;
    new_stroke = false;
    edit_open = false;
    update_stroke_overlays();
    if (recompute)
        invalidate_all();
}

// Takes the snapshot that close_edit compares with. A second call during the same edit keeps the
// first snapshot, so press, drag and aiming become one undo step.
void Make3DOp::open_edit()
{
    if (edit_open)
        return;
    strokes_before_edit = strokes;
    edit_open = true;
}

// Makes one undo command of what changed since open_edit, or none when the strokes equal the
// snapshot. An operation that is in no net keeps its changed strokes but gets no command.
void Make3DOp::close_edit(const QString& text, bool recompute)
{
    if (!edit_open)
        return;
    edit_open = false;
    OperationNet* net = inq_net();
    const int index = net ? net->inq_operation_index(this) : -1;
    if (index < 0 || strokes == strokes_before_edit)
        return;
    net->push_command(new StrokesCommand(net->inq_open_group(), net, index, std::move(strokes_before_edit), strokes,
                                         text, recompute));
    strokes_before_edit.clear();
}

// ---- Object heights and the horizon -------------------------------------------------------------

bool Make3DOp::estimate_object_heights()
{
    // Each object's height is a share of the height of its selection's box, and the share grows
    // with how far the box's top rises over the horizon.
    OperationNet* net = inq_net();
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!net)
        return false;
    net->begin_macro(tr("Initialize object heights"));
    const QPointF hl = line_points[horizon_left]->inq_value();
    const QPointF hr = line_points[horizon_right]->inq_value();
    const double image_height = in ? double(in->inq_height()) : 0.0;
    static const QStringList flat = {QStringLiteral("Unlabelled"), QStringLiteral("Ground"),
                                     QStringLiteral("Grass"), QStringLiteral("Sand"), QStringLiteral("Water")};
    for (int k = 0; k < inq_count() && in && image_height > 0.0; ++k) {
        const int id = objects[size_t(k)]->inq_value();
        float value = 0.0f;
        if (!flat.contains(net->inq_component_name(id))) {
            // An object with an empty selection keeps the height it had, since the continue skips
            // set_parameter.
            const ZIntRect r = selection_bounds(in, id, 0);
            if (r.is_empty())
                continue;
            const double xc = (r.x0 + r.x1) * 0.5;
            // A horizon whose ends share a column stands at their mean height.
            double yh = 0.5 * (hl.y() + hr.y());
            if (hr.x() != hl.x()) {
                const double t = (xc - hl.x()) / (hr.x() - hl.x());
                yh = (1.0 - t) * hl.y() + t * hr.y();
            }
            // With an image 1000 high, the horizon at 500 and a box from 480 to 680, the share is
            // 20 x 20 / 1000 = 0.4 and the height 200 x 0.4 = 80. A top below the horizon gives a
            // negative share, raised to 0.05.
            const double v = std::clamp(20.0 * (yh - r.y0) / image_height, 0.05, 0.9);
            value = float(double(r.y1 - r.y0) * v);
        }
        net->set_parameter(heights[size_t(k)].get(), value);
    }
    return net->end_macro();
}

bool Make3DOp::initialise_horizon()
{
    OperationNet* net = inq_net();
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!net)
        return false;
    net->begin_macro(tr("Initialize horizon"));
    const int height = in ? in->inq_height() : 0;
    const int width = in ? in->inq_width() : 0;
    LockedPixelMap sky_map;
    PixelMapOperation* source = inq_input_source(0);
    // Level 4 is a sixteenth of full size per side, hence height >> 4 below and the factor 16 on
    // the point found. The slope is a ratio and needs no scaling.
    if (sky.inq_value() > 0 && source && in && in->inq_selection(sky.inq_value()))
        sky_map = net->render_to_pixel_map(4, source, sky.inq_value());
    int x0 = 0;
    int y0 = 0;
    double slope = 0.0;
    inq_horizon_from_sky(sky_map.inq_map(), x0, y0, slope, height >> 4);
    sky_map.reset();
    x0 *= 16;
    y0 *= 16;
    if (building) {
        building->refine_horizon_guess(x0, y0, slope);
        // A line steeper than 0.1 is replaced by a level one through the same point, and the
        // building's vertical lines are then not taken either.
        if (std::fabs(slope) > 0.1) {
            slope = 0.0;
        } else {
            int tx = 0, ty = 0, bx = 0, by = 0;
            if (building->inq_left_vertical_line(tx, ty, bx, by)) {
                net->set_parameter(line_points[left_vertical_top].get(), tx, ty, false);
                net->set_parameter(line_points[left_vertical_bottom].get(), bx, by, false);
            }
            if (building->inq_right_vertical_line(tx, ty, bx, by)) {
                net->set_parameter(line_points[right_vertical_top].get(), tx, ty, false);
                net->set_parameter(line_points[right_vertical_bottom].get(), bx, by, false);
            }
        }
    }
    // Both ends lie on the line through (x0, y0). With x0 = 800, y0 = 400, slope 0.05 and width
    // 2000, the left end gets 400 - 40 = 360 and the right end 400 + 60 = 460.
    net->set_parameter(line_points[horizon_left].get(), 0.0, y0 - x0 * slope, false);
    net->set_parameter(line_points[horizon_right].get(), double(width), (width - x0) * slope + y0, false);
    return net->end_macro();
}

// ---- Lighting scribbles from the editor ------------------------------------------------------------

void Make3DOp::start_lighting_scribble(double x, double y)
{
    // building_scribble remembers where the scribble went, for the continue, aim and end calls
    // that follow. On the building's side no edit is opened and the stroke list stays as it is.
    if (update_building_normals_available() && street.inq_value() && building->is_on_building(x, y)) {
        building->start_scribble(int(x), int(y));
        building_scribble = true;
        return;
    }
    building_scribble = false;
    open_edit();
    LightingStroke stroke;
    // The new stroke starts with the normal the scene has there now.
    OperationNet* net = inq_net();
    ZVirtualGeneralPixelMap* out1 = inq_output(1);
    if (net && out1) {
        const ZIntRect whole = out1->inq_rect();
        if (ZVirtualGeneralPixelMap* rendered = net->render_output(3, this, 1, OutputAreaMap(whole), nullptr)) {
            LockedPixelMap normals(static_cast<PixelMapContainerBase*>(rendered->inq_area_container(whole, 3, 0)));
            const ZGeneralPixelMap* map = normals.inq_map();
            // The map is an eighth of full size. A plain cast would turn -0.5 into 0 and accept a
            // pointer left of the image; floor gives -1.
            const int px = int(std::floor(x / 8.0));
            const int py = int(std::floor(y / 8.0));
            if (map && px >= 0 && py >= 0 && px < map->inq_width() && py < map->inq_height()) {
                double c[3];
                // Components are stored around a middle value, 128 in 8-bit maps and 32768 in
                // 16-bit ones, so an 8-bit 192 reads as 0.5. Eight bytes per pixel means four
                // 16-bit channels.
                const bool wide = map->inq_bytes_per_pixel() == 8;
                for (int i = 0; i < 3; ++i)
                    c[i] = wide ? (reinterpret_cast<const uint16_t*>(map->inq_row(py))[px * 4 + i] - 32768) / 32768.0
                                : (map->inq_row(py)[px * 4 + i] - 128) / 128.0;
                const double length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
                // A zero vector leaves the normal unset.
                if (length > 0.0) {
                    stroke.nx = c[0] / length;
                    stroke.ny = c[1] / length;
                    stroke.nz = c[2] / length;
                }
            }
        }
    }
    // moveTo alone makes one path element, by which end_lighting_scribble recognises a press that
    // was never dragged.
    stroke.path.moveTo(x, y);
    strokes.push_back(stroke);
    update_stroke_overlays();
}

void Make3DOp::continue_lighting_scribble(double x, double y)
{
    if (building_scribble) {
        if (building)
            building->continue_scribble(int(x), int(y));
    } else if (!strokes.empty()) {
        strokes.back().path.lineTo(x, y);
        update_stroke_overlays();
    }
    if (ZVirtualGeneralPixelMap* out = inq_output(0))
        invalidate_output(OutputAreaMap(out->inq_rect()), -1, -1);
}

void Make3DOp::aim_lighting_stroke(double x, double y)
{
    if (building_scribble || strokes.empty() || !aim_stroke(int(strokes.size()) - 1, x, y))
        return;
    if (ZVirtualGeneralPixelMap* out = inq_output(0))
        invalidate_output(OutputAreaMap(out->inq_rect()), -1, -1);
}

void Make3DOp::end_lighting_scribble()
{
    if (building_scribble) {
        if (building)
            building->end_scribble();
        return;
    }
    // A press without movement leaves no stroke.
    if (!strokes.empty() && strokes.back().path.elementCount() <= 1) {
        // The list now equals the snapshot again, so close_edit below makes no command.
        strokes.pop_back();
        if (current_stroke >= int(strokes.size()))
            current_stroke = -1;
        update_stroke_overlays();
    }
    close_edit(tr("Lighting scribble"), true);
}

// ---- Mouse -------------------------------------------------------------------------------------

bool Make3DOp::mouse_press(float x, float y, int32_t)
{
    // In mouse_mode 0 a drag draws; in mode 1 the pointer aims the normal of the stroke just
    // drawn. A press while aiming does nothing itself: its release ends the aiming.
    if (mouse_mode == 1)
        return true;
    open_edit();
    // hover_move leaves the stroke under the pointer in current_stroke. With one there, the press
    // adds a further piece to it; otherwise a new stroke starts.
    if (current_stroke < 0 || current_stroke >= int(strokes.size())) {
        strokes.emplace_back();
        current_stroke = int(strokes.size()) - 1;
        new_stroke = true;
    } else {
        new_stroke = false;
    }
    strokes[size_t(current_stroke)].path.moveTo(x, y);
    return true;
}

bool Make3DOp::mouse_move(float x, float y, int32_t)
{
    if (mouse_mode == 1)
        return hover_move(x, y);
    if (current_stroke >= 0 && current_stroke < int(strokes.size())) {
        strokes[size_t(current_stroke)].path.lineTo(x, y);
        update_stroke_overlays();
    }
    return true;
}

bool Make3DOp::mouse_release(float, float, int32_t)
{
    // A new stroke's first release switches to aiming, its second returns to drawing and closes
    // the edit. A continued stroke stays in mode 0 and closes at its first release.
    if (mouse_mode == 1)
        mouse_mode = 0;
    else if (new_stroke)
        mouse_mode = 1;
    // A new stroke's edit lasts until its normal is set.
    if (mouse_mode == 0)
        close_edit(tr("Lighting stroke"), false);
    return true;
}

bool Make3DOp::hover_move(float x, float y)
{
    const double h = inq_image_height();
    const double e = h / 1000.0;
    const QRectF pick(x - e, y - e, 2.0 * e, 2.0 * e);
    if (mouse_mode == 0) {
        current_stroke = -1;
        // Searched from the end, so where strokes cross the one added last wins.
        // QPainterPath::intersects also counts the area a path encloses, so a pointer inside a
        // loop hits its stroke.
        for (int i = int(strokes.size()) - 1; i >= 0; --i)
            if (strokes[size_t(i)].path.intersects(pick)) {
                current_stroke = i;
                break;
            }
        update_stroke_overlays();
        return true;
    }
    if (current_stroke >= 0 && current_stroke < int(strokes.size()))
        aim_stroke(current_stroke, x, y);
    return true;
}

// Copies the normal of another stroke under the pointer, or else reads the pointer's offset from
// the stroke's end as a point on a ball of radius s seen from the front. The caller must have
// checked index against the list.
bool Make3DOp::aim_stroke(int index, double x, double y)
{
    const double h = inq_image_height();
    const double e = h / 1000.0;
    const double s = h / 20.0;
    const QRectF pick(x - e, y - e, 2.0 * e, 2.0 * e);
    LightingStroke& current = strokes[size_t(index)];
    for (int i = 0; i < int(strokes.size()); ++i)
        if (i != index && strokes[size_t(i)].path.intersects(pick)) {
            current.nx = strokes[size_t(i)].nx;
            current.ny = strokes[size_t(i)].ny;
            current.nz = strokes[size_t(i)].nz;
            update_stroke_overlays();
            return true;
        }
    if (s <= 0.0)
        return false;
    const QPointF end = current.path.currentPosition();
    double nx = (x - end.x()) / s;
    double ny = (y - end.y()) / s;
    const double u = nx * nx + ny * ny;
    // Offsets near or beyond the rim are scaled to a squared length of 0.95 (1.0526 is 1 / 0.95),
    // so nz stays at about 0.22 or more. With s = 50, a pointer 30 to the right gives (0.6, 0,
    // 0.8); one 100 to the right gives nx = 2, cut to about 0.975.
    if (u > 0.95) {
        const double scale = std::sqrt(u * 1.0526315789473684);
        nx /= scale;
        ny /= scale;
    }
    current.nx = nx;
    current.ny = ny;
    current.nz = std::sqrt(std::max(0.0, 1.0 - (nx * nx + ny * ny)));
    update_stroke_overlays();
    return true;
}

void Make3DOp::run_mouse_requests()
{
    std::deque<Make3DMouseRequests::Event> events;
    {
        // The lock covers only the swap, so the GUI thread can add events while the handlers run.
        // A call that finds the queue already emptied does nothing.
        std::lock_guard<std::mutex> guard(mouse_requests->mutex);
        events.swap(mouse_requests->events);
    }
    for (const Make3DMouseRequests::Event& e : events) {
        const float x = float(e.x);
        const float y = float(e.y);
        switch (e.kind) {
        case Make3DMouseRequests::press:
            mouse_press(x, y, 0);
            break;
        case Make3DMouseRequests::move:
            mouse_move(x, y, 0);
            break;
        case Make3DMouseRequests::release:
            mouse_release(x, y, 0);
            break;
        case Make3DMouseRequests::hover:
            hover_move(x, y);
            break;
        }
    }
}

// ---- Canvas items ------------------------------------------------------------------------------

void Make3DOp::create_canvas_items(QGraphicsItem* parent)
{
    // The old items are taken out under the lock but released after it, so that no canvas item is
    // destroyed while items_mutex is held.
    std::shared_ptr<Make3DStrokeItems> old;
    {
        std::lock_guard<std::mutex> guard(items_mutex);
        old = std::move(items);
        items.reset();
        if (parent)
            items = std::make_shared<Make3DStrokeItems>(parent, mouse_requests);
    }
    Make3DStrokeItems::release(std::move(old));
    if (parent)
        update_stroke_overlays();
}

void Make3DOp::update_stroke_overlays()
{
    std::shared_ptr<Make3DStrokeItems> target;
    {
        // The copied link keeps the items alive for this call even if create_canvas_items replaces
        // them meanwhile.
        std::lock_guard<std::mutex> guard(items_mutex);
        target = items;
    }
    if (!target)
        return;
    const double k = double(inq_image_height() / 75);
    std::vector<Make3DStrokeShape> shapes;
    shapes.reserve(strokes.size());
    for (size_t i = 0; i < strokes.size(); ++i) {
        const LightingStroke& s = strokes[i];
        Make3DStrokeShape shape;
        shape.path = s.path;
        shape.current = int(i) == current_stroke;
        if (s.has_normal()) {
            // a and b are at right angles to the normal and to each other, and lose their z when
            // drawn, which foreshortens the square. For (0, 0, 1) it has full sides of 2k; for
            // (0.6, 0, 0.8) its width shrinks to 0.8 of that.
            const QVector3D n(float(s.nx), float(s.ny), float(s.nz));
            const QVector3D a = QVector3D::crossProduct(QVector3D(0.0f, -1.0f, 0.0f), n).normalized() * float(k);
            const QVector3D b = QVector3D::crossProduct(a, n).normalized() * float(k);
            const QPointF e = s.path.currentPosition();
            const QPointF pa(double(a.x()), double(a.y()));
            const QPointF pb(double(b.x()), double(b.y()));
            shape.has_normal = true;
            shape.square = QPolygonF({e + pa + pb, e + pa - pb, e - pa - pb, e - pa + pb});
            shape.line = QLineF(e, e + QPointF(2.0 * k * s.nx, 2.0 * k * s.ny));
        }
        shapes.push_back(std::move(shape));
    }
    Make3DStrokeItems::post(target, std::move(shapes));
}
