// The reader facade: content before name, the extension tests, and the
// red-top-row check through every format, plus the image-file error.
#include "imagefiles/readers/ZImageReader.h"

#include "tests/imagefiles/support/ImageFileTestSupport.h"
#include "foundation/streams/ZData.h"
#include "foundation/colour/ZICC.h"
#include "imagefiles/metadata/ZExifData.h"
#include "imagefiles/readers/ZImageAttrs.h"
#include "imagefiles/metadata/ZImageMetaData.h"
#include "imagefiles/readers/ZImageRWError.h"
#include "imagefiles/readers/ZJpgImageReader.h"
#include "imagefiles/writers/ZJpgImageWriter.h"
#include "imagefiles/readers/ZPngImageReader.h"
#include "imagefiles/readers/ZTiffImageReader.h"
#include "imagefiles/writers/ZTiffImageWriter.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace imagefile_test;

namespace {

// googletest builds a new fixture object for each test, so every test works in its own temporary
// directory and file names may repeat between tests. QTemporaryDir deletes the directory with its
// contents when the fixture is destroyed.
class ZImageReaderTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return dir.path() + "/" + name; }
    static ZFilePath path_of(const QString& name) { return ZFilePath::from_native_path(name.toStdString()); }

    // A red-over-blue picture in the format of the extension, written by
    // ImageMagick.
    QString make_file(const QString& name, const QString& format)
    {
        const QString pnm = file("source.ppm");
        // EXPECT is used here because the ASSERT macros return without a value and so do not
        // compile in a function that returns a QString. After a failure the name is still
        // returned, and the caller goes on with it.
        EXPECT_TRUE(write_bytes(pnm, encode_pnm(make_pattern(16, 16))));
        // The format prefix makes convert ignore the extension of the output name. Without it
        // "really-png.jpg" would be written as a JPEG, and the cases where name and content
        // disagree would test nothing.
        const ToolResult r = run_tool("convert", {pnm, format + ":" + file(name)});
        EXPECT_TRUE(r.ok()) << r.err.toStdString();
        return file(name);
    }

    QTemporaryDir dir;
};

// Tells which concrete reader the facade has chosen: the pointer form of dynamic_cast gives null
// on a mismatch instead of throwing. A class derived from T would pass as well.
template <typename T>
bool holds(ZImageReader& reader)
{
    return dynamic_cast<T*>(&reader.inq_reader()) != nullptr;
}

} // namespace

TEST_F(ZImageReaderTest, ContentDecidesBeforeTheName)
{
    if (!has_tool("convert"))
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    struct Case {
        const char* name;
        const char* format;
        int type;
    };
    // Three names contradict their content, one agrees with it and one has no extension to go by,
    // so a choice made by name alone would fail.
    const Case cases[] = {
        {"really-png.jpg", "PNG", ZImageReader::type_png},
        {"really-jpeg.png", "JPEG", ZImageReader::type_jpeg},
        {"really-tiff.png", "TIFF", ZImageReader::type_tiff},
        {"photo.jpeg", "JPEG", ZImageReader::type_jpeg},
        {"no-extension", "PNG", ZImageReader::type_png},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = make_file(c.name, c.format);
        EXPECT_EQ(sniff_image_type(path_of(name)), c.type);
        ZImageReader reader(path_of(name));
        // The last branch stands for TIFF without testing for it. A case of a further type needs
        // its own branch here, or it would be checked against the TIFF reader.
        const bool right_reader = c.type == ZImageReader::type_png ? holds<ZPngImageReader>(reader)
            : c.type == ZImageReader::type_jpeg                   ? holds<ZJpgImageReader>(reader)
                                                                  : holds<ZTiffImageReader>(reader);
        EXPECT_TRUE(right_reader);
        EXPECT_EQ(reader.inq_attributes()->width, 16);
        const std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
        ASSERT_TRUE(map);
        // Red on top of the file: the last stored row.
        const uint8_t* top = map->inq_row(15);
        const uint8_t* bottom = map->inq_row(0);
        // Pixels are four bytes in the order blue, green, red, alpha, so 4 * 8 + 2 = 34 is the red
        // byte of column 8 and 32 is its blue byte. The limits 200 and 60 leave room for the loss
        // of JPEG compression, where exact values would not hold.
        EXPECT_GT(top[4 * 8 + 2], 200);
        EXPECT_LT(top[4 * 8 + 0], 60);
        EXPECT_GT(bottom[4 * 8 + 0], 200);
        EXPECT_LT(bottom[4 * 8 + 2], 60);
    }
}

