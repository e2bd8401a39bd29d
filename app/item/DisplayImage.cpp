/*
 * Turns pixel maps into opaque RGB32 images for display: by copying, by averaging blocks of pixels
 * into a smaller image, or by handing over the map's own buffer. display_shift_to_fit computes a
 * shift for display_copy_reduced, where each output pixel stands for a block of up to 2^shift by
 * 2^shift source pixels. Both reducing forms go through reduce_rows, which pulls rows in order
 * from a callback, so a container can be read in strips instead of being locked whole. An empty
 * map gives a null image.
 */
#include "app/item/DisplayImage.h"

#include "app/editor/ViewFrameSpare.h"
#include "foundation/errors/ZException.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

QImage display_copy(const ZGeneralPixelMap& map)
{
    const int w = map.inq_width();
    const int h = map.inq_height();
    if (w <= 0 || h <= 0 || !map.inq_data())
        return QImage();
    QImage image(w, h, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    const int type = map.inq_pixel_type();
    for (int y = 0; y < h; ++y) {
        auto* out = reinterpret_cast<uint32_t*>(image.scanLine(y));
        const uint8_t* row = map.inq_row(y);
        switch (type) {
        case bgra8: {
            std::memcpy(out, row, static_cast<size_t>(w) * 4);
            // The source alpha is overwritten with 255, as RGB32 expects.
            for (int x = 0; x < w; ++x)
                out[x] |= 0xff000000u;
            break;
        }
        case bgra16: {
            const auto* in = reinterpret_cast<const uint16_t*>(row);
            for (int x = 0; x < w; ++x, in += 4)
                out[x] = 0xff000000u | (uint32_t(in[2] >> 8) << 16) | (uint32_t(in[1] >> 8) << 8) | (in[0] >> 8);
            break;
        }
        case grey8: {
            for (int x = 0; x < w; ++x)
                out[x] = 0xff000000u | uint32_t(row[x]) * 0x010101u;
            break;
        }
        case grey16: {
            const auto* in = reinterpret_cast<const uint16_t*>(row);
            for (int x = 0; x < w; ++x)
                out[x] = 0xff000000u | uint32_t(in[x] >> 8) * 0x010101u;
            break;
        }
        // A pixel type not handled above shows as opaque black.
        default:
            std::memset(out, 0, static_cast<size_t>(w) * 4);
            for (int x = 0; x < w; ++x)
                out[x] = 0xff000000u;
            break;
        }
    }
    return image;
}

namespace {

// The frame goes back for the next one to be written into.
void keep_map(void* map)
{
    ViewFrameSpare::keep(static_cast<ZGeneralPixelMap*>(map));
}

} // namespace

// Shows the map without copying where its buffer can serve as RGB32 directly. The image then takes
// over the original map and returns it through keep_map when its last copy goes, while the
// caller's pointer is replaced by an alias onto the same pixels. In the other cases a copy is
// returned and map stays as it was.
QImage display_take(ZGeneralPixelMap*& map, QImage& shown, bool opaque)
{
    if (!map) {
        shown = QImage();
        return QImage();
    }
    ZGeneralPixelMap* owner = map;
    // Dropping the previous image first lets its frame go back for reuse. A map that does not own
    // its data may be the alias left by an earlier call, whose pixels live only as long as shown
    // does, so shown is kept then.
    if (owner->inq_owns_data())
        shown = QImage();
    const int w = owner->inq_width();
    const int h = owner->inq_height();
    // RGB32 is bgra8 with an alpha of 255 in memory.
    if (owner->inq_pixel_type() != bgra8 || !owner->inq_owns_data() || !owner->inq_data() || w <= 0 || h <= 0 ||
        !(opaque || owner->is_opaque()))
        return display_copy(*owner);
    auto view = std::make_unique<ZGeneralPixelMap>();
    view->alias(*owner);
    QImage image(owner->inq_data(), w, h, owner->inq_row_stride(), QImage::Format_RGB32, &keep_map, owner);
    if (image.isNull())
        return display_copy(*owner);
    map = view.release();
    // This shared copy keeps the buffer alive for the alias now in map, even after the caller
    // drops the returned image.
    shown = image;
    return image;
}

namespace {

// The eight-bit blue, green and red of pixel x of a row of the given type.
inline void read_bgr(const uint8_t* row, int type, int x, uint32_t& b, uint32_t& g, uint32_t& r)
{
    switch (type) {
    case bgra8:
        b = row[4 * x];
        g = row[4 * x + 1];
        r = row[4 * x + 2];
        return;
    case bgra16: {
        const auto* in = reinterpret_cast<const uint16_t*>(row) + 4 * x;
        b = in[0] >> 8;
        g = in[1] >> 8;
        r = in[2] >> 8;
        return;
    }
    case grey8:
        b = g = r = row[x];
        return;
    case grey16:
        b = g = r = reinterpret_cast<const uint16_t*>(row)[x] >> 8;
        return;
    default:
        b = g = r = 0;
        return;
    }
}

} // namespace

namespace {

// display_copy_reduced over rows that row_at hands out in increasing order
// (each valid until the next call); a null row ends it with a null image.
QImage reduce_rows(int w, int h, int type, int shift, const std::function<const uint8_t*(int)>& row_at)
{
    const int step = 1 << shift;
    // Rounded up, so a partial block at the edge still gets a pixel: width 5 at shift 1 gives (5 +
    // 1) >> 1 = 3. The sum is taken in 64 bits so that it cannot overflow.
    const int ow = static_cast<int>((static_cast<long long>(w) + step - 1) >> shift);
    const int oh = static_cast<int>((static_cast<long long>(h) + step - 1) >> shift);
    QImage image(ow, oh, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    // One row of sums per output row, filled by the block's rows in turn.
    std::vector<uint64_t> sums(static_cast<size_t>(ow) * 3);
    for (int oy = 0; oy < oh; ++oy) {
        std::fill(sums.begin(), sums.end(), 0);
        const int y0 = oy << shift;
        const int y1 = std::min(h, y0 + step);
        for (int y = y0; y < y1; ++y) {
            const uint8_t* row = row_at(y);
            if (!row)
                return QImage();
            for (int x = 0; x < w; ++x) {
                uint32_t b, g, r;
                read_bgr(row, type, x, b, g, r);
                // Column x belongs to block x >> shift, with three sums per block. They are 64
                // bits wide because 32 would overflow at 255 per pixel beyond about 16.8 million
                // pixels in a block.
                uint64_t* s = &sums[static_cast<size_t>(x >> shift) * 3];
                s[0] += b;
                s[1] += g;
                s[2] += r;
            }
        }
        auto* out = reinterpret_cast<uint32_t*>(image.scanLine(oy));
        const uint64_t rows = static_cast<uint64_t>(y1 - y0);
        for (int ox = 0; ox < ow; ++ox) {
            const int x0 = ox << shift;
            // Blocks at the right and bottom edges are divided by the pixels they really hold:
            // with width 5 and shift 1, the last block has one column, not two.
            const uint64_t n = rows * static_cast<uint64_t>(std::min(w, x0 + step) - x0);
            const uint64_t* s = &sums[static_cast<size_t>(ox) * 3];
            // Adding half the divisor rounds to nearest: a sum of 7 over 4 pixels gives (7 + 2) /
            // 4 = 2, where plain division gives 1.
            const uint32_t b = static_cast<uint32_t>((s[0] + n / 2) / n);
            const uint32_t g = static_cast<uint32_t>((s[1] + n / 2) / n);
            const uint32_t r = static_cast<uint32_t>((s[2] + n / 2) / n);
            out[ox] = 0xff000000u | (r << 16) | (g << 8) | b;
        }
    }
    return image;
}

// Rows read from a holder per call when its map may be paged out.
constexpr int rows_per_read = 64;

} // namespace

QImage display_copy_reduced(const ZGeneralPixelMap& map, int shift)
{
    if (shift <= 0)
        return display_copy(map);
    const int w = map.inq_width();
    const int h = map.inq_height();
    // A shift above 30 would overflow the int block size in reduce_rows.
    if (w <= 0 || h <= 0 || !map.inq_data() || shift > 30)
        return QImage();
    return reduce_rows(w, h, map.inq_pixel_type(), shift, [&map](int y) -> const uint8_t* { return map.inq_row(y); });
}

QImage display_copy_reduced(PixelMapContainer& container, int shift)
{
    const int w = container.inq_width();
    const int h = container.inq_height();
    if (w <= 0 || h <= 0 || shift > 30)
        return QImage();
    if (shift > 0) {
        ZGeneralPixelMap strip(w, std::min(h, rows_per_read), container.inq_pixel_type());
        int first = -1;
        QImage image = reduce_rows(w, h, container.inq_pixel_type(), shift, [&](int y) -> const uint8_t* {
            if (first < 0 || y >= first + rows_per_read) {
                // Strips start at multiples of 64: row 130 loads from row 128, and with a height
                // of 150 only the 22 rows left are read. This relies on rows being asked for in
                // increasing order, as a new strip overwrites the last.
                first = y - y % rows_per_read;
                if (!container.copy_rows(first, std::min(rows_per_read, h - first), strip))
                    return nullptr;
            }
            return strip.inq_row(y - first);
        });
        if (!image.isNull())
            return image;
    }
    // Small enough to show at full size, or the rows could not be read
    // without the map: locked, which also reports why.
    ZGeneralPixelMap* map = nullptr;
    try {
        map = container.lock();
    } catch (const ZException&) {
        // A failed lock ends in a null image; the exception does not reach the caller.
        return QImage();
    }
    QImage image = map ? display_copy_reduced(*map, shift) : QImage();
    container.unlock();
    return image;
}

int display_shift_to_fit(int width, int height, int fit_width, int fit_height)
{
    if (fit_width <= 0 || fit_height <= 0)
        return 0;
    int shift = 0;
    long long w = width;
    long long h = height;
    // Halving rounds up like reduce_rows, so the predicted size is the size produced. 4000 x 3000
    // into 1000 x 1000 goes through 2000 x 1500 to 1000 x 750, shift 2. The limit of 30 is the
    // largest shift display_copy_reduced accepts.
    while ((w > fit_width || h > fit_height) && shift < 30) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        ++shift;
    }
    return shift;
}
