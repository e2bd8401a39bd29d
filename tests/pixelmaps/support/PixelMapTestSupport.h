#pragma once
// Small helpers for the ZGeneralPixelMap tests: typed access to one sample,
// maps filled with reproducible noise, and whole-map comparisons.

#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <cstdint>
#include <cstring>
#include <random>

namespace pixel_map_test {

// Sample c of pixel (x, y), with T the map's channel type.
template <class T>
inline T& sample(const ZGeneralPixelMap& m, int x, int y, int c = 0)
{
    const int per_pixel = m.inq_bytes_per_pixel() / static_cast<int>(sizeof(T));
    return reinterpret_cast<T*>(m.inq_row(y))[x * per_pixel + c];
}

inline uint8_t& byte_at(const ZGeneralPixelMap& m, int x, int y, int c = 0)
{
    return sample<uint8_t>(m, x, y, c);
}

inline uint16_t& word_at(const ZGeneralPixelMap& m, int x, int y, int c = 0)
{
    return sample<uint16_t>(m, x, y, c);
}

// Every byte of the map's pixels from a seeded generator.
inline void fill_noise(ZGeneralPixelMap& m, unsigned seed)
{
    std::mt19937 gen(seed);
    const int row_bytes = m.inq_width() * m.inq_bytes_per_pixel();
    for (int y = 0; y < m.inq_height(); ++y)
        for (int i = 0; i < row_bytes; ++i)
            m.inq_row(y)[i] = static_cast<uint8_t>(gen());
}

// Every byte of the map's pixels set to one value.
inline void fill_bytes(ZGeneralPixelMap& m, uint8_t value)
{
    const size_t row_bytes = static_cast<size_t>(m.inq_width()) * m.inq_bytes_per_pixel();
    for (int y = 0; y < m.inq_height(); ++y)
        std::memset(m.inq_row(y), value, row_bytes);
}

// True when both maps have the same size and bytes per pixel and the same
// pixel bytes.
inline bool same_pixels(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b)
{
    if (a.inq_width() != b.inq_width() || a.inq_height() != b.inq_height() ||
        a.inq_bytes_per_pixel() != b.inq_bytes_per_pixel())
        return false;
    const size_t row_bytes = static_cast<size_t>(a.inq_width()) * a.inq_bytes_per_pixel();
    for (int y = 0; y < a.inq_height(); ++y)
        if (row_bytes && std::memcmp(a.inq_row(y), b.inq_row(y), row_bytes) != 0)
            return false;
    return true;
}

} // namespace pixel_map_test
