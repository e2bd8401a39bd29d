// Drawn selections in the window: New adds one undo step and the stage, and
// Delete takes one away in one, undoable, asking nothing; the
// lasso, the smart brush and the polygon draw on the photo through pointer
// events; every step undoes and redoes to the same mask bytes; Invert is an
// exact inverse; a lasso not yet applied by the slider stays when the brush
// or Done follows; the tinted view shows only while the tool is open and the
// result stays the photo; the keys reach the lasso and the brush; names
// are numbered; projects keep the selections and refuse a damaged mask.
#include "app/editor/VistelEditor.h"
#include "app/item/QmlCanvasItem.h"
#include "app/item/QmlVistelItem.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZData.h"
#include "imagefiles/writers/ZTiffImageWriter.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/files/PixelMapStream.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterString.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "selection/BrushDisplay.h"
#include "selection/LassoDisplay.h"
#include "selection/MakeSelectionOp.h"
#include "selection/PolygonDisplay.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/OpenSelectionSide.h"
#include "tests/support/QtWarningLog.h"
#include "tests/app/support/WindowGrabs.h"
#include "tests/app/support/WindowTestFixture.h"
#include "tests/foundation/support/RecordingErrorOutput.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGraphicsEllipseItem>
#include <QGraphicsScene>
#include <QImage>
#include <QMutexLocker>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>
#include <QtEndian>

#include <algorithm>

