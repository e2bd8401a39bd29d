// VShapeChain: the links learnt from aligned shapes, the exact labelling
// of the chain against brute-force enumeration, the iteration rule, fixed
// points, underflowing links, and the side file.
#include "vision/learning/shape/VShapeChain.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/learning/shape/VShapeNone.h"
#include "vision/learning/shape/VShapeStarts.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include "tests/vision/learning/shape/ShapeTestSupport.h"
#include "tests/vision/support/ReportCapture.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

using namespace TavikVisionLib;
using namespace shape_test;

namespace {

// Maps with k estimates each: near the point, and distractors of random
// weight.
MapSet estimate_maps(const VPoint2DVec& truth, unsigned seed, double spread, int k = 3)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> weight(0.5, 2.0);
    std::uniform_real_distribution<double> offset(-spread, spread);
    MapSet maps;
    for (const VPoint2D& p : truth) {
        // The map made by add is emptied through the reference, so it holds only the estimates
        // added below while the set keeps the same object.
        GaussMap& m = maps.add(p.x, p.y, 0.5);
        m = GaussMap();
        // Dividing by spread keeps this estimate within 0.3 of the true x for any spread. Its
        // weight is as random as those of the distractors, so the best position of a map is not
        // always the one near the truth.
        m.add_estimate(p.x + 0.3 * offset(gen) / spread, p.y, 0.5, weight(gen));
        // Estimate 0 is already there, so the loop adds k - 1 distractors, each up to spread away
        // in x and in y.
        for (int e = 1; e < k; ++e)
            m.add_estimate(p.x + offset(gen), p.y + offset(gen), 0.5, weight(gen));
    }
    return maps;
}

MapSet three_estimate_maps(const VPoint2DVec& truth, unsigned seed, double spread)
{
    return estimate_maps(truth, seed, spread, 3);
}

// The labelling of largest total score over all k^n labellings.
std::vector<int> brute_force(const std::vector<VArray>& unary, const std::vector<VArray>& pairwise, int k = 3)
{
    const int n = int(unary.size());
    // The work grows as k^n: 3^5 = 243 labellings for five points with three estimates, and 10^6
    // for six points with ten.
    int total = 1;
    for (int i = 0; i < n; ++i)
        total *= k;
    double best = -1e300;
    std::vector<int> chosen;
    std::vector<int> l(static_cast<size_t>(n));
    // Each code is read as n digits in base k, lowest digit first, and digit i is the label of
    // point i. With k = 3, code 5 gives label 2 to point 0, label 1 to point 1 and label 0 to the
    // rest.
    for (int code = 0; code < total; ++code) {
        for (int i = 0, c = code; i < n; ++i, c /= k)
            l[size_t(i)] = c % k;
        double score = 0.0;
        for (int i = 0; i < n; ++i)
            score += unary[size_t(i)].inq(l[size_t(i)]);
        // Link i joins points i and i + 1; its table has the label of i + 1 as row and that of i
        // as column. Swapping the two would score a different chain.
        for (int i = 0; i + 1 < n; ++i)
            score += pairwise[size_t(i)].inq(l[size_t(i + 1)], l[size_t(i)]);
        // The strict comparison keeps the first labelling found when scores tie.
        if (score > best) {
            best = score;
            chosen = l;
        }
    }
    return chosen;
}

}  // namespace

TEST(VShapeChainTest, TrainingFitsOneFourDimensionalGaussianPerLink)
{
    const VArray data = training_shapes(5, 60, 41);
    VShapeChain model;
    ASSERT_TRUE(model.train(data));
    EXPECT_EQ(model.inq_no_points(), 5);
    ASSERT_EQ(model.inq_edge_models().size(), 4u);
    ASSERT_EQ(model.inq_mean_shape().size(), 5u);
    // The alignment is repeated here on the same data, so the expected means do not come from the
    // chain's own training.
    VProcrustes procrustes;
    procrustes.train(data);
    const VArray aligned = procrustes.align(data);
    const VArray means = aligned.mean1();
    // Link k covers rows 2k to 2k + 3 of the aligned data, the x and y of points k and k + 1. Link
    // 1 thus covers rows 2 to 5, and neighbouring links share a point.
    for (int k = 0; k < 4; ++k)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(model.inq_edge_models()[size_t(k)].inq_mean().inq(r), means.inq(2 * k + r), 1e-12);
    EXPECT_NEAR(model.inq_mean_shape()[3].y, means.inq(7), 1e-12);

    VShapeChain single;
    // The first two rows are the x and y of a single point: a valid model with a mean shape but no
    // links. Empty data are refused.
    ASSERT_TRUE(single.train(data.inq_rows(0, 1)));
    EXPECT_EQ(single.inq_mean_shape().size(), 1u);
    EXPECT_TRUE(single.inq_edge_models().empty());
    EXPECT_FALSE(single.train(VArray()));
}

