// ZGeneralPixelMap fills and per-pixel adjustments: clearing and filling with
// grey values and colours, filled and soft-edged discs in masks, the alpha
// channel (opaque, a constant, taken from a grey map, or a copy made opaque)
// and per-value adjustments of masks and colour maps.
//
// Operations that take a rectangle first intersect it with the map's own
// rectangle and do nothing when nothing is left. Walks over a whole map go
// row by row over the map's own pixels (one run when the rows are
// contiguous), so that a view never touches its parent's other columns.
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include "pixelmaps/map/ZGeneralPixelMapInternal.h"
#include "pixelmaps/map/ZGeneralPixelMapRowBands.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

using namespace ZGeneralPixelMapInternal;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "pixel samples are little-endian; the packed fills below rely on a little-endian host");

namespace {

// r intersected with the map's rectangle; false when nothing is left.
bool clip_to_map(const ZGeneralPixelMap& m, ZIntRect& r)
{
    r.intersect(m.inq_rect());
    return !r.is_empty();
}

// Sets every pixel of the clipped rectangle to the value of T.
template <class T>
void fill_pixels(const ZGeneralPixelMap& m, const ZIntRect& r, T value)
{
    for_each_row<T>(m, r, [value](T* row, int n) {
        for (int i = 0; i < n; ++i)
            row[i] = value;
    });
}

// n pixels of a 4-sample row of T from in to out (the same row or rows that
// do not overlap) with sample 3 set to the value. Each pixel as one word with
// its top sample (alpha, little-endian) replaced: the compiler vectorises
// this, where a store to every fourth sample stays one store per pixel (a
// photo's worth of it was a tenth of opening one).
template <class T>
void alpha_row(const uint8_t* in, uint8_t* out, int n, T value)
{
    using Word = std::conditional_t<sizeof(T) == 1, uint32_t, uint64_t>;
    constexpr int shift = 3 * 8 * static_cast<int>(sizeof(T));
    constexpr Word colour_bits = (Word(1) << shift) - 1;
    const Word alpha_bits = static_cast<Word>(value) << shift;
    for (int i = 0; i < n; ++i) {
        Word pixel;
        std::memcpy(&pixel, in + static_cast<size_t>(i) * sizeof(Word), sizeof(Word));
        pixel = (pixel & colour_bits) | alpha_bits;
        std::memcpy(out + static_cast<size_t>(i) * sizeof(Word), &pixel, sizeof(Word));
    }
}

// Sets sample 3 of every pixel of 4-sample maps of T to the value.
template <class T>
void fill_alpha(const ZGeneralPixelMap& m, const ZIntRect& r, T value)
{
    for_each_row<T>(m, r, [=](T* row, int n) {
        auto* bytes = reinterpret_cast<uint8_t*>(row);
        alpha_row<T>(bytes, bytes, n, value);
    });
}

// Rows [y0, y1) of source into destination (same size and type, separate
// pixels), alpha full where the type has one.
void copy_rows_opaque(const ZGeneralPixelMap& source, ZGeneralPixelMap& destination, int y0, int y1)
{
    const int w = source.inq_width();
    const int type = source.inq_pixel_type();
    const size_t row_bytes = static_cast<size_t>(w) * source.inq_bytes_per_pixel();
    for (int y = y0; y < y1; ++y) {
        const uint8_t* in = source.inq_row(y);
        uint8_t* out = destination.inq_row(y);
        if (type == bgra8)
            alpha_row<uint8_t>(in, out, w, 255);
        else if (type == bgra16)
            alpha_row<uint16_t>(in, out, w, 65535);
        else
            std::memcpy(out, in, row_bytes);
    }
}

// Applies f to every sample of the clipped rectangle of a one-sample map.
template <class T, class F>
void map_samples(const ZGeneralPixelMap& m, const ZIntRect& r, F f)
{
    for_each_row<T>(m, r, [&f](T* row, int n) {
        for (int i = 0; i < n; ++i)
            row[i] = static_cast<T>(f(row[i]));
    });
}

// The filled disc of the clipped rectangle: its radius follows the height,
// its centre the middle of the width. Runs are kept inside the rectangle: a
// disc taller than the rectangle is wide would otherwise run past its sides.
template <class T>
void fill_disc_rows(const ZGeneralPixelMap& m, const ZIntRect& r, T value)
{
    const int h = r.y1 - r.y0;
    const int w = r.x1 - r.x0;
    const int64_t radius = h / 2;
    for (int n = 0; n < h; ++n) {
        const int64_t i = n - h / 2;
        const int half = static_cast<int>(std::sqrt(static_cast<double>(radius * radius - i * i)));
        const int s = w / 2 - half;
        if (s >= w - s)
            continue;
        const int first = std::max(s, 0);
        const int last = std::min(w - s, w);
        T* row = pixel_at<T>(m, r.x0, r.y0 + n);
        for (int x = first; x < last; ++x)
            row[x] = value;
    }
}

// The soft disc over rectangle r as given (its geometry follows r even where
// r reaches outside the map); only pixels inside the map are changed.
template <class T>
void fill_soft_disc_rows(const ZGeneralPixelMap& m, const ZIntRect& r, int value)
{
    const int64_t d = static_cast<int64_t>(r.y1) - r.y0;
    const double radius = static_cast<double>(d / 2);
    const int64_t start = -(d / 2);
    ZIntRect c = r;
    c.empty = false;
    if (!clip_to_map(m, c))
        return;
    const double v_new = static_cast<double>(value);
    for (int y = c.y0; y < c.y1; ++y) {
        const double g = static_cast<double>(start + (y - static_cast<int64_t>(r.y0)));
        T* row = pixel_at<T>(m, 0, y);
        for (int x = c.x0; x < c.x1; ++x) {
            const double h = static_cast<double>(start + (x - static_cast<int64_t>(r.x0)));
            double t = 2.0 * (1.0 - std::sqrt(g * g + h * h) / radius);
            t = std::min(1.0, std::max(0.0, t));
            row[x] = static_cast<T>(static_cast<int>((1.0 - t) * row[x] + v_new * t));
        }
    }
}

// (int)(v x factor), kept to 0 .. top: the factor is meant to be
// non-negative, and a negative, huge or undefined product must not wrap.
inline uint32_t scaled_value(uint32_t v, double factor, uint32_t top)
{
    const double p = v * factor;
    if (!(p > 0.0))
        return 0;
    if (p >= static_cast<double>(top))
        return top;
    return static_cast<uint32_t>(p);
}

} // namespace

