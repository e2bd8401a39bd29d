// Lasso steps sent from the GUI thread to an editor thread of their own give
// the same mask and undo steps as the same steps run directly; the parts of
// an undo reach the display only through its own thread's event queue.
#include "selection/LassoDisplay.h"
#include "selection/LassoMethod.h"
#include "selection/ZGeneralPixelMapSegmenter.h"
#include "tests/operations/canvas/support/CanvasTestSupport.h"
#include "tests/selection/support/SelectionTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

namespace {

// Kinds and parts are parallel lists: entry i of the kinds describes entry i of the parts, so both
// must keep the same length and order.
const LassoParts first_parts = {rect_part(-5, -5, 120, 125), rect_part(-5, -5, 80, 125)};
const LassoKinds first_kinds = {lasso_band, lasso_inside};
// The second state repeats both parts of the first and appends two more, so undoing it must bring
// the display from four parts back to two.
const LassoParts second_parts = {rect_part(-5, -5, 120, 125), rect_part(-5, -5, 80, 125), rect_part(140, 10, 190, 70),
                                 rect_part(146, 16, 184, 64)};
const LassoKinds second_kinds = {lasso_band, lasso_inside, lasso_band, lasso_outside};

TEST(LassoThreadTest, StepsThroughTheEditorThreadMatchDirectSteps)
{
    // Directly, on this thread.
    QByteArray direct_first;
    QByteArray direct_second;
    QStringList direct_steps;
    {
        // Both runs use the same picture arguments, since their masks are compared byte for byte.
        SelectionNet s(two_colour_picture(200, 120, 100));
        s.op->set_method(method_lasso);
        LassoMethod* lasso = s.op->inq_segmenter()->inq_lasso();
        // The order of start, parts and updates is mirrored by the requests further down; changing
        // one run without the other breaks the comparison of masks and step names.
        lasso->start_command(0);
        lasso->set_parts(first_parts, first_kinds);
        lasso->update_mask(ZIntRect(0, 0, 120, 120), true, false);
        lasso->update_mask(ZIntRect(0, 0, 120, 120), false, true);
        direct_first = s.mask_bytes();
        lasso->start_command(0);
        lasso->set_parts(second_parts, second_kinds);
        lasso->update_mask(ZIntRect(140, 10, 190, 70), false, true);
        direct_second = s.mask_bytes();
        for (int i = 0; i < s.net.inq_undo_stack()->count(); ++i)
            direct_steps << s.net.inq_undo_stack()->text(i);
    }

    // Through the editor thread: the net and the operation are made there.
    register_selection_test_kinds();
    // Declared before the net and the parent item, so the editor is destroyed after both of them.
    QueueEditor editor(nullptr);
    std::unique_ptr<SelectionNet> s;
    // Built inside the posted function, so that the net's Qt objects belong to the editor thread.
    // The pointer may be read here only after the wait.
    editor.post([&s] { s = std::make_unique<SelectionNet>(two_colour_picture(200, 120, 100)); });
    editor.wait_idle();
    TestTopLevelItem top(QRectF(0, 0, 200, 120));
    top.set_editor(&editor);
    s->op->create_canvas_items(&top);
    // The method is set on the editor thread, but the display lives on this one. The wait lets the
    // request finish and the drain runs what it queued here; only then is the display looked up.
    editor.post([&s] { s->op->set_method(method_lasso); });
    editor.wait_idle();
    drain_gui_events();
    auto* display = dynamic_cast<LassoDisplay*>(s->op->inq_canvas_link()->side);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->parentItem(), &top);
    EXPECT_EQ(display->thread(), QThread::currentThread());

    display->request_start_command();
    display->restore_parts(first_parts, first_kinds);
    display->request_update_mask(ZIntRect(0, 0, 120, 120), true, false);
    display->request_update_mask(ZIntRect(0, 0, 120, 120), false, true);
    editor.wait_idle();
    QByteArray threaded_first;
    // Posted after the steps, so the mask is read on the editor thread once they are done.
    editor.post([&] { threaded_first = s->mask_bytes(); });
    editor.wait_idle();
    EXPECT_EQ(threaded_first, direct_first);

    display->request_start_command();
    display->restore_parts(second_parts, second_kinds);
    display->request_update_mask(ZIntRect(140, 10, 190, 70), false, true);
    editor.wait_idle();
    QByteArray threaded_second;
    QStringList threaded_steps;
    editor.post([&] {
        threaded_second = s->mask_bytes();
        for (int i = 0; i < s->net.inq_undo_stack()->count(); ++i)
            threaded_steps << s->net.inq_undo_stack()->text(i);
    });
    editor.wait_idle();
    EXPECT_EQ(threaded_second, direct_second);
    EXPECT_EQ(threaded_steps, direct_steps);

    // Undo on the editor thread: the mask at once, the parts only once this
    // thread runs its events.
    const int restores = display->inq_n_restores();
    QByteArray undone;
    // Undo and reading share one posted function, so the bytes show the mask as the undo itself
    // leaves it, before this thread has run an event.
    editor.post([&] {
        s->net.undo();
        undone = s->mask_bytes();
    });
    editor.wait_idle();
    EXPECT_EQ(undone, direct_first);
    // No events have run here since the undo, so the display must still hold the second parts. A
    // direct call from the editor thread would already have changed the count.
    EXPECT_EQ(display->inq_n_restores(), restores);
    EXPECT_EQ(display->inq_parts(), second_parts);
    drain_gui_events();
    EXPECT_EQ(display->inq_n_restores(), restores + 1);
    EXPECT_EQ(display->inq_parts(), first_parts);
    EXPECT_EQ(display->inq_kinds(), first_kinds);

    // The net ends on the thread that made it, leaving an empty pointer for the end of the scope.
    // The drain then lets the display's removal take place here before the children are checked.
    editor.post([&s] { s.reset(); });
    editor.wait_idle();
    drain_gui_events();
    EXPECT_TRUE(top.childItems().isEmpty());
}

}  // namespace
