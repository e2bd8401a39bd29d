// ZGeneralPixelMap storage: pixel type tables, construction from sizes, maps,
// QImages and image buffers, views, re-pointing and re-shaping.
//
// Every owned block comes from the global operator new[], so a failed
// allocation pages other maps out and finally throws the allocator's
// out-of-memory exception out of the constructor or operation. Sizes are
// worked out in 64 bits first: a layout whose stride does not fit the 32-bit
// field, or whose block would be absurdly large, is refused with that same
// exception instead of being allocated short.
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include "foundation/errors/ZException.h"
#include "foundation/colour/ZImageBuffer.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/text/ZWideString.h"
#include "platform/PlatformMemory.h"
#include "pixelmaps/map/ZGeneralPixelMapInternal.h"

#include <QImage>

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace ZGeneralPixelMapInternal;

namespace {

// No picture of this program comes near a terabyte; a request above it is a
// miscomputed size and must not page every other map out before it fails.
constexpr int64_t max_block_bytes = int64_t(1) << 40;

[[noreturn]] void throw_out_of_memory()
{
    throw ZException(z_out_of_memory_text, 0);
}

// Tight stride of a layout, refused when it cannot be represented.
int checked_tight_stride(int width, int bytes_per_pixel)
{
    const int64_t stride = static_cast<int64_t>(width) * bytes_per_pixel;
    if (width < 0 || stride > INT32_MAX)
        throw_out_of_memory();
    return static_cast<int>(stride);
}

// Bytes of a block of height rows of the given stride, refused when absurd.
int64_t checked_block_bytes(int stride, int height)
{
    const int64_t bytes = static_cast<int64_t>(stride) * height;
    if (height < 0 || stride < 0 || bytes > max_block_bytes)
        throw_out_of_memory();
    return bytes;
}

// Copies the pixels of the rows (width x bytes per pixel bytes each) from one
// map to another of the same type and size.
void copy_rows(const ZGeneralPixelMap& source, ZGeneralPixelMap& destination)
{
    const size_t row_bytes = static_cast<size_t>(source.inq_width()) * source.inq_bytes_per_pixel();
    const int rows = source.inq_height();
    if (row_bytes == 0 || rows == 0)
        return;
    if (is_contiguous(source) && is_contiguous(destination)) {
        std::memcpy(destination.inq_data(), source.inq_data(), row_bytes * rows);
        return;
    }
    for (int y = 0; y < rows; ++y)
        std::memcpy(destination.inq_row(y), source.inq_row(y), row_bytes);
}

bool is_rect_inside(const ZIntRect& r, int width, int height)
{
    return r.x0 >= 0 && r.y0 >= 0 && r.x0 <= r.x1 && r.y0 <= r.y1 && r.x1 <= width && r.y1 <= height;
}

// The part of r inside (0, 0, width, height), as corners that are never
// unsorted; reaching outside is reported.
ZIntRect clip_view_rect(const ZIntRect& r, int width, int height, int line)
{
    if (is_rect_inside(r, width, height))
        return r;
    report("View rectangle outside the map", line);
    ZIntRect c(std::max(r.x0, 0), std::max(r.y0, 0), std::min(r.x1, width), std::min(r.y1, height));
    if (c.x1 < c.x0)
        c.x1 = c.x0 = std::min(c.x0, width);
    if (c.y1 < c.y0)
        c.y1 = c.y0 = std::min(c.y0, height);
    return c;
}

} // namespace

namespace ZGeneralPixelMapInternal {

void report(const char* message, int line)
{
    if (report_program_error(ZWideString(message), "ZGeneralPixelMap", line))
        program_error_break();
}

} // namespace ZGeneralPixelMapInternal

// ---- Pixel type queries --------------------------------------------------------

int ZGeneralPixelMap::inq_bytes_per_pixel(int type)
{
    static const int table[z_n_pixel_types] = {1, 2, 2, 4, 8, 4, 4, 8, 16, 32};
    if (type < 0 || type >= z_n_pixel_types) {
        ZGPM_REPORT("Illegal pixel type");
        return 0;
    }
    return table[type];
}

