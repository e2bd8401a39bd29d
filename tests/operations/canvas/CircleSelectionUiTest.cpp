/*
 * Checks the circle handle that edits a centre, a radius and an optional softness on the canvas.
 * The fixture ties one test operation, a canvas and an editor with its own queue together: a drag
 * on the circle sends changes to the editor, which carries them out on its thread. The circle
 * itself keeps its old geometry until update_geometry is called and, when that call comes from the
 * editor thread, until the GUI thread has processed its events. The tests therefore read the
 * editor's log for what was asked, and call settle() before they look at parameter values.
 */
#include "operations/canvas/CircleSelectionUi.h"

#include "operations/canvas/CircleDeleter.h"
#include "tests/operations/canvas/support/CanvasTestSupport.h"

#include <QApplication>
#include <QGraphicsSceneMouseEvent>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace {

// Only records the index it is given, so a press on the trash can shows up without any circle
// being removed.
class RecordingDeleter : public CircleDeleter {
public:
    void delete_circle(int index) override { deleted.append(index); }
    QList<int> deleted;
};

// The members are destroyed in reverse order: editor first, then the canvas with the circles still
// on it, and net last. The circles point at parameters of an operation in net, so net has to stay
// declared first.
class CircleSelectionUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_canvas_test_kinds();
        op = static_cast<TestCircleOp*>(net.add_operation(MetaTestCircleOp::type_id, 1, 0, nullptr));
        ASSERT_NE(op, nullptr);
        canvas.top->set_editor(&editor);
        // Starts the undo count at zero, so that a test counts only the edits it makes itself.
        net.clear_undo_stack();
    }

    // Radius 50 pixels of the 600-pixel width, centre (300, 200).
    void set_radius_pixels(double pixels)
    {
        // The parameter holds a percentage of the width: 50 pixels become 50 * 100 / 600 = 8.333.
        // That is rounded to float, which is why radii are compared with a tolerance.
        op->radius.set_value(float(pixels * 100.0 / 600.0));
    }

    CircleSelectionUi* make_circle(bool whole_disc, bool with_softness, CircleDeleter* deleter = nullptr)
    {
        // The circle is a child of canvas.top, which deletes it with the canvas; a test may also
        // hold it in a unique_ptr, as an item deleted earlier leaves its parent. The 7 is the
        // index the deleter gets back.
        return new CircleSelectionUi(canvas.top, &op->centre, &op->radius, with_softness ? &op->softness : nullptr,
                                     op->reference, 7, deleter, whole_disc, true);
    }

    // The order matters: the editor's queue has to be empty before the events are processed, or a
    // geometry update it posts later would still be waiting when the test goes on.
    void settle()
    {
        editor.wait_idle();
        QApplication::processEvents();
    }

    OperationNet net{"Circles", 1};
    CanvasScene canvas;
    QueueEditor editor{&net};
    TestCircleOp* op = nullptr;
};

TEST_F(CircleSelectionUiTest, RingToleranceIsATenthOfTheRadiusAtLeastThree)
{
    // Radius, then expected tolerance in pixels: a tenth of 20 is 2 and is raised to 3, while 120
    // gives 12.
    const double cases[][2] = {{20, 3}, {50, 5}, {10, 3}, {120, 12}};
    for (const auto& c : cases) {
        set_radius_pixels(c[0]);
        std::unique_ptr<CircleSelectionUi> circle(make_circle(true, true));
        EXPECT_NEAR(circle->inq_radius(), c[0], 1e-4);
        EXPECT_NEAR(circle->inq_ring_tolerance(), c[1], 1e-4) << c[0];
    }
}

TEST_F(CircleSelectionUiTest, HitTestPrefersTheOuterRing)
{
    set_radius_pixels(50);
    op->softness.set_value(0.5f);
    std::unique_ptr<CircleSelectionUi> circle(make_circle(true, true));
    // The inner ring lies at radius * (1 - softness), here 50 * 0.5.
    EXPECT_NEAR(circle->inq_inner_radius(), 25, 1e-4);
    EXPECT_EQ(circle->pos(), QPointF(300, 200));
    // With a tolerance of 5, the distances 47 and 53 count as the outer ring at 50 and 27 as the
    // inner ring at 25; 10 and 0 are near neither ring and mean a move.
    const struct {
        double dx;
        CircleSelectionUi::Part part;
    } cases[] = {{47, CircleSelectionUi::PART_RADIUS},  {-53, CircleSelectionUi::PART_RADIUS},
                 {27, CircleSelectionUi::PART_SOFTNESS}, {10, CircleSelectionUi::PART_MOVE},
                 {0, CircleSelectionUi::PART_MOVE}};
    for (const auto& c : cases)
        EXPECT_EQ(circle->hit_test(QPointF(300 + c.dx, 200)), c.part) << c.dx;

    // Rings that overlap: a small circle whose inner ring lies within the
    // outer ring's tolerance.
    set_radius_pixels(20);
    // The inner ring is now at 20 * 0.9 = 18 and the tolerance is 3. A point 18 from the centre is
    // exactly on the inner ring and 2 from the outer one, and the outer one must win.
    op->softness.set_value(0.1f);
    circle->update_geometry();
    EXPECT_EQ(circle->hit_test(QPointF(318, 200)), CircleSelectionUi::PART_RADIUS);
    // Without a softness parameter there is no inner ring.
    std::unique_ptr<CircleSelectionUi> ring(make_circle(false, false));
    EXPECT_EQ(ring->inq_inner_radius(), 0.0);
    EXPECT_EQ(ring->hit_test(QPointF(318, 200)), CircleSelectionUi::PART_RADIUS);
    EXPECT_EQ(ring->hit_test(QPointF(301, 200)), CircleSelectionUi::PART_MOVE);
}

