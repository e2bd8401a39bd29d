// VPartition: editing the breakpoint list, the logical combinations against
// a point-wise oracle, short-run removal, images and the stored forms.
#include "vision/geometry/partition/VPartition.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "vision/core/array/VArray.h"
#include "vision/core/files/VFile.h"
#include "vision/core/image/VImage.h"
#include "vision/core/text/VString.h"

#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <list>
#include <random>
#include <utility>
#include <vector>

using namespace TavikVisionLib;

namespace {

using Breaks = std::vector<double>;

// Bounded stretches of the opposite state on a line of the initial state.
VPartition make(bool initial, const Breaks& breaks)
{
    VPartition p(initial);
    // Breakpoints are taken in pairs, start then end. An empty list leaves the plain line, and an
    // unpaired last value is ignored.
    for (size_t i = 0; i + 1 < breaks.size(); i += 2) {
        if (initial)
            p.set_negative_region(breaks[i], breaks[i + 1]);
        else
            p.set_positve_region(breaks[i], breaks[i + 1]);
    }
    return p;
}

// The two iterators come from separate calls, so inq_breakpoints() has to return a reference;
// returned by value, they would belong to two different lists.
Breaks breaks_of(const VPartition& p) { return Breaks(p.inq_breakpoints().begin(), p.inq_breakpoints().end()); }

std::vector<std::pair<double, double>> pairs_of(const std::vector<VPartitionSegment>& segments)
{
    std::vector<std::pair<double, double>> out;
    for (const VPartitionSegment& s : segments)
        out.emplace_back(s.inq_start(), s.inq_end());
    return out;
}

std::vector<uint8_t> bytes_of(const ZData& d) { return std::vector<uint8_t>(d.inq_data(), d.inq_data() + d.inq_size()); }

}  // namespace

TEST(VPartition, PositiveRegionsMergeAndSplitTheBreakpointList)
{
    VPartition joined(false);
    // Stretches that touch become one: the state does not change at 1, so no breakpoint stays
    // there. A region wholly inside a positive stretch changes nothing.
    joined.set_positve_region(0, 1);
    joined.set_positve_region(1, 2);
    EXPECT_EQ(breaks_of(joined), (Breaks{0, 2}));
    joined.set_positve_region(0.5, 1.5);
    EXPECT_EQ(breaks_of(joined), (Breaks{0, 2}));

    struct Case {
        double s, e;
        Breaks expected;
    };
    // Each row adds one region to a line that is positive on 10 to 20. An end that lands in a
    // positive stretch adds no breakpoint, and old breakpoints covered by the region vanish: 5 to
    // 12 drops the 10 and keeps 20 as the end.
    const Case cases[] = {
        {2, 5, {2, 5, 10, 20}},    // before the stretch
        {5, 12, {5, 20}},          // overlapping its start
        {15, 30, {10, 30}},        // overlapping its end
        {25, 30, {10, 20, 25, 30}},  // after it
        {10, 20, {10, 20}},        // the stretch itself
        {0, 40, {0, 40}},          // covering it
        {20, 25, {10, 25}},        // touching its end
    };
    for (const Case& c : cases) {
        VPartition p = make(false, {10, 20});
        p.set_positve_region(c.s, c.e);
        EXPECT_EQ(breaks_of(p), c.expected) << c.s << ".." << c.e;
    }

    // On a positive line the negative stretch shrinks or disappears.
    VPartition hole = make(true, {10, 20});
    // Of the gap 10 to 20 only 10 to 15 is left; 30 lies on the positive line and needs no
    // breakpoint. The next call covers the rest, which leaves an empty list and a line that is
    // positive throughout.
    hole.set_positve_region(15, 30);
    EXPECT_EQ(breaks_of(hole), (Breaks{10, 15}));
    hole.set_positve_region(5, 16);
    EXPECT_TRUE(hole.inq_breakpoints().empty());
    EXPECT_TRUE(hole.inq_value(12));
}

