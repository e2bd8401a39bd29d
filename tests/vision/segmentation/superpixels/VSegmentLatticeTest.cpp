// Lattice superpixels: the strip path search against an exhaustive search
// over every path, the lattice on a uniform image, the resolution and
// overlap setters, images too small for the lattice, and the configuration.
#include "vision/segmentation/superpixels/VSegmentLattice.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/array/VArrayInt.h"
#include "vision/core/numerics/VScalar.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

// A flat image has no edges to steer a path, so the tests built on it show where the lattice falls
// by itself.
VArray uniform_image(int rows, int cols)
{
    VArray a(rows, cols, 3);
    for (int i = 0; i < a.inq_count(); ++i)
        a.set(i, 120.0);
    return a;
}

// Gives the positions alone; StripProblem::total also reads min_position and max_position, so it
// relies on the VLatticePath constructor to supply them.
VLatticePath path_of(const std::vector<int>& positions)
{
    return VLatticePath(VArrayInt(positions.data(), 1, int(positions.size())));
}

// A transition passed by an orthogonal path: rows D + dr -> D + dr + 1,
// states C + ds -> C + dt.
struct Crossing {
    // The row offset dr counts from D, and ds and dt count from C. With D = 4 and C = 3, {-1, -2,
    // 0} is the step from row 3, state 1 to row 4, state 3.
    int dr, ds, dt;
};

// The transitions that let a path slip past an orthogonal path entering
// strip column C at row D with the given slope; those leaving the map are
// not charged.
std::vector<Crossing> crossings_for_slope(int slope)
{
    // These five steps land on the orthogonal path itself, at row D and column C, from each state
    // within reach. For a level path they are enough, since a strip path has to land on row D in
    // some column and is charged there.
    std::vector<Crossing> list = {{-1, -2, 0}, {-1, -1, 0}, {-1, 0, 0}, {-1, 1, 0}, {-1, 2, 0}};
    // With slope 1 the orthogonal path is one row higher at C - 1. A step from (D - 1, C) to (D, C
    // - 1) therefore goes from above it to below it without landing on it, and the base list would
    // let that through free.
    static const std::vector<Crossing> rising = {{-1, 0, -2}, {-1, 0, -1}, {-1, 1, -1}};
    // The mirror case: at C - 1 the path is on row D + 1, so a step from (D, C - 1) to (D + 1, C)
    // passes between its two points.
    static const std::vector<Crossing> falling = {{0, -2, 0}, {0, -1, 0}, {0, -1, 1}};
    static const std::vector<Crossing> rising2 = {{-2, -2, 0}, {-2, 0, -2}, {-1, 0, -2}, {-2, 1, -1},
                                                  {-1, 1, -1}, {-1, -1, 1}, {-2, 0, -1}, {-1, 0, -1}};
    static const std::vector<Crossing> falling2 = {{0, -2, 0}, {1, -2, 0}, {1, 0, -2}, {0, -1, 1},
                                                   {0, 1, -1},  {1, -1, 1}, {0, -1, 0}, {1, -1, 0}};
    const std::vector<Crossing>* extra = nullptr;
    switch (slope) {
    case 1: extra = &rising; break;
    case -1: extra = &falling; break;
    case 2: extra = &rising2; break;
    case -2: extra = &falling2; break;
    // Slope 0 ends here, and so does a jump of more than two rows; both get the five landing steps
    // alone.
    default: return list;
    }
    for (const Crossing& x : *extra)
        list.push_back(x);
    return list;
}

// The total cost of a path of strip states, as the search defines it.
struct StripProblem {
    // Covers the whole map, not just the strip, so a state has to be shifted by a before it is
    // used as a column.
    VArray cost;
    // First and last column of the strip, both included; states run from 0 to b - a. Because
    // total() looks at column a - 1 of the orthogonal paths, a must be at least 1.
    int a = 0, b = 0;
    double tortuosity = 0.7;
    // Paths running the same way as the one sought, with one column per row.
    std::vector<VLatticePath> own;
    // Paths crossing the strip, with one row per map column, so they are indexed by a + state.
    std::vector<VLatticePath> orthogonal;

