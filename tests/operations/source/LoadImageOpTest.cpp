/*
 * Loads pictures through a load operation in a net and checks the pixels, the messages and the
 * state it keeps. The fixture writes plain display settings before a test and removes them
 * afterwards; tests about colour management or 8-bit display save their own over them. Files are
 * made in a temporary folder, mostly with ImageMagick, and tests that need a tool which is not
 * installed are skipped. Messages are gathered by a log connected to the hub, which tests empty
 * before the step they want to judge. The last test checks the hub itself.
 */
#include "operations/source/LoadImageOp.h"

#include "foundation/colour/ZICC.h"
#include "imagefiles/colour/ColourDisplaySettings.h"
#include "imagefiles/raw/ZRawImport.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/files/OpNetReader.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/notify/ImagingCore.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/source/support/SourceOpsTestSupport.h"
#include "tests/support/SourceFolder.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMutex>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

// Collects the hub's user messages from whatever thread sends them.
class MessageLog {
public:
    MessageLog()
    {
        // A direct connection runs this lambda at once on the thread that sends, so
        // currentThread() is the sender's thread. For the same reason it may run beside take() on
        // another thread, and both hold the mutex.
        connection = QObject::connect(
            &imaging_core, qOverload<QString, bool, QObject*>(&ImagingCore::user_message), &imaging_core,
            [this](const QString& text, bool, QObject*) {
                QMutexLocker lock(&mutex);
                messages << text;
                threads << QThread::currentThread();
            },
            Qt::DirectConnection);
    }
    // The hub outlives the log, and the lambda holds this, so a message sent later would write
    // into a dead object.
    ~MessageLog() { QObject::disconnect(connection); }
    // Returns the messages gathered so far and empties the log, so tests also call it just to
    // discard what came before. The threads move to last_threads under the same lock, which keeps
    // them in step with the returned messages.
    QStringList take()
    {
        QMutexLocker lock(&mutex);
        QStringList m = messages;
        messages.clear();
        last_threads = threads;
        threads.clear();
        return m;
    }

    // Guards messages and threads, which senders write. The tests read last_threads without it,
    // after the sending thread has been joined.
    QMutex mutex;
    QStringList messages;
    QList<QThread*> threads;
    // The senders' threads of the messages take last returned.
    QList<QThread*> last_threads;
    QMetaObject::Connection connection;
};

class LoadImageOpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_source_test_kinds();
        // Plain decodes: no colour management, the file's own depth.
        ColourDisplaySettings settings;
        // save() writes to the application's settings, where a loader finds them later; the local
        // object itself is not handed to anything.
        settings.color_managed = false;
        settings.show_as_8_bit = false;
        settings.save();
    }
    void TearDown() override
    {
        // The settings outlive the test, so the keys are removed and the next reader finds the
        // defaults. This also clears what a single test saved over them. The converter path is
        // process-wide too and goes back to empty.
        QSettings().remove(ColourDisplaySettings::key_color_managed);
        QSettings().remove(ColourDisplaySettings::key_color_managed_fast);
        QSettings().remove(ColourDisplaySettings::key_color_managed_use_input);
        QSettings().remove(ColourDisplaySettings::key_color_managed_profile_path);
        QSettings().remove(ColourDisplaySettings::key_show_as_8_bit);
        ZRawImport::set_loader_path_override(QString());
    }

    // Naming the file is enough to get a picture: tests render or ask for the output next, without
    // an explicit load.
    static LoadImageOp* add_loader(OperationNet& net, const QString& file)
    {
        auto* op = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, 0, nullptr));
        net.set_parameter(op->file_name_parameter(), file);
        return op;
    }

    // A new folder for each test, since googletest makes a new fixture for each; the folder and
    // its files go with it.
    QTemporaryDir dir;
};

TEST_F(LoadImageOpTest, PhotosDecodeAsImageMagickDecodesThem)
{
    const QString photo = make_test_photo(dir.path(), QStringLiteral("photo"), 400);
    if (photo.isEmpty())
        GTEST_SKIP() << "ImageMagick or the photo packages are missing";
    struct Case {
        const char* file;
        QStringList options;
        int bits;
        // The largest difference allowed in a sample. JPEG decoders may round differently, so it
        // gets 1; the lossless files must match exactly.
        int tolerance;
    };
    const Case cases[] = {
        {"photo.jpg", {QStringLiteral("-quality"), QStringLiteral("90")}, 8, 1},
        {"photo8.tif", {QStringLiteral("-depth"), QStringLiteral("8")}, 8, 0},
        {"photo16.tif", {QStringLiteral("-depth"), QStringLiteral("16")}, 16, 0},
        {"photo8.png", {QStringLiteral("-depth"), QStringLiteral("8")}, 8, 0},
        {"photo16.png", {QStringLiteral("-depth"), QStringLiteral("16")}, 16, 0},
    };
    // ImageMagick writes the narrowest PNG that holds the pixels unless told.
    auto target = [](const char* file) {
        const QString f = QString::fromLatin1(file);
        if (f == QLatin1String("photo8.png"))
            return QStringLiteral("PNG24:");
        if (f == QLatin1String("photo16.png"))
            return QStringLiteral("PNG48:");
        if (f.endsWith(QLatin1String(".tif")))
            return QStringLiteral("TIFF:");
        return QString();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = dir.filePath(QString::fromLatin1(c.file));
        // TrueColor keeps ImageMagick from choosing a palette or grey for the file, which would
        // change what the loader is given.
        ASSERT_TRUE(run_tool(QStringLiteral("convert"), QStringList{photo} + c.options +
                                                             QStringList{QStringLiteral("-type"), QStringLiteral("TrueColor"),
                                                                         target(c.file) + file}));
        // The reference is read from the very file the loader gets, not from the photo, so JPEG's
        // losses are in both and do not count as differences.
        const auto expected = read_with_imagemagick(file, c.bits);
        ASSERT_TRUE(expected);
        OperationNet net("Photo", 1);
        LoadImageOp* op = add_loader(net, file);
        const auto out = render(net, op);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->inq_pixel_type(), c.bits == 16 ? bgra16 : bgra8);
        EXPECT_LE(max_difference(*out, *expected, 0, 4), c.tolerance);
        // Opaque: derived levels carry the alpha too.
        const auto level1 = render(net, op, 1);
        ASSERT_TRUE(level1);
        EXPECT_EQ(sample(*level1, level1->inq_width() / 2, level1->inq_height() / 2, 3), c.bits == 16 ? 65535 : 255);
    }
}

