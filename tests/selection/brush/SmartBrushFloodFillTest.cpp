// The fill marker on the offscreen platform: its hover rectangle at three
// zooms, the lit state changing once per crossing, the blinking driven
// tick by tick, and a marker outside a scene with a view.
#include "selection/brush/SmartBrushFloodFill.h"

#include <gtest/gtest.h>

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QPixmap>
#include <QTimerEvent>

#include <memory>

namespace {

QImage picture_of(const SmartBrushFloodFill& marker)
{
    return marker.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
}

// The resource as the marker shows it: through a pixmap, whose premultiplied
// pixels round a few semi-transparent colours differently from a plain read.
QImage resource(const char* name)
{
    return QPixmap(QString::fromLatin1(":/Orvenna/Resources/") + QLatin1String(name))
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}

// A scene with the brush's canvas item and the hidden view at a zoom.
struct MarkerScene {
    explicit MarkerScene(double zoom)
    {
        parent = new QGraphicsRectItem(0, 0, 400, 300);
        scene.addItem(parent);
        scene.setSceneRect(0, 0, 400, 300);
        view.resize(500, 400);
        view.setTransform(QTransform::fromScale(zoom, zoom));
        view.centerOn(130, 90);
    }
    // Declared before the view, which is built on it and must go first when the struct is
    // destroyed.
    QGraphicsScene scene;
    QGraphicsView view{&scene};
    // The scene owns this item, and through it each marker made with new as its child.
    QGraphicsRectItem* parent = nullptr;
};

// Hands the marker its own timer's event directly, so the tests need neither an event loop nor
// waiting.
void tick(SmartBrushFloodFill& marker)
{
    QTimerEvent event(marker.blink_timer_id);
    marker.timerEvent(&event);
}

TEST(SmartBrushFloodFill, HoverRectangleKeepsThePictureSizeAtEveryZoom)
{
    // The distances below rest on these 24 pixels; a missing resource would give an empty size.
    ASSERT_EQ(resource("fill.png").size(), QSize(24, 24));
    for (int zoom : {1, 2, 4}) {
        MarkerScene s(zoom);
        auto* marker = new SmartBrushFloodFill(130, 90, s.parent);
        EXPECT_EQ(marker->offset(), QPointF(-12, -12));
        // The marker covers 24 / zoom scene units, edges included: 12, 6 and 3 to each side. At
        // zoom 4, x = 133 is still inside and 134 is not. The points alternate between inside and
        // outside, so each one is a crossing.
        const int half = 12 / zoom;
        const struct {
            int x, y;
            bool inside;
        } points[] = {
            {130 + half, 90, true},      {130 + half + 1, 90, false}, {130, 90 - half, true},
            {130, 90 - half - 1, false}, {130 - half, 90 + half, true}, {130 - half - 1, 90, false},
        };
        for (const auto& p : points) {
            marker->update_highlight(p.x, p.y);
            EXPECT_EQ(marker->highlighted, p.inside) << "zoom " << zoom << " at " << p.x << ", " << p.y;
        }
    }
}

TEST(SmartBrushFloodFill, LitStateChangesOncePerCrossingAndSwapsThePicture)
{
    MarkerScene s(1);
    SmartBrushFloodFill* marker = new SmartBrushFloodFill(130, 90, s.parent);
    EXPECT_EQ(picture_of(*marker), resource("fill.png"));
    // True comes back only when the state changes: entering at (131, 91) does that, moving on
    // within 12 of the centre does not.
    EXPECT_TRUE(marker->update_highlight(131, 91));
    EXPECT_FALSE(marker->update_highlight(133, 88));
    EXPECT_FALSE(marker->update_highlight(125, 95));
    EXPECT_TRUE(marker->highlighted);
    EXPECT_EQ(picture_of(*marker), resource("fill_higlight.png"));
    EXPECT_TRUE(marker->update_highlight(200, 200));
    EXPECT_FALSE(marker->update_highlight(201, 200));
    EXPECT_FALSE(marker->highlighted);
    EXPECT_EQ(picture_of(*marker), resource("fill.png"));
}

TEST(SmartBrushFloodFill, BlinksThreeTimesAndEndsShown)
{
    MarkerScene s(1);
    // On the stack despite its parent: declared after the scene, it is destroyed first and leaves
    // its parent before the scene deletes its items.
    SmartBrushFloodFill marker(130, 90, s.parent);
    ASSERT_NE(marker.blink_timer_id, -1);
    EXPECT_TRUE(marker.isVisible());
    // Odd ticks hide and even ticks show, so three blinks take six ticks and end visible. On the
    // sixth the marker stops its own timer, leaving the id at -1.
    const bool shown_after[6] = {false, true, false, true, false, true};
    for (int i = 0; i < 6; ++i) {
        tick(marker);
        EXPECT_EQ(marker.isVisible(), shown_after[i]) << "tick " << i + 1;
    }
    EXPECT_EQ(marker.tick_count, 6);
    EXPECT_EQ(marker.blink_timer_id, -1);
    EXPECT_TRUE(marker.isVisible());
}

TEST(SmartBrushFloodFill, HoverDuringTheBlinkingShowsItAtOnceAndStopsIt)
{
    MarkerScene s(1);
    auto* marker = new SmartBrushFloodFill(130, 90, s.parent);
    tick(*marker);
    ASSERT_FALSE(marker->isVisible());
    EXPECT_TRUE(marker->update_highlight(130, 90));
    EXPECT_TRUE(marker->isVisible());
    EXPECT_EQ(marker->blink_timer_id, -1);
    // Being shown by the hover does not count as a tick.
    EXPECT_EQ(marker->tick_count, 1);
}

TEST(SmartBrushFloodFill, WithoutASceneOrViewThePointerIsOutside)
{
    SmartBrushFloodFill alone(10, 10, nullptr);
    // (10, 10) is the marker's own centre, so only the lack of a view can put the pointer outside.
    EXPECT_FALSE(alone.update_highlight(10, 10));
    EXPECT_FALSE(alone.highlighted);

    QGraphicsScene viewless;
    auto* marker = new SmartBrushFloodFill(10, 10, nullptr);
    viewless.addItem(marker);
    EXPECT_FALSE(marker->update_highlight(10, 10));
    EXPECT_FALSE(marker->highlighted);
    // A pointer that counts as outside does not stop the blinking.
    EXPECT_NE(marker->blink_timer_id, -1);
}

} // namespace