    // Expects one state per row, each within 0..b - a. The result is infinite as soon as two
    // neighbouring rows differ by more than two states, so such paths drop out of the exhaustive
    // search without being filtered beforehand.
    double total(const std::vector<int>& states) const
    {
        const int rows = cost.inq_no_rows(), w = b - a;
        // Ranks the penalties. The test's costs stay below 0.5, so a step adds less than 1 and a
        // whole path less than the element count: one crossing outweighs all ordinary cost.
        // Closeness to an own path is charged the square, for example 1600 against 40 on a 5 x 8
        // map.
        const double big = double(rows) * cost.inq_no_cols();
        double sum = 0.0;
        for (int r = 0; r < rows; ++r) {
            bool forbidden = false;
            for (const VLatticePath& p : own) {
                // An own path counts when its smallest or largest column lies in the strip. With a
                // = 4 and b = 6, a path ranging over columns 2 to 9 is left out although it passes
                // through.
                const bool inside = (p.min_position >= a && p.min_position <= b) ||
                                    (p.max_position >= a && p.max_position <= b);
                // Subtracting a turns the column into a state. With a = 10 and an own path at
                // column 12, the states up to 7 are forbidden in that row. The flag makes a row
                // pay once, however many own paths are near.
                if (inside && std::abs(p.positions.inq(r) - a - states[size_t(r)]) <= 5)
                    forbidden = true;
            }
            if (forbidden)
                sum += big * big;
        }
        // Costs are charged per transition, so inner rows count twice and the end rows once: three
        // rows give c0 + 2 * c1 + c2. A single row has no transition, and its total is the
        // closeness penalty alone.
        for (int r = 0; r + 1 < rows; ++r) {
            const int s = states[size_t(r)], t = states[size_t(r) + 1];
            if (std::abs(s - t) > 2)
                return std::numeric_limits<double>::infinity();
            // A step that keeps its column earns the tortuosity as a discount, which is why totals
            // can be negative.
            sum += cost.inq(r, a + s) + cost.inq(r + 1, a + t) - (s == t ? tortuosity : 0.0);
            for (const VLatticePath& o : orthogonal) {
                for (int c = 0; c <= w; ++c) {
                    const int d = o.positions.inq(a + c);
                    // The slope is taken against the column to the left, so the strip's first
                    // column reads position a - 1.
                    for (const Crossing& x : crossings_for_slope(d - o.positions.inq(a + c - 1))) {
                        const int s2 = c + x.ds, t2 = c + x.dt;
                        // Each match adds its own penalty, so a step that crosses two orthogonal
                        // paths pays at least twice.
                        if (d + x.dr == r && s2 == s && t2 == t && s2 >= 0 && s2 <= w && t2 >= 0 && t2 <= w)
                            sum += big;
                    }
                }
            }
        }
        return sum;
    }

    // The least total over every path of the strip.
    double exhaustive_minimum() const
    {
        // Tries states to the power of rows paths. The test keeps this to at most 5 states and 5
        // rows, or 3125 paths; larger strips quickly become too slow.
        const int rows = cost.inq_no_rows(), states = b - a + 1;
        std::vector<int> path(size_t(rows), 0);
        double best = std::numeric_limits<double>::infinity();
        while (true) {
            best = std::min(best, total(path));
            int r = 0;
            // Counts like an odometer with row 0 as the fastest digit: a digit that reaches the
            // number of states returns to 0 and carries into the next row. With three states, {2,
            // 0} becomes {0, 1}. A carry out of the last row means all paths have been seen.
            while (r < rows && ++path[size_t(r)] == states)
                path[size_t(r++)] = 0;
            if (r == rows)
                return best;
        }
    }
};

// Neighbouring entries differ by at most 2, the slopes crossings_for_slope has lists for. Clamping
// can only shorten a step, because the previous entry is already within the limits. The length
// must be at least 1.
std::vector<int> random_walk(std::mt19937& rng, int length, int low, int high)
{
    std::uniform_int_distribution<int> start(low, high), step(-2, 2);
    std::vector<int> walk(static_cast<size_t>(length), 0);
    walk[0] = start(rng);
    for (size_t i = 1; i < walk.size(); ++i)
        walk[i] = std::min(high, std::max(low, walk[i - 1] + step(rng)));
    return walk;
}

}  // namespace

