// The JPEG writer, checked by what djpeg decodes and exiftool reads from the
// files it writes.
#include "imagefiles/writers/ZJpgImageWriter.h"

#include "tests/imagefiles/support/ImageFileTestSupport.h"
#include "foundation/streams/ZData.h"
#include "foundation/colour/ZICC.h"
#include "foundation/colour/ZImageBuffer.h"
#include "imagefiles/metadata/ZExifData.h"
#include "imagefiles/metadata/ZImageExtraInformation.h"
#include "imagefiles/metadata/ZImageMetaData.h"
#include "imagefiles/readers/ZImageRWError.h"
#include "imagefiles/readers/ZJpgImageReader.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QDir>
#include <functional>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/resource.h>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace imagefile_test;

namespace {

class ZJpgImageWriterTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return dir.path() + "/" + name; }
    static ZFilePath path_of(const QString& name) { return ZFilePath::from_native_path(name.toStdString()); }

    Pnm djpeg(const QString& jpeg)
    {
        const ToolResult r = run_tool("djpeg", {"-pnm", jpeg});
        EXPECT_TRUE(r.ok()) << r.err.toStdString();
        return decode_pnm(r.out);
    }

    // One tag as exiftool prints it (-n: numbers as numbers).
    QString exif_tag(const QString& jpeg, const QString& tag)
    {
        const ToolResult r = run_tool("exiftool", {"-s", "-s", "-s", "-n", "-" + tag, jpeg});
        return QString::fromUtf8(r.out).trimmed();
    }

    QStringList files_in_folder() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir dir;
};

// A map in reader order (the PNM's first row in the last stored row),
// bgra8 or grey8, or bgra16 / grey16 with every value x 257.
ZGeneralPixelMap map_of(const Pnm& p, bool wide = false)
{
    const bool grey = p.channels == 1;
    ZGeneralPixelMap map(p.width, p.height, grey ? (wide ? grey16 : grey8) : (wide ? bgra16 : bgra8));
    for (int y = 0; y < p.height; ++y) {
        uint8_t* row = map.inq_row(p.height - 1 - y);
        for (int x = 0; x < p.width; ++x) {
            int v[4] = {0, 0, 0, 255};
            if (grey) {
                v[0] = p.at(x, y, 0);
            } else {
                v[0] = p.at(x, y, 2), v[1] = p.at(x, y, 1), v[2] = p.at(x, y, 0);
            }
            const int n = grey ? 1 : 4;
            for (int c = 0; c < n; ++c) {
                if (wide)
                    reinterpret_cast<uint16_t*>(row)[x * n + c] = uint16_t(v[c] * 257);
                else
                    row[x * n + c] = uint8_t(v[c]);
            }
        }
    }
    return map;
}

std::shared_ptr<ZExifData> photo_exif()
{
    auto exif = std::make_shared<ZExifData>();
    ZExifIFD& image = exif->make_image_ifd();
    image.set_ascii(0x010F, "Tarnwick");        // Make
    image.set_ascii(0x0110, "Fieldcam 7");      // Model
    image.set_ascii(0x0131, "Darkroom 2");      // Software
    exif->set_orientation(6);                   // not written again: the pixels are turned
    ZExifIFD& photo = exif->make_exif_ifd();
    photo.set_ascii(0x9003, "2023:08:14 06:12:55"); // DateTimeOriginal
    photo.set_long(0xA002, 4000);                   // PixelXDimension: not kept
    return exif;
}

} // namespace

