// VImage picture files: hostile files are refused by the readers' limits
// before their claimed size is allocated, and a failed save keeps the
// previous file. Every file is made here from a small sound picture.
#include "vision/core/image/VImage.h"

#include "vision/core/array/VArray.h"

#include "vision/core/text/VString.h"

#include "tests/vision/support/CostMeter.h"
#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/FileSizeLimit.h"
#include "tests/vision/support/PictureBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include "foundation/errors/ZException.h"

#include <QBuffer>
#include <QDir>
#include <QImage>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

class VImagePictureFiles : public FileBytesTest {};

using namespace picture_bytes;

// A Windows bitmap header claiming width x height at 24 bits, without pixels.
QByteArray bmp_header_claiming(int32_t width, int32_t height)
{
    QByteArray bmp = QByteArray("BM") + le32({54, 0, 54}) + le32({40, width, height});
    bmp += QByteArray("\x01\x00\x18\x00", 4) + le32({0, 0, 2835, 2835, 0, 0});
    return bmp;
}

struct HostileCase {
    const char* name;
    QByteArray bytes;
    int loaded_rows;  // 0: refused
};

std::vector<HostileCase> hostile_cases()
{
    const QByteArray good_jpeg = encoded(colour_picture(16, 16, 3), "JPG");
    std::vector<char> noise(64);
    std::mt19937 gen(5);
    for (char& c : noise)
        c = char(gen() & 0xFF);
    return {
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
}

// Loads the file into a VImage or a VArray, as the vision code reads pictures.
struct Loaded {
    bool loaded = false;
    int rows = 0;
    int layers = 0;
    bool kept_previous = false;
};

Loaded load_into_image(const QString& file)
{
    const unsigned char marker_bytes[] = {9, 8, 7, 6};
    const VImage before(marker_bytes, 2, 2);
    VImage image = before;
    Loaded out;
    out.loaded = image.load_image(VString(file));
    out.rows = image.inq_no_rows();
    out.layers = image.inq_no_layers();
    out.kept_previous = image == before;
    return out;
}

Loaded load_into_array(const QString& file)
{
    VArray array(2, 2);
    array.set(1, 1, 7.0);
    Loaded out;
    out.loaded = array.load_image(VString(file));
    out.rows = array.inq_no_rows();
    out.layers = array.inq_no_layers();
    out.kept_previous = out.rows == 2 && array.inq_no_cols() == 2 && array.inq(1, 1) == 7.0;
    return out;
}

}  // namespace

// Each file is refused cheaply, with one report, and the image or array
// keeps what it held; the sound files beside them load. The array's loader
// goes through the same readers (it once took every file to Qt, and an
// 80-byte PNG cost 2 GB).
TEST_F(VImagePictureFiles, HostileFilesAreRefusedBeforeTheirClaimedSize)
{
    const struct {
        const char* who;
        Loaded (*load)(const QString&);
    } loaders[] = {{"VImage::load_image -- ", load_into_image}, {"VArray::load_image -- ", load_into_array}};
    for (const auto& loader : loaders)
        for (const HostileCase& c : hostile_cases()) {
            SCOPED_TRACE(std::string(loader.who) + c.name);
            put_bytes(path(c.name), c.bytes);
            Loaded result;
            ReportCapture reports;
            EXPECT_CHEAP([&] { result = loader.load(path(c.name)); });
            EXPECT_EQ(result.loaded, c.loaded_rows > 0);
            if (c.loaded_rows > 0) {
                EXPECT_EQ(result.rows, c.loaded_rows);
                EXPECT_EQ(result.layers, 3);
                EXPECT_TRUE(reports.none());
            } else {
                EXPECT_TRUE(result.kept_previous);
                ASSERT_EQ(reports.texts().size(), 1);
                EXPECT_TRUE(reports.single().startsWith(loader.who)) << reports.single().toStdString();
            }
        }
}

// A named pipe with no writer or a device under a picture's name is refused
// at once, whichever reader its name or content would pick.
TEST_F(VImagePictureFiles, PipesAndDevicesAreRefusedWithoutWaiting)
{
    const QString jpeg_pipe = path("pipe.jpg");
    const QString other_pipe = path("pipe.bmp");
    ASSERT_EQ(mkfifo(QFile::encodeName(jpeg_pipe).constData(), 0600), 0);
    ASSERT_EQ(mkfifo(QFile::encodeName(other_pipe).constData(), 0600), 0);
    for (const QString& name : {jpeg_pipe, other_pipe, QString("/dev/zero")})
        for (Loaded (*load)(const QString&) : {load_into_image, load_into_array}) {
            SCOPED_TRACE(name.toStdString());
            ReportCapture reports;
            std::future<Loaded> loading = std::async(std::launch::async, [&] { return load(name); });
            if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                ADD_FAILURE() << "the load waits";
                // Give the reader a writer so that it ends.
                for (const QString& pipe : {jpeg_pipe, other_pipe}) {
                    const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
                    if (writer >= 0)
                        ::close(writer);
                }
            }
            const Loaded result = loading.get();
            EXPECT_FALSE(result.loaded);
            EXPECT_TRUE(result.kept_previous);
            EXPECT_FALSE(reports.none());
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
