// The JPEG reader against files made by cjpeg and ImageMagick and decoded by
// djpeg, plus files the tests assemble byte by byte for the odd cases.
#include "imagefiles/readers/ZJpgImageReader.h"

#include "tests/imagefiles/support/ImageFileTestSupport.h"
#include "foundation/streams/ZData.h"
#include "foundation/colour/ZICC.h"
#include "imagefiles/readers/ZImageAttrs.h"
#include "imagefiles/metadata/ZImageExtraInformation.h"
#include "imagefiles/metadata/ZImageMetaData.h"
#include "imagefiles/readers/ZImageRWError.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

using namespace imagefile_test;

namespace {

class ZJpgImageReaderTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return dir.path() + "/" + name; }
    static ZFilePath path_of(const QString& name) { return ZFilePath::from_native_path(name.toStdString()); }

    // A JPEG made by cjpeg from a PNM (extra options before the input).
    QString cjpeg(const Pnm& pnm, const QString& name, const QStringList& options = {})
    {
        const QString ppm = file(name + ".pnm");
        EXPECT_TRUE(write_bytes(ppm, encode_pnm(pnm)));
        const ToolResult r = run_tool("cjpeg", options + QStringList{"-outfile", file(name), ppm});
        EXPECT_TRUE(r.ok()) << r.err.toStdString();
        return file(name);
    }

    Pnm djpeg(const QString& jpeg, const QStringList& options = {})
    {
        const ToolResult r = run_tool("djpeg", options + QStringList{"-pnm", jpeg});
        EXPECT_TRUE(r.ok()) << r.err.toStdString();
        return decode_pnm(r.out);
    }

    QTemporaryDir dir;
};

// The largest difference between a buffer and a PNM, file row i being
// stored row height - 1 - i; -1 when the sizes or kinds differ.
int max_difference(const ZImageBuffer& buffer, const Pnm& pnm)
{
    if (buffer.inq_width() != pnm.width || buffer.inq_height() != pnm.height
        || buffer.is_colour() != (pnm.channels == 3))
        return -1;
    int worst = 0;
    for (int y = 0; y < pnm.height; ++y) {
        const uint8_t* row = buffer.inq_row(pnm.height - 1 - y);
        for (int x = 0; x < pnm.width; ++x) {
            if (pnm.channels == 1) {
                worst = std::max(worst, std::abs(row[x] - pnm.at(x, y, 0)));
            } else {
                worst = std::max(worst, std::abs(row[4 * x + 2] - pnm.at(x, y, 0)));
                worst = std::max(worst, std::abs(row[4 * x + 1] - pnm.at(x, y, 1)));
                worst = std::max(worst, std::abs(row[4 * x + 0] - pnm.at(x, y, 2)));
                if (row[4 * x + 3] != 255)
                    return 1000;
            }
        }
    }
    return worst;
}

// Writes a JPEG of any component count with the plain library (components
// without colour meaning), for the layouts no tool makes; empty when the
// library refuses the layout.
struct PlainError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

extern "C" void plain_error_exit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<PlainError*>(cinfo->err)->jump, 1);
}

