// The polygon display: placing and closing polygons, the outline around the
// image border, taking points back, hit tests and corner drags, the marker
// and the pointer.
#include "tests/selection/support/PolygonTestSupport.h"

#include <gtest/gtest.h>

#include <QBitmap>
#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGuiApplication>

namespace {

// Lets an expected polyline be written as a braced list. Order and repeated points count in the
// comparisons, since the display keeps a floating point that often equals the last corner.
QPolygonF points(std::initializer_list<QPointF> list)
{
    return QPolygonF(QVector<QPointF>(list));
}

TEST(PolygonDisplayTest, ConstructionHidesThePointerAndTheItem)
{
    // Made on the heap because the test deletes the display first and checks the parent after
    // that, while the helper and the parent are still alive.
    auto* bare = new BarePolygonDisplay(40, 30);
    QGraphicsRectItem* parent = bare->parent;
    EXPECT_FALSE(bare->display->isVisible());
    EXPECT_EQ(bare->display->parentItem(), parent);
    ASSERT_TRUE(parent->hasCursor());
    // Both bitmaps cleared: nothing of the pointer is drawn.
    const QCursor cursor = parent->cursor();
    // A cursor pixel is transparent only if its mask bit and its bitmap bit are both 0, so both
    // images are read.
    const QImage mask = cursor.mask(Qt::ReturnByValue).toImage();
    ASSERT_EQ(mask.size(), QSize(1, 1));
    EXPECT_EQ(mask.pixelIndex(0, 0), 0);
    EXPECT_EQ(cursor.bitmap(Qt::ReturnByValue).toImage().pixelIndex(0, 0), 0);
    EXPECT_FALSE(bare->display->inq_circle()->isVisible());
    EXPECT_EQ(bare->display->inq_circle()->parentItem(), parent);
    // The display, the circle and the two cross lines are siblings under the parent. The marker
    // can therefore show while the display item itself is hidden, but the display has to remove
    // the marker when it is destroyed.
    EXPECT_EQ(parent->childItems().size(), 4);
    // The display takes its marker with it and gives the pointer back.
    delete bare->display;
    // The helper is still to be deleted and must not be left with a dangling pointer.
    bare->display = nullptr;
    EXPECT_FALSE(parent->hasCursor());
    EXPECT_TRUE(parent->childItems().isEmpty());
    delete bare;
}

TEST(PolygonDisplayTest, RadiusSizesTheMarkerAndSnapMovesIt)
{
    BarePolygonDisplay bare(40, 30);
    PolygonDisplay* d = bare.display;
    d->set_radius(6);
    EXPECT_EQ(d->inq_circle()->rect(), QRectF(-6, -6, 12, 12));
    // Each cross line reaches half the radius from its centre: radius 6 gives -3 to 3, inside a
    // circle that is 12 wide.
    EXPECT_EQ(d->inq_cross(0)->line(), QLineF(0, -3, 0, 3));
    EXPECT_EQ(d->inq_cross(1)->line(), QLineF(-3, 0, 3, 0));
    EXPECT_TRUE(d->inq_circle()->isVisible());
    // The circle's visibility and the marker-shown flag are separate: setting a radius makes the
    // circle visible, but the flag stays false until a pointer move over the image. The marker
    // waits at the image centre, (40 / 2, 30 / 2).
    EXPECT_FALSE(d->is_marker_shown());
    EXPECT_EQ(d->inq_circle()->pos(), QPointF(20, 15));

    // A flat guide image: the click truncated; the circle on the pointer,
    // the cross on the snapped point.
    QPointF snapped;
    d->snap_point(QPointF(10.7, 3.2), snapped);
    EXPECT_EQ(snapped, QPointF(10, 3));
    EXPECT_EQ(d->inq_circle()->pos(), QPointF(10.7, 3.2));
    EXPECT_EQ(d->inq_cross(0)->pos(), QPointF(10, 3));
    EXPECT_EQ(d->inq_cross(1)->pos(), QPointF(10, 3));
}

TEST(PolygonDisplayTest, NewPolygonStartsAsTwoPointsAndClosesAroundTheBorderBand)
{
    // 800 x 600: inner rectangle x 75 .. 725, y 75 .. 525; outer -18 .. 818,
    // -18 .. 618.
    const struct {
        // The point pressed, and the outline expected after that single press. A press in the
        // border band appends its projection onto the outer rectangle twice, once for the last
        // point and once for the first, which coincide here. For (20, 300), x is below 75, so
        // (-18, 300) is added twice; (780, 590) is past both 725 and 525 and goes to the corner
        // (818, 618).
        QPointF s;
        QPolygonF outline;
    } cases[] = {
        {QPointF(400, 300), points({{400, 300}, {400, 300}})},
        // On the inner rectangle's edge: inside.
        {QPointF(75, 300), points({{75, 300}, {75, 300}})},
        {QPointF(400, 525), points({{400, 525}, {400, 525}})},
        {QPointF(20, 300), points({{20, 300}, {20, 300}, {-18, 300}, {-18, 300}})},
        {QPointF(780, 590), points({{780, 590}, {780, 590}, {818, 618}, {818, 618}})},
        {QPointF(400, 10), points({{400, 10}, {400, 10}, {400, -18}, {400, -18}})},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh display, because a second press on the same one would add a
        // corner to the polygon already open.
        BarePolygonDisplay bare(800, 600);
        EXPECT_TRUE(bare.display->mouse_press(c.s));
        EXPECT_EQ(bare.display->state(), polygon_drawing);
        EXPECT_TRUE(bare.display->isVisible());
        // The first entry is the fixed corner and the second is the floating end that follows the
        // pointer. The border points belong to the outline only and never enter the polyline.
        EXPECT_EQ(bare.display->inq_polyline(), points({c.s, c.s}));
        EXPECT_EQ(bare.display->inq_outline(), c.outline) << c.s.x() << "," << c.s.y();
    }
}

// When both ends lie in the border band, the outline is closed outside the image instead of
// straight across it. The detour starts at the last point's projection, passes each image corner
// on its way as a doubled point, and ends at the first point's projection. The direction depends
// on which end comes first, so swapping the ends of a tied line sends it round the other side.
TEST(PolygonDisplayTest, OutlineGoesTheShorterWayRoundTheImage)
{
    const struct {
        QPointF first;
        QPointF last;
        QPolygonF path;
    } cases[] = {
        // Zone 7 to zone 3, a tie of 4 against 4: decreasing zones, over
        // the top.
        {{20, 300}, {780, 310}, points({{818, 310}, {818, -18}, {818, -18}, {-18, -18}, {-18, -18}, {-18, 300}})},
        // The same line from right to left: under the bottom.
        {{780, 310}, {20, 300}, points({{-18, 300}, {-18, 618}, {-18, 618}, {818, 618}, {818, 618}, {818, 310}})},
        // Zone 1 to zone 7: +1, (left, last.y), the top-left corner twice,
        // (first.x, top).
        {{400, 20}, {20, 300}, points({{-18, 300}, {-18, -18}, {-18, -18}, {400, -18}})},
    };
    for (const auto& c : cases) {
        BarePolygonDisplay bare(800, 600);
        bare.display->mouse_press(c.first);
        bare.display->mouse_release();
        bare.display->mouse_press(c.last);
        // Two presses leave two corners and a floating end on the second one; the detour follows
        // these.
        QPolygonF expected = points({c.first, c.last, c.last});
        expected += c.path;
        EXPECT_EQ(bare.display->inq_outline(), expected) << c.first.x() << " to " << c.last.x();
    }
}

// At 7 x 5 a point on the very edge, x = 0, already counts as inside and gets no detour. Only a
// point off the image gets one, and the outer rectangle then coincides with the image edge: (-1,
// 2) projects to (0, 2).
TEST(PolygonDisplayTest, SmallImageHasNoBorderBand)
{
    BarePolygonDisplay bare(7, 5);
    bare.display->mouse_press(QPointF(0, 2));
    EXPECT_EQ(bare.display->inq_outline().size(), 2);
    BarePolygonDisplay off(7, 5);
    off.display->mouse_press(QPointF(-1, 2));
    EXPECT_EQ(off.display->inq_outline(), points({{-1, 2}, {-1, 2}, {0, 2}, {0, 2}}));
}

TEST(PolygonDisplayTest, RemoveLastPointActsOnlyWhileDrawingWithTwoPoints)
{
    BarePolygonDisplay bare(200, 200);
    PolygonDisplay* d = bare.display;
    d->set_radius(5);
    // Idle: nothing.
    d->remove_last_point();
    EXPECT_EQ(d->state(), polygon_idle);

    d->mouse_press(QPointF(50, 50));
    d->mouse_release();
    d->mouse_press(QPointF(120, 60));
    d->mouse_release();
    // Every press fixes the floating end as a corner and appends a new floating end at the same
    // place, so two presses give three entries. Each removal then takes exactly one entry, which
    // is why the first one seems to leave both corners in place.
    ASSERT_EQ(d->inq_polyline(), points({{50, 50}, {120, 60}, {120, 60}}));
    d->remove_last_point();
    EXPECT_EQ(d->inq_polyline(), points({{50, 50}, {120, 60}}));
    d->remove_last_point();
    EXPECT_EQ(d->inq_polyline(), points({{50, 50}}));
    // One point stays.
    d->remove_last_point();
    EXPECT_EQ(d->inq_polyline(), points({{50, 50}}));
    EXPECT_EQ(d->inq_outline(), points({{50, 50}}));
    // Near it, the lone floating point follows the snapped pointer.
    d->hover_move(QPointF(52.6, 51.2));
    // The pointer is about 2.9 from the start, within the radius of 5, where a longer polyline
    // would collapse its floating end onto the last corner. With a single entry there is nothing
    // to close, so the point moves, truncated from (52.6, 51.2) to (52, 51).
    EXPECT_EQ(d->inq_polyline(), points({{52, 51}}));
    d->hover_move(QPointF(90, 91));
    EXPECT_EQ(d->inq_polyline(), points({{90, 91}}));

    // Editing: nothing.
    BarePolygonDisplay edit(200, 200);
    edit.display->set_radius(5);
    edit.draw(points({{20, 20}, {120, 20}, {70, 100}}));
    // One pixel from the corner (120, 20), so within the radius of 5 and enough to start an edit.
    ASSERT_TRUE(edit.display->begin_edit(QPointF(121, 20)));
    const QList<QPolygonF> before = edit.display->polygons();
    edit.display->remove_last_point();
    EXPECT_EQ(edit.display->state(), polygon_editing);
    EXPECT_EQ(edit.display->polygons(), before);
}

TEST(PolygonDisplayTest, ClosingPressAddsNoCorner)
{
    BarePolygonDisplay bare(400, 400);
    PolygonDisplay* d = bare.display;
    d->set_radius(10);
    d->set_modes(false, true);
    for (const QPointF& p : {QPointF(100, 100), QPointF(300, 100), QPointF(200, 250)}) {
        d->mouse_press(p);
        d->mouse_release();
    }
    EXPECT_FALSE(d->is_idle_or_moving()) << "a polygon is being drawn";
    EXPECT_EQ(d->inq_n_polygons(), 0);
    const QRectF box = d->boundingRect();
    // Near the first corner the rubber band collapses onto the last one.
    d->hover_move(QPointF(104, 103));
    // (104, 103) is 5 away from the first corner, within the radius of 10, so the next press will
    // close the polygon.
    EXPECT_EQ(d->inq_polyline(), points({{100, 100}, {300, 100}, {200, 250}, {200, 250}}));
    // A closing press returns false; true is returned when a press starts a new selection in place
    // of the old one.
    EXPECT_FALSE(d->mouse_press(QPointF(104, 103)));
    EXPECT_EQ(d->state(), polygon_idle);
    EXPECT_TRUE(d->is_idle_or_moving());
    EXPECT_EQ(d->inq_n_polygons(), 1);
    ASSERT_EQ(d->polygons().size(), 1);
    // The floating end stays in the finished polygon as a repeat of the last corner, so three
    // clicks give four points. Code that indexes or counts corners must allow for it.
    EXPECT_EQ(d->polygons()[0], points({{100, 100}, {300, 100}, {200, 250}, {200, 250}}));
    EXPECT_EQ(d->polygon_modes(), PolygonModes{polygon_subtract});
    EXPECT_TRUE(d->inq_polyline().isEmpty());
    EXPECT_EQ(d->boundingRect(), box);
    d->mouse_release();
}

TEST(PolygonDisplayTest, ReplaceModeDropsFinishedPolygons)
{
    for (bool replace : {true, false}) {
        BarePolygonDisplay bare(400, 400);
        PolygonDisplay* d = bare.display;
        d->set_radius(8);
        d->set_modes(true, replace);
        bare.draw(points({{20, 20}, {120, 20}, {70, 100}}));
        ASSERT_EQ(d->polygons().size(), 1);
        // With one polygon finished, the press far away from it opens a new one. In replace mode
        // this drops the finished polygon and returns true; otherwise the polygon stays and the
        // result is false.
        EXPECT_EQ(d->mouse_press(QPointF(300, 300)), replace);
        EXPECT_EQ(d->polygons().size(), replace ? 0 : 1);
        d->mouse_release();
        // Switching modes drops only the polygon being drawn.
        d->set_modes(false, replace);
        EXPECT_EQ(d->state(), polygon_idle);
        EXPECT_TRUE(d->inq_polyline().isEmpty());
        EXPECT_EQ(d->polygons().size(), replace ? 0 : 1);
    }
}

TEST(PolygonDisplayTest, HitTestFindsTheNearerEndOfTheNearestEdge)
{
    BarePolygonDisplay bare(400, 400);
    PolygonDisplay* d = bare.display;
    EXPECT_FALSE(d->hit_test(QPointF(10, 10)));
    EXPECT_EQ(d->inq_hit_polygon(), -1);
    EXPECT_EQ(d->inq_hit_vertex(), -1);

    d->set_radius(6);
    bare.draw(points({{100, 100}, {200, 100}, {200, 200}}));
    // polygon: (100,100) (200,100) (200,200) (200,200); the closing edge
    // runs back from the last point to the first.
    ASSERT_EQ(d->polygons()[0].size(), 4);
    // The vertex is the end of the nearest edge that lies closer to the pointer. (180, 97) is 3
    // from the top edge and nearer to x = 200, giving 1. (150, 152) is about 1.4 from the closing
    // edge and slightly nearer to (200, 200) than to (100, 100), giving 3, the repeated last
    // point. (150, 140) is about 7.1 from that edge, beyond the radius of 6.
    const struct {
        QPointF p;
        bool hit;
        int vertex;
    } cases[] = {
        {{130, 103}, true, 0},
        {{180, 97}, true, 1},
        {{203, 160}, true, 2},
        {{150, 152}, true, 3},
        {{150, 140}, false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(d->hit_test(c.p), c.hit) << c.p.x() << "," << c.p.y();
        // The nearest polygon is recorded even on a miss, so callers must go by the return value
        // and not by this index.
        EXPECT_EQ(d->inq_hit_polygon(), 0);
        if (c.hit)
            EXPECT_EQ(d->inq_hit_vertex(), c.vertex) << c.p.x() << "," << c.p.y();
    }
}

TEST(PolygonDisplayTest, HoverOverAPolygonShowsTheMovePointer)
{
    BarePolygonDisplay bare(400, 400);
    PolygonDisplay* d = bare.display;
    d->set_radius(6);
    bare.draw(points({{100, 100}, {200, 100}, {200, 200}}));
    // Two pixels below the top edge, within the radius of 6: a press here would grab a corner, so
    // the move pointer replaces the marker.
    d->hover_enter(QPointF(150, 102));
    EXPECT_TRUE(d->hasCursor());
    EXPECT_EQ(d->cursor().shape(), Qt::SizeAllCursor);
    EXPECT_FALSE(d->inq_circle()->isVisible());
    d->hover_move(QPointF(300, 300));
    EXPECT_FALSE(d->hasCursor());
    EXPECT_TRUE(d->inq_circle()->isVisible());

    // An override pointer: neither the item's pointer nor the marker change.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    d->hover_move(QPointF(150, 102));
    EXPECT_FALSE(d->hasCursor());
    EXPECT_TRUE(d->inq_circle()->isVisible());
    // The override applies to the whole application and would carry over into later tests.
    QGuiApplication::restoreOverrideCursor();
}

TEST(PolygonDisplayTest, MoveShowsTheMarkerOnlyOverTheImage)
{
    BarePolygonDisplay bare(80, 60);
    PolygonDisplay* d = bare.display;
    // The far corner, equal to the image's width and height, still counts as over the image.
    d->mouse_move(QPointF(80, 60));
    EXPECT_TRUE(d->is_marker_shown());
    EXPECT_TRUE(d->inq_circle()->isVisible());
    // Outside the image the marker stays hidden, also through the hover
    // that follows the move.
    d->mouse_move(QPointF(-1, 0));
    EXPECT_FALSE(d->is_marker_shown());
    EXPECT_FALSE(d->inq_circle()->isVisible());
    d->mouse_move(QPointF(-5, 20));
    EXPECT_FALSE(d->inq_circle()->isVisible());
    // A fraction of a pixel past the left edge still counts as over the image, while -1 does not.
    d->mouse_move(QPointF(-0.5, 0));
    EXPECT_TRUE(d->is_marker_shown());
    d->hover_leave();
    EXPECT_FALSE(d->is_marker_shown());
    EXPECT_FALSE(d->inq_cross(0)->isVisible());
}

TEST(PolygonDisplayTest, DraggingPlacesACornerAtEveryMove)
{
    BarePolygonDisplay bare(400, 400);
    PolygonDisplay* d = bare.display;
    d->set_radius(4);
    d->mouse_press(QPointF(50, 50));
    // A move with the button held acts like another press: it fixes the floating end at (60, 52)
    // and appends a new one there. Both moves end farther from the start than the radius of 4, so
    // neither closes the polygon.
    d->mouse_move(QPointF(60, 52));
    d->mouse_move(QPointF(70, 58));
    d->mouse_release();
    EXPECT_EQ(d->inq_polyline(), points({{50, 50}, {60, 52}, {70, 58}, {70, 58}}));
    // A release while drawing leaves the polygon open.
    EXPECT_EQ(d->state(), polygon_drawing);
}

TEST(PolygonDisplayTest, CornerDragMovesOnlyThatCorner)
{
    BarePolygonDisplay bare(400, 400);
    PolygonDisplay* d = bare.display;
    d->set_radius(6);
    // The second argument is false so that starting the second polygon keeps the first. Each
    // polygon also keeps the mode that was set when it was drawn.
    d->set_modes(true, false);
    bare.draw(points({{20, 20}, {120, 20}, {70, 100}}));
    d->set_modes(false, false);
    bare.draw(points({{200, 200}, {300, 200}, {250, 300}}));
    const QList<QPolygonF> before = d->polygons();

    // About 2.8 from the second polygon's corner (300, 200), so the press grabs that corner
    // instead of opening a new polygon.
    EXPECT_FALSE(d->mouse_press(QPointF(298, 202)));
    EXPECT_EQ(d->state(), polygon_editing);
    // Editing counts as idle or moving, unlike drawing, and the polygon being edited remains in
    // the count of finished ones.
    EXPECT_TRUE(d->is_idle_or_moving());
    EXPECT_EQ(d->inq_n_polygons(), 2);
    // A press while editing does nothing; neither does a mode switch.
    EXPECT_FALSE(d->mouse_press(QPointF(10, 10)));
    d->set_modes(true, true);
    EXPECT_EQ(d->state(), polygon_editing);
    d->mouse_move(QPointF(330.6, 180.2));
    d->mouse_release();
    EXPECT_EQ(d->state(), polygon_idle);

    ASSERT_EQ(d->polygons().size(), 2);
    EXPECT_EQ(d->polygons()[0], before[0]);
    QPolygonF moved = before[1];
    // The dragged corner is truncated to whole pixels just as a clicked one is: (330.6, 180.2)
    // becomes (330, 180).
    moved[1] = QPointF(330, 180);
    EXPECT_EQ(d->polygons()[1], moved);
    EXPECT_EQ(d->polygon_modes(), (PolygonModes{polygon_add, polygon_subtract}));
}

TEST(PolygonDisplayTest, InvertSwapsModesAndTwiceRestoresThem)
{
    BarePolygonDisplay bare(400, 400);
    PolygonDisplay* d = bare.display;
    d->set_radius(6);
    d->set_modes(true, false);
    bare.draw(points({{20, 20}, {120, 20}, {70, 100}}));
    d->set_modes(false, false);
    bare.draw(points({{200, 200}, {300, 200}, {250, 300}}));
    const QList<QPolygonF> polygons = d->polygons();
    // Inversion only swaps each polygon's mode; the points and the order of the polygons stay, so
    // a second call restores the first state.
    d->invert_selection();
    EXPECT_EQ(d->polygon_modes(), (PolygonModes{polygon_subtract, polygon_add}));
    d->invert_selection();
    EXPECT_EQ(d->polygon_modes(), (PolygonModes{polygon_add, polygon_subtract}));
    EXPECT_EQ(d->polygons(), polygons);
}

TEST(PolygonDisplayTest, PaintDrawsAddingWhiteAndSubtractingBlack)
{
    BarePolygonDisplay bare(100, 100);
    PolygonDisplay* d = bare.display;
    d->set_radius(4);
    d->set_modes(true, false);
    bare.draw(points({{20, 20}, {45, 20}, {45, 45}, {20, 45}}));
    d->set_modes(false, false);
    bare.draw(points({{55, 55}, {85, 55}, {85, 85}, {55, 85}}));
    QImage image(100, 100, QImage::Format_RGB32);
    image.fill(QColor(128, 0, 128));
    {
        QPainter painter(&image);
        // The option and widget are null, so painting has to rely on the painter alone. Without a
        // view, item coordinates are image pixels.
        d->paint(&painter, nullptr, nullptr);
    }
    // Sampled on the top edge of the adding polygon, then on the right edge of the subtracting
    // one. The purple background differs from both outline colours.
    EXPECT_EQ(image.pixelColor(32, 20), QColor(255, 255, 255));
    EXPECT_EQ(image.pixelColor(85, 70), QColor(0, 0, 0));
    // Nothing is filled.
    EXPECT_EQ(image.pixelColor(32, 32), QColor(128, 0, 128));
    // The bounds join both polygons, from (20, 20) to (85, 85), with no margin for the pen.
    EXPECT_EQ(d->boundingRect(), QRectF(20, 20, 65, 65));
}

}  // namespace
