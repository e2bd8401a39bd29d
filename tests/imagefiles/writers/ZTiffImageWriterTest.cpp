// The TIFF writer, checked by what tiffinfo, ImageMagick, exiftool and the
// plain libtiff read from the files it writes.
#include "imagefiles/writers/ZTiffImageWriter.h"

#include "tests/imagefiles/support/ImageFileTestSupport.h"
#include "foundation/streams/ZData.h"
#include "foundation/colour/ZICC.h"
#include "imagefiles/metadata/ZExifData.h"
#include "imagefiles/metadata/ZImageExtraInformation.h"
#include "imagefiles/metadata/ZImageMetaData.h"
#include "imagefiles/readers/ZImageRWError.h"
#include "imagefiles/readers/ZTiffImageReader.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QDir>
#include <QFileInfo>
#include <functional>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <tiffio.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

using namespace imagefile_test;

namespace {

// Each test writes TIFF files into its own temporary folder, then has an independent reader
// (command line tool, plain libtiff or raw bytes) say what is in them. GoogleTest builds a new
// fixture for each test, so no test sees files from another. A listing of the folder can therefore
// be compared exactly, which shows up any helper or half-written file left by a save.
class ZTiffImageWriterTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return dir.path() + "/" + name; }
    static ZFilePath path_of(const QString& name) { return ZFilePath::from_native_path(name.toStdString()); }

    // A failed run is recorded but does not stop the test: the caller still gets whatever was
    // printed and searches it for its lines.
    QString tiffinfo(const QString& name)
    {
        const ToolResult r = run_tool("tiffinfo", {name});
        EXPECT_TRUE(r.ok()) << r.err.toStdString();
        return QString::fromUtf8(r.out);
    }

    // ImageMagick's decoding: samples in file order, 8 or 16 bits.
    std::vector<int> decode(const QString& name, const char* map, int depth)
    {
        // The prefix before ":-" names the channels and sends bare samples, with no header, to
        // standard output. "-endian MSB" fixes the byte order of 16-bit samples, so the assembly
        // below does not depend on the machine.
        const ToolResult r = run_tool("convert", {name, "-depth", QString::number(depth), "-endian", "MSB",
                                                  QString("%1:-").arg(map)});
        EXPECT_TRUE(r.ok()) << r.err.toStdString();
        std::vector<int> samples;
        // Read as unsigned, since plain char may be signed and 255 would then come out as -1.
        const auto* b = reinterpret_cast<const uint8_t*>(r.out.constData());
        // Two bytes make one sample, high byte first: 0x12 0x34 gives 0x1234 = 4660. An odd byte
        // at the end is dropped, which the size comparison of the caller's vectors can still show.
        if (depth == 16)
            for (int i = 0; i + 1 < r.out.size(); i += 2)
                samples.push_back(b[i] << 8 | b[i + 1]);
        else
            for (int i = 0; i < r.out.size(); ++i)
                samples.push_back(b[i]);
        return samples;
    }

    // Hidden files are listed too, so a leftover whose name starts with a dot is also found.
    QStringList files_in_folder() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir dir;
};

// A map with distinct values everywhere: red top row (file order), blue
// bottom row, alpha varying, in reader order.
ZGeneralPixelMap make_map(int width, int height, int type)
{
    ZGeneralPixelMap map(width, height, type);
    const bool wide = map.inq_bytes_per_channel() == 2;
    const int n = map.inq_n_channels_of_map();
    for (int y = 0; y < height; ++y) {
        // Map rows run from the bottom up and file rows from the top down: with height 4, map row
        // 3 is file row 0.
        const int file_row = height - 1 - y;
        for (int x = 0; x < width; ++x) {
            // In colour maps the order is blue, green, red, alpha. A grey map takes just v[0], so
            // its top row is 0 and its bottom row 255.
            int v[4] = {(x * 9 + file_row * 3) % 256, (x * 5 + 40) % 256, (file_row * 17 + 7) % 256,
                        (x + file_row * 11) % 256};
            if (file_row == 0)
                v[0] = 0, v[1] = 0, v[2] = 255;
            if (file_row == height - 1)
                v[0] = 255, v[1] = 0, v[2] = 0;
            for (int c = 0; c < n; ++c) {
                const int value = wide ? v[c] * 257 + (x & 1) : v[c];
                // After the cast the index counts 16-bit samples, not bytes, so the same x * n + c
                // serves both depths.
                if (wide)
                    reinterpret_cast<uint16_t*>(map.inq_row(y))[x * n + c] = uint16_t(value);
                else
                    map.inq_row(y)[x * n + c] = uint8_t(value);
            }
        }
    }
    return map;
}

