// The pairing of two colour sets: the red-mean weighted distance at both
// scales, and the exchange passes (checked against the plain double loop
// they stand for, and for being a local optimum).
#include "operations/colour/ColourSetMatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace {

using Cost = int32_t (*)(const ColourSample&, const ColourSample&);
using Match = int64_t (*)(const ColourSample*, const ColourSample*, int*, int);

// Draws each channel from 0 to top, both ends included. The generator is passed by reference, so
// successive calls go on in its sequence and give different sets; braces fix the order of the
// three draws.
std::vector<ColourSample> random_colours(std::mt19937& rng, int n, int top)
{
    std::uniform_int_distribution<int> value(0, top);
    std::vector<ColourSample> v(static_cast<size_t>(n));
    for (ColourSample& c : v)
        c = ColourSample{value(rng), value(rng), value(rng)};
    return v;
}

// The passes as the rule states them: every i, within it every j, over the
// full table.
int64_t reference_match(const std::vector<ColourSample>& a, const std::vector<ColourSample>& b, std::vector<int>& perm,
                        Cost cost)
{
    // Both sets must have the same size, as the table is read as a square. Row i holds the costs
    // of a[i] against each colour of b.
    const int n = static_cast<int>(a.size());
    std::vector<std::vector<int32_t>> table(a.size(), std::vector<int32_t>(b.size()));
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k)
            table[i][k] = cost(a[i], b[k]);
    perm.resize(a.size());
    std::iota(perm.begin(), perm.end(), 0);
    int64_t total = 0;
    for (int i = 0; i < n; ++i)
        total += table[i][i];
    for (;;) {
        const int64_t before = total;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                // x is the cost of the two pairs after an exchange and y the cost now. Only a
                // strictly smaller x leads to a swap, so ties keep their order and j equal to i
                // does nothing. The total falls with each swap and can't go below 0, so the passes
                // come to an end.
                const int64_t x = int64_t(table[j][perm[i]]) + table[i][perm[j]];
                const int64_t y = int64_t(table[j][perm[j]]) + table[i][perm[i]];
                if (x < y) {
                    std::swap(perm[i], perm[j]);
                    total += x - y;
                }
            }
        // A whole pass without a swap leaves the total as it was, and no single exchange can then
        // lower it.
        if (total == before)
            return total;
    }
}

// Keeps a cost function together with the matcher that uses it and the highest channel value of
// its depth, so one test body serves both scales.
struct Scale {
    const char* name;
    Cost cost;
    Match match;
    int top;
};

const Scale scales[] = {{"8-bit", colour_set_cost8, match_colour_sets8, 255},
                        {"16-bit", colour_set_cost16, match_colour_sets16, 65535}};

} // namespace

TEST(ColourSetMatchTest, DistancesOfPrimariesAndTheSixteenBitScale)
{
    const ColourSample black{0, 0, 0};
    // The channels stand as blue, green, red. For pure red the mean is 255 / 2 = 127, and (512 +
    // 127) * 65025 >> 8 gives 162308.
    EXPECT_EQ(colour_set_cost8(black, ColourSample{0, 0, 255}), 162308);
    // For pure blue the red mean is 0, so the weight is 767: 767 * 65025 >> 8 = 194820. Green
    // below has the fixed weight 4.
    EXPECT_EQ(colour_set_cost8(black, ColourSample{255, 0, 0}), 194820);
    EXPECT_EQ(colour_set_cost8(black, ColourSample{0, 255, 0}), 4 * 65025);
    // Symmetric in its arguments.
    EXPECT_EQ(colour_set_cost8(ColourSample{10, 200, 30}, ColourSample{90, 20, 250}),
              colour_set_cost8(ColourSample{90, 20, 250}, ColourSample{10, 200, 30}));
    // 16 bits: each difference / 256 and the red mean / 512.
    EXPECT_EQ(colour_set_cost16(black, ColourSample{0, 0, 65535}), 162308);
    // Full scale comes down to 65535 / 256 = 255, which is why the 16-bit primaries cost the same
    // as the 8-bit ones.
    EXPECT_EQ(colour_set_cost16(black, ColourSample{65535, 0, 0}), 194820);
    // Differences below 256 vanish, also negative ones (towards zero).
    EXPECT_EQ(colour_set_cost16(ColourSample{255, 255, 255}, black), 0);
    // Integer division takes -255 / 256 to 0. An arithmetic shift by 8 would give -1 and so a cost
    // above 0, which makes the two forms not interchangeable here.
    EXPECT_EQ(colour_set_cost16(black, ColourSample{255, 255, 255}), 0);
    // 511 / 256 is 1, and green weighs 4, so the cost is 4 * 1 * 1. Swapping the arguments gives
    // -1, whose square is the same.
    EXPECT_EQ(colour_set_cost16(black, ColourSample{0, 511, 0}), 4);
    EXPECT_EQ(colour_set_cost16(ColourSample{0, 511, 0}, black), 4);
    // The red mean: (600 + 400) / 512 = 1 while the 8-bit mean of the high
    // bytes would be (2 + 1) / 2 = 1 too; 1000 / 512 and a red difference
    // of 200 / 256 = 0 leave only blue: (767 - 1) x 4 x 4 >> 8.
    EXPECT_EQ(colour_set_cost16(ColourSample{1024, 0, 600}, ColourSample{0, 0, 400}), (766 * 16) >> 8);
}

