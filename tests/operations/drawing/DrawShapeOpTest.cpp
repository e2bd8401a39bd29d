/*
 * Checks an operation that fills a square, polygon or star given by a centre and a corner point.
 * The geometry is tested on the path returned by make_path, which takes the two points directly,
 * and the painting on rendered nets with a map source as input. The distance between the points
 * sets the size of the shape and also the square area that is invalidated when a point moves. Most
 * pictures are plain grey, so that filled and untouched pixels are told apart by exact values.
 */
#include "operations/drawing/DrawShapeOp.h"

#include "operations/core/net/OperationNet.h"
#include "operations/drawing/DrawingOpsRegistration.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/source/support/SourceOpsTestSupport.h"

#include <gtest/gtest.h>

namespace {

class DrawShapeOpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_source_test_kinds();
        register_drawing_ops();
    }

    static DrawShapeOp* add_shape(OperationNet& net, PixelMapOperation* input)
    {
        auto* op = static_cast<DrawShapeOp*>(net.add_operation(OpTypeIds::draw_shape, 1, 0, nullptr));
        op->set_input(input, 0, 0);
        return op;
    }
};

// Whether the pixel is the fill colour (8 bits).
bool filled(const ZGeneralPixelMap& map, int x, int y, int r, int g, int b)
{
    // Compares red, green and blue, stored at indices 2, 1 and 0. The fourth channel is left out
    // and has to be checked separately.
    return sample(map, x, y, 2) == r && sample(map, x, y, 1) == g && sample(map, x, y, 0) == b;
}

std::unique_ptr<ZGeneralPixelMap> grey_picture(int w, int h, int type)
{
    auto map = std::make_unique<ZGeneralPixelMap>(w, h, type);
    map->fill_colour(Z8_Pixel(40, 40, 40, 255), map->inq_rect());
    return map;
}

} // namespace

TEST_F(DrawShapeOpTest, DefaultSquareHasItsCornerAtTheCornerPoint)
{
    OperationNet net("Shape", 1);
    auto* source = add_map_source(net, grey_picture(200, 200, bgra8).release());
    DrawShapeOp* shape = add_shape(net, source);
    // The first argument is the centre, the second a vertex. The opposite vertex mirrors it, so
    // (50, 50) around (100, 100) gives a square from 50 to 150.
    const QRectF bounds = shape->make_path(QPointF(100, 100), QPointF(50, 50)).boundingRect();
    EXPECT_NEAR(bounds.left(), 50.0, 1e-3);
    EXPECT_NEAR(bounds.top(), 50.0, 1e-3);
    EXPECT_NEAR(bounds.right(), 150.0, 1e-3);
    EXPECT_NEAR(bounds.bottom(), 150.0, 1e-3);
    // The default points on a 200 x 200 picture give this same square. The samples keep 2 or more
    // pixels away from its sides, where antialiasing would mix fill and background.
    const auto out = render(net, shape);
    ASSERT_TRUE(out);
    EXPECT_TRUE(filled(*out, 100, 100, 255, 255, 255));
    EXPECT_TRUE(filled(*out, 52, 52, 255, 255, 255));
    EXPECT_TRUE(filled(*out, 147, 147, 255, 255, 255));
    EXPECT_TRUE(filled(*out, 47, 100, 40, 40, 40));
    EXPECT_TRUE(filled(*out, 100, 152, 40, 40, 40));
    EXPECT_EQ(sample(*out, 100, 100, 3), 255) << "the fourth channel is written";
}

TEST_F(DrawShapeOpTest, FullOuterRoundingRunsFromMidpointToMidpoint)
{
    OperationNet net("Shape", 1);
    auto* source = add_map_source(net, grey_picture(200, 200, bgra8).release());
    DrawShapeOp* shape = add_shape(net, source);
    net.set_parameter(shape->outer_rounding_parameter(), 1.0f);
    const QPainterPath path = shape->make_path(QPointF(100, 100), QPointF(50, 50));
    // The curve of the corner (150, 50) runs from (100, 50) to (150, 100)
    // and passes (137.5, 62.5) halfway.
    EXPECT_TRUE(path.contains(QPointF(130, 70)));
    // With the old vertex as the control point of a quadratic curve, the halfway point is a
    // quarter of each end plus half the vertex: x = 25 + 75 + 37.5 = 137.5 and y = 12.5 + 25 + 25
    // = 62.5. On the same diagonal (130, 70) lies inside it and (145, 55) outside.
    EXPECT_FALSE(path.contains(QPointF(145, 55)));
    // The curves meet the sides only at their midpoints, so the top one, (100, 50), is still on
    // the outline.
    EXPECT_TRUE(path.contains(QPointF(100, 51)));
    EXPECT_FALSE(path.contains(QPointF(100, 49)));
}

