/*
 * Draws one source area from a local copy of its record and turns mouse drags into changes of that
 * copy's transform and pins. Nothing here reads a result back from the operation: the item calls
 * gestures one way and redraws from its own copy. With a null gestures the canvas part still works
 * and no request goes out. A press must come before moves and releases have an effect, and it
 * opens an item drag that the release closes. Pin drags go through press_pin, move_pin and
 * release_pin.
 */
#include "operations/advanced/removal/RemoveObjectSourceAreaUi.h"

#include "operations/advanced/removal/RemoveObjectArrow.h"
#include "operations/advanced/removal/RemoveObjectDestAreaUi.h"
#include "operations/advanced/removal/RemoveObjectPinUi.h"
#include "operations/advanced/removal/RemoveObjectSourceArea.h"

#include <QCursor>
#include <QGraphicsSceneMouseEvent>
#include <QPen>

QPainterPath map_piece_vertices(const QPainterPath& path, const QTransform& transform)
{
    QPainterPath mapped;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        // Curve elements match neither branch, so the next line-to joins straight on from the last
        // vertex kept.
        if (e.isMoveTo())
            mapped.moveTo(transform.map(QPointF(e.x, e.y)));
        else if (e.isLineTo())
            mapped.lineTo(transform.map(QPointF(e.x, e.y)));
    }
    return mapped;
}

float source_fraction_inside(const RemoveObjectSourceCopy& copy, const QRectF& rect)
{
    // mapRect gives the upright box around the mapped one, so under a rotation the share is of
    // that larger box, not of the piece. A 100 x 50 box with its left 25 pixels outside rect gives
    // 75 * 50 / 5000 = 0.75.
    const QRectF a = copy.transform.mapRect(copy.path.boundingRect());
    const double area = a.width() * a.height();
    // Keeps an empty piece or a collapsed transform from dividing by zero.
    if (area <= 0.0)
        return 0.0f;
    const QRectF i = a.intersected(rect);
    return static_cast<float>((i.width() * i.height()) / area);
}

