// The canvas in the window: pointer events reach the open tool and the items
// at the picture pixel under the pointer at every zoom, the cursor follows
// the items, the overlay lies over the photo; and the object-removal tool,
// from its first stroke to the export and the saved project.
#include "app/editor/VistelEditor.h"
#include "app/item/QmlCanvasItem.h"
#include "app/item/QmlVistelItem.h"
#include "operations/advanced/removal/RemoveObjectCanvasLink.h"
#include "operations/advanced/removal/RemoveObjectDestAreaUi.h"
#include "operations/advanced/removal/RemoveObjectDlg.h"
#include "operations/advanced/removal/RemoveObjectOp.h"
#include "operations/advanced/removal/RemoveObjectPinUi.h"
#include "operations/advanced/removal/RemoveObjectSourceAreaUi.h"
#include "operations/advanced/removal/RemoveObjectUi.h"
#include "operations/canvas/MouseInterface.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/WindowTestFixture.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QCursor>
#include <QFile>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QImage>
#include <QMutexLocker>
#include <QPainterPath>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUndoStack>
#include <QWindow>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace {

// A pointer tool that records what reaches it and, while open, shows one
// magenta square over picture pixels 300..340 x 100..140 (right of the
// tool panel).
class MetaProbeOp : public MetaPixelMapOperation {
public:
    const MetaParameter* inq_parameter(int) const override { return nullptr; }
    int inq_n_parameters() const override { return 0; }
    int inq_n_inputs() const override { return 0; }
    OpTypeId inq_type_id() const override { return 9391; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Probe"); }
    QStringList inq_categories() const override { return {QStringLiteral("hidden")}; }
    PixelMapOperation* create_operation() override { return nullptr; }
};

class ProbeOp : public MouseInterface {
public:
    explicit ProbeOp(MetaProbeOp* meta) : MouseInterface(meta) {}
    bool compute_area(int, int, const OutputAreaMap&) override { return true; }
    Parameter* inq_parameter(int) override { return nullptr; }
    void create_canvas_items(QGraphicsItem* parent) override
    {
        delete square;
        square = nullptr;
        if (!parent)
            return;
        square = new QGraphicsRectItem(QRectF(300, 100, 40, 40), parent);
        square->setPen(Qt::NoPen);
        square->setBrush(QColor(255, 0, 255));
        parent->setCursor(Qt::CrossCursor);
    }
    bool mouse_press(float x, float y, int32_t) override
    {
        presses << QPointF(x, y);
        return true;
    }
    QList<QPointF> presses;
    QGraphicsRectItem* square = nullptr;
};

class WindowCanvasTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        if (HasFatalFailure())
            return;
        canvas = view->rootObject()->findChild<QmlCanvasItem*>(QStringLiteral("canvas_item"));
        ASSERT_NE(canvas, nullptr);
        QObject::connect(item, &QmlVistelItem::frame_delivered, &context,
                         [this](int, bool coarse) { fine_frames += coarse ? 0 : 1; });
    }

    bool open(const QString& path)
    {
        if (!open_and_wait(path) ||
            !wait_until([&] { return canvas->width() > 0 && fine_frames > 0; }, 30000))
            return false;
        // A message about the photo (the scene labels' data is not beside
        // the tests) would hold the pointer: it is read and closed.
        QObject* message = find("message_dialog");
        QMetaObject::invokeMethod(message, "close");
        return wait_until([&] { return !message->property("visible").toBool(); }, 5000);
    }
    void zoom_to(double zoom)
    {
        QMetaObject::invokeMethod(view->rootObject(), "set_zoom", Q_ARG(QVariant, zoom),
                                  Q_ARG(QVariant, 300.0), Q_ARG(QVariant, 250.0));
    }
    // The window position of a picture pixel, from the item's own geometry.
    QPoint window_pos(const QPointF& pixel) const
    {
        const double s = canvas->width() / item->inq_source_size().width();
        return canvas->mapToScene(pixel * s).toPoint();
    }
    QPointF picture_at(const QPoint& window_point) const
    {
        const double s = canvas->width() / item->inq_source_size().width();
        return canvas->mapFromScene(window_point) / s;
    }
    // The view once every request so far has been carried out and shown at
    // the zoom's own level, as 8-bit pixels (the editor thread's frames are
    // told through a queued signal: the one awaited comes after the
    // request that asks for it).
    QImage settled_view()
    {
        // Twice: a frame of a request made before the first round may still
        // arrive during it, but none during the second.
        for (int round = 0; round < 2; ++round) {
            const int before = fine_frames;
            call("report_view");
            if (!wait_until([&] { return fine_frames > before && item->inq_queue_length() == 0; }, 30000))
                return QImage();
        }
        QMutexLocker lock(item->inq_display_mutex());
        const ZGeneralPixelMap* map = item->inq_view_map();
        if (!map)
            return QImage();
        QImage image(map->inq_width(), map->inq_height(), QImage::Format_RGB32);
        for (int y = 0; y < map->inq_height(); ++y) {
            const uint8_t* row = map->inq_row(y);
            const int bpc = map->inq_bytes_per_channel();
            for (int x = 0; x < map->inq_width(); ++x) {
                const uint8_t* p = row + x * map->inq_bytes_per_pixel();
                auto channel = [&](int c) { return bpc == 1 ? p[c] : p[c * 2 + 1]; };
                image.setPixel(x, y, qRgb(channel(2), channel(1), channel(0)));
            }
        }
        return image;
    }
    RemoveObjectOp* open_removal()
    {
        QObject* button = find("remove_objects_button");
        if (!button)
            return nullptr;
        QMetaObject::invokeMethod(button, "clicked");
        if (!wait_until([&] { return canvas->is_tool_open(); }, 30000))
            return nullptr;
        return qobject_cast<RemoveObjectOp*>(canvas->inq_open_tool());
    }
    RemoveObjectUi* removal_ui() const
    {
        auto* op = qobject_cast<RemoveObjectOp*>(canvas->inq_open_tool());
        return op ? op->inq_ui() : nullptr;
    }
    int shown_areas() const
    {
        RemoveObjectUi* ui = removal_ui();
        return ui ? ui->inq_shown().areas.size() : -1;
    }
    void stroke(const QPointF& from, const QPointF& to)
    {
        QTest::mouseMove(view.get(), window_pos(from));
        QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, window_pos(from));
        for (int i = 1; i <= 8; ++i)
            QTest::mouseMove(view.get(), window_pos(from + (to - from) * (i / 8.0)));
        QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, window_pos(to));
    }
    // A picture point well away from every area and copy source, or a null
    // point.
    QPointF free_point() const
    {
        QRectF taken;
        for (const RemoveObjectAreaCopy& a : removal_ui()->inq_shown().areas) {
            taken |= a.path.boundingRect();
            for (const RemoveObjectSourceCopy& s : a.sources)
                taken |= s.transform.mapRect(s.path.boundingRect());
        }
        taken.adjust(-80, -80, 80, 80);
        const QSize size = item->inq_source_size();
        // The right half: the tool's panel lies over the left of the window.
        for (const QPointF& p : {QPointF(0.6, 0.15), QPointF(0.9, 0.15), QPointF(0.6, 0.8), QPointF(0.9, 0.8)}) {
            const QPointF at(p.x() * size.width(), p.y() * size.height());
            if (!taken.contains(at))
                return at;
        }
        return QPointF();
    }
    static int max_difference(const QImage& a, const QImage& b)
    {
        if (a.size() != b.size() || a.isNull())
            return 256;
        int most = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                 std::abs(qBlue(p) - qBlue(q))});
            }
        return most;
    }
    // Fits the view, again until the picture has the width given (the
    // window fits a newly opened picture once its size has arrived).
    bool fit_to(double width)
    {
        return wait_until(
            [&] {
                call("fit");
                return std::abs(canvas->width() - width) < 1e-6;
            },
            10000);
    }
    VistelEditor* editor() const { return static_cast<VistelEditor*>(item->inq_vistel_editor()); }

    QmlCanvasItem* canvas = nullptr;
    QObject context;
    int fine_frames = 0;
};

