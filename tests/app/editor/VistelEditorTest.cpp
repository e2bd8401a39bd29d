// The editor of the open photo: the nets a picture load builds, and the view
// rendering into the display map.
#include "app/editor/ProjectFileException.h"
#include "app/editor/VistelEditor.h"
#include "app/editor/ViewFrameSpare.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/errors/ZException.h"
#include "foundation/streams/ZData.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/net/Effect.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/notify/ImagingCore.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/operation/RenderProgress.h"
#include "operations/source/LoadImageOp.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "registration/AllOpsRegistration.h"
#include "tests/app/support/AppTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <chrono>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

class VistelEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_all_ops();
        if (!QFile::exists(example_photo()))
            GTEST_SKIP() << "the example photo is missing";
        editor = std::make_unique<VistelEditor>(nullptr);
        ASSERT_EQ(editor->load(example_photo()), 0);
        ASSERT_NE(editor->inq_source_image(), nullptr);
    }
    void TearDown() override { delete view_map; }

    std::unique_ptr<VistelEditor> editor;
    ZGeneralPixelMap* view_map = nullptr;
    QMutex display_mutex;
};

TEST_F(VistelEditorTest, PictureLoadBuildsTheMainChain)
{
    OperationNet* net = editor->inq_main_net();
    ASSERT_EQ(net->inq_n_operations(), 3);
    EXPECT_EQ(net->inq_operation(0), editor->inq_load_op());
    ASSERT_EQ(net->inq_n_effects(), 2);
    EXPECT_EQ(net->inq_effect(0)->inq_type(), 8);
    EXPECT_EQ(net->inq_effect(1)->inq_type(), 0);
    EXPECT_EQ(net->inq_effect(1)->inq_output(), editor->inq_main_chain_end());
    PixelMapOperation* picture = net->inq_operation(1);
    EXPECT_EQ(editor->inq_main_chain_end()->inq_input_source(0), picture);
    EXPECT_EQ(editor->inq_preview_chain_end()->inq_input_source(0), picture);
    EXPECT_EQ(net->inq_undo_stack()->count(), 1);
    EXPECT_EQ(net->inq_undo_stack()->text(0), QStringLiteral("Load image"));
    EXPECT_EQ(editor->inq_load_op()->inq_file_name_parameter()->inq_value(), example_photo());

    // Two look-ups keep the picture in memory once.
    ZGeneralPixelMap* again = editor->inq_source_image();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->inq_width(), 1600);
}

TEST_F(VistelEditorTest, AreaIsAlignedToTheLevelAndTheMapSizedToIt)
{
    ZIntRect area(3, 5, 3 + 101, 5 + 53);
    ASSERT_TRUE(editor->render_view(area, 2, 0, true, &view_map, &display_mutex, false));
    EXPECT_EQ(area, ZIntRect(0, 4, 104, 60));
    ASSERT_NE(view_map, nullptr);
    EXPECT_EQ(view_map->inq_width(), 26);
    EXPECT_EQ(view_map->inq_height(), 14);

    // Unchanged and valid: nothing to do unless forced.
    ZIntRect same(3, 5, 104, 58);
    EXPECT_FALSE(editor->render_view(same, 2, 0, false, &view_map, &display_mutex, false));
    EXPECT_TRUE(editor->render_view(same, 2, 0, false, &view_map, &display_mutex, true));
}

