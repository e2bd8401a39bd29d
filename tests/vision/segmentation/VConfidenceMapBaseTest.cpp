/*
 * Tests the queries that the base class answers from a list of Gaussian estimates, using a small
 * subclass with simple arithmetic behind it. The base reads the estimates, the region and the
 * transform that the subclass fills in, and relies on the subclass for confidences, resets and new
 * models. The subclass writes down what it is asked to do, so the tests can check both the values
 * returned and the calls made on the way.
 */
#include "vision/segmentation/VConfidenceMapBase.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace TavikVisionLib;
using array_making::column;
using array_making::matrix;

namespace {

// A small map of Gaussian estimates: confidence is the sum of the
// estimates' densities, the best position the first estimate's mean.
// add_model appends to the estimate list, as a map that grows its list
// would; every call is logged.
class GaussianMap : public VConfidenceMapBase {
public:
    // Unit covariances make each density exp(-d^2 / 2) / (2 pi), so expected confidences can be
    // worked out by hand.
    explicit GaussianMap(std::initializer_list<std::pair<double, double>> means)
    {
        for (const auto& [x, y] : means)
            estimates.emplace_back(column({x, y}), matrix(2, 2, {1, 0, 0, 1}));
    }
    void set_region(const VRect& r, const VTransform2DSim& t)
    {
        region = r;
        transform = t;
    }

    using VConfidenceMapBase::update;
    // The using declaration above is needed because this override would otherwise hide the base's
    // one-argument update. The result is value + 1, so a test can see that it is passed back to
    // the caller.
    int update(int value, const VTransform2DSim& similarity) override
    {
        calls.push_back("update " + std::to_string(value) + " " + std::to_string(similarity.scale) + " " + std::to_string(similarity.angle));
        return value + 1;
    }
    // Needs at least one estimate, as front() on an empty list is undefined.
    VPoint2D inq_best_position() const override { return VPoint2D(estimates.front().inq_mean()); }
    double inq_confidence(const VPoint2D& position, int flag) const override
    {
        double sum = 0.0;
        for (const VProbModelMVarGauss& e : estimates) {
            const VPoint2D mean(e.inq_mean());
            // The flag is added once per estimate, so a caller that passed anything but 0 would
            // visibly shift the sums.
            sum += std::exp(-0.5 * mean.inq_squared_dist(position)) / (2.0 * M_PI) + flag;
        }
        return sum;
    }
    double inq_probability(const VPoint2D& position) const override { return inq_confidence(position, 0); }
    // Only logs the call and leaves the estimates in place.
    void reset_models() override { calls.push_back("reset"); }
    void add_model(const VProbModelMVarGauss& model) override
    {
        added.push_back(model);
        estimates.push_back(model);
    }

    std::vector<std::string> calls;
    std::vector<VProbModelMVarGauss> added;
};

}  // namespace

// On a tie the lower index wins, not the smaller coordinate: (2.5, 0) lies 2.5 from estimates 0
// and 2 and gets 0, while (7.5, 0) lies 2.5 from estimates 1 and 2 and gets (10, 0).
TEST(VConfidenceMapBaseTest, ClosestEstimateTakesTheFirstOfEquallyNearOnes)
{
    const GaussianMap map({{0, 0}, {10, 0}, {5, 0}});
    struct Case {
        VPoint2D point, expected;
    };
    const Case cases[] = {{{4, 0}, {5, 0}}, {{2.5, 0}, {0, 0}}, {{7.5, 0}, {10, 0}}, {{-3, 8}, {0, 0}}};
    for (const Case& c : cases) {
        const VPoint2D found = map.inq_closest_estimate_position(c.point);
        EXPECT_EQ(found.x, c.expected.x) << c.point.x;
        EXPECT_EQ(found.y, c.expected.y) << c.point.x;
        EXPECT_TRUE(found.inq_set_flag());
    }
}

