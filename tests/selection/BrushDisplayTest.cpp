// The smart brush's display on the offscreen platform: the circles with and
// without Shift, hover positions that replace each other while a stroke's
// are all kept, the fill markers lighting and filling; and a stroke, a
// marker click, undo and redo on a photo, carried out on an editor thread
// of their own, with the canvas rendered.
#include "selection/BrushDisplay.h"

#include "selection/BrushMethod.h"
#include "selection/ZGeneralPixelMapSegmenter.h"
#include "selection/brush/SmartBrushFloodFill.h"
#include "selection/brush/SmartBrushHelpOverlay.h"
#include "tests/operations/canvas/support/CanvasTestSupport.h"
#include "tests/selection/support/SelectionTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QGraphicsEllipseItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QThread>

#include <condition_variable>
#include <mutex>

namespace {

// A scene with the top-level item of a w x h picture and the hidden view.
struct BrushCanvas {
    // Gives the view a viewport of exactly w x h, so one scene unit covers one pixel when the view
    // is rendered. The scene rectangle is set by hand so that it stays put whatever items are
    // added later.
    BrushCanvas(int w, int h)
    {
        top = new TestTopLevelItem(QRectF(0, 0, w, h));
        // The scene owns the item from here on, so the raw pointer is valid as long as the scene
        // and is not deleted here.
        scene.addItem(top);
        scene.setSceneRect(0, 0, w, h);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setFrameShape(QFrame::NoFrame);
        view.resize(w, h);
    }
    // Declared before the view, which is built on its address; members are destroyed in reverse,
    // so the view goes first.
    QGraphicsScene scene;
    QGraphicsView view{&scene};
    TestTopLevelItem* top = nullptr;
};

// A selected ring around a hole in the mask, reported as an outside change.
void draw_ring(MakeSelectionOp* op, const ZIntRect& ring, const ZIntRect& hole)
{
    ZGeneralPixelMap* mask = op->inq_segmenter()->inq_mask();
    // The order matters: the hole lies inside the ring's rectangle and is cut out of the solid
    // fill.
    mask->fill_grey(255, ring);
    mask->fill_grey(0, hole);
    op->mask_changed(mask->inq_rect(), true);
}

// Maps the centre through the item's position and its parents, so the result is in scene
// coordinates whether a circle is moved by its position or by its rectangle.
QPointF centre_of(const QGraphicsEllipseItem* circle)
{
    return circle->mapToScene(circle->rect().center());
}

// The brush on one thread (no editor: requests run at once).
struct DirectBrush {
    DirectBrush() : canvas(200, 150), s(two_colour_picture(200, 150, 100))
    {
        s.op->create_canvas_items(canvas.top);
        s.op->set_method(method_brush);
        s.op->set_brush_parameters(12.0f, 0.3f, 1.0f, true, false);
        // The link's side can be read at once because, without an editor, set_method has already
        // run on this thread.
        display = dynamic_cast<BrushDisplay*>(s.op->inq_canvas_link()->side);
    }
    // Declared before the selection, so the scene and its items still exist while the selection is
    // being destroyed.
    BrushCanvas canvas;
    SelectionNet s;
    BrushDisplay* display = nullptr;
};

TEST(BrushDisplay, ShiftKeepsTheInnerCircleAndReachesTheEngine)
{
    DirectBrush b;
    ASSERT_NE(b.display, nullptr);
    b.s.op->hover_enter(50, 60);
    EXPECT_TRUE(b.display->inq_outer_circle()->isVisible());
    EXPECT_EQ(centre_of(b.display->inq_inner_circle()), QPointF(50, 60));
    EXPECT_EQ(centre_of(b.display->inq_outer_circle()), QPointF(50, 60));
    EXPECT_EQ(b.display->inq_inner_circle()->rect().width(), 2 * 3);
    EXPECT_EQ(b.display->inq_outer_circle()->rect().width(), 2 * 12);

    BrushSegmentationEngine& engine = b.s.op->inq_segmenter()->inq_brush()->inq_engine();
    // The baseline is the sample taken at x 50. Shift at x 150 must leave it alone, and the later
    // move to x 151 must change it, which also proves that the two places differ in colour.
    const int inner_before = engine.sample_colour[0][0][0];
    // The modifier keys come from a function, so the test can hold Shift without a real keyboard.
    b.display->set_modifier_source([] { return Qt::KeyboardModifiers(Qt::ShiftModifier); });
    b.s.op->hover_move(150, 60);
    EXPECT_EQ(centre_of(b.display->inq_inner_circle()), QPointF(50, 60));
    EXPECT_EQ(centre_of(b.display->inq_outer_circle()), QPointF(150, 60));
    EXPECT_EQ(engine.sample_colour[0][0][0], inner_before);

    b.display->set_modifier_source([] { return Qt::KeyboardModifiers(); });
    b.s.op->hover_move(151, 60);
    // With Shift gone the inner circle jumps from x 50 to rejoin the outer one.
    EXPECT_EQ(centre_of(b.display->inq_inner_circle()), QPointF(151, 60));
    EXPECT_NE(engine.sample_colour[0][0][0], inner_before);
    b.s.op->hover_leave(151, 60);
    EXPECT_FALSE(b.display->inq_outer_circle()->isVisible());
    // Dropping the brush takes its display and items along.
    b.s.op->set_method(method_none);
    // The items are checked only once the queued GUI events have run.
    drain_gui_events();
    EXPECT_EQ(b.s.op->inq_canvas_link()->side, nullptr);
    EXPECT_TRUE(b.canvas.top->childItems().isEmpty());
}

TEST(BrushDisplay, MarkerLightsPreviewsAndFillsItsPart)
{
    DirectBrush b;
    // Taken before the ring is drawn; the later index + 1 therefore shows that neither the ring
    // nor the hover previews add an undo step, only the click does.
    const int index = b.s.undo_index();
    draw_ring(b.s.op, ZIntRect(40, 30, 160, 120), ZIntRect(70, 55, 130, 95));
    drain_gui_events();
    // The ring divides the unselected area into two parts, the outside and the hole. Marker 1 is
    // the hole's.
    ASSERT_EQ(b.display->inq_fill_markers().size(), 2);
    const QPointF hole = b.display->inq_fill_markers()[1]->pos();
    const QByteArray before = b.s.mask_bytes();

    b.s.op->hover_enter(10, 10);
    b.s.op->hover_move(hole.x(), hole.y());
    EXPECT_TRUE(b.display->inq_fill_markers()[1]->highlighted);
    EXPECT_FALSE(b.display->inq_outer_circle()->isVisible());
    EXPECT_EQ(b.canvas.top->cursor().shape(), Qt::ArrowCursor);
    // No button has been pressed, so this is the preview: (100, 75) lies in the hole, which
    // draw_ring set to 0.
    EXPECT_EQ(b.s.mask_at(100, 75), 255);
    // Off the marker: the fill preview goes.
    b.s.op->hover_move(10, 140);
    EXPECT_EQ(b.s.mask_at(100, 75), 0);
    EXPECT_EQ(b.canvas.top->cursor().shape(), Qt::BitmapCursor);

    // The previous move left the marker, so it has to be hovered again for the press to count as a
    // click on it.
    b.s.op->hover_move(hole.x(), hole.y());
    b.s.op->mouse_press(hole.x(), hole.y(), 0);
    b.s.op->mouse_release(hole.x(), hole.y(), 0);
    drain_gui_events();
    EXPECT_EQ(b.s.undo_index(), index + 1);
    EXPECT_EQ(b.s.mask_at(100, 75), 255);
    // With the hole filled only the outside is unselected, and no marker is shown for a single
    // part; undo brings both back.
    EXPECT_TRUE(b.display->inq_fill_markers().isEmpty());
    b.s.net.undo();
    drain_gui_events();
    EXPECT_EQ(b.s.mask_bytes(), before);
    EXPECT_EQ(b.display->inq_fill_markers().size(), 2);
}

// Holds the editor thread until released.
struct Gate {
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition covers a release that comes before the wait as well as spurious wake-ups.
        // The gate stays open once released.
        opened.wait(lock, [this] { return open; });
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        // Notified after the lock is dropped, so the woken thread need not wait for the mutex.
        opened.notify_all();
    }
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

TEST(BrushDisplay, WaitingHoverPositionsReplaceEachOtherAndStrokePositionsQueue)
{
    // The counter is shared by the whole program, so tests compare it with its value at their
    // start.
    const int off_thread_before = BrushDisplay::inq_n_off_thread_calls();
    register_selection_test_kinds();
    QueueEditor editor(nullptr);
    std::unique_ptr<SelectionNet> s;
    // The selection is made, changed and destroyed on the editor thread. The jobs capture locals
    // by reference, so each must be finished before this thread reads its result or leaves the
    // scope.
    editor.post([&s] { s = std::make_unique<SelectionNet>(two_colour_picture(200, 150, 100)); });
    editor.wait_idle();
    BrushCanvas canvas(200, 150);
    canvas.top->set_editor(&editor);
    s->op->create_canvas_items(canvas.top);
    editor.post([&s] {
        s->op->set_method(method_brush);
        s->op->set_brush_parameters(12.0f, 0.3f, 1.0f, false, false);
    });
    editor.wait_idle();
    drain_gui_events();
    const std::shared_ptr<SelectionCanvasLink> link = s->op->inq_canvas_link();
    ASSERT_NE(dynamic_cast<BrushDisplay*>(link->side), nullptr);

    Gate gate;
    // Keeps the editor busy, so that the requests below pile up and can be counted.
    editor.post([&gate] { gate.wait(); });
    s->op->hover_enter(20, 20);
    for (int x = 30; x < 60; x += 10)
        s->op->hover_move(x, 20);
    size_t waiting = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        waiting = link->requests.size();
        // The enter and a single move: 30 and 40 have been replaced by 50.
        ASSERT_EQ(waiting, 2u);
        EXPECT_EQ(link->requests.back().x, 50);
    }
    s->op->mouse_press(50, 20, 0);
    for (int x = 60; x < 90; x += 10)
        s->op->mouse_move(x, 20, 0);
    s->op->mouse_release(80, 20, 0);
    {
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        // One press, the moves to 60, 70 and 80, and one release make five, none of them merged.
        EXPECT_EQ(link->requests.size(), waiting + 5);
    }
    // Must come before wait_idle, which could not return while the editor is held.
    gate.release();
    editor.wait_idle();
    QByteArray after;
    editor.post([&] { after = s->mask_bytes(); });
    editor.wait_idle();
    // Row 20, x 70 of the 200 wide mask, on the stroke from x 50 to 80.
    EXPECT_NE(uint8_t(after[20 * 200 + 70]), 0);
    EXPECT_EQ(BrushDisplay::inq_n_off_thread_calls(), off_thread_before);
    editor.post([&s] { s.reset(); });
    editor.wait_idle();
    drain_gui_events();
}

