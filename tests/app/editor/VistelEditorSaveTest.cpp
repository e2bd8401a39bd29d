// The editor's saves: the project file and the exported picture, what they
// hold, and that no failure or cancel loses the file they would replace.
#include "registration/AllOpsRegistration.h"
#include "app/editor/VistelEditor.h"
#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"
#include "imagefiles/writers/ZTiffImageWriter.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/operation/RenderProgress.h"
#include "operations/core/parameters/Parameter.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/registration/GeneralOpsRegistration.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/app/support/TestMessageWatch.h"
#include "tests/app/support/AppTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>
#include <QUndoStack>

#ifdef ORVENNA_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#endif

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Asks to stop once the render has been asked `after` times.
class CancelAfter : public RenderProgress {
public:
    // The count goes up before it is compared, so after is the number of questions answered with
    // no. With 0 the first question already says stop; with 2 the first two pass and the third and
    // later ones stop.
    explicit CancelAfter(int after) : after(after) {}
    bool is_cancel_requested() override { return ++asked > after; }
    void set_progress(double) override {}
    // Public so that a test can check that the question which says stop was really reached.
    int asked = 0;

private:
    int after;
};

// Each test gets its own temporary folder, removed with the fixture. Tests compare whole listings
// of it, so a file a test puts there must be made before the listing it compares with.
class EditorSaveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_all_ops();
        ASSERT_TRUE(dir.isValid());
    }

    QString file(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }

    // The result of load is dropped, so a file that does not open shows up only in later steps. A
    // test that depends on the result calls load itself, as ProjectReopensAsItWasSaved does to see
    // the 1 of a project.
    static std::unique_ptr<VistelEditor> open(const QString& path)
    {
        auto editor = std::make_unique<VistelEditor>(nullptr);
        editor->load(path);
        return editor;
    }

    // A Tone between the picture and the end of the edits, set to value: one
    // more operation, two changed links and a parameter that differs from
    // its default.
    static void add_tone(VistelEditor& editor, float value)
    {
        // The assertions below leave only this helper when they fail, not the test. Callers
        // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on with an editor
        // that has no edit.
        OperationNet* net = editor.inq_main_net();
        PixelMapOperation* end = editor.inq_main_chain_end();
        // Read before the links change: once the end takes its input from the Tone, the picture
        // can no longer be found through it.
        PixelMapOperation* picture = end->inq_input_source(0);
        PixelMapOperation* tone = net->add_operation(OpTypeIds::brighten, 0, 0, nullptr);
        ASSERT_NE(tone, nullptr);
        net->set_input(tone, picture, 0, 0);
        net->set_input(end, tone, 0, 0);
        auto* amount = dynamic_cast<ParameterTyped<float>*>(tone->inq_parameter(1));
        ASSERT_NE(amount, nullptr);
        net->set_parameter(amount, value);
    }

    static std::unique_ptr<ZGeneralPixelMap> render_whole(VistelEditor& editor, int level)
    {
        // The area is the full output of the chain's end, so the picture is compared to its edges
        // whatever its size.
        ZIntRect area = editor.inq_main_chain_end()->inq_output_rect(0);
        ZGeneralPixelMap* map = nullptr;
        QMutex display;
        editor.render_view(area, level, 0, true, &map, &display, true);
        // The caller owns the map that render_view hands out. The pointer stays null when nothing
        // was delivered, which is why the tests check it before comparing.
        return std::unique_ptr<ZGeneralPixelMap>(map);
    }

    QTemporaryDir dir;
};