TEST(VShapeChainTest, OneMapPicksItsMostConfidentEstimate)
{
    VShapeChain model;
    // A chain of one point has no links, so the shape has no say and only the confidences 1, 3 and
    // 3 decide.
    ASSERT_TRUE(model.train(training_shapes(1, 20, 42)));
    MapSet maps;
    GaussMap& m = maps.add(0.0, 0.0, 1.0);
    m = GaussMap();
    m.add_estimate(0.0, 0.0, 1.0, 1.0);
    m.add_estimate(10.0, 5.0, 1.0, 3.0);
    m.add_estimate(-10.0, 5.0, 1.0, 3.0);  // as confident: the earlier wins
    // The fit prints its progress to standard output, which is captured to keep the test log
    // short.
    testing::internal::CaptureStdout();
    const VPoint2DVec fitted = model.fit(maps.pointers);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(fitted.size(), 1u);
    EXPECT_EQ(fitted[0], VPoint2D(10.0, 5.0));
}

TEST(VShapeChainTest, TheChainLabellingEqualsBruteForceEnumeration)
{
    struct Case {
        int points;
        int estimates;
        unsigned seed;
        double ratio;
    };
    // The ratio and the number of estimates vary between cases. The last has ten estimates on each
    // of six points, which makes it by far the longest enumeration.
    const Case cases[] = {{5, 3, 1, 0.7}, {5, 3, 2, 0.7}, {5, 3, 3, 0.7}, {5, 3, 4, 0.7}, {5, 3, 5, 0.7},
                          {6, 10, 58, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.points << " points, " << c.estimates << " estimates, seed " << c.seed);
        VShapeChain model;
        // A single iteration means that the labelling comes from the first pose, which the test
        // can rebuild. Further iterations would choose against tables from a later pose.
        model.set_no_shape_fit_iterations(1);
        model.set_shape_data_ratio(c.ratio);
        ASSERT_TRUE(model.train(training_shapes(c.points, 80, 43 + c.points, 0.03)));
        const VPoint2DVec truth = VTransform2DSim(0.4, 50.0, 20.0, 30.0).apply(model.inq_mean_shape());
        MapSet maps = estimate_maps(truth, c.seed, 5.0, c.estimates);
        testing::internal::CaptureStdout();
        const VPoint2DVec fitted = model.fit(maps.pointers);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(fitted.size(), size_t(c.points));
        // The same tables as the fit's first iteration.
        VTransform2DSim t;
        // The starting pose is fitted between the most confident position of each map and the mean
        // shape.
        t.compute_from_point_vector(VShapeBestPositions(maps.pointers), model.inq_mean_shape());
        // The unary tables take no maps as argument, so they rely on those given to the preceding
        // fit, which has to run first.
        const std::vector<int> expected =
            brute_force(model.build_unary_tables(), model.build_pairwise_tables(t), c.estimates);
        // Labels are turned into positions for the comparison, as the fit returns points and not
        // labels.
        for (int i = 0; i < c.points; ++i)
            EXPECT_EQ(fitted[size_t(i)], maps.owned[size_t(i)]->inq_estimate_position(expected[size_t(i)]));
    }
}

