// The RAW import's side of the converter: finding it, the command lines it
// is given, its exit codes and its answers, with fake converters that
// record what they were asked.
#include "imagefiles/raw/ZRawImport.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"

#include "tests/imagefiles/support/BoundedRun.h"
#include "tests/imagefiles/support/RawTestFiles.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/text/ZWideString.h"
#include "imagefiles/raw/ZRawImageConversion.h"
#include "imagefiles/raw/ZRawImageException.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <chrono>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <signal.h>

using namespace raw_test;

namespace {

ZFilePath path_of(const QString& native)
{
    return ZFilePath::from_native_path(native.toStdString());
}

std::string text_of(const ZWideString& s)
{
    return s.to_utf8();
}

// The MIME form: standard Base64 broken into lines of 76 by CR LF.
QByteArray mime_base64(const QByteArray& bytes)
{
    const QByteArray plain = bytes.toBase64();
    QByteArray out;
    for (int i = 0; i < plain.size(); i += 76) {
        if (i > 0)
            out += "\r\n";
        out += plain.mid(i, 76);
    }
    return out;
}

// Temporary files whose name starts with the prefix.
QStringList temp_files_starting_with(const QString& prefix)
{
    return QDir(QDir::tempPath()).entryList(QStringList(prefix + "*"), QDir::Files);
}

class ZRawImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // A folder name with a blank: the program path is handed over as it
        // is, never through a shell.
        tools = dir.path() + "/fake tools";
        ASSERT_TRUE(QDir().mkpath(tools));
        converter = write_fake_converter(tools);
        ASSERT_FALSE(converter.isEmpty());
        ZRawImport::set_loader_path_override(converter);
    }
    void TearDown() override { ZRawImport::set_loader_path_override(QString()); }

    void set_code(int code) { ASSERT_TRUE(write_file(tools + "/code", QByteArray::number(code))); }
    void set_stdout(const QByteArray& bytes) { ASSERT_TRUE(write_file(tools + "/stdout", bytes)); }
    int runs() const { return read_file(tools + "/runs").count('\n'); }
    QByteArray arg(int i) const { return read_file(tools + "/arg" + QString::number(i)); }

    QTemporaryDir dir;
    QString tools;
    QString converter;
};

} // namespace

TEST(ZRawImageExceptionTest, DescriptionsOfTheCodes)
{
    const ZFilePath raw = path_of("/photos/IMG_0042.CR2");
    struct Case {
        int code;
        bool with_file;
        const char* text;
    } const cases[] = {
        {0, false, "ZRawImageException: No error."},
        {1, false, "ZRawImageException: Korvid not found."},
        {2, false, "ZRawImageException: Korvid failed to load."},
        {10, true, "ZRawImageException: File not found while reading RAW file: /photos/IMG_0042.CR2"},
        {11, true, "ZRawImageException: Read RAW image file failed while reading RAW file: /photos/IMG_0042.CR2"},
        {14, true,
         "ZRawImageException: Loading Canon image reader failed while reading RAW file: /photos/IMG_0042.CR2"},
        {255, true, "ZRawImageException: Unknown error (id=0xFF) while reading RAW file: /photos/IMG_0042.CR2"},
        {-3, false, "ZRawImageException: Korvid timed out: it did not finish in time and was stopped."},
        {-4, true,
         "ZRawImageException: Not a photo file (a folder, a pipe or a device) while reading RAW file: "
         "/photos/IMG_0042.CR2"},
        {-1, false, "ZRawImageException: Unknown error (id=0xFFFFFFFF)."},
        {0xABC, false, "ZRawImageException: Unknown error (id=0xABC)."},
    };
    for (const Case& c : cases) {
        const ZRawImageException e = c.with_file ? ZRawImageException(raw, c.code) : ZRawImageException(c.code);
        EXPECT_EQ(text_of(e.inq_description()), c.text);
        EXPECT_STREQ(e.inq_text(), "ZRAW");
        EXPECT_EQ(e.inq_code(), c.code);
    }
}

