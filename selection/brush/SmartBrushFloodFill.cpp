// The smart brush's fill marker: picture, blinking and hover test.
#include "selection/brush/SmartBrushFloodFill.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPixmap>
#include <QString>

namespace {

// Shows a marker as one of two pictures and switches between them as the pointer enters or leaves
// it. The constructor starts with the unlit picture and a timer whose ticks hide and show the
// item. Either the last tick or the first highlight change stops that timer, and both set
// blink_timer_id to -1 so that it is not killed twice.
QPixmap marker_picture(bool lit)
{
    return QPixmap(lit ? QStringLiteral(":/Orvenna/Resources/fill_higlight.png")
                       : QStringLiteral(":/Orvenna/Resources/fill.png"));
}

} // namespace

SmartBrushFloodFill::SmartBrushFloodFill(int x, int y, QGraphicsItem* parent)
    : QObject(nullptr), QGraphicsPixmapItem(marker_picture(false), parent)
{
    highlighted = false;
    tick_count = 0;
    setShapeMode(QGraphicsPixmapItem::BoundingRectShape);
    setFlag(QGraphicsItem::ItemIgnoresTransformations);
    setPos(x, y);
    // The offset is still zero here, so this is the bare picture; moving it by half its size puts
    // its centre on the item's position.
    const QRectF r = boundingRect();
    setOffset(-r.width() / 2, -r.height() / 2);
    blink_timer_id = startTimer(blink_interval_ms, Qt::CoarseTimer);
}

SmartBrushFloodFill::~SmartBrushFloodFill() = default;

bool SmartBrushFloodFill::update_highlight(int x, int y)
{
    bool inside = false;
    const QGraphicsScene* s = scene();
    if (s && !s->views().isEmpty()) {
        const QTransform to_viewport = s->views().first()->viewportTransform();
        // The marker ignores zoom, so its scene size varies: at zoom 4 a 32-pixel picture covers 8
        // scene units.
        const QRectF on_screen = deviceTransform(to_viewport).mapRect(boundingRect());
        inside = to_viewport.inverted().mapRect(on_screen).contains(QPointF(x, y));
    }
    if (inside == highlighted)
        return false;
    setPixmap(marker_picture(inside));
    highlighted = inside;
    if (blink_timer_id != -1) {
        // The blink may be in a hidden phase when it is stopped.
        setVisible(true);
        killTimer(blink_timer_id);
        blink_timer_id = -1;
    }
    return true;
}

void SmartBrushFloodFill::timerEvent(QTimerEvent*)
{
    setVisible(tick_count % 2 == 1);
    ++tick_count;
    if (tick_count >= blink_ticks && blink_timer_id != -1) {
        killTimer(blink_timer_id);
        blink_timer_id = -1;
    }
}