// The map's samples in file order as the TIFF holds them: red, green, blue
// (and alpha), or grey.
std::vector<int> expected_samples(const ZGeneralPixelMap& map, bool alpha)
{
    std::vector<int> samples;
    const bool wide = map.inq_bytes_per_channel() == 2;
    // Starts at the last map row, the top of the picture, to undo the bottom-up order that
    // make_map fills in.
    for (int y = map.inq_height() - 1; y >= 0; --y) {
        for (int x = 0; x < map.inq_width(); ++x) {
            // The index i counts samples within the row at either depth.
            auto v = [&](int i) {
                return wide ? int(reinterpret_cast<const uint16_t*>(map.inq_row(y))[i]) : int(map.inq_row(y)[i]);
            };
            if (map.is_grey()) {
                samples.push_back(v(x));
            } else {
                // Picks 2, 1, 0 out of each group of four to turn blue, green, red into the file's
                // red, green, blue. The fourth sample is stepped over when alpha is not kept.
                samples.push_back(v(4 * x + 2));
                samples.push_back(v(4 * x + 1));
                samples.push_back(v(4 * x + 0));
                if (alpha)
                    samples.push_back(v(4 * x + 3));
            }
        }
    }
    return samples;
}

// The tags are spread over two directories, make and model in the image one and the date in the
// EXIF one, so a merge that carries over just the first is noticed.
std::shared_ptr<ZExifData> photo_exif()
{
    auto exif = std::make_shared<ZExifData>();
    ZExifIFD& image = exif->make_image_ifd();
    image.set_ascii(0x010F, "Tarnwick");
    image.set_ascii(0x0110, "Fieldcam 7");
    ZExifIFD& photo = exif->make_exif_ifd();
    photo.set_ascii(0x9003, "2023:08:14 06:12:55");
    return exif;
}

} // namespace

