// SwatchColourCube: the 17 x 17 x 17 colour table of the Recolor operation.
// Each node holds a blue, green and red offset (stored plus 255, so 255 is
// no change) built from the pairs of source palette colour and final
// palette colour; every pixel is mapped by trilinear interpolation of the
// offsets of the eight nodes around it, optionally limited and faded by a
// mask. Node (b, g, r) stands at index r + 17 g + 289 b and for the 8-bit
// colour (16 b, 16 g, 16 r).
#pragma once

#include "foundation/math/ZShortVector.h"

#include <array>
#include <cstdint>
#include <vector>

class ZGeneralPixelMap;
struct ZIntRect;

class SwatchColourCube {
public:
    static constexpr int side = 17;
    static constexpr int n_nodes = side * side * side;

    // A grid cell holding palette colours: its position, offset sums
    // (blue, green, red) and colour count.
    struct Cell {
        int b;
        int g;
        int r;
        int64_t sum[3];
        int64_t count;
    };

    SwatchColourCube();

    // The table from the final palette and the source palette (3n values
    // each, 0 to 255). The two grid passes run on row-band threads over the
    // blue index.
    void build(const ZShortVector& final_palette, const ZShortVector& source_palette);

    // Maps image into output (same size and type: bgra8, bgra16, grey8 or
    // grey16). With a mask (one channel of the image's depth) only pixels
    // whose mask is not 0 are mapped, blended by the mask when fade is on.
    // Four-channel outputs keep the input's alpha; a grey pixel is mapped
    // as the grey colour and written as the mean of the three results.
    void apply(const ZGeneralPixelMap& image, ZGeneralPixelMap& output, const ZGeneralPixelMap* mask,
               bool fade) const;

    static int node_index(int b, int g, int r) { return r + side * g + side * side * b; }
    // Channel 0 blue, 1 green, 2 red.
    uint16_t inq_value(int node, int channel) const { return table[3 * node + channel]; }
    const uint16_t* inq_table() const { return table; }
    static constexpr int inq_byte_size() { return static_cast<int>(sizeof(uint16_t)) * 3 * n_nodes; }

    // Band bodies of the grid passes (rows: blue index).
    void build_coarse_rows(ZIntRect& band);
    void build_fine_rows(ZIntRect& band);

private:
    void limit_from_above();
    void limit_from_below();
    void fill_pairs();

    uint16_t table[3 * n_nodes];
    // The table as the apply reads it: per node the blue, green and red
    // values beside those of the next node along red, so that one load and
    // one multiply-add step along red for all three channels.
    alignas(16) int16_t pairs[n_nodes][8];

    // Scratch of one build: blue, green, red offset sums and the count per
    // cell, and the coarse nodes.
    std::vector<std::array<int64_t, 4>> coarse_cells;
    std::vector<std::array<int64_t, 4>> fine_cells;
    std::vector<std::array<int32_t, 3>> coarse;
    std::vector<Cell> coarse_list;
    std::vector<Cell> fine_list;
    int32_t average = 255;
};
