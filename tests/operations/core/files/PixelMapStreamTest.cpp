/*
 * Checks the bytes write_pixel_map produces and how read_pixel_map takes them back, from intact
 * and damaged blocks. A block is a four-byte presence number, then width, height and pixel type as
 * PackedInts, then the pixel rows. The round-trip tests fill a map with a pattern, write it to a
 * byte vector and read it back through a ZRMemory or a stream that delivers a few bytes at a time.
 * The bool form of read_pixel_map tells a valid "no map" (true, null) from a damaged block (false,
 * null); the pointer form returns null for the damaged ones.
 */
#include "operations/core/files/PixelMapStream.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWMemory.h"
#include "foundation/text/ZWideString.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

std::vector<uint8_t> bytes_of(const ZData& data)
{
    return std::vector<uint8_t>(data.inq_data(), data.inq_data() + data.inq_size());
}

ZData data_of(const std::vector<uint8_t>& bytes)
{
    return ZData(bytes.data(), static_cast<int>(bytes.size()));
}

std::vector<uint8_t> written(const ZGeneralPixelMap* map)
{
    ZData buffer;
    ZWMemory writer(buffer);
    write_pixel_map(map, writer);
    // The bytes are copied out while the writer still exists, so write_pixel_map must have put
    // everything into the buffer by the time it returns.
    return bytes_of(buffer);
}

// Every byte of the map's pixels gets a value that depends on its position.
void fill_pattern(ZGeneralPixelMap& map)
{
    // Only the map's own width is filled, not the rest of a wider stride. Values wrap at 256 and
    // neighbouring rows differ by 31, so swapped or shifted rows show up: byte 2 of row 1 is 31 +
    // 14 + 1 = 46.
    const int row_bytes = map.inq_bytes_per_pixel() * map.inq_width();
    for (int y = 0; y < map.inq_height(); ++y)
        for (int i = 0; i < row_bytes; ++i)
            map.inq_row(y)[i] = static_cast<uint8_t>(y * 31 + i * 7 + 1);
}

// Row bytes beyond the width are not compared, so a view into a larger map can equal a copy that
// has a different stride.
bool same_pixels(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b)
{
    if (a.inq_width() != b.inq_width() || a.inq_height() != b.inq_height() ||
        a.inq_pixel_type() != b.inq_pixel_type())
        return false;
    const size_t row_bytes = static_cast<size_t>(a.inq_bytes_per_pixel() * a.inq_width());
    for (int y = 0; y < a.inq_height(); ++y)
        if (std::memcmp(a.inq_row(y), b.inq_row(y), row_bytes) != 0)
            return false;
    return true;
}

// A stream that cannot say how much it holds, handing out its bytes in
// small blocks (as a file or socket would).
class TrickleStream : public ZRStream {
public:
    TrickleStream(std::vector<uint8_t> bytes, int block) : bytes(std::move(bytes)), block(block) {}

    ZWideString inq_description(bool) const override { return ZWideString(u"trickle"); }
    // The block points into the stream's own vector, so it is valid only while the stream lives.
    // The last one may be shorter: 11 bytes in blocks of 5 come as 5, 5 and 1, then false. The
    // block size must be positive, since 0 would never move offset forward.
    bool next_block(const uint8_t*& out, int32_t& length) override
    {
        if (offset >= bytes.size())
            return false;
        out = bytes.data() + offset;
        length = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(block), bytes.size() - offset));
        offset += static_cast<size_t>(length);
        return true;
    }

private:
    std::vector<uint8_t> bytes;
    int block;
    size_t offset = 0;
};

// The header of a block announcing a map, PackedInt fields as given.
std::vector<uint8_t> header(std::vector<uint8_t> packed_fields)
{
    std::vector<uint8_t> out{0, 0, 0, 1};
    out.insert(out.end(), packed_fields.begin(), packed_fields.end());
    return out;
}

} // namespace

TEST(PixelMapStreamTest, NoMapIsFourZeroBytesAndReadsBackAsNone)
{
    const std::vector<uint8_t> bytes = written(nullptr);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0, 0}));

    const ZData data = data_of(bytes);
    ZRMemory reader(data);
    std::unique_ptr<ZGeneralPixelMap> map;
    EXPECT_TRUE(read_pixel_map(reader, map));
    EXPECT_EQ(map, nullptr);
    EXPECT_TRUE(reader.is_at_end());
}

TEST(PixelMapStreamTest, ThreeByTwoBgraBlockHasExactLayout)
{
    ZGeneralPixelMap map(3, 2, bgra8);
    fill_pattern(map);
    const std::vector<uint8_t> bytes = written(&map);

    // Presence 1 takes four bytes, the 1 last; width 3, height 2 and type 3 (bgra8) fit in one
    // byte each. Each row then adds 3 x 4 = 12 bytes.
    std::vector<uint8_t> expected{0, 0, 0, 1, 3, 2, 3};
    for (int y = 0; y < 2; ++y) // row 0 first: the rows as the map holds them
        expected.insert(expected.end(), map.inq_row(y), map.inq_row(y) + 12);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(bytes.size(), 7u + 24u);
}

