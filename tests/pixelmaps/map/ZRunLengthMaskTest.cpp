// ZRunLengthMask: the worked cases of each operation, then every operation
// against a per-position boolean reference on random masks (with stray zero
// runs and runs split at 32767), the spreading of packed values, and the
// binary form with damaged input.
#include "pixelmaps/map/ZRunLengthMask.h"

#include "foundation/streams/ZData.h"
#include "foundation/math/ZIntArray.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/math/ZShortMatrixMN.h"
#include "foundation/streams/ZWMemory.h"
#include "tests/foundation/support/RecordingErrorOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using Runs = std::vector<int>;
using Bits = std::vector<bool>;

// Runs alternate in kind by index: even indices hold outside positions, odd ones inside. They are
// stored exactly as given, with no tidying, so a test can start from stray zero runs. Each value
// is narrowed to 16 bits and must therefore be at most 32767.
ZRunLengthMask mask_of(const Runs& runs)
{
    ZRunLengthMask m;
    m.resize(static_cast<int>(runs.size()));
    for (size_t i = 0; i < runs.size(); ++i)
        m[static_cast<int>(i)] = static_cast<int16_t>(runs[i]);
    return m;
}

// Gives the raw runs for comparison. Two masks that cover the same positions can still differ
// here, because zero runs and splits are kept, whereas bits_of hides them.
Runs runs_of(const ZShortVector& m)
{
    Runs r;
    for (int i = 0; i < m.inq_count(); ++i)
        r.push_back(m[i]);
    return r;
}

// Expands the runs to one bool per position, taking the kind from the parity of the index: {2, 3,
// 1} becomes two false, three true, one false. A zero run adds nothing, yet still flips the kind
// of the run after it.
Bits bits_of(const ZRunLengthMask& m)
{
    Bits b;
    for (int i = 0; i < m.inq_count(); ++i)
        b.insert(b.end(), static_cast<size_t>(m[i]), (i & 1) == 1);
    return b;
}

// The mask of a bit sequence, with runs split at random places by zero runs
// of the other kind (which change nothing) and at 32767, and now and then a
// zero run at the end, so operations see untidy input.
ZRunLengthMask untidy_mask_of(const Bits& bits, std::mt19937& gen)
{
    Runs runs;
    // Index 0 is an outside run, so a sequence that starts inside pushes a run of 0 first: the
    // bits 1, 1, 0 give {0, 2, 1}.
    bool inside = false;
    int current = 0;
    // Short masks are split often; long ones rarely enough that runs reach
    // their limit.
    std::uniform_int_distribution<int> split(0, bits.size() > 5000 ? 300000 : 30);
    std::uniform_int_distribution<int> coin(0, 9);
    for (const bool b : bits) {
        if (b != inside) {
            runs.push_back(current);
            inside = b;
            current = 0;
        } else if (current == ZRunLengthMask::max_run || (current > 0 && split(gen) == 0)) {
            // The zero run takes up the index of the other kind, so the run that follows has the
            // same parity and kind as the one just closed. Seven outside positions may come out as
            // {3, 0, 4}.
            runs.push_back(current);
            runs.push_back(0);
            current = 0;
        }
        ++current;
    }
    // The open run is pushed even when there were no bits, so an empty sequence gives {0} and not
    // a mask without runs.
    runs.push_back(current);
    if (coin(gen) == 0)
        runs.push_back(0);
    return mask_of(runs);
}

// Random bits in stretches of random length; `long_runs` adds stretches
// longer than one run can hold.
Bits random_bits(std::mt19937& gen, int n, bool long_runs)
{
    Bits bits;
    std::uniform_int_distribution<int> short_len(1, 12);
    std::uniform_int_distribution<int> long_len(30000, 70000);
    std::uniform_int_distribution<int> coin(0, 7);
    bool inside = coin(gen) < 4;
    while (static_cast<int>(bits.size()) < n) {
        // With long_runs the first stretch is always a long one.
        const int len = long_runs && (bits.empty() || coin(gen) == 0) ? long_len(gen) : short_len(gen);
        // The last stretch is cut to what is left, so the result has exactly n positions; n = 0
        // gives an empty sequence.
        bits.insert(bits.end(), static_cast<size_t>(std::min(len, n - static_cast<int>(bits.size()))), inside);
        inside = !inside;
    }
    return bits;
}

