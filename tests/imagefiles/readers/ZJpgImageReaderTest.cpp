// The JPEG reader against files made by cjpeg and ImageMagick and decoded by
// djpeg, plus files the tests assemble byte by byte for the odd cases.
#include "imagefiles/readers/ZJpgImageReader.h"

#include "tests/imagefiles/support/ImageFileTestSupport.h"
#include "tests/imagefiles/support/BoundedRun.h"
#include "tests/imagefiles/support/HostileJpeg.h"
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
#include <functional>
#include <stdexcept>
#include <vector>

#include <lcms2.h>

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

// A sequential grey JPEG of a smooth ramp, written by the library.
QByteArray sequential_grey(int width, int height)
{
    jpeg_compress_struct cinfo;
    PlainError error;
    cinfo.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = plain_error_exit;
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    std::vector<uint8_t> row(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x)
        row[size_t(x)] = uint8_t(x * 255 / std::max(1, width - 1));
    bool ok = false;
    if (!setjmp(error.jump)) {
        cinfo.image_width = JDIMENSION(width);
        cinfo.image_height = JDIMENSION(height);
        cinfo.input_components = 1;
        cinfo.in_color_space = JCS_GRAYSCALE;
        jpeg_set_defaults(&cinfo);
        jpeg_start_compress(&cinfo, TRUE);
        JSAMPROW rows[1] = {row.data()};
        while (cinfo.next_scanline < cinfo.image_height)
            jpeg_write_scanlines(&cinfo, rows, 1);
        jpeg_finish_compress(&cinfo);
        ok = true;
    }
    jpeg_destroy_compress(&cinfo);
    QByteArray bytes = ok ? QByteArray(reinterpret_cast<const char*>(out), int(size)) : QByteArray();
    free(out);
    return bytes;
}

// A copy of a file with the size in its frame header replaced.
QByteArray with_size(const QByteArray& jpeg, int width, int height)
{
    QByteArray bytes = jpeg;
    int sof = -1;
    // Baseline, progressive, and both with arithmetic coding.
    for (const char* marker : {"\xFF\xC0", "\xFF\xC2", "\xFF\xC9", "\xFF\xCA"})
        if (sof < 0)
            sof = bytes.indexOf(marker);
    if (sof < 0)
        return QByteArray();
    bytes[sof + 5] = char(height >> 8), bytes[sof + 6] = char(height & 0xFF);
    bytes[sof + 7] = char(width >> 8), bytes[sof + 8] = char(width & 0xFF);
    return bytes;
}

// A CMYK file written by the plain library, every pixel the given four
// bytes, with or without the Adobe marker that says they are inverted.
QByteArray plain_cmyk(const uint8_t (&value)[4], bool adobe_marker)
{
    jpeg_compress_struct cinfo;
    PlainError error;
    cinfo.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = plain_error_exit;
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    bool ok = false;
    if (!setjmp(error.jump)) {
        cinfo.image_width = 16;
        cinfo.image_height = 8;
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_CMYK;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 100, TRUE);
        cinfo.write_Adobe_marker = adobe_marker ? TRUE : FALSE;
        jpeg_start_compress(&cinfo, TRUE);
        uint8_t row[16 * 4];
        for (int i = 0; i < 16 * 4; ++i)
            row[i] = value[i % 4];
        JSAMPROW rows[1] = {row};
        while (cinfo.next_scanline < cinfo.image_height)
            jpeg_write_scanlines(&cinfo, rows, 1);
        jpeg_finish_compress(&cinfo);
        ok = true;
    }
    jpeg_destroy_compress(&cinfo);
    QByteArray bytes = ok ? QByteArray(reinterpret_cast<const char*>(out), int(size)) : QByteArray();
    free(out);
    return bytes;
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

