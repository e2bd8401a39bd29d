#include "operations/canvas/MoveRotateScalePMO.h"

#include "operations/core/net/OperationNet.h"
#include "tests/operations/canvas/support/FrameTestSupport.h"

#include <QUndoStack>

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double degree = pi / 180.0;

class MoveRotateScalePMOTest : public ::testing::Test {
protected:
    void SetUp() override { op = add_frame_op(net, 100, 100); }

    // A width x height frame at angle 0 about c.
    void put_frame(const QPointF& c, double w, double h)
    {
        op->put_corners(c + QPointF(-w / 2, -h / 2), c + QPointF(w / 2, -h / 2), c + QPointF(w / 2, h / 2),
                        c + QPointF(-w / 2, h / 2));
    }

    int undo_count() const { return net.inq_undo_stack()->count(); }

    OperationNet net{"Frame", 1};
    TestFrameOp* op = nullptr;
};

void expect_point(const QPointF& actual, const QPointF& expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
}

TEST_F(MoveRotateScalePMOTest, CornersGiveFrameAndWriteBackUnchanged)
{
    struct Case {
        QPointF c[4];
        double angle, width, height;
        QPointF centre;
    };
    const Case cases[] = {
        {{{0, 0}, {4, 0}, {4, 2}, {0, 2}}, 0.0, 4.0, 2.0, {2, 1}},
        {{{0, 0}, {0, 4}, {-2, 4}, {-2, 0}}, pi / 2, 4.0, 2.0, {-1, 2}},
        // Coinciding corners 0 and 1: no width, angle atan2(0, 0) = 0.
        {{{5, 5}, {5, 5}, {5, 9}, {5, 9}}, 0.0, 0.0, 4.0, {5, 7}},
    };
    for (const Case& c : cases) {
        op->put_corners(c.c[0], c.c[1], c.c[2], c.c[3]);
        EXPECT_NEAR(op->inq_angle(), c.angle, 1e-12);
        EXPECT_NEAR(op->inq_width(), c.width, 1e-12);
        EXPECT_NEAR(op->inq_height(), c.height, 1e-12);
        expect_point(op->inq_centre(), c.centre);
        EXPECT_EQ(op->inq_size(), QSizeF(c.width, c.height));
    }
    op->put_corners({0, 0}, {4, 0}, {4, 2}, {0, 2});
    const int before = undo_count();
    op->write_corners(QStringLiteral("Fixup"));
    expect_point(op->corner(0), {0, 0});
    expect_point(op->corner(1), {4, 0});
    expect_point(op->corner(2), {4, 2});
    expect_point(op->corner(3), {0, 2});
    // One group, recorded although nothing changed, of all four corners.
    ASSERT_EQ(undo_count(), before + 1);
    EXPECT_EQ(net.inq_undo_stack()->text(before), "Fixup");
    EXPECT_EQ(net.inq_undo_stack()->command(before)->childCount(), 4);
}

TEST_F(MoveRotateScalePMOTest, WritingRebuildsTheFrameOnceFromTheCorners)
{
    put_frame({50, 50}, 10, 10);
    op->n_frame_changes = 0;
    op->set_angle(-pi / 2);
    // Four corner changes, one rebuild at the end; the angle is read back
    // from the corners, so -90 degrees held as 270 comes back as -90.
    EXPECT_EQ(op->n_frame_changes, 1);
    EXPECT_NEAR(op->inq_angle(), -pi / 2, 1e-12);
    expect_point(op->corner(0), {45, 55});
    expect_point(op->corner(1), {45, 45});
    EXPECT_EQ(net.inq_undo_stack()->text(undo_count() - 1), "Rotate Widget");

    net.undo();
    EXPECT_NEAR(op->inq_angle(), 0.0, 1e-12);
    expect_point(op->corner(0), {45, 45});
}

