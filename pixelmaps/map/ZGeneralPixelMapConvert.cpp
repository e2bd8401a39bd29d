// ZGeneralPixelMap conversion and copying: the clipped rectangle copy with its
// pixel-type conversions, subsampled and replicated copies, exchanging and
// moving areas, single-channel copies, copies from image buffers and the
// in-place conversions between grey and colour and between 8 and 16 bits.
//
// Grey from colour uses the integer weights 25 (blue), 154 (green) and 77
// (red), which sum to 256; alpha is ignored. Every operation picks its row
// kernel once from the pixel types and then runs plain loops over rows, so
// that copies of large maps stay at memory speed.
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include "foundation/colour/ZImageBuffer.h"
#include "pixelmaps/map/ZGeneralPixelMapInternal.h"

#include <algorithm>
#include <cstring>

using namespace ZGeneralPixelMapInternal;

namespace {

using CopyKernel = void (*)(const ZGeneralPixelMap& source, const ZIntRect& r, ZGeneralPixelMap& destination,
                            const ZIntPoint& p);

// Treats both spans as half-open ranges of n bytes, which overlap when each starts before the
// other ends. With starts 100 and 110 and n = 10, 110 < 110 fails, so spans that merely touch do
// not count. The addresses are compared as integers because ordering pointers into different
// blocks is not defined by the language.
bool spans_overlap(const uint8_t* a, const uint8_t* b, size_t n)
{
    const uintptr_t ua = reinterpret_cast<uintptr_t>(a);
    const uintptr_t ub = reinterpret_cast<uintptr_t>(b);
    return ua < ub + n && ub < ua + n;
}

// Same type: the bytes of each row. Rows go in increasing y; within a row the
// copy is safe even when source and destination share memory.
void copy_same_type(const ZGeneralPixelMap& source, const ZIntRect& r, ZGeneralPixelMap& destination,
                    const ZIntPoint& p)
{
    const int n = r.x1 - r.x0;
    // Source and destination share one pixel type here, so the destination's pixel size serves for
    // both.
    const size_t row_bytes = static_cast<size_t>(n) * destination.inq_bytes_per_pixel();
    const int rows = r.y1 - r.y0;
    if (row_bytes == 0)
        return;
    // One block copy is possible only if the rectangle spans the full width of both maps and
    // neither has gaps between its rows. Otherwise a single run of bytes would also overwrite
    // pixels outside the rectangle.
    if (r.x0 == 0 && p.x == 0 && n == source.inq_width() && n == destination.inq_width() &&
        is_contiguous(source) && is_contiguous(destination)) {
        const uint8_t* s = source.inq_row(r.y0);
        uint8_t* d = destination.inq_row(p.y);
        const size_t total = row_bytes * static_cast<size_t>(rows);
        // memcpy is undefined on overlapping memory, so overlapping spans fall through to the row
        // loop, where memmove copes with overlap inside a row.
        if (!spans_overlap(s, d, total)) {
            std::memcpy(d, s, total);
            return;
        }
    }
    // The x offsets are widened to ptrdiff_t before the multiplication, so the byte offset is not
    // computed in int.
    for (int j = 0; j < rows; ++j)
        std::memmove(destination.inq_row(p.y + j) + static_cast<std::ptrdiff_t>(p.x) * destination.inq_bytes_per_pixel(),
                     source.inq_row(r.y0 + j) + static_cast<std::ptrdiff_t>(r.x0) * source.inq_bytes_per_pixel(),
                     row_bytes);
}

// Sample by sample between 8 and 16 bits (grey to grey, colour to colour,
// alpha included).
template <class S, class D, int channels>
void copy_converting_samples(const ZGeneralPixelMap& source, const ZIntRect& r, ZGeneralPixelMap& destination,
                             const ZIntPoint& p)
{
    for_each_row_pair<S, D>(source, r, destination, p, [](const S* s, D* d, int n) {
        // The loop counts samples, not pixels: a row of 10 pixels with 4 channels makes 40
        // conversions, and alpha goes through the same conversion as the colours.
        const int samples = n * channels;
        for (int i = 0; i < samples; ++i)
            d[i] = convert_sample<S, D>(s[i]);
    });
}

// Grey into blue, green and red; alpha opaque.
template <class S, class D>
void copy_grey_to_colour(const ZGeneralPixelMap& source, const ZIntRect& r, ZGeneralPixelMap& destination,
                         const ZIntPoint& p)
{
    for_each_row_pair<S, D>(source, r, destination, p, [](const S* s, D* d, int n) {
        // Grey carries no alpha, so the fourth sample is set to the largest value of the
        // destination type and whatever alpha was there is overwritten.
        constexpr D opaque = static_cast<D>(max_sample<D>());
        for (int i = 0; i < n; ++i) {
            const D v = convert_sample<S, D>(s[i]);
            d[4 * i + 0] = v;
            d[4 * i + 1] = v;
            d[4 * i + 2] = v;
            d[4 * i + 3] = opaque;
        }
    });
}

// (77 x (red + 2 x green) + 25 x blue) >> shift, times widen. The shift (8,
// 16 or 8 for grey8 from bgra8, grey8 from bgra16 and grey16 from bgra16)
// brings the 16-bit weighted sum to the destination's range. grey16 from
// bgra8 takes the 8-bit grey value widened by 257, so full scale stays full
// scale (white gives 65535) and agrees with every other 8-to-16-bit widening.
template <class S, class D, int shift, uint32_t widen = 1>
void copy_colour_to_grey(const ZGeneralPixelMap& source, const ZIntRect& r, ZGeneralPixelMap& destination,
                         const ZIntPoint& p)
{
    for_each_row_pair<S, D>(source, r, destination, p, [](const S* s, D* d, int n) {
        for (int i = 0; i < n; ++i) {
            const uint32_t blue = s[4 * i + 0];
            const uint32_t green = s[4 * i + 1];
            const uint32_t red = s[4 * i + 2];
            // 77 x 2 gives green its weight of 154. For bgra8 white, 77 x 765 + 25 x 255 = 65280,
            // and >> 8 gives 255. With 16-bit samples the sum is at most 65535 x 256, which still
            // fits 32 bits. The widening comes after the shift, so a grey16 result from bgra8 is
            // exactly 257 times the grey8 result: pure green gives 153, then 39321.
            d[i] = static_cast<D>(((77u * (red + 2u * green) + 25u * blue) >> shift) * widen);
        }
    });
}

// The kernel of copy_area for a pair of types; null for a pair it does not
// convert.
CopyKernel pick_copy_kernel(int destination_type, int source_type)
{
    // Equal types are settled before the switch, so a type the switch does not list, such as
    // bgrx8, can still be copied to its own kind.
    if (destination_type == source_type)
        return copy_same_type;
    switch (destination_type) {
    case bgra8:
        if (source_type == grey8)
            return copy_grey_to_colour<uint8_t, uint8_t>;
        if (source_type == grey16)
            return copy_grey_to_colour<uint16_t, uint8_t>;
        if (source_type == bgra16)
            return copy_converting_samples<uint16_t, uint8_t, 4>;
        break;
    case bgra16:
        if (source_type == grey16)
            return copy_grey_to_colour<uint16_t, uint16_t>;
        if (source_type == grey8)
            return copy_grey_to_colour<uint8_t, uint16_t>;
        if (source_type == bgra8)
            return copy_converting_samples<uint8_t, uint16_t, 4>;
        break;
    case grey8:
        if (source_type == grey16)
            return copy_converting_samples<uint16_t, uint8_t, 1>;
        if (source_type == bgra8)
            return copy_colour_to_grey<uint8_t, uint8_t, 8>;
        if (source_type == bgra16)
            return copy_colour_to_grey<uint16_t, uint8_t, 16>;
        break;
    case grey16:
        if (source_type == grey8)
            return copy_converting_samples<uint8_t, uint16_t, 1>;
        if (source_type == bgra8)
            return copy_colour_to_grey<uint8_t, uint16_t, 8, 257>;
        if (source_type == bgra16)
            return copy_colour_to_grey<uint16_t, uint16_t, 8>;
        break;
    default:
        break;
    }
    // copy_area tests for this null and reports it; convert_in_place calls the result directly and
    // so must ask only for pairs listed above.
    return nullptr;
}

// Whole pixels of U (the pixel's size), every step-th one of every step-th
// row. r and p are clipped in reduced units.
template <class U>
void copy_subsampled_pixels(const ZGeneralPixelMap& source, const ZIntRect& r, ZGeneralPixelMap& destination,
                            const ZIntPoint& p, int step)
{
    const int n = r.x1 - r.x0;
    for (int j = 0; j < r.y1 - r.y0; ++j) {
        // r counts every step-th pixel, so it is multiplied by step to reach the source. With step
        // 3, r.x0 = 2 and n = 2, source columns 6 and 9 land in p.x and p.x + 1.
        const U* s = pixel_at<const U>(source, step * r.x0, step * (r.y0 + j));
        U* d = pixel_at<U>(destination, p.x, p.y + j);
        for (int i = 0; i < n; ++i)
            d[i] = s[static_cast<std::ptrdiff_t>(step) * i];
    }
}

// bgra8 from bgra16: the high bytes of blue, green and red; the destination's
// alpha stays.
void copy_subsampled_16_to_8(const ZGeneralPixelMap& source, const ZIntRect& r, ZGeneralPixelMap& destination,
                             const ZIntPoint& p, int step)
{
    const int n = r.x1 - r.x0;
    for (int j = 0; j < r.y1 - r.y0; ++j) {
        const uint16_t* s = pixel_at<const uint16_t>(source, step * r.x0, step * (r.y0 + j));
        uint8_t* d = pixel_at<uint8_t>(destination, p.x, p.y + j);
        for (int i = 0; i < n; ++i) {
            // The pointer counts 16-bit samples, four to a pixel, hence the factor 4: with step 2
            // and i = 3 it moves 24 samples, which is 6 pixels.
            const uint16_t* sp = s + static_cast<std::ptrdiff_t>(4) * step * i;
            // Taking the high byte truncates and does not round: 0x12FF becomes 0x12.
            d[4 * i + 0] = static_cast<uint8_t>(sp[0] >> 8);
            d[4 * i + 1] = static_cast<uint8_t>(sp[1] >> 8);
            d[4 * i + 2] = static_cast<uint8_t>(sp[2] >> 8);
        }
    }
}

// Each source pixel f x f times; the repetition starts afresh at the clipped
// rectangle's corner.
template <class T>
void copy_replicated_pixels(const ZGeneralPixelMap& source, const ZIntRect& r, ZGeneralPixelMap& destination,
                            const ZIntPoint& p, int f)
{
    const int n = r.x1 - r.x0;
    // r is in enlarged units, so dividing by f finds the source pixel under the corner. With f = 3
    // and r.x0 = 4 the start is source column 1, which is then written three times although only
    // enlarged columns 4 and 5 belong to it.
    const int sx0 = r.x0 / f;
    const int sy0 = r.y0 / f;
    for (int j = 0; j < r.y1 - r.y0; ++j) {
        const T* s = pixel_at<const T>(source, sx0, sy0 + j / f);
        T* d = pixel_at<T>(destination, p.x, p.y + j);
        // The index stays inside the source because r.x0 / f + i / f is never more than (r.x0 + i)
        // / f, and the clipping keeps r.x0 + i below the source width times f.
        for (int i = 0; i < n; ++i)
            d[i] = s[i / f];
    }
}

// Sample k of every pixel of 4-sample maps of T.
template <class T>
void copy_one_sample(const ZGeneralPixelMap& source, const ZIntRect& r, ZGeneralPixelMap& destination,
                     const ZIntPoint& p, int k)
{
    // Only sample k is written; the other three samples of each destination pixel keep their
    // values.
    for_each_row_pair<T, T>(source, r, destination, p, [k](const T* s, T* d, int n) {
        for (int i = 0; i < n; ++i)
            d[4 * i + k] = s[4 * i + k];
    });
}

bool is_channel_index(int k)
{
    // Channels follow the sample order in memory: 0 is blue, 1 green, 2 red and 3 alpha or the
    // fourth byte.
    return k >= 0 && k <= 3;
}

} // namespace