// Colour of the buffer at a file position (x, y from the top).
struct Bgra {
    int b, g, r, a;
};
Bgra colour_at(const ZImageBuffer& buffer, int x, int y)
{
    const uint8_t* p = buffer.inq_row(buffer.inq_height() - 1 - y) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

TEST_F(ZJpgImageReaderTest, CmykReadsAsTheRgbImageMagickReportsAndOpaque)
{
    REQUIRE_TOOLS("convert");
    const QString ppm = file("in.ppm");
    ASSERT_TRUE(write_bytes(ppm, encode_pnm(make_pattern(24, 16))));
    const QString name = file("cmyk.jpg");
    ToolResult r = run_tool("convert", {ppm, "-colorspace", "CMYK", name});
    ASSERT_TRUE(r.ok()) << r.err.toStdString();
    // ImageMagick writes Adobe's inverted form.
    ASSERT_FALSE(jpeg_segments(read_bytes(name), 0xEE).empty());
    r = run_tool("convert", {name, "-colorspace", "sRGB", "ppm:-"});
    ASSERT_TRUE(r.ok()) << r.err.toStdString();
    const Pnm expected = decode_pnm(r.out);
    ASSERT_EQ(expected.channels, 3);

    ZJpgImageReader reader(path_of(name));
    const ZImageBuffer buffer = reader.read_image8(0, 0);
    ASSERT_TRUE(buffer.is_colour());
    EXPECT_EQ(reader.inq_attributes()->channels, 3);
    EXPECT_FALSE(reader.inq_metadata()->inq_icc());
    // max_difference also fails any alpha other than 255.
    EXPECT_LE(max_difference(buffer, expected), 2);
    const Bgra top = colour_at(buffer, 12, 0);
    EXPECT_GT(top.r, 200);
    EXPECT_LT(top.g, 60);
    EXPECT_LT(top.b, 60);
    const Bgra bottom = colour_at(buffer, 12, 15);
    EXPECT_GT(bottom.b, 200);
    EXPECT_LT(bottom.r, 60);

    // A reduced decode converts the same way.
    const ZImageBuffer half = reader.read_image8(12, 0);
    EXPECT_EQ(half.inq_width(), 12);
    EXPECT_GT(colour_at(half, 6, 0).r, 200);
    EXPECT_EQ(colour_at(half, 6, 0).a, 255);
}

TEST_F(ZJpgImageReaderTest, CmykIsInvertedOnlyUnderAnAdobeMarker)
{
    struct Case {
        const char* what;
        uint8_t stored[4];
        bool adobe;
        Bgra expected;
    };
    const Case cases[] = {
        {"plain red", {0, 255, 255, 0}, false, {0, 0, 255, 255}},
        {"inverted red", {255, 0, 0, 255}, true, {0, 0, 255, 255}},
        {"plain half black", {0, 0, 0, 128}, false, {127, 127, 127, 255}},
        {"inverted white", {255, 255, 255, 255}, true, {255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray bytes = plain_cmyk(c.stored, c.adobe);
        ASSERT_FALSE(bytes.isEmpty());
        ASSERT_EQ(jpeg_segments(bytes, 0xEE).empty(), !c.adobe);
        ASSERT_TRUE(write_bytes(file("plain-cmyk.jpg"), bytes));
        ZJpgImageReader reader(path_of(file("plain-cmyk.jpg")));
        const ZImageBuffer buffer = reader.read_image8(0, 0);
        const Bgra p = colour_at(buffer, 5, 3);
        EXPECT_NEAR(p.b, c.expected.b, 2);
        EXPECT_NEAR(p.g, c.expected.g, 2);
        EXPECT_NEAR(p.r, c.expected.r, 2);
        EXPECT_EQ(p.a, 255);
    }
}

TEST_F(ZJpgImageReaderTest, CmykWithItsProfileConvertsThroughIt)
{
    REQUIRE_TOOLS("convert");
    const QByteArray cmyk_profile = read_bytes("/usr/share/color/icc/ghostscript/ps_cmyk.icc");
    if (cmyk_profile.isEmpty() || cmyk_profile.size() > 65519)
        GTEST_SKIP() << "no small CMYK profile installed";
    const QString ppm = file("in.ppm");
    ASSERT_TRUE(write_bytes(ppm, encode_pnm(make_pattern(24, 16))));
    const QString plain = file("plain-cmyk.jpg");
    ASSERT_TRUE(run_tool("convert", {ppm, "-colorspace", "CMYK", plain}).ok());
    const QString name = file("profiled.jpg");
    ASSERT_TRUE(write_bytes(name, insert_jpeg_segment(read_bytes(plain), 0xE2,
                                                      QByteArray("ICC_PROFILE", 12) + char(1) + char(1) + cmyk_profile)));

    // The expected colours: the stored values turned back into ink amounts
    // (Adobe's inverted form) and converted by Little CMS at 16 bits.
    int width, height, components;
    const std::vector<uint8_t> stored = plain_decode(name, width, height, components);
    ASSERT_EQ(components, 4);
    std::vector<uint16_t> ink(stored.size());
    for (size_t i = 0; i < stored.size(); ++i)
        ink[i] = uint16_t((255 - stored[i]) * 257);
    cmsHPROFILE source = cmsOpenProfileFromMem(cmyk_profile.constData(), cmsUInt32Number(cmyk_profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = cmsCreateTransform(source, TYPE_CMYK_16, srgb, TYPE_RGB_16, INTENT_PERCEPTUAL, 0);
    ASSERT_TRUE(transform);
    std::vector<uint16_t> rgb(size_t(width) * size_t(height) * 3);
    cmsDoTransform(transform, ink.data(), rgb.data(), cmsUInt32Number(width * height));
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
    Pnm expected;
    expected.width = width, expected.height = height, expected.channels = 3;
    for (uint16_t v : rgb)
        expected.samples.push_back(uint8_t((v + 128) / 257));

    ZJpgImageReader reader(path_of(name));
    const ZImageBuffer buffer = reader.read_image8(0, 0);
    // The pixels are sRGB now: the CMYK profile is not handed on.
    EXPECT_FALSE(reader.inq_metadata()->inq_icc());
    EXPECT_EQ(reader.inq_attributes()->channels, 3);
    EXPECT_LE(max_difference(buffer, expected), 3);
    EXPECT_GT(colour_at(buffer, 12, 0).r, 180);
    // And not the plain formula, which the same file without its profile gets.
    ZJpgImageReader plain_reader(path_of(plain));
    EXPECT_GT(max_difference(plain_reader.read_image8(0, 0), expected), 10);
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

TEST_F(ZJpgImageReaderTest, CutOffFilesAreRefused)
{
    REQUIRE_TOOLS("cjpeg");
    // The library would fill the missing rows with grey and only warn.
    const QByteArray baseline = read_bytes(cjpeg(make_pattern(64, 64), "base.jpg"));
    const QByteArray progressive = read_bytes(cjpeg(make_pattern(64, 64), "prog.jpg", {"-progressive"}));
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"baseline at two thirds", baseline.left(baseline.size() * 2 / 3)},
        {"baseline without its end marker", baseline.left(baseline.size() - 2)},
        {"progressive at two thirds", progressive.left(progressive.size() * 2 / 3)},
        {"progressive after its first scans", progressive.left(progressive.lastIndexOf("\xFF\xDA"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_bytes(file("cut.jpg"), c.bytes));
        ZJpgImageReader reader(path_of(file("cut.jpg")));
        try {
            reader.read_image8(0, 0);
            ADD_FAILURE() << "no exception";
        } catch (const ZImageRWError& e) {
            EXPECT_EQ(e.inq_code(), 12);
            EXPECT_NE(QString(e.inq_detail().inq_data()).indexOf("Premature end"), -1) << e.inq_detail().inq_data();
        }
        // The reduced decode reads the same data.
        EXPECT_THROW(reader.read_image8(16, 0), ZImageRWError);
    }
    // The whole files read.
    ASSERT_TRUE(write_bytes(file("whole.jpg"), progressive));
    EXPECT_EQ(ZJpgImageReader(path_of(file("whole.jpg"))).read_image8(0, 0).inq_height(), 64);
}

TEST_F(ZJpgImageReaderTest, CutFilesAreRefusedBeforeTheirPictureIsAllocated)
{
    REQUIRE_TOOLS("cjpeg");
    // Arithmetic coding can pack a flat block into less than a bit, so a
    // file's size gives no bound on the picture it may hold: only its end
    // marker tells that it is whole.
    const QByteArray arithmetic = read_bytes(cjpeg(make_pattern(16, 16), "arith.jpg", {"-arithmetic"}));
    const QByteArray arithmetic_progressive =
        read_bytes(cjpeg(make_pattern(16, 16), "ariprog.jpg", {"-arithmetic", "-progressive"}));
    const QByteArray baseline = read_bytes(cjpeg(make_pattern(16, 16), "base.jpg"));
    const auto cut = [](const QByteArray& bytes) { return bytes.left(bytes.size() - 2); };
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"arithmetic 16384 x 16384 without its end", cut(with_size(arithmetic, 16384, 16384))},
        {"progressive arithmetic 16384 x 16384 without its end", cut(with_size(arithmetic_progressive, 16384, 16384))},
        {"arithmetic cut in its scan", arithmetic.left(arithmetic.indexOf("\xFF\xDA") + 20)},
        {"baseline 16384 x 16384 without its end", cut(with_size(baseline, 16384, 16384))},
    };
    // The picture of 16384 x 16384 would take a gigabyte: the read must not
    // even map that much. The sanitizers reserve address space of their
    // own, so there only the answer and the resident memory are checked.
    RunLimits limits;
    limits.address_space_mb = under_sanitizer ? 0 : 256;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.isEmpty());
        ASSERT_TRUE(write_bytes(file("cut.jpg"), c.bytes));
        const RunCost cost = run_read_bounded(
            false, [&] { ZJpgImageReader(path_of(file("cut.jpg"))).read_image8(0, 0); }, limits);
        EXPECT_TRUE(within_hostile_limits(cost));
        EXPECT_NE(cost.detail.find("Premature end"), std::string::npos) << cost.detail;
    }
    // Whole files, and bytes behind the end marker, still read.
    ASSERT_TRUE(write_bytes(file("whole.jpg"), arithmetic + QByteArray(100000, 'x')));
    EXPECT_EQ(ZJpgImageReader(path_of(file("whole.jpg"))).read_image8(0, 0).inq_height(), 16);
    ASSERT_TRUE(write_bytes(file("whole.jpg"), arithmetic_progressive));
    EXPECT_EQ(ZJpgImageReader(path_of(file("whole.jpg"))).read_image8(0, 0).inq_height(), 16);
}

TEST_F(ZJpgImageReaderTest, ScanFloodIsRefusedFromItsHeadersBeforeAnyDecoding)
{
    // A file of hundreds of empty scans costs the decoder a pass over every
    // block per scan. Its refusal costs no decoding at all: reading the
    // file's information (its headers and the headers of its scans, no
    // block decoded) refuses it already, as reading the picture does. How
    // that compares in time with decoding a real picture of the size is
    // measured by the JPEG benchmarks.
    const int side = 4096;
    const QString plain = file("plain.jpg");
    const QString flood = file("flood.jpg");
    ASSERT_TRUE(write_bytes(plain, sequential_grey(side, side)));
    ASSERT_TRUE(write_bytes(flood, progressive_grey(side, side, 989)));
    EXPECT_NO_THROW(ZJpgImageReader(path_of(plain)).read_info());
    for (const bool decoding : {false, true}) {
        SCOPED_TRACE(decoding ? "the picture" : "the information");
        std::string detail;
        ZJpgImageReader reader(path_of(flood));
        try {
            if (decoding)
                reader.read_image8(0, 0);
            else
                reader.read_info();
            ADD_FAILURE() << "read";
        } catch (const ZImageRWError& e) {
            detail = e.inq_detail().inq_data();
        }
        EXPECT_NE(detail.find("scans"), std::string::npos) << detail;
    }

    // A real progressive file of the same size still reads.
    REQUIRE_TOOLS("cjpeg");
    const QString real = cjpeg(make_pattern(side / 4, side / 4), "real.jpg", {"-progressive"});
    ZJpgImageReader reader(path_of(real));
    EXPECT_EQ(reader.read_image8(0, 0).inq_width(), side / 4);
}

TEST_F(ZJpgImageReaderTest, HostileFilesCostLittleMemoryAndTime)
{
    REQUIRE_TOOLS("cjpeg");
    const QByteArray small = read_bytes(cjpeg(make_pattern(16, 16), "small.jpg"));
    const QByteArray small_progressive = read_bytes(cjpeg(make_pattern(16, 16), "smallp.jpg", {"-progressive"}));
    const QByteArray cut_in_scans = progressive_grey(4096, 4096, 8);
    struct Case {
        const char* what;
        QByteArray bytes;
        bool reads;            // a valid picture within the limits
        const char* detail;    // part of the refusal's detail
    };
    const Case cases[] = {
        // Every scan costs a pass over a quarter of a million blocks, in 20
        // bytes: seconds of work for 50 KB.
        {"990 scans over 4096 x 4096", progressive_grey(4096, 4096, 989), false, "scans"},
        {"1500 scans over 64 x 64", progressive_grey(64, 64, 1499), false, "scans"},
        // Refused from the scan headers, before half a gigabyte of
        // coefficients is allocated and passed over 64 times.
        {"990 scans over 16384 x 16384", progressive_grey(16384, 16384, 989), false, "scans"},
        {"66 scans over 16384 x 16384", progressive_grey(16384, 16384, 65), false, "scans"},
        // A few hundred bytes that claim a gigabyte.
        {"baseline header of 16384 x 16384", with_size(small, 16384, 16384), false, "Premature end"},
        {"progressive header of 16384 x 16384", with_size(small_progressive, 16384, 16384), false, "Premature end"},
        {"progressive 4096 x 4096 cut in its AC scans", cut_in_scans.left(cut_in_scans.size() - 100), false,
         "Premature end"},
        // Within the bounds: the work cap does not refuse real scan scripts.
        {"40 scans over 4096 x 4096", progressive_grey(4096, 4096, 39), true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.isEmpty());
        const QString name = file("hostile.jpg");
        ASSERT_TRUE(write_bytes(name, c.bytes));
        const RunCost cost = run_read_bounded(c.reads, [&] {
            ZJpgImageReader reader(path_of(name));
            const ZImageBuffer buffer = reader.read_image8(0, 0);
            // Flat mid-grey: a DC of 0 after the level shift.
            if (buffer.inq_row(0)[0] != 128 || buffer.inq_row(buffer.inq_height() - 1)[buffer.inq_width() - 1] != 128)
                throw std::runtime_error("wrong pixels");
        });
        EXPECT_TRUE(within_hostile_limits(cost));
        if (c.detail) {
            EXPECT_NE(cost.detail.find(c.detail), std::string::npos) << cost.detail;
        }
    }
}


TEST_F(ZJpgImageReaderTest, RowsArriveTopFirstAsTheWholeReadHasThem)
{
    REQUIRE_TOOLS("cjpeg");
    const uint8_t ink[4] = {30, 200, 90, 10};
    struct Case {
        const char* name;
        QByteArray bytes;
        int requested_width;
    };
    const Case cases[] = {
        {"colour.jpg", read_bytes(cjpeg(make_pattern(41, 29), "colour.jpg", {"-sample", "2x2"})), 0},
        {"grey.jpg", read_bytes(cjpeg(make_pattern(4001, 3), "grey.jpg", {"-grayscale"})), 0},
        {"reduced.jpg", read_bytes(cjpeg(make_pattern(64, 48), "reduced.jpg")), 16},
        {"cmyk.jpg", plain_cmyk(ink, true), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_bytes(file(c.name), c.bytes));
        ZJpgImageReader reader(path_of(file(c.name)));
        const ZImageBuffer whole = reader.read_image8(c.requested_width, 0);
        CollectingTarget target;
        reader.stream_rows(c.requested_width, 0, target);
        ASSERT_EQ(target.width, whole.inq_width());
        ASSERT_EQ(target.height, whole.inq_height());
        EXPECT_EQ(target.pixel_type, whole.inq_bytes_per_pixel() == 4 ? bgra8 : grey8);
        ASSERT_EQ(int(target.rows.size()), target.height);
        for (int y = 0; y < target.height; ++y) {
            ASSERT_EQ(target.asked[size_t(y)], y);
            ASSERT_EQ(std::memcmp(target.rows[size_t(y)].data(), whole.inq_row(target.height - 1 - y),
                                  target.rows[size_t(y)].size()),
                      0)
                << "row " << y;
        }
    }
}

TEST_F(ZJpgImageReaderTest, RowReadsFailAsWholeReadsAndTargetsCanStopThem)
{
    REQUIRE_TOOLS("cjpeg");
    const QByteArray whole = read_bytes(cjpeg(make_pattern(64, 64), "whole.jpg"));
    ASSERT_TRUE(write_bytes(file("cut.jpg"), whole.left(whole.size() - 2)));
    CollectingTarget cut_target;
    try {
        ZJpgImageReader(path_of(file("cut.jpg"))).stream_rows(0, 0, cut_target);
        ADD_FAILURE() << "no exception";
    } catch (const ZImageRWError& e) {
        EXPECT_EQ(e.inq_code(), 12);
    }
    EXPECT_EQ(cut_target.height, 0) << "refused before any row";

    ZJpgImageReader reader(path_of(file("whole.jpg")));
    CollectingTarget stopping;
    stopping.throw_at = 10;
    EXPECT_THROW(reader.stream_rows(0, 0, stopping), std::runtime_error);
    EXPECT_EQ(stopping.rows.size(), 10u);
    // The reader is ready for the next read.
    CollectingTarget again;
    reader.stream_rows(0, 0, again);
    EXPECT_EQ(again.rows.size(), 64u);
}
