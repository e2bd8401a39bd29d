// A labelled and scribbled project in the window: its segments view shows
// the photo's sky in the Sky class's colour, and with a trained-data file
// gone the photo and the project still open and show, the user told once
// which file is missing.
#include "app/editor/VistelEditor.h"
#include "app/item/QmlVistelItem.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/math/ZIntRect.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZWFile.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/net/OperationNet.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "registration/AllOpsRegistration.h"
#include "scene/segmentation/SegmentationOp.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/WindowTestFixture.h"
#include "tests/support/ByteSearch.h"
#include "tests/support/SourceFolder.h"
#include "tools/vision-data/TrainingLabels.h"
#include "vision/segmentation/pipelines/LabelType.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace TavikVisionLib;

namespace {

// The stem finds the photo's entry in the label file and photo_file opens the picture itself, so
// the two must name the same photo. The tests also need drawn sky and water in it, since both
// labels are placed from those regions.
const char* const photo_stem = "summer_1am";
const QString photo_file = inq_source_path("/data/training/photos/summer_1am.jpg");

// The photo's hand-drawn classes at the committed photo's size.
cv::Mat label_file_classes()
{
    for (const LabelledPhoto& entry :
         read_label_file(inq_source_path("/data/training/labels/outdoor.json")))
        if (entry.photo.endsWith(QString::fromLatin1(photo_stem) + ".jpg")) {
            // The Mat only wraps the vector's bytes, and the vector ends with this block, so the
            // clone is what gives the caller pixels of its own. The const_cast is there because
            // the Mat constructor takes a plain void pointer; nothing is written through it.
            const std::vector<unsigned char> classes = draw_label_regions(entry, entry.width, entry.height);
            return cv::Mat(entry.height, entry.width, CV_8U, const_cast<unsigned char*>(classes.data())).clone();
        }
    // An empty Mat means that no entry matched the photo; SetUp stops on it.
    return cv::Mat();
}

// The point of a class's largest region farthest from the region's border.
cv::Point pole_of(const cv::Mat& classes, int type)
{
    cv::Mat ids, stats, centres;
    // Id 0 is the background, so the search starts with region 1 and compares from 2 on. The class
    // must have at least one pixel: without one n is 1 and no region carries id 1.
    const int n = cv::connectedComponentsWithStats(classes == type, ids, stats, centres, 8, CV_32S);
    int best = 1;
    for (int i = 2; i < n; ++i)
        if (stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(best, cv::CC_STAT_AREA))
            best = i;
    cv::Mat inside = ids == best, padded, dist;
    // distanceTransform measures only to zero pixels and does not count the picture's edge as a
    // border. The ring of zeros makes it one; without it a sky touching the top edge could get its
    // pole on that edge.
    cv::copyMakeBorder(inside, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, 0);
    cv::distanceTransform(padded, dist, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    cv::Point at;
    cv::minMaxLoc(dist, nullptr, nullptr, nullptr, &at);
    // Takes the ring off again: (1, 1) in the padded map is (0, 0) in the picture.
    return at - cv::Point(1, 1);
}

// Gives the first segmentation in the net, or null when it holds none, which the callers assert
// against. The net keeps ownership.
SegmentationOp* segmentation_of(OperationNet* net)
{
    for (PixelMapOperation* op : net->inq_operations())
        if (auto* segmentation = qobject_cast<SegmentationOp*>(op))
            return segmentation;
    return nullptr;
}

// Each test works on a temporary copy of the vision data. write_project makes a labelled project
// with an editor of its own, so the window gets to know it only through the saved file, which open
// loads. The signal handlers gather what the window reports meanwhile.
class WindowSegmentationProjectTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        register_all_ops();
        ASSERT_TRUE(root.isValid() && dir.isValid());
        // The data goes into a temporary folder so that a test can delete one of its files without
        // touching the source tree.
        ASSERT_TRUE(write_committed_vision_data(root.path()));
        set_data_directory(ZFilePath(root.path(), true));
        classes = label_file_classes();
        ASSERT_FALSE(classes.empty());
        QObject::connect(item, &QmlVistelItem::user_message, [this](QString text, bool) { messages << text; });
        QObject::connect(item, &QmlVistelItem::error, [this](QString text) {
            ++errors;
            error_texts << text;
        });
        // A project and a photo report their end by different signals; both set the one flag, so
        // open can wait for either.
        QObject::connect(item, &QmlVistelItem::kx_loaded, [this] { loaded = true; });
        QObject::connect(item, &QmlVistelItem::image_loaded, [this] { loaded = true; });
    }