TEST_F(WindowCanvasTest, ClickReachesTheToolAtThePicturePixelUnderThePointerAtEveryZoom)
{
    ASSERT_TRUE(open(example_photo()));
    MetaProbeOp meta;
    ProbeOp probe(&meta);
    canvas->open_tool(&probe);
    for (double zoom : {0.5, 2.0}) {
        SCOPED_TRACE(zoom);
        zoom_to(zoom);
        ASSERT_NEAR(canvas->width() / item->inq_source_size().width(), zoom, 1e-9);
        const QPoint at(333, 317);
        const QPointF expected = picture_at(at);
        probe.presses.clear();
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, at);
        ASSERT_EQ(probe.presses.size(), 1);
        EXPECT_NEAR(probe.presses[0].x(), expected.x(), 0.5 / zoom + 1e-6);
        EXPECT_NEAR(probe.presses[0].y(), expected.y(), 0.5 / zoom + 1e-6);
        // y runs down: a point lower in the window is a larger row.
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, at + QPoint(0, 40));
        ASSERT_EQ(probe.presses.size(), 2);
        EXPECT_NEAR(probe.presses[1].y() - probe.presses[0].y(), 40 / zoom, 1.0 / zoom + 1e-6);
    }
    canvas->open_tool(nullptr);
    EXPECT_EQ(probe.square, nullptr);
}

