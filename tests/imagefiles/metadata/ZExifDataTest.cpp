// The EXIF data and its TIFF IFD codec: blocks written here are checked
// byte for byte and read back by exiftool; blocks written by exiftool are
// read here; damaged blocks fail cleanly; EXIF merges into TIFFs keep the
// pixels.

#include "tests/imagefiles/support/BoundedRun.h"
#include "tests/imagefiles/support/ImageFileTestSupport.h"

#include "foundation/streams/ZData.h"
#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/text/ZString.h"
#include "foundation/streams/ZWMemory.h"
#include "imagefiles/metadata/ZExifData.h"
#include "imagefiles/readers/ZImageRWError.h"
#include "imagefiles/readers/ZTiffImageReader.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace imagefile_test;

namespace {

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body;
// inside a helper it would leave just the helper and the test would run on.
#define REQUIRE_TOOL(name)                                                                   \
    if (!has_tool(name))                                                                     \
    GTEST_SKIP() << name << " is not installed"

// The parameter is not const because writing completes the data first: it may add an empty
// ImageDescription and the pointers to the other IFDs. Callers can look at those additions
// afterwards.
QByteArray block_of(ZExifData& data)
{
    ZData bytes;
    ZWMemory stream(bytes);
    EXPECT_TRUE(data.write(stream));
    return bytes.to_qbytearray();
}

ZData bytes_of(std::initializer_list<int> values)
{
    ZData data;
    for (int v : values)
        data.push_back(uint8_t(v));
    return data;
}

// The same photo data in either byte order: Make inline, Model out of line,
// the orientation, an exposure time, the colour space and a GPS version.
ZExifData make_sample(int32_t order)
{
    const bool big = order == ZExifData::big_endian;
    ZExifData data(order);
    ZExifIFD& image = data.make_image_ifd();
    image.set_ascii(271, "Ab");
    image.set_ascii(272, "Camera X");
    image.set_short(274, 6);
    // Entry values are kept in the byte order of the block, so the raw bytes of 1/250 have to be
    // spelled out for each order: two four-byte numbers, numerator first.
    const ZData exposure = big ? bytes_of({0, 0, 0, 1, 0, 0, 0, 250}) : bytes_of({1, 0, 0, 0, 250, 0, 0, 0});
    data.make_exif_ifd().set(ZExifEntry(0x829A, ZExifEntry::type_rational, 1, 0, exposure, big));
    data.set_colour_space(1);
    data.make_gps_ifd().set(ZExifEntry(0, ZExifEntry::type_byte, 4, 0, bytes_of({2, 2, 0, 0}), big));
    return data;
}

// With -G1 and -j the keys look like "IFD0:Make", and -n gives numbers in place of readable text.
// If the tool fails, the object is empty and lookups give default values, so the comparisons in
// the tests fail.
QJsonObject exiftool_tags(const QString& path)
{
    const ToolResult r = run_tool("exiftool", {"-j", "-n", "-G1", "-a", path});
    const QJsonArray array = QJsonDocument::fromJson(r.out).array();
    return array.isEmpty() ? QJsonObject() : array.first().toObject();
}

// Returns -1 when nothing was thrown and the code itself for a ZEXIF exception. Other ZExceptions
// are moved to -100 and below, so code 2 from elsewhere becomes -102 and cannot pass for ZEXIF
// code 2. Exceptions of other types pass through to gtest.
int exif_code(const std::function<void()>& action)
{
    try {
        action();
    } catch (const ZException& e) {
        if (std::strcmp(e.inq_text(), "ZEXIF") == 0)
            return e.inq_code();
        return -100 - e.inq_code();
    }
    return -1;
}

class ZExifDataTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString file(const QString& name) const { return dir.filePath(name); }
    static ZFilePath zpath(const QString& path) { return ZFilePath::from_native_path(path.toStdString()); }

    // A small JPEG from ImageMagick, without any APP1.
    QByteArray plain_jpeg()
    {
        const ToolResult r = run_tool("convert", {"-size", "8x6", "xc:#3080c0", "jpg:-"});
        EXPECT_TRUE(r.ok()) << r.err.toStdString();
        // 0xE1 is the APP1 marker, which carries both EXIF and XMP. Taking it out lets the tests
        // decide alone which APP1 segments the file has and in which order.
        return remove_jpeg_segment(r.out, 0xE1);
    }

    // Each call overwrites the same probe.bin, which one test opens again by name. The data is
    // returned even if loading threw, so that tests can check what was kept.
    std::shared_ptr<ZExifData> load_bytes(const QByteArray& bytes, int* code = nullptr)
    {
        const QString path = file("probe.bin");
        write_bytes(path, bytes);
        std::shared_ptr<ZExifData> data;
        // The lambda captures data by reference, so whatever load() stored in it before throwing
        // is still there after exif_code() has caught the exception.
        const int c = exif_code([&] { ZExifData::load(data, zpath(path)); });
        if (code)
            *code = c;
        return data;
    }

    QTemporaryDir dir;
};

}  // namespace