TEST(ColourSetMatchTest, IdenticalSetsOneColourAndASwappedPair)
{
    std::mt19937 rng(5);
    for (const Scale& s : scales) {
        SCOPED_TRACE(s.name);
        const std::vector<ColourSample> a = random_colours(rng, 40, s.top);
        // Filled with -1 so that an entry the matcher fails to write can't pass for an index.
        std::vector<int> perm(a.size(), -1);
        // Matching a set with itself starts at cost 0, and with no exchange strictly better the
        // order stays 0 to 39, even if a colour occurs twice.
        EXPECT_EQ(s.match(a.data(), a.data(), perm.data(), 40), 0);
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(perm[i], i);

        const ColourSample one_a{s.top, 0, 3}, one_b{0, s.top / 2, s.top};
        int p = -1;
        EXPECT_EQ(s.match(&one_a, &one_b, &p, 1), s.cost(one_a, one_b));
        EXPECT_EQ(p, 0);

        // The second set is the first in reverse, so the starting pairing is the worst of the two
        // and one exchange brings the cost to 0. Entry i of the result is the index in the second
        // set that belongs to colour i of the first.
        const ColourSample x[2] = {{s.top, 0, 0}, {0, 0, s.top}};
        const ColourSample y[2] = {x[1], x[0]};
        int pair[2] = {-1, -1};
        EXPECT_EQ(s.match(x, y, pair, 2), 0);
        EXPECT_EQ(pair[0], 1);
        EXPECT_EQ(pair[1], 0);

        // A count of 0 is allowed and costs nothing.
        EXPECT_EQ(s.match(x, y, pair, 0), 0);
    }
}