TEST_F(ZTiffImageWriterTest, SamplesAndPixelsAsTheToolsReadThem)
{
    REQUIRE_TOOLS("tiffinfo", "convert");
    struct Case {
        const char* name;
        int type;
        bool keep_alpha;
        int compress;
        // Unused places hold nullptr, which the loop over the lines has to skip.
        const char* layout[4]; // lines tiffinfo must print
        // The channel list handed to convert. It must agree with keep_alpha and the map type, or
        // the sample counts differ.
        const char* map;
    };
    // A compress value of 1 is expected to give LZW. With 45 rows to a strip, the 101 rows fall
    // into strips of 45, 45 and 11. The last case asks for alpha on a grey map and still expects a
    // single sample per pixel.
    const Case cases[] = {
        {"rgb8.tif", bgra8, false, 0,
         {"Bits/Sample: 8", "Samples/Pixel: 3", "Photometric Interpretation: RGB color", "Orientation: row 0 top, col 0 lhs"}, "rgb"},
        {"rgba8.tif", bgra8, true, 0,
         {"Samples/Pixel: 4", "Extra Samples: 1<unassoc-alpha>", "Photometric Interpretation: RGB color", "Planar Configuration: single image plane"}, "rgba"},
        {"rgb16lzw.tif", bgra16, false, 1,
         {"Bits/Sample: 16", "Compression Scheme: LZW", "Predictor: horizontal differencing 2 (0x2)", "Rows/Strip: 45"}, "rgb"},
        {"rgba16.tif", bgra16, true, 0, {"Bits/Sample: 16", "Samples/Pixel: 4", "Extra Samples: 1<unassoc-alpha>", nullptr}, "rgba"},
        {"grey8lzw.tif", grey8, false, 1, {"Samples/Pixel: 1", "Photometric Interpretation: min-is-black", "Compression Scheme: LZW", nullptr}, "gray"},
        {"grey16.tif", grey16, true, 0, {"Bits/Sample: 16", "Samples/Pixel: 1", nullptr, nullptr}, "gray"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZTiffImageWriter writer(c.compress);
        EXPECT_EQ(writer.inq_format_name(), "Tiff");
        EXPECT_TRUE(writer.is_lossless());
        writer.keep_alpha = c.keep_alpha;
        // Over a hundred rows, so that compressed files have several strips.
        const ZGeneralPixelMap map = make_map(29, 101, c.type);
        writer.write(path_of(file(c.name)), map);

        const QString info = tiffinfo(file(c.name));
        EXPECT_TRUE(info.contains("Image Width: 29 Image Length: 101")) << info.toStdString();
        for (const char* line : c.layout) {
            if (line) {
                EXPECT_TRUE(info.contains(line)) << line << "\n" << info.toStdString();
            }
        }
        const int depth = map.inq_bytes_per_channel() * 8;
        // Mirrors the writer's rule that a grey map has no alpha to keep, whatever keep_alpha
        // says.
        const bool alpha = c.keep_alpha && !map.is_grey();
        EXPECT_EQ(decode(file(c.name), c.map, depth), expected_samples(map, alpha));
    }
    // One file for each case and nothing more.
    EXPECT_EQ(files_in_folder().size(), 6);
}

// The file libtiff writes through its own file access with the writer's
// fields: colour as RGB without alpha, the top row first.
void write_with_plain_libtiff(const QString& name, const ZGeneralPixelMap& map, bool lzw)
{
    TIFF* t = TIFFOpen(name.toStdString().c_str(), "w");
    ASSERT_NE(t, nullptr);
    const bool grey = map.is_grey();
    const int bits = map.inq_bytes_per_channel() * 8;
    const int samples = grey ? 1 : 3;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(map.inq_width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(map.inq_height()));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    // The predictor belongs to the LZW codec, so libtiff accepts it only once the compression is
    // set. Without LZW the rows per strip stay at the library's default.
    if (lzw) {
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 45);
    }
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const int bytes = bits / 8;
    // The width is widened to size_t before multiplying, so the product is not formed in int.
    std::vector<uint8_t> row(size_t(map.inq_width()) * samples * bytes);
    for (int i = 0; i < map.inq_height(); ++i) {
        const uint8_t* source = map.inq_row(map.inq_height() - 1 - i);
        for (int x = 0; x < map.inq_width(); ++x)
            for (int c = 0; c < samples; ++c) {
                // For colour, c = 0, 1, 2 takes source samples 2, 1, 0. At 8 bits, red of pixel 1
                // goes from source byte 4 + 2 = 6 to row byte 3.
                const int from = grey ? 0 : 2 - c;
                std::memcpy(&row[(size_t(x) * samples + c) * bytes],
                            source + (size_t(x) * (grey ? 1 : 4) + from) * bytes, bytes);
            }
        // ASSERT returns from this helper alone, which is why it has to be void. The calling test
        // carries on and then fails on the byte comparison.
        ASSERT_GE(TIFFWriteScanline(t, row.data(), uint32_t(i), 0), 0);
    }
    // Closing writes out the remaining data and the directory, so the file can be compared only
    // after this.
    TIFFClose(t);
}

