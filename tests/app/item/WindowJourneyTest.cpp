// A photographer's first session in the window, on committed real photos
// segmented with the program's own trained data, driven with the pointer as
// a user drives it: open, labels clicked in the Scene step and a scribble
// from each, the Edit step with every section's main slider moved, the sky
// replaced with each shipped cloud picture, the clouds scaled with the
// wheel and dragged, the light's handle dragged and a push/pull stroke, a
// preset applied and undone and one saved, an object removed, a selection
// drawn, the project saved, the picture exported as JPEG and as 16-bit
// TIFF, the project opened again and exported again.
// After each step the window shows a changed picture where the control says
// it works, the export is the picture the window shows at full size, and
// the reopened project shows what was saved. Screenshots and exports stay in
// the artefacts folder when one is named.
#include "app/editor/VistelEditor.h"
#include "app/item/QmlCanvasItem.h"
#include "app/item/QmlVistelItem.h"
#include "app/nodes/ComboNodes.h"
#include "app/nodes/SliderNodes.h"
#include "app/sections/EditorSection.h"
#include "app/sections/EditorSectionLighting.h"
#include "app/sections/EditorSectionSky.h"
#include "app/sections/OverlayMoveAndScale.h"
#include "app/sections/PresetEntry.h"
#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/merge/MergeOp.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/math/ZIntRect.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "selection/PolygonDisplay.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/OpenSelectionSide.h"
#include "tests/app/support/WindowTestFixture.h"
#include "tests/support/SourceFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMetaObject>
#include <QMutexLocker>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QUrl>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct JourneyLabel {
    const char* kind;
    double x;  // fractions of the photo's width and height
    double y;
};

struct JourneyPhoto {
    const char* name;  // under data/training/photos
    std::vector<JourneyLabel> labels;
    // The row (a fraction of the height) of the removal stroke, across an
    // object between 0.62 and 0.72 of the width: the boats, the reeds, the
    // path's edge, the ruins' terraces, the player's knee, the windmill, the
    // pines under the heads, the camel's body.
    double removal_y;
    // Opened as a TIFF of 16 bits a channel, as a raw converter writes one:
    // the window shows it at 8 bits, the export is made from the 16.
    bool sixteen_bit = false;
};

void PrintTo(const JourneyPhoto& photo, std::ostream* out)
{
    *out << photo.name << (photo.sixteen_bit ? "_16bit" : "");
}

class WindowJourneyTest : public WindowTest, public ::testing::WithParamInterface<JourneyPhoto> {
protected:
    void TearDown() override
    {
        WindowTest::TearDown();
        set_data_directory(previous_data);
        QDir(user_presets).removeRecursively();
    }

    // A data folder with the program's own trained data (what a
    // photographer's segmentation is made with), the sky model, the clouds
    // and the styles.
    bool use_data()
    {
        static QTemporaryDir committed;
        static const bool written = committed.isValid() && write_committed_vision_data(committed.path());
        if (!written || !data.isValid())
            return false;
        const QString root = committed.path();
        link_data_folders(data.path(), root,
                          {QStringLiteral("Zds"), QStringLiteral("CloudTextures"), QStringLiteral("CloudShadows"),
                           QStringLiteral("CloudReplacements"), QStringLiteral("Sky"), QStringLiteral("Presets")});
        set_data_directory(ZFilePath(data.path(), true));
        return true;
    }

    void SetUp() override
    {
        // The user's presets start empty and are gone afterwards.
        user_presets =
            QStandardPaths::standardLocations(QStandardPaths::DataLocation).value(0) + QStringLiteral("/Presets");
        QDir(user_presets).removeRecursively();
        WindowTest::SetUp();
    }

    QmlCanvasItem* canvas() const { return view->rootObject()->findChild<QmlCanvasItem*>(QStringLiteral("canvas_item")); }

    // Where a picture pixel lies in the window.
    QPoint window_pos(const QPointF& pixel) const
    {
        QmlCanvasItem* over = canvas();
        const double s = over->width() / item->inq_source_size().width();
        return over->mapToScene(pixel * s).toPoint();
    }
    // A point of the photo given as fractions of its width and height.
    QPointF at(double fx, double fy) const
    {
        return QPointF(item->inq_source_size().width() * fx, item->inq_source_size().height() * fy);
    }

    // One frame drawn: the layouts changed by what came before are done,
    // as the user sees them.
    void next_frame()
    {
        int frames = 0;
        QObject guard;
        QObject::connect(view.get(), &QQuickWindow::frameSwapped, &guard, [&] { ++frames; });
        view->update();
        wait_until([&] { return frames > 0; }, 10000);
    }

