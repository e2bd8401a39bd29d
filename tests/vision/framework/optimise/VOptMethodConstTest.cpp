// VOptMethodConst: the same point on every call.
#include "vision/framework/optimise/VOptMethodConst.h"

#include "vision/core/numerics/VRandom.h"

#include "tests/vision/framework/optimise/OptSearchFixtures.h"

using namespace TavikVisionLib;

namespace {

// Runs the method once from a given start and once from a point it picks itself, and demands that
// no report moves it. Since nothing is searched, the method neither finishes nor shows progress.
class VOptMethodConstTest : public OptSearchTest {};

}  // namespace

TEST_F(VOptMethodConstTest, RepeatsItsPoint)
{
    const auto ranges = make_ranges({{5, true}, {3, false}, {8, true}});
    const double start[] = {4.0, 2.0, 7.0};
    for (const double* given : {start, static_cast<const double*>(nullptr)}) {
        VRandSeed(9);
        VOptMethodConst method(ranges.data(), 3, VString(""));
        const std::vector<double> first = point_of(method.get_first(given), 3);
        if (given != nullptr) {
            EXPECT_EQ(first, std::vector<double>({4.0, 2.0, 7.0}));
        }
        for (size_t d = 0; d < 3; ++d) {
            EXPECT_GE(first[d], 1.0);
            EXPECT_LE(first[d], ranges[d].upper);
        }
        // The reported fitness cycles through 0 to 6, so rising and falling reports alike must
        // leave the point unchanged.
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ(point_of(method.get_next(double(i % 7)), 3), first);
        EXPECT_FALSE(method.inq_is_finished());
        EXPECT_EQ(method.inq_percent_done(), 0);
    }
}