// What every builder promises: runs in range, and zero runs only at the
// ends or between two runs too long to merge.
void expect_compacted(const ZRunLengthMask& m)
{
    // The ASSERT macros return from this helper only, so after a failure here the calling test
    // carries on with its next statement.
    const Runs r = runs_of(m);
    for (size_t i = 0; i < r.size(); ++i) {
        ASSERT_GE(r[i], 0);
        ASSERT_LE(r[i], ZRunLengthMask::max_run);
        if (r[i] == 0 && i != 0 && i + 1 != r.size()) {
            // The sum is taken in int, so it can pass the 16-bit range: 30000 + 5000 = 35000
            // justifies the zero between them, while {4, 0, 4} fails because 8 fits in one run.
            ASSERT_GT(r[i - 1] + r[i + 1], ZRunLengthMask::max_run) << "zero run at " << i;
        }
    }
}

// ---- Worked cases ------------------------------------------------------------------------

TEST(ZRunLengthMaskTest, AllInsideAndAllOutside)
{
    // 40000 positions need two runs, 32767 + 7233, with a zero run of the other kind between them
    // to keep the parity. An all-inside mask also needs a leading zero, as index 0 counts outside
    // positions.
    ZRunLengthMask m;
    EXPECT_TRUE(m.set_all_outside(40000));
    EXPECT_EQ(runs_of(m), (Runs{32767, 0, 7233}));
    EXPECT_TRUE(m.set_all_inside(40000));
    EXPECT_EQ(runs_of(m), (Runs{0, 32767, 0, 7233}));
    EXPECT_EQ(m.inq_n_inside(), 40000);
    EXPECT_EQ(m.inq_n_outside(), 0);
    // Exactly two full runs: the split must not leave an empty third run or a trailing zero
    // behind.
    m.set_all_outside(65534);
    EXPECT_EQ(runs_of(m), (Runs{32767, 0, 32767}));
    m.set_all_inside(5);
    EXPECT_EQ(runs_of(m), (Runs{0, 5}));
    m.set_all_inside(0);
    EXPECT_EQ(m.inq_count(), 0);
    m.set_all_outside(0);
    EXPECT_EQ(m.inq_count(), 0);
    EXPECT_EQ(m.inq_length(), 0);
}

TEST(ZRunLengthMaskTest, CompactWorkedCases)
{
    // Each pair holds the runs before and after. Dropping a zero run joins its two neighbours, so
    // two entries go at a time and later runs keep their kind. Joins can chain: in {4, 0, 4, 0, 4,
    // 1, 0} the three fours become 12. In {1, 2, 0, 0} the zero at index 2 is not the last, so 2
    // and the final 0 join to 2.
    const std::pair<Runs, Runs> cases[] = {
        {{5, 0, 3, 2}, {8, 2}},
        {{30000, 0, 5000}, {30000, 0, 5000}},  // the two would exceed one run
        {{0, 4}, {0, 4}},
        {{0, 0, 5, 3}, {5, 3}},
        {{3, 2, 0}, {3, 2, 0}},  // a zero at the last index stays
        {{1, 2, 0, 0}, {1, 2}},
        {{32767, 0, 32767, 0, 5}, {32767, 0, 32767, 0, 5}},
        {{4, 0, 4, 0, 4, 1, 0}, {12, 1, 0}},
    };
    for (const auto& c : cases) {
        ZRunLengthMask m = mask_of(c.first);
        m.compact();
        EXPECT_EQ(runs_of(m), c.second);
    }
}

TEST(ZRunLengthMaskTest, IsInsideAtTheEndOfTheCoverage)
{
    // Positions 0 and 1 are outside, 2 to 4 inside and 5 outside, so the coverage is 6 and
    // position 6 is the first one beyond it.
    const ZRunLengthMask m = mask_of({2, 3, 1});
    RecordingErrorOutput errors;
    EXPECT_FALSE(m.is_inside(-1));
    EXPECT_FALSE(m.is_inside(1));
    EXPECT_TRUE(m.is_inside(2));
    EXPECT_TRUE(m.is_inside(4));
    EXPECT_FALSE(m.is_inside(5));  // coverage - 1: the last run
    // This count also covers the query at -1: a negative position answers false without a report,
    // unlike one past the end.
    EXPECT_EQ(errors.count(), 0);
    EXPECT_FALSE(m.is_inside(6));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.last_message(),
              QString("ZRunLengthMask: asked is_inside for a position outside coverage of mask. "));
    EXPECT_EQ(errors.reports()[0].source_file, "ZRunLengthMask");
    EXPECT_EQ(errors.reports()[0].line, 187);
}