TEST(ZRawImageExceptionTest, ThrowCopyKeepsTypeCodeAndFile)
{
    const ZRawImageException original(path_of("/a/b.nef"), 11);
    const ZException& base = original;
    try {
        base.throw_copy();
        FAIL() << "nothing thrown";
    } catch (const ZRawImageException& e) {
        EXPECT_EQ(e.inq_code(), 11);
        EXPECT_EQ(e.inq_file().to_native_qstring(), QStringLiteral("/a/b.nef"));
    }
}

TEST(ZRawImportLoaderPathTest, FolderKorvidBesideTheApplicationWins)
{
    QTemporaryDir app;
    EXPECT_EQ(ZRawImport::inq_loader_path_in(app.path()), app.path() + "/Korvid");
    ASSERT_TRUE(QDir(app.path()).mkdir("korvid"));
    const QString in_folder = app.path() + "/korvid/Korvid";
    EXPECT_EQ(ZRawImport::inq_loader_path_in(app.path()), in_folder);
    // A relative folder is made absolute.
    const QString relative = QDir::current().relativeFilePath(app.path());
    EXPECT_EQ(ZRawImport::inq_loader_path_in(relative), in_folder);

    // The folder without the program in it: still looked for there, and
    // reported missing.
    ZRawImport::set_loader_path_override(ZRawImport::inq_loader_path_in(app.path()));
    try {
        ZRawImport().convert(path_of(app.path() + "/x.cr2"), path_of(app.path() + "/x.tif"));
        ADD_FAILURE() << "converted without a converter";
    } catch (const ZRawImageException& e) {
        EXPECT_EQ(e.inq_code(), 1);
        EXPECT_TRUE(e.inq_file().is_empty());
    }
    EXPECT_THROW(ZRawImport().inq_extensions(), ZRawImageException);
    EXPECT_EQ(ZRawImport().inq_version(), nullptr);
    ZRawImport::set_loader_path_override(QString());
}

TEST(ZRawImportLoaderPathTest, OverrideBeatsEnvironmentBeatsApplicationFolder)
{
    const QByteArray saved = qgetenv("ORVENNA_KORVID");
    qunsetenv("ORVENNA_KORVID");
    ZRawImport::set_loader_path_override(QString());
    EXPECT_EQ(ZRawImport::inq_loader_path(), ZRawImport::inq_loader_path_in(QCoreApplication::applicationDirPath()));
    qputenv("ORVENNA_KORVID", "/opt/korvid/from-env");
    EXPECT_EQ(ZRawImport::inq_loader_path(), QStringLiteral("/opt/korvid/from-env"));
    ZRawImport::set_loader_path_override(QStringLiteral("/opt/korvid/set"));
    EXPECT_EQ(ZRawImport::inq_loader_path(), QStringLiteral("/opt/korvid/set"));
    ZRawImport::set_loader_path_override(QString());
    if (saved.isNull())
        qunsetenv("ORVENNA_KORVID");
    else
        qputenv("ORVENNA_KORVID", saved);
}

TEST_F(ZRawImportTest, ConvertPassesBothPathsAsBase64OfUtf8)
{
    // Over 57 UTF-8 bytes (so the Base64 breaks lines), with letters
    // outside ASCII and characters a shell would act on.
    const QString raw = dir.path() + QString::fromUtf8("/Fotografía Ørsted 海岸 $(touch x); `y` 'z' \"w\".CR2");
    const QString tiff = dir.path() + QString::fromUtf8("/sortie ü.tif");
    ZRawImport().convert(path_of(raw), path_of(tiff));

    EXPECT_EQ(read_file(tools + "/argc").trimmed(), QByteArray("3"));
    EXPECT_EQ(arg(1), QByteArray("-c"));
    EXPECT_EQ(arg(2), mime_base64(raw.toUtf8()));
    EXPECT_EQ(arg(3), mime_base64(tiff.toUtf8()));
    ASSERT_GT(raw.toUtf8().size(), 57);
    EXPECT_EQ(arg(2).mid(76, 2), QByteArray("\r\n"));
    EXPECT_FALSE(arg(2).endsWith("\r\n"));
    EXPECT_FALSE(QFile::exists(dir.path() + "/x"));
    // Exit code 0 without a picture is the caller's to notice.
    EXPECT_FALSE(QFile::exists(tiff));
}