    // The project as the editor makes it: the photo, its segmentation with
    // a Sky and a Water label at the label file's poles, and one Water
    // scribble dragged across the water through its pole.
    void write_project()
    {
        VistelEditor editor(nullptr);
        editor.load(photo_file);
        editor.initialise_segmentation();
        OperationNet* net = editor.inq_main_net();
        ASSERT_NE(net, nullptr);
        SegmentationOp* op = segmentation_of(net);
        ASSERT_NE(op, nullptr);
        ASSERT_FALSE(op->is_inert()) << op->inq_data_problem().toStdString();
        // The poles are pixels of the label map, which has the committed photo's size, so they
        // serve as picture positions without scaling.
        sky = pole_of(classes, LT_SKY);
        water = pole_of(classes, LT_WATER);
        ASSERT_GE(op->add_label(sky.x, sky.y, QStringLiteral("Sky")), 0);
        const int water_label = op->add_label(water.x, water.y, QStringLiteral("Water"));
        ASSERT_GE(water_label, 0);
        op->start_scribble(water.x, water.y, water_label);
        // The stroke runs right in steps of 4 pixels and ends at the picture's edge, at the first
        // pixel that is not water, or before 200 pixels. From x = 100 over unbroken water it adds
        // 50 points, 100 to 296.
        for (int x = water.x; x < classes.cols && classes.at<unsigned char>(water.y, x) == LT_WATER && x < water.x + 200;
             x += 4)
            op->continue_scribble(x, water.y);
        op->end_scribble();
        ASSERT_NE(net->inq_component_id(QStringLiteral("Sky")), 0);
        ASSERT_NE(net->inq_component_id(QStringLiteral("Water")), 0);
        project = dir.filePath(QStringLiteral("labelled.kx"));
        save_operation_net(*net, ZFilePath(project));
    }

    void open(const QString& file)
    {
        // Cleared before the load starts: a flag left from an earlier opening would end the wait
        // at once, and clearing it later could lose a signal sent during the call.
        loaded = false;
        item->load_image(QUrl::fromLocalFile(file).toString());
        ASSERT_TRUE(wait_until([this] { return loaded; }, 60000));
    }

    // The view's mean colourfulness (largest minus smallest channel) once
    // it stands refined, or -1 while it does not.
    double colourfulness() const
    {
        int level = 0;
        ZIntRect rect;
        const std::unique_ptr<ZGeneralPixelMap> shown = refined_view(level, rect);
        return shown ? view_colourfulness(*shown) : -1.0;
    }

    // root holds the trained data, dir the project files the tests write.
    QTemporaryDir root, dir;
    cv::Mat classes;
    cv::Point sky, water;
    QString project;
    QStringList messages;
    QStringList error_texts;
    // Counts over the whole test, while messages and error_texts are cleared between steps.
    int errors = 0;
    bool loaded = false;
};

}  // namespace