TEST(ZRunLengthMaskTest, CombineWorkedCases)
{
    // With false the result keeps the positions of both masks. With true it holds only the
    // positions inside the argument, closed up: {4, 3, 3} has three of them, all inside the first
    // mask, hence {0, 3, 0}.
    const ZRunLengthMask all = mask_of({0, 10});
    const ZRunLengthMask other = mask_of({4, 3, 3});
    EXPECT_EQ(runs_of(all.combine(other, false)), (Runs{4, 3, 3}));
    EXPECT_EQ(runs_of(all.combine(other, true)), (Runs{0, 3, 0}));
    EXPECT_EQ(runs_of(mask_of({2, 5, 3}).combine(mask_of({0, 4, 6}), false)), (Runs{2, 2, 6}));
    // The argument is inside at 0 to 3, where the first mask reads outside, outside, inside,
    // inside. That packs to {2, 2}, and the closing 0 stands for the argument's last outside run,
    // which contributes no positions.
    EXPECT_EQ(runs_of(mask_of({2, 5, 3}).combine(mask_of({0, 4, 6}), true)), (Runs{2, 2, 0}));
    // Without common positions the result is a single zero run, not a mask with no runs at all.
    EXPECT_EQ(runs_of(ZRunLengthMask().combine(other, false)), (Runs{0}));
}

TEST(ZRunLengthMaskTest, InvertFromLabelsExpandWorkedCases)
{
    // Inverting shifts the parity of the runs instead of changing their lengths: a zero is put in
    // front, or a leading zero is taken away. A mask without runs stays that way.
    ZRunLengthMask m = mask_of({2, 3});
    m.invert();
    EXPECT_EQ(runs_of(m), (Runs{0, 2, 3}));
    m = mask_of({0, 5});
    m.invert();
    EXPECT_EQ(runs_of(m), (Runs{5}));
    m = ZRunLengthMask();
    m.invert();
    EXPECT_EQ(m.inq_count(), 0);

    // Only equality with the wanted label counts. The first label matches, so the result opens
    // with a zero outside run: 1, 1, 2, 1 gives {0, 2, 1, 1}.
    ZShortVector labels(4);
    labels[0] = 1;
    labels[1] = 1;
    labels[2] = 2;
    labels[3] = 1;
    EXPECT_EQ(runs_of(ZRunLengthMask::from_labels(labels, 1)), (Runs{0, 2, 1, 1}));
    EXPECT_EQ(runs_of(ZRunLengthMask::from_labels(ZShortVector(), 1)), (Runs{0}));

    // The inner mask is laid over positions 2 to 4 of the outer one, the inside ones. Its first
    // position is outside, so position 2 joins the two in front of it: 3 outside, 2 inside, 1
    // outside.
    EXPECT_EQ(runs_of(mask_of({2, 3, 1}).expand(mask_of({1, 2}))), (Runs{3, 2, 1}));
    // When the outer mask is inside throughout, the result is the inner mask itself.
    EXPECT_EQ(runs_of(mask_of({0, 4}).expand(mask_of({0, 1, 1, 2}))), (Runs{0, 1, 1, 2}));
}