TEST_F(ZTiffImageWriterTest, FilesAreByteForByteWhatLibtiffWritesUnbuffered)
{
    // The writer gathers the library's small writes in memory; the files
    // must be the library's own, over the size where the gathered bytes go
    // out mid-picture (1 MB) too.
    struct Case {
        const char* name;
        int width, height, type;
        int compress;
    };
    // Against the limit of 1048576 bytes, large.tif has 700 x 640 x 3 = 1344000 bytes of pixels
    // and grey16.tif 530 x 1100 x 2 = 1166000, so both send bytes out mid-picture. small.tif, with
    // 8787, stays below it.
    const Case cases[] = {
        {"small.tif", 29, 101, bgra8, 0},
        {"large.tif", 700, 640, bgra8, 0},
        {"large16lzw.tif", 300, 520, bgra16, 1},
        {"grey16.tif", 530, 1100, grey16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ZGeneralPixelMap map = make_map(c.width, c.height, c.type);
        ZTiffImageWriter writer(c.compress);
        writer.write(path_of(file(c.name)), map);
        const QString reference = file(QStringLiteral("reference.tif"));
        write_with_plain_libtiff(reference, map, c.compress != 0);
        const QByteArray ours = read_bytes(file(c.name));
        // Guards the comparison below, which two empty or truncated files could otherwise pass.
        // Uncompressed files must exceed one byte per pixel, for small.tif 2929.
        EXPECT_GT(ours.size(), c.compress ? 1000 : int64_t(c.width) * c.height);
        // Compared as a plain truth value, so a mismatch does not print megabytes of file content.
        EXPECT_TRUE(ours == read_bytes(reference));
        ASSERT_TRUE(QFile::remove(reference));
    }
}

TEST_F(ZTiffImageWriterTest, DiskFillingUpDuringThePictureFailsTheSave)
{
    // The file size limit stops the writes half way through the pixels:
    // whether the gathered bytes fail on their way out mid-picture or at
    // the end, the save fails and the old file stays.
    const QString target = file("photo.tif");
    ZTiffImageWriter writer(0);
    writer.write(path_of(target), make_map(9, 7, bgra8));
    const QByteArray old_bytes = read_bytes(target);
    // Height 40 makes 96000 bytes of pixels, under the gathering size, so the failure comes when
    // the bytes go out at the end. Height 1500 makes 3600000, so the first megabyte fits under the
    // limit of 1800000 and a later write fails mid-picture.
    for (const int height : {40, 1500}) {
        SCOPED_TRACE(height);
        const ZGeneralPixelMap map = make_map(800, height, bgra8);
        rlimit old_limit{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        // Starts from the old limits so that the hard limit is kept. Lowering that as well could
        // not be undone by an ordinary process.
        rlimit limit = old_limit;
        limit.rlim_cur = rlim_t(800) * height * 3 / 2;
        // By default this signal ends the process. Ignored, it lets the write past the limit
        // return an error, which the writer can report.
        void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        // Stays 0 if the save throws nothing, and the check of the code then fails.
        int code = 0;
        try {
            writer.write(path_of(target), map);
        } catch (const ZImageRWError& e) {
            code = e.inq_code();
        }
        // The limit and the signal handling hold for the whole process, so both are put back
        // before the checks and the next round's writes.
        setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);
        EXPECT_EQ(code, ZImageRWError::tiff_row_write_failed);
        EXPECT_EQ(read_bytes(target), old_bytes);
        EXPECT_EQ(files_in_folder(), QStringList{"photo.tif"});
    }
}

TEST_F(ZTiffImageWriterTest, RedTopRowComesFirst)
{
    REQUIRE_TOOLS("convert");
    ZTiffImageWriter writer(0);
    writer.write(path_of(file("rows.tif")), make_map(5, 4, bgra8));
    const std::vector<int> rgb = decode(file("rows.tif"), "rgb", 8);
    // 5 x 4 pixels of three samples. The size is asserted because the iterators below need at
    // least three elements.
    ASSERT_EQ(rgb.size(), 60u);
    // Rows in the wrong order would start with blue, and so would swapped red and blue. The last
    // pixel, checked next, must be blue in turn.
    EXPECT_EQ(std::vector<int>(rgb.begin(), rgb.begin() + 3), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(std::vector<int>(rgb.end() - 3, rgb.end()), (std::vector<int>{0, 0, 255}));
}

TEST_F(ZTiffImageWriterTest, ProfileIptcAndResolutionTags)
{
    REQUIRE_TOOLS("exiftool", "tiffinfo");
    const QByteArray profile = make_icc_profile();
    // The length is passed explicitly because the block contains zero bytes, at which a plain C
    // string would end after three.
    const QByteArray iptc("\x1C\x02\x19\x00\x00", 5); // five bytes: two 32-bit units
    // Unit 2 is the centimetre. The two resolutions differ so that swapping them would show.
    auto metadata = std::make_shared<ZImageMetaData>(
        std::make_shared<ZImageExtraInformation>(2, 118.0, 59.5),
        std::make_shared<ZICC>(ZData(profile.constData(), profile.size())),
        std::make_shared<ZData>(iptc.constData(), iptc.size()));
    ZTiffImageWriter writer(0);
    writer.set_metadata(metadata);
    const QString colour = file("colour.tif");
    writer.write(path_of(colour), make_map(8, 8, bgra8));

    // The profile is written with one zero byte after it.
    const ToolResult icc = run_tool("exiftool", {"-b", "-ICC_Profile", colour});
    EXPECT_EQ(icc.out, profile + QByteArray(1, '\0'));
    const QString info = tiffinfo(colour);
    EXPECT_TRUE(info.contains("Resolution: 118, 59.5 pixels/cm")) << info.toStdString();

    // The IPTC block in whole 32-bit units, zero-filled: eight bytes (the
    // library declares the tag as bytes).
    TIFF* tiff = TIFFOpen(colour.toUtf8().constData(), "r");
    ASSERT_TRUE(tiff);
    uint32_t count = 0;
    // libtiff hands out a pointer into its own memory, valid while the file is open, so the bytes
    // are compared before TIFFClose.
    const uint8_t* bytes = nullptr;
    ASSERT_TRUE(TIFFGetField(tiff, TIFFTAG_RICHTIFFIPTC, &count, &bytes));
    ASSERT_EQ(count, 8u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bytes), 8), iptc + QByteArray(3, '\0'));
    TIFFClose(tiff);

    // A grey picture gets no profile.
    const QString grey = file("grey.tif");
    // The writer still holds the metadata with the profile here, so its absence from the file
    // comes from the map being grey.
    writer.write(path_of(grey), make_map(8, 8, grey8));
    EXPECT_TRUE(run_tool("exiftool", {"-b", "-ICC_Profile", grey}).out.isEmpty());
    EXPECT_FALSE(tiffinfo(grey).contains("ICC Profile"));

    // Units other than inch and centimetre are written as none.
    writer.set_metadata(std::make_shared<ZImageMetaData>(std::make_shared<ZImageExtraInformation>(0, 1.0, 1.0),
                                                         nullptr, nullptr));
    writer.write(path_of(grey), make_map(8, 8, grey8));
    EXPECT_TRUE(tiffinfo(grey).contains("Resolution: 1, 1 (unitless)")) << tiffinfo(grey).toStdString();
}

