// VShapeIndependent: per-coordinate Gaussians of the aligned shapes, the
// predicted and two-point starts, the attempts of a fit and the choice
// among them, and its configuration and parameter elements.
#include "vision/learning/shape/VShapeIndependent.h"

#include "vision/framework/families/VProcrustes.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/learning/shape/VShapeFactor.h"
#include "vision/learning/shape/VShapeStarts.h"

#include "tests/vision/learning/shape/ShapeTestSupport.h"
#include "tests/vision/support/ReportCapture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>

using namespace TavikVisionLib;
using namespace shape_test;

namespace {

// The row means of the data once Procrustes-aligned on their own.
VArray aligned_row_means(const VArray& data)
{
    // The reference is trained and aligned on the same matrix, so it depends on this data alone
    // and not on anything the model kept.
    VProcrustes procrustes;
    procrustes.train(data);
    return procrustes.align(data).mean1();
}

// n maps on the model's mean shape moved by a similarity, with offsets.
MapSet maps_on_mean(const VShapeIndependent& model, const VTransform2DSim& t, double wobble)
{
    VPoint2DVec points = t.apply(model.inq_mean_shape());
    // The offsets are fixed rather than random and stay within the wobble on each axis: point 0
    // moves by (0, wobble), as sin 0 is 0 and cos 0 is 1. They keep the points from being an exact
    // similarity of the mean shape.
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = VPoint2D(points[i].x + wobble * std::sin(3.0 * i), points[i].y + wobble * std::cos(5.0 * i));
    return maps_at(points, 1.5);
}

}  // namespace

TEST(VShapeIndependentTest, TrainingAgainKeepsOnlyTheSecondDataGaussians)
{
    const VArray first = training_shapes(6, 40, 1);
    const VArray second = training_shapes(5, 30, 2, 0.05);
    VShapeIndependent model;
    ASSERT_TRUE(model.train(first));
    ASSERT_TRUE(model.train(second));
    EXPECT_EQ(model.inq_no_points(), 5);
    // Two Gaussians per point, x and y: 5 points give 10. Any left from the first training, which
    // had 6 points, would make it 12.
    ASSERT_EQ(model.inq_prob_dists().size(), 10u);
    const VArray means = aligned_row_means(second);
    VProcrustes procrustes;
    procrustes.train(second);
    const VArray aligned = procrustes.align(second);
    for (int r = 0; r < 10; ++r) {
        EXPECT_NEAR(model.inq_prob_dists()[size_t(r)].inq_mean(), means.inq(r), 1e-12);
        // The population variance of the row.
        const VArray row = aligned.inq_row(r);
        // The sum is divided by n, not n - 1: the values 1 and 3 give a variance of 1, not 2. The
        // tight tolerance tells the two apart.
        double v = 0.0;
        for (int c = 0; c < row.inq_count(); ++c)
            v += (row.inq(c) - means.inq(r)) * (row.inq(c) - means.inq(r));
        EXPECT_NEAR(model.inq_prob_dists()[size_t(r)].inq_var(), v / row.inq_count(), 1e-12);
    }
    // Empty data is refused without dropping the Gaussians already trained.
    EXPECT_FALSE(model.train(VArray()));
    EXPECT_EQ(model.inq_prob_dists().size(), 10u);
}