TEST_F(ZRawImportTest, ExitCodesBecomeExceptionsWithTheRawFile)
{
    const ZFilePath raw = path_of(dir.path() + "/IMG_1.NEF");
    const int codes[] = {10, 11, 14, 3, 255};
    for (int code : codes) {
        set_code(code);
        try {
            ZRawImport().convert(raw, path_of(dir.path() + "/out.tif"));
            ADD_FAILURE() << "exit code " << code << " passed as success";
        } catch (const ZRawImageException& e) {
            EXPECT_EQ(e.inq_code(), code);
            EXPECT_TRUE(e.inq_file() == raw) << code;
        }
    }
}

TEST_F(ZRawImportTest, ConverterThatCannotStartGivesCode2AndOneThatHangsTimesOut)
{
    // Present but not a program.
    QFile::setPermissions(converter, QFile::ReadOwner | QFile::WriteOwner);
    try {
        ZRawImport().convert(path_of(dir.path() + "/a.cr2"), path_of(dir.path() + "/a.tif"));
        ADD_FAILURE() << "no exception";
    } catch (const ZRawImageException& e) {
        EXPECT_EQ(e.inq_code(), 2);
        EXPECT_TRUE(e.inq_file().is_empty());
    }
    QFile::setPermissions(converter, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Never ends: killed at the wait limit.
    ASSERT_TRUE(write_file(tools + "/hang", "1"));
    ZRawImport import;
    // A limit that ends a hung converter while the user still waits.
    EXPECT_EQ(import.inq_wait_limit_ms(), ZRawImport::default_wait_limit_ms);
    EXPECT_LE(import.inq_wait_limit_ms(), 15 * 60 * 1000);
    // Long enough for the stand-in converter to start and note its pid on a
    // busy machine.
    import.set_wait_limit_ms(2000);
    // No clock here: only the wait limit ends the hang with timed_out (a
    // limit not kept would hang the test, which CTest then ends).
    try {
        import.convert(path_of(dir.path() + "/a.cr2"), path_of(dir.path() + "/a.tif"));
        ADD_FAILURE() << "no exception";
    } catch (const ZRawImageException& e) {
        // Told as what it is, not as a converter that failed to load.
        EXPECT_EQ(e.inq_code(), ZRawImageException::timed_out);
        const std::string text = text_of(e.inq_description());
        EXPECT_NE(text.find("timed out"), std::string::npos) << text;
        EXPECT_EQ(text.find("failed to load"), std::string::npos) << text;
    }
    const int pid = read_file(tools + "/pid").trimmed().toInt();
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0) << "the hanging converter still runs";

    // The answers to -e and -v are no answers then. The pid is noted, so a
    // shorter limit suffices: a converter that answered would answer at once.
    import.set_wait_limit_ms(500);
    EXPECT_EQ(import.inq_extensions(), nullptr);
    EXPECT_EQ(import.inq_version(), nullptr);
}