    // A click where the pointer would press the named control, once it
    // shows and takes clicks, where the window drew it: a control that
    // has just shown may move while its panel lays out (a row added above
    // it), and the pointer must not press what comes there instead. A
    // failure says what stood in the way; the caller stops there, as the
    // steps after it would start from another state than the user's.
    ::testing::AssertionResult click_on(const QString& name)
    {
        const std::string said = name.toStdString();
        QQuickItem* target = wait_for_visual(name, Ready::shown_and_enabled, 30000);
        if (!target)
            return ::testing::AssertionFailure() << said << " does not show";
        next_frame();
        target = visual(name);
        if (!target || !target->isVisible() || !target->isEnabled())
            return ::testing::AssertionFailure() << said << " went";
        // A control partly scrolled out of its panel's view (a panel no
        // taller than the window, whose words are larger with some fonts)
        // is wheeled into view first: a click on its hidden half would fall
        // through the panel onto the picture.
        scroll_into_view(target);
        target = visual(name);
        if (!target || !target->isVisible() || !target->isEnabled())
            return ::testing::AssertionFailure() << said << " went";
        const QRectF whole = scene_rect(target);
        if (shown_part(target) != whole)
            return ::testing::AssertionFailure() << said << " is not wholly in view";
        const QPoint centre = whole.center().toPoint();
        // Nothing lies over it that would take the press (a message, a
        // popup, a panel).
        QQuickItem* pressed = item_pressed_at(view.get(), centre);
        if (!lies_within(pressed, target))
            return ::testing::AssertionFailure() << said << " lies under " << describe(pressed);
        QTest::mouseMove(view.get(), centre);
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centre);
        return ::testing::AssertionSuccess();
    }

    // An item as a failure names it.
    static std::string describe(const QQuickItem* item)
    {
        if (!item)
            return "nothing that takes a press";
        return (item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className())
                                             : item->objectName())
            .toStdString();
    }

    static QRectF scene_rect(const QQuickItem* item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    // The part of a control the window shows: its rectangle cut by each
    // clipping item it lies in.
    static QRectF shown_part(const QQuickItem* target)
    {
        QRectF part = scene_rect(target);
        for (const QQuickItem* above = target->parentItem(); above; above = above->parentItem())
            if (above->clip())
                part &= scene_rect(above);
        return part;
    }

    // Wheel steps over the scrolling view a control lies in, each waited on
    // until the view stands still, until the control shows whole.
    void scroll_into_view(const QQuickItem* target)
    {
        QQuickItem* scroller = target->parentItem();
        while (scroller && !scroller->inherits("QQuickFlickable"))
            scroller = scroller->parentItem();
        if (!scroller)
            return;
        for (int step = 0; step < 20 && shown_part(target) != scene_rect(target); ++step) {
            const QRectF port = scene_rect(scroller);
            const bool down = scene_rect(target).bottom() > port.bottom();
            const QPoint over = port.center().toPoint();
            QTest::mouseMove(view.get(), over);
            QWheelEvent wheel(QPointF(over), view->mapToGlobal(over), QPoint(), QPoint(0, down ? -120 : 120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(view.get(), &wheel);
            wait_until([&] { return !scroller->property("moving").toBool(); }, 10000);
            next_frame();
        }
    }

    // A press, a drag in steps and a release, between window points.
    void drag_window(const QPoint& from, const QPoint& to, int steps = 12)
    {
        QTest::mouseMove(view.get(), from);
        QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, from);
        for (int i = 1; i <= steps; ++i) {
            QTest::mouseMove(view.get(), from + (to - from) * i / steps);
            QTest::qWait(10);
        }
        QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, to);
    }
    void drag(const QPointF& from, const QPointF& to) { drag_window(window_pos(from), window_pos(to)); }

    // Wheel steps over a window point, away from the viewer (grow).
    void wheel_at(const QPoint& where, int steps)
    {
        for (int i = 0; i < steps; ++i) {
            QWheelEvent wheel(QPointF(where), view->mapToGlobal(where), QPoint(), QPoint(0, 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(view.get(), &wheel);
            QTest::qWait(10);
        }
    }

    // The Edit step's section of that name chosen with its button.
    ::testing::AssertionResult choose_section(const QString& name)
    {
        const std::string said = name.toStdString();
        auto* section = editor->find_section(name, false);
        if (!section)
            return ::testing::AssertionFailure() << "no section " << said;
        const int index = editor->inq_sections(false).indexOf(section);
        const ::testing::AssertionResult clicked = click_on(QStringLiteral("section_button_%1").arg(index));
        if (!clicked)
            return clicked;
        if (!wait_until([&] { return find("edit_panel")->property("chosen").toInt() == index; }, 10000))
            return ::testing::AssertionFailure() << said << " was not chosen";
        settle();
        return ::testing::AssertionSuccess();
    }

    // The share of the colour samples (per mille) of a part of two fitted
    // views, given in fractions of the picture, that differ by more than 8.
    static double changed_per_mille(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b, const QRectF& part)
    {
        if (a.inq_width() != b.inq_width() || a.inq_height() != b.inq_height())
            return 1000.0;
        const int x0 = int(part.left() * a.inq_width()), x1 = int(part.right() * a.inq_width());
        const int y0 = int(part.top() * a.inq_height()), y1 = int(part.bottom() * a.inq_height());
        int64_t off = 0, all = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                for (int k = 0; k < 3; ++k) {
                    off += std::abs(int(a.inq_row(y)[x * 4 + k]) - int(b.inq_row(y)[x * 4 + k])) > 8;
                    ++all;
                }
        return all ? 1000.0 * double(off) / double(all) : 0.0;
    }

    // The export of the picture as it stands equals the window's full-size
    // view; the view is fitted again after.
    void expect_export_equals_window(const QString& stem, const QString& step)
    {
        ZIntRect rect;
        const std::unique_ptr<ZGeneralPixelMap> shown = full_size_view(rect);
        ASSERT_NE(shown, nullptr) << step.toStdString();
        const QString file = dir.filePath(QStringLiteral("%1.%2.tif").arg(stem, step));
        ASSERT_TRUE(export_to(file, true)) << step.toStdString();
        SCOPED_TRACE(step.toStdString());
        expect_export_shows(file, *shown, rect);
        QMetaObject::invokeMethod(view->rootObject(), "fit");
        settle();
    }

    // Opens a photo or a project and waits for its editor.
    bool open(const QString& path)
    {
        if (!open_and_wait(path, 120000))
            return false;
        editor = static_cast<VistelEditor*>(item->inq_vistel_editor());
        return editor && wait_until([&] { return editor->is_segmentation_ready(); }, 120000);
    }

    // The picture the window shows at full size over its centre, once
    // refined: the view is zoomed to 100 % there.
    std::unique_ptr<ZGeneralPixelMap> full_size_view(ZIntRect& rect)
    {
        const QQuickItem* root = view->rootObject();
        call_zoom(1.0, root->width() / 2, root->height() / 2);
        settle();
        std::unique_ptr<ZGeneralPixelMap> shown;
        int level = -1;
        wait_until([&] { return take_refined_view(item, shown, level, rect) && level == 0; }, 60000);
        if (level != 0)
            shown.reset();
        return shown;
    }

    // The picture the window shows fitted, once refined.
    std::unique_ptr<ZGeneralPixelMap> fitted_view()
    {
        QMetaObject::invokeMethod(view->rootObject(), "fit");
        settle();
        std::unique_ptr<ZGeneralPixelMap> shown;
        int level = -1;
        ZIntRect rect;
        std::unique_ptr<ZGeneralPixelMap> last;
        // The same refined pixels three times in a row, the editor thread
        // asked to render between them: the view has settled, background
        // refinements of the segmentation included.
        int same_in_a_row = 0;
        wait_until(
            [&] {
                settle();
                if (!take_refined_view(item, shown, level, rect))
                    return false;
                const bool same = last && last->inq_width() == shown->inq_width() &&
                                  last->inq_height() == shown->inq_height() && shown->is_similar(*last, 0);
                same_in_a_row = same ? same_in_a_row + 1 : 0;
                last = std::move(shown);
                return same_in_a_row >= 2;
            },
            60000);
        return last;
    }

    void call_zoom(double zoom, double cx, double cy)
    {
        QMetaObject::invokeMethod(view->rootObject(), "set_zoom", Q_ARG(QVariant, zoom), Q_ARG(QVariant, cx),
                                  Q_ARG(QVariant, cy));
    }

    // Saves the project or exports through the window's own functions and
    // waits for the answer.
    bool run_work(const char* function, const QString& path, QString& answer)
    {
        int done = 0;
        bool ok = false;
        QObject guard;
        QObject::connect(item, &QmlVistelItem::work_done, &guard, [&](bool good, QString message) {
            ++done;
            ok = good;
            answer = message;
        });
        call(function, QUrl::fromLocalFile(path).toString());
        return wait_until([&] { return done > 0; }, 180000) && ok;
    }

    bool export_to(const QString& path, bool tiff16)
    {
        find("export_format")->setProperty("currentIndex", tiff16 ? 1 : 0);
        if (tiff16)
            find("export_bits")->setProperty("currentIndex", 1);
        QString answer;
        const bool ok = run_work("export_to", path, answer);
        EXPECT_TRUE(ok) << path.toStdString() << ": " << answer.toStdString();
        close_message();
        return ok;
    }

    // Compares the window's full-size view with the same pixels of an
    // exported file (8 or 16 bits a channel, the latter taken to 8).
    void expect_export_shows(const QString& file, const ZGeneralPixelMap& shown, const ZIntRect& rect)
    {
        const cv::Mat written = cv::imread(QFile::encodeName(file).toStdString(), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(written.empty()) << file.toStdString();
        ASSERT_GE(written.channels(), 3);
        ASSERT_LE(rect.x1, written.cols);
        ASSERT_LE(rect.y1, written.rows);
        const bool wide = written.depth() == CV_16U;
        int largest = 0;
        int64_t off = 0;
        for (int y = 0; y < shown.inq_height(); ++y) {
            const uint8_t* row = shown.inq_row(y);
            for (int x = 0; x < shown.inq_width(); ++x)
                for (int k = 0; k < 3; ++k) {
                    const int px = rect.x0 + x;
                    const int py = rect.y0 + y;
                    const int index = px * written.channels() + k;
                    const int file_value = wide ? (written.ptr<uint16_t>(py)[index] + 128) / 257
                                                : written.ptr<uint8_t>(py)[index];
                    const int d = std::abs(file_value - int(row[x * 4 + k]));
                    largest = std::max(largest, d);
                    off += d > 8;
                }
        }
        const int64_t samples = int64_t(shown.inq_width()) * shown.inq_height() * 3;
        EXPECT_LE(off, samples * within_percent / 100) << file.toStdString() << ": largest difference " << largest;
    }

    // The share of colour samples (per cent) that may differ by more than 8
    // between two pictures of one edit. Every section's slider moved at once
    // stacks their small differences between a view's render and an
    // export's (a coarse level that a kind reads is averaged from whichever
    // finer level is held when it is made): up to 10 % of the samples on
    // these photos. A different picture (the sky or the labels lost, a
    // stage left out) moves most of them.
    static constexpr int within_percent = 15;
    // A reopened project renders each level as the session did, whatever the
    // session rendered before saving: the same picture, all but a few
    // samples (per mille).
    static constexpr int reopened_within_permille = 1;

    // The colour samples of two views of one size that differ by more than 8.
    static int64_t samples_off(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b)
    {
        int64_t off = 0;
        for (int y = 0; y < a.inq_height(); ++y)
            for (int x = 0; x < a.inq_width(); ++x)
                for (int k = 0; k < 3; ++k)
                    off += std::abs(int(a.inq_row(y)[x * 4 + k]) - int(b.inq_row(y)[x * 4 + k])) > 8;
        return off;
    }

    // Keeps a picture as an artefact when a folder is named for them.
    static void keep(const QString& name, const ZGeneralPixelMap& map)
    {
        const QString folder = qEnvironmentVariable("ORVENNA_WINDOW_ARTEFACTS");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        const QImage image(map.inq_row(0), map.inq_width(), map.inq_height(), map.inq_row_stride(),
                           QImage::Format_RGB32);
        image.save(QDir(folder).filePath(name));
    }
    static void keep_file(const QString& name, const QString& file)
    {
        const QString folder = qEnvironmentVariable("ORVENNA_WINDOW_ARTEFACTS");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        QFile::remove(QDir(folder).filePath(name));
        QFile::copy(file, QDir(folder).filePath(name));
    }

    ZFilePath previous_data = inq_data_directory();
    QTemporaryDir data;
    QTemporaryDir dir;
    QString user_presets;
    VistelEditor* editor = nullptr;
};

TEST_P(WindowJourneyTest, FromLabelsThroughEveryToolToAReopenedProjectExportedAsShown)
{
    const JourneyPhoto& photo = GetParam();
    const QString photo_file = inq_source_path("/data/training/photos/%1.jpg").arg(photo.name);
    if (!QFile::exists(photo_file) || !use_data())
        GTEST_SKIP() << "no photo or no trained data";
    const QString stem = QString::fromLatin1(photo.name) + QLatin1String(photo.sixteen_bit ? "-16bit" : "");
    ASSERT_TRUE(dir.isValid());
    QString path = photo_file;
    if (photo.sixteen_bit) {
        // Kept apart from the exports, which may not be written over it.
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("photo")));
        path = dir.filePath(QStringLiteral("photo/") + stem + QStringLiteral(".tif"));
        const cv::Mat eight = cv::imread(QFile::encodeName(photo_file).toStdString(), cv::IMREAD_COLOR);
        ASSERT_FALSE(eight.empty());
        cv::Mat wide;
        eight.convertTo(wide, CV_16U, 257.0);
        ASSERT_TRUE(cv::imwrite(QFile::encodeName(path).toStdString(), wide));
    }

    ASSERT_TRUE(open(path));
    close_message();

    // The Scene step: a label of each class, clicked where it lies.
    ASSERT_TRUE(click_on(QStringLiteral("scene_button")));
    QObject* panel = find("scene_panel");
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(wait_until([&] { return find("scene_controls")->property("enabled").toBool(); }, 60000));
    close_message();
    QObject* classes = find("scene_class");
    ASSERT_NE(classes, nullptr);
    for (const JourneyLabel& label : photo.labels) {
        const int index = panel->property("class_names").toStringList().indexOf(QString::fromLatin1(label.kind));
        ASSERT_GE(index, 0) << label.kind;
        classes->setProperty("currentIndex", index);
        QMetaObject::invokeMethod(classes, "activated", Q_ARG(int, index));
        ASSERT_TRUE(click_on(QStringLiteral("scene_mode_label")));
        const int before = editor->inq_n_labels();
        // No double click with the last one: QTest stamps each click's
        // events half a second after the last release, beyond the interval
        // of a double click, and the two lie apart besides.
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, window_pos(at(label.x, label.y)));
        ASSERT_TRUE(wait_until([&] { return editor->inq_n_labels() > before; }, 60000)) << label.kind;
        EXPECT_EQ(editor->inq_label_type(editor->inq_n_labels() - 1), QString::fromLatin1(label.kind));
    }
    settle();

    // Scribbles with the label tool, one stroke from each label's place:
    // each extends its label, one undo step a stroke.
    ASSERT_TRUE(click_on(QStringLiteral("scene_mode_scribble")));
    QObject* tools = find("scene_tool");
    ASSERT_NE(tools, nullptr);
    tools->setProperty("currentIndex", 0);
    QMetaObject::invokeMethod(tools, "activated", Q_ARG(int, 0));
    settle();
    ASSERT_EQ(panel->property("scribble_tool").toString(), QStringLiteral("Scribble"));
    for (const JourneyLabel& label : photo.labels) {
        const int before = main_net_undo_steps();
        drag(at(label.x, label.y), at(label.x + 0.08, label.y + 0.02));
        settle();
        EXPECT_EQ(main_net_undo_steps(), before + 1) << "no scribble from the " << label.kind << " label";
    }
    const std::unique_ptr<ZGeneralPixelMap> labelled = fitted_view();
    ASSERT_NE(labelled, nullptr);
    keep(stem + QStringLiteral(".1-labels.png"), *labelled);
    // The segmentation shown whole, as a photographer checks it, then hidden.
    {
        const double opacity = editor->inq_sel_vis_opacity();
        editor->set_sel_vis_opacity(1.0);
        item->set_viewing(VistelEditor::VIEW_SEGMENTS);
        const std::unique_ptr<ZGeneralPixelMap> segments = fitted_view();
        ASSERT_NE(segments, nullptr);
        keep(stem + QStringLiteral(".1-segments.png"), *segments);
        item->set_viewing(VistelEditor::VIEW_RESULT);
        editor->set_sel_vis_opacity(opacity);
    }

    // The Edit step: every section of the classes placed.
    ASSERT_TRUE(click_on(QStringLiteral("edit_button")));
    ASSERT_TRUE(wait_until([&] { return editor->inq_n_sections() >= 6; }, 120000)) << editor->inq_n_sections();
    ASSERT_TRUE(wait_until([&] { return visual(QStringLiteral("section_button_%1").arg(editor->inq_n_sections() - 1)); },
                           10000));
    settle();
    close_message();

    // Each section's first slider moved: the picture changes each time.
    std::unique_ptr<ZGeneralPixelMap> before = fitted_view();
    ASSERT_NE(before, nullptr);
    QStringList unchanged;
    for (int i = 0; i < editor->inq_n_sections(); ++i) {
        auto* section = static_cast<EditorSection*>(editor->inq_section(i));
        BaseSliderNode* slider = nullptr;
        for (BaseWidgetNode* node : section->inq_main_nodes())
            if ((slider = qobject_cast<BaseSliderNode*>(node)))
                break;
        if (!slider)
            continue;
        ASSERT_TRUE(choose_section(section->inq_name()));
        const double low = slider->inq_slider_min();
        const double high = slider->inq_slider_max();
        const double now = slider->inq_slider_value();
        // A quarter of its range from where it stands, towards the farther end.
        slider->set_slider_value(now - low > high - now ? now - 0.25 * (high - low) : now + 0.25 * (high - low));
        settle();
        std::unique_ptr<ZGeneralPixelMap> after = fitted_view();
        ASSERT_NE(after, nullptr) << section->inq_name().toStdString();
        if (after->is_similar(*before, 0))
            unchanged << section->inq_name();
        before = std::move(after);
    }
    EXPECT_TRUE(unchanged.isEmpty()) << "no change from the slider of: " << unchanged.join(", ").toStdString();
    keep(stem + QStringLiteral(".2-sections.png"), *before);
    expect_export_equals_window(stem, QStringLiteral("2-sections"));

    // A replacement sky, each shipped one in turn, where the photo has a
    // sky; then the clouds dragged and scaled over the sky.
    if (auto* sky = qobject_cast<EditorSectionSky*>(editor->find_section(QStringLiteral("Sky"), false))) {
        ASSERT_TRUE(choose_section(QStringLiteral("Sky")));
        auto* combo = qobject_cast<MediatedComboNode*>(sky->inq_node(11));
        ASSERT_NE(combo, nullptr);
        ASSERT_GE(combo->inq_n_values(), 3);
        // The share of the view (per mille) the least different cloud
        // picture changed: where the clouds show.
        double least_shown = 1000.0;
        for (int v = 2; v < combo->inq_n_values(); ++v) {
            combo->set_cur_value(v);
            settle();
            std::unique_ptr<ZGeneralPixelMap> after = fitted_view();
            ASSERT_NE(after, nullptr);
            EXPECT_FALSE(after->is_similar(*before, 0)) << "replacement " << v;
            least_shown = std::min(least_shown, changed_per_mille(*before, *after, QRectF(0, 0, 1, 1)));
            keep(stem + QStringLiteral(".3-sky-%1.png").arg(v), *after);
            before = std::move(after);
        }
        QQuickItem* area = wait_for_visual(QStringLiteral("move_and_scale_area"), Ready::enabled);
        ASSERT_NE(area, nullptr);
        // Eight wheel steps over the sky grow the clouds about the pointer;
        // then a drag moves them (they keep covering the sky, so a fitted
        // picture has room to move only once it is grown).
        const QRect keep_within = sky->inq_move_and_scale_overlay()->inq_keep_within();
        const QPoint centre = window_pos(QPointF(keep_within.center()));
        const QRectF sky_part(0.0, 0.0, 1.0, 0.4);
        // The clouds show only over the sky's clear part. Where that is a
        // few gaps between the photo's own clouds (EveningGlow's, some 48
        // pixels square, or less as the segmentation has it), a wheel step
        // or a drag slides the smooth blue of the cloud picture under them
        // and no colour changes by more than 8: a photographer sees no
        // change either. The view is checked where another cloud picture
        // changed a hundredth of it or more.
        const bool clouds_show = least_shown >= 10.0;
        const double width_before = sky->inq_move_and_scale_overlay()->inq_placed_width();
        wheel_at(centre, 8);
        settle();
        EXPECT_GT(sky->inq_move_and_scale_overlay()->inq_placed_width(), width_before)
            << "the wheel did not reach the clouds' placement";
        std::unique_ptr<ZGeneralPixelMap> grown = fitted_view();
        ASSERT_NE(grown, nullptr);
        const double by_wheel = changed_per_mille(*before, *grown, sky_part);
        if (clouds_show)
            EXPECT_GT(by_wheel, 0.0) << "the wheel scaled no cloud";
        ASSERT_TRUE(wait_until([&] { return area->isEnabled(); }, 10000));
        QPointF offset_before;
        {
            QMutexLocker hold(&editor->editor_mutex);
            offset_before = sky->inq_output_merge_op()->offset_parameter()->inq_value();
        }
        drag_window(centre, centre - QPoint(60, 30));
        settle();
        QPointF offset_after;
        {
            QMutexLocker hold(&editor->editor_mutex);
            offset_after = sky->inq_output_merge_op()->offset_parameter()->inq_value();
        }
        EXPECT_NE(offset_after, offset_before) << "the drag did not reach the clouds' placement";
        std::unique_ptr<ZGeneralPixelMap> scaled = fitted_view();
        ASSERT_NE(scaled, nullptr);
        const double by_drag = changed_per_mille(*grown, *scaled, sky_part);
        if (clouds_show)
            EXPECT_GT(by_drag, 0.0) << "the drag moved no cloud";
        keep(stem + QStringLiteral(".3-sky-moved.png"), *scaled);
        before = std::move(scaled);
        expect_export_equals_window(stem, QStringLiteral("3-sky"));
    }

    // Lighting: the light's handle dragged turns the light over the whole
    // picture; a push/pull stroke across the foreground is one undo step.
    {
        ASSERT_TRUE(choose_section(QStringLiteral("Lighting")));
        EditorSectionLighting* lighting = editor->inq_lighting_section();
        ASSERT_NE(lighting, nullptr);
        if (lighting->inq_strength_node()->inq_slider_value() < 0.5) {
            lighting->inq_strength_node()->set_slider_value(0.54);
            settle();
            before = fitted_view();
            ASSERT_NE(before, nullptr);
        }
        QQuickItem* handle = wait_for_visual(QStringLiteral("lighting_handle"), Ready::shown);
        ASSERT_NE(handle, nullptr);
        const QPoint grip = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
        drag_window(grip, grip + QPoint(80, -30));
        settle();
        std::unique_ptr<ZGeneralPixelMap> turned = fitted_view();
        ASSERT_NE(turned, nullptr);
        EXPECT_GT(changed_per_mille(*before, *turned, QRectF(0, 0, 1, 1)), 20) << "the light's handle changed nothing";
        before = std::move(turned);
        ASSERT_TRUE(click_on(QStringLiteral("lighting_stroke_button")));
        ASSERT_TRUE(wait_until([&] { return visual(QStringLiteral("lighting_stroke_area"))->isEnabled(); }, 10000));
        const int steps = main_net_undo_steps();
        drag(at(0.3, 0.8), at(0.7, 0.8));
        // The pointer beside the stroke's end tilts the surface under it
        // sideways (level ground already faces up); a click sets it.
        const QPoint aim = window_pos(at(0.75, 0.8));
        for (int i = 1; i <= 6; ++i) {
            QTest::mouseMove(view.get(), window_pos(at(0.7 + 0.05 * i / 6, 0.8)));
            QTest::qWait(10);
        }
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, aim);
        settle();
        EXPECT_EQ(main_net_undo_steps(), steps + 1) << "the stroke was no undo step";
        std::unique_ptr<ZGeneralPixelMap> stroked = fitted_view();
        ASSERT_NE(stroked, nullptr);
        EXPECT_GT(changed_per_mille(*before, *stroked, QRectF(0.35, 0.72, 0.3, 0.16)), 100)
            << "the push/pull stroke hardly changed the light along it";
        keep(stem + QStringLiteral(".4-lighting.png"), *stroked);
        before = std::move(stroked);
        ASSERT_TRUE(click_on(QStringLiteral("lighting_stroke_button")));
        expect_export_equals_window(stem, QStringLiteral("4-lighting"));
    }

    // Style: B&W applied with a click on its cell greys the picture, Undo
    // gives the colours back; the settings saved as a preset of one's own.
    {
        ASSERT_TRUE(choose_section(QStringLiteral("Style")));
        auto* style = editor->find_section(QStringLiteral("Style"), false);
        int bw = -1;
        for (int i = 0; i < style->inq_n_presets(); ++i)
            if (style->inq_preset(i)->inq_name() == QStringLiteral("B&W"))
                bw = i;
        ASSERT_GE(bw, 0);
        const std::unique_ptr<ZGeneralPixelMap> coloured = fitted_view();
        ASSERT_NE(coloured, nullptr);
        const double colour = view_colourfulness(*coloured);
        ASSERT_TRUE(click_on(QStringLiteral("preset_cell_%1").arg(bw)));
        settle();
        std::unique_ptr<ZGeneralPixelMap> grey = fitted_view();
        ASSERT_NE(grey, nullptr);
        // The Style section's own picture is grey. The Picture section after
        // it recolours by its palette style, whose slider an earlier step
        // moved: a grey palette taken into a style made of colour photos
        // comes back faintly tinted, so the window need only have turned
        // mostly grey.
        {
            QMutexLocker hold(&editor->editor_mutex);
            const LockedPixelMap styled = editor->inq_main_net()->render_to_pixel_map(2, style->inq_output_op(), 0);
            ASSERT_TRUE(styled);
            EXPECT_LT(view_colourfulness(*styled.inq_map()), 1.0) << "B&W left the colours";
        }
        EXPECT_LT(view_colourfulness(*grey), colour / 2) << "the window did not turn grey";
        keep(stem + QStringLiteral(".5-bw.png"), *grey);
        expect_export_equals_window(stem, QStringLiteral("5-bw"));
        item->undo();
        settle();
        std::unique_ptr<ZGeneralPixelMap> undone = fitted_view();
        ASSERT_NE(undone, nullptr);
        const double after_undo = changed_per_mille(*coloured, *undone, QRectF(0, 0, 1, 1));
        EXPECT_LE(after_undo, 5.0) << "Undo did not take B&W back";
        before = std::move(undone);
        const int presets = style->inq_n_presets();
        QQuickItem* field = visual(QStringLiteral("preset_name"));
        ASSERT_NE(field, nullptr);
        field->forceActiveFocus();
        for (const char key : std::string("Journey"))
            QTest::keyClick(view.get(), key);
        ASSERT_TRUE(click_on(QStringLiteral("preset_save")));
        EXPECT_TRUE(wait_until([&] { return style->inq_n_presets() == presets + 1; }, 30000));
        EXPECT_TRUE(QFile::exists(user_presets + QStringLiteral("/Style/Journey.preset")));
    }

    // An object painted away: the picture changes where it was painted.
    {
        QmlCanvasItem* over = canvas();
        ASSERT_NE(over, nullptr);
        ASSERT_TRUE(click_on(QStringLiteral("remove_objects_button")));
        ASSERT_TRUE(wait_until([&] { return over->is_tool_open(); }, 30000));
        drag(at(0.62, photo.removal_y), at(0.72, photo.removal_y));
        settle();
        ASSERT_TRUE(click_on(QStringLiteral("remove_done")));
        ASSERT_TRUE(wait_until([&] { return !over->is_tool_open(); }, 30000));
        settle();
        std::unique_ptr<ZGeneralPixelMap> removed = fitted_view();
        ASSERT_NE(removed, nullptr);
        keep(stem + QStringLiteral(".6-removal.png"), *removed);
        const double inside = changed_per_mille(*before, *removed, QRectF(0.63, photo.removal_y - 0.01, 0.08, 0.02));
        const double far = changed_per_mille(*before, *removed, QRectF(0.0, 0.0, 0.4, 0.4));
        EXPECT_GT(inside, 20.0) << "the painted area kept the photo";
        EXPECT_GT(inside, 4 * far) << "the removal changed the picture far from the area as much";
        before = std::move(removed);
        expect_export_equals_window(stem, QStringLiteral("6-removal"));

    }

    // A selection drawn as a polygon: it changes nothing shown. Its corners
    // lie in the picture's right half: the Selections panel stands over the
    // left part of a fitted picture.
    {
        QmlCanvasItem* over = canvas();
        ASSERT_TRUE(click_on(QStringLiteral("selections_button")));
        ASSERT_TRUE(click_on(QStringLiteral("selection_new")));
        ASSERT_TRUE(wait_until([&] { return over->is_selection_tool_open(); }, 30000));
        ASSERT_TRUE(click_on(QStringLiteral("selection_method_2")));
        settle();
        ASSERT_EQ(over->property("selection_method").toInt(), 2) << "the click on Polygon chose another method";
        // The polygon takes the pointer once the editor thread has put it
        // in place; and the corners are clicked where the window drew the
        // panel for it: the panel grows a Radius row above Invert, Delete
        // and Done, and until that is laid out a press below the row's
        // place lands on Done as the Lasso's panel had it.
        ASSERT_TRUE(wait_until([&] { return open_selection_side<PolygonDisplay>(over) != nullptr; }, 30000));
        const PolygonDisplay* polygon = open_selection_side<PolygonDisplay>(over);
        next_frame();
        // A corner clicked where the picture shows, not a panel over it.
        const auto click_corner = [&](const QPoint& where) -> ::testing::AssertionResult {
            QQuickItem* pressed = item_pressed_at(view.get(), where);
            if (pressed != over)
                return ::testing::AssertionFailure() << "a corner lies under " << describe(pressed);
            QTest::mouseMove(view.get(), where);
            QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, where);
            return ::testing::AssertionSuccess();
        };
        const int steps = main_net_undo_steps();
        for (const QPointF& corner : {at(0.55, 0.5), at(0.85, 0.5), at(0.85, 0.9), at(0.55, 0.9)})
            ASSERT_TRUE(click_corner(window_pos(corner)));
        // Four corners placed, and the line on to the pointer. A click on
        // the first corner where the polygon drew it closes the shape: the
        // corner snapped onto the photo's nearest corner feature.
        ASSERT_EQ(polygon->inq_polyline().size(), 5) << "a corner was not placed";
        ASSERT_TRUE(click_corner(window_pos(polygon->inq_polyline().first())));
        settle();
        EXPECT_EQ(main_net_undo_steps(), steps + 1) << "the polygon did not close";
        ASSERT_TRUE(click_on(QStringLiteral("selection_done")));
        ASSERT_TRUE(wait_until([&] { return !over->is_tool_open(); }, 30000));
        ASSERT_TRUE(click_on(QStringLiteral("selections_button")));
        settle();
        EXPECT_EQ(over->inq_selection_names().size(), 1);
        std::unique_ptr<ZGeneralPixelMap> selected = fitted_view();
        ASSERT_NE(selected, nullptr);
        const double moved_by_selection = changed_per_mille(*before, *selected, QRectF(0, 0, 1, 1));
        EXPECT_LE(moved_by_selection, 10.0 * within_percent);
        before = std::move(selected);
    }

    // Saved, then exported twice; each export is the window's picture.
    const QString project = dir.filePath(stem + QStringLiteral(".kx"));
    QString answer;
    ASSERT_TRUE(run_work("save_project_to", project, answer)) << answer.toStdString();
    close_message();
    keep_file(stem + QStringLiteral(".kx"), project);
    const std::unique_ptr<ZGeneralPixelMap> saved_fit = fitted_view();
    ASSERT_NE(saved_fit, nullptr);
    keep(stem + QStringLiteral(".7-saved.png"), *saved_fit);
    ZIntRect rect;
    const std::unique_ptr<ZGeneralPixelMap> saved_full = full_size_view(rect);
    ASSERT_NE(saved_full, nullptr);
    const QString jpeg = dir.filePath(stem + QStringLiteral(".jpg"));
    const QString tiff = dir.filePath(stem + QStringLiteral(".tif"));
    ASSERT_TRUE(export_to(jpeg, false));
    ASSERT_TRUE(export_to(tiff, true));
    keep_file(stem + QStringLiteral(".7-export.jpg"), jpeg);
    expect_export_shows(tiff, *saved_full, rect);

    // Reopened: the same picture, fitted and at full size, and its export.
    ASSERT_TRUE(open(project));
    close_message();
    const std::unique_ptr<ZGeneralPixelMap> reopened_fit = fitted_view();
    ASSERT_NE(reopened_fit, nullptr);
    keep(stem + QStringLiteral(".8-reopened.png"), *reopened_fit);
    ASSERT_EQ(reopened_fit->inq_width(), saved_fit->inq_width());
    ASSERT_EQ(reopened_fit->inq_height(), saved_fit->inq_height());
    const int64_t reopened_off = samples_off(*reopened_fit, *saved_fit);
    const int64_t fit_samples = int64_t(saved_fit->inq_width()) * saved_fit->inq_height() * 3;
    RecordProperty("reopened_permille_off", static_cast<int>(reopened_off * 1000 / fit_samples));
    EXPECT_LE(reopened_off, fit_samples * reopened_within_permille / 1000)
        << "the reopened project shows another picture: " << 100.0 * double(reopened_off) / double(fit_samples)
        << " % of the samples differ by more than 8";
    ZIntRect again_rect;
    const std::unique_ptr<ZGeneralPixelMap> reopened_full = full_size_view(again_rect);
    ASSERT_NE(reopened_full, nullptr);
    const QString tiff_again = dir.filePath(stem + QStringLiteral("-reopened.tif"));
    ASSERT_TRUE(export_to(tiff_again, true));
    keep_file(stem + QStringLiteral(".8-reopened-export.tif"), tiff_again);
    expect_export_shows(tiff_again, *saved_full, rect);
    expect_export_shows(tiff_again, *reopened_full, again_rect);
}