TEST_F(VistelEditorTest, PixelsTheViewMapOnlyLooksIntoAreNeverWritten)
{
    // The display may draw the pixels a view map looks into (they were
    // handed to it): a frame of the same size goes into a fresh map.
    ZIntRect area(0, 0, 400, 300);
    ASSERT_TRUE(editor->render_view(area, 1, 0, true, &view_map, &display_mutex, true));
    const std::unique_ptr<ZGeneralPixelMap> rendered(view_map->clone());
    ZGeneralPixelMap shown(view_map->inq_width(), view_map->inq_height(), bgra8);
    shown.clear();
    delete view_map;
    view_map = new ZGeneralPixelMap();
    view_map->alias(shown);
    ASSERT_TRUE(editor->render_view(area, 1, 0, false, &view_map, &display_mutex, true));
    EXPECT_TRUE(view_map->inq_owns_data());
    EXPECT_NE(view_map->inq_data(), shown.inq_data());
    EXPECT_TRUE(view_map->is_similar(*rendered, 0));
    ZGeneralPixelMap cleared(shown.inq_width(), shown.inq_height(), bgra8);
    cleared.clear();
    EXPECT_TRUE(shown.is_similar(cleared, 0)) << "the frame was written into the shown pixels";

    // A map of its own is written in place.
    uint8_t* own = view_map->inq_data();
    ASSERT_TRUE(editor->render_view(area, 1, 0, false, &view_map, &display_mutex, true));
    EXPECT_EQ(view_map->inq_data(), own);
}

TEST_F(VistelEditorTest, EveryFrameIsThePicturesPixelsMadeOpaque)
{
    // At level 0 without edits the view shows the picture itself. A map of
    // its own is written in place: noise left in it first shows any byte the
    // frame does not write. A fresh map (a map that only looks into the
    // display's pixels is replaced) starts from pixels never written.
    const ZGeneralPixelMap* picture = editor->inq_source_image();
    ASSERT_NE(picture, nullptr);
    ZIntRect area(0, 0, 333, 211);
    ASSERT_TRUE(editor->render_view(area, 0, 0, true, &view_map, &display_mutex, true));
    ASSERT_EQ(area, ZIntRect(0, 0, 333, 211));
    ZGeneralPixelMap expected(333, 211, picture->inq_pixel_type());
    expected.copy_area(*picture, area, ZIntPoint(0, 0));
    for (int y = 0; y < expected.inq_height(); ++y)
        for (int x = 0; x < expected.inq_width(); ++x)
            expected.inq_row(y)[4 * x + 3] = 255;
    ASSERT_EQ(picture->inq_pixel_type(), bgra8);
    EXPECT_TRUE(view_map->is_similar(expected, 0));

    for (int y = 0; y < view_map->inq_height(); ++y)
        for (int i = 0; i < 4 * view_map->inq_width(); ++i)
            view_map->inq_row(y)[i] = static_cast<uint8_t>(i * 7 + y);
    uint8_t* own = view_map->inq_data();
    ASSERT_TRUE(editor->render_view(area, 0, 0, false, &view_map, &display_mutex, true));
    EXPECT_EQ(view_map->inq_data(), own);
    EXPECT_TRUE(view_map->is_similar(expected, 0));

    ZGeneralPixelMap shown(*view_map);
    for (const bool spare : {false, true}) {
        SCOPED_TRACE(spare ? "into the spare frame" : "into a new map");
        // A frame the display let go of, left with noise.
        auto* kept = new ZGeneralPixelMap(333, 211, bgra8);
        for (int y = 0; y < kept->inq_height(); ++y)
            for (int i = 0; i < 4 * kept->inq_width(); ++i)
                kept->inq_row(y)[i] = static_cast<uint8_t>(i * 5 + y);
        const uint8_t* kept_pixels = kept->inq_data();
        if (spare)
            ViewFrameSpare::keep(kept);
        else
            delete kept;
        delete view_map;
        view_map = new ZGeneralPixelMap();
        view_map->alias(shown);
        ASSERT_TRUE(editor->render_view(area, 0, 0, false, &view_map, &display_mutex, true));
        EXPECT_TRUE(view_map->inq_owns_data());
        if (spare)
            EXPECT_EQ(view_map->inq_data(), kept_pixels);
        EXPECT_TRUE(view_map->is_similar(expected, 0));
    }
}