TEST(VShapeChainTest, StopsWhenAnIterationDoesNotImprove)
{
    VShapeChain model;
    model.set_no_shape_fit_iterations(5);
    ASSERT_TRUE(model.train(training_shapes(5, 80, 44, 0.03)));
    const VPoint2DVec truth = VTransform2DSim(0.4, 50.0, 20.0, 30.0).apply(model.inq_mean_shape());
    MapSet maps = three_estimate_maps(truth, 9, 4.0);
    // The printed lines are the evidence here: the test reads the log probabilities from them, so
    // their wording is part of what it fixes.
    testing::internal::CaptureStdout();
    const VPoint2DVec fitted = model.fit(maps.pointers);
    const std::string printed = testing::internal::GetCapturedStdout();
    // One line per iteration, the "after" values rising until the last,
    // which did not rise and so ended the fit before its five iterations.
    const QStringList lines = QString::fromStdString(printed).split('\n', Qt::SkipEmptyParts);
    // At least two lines are needed to compare neighbours, and fewer than five show that the limit
    // was not what ended the fit.
    ASSERT_GE(lines.size(), 2);
    ASSERT_LT(lines.size(), 5);
    std::vector<double> after;
    for (const QString& line : lines) {
        EXPECT_TRUE(line.startsWith("Log prob before = ")) << line.toStdString();
        after.push_back(line.section("after = ", 1).toDouble());
    }
    // The bound k + 1 < size leaves out the last value, which is tested separately. With three
    // lines, the second must exceed the first and the third must not exceed the second.
    for (size_t k = 1; k + 1 < after.size(); ++k)
        EXPECT_GT(after[k], after[k - 1]);
    EXPECT_LE(after.back(), after[after.size() - 2]);
    EXPECT_EQ(fitted.size(), 5u);

    // With no iterations allowed, no labelling is ever chosen and the result is empty.
    model.set_no_shape_fit_iterations(0);
    EXPECT_TRUE(model.fit(maps.pointers).empty());
}

TEST(VShapeChainTest, AMapWithOneEstimateIsAFixedPoint)
{
    VShapeChain model;
    model.set_no_shape_fit_iterations(1);
    ASSERT_TRUE(model.train(training_shapes(5, 80, 45, 0.03)));
    const VPoint2DVec truth = VTransform2DSim(0.2, 50.0, 0.0, 0.0).apply(model.inq_mean_shape());
    // Map 2 is then overwritten in place, so the pointer passed to the fit sees a map with a
    // single estimate.
    MapSet maps = three_estimate_maps(truth, 6, 4.0);
    *maps.owned[2] = GaussMap(7.0, 8.0, 0.5);
    testing::internal::CaptureStdout();
    const VPoint2DVec fitted = model.fit(maps.pointers);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(fitted.size(), 5u);
    EXPECT_EQ(fitted[2], VPoint2D(7.0, 8.0));
    // The others are chosen by enumeration with point 2 held.
    VTransform2DSim t;
    t.compute_from_point_vector(VShapeBestPositions(maps.pointers), model.inq_mean_shape());
    std::vector<VArray> unary = model.build_unary_tables();
    std::vector<VArray> pairwise = model.build_pairwise_tables(t);
    // Widen the fixed point's tables to three equal states for the
    // enumeration.
    VArray u(1, 3), into(3, 3), out(3, 3);
    // State 0 carries the real scores of the fixed point. The other two get -1e300, which swamps
    // every other term, so they cannot win. Link 1 ends at the point and repeats its only row;
    // link 2 starts there and repeats its only column.
    for (int a = 0; a < 3; ++a) {
        u.set(a, a == 0 ? unary[2].inq(0) : -1e300);
        for (int b = 0; b < 3; ++b) {
            into.set(a, b, pairwise[1].inq(0, b));
            out.set(a, b, pairwise[2].inq(a, 0));
        }
    }
    unary[2] = u;
    pairwise[1] = into;
    pairwise[2] = out;
    const std::vector<int> expected = brute_force(unary, pairwise);
    // Point 2 is left out, as its position was checked above.
    for (int i : {0, 1, 3, 4})
        EXPECT_EQ(fitted[size_t(i)], maps.owned[size_t(i)]->inq_estimate_position(expected[size_t(i)]));
}

TEST(VShapeChainTest, LinksWhoseDensitiesAllUnderflowStayFinite)
{
    VShapeChain model;
    ASSERT_TRUE(model.train(training_shapes(3, 60, 46, 0.01)));
    MapSet maps = three_estimate_maps(VTransform2DSim(0.0, 1.0, 0.0, 0.0).apply(model.inq_mean_shape()), 7, 0.01);
    testing::internal::CaptureStdout();
    // The fitted points are ignored; the call is there to give the model its maps before the
    // pairwise tables are built.
    model.fit(maps.pointers);
    testing::internal::GetCapturedStdout();
    // A similarity that throws point 1's candidates far off the model.
    const std::vector<VArray> tables = model.build_pairwise_tables(VTransform2DSim(0.0, 1e4, 1e4, 0.0));
    ASSERT_EQ(tables.size(), 2u);
    for (const VArray& t : tables) {
        // Taking the logarithm of a density that underflowed to zero would give minus infinity.
        // Every entry has to be finite, in tables of three by three estimates for each of the two
        // links.
        EXPECT_TRUE(t.inq_is_finite());
        EXPECT_EQ(t.inq_no_rows(), 3);
        EXPECT_EQ(t.inq_no_cols(), 3);
    }
}