TEST_F(WindowCanvasTest, OverlayLiesExactlyOverThePhotoAfterAPanAndAZoom)
{
    ASSERT_TRUE(open(example_photo()));
    MetaProbeOp meta;
    ProbeOp probe(&meta);
    canvas->open_tool(&probe);
    zoom_to(2.0);
    // A pan: the flickable's content moves.
    QObject* flick = canvas->parentItem()->parentItem()->parentItem();
    ASSERT_TRUE(flick->property("contentX").isValid());
    flick->setProperty("contentX", 30.0);
    flick->setProperty("contentY", 20.0);
    const QRect expected(window_pos(QPointF(300, 100)), window_pos(QPointF(340, 140)) - QPoint(1, 1));
    // The overlay image: the square where the photo's pixels lie in the
    // item.
    const double s = canvas->width() / item->inq_source_size().width();
    ASSERT_TRUE(wait_until(
        [&] {
            return !canvas->inq_overlay().isNull() &&
                   canvas->inq_overlay_rect().contains(QPointF(300 * s, 100 * s));
        },
        5000));
    {
        const QImage overlay = canvas->inq_overlay().convertToFormat(QImage::Format_ARGB32);
        const QPoint at = (QPointF(300 * s, 100 * s) - canvas->inq_overlay_rect().topLeft()).toPoint();
        QRect square;
        for (int y = 0; y < overlay.height(); ++y)
            for (int x = 0; x < overlay.width(); ++x)
                if (overlay.pixel(x, y) == qRgb(255, 0, 255))
                    square |= QRect(x, y, 1, 1);
        EXPECT_EQ(square, QRect(at, QSize(int(40 * s), int(40 * s))));
    }
    // And on the screen, where the platform can grab the window.
    if (view->grabWindow().isNull())
        return;
    QImage shot;
    QRect magenta;
    EXPECT_TRUE(wait_until(
        [&] {
            shot = view->grabWindow();
            magenta = QRect();
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    if (shot.pixel(x, y) == qRgb(255, 0, 255))
                        magenta |= QRect(x, y, 1, 1);
            return magenta == expected;
        },
        5000))
        << "magenta at " << magenta.x() << "," << magenta.y() << " " << magenta.width() << "x" << magenta.height()
        << ", expected " << expected.x() << "," << expected.y() << " " << expected.width() << "x" << expected.height();
    canvas->open_tool(nullptr);
}