TEST_F(ZJpgImageWriterTest, PixelsComeBackThroughDjpegTopRowFirst)
{
    REQUIRE_TOOLS("djpeg");
    ZJpgImageWriter writer(95);
    EXPECT_EQ(writer.inq_format_name(), "JPeg");
    EXPECT_FALSE(writer.is_lossless());

    const Pnm colour = make_pattern(61, 35);
    const Pnm grey = make_pattern(61, 35, 1);
    struct Case {
        const char* name;
        const Pnm* source;
        bool wide;
    };
    const Case cases[] = {{"colour8.jpg", &colour, false},
                          {"colour16.jpg", &colour, true},
                          {"grey8.jpg", &grey, false},
                          {"grey16.jpg", &grey, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writer.write(path_of(file(c.name)), map_of(*c.source, c.wide));
        const Pnm back = djpeg(file(c.name));
        // Away from the sharp edges of the bands, where subsampled colour
        // bleeds, the picture comes back closely.
        const int band = pattern_band(35);
        EXPECT_LE(max_difference(back, *c.source, band + 2, 35 - band - 3), 12);
        if (c.source->channels == 3) {
            // The last stored row (red) is the file's first scan line.
            EXPECT_GT(back.at(30, 0, 0), 200);
            EXPECT_LT(back.at(30, 0, 2), 60);
            EXPECT_GT(back.at(30, 34, 2), 200);
            EXPECT_LT(back.at(30, 34, 0), 60);
        }
    }
    // 16-bit pictures are written from their high bytes: the same file as
    // the 8-bit picture.
    EXPECT_EQ(read_bytes(file("colour16.jpg")), read_bytes(file("colour8.jpg")));
    EXPECT_EQ(read_bytes(file("grey16.jpg")), read_bytes(file("grey8.jpg")));

    // An image buffer writes the same as the map over the same pixels.
    ZGeneralPixelMap map = map_of(colour);
    const ZImageBuffer buffer(ZImageFormat(61, 35, true), map.inq_data(), map.inq_row_stride());
    writer.write(path_of(file("buffer.jpg")), buffer);
    EXPECT_EQ(read_bytes(file("buffer.jpg")), read_bytes(file("colour8.jpg")));

    // Our own reader gives back what djpeg gives.
    ZJpgImageReader reader(path_of(file("colour8.jpg")));
    const ZImageBuffer read = reader.read_image8(0, 0);
    const Pnm reference = djpeg(file("colour8.jpg"));
    for (int y = 0; y < 35; ++y)
        for (int x = 0; x < 61; ++x)
            ASSERT_EQ(read.inq_row(34 - y)[4 * x + 2], reference.at(x, y, 0));
}

TEST_F(ZJpgImageWriterTest, MetadataReadByExiftool)
{
    REQUIRE_TOOLS("exiftool", "djpeg");
    const QByteArray profile = make_icc_profile(25000); // three APP2 chunks
    const QByteArray records = iptc_record(25, "Matterhorn") + iptc_record(25, "Dawn");
    auto metadata = std::make_shared<ZImageMetaData>(
        std::make_shared<ZImageExtraInformation>(1, 299.5, 72.0),
        std::make_shared<ZICC>(ZData(profile.constData(), profile.size())),
        std::make_shared<ZData>(records.constData(), records.size()), photo_exif());

    ZJpgImageWriter writer(90);
    writer.set_metadata(metadata);
    const QString name = file("meta.jpg");
    writer.write(path_of(name), map_of(make_pattern(40, 30)));

    // JFIF first, then EXIF, the ICC chunks and IPTC, then the tables.
    const QByteArray bytes = read_bytes(name);
    const std::vector<int> markers = jpeg_markers(bytes);
    ASSERT_GE(markers.size(), 6u);
    EXPECT_EQ(std::vector<int>(markers.begin(), markers.begin() + 6),
              (std::vector<int>{0xE0, 0xE1, 0xE2, 0xE2, 0xE2, 0xED}));

    EXPECT_EQ(exif_tag(name, "EXIF:Make"), "Tarnwick");
    EXPECT_EQ(exif_tag(name, "EXIF:Model"), "Fieldcam 7");
    EXPECT_EQ(exif_tag(name, "EXIF:DateTimeOriginal"), "2023:08:14 06:12:55");
    EXPECT_EQ(exif_tag(name, "EXIF:Orientation"), "");
    EXPECT_EQ(exif_tag(name, "EXIF:ExifImageWidth"), "");
    EXPECT_EQ(exif_tag(name, "JFIF:ResolutionUnit"), "1");
    EXPECT_EQ(exif_tag(name, "JFIF:XResolution"), "300"); // 299.5 to the even 300
    EXPECT_EQ(exif_tag(name, "JFIF:YResolution"), "72");
    EXPECT_EQ(exif_tag(name, "IPTC:Keywords"), "Matterhorn, Dawn");

    const ToolResult icc = run_tool("exiftool", {"-b", "-ICC_Profile", name});
    EXPECT_EQ(icc.out, profile);
    EXPECT_EQ(djpeg(name).width, 40);

    // The reader takes the same parts back.
    ZJpgImageReader reader(path_of(name));
    const auto back = reader.inq_metadata();
    ASSERT_TRUE(back->inq_icc());
    EXPECT_EQ(back->inq_icc()->inq_data(), ZData(profile.constData(), profile.size()));
    ASSERT_TRUE(back->inq_iptc());
    EXPECT_EQ(*back->inq_iptc(), ZData(records.constData(), records.size()));
    EXPECT_EQ(back->inq_resolution()->inq_horizontal_resolution(), 300.0);
}

TEST_F(ZJpgImageWriterTest, GreyPicturesCarryNoProfileAndOversizedExifIsLeftOut)
{
    REQUIRE_TOOLS("exiftool", "djpeg");
    const QByteArray profile = make_icc_profile();
    auto exif = photo_exif();
    // An ImageDescription that cannot fit one APP1 segment.
    exif->make_image_ifd().set_ascii(0x010E, std::string(70000, 'x').c_str());
    auto metadata = std::make_shared<ZImageMetaData>(
        nullptr, std::make_shared<ZICC>(ZData(profile.constData(), profile.size())), nullptr, exif);

    ZJpgImageWriter writer(80);
    writer.set_metadata(metadata);
    const QString name = file("grey.jpg");
    writer.write(path_of(name), map_of(make_pattern(20, 10, 1)));
    const QByteArray bytes = read_bytes(name);
    EXPECT_TRUE(jpeg_segments(bytes, 0xE1).empty());
    EXPECT_TRUE(jpeg_segments(bytes, 0xE2).empty());
    EXPECT_EQ(exif_tag(name, "EXIF:Make"), "");
    const Pnm back = djpeg(name);
    EXPECT_EQ(back.channels, 1);
    EXPECT_EQ(back.width, 20);
}

TEST_F(ZJpgImageWriterTest, FailuresLeaveTheTargetAsItWas)
{
    ZJpgImageWriter writer(90);
    const QString target = file("target.jpg");
    writer.write(path_of(target), map_of(make_pattern(16, 16)));
    const QByteArray good = read_bytes(target);
    ASSERT_FALSE(good.isEmpty());

    auto expect_code = [&](int code, const std::function<void()>& write) {
        try {
            write();
            ADD_FAILURE() << "no exception, code " << code << " expected";
        } catch (const ZImageRWError& e) {
            EXPECT_EQ(e.inq_code(), code);
            EXPECT_EQ(e.inq_path(), path_of(target));
        }
        EXPECT_EQ(read_bytes(target), good);
        EXPECT_EQ(files_in_folder(), QStringList{"target.jpg"});
    };

    // Layouts that cannot be written.
    std::vector<uint8_t> pixels(64 * 64 * 8);
    expect_code(2, [&] { writer.write_pixels(path_of(target), 8, 8, pixels.data(), 3, 8, 32); });
    expect_code(2, [&] { writer.write_pixels(path_of(target), 8, 8, pixels.data(), 4, 32, 128); });
    expect_code(2, [&] { writer.write(path_of(target), ZGeneralPixelMap(8, 8, bgrx8)); });
    expect_code(3, [&] { writer.write(path_of(target), ZGeneralPixelMap(8, 8, packed16)); });
    // Wider than a JPEG can be: the library refuses it once started.
    ZGeneralPixelMap wide(70000, 1, grey8);
    wide.fill_grey(100, wide.inq_rect());
    try {
        writer.write(path_of(target), wide);
        ADD_FAILURE() << "no exception";
    } catch (const ZImageRWError& e) {
        // A write failure, not the reader's code 12 ("file may be corrupt"),
        // saying what failed in the library's words.
        EXPECT_EQ(e.inq_code(), 13);
        const QString detail(e.inq_detail().inq_data());
        EXPECT_TRUE(detail.startsWith("Writing the JPEG data failed: ")) << detail.toStdString();
        EXPECT_TRUE(detail.contains("65500")) << detail.toStdString();
    }
    EXPECT_EQ(read_bytes(target), good);
    EXPECT_EQ(files_in_folder(), QStringList{"target.jpg"});

    // The disk refuses the bytes half-way (a file size limit stands in for a
    // full disk): the system's reason is in the detail.
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit small_limit = old_limit;
    small_limit.rlim_cur = 8192;
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small_limit), 0);
    bool thrown = false;
    try {
        writer.write(path_of(target), map_of(make_pattern(400, 400)));
    } catch (const ZImageRWError& e) {
        thrown = true;
        setrlimit(RLIMIT_FSIZE, &old_limit);
        EXPECT_EQ(e.inq_code(), 13);
        EXPECT_TRUE(QString(e.inq_detail().inq_data()).contains(std::strerror(EFBIG))) << e.inq_detail().inq_data();
    }
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(thrown);
    EXPECT_EQ(read_bytes(target), good);
    EXPECT_EQ(files_in_folder(), QStringList{"target.jpg"});

    // A folder that does not exist.
    const QString nowhere = file("no/such/folder/x.jpg");
    try {
        writer.write(path_of(nowhere), map_of(make_pattern(4, 4)));
        ADD_FAILURE() << "no exception";
    } catch (const ZImageRWError& e) {
        EXPECT_EQ(e.inq_code(), 13);
        EXPECT_FALSE(e.inq_detail().is_empty());
    }
}

