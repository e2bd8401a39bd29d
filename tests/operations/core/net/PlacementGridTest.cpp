// The sparse placement grid: cells read back what was put there, and runs
// of taken cells are skipped as a whole and split again when a cell is freed.
#include "operations/core/net/PlacementGrid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The grid stores pointers and never follows them.
PixelMapOperation* op(int n)
{
    return reinterpret_cast<PixelMapOperation*>(static_cast<uintptr_t>(n) * 16);
}

TEST(PlacementGridTest, FirstFreeCellSkipsRunsAndFindsTheGapsThatFreedCellsLeave)
{
    struct Step {
        int x;
        bool take;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::pair<int, int>> first_free;  // from x -> first free
    };
    const Case cases[] = {
        {"empty row", {}, {{0, 0}, {5, 5}}},
        {"one run", {{0, true}, {1, true}, {2, true}}, {{0, 3}, {1, 3}, {3, 3}, {4, 4}}},
        {"runs joined by the cell between them",
         {{0, true}, {1, true}, {3, true}, {4, true}, {2, true}},
         {{0, 5}, {2, 5}}},
        {"taken out of order", {{4, true}, {2, true}, {3, true}}, {{0, 0}, {2, 5}, {3, 5}}},
        {"run split in the middle", {{0, true}, {1, true}, {2, true}, {3, true}, {1, false}},
         {{0, 1}, {1, 1}, {2, 4}}},
        {"run cut at both ends", {{0, true}, {1, true}, {2, true}, {0, false}, {2, false}},
         {{0, 0}, {1, 2}, {2, 2}}},
        {"freeing a free cell changes nothing", {{0, true}, {5, false}}, {{0, 1}}},
        {"taking a taken cell again", {{0, true}, {0, true}, {0, false}}, {{0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlacementGrid grid;
        for (const Step& step : c.steps)
            grid.set(2, step.x, step.take ? op(step.x + 1) : nullptr);
        for (const auto& probe : c.first_free)
            EXPECT_EQ(grid.first_free(2, probe.first), probe.second) << "from " << probe.first;
        // What a cell reads agrees with the search.
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(grid.at(2, x) == nullptr, grid.first_free(2, x) == x) << "cell " << x;
    }
}

TEST(PlacementGridTest, RowsAndCellsReadAsTheOldDenseGridDid)
{
    PlacementGrid grid;
    grid.set(3, 9, op(1));
    grid.extend(1, 4);
    ASSERT_EQ(grid.size(), 4);
    EXPECT_EQ(grid[3].size(), 10);
    EXPECT_EQ(grid[1].size(), 4);
    EXPECT_TRUE(grid[0].isEmpty());
    EXPECT_EQ(grid[3][9], op(1));
    EXPECT_EQ(grid[3][8], nullptr);
    EXPECT_EQ(grid.at(7, 0), nullptr);  // beyond the grid
    // A freed cell leaves the row's length alone: rows only grow.
    grid.set(3, 9, nullptr);
    EXPECT_EQ(grid[3].size(), 10);
    EXPECT_EQ(grid[3][9], nullptr);

    grid.set(0, 0, op(2));
    grid.set(2, 5, op(2));
    grid.set(2, 6, op(3));
    EXPECT_TRUE(grid.remove(op(2)));
    EXPECT_FALSE(grid.remove(op(2)));
    EXPECT_EQ(grid.at(0, 0), nullptr);
    EXPECT_EQ(grid.at(2, 6), op(3));
    EXPECT_EQ(grid.first_free(2, 5), 5);
    EXPECT_EQ(grid.first_free(2, 6), 7);
}

} // namespace