TEST_F(CircleSelectionUiTest, AffectedRectCoversTheCircleAndOnePixel)
{
    set_radius_pixels(30);
    op->centre.set_value(100.5, 50.25);
    std::unique_ptr<CircleSelectionUi> circle(make_circle(true, false));
    // reach 31: corner trunc(69.5), trunc(19.25); side 62.
    EXPECT_EQ(circle->inq_affected_rect(), ZIntRect(ZIntPoint(69, 19), 62, 62));
    // In item coordinates the centre is the origin, so this rectangle is not truncated to whole
    // pixels as the affected one is.
    EXPECT_EQ(circle->boundingRect(), QRectF(-31, -31, 62, 62));
}

TEST_F(CircleSelectionUiTest, RadiusDragIsAPercentOfTheReferenceWidth)
{
    set_radius_pixels(50);
    CircleSelectionUi* circle = make_circle(true, false);
    // 30 pixels from the centre of a 600-pixel-wide picture: 5 per cent.
    canvas.press(QPointF(350, 200));
    EXPECT_EQ(circle->inq_part(), CircleSelectionUi::PART_RADIUS);
    canvas.move(QPointF(330, 200));
    canvas.release(QPointF(330, 200));
    // One move sends one request; the release at the same place adds none.
    EXPECT_EQ(editor.take_log(), QStringList({"float 5"}));
    settle();
    EXPECT_EQ(op->radius.inq_value(), 5.0f);
    EXPECT_EQ(net.inq_undo_stack()->count(), 1);
    // The owner refreshes the circle after the change.
    circle->update_geometry();
    EXPECT_NEAR(circle->inq_radius(), 30, 1e-4);
}

TEST_F(CircleSelectionUiTest, SoftnessDragIsHeldBetweenATenthAndNineTenths)
{
    set_radius_pixels(50);
    op->softness.set_value(0.5f);
    CircleSelectionUi* circle = make_circle(true, true);
    canvas.press(QPointF(325, 200));
    EXPECT_EQ(circle->inq_part(), CircleSelectionUi::PART_SOFTNESS);
    canvas.move(QPointF(302, 200)); // 1 - 2/50 = 0.96: held at 0.9
    canvas.move(QPointF(310, 200)); // 0.8
    // 1 - 70/50 is -0.4, which is raised to the lower limit.
    canvas.move(QPointF(370, 200)); // beyond the edge: 0.1
    canvas.release(QPointF(370, 200));
    // Each move sends its own value, already held within the limits, and the last one is what the
    // parameter keeps.
    EXPECT_EQ(editor.take_log(), QStringList({"float 0.9", "float 0.8", "float 0.1"}));
    settle();
    EXPECT_EQ(op->softness.inq_value(), 0.1f);
}

TEST_F(CircleSelectionUiTest, MoveDragPutsTheCentreAtThePointer)
{
    set_radius_pixels(50);
    CircleSelectionUi* circle = make_circle(true, true);
    canvas.press(QPointF(310, 205));
    EXPECT_EQ(circle->inq_part(), CircleSelectionUi::PART_MOVE);
    canvas.move(QPointF(201, 150));
    canvas.release(QPointF(201, 150));
    settle();
    // The press was 10 right of and 5 below the centre; that offset is dropped, so the centre
    // lands exactly on the pointer.
    EXPECT_EQ(op->centre.inq_value(), QPointF(201, 150));
    // Not moved until the owner passes the change on.
    EXPECT_EQ(circle->pos(), QPointF(300, 200));
}

TEST_F(CircleSelectionUiTest, EditorThreadGeometryArrivesThroughTheGuiThread)
{
    set_radius_pixels(50);
    CircleSelectionUi* circle = make_circle(true, false);
    // Runs on the editor's thread. It refers to locals of the test, so the wait_idle() below must
    // come before they go out of scope.
    editor.post([&] {
        net.set_parameter(&op->centre, 120.0, 80.0, false);
        net.set_parameter(&op->radius, 10.0f);
        circle->update_geometry();
    });
    editor.wait_idle();
    // The parameters have changed by now, but the item must still show the old values because no
    // GUI event has been processed.
    EXPECT_EQ(circle->pos(), QPointF(300, 200));
    EXPECT_NEAR(circle->inq_radius(), 50, 1e-4);
    QApplication::processEvents();
    EXPECT_EQ(circle->pos(), QPointF(120, 80));
    // 10 per cent of the 600-pixel width.
    EXPECT_NEAR(circle->inq_radius(), 60, 1e-4);
}