TEST(VPartition, StretchesAreHalfOpen)
{
    const VPartition p = make(false, {0, 10});
    // The start belongs to the stretch and the end does not, so neighbouring stretches meet
    // without a gap or a doubly covered value.
    EXPECT_TRUE(p.inq_value(0));
    EXPECT_TRUE(p.inq_value(9.999));
    EXPECT_FALSE(p.inq_value(10));
    EXPECT_FALSE(p.inq_value(-0.001));
    // No breakpoint falls in the window, so the state reached before it decides: the line is
    // positive again after 10 and the whole window comes back.
    EXPECT_EQ(pairs_of(make(true, {0, 10}).inq_positive_segments(20, 30)),
              (std::vector<std::pair<double, double>>{{20, 30}}));
    EXPECT_TRUE(p.inq_positive_segments(20, 30).empty());
    // Stretches are cut to the window: 0 to 10 begins at 5 and 20 to 30 ends at 25. The negative
    // segments are what lies between them.
    EXPECT_EQ(pairs_of(make(false, {0, 10, 20, 30}).inq_positive_segments(5, 25)),
              (std::vector<std::pair<double, double>>{{5, 10}, {20, 25}}));
    EXPECT_EQ(pairs_of(make(false, {0, 10, 20, 30}).inq_negative_segments(5, 25)),
              (std::vector<std::pair<double, double>>{{10, 20}}));
    // The first stretch counts in full and the second up to the window's end, 10 + 5 = 15.
    EXPECT_DOUBLE_EQ(make(false, {0, 10, 20, 30}).inq_positive_length(-100, 25), 15.0);
    // A window of no width holds nothing, even in the middle of a positive stretch.
    EXPECT_TRUE(p.inq_positive_segments(3, 3).empty());
    EXPECT_TRUE(p.inq_has_segments(-5, 5));
    EXPECT_FALSE(p.inq_has_segments(5, 5));
}

TEST(VPartition, MaskRunsBecomeStretches)
{
    // Columns serve as coordinates: ones in columns 1 and 2 give 1 to 3. The run that reaches the
    // last column is closed at the column count, 5.
    const VArray mask(1, 5, std::vector<double>{0, 1, 1, 0, 1}.data());
    EXPECT_EQ(breaks_of(VPartition(mask)), (Breaks{1, 3, 4, 5}));
    EXPECT_FALSE(VPartition(mask).inq_initial_state());
}

TEST(VPartition, ToggleIsTheSymmetricDifferenceOfBreakpoints)
{
    struct Case {
        Breaks start;
        double s, e;
        Breaks expected;
    };
    // Toggling adds each end as a breakpoint, or removes it if one is already there. So 5 to 20 on
    // 0 to 10 switches 5 to 10 off and 10 to 20 on, and toggling exactly 0 to 10 empties the list.
    const Case cases[] = {
        {{0, 10}, 5, 20, {0, 5, 10, 20}},
        {{0, 10}, 0, 10, {}},
        {{}, 1, 2, {1, 2}},
        {{10, 20}, 1, 2, {1, 2, 10, 20}},   // before every breakpoint
        {{10, 20}, 30, 40, {10, 20, 30, 40}},  // after them
        {{10, 20}, 15, 30, {10, 15, 20, 30}},
    };
    for (const Case& c : cases) {
        VPartition p = make(false, c.start);
        p.toggle_region(c.s, c.e);
        EXPECT_EQ(breaks_of(p), c.expected) << c.s << ".." << c.e;
        EXPECT_FALSE(p.inq_initial_state());
    }
}

