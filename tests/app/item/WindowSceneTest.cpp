// The Scene step in the window: shut until the segmentation is ready (and
// saying why when its data cannot be used), labels placed by a click land
// on the picture pixel under the pointer at every zoom, each scribble tool
// says what it does beside the pointer, the class box shows the colour of
// the class's labels, a scribble may start on a label's marker without
// moving the label, and a locked label is marked and names its class on hover.
#include "app/editor/VistelEditor.h"
#include "app/item/QmlVistelItem.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/math/ZIntRect.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/support/QtWarningLog.h"
#include "tests/app/support/WindowGrabs.h"
#include "tests/app/support/WindowTestFixture.h"
#include "tests/foundation/support/RecordingErrorOutput.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QPointer>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

class WindowSceneTest : public WindowTest {
protected:
    void SetUp() override
    {
        previous_data = inq_data_directory();
        WindowTest::SetUp();
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        set_data_directory(previous_data);
    }

    bool open(const QString& path)
    {
        bool loaded = false;
        QObject guard;
        QObject::connect(item, &QmlVistelItem::image_loaded, &guard, [&] { loaded = true; });
        item->load_image(path);
        if (!wait_until([&] { return loaded && item->inq_file_path() == path; }, 30000))
            return false;
        editor = static_cast<VistelEditor*>(item->inq_vistel_editor());
        return editor != nullptr;
    }
    // The small wallpaper opened over the trained data with the Scene step
    // open, once its controls are enabled; skipped without the photo or
    // the data, failed when it does not open.
    void open_in_scene_step()
    {
        const QString root = trained_data_root();
        const QString photo = small_wallpaper_photo();
        if (root.isEmpty() || photo.isEmpty())
            GTEST_SKIP() << "no wallpaper photo or no trained data";
        set_data_directory(ZFilePath(root, true));
        QObject* controls = find("scene_controls");
        ASSERT_NE(controls, nullptr);
        ASSERT_TRUE(open(photo));
        view->rootObject()->setProperty("scene_open", true);
        ASSERT_TRUE(wait_until([&] { return controls->property("enabled").toBool(); }, 60000));
        close_messages();
    }
    void close_messages()
    {
        QObject* message = find("message_dialog");
        QMetaObject::invokeMethod(message, "close");
        wait_until([&] { return !message->property("visible").toBool(); }, 5000);
    }
    void zoom_to(double zoom)
    {
        QMetaObject::invokeMethod(view->rootObject(), "set_zoom", Q_ARG(QVariant, zoom), Q_ARG(QVariant, 300.0),
                                  Q_ARG(QVariant, 250.0));
    }

    ZFilePath previous_data;
    VistelEditor* editor = nullptr;
};

TEST_F(WindowSceneTest, SceneStepIsShutUntilTheSegmentationIsReadyAndSaysWhyWithoutItsData)
{
    QTemporaryDir empty;
    set_data_directory(ZFilePath(empty.path(), true));
    ASSERT_TRUE(open(example_photo()));
    close_messages();
    view->rootObject()->setProperty("scene_open", true);
    QObject* controls = find("scene_controls");
    QObject* problem = find("scene_problem");
    ASSERT_TRUE(controls && problem);
    // The segmentation exists, but cannot take labels.
    ASSERT_TRUE(wait_until([&] { return !problem->property("text").toString().contains("prepared"); }, 30000))
        << problem->property("text").toString().toStdString();
    EXPECT_FALSE(controls->property("enabled").toBool());
    EXPECT_TRUE(problem->property("visible").toBool());
    EXPECT_FALSE(editor->is_segmentation_ready());
}

TEST_F(WindowSceneTest, ClickPlacesALabelOnThePicturePixelUnderThePointerAtEveryZoom)
{
    QObject* controls = find("scene_controls");
    ASSERT_NE(controls, nullptr);
    EXPECT_FALSE(controls->property("enabled").toBool());
    open_in_scene_step();
    if (IsSkipped() || HasFatalFailure())
        return;
    auto* overlay = qobject_cast<QQuickItem*>(find("scene_overlay"));
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(overlay->isVisible());

    for (double zoom : {0.5, 2.0}) {
        SCOPED_TRACE(zoom);
        zoom_to(zoom);
        ASSERT_TRUE(wait_until([&] { return std::abs(overlay->width() / 640.0 - zoom) < 1e-9; }, 5000));
        const QPoint at(333, 317);
        const QPointF expected = overlay->mapFromScene(at) / zoom;
        const int before = editor->inq_n_labels();
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, at);
        ASSERT_TRUE(wait_until([&] { return editor->inq_n_labels() > before; }, 30000));
        const int label = editor->inq_n_labels() - 1;
        EXPECT_EQ(editor->inq_label_type(label), QStringLiteral("Sky"));
        EXPECT_NEAR(editor->inq_label_x_pos(label), expected.x(), 1.0);
        EXPECT_NEAR(editor->inq_label_y_pos(label), expected.y(), 1.0);
        // y runs down: a click lower in the window is a larger row (no
        // double click: QTest stamps a click's events half a second after
        // the last release, beyond the interval of a double click).
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, at + QPoint(40, 40));
        ASSERT_TRUE(wait_until([&] { return editor->inq_n_labels() > label + 1; }, 30000));
        EXPECT_NEAR(editor->inq_label_y_pos(label + 1) - editor->inq_label_y_pos(label), 40 / zoom, 1.0 + 1.0 / zoom);
    }
}


