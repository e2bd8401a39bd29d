// ZTiffImageReader against TIFFs written by tools no one here wrote:
// ImageMagick's convert encodes pictures the test defines, exiftool adds
// EXIF orientations and IPTC records, tiffcp makes tiled files and libtiff
// itself writes the layouts the tools cannot. Every picture is compared with
// the source pixels and with what ImageMagick decodes from the same file.

#include "tests/imagefiles/support/BoundedRun.h"
#include "tests/imagefiles/support/ImageFileTestSupport.h"

#include "foundation/streams/ZData.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/colour/ZICC.h"
#include "foundation/colour/ZImageBuffer.h"
#include "imagefiles/metadata/ZExifData.h"
#include "imagefiles/readers/ZImageAttrs.h"
#include "imagefiles/metadata/ZImageExtraInformation.h"
#include "imagefiles/metadata/ZImageMetaData.h"
#include "imagefiles/readers/ZImageRWError.h"
#include "imagefiles/readers/ZTiffImageReader.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace imagefile_test;

namespace {

// A picture in file order (top row first), 1 to 4 samples of 8 or 16 bits.
struct Picture {
    int width = 0;
    int height = 0;
    int samples = 0;
    // Besides the range it settles the sample width: above 255 a sample takes two bytes in the PAM
    // helpers and 16 bits in write_strips.
    int maxval = 255;
    // Row by row from the top, with the samples of a pixel side by side. The size is width x
    // height x samples.
    std::vector<int> values;

    // There is no range check. With a width of 13 and 3 samples, at(2, 1, 1) is element (1 * 13 +
    // 2) * 3 + 1 = 46.
    int at(int x, int y, int s) const { return values[(size_t(y) * width + x) * samples + s]; }
};

Picture make_picture(int width, int height, int samples, int maxval)
{
    Picture p{width, height, samples, maxval, {}};
    p.values.resize(size_t(width) * height * samples);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int s = 0; s < samples; ++s) {
                // Distinct in every sample and row, high bytes and low bytes
                // both varying at 16 bits; the top row red, the bottom blue.
                int v = (x * 37 + y * 101 + s * 59) * (maxval > 255 ? 263 : 1) % (maxval + 1);
                // Alpha, sample 3, is left out of the red and blue rules and keeps its formula
                // value, for instance 3 * 59 = 177 at the top left for 8 bits. In a picture of one
                // row the red rule wins, as it is tested first.
                if (samples >= 3 && s < 3 && y == 0)
                    v = s == 0 ? maxval : 0;
                else if (samples >= 3 && s < 3 && y == height - 1)
                    v = s == 2 ? maxval : 0;
                p.values[(size_t(y) * width + x) * samples + s] = v;
            }
    return p;
}

QByteArray encode_pam(const Picture& p)
{
    // Indexed by the number of samples, so the picture must have 1 to 4 of them.
    static const char* const types[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    QByteArray bytes = "P7\nWIDTH " + QByteArray::number(p.width) + "\nHEIGHT "
        + QByteArray::number(p.height) + "\nDEPTH " + QByteArray::number(p.samples) + "\nMAXVAL "
        + QByteArray::number(p.maxval) + "\nTUPLTYPE " + types[p.samples] + "\nENDHDR\n";
    // PAM wants two bytes a sample, high byte first, as soon as the maximum exceeds 255.
    for (int v : p.values) {
        if (p.maxval > 255)
            bytes += char(v >> 8);
        bytes += char(v & 0xFF);
    }
    return bytes;
}

// ImageMagick's PAM output.
Picture decode_pam(const QByteArray& bytes)
{
    Picture p;
    const int end = bytes.indexOf("ENDHDR\n");
    // Output that is not a PAM gives an empty Picture of size 0, so the caller's comparison fails
    // instead of working with garbage.
    if (!bytes.startsWith("P7\n") || end < 0)
        return p;
    // Only the part before ENDHDR is split into lines, because the pixel data may contain newline
    // bytes.
    for (const QByteArray& line : bytes.left(end).split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        // Passes over lines of a single word, such as the P7 at the start.
        if (words.size() < 2)
            continue;
        if (words[0] == "WIDTH")
            p.width = words[1].toInt();
        else if (words[0] == "HEIGHT")
            p.height = words[1].toInt();
        else if (words[0] == "DEPTH")
            p.samples = words[1].toInt();
        else if (words[0] == "MAXVAL")
            p.maxval = words[1].toInt();
    }
    const int wide = p.maxval > 255 ? 2 : 1;
    const size_t n = size_t(p.width) * p.height * p.samples;
    // The pixels start 7 bytes after the place found, the length of "ENDHDR\n".
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData()) + end + 7;
    // Checked before the copy, so that truncated output is never read past its end. Extra bytes at
    // the end are ignored.
    if (size_t(bytes.size() - end - 7) < n * wide)
        return Picture();
    p.values.resize(n);
    for (size_t i = 0; i < n; ++i)
        p.values[i] = wide == 2 ? data[2 * i] << 8 | data[2 * i + 1] : data[i];
    return p;
}

// Sample s of file pixel (x, file row i) as the map holds it: the first scan
// line in the last stored row, red, green, blue turned into blue, green, red.
int map_value(const ZGeneralPixelMap& map, int x, int file_row, int s)
{
    const int y = map.inq_height() - 1 - file_row;
    const int channels = map.inq_n_channels_of_map();
    // Red (0) is found in channel 2, green (1) in channel 1, blue (2) in channel 0, and alpha
    // stays in 3. A grey map has one channel, and s is then ignored.
    const int channel = channels == 1 ? 0 : s < 3 ? 2 - s : 3;
    // The stride is in bytes, so it is applied to a byte pointer; the cast to 16-bit samples comes
    // after the row has been found.
    const uint8_t* row = map.inq_data() + int64_t(y) * map.inq_row_stride();
    if (map.inq_bytes_per_channel() == 2)
        return reinterpret_cast<const uint16_t*>(row)[x * channels + channel];
    return row[x * channels + channel];
}

// Compares every pixel; the alpha of a three-sample picture must be at its
// maximum. Reports the first difference.
::testing::AssertionResult map_matches(const ZGeneralPixelMap& map, const Picture& p)
{
    // The size comes first, since the loops below take their bounds from the picture and index the
    // map with them.
    if (map.inq_width() != p.width || map.inq_height() != p.height)
        return ::testing::AssertionFailure() << "size " << map.inq_width() << "x" << map.inq_height();
    for (int i = 0; i < p.height; ++i)
        for (int x = 0; x < p.width; ++x) {
            // Only the samples that the picture has are compared: for grey that is the one
            // channel, and for RGB the alpha gets its own check below.
            for (int s = 0; s < p.samples; ++s)
                if (map_value(map, x, i, s) != p.at(x, i, s))
                    return ::testing::AssertionFailure()
                        << "pixel " << x << "," << i << " sample " << s << ": "
                        << map_value(map, x, i, s) << " != " << p.at(x, i, s);
            if (p.samples == 3 && map_value(map, x, i, 3) != p.maxval)
                return ::testing::AssertionFailure() << "alpha at " << x << "," << i;
        }
    return ::testing::AssertionSuccess();
}

// The fixture holds the temporary directory and the ways to make and decode files in it. It
// requires no tools itself: tests that need them ask with REQUIRE_TOOL, so the tests that write
// through libtiff or byte by byte run on any machine.
class ZTiffImageReaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString file(const QString& name) const { return dir.filePath(name); }
    // toStdString gives UTF-8, so names outside ASCII reach ZFilePath unharmed.
    static ZFilePath zpath(const QString& path) { return ZFilePath::from_native_path(path.toStdString()); }

    // convert source.pam [options] out.tif; false (with a message) on failure.
    ::testing::AssertionResult convert_to_tiff(const Picture& p, const QStringList& options,
                                               const QString& out)
    {
        // Every call writes the same source file, so it holds only the picture converted last.
        const QString source = file("source.pam");
        write_bytes(source, encode_pam(p));
        // The options stand between the input and the output, where convert applies them to the
        // picture already loaded and to how it is written.
        const ToolResult r = run_tool("convert", QStringList{source} + options + QStringList{out});
        if (!r.ok())
            return ::testing::AssertionFailure() << "convert failed: " << r.err.toStdString();
        return ::testing::AssertionSuccess();
    }

    Picture decode_with_convert(const QString& tiff, int maxval)
    {
        const ToolResult r = run_tool("convert", {tiff, "-depth", maxval > 255 ? "16" : "8", "pam:-"});
        // When the tool fails an empty Picture is returned, which cannot equal a real source.
        return r.ok() ? decode_pam(r.out) : Picture();
    }

    static int error_code(const std::function<void()>& action, ZString* detail = nullptr)
    {
        // Returns the code of the reader's exception, or 0 when the action ends without one.
        // Exceptions of other types are not caught and fail the test. The detail is written only
        // when an exception was caught and the caller gave a place for it.
        try {
            action();
        } catch (const ZImageRWError& e) {
            if (detail)
                *detail = e.inq_detail();
            return e.inq_code();
        }
        return 0;
    }

    QTemporaryDir dir;
};

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test's body; in
// a helper it would leave only the helper. The caller supplies the closing semicolon.
#define REQUIRE_TOOL(name)                                                                   \
    if (!has_tool(name))                                                                     \
    GTEST_SKIP() << name << " is not installed"

