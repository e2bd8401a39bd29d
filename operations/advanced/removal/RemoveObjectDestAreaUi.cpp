/*
 * Draws one destination area from a private copy of its data and lets the user reach its settings.
 * The constructor builds the source-area items first, then the more button, and update_geometry
 * places both outline and button. A press on the button arrives through sceneEventFilter, which
 * creates the settings dialog once and afterwards shows the same one. The source-area items are
 * siblings under the controller, so hiding, showing and deleting them has to be done explicitly
 * here.
 */
#include "operations/advanced/removal/RemoveObjectDestAreaUi.h"

#include "operations/advanced/removal/RemoveObjectDlg.h"
#include "operations/advanced/removal/RemoveObjectPinUi.h"
#include "operations/advanced/removal/RemoveObjectSourceAreaUi.h"
#include "operations/canvas/BaseTopLevelGraphicsItem.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGraphicsPixmapItem>
#include <QPen>
#include <QWindow>

void init_removal_resources();

// Overlap is divided by the area's own box, not by rect: a 100 by 50 box with 40 by 50 of it
// inside rect gives 0.4, and a source at 0.7 raises the result to 0.7. An empty box skips the
// division, but its sources still count.
float area_best_fraction_inside(const RemoveObjectAreaCopy& area, const QRectF& rect)
{
    const QRectF b = area.path.boundingRect();
    const double box = b.width() * b.height();
    float best = 0.0f;
    if (box > 0.0) {
        const QRectF i = b.intersected(rect);
        best = static_cast<float>((i.width() * i.height()) / box);
    }
    for (const RemoveObjectSourceCopy& s : area.sources) {
        const float f = source_fraction_inside(s, rect);
        if (f > best)
            best = f;
    }
    return best;
}