TEST(ZRunLengthMaskTest, SetInsideWorkedCases)
{
    struct Case {
        Runs before;
        int position;
        Runs after;
    };
    // In the case with 32765 the gap lies at 2 + 32765 = 32767. Joining would give 32765 + 1 + 1 =
    // 32767, a full run, so the left run grows to 32766 and the gap shrinks to a zero separator.
    // In the last case the left run is already full and cannot grow, so a new inside run of 1 is
    // opened after a zero.
    const Case cases[] = {
        {{10}, 0, {0, 1, 9}},
        {{10}, 4, {4, 1, 5}},
        {{10}, 9, {9, 1, 0}},
        {{2, 3, 4}, 3, {2, 3, 4}},           // already inside
        {{2, 3, 4}, 5, {2, 4, 3}},           // just after an inside run: it grows
        {{2, 3, 1, 2, 4}, 5, {2, 6, 4}},     // ... and swallows a gap of one
        {{2, 3, 1}, 5, {2, 4}},              // the gap of one was the last run
        {{2, 32765, 1, 1, 4}, 32767, {2, 32766, 0, 1, 4}},  // merging would make a full run: no merge
        {{10}, 10, {10}},                    // beyond the coverage
        {{32767, 0, 7233}, 32767, {32767, 1, 7232}},
        {{0, 32767, 5}, 32767, {0, 32767, 0, 1, 4}},
    };
    for (const Case& c : cases) {
        ZRunLengthMask m = mask_of(c.before);
        m.set_inside(c.position);
        EXPECT_EQ(runs_of(m), c.after) << "position " << c.position;
    }
    // The lookup has to step over the zero separator behind a full run: 32767 belongs to the new
    // run of one, and 32768 is still outside.
    ZRunLengthMask full = mask_of({0, 32767, 5});
    full.set_inside(32767);
    EXPECT_TRUE(full.is_inside(32767));
    EXPECT_FALSE(full.is_inside(32768));
}

// ---- Against the per-position reference ----------------------------------------------------

class ZRunLengthMaskRandomTest : public ::testing::TestWithParam<int> {
protected:
    // Seeded from the test parameter, so a failing seed gives the same masks when it is run again.
    std::mt19937 gen{static_cast<unsigned>(GetParam())};
    // Every fourth seed works with stretches longer than one run.
    bool long_runs() const { return GetParam() % 4 == 3; }
    // For the short seeds each call draws a new size, possibly 0, and advances the generator. Two
    // calls in one test therefore give unrelated lengths.
    int size() { return long_runs() ? 150000 : std::uniform_int_distribution<int>(0, 400)(gen); }
};

TEST_P(ZRunLengthMaskRandomTest, CompactKeepsEveryPosition)
{
    const Bits bits = random_bits(gen, size(), long_runs());
    ZRunLengthMask m = untidy_mask_of(bits, gen);
    if (long_runs()) {
        // The input must hold full runs for this to test their separators.
        const Runs input = runs_of(m);
        // The search is for a run of exactly 32767, since only next to such runs, or others too
        // long to join, may compact leave a zero in the middle.
        EXPECT_NE(std::find(input.begin(), input.end(), ZRunLengthMask::max_run), input.end());
    }
    m.compact();
    EXPECT_EQ(bits_of(m), bits);
    expect_compacted(m);
    // Compacting a second time must change nothing, so the first pass may not leave a join undone.
    const Runs once = runs_of(m);
    m.compact();
    EXPECT_EQ(runs_of(m), once);
}

TEST_P(ZRunLengthMaskRandomTest, QueriesAndInvert)
{
    const Bits bits = random_bits(gen, size(), long_runs());
    ZRunLengthMask m = untidy_mask_of(bits, gen);
    int64_t inside = 0;
    for (size_t i = 0; i < bits.size(); ++i) {
        inside += bits[i];
        // Masks of 1000 positions or more are queried at each 97th position only; the inside count
        // still takes in all of them.
        if (i % 97 == 0 || bits.size() < 1000) {
            ASSERT_EQ(m.is_inside(static_cast<int>(i)), bits[i]) << i;
        }
    }
    EXPECT_EQ(m.inq_n_inside(), inside);
    EXPECT_EQ(m.inq_n_outside(), static_cast<int64_t>(bits.size()) - inside);
    EXPECT_EQ(m.inq_length(), static_cast<int>(bits.size()));

    // The comparison after two inversions is on runs, so stray zeros and splits have to survive as
    // well as the positions.
    const Runs before = runs_of(m);
    m.invert();
    Bits flipped = bits;
    flipped.flip();
    EXPECT_EQ(bits_of(m), flipped);
    m.invert();
    EXPECT_EQ(runs_of(m), before);
}