// A minimal uncompressed single-strip TIFF, little-endian, holding exactly
// the tags given (tag, type, count, inline value) plus StripOffsets; tags
// must come sorted.
struct RawTag {
    // The four fields follow the 12-byte directory entry of TIFF. Of the types used here, 3 is a
    // 16-bit SHORT, 4 a 32-bit LONG and 7 undefined bytes.
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    // Written into the entry as it stands. Two SHORTs fit in it together: 0x00080008 with a count
    // of 2 means 8 and 8. For data that do not fit in four bytes it is an offset into the file.
    uint32_t value;
};

QByteArray build_raw_tiff(std::vector<RawTag> tags, const QByteArray& pixels)
{
    // StripOffsets with a value of 0 as a placeholder. The real offset depends on the number of
    // tags and is put in when the entries are written.
    tags.push_back({273, 4, 1, 0});
    // TIFF requires ascending tags, and the one just added must be moved to its place. The vector
    // is the function's own copy, so the caller's table stays as it was.
    std::sort(tags.begin(), tags.end(), [](const RawTag& a, const RawTag& b) { return a.tag < b.tag; });
    // II announces little-endian order and the asterisk is the number 42. The length is given
    // because the last byte is zero.
    QByteArray bytes("II*\0", 4);
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes += char(v >> (8 * i));
    };
    auto put16 = [&](uint16_t v) {
        bytes += char(v & 0xFF);
        bytes += char(v >> 8);
    };
    // The directory follows directly after the 8-byte header.
    put32(8);
    // Header, entry count, 12 bytes an entry and the 4-byte link to a next directory. Six tags
    // from the caller make seven entries, and the pixels then start at 8 + 2 + 84 + 4 = 98.
    const uint32_t data_offset = 8 + 2 + 12 * uint32_t(tags.size()) + 4;
    put16(uint16_t(tags.size()));
    for (const RawTag& t : tags) {
        put16(t.tag);
        put16(t.type);
        put32(t.count);
        // SHORT values fill the field from its start, so the low half is written first and is the
        // first of a pair.
        if (t.type == 3)
            put16(uint16_t(t.value & 0xFFFF)), put16(uint16_t(t.value >> 16));
        else
            put32(t.tag == 273 ? data_offset : t.value);
    }
    // An offset of zero says that no other directory follows. The pixels must come right after it,
    // as data_offset counts on that.
    put32(0);
    return bytes + pixels;
}

// Writes a one-strip TIFF through libtiff with the layout given.
bool write_with_libtiff(const QString& path, int width, int height, int samples, int bits,
                        int photometric, const std::vector<uint8_t>& data,
                        const std::function<void(TIFF*)>& extra = {})
{
    TIFF* tif = TIFFOpen(path.toUtf8().constData(), "w");
    if (!tif)
        return false;
    // TIFFSetField takes variable arguments and cannot convert them, so each value is cast to the
    // type that its tag expects.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(photometric));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    // As many rows a strip as the picture has, which puts it all into one strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    // Extra tags are set before the first scan line, because libtiff fixes the layout once pixel
    // data are written.
    if (extra)
        extra(tif);
    // The bytes of one row with no padding; data must hold this many for each row.
    const size_t row = size_t(width) * samples * bits / 8;
    // After the first failed line the && keeps the others from being written, but the file is
    // still closed below.
    bool ok = true;
    for (int y = 0; y < height; ++y)
        ok = ok && TIFFWriteScanline(tif, const_cast<uint8_t*>(data.data() + row * y), uint32_t(y), 0) >= 0;
    // Closing also writes the directory, so the file can be read only after this.
    TIFFClose(tif);
    return ok;
}

}  // namespace

// The layouts the readers meet: 8 and 16 bits, grey, RGB and RGBA, in one
// plane or separate planes, raw and compressed.
TEST_F(ZTiffImageReaderTest, ReadsToolWrittenLayoutsPixelForPixel)
{
    REQUIRE_TOOL("convert");
    struct Case {
        int samples;
        int bits;
        bool planar;
        const char* compression;
    };
    // Twelve rows, one for each combination of 1, 3 or 4 samples, 8 or 16 bits and contiguous or
    // separate planes. The compressions are spread over them and not multiplied in.
    const Case cases[] = {
        {1, 8, false, "None"},  {1, 16, false, "LZW"}, {1, 8, true, "Zip"},   {1, 16, true, "None"},
        {3, 8, false, "LZW"},   {3, 16, false, "None"}, {3, 8, true, "None"}, {3, 16, true, "Zip"},
        {4, 8, false, "Zip"},   {4, 16, false, "LZW"},  {4, 8, true, "LZW"},  {4, 16, true, "None"},
    };
    // Indexed by the number of samples. The entries for 0 and 2 are empty, as no case has those
    // counts.
    const char* const types[] = {"", "Grayscale", "", "TrueColor", "TrueColorAlpha"};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples << " samples, " << c.bits << " bits, "
                                        << (c.planar ? "planar, " : "contiguous, ") << c.compression);
        const Picture source = make_picture(13, 7, c.samples, c.bits == 16 ? 65535 : 255);
        const QString tiff = file("layout.tif");
        ASSERT_TRUE(convert_to_tiff(source,
                                    {"-depth", QString::number(c.bits), "-type", types[c.samples],
                                     "-interlace", c.planar ? "plane" : "none", "-compress",
                                     c.compression},
                                    tiff));
        const Picture decoded = decode_with_convert(tiff, source.maxval);
        // Settles first that the file holds the source picture, so that a difference found later
        // belongs to the reader and not to the tool.
        ASSERT_EQ(decoded.values, source.values) << "ImageMagick does not read back its own file";

        ZTiffImageReader reader(zpath(tiff));
        const auto attrs = reader.inq_attributes();
        ASSERT_TRUE(attrs);
        EXPECT_EQ(attrs->width, 13);
        EXPECT_EQ(attrs->height, 7);
        EXPECT_EQ(attrs->channels, c.samples);
        EXPECT_EQ(attrs->bits_per_sample, c.bits);
        EXPECT_EQ(attrs->orientation, 1);

        std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
        ASSERT_TRUE(map);
        // Grey maps are type 0 at 8 bits and 1 at 16, colour maps 3 and 4. Files with three
        // samples give a colour map too, with alpha added.
        const int expected_type = c.samples > 2 ? (c.bits == 16 ? 4 : 3) : (c.bits == 16 ? 1 : 0);
        EXPECT_EQ(map->inq_pixel_type(), expected_type);
        EXPECT_TRUE(map_matches(*map, decoded));

        // Rows one at a time give the same pixels; separate planes of more
        // than one sample are left to the whole read, untouched.
        CollectingTarget rows;
        const bool streamed = reader.stream_rows(0, 0, rows);
        // With a single sample a separate plane has the same layout as contiguous data, so such a
        // file can still be streamed.
        EXPECT_EQ(streamed, !c.planar || c.samples == 1);
        if (streamed)
            EXPECT_TRUE(rows.matches(*map));
        else
            EXPECT_EQ(rows.pixel_type, -1) << "the target heard nothing";

        if (c.bits == 8) {
            ZImageBuffer buffer = reader.read_image8(0, 0);
            ASSERT_FALSE(buffer.is_empty());
            EXPECT_EQ(buffer.is_colour(), c.samples > 2);
            // The buffer is wrapped in a map so that the same comparison, including row order,
            // applies to it.
            EXPECT_TRUE(map_matches(ZGeneralPixelMap(buffer), decoded));
        } else {
            // At 16 bits the buffer is refused with an error and not filled with reduced samples.
            EXPECT_EQ(error_code([&] { reader.read_image8(0, 0); }),
                      ZImageRWError::tiff_bits_per_sample);
        }
    }
}