TEST_F(ZTiffImageWriterTest, ExifIsMergedAndNoHelperFileRemains)
{
    REQUIRE_TOOLS("exiftool", "convert");
    // Unit 1 is the inch.
    auto metadata = std::make_shared<ZImageMetaData>(std::make_shared<ZImageExtraInformation>(1, 300.0, 300.0),
                                                     nullptr, nullptr, photo_exif());
    ZTiffImageWriter writer(1);
    writer.set_metadata(metadata);
    const QString name = file("exif.tif");
    const ZGeneralPixelMap map = make_map(33, 60, bgra16);
    writer.write(path_of(name), map);
    EXPECT_EQ(files_in_folder(), QStringList{"exif.tif"});

    // Three times "-s" leaves the bare value without the tag name, and "-n" gives numbers instead
    // of worded forms. The line end is trimmed off.
    auto tag = [&](const QString& t) {
        return QString::fromUtf8(run_tool("exiftool", {"-s", "-s", "-s", "-n", "-" + t, name}).out).trimmed();
    };
    EXPECT_EQ(tag("Make"), "Tarnwick");
    EXPECT_EQ(tag("Model"), "Fieldcam 7");
    EXPECT_EQ(tag("DateTimeOriginal"), "2023:08:14 06:12:55");
    EXPECT_EQ(tag("XResolution"), "300");
    // The merge must leave the picture alone: all 16-bit samples are compared after the EXIF has
    // gone in.
    EXPECT_EQ(decode(name, "rgb", 16), expected_samples(map, false));

    // Writing over it again replaces it whole.
    writer.write(path_of(name), make_map(7, 3, bgra8));
    EXPECT_EQ(files_in_folder(), QStringList{"exif.tif"});
    EXPECT_EQ(tag("ImageWidth"), "7");
    EXPECT_EQ(tag("Make"), "Tarnwick");
}

TEST_F(ZTiffImageWriterTest, FailuresLeaveTheTargetAsItWas)
{
    ZTiffImageWriter writer(0);
    const QString target = file("target.tif");
    writer.write(path_of(target), make_map(6, 6, bgra8));
    const QByteArray good = read_bytes(target);
    // An empty result here would let the later comparisons pass without a real file behind them.
    ASSERT_FALSE(good.isEmpty());

    struct Case {
        const char* what;
        // The lambdas refer to the writer, target and pixels of this test, so they are run before
        // it ends.
        std::function<void()> write;
        int code;
    };
    // Room for 8 x 8 pixels of four 32-bit samples, 1024 bytes, the largest picture the cases
    // describe.
    std::vector<uint8_t> pixels(8 * 8 * 16);
    const Case cases[] = {
        {"BGRX map", [&] { writer.write(path_of(target), ZGeneralPixelMap(8, 8, bgrx8)); }, 18},
        {"packed16 map", [&] { writer.write(path_of(target), ZGeneralPixelMap(8, 8, packed16)); }, 3},
        {"32-bit samples", [&] { writer.write_pixels(path_of(target), 8, 8, pixels.data(), 4, 32, 128); }, 2},
        {"no rows", [&] { writer.write_pixels(path_of(target), 8, 0, pixels.data(), 4, 8, 32); }, 2},
        {"missing folder", [&] { writer.write(path_of(file("none/x.tif")), make_map(4, 4, bgra8)); }, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.write();
            // Reached when the save wrongly succeeds. It does not leave the loop, so the target
            // and the folder are still checked for that case.
            ADD_FAILURE() << "no exception";
        } catch (const ZImageRWError& e) {
            EXPECT_EQ(e.inq_code(), c.code);
        }
        // The same writer and target go through all the cases, so this is checked after each one,
        // not once at the end.
        EXPECT_EQ(read_bytes(target), good);
        EXPECT_EQ(files_in_folder(), QStringList{"target.tif"});
    }
}