TEST_F(WindowCanvasTest, RemovalOnAWallpaperIsUndoableExportedAndKeptInAProject)
{
    const QString photo = find_wallpaper_photo();
    if (photo.isEmpty())
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    ASSERT_TRUE(open(photo));
    OperationNet* net = editor()->inq_main_net();
    const int fresh = net->inq_n_operations();
    for (int i = 0; i < fresh; ++i)
        EXPECT_EQ(qobject_cast<RemoveObjectOp*>(net->inq_operation(i)), nullptr)
            << "a photo never opened with the tool has no removal stage";
    const int steps = net->inq_undo_stack()->count();
    const QImage before = settled_view();
    ASSERT_FALSE(before.isNull());

    // Opening the tool: one undo step, the stage behind the picture.
    RemoveObjectOp* stage = open_removal();
    ASSERT_NE(stage, nullptr);
    ASSERT_TRUE(wait_until([&] { return item->inq_queue_length() == 0 && removal_ui(); }, 10000));
    {
        QMutexLocker hold(&editor()->editor_mutex);
        EXPECT_EQ(net->inq_n_operations(), fresh + 1);
        EXPECT_EQ(net->inq_undo_stack()->count(), steps + 1);
        EXPECT_EQ(editor()->inq_main_chain_end()->inq_input_source(0), stage);
        EXPECT_EQ(editor()->inq_preview_chain_end()->inq_input_source(0), stage);
    }
    EXPECT_TRUE(find("remove_objects_panel")->property("visible").toBool());
    // The chosen tool's button is the filled one, as on the other panels: a
    // light dot where the others show the panel's dark ground. (A grab on
    // the offscreen platform leaves the style's indicators out: checked in
    // the X server's window only.)
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        const QImage shot = view->grabWindow();
        auto centre_lightness = [&](const char* name) {
            QQuickItem* button = find_visual(view->rootObject(), QString::fromLatin1(name));
            auto* indicator = button ? button->property("indicator").value<QQuickItem*>() : nullptr;
            if (!indicator)
                return -1;
            const QPointF c = indicator->mapToScene(QPointF(indicator->width() / 2, indicator->height() / 2));
            const qreal ratio = shot.devicePixelRatio();
            return QColor(shot.pixel(int(c.x() * ratio), int(c.y() * ratio))).lightness();
        };
        const int chosen = centre_lightness("remove_tool_0");
        const int other = centre_lightness("remove_tool_1");
        ASSERT_GE(chosen, 0);
        ASSERT_GE(other, 0);
        EXPECT_GT(chosen, other + 100) << "Paint (chosen) " << chosen << ", Restore " << other;
    }

    // A stroke over an object: one area, the view changes only inside its box.
    const QPointF from(800, 600), to(900, 640);
    stroke(from, to);
    ASSERT_TRUE(wait_until([&] { return shown_areas() == 1; }, 30000));
    const QImage painted = settled_view();
    const double painted_width = canvas->width();
    ASSERT_EQ(painted.size(), before.size());
    const QRectF box = removal_ui()->inq_shown().areas[0].path.boundingRect();
    const ZIntRect shown_rect = item->inq_last_view_rect();
    const int level = item->inq_last_level();
    const QRectF view_box((box.left() - shown_rect.x0) / (1 << level) - 2, (box.top() - shown_rect.y0) / (1 << level) - 2,
                          box.width() / (1 << level) + 4, box.height() / (1 << level) + 4);
    int inside = 0, outside = 0;
    for (int y = 0; y < painted.height(); ++y)
        for (int x = 0; x < painted.width(); ++x)
            if (painted.pixel(x, y) != before.pixel(x, y))
                ++(view_box.contains(x + 0.5, y + 0.5) ? inside : outside);
    EXPECT_GT(inside, 0) << "the area changed nothing";
    EXPECT_EQ(outside, 0) << "pixels outside the area's box changed";

    // Undo restores pixels and items, redo both.
    item->undo();
    ASSERT_TRUE(wait_until([&] { return shown_areas() == 0; }, 30000));
    EXPECT_EQ(settled_view(), before);
    item->redo();
    ASSERT_TRUE(wait_until([&] { return shown_areas() == 1; }, 30000));
    EXPECT_EQ(settled_view(), painted);
    // Undone, then redone while the view moves in to full size around the
    // area, and fitted again: the area shows as painted, not reduced from
    // the full-size pixels.
    item->undo();
    ASSERT_TRUE(wait_until([&] { return shown_areas() == 0; }, 30000));
    ASSERT_FALSE(settled_view().isNull());
    item->redo();
    {
        QQuickItem* flick = canvas->parentItem()->parentItem()->parentItem();
        const QPointF focus = flick->mapFromScene(window_pos(box.center()));
        QMetaObject::invokeMethod(view->rootObject(), "set_zoom", Q_ARG(QVariant, 1.0), Q_ARG(QVariant, focus.x()),
                                  Q_ARG(QVariant, focus.y()));
    }
    ASSERT_TRUE(wait_until([&] { return shown_areas() == 1; }, 30000));
    ASSERT_FALSE(settled_view().isNull());
    EXPECT_EQ(item->inq_last_level(), 0);
    ASSERT_TRUE(fit_to(painted_width));
    EXPECT_EQ(max_difference(settled_view(), painted), 0);

    // The area's button opens the settings at the cursor, above the window.
    const RemoveObjectAreasCopy clicked_areas = stage->make_areas_copy();
    const QPointF centre = box.center();
    QTest::mouseMove(view.get(), window_pos(centre));
    RemoveObjectDestAreaUi* area_ui = nullptr;
    ASSERT_TRUE(wait_until(
        [&] {
            const auto uis = removal_ui()->inq_area_uis();
            area_ui = uis.isEmpty() ? nullptr : uis.first();
            return area_ui && area_ui->inq_more_button()->isVisible();
        },
        10000));
    QGraphicsPixmapItem* more = area_ui->inq_more_button();
    const QPointF button_item =
        more->deviceTransform(canvas->inq_view()->viewportTransform()).mapRect(more->boundingRect()).center();
    const QPoint button_window = canvas->mapToScene(button_item).toPoint();
    QCursor::setPos(view->mapToGlobal(button_window));
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, button_window);
    RemoveObjectDlg* dialog = area_ui->inq_settings_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_NE(dialog->windowHandle(), nullptr);
    EXPECT_EQ(dialog->windowHandle()->transientParent(), view.get());
    EXPECT_EQ(dialog->pos(), QCursor::pos());
    dialog->hide();
    // The click on the button is the button's: the tool painted nothing.
    QTest::mouseMove(view.get(), window_pos(centre));
    EXPECT_TRUE(settled_view() == painted);
    EXPECT_TRUE(stage->make_areas_copy().areas == clicked_areas.areas);

    // Done removes every item.
    canvas->done();
    EXPECT_FALSE(canvas->is_tool_open());
    EXPECT_EQ(canvas->inq_scene()->items().size(), 1);

    // The export shows the removal.
    QTemporaryDir dir;
    bool exported = false, export_ok = false;
    QObject::connect(item, &QmlVistelItem::work_done, &context, [&](bool ok, QString) {
        exported = true;
        export_ok = ok;
    });
    const QString target = dir.path() + QStringLiteral("/cleaned.tif");
    find("export_format")->setProperty("currentIndex", 1);
    call("export_to", target);
    ASSERT_TRUE(wait_until([&] { return exported; }, 60000));
    ASSERT_TRUE(export_ok);
    const QImage original(photo), cleaned(target);
    ASSERT_EQ(original.size(), cleaned.size());
    // Inside the area the photo is painted over; outside it only the two
    // JPEG decoders' rounding tells the pictures apart.
    auto difference = [&](const QPoint& p) {
        const QRgb a = original.pixel(p), b = cleaned.pixel(p);
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
    };
    double inside_sum = 0, outside_sum = 0;
    int inside_n = 0, outside_n = 0;
    const QRect inner = box.toAlignedRect().adjusted(4, 4, -4, -4);
    const QRect outer = box.toAlignedRect().adjusted(-2, -2, 2, 2);
    for (int y = 0; y < original.height(); ++y)
        for (int x = 0; x < original.width(); ++x) {
            if (inner.contains(x, y)) {
                inside_sum += difference(QPoint(x, y));
                ++inside_n;
            } else if (!outer.contains(x, y)) {
                outside_sum += difference(QPoint(x, y));
                ++outside_n;
            }
        }
    ASSERT_GT(inside_n, 0);
    EXPECT_LT(outside_sum / outside_n, 1.5);
    EXPECT_GT(inside_sum / inside_n, 10 * (outside_sum / outside_n) + 3);

    // The project reopens with the same areas and the same render, and the
    // tool edits them.
    exported = false;
    const RemoveObjectAreasCopy areas = stage->make_areas_copy();
    const QString project = dir.path() + QStringLiteral("/removal.kx");
    call("save_project_to", project);
    ASSERT_TRUE(wait_until([&] { return exported; }, 60000));
    ASSERT_TRUE(export_ok);
    ASSERT_TRUE(open(example_photo()));
    ASSERT_TRUE(open(project));
    // The same fitted view as before (the window fits the new picture once
    // its size has arrived).
    ASSERT_TRUE(fit_to(painted_width));
    // The reopened project renders exactly as saved, inside the area too.
    EXPECT_EQ(max_difference(settled_view(), painted), 0);
    RemoveObjectOp* reopened = open_removal();
    ASSERT_NE(reopened, nullptr);
    ASSERT_TRUE(wait_until([&] { return shown_areas() == 1; }, 30000));
    EXPECT_TRUE(removal_ui()->inq_shown().areas == areas.areas);
    ASSERT_FALSE(settled_view().isNull());
    const QPointF away = free_point();
    ASSERT_FALSE(away.isNull());
    stroke(away, away + QPointF(40, 0));
    ASSERT_TRUE(wait_until([&] { return shown_areas() == 2; }, 30000));
    // Left open: the window's picture shows a removal in progress.
}