namespace {

// Writes the picture through libtiff with the strips, compression and byte
// order given ('l' or 'b').
bool write_strips(const QString& path, const Picture& p, int rows_per_strip, uint16_t compression, char byte_order)
{
    // libtiff reads the byte order from the mode string: wl writes little-endian, wb big-endian.
    // The zero ends the string.
    const char mode[3] = {'w', byte_order, 0};
    TIFF* tif = TIFFOpen(path.toUtf8().constData(), mode);
    if (!tif)
        return false;
    const int bits = p.maxval > 255 ? 16 : 8;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(p.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(p.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(p.samples));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(p.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(rows_per_strip));
    // The fourth sample is declared as alpha that is not multiplied into the colours. RGB itself
    // accounts for only three.
    if (p.samples == 4) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extra);
    }
    const size_t line_values = size_t(p.width) * p.samples;
    // Both buffers are filled for every line and the one that fits the depth is passed on. At 16
    // bits the narrow one holds cut values that nobody reads.
    std::vector<uint8_t> narrow(line_values);
    std::vector<uint16_t> wide(line_values);
    bool ok = true;
    for (int y = 0; y < p.height && ok; ++y) {
        for (size_t i = 0; i < line_values; ++i) {
            narrow[i] = uint8_t(p.values[y * line_values + i]);
            wide[i] = uint16_t(p.values[y * line_values + i]);
        }
        // The 16-bit samples are handed over in host order; libtiff swaps them when the file's
        // order is the other one.
        void* line = bits == 16 ? static_cast<void*>(wide.data()) : static_cast<void*>(narrow.data());
        ok = TIFFWriteScanline(tif, line, uint32_t(y), 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

}  // namespace

// Whatever the strips hold (one row, several with a short last one, all of
// them, or more than the reader keeps in memory at once), compressed or not,
// in either byte order, the pixels are the file's.
TEST_F(ZTiffImageReaderTest, EveryStripLayoutGivesTheSamePixels)
{
    struct Case {
        int width;
        int height;
        int samples;
        int bits;
        int rows_per_strip;
        uint16_t compression;
        char byte_order;
    };
    std::vector<Case> cases;
    // These loops give 3 x 2 x 3 x 2 x 2 = 72 cases. The 7 rows fall into seven strips of one,
    // into strips of 3, 3 and 1, or into a single strip.
    for (int samples : {1, 3, 4})
        for (int bits : {8, 16})
            for (int rows_per_strip : {1, 3, 7})
                for (uint16_t compression : {uint16_t(COMPRESSION_NONE), uint16_t(COMPRESSION_LZW)})
                    for (char byte_order : {'l', 'b'})
                        cases.push_back({13, 7, samples, bits, rows_per_strip, compression, byte_order});
    // Pictures one to three pixels wide, where colour rows end at once.
    for (int width : {1, 2, 3})
        for (int bits : {8, 16})
            cases.push_back({width, 5, 3, bits, 2, COMPRESSION_NONE, 'l'});
    // One strip of more than 4 MB, compressed and not: read a scan line at
    // a time.
    cases.push_back({1100, 700, 3, 16, 700, COMPRESSION_LZW, 'b'});
    // The strip holds 1100 x 700 x 3 x 2 = 4620000 bytes, above the 4194304 of 4 MB.
    cases.push_back({1100, 700, 3, 16, 700, COMPRESSION_NONE, 'l'});

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", " << c.samples << " samples of "
                                        << c.bits << " bits, " << c.rows_per_strip << " rows a strip, compression "
                                        << c.compression << ", byte order " << c.byte_order);
        const Picture source = make_picture(c.width, c.height, c.samples, c.bits == 16 ? 65535 : 255);
        const QString tiff = file("strips.tif");
        ASSERT_TRUE(write_strips(tiff, source, c.rows_per_strip, c.compression, c.byte_order));
        ZTiffImageReader reader(zpath(tiff));
        std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
        ASSERT_TRUE(map);
        // The source is the reference here, so this test needs no outside tool.
        EXPECT_TRUE(map_matches(*map, source));
        CollectingTarget rows;
        // An ASSERT on the result: every one of these contiguous files must be streamed, whatever
        // its strips, and by a reader that has already read the whole picture.
        ASSERT_TRUE(reader.stream_rows(0, 0, rows));
        EXPECT_TRUE(rows.matches(*map));
    }
}

// The rows stay in file order (first scan line in the last stored row) and
// the EXIF orientation is reported, not applied.
TEST_F(ZTiffImageReaderTest, KeepsFileRowOrderAndReportsOrientation)
{
    REQUIRE_TOOL("convert");
    REQUIRE_TOOL("exiftool");
    // Orientation 6 asks a viewer to turn the picture by a quarter, which would make 6 x 4 into 4
    // x 6. The size checks below would then fail if the reader applied it.
    for (int orientation : {1, 6}) {
        SCOPED_TRACE(orientation);
        const Picture source = make_picture(6, 4, 3, 255);  // red top row, blue bottom row
        const QString tiff = file(QString("orient%1.tif").arg(orientation));
        ASSERT_TRUE(convert_to_tiff(source, {"-depth", "8"}, tiff));
        // With -n exiftool takes the orientation as a number instead of as words, and
        // -overwrite_original changes the file in place without keeping a backup.
        const ToolResult r = run_tool("exiftool", {"-n", "-overwrite_original",
                                                   QString("-Orientation=%1").arg(orientation), tiff});
        ASSERT_TRUE(r.ok()) << r.err.toStdString();

        ZTiffImageReader reader(zpath(tiff));
        std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
        ASSERT_TRUE(map);
        EXPECT_EQ(reader.inq_attributes()->orientation, orientation);
        ASSERT_EQ(map->inq_width(), 6);
        ASSERT_EQ(map->inq_height(), 4);
        // Row 3 is the last of the four stored rows and holds the file's first scan line, the red
        // one.
        const uint8_t* last = map->inq_data() + 3 * map->inq_row_stride();
        const uint8_t* first = map->inq_data();
        for (int x = 0; x < 6; ++x) {
            EXPECT_EQ(last[4 * x + 2], 255) << "red in the last stored row";
            EXPECT_EQ(last[4 * x + 0], 0);
            EXPECT_EQ(first[4 * x + 0], 255) << "blue in stored row 0";
            EXPECT_EQ(first[4 * x + 2], 0);
        }
        // The orientation is also read by a separate path, straight from the file, and both must
        // agree.
        EXPECT_EQ(ZExifData::try_load(zpath(tiff))->inq_orientation(), orientation);
    }
}

TEST_F(ZTiffImageReaderTest, DeliversProfileResolutionAndIptc)
{
    REQUIRE_TOOL("convert");
    REQUIRE_TOOL("exiftool");
    const QByteArray profile = make_icc_profile(0, "Orvenna test RGB");
    write_bytes(file("test.icc"), profile);
    const QString tiff = file("meta.tif");
    // The two densities differ, so exchanged axes would be noticed.
    ASSERT_TRUE(convert_to_tiff(make_picture(5, 5, 3, 255),
                                {"-profile", file("test.icc"), "-density", "300x150", "-units",
                                 "PixelsPerCentimeter"},
                                tiff));
    // The keyword is added after convert has finished, to the same file, so the profile and
    // resolution checked below must also have survived this rewriting.
    ToolResult r = run_tool("exiftool", {"-overwrite_original", "-IPTC:Keywords=meadow", tiff});
    ASSERT_TRUE(r.ok()) << r.err.toStdString();

    ZTiffImageReader reader(zpath(tiff));
    const std::shared_ptr<ZImageMetaData> metadata = reader.inq_metadata();
    ASSERT_TRUE(metadata);
    ASSERT_TRUE(metadata->inq_icc());
    EXPECT_EQ(metadata->inq_icc()->inq_data().to_qbytearray(), profile);
    ASSERT_TRUE(metadata->inq_resolution());
    EXPECT_EQ(metadata->inq_resolution()->inq_unit(), ZImageExtraInformation::unit_centimetre);
    // Resolutions are stored as fractions in the file, hence the small tolerance.
    EXPECT_NEAR(metadata->inq_resolution()->inq_horizontal_resolution(), 300.0, 1e-3);
    EXPECT_NEAR(metadata->inq_resolution()->inq_vertical_resolution(), 150.0, 1e-3);
    ASSERT_TRUE(metadata->inq_iptc());
    const QByteArray iptc = metadata->inq_iptc()->to_qbytearray();
    // An IPTC dataset starts with the marker 0x1C and its record number, here 2. Dataset 25 of
    // that record, checked next, holds a keyword.
    EXPECT_TRUE(iptc.startsWith("\x1C\x02")) << iptc.toHex().toStdString();
    EXPECT_TRUE(iptc.contains(iptc_record(25, "meadow"))) << iptc.toHex().toStdString();
    // EXIF does not come with this metadata, although exiftool and ZExifData work on the same kind
    // of file.
    EXPECT_EQ(metadata->inq_exif(), nullptr);
}