namespace {

// The lake photo at 640 x 400: sky above y 65, a tree line to about y 105,
// water and a jetty below.
const char* const wallpaper = "/usr/share/wallpapers/BytheWater/contents/images/2560x1600.jpg";
constexpr int photo_width = 640;
constexpr int photo_height = 400;

class WindowSelectionTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        if (HasFatalFailure())
            return;
        // Wide enough that the picture at 100 % lies right of the panel.
        view->resize(1280, 800);
        canvas = view->rootObject()->findChild<QmlCanvasItem*>(QStringLiteral("canvas_item"));
        ASSERT_NE(canvas, nullptr);
        QObject::connect(item, &QmlVistelItem::frame_delivered, &context,
                         [this](int, bool coarse) { fine_frames += coarse ? 0 : 1; });
    }

    // The wallpaper scaled to 640 x 400, as an 8-bit or a 16-bit PNG.
    QString make_photo(bool sixteen_bits)
    {
        QImage image(QString::fromLatin1(wallpaper));
        if (image.isNull())
            return QString();
        image = image.scaled(photo_width, photo_height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .convertToFormat(QImage::Format_RGB32);
        if (!sixteen_bits) {
            const QString path = dir.path() + QStringLiteral("/lake.png");
            return image.save(path) ? path : QString();
        }
        // The same pixels x 257 in a 16-bit TIFF (rows handed over from the
        // last, as the writer stores them).
        ZGeneralPixelMap wide(photo_width, photo_height, bgra16);
        for (int y = 0; y < photo_height; ++y) {
            auto* row = reinterpret_cast<uint16_t*>(wide.inq_row(y));
            const auto* source = reinterpret_cast<const uint8_t*>(image.constScanLine(y));
            for (int i = 0; i < photo_width * 4; ++i)
                row[i] = uint16_t(source[i] * 257);
        }
        const QString path = dir.path() + QStringLiteral("/lake16.tif");
        ZTiffImageWriter writer(1);
        writer.write_pixels(ZFilePath(path), photo_width, photo_height, wide.inq_row(photo_height - 1), 4, 16,
                            -wide.inq_row_stride());
        return path;
    }

    bool open(const QString& path)
    {
        if (!open_and_wait(path))
            return false;
        // A frame of this photo, not one of the photo opened before, comes
        // before the zoom is set (asked for, since this photo's first frame
        // may have come before its load signal): a view still fitted to the
        // earlier photo would refit after the zoom and move the picture
        // under the pointer.
        fine_frames = 0;
        call("report_view");
        if (!wait_until([&] { return canvas->width() > 0 && fine_frames > 0; }, 30000))
            return false;
        QObject* message = find("message_dialog");
        QMetaObject::invokeMethod(message, "close");
        if (!wait_until([&] { return !message->property("visible").toBool(); }, 5000))
            return false;
        // 100 %: picture pixels are window pixels.
        QMetaObject::invokeMethod(view->rootObject(), "set_zoom", Q_ARG(QVariant, 1.0), Q_ARG(QVariant, 640.0),
                                  Q_ARG(QVariant, 380.0));
        return settle();
    }
    // Every request so far carried out and its frame shown (twice: a frame
    // of an earlier request may arrive during the first round).
    bool settle()
    {
        for (int round = 0; round < 2; ++round) {
            const int before = fine_frames;
            call("report_view");
            if (!wait_until([&] { return fine_frames > before && item->inq_queue_length() == 0; }, 60000))
                return false;
        }
        return true;
    }
    QImage shown_view()
    {
        if (!settle())
            return QImage();
        QMutexLocker lock(item->inq_display_mutex());
        const ZGeneralPixelMap* map = item->inq_view_map();
        if (!map)
            return QImage();
        QImage image(map->inq_width(), map->inq_height(), QImage::Format_RGB32);
        const int bpc = map->inq_bytes_per_channel();
        for (int y = 0; y < map->inq_height(); ++y)
            for (int x = 0; x < map->inq_width(); ++x) {
                const uint8_t* p = map->inq_row(y) + x * map->inq_bytes_per_pixel();
                auto channel = [&](int c) { return bpc == 1 ? p[c] : p[c * 2 + 1]; };
                image.setPixel(x, y, qRgb(channel(2), channel(1), channel(0)));
            }
        return image;
    }
    QPoint window_pos(const QPointF& pixel) const
    {
        const double s = canvas->width() / item->inq_source_size().width();
        return canvas->mapToScene((pixel + QPointF(0.5, 0.5)) * s).toPoint();
    }
    VistelEditor* editor() const { return static_cast<VistelEditor*>(item->inq_vistel_editor()); }
    MakeSelectionOp* open_stage() const { return qobject_cast<MakeSelectionOp*>(canvas->inq_open_tool()); }
    template <typename T>
    T* side() const
    {
        return open_selection_side<T>(canvas);
    }
    // Saves the project and waits for the save's outcome.
    bool save_project(const QString& path)
    {
        bool saved = false, save_ok = false;
        QObject guard;
        QObject::connect(item, &QmlVistelItem::work_done, &guard, [&](bool ok, QString) {
            saved = true;
            save_ok = ok;
        });
        call("save_project_to", path);
        return wait_until([&] { return saved; }, 60000) && save_ok;
    }
    MakeSelectionOp* new_selection()
    {
        const int before = canvas->inq_selection_names().size();
        choose("selection_new");
        if (!wait_until([&] { return canvas->inq_selection_names().size() == before + 1 && open_stage(); }, 30000))
            return nullptr;
        return settle() ? open_stage() : nullptr;
    }
    // The mask of a stage (8-bit values, or 16-bit ones as two bytes), read
    // with the editor thread idle.
    QByteArray mask_bytes(MakeSelectionOp* stage)
    {
        if (!stage || !settle())
            return QByteArray();
        QMutexLocker hold(&editor()->editor_mutex);
        PixelMapContainer* container = stage->inq_mask_container();
        ZGeneralPixelMap* map = container ? container->lock() : nullptr;
        if (!map)
            return QByteArray();
        QByteArray bytes;
        const int row = map->inq_width() * map->inq_bytes_per_pixel();
        for (int y = 0; y < map->inq_height(); ++y)
            bytes.append(reinterpret_cast<const char*>(map->inq_row(y)), row);
        container->unlock();
        return bytes;
    }
    static double share_of(const QByteArray& mask, const QRect& r, uint8_t value)
    {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += uint8_t(mask[y * photo_width + x]) == value;
        return double(n) / (r.width() * r.height());
    }
    static int count_of(const QByteArray& mask, uint8_t value)
    {
        return int(std::count(mask.begin(), mask.end(), char(value)));
    }
    // Undo and redo of the last step give back the mask before and after it.
    void expect_undo_redo(MakeSelectionOp* stage, const QByteArray& before, const QByteArray& after)
    {
        item->undo();
        EXPECT_EQ(mask_bytes(stage), before) << "undo";
        item->redo();
        EXPECT_EQ(mask_bytes(stage), after) << "redo";
    }
    // The lasso of the sky: from the left edge to the right edge under the
    // tree line, closing over the top of the picture; the clock moves 60 ms
    // a sample.
    void draw_sky_lasso(LassoDisplay* display, bool release = true)
    {
        display->set_clock([this] { return now; });
        QTest::mouseMove(view.get(), window_pos(QPointF(4, 112)));
        QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, window_pos(QPointF(4, 112)));
        for (int x = 20; x <= 636; x += 16) {
            now += 60;
            QTest::mouseMove(view.get(), window_pos(QPointF(x, 112 + (x / 16) % 3)));
        }
        now += 60;
        QTest::mouseMove(view.get(), window_pos(QPointF(636, 112)));
        if (release)
            QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, window_pos(QPointF(636, 112)));
    }
    // The pointer leaves the picture (the brush takes its preview back).
    void leave()
    {
        QTest::mouseMove(view.get(), QPoint(1270, 420));
    }
    // A grab of the window with a tool in use, beside the test's own, when
    // the window artefacts are kept.
    void save_grab(const QString& tool)
    {
        const QString artefacts = qEnvironmentVariable("ORVENNA_WINDOW_ARTEFACTS");
        if (artefacts.isEmpty())
            return;
        const QImage shot = view->grabWindow();
        EXPECT_TRUE(!shot.isNull() && shot.save(artefacts + QStringLiteral("/WindowSelectionTest.%1.png").arg(tool)));
    }
    void click(const QPointF& pixel)
    {
        QTest::mouseMove(view.get(), window_pos(pixel));
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, window_pos(pixel));
    }
    void stroke(const QPointF& from, const QPointF& to, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::mouseMove(view.get(), window_pos(from));
        QTest::mousePress(view.get(), Qt::LeftButton, modifiers, window_pos(from));
        for (int i = 1; i <= 12; ++i)
            QTest::mouseEvent(QTest::MouseMove, view.get(), Qt::NoButton, modifiers,
                              window_pos(from + (to - from) * (i / 12.0)));
        QTest::mouseRelease(view.get(), Qt::LeftButton, modifiers, window_pos(to));
    }
    // A control of the window by name, also one a Repeater made.
    static QQuickItem* find_item(QQuickItem* at, const QString& name)
    {
        if (at->objectName() == name)
            return at;
        for (QQuickItem* child : at->childItems())
            if (QQuickItem* hit = find_item(child, name))
                return hit;
        return nullptr;
    }
    void choose(const char* object_name)
    {
        QObject* button = find_item(view->rootObject(), QString::fromLatin1(object_name));
        ASSERT_NE(button, nullptr) << object_name;
        QMetaObject::invokeMethod(button, "clicked");
    }

    // Made with the fixture, before the window: what Qt and the program
    // report from the window's making on.
    const RecordingErrorOutput program_errors;
    const QtWarningLog warnings;
    QTemporaryDir dir;
    QmlCanvasItem* canvas = nullptr;
    QObject context;
    int fine_frames = 0;
    int64_t now = 0;
};

