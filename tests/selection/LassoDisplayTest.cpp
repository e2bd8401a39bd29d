// The lasso display's events and slots: what a drawing, a line drag, a
// trashcan, the separating slider and inversion do to its parts, which
// requests reach the method, the hints and the cursors.
#include "selection/LassoGeometry.h"
#include "selection/LassoMethod.h"
#include "selection/ZGeneralPixelMapSegmenter.h"
#include "tests/selection/support/LassoDisplayTestSupport.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

namespace {

// Keeps the order of sending and any repeats, so callers can check the first request as well as
// whether a kind was sent at all.
QVector<SelectionRequest::Kind> kinds_of(const std::vector<SelectionRequest>& requests)
{
    QVector<SelectionRequest::Kind> kinds;
    for (const SelectionRequest& r : requests)
        kinds << r.kind;
    return kinds;
}

// Spelled out here instead of taken from the display, so a change of the text shows up. The slot
// names carry the leading 1 that Qt's SLOT() macro adds, and both name slots of the display.
const QString separating_text = QStringLiteral(
    "<meta dontcount><center><img src=\":/Orvenna/Resources/adjust_selection.png\"></center>Use this "
    "<b>slider</b> to move the lines apart or <b>drag</b> either line for precise adjustments.<meta slider "
    "init_value=40 move_slot=1update_separating(int) release_slot=1finish_separating(int) >");

TEST(LassoDisplayTest, HintTextsAsTheUserSeesThem)
{
    EXPECT_EQ(LassoDisplay::start_hint(), QStringLiteral("Backspace erases the last part of the lasso, while drawing it"));
    EXPECT_EQ(LassoDisplay::erase_hint(),
              QStringLiteral("Backspace only works while the mouse button is down and you are <b>drawing</b>"));
    EXPECT_EQ(LassoDisplay::drop_hint(),
              QStringLiteral("Drag around the edge of an area to select it.  <center><img "
                             "src=\":/Orvenna/Resources/example_lasso.png\"></center> "));
    EXPECT_EQ(LassoDisplay::drag_length_hint(),
              QStringLiteral("Change the length of lasso moved by dragging with the mouse (shown in <font "
                             "color=blue>blue</font>) using '[' and ']' "));
    EXPECT_EQ(LassoDisplay::separating_hint(), separating_text);
}

TEST(LassoDisplayTest, ClickWithoutMovementLeavesNoPart)
{
    DisplayNet n;
    ASSERT_NE(n.display, nullptr);
    // Press and release at the same point give the start hint and then the drop hint. The start
    // command is sent although no lasso comes of it, and no mask update follows.
    n.display->press(QPointF(100, 100));
    n.display->release(QPointF(100, 100));
    EXPECT_TRUE(n.display->inq_parts().isEmpty());
    EXPECT_EQ(n.display->inq_state(), 0);
    EXPECT_EQ(n.hints.texts(), (QStringList{LassoDisplay::start_hint(), LassoDisplay::drop_hint()}));
    for (const HintLog::Hint& h : n.hints.hints) {
        EXPECT_TRUE(h.along_bottom);
        EXPECT_EQ(h.caller, nullptr);
    }
    EXPECT_EQ(kinds_of(n.take_requests()), QVector<SelectionRequest::Kind>{SelectionRequest::start_command});
}

TEST(LassoDisplayTest, QualifyingLassoAddsABandAndACorePart)
{
    struct Case {
        bool adding;
        bool replace;
        LassoPartKind core;
        // 2 when the second lasso takes the place of the first, 4 when both keep their band and
        // core.
        int parts_after_two;
    };
    const Case cases[] = {{true, true, lasso_inside, 2},
                          {false, true, lasso_outside, 2},
                          {true, false, lasso_inside, 4},
                          {false, false, lasso_outside, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "adding " << c.adding << ", replace " << c.replace);
        DisplayNet n;
        // The segmenter's lasso mode reaches the display.
        n.s.op->set_lasso_mode(c.adding, c.replace);
        ASSERT_EQ(n.display->is_adding(), c.adding);
        ASSERT_EQ(n.display->is_replace(), c.replace);
        // Empties the list of sent requests, so that what setting the mode may have sent is not
        // mistaken for a request of the drawing.
        n.take_requests();

        n.draw(circle_points(QPointF(120, 150), 60, 30));
        ASSERT_EQ(n.display->inq_parts().size(), 2);
        EXPECT_EQ(n.display->inq_kinds(), (LassoKinds{lasso_band, c.core}));
        // The lines coincide until the slider moves; the mask waits for it.
        EXPECT_EQ(n.display->inq_parts()[0], n.display->inq_outline());
        EXPECT_EQ(n.display->inq_parts()[1], n.display->inq_outline());
        EXPECT_FALSE(kinds_of(n.take_requests()).contains(SelectionRequest::update_mask));
        ASSERT_FALSE(n.hints.hints.empty());
        EXPECT_EQ(n.hints.hints.back().text, separating_text);
        // The separating hint names slots to be called by the slider, so it carries the display as
        // its caller. The hints of a mere click have none.
        EXPECT_EQ(n.hints.hints.back().caller, n.display);

        const QPolygonF first_outline = n.display->inq_outline();
        n.draw(circle_points(QPointF(280, 150), 50, 30));
        ASSERT_EQ(n.display->inq_parts().size(), c.parts_after_two);
        // Both sides are truth values: the first part is still the first lasso's outline exactly
        // when the mode does not replace.
        EXPECT_EQ(n.display->inq_parts().first() == first_outline, !c.replace);
        const QVector<SelectionRequest::Kind> sent = kinds_of(n.take_requests());
        EXPECT_EQ(sent.contains(SelectionRequest::revert), c.replace);
        // The start command has to come before the revert and the changes. It carries the parts as
        // they were, as the trashcan test shows, so it must be sent while they are still
        // unchanged.
        EXPECT_EQ(sent.first(), SelectionRequest::start_command);
    }
}

TEST(LassoDisplayTest, SliderRebuildsTheLastPairAsPreviewThenStep)
{
    DisplayNet n;
    n.draw(circle_points(QPointF(200, 150), 80, 40));
    const QPolygonF outline = n.display->inq_outline();
    n.take_requests();

    n.display->update_separating(40);
    // Both lines are offsets of the drawn outline, true giving the band outside it and false the
    // core inside it.
    EXPECT_EQ(n.display->inq_parts()[0], n.display->offset_line(outline, true, 40));
    EXPECT_EQ(n.display->inq_parts()[1], n.display->offset_line(outline, false, 40));
    std::vector<SelectionRequest> sent = n.take_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, SelectionRequest::update_mask);
    EXPECT_TRUE(sent[0].preview);
    EXPECT_FALSE(sent[0].finish);
    // The band is the outer line, so its bounding rectangle also covers the core and is enough for
    // the mask update.
    EXPECT_EQ(sent[0].area, polygon_int_rect(n.display->inq_parts()[0]));
    EXPECT_EQ(sent[0].parts, n.display->inq_parts());