TEST_F(WindowCanvasTest, StrokesWhileTheEditorRendersWithoutPauseKeepRecordsAndItemsTogether)
{
    ASSERT_TRUE(open(example_photo()));
    RemoveObjectOp* stage = open_removal();
    ASSERT_NE(stage, nullptr);
    ASSERT_TRUE(wait_until([&] { return item->inq_queue_length() == 0 && removal_ui(); }, 10000));
    // The view is reported on every turn of the GUI thread's loop: the
    // editor thread renders pass after pass while the gestures arrive.
    QTimer churn;
    churn.setInterval(0);
    QObject::connect(&churn, &QTimer::timeout, &context, [this] { call("report_view"); });
    const int frames_before = fine_frames;
    churn.start();

    // Each stroke starts where its whole band stays clear of every area and
    // copy source so far (a press on one of their items would be the item's).
    auto clear_start = [&]() -> QPointF {
        QList<QRectF> taken;
        for (const RemoveObjectAreaCopy& a : removal_ui()->inq_shown().areas) {
            taken << a.path.boundingRect();
            for (const RemoveObjectSourceCopy& s : a.sources)
                taken << s.transform.mapRect(s.path.boundingRect());
        }
        const QSize size = item->inq_source_size();
        // The right half: the tool's panel lies over the left of the window.
        for (double fy = 0.15; fy < 0.9; fy += 0.1)
            for (double fx = 0.55; fx < 0.9; fx += 0.1) {
                const QPointF at(fx * size.width(), fy * size.height());
                const QRectF band = QRectF(at, at + QPointF(60, 0)).adjusted(-90, -90, 90, 90);
                if (std::none_of(taken.begin(), taken.end(), [&](const QRectF& r) { return r.intersects(band); }))
                    return at;
            }
        return QPointF();
    };
    const int strokes = 5;
    for (int k = 0; k < strokes; ++k) {
        SCOPED_TRACE(k);
        const QPointF at = clear_start();
        ASSERT_FALSE(at.isNull());
        stroke(at, at + QPointF(60, 0));
        ASSERT_TRUE(wait_until([&] { return shown_areas() == k + 1; }, 30000));
    }
    // Undone and redone while the passes go on.
    for (int k = 0; k < strokes; ++k)
        item->undo();
    ASSERT_TRUE(wait_until([&] { return shown_areas() == 0; }, 30000));
    for (int k = 0; k < strokes; ++k)
        item->redo();
    ASSERT_TRUE(wait_until([&] { return shown_areas() == strokes; }, 30000));
    // The passes did overlap the gestures' steps.
    ASSERT_TRUE(wait_until([&] { return fine_frames - frames_before > strokes; }, 30000));
    churn.stop();
    ASSERT_FALSE(settled_view().isNull());

    // The items show what the records hold, and they live on this thread.
    {
        QMutexLocker hold(&editor()->editor_mutex);
        EXPECT_TRUE(removal_ui()->inq_shown().areas == stage->make_areas_copy().areas);
        EXPECT_EQ(stage->inq_canvas_link()->ui_thread, QThread::currentThread());
    }
    int area_items = 0;
    for (QGraphicsItem* i : canvas->inq_scene()->items())
        area_items += dynamic_cast<RemoveObjectDestAreaUi*>(i) != nullptr;
    EXPECT_EQ(area_items, strokes);
    EXPECT_EQ(removal_ui()->inq_area_uis().size(), strokes);
    canvas->done();
    EXPECT_EQ(canvas->inq_scene()->items().size(), 1);
}