bool plain_compress(jpeg_compress_struct* cinfo, PlainError* error, int width, int height, int components)
{
    if (setjmp(error->jump))
        return false;
    cinfo->image_width = JDIMENSION(width);
    cinfo->image_height = JDIMENSION(height);
    cinfo->input_components = components;
    cinfo->in_color_space = JCS_UNKNOWN;
    jpeg_set_defaults(cinfo);
    jpeg_set_colorspace(cinfo, JCS_UNKNOWN);
    jpeg_start_compress(cinfo, TRUE);
    static uint8_t row[64 * 10];
    while (cinfo->next_scanline < cinfo->image_height) {
        for (size_t i = 0; i < size_t(width * components); ++i)
            row[i] = uint8_t((i * 37 + cinfo->next_scanline * 11) & 0xFF);
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(cinfo, rows, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

QByteArray plain_jpeg(int width, int height, int components)
{
    jpeg_compress_struct cinfo;
    PlainError error;
    cinfo.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = plain_error_exit;
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    const bool ok = width <= 64 && plain_compress(&cinfo, &error, width, height, components);
    jpeg_destroy_compress(&cinfo);
    QByteArray bytes = ok ? QByteArray(reinterpret_cast<const char*>(out), int(size)) : QByteArray("");
    free(out);
    return bytes;
}

// A file's SOF with its component count raised, each new component a copy
// of the last one (the scan then no longer fits: the reader must refuse the
// file before that matters).
QByteArray with_components(const QByteArray& jpeg, int components)
{
    const int sof = jpeg.indexOf("\xFF\xC0");
    if (sof < 0)
        return QByteArray();
    const int old_count = uint8_t(jpeg[sof + 9]);
    QByteArray frame = jpeg.mid(sof + 10, 3 * old_count);
    for (int i = old_count; i < components; ++i)
        frame += char(i + 1) + frame.mid(3 * (old_count - 1) + 1, 2);
    const int length = 8 + 3 * components;
    QByteArray header = jpeg.mid(sof, 10);
    header[2] = char(length >> 8);
    header[3] = char(length & 0xFF);
    header[9] = char(components);
    return jpeg.left(sof) + header + frame + jpeg.mid(sof + 10 + 3 * old_count);
}

// Decodes with the plain library into the colour space the file gives.
std::vector<uint8_t> plain_decode(const QString& name, int& width, int& height, int& components)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    FILE* f = std::fopen(name.toUtf8().constData(), "rb");
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    width = int(cinfo.output_width);
    height = int(cinfo.output_height);
    components = cinfo.output_components;
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * size_t(components));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {pixels.data() + size_t(cinfo.output_scanline) * size_t(width) * size_t(components)};
        jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return pixels;
}

} // namespace