int ZGeneralPixelMap::inq_n_channels(int type)
{
    static const int table[z_n_pixel_types] = {1, 1, 3, 4, 4, 3, 1, 1, 4, 4};
    if (type < 0 || type >= z_n_pixel_types) {
        ZGPM_REPORT("Illegal pixel type");
        return 0;
    }
    return table[type];
}

int ZGeneralPixelMap::inq_bytes_per_channel(int type)
{
    switch (type) {
    case grey16:
    case bgra16:
        return 2;
    case single32:
    case quad32:
        return 4;
    case single64:
    case quad64:
        return 8;
    default:
        return 1;
    }
}

// ---- Construction and destruction --------------------------------------------------

ZGeneralPixelMap::ZGeneralPixelMap() = default;

ZGeneralPixelMap::ZGeneralPixelMap(int w, int h, int type)
{
    allocate_owned(w, h, type);
}

ZGeneralPixelMap::ZGeneralPixelMap(const ZGeneralPixelMap& other)
{
    allocate_owned(other.width, other.height, other.pixel_type);
    copy_rows(other, *this);
}

ZGeneralPixelMap::ZGeneralPixelMap(const QImage& image)
{
    // The converted image is a value: it is released also when the
    // allocation below throws.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const int w = argb.isNull() ? 0 : argb.width();
    const int h = argb.isNull() ? 0 : argb.height();
    allocate_owned(w, h, bgra8);
    for (int y = 0; y < h; ++y)
        std::memcpy(inq_row(y), argb.constScanLine(h - 1 - y), static_cast<size_t>(row_stride));
}

ZGeneralPixelMap::ZGeneralPixelMap(const ZImageBuffer& buffer)
{
    const int type = buffer.is_colour() ? bgra8 : grey8;
    const int bpp = inq_bytes_per_pixel(type);
    const int w = buffer.inq_width();
    const int h = buffer.inq_height();
    const int tight = checked_tight_stride(w, bpp);
    // The buffer's stride is kept so that row offsets match the buffer's;
    // a stride that could not hold a row is not a stride to keep.
    const int stride = buffer.inq_row_stride() >= tight ? buffer.inq_row_stride() : tight;
    const int64_t bytes = checked_block_bytes(stride, h);
    uint8_t* block = bytes > 0 ? new uint8_t[static_cast<size_t>(bytes)] : nullptr;
    platform::advise_large_block(block, static_cast<size_t>(bytes));
    width = w;
    height = h;
    pixel_type = type;
    bytes_per_pixel = bpp;
    row_stride = stride;
    data = block;
    owns_data = true;
    render_flags = 1;
    const uint8_t* source = buffer.inq_pixels();
    if (!source || tight == 0)
        return;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = inq_row(y);
        std::memcpy(row, source + static_cast<std::ptrdiff_t>(y) * buffer.inq_row_stride(),
                    static_cast<size_t>(tight));
        // The padding is nobody's pixels, but a page file writes it out.
        std::memset(row + tight, 0, static_cast<size_t>(stride - tight));
    }
}

ZGeneralPixelMap::ZGeneralPixelMap(ZImageBuffer& buffer)
{
    const int type = buffer.is_colour() ? bgra8 : grey8;
    init_wrap(buffer.inq_width(), buffer.inq_height(), type, buffer.inq_row_stride(), buffer.inq_pixels(), false);
}

ZGeneralPixelMap::ZGeneralPixelMap(ZImageBuffer& buffer, const ZIntRect& r)
{
    const int type = buffer.is_colour() ? bgra8 : grey8;
    const ZIntRect c = clip_view_rect(r, buffer.inq_width(), buffer.inq_height(), __LINE__);
    width = c.x1 - c.x0;
    height = c.y1 - c.y0;
    pixel_type = type;
    bytes_per_pixel = inq_bytes_per_pixel(type);
    row_stride = buffer.inq_row_stride();
    data = buffer.inq_pixels() ? buffer.inq_pixels() + static_cast<std::ptrdiff_t>(c.y0) * row_stride +
                                   static_cast<std::ptrdiff_t>(c.x0) * bytes_per_pixel
                             : nullptr;
    owns_data = false;
    render_flags = 1;
}