TEST_F(DrawShapeOpTest, StarVerticesFollowTheInnerRadius)
{
    OperationNet net("Shape", 1);
    auto* source = add_map_source(net, grey_picture(200, 200, bgra8).release());
    DrawShapeOp* shape = add_shape(net, source);
    net.set_parameter(shape->type_parameter(), DrawShapeOp::star);
    net.set_parameter(shape->sides_parameter(), 3);
    const QPointF c(100, 100);
    // The corner is 80 above the centre, which makes the outer radius 80.
    const QPointF k(100, 20);
    // Inner radius 1: every vertex on the outer circle (a hexagon).
    net.set_parameter(shape->inner_radius_parameter(), 1.0f);
    // The path is flattened to its points, so the distance of each one from the centre can be
    // measured.
    QPolygonF outline = shape->make_path(c, k).toFillPolygon();
    for (const QPointF& p : outline)
        EXPECT_NEAR(QLineF(c, p).length(), 80.0, 1e-3);
    // Inner radius 0: the inner vertices meet at the centre, so the star's
    // outline passes through it.
    net.set_parameter(shape->inner_radius_parameter(), 0.0f);
    outline = shape->make_path(c, k).toFillPolygon();
    // Starts above any distance that can occur here, so the first point always replaces it.
    double nearest = 1e9;
    for (const QPointF& p : outline)
        nearest = std::min(nearest, QLineF(c, p).length());
    EXPECT_LT(nearest, 1e-3);
    // Three sides of a polygon: a triangle whose vertex is the corner.
    net.set_parameter(shape->type_parameter(), DrawShapeOp::regular_polygon);
    // The inner radius is still 0 from the star and must not affect a polygon. The lower vertices
    // lie 80 * cos 60° = 40 below the centre, at y = 140, and the upper one is the corner at y =
    // 20.
    const QRectF bounds = shape->make_path(c, k).boundingRect();
    EXPECT_NEAR(bounds.top(), 20.0, 1e-3);
    EXPECT_NEAR(bounds.bottom(), 140.0, 1e-3);
}

TEST_F(DrawShapeOpTest, CornerOnTheCenterDrawsNothing)
{
    OperationNet net("Shape", 1);
    auto* source = add_map_source(net, make_pattern(64, 64, bgra8).release());
    const auto picture = render(net, source);
    ASSERT_TRUE(picture);
    DrawShapeOp* shape = add_shape(net, source);
    // The shape has a size between these two calls; only the final state, with both points at (32,
    // 32), is rendered.
    net.set_parameter(shape->corner_parameter(), 32.0, 32.0, false);
    net.set_parameter(shape->center_parameter(), 32.0, 32.0, false);
    const auto out = render(net, shape);
    ASSERT_TRUE(out);
    EXPECT_TRUE(same_pixels(*out, *picture));
}

TEST_F(DrawShapeOpTest, MovingTheCenterInvalidatesTheOldAndNewSquares)
{
    OperationNet net("Shape", 1);
    auto* source = add_map_source(net, grey_picture(400, 300, bgra8).release());
    DrawShapeOp* shape = add_shape(net, source);
    net.set_parameter(shape->corner_parameter(), 100.0, 100.0, false);
    net.set_parameter(shape->center_parameter(), 110.0, 100.0, false);
    // Distance 10: the square reaches ceil(10) + 1 around the centre.
    EXPECT_EQ(shape->inq_last_square(), ZIntRect(99, 89, 121, 111));
    const auto before = render(net, shape);
    ASSERT_TRUE(before);
    std::vector<ZIntRect> areas;
    // Collects the invalidated areas from here on, so those of the setup above are not counted.
    QObject::connect(shape, &PixelMapOperation::output_invalidated,
                     [&](int, ZIntRect area) { areas.push_back(area); });
    net.set_parameter(shape->center_parameter(), 300.0, 200.0, false);
    // The new square alone runs from 75 to 525 and from -25 to 425. It already contains the old
    // one, (99, 89) to (121, 111), so clipping to 400 x 300 gives the area expected below.
    ASSERT_FALSE(areas.empty());
    // Distance sqrt(200^2 + 100^2) = 223.6...: 225 around (300, 200),
    // united with the old square and clipped to the picture.
    EXPECT_EQ(areas.back(), ZIntRect(75, 0, 400, 300));
    const auto after = render(net, shape);
    ASSERT_TRUE(after);
    EXPECT_TRUE(filled(*after, 300, 200, 255, 255, 255));
}

TEST_F(DrawShapeOpTest, OpaqueFillAtSixteenBitsIsTheColourWidened)
{
    // The images outlive their nets, so that both depths can be compared after the loop.
    std::unique_ptr<ZGeneralPixelMap> results[2];
    for (int wide = 0; wide < 2; ++wide) {
        OperationNet net("Shape", 1);
        auto* source = add_map_source(net, grey_picture(100, 100, wide ? bgra16 : bgra8).release());
        DrawShapeOp* shape = add_shape(net, source);
        net.set_parameter(shape->fill_parameter(), ZF_Pixel(1.0, 0.5, 0.25, 1.0));
        results[wide] = render(net, shape);
        ASSERT_TRUE(results[wide]);
    }
    // Components x 255 truncated: 255, 127, 63.
    EXPECT_TRUE(filled(*results[0], 50, 50, 255, 127, 63));
    EXPECT_EQ(sample(*results[1], 50, 50, 2), 65535);
    // Widening repeats the byte, 127 * 257 = 32639, where scaling 0.5 directly to 16 bits would
    // give about 32767. The colour therefore goes through 8 bits first.
    EXPECT_EQ(sample(*results[1], 50, 50, 1), 127 * 257);
    EXPECT_EQ(sample(*results[1], 50, 50, 0), 63 * 257);
    EXPECT_EQ(sample(*results[1], 50, 50, 3), 65535);
    // Antialiased edges agree within an 8-bit step.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            for (int k = 0; k < 4; ++k)
                ASSERT_NEAR(sample(*results[1], x, y, k), sample(*results[0], x, y, k) * 257, 514);
}
