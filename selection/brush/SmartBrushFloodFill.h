// SmartBrushFloodFill: the marker of one area the selection has cut off. It
// sits on the brush's canvas item at the area's marker point, keeps its
// pixel size at every zoom, blinks three times when it appears, and lights
// up while the pointer is over it; a press on a lit marker fills the area.
//
// The QObject base only owns the blink timer (no meta-object of its own).
// The item lives on the GUI thread; the tests drive the timer by handing
// timerEvent an event directly.
#pragma once

#include <QGraphicsPixmapItem>
#include <QObject>

class QTimerEvent;

class SmartBrushFloodFill : public QObject, public QGraphicsPixmapItem {
public:
    static constexpr int blink_interval_ms = 400;
    // Hidden on even ticks, shown on odd ones: three blinks, ending shown.
    static constexpr int blink_ticks = 6;

    // Centred on (x, y) in the parent's coordinates.
    SmartBrushFloodFill(int x, int y, QGraphicsItem* parent);
    ~SmartBrushFloodFill() override;

    // Tests a point in scene coordinates against the marker as it is shown
    // (its on-screen rectangle taken back into scene units) and reports
    // whether the lit state changed. The first change ends the blinking,
    // with the marker shown. A marker outside a scene with a view counts
    // the point as outside.
    bool update_highlight(int x, int y);

    void timerEvent(QTimerEvent* event) override;

    bool highlighted = false;
    int tick_count = 0;
    int blink_timer_id = -1;
};