TEST_F(MoveRotateScalePMOTest, SettersWriteUnderTheirOwnNames)
{
    put_frame({50, 50}, 10, 10);
    op->set_centre({40, 30});
    op->set_width(20);
    op->set_height(6);
    op->set_size(8, 4);
    QUndoStack* stack = net.inq_undo_stack();
    ASSERT_EQ(stack->count(), 4);
    EXPECT_EQ(stack->text(0), "Set center");
    EXPECT_EQ(stack->text(1), "Set width");
    EXPECT_EQ(stack->text(2), "Set height");
    EXPECT_EQ(stack->text(3), "Set size");
    expect_point(op->corner(0), {36, 28});
    expect_point(op->corner(2), {44, 32});
}

TEST_F(MoveRotateScalePMOTest, AspectRatioKeepsTheAreaAndFitsTheInput)
{
    put_frame({50, 50}, 4, 4);
    op->set_aspect_ratio(2, 1, 1);
    EXPECT_NEAR(op->inq_width(), 4 * std::sqrt(2.0), 1e-9);
    EXPECT_NEAR(op->inq_height(), 2 * std::sqrt(2.0), 1e-9);
    EXPECT_EQ(net.inq_undo_stack()->text(undo_count() - 1), "Fix Aspect Ratio");

    // Mode 0 only stores the ratio.
    const int before = undo_count();
    op->set_aspect_ratio(3, 1, 0);
    EXPECT_EQ(undo_count(), before);
    EXPECT_EQ(op->inq_aspect_mode(), 0);
    EXPECT_NEAR(op->inq_width(), 4 * std::sqrt(2.0), 1e-9);

    // Too wide for the room left of the centre: shrunk about the centre.
    put_frame({10, 50}, 40, 40);
    op->set_aspect_ratio(1, 1, 1);
    EXPECT_NEAR(op->inq_width(), 20.0, 1e-9);
    EXPECT_NEAR(op->inq_height(), 20.0, 1e-9);
    expect_point(op->inq_centre(), {10, 50});
}

TEST_F(MoveRotateScalePMOTest, AspectRatioNeverDividesByZero)
{
    struct Case {
        QPointF centre;
        double aw, ah;
    };
    const Case cases[] = {
        {{50, 50}, 0.0, 0.0},        // an empty text gives no sides
        {{0, 50}, 2.0, 1.0},         // centre on the left edge
        {{100, 100}, 1.0, 3.0},      // centre on the far corner
        {{-20, 130}, 1.0, 1.0},      // centre outside the input
        {{50, 50}, std::nan(""), 1}, // no number at all
    };
    for (const Case& c : cases) {
        put_frame(c.centre, 10, 10);
        op->set_aspect_ratio(c.aw, c.ah, 1);
        EXPECT_TRUE(std::isfinite(op->inq_width())) << c.centre.x();
        EXPECT_TRUE(std::isfinite(op->inq_height())) << c.centre.x();
        EXPECT_GE(op->inq_aspect_width(), 1.0);
        EXPECT_GE(op->inq_aspect_height(), 1.0);
        const QPointF centre = op->inq_centre();
        EXPECT_TRUE(centre.x() > 0 && centre.x() < 100 && centre.y() > 0 && centre.y() < 100);
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(std::isfinite(op->corner(i).x()) && std::isfinite(op->corner(i).y()));
    }
}