TEST_F(ZImageReaderTest, ExifOrientationIsLeftToTheLoader)
{
    REQUIRE_TOOLS("convert", "exiftool");
    // A photo taken on its side (orientation 6): the reader delivers the
    // stored rows as they are, file order kept, and the EXIF data says how
    // to turn them; turning is the load-image operation's work.
    const QString name = make_file("side.jpg", "JPEG");
    // With -n exiftool takes the 6 as the raw tag value rather than as a descriptive text, and
    // -overwrite_original keeps it from leaving a backup copy beside the file.
    ASSERT_TRUE(run_tool("exiftool", {"-overwrite_original", "-n", "-Orientation=6", name}).ok());
    ZImageReader reader(path_of(name));
    EXPECT_EQ(reader.inq_attributes()->orientation, 0);
    EXPECT_EQ(ZExifData::try_load(path_of(name))->inq_orientation(), 6);
    const std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->inq_width(), 16);
    // The picture is square, so its width can't reveal a turn; the colours do. After a quarter
    // turn red and blue would lie side by side, and column 8 would have the same colour in rows 15
    // and 0.
    EXPECT_GT(map->inq_row(15)[4 * 8 + 2], 200);
    EXPECT_GT(map->inq_row(0)[4 * 8 + 0], 200);
}

TEST_F(ZImageReaderTest, SniffingByTheFirstFourBytes)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        int type;
    };
    // The lengths are passed explicitly because some signatures contain zero bytes: taken as a C
    // string, "MM\x00\x2A" would end after two bytes. The three-byte case is the start of the JPEG
    // one cut short, and it must count as unknown.
    const Case cases[] = {
        {"JPEG", QByteArray("\xFF\xD8\xFF\xE0", 4), 1},
        {"little-endian TIFF", QByteArray("II\x2A\x00", 4), 2},
        {"big-endian TIFF", QByteArray("MM\x00\x2A", 4), 2},
        {"BigTIFF", QByteArray("II\x2B\x00", 4), 0},
        {"PNG", QByteArray("\x89PNG\r\n\x1A\n", 8), 3},
        {"three bytes", QByteArray("\xFF\xD8\xFF", 3), 0},
        {"GIF", QByteArray("GIF89a"), 0},
        {"empty", QByteArray(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_bytes(file("sniff"), c.bytes));
        EXPECT_EQ(sniff_image_type(path_of(file("sniff"))), c.type);
    }
    // A path that can't be read as a file, be it missing or a directory, is expected to give 0
    // like unknown content, not an exception.
    EXPECT_EQ(sniff_image_type(path_of(file("missing"))), 0);
    EXPECT_EQ(sniff_image_type(path_of(dir.path())), 0);
}

TEST_F(ZImageReaderTest, TheNameDecidesWhenTheContentIsUnknown)
{
    // A three-byte ".tiff" gets the TIFF reader; the failure comes with the
    // read.
    ASSERT_TRUE(write_bytes(file("short.tiff"), "abc"));
    ZImageReader tiff(path_of(file("short.tiff")));
    EXPECT_TRUE(holds<ZTiffImageReader>(tiff));
    EXPECT_THROW(tiff.read_pixel_map(0, 0), ZImageRWError);
    // The same failure that read_pixel_map reports by throwing comes back from the try form as a
    // null pointer.
    EXPECT_EQ(tiff.try_read_pixel_map(0, 0), nullptr);

    // A missing ".JPG" gets the JPEG reader; reading fails with code 11.
    ZImageReader jpeg(path_of(file("missing.JPG")));
    EXPECT_TRUE(holds<ZJpgImageReader>(jpeg));
    // EXPECT_THROW would check only the type; catching by hand lets the test look at the code too.
    // ADD_FAILURE covers the case that nothing is thrown.
    try {
        jpeg.read_image8(0, 0);
        ADD_FAILURE() << "no exception";
    } catch (const ZImageRWError& e) {
        EXPECT_EQ(e.inq_code(), 11);
    }
    EXPECT_EQ(jpeg.try_read_pixel_map(0, 0), nullptr);

    ASSERT_TRUE(write_bytes(file("x.Png"), "not really"));
    ZImageReader png(path_of(file("x.Png")));
    EXPECT_TRUE(holds<ZPngImageReader>(png));

    // No reader for a BMP: code 1, the extension as the path spells it.
    ASSERT_TRUE(write_bytes(file("photo.BMP"), "BM...."));
    try {
        // Here the constructor itself must throw, unlike the cases above, where a reader is chosen
        // and only the read fails.
        ZImageReader bmp(path_of(file("photo.BMP")));
        ADD_FAILURE() << "no exception";
    } catch (const ZImageRWError& e) {
        EXPECT_EQ(e.inq_code(), 1);
        EXPECT_STREQ(e.inq_detail().inq_data(), "Can not read unsupported image type '.BMP'");
        EXPECT_EQ(e.inq_path(), path_of(file("photo.BMP")));
    }
}