TEST_F(CircleSelectionUiTest, RingShapeLetsPressesInsideFallThrough)
{
    set_radius_pixels(50);
    CircleSelectionUi* ring = make_circle(false, false);
    // The ring's shape is a band of 5 pixels either side of radius 50, in item coordinates: 40
    // lies outside it and 48 inside.
    EXPECT_FALSE(ring->shape().contains(QPointF(0, 0)));
    EXPECT_FALSE(ring->shape().contains(QPointF(40, 0)));
    EXPECT_TRUE(ring->shape().contains(QPointF(48, 0)));
    canvas.press(QPointF(300, 200));
    EXPECT_NE(canvas.scene.mouseGrabberItem(), ring);
    // The press never reached the ring, so no part was chosen.
    EXPECT_EQ(ring->inq_part(), CircleSelectionUi::PART_NONE);
    canvas.release(QPointF(300, 200));
    canvas.press(QPointF(348, 200));
    EXPECT_EQ(canvas.scene.mouseGrabberItem(), ring);
    EXPECT_EQ(ring->inq_part(), CircleSelectionUi::PART_RADIUS);
    canvas.release(QPointF(348, 200));
}

TEST_F(CircleSelectionUiTest, TrashCanKeepsItsScreenSizeAndDeletes)
{
    set_radius_pixels(50);
    RecordingDeleter deleter;
    CircleSelectionUi* circle = make_circle(true, false, &deleter);
    for (double zoom : {1.0, 2.0, 0.5}) {
        SCOPED_TRACE(zoom);
        canvas.view.setTransform(QTransform::fromScale(zoom, zoom));
        // The rectangles are in item units, so at zoom 0.5 the icon is 32 units wide; multiplying
        // by the zoom gives screen pixels again.
        QRectF icon;
        QRectF frame;
        ASSERT_TRUE(circle->trash_can_rects(icon, frame));
        // Sixteen screen pixels, the frame two more on every side.
        EXPECT_NEAR(icon.width() * zoom, 16, 1e-6);
        EXPECT_NEAR(frame.width() * zoom, 20, 1e-6);
        EXPECT_NEAR((icon.left() - frame.left()) * zoom, 2, 1e-6);
        // Just above and left of the circle's square.
        EXPECT_NEAR(icon.right(), -50, 1e-6);
        EXPECT_NEAR(icon.bottom(), -50, 1e-6);
        // The scene finds items by their bounding rectangle and shape, so a frame outside either
        // could not be pressed.
        EXPECT_TRUE(circle->boundingRect().contains(frame));
        EXPECT_TRUE(circle->shape().contains(frame.center()));
    }
    // Back to scale 1 before the rectangles are asked for again, as those from the last zoom are
    // twice as large.
    canvas.view.setTransform(QTransform());
    QRectF icon;
    QRectF frame;
    circle->trash_can_rects(icon, frame);
    canvas.press(circle->mapToScene(frame.center()));
    canvas.release(circle->mapToScene(frame.center()));
    EXPECT_EQ(deleter.deleted, QList<int>({7}));
    // The press on the trash can must not start a drag of the circle as well.
    EXPECT_TRUE(editor.take_log().isEmpty());
}

TEST_F(CircleSelectionUiTest, HoverShowsTheCursorOfThePart)
{
    set_radius_pixels(50);
    op->softness.set_value(0.5f);
    CircleSelectionUi* circle = make_circle(true, true);
    // The diagonal points are 35.4 off in x and y, about 50.06 from the centre and so on the outer
    // ring. As y grows downwards, the lower right one needs the cursor that runs from top left to
    // bottom right.
    const struct {
        QPointF at;
        Qt::CursorShape cursor;
        CircleSelectionUi::Part part;
    } cases[] = {
        {{350, 200}, Qt::SizeHorCursor, CircleSelectionUi::PART_RADIUS},
        {{300, 250}, Qt::SizeVerCursor, CircleSelectionUi::PART_RADIUS},
        {{300, 150}, Qt::SizeVerCursor, CircleSelectionUi::PART_RADIUS},
        {{335.4, 235.4}, Qt::SizeFDiagCursor, CircleSelectionUi::PART_RADIUS},
        {{264.6, 235.4}, Qt::SizeBDiagCursor, CircleSelectionUi::PART_RADIUS},
        {{275, 200}, Qt::SizeHorCursor, CircleSelectionUi::PART_SOFTNESS},
        {{305, 200}, Qt::SizeAllCursor, CircleSelectionUi::PART_MOVE},
    };
    for (const auto& c : cases) {
        // No button is held, so the part and the cursor come from hovering alone.
        canvas.move(c.at, false);
        EXPECT_EQ(circle->inq_part(), c.part) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(circle->cursor().shape(), c.cursor) << c.at.x() << "," << c.at.y();
    }
}

} // namespace