TEST_F(EditorSaveTest, ProjectReopensAsItWasSaved)
{
    if (!QFile::exists(example_photo()))
        GTEST_SKIP() << "the example photo is missing";
    auto editor = open(example_photo());
    editor->initialise_segmentation();
    ASSERT_NO_FATAL_FAILURE(add_tone(*editor, 0.35f));
    ASSERT_TRUE(editor->is_modified());

    const QString project = file(QStringLiteral("lake.kx"));
    editor->save_op_net(project);
    EXPECT_FALSE(editor->is_modified());
    EXPECT_TRUE(editor->inq_main_net()->inq_undo_stack()->isClean());
    const QByteArray saved = file_bytes(project);
    ASSERT_FALSE(saved.isEmpty());
    // Nothing changed since the first save, so the second must give the same bytes. Anything that
    // varies from one write to the next, such as a time or an unordered listing, would fail here.
    editor->save_op_net(project);
    EXPECT_EQ(file_bytes(project), saved) << "an unchanged net saved twice differs";
    // The listing also shows that neither save left a second file beside the project.
    EXPECT_EQ(files_in(dir.path()), QStringList{QStringLiteral("lake.kx")});

    auto reopened = std::make_unique<VistelEditor>(nullptr);
    ASSERT_EQ(reopened->load(project), 1);
    EXPECT_FALSE(reopened->is_modified());
    OperationNet* a = editor->inq_main_net();
    OperationNet* b = reopened->inq_main_net();
    ASSERT_EQ(b->inq_n_operations(), a->inq_n_operations());
    ASSERT_EQ(b->inq_n_effects(), a->inq_n_effects());
    // The two nets hold different objects, so operations are paired by their index. This also
    // demands that a project keeps the order of its operations.
    for (int i = 0; i < a->inq_n_operations(); ++i) {
        SCOPED_TRACE(i);
        PixelMapOperation* x = a->inq_operation(i);
        PixelMapOperation* y = b->inq_operation(i);
        ASSERT_EQ(y->inq_type_id(), x->inq_type_id());
        ASSERT_EQ(y->inq_max_n_inputs(), x->inq_max_n_inputs());
        for (int input = 0; input < x->inq_max_n_inputs(); ++input) {
            // Links are compared as indices of the source operations, because the pointers of two
            // nets can't be equal. The output number is checked as well, since an input may be
            // joined to the right operation but the wrong output.
            EXPECT_EQ(b->inq_operation_index(y->inq_input_source(input)),
                      a->inq_operation_index(x->inq_input_source(input)));
            EXPECT_EQ(y->inq_input_source_output(input), x->inq_input_source_output(input));
        }
        ASSERT_EQ(y->inq_n_parameters(), x->inq_n_parameters());
        for (int p = 0; p < x->inq_n_parameters(); ++p) {
            Parameter* saved = x->inq_parameter(p);
            Parameter* read = y->inq_parameter(p);
            // A parameter slot may be null, but then in both nets. After this check, read is known
            // to be non-null whenever saved is, which the comparison below relies on.
            ASSERT_EQ(read == nullptr, saved == nullptr);
            if (saved)
                EXPECT_TRUE(read->is_similar(saved)) << saved->inq_name().toStdString();
        }
    }
    // The end of the chain must be found again at the same place in the net, since the renders
    // below start from it.
    EXPECT_EQ(b->inq_operation_index(reopened->inq_main_chain_end()),
              a->inq_operation_index(editor->inq_main_chain_end()));

    const auto before = render_whole(*editor, 1);
    const auto after = render_whole(*reopened, 1);
    ASSERT_TRUE(before && after);
    EXPECT_TRUE(after->is_similar(*before, 0)) << "the reopened project renders other pixels";
}

TEST_F(EditorSaveTest, NamesThatCannotBeWrittenAreRefusedBeforeAnyWork)
{
    if (!QFile::exists(example_photo()))
        GTEST_SKIP() << "the example photo is missing";
    // The photo opened from a copy, which is then the net's source file.
    const QString photo = file(QStringLiteral("photo.jpg"));
    // The cases below try to export over the source file, so the shared example photo must not be
    // the one at stake.
    ASSERT_TRUE(QFile::copy(example_photo(), photo));
    // On Unix this is a symbolic link. Its name differs from the photo's but leads to the same
    // file, so a refusal that compared only names would let alias.jpg through.
    ASSERT_TRUE(QFile::link(photo, file(QStringLiteral("alias.jpg"))));
    const QByteArray original = file_bytes(photo);
    auto editor = open(photo);
    // Taken once the photo and its alias exist; every refused save must leave exactly these two
    // names.
    const QStringList before = files_in(dir.path());

    // Each row holds a file name, which of the two saves gets it, and a piece of text the refusal
    // must contain. The first four rows look for .jpg, .tif, .jpeg and .tiff in turn, so between
    // them they check that the message names the four endings.
    const struct {
        const char* name;
        bool project;
        const char* says;
    } cases[] = {
        {"out.png", false, ".jpg"},
        {"out.bmp", false, ".tif"},
        {"out", false, ".jpeg"},
        {"out.jpg.txt", false, ".tiff"},
        {"photo.jpg", false, "made from"},
        {"alias.jpg", false, "made from"},
        {"lake.kx.bak", true, ".kx"},
        {"lake", true, ".kx"},
        {".kx", true, ".kx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = file(QString::fromLatin1(c.name));
        try {
            if (c.project)
                editor->save_op_net(target);
            else
                editor->export_image(target, 90, 8, nullptr);
            // Reached only when the save returns. An exception of another type than SaveRefused is
            // not caught here and fails the test as well.
            ADD_FAILURE() << "the save went ahead";
        } catch (const SaveRefused& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(c.says))) << e.what();
        }
        // Checked after every case, so an empty or half-written file made before the refusal would
        // be tied to the name that caused it.
        EXPECT_EQ(files_in(dir.path()), before);
    }
    EXPECT_EQ(file_bytes(photo), original);
    EXPECT_FALSE(editor->is_modified());
}