TEST_F(MoveRotateScalePMOTest, ConstrainAspectRatioByHandleSigns)
{
    op->set_aspect_ratio(2, 1, 0);
    double dw = 1, dh = 1;
    op->constrain_aspect_ratio(dw, dh, true);
    EXPECT_NEAR(dw, std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(dh, std::sqrt(0.5), 1e-12);
    dw = -2, dh = 8;
    op->constrain_aspect_ratio(dw, dh, false);
    EXPECT_NEAR(dw, -std::sqrt(2.0) * 4, 1e-12);
    EXPECT_NEAR(dh, std::sqrt(0.5) * 4, 1e-12);
    dw = 1, dh = 1;
    op->constrain_aspect_ratio(dw, dh, false);
    EXPECT_EQ(dw, 0.0);
    EXPECT_EQ(dh, 0.0);
}

TEST_F(MoveRotateScalePMOTest, ScaleHandlesWithAndWithoutAspect)
{
    put_frame({50, 50}, 20, 10);
    op->set_aspect_ratio(2, 1, 2);
    // Corner 2 outward by (1, 1): width + sqrt 2, height + sqrt 0.5; the
    // centre follows half the constrained movement.
    op->scale_frame_by(1, 1, true, 2);
    EXPECT_NEAR(op->inq_width(), 20 + std::sqrt(2.0), 1e-9);
    EXPECT_NEAR(op->inq_height(), 10 + std::sqrt(0.5), 1e-9);
    expect_point(op->inq_centre(), {50 + std::sqrt(2.0) / 2, 50 + std::sqrt(0.5) / 2}, 1e-9);
    EXPECT_EQ(net.inq_undo_stack()->text(undo_count() - 1), "Scale Widget");

    // Corner 1 needs opposite signs: (+1, +1) changes nothing.
    put_frame({50, 50}, 20, 10);
    op->scale_frame_by(1, 1, true, 1);
    EXPECT_NEAR(op->inq_width(), 20, 1e-9);
    EXPECT_NEAR(op->inq_height(), 10, 1e-9);

    // Mode 2 leaves the edges free: edge 1 across by 4.
    op->scale_frame_by(4, 3, false, 1);
    EXPECT_NEAR(op->inq_width(), 24, 1e-9);
    EXPECT_NEAR(op->inq_height(), 10, 1e-9);
    expect_point(op->inq_centre(), {52, 50}, 1e-9);

    // Mode 1 holds edges too: edge 2 up by 2 brings 4 across, shared.
    put_frame({50, 50}, 20, 10);
    op->set_aspect_ratio(2, 1, 1);
    put_frame({50, 50}, 20, 10);
    op->scale_frame_by(0, 2, false, 2);
    EXPECT_NEAR(op->inq_width(), 24, 1e-9);
    EXPECT_NEAR(op->inq_height(), 12, 1e-9);
    expect_point(op->inq_centre(), {50, 51}, 1e-9);

    // Dragged across the opposite side, the frame grows again.
    op->set_aspect_ratio(1, 1, 0);
    put_frame({50, 50}, 20, 10);
    op->scale_frame_by(-30, 0, false, 1);
    EXPECT_NEAR(op->inq_width(), 10, 1e-9);
}

TEST_F(MoveRotateScalePMOTest, ScaleStaysInsideTheInput)
{
    // Free: cut to the input.
    put_frame({90, 50}, 10, 10);
    op->scale_frame_by(20, 0, false, 1);
    EXPECT_NEAR(op->inq_width(), 15, 1e-9);
    expect_point(op->inq_centre(), {92.5, 50}, 1e-9);

    // Aspect held: the step is refused but still written.
    op->set_aspect_ratio(1, 1, 1);
    put_frame({90, 50}, 10, 10);
    const int before = undo_count();
    op->scale_frame_by(20, 20, true, 2);
    EXPECT_NEAR(op->inq_width(), 10, 1e-9);
    expect_point(op->inq_centre(), {90, 50}, 1e-9);
    EXPECT_EQ(undo_count(), before + 1);

    // Not limited: anything goes.
    op->set_aspect_ratio(1, 1, 0);
    op->limited = false;
    put_frame({90, 50}, 10, 10);
    op->scale_frame_by(20, 0, false, 1);
    EXPECT_NEAR(op->inq_width(), 30, 1e-9);
}

TEST_F(MoveRotateScalePMOTest, SmallSizeStopsAtOnePixel)
{
    op->small_size = false;
    put_frame({50, 50}, 4, 4);
    op->scale_frame_by(-10, -10, true, 2);
    // The drag crosses the opposite side, 6 x 6, inside: allowed.
    EXPECT_NEAR(op->inq_width(), 6, 1e-9);
    op->scale_frame_by(-5.5, 0, false, 1);
    EXPECT_NEAR(op->inq_width(), 1, 1e-9);
    op->small_size = true;
    put_frame({50, 50}, 4, 4);
    op->scale_frame_by(-3.5, 0, false, 1);
    EXPECT_NEAR(op->inq_width(), 0.5, 1e-9);
}

TEST_F(MoveRotateScalePMOTest, MoveStopsAtTheInputEdges)
{
    put_frame({5, 5}, 10, 10);
    op->move_frame_by(-20, 0);
    expect_point(op->inq_centre(), {5, 5});
    EXPECT_EQ(net.inq_undo_stack()->text(undo_count() - 1), "Move Widget");
    op->move_frame_by(200, 30);
    expect_point(op->inq_centre(), {95, 35});

    // Reversed: against the pointer.
    op->reversed = true;
    op->move_frame_by(10, 10);
    expect_point(op->inq_centre(), {85, 25});
    op->reversed = false;

    // Larger than the input across: the centre keeps its x and still moves
    // up and down within the room it has.
    put_frame({50, 50}, 140, 20);
    op->move_frame_by(-30, -50);
    expect_point(op->inq_centre(), {50, 10});
    // Larger both ways: it stays where it is instead of jumping to (0, 0).
    put_frame({60, 40}, 300, 300);
    op->move_frame_by(5, 5);
    expect_point(op->inq_centre(), {60, 40});

    op->limited = false;
    op->move_frame_by(-100, 0);
    expect_point(op->inq_centre(), {-40, 40});
}

TEST_F(MoveRotateScalePMOTest, RotateSnapsToFifteenDegreesWithShiftAlone)
{
    struct Case {
        double pointer_degrees;
        Qt::KeyboardModifiers modifiers;
        double written_degrees;
    };
    const Case cases[] = {
        {20, Qt::ShiftModifier, 15},
        {29, Qt::ShiftModifier, 15},
        {-20, Qt::ShiftModifier, -15},
        {20, Qt::ShiftModifier | Qt::ControlModifier, 20},
        {20, Qt::NoModifier, 20},
        {100, Qt::ShiftModifier, 90},
    };
    const QPointF pivot(50, 50);
    for (const Case& c : cases) {
        put_frame(pivot, 20, 10);
        const double a = c.pointer_degrees * degree;
        op->rotate_frame_to(0.0, pivot + QPointF(10 * std::cos(a), 10 * std::sin(a)), pivot, c.modifiers);
        EXPECT_NEAR(op->inq_angle(), c.written_degrees * degree, 1e-9) << c.pointer_degrees;
        EXPECT_EQ(net.inq_undo_stack()->text(undo_count() - 1), "Rotate Widget");
    }
    // The grab offset carries the frame's angle at the press; reversed turns
    // against the pointer.
    put_frame(pivot, 20, 10);
    op->reversed = true;
    op->rotate_frame_to(30 * degree, pivot + QPointF(0, 10), pivot, Qt::NoModifier);
    EXPECT_NEAR(op->inq_angle(), -60 * degree, 1e-9);
}

TEST_F(MoveRotateScalePMOTest, OtherParametersLeaveTheFrameAlone)
{
    put_frame({50, 50}, 20, 10);
    op->n_frame_changes = 0;
    net.set_parameter(&op->opacity, 0.5f);
    EXPECT_EQ(op->n_frame_changes, 0);
    net.set_parameter(&op->top_right, 70, 60, false);
    EXPECT_EQ(op->n_frame_changes, 1);
    expect_point(op->inq_centre(), {55, 52.5});
}

TEST(MoveRotateScaleFunctions, VectorsTurnAndMeasure)
{
    EXPECT_DOUBLE_EQ(point_length(QPointF(3, 4)), 5.0);
    EXPECT_DOUBLE_EQ(vector_angle(QPointF(0, 2)), pi / 2);
    const QPointF r = rotate_vector(pi / 2, QPointF(1, 0));
    EXPECT_NEAR(r.x(), 0.0, 1e-15);
    EXPECT_NEAR(r.y(), 1.0, 1e-15);
}

} // namespace