ZGeneralPixelMap::ZGeneralPixelMap(const ZGeneralPixelMap& parent, const ZIntRect& r)
{
    set_view(parent, r);
}

ZGeneralPixelMap::~ZGeneralPixelMap()
{
    release_block();
}

int ZGeneralPixelMap::inq_reserved() const
{
    return 0;
}

ZGeneralPixelMap* ZGeneralPixelMap::new_of_same_type(int w, int h) const
{
    return new ZGeneralPixelMap(w, h, pixel_type);
}

ZGeneralPixelMap* ZGeneralPixelMap::clone() const
{
    ZGeneralPixelMap* copy = new_of_same_type(width, height);
    copy_rows(*this, *copy);
    return copy;
}

// ---- Queries ---------------------------------------------------------------------

int64_t ZGeneralPixelMap::inq_block_bytes() const
{
    if (!data || height <= 0 || row_stride < 0)
        return 0;
    if (owns_data)
        return static_cast<int64_t>(row_stride) * height;
    // A view's last row ends after its own pixels: whatever follows belongs
    // to the parent's other columns, or to nobody.
    return static_cast<int64_t>(height - 1) * row_stride + static_cast<int64_t>(width) * bytes_per_pixel;
}

bool ZGeneralPixelMap::can_hold(int w, int h, int type) const
{
    const int64_t needed = static_cast<int64_t>(w) * inq_bytes_per_pixel(type) * h;
    return inq_block_bytes() >= needed;
}

// ---- Re-pointing and re-shaping ------------------------------------------------------

void ZGeneralPixelMap::allocate_owned(int w, int h, int type)
{
    const int bpp = inq_bytes_per_pixel(type);
    const int stride = checked_tight_stride(w, bpp);
    const int64_t bytes = checked_block_bytes(stride, h);
    uint8_t* block = bytes > 0 ? new uint8_t[static_cast<size_t>(bytes)] : nullptr;
    platform::advise_large_block(block, static_cast<size_t>(bytes));
    width = w;
    height = h;
    render_flags = 1;
    pixel_type = type;
    bytes_per_pixel = bpp;
    row_stride = stride;
    data = block;
    owns_data = true;
}

void ZGeneralPixelMap::release_block()
{
    if (owns_data)
        delete[] data;
    data = nullptr;
    owns_data = false;
}

void ZGeneralPixelMap::adopt_block(uint8_t* block, int type)
{
    release_block();
    pixel_type = type;
    bytes_per_pixel = inq_bytes_per_pixel(type);
    row_stride = width * bytes_per_pixel;
    data = block;
    owns_data = true;
}

void ZGeneralPixelMap::wrap(int w, int h, void* memory, int stride, int type)
{
    release_block();
    width = w;
    height = h;
    pixel_type = type;
    bytes_per_pixel = inq_bytes_per_pixel(type);
    row_stride = stride;
    data = static_cast<uint8_t*>(memory);
    owns_data = false;
}

void ZGeneralPixelMap::alias(const ZGeneralPixelMap& other)
{
    if (&other == this)
        return;
    release_block();
    width = other.width;
    height = other.height;
    render_flags = other.render_flags;
    pixel_type = other.pixel_type;
    bytes_per_pixel = other.bytes_per_pixel;
    row_stride = other.row_stride;
    data = other.data;
    owns_data = false;
}

void ZGeneralPixelMap::set_view(const ZGeneralPixelMap& other, const ZIntRect& r)
{
    if (&other == this && owns_data) {
        // Freeing the own block first would leave the view pointing into
        // freed memory.
        ZGPM_REPORT("A map cannot become a view of its own block");
        return;
    }
    const ZIntRect c = clip_view_rect(r, other.width, other.height, __LINE__);
    uint8_t* corner = other.data ? other.data + static_cast<std::ptrdiff_t>(c.y0) * other.row_stride +
                                       static_cast<std::ptrdiff_t>(c.x0) * other.bytes_per_pixel
                                 : nullptr;
    const int flags = other.render_flags;
    const int type = other.pixel_type;
    const int bpp = other.bytes_per_pixel;
    const int stride = other.row_stride;
    release_block();
    width = c.x1 - c.x0;
    height = c.y1 - c.y0;
    render_flags = flags;
    pixel_type = type;
    bytes_per_pixel = bpp;
    row_stride = stride;
    data = corner;
    owns_data = false;
}