#ifdef ORVENNA_HAVE_OPENCV

cv::Mat read_unchanged(const QString& path)
{
    // The pixels are wanted as they are stored. A reader that turned them by the EXIF orientation
    // would hide an export whose pixels are not upright.
    return cv::imread(QFile::encodeName(path).toStdString(), cv::IMREAD_UNCHANGED | cv::IMREAD_IGNORE_ORIENTATION);
}

double mean_difference(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat diff;
    // absdiff throws when size or type differ, so a check should assert these first to get a
    // readable failure.
    cv::absdiff(a, b, diff);
    const cv::Scalar mean = cv::mean(diff);
    // The mean has one entry per channel; the three colours are averaged into a single figure, in
    // levels of the picture's own depth.
    return (mean[0] + mean[1] + mean[2]) / 3.0;
}

double max_difference(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    double most = 0.0;
    // minMaxLoc takes a single channel, so the three channels are laid out as one before the
    // largest difference is looked for.
    cv::minMaxLoc(diff.reshape(1), nullptr, &most);
    return most;
}

// A smooth colour pattern with detail, of 8 or 16 bits a channel.
cv::Mat pattern(int width, int height, int depth)
{
    // The first channel rises from left to right, the second from top to bottom, and the third is
    // a sine wave. A swapped channel, a mirrored picture or a shifted row therefore changes the
    // pixels. Width and height must be above 1, as the ramps divide by one less.
    cv::Mat m(height, width, depth == 16 ? CV_16UC3 : CV_8UC3);
    const double full = depth == 16 ? 65535.0 : 255.0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double v[3] = {double(x) / (width - 1), double(y) / (height - 1),
                                 0.5 + 0.5 * std::sin(0.37 * x + 0.11 * y)};
            for (int c = 0; c < 3; ++c) {
                const int value = int(v[c] * full + 0.5);
                // The 16-bit pattern adds 0 to 199 to each value, so neighbours differ in their
                // low bytes and a detour through 8 bits would be seen. The sum may wrap: at x = 96
                // of 97, y = 0, channel 0, it is 65535 + 72 = 65607, stored as 71. That does no
                // harm, because the expected pixels are read back from the file.
                if (depth == 16)
                    m.at<cv::Vec3w>(y, x)[c] = static_cast<uint16_t>(value + (x * 7 + y * 13 + c) % 200);
                else
                    m.at<cv::Vec3b>(y, x)[c] = static_cast<uint8_t>(value);
            }
        }
    return m;
}

QString exif_value(const QString& path, const QString& tag)
{
    QByteArray out;
    // With -s3 only the value is printed, and with -n it is a number, so an orientation reads as 6
    // and not as words. A missing tag gives an empty string, which the failure text keeps apart
    // from a tool that did not run.
    if (!run_tool(QStringLiteral("exiftool"), {QStringLiteral("-s3"), QStringLiteral("-n"), tag, path}, &out))
        return QStringLiteral("<exiftool failed>");
    return QString::fromUtf8(out).trimmed();
}

QByteArray exif_bytes(const QString& path, const QString& tag)
{
    QByteArray out;
    // The bytes are returned untrimmed, since a profile may end in bytes that look like white
    // space. A failed run is not reported here, so the caller must check that something came.
    run_tool(QStringLiteral("exiftool"), {QStringLiteral("-b"), tag, path}, &out);
    return out;
}