TEST_F(ZJpgImageReaderTest, ColourAndGreyMatchDjpegWithTheFirstScanLineLast)
{
    REQUIRE_TOOLS("cjpeg", "djpeg");
    struct Case {
        const char* name;
        int channels;
        QStringList options;
    };
    const Case cases[] = {
        {"baseline.jpg", 3, {"-quality", "90"}},
        {"progressive.jpg", 3, {"-progressive"}},
        {"subsampled-odd.jpg", 3, {"-sample", "2x2"}},
        {"grey.jpg", 1, {"-grayscale"}},
        {"rgb-no-transform.jpg", 3, {"-rgb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pnm source = make_pattern(37, 23);
        const QString name = cjpeg(source, c.name, c.options);
        const Pnm reference = djpeg(name);
        ASSERT_TRUE(reference.is_valid());

        ZJpgImageReader reader(path_of(name));
        const ZImageBuffer buffer = reader.read_image8(0, 0);
        EXPECT_EQ(max_difference(buffer, reference), 0);

        const auto attrs = reader.inq_attributes();
        EXPECT_EQ(attrs->width, 37);
        EXPECT_EQ(attrs->height, 23);
        EXPECT_EQ(attrs->channels, c.channels);
        EXPECT_EQ(attrs->bits_per_sample, 8);
        EXPECT_EQ(attrs->orientation, 0);
        EXPECT_EQ(attrs->associated_alpha, 0);

        // The red top row of the file is the last stored row, the blue
        // bottom row stored row 0.
        if (c.channels == 3) {
            const uint8_t* top = buffer.inq_row(22);
            const uint8_t* bottom = buffer.inq_row(0);
            EXPECT_GT(top[4 * 18 + 2], 200);
            EXPECT_LT(top[4 * 18 + 0], 60);
            EXPECT_GT(bottom[4 * 18 + 0], 200);
            EXPECT_LT(bottom[4 * 18 + 2], 60);
        }

        // The map form has the same rows.
        const std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
        ASSERT_TRUE(map);
        EXPECT_EQ(map->inq_pixel_type(), c.channels == 1 ? grey8 : bgra8);
        for (int y = 0; y < 23; ++y)
            EXPECT_EQ(std::memcmp(map->inq_row(y), buffer.inq_row(y), size_t(buffer.inq_bytes_per_pixel() * 37)), 0);
    }
}

TEST_F(ZJpgImageReaderTest, ReducedScaleFollowsTheRequestLikeDjpegScale)
{
    REQUIRE_TOOLS("cjpeg", "djpeg");
    const QString name = cjpeg(make_pattern(800, 600), "big.jpg");
    struct Case {
        int requested_width, requested_height;
        int eighths;
        int width, height;
    };
    const Case cases[] = {
        {0, 0, 8, 800, 600},      // no request: full size
        {2000, 0, 8, 800, 600},   // larger than the file
        {100, 0, 1, 100, 75},     // 8 * 100 / 800 = 1
        {250, 0, 2, 200, 150},    // rounded down: 2.5 -> 2
        {0, 300, 4, 400, 300},    // height alone
        {100, 300, 4, 400, 300},  // the larger of the two
        {50, 0, 1, 100, 75},      // never below 1/8
        {799, 599, 7, 700, 525},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.requested_width << " x " << c.requested_height);
        EXPECT_EQ(ZJpgImageReader::inq_scale_eighths(c.requested_width, c.requested_height, 800, 600), c.eighths);
        ZJpgImageReader reader(path_of(name));
        const ZImageBuffer buffer = reader.read_image8(c.requested_width, c.requested_height);
        EXPECT_EQ(buffer.inq_width(), c.width);
        EXPECT_EQ(buffer.inq_height(), c.height);
        const Pnm reference = djpeg(name, {"-scale", QString("%1/8").arg(c.eighths)});
        EXPECT_EQ(max_difference(buffer, reference), 0);
        // The attributes keep the file's size.
        EXPECT_EQ(reader.inq_attributes()->width, 800);
    }
    // The example of a 4000 x 3000 photo asked for 500 wide.
    EXPECT_EQ(ZJpgImageReader::inq_scale_eighths(500, 0, 4000, 3000), 1);
    EXPECT_EQ(ZJpgImageReader::inq_scale_eighths(1000, 0, 3000, 2000), 2);
}

TEST_F(ZJpgImageReaderTest, CmykArrivesWithFirstAndThirdComponentsExchanged)
{
    REQUIRE_TOOLS("convert");
    const QString ppm = file("in.ppm");
    ASSERT_TRUE(write_bytes(ppm, encode_pnm(make_pattern(20, 10))));
    const QString name = file("cmyk.jpg");
    const ToolResult r = run_tool("convert", {ppm, "-colorspace", "CMYK", name});
    ASSERT_TRUE(r.ok()) << r.err.toStdString();

    int width, height, components;
    const std::vector<uint8_t> plain = plain_decode(name, width, height, components);
    ASSERT_EQ(components, 4);

    ZJpgImageReader reader(path_of(name));
    const ZImageBuffer buffer = reader.read_image8(0, 0);
    ASSERT_TRUE(buffer.is_colour());
    EXPECT_EQ(reader.inq_attributes()->channels, 4);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = buffer.inq_row(height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &plain[(size_t(y) * size_t(width) + size_t(x)) * 4];
            ASSERT_EQ(row[4 * x + 2], p[0]);
            ASSERT_EQ(row[4 * x + 1], p[1]);
            ASSERT_EQ(row[4 * x + 0], p[2]);
            ASSERT_EQ(row[4 * x + 3], p[3]);
        }
    }
}

