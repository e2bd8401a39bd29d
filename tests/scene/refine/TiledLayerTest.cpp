#include "scene/refine/TiledLayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// A layer's worth of pixels as one plain array, row by row, to write a
// layer from and to check it against.
struct Plain {
    int width, height;
    std::vector<uint8_t> pixels;

    Plain(int width, int height, uint8_t fill) : width(width), height(height), pixels(size_t(width) * height, fill) {}
    uint8_t& at(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    const uint8_t* row(int y) const { return pixels.data() + size_t(y) * size_t(width); }
    // Every row of the layer from these pixels, every tile row compacted.
    void write_to(TiledLayer& layer) const
    {
        for (int y = 0; y < height; ++y)
            layer.write_row(y, 0, width, row(y));
        for (int ty = 0; ty < layer.inq_tiles_down(); ++ty)
            layer.compact(ty, 0, layer.inq_tiles_across());
    }
};

// Every row of the layer, whole and over spans that start and end inside
// tiles and across their edges, by read_row, the row reader and
// inq_value, against the plain pixels.
void expect_rows(const TiledLayer& layer, Plain& want)
{
    TiledLayer::RowReader reader(layer);
    const int w = want.width;
    std::vector<uint8_t> row(size_t(w) + 1);
    const int spans[][2] = {{0, w}, {w / 3, w - w / 4}, {std::min(31, w), std::min(33, w)}, {w - 1, w}, {w / 2, w / 2}};
    for (int y = 0; y < want.height; ++y) {
        for (const auto& span : spans) {
            const int n = span[1] - span[0];
            std::fill(row.begin(), row.end(), uint8_t(0xAA));
            layer.read_row(y, span[0], span[1], row.data());
            const uint8_t* read = reader.row(y, span[0], span[1]);
            for (int x = span[0]; x < span[1]; ++x) {
                ASSERT_EQ(row[size_t(x - span[0])], want.at(x, y)) << x << "," << y << " span " << span[0] << ".."
                                                                   << span[1];
                ASSERT_EQ(read[x], want.at(x, y)) << x << "," << y << " span " << span[0] << ".." << span[1];
            }
            // Nothing past the span is written.
            ASSERT_EQ(row[size_t(n)], 0xAA) << y << " span " << span[0] << ".." << span[1];
        }
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(layer.inq_value(x, y), want.at(x, y)) << x << "," << y;
    }
}

}  // namespace

TEST(TiledLayer, ANewLayerIsOneValueInEveryTile)
{
    TiledLayer layer(70, 33, 200);
    EXPECT_EQ(layer.inq_tiles_across(), 3);
    EXPECT_EQ(layer.inq_tiles_down(), 2);
    EXPECT_EQ(layer.inq_whole_tiles(), 0);
    Plain want(70, 33, 200);
    expect_rows(layer, want);
}

TEST(TiledLayer, RowsComeBackAsWrittenAndOnlyMixedTilesAreKeptWhole)
{
    // Tiles whose (tx + ty) is even hold one value of their own; the others
    // hold that value but for one pixel, placed inside the part of the tile
    // the layer has (edge tiles cut by odd sides too).
    struct Case {
        int width, height;
        int64_t whole;
    };
    for (const Case& c : {Case{64, 64, 2}, Case{70, 40, 3}, Case{33, 95, 3}, Case{1, 1, 0}, Case{31, 33, 1},
                          Case{100, 1, 2}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        TiledLayer layer(c.width, c.height, 0);
        Plain want(c.width, c.height, 0);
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
    Plain want(80, 40, 5);

    // A row that leaves a tile's value as it was keeps the tile one value.
    const std::vector<uint8_t> fives(80, 5);
    layer.write_row(3, 0, 80, fives.data());
    EXPECT_EQ(layer.inq_whole_tiles(), 0);

    // Part of a row, from inside tile 1 to inside tile 2, with one other
    // value in tile 1: only tile 1 turns whole, and stays whole through
    // compacting.
    std::vector<uint8_t> part(30, 5);
    part[40 - 35] = 6;
    layer.write_row(3, 35, 65, part.data());
    want.at(40, 3) = 6;
    EXPECT_EQ(layer.inq_whole_tiles(), 1);
    layer.compact(0, 0, 3);
    EXPECT_EQ(layer.inq_whole_tiles(), 1);
    EXPECT_EQ(layer.inq_bytes(), empty_bytes + 1024);
    expect_rows(layer, want);

    // Every row of tile 1 another value: whole until its tile row is
    // compacted, then that value alone.
    const std::vector<uint8_t> eights(32, 8);
    for (int y = 0; y < 32; ++y) {
        layer.write_row(y, 32, 64, eights.data());
        std::fill_n(&want.at(32, y), 32, uint8_t(8));
    }
    EXPECT_EQ(layer.inq_whole_tiles(), 1);
    expect_rows(layer, want);
    layer.compact(0, 1, 2);
    EXPECT_EQ(layer.inq_whole_tiles(), 0);
    EXPECT_EQ(layer.inq_bytes(), empty_bytes);
    expect_rows(layer, want);

    // The cut corner tile (sixteen wide, eight high): one pixel changed and
    // back, then compacted to the value it had.
    const uint8_t zero = 0, five = 5;
    layer.write_row(39, 79, 80, &zero);
    EXPECT_EQ(layer.inq_whole_tiles(), 1);
    EXPECT_EQ(layer.inq_value(79, 39), 0);
    layer.write_row(39, 79, 80, &five);
    layer.compact(1, 2, 3);
    EXPECT_EQ(layer.inq_whole_tiles(), 0);
    expect_rows(layer, want);
}
