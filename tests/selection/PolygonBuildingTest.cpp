// A polygon drawn around a panel of a building's facade in a photo, with
// snapping, through the make-selection operation's pointer events on this
// (the GUI) thread and its requests carried out on an editor thread of their
// own: the mask covers the polygon, undo and redo bring back polygons and
// mask bytes, nothing of the display is touched off the GUI thread, and the
// canvas renders offscreen.
#include "selection/PolygonDisplay.h"
#include "selection/SegmenterMethod.h"
#include "tests/operations/canvas/support/CanvasTestSupport.h"
#include "tests/selection/support/SelectionTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QGraphicsPixmapItem>
#include <QPainter>
#include <QPixmap>
#include <QThread>

#include <cstring>

namespace {

// The facade, read at 640 x 400: curved bright panels between dark gaps.
const char* const building_photo = "/usr/share/wallpapers/Grey/contents/images/1280x800.jpg";
constexpr int building_width = 640;
constexpr int building_height = 400;

TEST(PolygonBuildingTest, PolygonAroundAFacadeThroughTheEditorThread)
{
    std::unique_ptr<ZGeneralPixelMap> photo = load_scaled_photo(building_photo, building_width, building_height);
    if (!photo)
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    const int off_thread_before = PolygonDisplay::inq_n_off_thread_calls();

    register_selection_test_kinds();
    QueueEditor editor(nullptr);
    std::unique_ptr<SelectionNet> s;
    std::unique_ptr<ZGeneralPixelMap> picture = std::make_unique<ZGeneralPixelMap>(*photo);
    editor.post([&s, &picture] { s = std::make_unique<SelectionNet>(std::move(picture)); });
    editor.wait_idle();

    QGraphicsScene scene;
    // The photo under the canvas items, for the kept rendering.
    QImage backdrop(building_width, building_height, QImage::Format_ARGB32);
    for (int y = 0; y < building_height; ++y)
        std::memcpy(backdrop.scanLine(y), photo->inq_row(y), building_width * 4);
    scene.addPixmap(QPixmap::fromImage(backdrop))->setZValue(-1);
    auto* top = new TestTopLevelItem(QRectF(0, 0, building_width, building_height));
    top->set_editor(&editor);
    scene.addItem(top);
    scene.setSceneRect(-20, -20, building_width + 40, building_height + 40);
    QGraphicsView view(&scene);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setFrameShape(QFrame::NoFrame);
    view.resize(building_width + 40, building_height + 40);

    s->op->create_canvas_items(top);
    editor.post([&s] {
        s->op->set_method(method_polygon);
        s->op->set_polygon_value(8);
    });
    editor.wait_idle();
    drain_gui_events();
    auto* display = dynamic_cast<PolygonDisplay*>(s->op->inq_canvas_link()->side);
    ASSERT_NE(display, nullptr);
    ASSERT_EQ(display->thread(), QThread::currentThread());
    EXPECT_EQ(display->inq_snap_radius(), 8.0f);
    EXPECT_TRUE(top->hasCursor());

    // Around a panel in the middle of the facade, corner by corner; the
    // click near the first corner closes it.
    const QPointF clicks[] = {{150, 205}, {330, 215}, {340, 290}, {140, 262}};
    s->op->hover_enter(clicks[0].x(), clicks[0].y());
    for (const QPointF& p : clicks) {
        s->op->hover_move(p.x(), p.y());
        s->op->mouse_press(p.x(), p.y(), 0);
        s->op->mouse_release(p.x(), p.y(), 0);
    }
    const QPointF near_first = display->inq_polyline().first() + QPointF(2, 1);
    s->op->hover_move(near_first.x(), near_first.y());
    s->op->mouse_press(near_first.x(), near_first.y(), 0);
    s->op->mouse_release(near_first.x(), near_first.y(), 0);
    ASSERT_EQ(display->polygons().size(), 1);
    const QPolygonF polygon = display->polygons().first();
    ASSERT_EQ(polygon.size(), 5);
    // Snapping pulled corners onto the facade's structure.
    int moved = 0;
    for (int i = 0; i < 4; ++i)
        moved += polygon[i] != clicks[i];
    EXPECT_GT(moved, 0);
    editor.wait_idle();

    QByteArray finished;
    QString step;
    int inside = -1;
    int outside = -1;
    QPointF centre;
    for (int i = 0; i < 4; ++i)
        centre += polygon[i] / 4;
    editor.post([&] {
        finished = s->mask_bytes();
        step = s->net.inq_undo_stack()->text(s->undo_index() - 1);
        inside = s->mask_at(int(centre.x()), int(centre.y()));
        outside = s->mask_at(600, 30);
    });
    editor.wait_idle();
    EXPECT_EQ(step, QStringLiteral("Change selection"));
    EXPECT_EQ(inside, 255);
    EXPECT_EQ(outside, 0);

    // Undo on the editor thread: the mask at once, the polygons once this
    // thread runs its events.
    QByteArray undone;
    editor.post([&] {
        s->net.undo();
        undone = s->mask_bytes();
    });
    editor.wait_idle();
    EXPECT_EQ(undone, QByteArray(building_width * building_height, '\0'));
    EXPECT_EQ(display->polygons().size(), 1);
    drain_gui_events();
    EXPECT_TRUE(display->polygons().isEmpty());
    QByteArray redone;
    editor.post([&] {
        s->net.redo();
        redone = s->mask_bytes();
    });
    editor.wait_idle();
    EXPECT_EQ(redone, finished);
    drain_gui_events();
    ASSERT_EQ(display->polygons().size(), 1);
    EXPECT_EQ(display->polygons().first(), polygon);

    // The canvas with the finished polygon and the marker, kept beside the
    // test program.
    s->op->hover_move(500, 120);
    QImage image(view.viewport()->size(), QImage::Format_ARGB32);
    image.fill(QColor(40, 60, 80));
    {
        QPainter painter(&image);
        view.render(&painter);
    }
    const QString name = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("polygon-facade.png"));
    EXPECT_TRUE(image.save(name));
    // The outline is white where it runs between its corners (the photo
    // under it is darker there).
    const QPointF mid = (polygon[0] + polygon[1]) / 2;
    const QPoint on_view = view.mapFromScene(mid);
    int white = 0;
    for (int dy = -1; dy <= 1; ++dy)
        white += image.pixelColor(on_view.x(), on_view.y() + dy) == QColor(255, 255, 255);
    EXPECT_GE(white, 1);

    EXPECT_EQ(PolygonDisplay::inq_n_off_thread_calls(), off_thread_before);
    editor.post([&s] { s.reset(); });
    editor.wait_idle();
    drain_gui_events();
    EXPECT_TRUE(top->childItems().isEmpty());
    EXPECT_FALSE(top->hasCursor());
}

}  // namespace
