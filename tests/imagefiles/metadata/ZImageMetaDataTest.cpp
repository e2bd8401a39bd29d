// ZImageMetaData: IPTC blocks in Photoshop wrapping, the EXIF colour space
// kept in step with the profile, and the resolution record.

#include "tests/imagefiles/support/ImageFileTestSupport.h"

#include "foundation/streams/ZData.h"
#include "foundation/colour/ZICC.h"
#include "imagefiles/metadata/ZExifData.h"
#include "imagefiles/metadata/ZImageExtraInformation.h"
#include "imagefiles/metadata/ZImageMetaData.h"

#include <gtest/gtest.h>

using namespace imagefile_test;

namespace {

// One "8BIM" image resource with a name and data, padded as Photoshop does.
QByteArray resource(int id, const QByteArray& name, const QByteArray& data)
{
    // Lays the parts out big-endian: four signature bytes, two for the id, the name with its
    // length byte, four for the data size, then the data. With an empty name the data starts 12
    // bytes in (4 + 2 + 2 + 4), the number the expected offsets below are built on.
    QByteArray r("8BIM");
    r += char(id >> 8);
    r += char(id & 0xFF);
    r += char(name.size());
    r += name;
    // The length byte counts towards the even total: "" is 1 byte and gets a pad, "a" is 2 and
    // gets none, "ab" is 3 and grows to 4.
    if ((name.size() + 1) % 2)
        r += '\0';
    const int n = data.size();
    r += char(n >> 24);
    r += char(n >> 16);
    r += char(n >> 8);
    r += char(n);
    r += data;
    // The size field above holds n without this pad byte, so a reader must round up to reach the
    // next resource.
    if (n % 2)
        r += '\0';
    return r;
}

// The length is given because the signature ends in a zero byte; taken as a plain C string it
// would stop at 13 bytes.
const QByteArray photoshop_signature("Photoshop 3.0\0", 14);

int find(const QByteArray& block, int* size)
{
    return find_iptc_resource(reinterpret_cast<const uint8_t*>(block.constData()), block.size(), size);
}

std::shared_ptr<ZICC> profile_named(const char* description)
{
    return std::make_shared<ZICC>(ZData(make_icc_profile(0, description)));
}

}  // namespace