TEST_F(ZRawImportTest, PipesDevicesAndFoldersAreNeverHandedOver)
{
    // Each would keep the converter reading until the wait limit ended it.
    const QString pipe = dir.path() + "/IMG_2.CR2";
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString folder = dir.path() + "/IMG_3.NEF";
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString& name : {QStringLiteral("/dev/zero"), QStringLiteral("/dev/urandom"), pipe, folder}) {
        SCOPED_TRACE(name.toStdString());
        ZRawImport import;
        try {
            import.convert(path_of(name), path_of(dir.path() + "/out.tif"));
            ADD_FAILURE() << "handed over";
        } catch (const ZRawImageException& e) {
            EXPECT_EQ(e.inq_code(), ZRawImageException::not_regular_file);
            EXPECT_EQ(e.inq_file().to_native_qstring(), name);
        }
    }
    EXPECT_EQ(runs(), 0) << "the converter was started";
}

TEST_F(ZRawImportTest, ExtensionListIsSimplifiedAndKept)
{
    set_stdout("cr2\r\n\r\n nef \r\narw\r\n  \t \n");
    ZRawImport import;
    const char16_t* const* list = import.inq_extensions();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(arg(1), QByteArray("-e"));
    EXPECT_EQ(read_file(tools + "/argc").trimmed(), QByteArray("1"));
    const std::u16string expected[] = {u"cr2", u"nef", u"arw"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(list[i], nullptr);
        EXPECT_TRUE(std::u16string(list[i]) == expected[i]) << i;
    }
    EXPECT_EQ(list[3], nullptr);
    // Kept: asking again runs nothing.
    EXPECT_EQ(import.inq_extensions(), list);
    EXPECT_EQ(runs(), 1);

    EXPECT_TRUE(import.supports_file(path_of("/p/IMG_1.CR2")));
    EXPECT_TRUE(import.supports_file(path_of("/p/a.b.nef")));
    EXPECT_FALSE(import.supports_file(path_of("/p/IMG_1.dng")));
    EXPECT_FALSE(import.supports_file(path_of("/p/cr2")));
    EXPECT_FALSE(import.supports_file(path_of("/p/IMG_1.")));
    EXPECT_EQ(runs(), 1);
}

TEST_F(ZRawImportTest, UpperCaseEntriesNeverMatch)
{
    set_stdout("CR2\n");
    ZRawImport import;
    EXPECT_FALSE(import.supports_file(path_of("/p/IMG_1.CR2")));
    EXPECT_FALSE(import.supports_file(path_of("/p/IMG_1.cr2")));
}

TEST_F(ZRawImportTest, FailedQueriesAreAskedAgain)
{
    set_code(3);
    set_stdout("cr2\n");
    ZRawImport import;
    EXPECT_EQ(import.inq_extensions(), nullptr);
    EXPECT_FALSE(import.supports_file(path_of("/p/a.cr2")));
    EXPECT_EQ(import.inq_version(), nullptr);
    EXPECT_EQ(runs(), 3);

    set_code(0);
    ASSERT_NE(import.inq_extensions(), nullptr);
    EXPECT_TRUE(import.supports_file(path_of("/p/a.cr2")));
    EXPECT_EQ(runs(), 4);
}

TEST_F(ZRawImportTest, VersionIsTheWholeOutputUpToAZeroByte)
{
    set_stdout("Korvid 9.8 (test)\n");
    ZRawImport import;
    const char* version = import.inq_version();
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, "Korvid 9.8 (test)\n");
    EXPECT_EQ(arg(1), QByteArray("-v"));
    EXPECT_EQ(import.inq_version(), version);
    EXPECT_EQ(runs(), 1);

    set_stdout(QByteArray("abc\0def", 7));
    EXPECT_STREQ(ZRawImport().inq_version(), "abc");
}