TEST_F(WindowCanvasTest, PinsAreHitAtTheirScreenSizeAndTheCursorFollowsTheItems)
{
    ASSERT_TRUE(open(example_photo()));
    ASSERT_NE(open_removal(), nullptr);
    ASSERT_TRUE(wait_until([&] { return removal_ui() != nullptr; }, 10000));
    stroke(QPointF(600, 500), QPointF(700, 520));
    ASSERT_TRUE(wait_until([&] { return shown_areas() == 1; }, 30000));
    // Every step carried out: the copy source has found its place.
    ASSERT_FALSE(settled_view().isNull());
    // A pin inside the area.
    canvas->set_tool(RT_PIN);
    // A point of the blue area that no red copy source covers, away from
    // the area's button.
    QPointF pin_at;
    {
        const RemoveObjectAreaCopy& area = removal_ui()->inq_shown().areas[0];
        const QRectF box = area.path.boundingRect();
        // From the bottom right: the area's button sits at its top left.
        for (double y = box.bottom() - 4; y > box.top() && pin_at.isNull(); y -= 4)
            for (double x = box.right() - 4; x > box.left() && pin_at.isNull(); x -= 4) {
                bool covered = !area.path.contains(QRectF(x - 6, y - 6, 12, 12));
                for (const RemoveObjectSourceCopy& source : area.sources)
                    covered = covered || source.transform.map(source.path).intersects(QRectF(x - 6, y - 6, 12, 12));
                if (!covered)
                    pin_at = QPointF(x, y);
            }
    }
    ASSERT_FALSE(pin_at.isNull());
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, window_pos(pin_at));
    ASSERT_TRUE(wait_until(
        [&] {
            const auto& a = removal_ui()->inq_shown().areas;
            return !a.isEmpty() && !a[0].sources.isEmpty() && a[0].sources[0].n_pins == 1;
        },
        30000));
    // An opaque pixel of the pin's picture, in screen pixels from its point.
    QPoint from_tip;
    {
        const QImage pin = QImage(RemoveObjectPinUi::image_name(0)).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(pin.isNull());
        const QPoint offset(-(pin.width() / 2), -pin.height());
        for (int y = pin.height() / 2; y >= 0 && from_tip.isNull(); --y)
            for (int x = pin.width() / 3; x < pin.width() && from_tip.isNull(); ++x)
                if (qAlpha(pin.pixel(x, y)) == 255)
                    from_tip = offset + QPoint(x, y);
        ASSERT_FALSE(from_tip.isNull());
    }
    for (double zoom : {0.5, 2.0}) {
        SCOPED_TRACE(zoom);
        zoom_to(zoom);
        const RemoveObjectSourceCopy& source = removal_ui()->inq_shown().areas[0].sources[0];
        // The pin keeps its screen size: the same screen offset from its
        // point hits it at every zoom.
        const QPoint on_pin = window_pos(source.pins[0]) + from_tip;
        QTest::mouseMove(view.get(), on_pin);
        QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, on_pin);
        EXPECT_NE(dynamic_cast<RemoveObjectPinUi*>(canvas->inq_scene()->mouseGrabberItem()), nullptr);
        QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, on_pin);
        EXPECT_EQ(canvas->inq_scene()->mouseGrabberItem(), nullptr);
    }
    ASSERT_TRUE(wait_until([&] { return item->inq_queue_length() == 0; }, 10000));
    // Over a pin the pin's cursor, over the red source its own, elsewhere
    // the tool's.
    zoom_to(1.0);
    ASSERT_TRUE(wait_until([&] { return !removal_ui()->inq_area_uis().isEmpty(); }, 10000));
    const RemoveObjectSourceCopy source = removal_ui()->inq_shown().areas[0].sources[0];
    QTest::mouseMove(view.get(), window_pos(source.pins[0]) + from_tip);
    EXPECT_EQ(canvas->cursor().shape(), Qt::ArrowCursor);
    const QPointF red = source.transform.map(source.path.boundingRect().center());
    if (source.transform.map(source.path).contains(red)) {
        QTest::mouseMove(view.get(), window_pos(red));
        if ((window_pos(red) - window_pos(source.pins[0])).manhattanLength() > 40) {
            EXPECT_EQ(canvas->cursor().shape(), Qt::SizeAllCursor);
        }
    }
    // Away from the area, its source and their boxes: the tool's cursor.
    call("fit");
    const QPointF away = free_point();
    ASSERT_FALSE(away.isNull());
    canvas->set_tool(RT_SPLIT);
    QTest::mouseMove(view.get(), window_pos(away));
    EXPECT_EQ(canvas->cursor().shape(), Qt::CrossCursor);
    canvas->set_tool(RT_PAINT);
    QTest::mouseMove(view.get(), window_pos(away + QPointF(10, 0)));
    EXPECT_EQ(canvas->cursor().shape(), Qt::BitmapCursor);
}

