// The RAW converter program Korvid: its command line, its exit codes, the
// TIFF it writes, and the whole RAW import through it. The converter's path
// comes from the build (ORVENNA_TEST_KORVID); without it these tests skip.
#include "imagefiles/raw/ZRawImageConversion.h"

#include "tests/imagefiles/support/RawTestFiles.h"
#include "foundation/files/ZFilePath.h"
#include "imagefiles/metadata/ZImageMetaData.h"
#include "imagefiles/raw/ZRawImageException.h"
#include "imagefiles/raw/ZRawImport.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/support/SourceFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstring>
#include <vector>

using namespace raw_test;

namespace {

#ifdef ORVENNA_TEST_KORVID
// The macro holds a string literal, joined here to the leading slash; it names the program
// relative to the build folder.
const QString korvid_path = QString::fromUtf8(inq_build_folder()) + QStringLiteral("/" ORVENNA_TEST_KORVID);
#else
const QString korvid_path;
#endif

struct KorvidRun {
    // Stays -1 when the program did not start, crashed or ran out of time, so no expected code
    // matches by accident.
    int exit_code = -1;
    QByteArray out;
};

KorvidRun run_korvid(const QStringList& arguments)
{
    KorvidRun run;
    QProcess process;
    process.start(korvid_path, arguments);
    // Waits up to two minutes. The exit status is checked as well because a crashed process has no
    // meaningful exit code; on a timeout the QProcess destructor kills the program.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exit_code = process.exitCode();
    run.out = process.readAllStandardOutput();
    return run;
}

QString mime_base64(const QString& path)
{
    const QByteArray plain = path.toUtf8().toBase64();
    QByteArray out;
    // 76 characters of Base64 stand for 57 bytes, so a path of up to 57 UTF-8 bytes stays on one
    // line. The break goes before each later line, which leaves none at the end.
    for (int i = 0; i < plain.size(); i += 76)
        out += (i ? "\r\n" : "") + plain.mid(i, 76);
    return QString::fromLatin1(out);
}

ZFilePath raw_path(const QString& native)
{
    return ZFilePath::from_native_path(native.toStdString());
}

uint16_t raw_sample16(const ZGeneralPixelMap& map, int x, int y, int channel)
{
    uint16_t v;
    // A pixel takes 8 bytes, four 16-bit channels in the order blue, green, red, alpha: channel 2
    // at x = 20 lies 164 bytes into the row. memcpy copes with any alignment. Nothing checks x and
    // y, so the caller must stay inside a map of this pixel type.
    std::memcpy(&v, map.inq_row(y) + x * 8 + channel * 2, 2);
    return v;
}

class KorvidTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (korvid_path.isEmpty() || !QFile::exists(korvid_path))
            GTEST_SKIP() << "the converter Korvid was not built (LibRaw missing)";
        ASSERT_TRUE(dir.isValid());
        // A long folder name with letters outside ASCII: the Base64
        // arguments then hold line breaks.
        folder = dir.path() + QString::fromUtf8("/Fotos vom Strand – Küste 海岸 2024");
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    // The override is static and outlives the test; left set, it would steer later tests to this
    // converter.
    void TearDown() override { ZRawImport::set_loader_path_override(QString()); }

    QTemporaryDir dir;
    QString folder;
};

} // namespace