// The render of a frame of another shape than the spare's (a zoom from the
// fitted view) starts without the spare: it could not take the frame, and
// would be held through the render for nothing; nor is the last view's
// frame kept when the display lets it go after. A spare of the coming
// frame's shape, at either level, stays through the render and takes it.
TEST_F(VistelEditorTest, ASpareFrameOfAnotherShapeGoesBeforeTheRender)
{
    struct SpareWatch : RenderProgress {
        bool is_cancel_requested() override
        {
            seen.push_back(ViewFrameSpare::is_kept());
            return false;
        }
        void set_progress(double) override {}
        std::vector<bool> seen;
    };
    const ZGeneralPixelMap* picture = editor->inq_source_image();
    ASSERT_NE(picture, nullptr);
    const int w = picture->inq_width(), h = picture->inq_height();
    const struct {
        ZIntRect area;
        int level, frame_width, frame_height;
    } views[] = {{ZIntRect(0, 0, 333, 211), 0, 333, 211},
                 {ZIntRect(0, 0, w, h), 1, (w + 1) / 2, (h + 1) / 2},
                 {ZIntRect(10, 10, 410, 310), 1, 200, 150}};
    for (const auto& v : views) {
        SCOPED_TRACE(testing::Message() << "level " << v.level << ", " << v.frame_width << " x " << v.frame_height);
        ViewFrameSpare::keep(new ZGeneralPixelMap(v.frame_width + 2, v.frame_height, bgra8));
        SpareWatch other;
        delete view_map;
        view_map = nullptr;
        ZIntRect area = v.area;
        ASSERT_TRUE(editor->render_view(area, v.level, 0, true, &view_map, &display_mutex, true, &other));
        ASSERT_FALSE(other.seen.empty());
        for (const bool kept : other.seen)
            EXPECT_FALSE(kept);
        ASSERT_EQ(view_map->inq_width(), v.frame_width);
        ASSERT_EQ(view_map->inq_height(), v.frame_height);
        // The frame of the view left behind, let go by the display once
        // this one is shown, is not kept.
        ViewFrameSpare::keep(new ZGeneralPixelMap(v.frame_width + 2, v.frame_height, bgra8));
        EXPECT_FALSE(ViewFrameSpare::is_kept());

        auto* spare = new ZGeneralPixelMap(v.frame_width, v.frame_height, bgra8);
        const uint8_t* spare_pixels = spare->inq_data();
        ViewFrameSpare::keep(spare);
        SpareWatch same;
        delete view_map;
        view_map = nullptr;
        area = v.area;
        ASSERT_TRUE(editor->render_view(area, v.level, 0, true, &view_map, &display_mutex, true, &same));
        ASSERT_FALSE(same.seen.empty());
        for (const bool kept : same.seen)
            EXPECT_TRUE(kept);
        EXPECT_EQ(view_map->inq_data(), spare_pixels);
    }
    ViewFrameSpare::release();
}

TEST_F(VistelEditorTest, ViewMapOfAnotherSizeIsReplaced)
{
    // The caller thinks the size is unchanged, but the map it holds is not
    // the aligned area's size: writing into it would overrun it.
    view_map = new ZGeneralPixelMap(5, 3, bgra8);
    ZIntRect area(10, 10, 410, 310);
    ASSERT_TRUE(editor->render_view(area, 1, 0, false, &view_map, &display_mutex, true));
    EXPECT_EQ(view_map->inq_width(), 200);
    EXPECT_EQ(view_map->inq_height(), 150);
}

// The picture handed out by inq_source_image stays valid while the photo
// is read again (an export reads it anew, which gives the net new pixels),
// and the editor ends cleanly after: load, the picture, an export, the end.
TEST_F(VistelEditorTest, TheSourcePictureOutlivesTheExportsReadingOfThePhoto)
{
    QTemporaryDir dir;
    ZGeneralPixelMap* source = editor->inq_source_image();
    ASSERT_NE(source, nullptr);
    const std::unique_ptr<ZGeneralPixelMap> before(source->clone());
    // A 16-bit TIFF reads the photo again at 16 bits for the export, and
    // at 8 again for the display.
    for (const char* name : {"first.tif", "second.jpg"}) {
        ASSERT_TRUE(editor->export_image(dir.filePath(QLatin1String(name)), 90, 16, nullptr)) << name;
        EXPECT_TRUE(QFile::exists(dir.filePath(QLatin1String(name)))) << name;
    }
    EXPECT_TRUE(source->is_similar(*before, 0));
    ZGeneralPixelMap* again = editor->inq_source_image();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->is_similar(*before, 0));
    ASSERT_TRUE(editor->export_image(dir.filePath(QStringLiteral("third.tif")), 90, 16, nullptr));
    editor.reset();
}