TEST_F(ZTiffImageReaderTest, ResolutionUnitDefaultsToInchAndAbsentResolutionGivesNone)
{
    const std::vector<uint8_t> grey(4 * 2, 7);
    const QString with_unitless = file("unitless.tif");
    // Only the two resolutions are set and no unit. TIFF defines the inch as the unit in that
    // case.
    ASSERT_TRUE(write_with_libtiff(with_unitless, 4, 2, 1, 8, PHOTOMETRIC_MINISBLACK, grey, [](TIFF* t) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 72.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 96.0f);
    }));
    ZTiffImageReader reader(zpath(with_unitless));
    ASSERT_TRUE(reader.inq_metadata()->inq_resolution());
    EXPECT_EQ(reader.inq_metadata()->inq_resolution()->inq_unit(), ZImageExtraInformation::unit_inch);
    // 96 and not 72 shows that the vertical value was read from its own tag.
    EXPECT_DOUBLE_EQ(reader.inq_metadata()->inq_resolution()->inq_vertical_resolution(), 96.0);

    const QString without = file("nores.tif");
    ASSERT_TRUE(write_with_libtiff(without, 4, 2, 1, 8, PHOTOMETRIC_MINISBLACK, grey));
    ZTiffImageReader plain(zpath(without));
    // The metadata object is there, and each absent part is a null pointer.
    EXPECT_EQ(plain.inq_metadata()->inq_resolution(), nullptr);
    EXPECT_EQ(plain.inq_metadata()->inq_icc(), nullptr);
    EXPECT_EQ(plain.inq_metadata()->inq_iptc(), nullptr);
}

TEST_F(ZTiffImageReaderTest, InvertsWhiteIsZero)
{
    const std::vector<uint8_t> grey8 = {0, 1, 128, 255, 17, 200};
    ASSERT_TRUE(write_with_libtiff(file("miw8.tif"), 3, 2, 1, 8, PHOTOMETRIC_MINISWHITE, grey8));
    ZTiffImageReader reader8(zpath(file("miw8.tif")));
    std::unique_ptr<ZGeneralPixelMap> map8 = reader8.read_pixel_map(0, 0);
    ASSERT_TRUE(map8);
    // The index is split into column i % 3 and file row i / 3; each sample v must arrive as 255 -
    // v, so 17 becomes 238.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(map_value(*map8, i % 3, i / 3, 0), 255 - grey8[size_t(i)]);
    ZImageBuffer buffer = reader8.read_image8(0, 0);
    // With two rows, stored row 1 is the top scan line, whose first sample 0 means white in this
    // model.
    EXPECT_EQ(buffer.inq_row(1)[0], 255);  // file row 0, sample 0

    std::vector<uint8_t> grey16(4);
    const uint16_t values16[2] = {0, 1000};
    // The samples are copied in host order, which is also the order libtiff expects when it writes
    // them.
    std::memcpy(grey16.data(), values16, 4);
    ASSERT_TRUE(write_with_libtiff(file("miw16.tif"), 2, 1, 1, 16, PHOTOMETRIC_MINISWHITE, grey16));
    ZTiffImageReader reader16(zpath(file("miw16.tif")));
    std::unique_ptr<ZGeneralPixelMap> map16 = reader16.read_pixel_map(0, 0);
    ASSERT_TRUE(map16);
    EXPECT_EQ(map_value(*map16, 0, 0, 0), 65535);
    // 65535 - 1000: the inversion uses the full 16-bit range.
    EXPECT_EQ(map_value(*map16, 1, 0, 0), 64535);

    // Rows read one at a time are turned around too.
    for (const auto& [reader, map] : {std::make_pair(&reader8, map8.get()), std::make_pair(&reader16, map16.get())}) {
        // A new target for each reader, since the rows collected from the 8-bit file must not mix
        // with those of the 16-bit one.
        CollectingTarget rows;
        ASSERT_TRUE(reader->stream_rows(0, 0, rows));
        EXPECT_TRUE(rows.matches(*map));
    }
}

namespace {

uint16_t photometric_of(const QString& path)
{
    // A value that no case expects, returned when the file cannot be opened, so the comparison in
    // the test fails.
    uint16_t photometric = 0xFFFF;
    if (TIFF* tif = TIFFOpen(path.toUtf8().constData(), "r")) {
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFClose(tif);
    }
    return photometric;
}

uint16_t bits_of(const QString& path)
{
    // Stays 0 when the file cannot be opened, and no case asks for 0.
    uint16_t bits = 0;
    if (TIFF* tif = TIFFOpen(path.toUtf8().constData(), "r")) {
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFClose(tif);
    }
    return bits;
}

// The largest difference between the map's colours and the picture's red,
// green and blue; -1 for another size or an alpha below the maximum.
int colour_difference(const ZGeneralPixelMap& map, const Picture& p)
{
    // A grey map is turned away here too, because the loop below needs three colours and an alpha.
    if (map.inq_width() != p.width || map.inq_height() != p.height || map.inq_n_channels_of_map() != 4)
        return -1;
    const int maximum = map.inq_bytes_per_channel() == 2 ? 65535 : 255;
    int worst = 0;
    for (int i = 0; i < p.height; ++i)
        for (int x = 0; x < p.width; ++x) {
            if (map_value(map, x, i, 3) != maximum)
                return -1;
            // The largest single error is kept, not an average, so one wrong pixel is enough to
            // exceed the tolerance.
            for (int s = 0; s < 3; ++s)
                worst = std::max(worst, std::abs(map_value(map, x, i, s) - p.at(x, i, s)));
        }
    return worst;
}

// Sound YCbCr samples of an RGB picture (8 bits, the usual coefficients,
// full range), subsampled h x v, packed in data units as the format wants.
std::vector<uint8_t> ycbcr_units(const Picture& p, int h, int v)
{
    // The divisors follow from the weights: 1.772 is 2 x (1 - 0.114) and 1.402 is 2 x (1 - 0.299),
    // which brings both colour differences into -127.5 to 127.5 around 128.
    auto ycc = [&](int x, int y, int c) {
        const double r = p.at(x, y, 0), g = p.at(x, y, 1), b = p.at(x, y, 2);
        const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
        const double value = c == 0 ? luma : c == 1 ? 128 + (b - luma) / 1.772 : 128 + (r - luma) / 1.402;
        // The clamp is needed at the ends. Pure red has a luma of 76.245 and a Cr of 128 + 178.755
        // / 1.402 = 255.5, which may round to 256 and would wrap to 0 in a byte.
        return uint8_t(std::clamp(std::lround(value), 0L, 255L));
    };
    std::vector<uint8_t> units;
    // Each unit holds h x v luma samples followed by one Cb and one Cr, six bytes for 2 x 2. Width
    // and height must be multiples of h and v, since at() does not check its range.
    for (int y0 = 0; y0 < p.height; y0 += v)
        for (int x0 = 0; x0 < p.width; x0 += h) {
            double cb = 0, cr = 0;
            for (int dy = 0; dy < v; ++dy)
                for (int dx = 0; dx < h; ++dx) {
                    units.push_back(ycc(x0 + dx, y0 + dy, 0));
                    cb += ycc(x0 + dx, y0 + dy, 1);
                    cr += ycc(x0 + dx, y0 + dy, 2);
                }
            // The chroma of a unit is the mean over its pixels, so a unit that spans differently
            // coloured rows mixes them.
            units.push_back(uint8_t(std::lround(cb / (h * v))));
            units.push_back(uint8_t(std::lround(cr / (h * v))));
        }
    return units;
}

bool write_ycbcr(const QString& path, const Picture& p, int h, int v)
{
    TIFF* tif = TIFFOpen(path.toUtf8().constData(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(p.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(p.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_YCBCR));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    // This tag takes two values in one call, horizontal first. They must agree with the way
    // ycbcr_units packs the data.
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, uint16_t(h), uint16_t(v));
    // Pairs of black and white for Y, Cb and Cr. They state the full range in which ycbcr_units
    // computes its samples.
    const float reference[6] = {0, 255, 128, 255, 128, 255};
    TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, reference);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(p.height));
    std::vector<uint8_t> units = ycbcr_units(p, h, v);
    // The packed units are written as the whole of strip 0 in one call, because with subsampling
    // they no longer correspond to single scan lines.
    const bool ok = TIFFWriteEncodedStrip(tif, 0, units.data(), tmsize_t(units.size())) >= 0;
    TIFFClose(tif);
    return ok;
}

}  // namespace

