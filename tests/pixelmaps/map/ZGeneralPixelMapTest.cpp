// Storage and construction of ZGeneralPixelMap: type tables, owning maps,
// views, re-shaping, the QImage and image-buffer constructors, and the
// refusal of sizes that cannot be represented.
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include "tests/pixelmaps/support/PixelMapTestSupport.h"
#include "foundation/errors/ZException.h"
#include "foundation/colour/ZImageBuffer.h"
#include "tests/foundation/support/RecordingErrorOutput.h"

#include <QImage>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>

using namespace pixel_map_test;

namespace {

// Expected answers for one pixel type. All three figures are stored because the pixel size can't
// always be worked out as channels times channel width.
struct TypeRow {
    int type;
    int bytes_per_pixel;
    int channels;
    int bytes_per_channel;
};

// Eight rows satisfy bytes per pixel = channels x bytes per channel. packed16 (3 x 1 against 2)
// and bgrx8 (3 x 1 against 4) don't, so a lookup that multiplied would fail on those two.
const TypeRow type_table[] = {
    {grey8, 1, 1, 1},  {grey16, 2, 1, 2}, {packed16, 2, 3, 1}, {bgra8, 4, 4, 1},  {bgra16, 8, 4, 2},
    {bgrx8, 4, 3, 1},  {single32, 4, 1, 4}, {single64, 8, 1, 8}, {quad32, 16, 4, 4}, {quad64, 32, 4, 8},
};

// Passes only if f throws a ZException carrying the out-of-memory text and code 0. An exception of
// another type isn't caught here and fails the test through the framework instead.
void expect_out_of_memory(const std::function<void()>& f)
{
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const ZException& e) {
        EXPECT_STREQ(e.inq_text(), z_out_of_memory_text);
        EXPECT_EQ(e.inq_code(), 0);
    }
}

} // namespace

TEST(ZGeneralPixelMapTest, TypeTablesAnswerEveryCode)
{
    RecordingErrorOutput errors;
    for (const TypeRow& row : type_table) {
        // All rows share the same three expectations, so the type code has to be added to a
        // failure message to tell which row broke.
        SCOPED_TRACE(row.type);
        EXPECT_EQ(ZGeneralPixelMap::inq_bytes_per_pixel(row.type), row.bytes_per_pixel);
        EXPECT_EQ(ZGeneralPixelMap::inq_n_channels(row.type), row.channels);
        EXPECT_EQ(ZGeneralPixelMap::inq_bytes_per_channel(row.type), row.bytes_per_channel);
    }
    EXPECT_EQ(errors.count(), 0);
}

TEST(ZGeneralPixelMapTest, IllegalTypeCodesReportExceptForChannelWidth)
{
    RecordingErrorOutput errors;
    // The channel width falls back to 1 silently, while the next two lookups answer 0 and report
    // once each. Hence the count goes from 0 here to 2 below.
    EXPECT_EQ(ZGeneralPixelMap::inq_bytes_per_channel(10), 1);
    EXPECT_EQ(errors.count(), 0);
    EXPECT_EQ(ZGeneralPixelMap::inq_n_channels(10), 0);
    EXPECT_EQ(ZGeneralPixelMap::inq_bytes_per_pixel(-1), 0);
    // Must be an ASSERT: reports()[0] is indexed next, and carrying on with an empty list would
    // read past its end.
    ASSERT_EQ(errors.count(), 2);
    EXPECT_EQ(errors.reports()[0].message.to_qstring(), QString("Illegal pixel type"));
    EXPECT_EQ(errors.reports()[0].source_file, "ZGeneralPixelMap");

    // A map of such a type holds nothing.
    ZGeneralPixelMap m(10, 10, 11);
    EXPECT_EQ(m.inq_bytes_per_pixel(), 0);
    EXPECT_EQ(m.inq_row_stride(), 0);
    EXPECT_EQ(m.inq_data(), nullptr);
}