    n.display->finish_separating(40);
    sent = n.take_requests();
    // Letting go of the slider sends the same kind of request as moving it, but with preview off
    // and finish on, which is what turns it into an undo step.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].preview);
    EXPECT_TRUE(sent[0].finish);

    // Carried out, the step is one "Change selection" with the core inside.
    n.display->request_start_command();
    // The drawing's start command was taken out by take_requests and not carried out, so a new one
    // is sent before the finishing request.
    n.display->finish_separating(40);
    const int index = n.s.undo_index();
    // The requests take effect here and not when they are sent, so the undo index read just before
    // is still the old one.
    n.run_requests();
    EXPECT_EQ(n.s.undo_index(), index + 1);
    EXPECT_EQ(n.s.net.inq_undo_stack()->text(index), QStringLiteral("Change selection"));
    EXPECT_EQ(n.s.mask_at(200, 150), 255);
    EXPECT_EQ(n.s.mask_at(10, 10), 0);
}

TEST(LassoDisplayTest, SliderWithoutALassoDoesNothing)
{
    DisplayNet n;
    n.display->update_separating(40);
    n.display->finish_separating(40);
    n.display->invert_selection();
    EXPECT_TRUE(n.take_requests().empty());
    EXPECT_FALSE(n.display->is_shown());
}