TEST_F(ZRawImportTest, ConversionWithoutAPictureLeavesNoFileBehind)
{
    // Exit code 0, nothing written: the temporary file holds no picture.
    const QString stem = QStringLiteral("orvenna_raw_test_%1_").arg(QCoreApplication::applicationPid());
    const ZFilePath raw = path_of(dir.path() + "/" + stem + ".CR2");
    {
        ZRawImageConversion conversion(raw);
        EXPECT_FALSE(conversion.is_converted());
        EXPECT_TRUE(conversion.inq_tiff_path().to_native_qstring().endsWith(".tif"));
        EXPECT_TRUE(QFileInfo(conversion.inq_tiff_path().to_native_qstring()).fileName().startsWith(stem));
        try {
            conversion.read_pixel_map();
            ADD_FAILURE() << "read a picture that is not there";
        } catch (const ZRawImageException& e) {
            EXPECT_EQ(e.inq_code(), 11);
            EXPECT_TRUE(e.inq_file() == raw);
        }
        EXPECT_TRUE(temp_files_starting_with(stem).isEmpty());
    }
    // A failing converter: the exception, and no file either.
    set_code(11);
    EXPECT_THROW(ZRawImageConversion conversion(raw), ZRawImageException);
    EXPECT_TRUE(temp_files_starting_with(stem).isEmpty());

    // The temporary file goes with the object also when nobody read it.
    set_code(0);
    QString kept;
    {
        const ZRawImageConversion conversion(raw);
        kept = conversion.inq_tiff_path().to_native_qstring();
        EXPECT_TRUE(QFile::exists(kept));
    }
    EXPECT_FALSE(QFile::exists(kept));
}

TEST_F(ZRawImportTest, CraftedNameKeepsTheConversionInTheTemporaryFolder)
{
    // Were a backslash a separator, this name would lead out of the
    // temporary folder into "out" beside the test's folder.
    QString climb;
    for (int i = 0; i < 12; ++i)
        climb += "..\\";
    const QString stem = climb + QString(dir.path()).replace('/', '\\').mid(1) + "\\out\\evil";
    ASSERT_TRUE(QDir(dir.path()).mkdir("out"));
    const QString raw = dir.path() + "/" + stem + ".CR2";
    ASSERT_TRUE(write_file(raw, "raw"));
    ASSERT_TRUE(write_file(tools + "/write", "picture bytes"));

    const QString temp = QDir(QDir::tempPath()).canonicalPath();
    QString written;
    {
        ZRawImageConversion conversion(path_of(raw));
        written = QString::fromUtf8(read_file(tools + "/outpath"));
        // The converter was given the temporary file itself, by its true
        // name, in the temporary folder.
        EXPECT_EQ(written, conversion.inq_tiff_path().to_native_qstring());
        EXPECT_EQ(QFileInfo(written).canonicalPath(), temp) << written.toStdString();
        EXPECT_TRUE(QFileInfo(written).fileName().startsWith(stem.left(40)));
        EXPECT_TRUE(conversion.is_converted());
        EXPECT_EQ(read_file(written), QByteArray("picture bytes"));
    }
    EXPECT_FALSE(QFile::exists(written));
    EXPECT_TRUE(QDir(dir.path() + "/out").isEmpty());
    EXPECT_TRUE(temp_files_starting_with(climb).isEmpty());

    // Failing, and with a name too long to take 20 more characters: still
    // nothing left behind.
    const QString long_stem = QString(250, QChar('r'));
    ASSERT_TRUE(write_file(dir.path() + "/" + long_stem + ".NEF", "raw"));
    set_code(11);
    EXPECT_THROW(ZRawImageConversion(path_of(dir.path() + "/" + long_stem + ".NEF")), ZRawImageException);
    EXPECT_TRUE(temp_files_starting_with(long_stem.left(100)).isEmpty());
    set_code(0);
    {
        ZRawImageConversion conversion(path_of(dir.path() + "/" + long_stem + ".NEF"));
        EXPECT_TRUE(conversion.is_converted());
        EXPECT_LE(QFileInfo(conversion.inq_tiff_path().to_native_qstring()).fileName().toUtf8().size(), 255);
    }
    EXPECT_TRUE(temp_files_starting_with(long_stem.left(100)).isEmpty());
}

