// Pictures under file names that the system takes but that once could not
// be saved or opened (a backslash, 250 bytes), written through the
// write-beside file and read back; and the system's reason in the messages
// of a failed read or write.
#include "imagefiles/writers/ZImageWriter.h"

#include "foundation/streams/ZData.h"
#include "imagefiles/metadata/ZExifData.h"
#include "imagefiles/metadata/ZImageMetaData.h"
#include "imagefiles/readers/ZImageReader.h"
#include "imagefiles/readers/ZImageRWError.h"
#include "imagefiles/writers/ZJpgImageWriter.h"
#include "imagefiles/writers/ZTiffImageWriter.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// The QString becomes UTF-8 bytes here, so the byte counts in the tests below are counts of these
// bytes, not of characters.
ZFilePath writer_path(const QString& native)
{
    return ZFilePath::from_native_path(native.toStdString());
}

// 16 x 8, red in the file's top half and blue below, in reader order (the
// file's first scan line in the last stored row).
ZGeneralPixelMap red_top_map()
{
    ZGeneralPixelMap map(16, 8, bgra8);
    for (int y = 0; y < map.inq_height(); ++y) {
        uint8_t* row = map.inq_row(y);
        // Of the 8 stored rows, 4 to 7 are red and 0 to 3 blue. Row 7 is the file's first scan
        // line, which is why the test looks there for red.
        const bool top = y >= map.inq_height() / 2;
        for (int x = 0; x < map.inq_width(); ++x) {
            // Pixels are stored blue, green, red, alpha, so byte 0 is full in the blue half and
            // byte 2 in the red half.
            row[4 * x + 0] = top ? 0 : 255;
            row[4 * x + 1] = 0;
            row[4 * x + 2] = top ? 255 : 0;
            row[4 * x + 3] = 255;
        }
    }
    return map;
}

// Sets one tag in the image directory and one in the EXIF directory, so a writer has both to
// store. The other three parts of the metadata stay null.
std::shared_ptr<ZImageMetaData> metadata_with_exif()
{
    auto exif = std::make_shared<ZExifData>();
    exif->make_image_ifd().set_ascii(0x010F, "Tarnwick");
    exif->make_exif_ifd().set_ascii(0x9003, "2023:08:14 06:12:55");
    return std::make_shared<ZImageMetaData>(nullptr, nullptr, nullptr, exif);
}

// Gives the whole message as UTF-8, so that a test can search it for a native path byte for byte.
std::string description(const ZException& e)
{
    return e.inq_description().to_utf8();
}

} // namespace

TEST(ZImageWriterFileNamesTest, AwkwardNamesSaveAndOpen)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A backslash is an ordinary character in these names. Were it taken for a separator, the
    // second stem would climb two folders up and out of the temporary one. The last stem is 125
    // characters of two bytes each, 254 bytes with the extension, just under the usual limit of
    // 255 for one name.
    const QString stems[] = {
        QStringLiteral("we\\ird"),
        QStringLiteral("..\\..\\up"),
        QString(246, QChar('n')),          // 250 bytes with the extension
        QString(125, QChar(0x00E9)),       // 250 UTF-8 bytes, then 4 more
    };
    for (const QString& stem : stems) {
        for (const char* extension : {".jpg", ".tif", ".png"}) {
            const QString name = stem + extension;
            SCOPED_TRACE(name.toStdString());
            const QString native = dir.path() + "/" + name;
            // Qt writes the PNG, so only the reader is tested with this extension. The image's
            // pixels are never set, which is why the colour checks below leave it out.
            if (std::strcmp(extension, ".png") == 0) {
                ASSERT_TRUE(QImage(16, 8, QImage::Format_RGB32).save(native, "PNG"));
            } else {
                std::unique_ptr<ZImageWriter> writer;
                if (std::strcmp(extension, ".jpg") == 0)
                    writer = std::make_unique<ZJpgImageWriter>(95);
                else
                    writer = std::make_unique<ZTiffImageWriter>(0);
                // The EXIF data takes the TIFF writer through its second
                // write-beside file.
                writer->set_metadata(metadata_with_exif());
                writer->write(writer_path(native), red_top_map());
                // Saving again replaces the file.
                writer->write(writer_path(native), red_top_map());
            }
            ZImageReader reader(writer_path(native));
            const std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
            ASSERT_TRUE(map);
            EXPECT_EQ(map->inq_width(), 16);
            EXPECT_EQ(map->inq_height(), 8);
            // JPEG is lossy, so red and blue are held to limits rather than to the exact 255 and
            // 0.
            if (std::strcmp(extension, ".png") != 0) {
                const uint8_t* top = map->inq_row(7);
                EXPECT_GT(top[2], 200) << "red";
                EXPECT_LT(top[0], 60) << "no blue";
            }
            if (std::strcmp(extension, ".png") != 0)
                EXPECT_TRUE(ZExifData::try_load(writer_path(native)));
            // Nothing else beside it.
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
            // The listing above expects exactly one file, hidden ones included, so each round has
            // to clear its own before the next name is tried.
            ASSERT_TRUE(QFile::remove(native));
        }
    }
}