TEST_F(WindowSelectionTest, LassoBrushAndPolygonDrawUndoableSelectionsTintedOnlyWhileOpen)
{
    const QString photo = make_photo(false);
    if (photo.isEmpty())
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    ASSERT_TRUE(open(photo));
    OperationNet* net = editor()->inq_main_net();
    const int steps = net->inq_undo_stack()->count();
    const QImage result = shown_view();
    ASSERT_EQ(result.size(), QSize(photo_width, photo_height));

    // New: one undo step, the stage at the end of the picture stage.
    choose("selections_button");
    MakeSelectionOp* stage = new_selection();
    ASSERT_NE(stage, nullptr);
    {
        QMutexLocker hold(&editor()->editor_mutex);
        EXPECT_EQ(net->inq_undo_stack()->count(), steps + 1);
        EXPECT_EQ(net->inq_undo_stack()->text(net->inq_undo_stack()->index() - 1), QStringLiteral("New selection"));
        EXPECT_EQ(editor()->inq_main_chain_end()->inq_input_source(0), stage);
        EXPECT_EQ(editor()->inq_preview_chain_end()->inq_input_source(0), stage);
        EXPECT_EQ(net->inq_component_name(stage->id_parameter()->inq_value()), QStringLiteral("Selection 1"));
    }
    EXPECT_EQ(canvas->inq_selection_names(), QStringList{QStringLiteral("Selection 1")});
    EXPECT_EQ(canvas->inq_selection_index(), 0);
    EXPECT_TRUE(find_item(view->rootObject(), QStringLiteral("selection_done"))->property("enabled").toBool());
    EXPECT_EQ(find_item(view->rootObject(), QStringLiteral("selection_name"))->property("text").toString(),
              QStringLiteral("Selection 1"));
    EXPECT_TRUE(find_item(view->rootObject(), QStringLiteral("selections_panel"))->property("visible").toBool());
    EXPECT_FALSE(find("remove_objects_panel")->property("visible").toBool());
    const QByteArray empty = mask_bytes(stage);
    ASSERT_EQ(empty.size(), photo_width * photo_height);
    EXPECT_EQ(count_of(empty, 0), empty.size());

    // The lasso around the sky, finished with the hint bar's slider at 40.
    ASSERT_TRUE(wait_until([&] { return side<LassoDisplay>() != nullptr; }, 30000));
    LassoDisplay* lasso = side<LassoDisplay>();
    draw_sky_lasso(lasso);
    ASSERT_EQ(lasso->inq_parts().size(), 2);
    EXPECT_TRUE(lasso->is_border_closed());
    ASSERT_TRUE(wait_until([&] { return find("hint_slider")->property("visible").toBool(); }, 10000));
    save_grab(QStringLiteral("lasso"));
    item->hint_slider_moved(30);
    item->hint_slider_released(40);
    const QByteArray sky = mask_bytes(stage);
    ASSERT_EQ(sky.size(), empty.size());
    EXPECT_GE(share_of(sky, QRect(0, 0, 540, 55), 255), 0.99);
    EXPECT_GE(share_of(sky, QRect(0, 150, photo_width, photo_height - 150), 0), 0.99);
    expect_undo_redo(stage, empty, sky);

    // The tint: red over the selection, each channel mixed half and half
    // with the photo's own.
    const QImage tinted = shown_view();
    ASSERT_EQ(tinted.size(), result.size());
    int wrong = 0;
    for (int y = 0; y < photo_height; ++y)
        for (int x = 0; x < photo_width; ++x) {
            const int m = uint8_t(sky[y * photo_width + x]);
            const QRgb c = result.pixel(x, y);
            auto mixed = [m](int channel, bool tint) {
                const int view = tint ? std::min(255, m / 3 + (2 * channel) / 3) : (2 * channel) / 3;
                return (view * 128 + channel * 128) >> 8;
            };
            const QRgb expected = qRgb(mixed(qRed(c), true), mixed(qGreen(c), false), mixed(qBlue(c), false));
            wrong += tinted.pixel(x, y) != expected ? 1 : 0;
        }
    EXPECT_EQ(wrong, 0);

    // The brush adds along the sky's lower edge.
    canvas->set_brush_settings(10, 0.5, 1.0, true, false);
    choose("selection_method_1");
    ASSERT_TRUE(wait_until([&] { return side<BrushDisplay>() != nullptr; }, 30000));
    ASSERT_TRUE(settle());
    leave();
    const QByteArray before_brush = mask_bytes(stage);
    stroke(QPointF(380, 95), QPointF(520, 95));
    QTest::mouseMove(view.get(), window_pos(QPointF(450, 200)));
    ASSERT_TRUE(settle());
    save_grab(QStringLiteral("brush"));
    leave();
    const QByteArray brushed = mask_bytes(stage);
    ASSERT_EQ(brushed.size(), sky.size());
    EXPECT_GT(count_of(brushed, 255), count_of(before_brush, 255));
    for (int y = 150; y < photo_height; ++y)
        ASSERT_EQ(uint8_t(brushed[y * photo_width + 100]), uint8_t(before_brush[y * photo_width + 100]));
    expect_undo_redo(stage, before_brush, brushed);

    // Invert is the exact inverse, and undoes.
    choose("selection_invert");
    const QByteArray inverted = mask_bytes(stage);
    ASSERT_EQ(inverted.size(), brushed.size());
    for (int i = 0; i < inverted.size(); ++i)
        ASSERT_EQ(uint8_t(inverted[i]), uint8_t(255 - uint8_t(brushed[i]))) << i;
    expect_undo_redo(stage, brushed, inverted);
    item->undo();
    ASSERT_EQ(mask_bytes(stage), brushed);

    // A polygon subtracts the top-left corner.
    choose("selection_method_2");
    choose("selection_subtract");
    ASSERT_TRUE(wait_until([&] { return side<PolygonDisplay>() != nullptr; }, 30000));
    ASSERT_TRUE(settle());
    for (const QPointF& corner : {QPointF(2, 2), QPointF(140, 2), QPointF(140, 45), QPointF(2, 45), QPointF(2, 2)})
        click(corner);
    const QByteArray cut = mask_bytes(stage);
    save_grab(QStringLiteral("polygon"));
    ASSERT_EQ(cut.size(), brushed.size());
    EXPECT_GE(share_of(cut, QRect(12, 10, 110, 28), 0), 0.99);
    EXPECT_GE(share_of(cut, QRect(200, 0, 300, 50), 255), 0.99) << "the rest of the sky stays";
    expect_undo_redo(stage, brushed, cut);

    // Done: the result again, the photo byte for byte.
    choose("selection_done");
    ASSERT_TRUE(wait_until([&] { return !canvas->is_tool_open(); }, 10000));
    EXPECT_EQ(canvas->inq_scene()->items().size(), 1);
    EXPECT_EQ(shown_view(), result);
    EXPECT_EQ(mask_bytes(stage), cut);
}