TEST_F(ZRawImportTest, ConverterOutputIsKeptOnlyAsABoundedTail)
{
    // 300 MB of chatter, then the reason on the error channel.
    ASSERT_TRUE(write_file(tools + "/flood", "300000000"));
    set_code(11);
    struct rusage before;
    getrusage(RUSAGE_SELF, &before);
    try {
        ZRawImport().convert(path_of(dir.path() + "/a.cr2"), path_of(dir.path() + "/a.tif"));
        ADD_FAILURE() << "no exception";
    } catch (const ZRawImageException& e) {
        EXPECT_EQ(e.inq_code(), 11);
        EXPECT_LE(e.inq_converter_output().size(), ZRawImport::max_message_bytes);
        EXPECT_TRUE(e.inq_converter_output().endsWith("last words"));
        EXPECT_TRUE(text_of(e.inq_description()).find("\nxxx") != std::string::npos);
        EXPECT_TRUE(text_of(e.inq_description()).find("last words") != std::string::npos);
    }
    struct rusage after;
    getrusage(RUSAGE_SELF, &after);
    // AddressSanitizer keeps freed blocks in quarantine, resident, for a while.
    const long limit_kb = (imagefile_test::under_sanitizer ? 3 : 1) * 100 * 1024;
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, limit_kb) << "kilobytes of peak memory added";

    // An answer to -e longer than any list is no answer; the talker is
    // stopped rather than heard out.
    ASSERT_TRUE(write_file(tools + "/flood", "3000000"));
    set_code(0);
    EXPECT_EQ(ZRawImport().inq_extensions(), nullptr);
    EXPECT_EQ(ZRawImport().inq_version(), nullptr);
}

TEST_F(ZRawImportTest, CancelEndsAHangingConverterAtOnce)
{
    ASSERT_TRUE(write_file(tools + "/hang", "1"));
    ZRawImport import;
    // Cancelled once the stand-in converter has started and noted its pid,
    // however long that takes on a busy machine.
    const QString pid_file = tools + "/pid";
    std::thread canceller([&import, pid_file] {
        for (int i = 0; i < 2000 && read_file(pid_file).trimmed().toInt() <= 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        import.cancel();
    });
    // Ended by the cancel, not by the wait limit (that would be timed_out).
    try {
        import.convert(path_of(dir.path() + "/a.cr2"), path_of(dir.path() + "/a.tif"));
        ADD_FAILURE() << "no exception";
    } catch (const ZRawImageException& e) {
        EXPECT_EQ(e.inq_code(), ZRawImageException::cancelled);
        EXPECT_EQ(text_of(e.inq_description()), "ZRawImageException: Conversion cancelled.");
    }
    canceller.join();
    const int pid = read_file(tools + "/pid").trimmed().toInt();
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0) << "the cancelled converter still runs";
    // A cancelled import runs nothing more.
    QFile::remove(tools + "/hang");
    const int runs_before = runs();
    EXPECT_THROW(import.convert(path_of(dir.path() + "/b.cr2"), path_of(dir.path() + "/b.tif")),
                 ZRawImageException);
    EXPECT_EQ(import.inq_version(), nullptr);
    EXPECT_EQ(runs(), runs_before);

    // The caller's own check cancels the same way, on its thread.
    ASSERT_TRUE(write_file(tools + "/hang", "1"));
    ZRawImport checked;
    int asked = 0;
    checked.set_cancel_check([&asked] { return ++asked > 4; });
    try {
        checked.convert(path_of(dir.path() + "/c.cr2"), path_of(dir.path() + "/c.tif"));
        ADD_FAILURE() << "no exception";
    } catch (const ZRawImageException& e) {
        EXPECT_EQ(e.inq_code(), ZRawImageException::cancelled);
    }
    // Asked before the start and at each look while waiting: the first yes
    // ends the conversion, and nothing asks again.
    EXPECT_EQ(asked, 5);
}