// Palette, CMYK and YCbCr files come out as RGB in the colours ImageMagick
// reports for the same file, whichever tool or layout made them; the red top
// row stays red.
TEST_F(ZTiffImageReaderTest, ColourModelsArriveInTheColoursImageMagickReports)
{
    REQUIRE_TOOL("convert");
    REQUIRE_TOOL("tiffcp");
    REQUIRE_TOOL("tiff2rgba");
    struct Case {
        const char* name;
        int width;  // a few pixels have few colours: a 4-bit palette
        int maxval;
        // Writes the picture to the path in the colour model of the case and tells whether that
        // worked.
        std::function<bool(const Picture&, const QString&)> make;
        uint16_t photometric;
        // In steps of 8 bits; for 16-bit cases it is scaled up where it is used.
        int tolerance;
        int file_bits = 0;  // checked when not 0
        // ImageMagick 6.9 misreads uncompressed subsampled YCbCr; libtiff's
        // own tiff2rgba is the reference there.
        bool libtiff_reference = false;
    };
    // The options are captured by value, since the functions are kept in the table after this call
    // has returned. The conversion to bool drops the message of the assertion result.
    auto converted = [this](QStringList options) {
        return [this, options](const Picture& p, const QString& out) {
            return bool(convert_to_tiff(p, options, out));
        };
    };
    // Two steps: convert makes an RGB file and tiffcp recompresses it as JPEG in strips of 16
    // rows. That the outcome is YCbCr is checked below and not assumed.
    auto tiffcp_jpeg = [this](QStringList interlace) {
        return [this, interlace](const Picture& p, const QString& out) {
            const QString rgb = file("rgb.tif");
            return convert_to_tiff(p, QStringList{"-depth", "8"} + interlace, rgb)
                && run_tool("tiffcp", {"-c", "jpeg:95", "-r", "16", rgb, out}).ok();
        };
    };
    // The palette cases allow no difference, because their colours fit the map. With the bands
    // made below, a picture 2 wide has at most red, blue and 4 x 2 others, 10 colours for 16
    // entries, and one 20 wide at most 82 for 256.
    const Case cases[] = {
        {"palette, 8 bits", 20, 255, converted({"-type", "Palette", "-depth", "8"}), PHOTOMETRIC_PALETTE, 0},
        {"palette, 4 bits", 2, 255, converted({"-type", "Palette"}), PHOTOMETRIC_PALETTE, 0, 4},
        {"palette, 8 bits, Zip", 20, 255, converted({"-type", "Palette", "-compress", "Zip"}), PHOTOMETRIC_PALETTE, 0},
        {"CMYK, 8 bits", 20, 255, converted({"-colorspace", "CMYK", "-depth", "8"}), PHOTOMETRIC_SEPARATED, 1},
        {"CMYK, 16 bits", 20, 65535, converted({"-colorspace", "CMYK", "-depth", "16"}), PHOTOMETRIC_SEPARATED, 1},
        {"CMYK, 8 bits, planes", 20, 255, converted({"-colorspace", "CMYK", "-depth", "8", "-interlace", "plane"}),
         PHOTOMETRIC_SEPARATED, 1},
        {"YCbCr JPEG", 20, 255, tiffcp_jpeg({}), PHOTOMETRIC_YCBCR, 2},
        {"YCbCr 1x1", 20, 255, [](const Picture& p, const QString& out) { return write_ycbcr(out, p, 1, 1); },
         PHOTOMETRIC_YCBCR, 1},
        {"YCbCr 2x2", 20, 255, [](const Picture& p, const QString& out) { return write_ycbcr(out, p, 2, 2); },
         PHOTOMETRIC_YCBCR, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bands of two rows, so that subsampled colour keeps them clean.
        Picture source = make_picture(c.width, 8, 3, c.maxval);
        // Row 1 becomes a copy of the red row 0 and row 6 of the blue row 7. A 2 x 2 chroma unit
        // at the top or bottom then covers one colour only.
        for (int x = 0; x < c.width; ++x)
            for (int s = 0; s < 3; ++s) {
                source.values[(size_t(1) * c.width + x) * 3 + s] = source.at(x, 0, s);
                source.values[(size_t(6) * c.width + x) * 3 + s] = source.at(x, 7, s);
            }
        const QString tiff = file("model.tif");
        // Without this a maker that wrote nothing could leave the file of the previous case to be
        // tested again.
        QFile::remove(tiff);
        ASSERT_TRUE(c.make(source, tiff));
        // A tool may choose another model by itself, and the case would then pass without testing
        // what it names.
        ASSERT_EQ(photometric_of(tiff), c.photometric) << "the tool did not write the colour model";
        if (c.file_bits)
            ASSERT_EQ(bits_of(tiff), c.file_bits);
        QString reference = tiff;
        if (c.libtiff_reference) {
            reference = file("reference.tif");
            const ToolResult rgba = run_tool("tiff2rgba", {tiff, reference});
            ASSERT_TRUE(rgba.ok()) << rgba.err.toStdString();
        }
        // Turning alpha off makes the output three samples wide, as colour_difference expects and
        // the assertion below confirms.
        const ToolResult r = run_tool("convert", {reference, "-colorspace", "sRGB", "-alpha", "off", "-depth",
                                                  c.maxval > 255 ? "16" : "8", "pam:-"});
        ASSERT_TRUE(r.ok()) << r.err.toStdString();
        const Picture reported = decode_pam(r.out);
        ASSERT_EQ(reported.samples, 3);

        ZTiffImageReader reader(zpath(tiff));
        EXPECT_EQ(reader.inq_attributes()->channels, 3);
        std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
        ASSERT_TRUE(map);
        EXPECT_EQ(map->inq_pixel_type(), c.maxval > 255 ? 4 : 3);
        const int difference = colour_difference(*map, reported);
        // Rules out the -1 for a wrong size or alpha, which would otherwise pass the upper limit
        // in the next line.
        EXPECT_GE(difference, 0);
        // One 8-bit step is 65535 / 255 = 257 at 16 bits.
        EXPECT_LE(difference, c.tolerance * (c.maxval > 255 ? 257 : 1));
        for (int x = 0; x < c.width; ++x) {
            // A check that does not depend on the reference tool: at 8 bits red must exceed 204
            // and blue stay below 51 in the top row, and the bottom row must have blue above 204.
            EXPECT_GT(map_value(*map, x, 0, 0), c.maxval * 8 / 10) << "red on top at " << x;
            EXPECT_LT(map_value(*map, x, 0, 2), c.maxval * 2 / 10);
            EXPECT_GT(map_value(*map, x, 7, 2), c.maxval * 8 / 10) << "blue at the bottom at " << x;
        }
        if (c.maxval == 255) {
            ZImageBuffer buffer = reader.read_image8(0, 0);
            ASSERT_FALSE(buffer.is_empty());
            // The buffer must be exactly as far from the reference as the map, so the two ways of
            // reading cannot convert differently.
            EXPECT_EQ(colour_difference(ZGeneralPixelMap(buffer), reported), difference);
        }
    }
}

// Colour maps of 16 bits, the 8-bit maps of old writers, and 16-bit
// indices.
TEST_F(ZTiffImageReaderTest, PaletteMapsOfEveryWidth)
{
    struct Case {
        const char* name;
        int bits;
        bool old_map;
        std::vector<int> expected;  // blue, green, red, alpha of index 1 (8 bits) or 300 (16)
    };
    const Case cases[] = {
        {"16-bit map", 8, false, {0, 128, 255, 255}},
        {"old 8-bit map", 8, true, {0, 128, 255, 255}},
        {"16-bit indices", 16, false, {65535, 40000, 1000, 65535}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A TIFF colour map has one entry for every possible index: 256 at 8 bits and 65536 at 16.
        const size_t entries = size_t(1) << c.bits;
        std::vector<uint16_t> red(entries, 0), green(entries, 0), blue(entries, 0);
        // Index 300 does not fit in a byte; cut to 8 bits it would be 44, a black entry, and the
        // comparison would fail.
        const size_t used = c.bits == 16 ? 300 : 1;
        // The two 8-bit cases describe the same colour: 32896 is 128 x 257, so the full 16-bit map
        // and the old map, whose values all stay below 256, must both give 255, 128, 0. With
        // 16-bit indices the entries are expected unchanged.
        if (c.bits == 16)
            red[used] = 1000, green[used] = 40000, blue[used] = 65535;
        else if (c.old_map)
            red[used] = 255, green[used] = 128, blue[used] = 0;
        else
            red[used] = 65535, green[used] = 32896, blue[used] = 0;
        // Two pixels of one sample: 2 bytes at 8 bits, 4 at 16. The first pixel keeps index 0.
        std::vector<uint8_t> indices(2 * c.bits / 8, 0);
        if (c.bits == 16)
            std::memcpy(indices.data() + 2, &used, 2);  // little-endian host
        else
            indices[1] = uint8_t(used);
        ASSERT_TRUE(write_with_libtiff(file("palette.tif"), 2, 1, 1, c.bits, PHOTOMETRIC_PALETTE, indices,
                                       [&](TIFF* t) {
                                           TIFFSetField(t, TIFFTAG_COLORMAP, red.data(), green.data(),
                                                        blue.data());
                                       }));
        ZTiffImageReader reader(zpath(file("palette.tif")));
        std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
        ASSERT_TRUE(map);
        ASSERT_EQ(map->inq_pixel_type(), c.bits == 16 ? 4 : 3);
        std::vector<int> pixel;
        // map_value counts red as 0, so this order lists the pixel as blue, green, red, alpha,
        // like the expected values.
        for (int s : {2, 1, 0, 3})
            pixel.push_back(map_value(*map, 1, 0, s));
        EXPECT_EQ(pixel, c.expected);
        EXPECT_EQ(map_value(*map, 0, 0, 0), 0);  // index 0: black
        // The palette has no alpha of its own, so even the unused entry comes out opaque.
        EXPECT_EQ(map_value(*map, 0, 0, 3), c.bits == 16 ? 65535 : 255);
    }
}

namespace {

// A CMYK profile whose inks make red, green and blue as 1 - C, 1 - M, 1 - Y
// and which ignores K altogether: unlike the plain formula, which darkens
// by K.
QByteArray make_cmyk_profile()
{
    // The profile is built in memory with Little CMS: an sRGB to Lab transform supplies the
    // colours, a lookup table over the four inks stores them, and the result is saved to bytes.
    // The transform must live until the table has been sampled.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM to_lab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    // A version 2 profile, which is why the table values below use the V2 encoding of Lab.
    cmsSetProfileVersion(profile, 2.1);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
    // Three grid points for each of four inks give 3^4 = 81 nodes with three Lab values each. With
    // no data passed in, the nodes are filled by the sampler.
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 3, 4, 3, nullptr);
    cmsStageSampleCLut16bit(
        clut,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
            // The inks arrive as 0 to 65535. in[3], the black ink, is not read, so a pixel of pure
            // K comes out as white.
            const double rgb[3] = {1.0 - in[0] / 65535.0, 1.0 - in[1] / 65535.0, 1.0 - in[2] / 65535.0};
            cmsCIELab value;
            // The cargo pointer carries the transform, because a function without captures is
            // needed for this callback.
            cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, &value, 1);
            cmsFloat2LabEncodedV2(out, &value);
            return TRUE;
        },
        to_lab, 0);
    // The pipeline now owns the table, so freeing the pipeline below frees both.
    cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, clut);
    // Writing the tag stores a copy, and the pipeline still has to be freed here.
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    cmsUInt32Number size = 0;
    // Called without a buffer it only reports the size needed; the second call fills the array.
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(int(size), 0);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsPipelineFree(pipeline);
    cmsCloseProfile(profile);
    cmsDeleteTransform(to_lab);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    return bytes;
}

}  // namespace

