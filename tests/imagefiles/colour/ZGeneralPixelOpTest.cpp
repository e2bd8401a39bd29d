// The whole-image operation families and their value inversions.
#include "imagefiles/colour/ZGeneralPixelOp.h"
#include "imagefiles/colour/ZGeneralPixelOpInvertValues.h"
#include "imagefiles/colour/ZPixelOp.h"
#include "imagefiles/colour/ZPixelOpInvertValues.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Exercises the two parallel operation families, ZGeneralPixelOp on maps and ZPixelOp on image
// buffers, together with their value inversions. Small add-one operations override applied_copy()
// and leave apply() to the base class, while the inversions are called both in place and through
// applied_copy(), so both directions between the two methods are covered. Running byte patterns
// make each expected value computable from its position. Views, strides and shared handles then
// show that an operation writes to its own pixels and nowhere else.
void fill_running(ZGeneralPixelMap& map)
{
    const int row = map.inq_width() * map.inq_bytes_per_pixel();
    for (int y = 0; y < map.inq_height(); ++y)
        for (int i = 0; i < row; ++i)
            map.inq_row(y)[i] = uint8_t(i * 7 + y * 31 + 5);
}

// Gathers the pixel bytes row by row without padding, so two results can be compared as plain
// vectors.
std::vector<uint8_t> pixel_bytes(const ZGeneralPixelMap& map)
{
    std::vector<uint8_t> bytes;
    const int row = map.inq_width() * map.inq_bytes_per_pixel();
    for (int y = 0; y < map.inq_height(); ++y)
        bytes.insert(bytes.end(), map.inq_row(y), map.inq_row(y) + row);
    return bytes;
}

// Overrides only applied_copy: the base apply must bring the result in.
class AddOneCopying : public ZGeneralPixelOp {
public:
    bool accepts(const ZGeneralPixelMap&) const override { return true; }
    std::unique_ptr<ZGeneralPixelMap> applied_copy(const ZGeneralPixelMap& map) override
    {
        // The result goes into a new map of the same size and type; the input is const and stays
        // as it was.
        auto copy = std::make_unique<ZGeneralPixelMap>(map.inq_width(), map.inq_height(), map.inq_pixel_type());
        const int row = map.inq_width() * map.inq_bytes_per_pixel();
        for (int y = 0; y < map.inq_height(); ++y)
            for (int i = 0; i < row; ++i)
                copy->inq_row(y)[i] = uint8_t(map.inq_row(y)[i] + 1);
        return copy;
    }
};

class AddOneBuffer : public ZPixelOp {
public:
    bool accepts(const ZImageBuffer&) const override { return true; }
    ZImageBuffer applied_copy(const ZImageBuffer& buffer) override
    {
        // The bytes are changed in this copy, so other handles to the input's pixels must not see
        // the change.
        ZImageBuffer copy(buffer);
        const int row = copy.inq_width() * copy.inq_bytes_per_pixel();
        for (int y = 0; y < copy.inq_height(); ++y)
            for (int i = 0; i < row; ++i)
                copy.inq_row(y)[i] = uint8_t(copy.inq_row(y)[i] + 1);
        return copy;
    }
};

} // namespace

TEST(ZGeneralPixelOpTest, BaseVersionsAreBuiltOnEachOther)
{
    ZGeneralPixelMap map(5, 3, bgra8);
    fill_running(map);
    const std::vector<uint8_t> original = pixel_bytes(map);

    AddOneCopying add_one;
    // AddOneCopying has no apply() of its own, so this call reaches the base version, which has to
    // put the result of applied_copy() into map.
    add_one.apply(map);
    std::vector<uint8_t> expected = original;
    for (uint8_t& b : expected)
        b = uint8_t(b + 1);
    EXPECT_EQ(pixel_bytes(map), expected);

    // applied_copy of an in-place operation leaves its input alone.
    ZGeneralPixelOpInvertValues invert;
    const std::unique_ptr<ZGeneralPixelMap> inverted = invert.applied_copy(map);
    // A null result must end the test here, since it is dereferenced below.
    ASSERT_TRUE(inverted);
    EXPECT_EQ(pixel_bytes(map), expected);
    const std::vector<uint8_t> result = pixel_bytes(*inverted);
    for (size_t i = 0; i < result.size(); ++i)
        ASSERT_EQ(result[i], 255 - expected[i]);
}

TEST(ZGeneralPixelOpTest, InvertingBgra8TwiceRestoresAlphaIncluded)
{
    ZGeneralPixelMap map(9, 4, bgra8);
    fill_running(map);
    const std::vector<uint8_t> original = pixel_bytes(map);
    ZGeneralPixelOpInvertValues invert;
    invert.apply(map);
    const std::vector<uint8_t> once = pixel_bytes(map);
    // Alpha is inverted like the colours. As 255 - (255 - v) is v, the second apply must bring
    // back every byte.
    for (size_t i = 0; i < once.size(); ++i)
        ASSERT_EQ(once[i], 255 - original[i]) << "byte " << i;
    invert.apply(map);
    EXPECT_EQ(pixel_bytes(map), original);
}