// ---- Clipping ----------------------------------------------------------------------

bool ZGeneralPixelMap::clip_copy_area(const ZGeneralPixelMap& source, const ZGeneralPixelMap& destination,
                                      ZIntRect& r, ZIntPoint& p, int divisor, int multiplier)
{
    // Refusing values below 1 also keeps the divisions below from dividing by zero. On a false
    // return r and p are left as they were, since both are written only at the very end.
    if (divisor < 1 || multiplier < 1)
        return false;
    // 64 bits throughout: far-off points and rectangles must not wrap round
    // into the maps.
    const int64_t sw = static_cast<int64_t>(source.width) * multiplier / divisor;
    // The source size is expressed in the units of r. A height of 10 gives 3 with divisor 3, so
    // the incomplete last step is dropped, and 30 with multiplier 3.
    const int64_t sh = static_cast<int64_t>(source.height) * multiplier / divisor;
    const int64_t dw = destination.width;
    const int64_t dh = destination.height;
    int64_t x0 = r.x0, y0 = r.y0, x1 = r.x1, y1 = r.y1;
    int64_t px = p.x, py = p.y;
    // A negative target point cuts off the part of the rectangle that would land outside. Moving
    // x0 and leaving x1 alone shrinks the width: for x from -2 to 10 and p.x = -5, x0 becomes 3
    // and px 0, so columns 3 to 9 land on 0 to 6.
    if (px < 0) {
        x0 -= px;
        px = 0;
    }
    if (py < 0) {
        y0 -= py;
        py = 0;
    }
    // A rectangle starting left of the source loses those columns, and the target moves right by
    // as many: x0 = -4 with px = 1 becomes x0 = 0 with px = 5. This step only raises px, so the
    // result of the step before it still holds.
    if (x0 < 0) {
        px -= x0;
        x0 = 0;
    }
    if (y0 < 0) {
        py -= y0;
        y0 = 0;
    }
    // Both starts are known to be non-negative here, so only the far sides are left to test.
    if (px >= dw || py >= dh || x0 >= sw || y0 >= sh)
        return false;
    x1 = std::min(x1, sw);
    y1 = std::min(y1, sh);
    // The width is cut to what the destination has left from px. As px is below dw at this point,
    // at least one column remains.
    if (px + (x1 - x0) > dw)
        x1 = x0 + dw - px;
    if (py + (y1 - y0) > dh)
        y1 = y0 + dh - py;
    // Catches rectangles that were empty or inverted from the start as well as those cut away by
    // the clipping. Only the coordinates decide; the empty flag of r is not looked at.
    if (x1 <= x0 || y1 <= y0)
        return false;
    // Narrowing to int loses nothing: x1 and y1 never grow beyond the values passed in, and x0 and
    // y0 lie between 0 and them.
    r = ZIntRect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1));
    p = ZIntPoint(static_cast<int>(px), static_cast<int>(py));
    return true;
}

