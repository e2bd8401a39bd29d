// The PNG reader against files ImageMagick makes, compared with the pixels
// ImageMagick decodes from the same files.
#include "imagefiles/readers/ZPngImageReader.h"

#include "tests/imagefiles/support/ImageFileTestSupport.h"
#include "tests/imagefiles/support/BoundedRun.h"
#include "foundation/streams/ZData.h"
#include "foundation/colour/ZICC.h"
#include "imagefiles/readers/ZImageAttrs.h"
#include "imagefiles/metadata/ZImageMetaData.h"
#include "imagefiles/readers/ZImageRWError.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

#include <stdexcept>

using namespace imagefile_test;

namespace {

// Each test gets its own fixture object and so its own temporary directory. make_png writes a
// source picture and has convert turn it into a PNG, the reader under test opens that file, and
// decode asks convert for the pixels of the same file, so the two decoders are compared on
// identical input.
class ZPngImageReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP in SetUp keeps the test body from running. It applies to every test of this
        // fixture, also to the one that assembles its PNG files byte by byte.
        if (!has_tool("convert"))
            GTEST_SKIP() << "ImageMagick's convert is not installed";
    }

    QString file(const QString& name) const { return dir.path() + "/" + name; }
    static ZFilePath path_of(const QString& name) { return ZFilePath::from_native_path(name.toStdString()); }

    // A PNG made by convert from a PNM with the given options.
    QString make_png(const Pnm& source, const QString& name, const QStringList& options)
    {
        // The suffix is added to the full output name, so rgb8.png comes from rgb8.png.pnm and
        // sources in one directory do not overwrite each other.
        const QString pnm = file(name + ".pnm");
        // EXPECT is used because ASSERT needs a function that returns void. After a failure the
        // method goes on and still returns a path.
        EXPECT_TRUE(write_bytes(pnm, encode_pnm(source)));
        // A last option such as "PNG24:" names the output's format.
        QStringList arguments = QStringList{pnm} + options;
        QString output = file(name);
        // The format prefix has to stand directly before the output path, so it is taken off the
        // options: PNG24: and /tmp/x/rgb8.png become PNG24:/tmp/x/rgb8.png. Without a prefix, as
        // when the options end in "-depth", "8", convert goes by the .png suffix.
        if (!arguments.isEmpty() && arguments.last().endsWith(':'))
            output = arguments.takeLast() + output;
        const ToolResult r = run_tool("convert", arguments + QStringList{output});
        EXPECT_TRUE(r.ok()) << r.err.toStdString();
        // The plain path is returned, without the format prefix, because the caller opens the file
        // with it.
        return file(name);
    }

    // What ImageMagick decodes: samples in file order, 4 (RGBA) or 2 (grey
    // and alpha) a pixel, 8 or 16 bits (16-bit raw output is big-endian).
    std::vector<int> decode(const QString& png, const char* map, int depth)
    {
        // The raw samples go to standard output. Fixing the byte order to MSB is what lets the
        // 16-bit branch below join the bytes the same way on every host.
        const ToolResult r = run_tool("convert", {png, "-depth", QString::number(depth), "-endian", "MSB",
                                                  QString("%1:-").arg(map)});
        EXPECT_TRUE(r.ok()) << r.err.toStdString();
        std::vector<int> samples;
        // Read as unsigned bytes, since a plain char may be signed and would turn samples above
        // 127 negative.
        const auto* b = reinterpret_cast<const uint8_t*>(r.out.constData());
        // Two bytes make one sample, high byte first: 0x12, 0x34 gives 0x1234, or 4660. The bound
        // i + 1 leaves out an odd last byte instead of reading past the end.
        if (depth == 16)
            for (int i = 0; i + 1 < r.out.size(); i += 2)
                samples.push_back(b[i] << 8 | b[i + 1]);
        else
            for (int i = 0; i < r.out.size(); ++i)
                samples.push_back(b[i]);
        return samples;
    }

    QTemporaryDir dir;
};

