// The lasso's band lines: separating for a slider value, picking a line,
// the drag section and dragging a line with its partner pushed ahead.
#include "selection/LassoGeometry.h"
#include "tests/selection/support/LassoDisplayTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A display with one finished lasso around a circle, not yet separated.
struct CircleLasso : BareDisplay {
    CircleLasso(int size, double radius, int n) : BareDisplay(size, size)
    {
        display.load_path(circle_points(QPointF(size / 2.0, size / 2.0), radius, n));
        display.release(display.inq_path().last());
    }
};

double mean_distance(const QPolygonF& line, const QPolygonF& outline)
{
    double sum = 0;
    for (const QPointF& p : line) {
        int nearest = 0;
        sum += polygon_distance(outline, p, nearest);
    }
    return sum / line.size();
}

TEST(LassoBandLinesTest, SeparatingMovesTheLinesApartAboutSixteenSteps)
{
    // A 1000 x 1000 outline on a 4000-pixel image at 40: each pass moves
    // (1000 * 41 / 1200 + 41 * 20 / 20) / 16 pixels, 75.2 after 16 passes.
    CircleLasso c(4000, 500, 400);
    ASSERT_EQ(c.display.inq_parts().size(), 2);
    const QPolygonF outline = c.display.inq_outline();
    c.display.set_separation(40);
    const QPolygonF& band = c.display.inq_parts()[0];
    const QPolygonF& core = c.display.inq_parts()[1];
    const double expected = 1000 * 41 / 1200.0 + 41;
    EXPECT_NEAR(mean_distance(band, outline), expected * 0.0625 * 16, expected * 0.05);
    EXPECT_NEAR(mean_distance(core, outline), expected * 0.0625 * 16, expected * 0.05);
    // The band line lies outside, the core line inside.
    for (const QPointF& p : band)
        ASSERT_FALSE(outline.containsPoint(p, Qt::OddEvenFill));
    for (const QPointF& p : core)
        ASSERT_TRUE(outline.containsPoint(p, Qt::OddEvenFill));
    EXPECT_EQ(c.display.inq_kinds(), (LassoKinds{lasso_band, lasso_inside}));
    EXPECT_EQ(c.display.inq_separation(), 40);

    // Value 0 still separates (v = 1).
    c.display.set_separation(0);
    EXPECT_GT(mean_distance(c.display.inq_parts()[0], outline), 1);
    EXPECT_GT(mean_distance(c.display.inq_parts()[1], outline), 1);
}

// The band line as its rules read, one offset point and one Qt containment
// test per vertex.
QPolygonF reference_offset_line(QPolygonF poly, bool outward, int value, double max_dimension, int limit)
{
    QPolygonF result = poly;
    if (poly.size() <= 4)
        return result;
    const QRectF box = poly.boundingRect();
    const float v = static_cast<float>(value + 1);
    double d = (std::sqrt(box.width() * box.height()) * v / 1200 + v * (max_dimension / 200) / 20) * 0.0625;
    if (poly.containsPoint(vertex_offset_point(poly, 1, d), Qt::OddEvenFill) == outward)
        d = -d;
    for (int pass = 0; pass < 16; ++pass) {
        result.clear();
        for (int i = 0; i < poly.size(); ++i) {
            if (i >= limit) {
                result.append(poly[i]);
                limit = std::min(limit, result.size() - 1);
                continue;
            }
            const QPointF q = vertex_offset_point(poly, i, d);
            if (!std::isfinite(q.x()) || !std::isfinite(q.y()))
                continue;
            if (!result.isEmpty() && std::sqrt(std::pow(q.x() - result.last().x(), 2) +
                                               std::pow(q.y() - result.last().y(), 2)) <= std::abs(d) / 2)
                continue;
            if (poly.containsPoint(q, Qt::OddEvenFill) == outward)
                continue;
            result.append(q);
        }
        poly = result;
    }
    return result;
}