// The mean difference of two views of the same place, per channel sample
// (0 to 255); -1 when they are not of one size.
double mean_difference(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b)
{
    if (a.inq_width() != b.inq_width() || a.inq_height() != b.inq_height() || a.inq_width() <= 0 ||
        a.inq_bytes_per_pixel() != 4 || b.inq_bytes_per_pixel() != 4)
        return -1.0;
    double sum = 0.0;
    for (int y = 0; y < a.inq_height(); ++y) {
        const uint8_t* p = a.inq_row(y);
        const uint8_t* q = b.inq_row(y);
        for (int x = 0; x < a.inq_width() * 4; ++x)
            if (x % 4 != 3)
                sum += std::abs(int(p[x]) - int(q[x]));
    }
    return sum / (3.0 * a.inq_width() * a.inq_height());
}

// "Show segmentation" as it opens tints the photo so that the classes show,
// and the view belongs to the Scene step: leaving it for Edit shows the
// edited photo again, with the box cleared.
TEST_F(WindowSceneTest, TheSegmentationShowsClearlyAndOnlyInTheSceneStep)
{
    VistelEditor* opened = nullptr;
    open_wallpaper_in_edit_step(opened);
    if (!opened)
        return;
    close_message();
    view->rootObject()->setProperty("scene_open", true);
    auto* box = qobject_cast<QQuickItem*>(find("scene_view_segments"));
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(wait_until([&] { return box->isVisible() && box->isEnabled(); }, 30000));
    settle();
    int level = -1;
    ZIntRect rect;
    std::unique_ptr<ZGeneralPixelMap> photo;
    ASSERT_TRUE(wait_until([&] { return (photo = refined_view(level, rect)) != nullptr; }, 30000));

    // Ticked as a click ticks it.
    box->setProperty("checked", true);
    QMetaObject::invokeMethod(box, "toggled");
    ASSERT_TRUE(wait_until([&] { return opened->inq_view_operation() == VistelEditor::VIEW_SEGMENTS; }, 10000));
    settle();
    std::unique_ptr<ZGeneralPixelMap> segments;
    ASSERT_TRUE(wait_until([&] { return (segments = refined_view(level, rect)) != nullptr; }, 30000));
    // A tint of a few levels is lost on a photo; the classes' colours must
    // show.
    EXPECT_GT(mean_difference(*segments, *photo), 12.0);

    auto* edit = qobject_cast<QQuickItem*>(find("edit_button"));
    ASSERT_NE(edit, nullptr);
    edit->setProperty("checked", true);
    QMetaObject::invokeMethod(edit, "toggled");
    ASSERT_TRUE(wait_until([&] { return view->rootObject()->property("edit_open").toBool(); }, 10000));
    EXPECT_TRUE(wait_until([&] { return opened->inq_view_operation() == VistelEditor::VIEW_RESULT; }, 10000));
    EXPECT_FALSE(box->property("checked").toBool());
    settle();
    std::unique_ptr<ZGeneralPixelMap> after;
    ASSERT_TRUE(wait_until([&] { return (after = refined_view(level, rect)) != nullptr; }, 30000));
    EXPECT_LT(mean_difference(*after, *photo), 1.0);
}

