/*
 * Maps pixel coordinates to tiles by shift and mask, and keeps each tile in one of two states:
 * pixels null, where value counts, or an allocated block, where value is ignored. Construction
 * leaves every tile in the first state. write_row moves a tile to the second when a row brings a
 * differing byte, and only compact moves it back. Coordinates index the tile vector directly, so
 * callers must keep them inside the layer.
 */
#include "scene/refine/TiledLayer.h"

#include <algorithm>
#include <cstring>

// Sides round up to whole tiles: a width of 70 gives (70 + 31) >> 5 = 3 across, the last one 6
// pixels wide. this->width is the clamped member; the plain name would be the parameter, which may
// be negative.
TiledLayer::TiledLayer(int width, int height, uint8_t value)
    : width(std::max(width, 0)), height(std::max(height, 0)), across((this->width + tile_side - 1) >> tile_shift),
      down((this->height + tile_side - 1) >> tile_shift), tiles(size_t(across) * size_t(down))
{
    for (Tile& tile : tiles)
        tile.value = value;
}

uint8_t TiledLayer::inq_value(int x, int y) const
{
    // For x = 70 the tile is 70 >> 5 = 2 and the column inside it 70 & 31 = 6.
    const Tile& tile = tiles[size_t(y >> tile_shift) * size_t(across) + size_t(x >> tile_shift)];
    if (!tile.pixels)
        return tile.value;
    return tile.pixels[size_t(y & (tile_side - 1)) * tile_side + size_t(x & (tile_side - 1))];
}

void TiledLayer::read_row(int y, int x0, int x1, uint8_t* row) const
{
    if (x1 <= x0)
        return;
    const Tile* line = tiles.data() + size_t(y >> tile_shift) * size_t(across);
    const size_t in_tile = size_t(y & (tile_side - 1)) * tile_side;
    // Neighbouring tiles of one and the same value are filled as one run:
    // most of a row is a few such runs.
    int run_from = x0;
    // -1 lies outside the byte range, so it marks that no run is open and differs from every tile
    // value.
    int run_value = -1;
    auto end_run = [&](int to) {
        if (run_value >= 0 && to > run_from)
            std::memset(row + (run_from - x0), run_value, size_t(to - run_from));
    };
    for (int tx = x0 >> tile_shift; tx <= (x1 - 1) >> tile_shift; ++tx) {
        // With x0 = 10 and x1 = 70 the pieces are 10..31, 32..63 and 64..69.
        const int a = std::max(x0, tx << tile_shift), b = std::min(x1, (tx + 1) << tile_shift);
        const Tile& tile = line[tx];
        if (!tile.pixels) {
            if (tile.value != run_value) {
                end_run(a);
                run_from = a;
                run_value = tile.value;
            }
            continue;
        }
        // A whole tile ends the open run at its left edge. Without the reset to -1, the next
        // end_run would fill over the bytes copied here.
        end_run(a);
        run_value = -1;
        const uint8_t* from = tile.pixels.get() + in_tile + size_t(a - (tx << tile_shift));
        if (b - a == tile_side)
            std::memcpy(row + (a - x0), from, tile_side);
        else
            std::memcpy(row + (a - x0), from, size_t(b - a));
    }
    end_run(x1);
}

void TiledLayer::write_row(int y, int x0, int x1, const uint8_t* row)
{
    if (x1 <= x0)
        return;
    Tile* line = tiles.data() + size_t(y >> tile_shift) * size_t(across);
    const size_t in_tile = size_t(y & (tile_side - 1)) * tile_side;
    for (int tx = x0 >> tile_shift; tx <= (x1 - 1) >> tile_shift; ++tx) {
        const int a = std::max(x0, tx << tile_shift), b = std::min(x1, (tx + 1) << tile_shift);
        const uint8_t* from = row + (a - x0);
        const size_t n = size_t(b - a);
        Tile& tile = line[tx];
        if (!tile.pixels) {
            // The row's part all the tile's value: nothing changes.
            if (from[0] == tile.value && std::memcmp(from, from + 1, n - 1) == 0)
                continue;
            // The new block takes the old value throughout, because the row covers at most one
            // line of it and the other pixels must read as before.
            tile.pixels = std::make_unique<uint8_t[]>(size_t(tile_side) * tile_side);
            std::memset(tile.pixels.get(), tile.value, size_t(tile_side) * tile_side);
        }
        std::memcpy(tile.pixels.get() + in_tile + size_t(a - (tx << tile_shift)), from, n);
    }
}

void TiledLayer::compact(int ty, int tx0, int tx1)
{
    const int th = std::min(height - (ty << tile_shift), tile_side);
    for (int tx = tx0; tx < tx1; ++tx) {
        Tile& tile = tiles[size_t(ty) * size_t(across) + size_t(tx)];
        if (!tile.pixels)
            continue;
        // Edge tiles are judged by their part inside the layer; the bytes beyond keep an old fill
        // and could otherwise stop the tile from collapsing.
        const int tw = std::min(width - (tx << tile_shift), tile_side);
        // One value: the first row's bytes each equal to the next, and every
        // other row equal to the first.
        const uint8_t* first = tile.pixels.get();
        bool one_value = std::memcmp(first, first + 1, size_t(tw - 1)) == 0;
        for (int y = 1; y < th && one_value; ++y)
            one_value = std::memcmp(first + size_t(y) * tile_side, first, size_t(tw)) == 0;
        if (one_value) {
            tile.value = first[0];
            tile.pixels.reset();
        }
    }
}

int64_t TiledLayer::inq_whole_tiles() const
{
    return std::count_if(tiles.begin(), tiles.end(), [](const Tile& tile) { return tile.pixels != nullptr; });
}

size_t TiledLayer::inq_bytes() const
{
    return tiles.size() * sizeof(Tile) + size_t(inq_whole_tiles()) * tile_side * tile_side;
}