TEST(ZGeneralPixelMapTest, EmptyAndZeroSizedMaps)
{
    ZGeneralPixelMap empty;
    EXPECT_EQ(empty.inq_width(), 0);
    EXPECT_EQ(empty.inq_height(), 0);
    EXPECT_EQ(empty.inq_render_flags(), 1);
    EXPECT_EQ(empty.inq_pixel_type(), grey8);
    // A default map names grey8 as its type yet has 0 bytes per pixel, whereas the 0 x 0 bgra8 map
    // below already answers 4. The type alone therefore doesn't tell the two states apart.
    EXPECT_EQ(empty.inq_bytes_per_pixel(), 0);
    EXPECT_EQ(empty.inq_data(), nullptr);
    EXPECT_FALSE(empty.inq_owns_data());

    ZGeneralPixelMap zero(0, 0, bgra8);
    EXPECT_EQ(zero.inq_row_stride(), 0);
    EXPECT_EQ(zero.inq_bytes_per_pixel(), 4);
    const ZIntRect r = zero.inq_rect();
    // The rectangle's empty flag stays false even though it covers no pixels, so callers can't use
    // that flag to detect a zero-sized map.
    EXPECT_FALSE(r.empty);
    EXPECT_EQ(r, ZIntRect(0, 0, 0, 0));
}

TEST(ZGeneralPixelMapTest, OwningMapHasTightStrideAndTypeQueries)
{
    ZGeneralPixelMap m(7, 3, bgra16);
    // 7 pixels x 8 bytes, with no padding at the end of the row.
    EXPECT_EQ(m.inq_row_stride(), 56);
    EXPECT_TRUE(m.inq_owns_data());
    EXPECT_EQ(m.inq_render_flags(), 1);
    EXPECT_TRUE(m.has_alpha());
    EXPECT_FALSE(m.is_grey());
    EXPECT_EQ(m.inq_n_channels_of_map(), 4);
    EXPECT_EQ(m.inq_bytes_per_channel(), 2);
    EXPECT_EQ(m.inq_rect(), ZIntRect(0, 0, 7, 3));
    EXPECT_EQ(m.inq_reserved(), 0);
    EXPECT_TRUE(ZGeneralPixelMap(1, 1, grey16).is_grey());
    EXPECT_FALSE(ZGeneralPixelMap(1, 1, bgrx8).has_alpha());
    EXPECT_TRUE(ZGeneralPixelMap(1, 1, quad64).has_alpha());
}

TEST(ZGeneralPixelMapTest, ViewOfRectangleSharesParentPixels)
{
    ZGeneralPixelMap parent(100, 30, bgra8);
    parent.set_render_flags(5);
    // The rectangle holds left, top, right and bottom, the last two exclusive: 30 - 10 gives width
    // 20 and 25 - 20 gives height 5. The stride remains the parent's 100 x 4 = 400.
    ZGeneralPixelMap view(parent, ZIntRect(10, 20, 30, 25));
    EXPECT_EQ(view.inq_width(), 20);
    EXPECT_EQ(view.inq_height(), 5);
    EXPECT_EQ(view.inq_row_stride(), 400);
    EXPECT_EQ(view.inq_data(), parent.inq_data() + 20 * 400 + 10 * 4);
    EXPECT_EQ(view.inq_render_flags(), 5);
    EXPECT_FALSE(view.inq_owns_data());

    // View pixel (3, 2) is parent pixel (10 + 3, 20 + 2) = (13, 22), so a write through one must
    // show up in the other.
    byte_at(view, 3, 2, 1) = 77;
    EXPECT_EQ(byte_at(parent, 13, 22, 1), 77);
}

TEST(ZGeneralPixelMapTest, ViewRectangleReachingOutsideIsClippedAndReported)
{
    RecordingErrorOutput errors;
    ZGeneralPixelMap parent(10, 10, grey8);
    // Clipping to the 10 x 10 parent turns (5, -3, 20, 4) into (5, 0, 10, 4). That leaves 5 x 4
    // pixels starting 5 bytes into row 0.
    ZGeneralPixelMap view(parent, ZIntRect(5, -3, 20, 4));
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(view.inq_width(), 5);
    EXPECT_EQ(view.inq_height(), 4);
    EXPECT_EQ(view.inq_data(), parent.inq_data() + 5);

    ZGeneralPixelMap beyond(parent, ZIntRect(50, 50, 60, 60));
    EXPECT_EQ(beyond.inq_width(), 0);
    EXPECT_EQ(beyond.inq_height(), 0);

    // A rectangle inside is not reported.
    errors.clear();
    ZGeneralPixelMap inside(parent, ZIntRect(0, 0, 10, 10));
    EXPECT_EQ(errors.count(), 0);
}