TEST_F(ZExifDataTest, WritesTheBlockByteForByte)
{
    ZExifData data = make_sample(ZExifData::little_endian);
    // The offsets follow from the sizes: the image IFD takes 2 + 6 * 12 + 4 = 78 bytes from 8, so
    // the Model text is at 86 (0x56). Its 9 bytes put the EXIF IFD at 95 (0x5f) with no padding to
    // an even offset; the exposure follows at 125 (0x7d) and the GPS IFD at 133 (0x85). The first
    // entry, tag 270, is the empty ImageDescription that writing adds.
    const QByteArray expected = QByteArray::fromHex(
        "49492a0008000000"
        "0600"
        "0e01020001000000" "00000000"
        "0f01020003000000" "41620000"
        "1001020009000000" "56000000"
        "1201030001000000" "06000000"
        "6987040001000000" "5f000000"
        "2588040001000000" "85000000"
        "00000000"
        "43616d6572612058" "00"
        "0200"
        "9a82050001000000" "7d000000"
        "01a0030001000000" "01000000"
        "00000000"
        "01000000fa000000"
        "0100"
        "0000010004000000" "02020000"
        "00000000");
    const QByteArray written = block_of(data);
    // Compared as hex text, so that a mismatch prints readable bytes.
    EXPECT_EQ(written.toHex().toStdString(), expected.toHex().toStdString());
    EXPECT_EQ(data.inq_size(), expected.size());

    // Read back, it is the same data and writes the same bytes.
    ZExifData back;
    ASSERT_TRUE(back.read_block(reinterpret_cast<const uint8_t*>(written.constData()), written.size()));
    EXPECT_EQ(back.inq_orientation(), 6);
    EXPECT_EQ(back.inq_colour_space(), 1);
    ZString model;
    EXPECT_TRUE(back.inq_image_ifd()->inq_text(272, model));
    EXPECT_STREQ(model.inq_data(), "Camera X");
    double exposure = 0;
    EXPECT_TRUE(back.inq_exif_ifd()->inq_rational(0x829A, exposure));
    EXPECT_DOUBLE_EQ(exposure, 1.0 / 250);
    // The data read back already holds the description and the pointers, so this also shows that a
    // second write replaces them and does not add them twice.
    EXPECT_EQ(block_of(back), written);
}

TEST_F(ZExifDataTest, BigEndianBlocksStayBigEndianAndConvertByType)
{
    ZExifData big = make_sample(ZExifData::big_endian);
    const QByteArray written = block_of(big);
    // "MM", the number 42 and the offset 8, all with the high byte first.
    EXPECT_TRUE(written.startsWith(QByteArray::fromHex("4d4d002a00000008")));
    ZExifData back;
    ASSERT_TRUE(back.read_block(reinterpret_cast<const uint8_t*>(written.constData()), written.size()));
    EXPECT_EQ(back.inq_byte_order(), ZExifData::big_endian);
    EXPECT_EQ(back.inq_orientation(), 6);
    EXPECT_EQ(block_of(back), written);
    // The same data as the little-endian sample, apart from the order.
    ZExifData little = make_sample(ZExifData::little_endian);
    // Just the sizes are compared: the layout does not depend on the byte order, but the bytes do.
    EXPECT_EQ(written.size(), block_of(little).size());

    // Copying II entries into an MM directory turns every number by type:
    // both halves of a rational, each short of an array; texts stay.
    ZExifIFD from(false);
    // The flag given to ZExifIFD is the byte order, false for II and true for MM. The raw values
    // set here are therefore written low byte first.
    from.set(ZExifEntry(0x829A, ZExifEntry::type_rational, 1, 0, bytes_of({1, 0, 0, 0, 250, 0, 0, 0}), false));
    from.set(ZExifEntry(0x0102, ZExifEntry::type_short, 3, 0, bytes_of({8, 0, 16, 0, 1, 2}), false));
    from.set_ascii(271, "Maker");
    from.set_short(274, 3);
    ZExifIFD to(true);
    to.copy_from(from);
    EXPECT_EQ(to.find(0x829A)->inq_value(), bytes_of({0, 0, 0, 1, 0, 0, 0, 250}));
    // Each of the three shorts is turned on its own: 8,0 becomes 0,8 and 1,2 becomes 2,1.
    // Reversing the six bytes as a whole would also reverse the order of the numbers.
    EXPECT_EQ(to.find(0x0102)->inq_value(), bytes_of({0, 8, 0, 16, 2, 1}));
    EXPECT_EQ(to.find(271)->inq_value(), from.find(271)->inq_value());
    uint16_t orientation = 0;
    EXPECT_TRUE(to.inq_short(274, orientation));
    EXPECT_EQ(orientation, 3);
    // An inline SHORT stays in the first two bytes of the four-byte field with the padding behind
    // it. Turning the field as one 32-bit number would give 0, 0, 0, 3 and the value would read as
    // 0.
    EXPECT_EQ(to.find(274)->inq_value(), bytes_of({0, 3, 0, 0}));
}