// A map's samples in file order as red, green, blue, alpha (colour) or grey.
std::vector<int> file_order_samples(const ZGeneralPixelMap& map)
{
    std::vector<int> samples;
    const int h = map.inq_height();
    const int w = map.inq_width();
    // The width of a channel decides how the row bytes are read. The 16-bit samples in the map are
    // in host order, unlike the big-endian ones that decode joins.
    const bool wide = map.inq_bytes_per_channel() == 2;
    for (int y = 0; y < h; ++y) {
        // Maps keep the bottom scan line in row 0, so the rows are taken in reverse: with h = 11,
        // file row 0 is stored row 10.
        const uint8_t* row = map.inq_row(h - 1 - y);
        for (int x = 0; x < w; ++x) {
            // The index counts samples, not bytes, so the same arithmetic serves both depths.
            auto sample = [&](int i) {
                return wide ? int(reinterpret_cast<const uint16_t*>(row)[i]) : int(row[i]);
            };
            if (map.is_grey()) {
                samples.push_back(sample(x));
            } else {
                // Colour pixels are stored blue, green, red, alpha. For x = 3 the samples 14, 13,
                // 12 and 15 are taken in that order, which gives the red, green, blue, alpha order
                // of convert's rgba output.
                samples.push_back(sample(4 * x + 2));
                samples.push_back(sample(4 * x + 1));
                samples.push_back(sample(4 * x + 0));
                samples.push_back(sample(4 * x + 3));
            }
        }
    }
    return samples;
}

} // namespace

