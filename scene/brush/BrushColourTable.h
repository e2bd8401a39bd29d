// BrushColourTable: the colour model of one scribble-brush step. For each of
// the 16 x 16 x 16 colour cells (blue, green, red, 4 bits each) it holds 255
// times the chance that a colour of that cell belongs to the scribbled class,
// learned from the stroke and the pixels already pinned inside (the class)
// against a sparse grid over the rest of the picture (the background).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class ZGeneralPixelMap;

class BrushColourTable {
public:
    static constexpr int n_cells = 4096;
    using Histogram = std::array<uint32_t, n_cells>;

    // The cell of a pixel's blue, green and red bytes.
    static int cell_of(const uint8_t* pixel) { return (pixel[0] >> 4) * 256 + (pixel[1] >> 4) * 16 + (pixel[2] >> 4); }

    BrushColourTable() { table.fill(0); }

    // Rebuilds the table from a four-byte colour image and its grey8 brush
    // mask (same size): the stroke segment from (x, y) back to (px, py) and
    // the pinned pixels (mask 255) of a square around (x, y) count as the
    // class, every other pixel of a grid of about 500 points along the
    // longer side as the background.
    void build(const ZGeneralPixelMap& image, const ZGeneralPixelMap& mask, int x, int y, int px, int py);
    // Rebuilds the table from two histograms and their sample counts (after
    // the counts' balancing): the five smoothings, then the ratio.
    void build_from(Histogram inside, Histogram outside, uint32_t n_inside, uint32_t n_outside);

    // 0..255 for the colour of a pixel's first three bytes (blue, green,
    // red), interpolated between the eight nearest cell centres.
    int probability(const uint8_t* pixel) const;

    uint8_t inq_cell(int cell) const { return table[size_t(cell)]; }
    void set_cell(int cell, uint8_t value) { table[size_t(cell)] = value; }

    // One (1, 6, 1) / 8 smoothing of a 16 x 16 x 16 histogram along red,
    // green and blue in turn, indices clamped at the ends.
    static void smooth_histogram(Histogram& h);

private:
    std::array<uint8_t, n_cells> table;
};
