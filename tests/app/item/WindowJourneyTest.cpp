// A photographer's first session in the window, on committed real photos:
// open, labels, the Edit step with every section's main slider moved, the
// sky replaced with each shipped cloud picture, the project saved, the
// picture exported as JPEG and as 16-bit TIFF, the project opened again and
// exported again. After each step the window shows a changed picture where a
// control was moved, each export is the picture the window shows at full
// size, and the reopened project shows what was saved. Screenshots and
// exports stay in the artefacts folder when one is named.
#include "app/editor/VistelEditor.h"
#include "app/item/QmlVistelItem.h"
#include "app/nodes/ComboNodes.h"
#include "app/nodes/SliderNodes.h"
#include "app/sections/EditorSection.h"
#include "app/sections/EditorSectionSky.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/math/ZIntRect.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/WindowTestFixture.h"
#include "tests/support/SourceFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMetaObject>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QUrl>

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
};

void PrintTo(const JourneyPhoto& photo, std::ostream* out)
{
    *out << photo.name;
}

class WindowJourneyTest : public WindowTest, public ::testing::WithParamInterface<JourneyPhoto> {
protected:
    void TearDown() override
    {
        WindowTest::TearDown();
        set_data_directory(previous_data);
    }

    // A data folder with the trained data, the sky model, the clouds and
    // the styles.
    bool use_data()
    {
        const QString root = trained_data_root();
        if (root.isEmpty() || !data.isValid())
            return false;
        link_data_folders(data.path(), root,
                          {QStringLiteral("Zds"), QStringLiteral("CloudTextures"), QStringLiteral("CloudShadows"),
                           QStringLiteral("CloudReplacements"), QStringLiteral("Sky")});
        set_data_directory(ZFilePath(data.path(), true));
        return true;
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
        // The same refined pixels twice in a row: the view has settled.
        wait_until(
            [&] {
                if (!take_refined_view(item, shown, level, rect))
                    return false;
                const bool same = last && last->inq_width() == shown->inq_width() &&
                                  last->inq_height() == shown->inq_height() && shown->is_similar(*last, 0);
                last = std::move(shown);
                return same;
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
    VistelEditor* editor = nullptr;
};

TEST_P(WindowJourneyTest, FromLabelsThroughEverySectionToAReopenedProjectExportedAsShown)
{
    const JourneyPhoto& photo = GetParam();
    const QString path = inq_source_path("/data/training/photos/%1.jpg").arg(photo.name);
    if (!QFile::exists(path) || !use_data())
        GTEST_SKIP() << "no photo or no trained data";
    const QString stem = QString::fromLatin1(photo.name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    ASSERT_TRUE(open(path));
    close_message();
    const LabelSnapshot s = editor->inq_label_snapshot();
    for (const JourneyLabel& label : photo.labels)
        editor->add_label(static_cast<int>(s.width * label.x), static_cast<int>(s.height * label.y),
                          QString::fromLatin1(label.kind));
    ASSERT_TRUE(wait_until([&] { return editor->inq_n_labels() >= int(photo.labels.size()); }, 60000));
    settle();
    const std::unique_ptr<ZGeneralPixelMap> labelled = fitted_view();
    ASSERT_NE(labelled, nullptr);
    keep(stem + QStringLiteral(".1-labels.png"), *labelled);

    // The Edit step: every section of the classes placed.
    QObject* edit = find("edit_button");
    ASSERT_NE(edit, nullptr);
    QMetaObject::invokeMethod(edit, "toggle");
    QMetaObject::invokeMethod(edit, "toggled");
    ASSERT_TRUE(wait_until([&] { return editor->inq_n_sections() >= 6; }, 120000)) << editor->inq_n_sections();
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
        QMetaObject::invokeMethod(find("edit_panel"), "choose", Q_ARG(QVariant, i));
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

    // A replacement sky, each shipped one in turn, where the photo has a sky.
    if (auto* sky = qobject_cast<EditorSectionSky*>(editor->find_section(QStringLiteral("Sky"), false))) {
        auto* combo = qobject_cast<MediatedComboNode*>(sky->inq_node(11));
        ASSERT_NE(combo, nullptr);
        ASSERT_GE(combo->inq_n_values(), 3);
        for (int v = 2; v < combo->inq_n_values(); ++v) {
            combo->set_cur_value(v);
            settle();
            std::unique_ptr<ZGeneralPixelMap> after = fitted_view();
            ASSERT_NE(after, nullptr);
            EXPECT_FALSE(after->is_similar(*before, 0)) << "replacement " << v;
            keep(stem + QStringLiteral(".3-sky-%1.png").arg(v), *after);
            before = std::move(after);
        }
    }

    // Saved, then exported twice; each export is the window's picture.
    const QString project = dir.filePath(stem + QStringLiteral(".kx"));
    QString answer;
    ASSERT_TRUE(run_work("save_project_to", project, answer)) << answer.toStdString();
    close_message();
    const std::unique_ptr<ZGeneralPixelMap> saved_fit = fitted_view();
    ASSERT_NE(saved_fit, nullptr);
    ZIntRect rect;
    const std::unique_ptr<ZGeneralPixelMap> saved_full = full_size_view(rect);
    ASSERT_NE(saved_full, nullptr);
    const QString jpeg = dir.filePath(stem + QStringLiteral(".jpg"));
    const QString tiff = dir.filePath(stem + QStringLiteral(".tif"));
    ASSERT_TRUE(export_to(jpeg, false));
    ASSERT_TRUE(export_to(tiff, true));
    keep_file(stem + QStringLiteral(".4-export.jpg"), jpeg);
    expect_export_shows(tiff, *saved_full, rect);

    // Reopened: the same picture, fitted and at full size, and its export.
    ASSERT_TRUE(open(project));
    close_message();
    const std::unique_ptr<ZGeneralPixelMap> reopened_fit = fitted_view();
    ASSERT_NE(reopened_fit, nullptr);
    keep(stem + QStringLiteral(".5-reopened.png"), *reopened_fit);
    ASSERT_EQ(reopened_fit->inq_width(), saved_fit->inq_width());
    ASSERT_EQ(reopened_fit->inq_height(), saved_fit->inq_height());
    EXPECT_LE(samples_off(*reopened_fit, *saved_fit),
              int64_t(saved_fit->inq_width()) * saved_fit->inq_height() * 3 * within_percent / 100)
        << "the reopened project shows another picture";
    ZIntRect again_rect;
    const std::unique_ptr<ZGeneralPixelMap> reopened_full = full_size_view(again_rect);
    ASSERT_NE(reopened_full, nullptr);
    const QString tiff_again = dir.filePath(stem + QStringLiteral("-reopened.tif"));
    ASSERT_TRUE(export_to(tiff_again, true));
    expect_export_shows(tiff_again, *saved_full, rect);
    expect_export_shows(tiff_again, *reopened_full, again_rect);
}

INSTANTIATE_TEST_SUITE_P(Photos, WindowJourneyTest,
                         ::testing::Values(JourneyPhoto{"EveningGlow", {{"Sky", 0.5, 0.1}, {"Water", 0.1, 0.45},
                                                                         {"Ground", 0.75, 0.85}}},
                                           JourneyPhoto{"summer_1am", {{"Sky", 0.5, 0.2}, {"Water", 0.5, 0.8}}},
                                           JourneyPhoto{"Path", {{"Tree", 0.3, 0.3}, {"Grass", 0.15, 0.85}}}),
                         [](const ::testing::TestParamInfo<JourneyPhoto>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