TEST_P(ZRunLengthMaskRandomTest, FromLabels)
{
    const Bits bits = random_bits(gen, size(), long_runs());
    ZShortVector labels(static_cast<int>(bits.size()));
    // The range -3 to 2 cannot produce the wanted 7. Neighbouring unwanted labels often differ
    // from each other, yet must fall into the same outside stretch.
    std::uniform_int_distribution<int> other(-3, 2);
    for (size_t i = 0; i < bits.size(); ++i)
        labels[static_cast<int>(i)] = static_cast<int16_t>(bits[i] ? 7 : other(gen));
    const ZRunLengthMask m = ZRunLengthMask::from_labels(labels, 7);
    EXPECT_EQ(bits_of(m), bits);
    EXPECT_TRUE(m.is_well_formed());
}

TEST_P(ZRunLengthMaskRandomTest, CombineIsTheIntersection)
{
    const Bits a = random_bits(gen, size(), long_runs());
    // About half of the short seeds give both masks the same length; the others draw a separate
    // one, so the operands can end at different positions.
    const Bits b = random_bits(gen, std::uniform_int_distribution<int>(0, 1)(gen) ? static_cast<int>(a.size()) : size(),
                               long_runs());
    const ZRunLengthMask ma = untidy_mask_of(a, gen);
    const ZRunLengthMask mb = untidy_mask_of(b, gen);
    const Runs a_runs = runs_of(ma);
    const Runs b_runs = runs_of(mb);
    // The result covers only positions that both masks have, so whatever the longer one holds
    // beyond that is left out.
    const size_t common = std::min(a.size(), b.size());
    Bits both, packed;
    for (size_t i = 0; i < common; ++i) {
        both.push_back(a[i] && b[i]);
        // The compacted form has one entry for each inside position of b, and that entry says
        // whether a is inside there.
        if (b[i])
            packed.push_back(a[i]);
    }
    const ZRunLengthMask plain = ma.combine(mb, false);
    EXPECT_EQ(bits_of(plain), both);
    expect_compacted(plain);
    const ZRunLengthMask compacted = ma.combine(mb, true);
    EXPECT_EQ(bits_of(compacted), packed);
    expect_compacted(compacted);
    EXPECT_EQ(runs_of(ma), a_runs);  // the operands stay as they were
    EXPECT_EQ(runs_of(mb), b_runs);
}

TEST_P(ZRunLengthMaskRandomTest, ExpandSpreadsTheInnerMaskOverTheInsidePositions)
{
    const Bits outer = random_bits(gen, size(), long_runs());
    int64_t n_inside = 0;
    for (const bool b : outer)
        n_inside += b;
    // Mostly an inner mask of the right size; sometimes a shorter one, whose
    // missing positions drop out of the result.
    const bool shorter = GetParam() % 5 == 0 && n_inside > 0;
    // Halving the inner size makes the inner mask run out partway through the outer one's inside
    // positions.
    const Bits inner = random_bits(gen, static_cast<int>(shorter ? n_inside / 2 : n_inside), long_runs());
    Bits expected;
    // rank is the next unused inner position. Once it reaches the inner size, inside positions of
    // the outer mask add nothing, while outside ones are still kept: four inside positions with an
    // inner mask of two give a result of length two.
    size_t rank = 0;
    for (const bool b : outer) {
        if (!b)
            expected.push_back(false);
        else if (rank < inner.size())
            expected.push_back(inner[rank++]);
    }
    const ZRunLengthMask result = untidy_mask_of(outer, gen).expand(untidy_mask_of(inner, gen));
    EXPECT_EQ(bits_of(result), expected);
    expect_compacted(result);
}

// united as first described: position by position through is_inside and
// set_inside, on a mask of all outside positions.
ZRunLengthMask united_by_positions(const ZRunLengthMask& a, const ZRunLengthMask& b)
{
    // An empty operand returns the other one unchanged, with its stray zeros and splits, so united
    // has to do the same to match run for run.
    if (a.inq_length() == 0)
        return b;
    if (b.inq_length() == 0)
        return a;
    ZRunLengthMask r;
    r.set_all_outside(a.inq_length());
    // The length of a decides the result, and positions of b past it are ignored. Positions are
    // set in ascending order, which fixes where full inside runs get split.
    for (int p = 0; p < a.inq_length(); ++p)
        if (a.is_inside(p) || b.is_inside(p))
            r.set_inside(p);
    return r;
}