TEST_F(ZExifDataTest, EntriesInlineUpToFourBytesAndTypedGettersCheckTypes)
{
    ZExifIFD ifd(false);
    // Two shorts are exactly four bytes, the largest value that still fits in the entry; the three
    // shorts of the next tag are six bytes and have to go out of line.
    ifd.set(ZExifEntry(0x0128, ZExifEntry::type_short, 2, 0, bytes_of({1, 0, 2, 0}), false));
    ifd.set(ZExifEntry(0x0102, ZExifEntry::type_short, 3, 0, bytes_of({8, 0, 8, 0, 8, 0}), false));
    ifd.set(ZExifEntry(0x011A, ZExifEntry::type_rational, 1, 0, bytes_of({72, 0, 0, 0, 1, 0, 0, 0}), false));
    ifd.set(ZExifEntry(0x011B, ZExifEntry::type_rational, 1, 0, bytes_of({1, 0, 0, 0, 0, 0, 0, 0}), false));
    EXPECT_TRUE(ifd.find(0x0128)->is_inline());
    EXPECT_FALSE(ifd.find(0x0102)->is_inline());
    // 12 bytes per entry, then 6 and 8 and 8 bytes out of line.
    EXPECT_EQ(ifd.inq_written_size(), 2 + 4 * 12 + 4 + 6 + 8 + 8);

    double value = -1;
    EXPECT_TRUE(ifd.inq_rational(0x011A, value));
    EXPECT_DOUBLE_EQ(value, 72.0);
    // This rational is 1/0. A zero denominator is not reported as a failure: the getter returns
    // true and gives 0.
    EXPECT_TRUE(ifd.inq_rational(0x011B, value));
    EXPECT_DOUBLE_EQ(value, 0.0);
    uint16_t number = 0;
    EXPECT_FALSE(ifd.inq_short(0x011A, number));
    EXPECT_FALSE(ifd.inq_short(0x9999, number));
    uint32_t integer = 0;
    // Unlike inq_short(), this getter takes SHORT as well as LONG. For an entry with several
    // numbers it gives the first, here 1 out of {1, 2}.
    EXPECT_TRUE(ifd.inq_integer(0x0128, integer));
    EXPECT_EQ(integer, 1u);
    ifd.set_long(0x0201, 0x01020304);
    EXPECT_TRUE(ifd.inq_integer(0x0201, integer));
    EXPECT_EQ(integer, 0x01020304u);
    ZString text;
    EXPECT_FALSE(ifd.inq_text(0x0201, text));

    // An array setter only works on a LONG entry.
    const uint32_t offsets[3] = {10, 20, 30};
    // The array replaces the single number set above and raises the count from 1 to 3, so the
    // value grows from four inline bytes to twelve out of line.
    EXPECT_TRUE(ifd.find(0x0201)->set_long_array(offsets, 3));
    std::vector<uint32_t> numbers;
    EXPECT_TRUE(ifd.inq_long_array(0x0201, numbers));
    EXPECT_EQ(numbers, (std::vector<uint32_t>{10, 20, 30}));
    // 0x0128 holds shorts, so the setter refuses it.
    EXPECT_FALSE(ifd.find(0x0128)->set_long_array(offsets, 3));
}

TEST_F(ZExifDataTest, PreparingAWriteFillsDescriptionAndPointers)
{
    // An image IFD without ImageDescription gains an empty one.
    ZExifData data;
    data.make_image_ifd().set_ascii(271, "Maker");
    QByteArray written = block_of(data);
    ZString description("x");
    // The text starts as "x", so finding it empty afterwards shows that the getter stored the
    // empty description.
    EXPECT_TRUE(data.inq_image_ifd()->inq_text(270, description));
    EXPECT_TRUE(description.is_empty());
    // The count of an ASCII entry includes the closing NUL, so an empty text has count 1 and not
    // 0.
    EXPECT_EQ(data.inq_image_ifd()->find(270)->inq_count(), 1u);

    // Data with only an EXIF IFD gets an image IFD holding just the pointer.
    ZExifData only_exif;
    only_exif.set_colour_space(0xFFFF);
    written = block_of(only_exif);
    // An image IFD that exists just to carry the pointer gets no ImageDescription, unlike the one
    // above that was there before the write.
    EXPECT_EQ(only_exif.inq_image_ifd()->inq_n_entries(), 1);
    // The header is 8 bytes, and each of the two IFDs with one inline entry takes 2 + 12 + 4 = 18.
    EXPECT_EQ(written.size(), 8 + 18 + 18);
    ZExifData back;
    ASSERT_TRUE(back.read_block(reinterpret_cast<const uint8_t*>(written.constData()), written.size()));
    EXPECT_EQ(back.inq_colour_space(), 0xFFFF);

    // Filtering keeps the listed tags only: no pixel sizes, no maker notes
    // and no pointer to the interoperability IFD, which is never written.
    ZExifData loaded = make_sample(ZExifData::little_endian);
    loaded.inq_image_ifd()->set_long(256, 4000);
    loaded.inq_exif_ifd()->set_long(0xA002, 4000);
    loaded.inq_exif_ifd()->set_long(40965, 999);
    loaded.inq_exif_ifd()->set(ZExifEntry(0x927C, ZExifEntry::type_undefined, 5, 0, bytes_of({1, 2, 3, 4, 5}), false));
    loaded.keep_listed_tags();
    EXPECT_EQ(loaded.inq_image_ifd()->find(256), nullptr);
    // Orientation (274) is dropped by the filter as well, although it is photo data that
    // make_sample() had set.
    EXPECT_EQ(loaded.inq_image_ifd()->find(274), nullptr);
    EXPECT_NE(loaded.inq_image_ifd()->find(272), nullptr);
    EXPECT_EQ(loaded.inq_exif_ifd()->find(0xA002), nullptr);
    EXPECT_EQ(loaded.inq_exif_ifd()->find(0x927C), nullptr);
    EXPECT_EQ(loaded.inq_exif_ifd()->find(40965), nullptr);
    EXPECT_NE(loaded.inq_exif_ifd()->find(0xA001), nullptr);
    EXPECT_EQ(loaded.inq_gps_ifd()->inq_n_entries(), 1);
}

TEST_F(ZExifDataTest, LaterEntryOfATagReplacesTheEarlier)
{
    // Two Make entries (271) with inline texts; the second one stays.
    const QByteArray block = QByteArray::fromHex("49492a0008000000"
                                                 "0200"
                                                 "0f01020003000000" "41620000"
                                                 "0f01020003000000" "43640000"
                                                 "00000000");
    ZExifData data;
    ASSERT_TRUE(data.read_block(reinterpret_cast<const uint8_t*>(block.constData()), block.size()));
    ZString make;
    EXPECT_TRUE(data.inq_image_ifd()->inq_text(271, make));
    EXPECT_STREQ(make.inq_data(), "Cd");
    // One entry is left, so the second value took the place of the first and was not stored beside
    // it.
    EXPECT_EQ(data.inq_image_ifd()->inq_n_entries(), 1);
}