TEST_F(ZJpgImageReaderTest, ResolutionFromTheJfifDensity)
{
    REQUIRE_TOOLS("cjpeg", "convert");
    // ImageMagick writes the density into the JFIF marker.
    const QString ppm = file("in.ppm");
    ASSERT_TRUE(write_bytes(ppm, encode_pnm(make_pattern(8, 8))));
    struct Case {
        QStringList options;
        int unit;
        double x, y;
    };
    const Case cases[] = {
        {{"-units", "PixelsPerInch", "-density", "300x240"}, 1, 300, 240},
        {{"-units", "PixelsPerCentimeter", "-density", "118"}, 2, 118, 118},
    };
    int i = 0;
    for (const Case& c : cases) {
        const QString name = file(QString("density%1.jpg").arg(i++));
        ASSERT_TRUE(run_tool("convert", QStringList{ppm} + c.options + QStringList{name}).ok());
        ZJpgImageReader reader(path_of(name));
        const auto resolution = reader.inq_metadata()->inq_resolution();
        ASSERT_TRUE(resolution);
        EXPECT_EQ(resolution->inq_unit(), c.unit);
        EXPECT_DOUBLE_EQ(resolution->inq_horizontal_resolution(), c.x);
        EXPECT_DOUBLE_EQ(resolution->inq_vertical_resolution(), c.y);
    }

    // Without a JFIF marker the library's defaults stand: no unit, 1 x 1.
    const QString plain = cjpeg(make_pattern(8, 8), "plain.jpg");
    const QByteArray without = remove_jpeg_segment(read_bytes(plain), 0xE0);
    ASSERT_NE(without.size(), read_bytes(plain).size());
    ASSERT_TRUE(write_bytes(file("nojfif.jpg"), without));
    ZJpgImageReader reader(path_of(file("nojfif.jpg")));
    const auto resolution = reader.inq_metadata()->inq_resolution();
    ASSERT_TRUE(resolution);
    EXPECT_EQ(resolution->inq_unit(), 0);
    EXPECT_EQ(resolution->inq_horizontal_resolution(), 1.0);
    EXPECT_EQ(resolution->inq_vertical_resolution(), 1.0);
    EXPECT_FALSE(reader.inq_metadata()->inq_icc());
    EXPECT_FALSE(reader.inq_metadata()->inq_iptc());
}

TEST_F(ZJpgImageReaderTest, IccProfileReassembledFromChunks)
{
    REQUIRE_TOOLS("convert");
    const QString ppm = file("in.ppm");
    ASSERT_TRUE(write_bytes(ppm, encode_pnm(make_pattern(16, 16))));
    // A small profile fits one APP2 marker; one of about 150 KB takes three.
    for (int points : {0, 25000}) {
        SCOPED_TRACE(points);
        const QByteArray profile = make_icc_profile(points);
        const QString icc = file(QString("p%1.icc").arg(points));
        ASSERT_TRUE(write_bytes(icc, profile));
        const QString name = file(QString("icc%1.jpg").arg(points));
        ASSERT_TRUE(run_tool("convert", {ppm, "-profile", icc, name}).ok());
        const size_t chunks = jpeg_segments(read_bytes(name), 0xE2).size();
        EXPECT_EQ(chunks, points ? 3u : 1u);

        ZJpgImageReader reader(path_of(name));
        const auto found = reader.inq_metadata()->inq_icc();
        ASSERT_TRUE(found);
        EXPECT_EQ(found->inq_data(), ZData(profile.constData(), profile.size()));
    }
}