RemoveObjectDestAreaUi::RemoveObjectDestAreaUi(const RemoveObjectAreaCopy& copy, QGraphicsItem* parent,
                                               RemoveObjectGestures* gestures, int area_index, const QRectF& image_rect)
    : QGraphicsPathItem(parent), QObject(nullptr), copy(copy), gestures(gestures), area_index(area_index),
      image_rect(image_rect)
{
    QPen pen(QBrush(QColor(0, 0, 255)), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    pen.setWidth(1);
    pen.setCosmetic(true);
    setPen(pen);
    create_source_uis();
    init_removal_resources();
    more_button = new QGraphicsPixmapItem(QPixmap(QStringLiteral(":/Orvenna/Resources/more_button.png")), this);
    more_button->setFlag(QGraphicsItem::ItemIgnoresTransformations, true);
    more_button->setCursor(Qt::ArrowCursor);
    more_button->setOffset(more_button_offset(more_button->pixmap().size()));
    more_button->setZValue(100);
    more_button->hide();
    more_button->setAcceptHoverEvents(true);
    // Qt accepts a scene event filter only when both items are already in the same scene, so the
    // parent must be in one before this constructor runs.
    if (parent)
        more_button->installSceneEventFilter(parent);
    more_button->installSceneEventFilter(this);
    update_geometry();
}

// Integer division drops the remainder: a 30 by 18 image gives (-7, -4).
QPointF RemoveObjectDestAreaUi::more_button_offset(const QSize& image)
{
    return QPointF(-(image.width() / 4), -(image.height() / 4));
}

RemoveObjectDestAreaUi::~RemoveObjectDestAreaUi()
{
    delete settings_dialog;
    // The source items belong to the controller, so they would outlive this item if not removed
    // here. A QPointer reads null for one that is already gone. The more button needs no such
    // step, being a child of this item.
    for (const QPointer<RemoveObjectSourceAreaUi>& s : QList<QPointer<RemoveObjectSourceAreaUi>>(source_uis)) {
        if (!s)
            continue;
        // Hidden at once with everything it shows; the event loop deletes it.
        s->hide();
        s->set_decorations_visible(false);
        for (auto* pin : s->inq_dest_pins())
            pin->hide();
        s->deleteLater();
    }
    source_uis.clear();
}

QList<RemoveObjectSourceAreaUi*> RemoveObjectDestAreaUi::inq_source_uis() const
{
    QList<RemoveObjectSourceAreaUi*> alive;
    for (const auto& s : source_uis)
        if (s)
            alive.append(s.data());
    return alive;
}

void RemoveObjectDestAreaUi::create_source_uis()
{
    // Starts at the number of items already made, so a repeated call adds no duplicates. List
    // position equals source index; a deleted item keeps its null slot, which holds the later
    // indices in place.
    for (int i = source_uis.size(); i < copy.sources.size(); ++i)
        source_uis.append(new RemoveObjectSourceAreaUi(copy.sources[i], parentItem(), this, gestures, area_index, i,
                                                       image_rect));
}

void RemoveObjectDestAreaUi::update_source_uis()
{
    for (const auto& s : source_uis)
        if (s)
            s->update_geometry();
}

void RemoveObjectDestAreaUi::update_geometry()
{
    setPath(copy.path);
    if (!more_button)
        return;
    // The canvas box and the path are intersected without mapping, which relies on both using the
    // same coordinates. An area starting at x = -20 on a canvas starting at 0 gets its button at x
    // = 0. With no overlap the intersection is a null rectangle and the button goes to (0, 0).
    QGraphicsItem* controller = parentItem();
    QGraphicsItem* canvas = controller ? controller->parentItem() : nullptr;
    QRectF c = copy.path.boundingRect();
    if (canvas)
        c = canvas->boundingRect().intersected(c);
    more_button->setPos(c.topLeft());
}

void RemoveObjectDestAreaUi::update_more_button(const QPointF& point)
{
    more_button->setVisible(boundingRect().contains(point));
}

float RemoveObjectDestAreaUi::inq_best_fraction_inside(const QRectF& rect, int* part) const
{
    if (part)
        *part = -1;
    return area_best_fraction_inside(copy, rect);
}

void RemoveObjectDestAreaUi::begin_source_drag()
{
    // Takes the more button along as a child; after show() it reappears only if it was not hidden
    // itself.
    hide();
    for (const auto& s : source_uis)
        if (s)
            s->set_decorations_visible(false);
}

void RemoveObjectDestAreaUi::end_source_drag(RemoveObjectSourceAreaUi*)
{
    show();
    for (const auto& s : source_uis)
        if (s)
            s->set_decorations_visible(true);
}

// Changes the copy alone; a dialog created later takes its slider positions from it, while an
// existing one is not moved.
void RemoveObjectDestAreaUi::set_setting(RemoveObjectSetting which, float value)
{
    switch (which) {
    case RemoveObjectSetting::contrast: copy.contrast = value; break;
    case RemoveObjectSetting::unrelight: copy.unrelight = value; break;
    case RemoveObjectSetting::edges: copy.edges = value; break;
    }
}

bool RemoveObjectDestAreaUi::sceneEventFilter(QGraphicsItem*, QEvent* event)
{
    if (event->type() != QEvent::GraphicsSceneMousePress)
        return false;
    if (!settings_dialog) {
        // A canvas shown in a window of its own (not a widget) names it: the
        // dialog stays above that window as its transient child.
        BaseTopLevelGraphicsItem* top = BaseTopLevelGraphicsItem::find_for(this);
        QWindow* host = top ? top->inq_host_window() : nullptr;
        QWidget* parent = host ? nullptr : QApplication::activeWindow();
        settings_dialog = new RemoveObjectDlg(parent, copy, gestures, area_index);
        if (host) {
            // winId() forces the native window into being; before that windowHandle() can be null
            // and no transient parent could be set.
            settings_dialog->winId();
            if (QWindow* own = settings_dialog->windowHandle())
                own->setTransientParent(host);
        }
        // Without a parent widget the dialog is a window of its own and the
        // cursor's global position is already where it belongs.
        settings_dialog->move(parent ? parent->mapFromGlobal(QCursor::pos()) : QCursor::pos());
    }
    settings_dialog->show();
    return true;
}