// ---- Rectangle copies ----------------------------------------------------------------

void ZGeneralPixelMap::copy_area(const ZGeneralPixelMap& source, const ZIntRect& rect, const ZIntPoint& point)
{
    // The kernel is picked before clipping, so an unsupported pair is reported even if no pixel
    // would be copied. An area that clips to nothing returns silently.
    const CopyKernel kernel = pick_copy_kernel(pixel_type, source.pixel_type);
    if (!kernel) {
        ZGPM_REPORT("ZGeneralPixelMap::copy_area() - unsupported pixel type pair");
        return;
    }
    ZIntRect r = rect;
    ZIntPoint p = point;
    if (!clip_copy_area(source, *this, r, p))
        return;
    kernel(source, r, *this, p);
}

void ZGeneralPixelMap::copy_from(const ZGeneralPixelMap& source)
{
    // The maps are aligned at their top left corners and keep their sizes. If they differ, only
    // the common part is copied and the rest of this map is untouched.
    copy_area(source, source.inq_rect(), ZIntPoint(0, 0));
}

void ZGeneralPixelMap::copy_from_at(const ZGeneralPixelMap& source, const ZIntPoint& p)
{
    // p may be negative or near the far edge; the clipping in copy_area drops whatever falls
    // outside.
    copy_area(source, source.inq_rect(), p);
}