// A CMYK file with its own profile converts through it (and does not hand
// the CMYK profile on to RGB pixels); one without uses the plain formula.
TEST_F(ZTiffImageReaderTest, CmykProfilesConvertTheInks)
{
    // Four pixels of C, M, Y, K: no ink, black only, cyan only and magenta only.
    const std::vector<uint8_t> inks = {0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 255, 0, 0};
    const QByteArray profile = make_cmyk_profile();
    // The tag takes a byte count and a pointer. The count is cast because variable arguments are
    // not converted.
    ASSERT_TRUE(write_with_libtiff(file("profiled.tif"), 4, 1, 4, 8, PHOTOMETRIC_SEPARATED, inks, [&](TIFF* t) {
        TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(profile.size()), profile.constData());
    }));
    ASSERT_TRUE(write_with_libtiff(file("plain.tif"), 4, 1, 4, 8, PHOTOMETRIC_SEPARATED, inks));
    // Red, green, blue of white, K only, C only, M only.
    const std::vector<std::vector<int>> through_profile = {{255, 255, 255}, {255, 255, 255}, {0, 255, 255}, {255, 0, 255}};
    // Only the second pixel differs between the two lists, black here and white through the
    // profile, so it tells which conversion was used.
    const std::vector<std::vector<int>> plain = {{255, 255, 255}, {0, 0, 0}, {0, 255, 255}, {255, 0, 255}};

    for (const auto& [name, expected] : {std::make_pair("profiled.tif", through_profile), std::make_pair("plain.tif", plain)}) {
        SCOPED_TRACE(name);
        ZTiffImageReader reader(zpath(file(name)));
        // Null for both files. The profile describes inks, and attached to the converted RGB
        // pixels it would be wrong.
        EXPECT_EQ(reader.inq_metadata()->inq_icc(), nullptr);
        std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
        ASSERT_TRUE(map);
        for (int x = 0; x < 4; ++x) {
            for (int s = 0; s < 3; ++s)
                EXPECT_NEAR(map_value(*map, x, 0, s), expected[size_t(x)][size_t(s)], 3) << x << "," << s;
            EXPECT_EQ(map_value(*map, x, 0, 3), 255);
        }
        // The streamed rows must match the map exactly; the tolerance of 3 applies only to the
        // expected colours.
        CollectingTarget rows;
        ASSERT_TRUE(reader.stream_rows(0, 0, rows));
        EXPECT_TRUE(rows.matches(*map)) << "rows read one at a time convert their inks alike";
    }
}

TEST_F(ZTiffImageReaderTest, AssociatedAlphaIsRecordedNotApplied)
{
    const std::vector<uint8_t> rgba = {200, 100, 50, 128};
    ASSERT_TRUE(write_with_libtiff(file("assoc.tif"), 1, 1, 4, 8, PHOTOMETRIC_RGB, rgba, [](TIFF* t) {
        const uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }));
    ZTiffImageReader reader(zpath(file("assoc.tif")));
    std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
    ASSERT_TRUE(map);
    EXPECT_EQ(reader.inq_attributes()->associated_alpha, 1);
    const uint8_t* p = map->inq_data();
    // The stored values in blue, green, red, alpha order. Dividing by the alpha would push red
    // beyond 255, and multiplying by it would bring red down to about 100, so unchanged numbers
    // rule out both.
    EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{50, 100, 200, 128}));
}