TEST_F(VistelEditorTest, AreaOutsideThePictureRendersNothing)
{
    ZIntRect outside(5000, 5000, 5100, 5100);
    outside.intersect(ZIntRect(0, 0, 1600, 1000));
    EXPECT_FALSE(editor->render_view(outside, 0, 0, true, &view_map, &display_mutex, true));
    EXPECT_EQ(view_map, nullptr);
}

TEST_F(VistelEditorTest, SegmentationViewBeforeTheSegmentationDrawsNothing)
{
    editor->set_view_operation(VistelEditor::VIEW_SEGMENTS);
    ZIntRect area(0, 0, 100, 100);
    EXPECT_FALSE(editor->render_view(area, 0, 0, true, &view_map, &display_mutex, true));
}

TEST(VistelEditorLoadTest, NameEndingInKxIsReadAsAnOperationNetFile)
{
    register_all_ops();
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/damaged.kx");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a net file");
    f.close();
    VistelEditor editor(nullptr);
    EXPECT_THROW(editor.load(path), ZException);
}

TEST(VistelEditorLoadTest, StreamOfAnotherVersionIsReportedAsSuch)
{
    // A right magic followed by a stream version this program does not read
    // is a file from another version, not a damaged one.
    register_all_ops();
    QTemporaryDir dir;
    const ZData magic = OpWriter::inq_op_net_magic();
    const QByteArray head(reinterpret_cast<const char*>(magic.inq_data()), int(magic.inq_size()));
    const struct {
        const char* name;
        QByteArray bytes;
        const char* message;
    } cases[] = {
        {"later.kx", head + QByteArray("\x00\x07", 2), "Wrong file version"},
        {"cut.kx", head + QByteArray("\x00\x00\x00", 3), "The operation-net file is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.path() + QLatin1Char('/') + QLatin1String(c.name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        VistelEditor editor(nullptr);
        try {
            editor.load(path);
            ADD_FAILURE() << "the load did not fail";
        } catch (const ZException& e) {
            EXPECT_STREQ(e.inq_text(), c.message);
        }
    }
}

TEST(VistelEditorLoadTest, PipesDevicesAndFoldersAreRefusedWithoutWaiting)
{
    // The editor's own load path, behind the window's check: a name that
    // turned into a pipe meanwhile, a device, a folder, each under a photo's
    // name. The load ends at once with a message and no picture.
    register_all_ops();
    QTemporaryDir dir;
    const QString pipe = dir.path() + QStringLiteral("/photo.jpg");
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString folder = dir.path() + QStringLiteral("/photo.tif");
    ASSERT_TRUE(QDir().mkpath(folder));
    QStringList messages;
    QMutex messages_mutex;
    const QMetaObject::Connection listen = QObject::connect(
        &imaging_core, static_cast<void (ImagingCore::*)(QString, bool, QObject*)>(&ImagingCore::user_message),
        [&](QString text, bool, QObject*) {
            QMutexLocker lock(&messages_mutex);
            messages << text;
        });
    for (const QString& name : {pipe, QStringLiteral("/dev/zero"), QStringLiteral("/dev/urandom"), folder}) {
        SCOPED_TRACE(name.toStdString());
        {
            QMutexLocker lock(&messages_mutex);
            messages.clear();
        }
        std::future<bool> load = std::async(std::launch::async, [&] {
            VistelEditor editor(nullptr);
            editor.load(name);
            return editor.inq_source_image() == nullptr;
        });
        if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the load waits";
            const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        EXPECT_TRUE(load.get()) << "a picture was made";
        QMutexLocker lock(&messages_mutex);
        ASSERT_EQ(messages.size(), 1) << messages.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(messages[0].contains(QStringLiteral("not a photo file"))) << messages[0].toStdString();
        EXPECT_TRUE(messages[0].contains(name));
    }
    QObject::disconnect(listen);
}

TEST(VistelEditorLoadTest, FileProblemsAreToldInWordsWithoutTheProgramsOwnNames)
{
    // A sky model and a project that are pipes: the user reads the reason
    // as the system words it, never an exception's class or a hex code.
    register_all_ops();
    const QString trained = trained_data_root();
    if (trained.isEmpty())
        GTEST_SKIP() << "the trained data folder could not be made";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    link_data_folders(dir.path(), trained, {});
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Sky")));
    const QString model = dir.filePath(QStringLiteral("Sky/sm.sm"));
    ASSERT_EQ(mkfifo(QFile::encodeName(model).constData(), 0600), 0);
    const QString project = dir.filePath(QStringLiteral("pipe.kx"));
    ASSERT_EQ(mkfifo(QFile::encodeName(project).constData(), 0600), 0);
    const ZFilePath previous = inq_data_directory();
    set_data_directory(ZFilePath(dir.path(), true));
    struct Restore {
        ZFilePath folder;
        ~Restore() { set_data_directory(folder); }
    } restore{previous};

    const QString not_regular = QStringLiteral("Not a regular file (a pipe, a device or a socket)");
    auto in_words = [](const QString& text) {
        return !text.contains(QStringLiteral("Exception")) && !text.contains(QStringLiteral("0x"));
    };
    {
        UserMessageLog log;
        VistelEditor editor(nullptr);
        ASSERT_EQ(editor.load(example_photo()), 0);
        editor.check_segmentation_data();
        ASSERT_EQ(log.texts.size(), 1) << log.texts.join(QLatin1Char('\n')).toStdString();
        const QString& text = log.texts[0];
        EXPECT_EQ(text, QStringLiteral("The Sky section uses the photo's own sky, without library skies: %1 is "
                                       "missing or damaged (%2)")
                            .arg(QDir::toNativeSeparators(model), not_regular));
        EXPECT_TRUE(in_words(text)) << text.toStdString();
    }
    {
        VistelEditor editor(nullptr);
        try {
            editor.load(project);
            ADD_FAILURE() << "a pipe opened as a project";
        } catch (const ProjectFileException& e) {
            const QString text = e.inq_description().to_qstring();
            EXPECT_EQ(text, QStringLiteral("The project %1 cannot be opened: %2.")
                                .arg(QDir::toNativeSeparators(project), not_regular));
            EXPECT_TRUE(in_words(text)) << text.toStdString();
        }
    }
}

TEST(VistelEditorLoadTest, ProjectWhoseLoaderNamesNoPhotoSaysSo)
{
    // A loader without a name tells nothing of itself (it has no picture
    // chosen): a project whose photo loader has none is refused by name.
    register_all_ops();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString saved = dir.filePath(QStringLiteral("photo.kx"));
    {
        VistelEditor editor(nullptr);
        ASSERT_EQ(editor.load(example_photo()), 0);
        editor.initialise_segmentation();
        editor.save_op_net(saved);
    }
    const QString nameless = dir.filePath(QStringLiteral("nameless.kx"));
    {
        OperationNetSet nets = load_operation_net(ZFilePath(saved));
        auto* loader = qobject_cast<LoadImageOp*>(nets.main->inq_operation(0));
        ASSERT_NE(loader, nullptr);
        nets.main->set_parameter(loader->inq_file_name_parameter(), QString());
        save_operation_net(*nets.main, ZFilePath(nameless));
    }
    VistelEditor editor(nullptr);
    try {
        editor.load(nameless);
        ADD_FAILURE() << "a project without its photo opened";
    } catch (const ProjectFileException& e) {
        EXPECT_EQ(e.inq_description().to_qstring(),
                  QStringLiteral("The project %1 cannot be opened: The project names no photo.").arg(nameless));
    }
}

} // namespace