TEST(ZGeneralPixelMapTest, OwningMapCannotBecomeViewOfItself)
{
    RecordingErrorOutput errors;
    ZGeneralPixelMap m(8, 8, grey8);
    uint8_t* before = m.inq_data();
    // The refused call reports once and changes nothing: block, ownership and width are all as
    // before.
    m.set_view(m, ZIntRect(2, 2, 4, 4));
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(m.inq_data(), before);
    EXPECT_TRUE(m.inq_owns_data());
    EXPECT_EQ(m.inq_width(), 8);

    // A view may narrow itself further.
    ZGeneralPixelMap view(m, ZIntRect(1, 1, 7, 7));
    // The rectangle counts from the view's own corner, so the offsets add up: 1 + 1 = 2 in both
    // directions, which is byte 2 x 8 + 2 of the owner.
    view.set_view(view, ZIntRect(1, 1, 3, 3));
    EXPECT_EQ(view.inq_data(), m.inq_data() + 2 * 8 + 2);
    EXPECT_EQ(view.inq_width(), 2);
}

TEST(ZGeneralPixelMapTest, CopiesOfViewsOwnTightBlocks)
{
    ZGeneralPixelMap parent(40, 20, bgra16);
    fill_noise(parent, 1);
    ZGeneralPixelMap view(parent, ZIntRect(3, 4, 13, 9));

    ZGeneralPixelMap copy(view);
    EXPECT_TRUE(copy.inq_owns_data());
    // Ten pixels x 8 bytes. The copy drops the parent's stride of 320, so code walking a copy must
    // use the copy's own stride.
    EXPECT_EQ(copy.inq_row_stride(), 80);
    EXPECT_TRUE(same_pixels(copy, view));

    // clone and new_of_same_type hand back a heap object that the caller has to delete.
    std::unique_ptr<ZGeneralPixelMap> cloned(view.clone());
    EXPECT_TRUE(cloned->inq_owns_data());
    EXPECT_EQ(cloned->inq_row_stride(), 80);
    EXPECT_TRUE(same_pixels(*cloned, view));

    std::unique_ptr<ZGeneralPixelMap> fresh(view.new_of_same_type(3, 2));
    EXPECT_EQ(fresh->inq_pixel_type(), bgra16);
    EXPECT_EQ(fresh->inq_row_stride(), 24);
    EXPECT_EQ(fresh->inq_render_flags(), 1);
}

TEST(ZGeneralPixelMapTest, ResizeKeepsLargeEnoughBlocks)
{
    ZGeneralPixelMap m(100, 100, bgra8);
    uint8_t* block = m.inq_data();
    // 200 x 50 x 4 is 40,000 bytes, exactly what 100 x 100 x 4 took, so the block is reused and
    // only the geometry changes.
    m.resize(200, 50, bgra8);
    EXPECT_EQ(m.inq_data(), block);
    EXPECT_EQ(m.inq_row_stride(), 800);
    EXPECT_EQ(m.inq_width(), 200);

    m.resize(100, 100, grey16);
    EXPECT_EQ(m.inq_data(), block);
    EXPECT_EQ(m.inq_row_stride(), 200);
    EXPECT_EQ(m.inq_pixel_type(), grey16);

    // Needs 40,400 bytes, 400 more than the block has. The address isn't compared afterwards,
    // because an allocator may legitimately return the same one; filling the map shows that the
    // new size is really there.
    m.resize(101, 100, bgra8);
    EXPECT_TRUE(m.inq_owns_data());
    EXPECT_EQ(m.inq_row_stride(), 404);
    EXPECT_EQ(m.inq_render_flags(), 1);
    fill_bytes(m, 1);
}

