// VOptMethodClimb: one dimension per step, undoing only strictly worse
// moves, and spaces without a move.
#include "vision/framework/optimise/VOptMethodClimb.h"

#include "vision/core/numerics/VRandom.h"

#include "tests/vision/framework/optimise/OptSearchFixtures.h"
#include "tests/vision/support/ReportCapture.h"

#include <cmath>

using namespace TavikVisionLib;

namespace {

// Drives a climb by hand: get_first proposes a point, and each get_next takes an invented fitness
// for the point proposed last and returns the next one. No objective function is involved, so the
// reports alone decide which moves stay. The main test keeps its own model of the point the climb
// should stand on and measures every proposal against it. Spaces with no dimension to vary must
// end the search at the first report.
class VOptMethodClimbTest : public OptSearchTest {};

double distance(const std::vector<double>& a, const std::vector<double>& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::fabs(a[i] - b[i]);
    return sum;
}

}  // namespace

TEST_F(VOptMethodClimbTest, UndoesAMoveOnlyWhenTheReportIsStrictlyWorse)
{
    VRandSeed(21);
    // Numbers only, and a single-valued dimension that is never chosen: every
    // move changes exactly one coordinate by one step.
    const auto ranges = make_ranges({{4, true}, {1, true}, {6, true}, {3, true}});
    VOptMethodClimb method(ranges.data(), 4, VString(""));
    const double start[] = {2.0, 1.0, 3.0, 3.0};
    const double* p = method.get_first(start);
    std::vector<double> stand = point_of(p, 4);    // the point the climb stands on
    std::vector<double> proposed = stand;
    // Mirrors the fitness the climb should hold. A Worse report at step 0 would be -1e30 - 1.0,
    // which rounds back to -1e30, so that step reports 0.0 instead.
    double climb = -1e30;
    enum Report { Worse, Equal, Better };
    for (int step = 0; step < 300; ++step) {
        const Report kind = Report(step % 3 == 0 ? Worse : (step % 3 == 1 ? Equal : Better));
        double fitness = kind == Worse ? climb - 1.0 : (kind == Equal ? climb : climb + 1.0);
        if (step == 0)
            fitness = 0.0;  // the first report is never worse than -1e30
        p = method.get_next(fitness);
        ASSERT_NE(p, nullptr);
        // A report judges the proposal made before it: a kept move becomes the new stand, while an
        // undone one leaves stand and climb alone. Step 3 reports 0.0 against a climb of 1.0 and
        // is undone.
        if (step == 0 || kind != Worse) {
            stand = proposed;
            climb = fitness;
        }
        EXPECT_EQ(method.inq_climb_fitness(), climb);
        proposed = point_of(p, 4);
        // One step from the stand also proves the undo: a worse move left in place would put the
        // next proposal 0 or 2 steps away.
        EXPECT_EQ(distance(proposed, stand), 1.0) << "step " << step;
        EXPECT_EQ(proposed[1], 1.0);
        for (int d = 0; d < 4; ++d) {
            EXPECT_GE(proposed[size_t(d)], ranges[size_t(d)].lower);
            EXPECT_LE(proposed[size_t(d)], ranges[size_t(d)].upper);
        }
    }
    EXPECT_FALSE(method.inq_is_finished());
    EXPECT_EQ(method.inq_percent_done(), 0);
}

TEST_F(VOptMethodClimbTest, LabelsMoveToAnyOfTheirValues)
{
    VRandSeed(4);
    const auto ranges = make_ranges({{5, false}});
    VOptMethodClimb method(ranges.data(), 1, VString(""));
    const double start[] = {3.0};
    method.get_first(start);
    // Indexed by the label itself, so slot 0 stays unused. 400 moves over five labels average 80
    // each, and the bound of 40 leaves room for chance.
    std::vector<int> seen(6, 0);
    for (int step = 0; step < 400; ++step) {
        const double* p = method.get_next(0.0);  // ties keep every move
        ASSERT_NE(p, nullptr);
        ASSERT_GE(p[0], 1.0);
        ASSERT_LE(p[0], 5.0);
        ++seen[size_t(p[0])];
    }
    for (int v = 1; v <= 5; ++v)
        EXPECT_GT(seen[size_t(v)], 40) << v;
}

TEST_F(VOptMethodClimbTest, OwnStartIsAGridPoint)
{
    const auto ranges = make_ranges({{3, true}, {7, false}, {1, true}});
    VOptMethodClimb method(ranges.data(), 3, VString(""));
    const double* p = method.get_first(nullptr);
    for (int d = 0; d < 3; ++d) {
        EXPECT_GE(p[d], 1.0);
        EXPECT_LE(p[d], ranges[size_t(d)].upper);
        EXPECT_EQ(p[d], std::floor(p[d]));
    }
    EXPECT_NE(method.get_next(1.0), nullptr);
}

TEST_F(VOptMethodClimbTest, SpaceWithoutAMoveFinishesAtOnceWithAReport)
{
    struct Case {
        std::vector<DimensionShape> dims;
    };
    const Case cases[] = {{{}}, {{{1, true}, {1, false}}}};
    for (const Case& c : cases) {
        const auto ranges = make_ranges(c.dims);
        ReportCapture reports;
        VOptMethodClimb method(ranges.data(), int(ranges.size()), VString(""));
        EXPECT_NE(method.get_first(nullptr), nullptr);
        EXPECT_EQ(reports.single(),
                  QString("VOptMethodClimb::initialise -- the search space has no dimension with two values\n"));
        EXPECT_EQ(method.get_next(1.0), nullptr);
    }
}