TEST(VConfidenceMapBaseTest, IndicesOutOfRangeAreReported)
{
    const GaussianMap map({{1, 2}, {3, 4}});
    EXPECT_EQ(map.inq_estimate_position(1).x, 3.0);
    // The estimate's own density gives the 1. The other mean is 2 away in both x and y, so its
    // squared distance is 8 and it adds exp(-4).
    EXPECT_NEAR(map.inq_estimate(0), (1.0 + std::exp(-4.0)) / (2.0 * M_PI), 1e-12);
    EXPECT_NEAR(map.inq_best_confidence(), map.inq_estimate(0), 1e-15);
    EXPECT_EQ(map.inq_estimate_model(1).inq_mean().inq(1), 4.0);
    // These are the nearest invalid indices on either side of the valid range 0 to 1.
    for (int index : {-1, 2}) {
        {
            ReportCapture capture;
            const VPoint2D p = map.inq_estimate_position(index);
            EXPECT_EQ(capture.single().toStdString(), "VConfidenceMapBase::inq_estimate_position -- index out of range\n");
            // The flag is what tells a refused index from a real estimate at the origin, as both
            // have the coordinates (0, 0).
            EXPECT_FALSE(p.inq_set_flag());
            EXPECT_EQ(p.x, 0.0);
            EXPECT_EQ(p.y, 0.0);
        }
        {
            ReportCapture capture;
            // The fallback is a tiny positive number, not 0, so callers cannot detect a refusal by
            // comparing with zero.
            EXPECT_EQ(map.inq_estimate(index), 1e-20);
            EXPECT_EQ(map.inq_estimate_model(index).inq_mean().inq_count(), 0);
            // One report comes from inq_estimate and one from inq_estimate_model.
            EXPECT_EQ(capture.texts().size(), 2);
            EXPECT_EQ(capture.texts().front().toStdString(), "VConfidenceMapBase::inq_estimate -- index out of range\n");
        }
    }
}

TEST(VConfidenceMapBaseTest, EstimateSpreadHandsEveryMeanBackOnceAfterOneReset)
{
    GaussianMap map({{0, 0}, {10, 0}, {5, 1}});
    // add_model appends, yet the walk covers the three estimates only.
    map.set_estimate_spread(2.0);
    ASSERT_EQ(map.calls, std::vector<std::string>{"reset"});
    // A loop that read the list's size afresh on each step would go on past three, as each
    // add_model makes the list longer. The covariances below are the spread squared, 2 * 2 = 4, on
    // the diagonal.
    ASSERT_EQ(map.added.size(), 3u);
    const double xs[] = {0, 10, 5}, ys[] = {0, 0, 1};
    for (size_t i = 0; i < 3; ++i) {
        const VArray mean = map.added[i].inq_mean();
        EXPECT_EQ(mean.inq(0), xs[i]);
        EXPECT_EQ(mean.inq(1), ys[i]);
        const VArray cov = map.added[i].inq_covariance();
        EXPECT_EQ(cov.inq(0, 0), 4.0);
        EXPECT_EQ(cov.inq(1, 1), 4.0);
        EXPECT_EQ(cov.inq(0, 1), 0.0);
        EXPECT_EQ(cov.inq(1, 0), 0.0);
    }
}

TEST(VConfidenceMapBaseTest, UpdateAndTransformedRegion)
{
    GaussianMap map({{0, 0}});
    EXPECT_EQ(map.update(4), 5);
    // The short form of update passes on a similarity with scale 1 and angle 0.
    EXPECT_EQ(map.calls, std::vector<std::string>{"update 4 " + std::to_string(1.0) + " " + std::to_string(0.0)});
    map.set_region(VRect(VPoint2D(1, 0), 4, 2, 0.1), VTransform2DSim(M_PI / 2, 2.0, 3.0, 5.0));
    const VRect r = map.inq_transformed_region();
    // The centre (1, 0) is scaled by 2 and turned by 90 degrees to (0, 2), then shifted by (3, 5)
    // to (3, 7). Both sides double and the rotation is added to the region's own angle.
    EXPECT_NEAR(r.inq_centre().x, 3.0, 1e-12);
    EXPECT_NEAR(r.inq_centre().y, 7.0, 1e-12);
    EXPECT_NEAR(r.width, 8.0, 1e-12);
    EXPECT_NEAR(r.height, 4.0, 1e-12);
    EXPECT_NEAR(r.angle, 0.1 + M_PI / 2, 1e-12);
}