TEST_F(ZImageReaderTest, ExtensionTests)
{
    EXPECT_TRUE(is_jpeg_extension(u".jpg"));
    EXPECT_TRUE(is_jpeg_extension(u".jpeg"));
    EXPECT_TRUE(is_jpeg_extension(u".jpe"));
    // The three extension tests compare exactly, with the dot and in lower case. Ignoring case is
    // left to their callers, as the mixed-case paths given to is_supported_image_file below show.
    EXPECT_FALSE(is_jpeg_extension(u".JPG"));
    EXPECT_FALSE(is_jpeg_extension(u"jpg"));
    EXPECT_TRUE(is_tiff_extension(u".tif"));
    EXPECT_TRUE(is_tiff_extension(u".tiff"));
    EXPECT_FALSE(is_tiff_extension(u".tf"));
    EXPECT_TRUE(is_png_extension(u".png"));
    EXPECT_FALSE(is_png_extension(u".pngs"));

    EXPECT_TRUE(is_supported_image_file(ZFilePath(u"C:\\photos\\A.JPG")));
    EXPECT_TRUE(is_supported_image_file(ZFilePath(u"C:\\photos\\b.Tiff")));
    EXPECT_TRUE(is_supported_image_file(ZFilePath(u"c.PNG")));
    EXPECT_FALSE(is_supported_image_file(ZFilePath(u"d.gif")));
    EXPECT_FALSE(is_supported_image_file(ZFilePath(u"noextension")));
}

TEST_F(ZImageReaderTest, MetadataAndProfileThroughTheFacade)
{
    // Written by our own writers, read back through the facade.
    const QByteArray profile = make_icc_profile();
    auto icc = std::make_shared<ZICC>(ZData(profile.constData(), profile.size()));
    ZGeneralPixelMap map(12, 9, bgra8);
    map.fill_colour_all(Z8_Pixel(30, 60, 90, 255));

    ZJpgImageWriter jpeg(90);
    jpeg.set_metadata(std::make_shared<ZImageMetaData>(nullptr, icc, nullptr));
    jpeg.write(path_of(file("p.jpg")), map);
    ZImageReader from_jpeg(path_of(file("p.jpg")));
    // This has to be an ASSERT, since the next line dereferences the pointer.
    ASSERT_TRUE(from_jpeg.inq_icc());
    EXPECT_EQ(*from_jpeg.inq_icc(), *icc);
    EXPECT_EQ(from_jpeg.inq_attributes()->channels, 3);
    EXPECT_EQ(from_jpeg.read_image8(6, 0).inq_width(), 6); // half scale

    ZTiffImageWriter tiff(1);
    tiff.set_metadata(std::make_shared<ZImageMetaData>(nullptr, icc, nullptr));
    tiff.write(path_of(file("p.tif")), map);
    ZImageReader from_tiff(path_of(file("p.tif")));
    ASSERT_TRUE(from_tiff.inq_icc());
    // The file holds one zero byte after the profile; it reads back as it was.
    EXPECT_EQ(*from_tiff.inq_icc(), *icc);
    const std::unique_ptr<ZGeneralPixelMap> back = from_tiff.read_pixel_map(0, 0);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->inq_pixel_type(), bgra8);
    // The TIFF must return the pixels byte for byte, 12 pixels of 4 bytes in row 4, alpha
    // included. For the JPEG above only the profile, channels and size are checked.
    EXPECT_EQ(std::memcmp(back->inq_row(4), map.inq_row(4), 12 * 4), 0);
}

TEST(ZImageRWErrorTest, DescriptionCopiesAndRethrow)
{
    const ZFilePath path = ZFilePath::from_native_path("/photos/alps.jpg");
    const ZImageRWError plain(path, 11);
    EXPECT_EQ(plain.inq_description(), ZWideString(u"ZImageRWError: /photos/alps.jpg, error: 11"));
    EXPECT_STREQ(plain.inq_text(), "FILE");

    ZImageRWError detailed(path, 12, ZString("Not a JPEG file: starts with 0x89 0x50"));
    EXPECT_EQ(detailed.inq_description(),
              ZWideString(u"ZImageRWError: /photos/alps.jpg, error: 12, Not a JPEG file: starts with 0x89 0x50"));

    ZImageRWError copy(detailed);
    EXPECT_EQ(copy.inq_detail(), detailed.inq_detail());
    // The copy held a detail text until now, so an empty detail afterwards shows that assignment
    // replaces every part and leaves nothing of the old error.
    copy = plain;
    EXPECT_EQ(copy.inq_code(), 11);
    EXPECT_TRUE(copy.inq_detail().is_empty());

    try {
        // A plain throw of this reference would slice the object to ZException and end in the
        // catch-all below. throw_copy must throw the full derived type, with code, path and detail
        // intact.
        const ZException& base = detailed;
        base.throw_copy();
    } catch (const ZImageRWError& e) {
        EXPECT_EQ(e.inq_code(), 12);
        EXPECT_EQ(e.inq_path(), path);
        EXPECT_EQ(e.inq_detail(), ZString("Not a JPEG file: starts with 0x89 0x50"));
    } catch (...) {
        ADD_FAILURE() << "the copy lost its type";
    }
}