// Every number of a block is checked against it: a damaged block fails,
// keeps what was read before the damage and never reads outside.
TEST_F(ZExifDataTest, DamagedBlocksFailWithoutReadingOutside)
{
    // Image IFD at 8 with one Model entry (9 bytes at 38) and the EXIF
    // pointer; the EXIF IFD at 47 with one ColorSpace entry.
    const QByteArray sound = QByteArray::fromHex("49492a0008000000"
                                                 "0200"
                                                 "1001020009000000" "26000000"
                                                 "6987040001000000" "2f000000"
                                                 "00000000"
                                                 "43616d6572612058" "00"
                                                 "0100"
                                                 "01a0030001000000" "01000000"
                                                 "00000000");
    ASSERT_EQ(sound.size(), 47 + 18);
    {
        ZExifData data;
        ASSERT_TRUE(data.read_block(reinterpret_cast<const uint8_t*>(sound.constData()), sound.size()));
        EXPECT_EQ(data.inq_colour_space(), 1);
    }
    // keeps_image_ifd tells whether the image IFD was read completely before the damage was met;
    // it stays in the data even though read_block() fails.
    struct Case {
        const char* name;
        std::function<void(QByteArray&)> damage;
        bool keeps_image_ifd;
    };
    auto put32 = [](QByteArray& b, int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char(v >> (8 * i));
    };
    // The entries start at 10 and 22, so the Model entry has its type at 12, count at 14 and value
    // offset at 18, and the EXIF pointer's value is at 30. Offset 60 lies inside the 65 bytes, but
    // 60 + 9 does not. Count 0x40000001 of type LONG is 0x100000004 bytes, which in 32 bits wraps
    // to 4 and would look like an inline value.
    const std::vector<Case> cases = {
        {"cut inside the header", [](QByteArray& b) { b.truncate(6); }, false},
        {"not 42", [](QByteArray& b) { b[2] = 43; }, false},
        {"first IFD beyond the block", [&](QByteArray& b) { put32(b, 4, 0xFFFFFFF0); }, false},
        {"entry count beyond the block", [](QByteArray& b) { b[8] = char(0xFF); b[9] = char(0x7F); }, false},
        {"value offset 0", [&](QByteArray& b) { put32(b, 18, 0); }, false},
        {"value beyond the block", [&](QByteArray& b) { put32(b, 18, 60); }, false},
        {"value offset wrapping", [&](QByteArray& b) { put32(b, 18, 0xFFFFFFFF); }, false},
        {"count wrapping to an inline size", [&](QByteArray& b) { put32(b, 14, 0x40000001); b[12] = 4; }, false},
        {"value of 1 MiB", [&](QByteArray& b) { put32(b, 14, 0x100000); }, false},
        {"EXIF IFD beyond the block", [&](QByteArray& b) { put32(b, 30, 4000); }, true},
        {"EXIF IFD pointing back at the image IFD", [&](QByteArray& b) { put32(b, 30, 8); }, true},
        {"EXIF IFD cut short", [](QByteArray& b) { b.truncate(b.size() - 6); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray damaged = sound;
        c.damage(damaged);
        // An exact-size copy, so that any read past the end is caught by
        // the address sanitizer.
        std::vector<uint8_t> exact(damaged.begin(), damaged.end());
        ZExifData data;
        EXPECT_FALSE(data.read_block(exact.data(), int64_t(exact.size())));
        EXPECT_EQ(data.inq_image_ifd() != nullptr, c.keeps_image_ifd);
        // An EXIF IFD that could not be read completely is not kept, not even in part, so callers
        // see either a whole directory or a null pointer.
        EXPECT_EQ(data.inq_exif_ifd(), nullptr);
    }
}

TEST_F(ZExifDataTest, SharedValueOffsetsCannotMultiplyTheMemoryUsed)
{
    // 4000 entries whose 512 KiB values all lie at the same offset: read
    // naively they would take 2 GB.
    const int n = 4000;
    // The common value starts right after the IFD, at 48014. Header, count, entries and the
    // closing next-IFD offset come before it.
    const uint32_t value_at = 8 + 2 + 12 * n + 4;
    // The length is passed because the header contains NUL bytes, at which a plain C string would
    // end.
    QByteArray block("II*\0\x08\0\0\0", 8);
    block += char(n & 0xFF);
    block += char(n >> 8);
    for (int i = 0; i < n; ++i) {
        QByteArray entry(12, '\0');
        // The tags run from 1 to 4000 without a repeat. Equal tags would replace each other, and
        // the values would not add up in memory.
        entry[0] = char((i + 1) & 0xFF);
        entry[1] = char((i + 1) >> 8);
        entry[2] = 7;  // UNDEFINED
        // Byte 6 is the third byte of the little-endian count, so 8 stands for 8 << 16 = 0x80000
        // elements, with one byte each for UNDEFINED.
        entry[6] = 8;  // count 0x80000
        for (int k = 0; k < 4; ++k)
            entry[8 + k] = char(value_at >> (8 * k));
        block += entry;
    }
    block += QByteArray(4, '\0');
    // The value really is in the block, so each entry passes a bounds check taken by itself. The
    // block can only be refused by looking at what the entries take together.
    block += QByteArray(0x80000, 'v');
    ZExifData data;
    EXPECT_FALSE(data.read_block(reinterpret_cast<const uint8_t*>(block.constData()), block.size()));
}

TEST_F(ZExifDataTest, MutatedBlocksNeverCrash)
{
    ZExifData sample = make_sample(ZExifData::big_endian);
    sample.make_exif_ifd().set_long(40965, 0);
    const QByteArray sound = block_of(sample);
    // The fixed seed repeats the same mutations in each run, so a failing round can be reproduced.
    std::mt19937 random(1234);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes(sound.begin(), sound.end());
        const int changes = 1 + int(random() % 6);
        for (int k = 0; k < changes; ++k)
            bytes[random() % bytes.size()] = uint8_t(random());
        // About one block in four is also cut to a random shorter length, which may be 0.
        if (random() % 4 == 0)
            bytes.resize(random() % bytes.size());
        ZExifData data;
        // Either result of reading is fine. What was accepted is written out again, because values
        // that passed the reader must not upset the writer; that write's result does not matter
        // either.
        if (data.read_block(bytes.data(), int64_t(bytes.size()))) {
            ZData out;
            ZWMemory stream(out);
            data.write(stream);
        }
    }
    SUCCEED();
}

// exiftool writes the EXIF of a JPEG in either byte order; both are read.
TEST_F(ZExifDataTest, ReadsWhatExiftoolWritesIntoJpegAndTiff)
{
    REQUIRE_TOOL("convert");
    REQUIRE_TOOL("exiftool");
    // With -n exiftool takes the values as raw numbers, such as 6 for the orientation.
    // -overwrite_original keeps it from leaving a backup copy beside the file.
    const QStringList tags = {"-n", "-overwrite_original", "-Make=Maker", "-Model=Model 7",
                              "-Orientation=6", "-DateTimeOriginal=2023:06:01 10:20:30",
                              "-ExposureTime=0.01", "-ColorSpace=65535", "-InteropIndex=R03",
                              "-GPSLatitude=61.5", "-GPSLatitudeRef=N"};
    for (const char* order : {"MM", "II"}) {
        SCOPED_TRACE(order);
        const QString jpeg = file("tagged.jpg");
        // The file starts again without EXIF in each round. exiftool applies ExifByteOrder when it
        // creates a new EXIF block, so a block left from the round before would keep its old
        // order.
        write_bytes(jpeg, plain_jpeg());
        ToolResult r = run_tool("exiftool", tags + QStringList{QString("-ExifByteOrder=") + order, jpeg});
        ASSERT_TRUE(r.ok()) << r.err.toStdString();

        std::shared_ptr<ZExifData> data;
        ZExifData::load(data, zpath(jpeg));
        ASSERT_TRUE(data);
        EXPECT_EQ(data->inq_byte_order(), std::strcmp(order, "MM") == 0 ? ZExifData::big_endian : ZExifData::little_endian);
        EXPECT_EQ(data->inq_orientation(), 6);
        EXPECT_EQ(data->inq_colour_space(), 0xFFFF);
        EXPECT_STREQ(data->inq_interop_index().inq_data(), "R03");
        ZString text;
        EXPECT_TRUE(data->inq_image_ifd()->inq_text(271, text));
        EXPECT_STREQ(text.inq_data(), "Maker");
        EXPECT_TRUE(data->inq_image_ifd()->inq_text(272, text));
        EXPECT_STREQ(text.inq_data(), "Model 7");
        EXPECT_TRUE(data->inq_exif_ifd()->inq_text(0x9003, text));
        EXPECT_STREQ(text.inq_data(), "2023:06:01 10:20:30");
        double exposure = 0;
        EXPECT_TRUE(data->inq_exif_ifd()->inq_rational(0x829A, exposure));
        EXPECT_DOUBLE_EQ(exposure, 0.01);
        ASSERT_NE(data->inq_gps_ifd(), nullptr);
        EXPECT_TRUE(data->inq_gps_ifd()->inq_text(1, text));
        EXPECT_STREQ(text.inq_data(), "N");
        EXPECT_TRUE(data->has_entries());
    }

    // A TIFF's first IFD holds the picture's own tags beside the photo's.
    const QString tiff = file("tagged.tif");
    ToolResult r = run_tool("convert", {"-size", "4x3", "xc:gray", "-depth", "8", tiff});
    ASSERT_TRUE(r.ok());
    r = run_tool("exiftool", tags + QStringList{tiff});
    ASSERT_TRUE(r.ok()) << r.err.toStdString();
    const std::shared_ptr<ZExifData> data = ZExifData::try_load(zpath(tiff));
    uint32_t width = 0;
    // Read with inq_integer() because TIFF allows the width to be SHORT or LONG, and the writing
    // program chooses.
    EXPECT_TRUE(data->inq_image_ifd()->inq_integer(256, width));
    EXPECT_EQ(width, 4u);
    EXPECT_EQ(data->inq_orientation(), 6);
    EXPECT_STREQ(data->inq_interop_index().inq_data(), "R03");
}

// Our blocks, put into a JPEG's APP1 as the JPEG writer does, read back in
// exiftool with every tag.
TEST_F(ZExifDataTest, ExiftoolReadsTheBlocksWritten)
{
    REQUIRE_TOOL("convert");
    REQUIRE_TOOL("exiftool");
    for (int32_t order : {ZExifData::little_endian, ZExifData::big_endian}) {
        SCOPED_TRACE(order);
        ZExifData data = make_sample(order);
        // make_image_ifd() hands back the IFD that make_sample() has filled; a new one would lose
        // the Make and Model that are checked below.
        data.make_image_ifd().set_ascii(0x0132, "2024:02:29 23:59:59");
        const QByteArray block = block_of(data);
        const QString jpeg = file("ours.jpg");
        // The six bytes "Exif" and two NULs belong to the JPEG segment and not to the block.
        // Offsets inside the block count from the byte after them.
        write_bytes(jpeg, insert_jpeg_segment(plain_jpeg(), 0xE1, QByteArray("Exif\0\0", 6) + block));

        const QJsonObject tags = exiftool_tags(jpeg);
        EXPECT_EQ(tags["File:ExifByteOrder"].toString(), order == ZExifData::big_endian ? "MM" : "II");
        EXPECT_EQ(tags["IFD0:Make"].toString(), "Ab");
        EXPECT_EQ(tags["IFD0:Model"].toString(), "Camera X");
        EXPECT_EQ(tags["IFD0:Orientation"].toInt(), 6);
        EXPECT_EQ(tags["IFD0:ModifyDate"].toString(), "2024:02:29 23:59:59");
        EXPECT_DOUBLE_EQ(tags["ExifIFD:ExposureTime"].toDouble(), 0.004);
        EXPECT_EQ(tags["ExifIFD:ColorSpace"].toInt(), 1);
        EXPECT_EQ(tags["GPS:GPSVersionID"].toString(), "2 2 0 0");

        // And our loader reads the file it made.
        std::shared_ptr<ZExifData> back;
        ZExifData::load(back, zpath(jpeg));
        EXPECT_EQ(back->inq_orientation(), 6);
        EXPECT_EQ(back->inq_colour_space(), 1);
    }
}

TEST_F(ZExifDataTest, JpegMarkerScanReadsOnlyAFirstExifApp1)
{
    REQUIRE_TOOL("convert");
    const QByteArray jpeg = plain_jpeg();
    ZExifData sample = make_sample(ZExifData::little_endian);
    const QByteArray exif_payload = QByteArray("Exif\0\0", 6) + block_of(sample);
    // 33 covers the 28 characters of the XMP name, its NUL and the four characters of the packet.
    // The length is needed because of the NUL in the middle.
    const QByteArray xmp_payload = QByteArray("http://ns.adobe.com/xap/1.0/\0<x/>", 33);

    int code = 0;
    std::shared_ptr<ZExifData> data = load_bytes(jpeg, &code);
    EXPECT_EQ(code, -1) << "a JPEG without EXIF is no failure";
    EXPECT_FALSE(data->has_entries());

    data = load_bytes(insert_jpeg_segment(jpeg, 0xE1, exif_payload), &code);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(data->inq_orientation(), 6);

    // The first APP1 decides: XMP before EXIF ends the search.
    const QByteArray both = insert_jpeg_segment(insert_jpeg_segment(jpeg, 0xE1, exif_payload), 0xE1, xmp_payload);
    // The XMP segment was inserted last and therefore stands in front of the EXIF segment, which
    // is still in the file but is not reached.
    data = load_bytes(both, &code);
    EXPECT_EQ(code, -1);
    EXPECT_FALSE(data->has_entries());

    load_bytes(QByteArray("GIF89a....", 10), &code);
    // Code 0 is for a file whose first bytes are neither JPEG nor TIFF.
    EXPECT_EQ(code, 0);
    load_bytes(QByteArray("\xFF\xD8\xFF\xE0", 4), &code);
    EXPECT_EQ(code, 2) << "a segment length cut off";
    // The segment declares 0x0040 = 64 bytes, but just 10 follow the length. The literal is split
    // after \x40 because the E of "Exif" is a hex digit and would otherwise be taken into the
    // escape.
    load_bytes(QByteArray("\xFF\xD8\xFF\xE1\x00\x40" "Exif\0\0II*\0", 16), &code);
    EXPECT_EQ(code, 2) << "an EXIF segment cut short";
    // The file ends where the next marker would begin. That counts as a JPEG without EXIF, as does
    // the file below with its repeated start marker and lone 0xFF; a segment cut in the middle is
    // an error.
    data = load_bytes(QByteArray("\xFF\xD8", 2), &code);
    EXPECT_EQ(code, -1);
    EXPECT_NE(data, nullptr);
    data = load_bytes(QByteArray("\xFF\xD8\xFF\xD8\xFF", 5), &code);
    EXPECT_EQ(code, -1);

    // An EXIF block whose value lies past its segment, where the rest of
    // the file is: refused, the segment is the block.
    QByteArray outside = exif_payload;
    // The index adds up the "Exif" prefix (6), the TIFF header (8), the entry count (2), the
    // entries for 270 and 271 and the 8 bytes before Model's value field. The last 1 picks the
    // second byte, so the offset 0x56 becomes 0x4056. The 0x5000 bytes appended below make sure
    // that the file does reach that far.
    outside[6 + 8 + 2 + 2 * 12 + 8 + 1] = char(0x40);  // Model's offset, far beyond the segment
    load_bytes(insert_jpeg_segment(jpeg, 0xE1, outside) + QByteArray(0x5000, 'z'), &code);
    EXPECT_EQ(code, 2);

    // A missing file throws the file stream's exception; try_load gives
    // empty data.
    std::shared_ptr<ZExifData> missing;
    EXPECT_THROW(ZExifData::load(missing, zpath(file("absent.jpg"))), ZException);
    // load() puts an object into the pointer before it opens the file, so callers can use the data
    // even after the exception.
    EXPECT_NE(missing, nullptr);
    EXPECT_FALSE(ZExifData::try_load(zpath(file("absent.jpg")))->has_entries());
}

TEST_F(ZExifDataTest, LoadKeepsTheImageIfdWhenTheExifIfdFails)
{
    // Orientation 8 is followed by an EXIF pointer to 0x1000, far past the end of this 38-byte
    // file. The image IFD itself is sound.
    QByteArray tiff = QByteArray::fromHex("49492a0008000000"
                                          "0200"
                                          "1201030001000000" "08000000"
                                          "6987040001000000" "00100000"
                                          "00000000");
    int code = 0;
    std::shared_ptr<ZExifData> data = load_bytes(tiff, &code);
    // Damage in a TIFF is reported with code 1, while the JPEG cases above give 2.
    EXPECT_EQ(code, 1);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->inq_orientation(), 8);
    EXPECT_EQ(data->inq_exif_ifd(), nullptr);
    // probe.bin is the file load_bytes() has just written. try_load() swallows the exception but
    // still returns the part that was read.
    EXPECT_EQ(ZExifData::try_load(zpath(file("probe.bin")))->inq_orientation(), 8);
}