TEST(VPartition, InvalidRegionsAreReportedAndChangeNothing)
{
    VPartition p = make(false, {0, 10});
    ReportCapture reports;
    // The end must be greater than the start, so an empty region is refused just like a reversed
    // one. Clearing the capture between calls lets single() check one report at a time.
    p.set_positve_region(5, 5);
    EXPECT_EQ(reports.single(), "VPartition::set_positve_region -- invalid region\n");
    reports.reset();
    p.set_negative_region(6, 2);
    EXPECT_EQ(reports.single(), "VPartition::set_negative_region -- invalid region\n");
    reports.reset();
    p.toggle_region(3, 3);
    EXPECT_EQ(reports.single(), "VPartition::and -- invalid region\n");
    EXPECT_EQ(breaks_of(p), (Breaks{0, 10}));

    reports.reset();
    // A segment built from invalid ends is 0 to 0, while a failed set() keeps the earlier values,
    // here 1 to 3.
    VPartitionSegment segment(4, 2);
    EXPECT_EQ(segment.inq_start(), 0.0);
    EXPECT_EQ(segment.inq_end(), 0.0);
    segment.set(1, 3);
    segment.set(3, 3);
    EXPECT_EQ(segment.inq_start(), 1.0);
    EXPECT_EQ(segment.inq_end(), 3.0);
    // One report comes from the constructor and one from the second set(). The first is the
    // constructor's and carries the text of set.
    EXPECT_EQ(reports.texts().size(), 2);
    EXPECT_EQ(reports.texts().front(), "VPartitionSegment::set -- end value is not greater than start value");
}

TEST(VPartition, LogicalCombinationsOfTheExamples)
{
    // a is positive on 0 to 10 and b everywhere except 5 to 20. Their union is negative only on 10
    // to 20, and they overlap only on 0 to 5. The initial states combine by the same operation.
    const VPartition a = make(false, {0, 10});
    const VPartition b = make(true, {5, 20});
    const VPartition o = a.inq_or(b);
    EXPECT_TRUE(o.inq_initial_state());
    EXPECT_EQ(breaks_of(o), (Breaks{10, 20}));
    const VPartition n = a.inq_and(b);
    EXPECT_FALSE(n.inq_initial_state());
    EXPECT_EQ(breaks_of(n), (Breaks{0, 5}));

    // A line that is positive throughout swallows the other operand in a union; one that is
    // negative throughout leaves it as it was.
    const VPartition all = a.inq_or(VPartition(true));
    EXPECT_TRUE(all.inq_initial_state());
    EXPECT_TRUE(all.inq_breakpoints().empty());
    const VPartition same = a.inq_or(VPartition(false));
    EXPECT_FALSE(same.inq_initial_state());
    EXPECT_EQ(breaks_of(same), (Breaks{0, 10}));

    VPartition c = a;
    EXPECT_TRUE(c.apply_not());
    EXPECT_TRUE(c.inq_value(-100));
    EXPECT_FALSE(c.inq_value(5));
}

// Every combination, on random partitions, against the point-wise truth at
// the breakpoints, between them and beyond both ends.
TEST(VPartition, LogicalCombinationsAgreeWithThePointwiseOperations)
{
    // The fixed seed repeats the same partitions on every run, so a trial number in a failure
    // message can be looked at again.
    std::mt19937 random(87);
    std::uniform_int_distribution<int> coordinate(-20, 20), length(1, 8), count(0, 3), coin(0, 1);
    auto random_partition = [&]() {
        VPartition p(coin(random) == 1);
        const int n = count(random);
        for (int i = 0; i < n; ++i) {
            // Whole-number ends from a narrow range make shared and touching breakpoints common,
            // which is where merging two lists is hardest. A length of at least 1 keeps every
            // region valid.
            const double s = coordinate(random), e = s + length(random);
            if (coin(random))
                p.set_positve_region(s, e);
            else
                p.set_negative_region(s, e);
        }
        return p;
    };
    for (int trial = 0; trial < 300; ++trial) {
        VPartition a = random_partition(), b = random_partition();
        // Every fifth trial toggles a long region with fractional ends, starting at 19.5 at most
        // and ending at 50.25 at most. If the ends come out reversed, the region is refused and b
        // stays as it was.
        if (trial % 5 == 0)
            b.toggle_region(coordinate(random) - 0.5, coordinate(random) + 30.25);
        const VPartition o = a.inq_or(b), n = a.inq_and(b), na = a.inq_nand(b), no = a.inq_nor(b);
        VPartition applied = a;
        applied.apply_and(b);
        // Steps of 0.25 are exact in binary, so x never drifts and lands on every breakpoint,
        // fractional ones included. The range goes past the outermost possible values, -20.5 and
        // 50.25.
        for (double x = -60; x <= 60; x += 0.25) {
            const bool va = a.inq_value(x), vb = b.inq_value(x);
            ASSERT_EQ(o.inq_value(x), va || vb) << "or, trial " << trial << " at " << x;
            ASSERT_EQ(n.inq_value(x), va && vb) << "and, trial " << trial << " at " << x;
            ASSERT_EQ(na.inq_value(x), !(va && vb)) << "nand, trial " << trial << " at " << x;
            ASSERT_EQ(no.inq_value(x), !(va || vb)) << "nor, trial " << trial << " at " << x;
            ASSERT_EQ(applied.inq_value(x), va && vb);
        }
        // An even count means that the line ends in the state it began with, also when the
        // operands started in different states.
        ASSERT_EQ(o.inq_breakpoints().size() % 2, 0u);
        ASSERT_EQ(n.inq_breakpoints().size() % 2, 0u);
    }
}