TEST(LassoDisplayTest, TrashcanRemovesItsOwnLassoOnly)
{
    DisplayNet n;
    n.s.op->set_lasso_mode(true, false);
    // The circles span 40 to 120, 160 to 240 and 280 to 360 and do not touch. Their parts come in
    // pairs of band and core: 0 and 1, 2 and 3, 4 and 5.
    for (double x : {80.0, 200.0, 320.0})
        n.draw(circle_points(QPointF(x, 150), 40, 30));
    ASSERT_EQ(n.display->inq_parts().size(), 6);
    for (int k = 0; k < 3; ++k)
        n.display->update_separating(10 + 10 * k);
    const LassoParts before = n.display->inq_parts();
    n.take_requests();

    QRectF icon;
    QRectF frame;
    // 2 is a part index, the band of the middle lasso, and not the number of the lasso. Deleting
    // it must take its core, part 3, along.
    n.display->trashcan_rects(icon, 2, frame);
    ASSERT_FALSE(frame.isEmpty());
    n.display->press(frame.center());
    n.display->release(frame.center());
    EXPECT_EQ(n.display->inq_parts(), (LassoParts{before[0], before[1], before[4], before[5]}));
    EXPECT_EQ(n.display->inq_state(), 0);
    const std::vector<SelectionRequest> sent = n.take_requests();
    // Two requests in total, so the release after the deletion adds nothing. The first still
    // carries the six old parts, and the second covers the removed band's rectangle, where the
    // mask has to be redone.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].kind, SelectionRequest::start_command);
    EXPECT_EQ(sent[0].parts, before);
    EXPECT_EQ(sent[1].kind, SelectionRequest::update_mask);
    EXPECT_EQ(sent[1].area, polygon_int_rect(before[2]));
    EXPECT_FALSE(sent[1].preview);
    EXPECT_TRUE(sent[1].finish);
}

TEST(LassoDisplayTest, LineDragSendsPreviewsAndOneStep)
{
    DisplayNet n;
    n.draw(circle_points(QPointF(200, 150), 80, 40));
    n.display->update_separating(40);
    const QPointF on_band = n.display->inq_parts()[0][5];
    n.take_requests();
    // Clears the hints of the drawing, so that the list checked below holds what the line drag
    // showed.
    n.hints.hints.clear();

    n.display->press(on_band);
    EXPECT_EQ(n.display->inq_state(), 2);
    n.display->drag(on_band + QPointF(-12, 3));
    n.display->release(on_band + QPointF(-12, 3));
    EXPECT_EQ(n.display->inq_state(), 0);
    EXPECT_EQ(n.hints.texts(), QStringList{LassoDisplay::drag_length_hint()});
    const std::vector<SelectionRequest> sent = n.take_requests();
    // The order is a start command, an update with an empty area that does not finish, a preview
    // with the area changed by the drag, and the finishing update over the band's whole rectangle.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].kind, SelectionRequest::start_command);
    EXPECT_EQ(sent[1].kind, SelectionRequest::update_mask);
    EXPECT_TRUE(sent[1].area.is_empty());
    EXPECT_FALSE(sent[1].finish);
    EXPECT_TRUE(sent[2].preview);
    EXPECT_FALSE(sent[2].area.is_empty());
    EXPECT_TRUE(sent[3].finish);
    EXPECT_EQ(sent[3].area, polygon_int_rect(n.display->inq_parts()[0]));
}

TEST(LassoDisplayTest, InvertingTwiceGivesTheKindsBack)
{
    DisplayNet n;
    n.s.op->set_lasso_mode(true, false);
    n.draw(circle_points(QPointF(100, 150), 50, 30));
    n.draw(circle_points(QPointF(280, 150), 50, 30));
    n.display->update_separating(40);
    const LassoKinds kinds = n.display->inq_kinds();
    n.take_requests();
    // The display's own inversion turns over the last lasso's core and leaves the first lasso
    // alone, unlike the segmenter's invert(), which swaps both cores in
    // MethodInversionSwapsEveryCoreOnBothSides.
    n.display->invert_selection();
    // Only the last lasso's core part.
    EXPECT_EQ(n.display->inq_kinds(), (LassoKinds{lasso_band, lasso_inside, lasso_band, lasso_outside}));
    const std::vector<SelectionRequest> sent = n.take_requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].kind, SelectionRequest::start_command);
    EXPECT_EQ(sent[1].area, polygon_int_rect(n.display->inq_parts()[2]));
    EXPECT_TRUE(sent[1].finish);
    n.display->invert_selection();
    EXPECT_EQ(n.display->inq_kinds(), kinds);
}