TEST_F(EditorSaveTest, ExportedPicturesHoldTheEditedPixelsUpright)
{
    if (!QFile::exists(example_photo()))
        GTEST_SKIP() << "the example photo is missing";
    if (!has_tool(QStringLiteral("convert")) || !has_tool(QStringLiteral("exiftool")))
        GTEST_SKIP() << "ImageMagick or exiftool is missing";
    const QString tiff16 = file(QStringLiteral("source16.tif"));
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(tiff16).toStdString(), pattern(97, 61, 16)));
    const QString tiff8 = file(QStringLiteral("source8.tif"));
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(tiff8).toStdString(), pattern(83, 47, 8)));
    // Upright red on top and blue below, stored turned so that EXIF
    // orientation 6 turns it upright.
    const QString turned = file(QStringLiteral("turned.jpg"));
    // The upright picture is 48 by 32 with blue from row 16 down. Turning it by -90 degrees stores
    // it as 32 by 48, and orientation 6 asks a viewer for the quarter turn clockwise that undoes
    // this.
    ASSERT_TRUE(run_tool(QStringLiteral("convert"),
                         {QStringLiteral("-size"), QStringLiteral("48x32"), QStringLiteral("xc:red"),
                          QStringLiteral("-fill"), QStringLiteral("blue"), QStringLiteral("-draw"),
                          QStringLiteral("rectangle 0,16 47,31"), QStringLiteral("-rotate"), QStringLiteral("-90"),
                          QStringLiteral("-quality"), QStringLiteral("95"), turned}));
    ASSERT_TRUE(run_tool(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-n"),
                                                      QStringLiteral("-Orientation=6"),
                                                      QStringLiteral("-overwrite_original"), turned}));
    // Without the tag in the source, the two orientation cases below would prove nothing.
    ASSERT_EQ(exif_value(turned, QStringLiteral("-Orientation")), QStringLiteral("6"));

    const cv::Mat photo = read_unchanged(example_photo());
    const cv::Mat wide = read_unchanged(tiff16);
    const cv::Mat narrow = read_unchanged(tiff8);
    cv::Mat widened;
    // 257 maps the 8-bit range exactly onto the 16-bit one: 0 stays 0, 1 becomes 257 and 255
    // becomes 65535. A widening by 256 would end at 65280 and fail the comparison.
    narrow.convertTo(widened, CV_16UC3, 257.0);
    // Blue, green, red as OpenCV reads them.
    const std::function<void(const cv::Mat&)> red_on_top = [](const cv::Mat& m) {
        // The size is checked first: a picture still lying on its side is 32 by 48, and row and
        // column 4, 24 or 28, 24 would then mean other places.
        ASSERT_EQ(m.cols, 48);
        ASSERT_EQ(m.rows, 32);
        // Arguments are row, then column. Both points lie 12 rows from their side of the colour
        // edge at row 16 or nearly so, out of reach of the JPEG's blur; the limits of 200 and 60
        // leave room for its rounding.
        const cv::Vec3b top = m.at<cv::Vec3b>(4, 24);
        const cv::Vec3b bottom = m.at<cv::Vec3b>(28, 24);
        EXPECT_GT(top[2], 200);
        EXPECT_LT(top[0], 60);
        EXPECT_GT(bottom[0], 200);
        EXPECT_LT(bottom[2], 60);
    };

    const struct Case {
        const char* label;
        QString source;
        const char* target;
        int quality;
        int bits;
        std::function<void(const cv::Mat&)> check;
    } cases[] = {
        {"8-bit JPEG as JPEG q95", example_photo(), "photo.jpg", 95, 8,
         [&](const cv::Mat& m) {
             ASSERT_EQ(m.size(), photo.size());
             ASSERT_EQ(m.type(), CV_8UC3);
             // A JPEG encoded again can't match bit for bit, so an average of two levels is
             // allowed. The TIFF cases below ask for a difference of exactly 0.
             EXPECT_LE(mean_difference(m, photo), 2.0);
         }},
        {"16-bit TIFF as 16-bit TIFF", tiff16, "wide.tif", 90, 16,
         [&](const cv::Mat& m) {
             ASSERT_EQ(m.type(), CV_16UC3);
             ASSERT_EQ(m.size(), wide.size());
             EXPECT_EQ(max_difference(m, wide), 0.0);
         }},
        {"8-bit TIFF as 16-bit TIFF", tiff8, "widened.TIFF", 90, 16,
         [&](const cv::Mat& m) {
             ASSERT_EQ(m.type(), CV_16UC3);
             ASSERT_EQ(m.size(), widened.size());
             EXPECT_EQ(max_difference(m, widened), 0.0);
         }},
        {"8-bit TIFF as 8-bit TIFF", tiff8, "same.tif", 90, 8,
         [&](const cv::Mat& m) {
             ASSERT_EQ(m.type(), CV_8UC3);
             EXPECT_EQ(max_difference(m, narrow), 0.0);
         }},
        {"orientation 6 as JPEG", turned, "upright.jpeg", 95, 8, red_on_top},
        {"orientation 6 as TIFF", turned, "upright.tif", 95, 8, red_on_top},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new editor for each case, so no pixels or settings of the source before can reach this
        // export.
        auto editor = open(c.source);
        const QString target = file(QString::fromLatin1(c.target));
        ASSERT_TRUE(editor->export_image(target, c.quality, c.bits, nullptr));
        const cv::Mat written = read_unchanged(target);
        ASSERT_FALSE(written.empty());
        c.check(written);
        // The pixels are upright: the file says orientation 1, or nothing
        // (which means 1; the JPEG writer keeps only the tags that stay true
        // of a written picture), and a viewer that turns by it shows the same.
        const QString orientation = exif_value(target, QStringLiteral("-Orientation"));
        EXPECT_TRUE(orientation.isEmpty() || orientation == QLatin1String("1")) << orientation.toStdString();
        // IMREAD_COLOR turns the picture by its EXIF orientation, unlike read_unchanged. A
        // leftover 6 beside upright pixels would turn them a second time, to 32 by 48, and fail
        // the size check.
        if (c.source == turned)
            red_on_top(cv::imread(QFile::encodeName(target).toStdString(), cv::IMREAD_COLOR));
    }
}