TEST(ZGeneralPixelMapTest, ResizedViewNeverReachesPastItsParent)
{
    // The view's stride x height would be 2,000 bytes, but its last row ends
    // 80 bytes after the view's first byte of that row, at the parent's end.
    ZGeneralPixelMap parent(100, 25, bgra8);
    ZGeneralPixelMap view(parent, ZIntRect(10, 20, 30, 25));
    // The request is 20 x 25 x 4 = 2,000 bytes, but from the view's first byte only 4 x 400 + 80 =
    // 1,680 remain.
    EXPECT_FALSE(view.can_hold(20, 25, bgra8));
    EXPECT_TRUE(view.can_hold(20, 5, bgra8));
    view.resize(20, 25, bgra8);
    EXPECT_TRUE(view.inq_owns_data());
    fill_bytes(view, 9); // would overrun the parent's block under the sanitizer

    ZGeneralPixelMap small_view(parent, ZIntRect(10, 20, 30, 25));
    // 400 bytes fit, so the map stays a non-owning one. Its stride becomes 40, and its rows
    // therefore no longer line up with the parent's rows of 400 bytes.
    small_view.resize(10, 10, bgra8);
    EXPECT_FALSE(small_view.inq_owns_data());
    EXPECT_EQ(small_view.inq_row_stride(), 40);
}

TEST(ZGeneralPixelMapTest, UnrepresentableSizesThrowOutOfMemory)
{
    expect_out_of_memory([] { ZGeneralPixelMap m(INT_MAX, 2, bgra16); });
    expect_out_of_memory([] { ZGeneralPixelMap m(-1, 10, grey8); });
    expect_out_of_memory([] { ZGeneralPixelMap m(10, -1, grey8); });
    // 8 TB: representable, but refused before the allocator pages anything.
    expect_out_of_memory([] { ZGeneralPixelMap m(1 << 20, 1 << 20, bgra16); });

    ZGeneralPixelMap m(4, 4, grey8);
    uint8_t* block = m.inq_data();
    // 2^30 x 2^30 x 32 is 2^65, which wraps to 0 in 64 bits and would look like a size that fits.
    // The check has to come before the old block is given up, since the map must survive the throw
    // unchanged.
    expect_out_of_memory([&m] { m.resize(1 << 30, 1 << 30, quad64); });
    EXPECT_EQ(m.inq_data(), block);
    EXPECT_EQ(m.inq_width(), 4);
    expect_out_of_memory([&m] { m.init_wrap(INT_MAX, 1, quad64, 0, nullptr, false); });
}

TEST(ZGeneralPixelMapTest, RepointingOperations)
{
    ZGeneralPixelMap parent(6, 4, grey16);
    parent.set_render_flags(9);

    ZGeneralPixelMap m(3, 3, bgra8);
    // The map gives up its own 3 x 3 pixels and takes over data, type and render flags from
    // parent, which must now outlive its use.
    m.alias(parent);
    EXPECT_EQ(m.inq_data(), parent.inq_data());
    EXPECT_EQ(m.inq_render_flags(), 9);
    EXPECT_EQ(m.inq_pixel_type(), grey16);
    EXPECT_FALSE(m.inq_owns_data());
    m.alias(m);
    EXPECT_EQ(m.inq_data(), parent.inq_data());

    uint16_t memory[12] = {};
    // Rows are 12 bytes apart though 3 pixels fill only 6. wrap leaves the render flags at the 9
    // taken over from parent.
    m.wrap(3, 2, memory, 12, grey16);
    EXPECT_EQ(m.inq_data(), reinterpret_cast<uint8_t*>(memory));
    EXPECT_EQ(m.inq_row_stride(), 12);
    EXPECT_EQ(m.inq_render_flags(), 9);
    // Row 1 starts at word 6, so pixel (2, 1) is memory[6 + 2].
    word_at(m, 2, 1) = 5;
    EXPECT_EQ(memory[8], 5);

    ZGeneralPixelMap w;
    // A stride of 0 asks for a tight one, here 3 x 2 = 6 bytes.
    w.init_wrap(3, 2, grey16, 0, memory, false);
    EXPECT_EQ(w.inq_row_stride(), 6);
    EXPECT_EQ(w.inq_render_flags(), 1);
    w.reset_empty();
    EXPECT_EQ(w.inq_data(), nullptr);
    EXPECT_EQ(w.inq_width(), 0);

    ZGeneralPixelMap owned_later;
    owned_later.init(5, 5, grey8);
    EXPECT_TRUE(owned_later.inq_owns_data());
    EXPECT_EQ(owned_later.inq_row_stride(), 5);
}