void ZGeneralPixelMap::copy_area_subsampled(const ZGeneralPixelMap& source, const ZIntRect& rect,
                                            const ZIntPoint& point, int step)
{
    if (pixel_type != grey8 && pixel_type != grey16 && pixel_type != bgra8 && pixel_type != bgra16) {
        ZGPM_REPORT("pixel format not supported");
        return;
    }
    // Apart from equal types, bgra8 from bgra16 is the one pair accepted; there is no subsampled
    // path between grey and colour.
    const bool types_fit =
        source.pixel_type == pixel_type || (pixel_type == bgra8 && source.pixel_type == bgra16);
    if (!types_fit) {
        ZGPM_REPORT("ZGeneralPixelMap::copy_area_subsampled() - source pixel type does not match");
        return;
    }
    if (step < 1) {
        ZGPM_REPORT("ZGeneralPixelMap::copy_area_subsampled() - step below 1");
        return;
    }
    ZIntRect r = rect;
    ZIntPoint p = point;
    // rect is given in reduced units and point in destination pixels. A source 100 pixels wide
    // with step 4 offers columns 0 to 24.
    if (!clip_copy_area(source, *this, r, p, step, 1))
        return;
    // Each pixel moves as one unsigned integer of its own size, so colour pixels take their alpha
    // along. The exception is bgra8 from bgra16, which goes sample by sample and leaves alpha
    // alone.
    switch (pixel_type) {
    case grey8:
        copy_subsampled_pixels<uint8_t>(source, r, *this, p, step);
        break;
    case grey16:
        copy_subsampled_pixels<uint16_t>(source, r, *this, p, step);
        break;
    case bgra16:
        copy_subsampled_pixels<uint64_t>(source, r, *this, p, step);
        break;
    default: // bgra8
        if (source.pixel_type == bgra8)
            copy_subsampled_pixels<uint32_t>(source, r, *this, p, step);
        else
            copy_subsampled_16_to_8(source, r, *this, p, step);
        break;
    }
}