// What is written reads back equal: the profile keeps its bytes through
// save after save, though the file holds one zero byte after it.
TEST_F(ZTiffImageWriterTest, ProfileSurvivesRepeatedSavesUnchanged)
{
    const QByteArray profile = make_icc_profile(0, "Orvenna round trip");
    const ZICC original(ZData(profile.constData(), profile.size()));
    std::shared_ptr<ZImageMetaData> metadata =
        std::make_shared<ZImageMetaData>(nullptr, std::make_shared<ZICC>(original), nullptr);
    const QString name = file("again.tif");
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        // Odd rounds use LZW and even rounds none, so both ways of writing take part in the chain.
        ZTiffImageWriter writer(round % 2);
        writer.set_metadata(metadata);
        writer.write(path_of(name), make_map(5, 4, bgra8));
        ZTiffImageReader reader(path_of(name));
        // What was read becomes the input of the next round. If the reader kept the extra zero
        // byte, the profile would grow with each save, by five bytes after five rounds.
        metadata = reader.inq_metadata();
        ASSERT_TRUE(metadata && metadata->inq_icc());
        // Compared with the first profile rather than the previous round's, so a small drift
        // cannot pass unseen.
        EXPECT_EQ(metadata->inq_icc()->inq_data().to_qbytearray(), profile);
        EXPECT_TRUE(*metadata->inq_icc() == original);
    }
}

// A save whose EXIF merge fails for lack of room has failed: the old file
// stays, nothing is left beside it, and the message says why.
TEST_F(ZTiffImageWriterTest, FailedExifMergeFailsTheSaveAndKeepsTheOldFile)
{
    const QString target = file("photo.tif");
    ZTiffImageWriter plain(0);
    plain.write(path_of(target), make_map(9, 7, bgra8));
    const QByteArray old_bytes = read_bytes(target);

    // The picture without EXIF fits the file size limit; with EXIF it does
    // not, as on a disk that fills up during the merge.
    const ZGeneralPixelMap map = make_map(40, 30, bgra8);
    // The size is measured by a real save, not worked out. The probe must go again, as the folder
    // is later expected to hold photo.tif alone.
    const QString probe = file("probe.tif");
    plain.write(path_of(probe), map);
    const qint64 picture_size = QFileInfo(probe).size();
    ASSERT_TRUE(QFile::remove(probe));

    auto metadata = std::make_shared<ZImageMetaData>(nullptr, nullptr, nullptr, photo_exif());
    ZTiffImageWriter writer(0);
    writer.set_metadata(metadata);
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit limit = old_limit;
    // Sixteen bytes to spare are enough for the bare picture but not for the EXIF, whose three
    // texts alone take 9 + 11 + 20 = 40 bytes with their end marks.
    limit.rlim_cur = rlim_t(picture_size + 16);
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    int code = 0;
    // Kept outside the try block because the exception object is gone once its handler ends.
    std::string detail;
    try {
        writer.write(path_of(target), map);
    } catch (const ZImageRWError& e) {
        code = e.inq_code();
        detail = e.inq_detail().inq_data();
    }
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(code, ZImageRWError::tiff_row_write_failed);
    // The code is the same as for a failed pixel row, so the detail text is what tells a failed
    // merge apart.
    EXPECT_NE(detail.find("EXIF"), std::string::npos) << detail;
    // The expected words come from strerror itself, so the check does not depend on the system's
    // wording for a file that is too large.
    EXPECT_NE(detail.find(std::strerror(EFBIG)), std::string::npos) << detail;
    EXPECT_EQ(read_bytes(target), old_bytes);
    EXPECT_EQ(files_in_folder(), QStringList{"photo.tif"});

    // With room again the same save succeeds, EXIF and all.
    writer.write(path_of(target), map);
    EXPECT_EQ(ZExifData::try_load(path_of(target))->inq_image_ifd()->find(0x010F) != nullptr, true);
}
