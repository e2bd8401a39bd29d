/*
 * Learns a coarse colour classifier from two histograms and reads it back with interpolation.
 * build counts the samples of both classes per colour cell, balances their totals and hands them
 * to build_from, which smooths the counts and turns each cell into a ratio scaled to 255.
 * probability blends the cells around a colour; until a table is built or cells are set, it gives
 * 0.
 */
#include "scene/brush/BrushColourTable.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cstdlib>

namespace {

inline int at(int b, int g, int r)
{
    return b * 256 + g * 16 + r;
}

inline int clamp15(int i)
{
    return i < 0 ? 0 : (i > 15 ? 15 : i);
}

// The lower cell, the upper cell and the weight of the upper one (0..15)
// of a channel value, cells centred at 16 i + 8.
inline void cells_of(int c, int& i0, int& i1, int& f)
{
    // For c = 100 this gives i0 = 5, i1 = 6 and f = 100 - 80 - 8 = 12, so the upper cell weighs 12
    // of 16. Below 8 the difference is negative and f is held at 0; from 248 up both indices are
    // 15 and the weight makes no difference.
    i0 = c < 8 ? 0 : (c - 8) / 16;
    i1 = std::min(i0 + 1, 15);
    f = std::max(c - 16 * i0 - 8, 0);
}

}  // namespace

void BrushColourTable::smooth_histogram(Histogram& h)
{
    Histogram t;
    // The weights add up to 8 and the 4 rounds to nearest: a lone count of 8 becomes 1, 6, 1. At
    // an end the clamped neighbour is the cell itself. The passes alternate between h and t
    // because writing in place would feed smoothed values to the next cell.
    for (int b = 0; b < 16; ++b)
        for (int g = 0; g < 16; ++g)
            for (int r = 0; r < 16; ++r)
                t[size_t(at(b, g, r))] =
                    (h[size_t(at(b, g, clamp15(r - 1)))] + 6 * h[size_t(at(b, g, r))] + h[size_t(at(b, g, clamp15(r + 1)))] + 4) >> 3;
    for (int b = 0; b < 16; ++b)
        for (int g = 0; g < 16; ++g)
            for (int r = 0; r < 16; ++r)
                h[size_t(at(b, g, r))] =
                    (t[size_t(at(b, clamp15(g - 1), r))] + 6 * t[size_t(at(b, g, r))] + t[size_t(at(b, clamp15(g + 1), r))] + 4) >> 3;
    for (int b = 0; b < 16; ++b)
        for (int g = 0; g < 16; ++g)
            for (int r = 0; r < 16; ++r)
                t[size_t(at(b, g, r))] =
                    (h[size_t(at(clamp15(b - 1), g, r))] + 6 * h[size_t(at(b, g, r))] + h[size_t(at(clamp15(b + 1), g, r))] + 4) >> 3;
    h = t;
}

void BrushColourTable::build(const ZGeneralPixelMap& image, const ZGeneralPixelMap& mask, int x, int y, int px, int py)
{
    Histogram inside, outside;
    inside.fill(0);
    outside.fill(0);
    const int width = image.inq_width();
    const int height = image.inq_height();
    auto pixel = [&](int cx, int cy) {
        return image.inq_row(cy) + size_t(cx) * size_t(image.inq_bytes_per_pixel());
    };

    // The stroke segment, from the current point back towards the previous.
    const int length = std::max({std::abs(y - py), std::abs(x - px), 1});
    for (int i = 0; i < length; ++i) {
        const double t = double(i) / length;
        const int sx = std::min(std::max(int(x * (1.0 - t) + px * t), 0), width - 1);
        const int sy = std::min(std::max(int(y * (1.0 - t) + py * t), 0), height - 1);
        ++inside[size_t(cell_of(pixel(sx, sy)))];
    }
    uint64_t n_inside = uint64_t(length);

    // Pinned pixels near the stroke.
    const int m = width / 80;
    const int x0 = std::max(x - m, 0), x1 = std::min(x + m, width);
    const int y0 = std::max(y - m, 0), y1 = std::min(y + m, height);
    for (int sy = y0; sy < y1; ++sy) {
        const uint8_t* row = mask.inq_row(sy);
        for (int sx = x0; sx < x1; ++sx)
            if (row[sx] == 255) {
                ++inside[size_t(cell_of(pixel(sx, sy)))];
                ++n_inside;
            }
    }

    // The background: a sparse grid of everything not pinned inside.
    const int step = std::max(std::max(width, height) / 500, 1);
    uint64_t n_outside = 0;
    for (int sy = 0; sy < height; sy += step) {
        const uint8_t* row = mask.inq_row(sy);
        for (int sx = 0; sx < width; sx += step)
            if (row[sx] != 255) {
                ++outside[size_t(cell_of(pixel(sx, sy)))];
                ++n_outside;
            }
    }

    // Give the class about the weight of the background.
    const uint64_t k = n_inside == 0 ? 0 : n_outside / n_inside;
    if (k > 0)
        for (uint32_t& c : inside)
            c = uint32_t(std::min<uint64_t>(uint64_t(c) * k, UINT32_MAX));
    n_inside *= k;
    if (n_inside > 256)
        while (n_outside > 256 && n_inside > 256) {
            n_inside /= 2;
            n_outside /= 2;
        }
    build_from(inside, outside, uint32_t(std::min<uint64_t>(n_inside, UINT32_MAX)),
               uint32_t(std::min<uint64_t>(n_outside, UINT32_MAX)));
}

void BrushColourTable::build_from(Histogram inside, Histogram outside, uint32_t n_inside, uint32_t n_outside)
{
    for (int i = 0; i < 5; ++i) {
        smooth_histogram(inside);
        smooth_histogram(outside);
    }
    // Products of concentrated histograms pass 32 bits.
    for (int i = 0; i < n_cells; ++i) {
        // Each count is multiplied by the other class's total, which compares shares without
        // dividing. A cell with no samples gives 255 / 2 = 127, undecided, and the 2 keeps the
        // divisor above zero; f = 300 and b = 100 give 190.
        const uint64_t f = uint64_t(inside[size_t(i)]) * n_outside;
        const uint64_t b = uint64_t(outside[size_t(i)]) * n_inside;
        table[size_t(i)] = uint8_t((f + 1) * 255 / (b + f + 2));
    }
}

int BrushColourTable::probability(const uint8_t* pixel) const
{
    int b0, b1, fb, g0, g1, fg, r0, r1, fr;
    cells_of(pixel[0], b0, b1, fb);
    cells_of(pixel[1], g0, g1, fg);
    cells_of(pixel[2], r0, r1, fr);
    auto along_blue = [&](int g, int r) {
        return (table[size_t(at(b1, g, r))] * fb + table[size_t(at(b0, g, r))] * (16 - fb) + 8) >> 4;
    };
    // Each blend has weights adding up to 16 and rounds before the next one, so the order of the
    // axes can affect the last digit.
    auto along_red = [&](int g) { return (along_blue(g, r0) * (16 - fr) + along_blue(g, r1) * fr + 8) >> 4; };
    return (along_red(g0) * (16 - fg) + along_red(g1) * fg + 8) >> 4;
}
