// The lasso's small geometry: border zones and points, polygon areas and
// integer bounds, offset points, distances to a line, weighted moves, the
// crossing search, and the banded point-in-polygon test against Qt's.
#include "selection/LassoGeometry.h"
#include "selection/PolygonContainment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

TEST(LassoGeometryTest, BorderZonesClockwiseFromTopLeft)
{
    const QRectF r(10, 20, 100, 50);
    struct Case {
        QPointF p;
        int zone;
    };
    const Case cases[] = {
        {{5, 10}, 0},   {{50, 10}, 1},  {{120, 10}, 2}, {{120, 40}, 3}, {{120, 80}, 4},
        {{50, 80}, 5},  {{5, 80}, 6},   {{5, 40}, 7},   {{50, 40}, -1},
        // The edges themselves count as inside.
        {{10, 20}, -1}, {{110, 70}, -1}, {{9.99, 20}, 7}, {{110.01, 70.01}, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(border_zone(c.p, r), c.zone) << c.p.x() << "," << c.p.y();
}

TEST(LassoGeometryTest, BorderPointsAreCornersOrProjections)
{
    const QRectF r(-10, -20, 100, 50);
    const QPointF p(30, 7);
    const QPointF expected[] = {{-10, -20}, {30, -20}, {90, -20}, {90, 7}, {90, 30}, {30, 30}, {-10, 30}, {-10, 7}};
    for (int zone = 0; zone < 8; ++zone)
        EXPECT_EQ(border_point(zone, p, r), expected[zone]) << zone;
    EXPECT_EQ(border_point(-1, p, r), p);
}

TEST(LassoGeometryTest, AreaAndIntegerBounds)
{
    const QPolygonF square({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    EXPECT_DOUBLE_EQ(polygon_area(square), 100);
    // Either winding gives the absolute area.
    EXPECT_DOUBLE_EQ(polygon_area(QPolygonF({{0, 0}, {0, 10}, {10, 10}, {10, 0}})), 100);
    EXPECT_DOUBLE_EQ(polygon_area(QPolygonF({{3, 4}})), 0);
    EXPECT_DOUBLE_EQ(polygon_area(QPolygonF()), 0);

    const ZIntRect r = polygon_int_rect(QPolygonF(QVector<QPointF>{{1.7, 2.9}, {12.2, 8.1}}));
    EXPECT_EQ(r, ZIntRect(ZIntPoint(1, 2), 10, 5));
    const ZIntRect negative = polygon_int_rect(QPolygonF(QVector<QPointF>{{-3.5, -2.5}, {4.0, 1.0}}));
    EXPECT_EQ(negative, ZIntRect(ZIntPoint(-3, -2), 7, 3));
}

TEST(LassoGeometryTest, OffsetPointMovesAlongTheBisectorNormal)
{
    // A right angle at (10, 0) walked (0, 0) -> (10, 0) -> (10, 10).
    const QPolygonF corner({{0, 0}, {10, 0}, {10, 10}});
    const QPointF q = vertex_offset_point(corner, 1, std::sqrt(2.0));
    EXPECT_NEAR(q.x(), 11, 1e-12);
    EXPECT_NEAR(q.y(), -1, 1e-12);
    // A straight stretch moves by exactly d.
    const QPolygonF line({{0, 0}, {5, 0}, {10, 0}});
    EXPECT_NEAR(vertex_offset_point(line, 1, 3).y(), -3, 1e-12);
    // A vertex on top of its neighbour has no direction.
    const QPolygonF doubled({{0, 0}, {5, 0}, {5, 0}, {5, 5}});
    const QPointF none = vertex_offset_point(doubled, 2, 3);
    EXPECT_FALSE(std::isfinite(none.x()) && std::isfinite(none.y()));
}

TEST(LassoGeometryTest, PolygonDistanceNamesTheNearerEndOfTheNearestEdge)
{
    const QPolygonF square({{0, 0}, {100, 0}, {100, 100}, {0, 100}});
    int nearest = -7;
    EXPECT_DOUBLE_EQ(polygon_distance(square, QPointF(30, -4), nearest), 4);
    EXPECT_EQ(nearest, 0);
    EXPECT_DOUBLE_EQ(polygon_distance(square, QPointF(80, 5), nearest), 5);
    EXPECT_EQ(nearest, 1);
    // The closing edge counts.
    EXPECT_DOUBLE_EQ(polygon_distance(square, QPointF(-2, 90), nearest), 2);
    EXPECT_EQ(nearest, 3);
    nearest = -7;
    EXPECT_DOUBLE_EQ(polygon_distance(QPolygonF(), QPointF(1, 1), nearest), 1e5);
    EXPECT_EQ(nearest, -7);
}

TEST(LassoGeometryTest, WeightedMoveSkipsVerticesMovingOnePixelOrLess)
{
    const QPolygonF src({{10, 10}, {20, 10}, {30, 10}, {40, 10}});
    QPolygonF dst = src;
    ZIntRect changed;
    // Weight 0.1 of 10 pixels moves one pixel: not moved.
    move_weighted(dst, src, 0, 10, {0.0, 0.1, 0.5, 0.0}, changed);
    EXPECT_EQ(dst[1], src[1]);
    EXPECT_EQ(dst[2], QPointF(30, 15));
    EXPECT_EQ(dst[0], src[0]);
    // The moved vertex, its new place and both neighbours, grown by one.
    EXPECT_EQ(changed, ZIntRect(19, 9, 41, 16));

    ZIntRect untouched;
    QPolygonF same = src;
    move_weighted(same, src, 1, 0, {1.0, 1.0, 1.0, 1.0}, untouched);
    EXPECT_EQ(same, src);
    EXPECT_TRUE(untouched.is_empty());
}

TEST(LassoGeometryTest, CrossingFractionBisectsToTheEdge)
{
    const QPolygonF square({{0, 0}, {100, 0}, {100, 100}, {0, 100}});
    // From outside moving in: inside counts as crossed; the edge is at 0.4.
    const double t = crossing_fraction(QPointF(-40, 50), QPointF(100, 0), 0, 0.5, square, true);
    EXPECT_LE(t, 0.4);
    EXPECT_GT(t, 0.4 - 0.01);
    // From inside moving out: outside counts as crossed; the edge is at 0.75.
    const double u = crossing_fraction(QPointF(25, 50), QPointF(100, 0), 0.5, 1, square, false);
    EXPECT_LE(u, 0.75);
    EXPECT_GT(u, 0.75 - 0.01);
}

TEST(PolygonContainmentTest, AgreesWithQtEverywhere)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(-50, 150);
    // A self-crossing star, a polygon with horizontal edges and repeated
    // points, and random polygons.
    QVector<QPolygonF> polygons;
    QPolygonF star;
    for (int i = 0; i < 5; ++i)
        star << QPointF(50 + 50 * std::cos(i * 4 * M_PI / 5), 50 + 50 * std::sin(i * 4 * M_PI / 5));
    polygons << star;
    polygons << QPolygonF({{0, 0}, {100, 0}, {100, 0}, {100, 50}, {50, 50}, {50, 100}, {0, 100}, {0, 0}});
    for (int k = 0; k < 4; ++k) {
        QPolygonF random_polygon;
        for (int i = 0; i < 40 + 300 * k; ++i)
            random_polygon << QPointF(coordinate(random), coordinate(random));
        polygons << random_polygon;
    }
    for (const QPolygonF& poly : polygons) {
        const PolygonContainment containment(poly);
        for (int i = 0; i < 3000; ++i) {
            const QPointF p(coordinate(random), coordinate(random));
            ASSERT_EQ(containment.contains(p), poly.containsPoint(p, Qt::OddEvenFill)) << p.x() << "," << p.y();
        }
        // The vertices themselves, on the edges' own rows.
        for (const QPointF& p : poly)
            ASSERT_EQ(containment.contains(p), poly.containsPoint(p, Qt::OddEvenFill));
    }
    EXPECT_FALSE(PolygonContainment(QPolygonF()).contains(QPointF(0, 0)));
}

}  // namespace