// The TIFF writer's merge: the photo's tags go into the first IFD, the
// strips follow the block directly, and the pixels survive.
TEST_F(ZExifDataTest, MergesIntoATiffAndMovesTheStrips)
{
    REQUIRE_TOOL("convert");
    REQUIRE_TOOL("exiftool");
    const Pnm pattern = make_pattern(7, 6, 3, 255);
    write_bytes(file("source.ppm"), encode_pnm(pattern));
    // Two rows per strip cut the six rows into three strips, and without compression each has
    // exactly 7 * 2 * 3 = 42 bytes. The offset checks below depend on both.
    ToolResult r = run_tool("convert", {file("source.ppm"), "-depth", "8", "-type", "TrueColor", "-define",
                                        "tiff:rows-per-strip=2", "-compress", "None", file("written.tif")});
    ASSERT_TRUE(r.ok()) << r.err.toStdString();
    r = run_tool("exiftool", {"-overwrite_original", "-XMP:Title=gone", file("written.tif")});
    ASSERT_TRUE(r.ok()) << r.err.toStdString();
    const QString temporary = file("written.tif+");
    ASSERT_TRUE(QFile::rename(file("written.tif"), temporary));
    // Makes sure that the XMP packet (tag 700) is there before the merge; otherwise its absence
    // afterwards would show nothing.
    ASSERT_NE(ZExifData::try_load(zpath(temporary))->inq_image_ifd()->find(700), nullptr);

    // The photo data is big-endian whatever order the TIFF has. Where the two differ, the merge
    // has to convert the numbers by type, or the exposure time read by exiftool would be wrong.
    ZExifData photo = make_sample(ZExifData::big_endian);
    photo.inq_image_ifd()->set_ascii(0x0131, "Orvenna");
    photo.inq_exif_ifd()->set_long(0xA002, 9999);  // not carried over
    const QString final_path = file("final.tif");
    write_exif_into_tiff(zpath(temporary), zpath(final_path), photo);

    std::shared_ptr<ZExifData> merged;
    ZExifData::load(merged, zpath(final_path));
    std::vector<uint32_t> offsets;
    ASSERT_TRUE(merged->inq_image_ifd()->inq_long_array(273, offsets));
    // An ASSERT, because the checks that follow index into the vector.
    ASSERT_EQ(offsets.size(), 3u);
    ZExifData copy(*merged);
    // The first strip begins exactly where the header, the IFDs and their values end, so the old
    // strip positions are gone and no gap is left.
    EXPECT_EQ(int64_t(offsets[0]), copy.inq_size());
    EXPECT_EQ(offsets[1], offsets[0] + 7 * 2 * 3);
    EXPECT_EQ(merged->inq_image_ifd()->find(700), nullptr);
    EXPECT_EQ(merged->inq_exif_ifd()->find(0xA002), nullptr);

    const QJsonObject tags = exiftool_tags(final_path);
    EXPECT_EQ(tags["IFD0:Make"].toString(), "Ab");
    EXPECT_EQ(tags["IFD0:Software"].toString(), "Orvenna");
    EXPECT_DOUBLE_EQ(tags["ExifIFD:ExposureTime"].toDouble(), 0.004);
    EXPECT_EQ(tags["GPS:GPSVersionID"].toString(), "2 2 0 0");
    // The width comes from the TIFF and not from the photo: the merge adds the photo's tags
    // without losing those that describe the pixels.
    EXPECT_EQ(tags["IFD0:ImageWidth"].toInt(), 7);

    ZTiffImageReader reader(zpath(final_path));
    std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
    ASSERT_TRUE(map);
    for (int i = 0; i < 6; ++i)
        for (int x = 0; x < 7; ++x) {
            // The map stores the bottom row first, so the pattern's row 0 is found at row 5. A
            // pixel takes four bytes in the order blue, green, red, which is why p[2] is compared
            // with channel 0.
            const uint8_t* p = map->inq_data() + (5 - i) * map->inq_row_stride() + 4 * x;
            ASSERT_EQ(p[2], pattern.at(x, i, 0));
            ASSERT_EQ(p[1], pattern.at(x, i, 1));
            ASSERT_EQ(p[0], pattern.at(x, i, 2));
        }
}

