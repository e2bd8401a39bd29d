// VImage picture files: hostile files are refused by the readers' limits
// before their claimed size is allocated, and a failed save keeps the
// previous file. Every file is made here from a small sound picture.
#include "vision/core/image/VImage.h"

#include "vision/core/text/VString.h"

#include "tests/vision/support/CostMeter.h"
#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/FileSizeLimit.h"
#include "tests/vision/support/ReportCapture.h"

#include "foundation/errors/ZException.h"

#include <QBuffer>
#include <QDir>
#include <QImage>

#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

class VImagePictureFiles : public FileBytesTest {};

QImage colour_picture(int width, int height, unsigned seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    std::mt19937 gen(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(int(gen() & 0xFF), int(gen() & 0xFF), int(gen() & 0xFF)));
    return image;
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

void put_be16(QByteArray& bytes, int at, int value)
{
    bytes[at] = char((value >> 8) & 0xFF);
    bytes[at + 1] = char(value & 0xFF);
}

void put_be32(QByteArray& bytes, int at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (24 - 8 * i)) & 0xFF);
}

// The offset of the first marker FF kind, or -1.
int marker(const QByteArray& jpeg, uint8_t kind)
{
    for (int i = 2; i + 1 < jpeg.size(); ++i)
        if (uint8_t(jpeg[i]) == 0xFF && uint8_t(jpeg[i + 1]) == kind)
            return i;
    return -1;
}

// A JPEG whose frame header claims another size.
QByteArray jpeg_claiming(int width, int height)
{
    QByteArray jpeg = encoded(colour_picture(16, 16, 1), "JPG");
    const int frame = marker(jpeg, 0xC0);
    EXPECT_GT(frame, 0);
    put_be16(jpeg, frame + 5, height);
    put_be16(jpeg, frame + 7, width);
    return jpeg;
}

// Cut a few bytes into the first scan, without an end marker.
QByteArray cut_in_scan(const QByteArray& jpeg)
{
    const int scan = marker(jpeg, 0xDA);
    EXPECT_GT(scan, 0);
    const int header = (uint8_t(jpeg[scan + 2]) << 8) | uint8_t(jpeg[scan + 3]);
    return jpeg.left(scan + 2 + header + 16);
}