TEST(LassoDisplayTest, InvertingABorderLassoClosesItTheOtherWay)
{
    BareDisplay d(1000, 1000);
    // An arc from the left edge to the right one, closed over the top.
    QPolygonF path;
    // Thirteen points from x = 20 to x = 980. The height is 500 at both ends and 500 - 200 = 300
    // in the middle, at i = 6.
    for (int i = 0; i <= 12; ++i)
        path << QPointF(20 + 80 * i, 500 - 200 * std::sin(i / 12.0 * M_PI));
    d.display.load_path(path);
    d.display.release(path.last());
    ASSERT_EQ(d.display.inq_parts().size(), 2);
    ASSERT_TRUE(d.display.is_border_closed());
    d.display.set_separation(30);
    const QPolygonF upper = d.display.inq_outline();
    d.display.invert_selection();
    // For a lasso closed along the border the inversion changes the way round the border instead
    // of the core's kind. The lines are then rebuilt from the new outline with the same separation
    // of 30.
    EXPECT_TRUE(d.display.is_long_way());
    EXPECT_NE(d.display.inq_outline(), upper);
    // The core part now lies below the drawn arc, and keeps its kind.
    EXPECT_GT(d.display.inq_parts()[1].boundingRect().bottom(), 900);
    EXPECT_EQ(d.display.inq_kinds()[1], lasso_inside);
    EXPECT_EQ(d.display.inq_separation(), 30);
    d.display.invert_selection();
    // The second inversion must give the same points as the first outline, not just a similar
    // shape.
    EXPECT_EQ(d.display.inq_outline(), upper);
}

TEST(LassoDisplayTest, EraseLastOnlyHintsWhenIdleOrAtOnePoint)
{
    DisplayNet n;
    n.display->erase_last();
    n.display->press(QPointF(50, 50));
    // With a single point in the path there is nothing to take back: the point stays and the hint
    // is shown again.
    n.display->erase_last();
    EXPECT_EQ(n.display->inq_path().size(), 1);
    EXPECT_EQ(n.hints.texts(),
              (QStringList{LassoDisplay::erase_hint(), LassoDisplay::start_hint(), LassoDisplay::erase_hint()}));
    // The fixture's time is moved on by hand before the drag that has to add a point, so the
    // result does not depend on how fast the test runs.
    n.now += 60;
    n.display->drag(QPointF(80, 60));
    ASSERT_EQ(n.display->inq_path().size(), 2);
    // Backspace reaches the display through the method.
    n.s.op->inq_segmenter()->inq_lasso()->erase_last();
    EXPECT_EQ(n.display->inq_path().size(), 1);
    // Still three hints: a Backspace that does remove a point shows none.
    EXPECT_EQ(n.hints.texts().size(), 3);
}

TEST(LassoDisplayTest, DragLengthAndBackspaceReachTheDisplayThroughTheOperation)
{
    DisplayNet n;
    EXPECT_DOUBLE_EQ(n.display->inq_drag_length(), 0.5);
    // The operation's entry, carried out at once on the editor thread.
    n.s.op->set_lasso_value(0.25f);
    // 0.25 and 0.75 are exact in binary, so the float passed in and the double read back can be
    // compared as equal.
    EXPECT_DOUBLE_EQ(n.display->inq_drag_length(), 0.25);
    // Posted as a panel's request: held in the link until the editor runs it.
    n.take_requests();
    SelectionRequest longer;
    longer.kind = SelectionRequest::lasso_value;
    longer.values[0] = 0.75f;
    n.s.op->post_request(longer);
    // Unchanged after posting, which shows that a posted request waits for run_requests, unlike
    // the direct call above.
    EXPECT_DOUBLE_EQ(n.display->inq_drag_length(), 0.25);
    n.run_requests();
    EXPECT_DOUBLE_EQ(n.display->inq_drag_length(), 0.75);

    n.display->press(QPointF(50, 50));
    n.now += 60;
    n.display->drag(QPointF(80, 60));
    ASSERT_EQ(n.display->inq_path().size(), 2);
    // Drops the requests the drawing has sent, so that run_requests carries out the posted erase
    // alone.
    n.take_requests();
    SelectionRequest erase;
    erase.kind = SelectionRequest::erase_last;
    n.s.op->post_request(erase);
    n.run_requests();
    EXPECT_EQ(n.display->inq_path().size(), 1);
}