// For each kind of PNG the attributes, the whole map, the streamed rows and the 8-bit buffer are
// checked against one another and against convert. One reader serves all the calls of a case, so
// the test also shows that the calls can follow each other on the same object.
TEST_F(ZPngImageReaderTest, EveryLayoutArrivesAsImageMagickDecodesIt)
{
    // A width of 23 makes a 4-bit palette row 11.5 bytes long, so the last byte of each such row
    // is half padding that must not become a pixel.
    const Pnm rgb8 = make_pattern(23, 11);
    const Pnm rgb16 = make_pattern(23, 11, 3, 65535);
    const Pnm grey8_source = make_pattern(23, 11, 1);
    const Pnm grey16_source = make_pattern(23, 11, 1, 65535);
    struct Case {
        const char* name;
        // Points at one of the patterns above, which have to outlive the table.
        const Pnm* source;
        QStringList options;
        int channels, bits; // the attributes
        int type;           // of read_pixel_map
        const char* map;    // what ImageMagick is asked to decode
    };
    // The attributes and the map type differ on purpose. Grey with alpha reports 2 channels but
    // arrives as a plain grey map, so convert is asked for gray only. Three-channel files arrive
    // with four channels, and the 4-bit palette file reports 8 bits, the depth after expansion.
    const Case cases[] = {
        {"rgb8.png", &rgb8, {"PNG24:"}, 3, 8, bgra8, "rgba"},
        {"rgba8.png", &rgb8, {"-alpha", "set", "-channel", "A", "-fx", "(i+j)/40", "+channel", "PNG32:"}, 4, 8, bgra8, "rgba"},
        {"rgb16.png", &rgb16, {"-depth", "16", "PNG48:"}, 3, 16, bgra16, "rgba"},
        {"rgba16.png", &rgb16, {"-depth", "16", "-alpha", "set", "-channel", "A", "-fx", "(i+j)/40", "+channel", "PNG64:"}, 4, 16, bgra16, "rgba"},
        {"grey8.png", &grey8_source, {"-define", "png:color-type=0", "-depth", "8"}, 1, 8, grey8, "gray"},
        {"grey16.png", &grey16_source, {"-define", "png:color-type=0", "-depth", "16"}, 1, 16, grey16, "gray"},
        {"greyalpha16.png", &grey16_source, {"-alpha", "set", "-channel", "A", "-fx", "0.5", "+channel", "-define", "png:color-type=4", "-depth", "16"}, 2, 16, grey16, "gray"},
        {"greyalpha8.png", &grey8_source, {"-alpha", "set", "-channel", "A", "-fx", "0.25", "+channel", "-define", "png:color-type=4", "-depth", "8"}, 2, 8, grey8, "gray"},
        {"palette4.png", &rgb8, {"-colors", "12", "-define", "png:bit-depth=4", "PNG8:"}, 3, 8, bgra8, "rgba"},
        {"interlaced.png", &rgb8, {"-interlace", "PNG", "PNG24:"}, 3, 8, bgra8, "rgba"},
        {"interlaced16.png", &rgb16, {"-interlace", "PNG", "-depth", "16", "PNG48:"}, 3, 16, bgra16, "rgba"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = make_png(*c.source, c.name, c.options);
        ZPngImageReader reader(path_of(name));
        const auto attrs = reader.inq_attributes();
        EXPECT_EQ(attrs->width, 23);
        EXPECT_EQ(attrs->height, 11);
        EXPECT_EQ(attrs->channels, c.channels);
        EXPECT_EQ(attrs->bits_per_sample, c.bits);
        EXPECT_EQ(attrs->orientation, 0);

        const std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
        // An ASSERT, because the lines below dereference the map.
        ASSERT_TRUE(map);
        EXPECT_EQ(map->inq_pixel_type(), c.type);
        const std::vector<int> expected = decode(name, c.map, c.bits);
        const std::vector<int> got = file_order_samples(*map);
        EXPECT_EQ(got, expected);

        // Rows one at a time give the same pixels; interlaced files come in
        // passes and are left to the whole read, untouched.
        CollectingTarget rows;
        // Interlacing is recognised by the case's name alone, so a new interlaced case needs a
        // name that starts with this word.
        const bool interlaced = QString(c.name).startsWith("interlaced");
        EXPECT_EQ(reader.stream_rows(0, 0, rows), !interlaced);
        if (!interlaced)
            EXPECT_TRUE(rows.matches(*map));
        else
            EXPECT_EQ(rows.pixel_type, -1) << "the target heard nothing";

        // The 8-bit buffer holds the same bytes; 16-bit files are refused.
        if (c.bits == 8) {
            const ZImageBuffer buffer = reader.read_image8(0, 0);
            EXPECT_EQ(buffer.is_colour(), c.channels > 2);
            // Rows are compared under the same index, so the buffer must share the map's bottom-up
            // order and channel order. Only the 23 pixels count; bytes after them in a row are not
            // compared.
            for (int y = 0; y < 11; ++y)
                EXPECT_EQ(std::memcmp(buffer.inq_row(y), map->inq_row(y), size_t(23 * buffer.inq_bytes_per_pixel())), 0);
        } else {
            try {
                reader.read_image8(0, 0);
                ADD_FAILURE() << "a 16-bit file read at 8 bits";
            } catch (const ZImageRWError& e) {
                // The number separates the refusal of 16-bit samples from the codes 14 and 15,
                // which the failure test expects for files that cannot be opened or decoded.
                EXPECT_EQ(e.inq_code(), 17);
            }
        }
    }
}

// This checks row and channel order against fixed values. The comparison with convert goes through
// file_order_samples, which turns the rows round itself, so the order is pinned down here without
// that helper.
TEST_F(ZPngImageReaderTest, RedTopRowIsTheLastStoredRow)
{
    const QString name = make_png(make_pattern(9, 7), "rows.png", {"PNG24:"});
    ZPngImageReader reader(path_of(name));
    const std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
    const uint8_t* top = map->inq_row(6);
    const uint8_t* bottom = map->inq_row(0);
    for (int x = 0; x < 9; ++x) {
        EXPECT_EQ(top[4 * x + 2], 255);  // red
        EXPECT_EQ(top[4 * x + 0], 0);
        EXPECT_EQ(bottom[4 * x + 0], 255); // blue
        EXPECT_EQ(bottom[4 * x + 2], 0);
        // The file has no alpha channel, and the reader fills in the maximum.
        EXPECT_EQ(bottom[4 * x + 3], 255);
    }
}

TEST_F(ZPngImageReaderTest, LowBitDepthsAndTransparencyChunks)
{
    // A 1-bit grey file: values 0 and 255.
    Pnm bits;
    bits.width = 16, bits.height = 3, bits.channels = 1;
    // The samples change in runs of three while a row holds 16, so the pattern shifts from row to
    // row. Row 1 starts at i = 16 with 255, 255, 0 and row 2 at i = 32 with 0, 255, 255, which
    // makes swapped rows or reversed bits show up.
    for (int i = 0; i < 48; ++i)
        bits.samples.push_back((i / 3) % 2 ? 255 : 0);
    const QString one = make_png(bits, "one.png", {"-define", "png:color-type=0", "-define", "png:bit-depth=1"});
    {
        ZPngImageReader reader(path_of(one));
        const std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
        EXPECT_EQ(map->inq_pixel_type(), grey8);
        // The attributes give the depth of the delivered samples, not the 1 bit stored in the
        // file.
        EXPECT_EQ(reader.inq_attributes()->bits_per_sample, 8);
        // The source samples serve as the expected values directly, since 0 and 255 survive a
        // depth of 1 bit unchanged.
        std::vector<int> expected(bits.samples.begin(), bits.samples.end());
        EXPECT_EQ(file_order_samples(*map), expected);
    }

    // A 4-bit palette with a transparent entry: 4 channels, alpha from tRNS.
    const QString trns = make_png(make_pattern(12, 6), "trns.png",
                                  {"-transparent", "red", "-colors", "8", "-define", "png:bit-depth=4", "PNG8:"});
    ASSERT_TRUE(read_bytes(trns).contains("tRNS"));
    // The bit depth is at offset 24: 8 bytes of signature, 4 of chunk length, 4 of type, 4 of
    // width and 4 of height come before it. The colour type follows it.
    ASSERT_EQ(read_bytes(trns).mid(24, 2), QByteArray("\x04\x03", 2)); // 4 bits, palette
    {
        ZPngImageReader reader(path_of(trns));
        EXPECT_EQ(reader.inq_attributes()->channels, 4);
        const std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
        EXPECT_EQ(map->inq_pixel_type(), bgra8);
        const std::vector<int> got = file_order_samples(*map);
        EXPECT_EQ(got, decode(trns, "rgba", 8));
        // The red top row is the transparent colour.
        EXPECT_EQ(map->inq_row(5)[3], 0);
        EXPECT_EQ(map->inq_row(0)[3], 255);
    }

    // A grey file with a transparency chunk: the alpha it brings is dropped.
    const QString grey_trns = make_png(make_pattern(12, 6, 1), "greytrns.png",
                                       {"-transparent", "black", "-define", "png:color-type=0", "-depth", "8"});
    // That convert writes this chunk is not asserted; if it does not, the block is passed over and
    // the test still succeeds.
    if (read_bytes(grey_trns).contains("tRNS")) {
        ZPngImageReader reader(path_of(grey_trns));
        // The count includes the alpha from the chunk, although the map below has grey samples
        // only.
        EXPECT_EQ(reader.inq_attributes()->channels, 2);
        const std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
        EXPECT_EQ(map->inq_pixel_type(), grey8);
        EXPECT_EQ(file_order_samples(*map), decode(grey_trns, "gray", 8));
    }
}

TEST_F(ZPngImageReaderTest, MetadataHoldsTheIccProfileOnly)
{
    const QByteArray profile = make_icc_profile();
    ASSERT_TRUE(write_bytes(file("p.icc"), profile));
    const QString with = make_png(make_pattern(8, 8), "icc.png", {"-profile", file("p.icc"), "PNG24:"});
    ASSERT_TRUE(read_bytes(with).contains("iCCP"));
    ZPngImageReader reader(path_of(with));
    const auto metadata = reader.inq_metadata();
    ASSERT_TRUE(metadata);
    ASSERT_TRUE(metadata->inq_icc());
    // The chunk holds the profile compressed, so equality here means that the reader inflated it
    // and kept every byte.
    EXPECT_EQ(metadata->inq_icc()->inq_data(), ZData(profile.constData(), profile.size()));
    EXPECT_FALSE(metadata->inq_resolution());
    EXPECT_FALSE(metadata->inq_iptc());

    const QString without = make_png(make_pattern(8, 8), "plain.png", {"-strip", "PNG24:"});
    ZPngImageReader plain(path_of(without));
    // The metadata object exists even when it has nothing to report; only its parts are null.
    EXPECT_FALSE(plain.inq_metadata()->inq_icc());
    EXPECT_FALSE(plain.inq_metadata()->inq_resolution());
    EXPECT_FALSE(plain.inq_metadata()->inq_iptc());
}

TEST_F(ZPngImageReaderTest, FailuresCarryTheirCodes)
{
    const QByteArray good = read_bytes(make_png(make_pattern(40, 30), "good.png", {"PNG24:"}));
    // A header claiming 100000 x 100000 pixels, with its CRC made to fit:
    // the library takes it, the reader refuses it before allocating.
    QByteArray huge = good;
    // The index is that of the chunk type. From there the width and height start at +4, the five
    // remaining header bytes at +12 and the CRC at +17.
    const int ihdr = huge.indexOf("IHDR");
    // indexOf gives -1 when nothing is found, and the replacements below would then write to the
    // wrong place.
    ASSERT_GT(ihdr, 0);
    // 100000 is 0x000186A0, written twice with the high byte first, for width and height.
    const char size[8] = {0, 1, char(0x86), char(0xA0), 0, 1, char(0x86), char(0xA0)};
    huge.replace(ihdr + 4, 8, QByteArray(size, 8));
    // A chunk's CRC covers its type and its data but not its length: 4 + 13 = 17 bytes.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(huge.constData() + ihdr), 17);
    const char crc_bytes[4] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    huge.replace(ihdr + 17, 4, QByteArray(crc_bytes, 4));
    QByteArray bad_crc = good;
    // XOR with a nonzero value is certain to change the byte, whatever the CRC was.
    bad_crc[ihdr + 17] = char(bad_crc[ihdr + 17] ^ 0x55);
    struct Case {
        const char* what;
        // Null and empty are different here: QByteArray() leaves the file unwritten, while
        // QByteArray("") writes a file of no bytes. The two expect different codes.
        QByteArray content; // null: no file
        int code;
    };
    const Case cases[] = {
        {"missing file", QByteArray(), 14},
        {"not a PNG", QByteArray("GIF89a and so on, and so on"), 15},
        {"empty", QByteArray(""), 15},
        {"cut in the image data", good.left(good.size() - 40), 15},
        {"bad CRC in IHDR", bad_crc, 15},
        {"100000 x 100000", huge, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The position in the table numbers the files, so no case finds the file of an earlier
        // one. This relies on c being a reference into the array.
        const QString name = file(QString("bad%1.png").arg(&c - cases));
        if (!c.content.isNull()) {
            ASSERT_TRUE(write_bytes(name, c.content));
        }
        // The constructor stands outside the try block, so it must accept even a file that does
        // not exist; the error is expected from the read.
        ZPngImageReader reader(path_of(name));
        try {
            reader.read_pixel_map(0, 0);
            ADD_FAILURE() << "no exception";
        } catch (const ZImageRWError& e) {
            EXPECT_EQ(e.inq_code(), c.code);
            EXPECT_EQ(e.inq_path(), path_of(name));
            if (c.code == 15) {
                EXPECT_FALSE(e.inq_detail().is_empty());
            }
            // The other damaged files share code 15, so only the text shows that this one was
            // refused for its size.
            if (huge == c.content) {
                EXPECT_NE(QString(e.inq_detail().inq_data()).indexOf("too large"), -1);
            }
        }
        // The same reader is asked again after a failure, and each way of reading must fail anew
        // instead of returning something left over.
        EXPECT_THROW(reader.read_image8(0, 0), ZImageRWError);
        CollectingTarget rows;
        try {
            reader.stream_rows(0, 0, rows);
            ADD_FAILURE() << "no exception";
        } catch (const ZImageRWError& e) {
            EXPECT_EQ(e.inq_code(), c.code);
        }
    }
}

namespace {

// PNG stores its integers with the high byte first: 16384 gives 00 00 40 00.
QByteArray be32(uint32_t v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
}

// A chunk with its CRC; declared, when not negative, replaces the length
// field (the data that follow are then shorter than claimed).
QByteArray chunk(const char* type, const QByteArray& data, int64_t declared = -1)
{
    // Type and data are joined first because the CRC runs over both. The length field counts the
    // data alone.
    const QByteArray body = QByteArray(type, 4) + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()));
    return be32(declared < 0 ? uint32_t(data.size()) : uint32_t(declared)) + body + be32(uint32_t(crc));
}

QByteArray deflated(const QByteArray& raw)
{
    // compressBound gives the most that the output can need. compress2 takes size as the room
    // available and replaces it with the bytes used, to which the array is then cut.
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray out(int(size), 0);
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.constData()),
              uLong(raw.size()), 9);
    out.resize(int(size));
    return out;
}