TEST(ZGeneralPixelOpTest, InvertingA16BitViewTouchesOnlyItsPixels)
{
    ZGeneralPixelMap parent(10, 6, grey16);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) {
            const uint16_t v = uint16_t(x * 1000 + y * 7);
            std::memcpy(parent.inq_row(y) + 2 * x, &v, 2);
        }
    // Exclusive right and bottom edges give columns 2 to 6 and rows 1 to 4. The checks below read
    // through parent, so they see both what the view changed and what it must not touch.
    ZGeneralPixelMap view(parent, ZIntRect(2, 1, 7, 5));
    ZGeneralPixelOpInvertValues invert;
    ASSERT_TRUE(invert.accepts(view));
    invert.apply(view);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) {
            uint16_t v;
            std::memcpy(&v, parent.inq_row(y) + 2 * x, 2);
            const uint16_t original = uint16_t(x * 1000 + y * 7);
            const bool inside = x >= 2 && x < 7 && y >= 1 && y < 5;
            // The inversion is over the full 16 bits: pixel (2, 1) holds 2007 and becomes 63528.
            ASSERT_EQ(v, inside ? uint16_t(65535 - original) : original) << "x " << x << " y " << y;
        }
}

TEST(ZGeneralPixelOpTest, InvertAcceptsGreyAndBgraOnly)
{
    ZGeneralPixelOpInvertValues invert;
    const int types[] = {grey8, grey16, packed16, bgra8, bgra16, bgrx8};
    for (int type : types) {
        ZGeneralPixelMap map(3, 2, type);
        fill_running(map);
        const std::vector<uint8_t> before = pixel_bytes(map);
        const bool accepted = type == grey8 || type == grey16 || type == bgra8 || type == bgra16;
        EXPECT_EQ(invert.accepts(map), accepted) << "type " << type;
        // Called for refused types too: apply() must leave packed16 and bgrx8 maps unchanged even
        // when the caller has not asked accepts() first.
        invert.apply(map);
        if (!accepted) {
            EXPECT_EQ(pixel_bytes(map), before) << "type " << type;
        }
    }
    ZGeneralPixelMap map16(4, 2, bgra16);
    fill_running(map16);
    invert.apply(map16);
    uint16_t first;
    std::memcpy(&first, map16.inq_row(0), 2);
    // The pattern's first two bytes are 5 and 12. Read with the low byte first they make 3077,
    // which inverts to 62458.
    EXPECT_EQ(first, uint16_t(65535 - uint16_t(5 | (12 << 8))));
}

TEST(ZPixelOpTest, InvertingABorrowedBufferLeavesThePaddingAlone)
{
    // Rows of 3 grey pixels in a stride of 8 bytes: the 5 bytes between
    // rows are not the picture's.
    std::vector<uint8_t> memory(8 * 4);
    for (size_t i = 0; i < memory.size(); ++i)
        memory[i] = uint8_t(i * 9);
    const std::vector<uint8_t> original = memory;
    // The buffer works directly on the vector's storage, so memory must outlive it and must not be
    // resized meanwhile. The last argument is the stride of 8.
    ZImageBuffer buffer(ZImageFormat(3, 4, false), memory.data(), 8);
    ZPixelOpInvertValues invert;
    EXPECT_TRUE(invert.accepts(buffer));
    invert.apply(buffer);
    for (size_t i = 0; i < memory.size(); ++i) {
        // The first 3 bytes of every 8 are pixels: bytes 0 to 2 change, 3 to 7 do not, and 8
        // starts the next row.
        const bool pixel = i % 8 < 3;
        ASSERT_EQ(memory[i], pixel ? uint8_t(255 - original[i]) : original[i]) << "byte " << i;
    }
}

TEST(ZPixelOpTest, BaseApplyTakesOverTheResultAndOtherHandlesKeepTheOld)
{
    ZImageBuffer buffer(ZImageFormat(2, 2, true));
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 8; ++i)
            buffer.inq_row(y)[i] = uint8_t(10 * y + i);
    // A second handle to the same pixels, taken before the operation, so that it can show whether
    // the old values survive.
    const ZImageBuffer other_handle = buffer.share();
    AddOneBuffer add_one;
    add_one.apply(buffer);
    // After apply() the buffer holds the new result alone, while other_handle keeps the former
    // pixels. Byte 3 of row 1 began as 10 + 3 = 13, so one handle reads 14 and the other still 13.
    EXPECT_EQ(buffer.inq_share_count(), 1);
    EXPECT_EQ(buffer.inq_row(1)[3], 14);
    EXPECT_EQ(other_handle.inq_row(1)[3], 13);

    // The base applied_copy: a deep copy, the original untouched.
    ZPixelOpInvertValues invert;
    const ZImageBuffer inverted = invert.applied_copy(buffer);
    EXPECT_EQ(inverted.inq_row(1)[3], 255 - 14);
    EXPECT_EQ(buffer.inq_row(1)[3], 14);
}