TEST_F(EditorSaveTest, ExportKeepsTheProfileAndTheIptcRecords)
{
    if (!QFile::exists(example_photo()))
        GTEST_SKIP() << "the example photo is missing";
    const QString profile = QStringLiteral("/usr/share/color/icc/ghostscript/a98.icc");
    if (!has_tool(QStringLiteral("convert")) || !has_tool(QStringLiteral("exiftool")) || !QFile::exists(profile))
        GTEST_SKIP() << "ImageMagick, exiftool or the Adobe RGB profile is missing";
    const QString source = file(QStringLiteral("tagged.jpg"));
    ASSERT_TRUE(run_tool(QStringLiteral("convert"), {example_photo(), QStringLiteral("-resize"),
                                                     QStringLiteral("400x"), QStringLiteral("-profile"), profile,
                                                     source}));
    ASSERT_TRUE(run_tool(QStringLiteral("exiftool"),
                         {QStringLiteral("-q"), QStringLiteral("-IPTC:Keywords=lake"),
                          QStringLiteral("-IPTC:By-line=Orvenna tests"), QStringLiteral("-overwrite_original"),
                          source}));
    const QByteArray icc = exif_bytes(source, QStringLiteral("-ICC_Profile"));
    // Guards the comparison below: if the source had no profile, an export that lost it would
    // compare equal to nothing.
    ASSERT_GT(icc.size(), 100);
    ASSERT_EQ(exif_value(source, QStringLiteral("-IPTC:Keywords")), QStringLiteral("lake"));

    // One editor makes both exports, so the second also shows that the first did not use up the
    // profile or the records.
    auto editor = open(source);
    for (const char* name : {"kept.jpg", "kept.tif"}) {
        SCOPED_TRACE(name);
        const QString target = file(QString::fromLatin1(name));
        ASSERT_TRUE(editor->export_image(target, 90, 8, nullptr));
        // The TIFF writer counts one zero byte after the profile.
        const QByteArray expected = QByteArray(name).endsWith(".tif") ? icc + QByteArray(1, '\0') : icc;
        EXPECT_EQ(exif_bytes(target, QStringLiteral("-ICC_Profile")), expected);
        EXPECT_EQ(exif_value(target, QStringLiteral("-IPTC:Keywords")), QStringLiteral("lake"));
        EXPECT_EQ(exif_value(target, QStringLiteral("-IPTC:By-line")), QStringLiteral("Orvenna tests"));
    }
}