TEST_P(ZRunLengthMaskRandomTest, UnitedIsTheUnionRunForRun)
{
    // 70000 still exceeds two full runs (65534), at less than half the usual long size.
    const int n = long_runs() ? 70000 : size();
    const Bits a = random_bits(gen, n, long_runs());
    // b is up to five positions longer and never shorter, so this test meets only the case where
    // the tail of b is dropped.
    const Bits b = random_bits(gen, n + std::uniform_int_distribution<int>(0, 5)(gen), long_runs());
    const ZRunLengthMask ma = untidy_mask_of(a, gen);
    const ZRunLengthMask mb = untidy_mask_of(b, gen);
    Bits either;
    for (size_t i = 0; i < a.size(); ++i)
        either.push_back(a[i] || b[i]);
    const ZRunLengthMask result = ma.united(mb);
    // An empty a is the exception to taking a's length: the whole of b comes back.
    EXPECT_EQ(bits_of(result), a.empty() ? b : either);
    EXPECT_TRUE(result.is_well_formed());
    // The runs themselves, not only the positions, are those of the
    // position-by-position form (where that is affordable).
    if (int64_t(n) * (ma.inq_count() + mb.inq_count()) < 20000000) {
        // For 70000 positions the reference is run when the two masks have at most 285 runs
        // together, since 70000 x 285 = 19,950,000 is just below the limit.
        EXPECT_EQ(runs_of(result), runs_of(united_by_positions(ma, mb)));
    }
}

TEST_P(ZRunLengthMaskRandomTest, SetInsideMakesExactlyThatPositionInside)
{
    // At least one position is needed, because the upper bound of the position draw below is the
    // size minus one.
    Bits bits = random_bits(gen, long_runs() ? 100000 : std::max(1, size()), long_runs());
    ZRunLengthMask m = untidy_mask_of(bits, gen);
    std::uniform_int_distribution<int> where(0, static_cast<int>(bits.size()) - 1);
    // The changes pile up on one mask, so later calls meet runs that earlier ones split, grew or
    // joined. A position may be drawn twice, and the second call must then leave the mask as it
    // is.
    for (int t = 0; t < 40; ++t) {
        const int p = where(gen);
        m.set_inside(p);
        bits[static_cast<size_t>(p)] = true;
        ASSERT_EQ(bits_of(m), bits) << "after position " << p;
        ASSERT_TRUE(m.is_well_formed());
    }
}

// Seeds 1 to 40. Ten of them use long stretches (3, 7, ... 39), and 15 and 35 also fall under the
// shorter inner mask of the expand test.
INSTANTIATE_TEST_SUITE_P(Seeds, ZRunLengthMaskRandomTest, ::testing::Range(1, 41));

TEST(ZRunLengthMaskTest, UnitedWithAShorterMaskCountsTheRestAsOutside)
{
    // Ten positions against four: position 0 comes from b, 2 and 3 from a, and the result keeps
    // the length of a.
    const ZRunLengthMask a = mask_of({2, 2, 6});
    const ZRunLengthMask b = mask_of({0, 1, 3});
    RecordingErrorOutput errors;
    const ZRunLengthMask r = a.united(b);
    EXPECT_EQ(bits_of(r), (Bits{true, false, true, true, false, false, false, false, false, false}));
    EXPECT_EQ(errors.count(), 1);  // once per call, not once per position
}

TEST(ZRunLengthMaskTest, UnitedOfLargeMasksIsQuick)
{
    // A 6000 x 4000 map's worth of positions with a few thousand runs: the
    // position-by-position form would walk the runs 24 million times.
    std::mt19937 gen(99);
    ZRunLengthMask a, b;
    // 24 million outside positions already take 733 full or partial runs plus 732 separators,
    // before any position is set.
    a.set_all_outside(6000 * 4000);
    b.set_all_outside(6000 * 4000);
    std::uniform_int_distribution<int> where(0, 6000 * 4000 - 1);
    for (int i = 0; i < 2000; ++i) {
        a.set_inside(where(gen));
        b.set_inside(where(gen));
    }
    const ZRunLengthMask r = a.united(b);
    EXPECT_EQ(r.inq_length(), 6000 * 4000);
    const ZRunLengthMask both = a.combine(b, false);
    // Checks the union by counting: the two inside counts added together count shared positions
    // twice, so the intersection is taken off once. No position-by-position reference is needed.
    EXPECT_EQ(r.inq_n_inside(), a.inq_n_inside() + b.inq_n_inside() - both.inq_n_inside());
}