// The photo, read at 640 x 400: sky above y 65, a tree line to about y 105,
// water and a jetty below.
const char* const photo_path = "/usr/share/wallpapers/BytheWater/contents/images/2560x1600.jpg";
constexpr int photo_width = 640;
constexpr int photo_height = 400;

TEST(BrushDisplay, StrokeMarkerClickUndoAndRedoOnAPhotoThroughTheEditorThread)
{
    std::unique_ptr<ZGeneralPixelMap> photo = load_scaled_photo(photo_path, photo_width, photo_height);
    if (!photo)
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    // The count outlives a run in the settings; clearing it keeps earlier runs from deciding
    // whether the help appears.
    QSettings().remove(QLatin1String(BrushMethod::help_count_key));
    const int off_thread_before = BrushDisplay::inq_n_off_thread_calls();
    register_selection_test_kinds();
    QueueEditor editor(nullptr);
    std::unique_ptr<SelectionNet> s;
    editor.post([&s, &photo] { s = std::make_unique<SelectionNet>(std::move(photo)); });
    editor.wait_idle();
    BrushCanvas canvas(photo_width, photo_height);
    canvas.top->set_editor(&editor);
    s->op->create_canvas_items(canvas.top);

    // An earlier selection in the water: a ring around a hole.
    QByteArray before;
    editor.post([&] {
        s->op->set_method(method_brush);
        draw_ring(s->op, ZIntRect(360, 200, 600, 380), ZIntRect(420, 250, 540, 330));
        s->op->set_brush_parameters(16.0f, 0.3f, 1.0f, true, true);
        before = s->mask_bytes();
    });
    editor.wait_idle();
    drain_gui_events();
    auto* display = dynamic_cast<BrushDisplay*>(s->op->inq_canvas_link()->side);
    ASSERT_NE(display, nullptr);
    // The display has to belong to this thread, since the test reads it directly from here.
    ASSERT_EQ(display->thread(), QThread::currentThread());
    ASSERT_NE(display->inq_help_overlay(), nullptr);

    // A stroke through the sky above the tree line.
    s->op->hover_enter(40, 50);
    s->op->mouse_press(40, 50, 0);
    for (int x = 50; x <= 300; x += 10)
        s->op->mouse_move(x, 50, 0);
    s->op->mouse_release(300, 50, 0);
    editor.wait_idle();
    QByteArray stroked;
    QString step;
    editor.post([&] {
        stroked = s->mask_bytes();
        // The index is one past the last step done, so the newest step's text is at index - 1.
        step = s->net.inq_undo_stack()->text(s->undo_index() - 1);
    });
    editor.wait_idle();
    drain_gui_events();
    EXPECT_EQ(step, QStringLiteral("Brush stroke"));
    ASSERT_EQ(stroked.size(), photo_width * photo_height);
    EXPECT_NE(stroked, before);
    // (150, 50) is on the stroke's path, while (480, 300) is inside the ring's hole and must still
    // be empty.
    EXPECT_EQ(uint8_t(stroked[50 * photo_width + 150]), 255);
    EXPECT_EQ(uint8_t(stroked[300 * photo_width + 480]), 0);
    ASSERT_EQ(display->inq_fill_markers().size(), 2);

    // The hole's marker: lit, then clicked.
    const QPointF hole = display->inq_fill_markers()[1]->pos();
    s->op->hover_move(hole.x(), hole.y());
    // Checked without waiting for the editor: the marker has to light within the hover_move call
    // itself.
    ASSERT_TRUE(display->inq_fill_markers()[1]->highlighted);
    s->op->mouse_press(hole.x(), hole.y(), 0);
    s->op->mouse_release(hole.x(), hole.y(), 0);
    editor.wait_idle();
    QByteArray filled;
    editor.post([&] {
        filled = s->mask_bytes();
        step = s->net.inq_undo_stack()->text(s->undo_index() - 1);
    });
    editor.wait_idle();
    EXPECT_EQ(step, QStringLiteral("Flood fill"));
    EXPECT_EQ(uint8_t(filled[300 * photo_width + 480]), 255);

    QByteArray undone;
    editor.post([&] {
        s->net.undo();
        undone = s->mask_bytes();
    });
    editor.wait_idle();
    // Equality of the whole mask shows that undo takes back the fill alone, with the stroke kept
    // and no preview left behind.
    EXPECT_EQ(undone, stroked);
    QByteArray redone;
    editor.post([&] {
        s->net.redo();
        redone = s->mask_bytes();
    });
    editor.wait_idle();
    EXPECT_EQ(redone, filled);
    // Opens the hole again, so that the markers are back for the rendered picture.
    editor.post([&] { s->net.undo(); });
    editor.wait_idle();
    drain_gui_events();
    EXPECT_EQ(display->inq_fill_markers().size(), 2);

    // The circles, the help and the markers at 100 %, kept beside the test
    // program.
    s->op->hover_move(200, 120);
    editor.wait_idle();
    drain_gui_events();
    EXPECT_TRUE(display->inq_help_overlay()->isVisible());
    QImage image(canvas.view.viewport()->size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it is filled before painting.
    image.fill(QColor(40, 60, 80));
    {
        // The painter's scope ends before the image is saved, which completes the painting.
        QPainter painter(&image);
        canvas.view.render(&painter);
    }
    EXPECT_TRUE(image.save(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("brush-photo.png"))));

    EXPECT_EQ(BrushDisplay::inq_n_off_thread_calls(), off_thread_before);
    editor.post([&s] { s.reset(); });
    editor.wait_idle();
    // The canvas items go through this thread's event queue, so it is drained after the selection
    // is gone and before the item is checked for children.
    drain_gui_events();
    EXPECT_TRUE(canvas.top->childItems().isEmpty());
}

} // namespace