TEST(VPartition, ShortRunsAreRemoved)
{
    struct Case {
        bool initial;
        Breaks start;
        double length;
        Breaks positive_removed;
    };
    // With a length of 2, the runs 0 to 2, 5 to 6 and 8 to 20 measure 2, 1 and 12, so only the
    // last is kept.
    const Case cases[] = {
        {false, {0, 2, 5, 9}, 2, {5, 9}},
        {false, {0, 3}, 2, {0, 3}},
        {false, {0, 2, 5, 6, 8, 20}, 2, {8, 20}},
        {false, {0, 3}, 3, {}},  // a run exactly as long goes too
    };
    for (const Case& c : cases) {
        const VPartition p = make(c.initial, c.start);
        EXPECT_EQ(breaks_of(p.inq_remove_positive_segments_smaller_than(c.length)), c.positive_removed);
        // The inq_ form returns a changed copy and leaves p alone, so the in-place form can start
        // from the same partition and must reach the same result.
        VPartition in_place = p;
        in_place.remove_positive_segments_smaller_than(c.length);
        EXPECT_EQ(breaks_of(in_place), c.positive_removed);
    }
    // Short gaps are filled; the unbounded outer stretches always stay.
    const VPartition gaps = make(false, {0, 4, 5, 9, 20, 30});
    // The gap 4 to 5 measures 1 and is filled, which joins 0 to 4 with 5 to 9. The gap 9 to 20
    // measures 11 and stays.
    EXPECT_EQ(breaks_of(gaps.inq_remove_negative_segments_smaller_than(2)), (Breaks{0, 9, 20, 30}));
    const VPartition outer = make(true, {0, 1});
    // The positive stretches on both sides have no finite length, so even a limit of 1000 does not
    // remove them. The gap between them is exactly 1 long and goes in the next check.
    EXPECT_EQ(breaks_of(outer.inq_remove_positive_segments_smaller_than(1000)), (Breaks{0, 1}));
    EXPECT_TRUE(outer.inq_remove_negative_segments_smaller_than(1).inq_breakpoints().empty());
}

TEST(VPartition, ImageColumnsShowTheStates)
{
    const VPartition p = make(false, {2, 4});
    const VImage image = p.inq_image(0, 5, 6);
    ASSERT_EQ(image.inq_no_rows(), 100);
    ASSERT_EQ(image.inq_no_cols(), 6);
    // Six columns over 0 to 5 include both ends, so column c shows the state at x = c. Column 4 is
    // already dark because the stretch excludes its end.
    const int expected[] = {0, 0, 255, 255, 0, 0};
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(image.inq(0, c), expected[c]) << c;
        EXPECT_EQ(image.inq(99, c), expected[c]) << c;
    }
    // A single column shows the state at the window's start: 3 lies in the stretch, while the
    // middle of 3 to 9 does not.
    EXPECT_EQ(p.inq_image(3, 9, 1).inq(50, 0), 255);
    EXPECT_EQ(p.inq_image(5, 9, 1).inq(50, 0), 0);
    ReportCapture reports;
    EXPECT_EQ(p.inq_image(0, 1, 0).inq_no_cols(), 0);
    EXPECT_FALSE(reports.none());
}

