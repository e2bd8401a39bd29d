#include "scene/refine/TiledLayer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A layer's worth of pixels as one plain array, row by row, stride bytes
// apart, to write a layer from and to check it against.
struct Plain {
    int width, height;
    size_t stride;
    std::vector<uint8_t> pixels;

    Plain(int width, int height, size_t stride, uint8_t fill)
        : width(width), height(height), stride(stride), pixels(stride * size_t(height), fill)
    {
    }
    uint8_t& at(int x, int y) { return pixels[size_t(y) * stride + size_t(x)]; }
    // Every tile row of the layer from these pixels.
    void write_to(TiledLayer& layer) const
    {
        for (int ty = 0; ty < layer.inq_tiles_down(); ++ty)
            layer.write_tiles(ty, 0, layer.inq_tiles_across(),
                              pixels.data() + size_t(ty) * TiledLayer::tile_side * stride, stride);
    }
};

// Every row of the layer, whole and over spans that start and end inside
// tiles and across their edges, by read_row, the row reader and
// inq_value, against the plain pixels.
void expect_rows(const TiledLayer& layer, Plain& want)
{
    TiledLayer::RowReader reader(layer);
    std::vector<uint8_t> row(size_t(want.width), 0);
    const int w = want.width;
    const int spans[][2] = {{0, w}, {w / 3, w - w / 4}, {std::min(31, w), std::min(33, w)}, {w - 1, w}, {w / 2, w / 2}};
    for (int y = 0; y < want.height; ++y) {
        for (const auto& span : spans) {
            std::fill(row.begin(), row.end(), uint8_t(0xAA));
            layer.read_row(y, span[0], span[1], row.data());
            const uint8_t* read = reader.row(y, span[0], span[1]);
            for (int x = span[0]; x < span[1]; ++x) {
                ASSERT_EQ(row[size_t(x)], want.at(x, y)) << x << "," << y << " span " << span[0] << ".." << span[1];
                ASSERT_EQ(read[x], want.at(x, y)) << x << "," << y << " span " << span[0] << ".." << span[1];
            }
            // Columns outside the span are left alone.
            for (int x = 0; x < span[0]; ++x)
                ASSERT_EQ(row[size_t(x)], 0xAA) << x << "," << y;
        }
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(layer.inq_value(x, y), want.at(x, y)) << x << "," << y;
    }
    // Whole tile rows, over every tile and from the second one on, into
    // rows a little wider than the tiles.
    for (int ty = 0; ty < layer.inq_tiles_down(); ++ty)
        for (int tx0 : {0, 1}) {
            const int across = layer.inq_tiles_across();
            if (tx0 >= across)
                continue;
            const int x0 = tx0 * 32;
            const size_t stride = size_t(w - x0) + 3;
            std::vector<uint8_t> rows(stride * 32, 0xAA);
            layer.read_tiles(ty, tx0, across, rows.data(), stride);
            for (int y = ty * 32; y < std::min(want.height, ty * 32 + 32); ++y)
                for (int x = x0; x < w; ++x)
                    ASSERT_EQ(rows[size_t(y - ty * 32) * stride + size_t(x - x0)], want.at(x, y))
                        << x << "," << y << " from tile " << tx0;
        }
}

}  // namespace

TEST(TiledLayer, ANewLayerIsOneValueInEveryTile)
{
    TiledLayer layer(70, 33, 200);
    EXPECT_EQ(layer.inq_tiles_across(), 3);
    EXPECT_EQ(layer.inq_tiles_down(), 2);
    EXPECT_EQ(layer.inq_whole_tiles(), 0);
    Plain want(70, 33, 70, 200);
    expect_rows(layer, want);
}

TEST(TiledLayer, RowsComeBackAsWrittenAndOnlyMixedTilesAreKeptWhole)
{
    // Tiles whose (tx + ty) is even hold one value of their own; the others
    // hold that value but for one pixel, placed inside the part of the tile
    // the layer has (edge tiles cut by odd sides too). The rows stand 7
    // bytes further apart than the layer is wide, and the padding and the
    // rows past the bottom edge hold another value: none of it may count.
    struct Case {
        int width, height;
        int64_t whole;
    };
    for (const Case& c : {Case{64, 64, 2}, Case{70, 40, 3}, Case{33, 95, 3}, Case{1, 1, 0}, Case{31, 33, 1},
                          Case{100, 1, 2}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        TiledLayer layer(c.width, c.height, 0);
        const int rows = layer.inq_tiles_down() * TiledLayer::tile_side;
        Plain want(c.width, rows, size_t(c.width) + 7, 0xEE);
        want.height = c.height;
        for (int ty = 0; ty < layer.inq_tiles_down(); ++ty)
            for (int tx = 0; tx < layer.inq_tiles_across(); ++tx) {
                const int x0 = tx * 32, y0 = ty * 32;
                const int x1 = std::min(c.width, x0 + 32), y1 = std::min(c.height, y0 + 32);
                const uint8_t value = uint8_t(10 + tx * 3 + ty);
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x)
                        want.at(x, y) = value;
                if ((tx + ty) % 2 == 1)
                    want.at((x0 + x1) / 2, (y0 + y1) / 2) = 1;
            }
        want.write_to(layer);
        EXPECT_EQ(layer.inq_whole_tiles(), c.whole);
        EXPECT_EQ(layer.inq_bytes(), TiledLayer(c.width, c.height, 0).inq_bytes() + size_t(c.whole) * 1024);
        expect_rows(layer, want);
    }
}

TEST(TiledLayer, ATileTurnsWholeWhenMixedAndBackToOneValue)
{
    TiledLayer layer(80, 40, 5);
    const size_t empty_bytes = layer.inq_bytes();
    Plain want(80, 40, 80, 5);

    // Only tile 1 of the top tile row is written, from rows that start at
    // its first column: the buffer's other columns hold another value that
    // the layer must not take.
    Plain buffer(80, 32, 80, 99);
    for (int y = 0; y < 32; ++y)
        for (int x = 32; x < 64; ++x)
            buffer.at(x, y) = 5;
    buffer.at(40, 3) = 6;
    layer.write_tiles(0, 1, 2, buffer.pixels.data() + 32, buffer.stride);
    want.at(40, 3) = 6;
    EXPECT_EQ(layer.inq_whole_tiles(), 1);
    EXPECT_EQ(layer.inq_bytes(), empty_bytes + 1024);
    expect_rows(layer, want);

    // Written again with another pixel changed, it stays whole.
    buffer.at(33, 31) = 7;
    layer.write_tiles(0, 1, 2, buffer.pixels.data() + 32, buffer.stride);
    want.at(33, 31) = 7;
    EXPECT_EQ(layer.inq_whole_tiles(), 1);
    expect_rows(layer, want);

    // All one value again, another than before: it is kept as that value.
    for (int y = 0; y < 32; ++y)
        for (int x = 32; x < 64; ++x)
            buffer.at(x, y) = want.at(x, y) = 8;
    layer.write_tiles(0, 1, 2, buffer.pixels.data() + 32, buffer.stride);
    EXPECT_EQ(layer.inq_whole_tiles(), 0);
    EXPECT_EQ(layer.inq_bytes(), empty_bytes);
    expect_rows(layer, want);

    // The cut bottom tile row: eight rows, the last tile sixteen wide.
    Plain bottom(80, 8, 80, 5);
    bottom.at(79, 7) = 0;
    layer.write_tiles(1, 2, 3, bottom.pixels.data() + 64, bottom.stride);
    want.at(79, 39) = 0;
    EXPECT_EQ(layer.inq_whole_tiles(), 1);
    expect_rows(layer, want);
}