TEST_F(WindowSceneTest, ScribbleToolsSayWhatTheyDoAndAStrokeMayStartOnAMarker)
{
    open_in_scene_step();
    if (IsSkipped() || HasFatalFailure())
        return;
    auto* overlay = qobject_cast<QQuickItem*>(find("scene_overlay"));
    QObject* panel = find("scene_panel");
    QObject* tools = find("scene_tool");
    ASSERT_TRUE(overlay && panel && tools);
    const RecordingErrorOutput program_errors;
    const QtWarningLog warnings;

    // A Sky label in the upper part of the picture.
    const LabelSnapshot s = editor->inq_label_snapshot();
    editor->add_label(s.width / 2, s.height / 5, QStringLiteral("Sky"));
    int mine = -1;
    ASSERT_TRUE(wait_until(
        [&] {
            for (int i = 0; i < editor->inq_n_labels(); ++i)
                if (editor->inq_label_type(i) == QStringLiteral("Sky"))
                    mine = i;
            return mine >= 0;
        },
        30000));
    QQuickItem* marker = nullptr;
    ASSERT_TRUE(wait_until(
        [&] {
            marker = find_visual(view->rootObject(), QStringLiteral("scene_label_%1").arg(mine));
            return marker && marker->isVisible();
        },
        10000));

    // The class box shows the chosen class with the colour of its labels.
    ASSERT_EQ(panel->property("label_class").toString(), QStringLiteral("Sky"));
    QQuickItem* swatch = find_visual(view->rootObject(), QStringLiteral("scene_class_colour"));
    ASSERT_NE(swatch, nullptr);
    EXPECT_TRUE(wait_until(
        [&] { return swatch->property("color").value<QColor>() == editor->inq_label_colour(mine); }, 5000))
        << swatch->property("color").value<QColor>().name().toStdString() << " for "
        << editor->inq_label_colour(mine).name().toStdString();

    // Each tool chosen as the box chooses it; the pointer rests low on the picture.
    const QPoint resting = overlay->mapToScene(QPointF(overlay->width() / 3, overlay->height() * 0.8)).toPoint();
    QQuickItem* hint = nullptr;
    QStringList hints;
    const int n_tools = tools->property("count").toInt();
    ASSERT_EQ(n_tools, 6);
    for (int i = 0; i < n_tools; ++i) {
        tools->setProperty("currentIndex", i);
        QMetaObject::invokeMethod(tools, "activated", Q_ARG(int, i));
        EXPECT_EQ(panel->property("mode").toString(), QStringLiteral("scribble"));
        int wiggle = 0;
        ASSERT_TRUE(wait_until(
            [&] {
                // The editor answers a move with the words for the one before.
                QTest::mouseMove(view.get(), resting + QPoint(i, ++wiggle % 2));
                hint = find_visual(view->rootObject(), QStringLiteral("scene_hint"));
                return hint && hint->isVisible() && !hint->property("text").toString().isEmpty();
            },
            10000))
            << "tool " << i;
        hints << hint->property("text").toString();
    }
    // The label tool's words come from the editor and name what it extends;
    // the others say what they do, each its own.
    EXPECT_TRUE(hints[0].contains(QStringLiteral("extend"))) << hints[0].toStdString();
    for (int i = 1; i < n_tools; ++i)
        EXPECT_FALSE(hints[i].contains(QStringLiteral("extend"))) << hints[i].toStdString();
    QStringList distinct = hints;
    distinct.removeDuplicates();
    EXPECT_EQ(distinct.size(), n_tools) << hints.join(QStringLiteral(" | ")).toStdString();

    // With the label tool, a stroke that starts on the marker scribbles:
    // the label stays where it was.
    tools->setProperty("currentIndex", 0);
    QMetaObject::invokeMethod(tools, "activated", Q_ARG(int, 0));
    settle();
    const int x = editor->inq_label_x_pos(mine);
    const int y = editor->inq_label_y_pos(mine);
    const int steps = main_net_undo_steps();
    const QPoint start = marker->mapToScene(QPointF(marker->width() / 2, marker->height() / 2)).toPoint();
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, start);
    for (int i = 1; i <= 8; ++i) {
        QTest::mouseMove(view.get(), start + QPoint(6 * i, 2 * i));
        QTest::qWait(10);
    }
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, start + QPoint(48, 16));
    settle();
    EXPECT_EQ(editor->inq_label_x_pos(mine), x);
    EXPECT_EQ(editor->inq_label_y_pos(mine), y);
    EXPECT_GT(main_net_undo_steps(), steps) << "no scribble was made";
    EXPECT_TRUE(warnings.texts().isEmpty()) << warnings.texts().join('\n').toStdString();
    EXPECT_EQ(program_errors.count(), 0);
}

}  // namespace