// ---- Spreading packed values ---------------------------------------------------------------

TEST(ZRunLengthMaskTest, SpreadingAgainstTheReference)
{
    std::mt19937 gen(12);
    for (const int k : {1, 2, 3}) {
        const Bits bits = random_bits(gen, 300, false);
        const ZRunLengthMask m = untidy_mask_of(bits, gen);
        const int n_inside = m.inq_n_inside();
        const int full = static_cast<int>(bits.size()) * k;

        ZShortVector src(n_inside * k);
        ZIntArray isrc(n_inside * k);
        for (int i = 0; i < n_inside * k; ++i) {
            // Values span the full 16-bit range, so the additions overflow regularly.
            src[i] = static_cast<int16_t>(gen());
            isrc[i] = static_cast<int>(gen());
        }
        ZShortVector dst(full);
        ZIntArray idst(full);
        // The destinations start with random contents, so a write to an outside position shows up
        // as a difference.
        for (int i = 0; i < full; ++i) {
            dst[i] = static_cast<int16_t>(gen());
            idst[i] = static_cast<int>(gen());
        }
        ZShortVector expected = dst;
        ZIntArray iexpected = idst;
        int e = 0;
        for (int p = 0; p < static_cast<int>(bits.size()); ++p)
            for (int j = 0; j < k; ++j)
                if (bits[static_cast<size_t>(p)]) {
                    // unpack_add adds and wraps to 16 bits (30000 + 10000 gives -25536), whereas
                    // unpack replaces the old value. e moves only at inside positions, which is
                    // what makes the source packed.
                    expected[p * k + j] = static_cast<int16_t>(expected[p * k + j] + src[e]);
                    iexpected[p * k + j] = isrc[e];
                    ++e;
                }
        m.unpack_add(src, k, dst);
        m.unpack(isrc, k, idst);
        EXPECT_EQ(dst, expected) << "k " << k;
        EXPECT_EQ(idst, iexpected) << "k " << k;
    }
}

TEST(ZRunLengthMaskTest, UnpackAddProductsAgainstTheReference)
{
    std::mt19937 gen(13);
    for (const int columns : {1, 2, 3, 4, 5, 8, 12, 16}) {
        // Two values per position for 3 and 12 columns, otherwise one, so both layouts are met
        // with differing row lengths.
        const int k = columns % 3 == 0 ? 2 : 1;
        const Bits bits = random_bits(gen, 120, false);
        const ZRunLengthMask m = untidy_mask_of(bits, gen);
        // The matrix has one row for each value that is written, so its rows are packed in the
        // same way as the sources above.
        const int rows = m.inq_n_inside() * k;
        ZShortMatrixMN matrix(rows, columns);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                matrix.inq_element(r, c) = static_cast<int16_t>(gen());
        ZShortVector v(columns);
        for (int c = 0; c < columns; ++c)
            v[c] = static_cast<int16_t>(gen());
        ZShortVector dst(static_cast<int>(bits.size()) * k);
        for (int i = 0; i < dst.inq_count(); ++i)
            dst[i] = static_cast<int16_t>(gen());
        ZShortVector expected = dst;
        int e = 0;
        for (int i = 0; i < dst.inq_count(); ++i) {
            // i / k turns a slot into its position: with k = 2, slots 6 and 7 both belong to
            // position 3.
            if (!bits[static_cast<size_t>(i / k)])
                continue;
            // Summed unsigned so that overflow wraps in a defined way: two products of -32768 x
            // -32768 already make 2147483648, one more than INT_MAX.
            uint32_t sum = 0;
            for (int c = 0; c < columns; ++c)
                sum += static_cast<uint32_t>(matrix.inq_value(e, c) * v[c]);
            // The sum is read as signed before the shift, so negative sums round downwards: -1 >>
            // 12 is -1, not 0. The addition then wraps to 16 bits.
            expected[i] = static_cast<int16_t>(expected[i] + (static_cast<int32_t>(sum) >> 12));
            ++e;
        }
        RecordingErrorOutput errors;
        m.unpack_add_products(matrix, v, 12, k, dst);
        EXPECT_EQ(dst, expected) << columns << " columns";
        EXPECT_EQ(errors.count(), 0);
    }
}