TEST(LassoBandLinesTest, LinesFollowTheirRulesPointForPoint)
{
    // A lasso with a sharp inward fold and repeated points, closed straight
    // (the closing stays) and one closed along the border.
    BareDisplay d(1000, 1000);
    QPolygonF path = circle_points(QPointF(500, 500), 300, 60);
    path[20] = QPointF(500, 480);
    path.insert(30, path[30]);
    d.display.load_path(path);
    d.display.release(path.last());
    ASSERT_EQ(d.display.inq_parts().size(), 2);
    for (int value : {0, 17, 40, 100}) {
        SCOPED_TRACE(value);
        for (bool outward : {true, false})
            EXPECT_EQ(d.display.offset_line(d.display.inq_outline(), outward, value),
                      reference_offset_line(d.display.inq_outline(), outward, value, 1000,
                                            d.display.inq_offset_count()));
    }
    QPolygonF arc;
    for (int i = 0; i <= 12; ++i)
        arc << QPointF(20 + 80 * i, 500 - 200 * std::sin(i / 12.0 * M_PI));
    d.display.load_path(arc);
    ASSERT_TRUE(d.display.is_border_closed());
    for (bool outward : {true, false})
        EXPECT_EQ(d.display.offset_line(d.display.inq_outline(), outward, 40),
                  reference_offset_line(d.display.inq_outline(), outward, 40, 1000, d.display.inq_offset_count()));
}

TEST(LassoBandLinesTest, ShortOutlinesAndNoMovingPointsStayPut)
{
    BareDisplay d(1000, 1000);
    const QPolygonF four({QPointF(100, 100), QPointF(900, 100), QPointF(900, 900), QPointF(100, 900)});
    EXPECT_EQ(d.display.offset_line(four, true, 40), four);
    // Before any closing offset_count is 0: no point moves.
    const QPolygonF circle = circle_points(QPointF(500, 500), 300, 50);
    EXPECT_EQ(d.display.inq_offset_count(), 0);
    EXPECT_EQ(d.display.offset_line(circle, true, 40), circle);
    EXPECT_EQ(d.display.offset_line(circle, false, 40), circle);
}

TEST(LassoBandLinesTest, BorderClosingPointsStayFixed)
{
    BareDisplay d(1000, 1000);
    d.display.load_path(QPolygonF({QPointF(20, 500), QPointF(200, 300), QPointF(400, 250), QPointF(600, 300),
                                   QPointF(800, 350), QPointF(980, 500)}));
    ASSERT_TRUE(d.display.is_border_closed());
    const QPolygonF outline = d.display.inq_outline();
    const int fixed_from = d.display.inq_offset_count();
    ASSERT_LT(fixed_from, outline.size());
    const QPolygonF band = d.display.offset_line(outline, true, 40);
    // The points from offset_count on come through unchanged, in order.
    const QPolygonF tail = outline.mid(fixed_from);
    EXPECT_EQ(band.mid(band.size() - tail.size()), tail);
}

TEST(LassoBandLinesTest, PickToleranceIsExclusive)
{
    BareDisplay d(4000, 4000);  // tolerance 20
    const QPolygonF square({QPointF(1000, 1000), QPointF(2000, 1000), QPointF(2000, 2000), QPointF(1000, 2000)});
    d.display.restore_parts({square, square}, {lasso_band, lasso_inside});
    int part = -2;
    EXPECT_FALSE(d.display.find_line(QPointF(1500, 980), part));
    EXPECT_EQ(part, -1);
    EXPECT_EQ(d.display.inq_picked_vertex(), -1);
    EXPECT_TRUE(d.display.inq_drag_section().isEmpty());
    EXPECT_TRUE(d.display.find_line(QPointF(1400, 980.5), part));
    EXPECT_EQ(part, 0);
    EXPECT_EQ(d.display.inq_picked_vertex(), 0);
}