TEST_F(WindowCanvasTest, ToolClosesBeforeAnotherFileOrAnUndoTakesItsOperation)
{
    ASSERT_TRUE(open(example_photo()));
    ASSERT_NE(open_removal(), nullptr);
    ASSERT_TRUE(wait_until([&] { return removal_ui() != nullptr; }, 10000));
    stroke(QPointF(600, 500), QPointF(650, 500));
    ASSERT_TRUE(wait_until([&] { return shown_areas() == 1; }, 30000));

    // Two undos: the stroke, then the stage itself with the tool open.
    item->undo();
    ASSERT_TRUE(wait_until([&] { return shown_areas() == 0; }, 30000));
    item->undo();
    ASSERT_TRUE(wait_until([&] { return !canvas->is_tool_open() && item->inq_queue_length() == 0; }, 30000));
    ASSERT_TRUE(wait_until([&] { return editor() && !editor()->inq_removal_stage(); }, 30000));
    EXPECT_EQ(canvas->inq_scene()->items().size(), 1);
    EXPECT_FALSE(item->is_removal_tool_open());

    // Opened again, then another file: the items go with the old editor.
    ASSERT_NE(open_removal(), nullptr);
    ASSERT_TRUE(wait_until([&] { return removal_ui() != nullptr; }, 10000));
    QTemporaryDir dir;
    const QString other = dir.path() + QStringLiteral("/other.jpg");
    ASSERT_TRUE(QFile::copy(example_photo(), other));
    call("open_file", other);
    if (find("unsaved_dialog")->property("visible").toBool())
        QMetaObject::invokeMethod(find("unsaved_discard"), "clicked");
    ASSERT_TRUE(wait_until([&] { return item->inq_file_path() == other; }, 30000));
    EXPECT_FALSE(canvas->is_tool_open());
    EXPECT_EQ(canvas->inq_scene()->items().size(), 1);
}