TEST(LassoDisplayTest, HoverShowsAndHidesAndSetsCursors)
{
    DisplayNet n;
    n.draw(circle_points(QPointF(200, 150), 80, 40));
    n.display->update_separating(40);
    n.display->hover_leave(QPointF(0, 0));
    EXPECT_FALSE(n.display->is_shown());
    n.display->hover_enter(QPointF(10, 10));
    EXPECT_TRUE(n.display->is_shown());
    EXPECT_EQ(n.display->cursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(n.display->cursor().hotSpot(), QPoint(16, 16));

    n.display->hover_move(n.display->inq_parts()[1][3]);
    EXPECT_EQ(n.display->cursor().shape(), Qt::SizeAllCursor);
    EXPECT_EQ(n.display->inq_picked_part(), 1);
    QRectF icon;
    QRectF frame;
    n.display->trashcan_rects(icon, 0, frame);
    // The trashcan's box goes before the band line it sits beside: the cursor becomes the plain
    // arrow, not the one for dragging a line.
    n.display->hover_move(frame.center());
    EXPECT_EQ(n.display->cursor().shape(), Qt::ArrowCursor);

    // With an application override cursor the display leaves its own alone.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // At (10, 10) the display showed its bitmap cursor earlier. The arrow left from the trashcan
    // shows that the cursor was not touched this time.
    n.display->hover_move(QPointF(10, 10));
    // The override belongs to the whole application, so it is taken back at once and does not
    // reach later checks or tests.
    QGuiApplication::restoreOverrideCursor();
    EXPECT_EQ(n.display->cursor().shape(), Qt::ArrowCursor);

    // The drag length from the method shows the display and picks a line.
    n.display->hover_leave(QPointF(0, 0));
    n.display->hover_move(QPointF(10, 10));
    n.s.op->inq_segmenter()->inq_lasso()->set_drag_length(0.25f);
    EXPECT_TRUE(n.display->is_shown());
    EXPECT_EQ(n.display->inq_drag_length(), 0.25);
    EXPECT_FALSE(n.display->inq_drag_section().isEmpty());
}

TEST(LassoDisplayTest, MethodInversionSwapsEveryCoreOnBothSides)
{
    DisplayNet n;
    n.s.op->set_lasso_mode(true, false);
    n.draw(circle_points(QPointF(100, 150), 50, 30));
    n.display->finish_separating(20);
    n.draw(circle_points(QPointF(280, 150), 50, 30));
    n.display->finish_separating(20);
    n.run_requests();
    ASSERT_EQ(n.s.mask_at(100, 150), 255);
    // Read after the requests of both lassos have been carried out, so the one step counted below
    // is that of the inversion.
    const int index = n.s.undo_index();
    n.s.op->inq_segmenter()->invert();
    EXPECT_EQ(n.display->inq_kinds(), (LassoKinds{lasso_band, lasso_outside, lasso_band, lasso_outside}));
    EXPECT_EQ(n.s.undo_index(), index + 1);
    EXPECT_EQ(n.s.mask_at(100, 150), 0);
    EXPECT_EQ(n.s.mask_at(5, 5), 255);
    n.s.net.undo();
    // Lets the event loop deliver what the undo has queued for the display before its kinds are
    // read. The mask is checked afterwards as well, so both sides have to come back.
    QCoreApplication::processEvents();
    EXPECT_EQ(n.display->inq_kinds(), (LassoKinds{lasso_band, lasso_inside, lasso_band, lasso_inside}));
    EXPECT_EQ(n.s.mask_at(100, 150), 255);
}

}  // namespace
