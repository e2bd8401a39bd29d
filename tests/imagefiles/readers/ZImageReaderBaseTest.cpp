// What every reader shares: the header is read once on demand, and the map
// of the base read_pixel_map takes the buffer's pixels over instead of
// copying them (but copies pixels that are not the buffer's to give).
#include "imagefiles/readers/ZImageReaderBase.h"

#include "foundation/colour/ZImageBuffer.h"
#include "imagefiles/readers/ZImageAttrs.h"
#include "imagefiles/metadata/ZImageMetaData.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class CountingReader : public ZImageReaderBase {
public:
    explicit CountingReader(bool colour) : ZImageReaderBase(ZFilePath(u"unused.raw")), colour(colour) {}

    void read_info() override
    {
        ++header_reads;
        set_header(std::make_shared<ZImageAttrs>(5, 3, colour ? 3 : 1, 8, 0, 0),
                   std::make_shared<ZImageMetaData>(nullptr, nullptr, nullptr));
    }

    ZImageBuffer read_image8(int32_t, int32_t) override
    {
        read_info();
        ZImageBuffer buffer(ZImageFormat(5, 3, colour));
        for (int y = 0; y < 3; ++y)
            for (int i = 0; i < 5 * buffer.inq_bytes_per_pixel(); ++i)
                buffer.inq_row(y)[i] = uint8_t(y * 40 + i);
        if (keep_a_share)
            kept = buffer.share();
        return buffer;
    }

    bool colour;
    int header_reads = 0;
    bool keep_a_share = false;
    ZImageBuffer kept;
};

} // namespace

TEST(ZImageReaderBaseTest, HeaderIsReadOnceOnDemand)
{
    CountingReader reader(true);
    EXPECT_EQ(reader.header_reads, 0);
    const auto attrs = reader.inq_attributes();
    ASSERT_TRUE(attrs);
    EXPECT_EQ(attrs->width, 5);
    EXPECT_EQ(attrs->channels, 3);
    EXPECT_TRUE(reader.inq_metadata());
    reader.inq_attributes();
    EXPECT_EQ(reader.header_reads, 1);
    // Every read reads the header again and replaces the shared records.
    reader.read_image8(0, 0);
    EXPECT_EQ(reader.header_reads, 2);
    EXPECT_NE(reader.inq_attributes(), attrs);
}

TEST(ZImageReaderBaseTest, MapTakesTheBufferOrCopiesIt)
{
    for (bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "colour" : "grey");
        CountingReader reader(colour);
        const std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
        ASSERT_TRUE(map);
        EXPECT_EQ(map->inq_pixel_type(), colour ? bgra8 : grey8);
        EXPECT_EQ(map->inq_width(), 5);
        EXPECT_EQ(map->inq_height(), 3);
        EXPECT_TRUE(map->inq_owns_data());
        const int bpp = colour ? 4 : 1;
        EXPECT_EQ(map->inq_row_stride(), 5 * bpp);
        for (int y = 0; y < 3; ++y)
            for (int i = 0; i < 5 * bpp; ++i)
                ASSERT_EQ(map->inq_row(y)[i], uint8_t(y * 40 + i));

        // A buffer whose storage someone else still holds is copied, and
        // that holder's pixels stay as they were.
        reader.keep_a_share = true;
        const std::unique_ptr<ZGeneralPixelMap> copy = reader.read_pixel_map(0, 0);
        ASSERT_TRUE(copy);
        EXPECT_NE(copy->inq_data(), reader.kept.inq_pixels());
        EXPECT_EQ(std::memcmp(copy->inq_row(2), reader.kept.inq_row(2), size_t(5 * bpp)), 0);
        copy->inq_row(0)[0] = 99;
        EXPECT_EQ(reader.kept.inq_row(0)[0], 0);
    }
}

TEST(ZImageReaderBaseTest, BufferHandsOverOnlyItsOwnPixels)
{
    // Owned and not shared: the pixels leave and the handle is empty.
    ZImageBuffer owned(ZImageFormat(4, 2, true));
    uint8_t* const first = owned.inq_pixels();
    uint8_t* taken = owned.release_pixels();
    EXPECT_EQ(taken, first);
    EXPECT_TRUE(owned.is_empty());
    delete[] taken;

    // Shared: nothing is given, both handles keep the pixels.
    ZImageBuffer a(ZImageFormat(4, 2, false));
    ZImageBuffer b = a.share();
    EXPECT_EQ(a.release_pixels(), nullptr);
    EXPECT_EQ(a.inq_pixels(), b.inq_pixels());
    EXPECT_EQ(a.inq_share_count(), 2);

    // Borrowed pixels are never given, and releasing the last of several
    // handles frees the record but not the pixels.
    uint8_t outside[8 * 3] = {};
    ZImageBuffer borrowed(ZImageFormat(8, 3, false), outside, 0);
    ZImageBuffer second = borrowed.share();
    EXPECT_EQ(borrowed.release_pixels(), nullptr);
    borrowed.release();
    EXPECT_TRUE(borrowed.is_empty());
    EXPECT_EQ(second.inq_pixels(), outside);
    second.release();
    EXPECT_TRUE(second.is_empty());
    outside[23] = 7; // still ours: a freed block would be reported by the sanitizer
    EXPECT_EQ(outside[23], 7);
}
