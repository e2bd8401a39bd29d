// A lasso drawn around the sky of a photo with pointer events through the
// make-selection operation, its requests carried out on an editor thread of
// their own: the mask covers the sky, undo and redo bring back parts and
// mask bytes, nothing of the display is touched off the GUI thread, and the
// canvas renders offscreen at two zooms.
#include "selection/LassoDisplay.h"
#include "selection/SegmenterMethod.h"
#include "tests/operations/canvas/support/CanvasTestSupport.h"
#include "tests/selection/support/SelectionTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QPainter>
#include <QThread>

namespace {

// The photo, read at 640 x 400: sky above y 65, a tree line to about y 105,
// water and a jetty below.
const char* const photo_path = "/usr/share/wallpapers/BytheWater/contents/images/2560x1600.jpg";
constexpr int photo_width = 640;
constexpr int photo_height = 400;

// The height of the run of band-grey pixels crossing column x.
int grey_run(const QImage& image, int x)
{
    int longest = 0;
    int run = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QColor c = image.pixelColor(x, y);
        // Qt::gray, the band pen.
        if (std::abs(c.red() - 160) <= 4 && std::abs(c.green() - 160) <= 4 && std::abs(c.blue() - 164) <= 4) {
            longest = std::max(longest, ++run);
        } else {
            run = 0;
        }
    }
    return longest;
}

TEST(LassoSkyTest, LassoAroundTheSkyThroughTheEditorThread)
{
    std::unique_ptr<ZGeneralPixelMap> photo = load_scaled_photo(photo_path, photo_width, photo_height);
    if (!photo)
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    const int off_thread_before = LassoDisplay::inq_n_off_thread_calls();

    register_selection_test_kinds();
    QueueEditor editor(nullptr);
    std::unique_ptr<SelectionNet> s;
    editor.post([&s, &photo] { s = std::make_unique<SelectionNet>(std::move(photo)); });
    editor.wait_idle();

    QGraphicsScene scene;
    auto* top = new TestTopLevelItem(QRectF(0, 0, photo_width, photo_height));
    top->set_editor(&editor);
    scene.addItem(top);
    scene.setSceneRect(-20, -20, photo_width + 40, photo_height + 40);
    QGraphicsView view(&scene);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setFrameShape(QFrame::NoFrame);
    view.resize(photo_width + 40, photo_height + 40);

    s->op->create_canvas_items(top);
    editor.post([&s] { s->op->set_method(method_lasso); });
    editor.wait_idle();
    drain_gui_events();
    auto* display = dynamic_cast<LassoDisplay*>(s->op->inq_canvas_link()->side);
    ASSERT_NE(display, nullptr);
    ASSERT_EQ(display->thread(), QThread::currentThread());
    int64_t now = 0;
    display->set_clock([&now] { return now; });

    QByteArray before;
    editor.post([&] { before = s->mask_bytes(); });
    editor.wait_idle();

    // From the left edge to the right edge under the tree line: the lasso
    // closes over the top of the picture, around the sky.
    s->op->hover_enter(4, 112);
    s->op->mouse_press(4, 112, 0);
    for (int x = 20; x <= 636; x += 16) {
        now += 60;
        s->op->mouse_move(x, 112 + (x / 16) % 3, 0);
    }
    now += 60;
    s->op->mouse_move(636, 112, 0);
    s->op->mouse_release(636, 112, 0);
    ASSERT_EQ(display->inq_parts().size(), 2);
    EXPECT_TRUE(display->is_border_closed());
    display->update_separating(30);
    display->finish_separating(40);
    const LassoParts finished_parts = display->inq_parts();
    editor.wait_idle();

    QByteArray finished;
    QString step;
    editor.post([&] {
        finished = s->mask_bytes();
        step = s->net.inq_undo_stack()->text(s->undo_index() - 1);
    });
    editor.wait_idle();
    EXPECT_EQ(step, QStringLiteral("Change selection"));
    ASSERT_EQ(finished.size(), photo_width * photo_height);
    auto share_of = [&finished](int x0, int y0, int x1, int y1, uint8_t value) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += uint8_t(finished[y * photo_width + x]) == value;
        return double(n) / ((x1 - x0) * (y1 - y0));
    };
    // The sky (left of the tree at the right edge) is selected, the water
    // and the jetty are not.
    EXPECT_GE(share_of(0, 0, 540, 55, 255), 0.99);
    EXPECT_GE(share_of(0, 150, photo_width, photo_height, 0), 0.99);

    // Undo on the editor thread: the mask at once, the parts on this thread.
    QByteArray undone;
    editor.post([&] {
        s->net.undo();
        undone = s->mask_bytes();
    });
    editor.wait_idle();
    EXPECT_EQ(undone, before);
    drain_gui_events();
    EXPECT_TRUE(display->inq_parts().isEmpty());
    QByteArray redone;
    editor.post([&] {
        s->net.redo();
        redone = s->mask_bytes();
    });
    editor.wait_idle();
    EXPECT_EQ(redone, finished);
    drain_gui_events();
    EXPECT_EQ(display->inq_parts(), finished_parts);

    // The canvas at 100 % and 200 %: the band line keeps its 3 screen
    // pixels; both renderings are kept beside the test program.
    display->hover_enter(QPointF(320, 300));
    for (double zoom : {1.0, 2.0}) {
        view.setTransform(QTransform::fromScale(zoom, zoom));
        view.centerOn(QPointF(320, 130));
        QImage image(view.viewport()->size(), QImage::Format_ARGB32);
        image.fill(QColor(40, 60, 80));
        {
            QPainter painter(&image);
            view.render(&painter);
        }
        const QString name = QDir(QCoreApplication::applicationDirPath())
                                 .filePath(QStringLiteral("lasso-sky-zoom-%1.png").arg(int(zoom * 100)));
        EXPECT_TRUE(image.save(name));
        const int run = grey_run(image, image.width() / 2);
        EXPECT_GE(run, 2) << zoom;
        EXPECT_LE(run, 4) << zoom;
    }

    EXPECT_EQ(LassoDisplay::inq_n_off_thread_calls(), off_thread_before);
    editor.post([&s] { s.reset(); });
    editor.wait_idle();
    drain_gui_events();
    EXPECT_TRUE(top->childItems().isEmpty());
}

}  // namespace