void ZGeneralPixelMap::resize(int w, int h, int type)
{
    const int bpp = inq_bytes_per_pixel(type);
    const int stride = checked_tight_stride(w, bpp);
    const int64_t needed = checked_block_bytes(stride, h);
    if (inq_block_bytes() < needed) {
        release_block();
        reset_empty();
        allocate_owned(w, h, type);
        return;
    }
    width = w;
    height = h;
    pixel_type = type;
    bytes_per_pixel = bpp;
    row_stride = stride;
}

void ZGeneralPixelMap::init(int w, int h, int type)
{
    allocate_owned(w, h, type);
}

void ZGeneralPixelMap::init_wrap(int w, int h, int type, int stride, void* memory, bool owns)
{
    const int bpp = inq_bytes_per_pixel(type);
    width = w;
    height = h;
    render_flags = 1;
    pixel_type = type;
    bytes_per_pixel = bpp;
    row_stride = stride > 0 ? stride : checked_tight_stride(w, bpp);
    data = static_cast<uint8_t*>(memory);
    owns_data = owns;
}

void ZGeneralPixelMap::reset_empty()
{
    width = 0;
    height = 0;
    render_flags = 1;
    pixel_type = grey8;
    bytes_per_pixel = 0;
    row_stride = 0;
    data = nullptr;
    owns_data = false;
}

// ---- Block averages -------------------------------------------------------------------------

namespace {

// Source index for position p of a block line, or -1 when it has none: past
// the far edge the index k before it stands in (when the source reaches k).
inline int block_source_index(int p, int extent, int k, bool substitute)
{
    if (p >= 0 && p < extent)
        return p;
    if (!substitute)
        return -1;
    while (p >= extent)
        p -= k;
    while (p < 0)
        p += k;
    return p < extent ? p : -1;
}

// The rounded quotient (total + count / 2) / count by a reciprocal: a
// division per sample would cost more than the rest of the reduction. Below
// 2^51 the estimate is off by at most one either way, which the two checks
// put right.
struct RoundedQuotient {
    explicit RoundedQuotient(uint64_t count) : count(count), half(count / 2), inverse(1.0 / static_cast<double>(count))
    {
    }
    uint64_t operator()(uint64_t total) const
    {
        const uint64_t n = total + half;
        uint64_t q = static_cast<uint64_t>(static_cast<double>(n) * inverse);
        if (q * count > n)
            --q;
        else if ((q + 1) * count <= n)
            ++q;
        return q;
    }
    uint64_t count, half;
    double inverse;
};

// The blocks i0 .. i1 - 1 of block row j, every one of whose k x k pixels
// lies in the source: blocks of two straight from their two rows, larger
// ones by the rows' sums down each column first (one contiguous loop per
// row, every channel of a pixel included), then each block's k columns.
// Sums stay in 32 bits (the caller checks k).
template <class T, int N>
void reduce_inner_blocks(ZGeneralPixelMap& d, const ZGeneralPixelMap& s, int x0, int y0, int k, int j, int i0, int i1,
                         std::vector<uint32_t>& column_sums)
{
    constexpr int channels = N == 1 ? 1 : 3;
    constexpr int stride = N == 1 ? 1 : 4;
    const size_t first = static_cast<size_t>(x0 + i0 * k) * stride;
    const T* top = reinterpret_cast<const T*>(s.inq_row(y0 + j * k)) + first;
    T* out = reinterpret_cast<T*>(d.inq_row(j)) + static_cast<size_t>(i0) * stride;
    if (k == 2) {
        // Blocks of two straight from both rows; the quotient by 4 is a
        // shift.
        const T* below = reinterpret_cast<const T*>(s.inq_row(y0 + j * k + 1)) + first;
        int i = i0;
#if defined(__SSE2__)
        if constexpr (std::is_same<T, uint8_t>::value && N == 4) {
            // Four blocks at a time in 16-bit lanes; the output's fourth
            // channel kept.
            const __m128i zero = _mm_setzero_si128();
            const __m128i two = _mm_set1_epi16(2);
            const __m128i colour = _mm_set1_epi32(0x00ffffff);
            // The four-channel sums of the pixel pairs of 16 bytes of both
            // rows: two blocks, in the low and the high half.
            auto pairs = [&](const uint8_t* a, const uint8_t* b) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
                const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
                const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero));
                const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero));
                return _mm_unpacklo_epi64(_mm_add_epi16(lo, _mm_srli_si128(lo, 8)),
                                          _mm_add_epi16(hi, _mm_srli_si128(hi, 8)));
            };
            for (; i + 4 <= i1; i += 4, out += 4 * stride, top += 8 * stride, below += 8 * stride) {
                const __m128i first_two = _mm_srli_epi16(_mm_add_epi16(pairs(top, below), two), 2);
                const __m128i last_two = _mm_srli_epi16(_mm_add_epi16(pairs(top + 16, below + 16), two), 2);
                const __m128i averages = _mm_packus_epi16(first_two, last_two);
                __m128i* o = reinterpret_cast<__m128i*>(out);
                _mm_storeu_si128(o, _mm_or_si128(_mm_and_si128(averages, colour),
                                                 _mm_andnot_si128(colour, _mm_loadu_si128(o))));
            }
        }