uint32_t ZGeneralPixelMap::pack_bgra(int blue, int green, int red, int alpha)
{
    return (static_cast<uint32_t>(alpha & 0xFF) << 24) | (static_cast<uint32_t>(red & 0xFF) << 16) |
           (static_cast<uint32_t>(green & 0xFF) << 8) | static_cast<uint32_t>(blue & 0xFF);
}

// ---- Clearing and filling ---------------------------------------------------------

void ZGeneralPixelMap::clear()
{
    if (!data)
        return;
    const size_t bpp = static_cast<size_t>(bytes_per_pixel);
    for_each_row<uint8_t>(*this, inq_rect(),
                          [bpp](uint8_t* row, int n) { std::memset(row, 0, static_cast<size_t>(n) * bpp); });
}

void ZGeneralPixelMap::fill_grey(int value, const ZIntRect& rect)
{
    if (pixel_type == grey16) {
        fill_grey16((value & 0xFF) * 257, rect);
        return;
    }
    if (pixel_type != grey8)
        return;
    ZIntRect r = rect;
    if (!clip_to_map(*this, r))
        return;
    const int v = value & 0xFF;
    for_each_row<uint8_t>(*this, r, [v](uint8_t* row, int n) { std::memset(row, v, static_cast<size_t>(n)); });
}

void ZGeneralPixelMap::fill_grey16(int value, const ZIntRect& rect)
{
    if (pixel_type == grey8) {
        fill_grey((value & 0xFFFF) >> 8, rect);
        return;
    }
    if (pixel_type != grey16)
        return;
    ZIntRect r = rect;
    if (!clip_to_map(*this, r))
        return;
    fill_pixels<uint16_t>(*this, r, static_cast<uint16_t>(value));
}

void ZGeneralPixelMap::fill_grey_all(int value)
{
    fill_grey(value, inq_rect());
}

void ZGeneralPixelMap::fill_colour(const Z8_Pixel& colour, const ZIntRect& rect)
{
    if (pixel_type == bgra16) {
        fill_colour16(colour.to_pixel16(), rect);
        return;
    }
    if (pixel_type != bgra8)
        return;
    ZIntRect r = rect;
    if (!clip_to_map(*this, r))
        return;
    fill_pixels<uint32_t>(*this, r, pack_bgra(colour.blue, colour.green, colour.red, colour.alpha));
}