void ZGeneralPixelMap::copy_area_replicated(const ZGeneralPixelMap& source, const ZIntRect& rect,
                                            const ZIntPoint& point, int factor)
{
    if (pixel_type != grey8 && pixel_type != grey16) {
        ZGPM_REPORT("pixel format not supported");
        return;
    }
    if (source.pixel_type != pixel_type) {
        ZGPM_REPORT("ZGeneralPixelMap::copy_area_replicated() - source pixel type does not match");
        return;
    }
    if (factor < 1) {
        ZGPM_REPORT("ZGeneralPixelMap::copy_area_replicated() - factor below 1");
        return;
    }
    ZIntRect r = rect;
    ZIntPoint p = point;
    // rect is in enlarged units here: a source 10 pixels wide with factor 3 offers columns 0 to
    // 29.
    if (!clip_copy_area(source, *this, r, p, 1, factor))
        return;
    if (pixel_type == grey8)
        copy_replicated_pixels<uint8_t>(source, r, *this, p, factor);
    else
        copy_replicated_pixels<uint16_t>(source, r, *this, p, factor);
}

void ZGeneralPixelMap::swap_area(ZGeneralPixelMap& other, const ZIntRect& rect, const ZIntPoint& point)
{
    if (other.pixel_type != pixel_type) {
        ZGPM_REPORT("ZGeneralPixelMap::swap_area() - pixel types differ");
        return;
    }
    ZIntRect r = rect;
    ZIntPoint p = point;
    // rect lies in the other map and point in this one, as for a copy, although both areas are
    // written.
    if (!clip_copy_area(other, *this, r, p))
        return;
    const std::ptrdiff_t row_bytes = static_cast<std::ptrdiff_t>(r.x1 - r.x0) * bytes_per_pixel;
    for (int j = 0; j < r.y1 - r.y0; ++j) {
        uint8_t* a = pixel_at<uint8_t>(other, r.x0, r.y0 + j);
        uint8_t* b = pixel_at<uint8_t>(*this, p.x, p.y + j);
        // Swapping bytes works for any pixel type as long as both maps have the same one.
        // swap_ranges requires ranges that do not overlap, so the two areas must not share memory.
        std::swap_ranges(a, a + row_bytes, b);
    }
}

void ZGeneralPixelMap::move_area(const ZIntRect& rect, const ZIntPoint& point)
{
    ZIntRect r = rect;
    ZIntPoint p = point;
    if (!clip_copy_area(*this, *this, r, p))
        return;
    // Testing after the clipping is enough, because clipping shifts r and p by the same amount and
    // so keeps the distance between them.
    if ((p.x == r.x0 && p.y == r.y0) || !data)
        return;
    const size_t row_bytes = static_cast<size_t>(r.x1 - r.x0) * bytes_per_pixel;
    const int rows = r.y1 - r.y0;
    // Each source row is read before the move can overwrite it; memmove
    // takes care of the order within a row.
    if (p.y < r.y0) {
        // Moving up goes from the top row down. With rows 5 to 7 moving to 3, row 5 has already
        // been read when row 7 is written over it.
        for (int j = 0; j < rows; ++j)
            std::memmove(pixel_at<uint8_t>(*this, p.x, p.y + j), pixel_at<uint8_t>(*this, r.x0, r.y0 + j),
                         row_bytes);
    } else {
        // Moving down goes from the bottom row up: with rows 0 to 2 moving to 1, row 2 goes to 3
        // before row 1 overwrites it. A purely sideways move also comes here, where the row order
        // does not matter.
        for (int j = rows - 1; j >= 0; --j)
            std::memmove(pixel_at<uint8_t>(*this, p.x, p.y + j), pixel_at<uint8_t>(*this, r.x0, r.y0 + j),
                         row_bytes);
    }
}