TEST_F(LoadImageOpTest, ExifOrientationsComeOutRedOnTop)
{
    if (!has_tool(QStringLiteral("convert")) || !has_tool(QStringLiteral("exiftool")))
        GTEST_SKIP() << "ImageMagick or exiftool is missing";
    // Upright: red top half, blue bottom half, a green band on the left.
    const QString upright = dir.filePath(QStringLiteral("upright.png"));
    // The blue rectangle fills rows 16 to 31, and the green band is drawn last over columns 0 to 7
    // of both halves. Each half and each side can then be told from the others in a turned or
    // mirrored result.
    ASSERT_TRUE(run_tool(QStringLiteral("convert"),
                         {QStringLiteral("-size"), QStringLiteral("48x32"), QStringLiteral("xc:red"),
                          QStringLiteral("-fill"), QStringLiteral("blue"), QStringLiteral("-draw"),
                          QStringLiteral("rectangle 0,16 47,31"), QStringLiteral("-fill"), QStringLiteral("lime"),
                          QStringLiteral("-draw"), QStringLiteral("rectangle 0,0 7,31"), upright}));
    // The stored picture that the orientation turns upright.
    const QStringList undo[9] = {{},
                                 {},
                                 {QStringLiteral("-flop")},
                                 {QStringLiteral("-rotate"), QStringLiteral("180")},
                                 {QStringLiteral("-flip")},
                                 {QStringLiteral("-transpose")},
                                 {QStringLiteral("-rotate"), QStringLiteral("-90")},
                                 {QStringLiteral("-transverse")},
                                 {QStringLiteral("-rotate"), QStringLiteral("90")}};
    // The undo table is indexed by the orientation itself, 1 to 8, and entry 0 is a filler.
    // Orientation 6 asks the reader to turn the picture 90 degrees clockwise, so its stored
    // picture is the upright one turned by -90.
    for (const char* ext : {"jpg", "tif"}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(testing::Message() << ext << " orientation " << orientation);
            const QString file = dir.filePath(QStringLiteral("o%1.%2").arg(orientation).arg(QLatin1String(ext)));
            ASSERT_TRUE(run_tool(QStringLiteral("convert"),
                                 QStringList{upright} + undo[orientation] +
                                     QStringList{QStringLiteral("-type"), QStringLiteral("TrueColor"),
                                                 QStringLiteral("-depth"), QStringLiteral("8"),
                                                 QStringLiteral("-quality"), QStringLiteral("95"), file}));
            // With -n the orientation is written as its number instead of being looked up by its
            // description.
            ASSERT_TRUE(run_tool(QStringLiteral("exiftool"),
                                 {QStringLiteral("-q"), QStringLiteral("-n"),
                                  QStringLiteral("-Orientation=%1").arg(orientation),
                                  QStringLiteral("-overwrite_original"), file}));
            OperationNet net("Orientation", 1);
            const auto out = render(net, add_loader(net, file));
            ASSERT_TRUE(out);
            // For orientations 5 to 8 the stored file is 32 x 48, so this also shows that the turn
            // was carried out and not just noted.
            ASSERT_EQ(out->inq_width(), 48);
            ASSERT_EQ(out->inq_height(), 32);
            // Blue, green, red in memory.
            EXPECT_GT(sample(*out, 30, 4, 2), 200);
            // Limits of 200 and 60 leave room for JPEG's losses, and the sampled points keep away
            // from the colour edges at row 16 and column 8.
            EXPECT_LT(sample(*out, 30, 4, 0), 60);
            EXPECT_GT(sample(*out, 30, 28, 0), 200);
            EXPECT_LT(sample(*out, 30, 28, 2), 60);
            // The green band tells left from right. A picture mirrored sideways would still have
            // red on top, but would show red here.
            EXPECT_GT(sample(*out, 2, 4, 1), 200);
            EXPECT_LT(sample(*out, 2, 4, 2), 60);
        }
    }
}

TEST_F(LoadImageOpTest, FailuresGiveOneMessageOffTheGuiThreadAndNoWindow)
{
    const QString text_as_jpeg = dir.filePath(QStringLiteral("notes.jpg"));
    QFile f(text_as_jpeg);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not a picture at all");
    f.close();
    const QString truncated = dir.filePath(QStringLiteral("cut.jpg"));
    {
        QFile t(truncated);
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        // A JPEG start and then nothing.
        t.write(QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000"));
    }
    const QString raw_without_converter = dir.filePath(QStringLiteral("shot.xyz"));
    {
        QFile r(raw_without_converter);
        ASSERT_TRUE(r.open(QIODevice::WriteOnly));
        r.write("RAW?");
    }
    // A phone's picture: no reader here opens it, and the RAW converter
    // refuses it.
    const QString heic = dir.filePath(QStringLiteral("holiday.heic"));
    {
        QFile h(heic);
        ASSERT_TRUE(h.open(QIODevice::WriteOnly));
        h.write(QByteArray::fromHex("0000001c6674797068656963000000006d69663168656963"));
    }
    // No file exists at this path, so the result does not depend on whether a converter is
    // installed. TearDown takes the path back.
    ZRawImport::set_loader_path_override(dir.filePath(QStringLiteral("no-such-converter")));

    struct Case {
        const char* what;
        QString file;
        // A piece of the text is enough: the rest holds the file's name, which is checked apart
        // from it.
        const char* message_part;
    };
    const Case cases[] = {
        {"missing file", dir.filePath(QStringLiteral("gone.jpg")), "File doesn't exist"},
        {"not a picture", text_as_jpeg, "Failed to read JPEG file"},
        {"truncated JPEG", truncated, "JPEG"},
        {"RAW without converter", raw_without_converter, "RAW converter that comes with Orvenna is missing"},
        {"HEIC picture", heic, "is a HEIC picture, which Orvenna cannot open"},
    };
    MessageLog log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as true, the failing value, so the check below cannot pass unless the thread has
        // really asked for the output.
        bool had_output = true;
        QThread* message_thread = nullptr;
        // The net lives and dies inside this thread, as it would with an editor working away from
        // the GUI thread.
        std::thread editor([&] {
            OperationNet net("Failing", 1);
            auto* op = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, 0, nullptr));
            op->file_name_parameter()->set_value(c.file);
            // Naming the file may already have caused a message. It is discarded here, so the
            // single message counted below belongs to the reload and to the question for the
            // rectangle after it.
            log.take();
            op->reload();
            had_output = op->inq_output(0) != nullptr;
            message_thread = QThread::currentThread();
            // Asking again for the output does not read the file again.
            (void)op->inq_output_rect(0);
        });
        // After the join this thread can read had_output and message_thread without a lock,
        // because the writer has finished.
        editor.join();
        const QStringList messages = log.take();
        ASSERT_EQ(messages.size(), 1) << messages.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(messages[0].contains(QLatin1String(c.message_part))) << messages[0].toStdString();
        // The file is named; classes and codes are for the log.
        EXPECT_TRUE(messages[0].contains(QFileInfo(c.file).fileName())) << messages[0].toStdString();
        EXPECT_FALSE(messages[0].contains(QLatin1String("Exception"))) << messages[0].toStdString();
        EXPECT_FALSE(had_output);
        ASSERT_EQ(log.last_threads.size(), 1);
        // The message comes from the thread that loaded, and that is not the GUI thread, so
        // receivers have to cope with a foreign thread.
        EXPECT_EQ(log.last_threads[0], message_thread);
        EXPECT_NE(log.last_threads[0], QApplication::instance()->thread());
    }
    // A failure that opened a message box would leave a top level widget here.
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

