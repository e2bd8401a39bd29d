/*
 * Pairs two equally large colour sets by a weighted squared distance, in two ways. The exchange
 * search starts from the identity and swaps partners while that lowers the total; the least-total
 * search solves the assignment exactly, adding one row at a time. Both fill an n by n table of
 * costs first, so memory grows with the square of n. Both write the permutation to the caller's
 * array and return its total, and no state outlives a call.
 */
#include "operations/colour/ColourSetMatch.h"

#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace {

inline int32_t weighted_cost(int32_t red_mean, int32_t db, int32_t dg, int32_t dr)
{
    // With a red mean of 128, a blue difference of 10 alone costs (639 * 100) >> 8 = 249, and a
    // green one costs 400. The largest 8-bit product, 767 * 255 * 255, fits 32 bits.
    return (((767 - red_mean) * db * db) >> 8) + (((red_mean + 512) * dr * dr) >> 8) + 4 * dg * dg;
}

// The exchange passes over the table of every pair's distance. Besides the
// table by rows (a[i] against every b[k]) it keeps the same table by
// columns and the distance of every present pair, so that the inner loop
// reads memory in order; the exchanges are those of the plain double loop.
template <class Cost>
int64_t match_sets(const ColourSample* a, const ColourSample* b, int* perm, int n, Cost cost)
{
    if (n <= 0)
        return 0;
    const std::size_t count = static_cast<std::size_t>(n);
    std::vector<int32_t> by_row(count * count);
    std::vector<int32_t> by_column(count * count);
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t k = 0; k < count; ++k) {
            const int32_t c = cost(a[i], b[k]);
            by_row[i * count + k] = c;
            by_column[k * count + i] = c;
        }
    std::vector<int32_t> own(count);
    int64_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        perm[i] = static_cast<int>(i);
        own[i] = by_row[i * count + i];
        total += own[i];
    }
    for (;;) {
        const int64_t before = total;
        for (std::size_t i = 0; i < count; ++i) {
            const int32_t* row = &by_row[i * count];
            const int32_t* column = &by_column[static_cast<std::size_t>(perm[i]) * count];
            for (std::size_t j = 0; j < count; ++j) {
                // Partner of j with i's partner, and of i with j's.
                const int64_t x = static_cast<int64_t>(column[j]) + row[perm[j]];
                // For costs 1, 2 in the first row and 2, 100 in the second, i = 0 and j = 1 give x
                // = 2 + 2 = 4 against y = 101, so the partners are swapped and the total falls to
                // 4.
                const int64_t y = static_cast<int64_t>(own[j]) + own[i];
                // The comparison is strict, so equal costs cause no swap and the passes cannot
                // cycle. For j equal to i both sums are the same, so nothing happens.
                if (x < y) {
                    std::swap(perm[i], perm[j]);
                    own[i] = row[perm[i]];
                    // The column pointer still belongs to i's former partner, which j has just
                    // received, so this must come before the pointer moves.
                    own[j] = column[j];
                    total += x - y;
                    column = &by_column[static_cast<std::size_t>(perm[i]) * count];
                }
            }
        }
        if (total == before)
            return total;
    }
}

} // namespace

int32_t colour_set_cost8(const ColourSample& a, const ColourSample& b)
{
    return weighted_cost((a.red + b.red) / 2, a.blue - b.blue, a.green - b.green, a.red - b.red);
}

int32_t colour_set_cost16(const ColourSample& a, const ColourSample& b)
{
    // Differences under 256 vanish: 250 / 256 is 0. Two reds of 65535 give a mean of 131070 / 512
    // = 255.
    return weighted_cost((a.red + b.red) / 512, (a.blue - b.blue) / 256, (a.green - b.green) / 256,
                         (a.red - b.red) / 256);
}

int64_t match_colour_sets8(const ColourSample* a, const ColourSample* b, int* perm, int n)
{
    return match_sets(a, b, perm, n, colour_set_cost8);
}

int64_t match_colour_sets16(const ColourSample* a, const ColourSample* b, int* perm, int n)
{
    return match_sets(a, b, perm, n, colour_set_cost16);
}

int64_t match_colour_sets8_least(const ColourSample* a, const ColourSample* b, int* perm, int n)
{
    if (n <= 0)
        return 0;
    // The assignment by shortest augmenting paths with row and column
    // potentials, rows and columns counted from 1 (0 is the free start).
    const std::size_t count = static_cast<std::size_t>(n);
    std::vector<int32_t> cost(count * count);
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t k = 0; k < count; ++k)
            cost[i * count + k] = colour_set_cost8(a[i], b[k]);
    constexpr int64_t unreached = std::numeric_limits<int64_t>::max();
    std::vector<int64_t> row_potential(count + 1, 0);
    std::vector<int64_t> column_potential(count + 1, 0);
    std::vector<std::size_t> row_of(count + 1, 0);
    std::vector<std::size_t> way(count + 1, 0);
    std::vector<int64_t> least(count + 1);
    std::vector<char> used(count + 1);
    for (std::size_t i = 1; i <= count; ++i) {
        // Column 0 carries the row being placed, so the search below starts from it like from an
        // occupied column.
        row_of[0] = i;
        std::size_t column = 0;
        std::fill(least.begin(), least.end(), unreached);
        std::fill(used.begin(), used.end(), 0);
        // Each round adds the nearest unused column to the search and ends at one without a row.
        // Only i - 1 columns are occupied at this point, so a free one exists.
        do {
            used[column] = 1;
            const std::size_t row = row_of[column];
            const int32_t* costs = &cost[(row - 1) * count];
            int64_t delta = unreached;
            std::size_t next = 0;
            for (std::size_t k = 1; k <= count; ++k) {
                if (used[k])
                    continue;
                // The potentials keep this reduced cost from falling below zero for unused
                // columns, which is what makes taking the nearest column correct.
                const int64_t reduced = costs[k - 1] - row_potential[row] - column_potential[k];
                if (reduced < least[k]) {
                    least[k] = reduced;
                    way[k] = column;
                }
                if (least[k] < delta) {
                    delta = least[k];
                    next = k;
                }
            }
            for (std::size_t k = 0; k <= count; ++k) {
                if (used[k]) {
                    row_potential[row_of[k]] += delta;
                    column_potential[k] -= delta;
                } else {
                    // No subtraction touches the unreached marker: the first scan gives columns 1
                    // to n a finite value, and column 0 is already used.
                    least[k] -= delta;
                }
            }
            column = next;
        } while (row_of[column] != 0);
        // Walks back along the path, giving each column the row of its predecessor. The last step
        // hands column 1 or later the new row from column 0, so earlier rows stay paired.
        do {
            const std::size_t previous = way[column];
            row_of[column] = row_of[previous];
            column = previous;
        } while (column != 0);
    }
    int64_t total = 0;
    for (std::size_t k = 1; k <= count; ++k) {
        const std::size_t row = row_of[k] - 1;
        perm[row] = static_cast<int>(k - 1);
        // The total is summed from the plain costs, not the potentials.
        total += cost[row * count + k - 1];
    }
    return total;
}