TEST(VSegmentLatticeTest, StripPathIsTheCheapestOfAllPaths)
{
    // The fixed seed repeats the same trials on each run, so the traced trial number is enough to
    // find a failing one again.
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> unit(0.0, 0.5);
    for (int trial = 0; trial < 100; ++trial) {
        SCOPED_TRACE(trial);
        StripProblem p;
        const int rows = 1 + int(rng() % 5), cols = 8 + int(rng() % 7);
        p.cost = VArray(rows, cols);
        for (int i = 0; i < p.cost.inq_count(); ++i)
            p.cost.set(i, unit(rng));
        // Leaves two columns free on either side of the strip: with 8 columns, a lies in 2..5 and
        // b is at most 5. That keeps a - 1 on the map and b from falling below a.
        p.a = 2 + int(rng() % unsigned(cols - 4));
        p.b = std::min(cols - 3, p.a + int(rng() % 5));
        p.tortuosity = unit(rng) * 2.0;
        for (int k = int(rng() % 3); k > 0; --k)
            p.own.push_back(path_of(random_walk(rng, rows, 0, cols - 1)));
        for (int k = int(rng() % 3); k > 0; --k)
            p.orthogonal.push_back(path_of(random_walk(rng, cols, 0, rows - 1)));

        VSegmentLattice lattice;
        lattice.tortuosity = p.tortuosity;
        // The search appends its result to the list it is given. Scoring needs the list as it was
        // before, or the found path would count as an own path and forbid itself.
        std::vector<VLatticePath> own = p.own;
        {
            ReportCapture quiet;  // transitions beyond the map are refused aloud
            lattice.find_path_in_strip(p.cost, p.a, p.b, own, p.orthogonal);
        }
        ASSERT_EQ(own.size(), p.own.size() + 1);
        const VLatticePath& found = own.back();
        ASSERT_EQ(found.positions.inq_no_elements(), rows);
        std::vector<int> states;
        for (int r = 0; r < rows; ++r) {
            const int col = found.positions.inq(r);
            ASSERT_GE(col, p.a);
            ASSERT_LE(col, p.b);
            states.push_back(col - p.a);
        }
        // The extremes are map columns, not strip states, hence the shift by a.
        EXPECT_EQ(found.min_position, *std::min_element(states.begin(), states.end()) + p.a);
        EXPECT_EQ(found.max_position, *std::max_element(states.begin(), states.end()) + p.a);
        const double best = p.exhaustive_minimum();
        // Compares totals rather than paths, since several paths may share the least cost. The
        // tolerance grows with the total because the squared penalties make it large.
        EXPECT_NEAR(p.total(states), best, 1e-9 * std::max(1.0, std::abs(best)));
    }
}

TEST(VSegmentLatticeTest, JumpingOrthogonalPathIsReportedOncePerColumn)
{
    VArray cost(6, 12);
    for (int i = 0; i < cost.inq_count(); ++i)
        cost.set(i, 0.5);
    // Rows of a horizontal path per column: a jump of 3 between columns 4 and 5.
    const std::vector<VLatticePath> orthogonal = {path_of({1, 1, 1, 1, 1, 4, 4, 4, 4, 4, 4, 4})};
    std::vector<VLatticePath> own;
    ReportCapture capture;
    // The strip 3..8 holds the jump at column 5. Six rows are searched, yet the message may appear
    // once, and a path must still be appended.
    VSegmentLattice().find_path_in_strip(cost, 3, 8, own, orthogonal);
    const QString message = "VSegmentLattice::find_path_in_strip - orthogonal path doesn't have the expected form\n";
    EXPECT_EQ(capture.texts().count(message), 1);
    ASSERT_EQ(own.size(), 1u);
}

