// ZAffineTransform: each anchor count, the degenerate anchor sets and the
// counted forms.
#include "foundation/math/ZAffineTransform.h"

#include "tests/foundation/support/RecordingErrorOutput.h"

#include <gtest/gtest.h>

namespace {

// Takes the expected values row by row: entry i belongs to row i / 3 and column i % 3, so i = 5 is
// element (1, 2). Only the listed values are compared, which is why callers pass all nine.
void expect_matrix(const ZMatrix33& m, std::initializer_list<double> values, double tolerance = 1e-12)
{
    int i = 0;
    for (double v : values) {
        EXPECT_NEAR(m.inq_element(i / 3, i % 3), v, tolerance) << "at " << i;
        ++i;
    }
}

} // namespace

TEST(ZAffineTransformTest, DefaultIsInvalidIdentity)
{
    ZAffineTransform t;
    EXPECT_EQ(t.inq_kind(), 0);
    EXPECT_FALSE(t.is_valid());
    // An anchor that was never set can still be read and gives the origin.
    EXPECT_EQ(t.inq_anchor(3), QPointF(0, 0));
    EXPECT_EQ(t.inq_matrix(), ZMatrix33(ZMatrixIdentity));
}

TEST(ZAffineTransformTest, OneAnchorTranslates)
{
    ZAffineTransform t;
    t.set_anchors(QPointF(1, 2));
    // Until move_anchors is called, the moved points equal the anchors.
    EXPECT_EQ(t.inq_moved(0), QPointF(1, 2));
    t.move_anchors(QPointF(4, 0));
    // The offset (4, 0) - (1, 2) = (3, -2) stands in the third column.
    expect_matrix(t.inq_matrix(), {1, 0, 3, 0, 1, -2, 0, 0, 1});
}

TEST(ZAffineTransformTest, TwoAnchorsRotateAndScale)
{
    ZAffineTransform t;
    t.set_anchors(QPointF(0, 0), QPointF(1, 0));
    t.move_anchors(QPointF(0, 0), QPointF(0, 2));
    // (1, 0) goes to (0, 2): a quarter turn with scale 2. The first column is the image of the x
    // axis, (0, 2), and the second that of the y axis, (-2, 0).
    expect_matrix(t.inq_matrix(), {0, -2, 0, 2, 0, 0, 0, 0, 1});

    ZAffineTransform shifted;
    shifted.set_anchors(QPointF(1, 1), QPointF(3, 1));
    // Both segments have length 2, so this is a quarter turn and a shift without scaling, and (3,
    // 1) has to land on (2, 4).
    shifted.move_anchors(QPointF(2, 2), QPointF(2, 4));
    ZMatrix33 m = shifted.inq_matrix();
    ZDoublePoint p = m.apply_to_point(ZDoublePoint(3, 1));
    EXPECT_NEAR(p.x, 2, 1e-12);
    EXPECT_NEAR(p.y, 4, 1e-12);

    ZAffineTransform same;
    // Coincident anchors give neither direction nor length, so the set is invalid and the matrix
    // stays the identity.
    same.set_anchors(QPointF(1, 1), QPointF(1, 1));
    EXPECT_FALSE(same.is_valid());
    EXPECT_EQ(same.inq_matrix(), ZMatrix33(ZMatrixIdentity));
}

TEST(ZAffineTransformTest, ThreeAnchorsMapOntoTheirMovedPoints)
{
    ZAffineTransform t;
    const QPointF anchors[3] = {QPointF(0, 0), QPointF(2, 0), QPointF(0, 1)};
    const QPointF moved[3] = {QPointF(1, 1), QPointF(5, 2), QPointF(0, 3)};
    t.set_anchors(3, anchors);
    ASSERT_TRUE(t.is_valid());
    EXPECT_EQ(t.inq_kind(), 3);
    t.move_anchors(3, moved);
    ZMatrix33 m = t.inq_matrix();
    for (int i = 0; i < 3; ++i) {
        ZDoublePoint p = m.apply_to_point(ZDoublePoint(anchors[i].x(), anchors[i].y()));
        EXPECT_NEAR(p.x, moved[i].x(), 1e-12);
        EXPECT_NEAR(p.y, moved[i].y(), 1e-12);
    }
    // The last row shows that the map is affine, so points need no division by a third coordinate,
    // unlike with four anchors.
    EXPECT_EQ(m.inq_row(2), ZVector3(0, 0, 1));
}

TEST(ZAffineTransformTest, ThreeAnchorsOnALineAreNotValid)
{
    ZAffineTransform t;
    t.set_anchors(QPointF(0, 0), QPointF(1, 1), QPointF(2, 2));
    EXPECT_FALSE(t.is_valid());
    // Moving an anchor of an invalid set does not change the matrix.
    t.move_anchors(QPointF(5, 5));
    EXPECT_EQ(t.inq_matrix(), ZMatrix33(ZMatrixIdentity));
}

TEST(ZAffineTransformTest, FourAnchorsGiveAProjectiveMap)
{
    ZAffineTransform t;
    t.set_anchors(QPointF(0, 0), QPointF(1, 0), QPointF(1, 1), QPointF(0, 1));
    t.move_anchors(QPointF(0, 0), QPointF(2, 0), QPointF(2, 2), QPointF(0, 2));
    // A projective matrix is fixed only up to a factor; the expected values have 1 in the last
    // element.
    expect_matrix(t.inq_matrix(), {2, 0, 0, 0, 2, 0, 0, 0, 1});

    // A true perspective: each anchor lands on its moved point.
    const QPointF moved[4] = {QPointF(0, 0), QPointF(3, 0.5), QPointF(2.5, 2), QPointF(-0.5, 1.5)};
    t.move_anchors(moved[0], moved[1], moved[2], moved[3]);
    ZMatrix33 m = t.inq_matrix();
    for (int i = 0; i < 4; ++i) {
        // The product is homogeneous: the point is (h.x / h.z, h.y / h.z), and h.z need not be 1
        // here.
        ZVector3 h = m * ZVector3(t.inq_anchor(i).x(), t.inq_anchor(i).y(), 1.0);
        EXPECT_NEAR(h.x / h.z, moved[i].x(), 1e-9);
        EXPECT_NEAR(h.y / h.z, moved[i].y(), 1e-9);
    }
}

TEST(ZAffineTransformTest, UnlistedCountsAreReported)
{
    RecordingErrorOutput errors;
    ZAffineTransform t;
    const QPointF points[4] = {QPointF(0, 0), QPointF(1, 0), QPointF(1, 1), QPointF(0, 1)};
    // Four anchors work through the overload with four points, but the counted form reports 4 as
    // an error, as it does 0 in the next line. The transform stays at kind 0.
    t.set_anchors(4, points);
    t.move_anchors(0, points);
    EXPECT_EQ(errors.count(), 2);
    EXPECT_EQ(t.inq_kind(), 0);
}
