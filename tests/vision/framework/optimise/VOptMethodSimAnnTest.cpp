// VOptMethodSimAnn: the length of a search, the moves, the acceptance and
// the space without dimensions.
#include "vision/framework/optimise/VOptMethodSimAnn.h"

#include "vision/core/numerics/VRandom.h"

#include "tests/vision/framework/optimise/OptSearchFixtures.h"
#include "tests/vision/support/ReportCapture.h"

#include <cmath>

using namespace TavikVisionLib;

namespace {

class VOptMethodSimAnnTest : public OptSearchTest {};

}  // namespace

TEST_F(VOptMethodSimAnnTest, ProposesExactlyAThousandPointsAndMovesWithinTheGrid)
{
    struct Case {
        std::vector<DimensionShape> dims;
        bool from_start;
    };
    const Case cases[] = {
        {{{5, true}, {3, false}, {2, true}, {7, true}}, false},
        {{{4, true}, {4, true}, {4, false}}, true},
        {{{1, true}, {6, false}}, false},  // a single value stays put
        {{{9, true}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dims.size());
        VRandSeed(11);
        const auto ranges = make_ranges(c.dims);
        const int n = int(ranges.size());
        VOptMethodSimAnn method(ranges.data(), n, VString(""));
        const std::vector<double> start(size_t(n), 1.0);
        const double* p = method.get_first(c.from_start ? start.data() : nullptr);
        EXPECT_EQ(method.inq_percent_done(), 0);
        int points = 0;
        while (p != nullptr && points < 5000) {
            ++points;
            for (int d = 0; d < n; ++d) {
                EXPECT_GE(p[d], ranges[d].lower);
                EXPECT_LE(p[d], ranges[d].upper);
                EXPECT_EQ(p[d], std::floor(p[d]));
            }
            // A fitness that rises and falls, so that moves are both kept
            // and refused.
            const double fitness = std::sin(double(points) * 0.7) + p[0] * 0.1;
            p = method.get_next(fitness);
            if (p == nullptr)
                break;
            // The move started from the accepted point and altered between
            // one and all dimensions, each once: a number by one step (or
            // held at its end), a label to any of its values.
            const std::vector<bool>& changed = method.inq_changed();
            int altered = 0;
            for (int d = 0; d < n; ++d) {
                const double before = method.inq_accepted()[d];
                if (!changed[size_t(d)]) {
                    EXPECT_EQ(p[d], before);
                    continue;
                }
                ++altered;
                if (ranges[d].quantitative) {
                    const double delta = std::fabs(p[d] - before);
                    EXPECT_TRUE(delta == 1.0 || (delta == 0.0 && (before == ranges[d].lower || before == ranges[d].upper)))
                        << before << " -> " << p[d];
                }
            }
            EXPECT_GE(altered, 1);
            EXPECT_LE(altered, n);
        }
        EXPECT_EQ(points, 1000);
        EXPECT_TRUE(method.inq_is_finished());
        EXPECT_EQ(method.inq_percent_done(), 100);
    }
}

TEST_F(VOptMethodSimAnnTest, AcceptsEveryPointAtLeastAsGoodAsTheAcceptedOne)
{
    VRandSeed(5);
    const auto ranges = make_ranges({{6, true}, {6, false}});
    VOptMethodSimAnn method(ranges.data(), 2, VString(""));
    const double* p = method.get_first(nullptr);
    int reports = 0;
    // Rising and equal fitness alternate: each is accepted (a draw of
    // exactly VRandMax, the only exception, does not come up with this seed).
    while (p != nullptr) {
        const std::vector<double> reported = point_of(p, 2);
        const double fitness = double(reports / 2);
        p = method.get_next(fitness);
        ++reports;
        EXPECT_EQ(point_of(method.inq_accepted(), 2), reported) << reports;
        EXPECT_EQ(method.inq_accepted_fitness(), fitness);
    }
    EXPECT_EQ(reports, 1000);
}

TEST_F(VOptMethodSimAnnTest, WorsePointsAreAcceptedLessOftenAsTheTemperatureFalls)
{
    VRandSeed(3);
    const auto ranges = make_ranges({{10, true}});
    VOptMethodSimAnn method(ranges.data(), 1, VString(""));
    const double* p = method.get_first(nullptr);
    // Every report is 0.05 below the accepted fitness.
    int early = 0, late = 0, step = 0;
    while (p != nullptr) {
        const double before = method.inq_accepted_fitness();
        p = method.get_next(before - 0.05);
        const bool taken = method.inq_accepted_fitness() != before;
        if (step < 200)
            early += taken;
        else if (step >= 950)
            late += taken;
        ++step;
    }
    // exp(-0.05 / T): above 0.94 in the first fifth, about 0.15 on average
    // over the last fiftieth.
    EXPECT_GT(early, 170);
    EXPECT_LT(late, 25);
}

TEST_F(VOptMethodSimAnnTest, SpaceWithoutDimensionsFinishesAtOnceWithAReport)
{
    ReportCapture reports;
    VOptMethodSimAnn method(nullptr, 0, VString(""));
    // The one point of the space, the empty one, is still proposed.
    EXPECT_NE(method.get_first(nullptr), nullptr);
    EXPECT_EQ(reports.single(), QString("VOptMethodSimAnn::initialise -- the search space has no dimensions\n"));
    EXPECT_TRUE(method.inq_is_finished());
    EXPECT_EQ(method.get_next(1.0), nullptr);
}