void ZGeneralPixelMap::fill_colour_all(const Z8_Pixel& colour)
{
    fill_colour(colour, inq_rect());
}

void ZGeneralPixelMap::fill_colour16(const Z16_Pixel& colour, const ZIntRect& rect)
{
    if (pixel_type == bgra8) {
        fill_colour(colour.to_pixel8(), rect);
        return;
    }
    if (pixel_type != bgra16)
        return;
    ZIntRect r = rect;
    if (!clip_to_map(*this, r))
        return;
    const uint64_t packed = (static_cast<uint64_t>(colour.alpha) << 48) | (static_cast<uint64_t>(colour.red) << 32) |
                            (static_cast<uint64_t>(colour.green) << 16) | static_cast<uint64_t>(colour.blue);
    fill_pixels<uint64_t>(*this, r, packed);
}

void ZGeneralPixelMap::fill_disc(int value, const ZIntRect& rect)
{
    if (pixel_type == grey16) {
        fill_disc16((value & 0xFF) * 257, rect);
        return;
    }
    if (pixel_type != grey8) {
        ZGPM_REPORT("ZGeneralPixelMap::fill_disc() - pixel format not supported");
        return;
    }
    ZIntRect r = rect;
    if (!clip_to_map(*this, r))
        return;
    fill_disc_rows<uint8_t>(*this, r, static_cast<uint8_t>(value));
}

void ZGeneralPixelMap::fill_disc16(int value, const ZIntRect& rect)
{
    if (pixel_type == grey8) {
        fill_disc((value & 0xFFFF) >> 8, rect);
        return;
    }
    if (pixel_type != grey16) {
        ZGPM_REPORT("ZGeneralPixelMap::fill_disc16() - pixel format not supported");
        return;
    }
    ZIntRect r = rect;
    if (!clip_to_map(*this, r))
        return;
    fill_disc_rows<uint16_t>(*this, r, static_cast<uint16_t>(value));
}

void ZGeneralPixelMap::fill_soft_disc(int value, const ZIntRect& r)
{
    if (pixel_type != grey8) {
        ZGPM_REPORT("ZGeneralPixelMap::fill_soft_disc() - pixel format not supported");
        return;
    }
    // Below two rows the radius is 0 and the edge has no width.
    if (static_cast<int64_t>(r.y1) - r.y0 < 2 || r.x1 <= r.x0)
        return;
    fill_soft_disc_rows<uint8_t>(*this, r, value & 0xFF);
}

void ZGeneralPixelMap::fill_soft_disc16(int value, const ZIntRect& r)
{
    if (pixel_type != grey16) {
        ZGPM_REPORT("ZGeneralPixelMap::fill_soft_disc16() - pixel format not supported");
        return;
    }
    if (static_cast<int64_t>(r.y1) - r.y0 < 2 || r.x1 <= r.x0)
        return;
    fill_soft_disc_rows<uint16_t>(*this, r, value & 0xFFFF);
}

// ---- Alpha ---------------------------------------------------------------------------

void ZGeneralPixelMap::set_alpha_opaque()
{
    set_alpha_opaque_in(inq_rect());
}

void ZGeneralPixelMap::set_alpha_opaque_rows()
{
    set_alpha_opaque_in(inq_rect());
}

void ZGeneralPixelMap::set_alpha_opaque_in(const ZIntRect& rect)
{
    if (pixel_type != bgra8 && pixel_type != bgra16)
        return;
    ZIntRect r = rect;
    if (!clip_to_map(*this, r))
        return;
    if (pixel_type == bgra8)
        fill_alpha<uint8_t>(*this, r, 255);
    else
        fill_alpha<uint16_t>(*this, r, 65535);
}

void ZGeneralPixelMap::copy_opaque_from(const ZGeneralPixelMap& source)
{
    if (source.width != width || source.height != height || source.pixel_type != pixel_type) {
        ZGPM_REPORT("ZGeneralPixelMap::copy_opaque_from() - size or pixel type differs");
        return;
    }
    if (width <= 0 || height <= 0)
        return;
    const uint8_t* first = source.inq_row(0);
    const uint8_t* end = source.inq_row(height - 1) + static_cast<size_t>(width) * bytes_per_pixel;
    const uint8_t* own_first = inq_row(0);
    const uint8_t* own_end = inq_row(height - 1) + static_cast<size_t>(width) * bytes_per_pixel;
    if (first < own_end && own_first < end) {
        // Pixels shared with the source (the map itself, or a view of it):
        // row by row in order, as a copy that may overlap goes.
        copy_from(source);
        set_alpha_opaque();
        return;
    }
    // Every byte is written once, so a fresh block's pages are first
    // touched (and cleared by the system) in the bands too.
    for_each_row_band(height, static_cast<int64_t>(width) * height,
                      [&](int y0, int y1) { copy_rows_opaque(source, *this, y0, y1); });
}