#endif  // ORVENNA_HAVE_OPENCV

// Ignores SIGXFSZ and caps the size of files written while it lives: a
// stand-in for a disk that fills up during the write.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_limit);
        // The default action of SIGXFSZ ends the process. Once it is ignored, a write past the
        // limit fails with an error the writer can report.
        old_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old_limit;
        // Only the soft limit is lowered. The hard one stays, so the destructor can raise the soft
        // limit again without special rights.
        small.rlim_cur = bytes;
        // The limit holds for the whole process, not for one file. The object should therefore
        // live only around the save under test, and the test must check active before relying on
        // it.
        active = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit()
    {
        // The limit goes back before the signal handler, so no write can meet the small limit with
        // the fatal default action in place.
        setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);
    }
    bool active = false;

private:
    struct rlimit old_limit;
    void (*old_handler)(int) = nullptr;
};

TEST_F(EditorSaveTest, FailedWritesKeepTheOldFileAndLeaveNothingBehind)
{
    if (!QFile::exists(example_photo()))
        GTEST_SKIP() << "the example photo is missing";
    // Qt says so of the writes made to fail.
    test_message_watch::allow(QStringLiteral("^Qt: Could not finish writing the file '.*'; it may be incomplete$"));
    auto editor = open(example_photo());
    // The Tone is also what makes the editor modified, which the last check of this test expects
    // to be still so after all the failed saves.
    ASSERT_NO_FATAL_FAILURE(add_tone(*editor, 0.2f));
    const QString closed = file(QStringLiteral("closed"));
    ASSERT_TRUE(QDir().mkpath(closed));
    const QString folder_target = file(QStringLiteral("folder.jpg"));
    // A folder that bears the target's own name: the save can't put a file in its place.
    ASSERT_TRUE(QDir().mkpath(folder_target));
    const QString folder_project = file(QStringLiteral("folder.kx"));
    ASSERT_TRUE(QDir().mkpath(folder_project));
    const QByteArray old_bytes("the file saved before");

    enum Fault { disk_full, read_only_folder, target_is_folder, system_folder };
    const struct {
        const char* label;
        Fault fault;
        QString target;
        bool project;
    } cases[] = {
        {"export, disk full", disk_full, file(QStringLiteral("full.jpg")), false},
        {"TIFF export, disk full", disk_full, file(QStringLiteral("full.tif")), false},
        {"project, disk full", disk_full, file(QStringLiteral("full.kx")), true},
        {"export, read-only folder", read_only_folder, closed + QStringLiteral("/old.jpg"), false},
        {"project, read-only folder", read_only_folder, closed + QStringLiteral("/old.kx"), true},
        {"export onto a folder", target_is_folder, folder_target, false},
        {"project onto a folder", target_is_folder, folder_project, true},
        {"export into /proc", system_folder, QStringLiteral("/proc/orvenna-export.jpg"), false},
        {"project into /proc", system_folder, QStringLiteral("/proc/orvenna-project.kx"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const QString folder = QFileInfo(c.target).absolutePath();
        // Only these two faults have an older file to lose. It is written before the folder is
        // closed below, as no file could be created there afterwards.
        if (c.fault == disk_full || c.fault == read_only_folder) {
            QFile old(c.target);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write(old_bytes);
            old.close();
        }
        if (c.fault == read_only_folder) {
            if (geteuid() == 0)
                continue;  // the super-user writes into any folder
            // Mode 0555 lets the folder be listed and entered but takes no new names. The old file
            // itself stays writable, so a save that wrote straight into it would succeed and be
            // caught by the check for a reason.
            ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0555), 0);
        }
        // /proc lists the running processes: only the target is looked at.
        const bool listable = c.fault != system_folder;
        const QStringList before = listable ? files_in(folder) : QStringList();
        QString reason;
        {
            // Held by a pointer because only some cases need it. It ends with this block, so the
            // checks afterwards run under the normal limit.
            std::unique_ptr<FileSizeLimit> limit;
            if (c.fault == disk_full) {
                // 8192 bytes is far more than the 21 bytes of the old file but must be less than
                // each save writes, or the fault would not occur.
                limit = std::make_unique<FileSizeLimit>(8192);
                ASSERT_TRUE(limit->active);
            }
            try {
                if (c.project)
                    editor->save_op_net(c.target);
                else
                    editor->export_image(c.target, 90, 16, nullptr);
            } catch (const ZException& e) {
                // The reason stays empty when the save returns, whatever it returns, so a failure
                // told only by a false result does not pass.
                reason = e.inq_description().to_qstring();
            }
        }
        ::chmod(QFile::encodeName(closed).constData(), 0755);
        // The folder's mode was put back first: this assertion may leave the test, and the
        // temporary folder could not be emptied while closed.
        ASSERT_FALSE(reason.isEmpty()) << "the save reported success";
        // The target's name, or that of the file written beside it.
        EXPECT_TRUE(reason.contains(QFileInfo(c.target).fileName())) << reason.toStdString();
        if (listable)
            EXPECT_EQ(files_in(folder), before) << "a pending file was left";
        // The old file must hold its old bytes, neither cut short nor replaced. The other targets
        // had no file before, so it is enough that none is there now: the folder is still a
        // folder, and /proc gained nothing.
        if (c.fault != target_is_folder && c.fault != system_folder)
            EXPECT_EQ(file_bytes(c.target), old_bytes);
        else
            EXPECT_EQ(QFileInfo(c.target).isFile(), false);
    }
    // A project that was not written leaves the changes unsaved.
    EXPECT_TRUE(editor->is_modified());
}

