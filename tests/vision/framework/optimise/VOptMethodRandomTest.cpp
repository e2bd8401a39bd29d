// VOptMethodRandom: repeatable runs under a seed, grid points, the given
// start and the space without dimensions.
#include "vision/framework/optimise/VOptMethodRandom.h"

#include "vision/core/numerics/VRandom.h"

#include "tests/vision/framework/optimise/OptSearchFixtures.h"
#include "tests/vision/support/ReportCapture.h"

#include <cmath>
#include <set>

using namespace TavikVisionLib;

namespace {

// Draws whole runs of points and compares them as values: the same seed must repeat a run, another
// seed must change it, and a given start must come out first. draw_run seeds the generator, builds
// the method and collects the points, so two runs differ only by its arguments. A space without
// dimensions yields one point and then ends.
class VOptMethodRandomTest : public OptSearchTest {};

std::vector<std::vector<double>> draw_run(const std::vector<VOptSearchRange>& ranges, unsigned seed,
                                          const double* start)
{
    // Seeding comes before the method is built and asked for points, so that no draw escapes the
    // seed.
    VRandSeed(seed);
    const int n = int(ranges.size());
    VOptMethodRandom method(ranges.data(), n, VString(""));
    std::vector<std::vector<double>> points{point_of(method.get_first(start), n)};
    for (int i = 0; i < 60; ++i)
        points.push_back(point_of(method.get_next(double(i)), n));
    return points;
}

}  // namespace

TEST_F(VOptMethodRandomTest, SeededRunsRepeatAndStayOnTheGrid)
{
    const auto ranges = make_ranges({{4, true}, {9, false}, {1, true}});
    const auto first = draw_run(ranges, 77, nullptr);
    EXPECT_EQ(draw_run(ranges, 77, nullptr), first);
    EXPECT_NE(draw_run(ranges, 78, nullptr), first);
    // The space has 4 x 9 x 1 = 36 points and a run holds 61, so repeats are certain; more than 20
    // distinct points rule out a run that hardly moves.
    std::set<std::vector<double>> distinct(first.begin(), first.end());
    EXPECT_GT(distinct.size(), 20u);
    for (const auto& p : first)
        for (size_t d = 0; d < p.size(); ++d) {
            EXPECT_GE(p[d], 1.0);
            EXPECT_LE(p[d], ranges[d].upper);
            EXPECT_EQ(p[d], std::floor(p[d]));
        }

    const double start[] = {3.0, 8.0, 1.0};
    const auto started = draw_run(ranges, 77, start);
    EXPECT_EQ(started.front(), std::vector<double>({3.0, 8.0, 1.0}));
}

TEST_F(VOptMethodRandomTest, SpaceWithoutDimensionsFinishesAtOnceWithAReport)
{
    ReportCapture reports;
    VOptMethodRandom method(nullptr, 0, VString(""));
    EXPECT_NE(method.get_first(nullptr), nullptr);
    EXPECT_EQ(reports.single(), QString("VOptMethodRandom::initialise -- the search space has no dimensions\n"));
    EXPECT_EQ(method.get_next(1.0), nullptr);
}
