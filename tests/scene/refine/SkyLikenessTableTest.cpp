// The committed sky-likeness table: its share of sky-like, not sky-like and
// unknown colours and the rows fixed by hand.
#include "scene/refine/SkyLikenessTable.h"

#include <gtest/gtest.h>

#include <vector>

// Counts every cell by its side of 127, the value for an unknown colour, then compares six rows
// value by value.
TEST(SkyLikenessTable, HoldsTheFixedRowsAndTheSharesOfEachKind)
{
    int above = 0, below = 0, unknown = 0;
    for (int cell = 0; cell < 4096; ++cell) {
        above += sky_likeness_table[cell] > 127;
        below += sky_likeness_table[cell] < 127;
        unknown += sky_likeness_table[cell] == 127;
    }
    // The three counts add up to 4096, so a cell that crosses or reaches 127 changes two of them;
    // a change that stays on one side shows only in the rows below.
    EXPECT_EQ(above, 836);
    EXPECT_EQ(below, 832);
    EXPECT_EQ(unknown, 2428);

    struct Row {
        int blue, green;
        // Indexed by red from 0 to 15 without a bounds check, so each row needs sixteen values.
        std::vector<int> values;
    };
    const Row rows[] = {
        {0, 0, {0, 0, 4, 21, 63, 102, 102, 127, 127, 127, 127, 127, 127, 127, 127, 127}},
        {8, 4, {249, 244, 246, 241, 223, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127}},
        {12, 8, {248, 236, 234, 252, 253, 253, 252, 240, 198, 198, 170, 127, 127, 127, 127, 127}},
        {15, 12, {127, 127, 127, 127, 223, 242, 248, 247, 252, 252, 250, 240, 170, 127, 127, 127}},
        {15, 15, {127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 218, 245, 247, 243, 247, 241}},
        {4, 4, {102, 80, 81, 32, 26, 24, 71, 75, 56, 85, 102, 127, 127, 127, 127, 127}},
    };
    // Blue is the highest digit of the index and red the lowest: blue 8, green 4, red 2 is cell
    // 2114, expected 246.
    for (const Row& row : rows)
        for (int red = 0; red < 16; ++red)
            EXPECT_EQ(sky_likeness_table[row.blue * 256 + row.green * 16 + red], row.values[size_t(red)])
                << "blue " << row.blue << " green " << row.green << " red " << red;
}

TEST(SkyLikenessTable, ClearBlueSkyIsSkyLikeAndDarkFoliageIsNot)
{
    // From the photos: a pale blue sky and a dark green leaf colour.
    EXPECT_GT(sky_likeness_table[14 * 256 + 11 * 16 + 9], 127);
    EXPECT_LT(sky_likeness_table[2 * 256 + 4 * 16 + 2], 127);
}