// A lasso waits for the separating slider before it changes the mask; when
// the user goes on to the smart brush (or Done) without the slider, the
// lasso goes in as the slider would put it, so the whole selection stays
// and is tinted, and the brush adds to it.
TEST_F(WindowSelectionTest, ALassoLeftForTheBrushOrDoneStaysInTheSelection)
{
    const QString photo = make_photo(false);
    if (photo.isEmpty())
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    ASSERT_TRUE(open(photo));
    const QImage result = shown_view();
    ASSERT_EQ(result.size(), QSize(photo_width, photo_height));
    const QRect sky_area(0, 0, 540, 55);
    const QRect water_area(0, 150, photo_width, photo_height - 150);
    // The share of an area's pixels that the view tints red (the red
    // overlay lifts red by about a sixth of full scale over the rest).
    const auto tinted_share = [&](const QImage& shown, const QRect& r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += qRed(shown.pixel(x, y)) >= qRed(result.pixel(x, y)) * 5 / 6 + 20 ? 1 : 0;
        return double(n) / (r.width() * r.height());
    };

    choose("selections_button");
    MakeSelectionOp* stage = new_selection();
    ASSERT_NE(stage, nullptr);
    ASSERT_TRUE(wait_until([&] { return side<LassoDisplay>() != nullptr; }, 30000));
    draw_sky_lasso(side<LassoDisplay>());
    ASSERT_TRUE(settle());
    const QByteArray waiting = mask_bytes(stage);
    ASSERT_EQ(waiting.size(), photo_width * photo_height);
    EXPECT_EQ(count_of(waiting, 255), 0) << "the lasso waits for the slider";

    canvas->set_brush_settings(10, 0.5, 1.0, true, false);
    choose("selection_method_1");
    ASSERT_TRUE(wait_until([&] { return side<BrushDisplay>() != nullptr; }, 30000));
    ASSERT_TRUE(settle());
    leave();
    const QByteArray switched = mask_bytes(stage);
    EXPECT_GE(share_of(switched, sky_area, 255), 0.99);
    EXPECT_GE(share_of(switched, water_area, 0), 0.99);
    const QImage brush_view = shown_view();
    ASSERT_EQ(brush_view.size(), result.size());
    EXPECT_GE(tinted_share(brush_view, sky_area), 0.99);
    EXPECT_LE(tinted_share(brush_view, water_area), 0.01);
    // One undo step takes the lasso out again.
    expect_undo_redo(stage, waiting, switched);

    // The brush adds below the sky; the lasso's sky stays.
    stroke(QPointF(380, 95), QPointF(520, 95));
    leave();
    ASSERT_TRUE(settle());
    const QByteArray brushed = mask_bytes(stage);
    EXPECT_GT(count_of(brushed, 255), count_of(switched, 255));
    EXPECT_GE(share_of(brushed, sky_area, 255), 0.99);
    const QImage after = shown_view();
    EXPECT_GE(tinted_share(after, sky_area), 0.99);
    EXPECT_TRUE(save_window_grabs(view.get(), QStringLiteral("WindowSelectionTest.lasso_then_brush"),
                                  [&] { return settle(); }));
    QMetaObject::invokeMethod(view->rootObject(), "set_zoom", Q_ARG(QVariant, 1.0), Q_ARG(QVariant, 640.0),
                              Q_ARG(QVariant, 380.0));
    ASSERT_TRUE(settle());
    choose("selection_done");
    ASSERT_TRUE(wait_until([&] { return !canvas->is_tool_open(); }, 10000));

    // Done with a lasso that waits for the slider keeps it too.
    MakeSelectionOp* second = new_selection();
    ASSERT_NE(second, nullptr);
    choose("selection_method_0");
    ASSERT_TRUE(wait_until([&] { return side<LassoDisplay>() != nullptr; }, 30000));
    ASSERT_TRUE(settle());
    draw_sky_lasso(side<LassoDisplay>());
    ASSERT_TRUE(settle());
    choose("selection_done");
    ASSERT_TRUE(wait_until([&] { return !canvas->is_tool_open(); }, 10000));
    const QByteArray done = mask_bytes(second);
    EXPECT_GE(share_of(done, sky_area, 255), 0.99);
    EXPECT_GE(share_of(done, water_area, 0), 0.99);
    EXPECT_EQ(shown_view(), result) << "Done shows the result, untinted";
}

