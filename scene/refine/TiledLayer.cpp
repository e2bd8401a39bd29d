#include "scene/refine/TiledLayer.h"

#include <algorithm>
#include <cstring>

TiledLayer::TiledLayer(int width, int height, uint8_t value)
    : width(std::max(width, 0)), height(std::max(height, 0)), across((this->width + tile_side - 1) >> tile_shift),
      down((this->height + tile_side - 1) >> tile_shift), tiles(size_t(across) * size_t(down))
{
    for (Tile& tile : tiles)
        tile.value = value;
}

uint8_t TiledLayer::inq_value(int x, int y) const
{
    const Tile& tile = tiles[size_t(y >> tile_shift) * size_t(across) + size_t(x >> tile_shift)];
    if (!tile.pixels)
        return tile.value;
    return tile.pixels[size_t(y & (tile_side - 1)) * tile_side + size_t(x & (tile_side - 1))];
}

void TiledLayer::read_row(int y, int x0, int x1, uint8_t* row) const
{
    copy_row(y, x0, x1, row + x0);
}

void TiledLayer::copy_row(int y, int x0, int x1, uint8_t* out) const
{
    if (x1 <= x0)
        return;
    const Tile* line = tiles.data() + size_t(y >> tile_shift) * size_t(across);
    const size_t in_tile = size_t(y & (tile_side - 1)) * tile_side;
    for (int tx = x0 >> tile_shift; tx <= (x1 - 1) >> tile_shift; ++tx) {
        const int a = std::max(x0, tx << tile_shift), b = std::min(x1, (tx + 1) << tile_shift);
        const Tile& tile = line[tx];
        if (tile.pixels)
            std::memcpy(out + (a - x0), tile.pixels.get() + in_tile + size_t(a - (tx << tile_shift)), size_t(b - a));
        else
            std::memset(out + (a - x0), tile.value, size_t(b - a));
    }
}

void TiledLayer::read_tiles(int ty, int tx0, int tx1, uint8_t* rows, size_t stride) const
{
    if (tx1 <= tx0)
        return;
    const int y0 = ty << tile_shift, y1 = std::min(height, y0 + tile_side);
    const int x0 = tx0 << tile_shift, x1 = std::min(width, tx1 << tile_shift);
    for (int y = y0; y < y1; ++y)
        copy_row(y, x0, x1, rows + size_t(y - y0) * stride);
}

void TiledLayer::write_tiles(int ty, int tx0, int tx1, const uint8_t* rows, size_t stride)
{
    const int th = std::min(height - (ty << tile_shift), tile_side);
    for (int tx = tx0; tx < tx1; ++tx) {
        const size_t x0 = size_t(tx - tx0) << tile_shift;
        const int tw = std::min(width - (tx << tile_shift), tile_side);
        // One value: the first row's bytes each equal to the next, and every
        // other row equal to the first.
        const uint8_t* first = rows + x0;
        bool one_value = std::memcmp(first, first + 1, size_t(tw - 1)) == 0;
        for (int y = 1; y < th && one_value; ++y)
            one_value = std::memcmp(rows + size_t(y) * stride + x0, first, size_t(tw)) == 0;
        Tile& tile = tiles[size_t(ty) * size_t(across) + size_t(tx)];
        if (one_value) {
            tile.pixels.reset();
            tile.value = first[0];
            continue;
        }
        if (!tile.pixels)
            tile.pixels = std::make_unique<uint8_t[]>(size_t(tile_side) * tile_side);
        for (int y = 0; y < th; ++y)
            std::memcpy(tile.pixels.get() + size_t(y) * tile_side, rows + size_t(y) * stride + x0, size_t(tw));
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