TEST_F(ZExifDataTest, MergeRefusesWhatItCannotRewrite)
{
    const ZExifData photo = make_sample(ZExifData::little_endian);
    write_bytes(file("not.tif"), QByteArray("not a tiff at all"));
    // Code 1 again stands for a file that cannot be read as a TIFF block; the refusals below,
    // where the IFD is readable but its strips are not usable, give code 3.
    EXPECT_EQ(exif_code([&] { write_exif_into_tiff(zpath(file("not.tif")), zpath(file("a.tif")), photo); }), 1);

    // StripOffsets without StripByteCounts.
    write_bytes(file("nocounts.tif"), QByteArray::fromHex("49492a0008000000"
                                                          "0100"
                                                          "1101040001000000" "1a000000"
                                                          "00000000"
                                                          "abcd"));
    // The offset 0x1a = 26 is valid and points at the two bytes after the IFD. The refusal comes
    // from the missing counts, without which the length to copy is unknown.
    EXPECT_EQ(exif_code([&] { write_exif_into_tiff(zpath(file("nocounts.tif")), zpath(file("b.tif")), photo); }), 3);

    // A strip that lies past the end of the file.
    write_bytes(file("short.tif"), QByteArray::fromHex("49492a0008000000"
                                                       "0200"
                                                       "1101040001000000" "26000000"
                                                       "1701040001000000" "00010000"
                                                       "00000000"
                                                       "abcd"));
    // The strip starts at 0x26 = 38, inside the file, but declares 0x100 = 256 bytes where two are
    // left. Start and length have to be checked together.
    EXPECT_EQ(exif_code([&] { write_exif_into_tiff(zpath(file("short.tif")), zpath(file("c.tif")), photo); }), 3);
}

