/*
 * Shows one pin as an image on the scene and turns dragging it into requests to the source area
 * item that owns it. A press records where the drag began, moves hand the owner a target point,
 * and a release ends the drag; moves and releases without a press are ignored. The pin's own place
 * is read back from the owner's copy by update_position.
 */
#include "operations/advanced/removal/RemoveObjectPinUi.h"

#include "operations/advanced/removal/RemoveObjectSourceAreaUi.h"

#include <QCursor>
#include <QGraphicsSceneMouseEvent>

void init_removal_resources();

QString RemoveObjectPinUi::image_name(int index)
{
    return QStringLiteral(":/Orvenna/Resources/warp_pin%1.png").arg(index + 1);
}

RemoveObjectPinUi::RemoveObjectPinUi(QGraphicsItem* parent, RemoveObjectSourceAreaUi* owner, int index, bool is_source)
    : QGraphicsPixmapItem((init_removal_resources(), QPixmap(image_name(index))), parent),
      area_ui(owner),
      index(index),
      is_source(is_source)
{
    setFlag(QGraphicsItem::ItemIgnoresTransformations, true);
    const QPixmap& image = pixmap();
    // Puts the bottom centre of the image on the item's origin: an image of 20 by 30 gets the
    // offset (-10, -30).
    setOffset(-(image.width() / 2), -image.height());
    update_position();
    if (parent)
        installSceneEventFilter(parent);
    setAcceptHoverEvents(true);
    setCursor(Qt::ArrowCursor);
    update();
}

RemoveObjectPinUi::~RemoveObjectPinUi() = default;

void RemoveObjectPinUi::update_position()
{
    if (!area_ui)
        return;
    const RemoveObjectSourceCopy& copy = area_ui->inq_copy();
    // A newer copy may hold fewer pins than when this item was made; the item then stays where it
    // is.
    if (index < 0 || index >= copy.n_pins)
        return;
    QPointF p = copy.pins[index];
    if (is_source)
        p = copy.transform.map(p);
    setPos(p);
}

void RemoveObjectPinUi::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (!area_ui) {
        event->ignore();
        return;
    }
    // The undo step comes before the pin changes, also when it then stays.
    area_ui->press_pin();
    pressed = true;
    press_pos = event->pos();
    press_scene_pos = event->scenePos();
}

void RemoveObjectPinUi::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (!area_ui || !pressed) {
        event->ignore();
        return;
    }
    // Half the pointer's travel, less twice the grab offset (screen pixels
    // of the pin taken as scene units).
    const QPointF target = 0.5 * (event->scenePos() + press_scene_pos) - 2.0 * press_pos;
    // For a press at scene (100, 100) with grab offset (0, -10) and the pointer now at (120, 100),
    // the target is (110, 100) less (0, -20), which is (110, 120).
    area_ui->move_pin(index, target, is_source);
}

void RemoveObjectPinUi::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (!area_ui || !pressed) {
        event->ignore();
        return;
    }
    pressed = false;
    area_ui->release_pin();
    QGraphicsPixmapItem::mouseReleaseEvent(event);
}