// ---- Channel copies ------------------------------------------------------------------

void ZGeneralPixelMap::copy_channel(const ZGeneralPixelMap& source, const ZIntRect& rect, const ZIntPoint& point,
                                    int channel)
{
    if (!is_channel_index(channel)) {
        ZGPM_REPORT("ZGeneralPixelMap::copy_channel() - channel index out of range");
        return;
    }
    // Both maps must have the same four-sample type; samples are not converted between depths
    // here, and grey maps have no channel to pick.
    if (source.pixel_type != pixel_type || (pixel_type != bgra8 && pixel_type != bgra16 && pixel_type != bgrx8)) {
        ZGPM_REPORT("ZGeneralPixelMap::copy_channel() - unsupported pixel type pair");
        return;
    }
    ZIntRect r = rect;
    ZIntPoint p = point;
    if (!clip_copy_area(source, *this, r, p))
        return;
    if (pixel_type == bgra16) {
        copy_one_sample<uint16_t>(source, r, *this, p, channel);
    } else if (pixel_type == bgrx8 && channel == 2) {
        // Red travels together with the fourth byte in these maps.
        for_each_row_pair<uint8_t, uint8_t>(source, r, *this, p, [](const uint8_t* s, uint8_t* d, int n) {
            for (int i = 0; i < n; ++i) {
                d[4 * i + 2] = s[4 * i + 2];
                d[4 * i + 3] = s[4 * i + 3];
            }
        });
    } else {
        // Also serves bgrx8 for channels 0, 1 and 3, so asking for channel 3 there copies the
        // fourth byte without red.
        copy_one_sample<uint8_t>(source, r, *this, p, channel);
    }
}

void ZGeneralPixelMap::copy_grey_to_channel(const ZGeneralPixelMap& grey, int channel, const ZIntRect& rect)
{
    if (!is_channel_index(channel)) {
        ZGPM_REPORT("ZGeneralPixelMap::copy_grey_to_channel() - channel index out of range");
        return;
    }
    // The grey map must have the sample depth of this map, because the values are stored without
    // conversion.
    const bool types_fit =
        (pixel_type == bgra8 && grey.pixel_type == grey8) || (pixel_type == bgra16 && grey.pixel_type == grey16);
    if (!types_fit) {
        ZGPM_REPORT("ZGeneralPixelMap::copy_grey_to_channel() - unsupported pixel type pair");
        return;
    }
    // The same coordinates in both maps: clipped to both.
    ZIntRect r = rect;
    // The flag is cleared so that the rectangle counts by its coordinates; whether anything is
    // left is asked after both intersections.
    r.empty = false;
    r.intersect(inq_rect());
    r.intersect(grey.inq_rect());
    if (r.is_empty())
        return;
    // The clipped corner serves as source and target position alike, so grey pixel (x, y) always
    // goes to pixel (x, y) of this map.
    const ZIntPoint p(r.x0, r.y0);
    if (pixel_type == bgra8) {
        for_each_row_pair<uint8_t, uint8_t>(grey, r, *this, p, [channel](const uint8_t* s, uint8_t* d, int n) {
            for (int i = 0; i < n; ++i)
                d[4 * i + channel] = s[i];
        });
    } else {
        for_each_row_pair<uint16_t, uint16_t>(grey, r, *this, p,
                                              [channel](const uint16_t* s, uint16_t* d, int n) {
                                                  for (int i = 0; i < n; ++i)
                                                      d[4 * i + channel] = s[i];
                                              });
    }
}