uint32_t crc32_of(const char* data, int n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < n; ++i) {
        crc ^= uint8_t(data[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header chunk claims another size (its checksum mended).
QByteArray png_claiming(uint32_t width, uint32_t height)
{
    QByteArray png = encoded(colour_picture(8, 8, 2), "PNG");
    EXPECT_EQ(png.mid(12, 4), QByteArray("IHDR"));
    put_be32(png, 16, width);
    put_be32(png, 20, height);
    put_be32(png, 29, crc32_of(png.constData() + 12, 17));
    return png;
}

// A Windows bitmap header claiming width x height at 24 bits, without pixels.
QByteArray bmp_header_claiming(int32_t width, int32_t height)
{
    QByteArray bmp = QByteArray("BM") + le32({54, 0, 54}) + le32({40, width, height});
    bmp += QByteArray("\x01\x00\x18\x00", 4) + le32({0, 0, 2835, 2835, 0, 0});
    return bmp;
}

}  // namespace

// Each file is refused cheaply, with one report, and the image keeps what it
// held; the sound files beside them load.
TEST_F(VImagePictureFiles, HostileFilesAreRefusedBeforeTheirClaimedSize)
{
    const QByteArray good_jpeg = encoded(colour_picture(16, 16, 3), "JPG");
    std::vector<char> noise(64);
    std::mt19937 gen(5);
    for (char& c : noise)
        c = char(gen() & 0xFF);
    struct Case {
        const char* name;
        QByteArray bytes;
        int loaded_rows;  // 0: refused
    };
    const std::vector<Case> cases = {
        // A few hundred bytes claiming 16384 x 16384 (a 1 GB picture).
        {"cut.jpg", cut_in_scan(jpeg_claiming(16384, 16384)), 0},
        {"wide.jpg", jpeg_claiming(65000, 65000), 0},
        {"bomb.png", png_claiming(16384, 16384), 0},
        {"huge.png", png_claiming(100000, 100000), 0},
        // The content decides the reader, not the name.
        {"photo.png", cut_in_scan(jpeg_claiming(16384, 16384)), 0},
        {"photo.bmp", cut_in_scan(jpeg_claiming(16384, 16384)), 0},
        // Qt's readers are held to the same size.
        {"huge.bmp", bmp_header_claiming(30000, 30000), 0},
        {"noise.png", QByteArray(noise.data(), int(noise.size())), 0},
        {"noise.jpg", QByteArray(noise.data(), int(noise.size())), 0},
        {"empty.jpg", QByteArray(), 0},
        {"sound.jpg", good_jpeg, 16},
        {"sound.bmp", good_jpeg, 16},
        {"real.bmp", encoded(colour_picture(12, 12, 4), "BMP"), 12},
        {"real.png", encoded(colour_picture(10, 10, 6), "PNG"), 10},
    };
    const unsigned char marker_bytes[] = {9, 8, 7, 6};
    const VImage before(marker_bytes, 2, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put_bytes(path(c.name), c.bytes);
        VImage image = before;
        bool loaded = false;
        ReportCapture reports;
        EXPECT_CHEAP([&] { loaded = image.load_image(VString(path(c.name))); });
        EXPECT_EQ(loaded, c.loaded_rows > 0);
        if (c.loaded_rows > 0) {
            EXPECT_EQ(image.inq_no_rows(), c.loaded_rows);
            EXPECT_EQ(image.inq_no_layers(), 3);
            EXPECT_TRUE(reports.none());
        } else {
            EXPECT_TRUE(image == before);
            ASSERT_EQ(reports.texts().size(), 1);
            EXPECT_TRUE(reports.single().startsWith("VImage::load_image -- ")) << reports.single().toStdString();
        }
    }
}

// The pixels read through the program's readers are those Qt reads, top row
// first.
TEST_F(VImagePictureFiles, PngPixelsComeTopRowFirst)
{
    const QImage picture = colour_picture(7, 5, 8);
    put_bytes(path("p.png"), encoded(picture, "PNG"));
    VImage image;
    ASSERT_TRUE(image.load_image(VString(path("p.png"))));
    ASSERT_EQ(image.inq_no_rows(), 5);
    ASSERT_EQ(image.inq_no_cols(), 7);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 7; ++c) {
            const QRgb p = picture.pixel(c, r);
            ASSERT_EQ(image.inq(r, c, 0), qRed(p)) << r << ", " << c;
            ASSERT_EQ(image.inq(r, c, 1), qGreen(p));
            ASSERT_EQ(image.inq(r, c, 2), qBlue(p));
        }
}

// Every writer puts the new file beside the target: when the disk refuses
// the bytes, or no writer takes the extension, the previous file stays.
TEST_F(VImagePictureFiles, AFailedSaveKeepsThePreviousFile)
{
    VImage noisy(QImage(colour_picture(300, 300, 7)));
    ASSERT_EQ(noisy.inq_no_rows(), 300);
    struct Case {
        const char* name;
        bool limited;  // the disk takes 20,000 bytes at most
    };
    const Case cases[] = {
        {"pic.png", true}, {"pic.bmp", true}, {"pic.jpg", true}, {"pic.tiff", true}, {"pic.xyz", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put_bytes(path(c.name), "previous picture");
        bool saved = true;
        {
            ReportCapture reports;
            FileSizeLimit limit(c.limited ? 20000 : RLIM_INFINITY);
            ASSERT_TRUE(limit.is_active());
            try {
                saved = noisy.save_image(VString(path(c.name)));
            } catch (const ZException&) {
                saved = false;  // the TIFF writer reports by throwing
            }
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(bytes_of(path(c.name)), QByteArray("previous picture"));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), int(std::size(cases)))
        << "no temporary file is left";
    // Unlimited, the new picture replaces the old one.
    ASSERT_TRUE(noisy.save_image(VString(path("pic.png"))));
    VImage back;
    ASSERT_TRUE(back.load_image(VString(path("pic.png"))));
    EXPECT_TRUE(back == noisy);
}