TEST_F(WindowSelectionTest, KeysReachTheLassoAndShiftKeepsTheBrushesInnerCircle)
{
    const QString photo = make_photo(false);
    if (photo.isEmpty())
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    ASSERT_TRUE(open(photo));
    choose("selections_button");
    MakeSelectionOp* stage = new_selection();
    ASSERT_NE(stage, nullptr);
    ASSERT_TRUE(wait_until([&] { return side<LassoDisplay>() != nullptr; }, 30000));
    LassoDisplay* lasso = side<LassoDisplay>();

    // '[' and ']' change the drag length through the operation.
    EXPECT_DOUBLE_EQ(lasso->inq_drag_length(), 0.5);
    click(QPointF(300, 300));
    QTest::keyClick(view.get(), Qt::Key_BracketLeft);
    ASSERT_TRUE(wait_until([&] { return lasso->inq_drag_length() < 0.5; }, 10000));
    EXPECT_NEAR(lasso->inq_drag_length(), 0.4, 1e-6);
    QTest::keyClick(view.get(), Qt::Key_BracketRight);
    QTest::keyClick(view.get(), Qt::Key_BracketRight);
    ASSERT_TRUE(wait_until([&] { return lasso->inq_drag_length() > 0.6; }, 10000));
    EXPECT_NEAR(lasso->inq_drag_length(), 0.625, 1e-6);

    // Backspace while drawing takes the last point away.
    draw_sky_lasso(lasso, false);
    const int points = lasso->inq_path().size();
    ASSERT_GT(points, 2);
    QTest::keyClick(view.get(), Qt::Key_Backspace);
    ASSERT_TRUE(wait_until([&] { return lasso->inq_path().size() == points - 1; }, 10000));
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, window_pos(QPointF(636, 112)));
    ASSERT_TRUE(settle());

    // Shift held during a brush stroke: the inner circle stays where the
    // stroke began, the outer one follows the pointer.
    canvas->set_brush_settings(20, 0.5, 1.0, true, false);
    choose("selection_method_1");
    ASSERT_TRUE(wait_until([&] { return side<BrushDisplay>() != nullptr; }, 30000));
    ASSERT_TRUE(settle());
    BrushDisplay* brush = side<BrushDisplay>();
    stroke(QPointF(200, 250), QPointF(300, 250), Qt::ShiftModifier);
    ASSERT_TRUE(settle());
    const QPointF inner = brush->inq_inner_circle()->mapToScene(brush->inq_inner_circle()->rect().center());
    const QPointF outer = brush->inq_outer_circle()->mapToScene(brush->inq_outer_circle()->rect().center());
    EXPECT_NEAR(outer.x(), 300, 1.5);
    EXPECT_NEAR(inner.x(), 200, 1.5);
    canvas->done();
}

TEST_F(WindowSelectionTest, NewNamesTheFirstFreeNumberAndARenameIsNumberedByTheNet)
{
    ASSERT_TRUE(open(example_photo()));
    choose("selections_button");
    MakeSelectionOp* first = new_selection();
    ASSERT_NE(first, nullptr);
    MakeSelectionOp* second = new_selection();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(canvas->inq_selection_names(), (QStringList{QStringLiteral("Selection 1"), QStringLiteral("Selection 2")}));
    EXPECT_EQ(canvas->inq_selection_index(), 1);
    {
        QMutexLocker hold(&editor()->editor_mutex);
        EXPECT_EQ(editor()->inq_selection_stages(), (QList<MakeSelectionOp*>{first, second}));
        EXPECT_EQ(editor()->inq_main_chain_end()->inq_input_source(0), second);
    }

    // An empty name is refused; a taken one gets the net's number.
    EXPECT_FALSE(canvas->rename_selection(1, QStringLiteral("  ")));
    ASSERT_TRUE(canvas->rename_selection(1, QStringLiteral("Selection 1")));
    ASSERT_TRUE(settle());
    QString held;
    {
        QMutexLocker hold(&editor()->editor_mutex);
        held = editor()->inq_main_net()->inq_component_name(second->id_parameter()->inq_value());
    }
    EXPECT_NE(held, QStringLiteral("Selection 1"));
    EXPECT_FALSE(held.isEmpty());
    EXPECT_EQ(canvas->inq_selection_names().value(1), held);
    EXPECT_EQ(find_item(view->rootObject(), QStringLiteral("selection_name"))->property("text").toString(), held);

    // An undo that takes the open selection away closes its tool first.
    item->undo();  // the rename
    item->undo();  // the second selection
    ASSERT_TRUE(wait_until([&] { return canvas->inq_selection_names().size() == 1; }, 30000));
    EXPECT_FALSE(canvas->is_tool_open());
    EXPECT_EQ(canvas->inq_scene()->items().size(), 1);
    // The next New takes the number that is free again.
    MakeSelectionOp* again = new_selection();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(canvas->inq_selection_names().value(1), QStringLiteral("Selection 2"));
}