// The signature and the header of an 8-bit grey picture.
QByteArray grey_png_start(uint32_t width, uint32_t height)
{
    // The explicit lengths keep the zero bytes that a C string would end at. The last five header
    // bytes are depth 8, colour type 0 (grey), and zero for compression, filter and interlace.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", be32(width) + be32(height) + QByteArray("\x08\0\0\0\0", 5));
}

// A whole 1 x 1 grey picture of value 77 with the chunks given before its
// pixel data.
QByteArray one_pixel_png(const QByteArray& ancillary)
{
    // A row starts with its filter byte, here 0 for none, followed by the single sample 0x4d,
    // which is 77.
    return grey_png_start(1, 1) + ancillary + chunk("IDAT", deflated(QByteArray("\0\x4d", 2))) + chunk("IEND", {});
}

} // namespace

// Each file is small but announces or inflates to far more than it holds. The read runs under
// run_read_bounded, which is told whether a picture is expected, and the cost it returns is then
// held against the limits.
TEST_F(ZPngImageReaderTest, HostileFilesCostLittleMemoryAndTime)
{
    // A chunk that claims 2 GiB in a file of a few dozen bytes.
    auto claims_2gib = [](const char* type) {
        // 0x7FFFFFF0 lies just under the largest length PNG allows, 2^31 - 1, so the length is
        // valid in itself. Only ten bytes follow it, and no CRC.
        return grey_png_start(1, 1) + be32(0x7FFFFFF0u) + QByteArray(type, 4) + QByteArray("Comment\0\0x", 10);
    };
    // 200 compressed text chunks that inflate to 4 MB each.
    QByteArray text_bombs;
    // The keyword is followed by its terminating zero and a compression method of 0. The 4194304
    // equal letters deflate to a few kilobytes.
    const QByteArray bomb = chunk("zTXt", QByteArray("Comment\0\0", 9) + deflated(QByteArray(4 << 20, 'a')));
    // Inflating all of them would take 200 x 4 MB, about 800 MB.
    for (int i = 0; i < 200; ++i)
        text_bombs += bomb;
    // A profile whose header claims 100 MB, all zeros after it.
    QByteArray big_profile = be32(100u << 20) + QByteArray(1 << 20, 0);
    // The first four bytes of an ICC profile state its size, here 104857600, while the compressed
    // stream holds only four bytes more than 1 MB.
    const QByteArray profile_bomb = chunk("iCCP", QByteArray("icc\0\0", 5) + deflated(big_profile));
    // 16384 x 16384 (a gigabyte as colour) with a hundred bytes of pixels.
    const QByteArray cut = grey_png_start(16384, 16384) + chunk("IDAT", deflated(QByteArray(20000, 0)))
        + chunk("IEND", {});

    struct Case {
        const char* what;
        QByteArray bytes;
        bool reads;
    };
    // For the text after the pixels, the last 12 bytes, which are the IEND chunk with its length,
    // type and CRC, are cut off and written again behind the text. In the last case a row needs 1
    // + 16384 bytes, so the 20000 bytes hold one row and part of the second.
    const Case cases[] = {
        {"tEXt claiming 2 GiB", claims_2gib("tEXt"), false},
        {"zTXt claiming 2 GiB", claims_2gib("zTXt"), false},
        {"iTXt claiming 2 GiB", claims_2gib("iTXt"), false},
        {"eXIf claiming 2 GiB", claims_2gib("eXIf"), false},
        {"sPLT claiming 2 GiB", claims_2gib("sPLT"), false},
        {"200 zTXt of 4 MB", one_pixel_png(text_bombs), true},
        {"text after the pixels", one_pixel_png({}).left(one_pixel_png({}).size() - 12) + text_bombs
             + chunk("IEND", {}), true},
        {"ICC profile claiming 100 MB", one_pixel_png(profile_bomb), true},
        {"16384 x 16384 in 100 bytes of pixels", cut, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = file("hostile.png");
        ASSERT_TRUE(write_bytes(name, c.bytes));
        const RunCost cost = run_read_bounded(c.reads, [&] {
            ZPngImageReader reader(path_of(name));
            const std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
            // The files that can be read all have the one pixel of value 77, and the profile with
            // the false size must not be delivered. Throwing is how the function tells the runner
            // that the read gave a wrong result.
            if (map->inq_row(0)[0] != 77 || reader.inq_metadata()->inq_icc())
                throw std::runtime_error("wrong picture");
        });
        EXPECT_TRUE(within_hostile_limits(cost));
    }
}