TEST_F(ZJpgImageReaderTest, InconsistentIccChunksGiveNoProfile)
{
    REQUIRE_TOOLS("cjpeg");
    const QByteArray base = read_bytes(cjpeg(make_pattern(8, 8), "base.jpg"));
    auto chunk = [](int sequence, int count, const QByteArray& bytes) {
        return QByteArray("ICC_PROFILE", 12) + char(sequence) + char(count) + bytes;
    };
    struct Case {
        const char* what;
        std::vector<QByteArray> chunks; // inserted in this order
        QByteArray profile;             // empty: none expected
    };
    const Case cases[] = {
        {"chunks 1 and 3 of 3", {chunk(1, 3, "aaaa"), chunk(3, 3, "cccc")}, {}},
        {"counts disagree", {chunk(1, 2, "aaaa"), chunk(2, 3, "bbbb")}, {}},
        {"a sequence number twice", {chunk(1, 2, "aaaa"), chunk(1, 2, "bbbb")}, {}},
        {"sequence 0", {chunk(0, 1, "aaaa")}, {}},
        {"no bytes", {chunk(1, 1, "")}, {}},
        {"out of order", {chunk(2, 2, "bbbb"), chunk(1, 2, "aaaa")}, "aaaabbbb"},
        {"too short to count", {QByteArray("ICC_PROFILE", 12) + char(1)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray bytes = base;
        // Each insertion goes right after SOI: insert in reverse to keep order.
        for (auto it = c.chunks.rbegin(); it != c.chunks.rend(); ++it)
            bytes = insert_jpeg_segment(bytes, 0xE2, *it);
        ASSERT_TRUE(write_bytes(file("chunks.jpg"), bytes));
        ZJpgImageReader reader(path_of(file("chunks.jpg")));
        const auto icc = reader.inq_metadata()->inq_icc();
        if (c.profile.isEmpty()) {
            EXPECT_FALSE(icc);
        } else {
            ASSERT_TRUE(icc);
            EXPECT_EQ(icc->inq_data(), ZData(c.profile.constData(), c.profile.size()));
        }
        // The pixels are read all the same.
        EXPECT_EQ(reader.read_image8(0, 0).inq_width(), 8);
    }
}

TEST_F(ZJpgImageReaderTest, IptcFromTheFirstApp13Marker)
{
    REQUIRE_TOOLS("cjpeg", "exiftool");
    const QString name = cjpeg(make_pattern(8, 8), "iptc.jpg");
    const ToolResult r = run_tool("exiftool", {"-overwrite_original", "-IPTC:Keywords=Glacier",
                                               "-IPTC:City=Zermatt", name});
    ASSERT_TRUE(r.ok()) << r.err.toStdString();

    ZJpgImageReader reader(path_of(name));
    const auto iptc = reader.inq_metadata()->inq_iptc();
    ASSERT_TRUE(iptc);
    // The metadata keeps the IPTC records themselves, not the Photoshop
    // wrapping of the APP13 marker.
    const QByteArray records(reinterpret_cast<const char*>(iptc->inq_data()), iptc->inq_size());
    EXPECT_TRUE(records.startsWith("\x1C\x01") || records.startsWith("\x1C\x02")) << records.toHex().toStdString();
    EXPECT_TRUE(records.contains(iptc_record(25, "Glacier")));
    EXPECT_TRUE(records.contains(iptc_record(90, "Zermatt")));
    EXPECT_FALSE(records.contains("Photoshop 3.0"));

    // A second APP13 marker is not looked at.
    QByteArray bytes = read_bytes(name);
    const std::vector<QByteArray> app13 = jpeg_segments(bytes, 0xED);
    ASSERT_EQ(app13.size(), 1u);
    bytes = insert_jpeg_segment(remove_jpeg_segment(bytes, 0xED), 0xED, app13[0]);
    const QByteArray without_iptc = QByteArray("Photoshop 3.0", 14) + QByteArray("8BIM\x04\x25\0\0\0\0\0\x02zz", 14);
    bytes = insert_jpeg_segment(bytes, 0xED, without_iptc);
    ASSERT_TRUE(write_bytes(file("two.jpg"), bytes));
    ZJpgImageReader second(path_of(file("two.jpg")));
    const auto first_only = second.inq_metadata()->inq_iptc();
    ASSERT_TRUE(first_only);
    // The first marker has no IPTC resource, so it stays whole.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(first_only->inq_data()), first_only->inq_size()), without_iptc);
}

TEST_F(ZJpgImageReaderTest, FailuresCarryTheirCodes)
{
    REQUIRE_TOOLS("cjpeg");
    const QString good = cjpeg(make_pattern(40, 30), "good.jpg");
    const QByteArray bytes = read_bytes(good);

    struct Case {
        const char* what;
        QByteArray content; // null: no file at all
        int code;
        const char* detail; // part of the detail, or null for none
    };
    // Header sizes of 60000 x 60000 pass the library but not the reader.
    QByteArray huge = bytes;
    const int sof = huge.indexOf("\xFF\xC0");
    ASSERT_GT(sof, 0);
    huge[sof + 5] = char(0xEA), huge[sof + 6] = char(0x60), huge[sof + 7] = char(0xEA), huge[sof + 8] = char(0x60);
    const QByteArray two = plain_jpeg(16, 8, 2);
    ASSERT_GT(two.size(), 100);
    const QByteArray five = with_components(plain_jpeg(16, 8, 4), 5);
    ASSERT_GT(five.size(), 100);
    const Case cases[] = {
        {"missing file", QByteArray(), 11, nullptr},
        {"a text file", QByteArray("hello, this is not a picture"), 12, "JPEG"},
        {"empty file", QByteArray(""), 12, "empty"},
        {"two components", two, 12, "component"},
        {"five components", five, 12, "component"},
        {"header only", bytes.left(bytes.indexOf("\xFF\xDA")), 12, nullptr},
        {"60000 x 60000", huge, 12, "too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = file(QString("bad-%1.jpg").arg(&c - cases));
        if (!c.content.isNull()) {
            ASSERT_TRUE(write_bytes(name, c.content));
        }
        ZJpgImageReader reader(path_of(name));
        try {
            reader.read_image8(0, 0);
            ADD_FAILURE() << "no exception";
        } catch (const ZImageRWError& e) {
            EXPECT_EQ(e.inq_code(), c.code);
            EXPECT_STREQ(e.inq_text(), "FILE");
            EXPECT_EQ(e.inq_path(), path_of(name));
            if (c.detail) {
                EXPECT_NE(QString(e.inq_detail().inq_data()).indexOf(c.detail, 0, Qt::CaseInsensitive), -1)
                    << e.inq_detail().inq_data();
            } else if (c.code == 11) {
                // The system's reason.
                EXPECT_STREQ(e.inq_detail().inq_data(), std::strerror(ENOENT));
            }
        }
        EXPECT_THROW(reader.read_info(), ZImageRWError);
    }

    // The reader is usable again after a failure, and an earlier read's
    // header stays until a later read replaces it.
    ZJpgImageReader reader(path_of(good));
    EXPECT_EQ(reader.inq_attributes()->width, 40);
    ASSERT_TRUE(write_bytes(good, "broken"));
    EXPECT_THROW(reader.read_image8(0, 0), ZImageRWError);
    EXPECT_EQ(reader.inq_attributes()->width, 40);
    ASSERT_TRUE(write_bytes(good, bytes));
    EXPECT_EQ(reader.read_image8(0, 0).inq_height(), 30);
}

TEST_F(ZJpgImageReaderTest, TruncatedDataStillDeliversAWholeBuffer)
{
    REQUIRE_TOOLS("cjpeg");
    // The library pads a cut-off scan with grey and warns; the reader gives
    // a complete buffer of the file's size.
    const QByteArray bytes = read_bytes(cjpeg(make_pattern(64, 64), "cut.jpg"));
    ASSERT_TRUE(write_bytes(file("cut.jpg"), bytes.left(bytes.size() * 2 / 3)));
    ZJpgImageReader reader(path_of(file("cut.jpg")));
    const ZImageBuffer buffer = reader.read_image8(0, 0);
    EXPECT_EQ(buffer.inq_width(), 64);
    EXPECT_EQ(buffer.inq_height(), 64);
}