INSTANTIATE_TEST_SUITE_P(Photos, WindowJourneyTest,
                         ::testing::Values(JourneyPhoto{"EveningGlow", {{"Sky", 0.5, 0.1}, {"Water", 0.1, 0.45},
                                                                         {"Ground", 0.75, 0.85}},
                                                                         0.62},
                                           JourneyPhoto{"summer_1am", {{"Sky", 0.5, 0.2}, {"Water", 0.5, 0.8}}, 0.76},
                                           JourneyPhoto{"Path", {{"Tree", 0.3, 0.3}, {"Grass", 0.15, 0.85}}, 0.62},
                                           // Mountains under a strip of sky: the grown clouds
                                           // reach far above the picture.
                                           JourneyPhoto{"gcompris_machuPicchu",
                                                        {{"Sky", 0.5, 0.05}, {"Mountain", 0.42, 0.35},
                                                         {"Building", 0.5, 0.78}},
                                                        0.8},
                                           // A portrait photo with an Adobe RGB profile: the
                                           // window draws on the numbers the export writes.
                                           JourneyPhoto{"gcompris_australia",
                                                        {{"Person", 0.38, 0.5}, {"Rock", 0.15, 0.15},
                                                         {"Plant", 0.85, 0.3}},
                                                        0.6},
                                           JourneyPhoto{"EveningGlow",
                                                        {{"Sky", 0.5, 0.1}, {"Water", 0.1, 0.45}, {"Ground", 0.75, 0.85}},
                                                        0.62,
                                                        true},
                                           // A photo of 320 x 240 pixels: fitted, the window
                                           // shows it enlarged.
                                           JourneyPhoto{"gcompris_windmill12",
                                                        {{"Sky", 0.3, 0.1}, {"Building", 0.62, 0.6}, {"Tree", 0.1, 0.6},
                                                         {"Ground", 0.3, 0.85}},
                                                        0.6},
                                           // Carved heads under a clear sky: a selection drawn
                                           // after the removal leaves the classes as they are.
                                           JourneyPhoto{"gcompris_mountRushmore",
                                                        {{"Sky", 0.5, 0.1}, {"Rock", 0.2, 0.5}, {"Tree", 0.32, 0.82}},
                                                        0.7},
                                           // Two camels, each labelled (the pale calf is close to
                                           // the sky's colour), and the ground on both sides.
                                           JourneyPhoto{"gcompris_camels",
                                                        {{"Sky", 0.5, 0.1},
                                                         {"Animal", 0.6, 0.4},
                                                         {"Animal", 0.2, 0.45},
                                                         {"Ground", 0.5, 0.9},
                                                         {"Ground", 0.88, 0.88}},
                                                        0.4}),
                         [](const ::testing::TestParamInfo<JourneyPhoto>& info) {
                             return std::string(info.param.name) + (info.param.sixteen_bit ? "_16bit" : "");
                         });

} // namespace