TEST_F(WindowSelectionTest, ThePanelIsReadableWhileASelectionIsOpen)
{
    ASSERT_TRUE(open(example_photo()));
    choose("selections_button");
    ASSERT_NE(new_selection(), nullptr);
    ASSERT_NE(new_selection(), nullptr);
    ASSERT_EQ(canvas->inq_selection_index(), 1);
    QImage shot = view->grabWindow();
    if (shot.isNull()) {
        // The offscreen platform grabs the scene through the item.
        QSharedPointer<QQuickItemGrabResult> grab = view->rootObject()->grabToImage();
        ASSERT_TRUE(grab);
        bool ready = false;
        QObject::connect(grab.data(), &QQuickItemGrabResult::ready, [&] { ready = true; });
        ASSERT_TRUE(wait_until([&] { return ready; }, 10000));
        shot = grab->image();
    }
    ASSERT_FALSE(shot.isNull());
    // The light pixels inside an item: its words on the dark panel.
    auto light_pixels = [&](QQuickItem* at) {
        const QRect r = at->mapRectToScene(QRectF(0, 0, at->width(), at->height())).toRect() & shot.rect();
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += qGray(shot.pixel(x, y)) > 180;
        return n;
    };
    // The row of the selection that is not open shows its name.
    QQuickItem* closed_row = find_item(view->rootObject(), QStringLiteral("selection_row_0"));
    ASSERT_NE(closed_row, nullptr);
    EXPECT_GT(light_pixels(closed_row), 20) << "the row of Selection 1 is blank";

    // The chosen method's indicator is the filled one: its middle is light,
    // the others' dark.
    auto middle = [&](const char* name) {
        auto* button = find_item(view->rootObject(), QString::fromLatin1(name));
        auto* indicator = button ? button->property("indicator").value<QQuickItem*>() : nullptr;
        if (!indicator)
            return -1;
        return qGray(shot.pixel(indicator->mapToScene(QPointF(indicator->width() / 2, indicator->height() / 2)).toPoint()));
    };
    ASSERT_EQ(canvas->inq_selection_method(), 0);
    EXPECT_GT(middle("selection_method_0"), 180);
    EXPECT_LT(middle("selection_method_1"), 100);
    EXPECT_LT(middle("selection_method_2"), 100);
    EXPECT_GT(middle(canvas->is_selection_add() ? "selection_add" : "selection_subtract"), 180);
    EXPECT_LT(middle(canvas->is_selection_add() ? "selection_subtract" : "selection_add"), 100);

    // Every control stays inside the panel (one wider than it would cover
    // the photo beside it).
    QQuickItem* panel = find_item(view->rootObject(), QStringLiteral("selections_panel"));
    ASSERT_NE(panel, nullptr);
    const double panel_right = panel->mapToScene(QPointF(panel->width(), 0)).x();
    for (const char* name : {"selection_new", "selection_name", "selection_invert", "selection_delete", "selection_done"}) {
        QQuickItem* control = find_item(view->rootObject(), QString::fromLatin1(name));
        ASSERT_NE(control, nullptr) << name;
        EXPECT_LE(control->mapToScene(QPointF(control->width(), 0)).x(), panel_right + 0.5) << name;
    }

    // Each method says in a line what it does.
    QStringList hints;
    for (int method : {0, 1, 2}) {
        canvas->set_selection_method(method);
        QQuickItem* hint = find_item(view->rootObject(), QStringLiteral("selection_method_hint"));
        ASSERT_NE(hint, nullptr);
        EXPECT_TRUE(hint->isVisible());
        hints << hint->property("text").toString();
        EXPECT_FALSE(hints.last().isEmpty());
    }
    hints.removeDuplicates();
    EXPECT_EQ(hints.size(), 3);
    EXPECT_TRUE(warnings.texts().isEmpty()) << warnings.texts().join('\n').toStdString();
    EXPECT_EQ(program_errors.count(), 0);
}