TEST(LassoBandLinesTest, DragSectionFollowsTheDragLength)
{
    CircleLasso c(4000, 500, 200);
    c.display.set_separation(40);
    // Hovering over a line picks it.
    const QPointF on_band = c.display.inq_parts()[0][10];
    c.display.hover_move(on_band);
    ASSERT_EQ(c.display.inq_picked_part(), 0);
    const int picked = c.display.inq_picked_vertex();
    // Length 0: every weight but the picked vertex's is 0, and the section
    // ends right at it.
    c.display.set_drag_length(0);
    const QVector<double>& weights = c.display.inq_line_weights();
    ASSERT_EQ(weights.size(), c.display.inq_parts()[0].size());
    ASSERT_EQ(c.display.inq_drag_section().size(), 3);
    for (int i = 0; i < weights.size(); ++i)
        EXPECT_EQ(weights[i], i == picked ? 1.0 : 0.0) << i;
    for (const QPointF& p : c.display.inq_drag_section())
        EXPECT_EQ(p, c.display.inq_parts()[0][picked]);
    // Longer lengths take longer stretches, ending where the weight is cut.
    c.display.set_drag_length(0.1f);
    const int short_section = c.display.inq_drag_section().size();
    c.display.set_drag_length(0.3f);
    EXPECT_GT(c.display.inq_drag_section().size(), short_section);
    EXPECT_GT(short_section, 3);
    // set_drag_length shows the display.
    EXPECT_TRUE(c.display.is_shown());
}

struct DragFixture : CircleLasso {
    // A band line around a circle of 600 and a core line around one of 500,
    // the band's vertex 0 (at angle 0) picked.
    DragFixture() : CircleLasso(2000, 550, 100)
    {
        display.restore_parts({circle_points(centre, 600, 100), circle_points(centre, 500, 100)},
                              {lasso_band, lasso_inside});
        EXPECT_TRUE(display.start_line_drag(centre + QPointF(600, 0)));
    }
    QPointF centre{1000, 1000};
};

TEST(LassoBandLinesTest, DraggedBandLinePushesTheCoreOnlyPastIt)
{
    DragFixture f;
    ASSERT_EQ(f.display.inq_state(), 2);
    const QPolygonF core = f.display.inq_parts()[1];
    ZIntRect changed;
    f.display.drag_line(f.centre + QPointF(550, 0), changed);
    EXPECT_NEAR(f.display.inq_parts()[0][0].x(), f.centre.x() + 550, 1e-9);
    EXPECT_EQ(f.display.inq_parts()[1], core);
    EXPECT_FALSE(changed.is_empty());

    // 150 pixels in: past the core line at 500, which keeps 5 pixels ahead.
    ZIntRect pushed;
    f.display.drag_line(f.centre + QPointF(450, 0), pushed);
    EXPECT_NEAR(f.display.inq_parts()[0][0].x(), f.centre.x() + 450, 1e-9);
    EXPECT_NEAR(f.display.inq_parts()[1][0].x(), f.centre.x() + 445, 1.0);
    EXPECT_FALSE(f.display.inq_parts()[1].containsPoint(f.display.inq_parts()[0][0], Qt::OddEvenFill));

    // Back out short of it: the core springs back to where it was.
    ZIntRect back;
    f.display.drag_line(f.centre + QPointF(560, 0), back);
    EXPECT_EQ(f.display.inq_parts()[1], core);
    EXPECT_TRUE(back.contains(ZIntPoint(static_cast<int>(f.centre.x()) + 446, static_cast<int>(f.centre.y()))));
}

TEST(LassoBandLinesTest, ZeroDisplacementOnCoincidentLinesPushesNothing)
{
    // Right after a lasso both lines coincide; a drag step that has not
    // moved yet must neither push nor divide by its zero length.
    CircleLasso c(2000, 500, 100);
    const QPolygonF outline = c.display.inq_parts()[0];
    ASSERT_EQ(c.display.inq_parts()[1], outline);
    for (int vertex : {0, 13, 37, 50, 81}) {
        SCOPED_TRACE(vertex);
        const QPointF at = outline[vertex];
        ASSERT_TRUE(c.display.start_line_drag(at));
        ZIntRect changed;
        c.display.drag_line(at, changed);
        EXPECT_EQ(c.display.inq_parts()[0], outline);
        EXPECT_EQ(c.display.inq_parts()[1], outline);
        EXPECT_TRUE(changed.is_empty());
        c.display.release(at);
    }
}

}  // namespace