TEST_F(EditorSaveTest, CancelledExportWritesNothing)
{
    if (!QFile::exists(example_photo()))
        GTEST_SKIP() << "the example photo is missing";
    auto editor = open(example_photo());
    ASSERT_NO_FATAL_FAILURE(add_tone(*editor, 0.6f));
    for (int after : {0, 1, 2}) {
        SCOPED_TRACE(after);
        CancelAfter cancel(after);
        // A cancel is told by a false result and not by an exception, unlike the failed writes
        // above.
        EXPECT_FALSE(editor->export_image(file(QStringLiteral("never.jpg")), 90, 8, &cancel));
        // The answer turns to stop at question after + 1, so this shows that the export ended
        // because of the cancel and did not run out of questions before it.
        EXPECT_GT(cancel.asked, after);
        EXPECT_TRUE(files_in(dir.path()).isEmpty()) << files_in(dir.path()).join(' ').toStdString();
    }
    // The editor goes on: the next export is written.
    CancelAfter never(1000000);
    EXPECT_TRUE(editor->export_image(file(QStringLiteral("done.jpg")), 90, 8, &never));
    EXPECT_EQ(files_in(dir.path()), QStringList{QStringLiteral("done.jpg")});
}

// Records the export's questions to its progress sink (stop or go on) and
// its progress reports in order; asks to stop from the question numbered
// stop_at on (never when negative).
class PhaseProbe : public RenderProgress {
public:
    explicit PhaseProbe(int stop_at = -1) : stop_at(stop_at) {}
    bool is_cancel_requested() override
    {
        events += 'q';
        // Questions are numbered from 0. With stop_at 3, numbers 0 to 2 are answered with no, and
        // number 3 and later ones with stop. When stop_at is negative, questions is not counted at
        // all, so asked() counts the recorded events.
        return stop_at >= 0 && ++questions > stop_at;
    }
    void set_progress(double) override { events += 'p'; }

    // The questions of each step, numbered in the order asked. A render
    // reports its progress right after asking about each operation; the
    // questions before the first of those are the photo's read for output,
    // those after the last report the write.
    struct Steps {
        std::vector<int> reading, rendering, writing;
    };
    // For example, the events qqqqpqpqqq give reading 0, 1, 2, rendering 3, 4 and writing 5, 6, 7.
    // Question 3 is the first one followed at once by a report, and the last report stands before
    // question 5.
    Steps steps() const
    {
        Steps out;
        const size_t last_report = events.rfind('p');
        int number = 0;
        bool rendered = false;
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i] != 'q')
                continue;
            const bool render_question = i + 1 < events.size() && events[i + 1] == 'p';
            // Stays true from the first render question on, so a question between two reports
            // counts as rendering even if no report follows it directly. With no report at all,
            // every question lands in reading and the checks on the other steps fail.
            rendered = rendered || render_question;
            (render_question ? out.rendering
             : last_report != std::string::npos && i > last_report ? out.writing
             : rendered ? out.rendering
                        : out.reading)
                .push_back(number++);
        }
        return out;
    }
    // Includes the questions asked after the answer was already stop, which shows how soon an
    // export gives up.
    int asked() const { return int(std::count(events.begin(), events.end(), 'q')); }

    std::string events;