RemoveObjectSourceAreaUi::RemoveObjectSourceAreaUi(const RemoveObjectSourceCopy& copy, QGraphicsItem* parent,
                                                   RemoveObjectDestAreaUi* dest_ui, RemoveObjectGestures* gestures,
                                                   int area_index, int source_index, const QRectF& image_rect)
    : QObject(nullptr),
      QGraphicsPathItem(parent),
      copy(copy),
      dest_ui(dest_ui),
      gestures(gestures),
      area_index(area_index),
      source_index(source_index),
      image_rect(image_rect)
{
    QPen red(QBrush(QColor(255, 0, 0)), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    // A cosmetic pen stays one pixel wide on screen at every zoom.
    red.setCosmetic(true);
    setPen(red);
    setCursor(Qt::SizeAllCursor);
    // The parent sees this item's events first. Qt accepts a filter only between items of the same
    // scene, so the parent has to be in one already.
    if (parent)
        installSceneEventFilter(parent);
    setAcceptHoverEvents(true);
    outline = new QGraphicsPathItem(parent);
    QPen blue(QColor(0, 0, 255), 1, Qt::DotLine);
    blue.setCosmetic(true);
    outline->setPen(blue);
    arrow = new RemoveObjectArrow(parent);
    // The pins, the outline and the arrow have to exist before update_geometry, which places them
    // without null checks.
    update_pin_uis();
    update_geometry();
}

RemoveObjectSourceAreaUi::~RemoveObjectSourceAreaUi()
{
    // The outline, the arrow and the destination pins belong to the parent
    // item; they go with this item so that nothing of it stays clickable.
    // The source pins are children and go with it anyway.
    delete outline;
    delete arrow;
    qDeleteAll(dest_pins);
    dest_pins.clear();
    source_pins.clear();
}

void RemoveObjectSourceAreaUi::update_pin_uis()
{
    // Only adds the pairs still lacking, so it can be called again. Both lists grow together,
    // which lets one index serve for both sides.
    while (source_pins.size() < copy.n_pins) {
        const int i = source_pins.size();
        dest_pins.append(new RemoveObjectPinUi(parentItem(), this, i, false));
        source_pins.append(new RemoveObjectPinUi(this, this, i, true));
    }
}

void RemoveObjectSourceAreaUi::update_geometry()
{
    setPath(map_piece_vertices(copy.path, copy.transform));
    for (RemoveObjectPinUi* pin : source_pins)
        pin->update_position();
    outline->setPath(copy.path);
    update_arrow();
}

void RemoveObjectSourceAreaUi::update_pin_positions()
{
    for (int i = 0; i < source_pins.size(); ++i) {
        dest_pins[i]->update_position();
        source_pins[i]->update_position();
    }
}

void RemoveObjectSourceAreaUi::update_arrow()
{
    const QPointF c = copy.path.boundingRect().center();
    arrow->set_points(copy.transform.map(c), c);
}

void RemoveObjectSourceAreaUi::move_pin(int index, const QPointF& p, bool is_source)
{
    if (index < 0 || index >= copy.n_pins)
        return;
    // The same steps the record takes, on the copy, so the canvas shows now
    // what the operation will hold.
    if (is_source) {
        QTransform fitted;
        // A refused fit leaves the copy's transform as it was. The request below still goes out,
        // carrying p and not the fitted matrix.
        if (fit_pin_transform(copy.path, copy.transform, copy.pins, copy.n_pins, index, p, image_rect, &fitted))
            copy.transform = fitted;
    } else {
        copy.pins[index] = p;
    }
    if (gestures)
        gestures->move_pin(area_index, source_index, index, p, is_source);
    // A destination pin leaves the transform alone, so outline and arrow stay valid and just the
    // pins are placed again.
    if (is_source)
        update_geometry();
    else
        update_pin_positions();
}

void RemoveObjectSourceAreaUi::press_pin()
{
    if (gestures) {
        gestures->press_source(area_index, source_index);
        gestures->begin_item_drag();
    }
}

void RemoveObjectSourceAreaUi::release_pin()
{
    if (gestures)
        gestures->end_item_drag();
}

void RemoveObjectSourceAreaUi::set_decorations_visible(bool visible)
{
    outline->setVisible(visible);
    arrow->setVisible(visible);
}

float RemoveObjectSourceAreaUi::inq_fraction_inside(const QRectF& rect) const
{
    return source_fraction_inside(copy, rect);
}

void RemoveObjectSourceAreaUi::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (gestures) {
        gestures->press_source(area_index, source_index);
        gestures->begin_item_drag();
    }
    dragging = true;
    // dest_ui is a QPointer and reads as null once that item is gone, even in the middle of a
    // drag.
    if (dest_ui)
        dest_ui->begin_source_drag();
    last_pos = event->pos();
}

void RemoveObjectSourceAreaUi::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (!dragging) {
        event->ignore();
        return;
    }
    // Steps are in item coordinates. They hold steady during the drag because the outline moves by
    // a new path, not by setPos.
    const QPointF d = event->pos() - last_pos;
    last_pos = event->pos();
    QTransform t = copy.transform;
    // Under a plain scale of 2, a 10 pixel step moves the outline by 20 when applied before the
    // transform and by 10 when applied after. With four pins the matrix may be projective, and a
    // shift applied after it keeps the outline's shape.
    if (dest_pins.size() == 4)
        t = t * QTransform::fromTranslate(d.x(), d.y());  // after: the outline follows the pointer
    else
        t.translate(d.x(), d.y());  // before: carried through the linear part
    copy.transform = t;
    if (gestures)
        gestures->set_source_transform(area_index, source_index, t);
    update_geometry();
}

void RemoveObjectSourceAreaUi::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (!dragging) {
        event->ignore();
        return;
    }
    dragging = false;
    if (dest_ui)
        dest_ui->end_source_drag(this);
    if (gestures)
        gestures->end_item_drag();
}