TEST(ZRunLengthMaskTest, SpreadingRefusesOperandsThatDoNotFit)
{
    const ZRunLengthMask m = mask_of({2, 3, 1});  // 6 positions, 3 inside
    ZShortVector dst(6);
    // A constant fill makes even a partly done write visible when the contents are compared at the
    // end.
    dst.fill(5);
    const ZShortVector before = dst;
    RecordingErrorOutput errors;
    m.unpack_add(ZShortVector(2), 1, dst);  // one packed value short
    ZShortVector short_dst(5);
    short_dst.fill(5);
    m.unpack_add(ZShortVector(3), 1, short_dst);
    ZIntArray idst(6);
    idst.fill(1);
    m.unpack(ZIntArray(3), 2, idst);  // k = 2 needs 6 values and 12 slots
    ZShortMatrixMN matrix(3, 4);
    m.unpack_add_products(matrix, ZShortVector(3), 12, 1, dst);  // v shorter than a row
    EXPECT_EQ(errors.count(), 4);
    // Here the operands do fit, with 3 rows for 3 inside positions and 4 values for 4 columns.
    // Only the shift differs from the accepted 12, and the call is still refused.
    m.unpack_add_products(matrix, ZShortVector(4), 11, 1, dst);
    ASSERT_EQ(errors.count(), 5);
    EXPECT_EQ(errors.last_message(), QString());
    EXPECT_EQ(errors.reports().back().source_file, "ZRunLengthMask");
    EXPECT_EQ(errors.reports().back().line, 670);
    EXPECT_EQ(dst, before);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(short_dst[i], 5);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(idst[i], 1);
}

// ---- Binary form ---------------------------------------------------------------------------

ZData bytes_of(const std::vector<uint8_t>& bytes)
{
    ZData data;
    ZWMemory out(data);
    out.write(bytes.data(), static_cast<int>(bytes.size()));
    return data;
}

TEST(ZRunLengthMaskTest, StreamRoundTrip)
{
    std::mt19937 gen(21);
    const ZRunLengthMask m = untidy_mask_of(random_bits(gen, 90000, true), gen);
    ZData data;
    {
        ZWMemory out(data);
        m.write(out);
    }
    // A four-byte run count is followed by two bytes for each run, so {4, 5, 6} would take 10
    // bytes.
    EXPECT_EQ(data.inq_size(), 4 + 2 * m.inq_count());
    ZRMemory in(data);
    ZRunLengthMask back;
    ASSERT_TRUE(back.read(in));
    // Compares runs, not positions: writing and reading must not tidy the mask.
    EXPECT_EQ(runs_of(back), runs_of(m));
}

TEST(ZRunLengthMaskTest, DamagedStreamsLeaveTheMaskAlone)
{
    // A run count larger than the bytes that follow, a negative run, a count
    // far beyond any mask, and runs whose sum passes INT_MAX.
    std::vector<uint8_t> overflow = {0x00, 0x01, 0x11, 0x70};  // 70000 runs of 32767
    // All the bytes that the count promises are present and each run is valid by itself, so only
    // the total gives it away: 70000 x 32767 = 2,293,690,000, above 2,147,483,647.
    for (int i = 0; i < 70000; ++i) {
        overflow.push_back(0x7F);
        overflow.push_back(0xFF);
    }
    const std::vector<std::vector<uint8_t>> inputs = {
        {0x00, 0x00, 0x00, 0x03, 0x00, 0x05, 0x00},
        {0x00, 0x00, 0x00, 0x02, 0x00, 0x05, 0xFF, 0xFE},
        {0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x01},
        {0xFF, 0xFF, 0xFF, 0xFF},
        {0x00, 0x00},
        overflow,
    };
    for (size_t i = 0; i < inputs.size(); ++i) {
        // Each input gets a fresh mask with known runs. The first two inputs begin with a valid
        // run of 5, so a reader that stored runs as it went would leave a trace here.
        ZRunLengthMask m = mask_of({4, 5, 6});
        const ZData data = bytes_of(inputs[i]);
        ZRMemory in(data);
        EXPECT_FALSE(m.read(in)) << "input " << i;
        EXPECT_EQ(runs_of(m), (Runs{4, 5, 6})) << "input " << i;
    }
}

} // namespace