TEST_F(KorvidTest, VersionAndExtensions)
{
    const KorvidRun version = run_korvid({"-v"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_TRUE(version.out.startsWith("Korvid ")) << version.out.constData();
    EXPECT_TRUE(version.out.contains("LibRaw"));

    const KorvidRun extensions = run_korvid({"-e"});
    EXPECT_EQ(extensions.exit_code, 0);
    // Without trimmed() a closing newline would add an empty last entry, and the check for empty
    // lines would fail.
    const QList<QByteArray> lines = extensions.out.trimmed().split('\n');
    EXPECT_GT(lines.size(), 20);
    for (const QByteArray& line : lines) {
        // The import compares a lower-cased file extension with these entries, so an entry in
        // capitals would match no file.
        EXPECT_EQ(line, line.toLower());
        EXPECT_FALSE(line.contains('.'));
        EXPECT_FALSE(line.isEmpty());
    }
    for (const char* wanted : {"dng", "cr2", "nef", "arw", "raf"})
        EXPECT_TRUE(lines.contains(wanted)) << wanted;

    // The same answers through the import.
    ZRawImport::set_loader_path_override(korvid_path);
    ZRawImport import;
    EXPECT_EQ(QByteArray(import.inq_version()), version.out);
    EXPECT_TRUE(import.supports_file(raw_path("/photos/IMG_0001.DNG")));
    EXPECT_TRUE(import.supports_file(raw_path("/photos/DSC_0001.nef")));
    EXPECT_FALSE(import.supports_file(raw_path("/photos/IMG_0001.jpg")));
}

TEST_F(KorvidTest, WrongCommandLinesGiveCode13)
{
    const QString ok = mime_base64(folder + "/a.dng");
    // No a.dng was written, so 13 instead of 10 shows that the arguments are judged before the
    // files are opened. The last case is valid Base64, YQBi, but decodes to a path with a zero
    // byte, which would end a C string early.
    const QStringList cases[] = {
        {},
        {"-x"},
        {"-c"},
        {"-c", ok},
        {"-c", ok, ok, ok},
        {"-e", "extra"},
        {"-c", "not*base64", ok},
        {"-c", ok, "A"},     // one character is no Base64
        {"-c", ok, ""},      // no path
        {"-c", "AA==AA", ok}, // text after the padding
        {"-c", ok, QString::fromLatin1(QByteArray("a\0b", 3).toBase64())},  // a zero byte
    };
    for (const QStringList& arguments : cases)
        EXPECT_EQ(run_korvid(arguments).exit_code, 13) << arguments.join(' ').toStdString();
}

TEST_F(KorvidTest, ConvertsADngToA16BitRgbTiffTopRowFirst)
{
    const QString raw = folder + QString::fromUtf8("/Aufnahme Nr. 7 – Möwe.dng");
    const QString tiff = folder + QString::fromUtf8("/Ergebnis ü.tif");
    ASSERT_TRUE(write_file(raw, make_dng(64, 48)));
    // Guards the test itself: without a line break in the argument, the decoding of broken Base64
    // would go untested.
    ASSERT_GT(mime_base64(raw).indexOf("\r\n"), 0);

    const KorvidRun run = run_korvid({"-c", mime_base64(raw), mime_base64(tiff)});
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.out.isEmpty());

    TIFF* file = TIFFOpen(tiff.toUtf8().constData(), "r");
    ASSERT_NE(file, nullptr);
    // TIFFGetField writes through untyped pointers, so the variable widths must match the tags: 32
    // bits for the sides, 16 for the others. A missing tag leaves the 0, and the check on it
    // fails.
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, photometric = 0, planar = 0;
    TIFFGetField(file, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(file, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(file, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(file, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(file, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(file, TIFFTAG_PLANARCONFIG, &planar);
    char* make = nullptr;
    TIFFGetField(file, TIFFTAG_MAKE, &make);
    EXPECT_EQ(width, 64u);
    EXPECT_EQ(height, 48u);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(samples, 3);
    EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
    ASSERT_NE(make, nullptr);
    EXPECT_STREQ(make, "Orvenna");
    std::vector<uint16_t> row(width * 3);
    ASSERT_EQ(TIFFReadScanline(file, row.data(), 2, 0), 1);
    const int x = 32;
    // Samples lie as red, green, blue, so 3 * x is red and 3 * x + 2 blue. The gap of 20000 out of
    // 65535 leaves room for what the conversion does to the colours.
    EXPECT_GT(row[3 * x], row[3 * x + 2] + 20000) << "row 2 should be red";
    // Row 48 - 3 = 45, near the bottom: with a flipped picture both colour checks would fail.
    ASSERT_EQ(TIFFReadScanline(file, row.data(), height - 3, 0), 1);
    EXPECT_GT(row[3 * x + 2], row[3 * x] + 20000) << "the last rows should be blue";
    TIFFClose(file);
}

TEST_F(KorvidTest, TurnsThePictureUpright)
{
    // Orientation 6: the camera was turned a quarter clockwise; the TIFF
    // holds the upright picture and no turn is left to do.
    const QString raw = folder + "/turned.dng";
    const QString tiff = folder + "/turned.tif";
    ASSERT_TRUE(write_file(raw, make_dng(64, 48, 6)));
    ASSERT_EQ(run_korvid({"-c", mime_base64(raw), mime_base64(tiff)}).exit_code, 0);
    TIFF* file = TIFFOpen(tiff.toUtf8().constData(), "r");
    ASSERT_NE(file, nullptr);
    uint32_t width = 0, height = 0;
    uint16_t orientation = 0;
    TIFFGetField(file, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(file, TIFFTAG_IMAGELENGTH, &height);
    // The tag may be left out; the default, top left, then counts.
    TIFFGetFieldDefaulted(file, TIFFTAG_ORIENTATION, &orientation);
    EXPECT_EQ(width, 48u);
    EXPECT_EQ(height, 64u);
    EXPECT_EQ(orientation, ORIENTATION_TOPLEFT);
    // The sensor's top (red) is now on the right.
    std::vector<uint16_t> row(width * 3);
    ASSERT_EQ(TIFFReadScanline(file, row.data(), 32, 0), 1);
    // A clockwise turn moves sensor row r to column 47 - r: column 44 holds row 3, which is red,
    // and column 3 holds row 44, which is blue.
    EXPECT_GT(row[3 * 44], row[3 * 44 + 2] + 20000);
    EXPECT_GT(row[3 * 3 + 2], row[3 * 3] + 20000);
    TIFFClose(file);
}

TEST_F(KorvidTest, FailuresHaveTheirExitCodes)
{
    const QString out = folder + "/out.tif";
    const QString garbage = folder + "/noise.nef";
    QByteArray noise;
    for (int i = 0; i < 20000; ++i)
        noise += char((i * 7919 + 13) % 251);
    ASSERT_TRUE(write_file(garbage, noise));

    // Cut inside the pixels: the directory reads, the data runs out.
    const QString truncated = folder + "/cut.dng";
    const QByteArray dng = make_dng(64, 48);
    ASSERT_TRUE(write_file(truncated, dng.left(dng.size() - 64 * 48)));

    struct Case {
        const char* what;
        QString raw;
        QString tiff;
        int code;
    } const cases[] = {
        {"missing", folder + "/none.dng", out, 10},
        {"a folder", folder, out, 10},
        {"garbage", garbage, out, 11},
        {"empty", folder + "/empty.cr2", out, 11},
        {"truncated", truncated, out, 11},
    };
    // Must be written before the loop: the table holds only the path, and a missing file would
    // give 10 instead of 11.
    ASSERT_TRUE(write_file(folder + "/empty.cr2", QByteArray()));
    for (const Case& c : cases) {
        EXPECT_EQ(run_korvid({"-c", mime_base64(c.raw), mime_base64(c.tiff)}).exit_code, c.code) << c.what;
        EXPECT_FALSE(QFile::exists(c.tiff)) << c.what;
    }

    // The output cannot be written: code 12, nothing left.
    const QString good = folder + "/good.dng";
    // The intact DNG rules out a reading error, so 12 can only come from the output.
    ASSERT_TRUE(write_file(good, dng));
    const QString unwritable = folder + "/no such folder/out.tif";
    EXPECT_EQ(run_korvid({"-c", mime_base64(good), mime_base64(unwritable)}).exit_code, 12);
}

TEST_F(KorvidTest, ImportReadsTheConversionAndDeletesIt)
{
    ZRawImport::set_loader_path_override(korvid_path);
    const QString raw = folder + "/IMG_0007.DNG";
    ASSERT_TRUE(write_file(raw, make_dng(64, 48)));

    ZRawImageConversion conversion(raw_path(raw));
    ASSERT_TRUE(conversion.is_converted());
    // Taken now because read_pixel_map deletes the file and empties the path.
    const QString tiff = conversion.inq_tiff_path().to_native_qstring();
    EXPECT_EQ(QFileInfo(tiff).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(tiff).fileName().startsWith("IMG_0007"));
    std::shared_ptr<ZImageMetaData> metadata;
    const std::unique_ptr<ZGeneralPixelMap> map = conversion.read_pixel_map(&metadata);
    EXPECT_FALSE(QFile::exists(tiff));
    EXPECT_TRUE(conversion.inq_tiff_path().is_empty());
    ASSERT_TRUE(map);
    EXPECT_TRUE(metadata);
    // Stops here on another pixel type, as raw_sample16 relies on 8 bytes a pixel.
    ASSERT_EQ(map->inq_pixel_type(), bgra16);
    EXPECT_EQ(map->inq_width(), 64);
    EXPECT_EQ(map->inq_height(), 48);
    // The readers' order: the picture's top row is the last stored row.
    const int x = 20;
    EXPECT_GT(raw_sample16(*map, x, 47, 2), raw_sample16(*map, x, 47, 0) + 20000);
    EXPECT_GT(raw_sample16(*map, x, 0, 0), raw_sample16(*map, x, 0, 2) + 20000);
    // The TIFF has three channels; alpha is filled in as opaque on reading.
    EXPECT_EQ(raw_sample16(*map, x, 0, 3), 65535);
}

TEST_F(KorvidTest, FailedImportLeavesNoTemporaryFile)
{
    ZRawImport::set_loader_path_override(korvid_path);
    // The process id keeps test programs running side by side from seeing each other's files in
    // the shared temporary folder.
    const QString stem = QStringLiteral("orvenna_korvid_test_%1_").arg(QCoreApplication::applicationPid());
    const QString raw = folder + "/" + stem + ".nef";
    ASSERT_TRUE(write_file(raw, QByteArray(5000, 'x')));
    try {
        // The constructor converts and throws, so the destructor does not run; the temporary file
        // must be gone by the time the exception leaves the constructor.
        ZRawImageConversion conversion(raw_path(raw));
        ADD_FAILURE() << "converted garbage";
    } catch (const ZRawImageException& e) {
        EXPECT_EQ(e.inq_code(), 11);
        EXPECT_EQ(e.inq_file().to_native_qstring(), raw);
    }
    // entryList does not descend into folders, so the RAW file of the same stem in the test's own
    // folder is not counted.
    EXPECT_TRUE(QDir(QDir::tempPath()).entryList(QStringList(stem + "*"), QDir::Files).isEmpty());
}