TEST_F(LoadImageOpTest, MissingFileKeepsThePixelsItHasAndSaysSo)
{
    MessageLog log;
    OperationNet net("Missing", 1);
    auto* op = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, 0, nullptr));
    auto picture = make_pattern(20, 10, bgra8);
    // Pixels as a net file would bring them.
    {
        QTemporaryDir d;
        // Load a real file, then delete it: an explicit reload keeps them.
        const QString file = d.filePath(QStringLiteral("p.png"));
        // With ImageMagick installed a failed write is a test failure. Without it this line
        // passes, and the missing file then leads to the skip below.
        ASSERT_TRUE(write_with_imagemagick(*picture, file) || !has_tool(QStringLiteral("convert")));
        if (!QFile::exists(file))
            GTEST_SKIP() << "ImageMagick is missing";
        net.set_parameter(op->file_name_parameter(), file);
        // Rendered while the file still exists. The folder and the picture in it are deleted at
        // the end of this block, and the operation is left with its pixels alone.
        ASSERT_TRUE(render(net, op));
    }
    log.take();
    // Depth code 1 asks for 16 bits from a loader that holds 8-bit pixels and has no file to read.
    // The pixels are kept and converted, and the missing file is told once.
    op->load(1, false);
    ASSERT_NE(op->inq_output(0), nullptr);
    // Re-typed to the asked depth.
    EXPECT_EQ(op->inq_output(0)->inq_depth(), 1);
    QStringList m = log.take();
    ASSERT_EQ(m.size(), 1);
    EXPECT_TRUE(m[0].startsWith(QLatin1String("File doesn't exist (")));

    // An empty name is no picture chosen: the output goes, and nothing is
    // told of a missing file.
    net.set_parameter(op->file_name_parameter(), QString());
    log.take();
    // A missing file and an empty name part ways here: the first keeps the pixels and says so, the
    // second drops them without a word.
    op->reload();
    EXPECT_EQ(op->inq_output(0), nullptr);
    EXPECT_EQ(op->inq_output_rect(0), ZIntRect());
    EXPECT_TRUE(log.take().isEmpty());
}

// A picture named inside the data folder (a project's cloud texture) whose
// stored name leads out of the folder is never read there: it is a missing
// file, so the pixels the project brought stay and the name is told; it is
// not "no picture chosen", which would drop them and leave the sections
// that read the picture without one.
TEST_F(LoadImageOpTest, AStoredDataFolderNameLeadingOutOfTheFolderIsAMissingFile)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    QDir(data.path()).mkpath(QStringLiteral("CloudTextures"));
    auto picture = make_pattern(20, 10, bgra8);
    if (!write_with_imagemagick(*picture, data.filePath(QStringLiteral("CloudTextures/t.png"))))
        GTEST_SKIP() << "ImageMagick is missing";
    const ZFilePath previous = inq_data_directory();
    set_data_directory(ZFilePath(data.path(), true));
    // The data folder is process-wide. A destructor puts the old one back even when an ASSERT
    // leaves the test early, and since it is declared after the temporary folder, it runs before
    // that folder is deleted.
    struct Restore {
        ZFilePath path;
        ~Restore() { set_data_directory(path); }
    } restore{previous};

    OperationNet net("Data", 1);
    auto* op = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, 0, nullptr));
    // Set before the name, so that the relative name is looked up in the data folder from the
    // first read on.
    op->set_names_in_data_folder(true);
    net.set_parameter(op->file_name_parameter(), QStringLiteral("CloudTextures/t.png"));
    ASSERT_TRUE(render(net, op));
    ZData written;
    {
        // The net is written to memory, which gives the test the bytes of a net file to alter.
        ZWMemory out(written);
        OpNetWriter writer(&net, false);
        writer.write_stream(out);
    }
    // The stored name, as a damaged project holds it (as long as the
    // original, so the record keeps its length).
    auto utf16 = [](const QString& text) {
        // The name is searched for as UTF-16 with its closing zero, two bytes for a character, so
        // the match covers the whole stored string.
        return QByteArray(reinterpret_cast<const char*>(text.utf16()), int(text.size() + 1) * 2);
    };
    // Both names have 19 characters, 40 bytes with the closing zero, so nothing after the name
    // moves and the lengths stored in the stream still hold.
    const QString escaping = QStringLiteral("../../../../../t.pn");
    QByteArray bytes = written.to_qbytearray();
    const int at = bytes.indexOf(utf16(QStringLiteral("CloudTextures/t.png")));
    // indexOf gives -1 when the name is not found, and replacing at that place would leave the
    // test with an undamaged stream.
    ASSERT_GE(at, 0);
    bytes.replace(at, utf16(escaping).size(), utf16(escaping));

    MessageLog log;
    OperationNet opened("Opened", 1);
    const ZData stored(bytes);
    ZRMemory in(stored);
    OpNetReader reader(&opened, false);
    ASSERT_EQ(reader.read_stream(in, true), zbof::result_ok);
    auto* loaded = qobject_cast<LoadImageOp*>(opened.inq_operation(0));
    ASSERT_NE(loaded, nullptr);
    loaded->set_names_in_data_folder(true);
    // These pixels came out of the stream, before any read under the altered name. The reload
    // below must leave them in place.
    ASSERT_NE(loaded->inq_output(0), nullptr);
    log.take();
    loaded->reload();
    ASSERT_NE(loaded->inq_output(0), nullptr);
    EXPECT_EQ(loaded->inq_output_rect(0), ZIntRect(0, 0, 20, 10));
    const QStringList m = log.take();
    ASSERT_EQ(m.size(), 1);
    // The text has the name as it was stored, not a path made from it.
    EXPECT_EQ(m[0], LoadImageOp::missing_file_text(escaping));
}