void ZGeneralPixelMap::transfer_channel(ZGeneralPixelMap& other, int channel)
{
    if (!is_channel_index(channel)) {
        ZGPM_REPORT("ZGeneralPixelMap::transfer_channel() - channel index out of range");
        return;
    }
    // The type of this map sets the direction: a grey map receives the channel out of the colour
    // map, a colour map receives the grey values into that channel. In both directions the other
    // map is only read.
    const bool types_fit = (pixel_type == grey8 && other.pixel_type == bgra8) ||
                           (pixel_type == grey16 && other.pixel_type == bgra16) ||
                           (pixel_type == bgra8 && other.pixel_type == grey8) ||
                           (pixel_type == bgra16 && other.pixel_type == grey16);
    if (!types_fit) {
        ZGPM_REPORT("ZGeneralPixelMap::transfer_channel() - unsupported pixel type pair");
        return;
    }
    // There is no clipping here, so equal sizes are what keeps the full rectangle inside both
    // maps.
    if (other.width != width || other.height != height) {
        ZGPM_REPORT("ZGeneralPixelMap::transfer_channel() - map sizes differ");
        return;
    }
    const ZIntRect r = inq_rect();
    const ZIntPoint origin(0, 0);
    const int k = channel;
    switch (pixel_type) {
    case grey8:
        for_each_row_pair<uint8_t, uint8_t>(other, r, *this, origin, [k](const uint8_t* s, uint8_t* d, int n) {
            for (int i = 0; i < n; ++i)
                d[i] = s[4 * i + k];
        });
        break;
    case grey16:
        for_each_row_pair<uint16_t, uint16_t>(other, r, *this, origin,
                                              [k](const uint16_t* s, uint16_t* d, int n) {
                                                  for (int i = 0; i < n; ++i)
                                                      d[i] = s[4 * i + k];
                                              });
        break;
    case bgra8:
        for_each_row_pair<uint8_t, uint8_t>(other, r, *this, origin, [k](const uint8_t* s, uint8_t* d, int n) {
            // Only sample k is replaced; the remaining samples of this map stay as they are.
            for (int i = 0; i < n; ++i)
                d[4 * i + k] = s[i];
        });
        break;
    default: // bgra16
        for_each_row_pair<uint16_t, uint16_t>(other, r, *this, origin,
                                              [k](const uint16_t* s, uint16_t* d, int n) {
                                                  for (int i = 0; i < n; ++i)
                                                      d[4 * i + k] = s[i];
                                              });
        break;
    }
}

// ---- Image buffers ---------------------------------------------------------------------

void ZGeneralPixelMap::copy_from_buffer(const ZImageBuffer& buffer)
{
    // The rows are copied byte for byte, so the buffer must have the same four-byte pixels as the
    // map. Its fourth byte ends up as alpha.
    if (pixel_type != bgra8 || !buffer.is_colour() || buffer.inq_bytes_per_pixel() != 4) {
        ZGPM_REPORT("ZGeneralPixelMap::copy_from_buffer() - unsupported pixel type pair");
        return;
    }
    if (buffer.inq_width() != width || buffer.inq_height() != height) {
        ZGPM_REPORT("ZGeneralPixelMap::copy_from_buffer() - sizes differ");
        return;
    }
    // A buffer without pixels leaves the map unchanged and is not reported, unlike a wrong type or
    // size.
    const uint8_t* source = buffer.inq_pixels();
    if (!source)
        return;
    const size_t row_bytes = static_cast<size_t>(width) * 4;
    // Source rows are found through the buffer's own stride and only width x 4 bytes are taken
    // from each, so padding at the row ends is skipped.
    for (int y = 0; y < height; ++y)
        std::memcpy(inq_row(y), source + static_cast<std::ptrdiff_t>(y) * buffer.inq_row_stride(), row_bytes);
}

void ZGeneralPixelMap::copy_alpha_from_buffer(const ZImageBuffer& buffer)
{
    // Any pixel size from one byte up is accepted, since only the first byte of each pixel is
    // read.
    const int step = buffer.inq_bytes_per_pixel();
    if (pixel_type != bgra8 || step < 1) {
        ZGPM_REPORT("ZGeneralPixelMap::copy_alpha_from_buffer() - unsupported pixel type pair");
        return;
    }
    if (buffer.inq_width() != width || buffer.inq_height() != height) {
        ZGPM_REPORT("ZGeneralPixelMap::copy_alpha_from_buffer() - sizes differ");
        return;
    }
    const uint8_t* source = buffer.inq_pixels();
    if (!source)
        return;
    // The first byte of each buffer pixel, stepping by the buffer's own pixel
    // size: a grey buffer gives its values, a colour buffer its blue bytes.
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = source + static_cast<std::ptrdiff_t>(y) * buffer.inq_row_stride();
        uint8_t* d = inq_row(y);
        // Only the fourth byte of each pixel is written; blue, green and red are kept.
        for (int x = 0; x < width; ++x)
            d[4 * x + 3] = s[static_cast<std::ptrdiff_t>(step) * x];
    }
}