void ZGeneralPixelMap::set_alpha_value_in(int value, const ZIntRect& rect)
{
    if (pixel_type != bgra8)
        return;
    ZIntRect r = rect;
    if (!clip_to_map(*this, r))
        return;
    fill_alpha<uint8_t>(*this, r, static_cast<uint8_t>(value));
}

void ZGeneralPixelMap::set_alpha_channel(const ZGeneralPixelMap& alpha, const ZIntRect& b)
{
    if (static_cast<int64_t>(b.x1) != static_cast<int64_t>(b.x0) + width ||
        static_cast<int64_t>(b.y1) != static_cast<int64_t>(b.y0) + height) {
        ZGPM_REPORT("ZGeneralPixelMap::set_alpha_channel() - wrong image/bounds size");
        return;
    }
    if (b.x0 < 0 || b.y0 < 0 || alpha.width < b.x1 || alpha.height < b.y1) {
        ZGPM_REPORT("ZGeneralPixelMap::set_alpha_channel() - bounds outside alpha image");
        return;
    }
    if (pixel_type != bgra8 && pixel_type != bgra16)
        return;
    if (alpha.pixel_type != grey8 && alpha.pixel_type != grey16) {
        ZGPM_REPORT("ZGeneralPixelMap::set_alpha_channel() - alpha image wrong type");
        return;
    }
    const ZIntRect source(b.x0, b.y0, b.x1, b.y1);
    const ZIntPoint origin(0, 0);
    auto to_alpha = [](const auto* s, auto* d, int n) {
        using D = std::remove_reference_t<decltype(*d)>;
        using S = std::remove_const_t<std::remove_reference_t<decltype(*s)>>;
        for (int i = 0; i < n; ++i)
            d[4 * i + 3] = convert_sample<S, D>(s[i]);
    };
    if (pixel_type == bgra8) {
        if (alpha.pixel_type == grey8)
            for_each_row_pair<uint8_t, uint8_t>(alpha, source, *this, origin, to_alpha);
        else
            for_each_row_pair<uint16_t, uint8_t>(alpha, source, *this, origin, to_alpha);
    } else {
        if (alpha.pixel_type == grey16)
            for_each_row_pair<uint16_t, uint16_t>(alpha, source, *this, origin, to_alpha);
        else
            for_each_row_pair<uint8_t, uint16_t>(alpha, source, *this, origin, to_alpha);
    }
}

// ---- Adjustments -----------------------------------------------------------------------

void ZGeneralPixelMap::invert()
{
    if (pixel_type == grey8)
        map_samples<uint8_t>(*this, inq_rect(), [](uint32_t v) { return ~v; });
    else if (pixel_type == grey16)
        map_samples<uint16_t>(*this, inq_rect(), [](uint32_t v) { return ~v; });
}

void ZGeneralPixelMap::clamp_max_in(int value, const ZIntRect& rect)
{
    if (pixel_type != grey8)
        return;
    ZIntRect r = rect;
    if (!clip_to_map(*this, r))
        return;
    const uint32_t top = static_cast<uint32_t>(value & 0xFF);
    map_samples<uint8_t>(*this, r, [top](uint32_t v) { return std::min(v, top); });
}

void ZGeneralPixelMap::clamp_min_in(int value, const ZIntRect& rect)
{
    if (pixel_type != grey8 && pixel_type != grey16)
        return;
    ZIntRect r = rect;
    if (!clip_to_map(*this, r))
        return;
    const uint32_t bottom = static_cast<uint32_t>(value & 0xFF);
    if (pixel_type == grey8)
        map_samples<uint8_t>(*this, r, [bottom](uint32_t v) { return std::max(v, bottom); });
    else
        map_samples<uint16_t>(*this, r, [bottom](uint32_t v) { return std::max(v, bottom * 257u); });
}