TEST_F(ZJpgImageWriterTest, ReplacingKeepsTheFilePermissions)
{
    ZJpgImageWriter writer(90);
    const QString name = file("perm.jpg");
    writer.write(path_of(name), map_of(make_pattern(8, 8)));
    // A new file is readable by others, as saved files usually are.
    EXPECT_TRUE(QFileInfo(name).permissions() & QFile::ReadOther);
    EXPECT_TRUE(QFileInfo(name).permissions() & QFile::WriteOwner);

    QFile::setPermissions(name, QFile::ReadOwner | QFile::WriteOwner);
    writer.write(path_of(name), map_of(make_pattern(9, 9)));
    EXPECT_FALSE(QFileInfo(name).permissions() & QFile::ReadOther);
    EXPECT_FALSE(QFileInfo(name).permissions() & QFile::ReadGroup);
    EXPECT_EQ(files_in_folder(), QStringList{"perm.jpg"});
}

TEST_F(ZJpgImageWriterTest, App13HoldsPhotoshopResources)
{
    // Bare IPTC records (what the readers keep) are wrapped as resource
    // 0x0404; a block that already is Photoshop resources goes as it is.
    const QByteArray records = iptc_record(25, "Alps");
    const QByteArray resources = QByteArray("Photoshop 3.0", 14) + QByteArray("8BIM\x04\x25\0\0\0\0\0\x02zz", 14);
    struct Case {
        QByteArray iptc;
        QByteArray app13;
    };
    const Case cases[] = {
        {records, QByteArray("Photoshop 3.0", 14) + QByteArray("8BIM\x04\x04\0\0\0\0\0\x09", 12) + records + '\0'},
        {resources, resources},
    };
    for (const Case& c : cases) {
        ZJpgImageWriter writer(75);
        writer.set_metadata(std::make_shared<ZImageMetaData>(
            nullptr, nullptr, std::make_shared<ZData>(c.iptc.constData(), c.iptc.size())));
        writer.write(path_of(file("iptc.jpg")), map_of(make_pattern(8, 8)));
        const std::vector<QByteArray> app13 = jpeg_segments(read_bytes(file("iptc.jpg")), 0xED);
        ASSERT_EQ(app13.size(), 1u);
        EXPECT_EQ(app13[0].toHex().toStdString(), c.app13.toHex().toStdString());
    }
}