TEST(ZImageWriterFileNamesTest, MessagesSayWhyWithTheNativePath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The same path as the .jpg round of the loop below; the last check of the test uses it to
    // show that a failed read creates no file.
    const QString missing = dir.path() + "/no\\such.jpg";
    for (const char* extension : {".jpg", ".png", ".tif"}) {
        const QString name = dir.path() + "/no\\such" + extension;
        SCOPED_TRACE(extension);
        try {
            ZImageReader(writer_path(name)).read_pixel_map(0, 0);
            ADD_FAILURE() << "read a missing file";
        } catch (const ZImageRWError& e) {
            const std::string text = description(e);
            EXPECT_NE(text.find(name.toStdString()), std::string::npos) << text;
            // The expected text comes from strerror rather than a fixed English phrase, so it
            // follows the system's own wording.
            EXPECT_NE(text.find(std::strerror(ENOENT)), std::string::npos) << text;
        }
    }

    // A folder that does not exist cannot take the new file.
    const QString unwritable = dir.path() + "/gone/out.jpg";
    // The first pass uses the JPEG writer and the second the TIFF writer, both on the same .jpg
    // path: the writer's class decides the format here, not the name.
    for (int tiff = 0; tiff < 2; ++tiff) {
        std::unique_ptr<ZImageWriter> writer;
        if (tiff)
            writer = std::make_unique<ZTiffImageWriter>(0);
        else
            writer = std::make_unique<ZJpgImageWriter>(90);
        try {
            writer->write(writer_path(unwritable), red_top_map());
            ADD_FAILURE() << "wrote into a missing folder";
        } catch (const ZImageRWError& e) {
            const std::string text = description(e);
            EXPECT_NE(text.find(unwritable.toStdString()), std::string::npos) << text;
            EXPECT_NE(text.find(std::strerror(ENOENT)), std::string::npos) << text;
        }
    }
    EXPECT_FALSE(QFile::exists(missing));
}

namespace {

// A 40 x 100 picture of 8 or 16 bits: many bands of rows between the stop
// check's questions.
ZGeneralPixelMap banded_map(bool wide)
{
    ZGeneralPixelMap map(40, 100, wide ? bgra16 : bgra8);
    for (int y = 0; y < map.inq_height(); ++y) {
        for (int x = 0; x < map.inq_width(); ++x) {
            // The largest values are 39 * 6 = 234 and 99 * 2 = 198, so all fit a byte. Times 257
            // they spread over 16 bits: 255 becomes 65535.
            const unsigned values[4] = {unsigned(x) * 6u, unsigned(y) * 2u, 128u, 255u};
            for (int c = 0; c < 4; ++c) {
                if (wide)
                    reinterpret_cast<uint16_t*>(map.inq_row(y))[4 * x + c] = uint16_t(values[c] * 257u);
                else
                    map.inq_row(y)[4 * x + c] = uint8_t(values[c]);
            }
        }
    }
    return map;
}

} // namespace

TEST(ZImageWriterStopTest, AStoppedWriteLeavesTheOldFileAndNothingBeside)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray old_bytes("the picture written before");
    const struct {
        const char* name;
        bool wide;
        bool exif;  // a TIFF's EXIF data is merged in a step after the rows
    } cases[] = {{"old.jpg", false, true}, {"old.tif", true, true}, {"plain.tif", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString native = dir.path() + "/" + c.name;
        const ZGeneralPixelMap map = banded_map(c.wide);
        // Each run gets a fresh writer, so no stop check is carried over from the run before. The
        // extension picks the class, and the EXIF data is set only where the case asks for it.
        auto make_writer = [&]() -> std::unique_ptr<ZImageWriter> {
            std::unique_ptr<ZImageWriter> writer;
            if (QString(c.name).endsWith(".jpg"))
                writer = std::make_unique<ZJpgImageWriter>(90);
            else
                writer = std::make_unique<ZTiffImageWriter>(1);
            if (c.exif)
                writer->set_metadata(metadata_with_exif());
            return writer;
        };
        // A first run that is never stopped counts how often the writer asks. That count then
        // places the stops, and a finished write returns true.
        int asked = 0;
        {
            auto writer = make_writer();
            writer->set_stop_check([&] {
                ++asked;
                return false;
            });
            ASSERT_TRUE(writer->write(writer_path(native), map));
        }
        // Before the file, every band of rows, and before it is put in place.
        ASSERT_GE(asked, map.inq_height() / ZImageWriter::rows_between_stop_checks + 2);
        // Stops at the first question, the second, one half-way and the last. With 8 questions
        // counted, these are numbers 0, 1, 4 and 7; the last comes when the rows are done but the
        // old file must still be untouched.
        for (int stop_at : {0, 1, asked / 2, asked - 1}) {
            SCOPED_TRACE(stop_at);
            {
                // Puts known bytes back before each stop. The block closes the file, and so
                // flushes it, before the writer starts.
                QFile old(native);
                ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
                old.write(old_bytes);
            }
            auto writer = make_writer();
            int questions = 0;
            // The count goes up after the comparison: with stop_at 4 the first four answers are
            // false and the fifth is true, leaving questions at 5. One more question after that
            // would break the equality below.
            writer->set_stop_check([&] { return questions++ >= stop_at; });
            // Being stopped is reported by returning false, not by an exception.
            EXPECT_FALSE(writer->write(writer_path(native), map));
            EXPECT_EQ(questions, stop_at + 1) << "the write went on after it was told to stop";
            QFile kept(native);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), old_bytes);
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QString(c.name)});
        }
        // The next case lists the same folder and expects only its own name there.
        QFile::remove(native);
    }
}