void ZGeneralPixelMap::scale_values(double factor)
{
    if (pixel_type == grey8) {
        uint8_t table[256];
        for (uint32_t v = 0; v < 256; ++v)
            table[v] = static_cast<uint8_t>(scaled_value(v, factor, 255));
        map_samples<uint8_t>(*this, inq_rect(), [&table](uint32_t v) { return table[v]; });
    } else if (pixel_type == grey16) {
        map_samples<uint16_t>(*this, inq_rect(), [factor](uint32_t v) { return scaled_value(v, factor, 65535); });
    }
}

void ZGeneralPixelMap::premultiply_alpha()
{
    if (pixel_type == bgra8) {
        for_each_row<uint8_t>(*this, inq_rect(), [](uint8_t* p, int n) {
            for (int i = 0; i < n; ++i, p += 4) {
                const uint32_t a = p[3];
                p[0] = static_cast<uint8_t>(p[0] * a / 255u);
                p[1] = static_cast<uint8_t>(p[1] * a / 255u);
                p[2] = static_cast<uint8_t>(p[2] * a / 255u);
            }
        });
    } else if (pixel_type == bgra16) {
        for_each_row<uint16_t>(*this, inq_rect(), [](uint16_t* p, int n) {
            for (int i = 0; i < n; ++i, p += 4) {
                const uint32_t a = p[3];
                p[0] = static_cast<uint16_t>(p[0] * a / 65535u);
                p[1] = static_cast<uint16_t>(p[1] * a / 65535u);
                p[2] = static_cast<uint16_t>(p[2] * a / 65535u);
            }
        });
    }
}

void ZGeneralPixelMap::tint_in(uint32_t colour, const ZIntRect& rect)
{
    if (pixel_type != bgra8)
        return;
    ZIntRect r = rect;
    if (!clip_to_map(*this, r))
        return;
    const uint32_t a = colour >> 24;
    // The colour's share is the same for every pixel.
    const uint32_t tint[3] = {(colour & 0xFF) * a / 256u, ((colour >> 8) & 0xFF) * a / 256u,
                              ((colour >> 16) & 0xFF) * a / 256u};
    const uint32_t keep = 256u - a;
    for_each_row<uint8_t>(*this, r, [&tint, keep](uint8_t* p, int n) {
        for (int i = 0; i < n; ++i, p += 4) {
            p[0] = static_cast<uint8_t>(tint[0] + keep * p[0] / 256u);
            p[1] = static_cast<uint8_t>(tint[1] + keep * p[1] / 256u);
            p[2] = static_cast<uint8_t>(tint[2] + keep * p[2] / 256u);
            p[3] = 255;
        }
    });
}

void ZGeneralPixelMap::multiply_by_first_channel(const ZGeneralPixelMap& colour)
{
    const bool types_fit = (pixel_type == grey8 && colour.pixel_type == bgra8) ||
                           (pixel_type == grey16 && colour.pixel_type == bgra16) ||
                           (pixel_type == grey16 && colour.pixel_type == bgra8);
    if (!types_fit) {
        ZGPM_REPORT("ZGeneralPixelMap::multiply_by_first_channel() - unsupported pixel type pair");
        return;
    }
    if (colour.width < width || colour.height < height) {
        ZGPM_REPORT("ZGeneralPixelMap::multiply_by_first_channel() - colour map smaller than this map");
        return;
    }
    const ZIntRect r = inq_rect();
    const ZIntPoint origin(0, 0);
    auto multiply = [](const auto* s, auto* d, int n) {
        using S = std::remove_const_t<std::remove_reference_t<decltype(*s)>>;
        using D = std::remove_reference_t<decltype(*d)>;
        constexpr uint32_t top = max_sample<S>();
        for (int i = 0; i < n; ++i)
            d[i] = static_cast<D>(static_cast<uint32_t>(s[4 * i]) * d[i] / top);
    };
    // The colour map may be wider: rows are walked with this map's width.
    const ZGeneralPixelMap part(colour, ZIntRect(0, 0, width, height));
    if (pixel_type == grey8)
        for_each_row_pair<uint8_t, uint8_t>(part, r, *this, origin, multiply);
    else if (colour.pixel_type == bgra16)
        for_each_row_pair<uint16_t, uint16_t>(part, r, *this, origin, multiply);
    else
        for_each_row_pair<uint8_t, uint16_t>(part, r, *this, origin, multiply);
}