TEST(VSegmentLatticeTest, UniformImageGivesStraightPathsOnTheStripsFirstColumns)
{
    VSegmentLattice lattice;
    // The default resolution of 10 each way gives nine paths per direction and 10 x 10 cells.
    const VSegmentation s = lattice.segment_image(uniform_image(300, 400));
    ASSERT_EQ(lattice.vertical_paths.size(), 9u);
    ASSERT_EQ(lattice.horizontal_paths.size(), 9u);
    for (size_t k = 0; k < 9; ++k) {
        EXPECT_EQ(lattice.vertical_paths[k].min_position, 17 + 40 * int(k));
        EXPECT_EQ(lattice.vertical_paths[k].max_position, 17 + 40 * int(k));
        // Checks only that the horizontal paths are level; their rows are read from the result
        // below.
        EXPECT_EQ(lattice.horizontal_paths[k].min_position, lattice.horizontal_paths[k].max_position);
    }
    EXPECT_EQ(s.inq_no_segments(), 100);
    ASSERT_EQ(s.inq_no_rows(), 300);
    ASSERT_EQ(s.inq_no_cols(), 400);
    const VArrayInt& map = s.inq_segment_map();
    // Labels run along the rows of the grid, and a path's own pixels belong to the cell before it:
    // column 17 is still cell 0, column 18 is cell 1. The ninth path is at 17 + 40 * 8 = 337.
    EXPECT_EQ(map.inq(0, 17), 0);
    EXPECT_EQ(map.inq(0, 18), 1);
    EXPECT_EQ(map.inq(0, 337), 8);
    EXPECT_EQ(map.inq(0, 338), 9);
    EXPECT_EQ(map.inq(299, 399), 99);
    const int h0 = lattice.horizontal_paths[0].min_position;
    EXPECT_EQ(map.inq(h0, 0), 0);
    // Likewise the path's row belongs to the upper cell; one row further down the label rises by a
    // whole grid row, 10.
    EXPECT_EQ(map.inq(h0 + 1, 0), 10);
}

TEST(VSegmentLatticeTest, ResolutionSettersAndBands)
{
    const QString low = "VSegmentLattice::set_resolution -- minimum value for resolution is 1. Setting it to 1\n";
    struct Case {
        int horizontal, vertical;  // -1: the one-argument form with horizontal
        int reports, segments;
    };
    // The expected segments are the product of both resolutions after raising them to at least 1.
    // A vertical resolution of 1 in each case means no vertical path. The pair -2, 0 is reported
    // once for each argument.
    for (const Case& c : {Case{1, -1, 0, 1}, Case{0, -1, 1, 1}, Case{3, 1, 0, 3}, Case{-2, 0, 2, 1}}) {
        SCOPED_TRACE(c.horizontal);
        VSegmentLattice lattice;
        ReportCapture capture;
        if (c.vertical < 0 && c.horizontal >= 0 && c.horizontal < 2)
            lattice.set_resolution(c.horizontal);
        else
            lattice.set_resolution(c.horizontal, c.vertical);
        EXPECT_EQ(capture.texts().count(low), c.reports);
        const VSegmentation s = lattice.segment_image(uniform_image(60, 80));
        EXPECT_EQ(s.inq_no_segments(), c.segments);
        EXPECT_EQ(lattice.vertical_paths.size(), 0u);
        // Labels are numbered from 0 without a gap at the end.
        EXPECT_EQ(s.inq_largest_id(), c.segments - 1);
    }
    VSegmentLattice three;
    three.set_resolution(3, 1);
    const VArrayInt map = three.segment_image(uniform_image(60, 80)).inq_label_map();
    EXPECT_EQ(map.inq(0, 40), 0);
    EXPECT_EQ(map.inq(20, 40), 1);  // paths on rows 8 and 28
    EXPECT_EQ(map.inq(59, 40), 2);
}

TEST(VSegmentLatticeTest, OverlapAndTortuosityAreClipped)
{
    VSegmentLattice lattice;
    ReportCapture capture;
    lattice.set_overlap(1.5);
    EXPECT_EQ(lattice.overlap, 1.0);
    lattice.set_tortuosity(-0.25);
    EXPECT_EQ(lattice.tortuosity, 0.0);
    lattice.set_overlap(0.4);
    EXPECT_EQ(lattice.overlap, 0.4);
    // Two reports for three calls: 0.4 is within range and must pass silently.
    EXPECT_EQ(capture.texts().size(), 2);
    EXPECT_TRUE(capture.texts().front().startsWith("VSegmentLattice::set_overlap -- overlap should be"));
}