TEST(ZGeneralPixelMapTest, QImageRowsAreTurnedOver)
{
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(qRgba(10, 20, 30, 40)); // row A (top)
    for (int x = 0; x < 3; ++x)
        image.setPixel(x, 1, qRgba(50, 60, 70, 255)); // row B
    ZGeneralPixelMap m(image);
    EXPECT_EQ(m.inq_pixel_type(), bgra8);
    EXPECT_EQ(m.inq_width(), 3);
    EXPECT_EQ(m.inq_row_stride(), 12);
    for (int x = 0; x < 3; ++x) {
        // Map row 0 is the image's bottom row, B. Bytes within a pixel run blue, green, red,
        // alpha, so byte 0 is 70 and byte 2 is 50.
        EXPECT_EQ(byte_at(m, x, 0, 0), 70);
        EXPECT_EQ(byte_at(m, x, 0, 2), 50);
        EXPECT_EQ(byte_at(m, x, 1, 0), 30);
        EXPECT_EQ(byte_at(m, x, 1, 1), 20);
        EXPECT_EQ(byte_at(m, x, 1, 2), 10);
        EXPECT_EQ(byte_at(m, x, 1, 3), 40);
    }
}

TEST(ZGeneralPixelMapTest, QImageOfOtherFormatsIsConvertedUnpremultiplied)
{
    QImage premultiplied(1, 1, QImage::Format_ARGB32_Premultiplied);
    premultiplied.setPixel(0, 0, qRgba(100, 50, 0, 128)); // stored premultiplied
    ZGeneralPixelMap m(premultiplied);
    // Qt's own conversion supplies the expected red, so rounding can't cause a mismatch. It is
    // about 100 x 255 / 128 = 199, not the stored 100.
    const QRgb expected = premultiplied.convertToFormat(QImage::Format_ARGB32).pixel(0, 0);
    EXPECT_EQ(byte_at(m, 0, 0, 2), qRed(expected));
    EXPECT_EQ(byte_at(m, 0, 0, 3), 128);

    // Braces are needed: with parentheses this line would declare a function.
    ZGeneralPixelMap from_null{QImage()};
    EXPECT_EQ(from_null.inq_width(), 0);
    EXPECT_EQ(from_null.inq_height(), 0);
}

TEST(ZGeneralPixelMapTest, ImageBufferCopyKeepsStrideAndViewSharesPixels)
{
    // Three rows of 20 bytes: 4 pixels x 4 bytes, then 4 bytes of padding.
    uint8_t pixels[3 * 20] = {};
    for (int i = 0; i < 60; ++i)
        pixels[i] = static_cast<uint8_t>(i);
    ZImageBuffer buffer(ZImageFormat(4, 3, true), pixels, 20);

    // Constness picks the constructor: a const buffer is copied, a non-const one is viewed in
    // place.
    const ZImageBuffer& const_buffer = buffer;
    ZGeneralPixelMap copy(const_buffer);
    EXPECT_EQ(copy.inq_pixel_type(), bgra8);
    EXPECT_EQ(copy.inq_row_stride(), 20);
    EXPECT_TRUE(copy.inq_owns_data());
    EXPECT_NE(copy.inq_data(), pixels);
    // Row 2, pixel 3, byte 3 lies at 40 + 12 + 3 = 55. The padding was kept, and the rows aren't
    // turned over as they are for a QImage.
    EXPECT_EQ(byte_at(copy, 3, 2, 3), 2 * 20 + 15);

    ZGeneralPixelMap view(buffer);
    EXPECT_EQ(view.inq_data(), pixels);
    EXPECT_EQ(view.inq_row_stride(), 20);
    EXPECT_FALSE(view.inq_owns_data());

    ZGeneralPixelMap part(buffer, ZIntRect(1, 1, 3, 3));
    EXPECT_EQ(part.inq_width(), 2);
    EXPECT_EQ(part.inq_height(), 2);
    // One row of 20 bytes plus one pixel of 4.
    EXPECT_EQ(part.inq_data(), pixels + 20 + 4);

    ZImageBuffer grey(ZImageFormat(5, 2, false));
    const ZImageBuffer& const_grey = grey;
    ZGeneralPixelMap grey_copy(const_grey);
    EXPECT_EQ(grey_copy.inq_pixel_type(), grey8);
    EXPECT_EQ(grey_copy.inq_bytes_per_pixel(), 1);
}