// ---- Alpha extraction and in-place conversions ------------------------------------------

ZGeneralPixelMap* ZGeneralPixelMap::extract_alpha() const
{
    // Null is the answer for every type other than these two, including bgrx8, so callers must
    // test the result.
    if (pixel_type != bgra8 && pixel_type != bgra16)
        return nullptr;
    // The new map has the sample depth of this one, so alpha values carry over unchanged. It is
    // created with new and handed to the caller, who has to delete it.
    ZGeneralPixelMap* alpha = new ZGeneralPixelMap(width, height, pixel_type == bgra8 ? grey8 : grey16);
    const ZIntRect r = inq_rect();
    const ZIntPoint origin(0, 0);
    if (pixel_type == bgra8) {
        for_each_row_pair<uint8_t, uint8_t>(*this, r, *alpha, origin, [](const uint8_t* s, uint8_t* d, int n) {
            for (int i = 0; i < n; ++i)
                d[i] = s[4 * i + 3];
        });
    } else {
        for_each_row_pair<uint16_t, uint16_t>(*this, r, *alpha, origin, [](const uint16_t* s, uint16_t* d, int n) {
            for (int i = 0; i < n; ++i)
                d[i] = s[4 * i + 3];
        });
    }
    return alpha;
}

namespace {

// The target type of each in-place conversion; -1 when the map's type is not
// one it converts.
int colour_type_of(int type)
{
    // Sample depth is kept: grey8 becomes bgra8 and grey16 becomes bgra16. A map that is already
    // colour gives -1, which makes the conversion a no-op.
    return type == grey8 ? bgra8 : type == grey16 ? bgra16 : -1;
}
int grey_type_of(int type)
{
    return type == bgra8 ? grey8 : type == bgra16 ? grey16 : -1;
}
int wide_type_of(int type)
{
    // Goes from 8 to 16 bits and keeps grey grey and colour colour; narrow_type_of is the exact
    // reverse.
    return type == grey8 ? grey16 : type == bgra8 ? bgra16 : -1;
}
int narrow_type_of(int type)
{
    return type == grey16 ? grey8 : type == bgra16 ? bgra8 : -1;
}

} // namespace

// The conversions are the copy kernels into a new block: they follow the
// same rules, and the map is unchanged when the allocation throws.
void ZGeneralPixelMap::convert_in_place(int target)
{
    // A map already in the wanted form, or of a type that has no counterpart, is left alone
    // without a report.
    if (target < 0)
        return;
    ZGeneralPixelMap converted(width, height, target);
    // The kernel is called without a null test because each pair the four type functions can
    // produce is handled by pick_copy_kernel. A new target type there needs a kernel as well. No
    // clipping is needed, as both maps have the same size.
    pick_copy_kernel(target, pixel_type)(*this, inq_rect(), converted, ZIntPoint(0, 0));
    adopt_block(converted.data, target);
    // The block now belongs to this map. The temporary has to let go of it, or its destructor
    // would release memory still in use here.
    converted.data = nullptr;
    converted.owns_data = false;
}

void ZGeneralPixelMap::convert_to_colour()
{
    // The colour samples all take the grey value and alpha becomes opaque.
    convert_in_place(colour_type_of(pixel_type));
}

void ZGeneralPixelMap::convert_to_grey()
{
    // Alpha is dropped for good: converting back with convert_to_colour gives equal blue, green
    // and red and an opaque alpha.
    convert_in_place(grey_type_of(pixel_type));
}

void ZGeneralPixelMap::convert_to_16bit()
{
    convert_in_place(wide_type_of(pixel_type));
}

void ZGeneralPixelMap::convert_to_8bit()
{
    // The lower precision is lost, so a later convert_to_16bit does not bring back the original
    // samples.
    convert_in_place(narrow_type_of(pixel_type));
}