TEST_F(ZTiffImageReaderTest, RefusesLayoutsItCannotDeliver)
{
    // Some cases declare more strip bytes than these 16. That does not matter, as read_info must
    // already refuse them from their tags.
    const QByteArray pixels(16, '\x40');
    struct Case {
        const char* name;
        std::vector<RawTag> tags;
        int code;
    };
    // The tag numbers are 256 width, 257 height, 258 bits per sample, 262 colour model, 277
    // samples per pixel, 279 strip byte count, 332 ink set and 338 extra samples. Writing them by
    // hand allows a required tag to be left out.
    const std::vector<Case> cases = {
        {"no SamplesPerPixel", {{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 1, 8}, {262, 3, 1, 1}, {279, 4, 1, 16}},
         ZImageRWError::tiff_missing_tag},
        {"no BitsPerSample", {{256, 3, 1, 4}, {257, 3, 1, 4}, {262, 3, 1, 1}, {277, 3, 1, 1}, {279, 4, 1, 16}},
         ZImageRWError::tiff_missing_tag},
        {"grey and alpha", {{256, 3, 1, 4}, {257, 3, 1, 2}, {258, 3, 2, 0x00080008}, {262, 3, 1, 1},
                            {277, 3, 1, 2}, {279, 4, 1, 16}, {338, 3, 1, 2}},
         ZImageRWError::tiff_samples_per_pixel},
        {"4 bits", {{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 1, 4}, {262, 3, 1, 1}, {277, 3, 1, 1}, {279, 4, 1, 8}},
         ZImageRWError::tiff_bits_per_sample},
        // Colour models that cannot be turned into RGB are refused, never
        // delivered as if they were grey or RGB.
        {"16-bit CIE Lab", {{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 1, 16}, {262, 3, 1, 8}, {277, 3, 1, 3},
                            {279, 4, 1, 96}},
         ZImageRWError::tiff_library_error},
        {"inks other than CMYK", {{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 1, 8}, {262, 3, 1, 5}, {277, 3, 1, 4},
                                  {279, 4, 1, 64}, {332, 3, 1, 2}},
         ZImageRWError::tiff_library_error},
        {"transparency mask", {{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 1, 8}, {262, 3, 1, 4}, {277, 3, 1, 1},
                               {279, 4, 1, 16}},
         ZImageRWError::tiff_library_error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_bytes(file("raw.tif"), build_raw_tiff(c.tags, pixels)));
        ZTiffImageReader reader(zpath(file("raw.tif")));
        // The refusal comes from the header alone, and the pixel read on the same reader must give
        // the same code.
        EXPECT_EQ(error_code([&] { reader.read_info(); }), c.code);
        EXPECT_EQ(error_code([&] { reader.read_pixel_map(0, 0); }), c.code);
    }

    // Without PlanarConfiguration the library takes the file as contiguous.
    ASSERT_TRUE(write_bytes(file("raw.tif"),
                            build_raw_tiff({{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 1, 8}, {262, 3, 1, 1},
                                            {277, 3, 1, 1}, {278, 3, 1, 4}, {279, 4, 1, 16}},
                                           pixels)));
    ZTiffImageReader plain(zpath(file("raw.tif")));
    std::unique_ptr<ZGeneralPixelMap> map = plain.read_pixel_map(0, 0);
    ASSERT_TRUE(map);
    // The last pixel of the last row, so the whole strip has been placed.
    EXPECT_EQ(map_value(*map, 3, 3, 0), 0x40);

    // No test step creates this file. The constructor accepts the path, and the error comes with
    // the first read.
    ZTiffImageReader missing(zpath(file("nothing-here.tif")));
    ZString detail;
    EXPECT_EQ(error_code([&] { missing.read_info(); }, &detail), ZImageRWError::tiff_cannot_open);
    EXPECT_FALSE(detail.is_empty());

    // The signature is valid, but the offset of the directory is 0x7FFFFFFF in a file of 13 bytes.
    // The length is given because of the zero in the signature.
    ASSERT_TRUE(write_bytes(file("junk.tif"), QByteArray("II*\0\xFF\xFF\xFF\x7F junk", 13)));
    ZTiffImageReader junk(zpath(file("junk.tif")));
    EXPECT_EQ(error_code([&] { junk.read_info(); }), ZImageRWError::tiff_cannot_open);
}

TEST_F(ZTiffImageReaderTest, TiledFilesFailWithTheirOwnText)
{
    REQUIRE_TOOL("convert");
    REQUIRE_TOOL("tiffcp");
    ASSERT_TRUE(convert_to_tiff(make_picture(40, 20, 3, 255), {"-depth", "8"}, file("strips.tif")));
    // tiffcp rewrites the strips as tiles of 16 x 16, so the 40 x 20 picture takes 3 x 2 of them.
    const ToolResult r = run_tool("tiffcp", {"-t", "-w", "16", "-l", "16", file("strips.tif"), file("tiles.tif")});
    ASSERT_TRUE(r.ok()) << r.err.toStdString();
    ZTiffImageReader reader(zpath(file("tiles.tif")));
    ZString detail;
    EXPECT_EQ(error_code([&] { reader.read_pixel_map(0, 0); }, &detail), ZImageRWError::tiff_library_error);
    // The exact text is compared, since the code is the general one that other library errors
    // share.
    EXPECT_STREQ(detail.inq_data(), "Tiled TIFF images not supported.");
    EXPECT_EQ(error_code([&] { reader.read_image8(0, 0); }), ZImageRWError::tiff_library_error);
}

// Damaged pixel data is an error with the library's words, never a picture
// with rows left unread, and the next read of a sound file starts clean.
TEST_F(ZTiffImageReaderTest, DamagedStripsFailAndDoNotPoisonLaterReads)
{
    REQUIRE_TOOL("convert");
    const QString good = file("good.tif");
    ASSERT_TRUE(convert_to_tiff(make_picture(64, 48, 3, 255), {"-depth", "8", "-compress", "Zip"}, good));
    QByteArray bytes = read_bytes(good);
    // These 40 bytes lie behind the 8-byte header. The "Decoding error" expected below confirms
    // that they hit compressed data and not the directory.
    for (int i = 20; i < 60; ++i)
        bytes[i] = char(0xFF);
    const QString bad = file("bad.tif");
    ASSERT_TRUE(write_bytes(bad, bytes));

    ZTiffImageReader reader(zpath(bad));
    ZString detail;
    EXPECT_EQ(error_code([&] { reader.read_pixel_map(0, 0); }, &detail), ZImageRWError::tiff_library_error);
    EXPECT_NE(QString(detail.inq_data()).indexOf("Decoding error"), -1) << detail.inq_data();
    // Each way of reading must report the damage itself, also after an earlier failure of the same
    // reader.
    EXPECT_EQ(error_code([&] { reader.read_image8(0, 0); }), ZImageRWError::tiff_library_error);
    CollectingTarget damaged;
    EXPECT_EQ(error_code([&] { reader.stream_rows(0, 0, damaged); }), ZImageRWError::tiff_library_error);

    // A file cut inside its strip data: the rows cannot all be read.
    write_bytes(file("short.tif"),
                build_raw_tiff({{256, 3, 1, 64}, {257, 3, 1, 64}, {258, 3, 1, 8}, {262, 3, 1, 1},
                                {277, 3, 1, 1}, {278, 3, 1, 64}, {279, 4, 1, 4096}},
                               QByteArray(100, 'x')));
    // The header promises 64 x 64 = 4096 bytes and the file has 100, with no compression involved,
    // so the shortage shows only when the strip is read.
    ZTiffImageReader cut(zpath(file("short.tif")));
    EXPECT_EQ(error_code([&] { cut.read_pixel_map(0, 0); }), ZImageRWError::tiff_library_error);
    CollectingTarget cut_rows;
    EXPECT_EQ(error_code([&] { cut.stream_rows(0, 0, cut_rows); }), ZImageRWError::tiff_library_error);

    // A target that gives up ends the read; the reader reads again.
    ZTiffImageReader whole(zpath(good));
    CollectingTarget stopping;
    // Rows 0 to 4 are accepted before the target throws, hence the five rows counted below. Its
    // exception must pass through the reader unchanged.
    stopping.throw_at = 5;
    EXPECT_THROW(whole.stream_rows(0, 0, stopping), std::runtime_error);
    EXPECT_EQ(stopping.rows.size(), 5u);
    CollectingTarget again;
    // The same reader starts again from the first row, and the rows must match a whole read made
    // afterwards.
    ASSERT_TRUE(whole.stream_rows(0, 0, again));
    EXPECT_TRUE(again.matches(*whole.read_pixel_map(0, 0)));

    // The same reader once the file has been mended: the old failure does
    // not fail the new read.
    ASSERT_TRUE(QFile::remove(bad));
    ASSERT_TRUE(QFile::copy(good, bad));
    // The reader was made while the file was damaged, so success here means that it takes in the
    // file's present content.
    EXPECT_TRUE(reader.read_pixel_map(0, 0));
    EXPECT_TRUE(reader.inq_error_text().is_empty());
}

TEST_F(ZTiffImageReaderTest, HugeHeaderSizesAreRefusedBeforeAllocating)
{
    // 100000 x 100000 pixels of 8-bit grey, with a strip of four bytes.
    write_bytes(file("huge.tif"),
                build_raw_tiff({{256, 4, 1, 100000}, {257, 4, 1, 100000}, {258, 3, 1, 8}, {262, 3, 1, 1},
                                {277, 3, 1, 1}, {278, 4, 1, 100000}, {279, 4, 1, 4}},
                               QByteArray(4, 'x')));
    ZTiffImageReader reader(zpath(file("huge.tif")));
    // The size itself can be read without error; 100000 needs the LONG type, as a SHORT ends at
    // 65535. Only the pixel reads refuse, since the map would take at least 10^10 bytes.
    EXPECT_EQ(reader.inq_attributes()->width, 100000);
    EXPECT_EQ(error_code([&] { reader.read_pixel_map(0, 0); }), ZImageRWError::tiff_library_error);
    EXPECT_EQ(error_code([&] { reader.read_image8(0, 0); }), ZImageRWError::tiff_library_error);
}