TEST(VShapeIndependentTest, MissingPointsComeFromTheMeanShapeThroughTheSimilarity)
{
    VShapeIndependent model;
    ASSERT_TRUE(model.train(training_shapes(6, 50, 3)));
    const VTransform2DSim t(0.4, 55.0, 12.0, -30.0);
    const VPoint2DVec truth = t.apply(model.inq_mean_shape());

    // A complete shape comes back as it is; the similarity is estimated.
    EXPECT_EQ(model.predict_missing_points(truth), truth);
    // The model keeps the similarity that leads from the given shape back to the mean shape, so it
    // is inverted before it is compared with t.
    EXPECT_TRUE(model.inq_similarity().invert_new().is_close(t, 1e-9));

    VPoint2DVec partial(truth);
    // Four of the six points stay set, more than the two that determine a similarity.
    partial[1].set_flag = false;
    partial[4].set_flag = false;
    partial[4].x = 1e6;  // an unset point's coordinates are not used
    const VPoint2DVec filled = model.predict_missing_points(partial);
    // The set points are an exact similarity of the mean shape, so the filled ones must land on
    // the truth up to rounding.
    EXPECT_LT(max_distance(filled, truth), 1e-9);
    for (const VPoint2D& p : filled)
        EXPECT_TRUE(p.set_flag);
}

TEST(VShapeIndependentTest, AFitMakesOneAttemptMorePerPairOfMaps)
{
    struct Case {
        int maps;
        int attempts;
    };
    // One predicted start plus n(n - 1) / 2 pairs: 2 maps give 1 + 1, 3 give 1 + 3 and 4 give 1 +
    // 6. Training on c.maps points makes the mean shape yield that many maps.
    for (const Case c : {Case{2, 2}, Case{3, 4}, Case{4, 7}}) {
        SCOPED_TRACE(c.maps);
        Counted<VShapeIndependent> model;
        ASSERT_TRUE(model.train(training_shapes(c.maps, 30, 4)));
        model.scripted = {3.0};
        MapSet maps = maps_on_mean(model, VTransform2DSim(0.2, 30.0, 5.0, 5.0), 0.5);
        EXPECT_EQ(model.fit(maps.pointers).size(), size_t(c.maps));
        EXPECT_EQ(model.attempts, c.attempts);
    }
}

TEST(VShapeIndependentTest, TheCheapestAttemptWinsAndTiesKeepTheEarlierOne)
{
    Counted<VShapeIndependent> model;
    ASSERT_TRUE(model.train(training_shapes(4, 30, 5)));
    MapSet maps = maps_on_mean(model, VTransform2DSim(0.3, 40.0, 20.0, 10.0), 2.0);
    const VPoint2DVec best = VShapeBestPositions(maps.pointers);
    VTransform2DSim t;
    // Attempts: the predicted start, then the pairs (0, 1), (0, 2), ...
    model.scripted = {10.0, 7.0, 5.0, 5.0, 8.0};
    // Counting from 0, attempts 2 and 3 both cost 5.0, so the earlier one, the pair (0, 2), must
    // win over (0, 3). The wobble of 2 makes the starts differ, which lets the fitted shape show
    // which attempt was taken.
    const VPoint2DVec expected = VShapeTwoPointStart(best, model.inq_mean_shape(), 0, 2, t);
    EXPECT_LT(max_distance(model.fit(maps.pointers), expected), 1e-9);

    // Equal costs everywhere: the predicted start, which is the maps' best
    // positions themselves.
    model.scripted = {4.0};
    model.attempts = 0;
    EXPECT_LT(max_distance(model.fit(maps.pointers), best), 1e-9);
}

TEST(VShapeIndependentTest, WithoutACostBelowTheCeilingTheBestPositionsAreReturned)
{
    // NaN fails every less-than comparison, so it can never become the best cost. 1e20 has to be
    // refused as well as 1e25, which means that a cost equal to the ceiling does not count.
    for (const double cost : {std::numeric_limits<double>::quiet_NaN(), 1e20, 1e25}) {
        SCOPED_TRACE(cost);
        Counted<VShapeIndependent> model;
        ASSERT_TRUE(model.train(training_shapes(4, 30, 6)));
        MapSet maps = maps_on_mean(model, VTransform2DSim(-0.3, 40.0, 20.0, 10.0), 3.0);
        // Attempt 2 would win if a cost counted.
        model.scripted = {cost};
        // Compared exactly: the fallback hands back the best positions unchanged.
        EXPECT_EQ(model.fit(maps.pointers), VShapeBestPositions(maps.pointers));
    }
}