TEST(ZImageMetaDataTest, FindsTheIptcResourceInPhotoshopBlocks)
{
    const QByteArray records = iptc_record(25, "fjord") + iptc_record(5, "Title");  // odd size
    const QByteArray other = resource(0x0425, "", QByteArray(16, 'm'));
    struct Case {
        const char* name;
        QByteArray block;
        int offset;
        int size;
    };
    const QByteArray with_name1 = photoshop_signature + resource(0x0404, "a", records);
    // A hit returns the offset of the data from the block's start: 14 + 28 + 12 = 54 when the
    // 28-byte resource comes first. A well-formed block without IPTC gives 0, a damaged or foreign
    // one -1, and in both misses the size stays as it was.
    const std::vector<Case> cases = {
        {"after another resource", photoshop_signature + other + resource(0x0404, "", records),
         14 + other.size() + 12, records.size()},
        {"name of length 0 takes two bytes", photoshop_signature + resource(0x0404, "", records), 14 + 12,
         records.size()},
        {"name of length 1 takes two bytes", with_name1, 14 + 12, records.size()},
        {"name of length 2 takes four bytes", photoshop_signature + resource(0x0404, "ab", records), 14 + 14,
         records.size()},
        {"no IPTC resource", photoshop_signature + other, 0, -7},
        {"only the signature", photoshop_signature + "", 0, -7},
        {"cut inside the data", (photoshop_signature + resource(0x0404, "", records)).left(14 + 12 + 5), -1, -7},
        {"cut inside the size field", (photoshop_signature + resource(0x0404, "", records)).left(14 + 9), -1, -7},
        {"fewer than 7 bytes left", photoshop_signature + other + "8BIM\x04", -1, -7},
        {"no 8BIM", photoshop_signature + "8BIN" + QByteArray(20, '\0'), -1, -7},
        {"wrong signature", QByteArray("Photoshop 2.0\0", 14) + resource(0x0404, "", records), -1, -7},
        {"13 bytes", photoshop_signature.left(13), -1, -7},
        {"huge data size", photoshop_signature + QByteArray::fromHex("3842494d04040000ffffffff") + "xx", -1, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A value no found size can equal, so a miss that wrote to size would show.
        int size = -7;
        EXPECT_EQ(find(c.block, &size), c.offset);
        EXPECT_EQ(size, c.size);
    }
    int size = 0;
    EXPECT_EQ(find_iptc_resource(nullptr, 100, &size), -1);
    EXPECT_EQ(find_iptc_resource(reinterpret_cast<const uint8_t*>(with_name1.constData()), with_name1.size(), nullptr), -1);
}

TEST(ZImageMetaDataTest, ReducesWrappedIptcInsideTheSharedBlock)
{
    const QByteArray records = iptc_record(25, "fjord");
    auto wrapped = std::make_shared<ZData>(ZData(photoshop_signature + resource(0x0425, "", QByteArray(16, 'm'))
                                                 + resource(0x0404, "", records)));
    // Copies the pointer, not the block. The constructor below must cut the Photoshop wrapping
    // away inside the ZData itself; if it put a new block in its place, this pointer would still
    // show the wrapped bytes.
    const std::shared_ptr<ZData> reader_copy = wrapped;
    ZImageMetaData metadata(nullptr, nullptr, wrapped);
    EXPECT_EQ(metadata.inq_iptc()->to_qbytearray(), records);
    EXPECT_EQ(reader_copy->to_qbytearray(), records) << "the reader that made the block sees the records";

    // Raw records, and a Photoshop block without IPTC, stay whole.
    for (const QByteArray& kept : {records, photoshop_signature + resource(0x0425, "", QByteArray(16, 'm')),
                                   (photoshop_signature + resource(0x0404, "", records)).left(20)}) {
        // A new block for each round, since the constructor may change the one it gets. The third
        // is cut to 20 bytes and ends right after the resource id, so the search fails and the
        // bytes must stay as they are.
        auto block = std::make_shared<ZData>(ZData(kept));
        ZImageMetaData plain(nullptr, nullptr, block);
        EXPECT_EQ(plain.inq_iptc()->to_qbytearray(), kept);
    }
}

TEST(ZImageMetaDataTest, KeepsTheExifColourSpaceWithTheProfile)
{
    auto exif = std::make_shared<ZExifData>();
    exif->make_image_ifd().set_ascii(271, "Maker");
    ASSERT_EQ(exif->inq_exif_ifd(), nullptr);

    ZImageMetaData metadata(nullptr, profile_named("sRGB IEC61966-2.1"), nullptr, exif);
    ASSERT_NE(exif->inq_exif_ifd(), nullptr) << "EXIF data without an EXIF IFD gains one";
    EXPECT_EQ(exif->inq_exif_ifd()->inq_n_entries(), 1);
    EXPECT_EQ(exif->inq_colour_space(), 1);

    struct Case {
        std::shared_ptr<ZICC> icc;
        uint16_t expected;
    };
    // The order matters: the null profile follows 0xFFFF, so its 0 proves that removing a profile
    // resets the value, and the closing sRGB profile stays in the bundle for the checks after the
    // loop.
    const Case cases[] = {
        {profile_named("Adobe RGB (1998)"), 2},
        {profile_named("ProPhoto RGB"), 0xFFFF},
        {nullptr, 0},
        {profile_named("sRGB IEC61966-2.1"), 1},
    };
    for (const Case& c : cases) {
        metadata.set_icc(c.icc);
        EXPECT_EQ(exif->inq_colour_space(), c.expected);
    }

    // New EXIF data is brought in step at once; a copy of the bundle shares
    // the parts.
    auto loaded = std::make_shared<ZExifData>();
    // 2 contradicts the sRGB profile still set, so set_exif must overwrite it with 1.
    loaded->set_colour_space(2);
    metadata.set_exif(loaded);
    EXPECT_EQ(loaded->inq_colour_space(), 1);
    const ZImageMetaData copy(metadata);
    // Compares pointers: the copy refers to the same EXIF object, so a change through one bundle
    // shows in the other.
    EXPECT_EQ(copy.inq_exif(), loaded);
    EXPECT_EQ(copy.inq_icc(), metadata.inq_icc());

    // Without EXIF data, a profile brings none.
    ZImageMetaData bare(nullptr, nullptr, nullptr);
    bare.set_icc(profile_named("sRGB IEC61966-2.1"));
    bare.update_exif_colour_space();
    EXPECT_EQ(bare.inq_exif(), nullptr);
}

TEST(ZImageMetaDataTest, OrderedReadsAndResolutionDefaults)
{
    const uint8_t bytes[4] = {0x12, 0x34, 0x56, 0x78};
    // Order 0 takes the first byte as the highest, order 1 as the lowest; the other orders tried
    // and a null pointer give 0.
    EXPECT_EQ(read_uint32_ordered(bytes, 0), 0x12345678u);
    EXPECT_EQ(read_uint32_ordered(bytes, 1), 0x78563412u);
    EXPECT_EQ(read_uint32_ordered(bytes, 2), 0u);
    EXPECT_EQ(read_uint32_ordered(nullptr, 0), 0u);
    EXPECT_EQ(read_uint16_ordered(bytes, 0), 0x1234);
    EXPECT_EQ(read_uint16_ordered(bytes, 1), 0x3412);
    EXPECT_EQ(read_uint16_ordered(bytes, -1), 0);
    EXPECT_EQ(read_uint16_ordered(nullptr, 1), 0);

    const ZImageExtraInformation none;
    EXPECT_EQ(none.inq_unit(), ZImageExtraInformation::unit_none);
    EXPECT_DOUBLE_EQ(none.inq_horizontal_resolution(), 96.0);
    EXPECT_DOUBLE_EQ(none.inq_vertical_resolution(), 96.0);
    // The two resolutions differ, so a mix-up of horizontal and vertical would fail the check.
    const ZImageExtraInformation cm(ZImageExtraInformation::unit_centimetre, 118.11, 59.0);
    EXPECT_EQ(cm.inq_unit(), 2);
    EXPECT_DOUBLE_EQ(cm.inq_vertical_resolution(), 59.0);
}