namespace {

QByteArray le16(uint16_t v)
{
    return QByteArray(1, char(v & 0xFF)) + char(v >> 8);
}

QByteArray le32(uint32_t v)
{
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b += char(v >> (8 * i));
    return b;
}

// Builds the 12 bytes of an entry. The last argument is the value itself or, if that takes more
// than four bytes, its offset in the block.
QByteArray ifd_entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
{
    return le16(tag) + le16(type) + le32(count) + le32(value);
}

// A block whose image IFD holds n entries, each declaring a value of almost
// 1 MiB that lies beyond the block.
QByteArray entries_beyond_the_block(int n)
{
    QByteArray block = QByteArray("II*\0", 4) + le32(8) + le16(uint16_t(n));
    // With n = 65535 the tags run from 1 to 65535 without wrapping, so no entry replaces another.
    // Each declares 0xFFFFF bytes; a reader that reserved memory before checking the bounds would
    // ask for almost 64 GiB in total.
    for (int i = 0; i < n; ++i)
        block += ifd_entry(uint16_t(i + 1), 7, 0xFFFFF, 0x7FFFFFF0);
    return block + le32(0);
}

// A TIFF whose strips all name the same 64 KiB again and again: copied as
// declared they would make a file of almost 4 GB.
QByteArray repeated_strips()
{
    // 60000 strips of 0x10000 bytes make 3932160000, just below 4 GiB. The sum still fits in a
    // 32-bit offset, so a check for overflow alone would not stop the copy.
    const uint32_t strips = 60000;
    // The offsets table follows the IFD of two entries, at 38. The table of counts begins 240000
    // bytes later, at 240038.
    const uint32_t table = 8 + 2 + 2 * 12 + 4;
    QByteArray bytes = QByteArray("II*\0", 4) + le32(8) + le16(2);
    bytes += ifd_entry(273, 4, strips, table);
    bytes += ifd_entry(279, 4, strips, table + 4 * strips);
    bytes += le32(0);
    for (uint32_t i = 0; i < strips; ++i)
        bytes += le32(0);
    for (uint32_t i = 0; i < strips; ++i)
        bytes += le32(0x10000);
    // The two tables already bring the file to 480038 bytes, so the 64 KiB from offset 0 exist and
    // each strip passes a bounds check of its own. The resize matters only if the number of strips
    // is made much smaller.
    bytes.resize(std::max(bytes.size(), 0x10000));
    return bytes;
}

}  // namespace