TEST_F(WindowSegmentationProjectTest, LabelledProjectShowsItsSkyInTheSkyColour)
{
    write_project();
    // A fatal assertion in a helper leaves only the helper, so the test has to stop itself.
    if (HasFatalFailure())
        return;
    open(project);
    if (HasFatalFailure())
        return;
    // The view opens faded almost to the photo: greyscaling and class
    // colours are set full.
    auto* editor = static_cast<VistelEditor*>(item->inq_vistel_editor());
    ASSERT_NE(editor, nullptr);
    editor->set_sel_vis_greyscale_opacity(1.0);
    editor->set_sel_vis_opacity(1.0);
    item->set_viewing(VistelEditor::VIEW_SEGMENTS);
    // The segments view greys the photo, so two channels differ only by the
    // colour a class paints: the Sky label's own pixel gives the Sky
    // colour's differences, and every sky pixel of the label file should
    // show them.
    int sky_pixels = 0, in_sky_colour = 0, reference_rg = 0, reference_rb = 0;
    // Each poll judges a fresh view, and false means not yet. The counts and reference differences
    // live outside the lambda so that the failure message can show the last attempt.
    const bool shown = wait_until(
        [&] {
            int level = 0;
            ZIntRect rect;
            const std::unique_ptr<ZGeneralPixelMap> view = refined_view(level, rect);
            if (!view || view->inq_width() == 0)
                return false;
            // rect is in full-size pixels and the view is reduced by 2 to the power of level. At
            // level 2 with rect.x0 = 400 the view starts at 100, so a label at x = 500 lies in
            // column 125 - 100 = 25.
            const int x0 = rect.x0 >> level, y0 = rect.y0 >> level;
            auto differences = [&](int x, int y, int& rg, int& rb) {
                // A grey added equally to the channels cancels out: bytes 180, 120, 60 and 200,
                // 140, 80 both give rg = -60 and rb = -120.
                const uint8_t* p = view->inq_row(y) + 4 * x;
                rg = int(p[2]) - int(p[1]);
                rb = int(p[2]) - int(p[0]);
            };
            const int sx = (sky.x >> level) - x0, sy = (sky.y >> level) - y0;
            if (sx < 0 || sy < 0 || sx >= view->inq_width() || sy >= view->inq_height())
                return false;
            differences(sx, sy, reference_rg, reference_rb);
            // A pixel still grey has differences near 0, and as a reference it would match every
            // other grey pixel.
            if (std::abs(reference_rg) + std::abs(reference_rb) < 40)
                return false;
            // The water shows a colour of its own.
            const int wx = (water.x >> level) - x0, wy = (water.y >> level) - y0;
            if (wx < 0 || wy < 0 || wx >= view->inq_width() || wy >= view->inq_height())
                return false;
            int water_rg = 0, water_rb = 0;
            differences(wx, wy, water_rg, water_rb);
            // Without this a view painted in one colour throughout would pass. One difference more
            // than 8 apart is enough to tell the two classes apart.
            if (std::abs(water_rg - reference_rg) <= 8 && std::abs(water_rb - reference_rb) <= 8)
                return false;
            sky_pixels = in_sky_colour = 0;
            for (int y = 0; y < view->inq_height(); ++y)
                for (int x = 0; x < view->inq_width(); ++x) {
                    // Goes back from the view pixel to the first photo pixel of its block; an
                    // index beyond the last column or row is held to it.
                    const int px = std::min((x0 + x) << level, classes.cols - 1);
                    const int py = std::min((y0 + y) << level, classes.rows - 1);
                    if (classes.at<unsigned char>(py, px) != LT_SKY)
                        continue;
                    int rg = 0, rb = 0;
                    differences(x, y, rg, rb);
                    ++sky_pixels;
                    in_sky_colour += std::abs(rg - reference_rg) <= 8 && std::abs(rb - reference_rb) <= 8;
                }
            // With no sky pixels in view 0 >= 0 would hold, hence the first test. The 5 percent
            // leaves room for pixels where the view and the drawn regions differ: of 1000, 950
            // must match.
            return sky_pixels > 0 && in_sky_colour >= 0.95 * sky_pixels;
        },
        60000);
    std::printf("%d of %d sky pixels in the Sky colour\n", in_sky_colour, sky_pixels);
    EXPECT_TRUE(shown) << in_sky_colour << " of " << sky_pixels << " sky pixels in the Sky colour (" << reference_rg
                       << ", " << reference_rb << ")";
    EXPECT_EQ(errors, 0);
}

TEST_F(WindowSegmentationProjectTest, PhotoAndProjectOpenWithATrainedDataFileMissing)
{
    write_project();
    if (HasFatalFailure())
        return;
    const QString missing = QDir(root.path()).filePath(QStringLiteral("VisionConfig/settings_trained_4.bin"));
    // Removed only after write_project, which stops if its segmentation is inert.
    ASSERT_TRUE(QFile::remove(missing));
    const QString name = QStringLiteral("settings_trained_4.bin");
    for (const QString& file : {photo_file, project}) {
        SCOPED_TRACE(file.toStdString());
        // Cleared before the opening, as the message may come while the file loads; the count
        // below is then for this file alone.
        messages.clear();
        open(file);
        if (HasFatalFailure())
            return;
        item->set_viewing(VistelEditor::VIEW_RESULT);
        double colour = -1.0;
        // A grey view gives 0 and one not yet refined -1, so passing 5 means that a coloured
        // picture stands.
        EXPECT_TRUE(wait_until([&] { return (colour = colourfulness()) > 5.0; }, 60000)) << colour;
        // The condition never holds, so this just lets half a second of events pass, in which a
        // repeated message would still be counted.
        wait_until([] { return false; }, 500);
        int naming = 0;
        for (const QString& m : messages)
            naming += m.contains(name);
        EXPECT_EQ(naming, 1) << messages.join(" | ").toStdString();
    }
    EXPECT_EQ(errors, 0);
}