TEST(VShapeIndependentTest, FitsAMovedShapeToItsMaps)
{
    VShapeIndependent model;
    ASSERT_TRUE(model.train(training_shapes(8, 60, 7)));
    const VTransform2DSim t(0.5, 60.0, 100.0, 50.0);
    const VPoint2DVec truth = t.apply(model.inq_mean_shape());
    // The loop below assigns new maps through the owned pointers, so the objects that
    // maps.pointers refers to stay the same and the fit sees the shifted ones.
    MapSet maps = maps_at(truth, 2.0);
    // Every point's best position is off by a pixel; the prior pulls the
    // shape back.
    for (size_t i = 0; i < maps.owned.size(); ++i)
        *maps.owned[i] = GaussMap(truth[i].x + (i % 2 ? 1.0 : -1.0), truth[i].y, 2.0);
    // Even points are shifted by -1 in x and odd ones by +1, so over 8 points the shifts cancel
    // and no translation explains them. The best positions are a full pixel off and would miss the
    // bound of 1.0.
    const VPoint2DVec fitted = model.fit(maps.pointers);
    EXPECT_LT(max_distance(fitted, truth), 1.0);
}

TEST(VShapeIndependentTest, RefusesFewerThanTwoMaps)
{
    VShapeIndependent model;
    ASSERT_TRUE(model.train(training_shapes(4, 30, 8)));
    MapSet maps;
    maps.add(1.0, 1.0, 1.0);
    // Capturing starts after the training, so the message checked below comes from the fit.
    ReportCapture reports;
    EXPECT_TRUE(model.fit(maps.pointers).empty());
    EXPECT_EQ(reports.single(), "VShapeIndependent::fit -- need at least two confidence maps to fit\n");
}

TEST(VShapeIndependentTest, CopiesTheRatioOnlyFromItsOwnKind)
{
    VShapeIndependent source, target;
    source.set_shape_data_ratio(2.5);
    target.copy_config(source);
    EXPECT_EQ(target.inq_shape_data_ratio(), 2.5);

    // This kind has a ratio of its own, so a copy that skipped the type check could take over 4.0.
    // The refused copy must leave 2.5 in place.
    VShapeFactor other;
    other.set_shape_data_ratio(4.0);
    ReportCapture reports;
    target.copy_config(other);
    EXPECT_EQ(reports.single(), "VShapeIndependent::copy_config -- the pointer is not valid\n");
    EXPECT_EQ(target.inq_shape_data_ratio(), 2.5);
}

TEST(VShapeIndependentTest, TheGaussiansAndTheRatioSurviveTheirFile)
{
    QTemporaryDir dir;
    const VString file(dir.filePath("independent.xml"));
    VShapeIndependent model;
    model.set_shape_data_ratio(0.75);
    ASSERT_TRUE(model.train(training_shapes(5, 30, 9)));
    std::unique_ptr<VPipelineComponentBase> read = saved_and_read(model, file);
    // The cast proves that the file was read back as the right kind. The pointer is only borrowed
    // from read, which has to outlive it.
    auto* copy = dynamic_cast<VShapeIndependent*>(read.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->inq_shape_data_ratio(), 0.75);
    ASSERT_EQ(copy->inq_prob_dists().size(), 10u);
    // Rounding to six decimals moves a value by at most 5e-7, which the tolerance of 1e-6 covers.
    // The spread is compared as a standard deviation, the square root of the variance.
    for (size_t i = 0; i < 10; ++i) {
        // Written with six decimals.
        EXPECT_NEAR(copy->inq_prob_dists()[i].inq_mean(), model.inq_prob_dists()[i].inq_mean(), 1e-6);
        EXPECT_NEAR(std::sqrt(copy->inq_prob_dists()[i].inq_var()),
                    std::sqrt(model.inq_prob_dists()[i].inq_var()), 1e-6);
    }
}