TEST_F(WindowCanvasTest, ProjectWithADamagedRemovalRecordIsToldAndThePhotoStays)
{
    // A project with two areas, its removal record's area count made
    // negative in the file.
    QTemporaryDir dir;
    const QString project = dir.path() + QStringLiteral("/damaged.kx");
    {
        VistelEditor source(nullptr);
        ASSERT_EQ(source.load(example_photo()), 0);
        RemoveObjectOp* stage = source.add_removal_stage();
        ASSERT_NE(stage, nullptr);
        stage->begin_paint_stroke();
        QPainterPath dab;
        dab.addEllipse(QPointF(500, 400), 30, 30);
        stage->paint_dab(dab);
        stage->end_paint_stroke();
        QBuffer record;
        stage->write_areas(&record);
        // Written plain, as the project writer does before it compresses.
        ZData stream;
        {
            ZWMemory out(stream);
            OpNetWriter writer(source.inq_main_net(), false);
            writer.set_marks_clean(false);
            writer.write_stream(out);
            out.write_int32(0);
        }
        QByteArray bytes(reinterpret_cast<const char*>(stream.inq_data()), stream.inq_size());
        const int at = bytes.indexOf(record.data());
        ASSERT_GE(at, 0);
        qToBigEndian(qint32(-3), bytes.data() + at);
        QFile file(project);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    ASSERT_TRUE(open(example_photo()));
    QString told;
    QObject::connect(item, &QmlVistelItem::error, &context, [&](QString text) { told = text; });
    item->load_image(project);
    ASSERT_TRUE(wait_until([&] { return !told.isEmpty(); }, 30000));
    EXPECT_TRUE(told.contains(QStringLiteral("damaged"))) << told.toStdString();
    EXPECT_TRUE(told.contains(project)) << told.toStdString();
    EXPECT_EQ(item->inq_file_path(), example_photo());
    // The photo is still open and the tool opens on it.
    EXPECT_NE(open_removal(), nullptr);
}

} // namespace