// Crafted blocks and files cost little: every read and merge stays under
// the memory and time limits, and the damage is reported.
TEST_F(ZExifDataTest, HostileBlocksAndFilesStayWithinMemoryAndTime)
{
    const ZExifData photo = make_sample(ZExifData::little_endian);
    // run returns true when the reader or the merge gave the expected answer, so a case that ends
    // quickly with the wrong result is told apart from a correct one.
    struct Case {
        const char* name;
        std::function<bool()> run;
    };
    const Case cases[] = {
        {"65535 entries with values beyond the block",
         [] {
             const QByteArray block = entries_beyond_the_block(65535);
             ZExifData data;
             return !data.read_block(reinterpret_cast<const uint8_t*>(block.constData()), block.size());
         }},
        {"the same in a TIFF file",
         [this] {
             write_bytes(file("entries.tif"), entries_beyond_the_block(65535));
             int code = 0;
             load_bytes(read_bytes(file("entries.tif")), &code);
             return code == 1;
         }},
        {"a JPEG of 64 KiB segments with no EXIF",
         [this] {
             // 200 segments of APP2, each with the largest length, 0xFFFF, which counts its own
             // two bytes and leaves 0xFFFD of data. The file, some 13 MB, has to be searched to
             // its end before the answer is that it has no EXIF.
             QByteArray jpeg("\xFF\xD8", 2);
             for (int i = 0; i < 200; ++i)
                 jpeg += QByteArray("\xFF\xE2\xFF\xFF", 4) + QByteArray(0xFFFD, 'a');
             int code = 0;
             std::shared_ptr<ZExifData> data = load_bytes(jpeg, &code);
             return code == -1 && data && !data->has_entries();
         }},
        {"an EXIF IFD that points at itself",
         [] {
             // The image IFD at 8 names offset 8 as its EXIF IFD. Following the pointer without a
             // check would read the same directory again and again.
             QByteArray block = QByteArray("II*\0", 4) + le32(8) + le16(1) + ifd_entry(34665, 4, 1, 8) + le32(0);
             ZExifData data;
             return !data.read_block(reinterpret_cast<const uint8_t*>(block.constData()), block.size());
         }},
        {"strips that repeat the file, merged",
         [this, &photo] {
             write_bytes(file("strips.tif"), repeated_strips());
             // The strips are refused with the same code 3 as a strip past the end of the file.
             return exif_code([&] { write_exif_into_tiff(zpath(file("strips.tif")), zpath(file("out.tif")), photo); })
                 == 3;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(within_hostile_limits(run_bounded(c.run)));
    }
}
