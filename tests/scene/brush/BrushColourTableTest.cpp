// The scribble brush's colour model: the histogram smoothing, the table's
// ratio (with products past 32 bits), the interpolation between cells, and
// a model learned from a two-coloured picture.
#include "scene/brush/BrushColourTable.h"

#include "tests/scene/brush/BrushTestScene.h"

#include <gtest/gtest.h>

using namespace brush_test;

namespace {

int cell(int b, int g, int r)
{
    return b * 256 + g * 16 + r;
}

}  // namespace

TEST(BrushColourTable, SmoothingIsOneSixOneOverEightWithRounding)
{
    BrushColourTable::Histogram h;
    h.fill(0);
    h[size_t(cell(8, 8, 8))] = 512;
    h[size_t(cell(0, 0, 0))] = 3;  // at a corner, clamped neighbours count twice
    BrushColourTable::smooth_histogram(h);
    // Along red (512 x 6 + 4) >> 3 = 384 at the centre and (512 + 4) >> 3 = 64
    // beside it; then green and blue the same way.
    EXPECT_EQ(h[size_t(cell(8, 8, 8))], (((384 * 6 + 4) >> 3) * 6 + 4) >> 3);
    EXPECT_EQ(h[size_t(cell(8, 8, 9))], (((64 * 6 + 4) >> 3) * 6 + 4) >> 3);
    EXPECT_EQ(h[size_t(cell(9, 9, 9))], (((64 + 4) >> 3) + 4) >> 3);
    EXPECT_EQ(h[size_t(cell(8, 8, 10))], 0u);
    // At the corner the clamped neighbour is the cell itself:
    // (3 + 18 + 0 + 4) >> 3 = 3 in every pass.
    EXPECT_EQ(h[size_t(cell(0, 0, 0))], 3u);
    // A flat histogram stays flat.
    BrushColourTable::Histogram flat;
    flat.fill(37);
    BrushColourTable::smooth_histogram(flat);
    for (uint32_t v : flat)
        ASSERT_EQ(v, 37u);
}

TEST(BrushColourTable, TableIsTheClassShareWithProductsPast32Bits)
{
    // Flat histograms survive the smoothing, so each cell is
    // (F nB + 1) x 255 / (B nF + F nB + 2).
    struct Case {
        uint32_t f, b, n_f, n_b;
    };
    const Case cases[] = {{10, 10, 1, 1}, {0, 50, 7, 9}, {50, 0, 7, 9}, {3000000, 1000, 5000, 40000}, {1, 1, 256, 256}};
    for (const Case& c : cases) {
        BrushColourTable::Histogram inside, outside;
        inside.fill(c.f);
        outside.fill(c.b);
        BrushColourTable table;
        table.build_from(inside, outside, c.n_f, c.n_b);
        const uint64_t expected =
            (uint64_t(c.f) * c.n_b + 1) * 255 / (uint64_t(c.b) * c.n_f + uint64_t(c.f) * c.n_b + 2);
        EXPECT_EQ(table.inq_cell(1234), expected) << c.f << " " << c.b;
    }
}

TEST(BrushColourTable, ProbabilityInterpolatesBetweenCellCentres)
{
    BrushColourTable table;
    table.set_cell(cell(1, 0, 0), 255);
    struct Case {
        int b, g, r, expected;
    };
    const Case cases[] = {
        {24, 8, 8, 255},   // the centre of cell (1, 0, 0)
        {32, 8, 8, 128},   // half way to cell (2, 0, 0): (255 x 8 + 8) >> 4
        {16, 8, 8, 128},   // half way back to cell (0, 0, 0)
        {24, 16, 8, 128},  // half way along green
        {24, 16, 16, 64},  // half way along green and red
        {0, 0, 0, 0},      // below the first centre: cell 0 only
        {255, 255, 255, 0},
    };
    for (const Case& c : cases) {
        const uint8_t p[4] = {uint8_t(c.b), uint8_t(c.g), uint8_t(c.r), 0};
        EXPECT_EQ(table.probability(p), c.expected) << c.b << "," << c.g << "," << c.r;
    }
    table.set_cell(cell(15, 15, 15), 200);
    const uint8_t white[4] = {255, 255, 255, 0};
    EXPECT_EQ(table.probability(white), 200);
}

TEST(BrushColourTable, ModelOfAStrokeOnTwoColours)
{
    // Left half dark green, right half light blue; the stroke runs in the
    // green, nothing is pinned yet. The background grid covers both halves,
    // so green is about two to one for the class, blue none.
    const ZGeneralPixelMap image = picture(400, 300, [](int x, int) { return x < 200 ? 0x205020u : 0xC0D0F0u; });
    ZGeneralPixelMap mask = grey(400, 300, 32);
    BrushColourTable table;
    table.build(image, mask, 100, 150, 60, 140);
    EXPECT_GT(table.probability(pixel(image, 10, 10)), 150);
    EXPECT_LT(table.probability(pixel(image, 390, 10)), 30);
    // Pixels pinned inside near the stroke count for the class, and are left
    // out of the background.
    for (int y = 0; y < 300; ++y)
        for (int x = 200; x < 400; ++x)
            mask.inq_row(y)[x] = 255;
    table.build(image, mask, 199, 150, 150, 150);
    EXPECT_GT(table.probability(pixel(image, 390, 10)), 200);
}