namespace {

// The marker of the label of that class, once it shows; null when it does not.
QQuickItem* marker_of(QQuickView* view, VistelEditor* editor, const QString& type, int& index)
{
    index = -1;
    QQuickItem* marker = nullptr;
    wait_until(
        [&] {
            for (int i = 0; i < editor->inq_n_labels(); ++i)
                if (editor->inq_label_type(i) == type)
                    index = i;
            marker = index >= 0 ? find_visual(view->rootObject(), QStringLiteral("scene_label_%1").arg(index)) : nullptr;
            return marker && marker->isVisible();
        },
        30000);
    return marker && marker->isVisible() ? marker : nullptr;
}

// A click on a label's marker locks its area and marks it with a padlock
// beside its ring; hovering it shows the class's colour and name. The lock
// belongs to the session, not to the project: a reopened project starts
// with no area locked and no mark, and a click on the reopened project's
// marker locks and marks it again.
TEST_F(WindowSceneTest, ALockedLabelIsMarkedAndHoverShowsItsClassBeforeAndAfterAReopen)
{
    open_in_scene_step();
    if (IsSkipped() || HasFatalFailure())
        return;
    const LabelSnapshot s = editor->inq_label_snapshot();
    editor->add_label(s.width / 2, s.height / 5, QStringLiteral("Sky"));
    int mine = -1;
    QQuickItem* marker = marker_of(view.get(), editor, QStringLiteral("Sky"), mine);
    ASSERT_NE(marker, nullptr);

    const auto lock_mark = [&] {
        return find_visual(view->rootObject(), QStringLiteral("scene_label_lock_%1").arg(mine));
    };
    const auto click_marker = [&] {
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier,
                          marker->mapToScene(QPointF(marker->width() / 2, marker->height() / 2)).toPoint());
        settle();
    };
    const auto check_hover = [&](bool locked) {
        // The pointer comes onto the marker from beside it.
        const QPoint centre = marker->mapToScene(QPointF(marker->width() / 2, marker->height() / 2)).toPoint();
        QTest::mouseMove(view.get(), centre + QPoint(-30, 30));
        QTest::mouseMove(view.get(), centre);
        QQuickItem* box = nullptr;
        ASSERT_TRUE(wait_until(
            [&] {
                box = find_visual(view->rootObject(), QStringLiteral("scene_label_hover_%1").arg(mine));
                return box && box->isVisible();
            },
            5000));
        QQuickItem* text = find_visual(box, QStringLiteral("scene_label_hover_text_%1").arg(mine));
        QQuickItem* swatch = find_visual(box, QStringLiteral("scene_label_hover_colour_%1").arg(mine));
        ASSERT_TRUE(text && swatch);
        const QString words = text->property("text").toString();
        EXPECT_TRUE(words.startsWith(QStringLiteral("Sky"))) << words.toStdString();
        EXPECT_EQ(words.contains(QStringLiteral("locked")), locked) << words.toStdString();
        EXPECT_EQ(swatch->property("color").value<QColor>(), editor->inq_label_colour(mine));
        EXPECT_TRUE(editor->inq_label_colour(mine).isValid());
        // Off the marker the box goes.
        QTest::mouseMove(view.get(), centre + QPoint(-30, 30));
        EXPECT_TRUE(wait_until([&] { return !box->isVisible(); }, 5000));
    };

    QQuickItem* mark = lock_mark();
    ASSERT_NE(mark, nullptr);
    EXPECT_FALSE(mark->isVisible());
    check_hover(false);
    click_marker();
    ASSERT_EQ(editor->inq_selected_label(), mine);
    EXPECT_TRUE(wait_until([&] { return mark->isVisible(); }, 5000)) << "no lock mark on the locked label";
    check_hover(true);

    QTemporaryDir dir;
    const QString project = dir.filePath(QStringLiteral("locked.kx"));
    call("save_project_to", project);
    ASSERT_TRUE(wait_until([&] { return QFile::exists(project) && !view->rootObject()->property("working").toBool(); }, 60000));
    ASSERT_TRUE(open_and_wait(project, 60000));
    editor = static_cast<VistelEditor*>(item->inq_vistel_editor());
    ASSERT_NE(editor, nullptr);
    QObject* controls = find("scene_controls");
    ASSERT_TRUE(wait_until([&] { return controls->property("enabled").toBool(); }, 60000));
    close_messages();
    settle();
    marker = marker_of(view.get(), editor, QStringLiteral("Sky"), mine);
    ASSERT_NE(marker, nullptr);
    mark = lock_mark();
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(editor->inq_selected_label(), -1);
    EXPECT_FALSE(mark->isVisible());
    click_marker();
    ASSERT_EQ(editor->inq_selected_label(), mine);
    EXPECT_TRUE(wait_until([&] { return mark->isVisible(); }, 5000)) << "no lock mark on the reopened project's label";
    check_hover(true);
    // The locked marker with its class beside it, for a person to look at.
    EXPECT_TRUE(save_window_grabs(view.get(), QStringLiteral("WindowSceneTest.locked_label_hover"), [&] {
        const QPoint centre = marker->mapToScene(QPointF(marker->width() / 2, marker->height() / 2)).toPoint();
        QTest::mouseMove(view.get(), centre + QPoint(-30, 30));
        QTest::mouseMove(view.get(), centre);
        QQuickItem* box = find_visual(view->rootObject(), QStringLiteral("scene_label_hover_%1").arg(mine));
        return box && box->isVisible();
    }));
    click_marker();
    EXPECT_EQ(editor->inq_selected_label(), -1);
    EXPECT_TRUE(wait_until([&] { return !mark->isVisible(); }, 5000));
}