#endif
        for (; i < i1; ++i, out += stride, top += 2 * stride, below += 2 * stride)
            for (int ch = 0; ch < channels; ++ch)
                out[ch] = static_cast<T>((uint32_t(top[ch]) + top[stride + ch] + below[ch] + below[stride + ch] + 2) >> 2);
        return;
    }
    const size_t n = static_cast<size_t>(i1 - i0) * k * stride;
    column_sums.resize(n);
    uint32_t* acc = column_sums.data();
    for (size_t e = 0; e < n; ++e)
        acc[e] = top[e];
    for (int t = 1; t < k; ++t) {
        const T* row = reinterpret_cast<const T*>(s.inq_row(y0 + j * k + t)) + first;
        for (size_t e = 0; e < n; ++e)
            acc[e] += row[e];
    }
    const uint32_t count = static_cast<uint32_t>(k) * static_cast<uint32_t>(k);
    const RoundedQuotient quotient(count);
    for (int i = i0; i < i1; ++i, out += stride, acc += static_cast<size_t>(k) * stride)
        for (int ch = 0; ch < channels; ++ch) {
            uint32_t total = 0;
            for (int t = 0; t < k; ++t)
                total += acc[static_cast<size_t>(t) * stride + ch];
            out[ch] = static_cast<T>(quotient(total));
        }
}