private:
    int stop_at;
    int questions = 0;
};

TEST_F(EditorSaveTest, ExportCancelledInAnyStepLeavesTheOldFile)
{
    // A 16-bit photo, shown at 8 bits: an export reads it again at 16.
    const QString photo = file(QStringLiteral("photo16.tif"));
    {
        // Four 16-bit values a pixel, in the order blue, green, red, alpha. The largest are 599 *
        // 100 = 59900, 399 * 150 = 59850 and 998 * 60 = 59880, so no ramp wraps at 65535.
        ZGeneralPixelMap map(600, 400, bgra16);
        for (int y = 0; y < map.inq_height(); ++y) {
            auto* row = reinterpret_cast<uint16_t*>(map.inq_row(y));
            for (int x = 0; x < map.inq_width(); ++x) {
                row[4 * x + 0] = uint16_t(x * 100);
                row[4 * x + 1] = uint16_t(y * 150);
                row[4 * x + 2] = uint16_t((x + y) * 60);
                row[4 * x + 3] = 0xFFFF;
            }
        }
        ZTiffImageWriter(0).write(ZFilePath(photo), map);
    }
    auto editor = open(photo);
    // open drops the result of load, so this is where a photo that did not open is noticed.
    ASSERT_NE(editor->inq_main_chain_end(), nullptr);
    ASSERT_NO_FATAL_FAILURE(add_tone(*editor, 0.4f));
    const QByteArray old_bytes("the picture exported before");
    const struct {
        const char* name;
        int bits;
    } formats[] = {{"old.jpg", 8}, {"old.tif", 16}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.name);
        const QString target = file(QString::fromLatin1(f.name));
        // The same ending as the target, so both go through the same kind of export and their
        // bytes can be compared at the end.
        const QString reference = file(QStringLiteral("reference.") + QFileInfo(target).suffix());
        // The first export of a net also readies what later ones find made.
        ASSERT_TRUE(editor->export_image(reference, 90, f.bits, nullptr));
        PhaseProbe whole;
        // A run that is not stopped, to learn the numbers of the questions. They hold for the runs
        // below only if those ask in the same order, hence the export made before this one.
        ASSERT_TRUE(editor->export_image(reference, 90, f.bits, &whole));
        const PhaseProbe::Steps steps = whole.steps();
        // The photo is read again for output; the read and the write ask
        // between bands of rows, not once.
        ASSERT_GT(steps.reading.size(), 2u) << whole.events;
        ASSERT_FALSE(steps.rendering.empty()) << whole.events;
        ASSERT_GT(steps.writing.size(), 2u) << whole.events;

        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(old_bytes);
        old.close();
        // Listed with the old target and the reference in place; each cancelled export must leave
        // just these names.
        const QStringList before = files_in(dir.path());
        for (const std::vector<int>* step : {&steps.reading, &steps.rendering, &steps.writing}) {
            // The first, middle and last question of the step: for five questions numbered 0 to 4
            // these are 0, 2 and 4. A step with a single question is tried three times at the same
            // place.
            for (int at : {step->front(), (*step)[step->size() / 2], step->back()}) {
                SCOPED_TRACE(at);
                PhaseProbe probe(at);
                EXPECT_FALSE(editor->export_image(target, 90, f.bits, &probe));
                // The step that asked ends there; the export asks once more
                // at most on its way out.
                EXPECT_LE(probe.asked(), at + 2) << probe.events;
                EXPECT_EQ(file_bytes(target), old_bytes);
                EXPECT_EQ(files_in(dir.path()), before) << "a pending file was left";
            }
        }
        // Nothing of the cancelled steps stayed behind: the export now is
        // the one made before them.
        ASSERT_TRUE(editor->export_image(target, 90, f.bits, nullptr));
        // Equal bytes show that the nine cancelled runs left neither the net nor what it keeps
        // between exports in another state.
        EXPECT_EQ(file_bytes(target), file_bytes(reference));
        ASSERT_TRUE(QFile::remove(target));
        ASSERT_TRUE(QFile::remove(reference));
    }
}

} // namespace