class VPartitionFileTest : public FileBytesTest {};

TEST_F(VPartitionFileTest, FileRecordIsTheFlagThenTheBreakpointList)
{
    const VPartition p = make(true, {0.1, 2.5});
    const QString name = path("p.bin");
    {
        VFile f(VString(name), 1);
        ASSERT_TRUE(f.write(p));
        ASSERT_TRUE(f.close());
    }
    // The file holds the flag and the count as 32-bit integers and then the breakpoints as 64-bit
    // doubles, all little-endian: 4 + 4 + 16 = 24 bytes.
    EXPECT_EQ(bytes_of(name), le32({1, 2}) + le64({0.1, 2.5}));

    // Starting from the opposite state shows that the flag really comes from the file.
    VPartition back(false);
    VFile in(VString(name), 0);
    ASSERT_TRUE(in.read(back));
    EXPECT_TRUE(back.inq_initial_state());
    EXPECT_EQ(breaks_of(back), (Breaks{0.1, 2.5}));

    // A count the file cannot hold, and a cut list, are failures that leave
    // the partition as it was.
    const QByteArray damaged[] = {le32({0, 1000000}) + le64({1.0}), le32({1})};
    // The first record claims a million breakpoints but carries one; the second ends right after
    // its flag.
    for (const QByteArray& bytes : damaged) {
        put_bytes(path("bad.bin"), bytes);
        VFile bad(VString(path("bad.bin")), 0);
        // The second record's flag is 1 and this partition starts negative, so a flag taken over
        // before the whole record was read would show below.
        VPartition kept = make(false, {3, 4});
        ReportCapture reports;
        EXPECT_FALSE(bad.read(kept));
        EXPECT_EQ(breaks_of(kept), (Breaks{3, 4}));
        EXPECT_FALSE(kept.inq_initial_state());
    }
    // Writing to a file opened for reading fails.
    VFile reading(VString(name), 0);
    ReportCapture reports;
    EXPECT_FALSE(p.write_to_file(reading));
}

TEST(VPartition, StreamRecordStoresFloats)
{
    const VPartition p = make(false, {0.1, 3});
    ZData data;
    ZWMemory out(data);
    p.write_to_stream(out);
    // The stream form is big-endian and shorter: one byte for the flag, four for the count and
    // four per breakpoint, 1 + 4 + 8 = 13 bytes.
    const std::vector<uint8_t> expected = {0,    0,    0,    0,    2,    // flag, count
                                           0x3D, 0xCC, 0xCC, 0xCD,         // 0.1f
                                           0x40, 0x40, 0x00, 0x00};        // 3.0f
    EXPECT_EQ(bytes_of(data), expected);

    ZRMemory in(data);
    VPartition back(true);
    ASSERT_TRUE(back.read_from_stream(in));
    EXPECT_FALSE(back.inq_initial_state());
    // Going through a 32-bit float rounds 0.1, so the value read back is double(0.1f) and differs
    // from the original; 3 fits exactly.
    EXPECT_EQ(breaks_of(back), (Breaks{double(0.1f), 3.0}));
    EXPECT_NE(breaks_of(back)[0], 0.1);

    // A huge count ends at the first breakpoint the stream cannot give.
    ZData cut;
    ZWMemory cut_out(cut);
    cut_out.write_bool(true);
    // The count announces two billion breakpoints and just one follows. Reserving doubles for all
    // of them up front would ask for 16 GB, so the reader has to go by what the stream really
    // delivers.
    cut_out.write_int32(2000000000);
    cut_out.write_float(1.0f);
    ZRMemory cut_in(cut);
    VPartition kept = make(false, {3, 4});
    EXPECT_FALSE(kept.read_from_stream(cut_in));
    EXPECT_EQ(breaks_of(kept), (Breaks{3, 4}));
}