TEST_F(WindowSelectionTest, AtTwelveHundredEightyByEightHundredTheLastButtonsShowAboveTheBottomBar)
{
    ASSERT_TRUE(open(example_photo()));
    ASSERT_EQ(view->width(), 1280);
    ASSERT_EQ(view->height(), 800);
    choose("selections_button");
    ASSERT_NE(new_selection(), nullptr);
    ASSERT_NE(new_selection(), nullptr);
    // The smart brush: the panel at its tallest, with the brush's settings.
    canvas->set_selection_method(1);
    // A hint along the bottom with a slider, as the lasso gives.
    QMetaObject::invokeMethod(view->rootObject(), "show_hint", Q_ARG(QVariant, QStringLiteral("Paint over the area.")),
                              Q_ARG(QVariant, false), Q_ARG(QVariant, QString()), Q_ARG(QVariant, true),
                              Q_ARG(QVariant, 40));
    QQuickItem* bar = find_item(view->rootObject(), QStringLiteral("hint_bar"));
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(wait_until([&] { return bar->isVisible() && bar->height() > 0; }, 5000));
    // The panel makes room once the bar has been laid out.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const double bar_top = bar->mapToScene(QPointF(0, 0)).y();

    // Scrolled to its end where the panel scrolls, each of the last buttons
    // lies whole inside the panel's shown part and above the bar.
    QQuickItem* panel = find_item(view->rootObject(), QStringLiteral("selections_panel"));
    ASSERT_NE(panel, nullptr);
    QQuickItem* shown = panel;
    if (QQuickItem* scroll = find_item(view->rootObject(), QStringLiteral("selections_scroll"))) {
        const double end = scroll->property("contentHeight").toDouble() - scroll->height();
        scroll->setProperty("contentY", std::max(0.0, end));
        shown = scroll;
    }
    QCoreApplication::processEvents();
    const QRectF visible = shown->mapRectToScene(QRectF(0, 0, shown->width(), shown->height()));
    EXPECT_LE(visible.bottom(), bar_top + 0.5) << "the panel runs under the bar";
    for (const char* name : {"selection_invert", "selection_delete", "selection_done"}) {
        QQuickItem* button = find_item(view->rootObject(), QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_TRUE(button->isVisible()) << name;
        const QRectF r = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
        EXPECT_LE(r.bottom(), bar_top + 0.5) << name << " is under the bar";
        EXPECT_TRUE(visible.adjusted(-0.5, -0.5, 0.5, 0.5).contains(r)) << name << " is outside the panel's shown part";
    }
    EXPECT_TRUE(save_window_grabs(view.get(), QStringLiteral("selections_panel_above_hint_bar")));
    EXPECT_TRUE(warnings.texts().isEmpty()) << warnings.texts().join('\n').toStdString();
    EXPECT_EQ(program_errors.count(), 0);
}

TEST_F(WindowSelectionTest, DeleteTakesTheOpenSelectionAwayInOneUndoStep)
{
    ASSERT_TRUE(open(example_photo()));
    choose("selections_button");
    MakeSelectionOp* first = new_selection();
    ASSERT_NE(first, nullptr);
    MakeSelectionOp* second = new_selection();
    ASSERT_NE(second, nullptr);
    const int steps = main_net_undo_steps();

    choose("selection_delete");
    ASSERT_TRUE(wait_until([&] { return canvas->inq_selection_names().size() == 1; }, 30000));
    ASSERT_TRUE(settle());
    EXPECT_FALSE(canvas->is_tool_open());
    EXPECT_EQ(canvas->inq_selection_names(), QStringList{QStringLiteral("Selection 1")});
    EXPECT_EQ(main_net_undo_steps(), steps + 1);
    {
        QMutexLocker hold(&editor()->editor_mutex);
        EXPECT_EQ(editor()->inq_selection_stages(), QList<MakeSelectionOp*>{first});
        // The picture's chain closes over the gap.
        EXPECT_EQ(editor()->inq_main_chain_end()->inq_input_source(0), first);
        EXPECT_EQ(editor()->inq_main_net()->inq_component_id(QStringLiteral("Selection 2")), 0);
    }
    // A selection that is not open goes too; nothing is asked.
    canvas->delete_selection(0);
    ASSERT_TRUE(wait_until([&] { return canvas->inq_selection_names().isEmpty(); }, 30000));
    ASSERT_TRUE(settle());
    EXPECT_EQ(main_net_undo_steps(), steps + 2);
    EXPECT_TRUE(find("message_dialog") == nullptr || !find("message_dialog")->property("visible").toBool());

    // Undo brings each back, named as before, at its place.
    item->undo();
    item->undo();
    ASSERT_TRUE(wait_until([&] { return canvas->inq_selection_names().size() == 2; }, 30000));
    EXPECT_EQ(canvas->inq_selection_names(), (QStringList{QStringLiteral("Selection 1"), QStringLiteral("Selection 2")}));
    ASSERT_TRUE(settle());
    {
        QMutexLocker hold(&editor()->editor_mutex);
        const QList<MakeSelectionOp*> stages = editor()->inq_selection_stages();
        ASSERT_EQ(stages.size(), 2);
        EXPECT_EQ(editor()->inq_main_chain_end()->inq_input_source(0), stages[1]);
    }
    // And a deleted one can be opened again after the undo.
    canvas->open_selection(1);
    ASSERT_TRUE(wait_until([&] { return canvas->inq_selection_index() == 1; }, 30000));
}

TEST_F(WindowSelectionTest, ProjectsKeepSelectionsThatTheToolEditsAgain)
{
    const QString photo = make_photo(false);
    if (photo.isEmpty())
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    ASSERT_TRUE(open(photo));
    choose("selections_button");
    MakeSelectionOp* first = new_selection();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(wait_until([&] { return side<LassoDisplay>() != nullptr; }, 30000));
    draw_sky_lasso(side<LassoDisplay>());
    item->hint_slider_released(40);
    const QByteArray sky = mask_bytes(first);
    ASSERT_GT(count_of(sky, 255), 10000);
    MakeSelectionOp* second = new_selection();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(canvas->rename_selection(1, QStringLiteral("Jetty")));
    choose("selection_method_2");
    ASSERT_TRUE(wait_until([&] { return side<PolygonDisplay>() != nullptr; }, 30000));
    ASSERT_TRUE(settle());
    for (const QPointF& corner : {QPointF(300, 250), QPointF(420, 250), QPointF(420, 330), QPointF(300, 330),
                                  QPointF(300, 250)})
        click(corner);
    const QByteArray jetty = mask_bytes(second);
    ASSERT_GT(count_of(jetty, 255), 5000);
    choose("selection_done");

    const QString project = dir.path() + QStringLiteral("/selections.kx");
    ASSERT_TRUE(save_project(project));
    ASSERT_TRUE(open(example_photo()));
    EXPECT_TRUE(canvas->inq_selection_names().isEmpty());
    ASSERT_TRUE(open(project));
    ASSERT_TRUE(wait_until([&] { return canvas->inq_selection_names().size() == 2; }, 30000));
    EXPECT_EQ(canvas->inq_selection_names(), (QStringList{QStringLiteral("Selection 1"), QStringLiteral("Jetty")}));
    QList<MakeSelectionOp*> stages;
    {
        QMutexLocker hold(&editor()->editor_mutex);
        stages = editor()->inq_selection_stages();
        EXPECT_EQ(editor()->inq_preview_chain_end()->inq_input_source(0), stages.value(1));
    }
    ASSERT_EQ(stages.size(), 2);
    EXPECT_EQ(mask_bytes(stages[0]), sky);
    EXPECT_EQ(mask_bytes(stages[1]), jetty);

    // The tool edits a kept selection again: a brush stroke along the
    // sky's lower edge adds to it (and undoes), then a polygon adds to it.
    // A window started afresh opens the tool with the lasso.
    canvas->set_selection_method(0);
    choose("selection_row_0");
    ASSERT_TRUE(wait_until([&] { return open_stage() == stages[0]; }, 30000));
    EXPECT_EQ(canvas->inq_selection_index(), 0);
    ASSERT_TRUE(wait_until([&] { return side<LassoDisplay>() != nullptr; }, 30000));
    ASSERT_TRUE(settle());
    choose("selection_method_1");
    ASSERT_TRUE(wait_until([&] { return side<BrushDisplay>() != nullptr; }, 30000));
    ASSERT_TRUE(settle());
    leave();
    EXPECT_EQ(mask_bytes(stages[0]), sky) << "the brush's hover preview is taken back";
    stroke(QPointF(380, 95), QPointF(520, 95));
    leave();
    const QByteArray brushed = mask_bytes(stages[0]);
    ASSERT_EQ(brushed.size(), sky.size());
    EXPECT_GT(count_of(brushed, 255), count_of(sky, 255));
    for (int y = 150; y < photo_height; ++y)
        ASSERT_EQ(uint8_t(brushed[y * photo_width + 100]), uint8_t(sky[y * photo_width + 100]));
    expect_undo_redo(stages[0], sky, brushed);
    choose("selection_method_2");
    choose("selection_add");
    ASSERT_TRUE(wait_until([&] { return side<PolygonDisplay>() != nullptr; }, 30000));
    ASSERT_TRUE(settle());
    for (const QPointF& corner : {QPointF(100, 250), QPointF(200, 250), QPointF(200, 330), QPointF(100, 330),
                                  QPointF(100, 250)})
        click(corner);
    const QByteArray more = mask_bytes(stages[0]);
    EXPECT_GE(share_of(more, QRect(115, 265, 70, 50), 255), 0.99);
    EXPECT_GE(share_of(more, QRect(0, 0, 540, 55), 255), 0.99) << "the kept selection stays";
    EXPECT_EQ(canvas->inq_selection_index(), 0);
    EXPECT_EQ(find_item(view->rootObject(), QStringLiteral("selection_name"))->property("text").toString(),
              QStringLiteral("Selection 1"));
    EXPECT_TRUE(find_item(view->rootObject(), QStringLiteral("selection_done"))->property("enabled").toBool());
    int brush_lost = 0;
    for (int i = 0; i < more.size(); ++i)
        brush_lost += uint8_t(brushed[i]) == 255 && uint8_t(more[i]) != 255 ? 1 : 0;
    EXPECT_EQ(brush_lost, 0) << "the polygon adds to the brushed mask";
    choose("selection_done");
    ASSERT_TRUE(wait_until([&] { return !canvas->is_tool_open(); }, 10000));

    // Saved again and reopened, the edited mask is the one kept.
    const QString again = dir.path() + QStringLiteral("/edited.kx");
    ASSERT_TRUE(save_project(again));
    ASSERT_TRUE(open(example_photo()));
    ASSERT_TRUE(open(again));
    ASSERT_TRUE(wait_until([&] { return canvas->inq_selection_names().size() == 2; }, 30000));
    {
        QMutexLocker hold(&editor()->editor_mutex);
        stages = editor()->inq_selection_stages();
    }
    ASSERT_EQ(stages.size(), 2);
    EXPECT_EQ(mask_bytes(stages[0]), more);
    EXPECT_EQ(mask_bytes(stages[1]), jetty);
}

TEST_F(WindowSelectionTest, ADamagedMaskRecordIsRefusedAndThePhotoStays)
{
    const QString project = dir.path() + QStringLiteral("/damaged.kx");
    {
        VistelEditor source(nullptr);
        ASSERT_EQ(source.load(example_photo()), 0);
        MakeSelectionOp* stage = source.add_selection_stage();
        ASSERT_NE(stage, nullptr);
        PixelMapContainer* mask = stage->inq_mask_container();
        ASSERT_NE(mask, nullptr);
        // The mask record as the operation writes it.
        ZData record;
        {
            ZWMemory out(record);
            write_pixel_map(mask->lock(), out);
            mask->unlock();
        }
        ZData stream;
        {
            ZWMemory out(stream);
            OpNetWriter writer(source.inq_main_net(), false);
            writer.set_marks_clean(false);
            writer.write_stream(out);
            out.write_int32(0);
        }
        QByteArray bytes(reinterpret_cast<const char*>(stream.inq_data()), stream.inq_size());
        const QByteArray head(reinterpret_cast<const char*>(record.inq_data()), 12);
        const int at = bytes.indexOf(head);
        ASSERT_GE(at, 0);
        // The presence word of the record is neither 0 nor 1.
        qToBigEndian(qint32(7), bytes.data() + at);
        QFile file(project);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    ASSERT_TRUE(open(example_photo()));
    QString told;
    QObject::connect(item, &QmlVistelItem::error, &context, [&](QString text) { told = text; });
    item->load_image(project);
    ASSERT_TRUE(wait_until([&] { return !told.isEmpty(); }, 30000));
    EXPECT_TRUE(told.contains(project)) << told.toStdString();
    EXPECT_EQ(item->inq_file_path(), example_photo());
    // The photo stays open and takes a selection.
    choose("selections_button");
    EXPECT_NE(new_selection(), nullptr);
}

TEST_F(WindowSelectionTest, ASixteenBitPhotoIsSelectedAsItsEightBitCopy)
{
    // The window's net reads a 16-bit photo at 8 bits (16 only for the
    // export): the same lasso gives the same mask bytes as on the 8-bit one.
    const QString photo8 = make_photo(false);
    const QString photo16 = make_photo(true);
    if (photo8.isEmpty() || photo16.isEmpty())
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    QByteArray masks[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(open(i == 0 ? photo8 : photo16));
        if (i == 0)
            choose("selections_button");
        MakeSelectionOp* stage = new_selection();
        ASSERT_NE(stage, nullptr);
        ASSERT_TRUE(wait_until([&] { return side<LassoDisplay>() != nullptr; }, 30000));
        now = 0;
        draw_sky_lasso(side<LassoDisplay>());
        item->hint_slider_released(40);
        masks[i] = mask_bytes(stage);
        choose("selection_done");
        ASSERT_TRUE(wait_until([&] { return !canvas->is_tool_open(); }, 10000));
    }
    ASSERT_EQ(masks[0].size(), photo_width * photo_height);
    EXPECT_GT(count_of(masks[0], 255), 10000);
    EXPECT_EQ(masks[1], masks[0]);
}

}  // namespace