TEST_F(LoadImageOpTest, ALoaderWaitingForItsFileIsQuietUntilItIsNamed)
{
    // Any loader, as a net file or a copy makes it: nothing marks it as one
    // that waits for its file.
    MessageLog log;
    OperationNet net("Waiting", 1);
    // An empty name stands for no picture chosen yet. Reload, refresh and load with a depth are
    // three separate ways to a read, and each has to stay quiet without a name.
    LoadImageOp* op = add_loader(net, QString());
    op->reload();
    EXPECT_EQ(op->inq_output(0), nullptr);
    op->refresh_image();
    op->load(1, true);
    EXPECT_EQ(op->inq_output(0), nullptr);
    EXPECT_TRUE(log.take().isEmpty());
    // A name that is not there is still told.
    net.set_parameter(op->file_name_parameter(), dir.filePath(QStringLiteral("gone.png")));
    op->reload();
    const QStringList told = log.take();
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(QStringLiteral("gone.png")));
}

TEST_F(LoadImageOpTest, FailedNameIsTriedAgainOnlyWhenItChangesOrOnReload)
{
    MessageLog log;
    OperationNet net("Retry", 1);
    const QString later = dir.filePath(QStringLiteral("later.png"));
    LoadImageOp* op = add_loader(net, later);
    // The first try fails and is told once. The operation remembers the failure for this name,
    // which the following questions depend on.
    EXPECT_FALSE(render(net, op));
    EXPECT_EQ(log.take().size(), 1);

    // The file appears under the name that failed: renders, outputs and
    // rectangles asked for do not read it, nor say anything again.
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(later));
    // The file is there now, but a remembered failure is not looked into again by rendering.
    // Without this, each redraw would go back to the disk for a missing picture.
    EXPECT_FALSE(render(net, op));
    EXPECT_EQ(op->inq_output(0), nullptr);
    EXPECT_EQ(op->inq_output_rect(0), ZIntRect());
    EXPECT_TRUE(log.take().isEmpty());

    // An explicit reload reads it.
    op->reload();
    ASSERT_NE(op->inq_output(0), nullptr);
    EXPECT_EQ(op->inq_output_rect(0), ZIntRect(0, 0, 8, 6));
    EXPECT_TRUE(log.take().isEmpty());

    // Another name is tried at once, and so is the first one again.
    net.set_parameter(op->file_name_parameter(), dir.filePath(QStringLiteral("gone.png")));
    EXPECT_FALSE(render(net, op));
    EXPECT_EQ(log.take().size(), 1);
    // Going back to a name counts as a change like any other, so the picture is read again and no
    // message is left over from the other name.
    net.set_parameter(op->file_name_parameter(), later);
    const auto loaded = render(net, op);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->inq_width(), 8);
    EXPECT_TRUE(log.take().isEmpty());
}