template <class T, int N>
void reduce_blocks_typed(ZGeneralPixelMap& d, const ZGeneralPixelMap& s, const ZIntRect& r, int k)
{
    const int dw = d.inq_width();
    const int dh = d.inq_height();
    const int sw = s.inq_width();
    const int sh = s.inq_height();
    const int channels = N == 1 ? 1 : 3;
    const int stride = N == 1 ? 1 : 4;
    const bool substitute = sw >= k && sh >= k;
    // Blocks i0 .. i1 - 1 of a row lie wholly inside the source's columns;
    // in a block row whose rows all lie inside too they take the plain
    // sums (when k^2 samples of the top value fit 32 bits).
    const bool plain_sums = uint64_t(k) * uint64_t(k) * uint64_t(std::numeric_limits<T>::max()) < (uint64_t(1) << 31);
    int i0 = 0;
    while (i0 < dw && r.x0 + i0 * k < 0)
        ++i0;
    int i1 = i0;
    while (i1 < dw && r.x0 + (i1 + 1) * k <= sw)
        ++i1;
    if (!plain_sums)
        i0 = i1 = 0;
    std::vector<uint32_t> column_sums;
    // Source column of every position of every block of a row of blocks.
    std::vector<int> columns(static_cast<size_t>(dw) * k);
    std::vector<int> column_counts(static_cast<size_t>(dw), 0);
    for (int i = 0; i < dw; ++i)
        for (int t = 0; t < k; ++t) {
            const int c = block_source_index(r.x0 + i * k + t, sw, k, substitute);
            columns[static_cast<size_t>(i) * k + t] = c;
            if (c >= 0)
                ++column_counts[static_cast<size_t>(i)];
        }
    std::vector<uint64_t> sums(static_cast<size_t>(dw) * k * channels);
    for (int j = 0; j < dh; ++j) {
        const bool inner_row = i1 > i0 && r.y0 + j * k >= 0 && r.y0 + (j + 1) * k <= sh;
        if (inner_row)
            reduce_inner_blocks<T, N>(d, s, r.x0, r.y0, k, j, i0, i1, column_sums);
        // The other blocks (all of them in a row that reaches past the
        // source) by the edge rule.
        auto is_other = [&](int i) { return !inner_row || i < i0 || i >= i1; };
        if (inner_row) {
            std::fill(sums.begin(), sums.begin() + static_cast<std::ptrdiff_t>(i0) * k * channels, 0);
            std::fill(sums.begin() + static_cast<std::ptrdiff_t>(i1) * k * channels, sums.end(), 0);
        } else {
            std::fill(sums.begin(), sums.end(), 0);
        }
        int n_rows = 0;
        for (int t = 0; t < k; ++t) {
            const int y = block_source_index(r.y0 + j * k + t, sh, k, substitute);
            if (y < 0)
                continue;
            ++n_rows;
            const T* row = reinterpret_cast<const T*>(s.inq_row(y));
            for (int i = 0; i < dw; ++i) {
                if (!is_other(i)) {
                    i = i1 - 1;
                    continue;
                }
                uint64_t* acc = sums.data() + static_cast<size_t>(i) * k * channels;
                for (int u = 0; u < k; ++u, acc += channels) {
                    const int c = columns[static_cast<size_t>(i) * k + u];
                    if (c < 0)
                        continue;
                    const T* px = row + static_cast<size_t>(c) * stride;
                    for (int ch = 0; ch < channels; ++ch)
                        acc[ch] += px[ch];
                }
            }
        }
        T* out = reinterpret_cast<T*>(d.inq_row(j));
        uint64_t last_count = 0;
        RoundedQuotient quotient(1);
        for (int i = 0; i < dw; ++i, out += stride) {
            if (!is_other(i)) {
                out += static_cast<size_t>(i1 - 1 - i) * stride;
                i = i1 - 1;
                continue;
            }
            const uint64_t count = static_cast<uint64_t>(n_rows) * column_counts[static_cast<size_t>(i)];
            if (count == 0)
                continue;
            if (count != last_count) {
                last_count = count;
                quotient = RoundedQuotient(count);
            }
            for (int ch = 0; ch < channels; ++ch) {
                uint64_t total = 0;
                const uint64_t* acc = sums.data() + static_cast<size_t>(i) * k * channels + ch;
                for (int t = 0; t < k; ++t)
                    total += acc[static_cast<size_t>(t) * channels];
                out[ch] = static_cast<T>(quotient(total));
            }
        }
    }
}

} // namespace

void ZGeneralPixelMap::reduce_blocks_from(const ZGeneralPixelMap& source, const ZIntRect& r, int k)
{
    if (k < 1 || !data || !source.data || source.pixel_type != pixel_type || width < 1 || height < 1)
        return;
    switch (pixel_type) {
    case grey8:
        reduce_blocks_typed<uint8_t, 1>(*this, source, r, k);
        break;
    case grey16:
        reduce_blocks_typed<uint16_t, 1>(*this, source, r, k);
        break;
    case bgra8:
        reduce_blocks_typed<uint8_t, 4>(*this, source, r, k);
        break;
    case bgra16:
        reduce_blocks_typed<uint16_t, 4>(*this, source, r, k);
        break;
    default:
        break;
    }
}
