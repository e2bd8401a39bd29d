// TiledLayer: a full-size 8-bit layer kept in tiles of 32 x 32 pixels, a
// tile whose pixels all hold one value kept as that value alone. The
// segmentation's refined layers (class and alpha per photo pixel) are one
// class at full weight over most of a photo: kept this way they take a few
// megabytes where whole maps would take four bytes per photo pixel.
//
// Readers take rows: a row is put together from its tiles into the caller's
// buffer (a RowReader keeps one), so that their loops stay loops over
// contiguous rows. Writers put rows back and then compact the tile rows they
// wrote. Different tile rows may be read, written and compacted from
// different threads at once; the layer's size never changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class TiledLayer {
public:
    static constexpr int tile_shift = 5;
    static constexpr int tile_side = 1 << tile_shift;

    // Every pixel holds value. Sides of 0 make an empty layer.
    TiledLayer(int width, int height, uint8_t value);
    TiledLayer(const TiledLayer&) = delete;
    TiledLayer& operator=(const TiledLayer&) = delete;

    int inq_width() const { return width; }
    int inq_height() const { return height; }
    // Tiles across and down; the last of each may be cut by the layer's edge.
    int inq_tiles_across() const { return across; }
    int inq_tiles_down() const { return down; }

    uint8_t inq_value(int x, int y) const;
    // Columns x0 .. x1 - 1 of row y into row[0] .. row[x1 - x0 - 1]; the
    // caller keeps 0 <= x0 <= x1 <= width.
    void read_row(int y, int x0, int x1, uint8_t* row) const;
    // Columns x0 .. x1 - 1 of row y from row[0] .. row[x1 - x0 - 1]. A tile
    // of one value that the row leaves as it was stays that value; any
    // other the row touches is kept whole until compact finds it one value
    // again.
    void write_row(int y, int x0, int x1, const uint8_t* row);
    // Keeps every whole tile of tile row ty, tiles tx0 .. tx1 - 1, whose
    // pixels are all one value as that value.
    void compact(int ty, int tx0, int tx1);

    // The tiles kept whole, and the bytes the layer holds with them.
    int64_t inq_whole_tiles() const;
    size_t inq_bytes() const;

    // Rows of a layer through a buffer that lasts as long as the reader.
    class RowReader {
    public:
        explicit RowReader(const TiledLayer& layer) : layer(layer), buffer(size_t(layer.width)) {}
        // Columns x0 .. x1 - 1 of row y, read at [x0] .. [x1 - 1] of the
        // pointer returned; valid until the next call.
        const uint8_t* row(int y, int x0, int x1)
        {
            layer.read_row(y, x0, x1, buffer.data() + x0);
            return buffer.data();
        }

    private:
        const TiledLayer& layer;
        std::vector<uint8_t> buffer;
    };

private:
    struct Tile {
        // Row by row, tile_side bytes apart; null for a tile of one value.
        std::unique_ptr<uint8_t[]> pixels;
        uint8_t value = 0;
    };

    int width = 0;
    int height = 0;
    int across = 0;
    int down = 0;
    std::vector<Tile> tiles;
};