TEST(VSegmentLatticeTest, TooSmallImagesAreRefusedOnEitherSide)
{
    const QString message =
        "VSegmentLattice::segment_from_edge_map -- the image is too small for the number of superpixels expected";
    struct Case {
        int rows, cols, horizontal, vertical;
        bool refused;
    };
    // The horizontal resolution is held against the rows and the vertical one against the columns.
    // Ten rows cannot take 10 bands but can take 3, and the transposed sizes check the other side.
    for (const Case& c : {Case{10, 40, 10, 10, true}, Case{10, 40, 3, 10, false}, Case{40, 10, 3, 10, true},
                          Case{40, 10, 10, 3, false}}) {
        SCOPED_TRACE(c.rows * 1000 + c.cols);
        VSegmentLattice lattice;
        lattice.set_resolution(c.horizontal, c.vertical);
        ReportCapture capture;
        const VSegmentation s = lattice.segment_from_edge_map(VArray(c.rows, c.cols));
        EXPECT_EQ(capture.texts().contains(message), c.refused);
        // A refusal returns a segmentation without any rows, not one blank segment of the image's
        // size.
        EXPECT_EQ(s.inq_no_rows(), c.refused ? 0 : c.rows);
        if (c.refused) {
            EXPECT_EQ(s.inq_no_segments(), 0);
        }
    }
}

TEST(VSegmentLatticeTest, ConfigurationIsWrittenAndReadBack)
{
    VSegmentLattice lattice;
    VXmlDoc doc;
    doc.add_root(lattice.write_config_to_xml(&doc));
    const VXmlNode node = doc.inq_root();
    EXPECT_EQ(node.inq_name().to_q_string(), QString("VSegmentLattice"));
    VString text;
    ASSERT_TRUE(node.inq_prop_val("resolution_horizontal", text));
    EXPECT_EQ(text.to_q_string(), QString("10"));
    ASSERT_TRUE(node.inq_prop_val("overlap", text));
    // Doubles are written with six decimals, so the text is compared in that form.
    EXPECT_EQ(text.to_q_string(), QString("0.170000"));
    ASSERT_TRUE(node.inq_prop_val("tortuosity", text));
    EXPECT_EQ(text.to_q_string(), QString("0.700000"));

    // Only two properties are present here; the ones left out must keep their defaults, and
    // reading still succeeds.
    VSegmentLattice other;
    VXmlDoc partial;
    VXmlNode changed(&partial, VString("VSegmentLattice"));
    changed.add_property("overlap", 3.0);
    changed.add_property("resolution_vertical", 15);
    partial.add_root(changed);
    EXPECT_TRUE(other.read_config_from_xml(partial.inq_root()));
    // Unlike set_overlap, which would clip 3.0 to 1.0, reading the configuration does not limit
    // the value.
    EXPECT_EQ(other.overlap, 3.0);  // taken as it stands
    EXPECT_EQ(other.resolution_vertical, 15);
    EXPECT_EQ(other.resolution_horizontal, 10);
    EXPECT_EQ(other.inq_component_sub_type().to_q_string(), QString("VSegmentLattice"));
}

namespace {

// A picture with structure: smooth waves plus a few bright bars, so that
// the paths have edges to follow.
VArray textured_image(int rows, int cols)
{
    VArray a(rows, cols, 3);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            double v = 100.0 + 40.0 * std::sin(c * 0.13) * std::cos(r * 0.07);
            // Bars three columns wide repeat every 57 columns and move one column left every four
            // rows: columns 57 to 59 in row 0 become 56 to 58 in row 4. At 230 they stand clear of
            // the waves, which stay within 60 to 140.
            if ((c + r / 4) % 57 < 3)
                v = 230.0;
            for (int l = 0; l < 3; ++l)
                a.set(r, c, l, v);
        }
    return a;
}

// Compares the label numbers themselves, so the same regions numbered differently count as
// unequal. The shapes are checked first because the elements are then compared by a single running
// index.
bool same_maps(const VSegmentation& a, const VSegmentation& b)
{
    const VArrayInt& x = a.inq_segment_map();
    const VArrayInt& y = b.inq_segment_map();
    if (x.inq_no_rows() != y.inq_no_rows() || x.inq_no_cols() != y.inq_no_cols())
        return false;
    for (int i = 0; i < x.inq_no_elements(); ++i)
        if (x.inq(i) != y.inq(i))
            return false;
    return a.inq_no_segments() == b.inq_no_segments();
}

}  // namespace

