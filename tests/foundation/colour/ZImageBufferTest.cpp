/*
 * Pins down who owns the pixels of an image buffer and how its rows are laid out. Storage can be
 * allocated, shared under a count, deep-copied, borrowed from the caller or adopted from it. Tests
 * write through one buffer or compare pixel addresses to tell these cases apart.
 */
#include "foundation/errors/ZException.h"
#include "foundation/colour/ZImageBuffer.h"
#include "foundation/math/ZIntRect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(ZImageBufferTest, NewStorageFields)
{
    const ZImageBuffer colour(ZImageFormat(5, 3, true));
    EXPECT_FALSE(colour.is_empty());
    EXPECT_EQ(colour.inq_width(), 5);
    EXPECT_EQ(colour.inq_height(), 3);
    EXPECT_TRUE(colour.is_colour());
    EXPECT_EQ(colour.inq_bytes_per_pixel(), 4);
    EXPECT_EQ(colour.inq_row_stride(), 20);
    ASSERT_NE(colour.inq_pixels(), nullptr);
    // Rows follow each other without padding: 5 pixels of 4 bytes make a stride of 20, so row 2
    // starts at byte 40.
    EXPECT_EQ(colour.inq_row(2), colour.inq_pixels() + 40);
    EXPECT_EQ(colour.inq_rect(), ZIntRect(0, 0, 5, 3));
    EXPECT_EQ(colour.inq_share_count(), 1);

    const ZImageBuffer grey(ZImageFormat(7, 2, false));
    EXPECT_FALSE(grey.is_colour());
    EXPECT_EQ(grey.inq_bytes_per_pixel(), 1);
    EXPECT_EQ(grey.inq_row_stride(), 7);

    const ZImageBuffer none;
    EXPECT_TRUE(none.is_empty());
    EXPECT_EQ(none.inq_pixels(), nullptr);
    EXPECT_EQ(none.inq_width(), 0);
    EXPECT_EQ(none.inq_share_count(), 0);
}

TEST(ZImageBufferTest, SharingAndDeepCopies)
{
    ZImageBuffer a(ZImageFormat(2, 2, false));
    std::memset(a.inq_pixels(), 9, 4);
    ZImageBuffer shared = a.share();
    EXPECT_EQ(shared.inq_pixels(), a.inq_pixels());
    EXPECT_EQ(a.inq_share_count(), 2);

    // Copy construction duplicates the pixels, while share() and assign() hand out the same
    // storage and raise its count.
    ZImageBuffer deep(a);
    EXPECT_NE(deep.inq_pixels(), a.inq_pixels());
    EXPECT_EQ(deep.inq_pixels()[3], 9);
    deep.inq_pixels()[3] = 1;
    EXPECT_EQ(a.inq_pixels()[3], 9);

    ZImageBuffer other(ZImageFormat(1, 1, true));
    other.assign(a);
    EXPECT_EQ(other.inq_pixels(), a.inq_pixels());
    // The three holders are a, shared and other.
    EXPECT_EQ(a.inq_share_count(), 3);
    shared.release();
    EXPECT_TRUE(shared.is_empty());
    EXPECT_EQ(a.inq_share_count(), 2);
}

TEST(ZImageBufferTest, BorrowedAdoptedAndCopiedPixels)
{
    std::vector<uint8_t> outside(3 * 10, 7); // 3 rows, stride 10, 2 colour pixels
    {
        ZImageBuffer borrowed(ZImageFormat(2, 3, true), outside.data(), 10);
        EXPECT_EQ(borrowed.inq_pixels(), outside.data());
        EXPECT_EQ(borrowed.inq_row_stride(), 10);
        borrowed.clear(); // only the pixel bytes of each row
    } // never freed here
    // A row has 2 * 4 = 8 pixel bytes, so bytes 8 and 9 are padding and keep their 7.
    EXPECT_EQ(outside[0], 0);
    EXPECT_EQ(outside[7], 0);
    EXPECT_EQ(outside[8], 7);
    EXPECT_EQ(outside[9], 7);

    outside[10] = 42;
    // With false the pixels are copied and the padding dropped, so the stride shrinks from 10 to
    // 8; source byte 10 still arrives as the start of row 1.
    ZImageBuffer copied(ZImageFormat(2, 3, true), false, outside.data(), 10);
    EXPECT_NE(copied.inq_pixels(), outside.data());
    EXPECT_EQ(copied.inq_row_stride(), 8);
    EXPECT_EQ(copied.inq_row(1)[0], 42);

    uint8_t* owned = new uint8_t[6];
    // With true the buffer takes over the array, so the test must not delete it. Stride 0 means
    // tightly packed rows.
    ZImageBuffer adopted(ZImageFormat(3, 2, false), true, owned, 0);
    EXPECT_EQ(adopted.inq_pixels(), owned);
    EXPECT_EQ(adopted.inq_row_stride(), 3); // freed with the storage
}

TEST(ZImageBufferTest, ImpossibleSizesThrow)
{
    // One row would need 2^30 * 4 = 2^32 bytes, more than a 32-bit int can hold.
    EXPECT_THROW(ZImageBuffer(ZImageFormat(1 << 30, 1, true)), ZException);
    EXPECT_THROW(ZImageBuffer(ZImageFormat(-1, 5, false)), ZException);
}