TEST(ColourSetMatchTest, RandomSetsFollowThePassesAndNoExchangeHelps)
{
    std::mt19937 rng(11);
    for (const Scale& s : scales) {
        for (int trial = 0; trial < 200; ++trial) {
            // The sizes are 2 to 8, and every tenth trial adds 60: trial 10 gives 2 + 3 + 60 = 65.
            // Small sets reach the short cases, large ones need many exchanges.
            const int n = 2 + trial % 7 + (trial % 10 == 0 ? 60 : 0);
            SCOPED_TRACE(std::string(s.name) + " n " + std::to_string(n) + " trial " + std::to_string(trial));
            const std::vector<ColourSample> a = random_colours(rng, n, s.top);
            const std::vector<ColourSample> b = random_colours(rng, n, s.top);
            std::vector<int> perm(static_cast<size_t>(n), -1);
            const int64_t total = s.match(a.data(), b.data(), perm.data(), n);

            std::vector<int> expected;
            // The order of the passes is part of what is tested. Another order could end in a
            // different local optimum, so the permutation is compared as well as the total.
            EXPECT_EQ(total, reference_match(a, b, expected, s.cost));
            EXPECT_EQ(perm, expected);

            // Sorted, a true permutation reads 0 to n - 1. The check in the loop is an ASSERT
            // because the sums below use these entries as indices into b.
            std::vector<int> sorted = perm;
            std::sort(sorted.begin(), sorted.end());
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(sorted[i], i);
            // Adds up the cost from the finished pairing, since a total kept up to date swap by
            // swap could drift away from the permutation returned with it.
            int64_t sum = 0;
            int64_t identity = 0;
            for (int i = 0; i < n; ++i) {
                sum += s.cost(a[i], b[perm[i]]);
                identity += s.cost(a[i], b[i]);
            }
            EXPECT_EQ(total, sum);
            EXPECT_LE(total, identity);
            // Tries each exchange of two partners and expects no gain. Starting j at i + 1 is
            // enough, as exchanging i with j is the same as exchanging j with i.
            for (int i = 0; i < n; ++i)
                for (int j = i + 1; j < n; ++j)
                    EXPECT_GE(int64_t(s.cost(a[i], b[perm[j]])) + s.cost(a[j], b[perm[i]]),
                              int64_t(s.cost(a[i], b[perm[i]])) + s.cost(a[j], b[perm[j]]))
                        << i << " " << j;
        }
    }
}

// The least total pairing: the least over every permutation of small sets,
// never worse than the exchange passes on larger ones, and a full pairing.
TEST(ColourSetMatchTest, LeastPairingIsTheLeastOverEveryPairing)
{
    std::mt19937 rng(7);
    // The reference tries all n! pairings, which limits n: 7 colours already take 5040 of them per
    // round.
    for (int n = 1; n <= 7; ++n)
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(testing::Message() << n << " colours, round " << round);
            const std::vector<ColourSample> a = random_colours(rng, n, 255);
            const std::vector<ColourSample> b = random_colours(rng, n, 255);
            std::vector<int> order(static_cast<size_t>(n));
            // std::next_permutation returns false after the last order in sorted sequence, so the
            // start has to be the sorted one or some pairings would be left out.
            std::iota(order.begin(), order.end(), 0);
            int64_t least = std::numeric_limits<int64_t>::max();
            do {
                int64_t total = 0;
                for (int i = 0; i < n; ++i)
                    total += colour_set_cost8(a[i], b[order[i]]);
                least = std::min(least, total);
            } while (std::next_permutation(order.begin(), order.end()));
            std::vector<int> perm(static_cast<size_t>(n), -1);
            EXPECT_EQ(match_colour_sets8_least(a.data(), b.data(), perm.data(), n), least);
            // The returned total could be right while the written pairing is not, so the pairing
            // is costed on its own.
            int64_t paired = 0;
            for (int i = 0; i < n; ++i)
                paired += colour_set_cost8(a[i], b[perm[i]]);
            EXPECT_EQ(paired, least);
            std::vector<int> sorted = perm;
            std::sort(sorted.begin(), sorted.end());
            for (int i = 0; i < n; ++i)
                EXPECT_EQ(sorted[i], i);
        }
    // Trying all pairings is out of reach at these sizes, so the exchange passes serve as an upper
    // bound: they may stop at a local optimum, which the least pairing must equal or beat.
    for (const int n : {64, 128}) {
        SCOPED_TRACE(n);
        const std::vector<ColourSample> a = random_colours(rng, n, 255);
        const std::vector<ColourSample> b = random_colours(rng, n, 255);
        std::vector<int> passes(static_cast<size_t>(n)), least(static_cast<size_t>(n));
        const int64_t by_passes = match_colour_sets8(a.data(), b.data(), passes.data(), n);
        const int64_t by_least = match_colour_sets8_least(a.data(), b.data(), least.data(), n);
        EXPECT_LE(by_least, by_passes);
        std::vector<int> sorted = least;
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(sorted[i], i);
    }
    // Nothing to pair: nothing is written.
    EXPECT_EQ(match_colour_sets8_least(nullptr, nullptr, nullptr, 0), 0);
}