TEST_F(LoadImageOpTest, OutputReadsThePictureAgainOnlyWhenItsPixelsWouldDiffer)
{
    if (!has_tool(QStringLiteral("convert")))
        GTEST_SKIP() << "ImageMagick is missing";
    const QString a98 = QStringLiteral("/usr/share/color/icc/ghostscript/a98.icc");
    if (!QFile::exists(a98))
        GTEST_SKIP() << "the ghostscript profiles are missing";
    const QString plain = dir.filePath(QStringLiteral("plain.jpg"));
    ASSERT_TRUE(write_with_imagemagick(*make_smooth(64, 40, bgra8), plain));
    const QString tagged = dir.filePath(QStringLiteral("tagged.jpg"));
    // Embeds the a98 profile. The plain file stays without one, so the two differ in having a
    // profile to convert from.
    ASSERT_TRUE(run_tool(QStringLiteral("convert"), {plain, QStringLiteral("-profile"), a98, tagged}));
    const QString screen = QStringLiteral("/usr/share/color/icc/ghostscript/srgb.icc");
    if (!QFile::exists(screen))
        GTEST_SKIP() << "the ghostscript profiles are missing";
    // Fast colour management converts a picture with a profile straight to
    // the screen's profile: its output is read again without that
    // conversion. A screen without a profile gets the picture as the file
    // holds it, so the output is the picture shown.
    const struct {
        const char* label;
        QString file;
        bool use_input;
        QString screen_profile;
        // Whether a refresh for output has to read the file again, because the shown pixels differ
        // from those the output needs.
        bool reloads;
    } cases[] = {
        {"no profile", plain, true, QString(), false},
        {"no profile, output to the working profile", plain, false, QString(), true},
        {"a profile and no screen profile", tagged, true, QString(), false},
        {"a profile converted for the screen's", tagged, true, screen, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ColourDisplaySettings settings;
        settings.color_managed = true;
        settings.color_managed_fast = true;
        settings.color_managed_use_input = c.use_input;
        settings.color_managed_profile_path = c.screen_profile;
        settings.save();
        OperationNet net("Refresh", 1);
        LoadImageOp* op = add_loader(net, c.file);
        // Rendered before refresh_images, so these are the pixels meant for the screen. They are
        // the test's own copy and stay as they are when the output is read again.
        const auto shown_pixels = render(net, op);
        ASSERT_TRUE(shown_pixels);
        // Kept to compare addresses: the same object afterwards means the picture was not replaced
        // by a new read.
        const ZVirtualGeneralPixelMap* shown = op->inq_output(0);
        // The loader is returned whether or not it read its file again, so the return value does
        // not tell the two apart; is_reload_pending does.
        EXPECT_EQ(net.refresh_images(), op);
        EXPECT_EQ(op->is_reload_pending(), c.reloads);
        if (!c.reloads)
            EXPECT_EQ(op->inq_output(0), shown) << "the picture was read again for nothing";
        // After an output the pending loaders go back to their display version, and none may stay
        // pending.
        net.reload_pending_images();
        EXPECT_FALSE(op->is_reload_pending());

        // What the screen shows against the file's own numbers.
        ColourDisplaySettings unmanaged;
        unmanaged.color_managed = false;
        unmanaged.save();
        // A second net reads the file without colour management and gives the numbers as held. The
        // changed settings do no harm to the next case, which saves its own before loading.
        OperationNet plain_net("Plain", 1);
        const auto as_held = render(plain_net, add_loader(plain_net, c.file));
        ASSERT_TRUE(as_held);
        if (c.screen_profile.isEmpty())
            EXPECT_EQ(max_difference(*shown_pixels, *as_held, 0, 3), 0) << "converted for a screen without a profile";
        else
            EXPECT_GT(max_difference(*shown_pixels, *as_held, 0, 3), 0) << "not converted for the screen's profile";
    }
    // Both settings go back before the test ends, so the last case's screen profile does not stay
    // in force.
    ColourDisplaySettings reset;
    reset.color_managed_use_input = true;
    reset.color_managed_profile_path.clear();
    reset.save();
}

TEST_F(LoadImageOpTest, SixteenBitSourceIsReloadedForOutputAndBackForDisplay)
{
    if (!has_tool(QStringLiteral("convert")))
        GTEST_SKIP() << "ImageMagick is missing";
    ColourDisplaySettings settings;
    settings.color_managed = false;
    settings.show_as_8_bit = true;
    settings.save();
    const QString file = dir.filePath(QStringLiteral("deep.tif"));
    ASSERT_TRUE(write_with_imagemagick(*make_smooth(64, 40, bgra16), QStringLiteral("TIFF:") + file));
    OperationNet net("Deep", 1);
    LoadImageOp* op = add_loader(net, file);
    ASSERT_TRUE(render(net, op));
    // Shown at 8 bits, the output has depth code 0, while the source depth still says 1. That
    // difference is what makes a reload necessary before an output.
    EXPECT_EQ(op->inq_output(0)->inq_depth(), 0);
    EXPECT_EQ(op->inq_source_depth(), 1);
    EXPECT_EQ(net.refresh_images(), op);
    // The output now holds the 16-bit pixels. Pending means that the display version still has to
    // be brought back, not that the output is waiting for its pixels.
    EXPECT_TRUE(op->is_reload_pending());
    EXPECT_EQ(op->inq_output(0)->inq_depth(), 1);
    net.reload_pending_images();
    EXPECT_FALSE(op->is_reload_pending());
    EXPECT_EQ(op->inq_output(0)->inq_depth(), 0);

    // The source gone before an output: a message, no window, the 8-bit
    // pixels stay.
    MessageLog log;
    QFile::remove(file);
    // The 16-bit version cannot be read now that the file is gone, so the refresh has to fall back
    // on the 8-bit pixels it already holds.
    net.refresh_images();
    const QStringList m = log.take();
    ASSERT_EQ(m.size(), 1);
    EXPECT_TRUE(m[0].contains(QLatin1String("Original 16 bit source file not available")));
    // It names the file it missed.
    EXPECT_TRUE(m[0].contains(file)) << m[0].toStdString();
    ASSERT_NE(op->inq_output(0), nullptr);
    EXPECT_EQ(op->inq_output(0)->inq_depth(), 0);
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

// An 8-bit photo read reduced for the display and gone before an export:
// its pixels stay as they are, and nothing speaks of 16 bits.
TEST_F(LoadImageOpTest, AnEightBitSourceGoneBeforeAnOutputKeepsItsPixelsQuietly)
{
    if (!has_tool(QStringLiteral("convert")))
        GTEST_SKIP() << "ImageMagick is missing";
    ColourDisplaySettings settings;
    settings.color_managed = false;
    settings.save();
    const QString file = dir.filePath(QStringLiteral("plain.tif"));
    ASSERT_TRUE(write_with_imagemagick(*make_smooth(64, 40, bgra8), QStringLiteral("TIFF:") + file));
    OperationNet net("Plain", 1);
    // The hint is half of the 64 x 40 picture, so the display may hold a reduced version and an
    // output has a reason to go back to the file. It is set before the loader gets its name.
    net.set_source_size_hint(32, 20);
    LoadImageOp* op = add_loader(net, file);
    ASSERT_TRUE(render(net, op));
    ASSERT_EQ(op->inq_source_depth(), 0);
    MessageLog log;
    QFile::remove(file);
    net.refresh_images();
    // Nothing is lost in depth here, since the source has 8 bits as well, so the message of the
    // 16-bit case would be wrong.
    EXPECT_TRUE(log.take().isEmpty());
    ASSERT_NE(op->inq_output(0), nullptr);
    EXPECT_EQ(op->inq_output(0)->inq_depth(), 0);
}

TEST_F(LoadImageOpTest, ConvertedRawFilesAreDeletedAfterTheLoad)
{
    if (!has_tool(QStringLiteral("convert")) || !has_tool(QStringLiteral("base64")))
        GTEST_SKIP() << "ImageMagick or base64 is missing";
    // A converter that copies a prepared TIFF to the output it is given.
    const QString tiff = dir.filePath(QStringLiteral("converted.tif"));
    ASSERT_TRUE(write_with_imagemagick(*make_smooth(32, 16, bgra16), QStringLiteral("TIFF:") + tiff));
    const QString script = dir.filePath(QStringLiteral("Korvid"));
    {
        QFile s(script);
        ASSERT_TRUE(s.open(QIODevice::WriteOnly));
        // The loader passes the output path as the third argument in base64. The script decodes it
        // and copies the prepared TIFF there, so the result is known whatever the RAW file holds.
        s.write(QStringLiteral("#!/bin/sh\nout=$(printf '%s' \"$3\" | base64 -d)\ncp '%1' \"$out\"\n")
                    .arg(tiff)
                    .toUtf8());
        // Closed before it is run, because Linux refuses to execute a file that is still open for
        // writing.
        s.close();
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ZRawImport::set_loader_path_override(script);
    const QString raw = dir.filePath(QStringLiteral("camerashot.nef"));
    {
        QFile r(raw);
        ASSERT_TRUE(r.open(QIODevice::WriteOnly));
        // The content does not matter, as the script does not look at its input. The name is what
        // sends the file to the converter.
        r.write("not really raw");
    }
    auto leftovers = [] {
        // Converted files go to the temporary folder under the RAW file's base name. The search
        // does not enter subfolders, so the RAW file in the test's own folder is not counted.
        return QDir(QDir::tempPath()).entryList({QStringLiteral("camerashot*")}, QDir::Files);
    };
    // Files left by other runs are noted first, and the test then asks for no change instead of an
    // empty folder.
    const QStringList before = leftovers();
    OperationNet net("Raw", 1);
    LoadImageOp* op = add_loader(net, raw);
    // Two rounds, because a second conversion must clean up after itself as well as the first.
    for (int k = 0; k < 2; ++k) {
        op->reload();
        ASSERT_NE(op->inq_output(0), nullptr);
        EXPECT_EQ(op->inq_output(0)->inq_width(), 32);
        EXPECT_EQ(leftovers(), before);
    }
    // The parameter keeps the RAW file's name.
    EXPECT_EQ(op->file_name_parameter()->inq_value(), raw);
}

// A JPEG photo read in strips is saved from its page file, which the
// save brings back into memory.
TEST_F(LoadImageOpTest, NetFileRoundTripKeepsThePixels)
{
    if (!has_tool(QStringLiteral("convert")))
        GTEST_SKIP() << "ImageMagick is missing";
    for (const char* name : {"kept.png", "kept.jpg"}) {
        SCOPED_TRACE(name);
        const QString file = dir.filePath(QString::fromLatin1(name));
        auto picture = make_pattern(33, 21, bgra8);
        // JPEG has no alpha, and the pattern fills that channel too. Made opaque, the same picture
        // can be written in both formats.
        picture->set_alpha_opaque();
        ASSERT_TRUE(write_with_imagemagick(*picture, file));
        const QString saved = dir.filePath(QStringLiteral("net1.onet"));
        const QString again = dir.filePath(QStringLiteral("net2.onet"));
        // Declared outside the block, because the comparison comes after the first net has been
        // destroyed.
        std::unique_ptr<ZGeneralPixelMap> original;
        {
            OperationNet net("Main", 1);
            LoadImageOp* op = add_loader(net, file);
            ASSERT_NE(op->inq_output(0), nullptr);
            PixelMapContainer* base = op->inq_output(0)->inq_component()->inq_base_container();
            EXPECT_TRUE(base->is_paged_out()) << "read in strips";
            save_operation_net(net, ZFilePath(saved));
            EXPECT_FALSE(base->is_paged_out());
            // Rendered from what the loader decoded, not taken from the pattern, so JPEG's losses
            // do not enter the comparison with the restored pixels.
            original = render(net, op);
            ASSERT_TRUE(original);
        }
        // The photo is gone: the net file brings its pixels.
        QFile::remove(file);
        OperationNetSet nets = load_operation_net(ZFilePath(saved));
        ASSERT_TRUE(nets.main);
        OperationNet& net = *nets.main;
        auto* op = dynamic_cast<LoadImageOp*>(net.inq_first_operation());
        ASSERT_NE(op, nullptr);
        // The name is kept although its file has been deleted, so the loader still knows where its
        // picture came from.
        EXPECT_EQ(op->file_name_parameter()->inq_value(), file);
        const auto restored = render(net, op);
        ASSERT_TRUE(restored);
        EXPECT_TRUE(same_pixels(*restored, *original));
        // Saving the loaded net has to give the same bytes. This catches values that are lost or
        // changed on the way in, also those that do not show in the pixels.
        save_operation_net(net, ZFilePath(again));
        QFile a(saved), b(again);
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        EXPECT_EQ(a.readAll(), b.readAll());
    }
}

// The photo at a coarse level (where the sky is fitted) is its full size
// reduced straight to that level, whichever levels were drawn before: the
// window draws other levels first than an export or a project opened again
// does, and a fit must see the same pixels in all three.
TEST_F(LoadImageOpTest, ACoarseLevelIsTheSameWhicheverLevelsWereDrawnBefore)
{
    const QString file = inq_source_path("/data/training/photos/EveningGlow.jpg");
    ASSERT_TRUE(QFile::exists(file));
    // The empty list comes first, so its level 3 becomes the reference. After {1, 2}, a level 3
    // made from level 2 would have been rounded three times, while one reduction by 8 rounds once,
    // and the pixels could differ.
    const std::vector<std::vector<int>> drawn_before = {{}, {1}, {1, 2}, {2}, {0, 1, 2}, {4, 2}};
    std::unique_ptr<ZGeneralPixelMap> first;
    for (const std::vector<int>& before : drawn_before) {
        SCOPED_TRACE(testing::Message() << before.size() << " levels before, the first "
                                        << (before.empty() ? -1 : before.front()));
        // A new net for each list, so that no level drawn for an earlier one is still there.
        OperationNet net("Main", 1);
        LoadImageOp* op = add_loader(net, file);
        for (int level : before)
            ASSERT_TRUE(render(net, op, level));
        std::unique_ptr<ZGeneralPixelMap> level3 = render(net, op, 3);
        ASSERT_TRUE(level3);
        if (!first)
            first = std::move(level3);
        else
            EXPECT_TRUE(same_pixels(*level3, *first));
    }
}

TEST_F(LoadImageOpTest, NetFileWithoutThePixelsReadsThePictureFromItsFile)
{
    if (!has_tool(QStringLiteral("convert")))
        GTEST_SKIP() << "ImageMagick is missing";
    const QString file = dir.filePath(QStringLiteral("left_out.png"));
    auto picture = make_pattern(17, 9, bgra8);
    picture->set_alpha_opaque();
    ASSERT_TRUE(write_with_imagemagick(*picture, file));
    const QString saved = dir.filePath(QStringLiteral("without.onet"));
    std::unique_ptr<ZGeneralPixelMap> original;
    {
        OperationNet net("Main", 1);
        LoadImageOp* op = add_loader(net, file);
        original = render(net, op);
        ASSERT_TRUE(original);
        // Leaves the pixels out of the net file, which then has little more than the name to go
        // by. Unlike in the round trip above, the picture must therefore stay on the disk until
        // the net has been rendered again.
        op->set_omit_image_data(true);
        save_operation_net(net, ZFilePath(saved));
    }
    OperationNetSet nets = load_operation_net(ZFilePath(saved));
    ASSERT_TRUE(nets.main);
    auto* op = dynamic_cast<LoadImageOp*>(nets.main->inq_first_operation());
    ASSERT_NE(op, nullptr);
    const auto restored = render(*nets.main, op);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(same_pixels(*restored, *original));
}

TEST_F(LoadImageOpTest, SourceSizeHintDecodesJpegSmaller)
{
    if (!has_tool(QStringLiteral("convert")))
        GTEST_SKIP() << "ImageMagick is missing";
    const QString file = dir.filePath(QStringLiteral("big.jpg"));
    ASSERT_TRUE(write_with_imagemagick(*make_smooth(800, 600, bgra8), file));
    OperationNet net("Hint", 1);
    // The hint belongs to the net and has to be there before the loader reads its file, since it
    // decides how large the picture is decoded.
    net.set_source_size_hint(200, 150);
    LoadImageOp* op = add_loader(net, file);
    ASSERT_NE(op->inq_output(0), nullptr);
    // A range, not an exact width: JPEG decoders scale by fixed fractions, so the result may be
    // larger than the hint. It must not be smaller than the 200 asked for, or the view would have
    // to enlarge it.
    EXPECT_LT(op->inq_output(0)->inq_width(), 800);
    EXPECT_GE(op->inq_output(0)->inq_width(), 200);
}

// Pictures are read a strip at a time into a full-size level that starts
// paged out: JPEG, TIFF and PNG, 8 and 16 bits, at the file's depth or
// shown at 8 bits, grey, alpha, palettes, inks, WhiteIsZero, profiles and
// the orientations that keep rows rows. Every level, rendered coarsest
// first as the view asks for them, and then the full size itself, must be
// what the whole read gives, while the full size stays out of memory until
// somebody locks it. Quarter turns, separate TIFF planes and interlaced PNG
// files are read whole.
TEST_F(LoadImageOpTest, StripReadGivesTheLevelsOfTheWholeReadWithTheFullSizePagedOut)
{
    if (!has_tool(QStringLiteral("convert")) || !has_tool(QStringLiteral("exiftool")))
        GTEST_SKIP() << "ImageMagick or exiftool is missing";
    const QString profile = QStringLiteral("/usr/share/color/icc/ghostscript/a98.icc");
    const QString working = QStringLiteral("/usr/share/color/icc/ghostscript/srgb.icc");
    struct Case {
        const char* name;
        int width, height;
        QStringList options; // ImageMagick options before the output
        int orientation;     // 0: no EXIF orientation
        bool managed;        // the picture's profile converted to the working one
        bool sixteen;        // made from a 16-bit picture
        bool eight_bit_display;
        // Whether the file is expected to be read in strips; the test sees it by the full size
        // being paged out after the load.
        bool in_strips;
        int load_depth = -1; // a depth code the test loads at, -1: as the net asks
    };
    const QString none = QStringLiteral("none");
    const QStringList grey{QStringLiteral("-colorspace"), QStringLiteral("Gray")};
    const QStringList with_profile{QStringLiteral("-profile"), profile};
    const QStringList depth16{QStringLiteral("-depth"), QStringLiteral("16")};
    const QStringList depth8{QStringLiteral("-depth"), QStringLiteral("8")};
    // The picture's grey as its alpha.
    const QStringList alpha{QStringLiteral("("), QStringLiteral("+clone"), QStringLiteral("-colorspace"),
                            QStringLiteral("Gray"), QStringLiteral(")"), QStringLiteral("-alpha"), QStringLiteral("off"),
                            QStringLiteral("-compose"), QStringLiteral("CopyOpacity"), QStringLiteral("-composite")};
    // Seven rows to a strip cut the 77-row picture into 11 separately compressed strips.
    const QStringList lzw_strips{QStringLiteral("-compress"), QStringLiteral("lzw"), QStringLiteral("-define"),
                                 QStringLiteral("tiff:rows-per-strip=7")};
    // Odd sizes make halving leave an incomplete last row or column, as in 301 -> 151 -> 76 -> 38
    // -> 19. The 4001 x 3 picture has far more columns than rows, and the 1 x 1 picture has
    // nothing to halve.
    std::vector<Case> cases = {
        {"one.jpg", 1, 1, {}, 0, false, false, false, true},
        {"wide.jpg", 4001, 3, {}, 0, false, false, false, true},
        {"odd.jpg", 301, 203, {}, 0, false, false, false, true},
        {"grey.jpg", 131, 77, grey, 0, false, false, false, true},
        {"profile.jpg", 301, 203, with_profile, 0, true, false, false, true},
        {"to16.jpg", 301, 203, {}, 0, false, false, false, true, 1},
        {"to16.png", 131, 77, alpha, 0, false, false, false, true, 1},
        {"plain16.tif", 301, 203, depth16, 0, false, true, false, true},
        {"shown8.tif", 301, 203, depth16, 0, false, true, true, true},
        {"alpha8.tif", 131, 77, alpha + depth8 + lzw_strips, 0, false, false, false, true},
        {"alpha16.tif", 131, 77, alpha + depth16, 0, false, true, true, true},
        {"grey16.tif", 131, 77, grey + depth16, 0, false, true, false, true},
        {"white.tif", 131, 77, grey + depth8 + QStringList{QStringLiteral("-define"),
                                                          QStringLiteral("quantum:polarity=min-is-white")},
         0, false, false, false, true},
        {"inks16.tif", 131, 77, QStringList{QStringLiteral("-colorspace"), QStringLiteral("CMYK")} + depth16, 0,
         false, true, false, true},
        {"palette.tif", 131, 77, QStringList{QStringLiteral("-colors"), QStringLiteral("50"), QStringLiteral("-type"),
                                             QStringLiteral("Palette")},
         0, false, false, false, true},
        {"planes.tif", 131, 77, depth16 + QStringList{QStringLiteral("-interlace"), QStringLiteral("Plane")}, 0,
         false, true, false, false},
        {"profile16.tif", 301, 203, with_profile + depth16, 0, true, true, false, true},
        {"plain16.png", 301, 203, {}, 0, false, true, false, true},
        {"shown8.png", 301, 203, {}, 0, false, true, true, true},
        {"alpha16.png", 131, 77, alpha, 0, false, true, false, true},
        {"greyalpha.png", 131, 77, grey + alpha + depth8, 0, false, false, false, true},
        {"palette.png", 131, 77, QStringList{QStringLiteral("-colors"), QStringLiteral("50"),
                                             QStringLiteral("-type"), QStringLiteral("Palette")},
         0, false, false, false, true},
        {"interlaced.png", 131, 77, QStringList{QStringLiteral("-interlace"), QStringLiteral("PNG")}, 0, false,
         true, false, false},
    };
    // Orientations 1 to 4 leave the picture upright, turned by half or mirrored, so a stored row
    // is still a row of the result and strips work. From 5 on rows become columns, which is why
    // the strip flag is orientation < 5. Orientation 3 also carries a profile, so that the turn
    // and the colour conversion meet in one case.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        cases.push_back({"turned.jpg", 301, 203, orientation == 3 ? with_profile : QStringList(), orientation,
                         orientation == 3, false, false, orientation < 5});
        if (orientation == 2 || orientation == 3 || orientation == 4 || orientation == 6)
            cases.push_back({"turned16.tif", 301, 203, depth16, orientation, false, true, orientation == 3,
                             orientation < 5});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " orientation " << c.orientation);
        if (c.managed && !(QFile::exists(profile) && QFile::exists(working)))
            GTEST_SKIP() << "the ghostscript profiles are missing";
        // Saved for each case before its nets are made, so that both loaders read the file under
        // the same settings.
        ColourDisplaySettings settings;
        settings.color_managed = c.managed;
        settings.color_managed_fast = false;
        settings.color_managed_use_input = false;
        settings.color_managed_profile_path = working;
        settings.show_as_8_bit = c.eight_bit_display;
        settings.save();
        const QString file = dir.filePath(QString::fromLatin1(c.name));
        const QString png = dir.filePath(QStringLiteral("source.png"));
        // The pattern goes through a lossless PNG first, from which ImageMagick makes the case's
        // file. The depth of that PNG is what the sixteen flag chooses.
        ASSERT_TRUE(write_with_imagemagick(
            *make_pattern(c.width, c.height, c.sixteen ? bgra16 : bgra8, c.width + c.orientation), png));
        ASSERT_TRUE(run_tool(QStringLiteral("convert"),
                             QStringList{png} + c.options + QStringList{QStringLiteral("-quality"), QStringLiteral("85"), file}));
        if (c.orientation > 0)
            ASSERT_TRUE(run_tool(QStringLiteral("exiftool"),
                                 {QStringLiteral("-q"), QStringLiteral("-n"),
                                  QStringLiteral("-Orientation=%1").arg(c.orientation),
                                  QStringLiteral("-overwrite_original"), file}));

        OperationNet strip_net("Strips", 1);
        LoadImageOp* strips = add_loader(strip_net, file);
        // The second loader has a net of its own, so the two share no output and their levels can
        // be compared as separate results.
        OperationNet whole_net("Whole", 1);
        LoadImageOp* whole = add_loader(whole_net, file);
        // Set before the depth load and before the first question for the output, so the
        // comparison picture comes from a whole read.
        whole->set_reads_in_strips(false);
        if (c.load_depth >= 0) {
            // Both loaders get the same request, so an 8-bit file raised to 16 bits is compared at
            // that depth too.
            strips->load(c.load_depth);
            whole->load(c.load_depth);
        }
        ASSERT_NE(strips->inq_output(0), nullptr);
        ASSERT_NE(whole->inq_output(0), nullptr);
        PixelMapContainer* base = strips->inq_output(0)->inq_component()->inq_base_container();
        EXPECT_EQ(base->is_paged_out(), c.in_strips);

        const int levels = strips->inq_output(0)->inq_n_levels();
        ASSERT_EQ(levels, whole->inq_output(0)->inq_n_levels());
        // From the coarsest level down, because level 0 locks the full size and brings it in. With
        // level 0 first, the coarser levels could be made from memory, and the check that they
        // leave the full size paged out would mean nothing.
        for (int level = levels - 1; level >= 0; --level) {
            if (level == 0)
                EXPECT_EQ(base->is_paged_out(), c.in_strips) << "the coarser levels never lock the full size";
            const auto a = render(strip_net, strips, level);
            const auto b = render(whole_net, whole, level);
            ASSERT_TRUE(a && b);
            // Checked apart from the pixels, so that a strip read giving another depth or channel
            // layout shows up as such.
            EXPECT_EQ(a->inq_pixel_type(), b->inq_pixel_type()) << "level " << level;
            EXPECT_TRUE(same_pixels(*a, *b)) << "level " << level;
        }
        // Rendering level 0 has locked the full size by now, so it is in memory whichever way the
        // file was read.
        EXPECT_FALSE(base->is_paged_out());
        EXPECT_EQ(strips->inq_source_depth(), whole->inq_source_depth());
        // The depth of the file, not of the output: the 16-bit files shown at 8 bits still give 1.
        // JPEG gives 0 even when made from a 16-bit pattern, or when loaded at 16 bits as to16.jpg
        // is.
        EXPECT_EQ(strips->inq_source_depth(), c.sixteen && !QString::fromLatin1(c.name).endsWith(QLatin1String(".jpg")) ? 1 : 0);
        if (c.managed) {
            ASSERT_TRUE(strips->inq_icc() && whole->inq_icc());
            EXPECT_TRUE(*strips->inq_icc() == *whole->inq_icc()) << "the metadata names the working profile";
        }
    }
}

