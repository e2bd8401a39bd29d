// VOptMethodBrute: the odometer order, the end and the percentage done.
#include "vision/framework/optimise/VOptMethodBrute.h"

#include "tests/vision/framework/optimise/OptSearchFixtures.h"

using namespace TavikVisionLib;

namespace {

class VOptMethodBruteTest : public OptSearchTest {};

// Every point the method proposes, the first from get_first; a guard stops
// a method that would not end.
std::vector<std::vector<double>> run(VOptMethodBase& method, const double* start, std::vector<int>* percents = nullptr)
{
    std::vector<std::vector<double>> points;
    const int n = method.inq_no_dims();
    for (const double* p = method.get_first(start); p != nullptr && points.size() < 10000;
         p = method.get_next(double(points.size()))) {
        points.push_back(point_of(p, n));
        if (percents)
            percents->push_back(method.inq_percent_done());
    }
    return points;
}

}  // namespace

TEST_F(VOptMethodBruteTest, VisitsTheGridOnceInOdometerOrder)
{
    struct Case {
        std::vector<DimensionShape> dims;
        std::vector<double> start;  // empty: the method's own start
        std::vector<std::vector<double>> expected;
    };
    const Case cases[] = {
        {{{2, true}, {3, false}}, {},
         {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {2, 3}}},
        // From given start values the odometer runs on from there.
        {{{2, true}, {3, true}}, {1, 3}, {{1, 3}, {2, 1}, {2, 2}, {2, 3}}},
        {{{1, true}, {2, true}, {1, true}}, {}, {{1, 1, 1}, {1, 2, 1}}},
        {{{3, true}}, {}, {{1}, {2}, {3}}},
        // A space without dimensions has its one empty point.
        {{}, {}, {{}}},
    };
    for (const Case& c : cases) {
        const auto ranges = make_ranges(c.dims);
        VOptMethodBrute method(ranges.data(), int(ranges.size()), VString(""));
        const auto points = run(method, c.start.empty() ? nullptr : c.start.data());
        EXPECT_EQ(points, c.expected) << c.dims.size() << " dimensions";
        EXPECT_TRUE(method.inq_is_finished());
        EXPECT_EQ(method.get_next(0.0), nullptr);
    }
}

TEST_F(VOptMethodBruteTest, PercentDoneFollowsTheFirstCoordinate)
{
    struct Case {
        std::vector<DimensionShape> dims;
        std::vector<int> expected;  // after get_first and after each move, then at the end,
                                    // where the first coordinate is beyond its range
    };
    const Case cases[] = {
        {{{5, true}, {2, true}}, {0, 0, 25, 25, 50, 50, 75, 75, 100, 100, 100}},
        {{{2, true}, {3, true}}, {0, 0, 0, 100, 100, 100, 100}},
        // A first dimension of one value stays at 0 until the end.
        {{{1, true}, {2, true}}, {0, 0, 100}},
    };
    for (const Case& c : cases) {
        const auto ranges = make_ranges(c.dims);
        VOptMethodBrute method(ranges.data(), int(ranges.size()), VString(""));
        std::vector<int> percents;
        run(method, nullptr, &percents);
        percents.push_back(method.inq_percent_done());
        EXPECT_EQ(percents, c.expected);
    }
}