// The markers come quickly when a photo's labels arrive: a marker has no
// menu of its own and makes its hover box only when the pointer first comes
// onto it (a menu and a box for each marker lengthened the frame in which
// they all appear). A right click still offers "Remove label" for the
// marker clicked, and only that label goes.
TEST_F(WindowSceneTest, AMarkerIsMadeWithoutMenuOrBoxAndItsRightClickMenuRemovesOnlyItsLabel)
{
    open_in_scene_step();
    if (IsSkipped() || HasFatalFailure())
        return;
    const LabelSnapshot s = editor->inq_label_snapshot();
    editor->add_label(s.width / 2, s.height / 8, QStringLiteral("Sky"));
    editor->add_label(s.width / 3, s.height * 7 / 8, QStringLiteral("Water"));
    int sky = -1;
    int water = -1;
    // The markers are made anew as each label arrives: a marker found before
    // the last arrival may be gone after it. Both shown, once the editor is
    // idle, they stay.
    ASSERT_NE(marker_of(view.get(), editor, QStringLiteral("Water"), water), nullptr);
    ASSERT_NE(marker_of(view.get(), editor, QStringLiteral("Sky"), sky), nullptr);
    settle();
    const QPointer<QQuickItem> sky_marker = marker_of(view.get(), editor, QStringLiteral("Sky"), sky);
    const QPointer<QQuickItem> water_marker = marker_of(view.get(), editor, QStringLiteral("Water"), water);
    ASSERT_TRUE(sky_marker && water_marker);

    for (QQuickItem* marker : {sky_marker, water_marker}) {
        for (QObject* inside : marker->findChildren<QObject*>())
            EXPECT_FALSE(inside->inherits("QQuickPopup")) << "a marker with a menu of its own";
    }
    EXPECT_EQ(find_visual(view->rootObject(), QStringLiteral("scene_label_hover_%1").arg(sky)), nullptr);
    EXPECT_EQ(find_visual(view->rootObject(), QStringLiteral("scene_label_hover_%1").arg(water)), nullptr);

    QObject* menu = find("scene_label_menu");
    auto* remove = qobject_cast<QQuickItem*>(find("scene_label_remove"));
    ASSERT_TRUE(menu && remove);
    ASSERT_TRUE(water_marker) << "the Water marker was made anew meanwhile";
    const QPoint centre =
        water_marker->mapToScene(QPointF(water_marker->width() / 2, water_marker->height() / 2)).toPoint();
    QTest::mouseMove(view.get(), centre);
    QTest::mouseClick(view.get(), Qt::RightButton, Qt::NoModifier, centre);
    ASSERT_TRUE(wait_until([&] { return menu->property("opened").toBool() && remove->isVisible(); }, 5000))
        << "no menu on a right click";
    EXPECT_EQ(remove->property("text").toString(), QStringLiteral("Remove label"));
    const auto active_of = [&](const QString& type) {
        int n = 0;
        for (int i = 0; i < editor->inq_n_labels(); ++i)
            if (editor->inq_label_active(i) && editor->inq_label_type(i) == type)
                ++n;
        return n;
    };
    ASSERT_EQ(active_of(QStringLiteral("Water")), 1);
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier,
                      remove->mapToScene(QPointF(remove->width() / 2, remove->height() / 2)).toPoint());
    EXPECT_TRUE(wait_until([&] { return active_of(QStringLiteral("Water")) == 0; }, 10000)) << "the label stayed";
    settle();
    EXPECT_EQ(active_of(QStringLiteral("Sky")), 1);
    EXPECT_FALSE(menu->property("opened").toBool());
}

}  // namespace