// The library's messages belong to the reader whose file caused them: a
// reader on one thread never takes another thread's error, and two readers
// may live on one thread.
TEST_F(ZTiffImageReaderTest, ReadersOnManyThreadsKeepTheirMessagesApart)
{
    REQUIRE_TOOL("convert");
    const QString good = file("good.tif");
    const Picture source = make_picture(64, 48, 3, 255);
    ASSERT_TRUE(convert_to_tiff(source, {"-depth", "8", "-compress", "Zip"}, good));
    QByteArray bytes = read_bytes(good);
    for (int i = 20; i < 60; ++i)
        bytes[i] = char(0xFF);
    const QString bad = file("bad.tif");
    ASSERT_TRUE(write_bytes(bad, bytes));

    ZTiffImageReader first(zpath(good));
    ZTiffImageReader second(zpath(bad));
    // The good reader works before and after the other one fails on the same thread, so a message
    // kept in common would show in the second of its reads.
    EXPECT_TRUE(first.read_pixel_map(0, 0));
    EXPECT_EQ(error_code([&] { second.read_pixel_map(0, 0); }), ZImageRWError::tiff_library_error);
    EXPECT_TRUE(map_matches(*first.read_pixel_map(0, 0), source));

    // Counts wrong outcomes from all threads. It is atomic because several may add to it at once.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // t is captured by value, as the loop changes it while the threads run; everything else is
    // shared by reference and lives until they are joined.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                // Neighbouring threads start with opposite files and each alternates between them,
                // so good and damaged reads tend to overlap over the 4 x 15 = 60 reads.
                const bool damaged = (t + i) % 2 == 0;
                ZTiffImageReader reader(zpath(damaged ? bad : good));
                try {
                    std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
                    // A picture from the damaged file is as wrong as no picture, or another one,
                    // from the good file.
                    if (damaged || !map || !map_matches(*map, source))
                        ++wrong;
                } catch (const ZImageRWError& e) {
                    // A good file must not fail at all, and a damaged one only with the library's
                    // code.
                    if (!damaged || e.inq_code() != ZImageRWError::tiff_library_error)
                        ++wrong;
                }
            }
        });
    // Joined before the count is read and before the locals that the threads use go out of scope.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ZTiffImageReaderTest, OpensPathsWithNonAsciiNames)
{
    REQUIRE_TOOL("convert");
    const Picture source = make_picture(3, 2, 1, 255);
    const QString tiff = file(QString::fromUtf8("Fjällsjön ☀.tif"));
    ASSERT_TRUE(convert_to_tiff(source, {"-depth", "8", "-type", "Grayscale"}, file("plain.tif")));
    // The tool writes a plain name and Qt renames the file, so the test depends only on how the
    // reader handles the path.
    ASSERT_TRUE(QFile::rename(file("plain.tif"), tiff));
    ZTiffImageReader reader(zpath(tiff));
    std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
    ASSERT_TRUE(map);
    EXPECT_TRUE(map_matches(*map, source));
}

namespace {

// A TIFF that declares a picture but holds only a few bytes of strip data:
// libtiff writes the directory, the first strip gets those bytes and the
// others none.
bool write_declaration(const QString& path, uint32_t width, uint32_t height, uint16_t samples, uint16_t bits,
                       uint16_t photometric, uint16_t compression, uint16_t planar,
                       const std::function<void(TIFF*)>& extra = {})
{
    TIFF* tif = TIFFOpen(path.toUtf8().constData(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planar);
    // One strip for the whole picture by default. The extra function runs after this and can set
    // another value, as the case with one-row strips does.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    if (extra)
        extra(tif);
    const uint8_t bytes[8] = {0x80, 0, 0x20, 0x10, 0, 0, 0, 0};
    // Raw writing passes by the compressor, so the eight bytes land in the file as they are,
    // whatever the compression tag says.
    const bool ok = TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(bytes), sizeof bytes) >= 0;
    TIFFClose(tif);
    return ok;
}

}  // namespace

// Damaged and crafted files cost little: each read stays under the memory
// and time limits and is refused (or gives its small picture).
TEST_F(ZTiffImageReaderTest, HostileFilesStayWithinMemoryAndTime)
{
    // 16384 x 16384 is 268435456 pixels, so three 16-bit samples each would come to about 1.6 GB.
    const uint32_t side = 16384;  // the largest picture the readers take
    // One entry for each 16-bit index. The array of 256 below is more than the 16 entries that a
    // 4-bit map needs.
    std::vector<uint16_t> map16(65536, 1000);
    std::vector<uint16_t> map8(256, 1000);
    const float reference[6] = {0, 255, 128, 255, 128, 255};
    struct Case {
        const char* name;
        std::function<bool(const QString&)> make;
        bool refused;
    };
    // The strip case has 2^18 = 262144 rows of 1024 pixels, again 2^28 pixels, but in as many
    // strips. In the last case the directory and pixels take 110 + 16 = 126 bytes, so the
    // profile's offset of 200 already lies past the end; the picture itself is sound and must
    // still be read.
    const Case cases[] = {
        {"RGB planes, LZW, 8 bytes of data",
         [&](const QString& p) { return write_declaration(p, side, side, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, PLANARCONFIG_SEPARATE); },
         true},
        {"16-bit RGB planes, uncompressed",
         [&](const QString& p) { return write_declaration(p, side, side, 3, 16, PHOTOMETRIC_RGB, COMPRESSION_NONE, PLANARCONFIG_SEPARATE); },
         true},
        {"16-bit CMYK, Deflate",
         [&](const QString& p) { return write_declaration(p, side, side, 4, 16, PHOTOMETRIC_SEPARATED, COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG); },
         true},
        {"16-bit palette, PackBits",
         [&](const QString& p) {
             return write_declaration(p, side, side, 1, 16, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS, PLANARCONFIG_CONTIG,
                                      [&](TIFF* t) { TIFFSetField(t, TIFFTAG_COLORMAP, map16.data(), map16.data(), map16.data()); });
         },
         true},
        {"4-bit palette, uncompressed",
         [&](const QString& p) {
             return write_declaration(p, side, side, 1, 4, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
                                      [&](TIFF* t) { TIFFSetField(t, TIFFTAG_COLORMAP, map8.data(), map8.data(), map8.data()); });
         },
         true},
        {"YCbCr 2x2 in one strip",
         [&](const QString& p) {
             return write_declaration(p, side, side, 3, 8, PHOTOMETRIC_YCBCR, COMPRESSION_NONE, PLANARCONFIG_CONTIG, [&](TIFF* t) {
                 TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, uint16_t(2), uint16_t(2));
                 TIFFSetField(t, TIFFTAG_REFERENCEBLACKWHITE, reference);
             });
         },
         true},
        {"a quarter million one-row strips",
         [&](const QString& p) {
             return write_declaration(p, 1024, 1 << 18, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, PLANARCONFIG_CONTIG,
                                      [](TIFF* t) { TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(1)); });
         },
         true},
        {"ICC tag declaring 60 MB in a small file",
         [&](const QString& p) {
             QByteArray bytes = build_raw_tiff({{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 1, 8}, {262, 3, 1, 1},
                                                {277, 3, 1, 1}, {279, 4, 1, 16}, {34675, 7, 60 << 20, 200}},
                                               QByteArray(16, '\x40'));
             return write_bytes(p, bytes);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file("hostile.tif");
        // Removed first, so that a case whose file was not written cannot run on the previous one.
        QFile::remove(path);
        ASSERT_TRUE(c.make(path));
        // The file is made before this, so only the reading counts towards the cost. The result
        // tells the runner whether the outcome was the one expected.
        const RunCost cost = run_bounded([&] {
            ZTiffImageReader reader(zpath(path));
            bool refused = false;
            try {
                std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
            } catch (const ZImageRWError&) {
                refused = true;
            }
            // The second read runs even when the first was refused, so both share one set of
            // limits. A refusal by either counts, and the sound picture must pass both.
            try {
                reader.read_image8(0, 0);
            } catch (const ZImageRWError&) {
                refused = true;
            }
            return refused == c.refused;
        });
        EXPECT_TRUE(within_hostile_limits(cost));
    }
}