TEST(VShapeChainTest, MissingPointsComeFromTheMeanShape)
{
    VShapeChain model;
    ASSERT_TRUE(model.train(training_shapes(5, 40, 47)));
    const VTransform2DSim t(-0.3, 25.0, 4.0, 9.0);
    const VPoint2DVec truth = t.apply(model.inq_mean_shape());
    VPoint2DVec partial(truth);
    // Points 0 and 3 are marked as missing. Three points remain, and two are already enough to
    // determine a similarity.
    partial[0].set_flag = false;
    partial[3].set_flag = false;
    const VPoint2DVec filled = model.predict_missing_points(partial);
    EXPECT_LT(max_distance(filled, truth), 1e-9);
    // Points that were given are returned exactly, and the loop below checks that the filled ones
    // are marked as set as well.
    EXPECT_EQ(filled[1], truth[1]);
    for (const VPoint2D& p : filled)
        EXPECT_TRUE(p.set_flag);
}

TEST(VShapeChainTest, RefusesMapsThatDoNotMatchThePoints)
{
    VShapeChain model;
    ASSERT_TRUE(model.train(training_shapes(4, 40, 48)));
    // Three maps for a model of four points.
    MapSet three = maps_at(VPoint2DVec(VPoint2D(0, 0), VPoint2D(1, 0), VPoint2D(0, 1)), 1.0);
    struct Case {
        std::vector<VConfidenceMapBase*> maps;
        const char* report;
    };
    // An empty list also differs from the number of points, yet it has its own text, so that check
    // has to come first.
    const Case cases[] = {{{}, "VShapeChain::fit -- there are no confidence maps\n"},
                          {three.pointers,
                           "VShapeChain::fit -- the number of confidence maps differs from the number of points\n"}};
    for (const Case& c : cases) {
        ReportCapture reports;
        EXPECT_TRUE(model.fit(c.maps).empty());
        EXPECT_EQ(reports.single(), c.report);
    }
    VShapeChain other;
    // The values 3.0 and 7 are carried over by copy_config, while a model of another type is
    // refused with a report.
    other.set_shape_data_ratio(3.0);
    other.set_no_shape_fit_iterations(7);
    model.copy_config(other);
    EXPECT_EQ(model.inq_shape_data_ratio(), 3.0);
    EXPECT_EQ(model.inq_no_shape_fit_iterations(), 7);
    VShapeNone stranger;
    ReportCapture reports;
    model.copy_config(stranger);
    EXPECT_EQ(reports.single(), "VShapeChain::copy_config -- the pointer is not valid\n");
}

TEST(VShapeChainTest, TheLinksLiveInTheProbsSideFile)
{
    QTemporaryDir dir;
    const VString file(dir.filePath("a.xml"));
    VShapeChain model;
    model.set_shape_data_ratio(0.5);
    ASSERT_TRUE(model.train(training_shapes(4, 40, 49)));
    // Writes the model to the XML file and reads it back through the base class, so the concrete
    // type must be recovered from what was stored.
    std::unique_ptr<VPipelineComponentBase> read = saved_and_read(model, file);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("a_probs.bin")));
    EXPECT_TRUE(VXmlDoc(file).inq_root().inq_first_child().inq_next_sibling().inq_has_prop("src"));
    VString src;
    // The second child of the root names the side file by its bare name, a_probs.bin, without the
    // directory.
    VXmlDoc(file).inq_root().inq_first_child().inq_next_sibling().inq_prop_val("src", src);
    EXPECT_EQ(src, VString("a_probs.bin"));
    auto* copy = dynamic_cast<VShapeChain*>(read.get());
    // A failed cast gives null, so the test has to stop here before the pointer is used.
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->inq_shape_data_ratio(), 0.5);
    ASSERT_EQ(copy->inq_edge_models().size(), 3u);
    // The Gaussians of the links are compared exactly, while the mean shape below is allowed a
    // distance of 1e-6.
    EXPECT_TRUE(copy->inq_edge_models()[1].inq_mean() == model.inq_edge_models()[1].inq_mean());
    EXPECT_TRUE(copy->inq_edge_models()[2].inq_covariance() == model.inq_edge_models()[2].inq_covariance());
    EXPECT_EQ(copy->inq_no_points(), 4);
    EXPECT_LT(max_distance(copy->inq_mean_shape(), model.inq_mean_shape()), 1e-6);
}