TEST(ImagingCoreTest, HubEmitsAndHasNoBuiltInServer)
{
    // Removed first, so a value left in the settings by an earlier run cannot pass for a built-in
    // one.
    QSettings().remove(QString::fromLatin1(ImagingCore::key_server));
    EXPECT_TRUE(imaging_core.inq_server().isEmpty());
    QSettings().setValue(QString::fromLatin1(ImagingCore::key_server), QStringLiteral("http://127.0.0.1:9"));
    // The new value is seen after an earlier question had an empty answer, so that first answer
    // must not be kept in the hub.
    EXPECT_EQ(imaging_core.inq_server(), QStringLiteral("http://127.0.0.1:9"));
    QSettings().remove(QString::fromLatin1(ImagingCore::key_server));

    int views = 0;
    auto c1 = QObject::connect(&imaging_core, &ImagingCore::set_n_concurrent_views, [&](int n) { views = n; });
    // A connection to a plain lambda without a receiver is direct, so views has its new value when
    // this call returns.
    imaging_core.notify_set_n_concurrent_views(4);
    EXPECT_EQ(views, 4);
    // The lambda refers to the local variable views, so the connection must not outlive this test.
    QObject::disconnect(c1);
    // Nobody started the wizard.
    EXPECT_FALSE(imaging_core.notify_start_wizard(static_cast<Wizard*>(nullptr)));
}

} // namespace