TEST(VSegmentLatticeTest, VerticalPathsFanOutFromAVanishingPointAbove)
{
    VSegmentLattice lattice;
    const VSegmentation s = lattice.segment_image(uniform_image(300, 400), VProjPoint2D(200, -1000, 1));
    EXPECT_EQ(s.inq_no_segments(), 100);
    ASSERT_EQ(lattice.vertical_paths.size(), 9u);
    ASSERT_EQ(lattice.horizontal_paths.size(), 9u);
    for (const VLatticePath& path : lattice.vertical_paths) {
        ASSERT_EQ(path.positions.inq_no_elements(), 300);
        // Straight in the rectified map, so on the line from the vanishing
        // point through the path's place on the bottom row.
        const int bottom = path.positions.inq(299);
        for (int j = 0; j < 300; ++j) {
            // Row j lies j + 1000 below the vanishing point and the bottom row 1299, so the
            // distance from column 200 shrinks in that ratio. A path at column 330 on the bottom
            // row is at 200 + 130 * 1000 / 1299, rounded to 300, on the top row.
            ASSERT_EQ(path.positions.inq(j), VRound(200.0 + (bottom - 200.0) * (j + 1000.0) / 1299.0)) << "row " << j;
            if (j > 0) {
                // The same limit of two columns per row that the strip search keeps.
                ASSERT_LE(std::abs(path.positions.inq(j) - path.positions.inq(j - 1)), 2);
            }
        }
    }
    const VLatticePath& first = lattice.vertical_paths.front();
    const VLatticePath& last = lattice.vertical_paths.back();
    EXPECT_GT(last.positions.inq(299) - first.positions.inq(299), last.positions.inq(0) - first.positions.inq(0) + 50);
    // Every horizontal path crosses every vertical one: the cells are a
    // full 10 x 10 grid, each cell next to its grid neighbours.
    const VArrayInt& map = s.inq_segment_map();
    for (int r = 0; r < 300; ++r)
        for (int c = 1; c < 400; ++c) {
            const int a = map.inq(r, c - 1), b = map.inq(r, c);
            // Going right, the label may stay or rise by one. Meeting a horizontal path within a
            // row would change it by 10 and fail, so this also shows those paths to be level.
            ASSERT_TRUE(a == b || b == a + 1) << r << ", " << c;
        }
}

TEST(VSegmentLatticeTest, VanishingPointsAreNormalisedFirst)
{
    const VArray image = textured_image(300, 400);
    VSegmentLattice a, b;
    const VSegmentation first = a.segment_image(image, VProjPoint2D(200, -1000, 1));
    // Halving (400, -2000, 2) gives (200, -1000, 1), the same point. The textured image gives the
    // paths edges to follow, so equal maps say more than they would on a flat one.
    const VSegmentation second = b.segment_image(image, VProjPoint2D(400, -2000, 2));
    EXPECT_EQ(first.inq_no_segments(), 100);
    EXPECT_TRUE(same_maps(first, second));
}

TEST(VSegmentLatticeTest, UnusableVanishingPointsGiveThePlainLattice)
{
    const VArray image = textured_image(300, 400);
    VSegmentLattice plain;
    const VSegmentation expected = plain.segment_image(image);
    const QString message = "VSegmentLattice::segment_image -- image is too distorted";
    struct Case {
        VProjPoint2D point;
        bool reported;
    };
    // The first point lies inside the 300 x 400 image and the second is at infinity, its last
    // coordinate being 0; both fall back silently. The third is finite and outside, far to the
    // left, and is the one reported as too distorted.
    for (const Case& c : {Case{VProjPoint2D(200, 150, 1), false}, Case{VProjPoint2D(1, -3, 0), false},
                          Case{VProjPoint2D(-2000, -100, 1), true}}) {
        SCOPED_TRACE(c.point.y);
        VSegmentLattice lattice;
        ReportCapture capture;
        const VSegmentation s = lattice.segment_image(image, c.point);
        EXPECT_EQ(capture.texts().contains(message), c.reported);
        EXPECT_TRUE(same_maps(s, expected));
        EXPECT_EQ(lattice.vertical_paths.size(), 9u);
    }
}

TEST(VSegmentLatticeTest, SmallImagesWithAVanishingPointAreRefusedLikeThePlainLattice)
{
    VSegmentLattice lattice;
    ReportCapture capture;
    // Twelve rows are too few for the default 10 bands. Exactly one report is expected, so the
    // refusal must not be repeated on the way through the vanishing point handling.
    const VSegmentation s = lattice.segment_image(uniform_image(12, 80), VProjPoint2D(40, -500, 1));
    EXPECT_EQ(s.inq_no_segments(), 0);
    EXPECT_EQ(capture.texts().size(), 1);
}