TEST_F(WindowSegmentationProjectTest, DamagedSegmentationRecordIsOneAnswerNamingTheProjectAndThePhotoStays)
{
    write_project();
    if (HasFatalFailure())
        return;
    // The project again without compression, its segmentation record
    // damaged at its end: the brush block's width, read after every label,
    // class and map.
    const QString damaged = dir.filePath(QStringLiteral("damaged.kx"));
    {
        OperationNetSet nets = load_operation_net(ZFilePath(project));
        SegmentationOp* op = segmentation_of(nets.main.get());
        ASSERT_NE(op, nullptr);
        ZData data;
        {
            ZWMemory out(data);
            op->write_data(out);
        }
        // The same net is written to the plain file below, so these bytes can be searched for
        // there to find where the record lies.
        const QByteArray record = data.to_qbytearray();
        const QString plain = dir.filePath(QStringLiteral("plain.kx"));
        {
            ZWFile file;
            file.open(ZFilePath(plain));
            OpNetWriter writer(nets.main.get(), false);
            writer.write_stream(file);
            file.write_int32(0);
            file.close(true);
        }
        QByteArray bytes = file_bytes(plain);
        const int at = index_of_bytes(bytes, record);
        ASSERT_GE(at, 0);
        int brush = -1;
        // Looks from the end for a big-endian width and height followed, 12 bytes after the width,
        // by exactly width * height * 5 bytes up to the record's end. A 100 by 50 block starts 12
        // + 25000 bytes before the end. The smallest, 1 by 1, takes 17, hence the first offset.
        for (int o = record.size() - 17; o >= 0 && brush < 0; --o) {
            const uchar* p = reinterpret_cast<const uchar*>(record.constData()) + o;
            const int64_t w = int64_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
            const int64_t h = int64_t(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
            if (w > 0 && h > 0 && w <= 4096 && h <= 4096 && o + 12 + w * h * 5 == record.size())
                brush = o;
        }
        ASSERT_GT(brush, 0);
        // All four bytes set read as -1 in a signed 32-bit width. The length stays the same, so
        // everything else in the file keeps its place.
        for (int i = 0; i < 4; ++i)
            bytes[at + brush + i] = char(0xFF);
        // The file is closed when this block ends, so the bytes are written out before the window
        // loads them.
        QFile out(damaged);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    open(photo_file);
    if (HasFatalFailure())
        return;
    QObject* shown = item->inq_vistel_editor();
    ASSERT_NE(shown, nullptr);
    messages.clear();
    error_texts.clear();
    // Not through open, which waits for a loaded signal, while here an error is awaited.
    item->load_image(QUrl::fromLocalFile(damaged).toString());
    ASSERT_TRUE(wait_until([this] { return !error_texts.isEmpty(); }, 60000));
    wait_until([] { return false; }, 500);
    ASSERT_EQ(error_texts.size(), 1) << error_texts.join(" | ").toStdString();
    EXPECT_TRUE(error_texts[0].startsWith(QStringLiteral("The project %1 cannot be opened: ").arg(damaged)))
        << error_texts[0].toStdString();
    EXPECT_TRUE(error_texts[0].contains(QStringLiteral("damaged"))) << error_texts[0].toStdString();
    // The failure comes as an error alone, not as a user message too.
    EXPECT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();
    // The photo open before stays, and still shows.
    EXPECT_EQ(item->inq_vistel_editor(), shown);
    item->set_viewing(VistelEditor::VIEW_RESULT);
    double colour = -1.0;
    EXPECT_TRUE(wait_until([&] { return (colour = colourfulness()) > 5.0; }, 60000)) << colour;
}