TEST(PixelMapStreamTest, EveryPixelTypeAndSizeRoundTrips)
{
    struct Case {
        int width, height, type;
    };
    // 200 and 20000 need the two- and four-byte PackedInt forms.
    const Case cases[] = {{1, 1, grey8},   {5, 3, grey16},  {4, 2, packed16}, {3, 2, bgra8},   {2, 2, bgra16},
                          {7, 1, bgrx8},   {1, 7, single32}, {2, 3, single64}, {3, 1, quad32}, {1, 2, quad64},
                          {200, 2, grey8}, {20000, 1, grey8}, {1, 300, bgra8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " type " << c.type);
        ZGeneralPixelMap original(c.width, c.height, c.type);
        fill_pattern(original);
        const ZData data = data_of(written(&original));
        ZRMemory reader(data);
        // The pointer form leaves the map to the caller to delete; the unique_ptr does so even
        // when the ASSERT below leaves the test.
        std::unique_ptr<ZGeneralPixelMap> copy(read_pixel_map(reader));
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(same_pixels(original, *copy));
        EXPECT_TRUE(copy->inq_owns_data());
        EXPECT_TRUE(reader.is_at_end()); // nothing of the block is left behind
    }
}

TEST(PixelMapStreamTest, ViewWritesOnlyItsOwnPixels)
{
    ZGeneralPixelMap parent(6, 5, bgra8);
    fill_pattern(parent);
    ZGeneralPixelMap view(parent, ZIntRect(1, 2, 4, 5)); // 3 x 3, stride of the parent
    // The test needs a stride wider than the view's 12 bytes per row; otherwise a writer that
    // copied whole strides would pass unnoticed.
    ASSERT_GT(view.inq_row_stride(), view.inq_width() * 4);

    const std::vector<uint8_t> bytes = written(&view);
    EXPECT_EQ(bytes.size(), 7u + 3u * 3u * 4u);

    const ZData data = data_of(bytes);
    ZRMemory reader(data);
    std::unique_ptr<ZGeneralPixelMap> copy(read_pixel_map(reader));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(same_pixels(view, *copy));
}

TEST(PixelMapStreamTest, MapWithoutPixelsIsWrittenAsNone)
{
    // A default-constructed map is written just like a null pointer, so a reader cannot tell the
    // two apart.
    ZGeneralPixelMap empty;
    EXPECT_EQ(written(&empty), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(PixelMapStreamTest, BlocksReadAcrossSmallStreamBlocks)
{
    ZGeneralPixelMap original(9, 4, bgra16);
    fill_pattern(original);
    std::vector<uint8_t> bytes = written(&original);
    bytes.push_back(0x5A); // what follows the block in the record
    // The first 5-byte block ends right after the width, so the header itself is split between
    // blocks.
    TrickleStream reader(bytes, 5);
    std::unique_ptr<ZGeneralPixelMap> copy;
    ASSERT_TRUE(read_pixel_map(reader, copy));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(same_pixels(original, *copy));
    // Reading a byte too many would lose this marker and a byte too few would return a pixel byte
    // here.
    EXPECT_EQ(reader.get(), 0x5A);
}

TEST(PixelMapStreamTest, DamagedBlocksGiveNoMap)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> one_byte_short = header({2, 2, grey8});
    one_byte_short.insert(one_byte_short.end(), 3, 0xAB);
    // Two rows of 12 bytes are announced and one is there, so the first row reads well and the
    // failure comes with a map already half filled.
    std::vector<uint8_t> row_short = header({3, 2, bgra8});
    row_short.insert(row_short.end(), 12, 0x11);

    // In a PackedInt 0x80 opens the two-byte form and 0xC0 the four-byte form, with the value in
    // the remaining bits, high byte first. So 0xC0, 0, 0x80, 0 is 32768 and 0xBF, 0xFF is 16383,
    // while a lone 0x80 lacks its second byte. The last case announces 16383 x 16383 x 4 =
    // 1,073,610,756 bytes.
    const Case cases[] = {
        {"presence cut short", {0, 0}},
        {"presence neither 0 nor 1", {0, 0, 0, 2, 1, 1, 0, 0}},
        {"negative presence", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"header ends after width", header({3})},
        {"PackedInt cut inside its bytes", header({3, 2, 0x80})},
        {"unknown pixel type", header({1, 1, 10, 0, 0, 0, 0})},
        {"pixel type far out of range", header({1, 1, 0xC0, 0, 0x10, 0})},
        {"zero width", header({0, 5, grey8})},
        {"zero height", header({5, 0, grey8})},
        // 2^15 x 2^15 = 2^30 pixels, beyond the cap whatever the stream holds.
        {"too many pixels", header({0xC0, 0, 0x80, 0, 0xC0, 0, 0x80, 0, grey8})},
        // 2^14 x 2^14 quad64 pixels: within the pixel cap, 8 GiB of bytes.
        {"too many bytes", header({0xC0, 0, 0x40, 0, 0xC0, 0, 0x40, 0, quad64})},
        {"one pixel byte missing", one_byte_short},
        {"second row missing", row_short},
        // About 1 GiB announced and nothing there: the reads must fail
        // without first allocating what the header claims.
        {"no pixel bytes at all", header({0xBF, 0xFF, 0xBF, 0xFF, bgra8})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ZData data = data_of(c.bytes);
        {
            ZRMemory reader(data);
            std::unique_ptr<ZGeneralPixelMap> map;
            EXPECT_FALSE(read_pixel_map(reader, map));
            EXPECT_EQ(map, nullptr);
        }
        {
            // A fresh reader is needed because the failed read above may have used up part of the
            // first one.
            ZRMemory reader(data);
            EXPECT_EQ(read_pixel_map(reader), nullptr);
        }
        {
            // Same verdict from a stream that cannot say how much it holds.
            TrickleStream reader(c.bytes, 3);
            std::unique_ptr<ZGeneralPixelMap> map;
            EXPECT_FALSE(read_pixel_map(reader, map));
            EXPECT_EQ(map, nullptr);
        }
    }
}
