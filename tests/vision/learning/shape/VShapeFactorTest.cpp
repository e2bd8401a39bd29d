// VShapeFactor and VShapePPCA: the analytic derivatives of both objectives
// against central differences (rotated and scaled similarities included),
// training limits, the starts and attempts of a fit, recovery of a rotated
// and scaled shape from noisy maps, and the configuration, parameter file
// and hyper-parameter.
#include "vision/learning/shape/VShapeFactor.h"

#include "vision/framework/optimise/VOptNonLinParamBase.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/families/VProcrustes.h"
#include "vision/learning/shape/VShapeFactorClosest.h"
#include "vision/learning/shape/VShapePPCA.h"
#include "vision/learning/shape/VShapeStarts.h"

#include "vision/core/numerics/VRandPerm.h"
#include "vision/core/numerics/VRandom.h"

#include "tests/vision/learning/shape/ShapeTestSupport.h"
#include "tests/vision/support/ReportCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace TavikVisionLib;
using namespace shape_test;

namespace {

constexpr int shape_points = 8;

// Sets up the optimiser as a fit does and reads the supplied derivatives.
class FactorProbe : public VShapeFactor {
public:
    // The optimiser handles are given pointers to these members, so they have to live as long as
    // the probe; locals in the setters would be gone by the time derivatives are computed.
    VPoint2DVec shape;
    VTransform2DSim copy;
    VArray hidden;

    // Free-point case: the variables are the four of the inherited similarity followed by those of
    // the points. The order of the two add calls fixes the order of the elements in analytic and
    // central.
    void set_free_points(const std::vector<VConfidenceMapBase*>& m, const VTransform2DSim& t, const VPoint2DVec& p)
    {
        maps = m;
        constrain_to_subspace_flag = false;
        reset(500, -1);
        fd_step = 1e-8;
        similarity = t;
        shape = p;
        add_parameter_2d_sim(&similarity);
        add_parameter_point_vec(&shape);
    }
    // Subspace case: the points are not variables here; the shape follows from the hidden values,
    // and the similarity is optimised in copy rather than in the inherited one.
    void set_subspace(const std::vector<VConfidenceMapBase*>& m, const VTransform2DSim& t, const VArray& h)
    {
        maps = m;
        constrain_to_subspace_flag = true;
        reset(500, -1);
        fd_step = 1e-8;
        copy = t;
        hidden = h;
        add_parameter_2d_sim(&copy);
        add_parameter_array(&hidden, 0.0);
    }
    double inq_step() const { return fd_step; }
    // The supplied derivatives of all handles, one column; empty when a
    // handle got none.
    VArray analytic()
    {
        // Old derivatives go first, so that a handle the hook passes over shows as empty instead
        // of returning values from an earlier call.
        for (VOptNonLinParamBase* p : VOptNonLin::parameters)
            p->clear_derivative();
        compute_derivatives();
        std::vector<double> all;
        for (VOptNonLinParamBase* p : VOptNonLin::parameters) {
            const VArray d = p->inq_derivative();
            if (d.inq_is_empty())
                return VArray();
            for (int i = 0; i < d.inq_count(); ++i)
                all.push_back(d.inq(i));
        }
        return VArray(all);
    }
    VArray central(double h)
    {
        // Independent reference for analytic: each variable is moved by +h and -h and the whole
        // cost evaluated again, which leaves an error that shrinks with h squared. For a cost of x
        // squared at 3 the result is 6 for any h.
        std::vector<double> all;
        for (VOptNonLinParamBase* p : VOptNonLin::parameters) {
            const VArray x = p->get_variables();
            for (int i = 0; i < x.inq_count(); ++i) {
                VArray moved = x;
                moved.set(i, x.inq(i) + h);
                p->set_variables(moved);
                const double up = compute_cost();
                moved.set(i, x.inq(i) - h);
                p->set_variables(moved);
                const double down = compute_cost();
                // The variable goes back before the next one moves; otherwise later derivatives
                // would be taken at a shifted point, and the probe would be left changed.
                p->set_variables(x);
                all.push_back((up - down) / (2.0 * h));
            }
        }
        return VArray(all);
    }
};

// Every element within tolerance times the largest magnitude of expected.
void expect_relative(const VArray& actual, const VArray& expected, double tolerance)
{
    ASSERT_EQ(actual.inq_count(), expected.inq_count());
    // A derivative near zero would fail a purely relative test through rounding, so the largest
    // one sets the scale: with a maximum of 200 and a tolerance of 1e-5 every element may be off
    // by 0.002. If all expected values are zero, the match must be exact.
    double scale = 0.0;
    for (int i = 0; i < expected.inq_count(); ++i)
        scale = std::max(scale, std::fabs(expected.inq(i)));
    for (int i = 0; i < expected.inq_count(); ++i)
        EXPECT_NEAR(actual.inq(i), expected.inq(i), tolerance * scale) << "variable " << i;
}

// A trained model and image points whose model-frame image under t lies
// near the mean, with maps a little off them.
struct Problem {
    FactorProbe model;
    VPoint2DVec image;
    MapSet maps;

    Problem(const VTransform2DSim& t, double ratio)
    {
        model.set_no_factors(3);
        model.set_shape_data_ratio(ratio);
        model.train(training_shapes(shape_points, 80, 11, 0.02));
        // The small offsets keep the points away from the mean, where the model's gradient
        // vanishes and a wrong model term could go unnoticed. For i = 0 the shift is (0, 0.01).
        VPoint2DVec m = model.inq_mean_shape();
        for (size_t i = 0; i < m.size(); ++i)
            m[i] = VPoint2D(m[i].x + 0.01 * std::sin(double(i)), m[i].y + 0.01 * std::cos(2.0 * i));
        // t leads from the image to the model frame, so its inverse places the points in the
        // image, and t.apply(image) gives m back.
        image = t.invert_new().apply(m);
        // Map centres lie a little beside the points, as the slope at the peak of a map would be
        // near zero. Point 0 has its map shifted by (0.05, -0.04).
        for (size_t i = 0; i < image.size(); ++i)
            maps.add(image[i].x + 0.05 * std::cos(double(i)), image[i].y - 0.04, 0.2);
    }
};

// The maps' forward differences as the derivative hook takes them.
void map_forward_differences(const VConfidenceMapBase& map, const VPoint2D& p, double step, double& dx, double& dy)
{
    // The same one-sided differences as in the hook carry the same truncation error, which is why
    // a caller can compare to 1e-9. dx and dy are slopes of the log-likelihood; the cost has the
    // opposite sign.
    const double c = VShapeLogLikelihood(map, p.x, p.y);
    dx = (VShapeLogLikelihood(map, p.x + step, p.y) - c) / step;
    dy = (VShapeLogLikelihood(map, p.x, p.y + step) - c) / step;
}

// n maps on the mean shape moved by t, each a little off.
MapSet maps_on_mean(const VShapeFactor& model, const VTransform2DSim& t, double wobble, double sigma = 1.5)
{
    // t runs from the model frame to the image here, the reverse of Problem. The wobble differs
    // per point, so that the positions are not an exact similarity image of the mean; point 0
    // moves by wobble in y alone.
    VPoint2DVec p = t.apply(model.inq_mean_shape());
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = VPoint2D(p[i].x + wobble * std::sin(3.0 * i), p[i].y + wobble * std::cos(5.0 * i));
    return maps_at(p, sigma);
}

}  // namespace

TEST(VShapeFactorTest, FreePointDerivativesMatchCentralDifferencesForRotatedShapes)
{
    // At angle 0 a forgotten or transposed rotation in the chain rule has no effect, so the other
    // two angles are what exposes it.
    for (const double angle : {0.0, 0.7, -2.1}) {
        SCOPED_TRACE(angle);
        const VTransform2DSim t(angle, 1.3, 0.2, -0.1);
        Problem problem(t, 0.8);
        problem.model.set_free_points(problem.maps.pointers, t, problem.image);
        const VArray analytic = problem.model.analytic();
        ASSERT_EQ(analytic.inq_count(), 4 + 2 * shape_points);
        expect_relative(analytic, problem.model.central(1e-6), 1e-5);
    }
}

TEST(VShapeFactorTest, SubspaceDerivativesMatchCentralDifferencesForRotatedShapes)
{
    for (const double angle : {0.0, 0.7, 2.5}) {
        SCOPED_TRACE(angle);
        const VTransform2DSim t(angle, 1.3, 0.2, -0.1);
        Problem problem(t, 1.5);
        const VArray h = problem.model.inq_factor_analyser().inq_hidden(t.apply(problem.image).inq_xy_column());
        problem.model.set_subspace(problem.maps.pointers, t, h);
        const VArray analytic = problem.model.analytic();
        ASSERT_EQ(analytic.inq_count(), 4 + 3);
        expect_relative(analytic, problem.model.central(1e-6), 1e-5);
    }
}

TEST(VShapeFactorTest, WithoutRotationThePointDerivativesScaleEachComponentByTheScale)
{
    const VTransform2DSim t(0.0, 1.3, 0.2, -0.1);
    const double lambda = 0.8;
    Problem problem(t, lambda);
    problem.model.set_free_points(problem.maps.pointers, t, problem.image);
    const VArray analytic = problem.model.analytic();
    // g is the gradient in model-frame coordinates. As t has scale 1.3 and no rotation, moving an
    // image point by one moves the model point by 1.3, hence the factor in the expected values.
    const VArray g = problem.model.inq_factor_analyser().inq_log_prob_derivative(t.apply(problem.image).inq_xy_column());
    for (int j = 0; j < shape_points; ++j) {
        double dx = 0.0, dy = 0.0;
        map_forward_differences(*problem.maps.pointers[size_t(j)], problem.image[size_t(j)],
                                problem.model.inq_step(), dx, dy);
        // The cost is minus the map log-likelihood minus lambda times the model's log probability.
        // The point handle lists all x values before all y values, while g alternates them: for j
        // = 2 elements 6 and 14 go with g's 4 and 5.
        EXPECT_NEAR(analytic.inq(4 + j), -dx - lambda * 1.3 * g.inq(2 * j), 1e-9 * std::fabs(analytic.inq(4 + j)));
        EXPECT_NEAR(analytic.inq(4 + shape_points + j), -dy - lambda * 1.3 * g.inq(2 * j + 1),
                    1e-9 * std::fabs(analytic.inq(4 + shape_points + j)));
    }
}

TEST(VShapeFactorTest, TrainsUpToTwoFactorsFewerThanCoordinates)
{
    const VArray data = training_shapes(4, 40, 12);
    struct Case {
        int factors;
        bool trained;
    };
    // Four points have eight coordinates, so six factors are the most that both classes accept and
    // seven the first count refused.
    for (const Case c : {Case{6, true}, Case{7, false}}) {
        SCOPED_TRACE(c.factors);
        VShapeFactor factor;
        VShapePPCA ppca;
        factor.set_no_factors(c.factors);
        ppca.set_no_factors(c.factors);
        ReportCapture reports;
        EXPECT_EQ(factor.train(data), c.trained);
        EXPECT_EQ(ppca.train(data), c.trained);
        if (c.trained) {
            EXPECT_EQ(factor.inq_factor_analyser().inq_phi().inq_no_cols(), c.factors);
            EXPECT_EQ(ppca.inq_factor_analyser().inq_phi().inq_no_cols(), c.factors);
            EXPECT_EQ(ppca.inq_no_points(), 4);
        } else {
            EXPECT_EQ(reports.texts(),
                      QStringList({"VShapeFactor::train -- the number of factors is too large compared to the data "
                                   "dimensions\n",
                                   "VShapeFacor::train -- the number of factors is too large compared to the data "
                                   "dimensions\n"}));
            EXPECT_TRUE(factor.inq_factor_analyser().inq_mean().inq_is_empty());
        }
    }
    VShapeFactor empty;
    EXPECT_FALSE(empty.train(VArray()));
}

TEST(VShapeFactorTest, PPCATrainsTheClosedFormOnTheAlignedShapes)
{
    const VArray data = training_shapes(6, 50, 13);
    VShapePPCA model;
    model.set_no_factors(2);
    ASSERT_TRUE(model.train(data));
    VProcrustes procrustes;
    procrustes.train(data);
    VProbModelFactorAnalyser reference;
    ASSERT_TRUE(reference.train_ppca(procrustes.align(data), 2));
    EXPECT_TRUE(model.inq_factor_analyser().inq_mean() == reference.inq_mean());
    EXPECT_TRUE(model.inq_factor_analyser().inq_phi() == reference.inq_phi());
    EXPECT_TRUE(model.inq_factor_analyser().inq_sigma_sq() == reference.inq_sigma_sq());
}

TEST(VShapeFactorTest, MissingPointsComeFromTheAnalyserInTheImageFrame)
{
    VShapeFactor model;
    ASSERT_TRUE(model.train(training_shapes(shape_points, 80, 14, 0.005)));
    const VProbModelFactorAnalyser& fa = model.inq_factor_analyser();
    VArray h(3, 1);
    h.set(0, 0.5);
    h.set(1, -0.4);
    const VTransform2DSim t(-0.6, 70.0, 30.0, 40.0);
    // The truth is made by the analyser itself and then moved into the image, so it belongs to the
    // model's family and the missing points can be inferred from the other six.
    const VPoint2DVec truth = t.apply(VShapeColumnToPoints(fa.inq_observed(h)));

    EXPECT_EQ(model.predict_missing_points(truth), truth);

    VPoint2DVec partial(truth);
    partial[2].set_flag = false;
    partial[5].set_flag = false;
    const VPoint2DVec filled = model.predict_missing_points(partial);
    // Within a few hundredths of the shape's size of 70 pixels.
    EXPECT_LT(max_distance(filled, truth), 0.5);
    for (const VPoint2D& p : filled)
        EXPECT_TRUE(p.set_flag);
}

TEST(VShapeFactorTest, AttemptsArePredictedStartAndPairsOfTheFourMostConfidentMaps)
{
    struct Case {
        int maps;
        int max_rand_starts;
        bool subspace;
        int attempts;
    };
    // The expected count is 1 for the predicted start plus the smaller of max_rand_starts and the
    // number of pairs among at most four maps. Three maps have 3 pairs, so 4 attempts; four or six
    // maps have 6, so 7; a limit of 3 gives 4.
    const Case cases[] = {{2, 10, false, 2}, {3, 10, false, 4}, {4, 10, false, 7}, {6, 10, false, 7},
                          {6, 3, false, 4},  {6, 0, false, 1},  {6, 10, true, 7},  {3, 1, true, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.maps << " maps, " << c.max_rand_starts << " starts");
        Counted<VShapeFactor> model;
        model.set_no_factors(2);
        model.set_max_rand_starts(c.max_rand_starts);
        model.set_constrain_to_subspace_flag(c.subspace);
        ASSERT_TRUE(model.train(training_shapes(c.maps, 40, 15)));
        model.scripted = {2.0};
        MapSet maps = maps_on_mean(model, VTransform2DSim(0.1, 30.0, 0.0, 0.0), 0.5);
        EXPECT_EQ(model.fit(maps.pointers).size(), size_t(c.maps));
        EXPECT_EQ(model.attempts, c.attempts);
    }
}

TEST(VShapeFactorTest, PairStartsAnchorOnTheMostConfidentMapsInPermutedOrder)
{
    Counted<VShapeFactor> model;
    model.set_no_factors(2);
    ASSERT_TRUE(model.train(training_shapes(6, 40, 16)));
    MapSet maps = maps_on_mean(model, VTransform2DSim(0.3, 30.0, 10.0, 0.0), 1.5);
    // Maps 5, 1, 3 and 0 are the most confident, in that order.
    const double weights[6] = {2.0, 4.0, 0.5, 3.0, 0.2, 5.0};
    const VPoint2DVec best = VShapeBestPositions(maps.pointers);
    // Each map is rebuilt at its old best position with a new weight, so that the confidence order
    // changes but the positions in best stay valid.
    for (int i = 0; i < 6; ++i) {
        *maps.owned[size_t(i)] = GaussMap();
        maps.owned[size_t(i)]->add_estimate(best[size_t(i)].x, best[size_t(i)].y, 1.5, weights[i]);
    }
    const int order[4] = {5, 1, 3, 0};
    // The third attempt (the second pair drawn) is the cheapest.
    model.scripted = {9.0, 8.0, 1.0, 8.0};
    // Seeding just before the fit and again after it lets the test draw the permutation that the
    // fit drew.
    VRandSeed(77);
    const VPoint2DVec fitted = model.fit(maps.pointers);
    VRandSeed(77);
    // Six is the number of pairs among four maps, not the number of maps; the two happen to agree
    // here.
    const VRandPerm permutation(6);
    const std::vector<std::pair<int, int>> pairs = VShapeIndexPairs(4);
    // Attempt one is the predicted start, so attempt three uses the second entry of the
    // permutation. The pair holds ranks, which order turns into map indices: ranks 0 and 2 mean
    // maps 5 and 3.
    const std::pair<int, int> pair = pairs[size_t(permutation.inq(1))];
    VTransform2DSim t;
    const VPoint2DVec expected =
        VShapeTwoPointStart(best, model.inq_mean_shape(), order[pair.first], order[pair.second], t);
    EXPECT_LT(max_distance(fitted, expected), 1e-9);
}

TEST(VShapeFactorTest, WithoutACostBelowTheCeilingTheBestPositionsAreReturned)
{
    for (const bool subspace : {false, true}) {
        Counted<VShapeFactor> model;
        model.set_no_factors(2);
        model.set_constrain_to_subspace_flag(subspace);
        ASSERT_TRUE(model.train(training_shapes(5, 40, 17)));
        MapSet maps = maps_on_mean(model, VTransform2DSim(0.2, 30.0, 10.0, 0.0), 2.0);
        // NaN does not compare as less than any number, so no attempt is accepted and the fit
        // falls back to the best positions.
        model.scripted = {std::numeric_limits<double>::quiet_NaN()};
        EXPECT_EQ(model.fit(maps.pointers), VShapeBestPositions(maps.pointers));
        // Equal costs keep the first attempt: the predicted start (for the
        // subspace fit, its projection onto the subspace, which the
        // optimiser does not leave).
        model.scripted = {4.0};
        const VPoint2DVec fitted = model.fit(maps.pointers);
        const VPoint2DVec best = VShapeBestPositions(maps.pointers);
        VPoint2DVec expected = best;
        if (subspace) {
            // Called for its side effect: it leaves the similarity found for these points in the
            // model, which is read next. The returned points are ignored.
            model.predict_missing_points(best);
            const VTransform2DSim t = model.inq_similarity();
            const VArray projected = model.inq_factor_analyser().project_to_subspace(t.apply(best).inq_xy_column());
            expected = t.invert_new().apply(VShapeColumnToPoints(projected));
        }
        EXPECT_LT(max_distance(fitted, expected), 1e-9);
    }
}

TEST(VShapeFactorTest, RecoversARotatedAndScaledShapeFromNoisyMaps)
{
    VShapeFactor trained;
    trained.set_no_factors(3);
    trained.set_no_factor_analyser_iterations(30);
    ASSERT_TRUE(trained.train(training_shapes(shape_points, 200, 18, 0.01)));
    // A shape of the model's family, turned by 0.7 and scaled by 1.3 about
    // a template of 40 pixels.
    const VProbModelFactorAnalyser& fa = trained.inq_factor_analyser();
    VArray h(3, 1);
    h.set(0, 0.8);
    h.set(1, -0.5);
    h.set(2, 0.3);
    // With eight points the root is 1, so the scale is 1.3 x 40 = 52.
    const VTransform2DSim t(0.7, 1.3 * 40.0 / std::sqrt(0.125 * shape_points), 120.0, 90.0);
    const VPoint2DVec truth = t.apply(VShapeColumnToPoints(fa.inq_observed(h)));
    std::mt19937 gen(19);
    std::normal_distribution<double> noise(0.0, 0.4);
    MapSet maps;
    for (const VPoint2D& p : truth)
        maps.add(p.x + noise(gen), p.y + noise(gen), 1.0);
    for (const bool subspace : {false, true}) {
        SCOPED_TRACE(subspace);
        VShapeFactor model(trained);
        model.set_constrain_to_subspace_flag(subspace);
        const VPoint2DVec fitted = model.fit(maps.pointers);
        // Noise of 0.4 per axis moves a map by 0.4 x sqrt(pi/2), or about 0.5, on average. A fit
        // therefore passes if its points lie, on average, no further off than the maps themselves
        // may be expected to.
        double total = 0.0;
        for (size_t i = 0; i < truth.size(); ++i)
            total += std::hypot(fitted[i].x - truth[i].x, fitted[i].y - truth[i].y);
        EXPECT_LT(total / truth.size(), 0.5);
    }
}

TEST(VShapeFactorTest, FiniteDifferencesLeaveTheHookSilent)
{
    const VTransform2DSim t(0.7, 1.3, 0.2, -0.1);
    Problem problem(t, 1.0);
    // With this flag compute_derivatives supplies nothing, leaving the optimiser to its own
    // differences, and analytic reports that as an empty array.
    problem.model.set_use_finite_differences(true);
    problem.model.set_free_points(problem.maps.pointers, t, problem.image);
    EXPECT_TRUE(problem.model.analytic().inq_is_empty());
}

TEST(VShapeFactorTest, RefusesFewerThanTwoMaps)
{
    VShapeFactor model;
    ASSERT_TRUE(model.train(training_shapes(4, 30, 20)));
    MapSet maps;
    maps.add(1.0, 1.0, 1.0);
    ReportCapture reports;
    EXPECT_TRUE(model.fit(maps.pointers).empty());
    EXPECT_TRUE(model.fit(VPoint2DVec(4), maps.pointers).empty());
    EXPECT_EQ(reports.texts(), QStringList({"VShapeFactor::fit -- need at least two confidence maps to fit\n",
                                            "VShapeFactor::fit -- need at least two confidence maps to fit\n"}));
}

TEST(VShapeFactorTest, ConfigurationCopiesOnlyBetweenFactorAndPPCA)
{
    VShapeFactor source;
    source.set_shape_data_ratio(2.0);
    source.set_no_factor_analyser_iterations(7);
    source.set_no_factors(5);
    source.set_max_rand_starts(3);
    source.set_constrain_to_subspace_flag(true);
    source.set_print_every(4);
    source.set_use_finite_differences(true);
    source.set_project_to_subspace_after(true);
    VShapePPCA ppca;
    ppca.copy_config(source);
    EXPECT_EQ(ppca.inq_shape_data_ratio(), 2.0);
    EXPECT_EQ(ppca.inq_no_factor_analyser_iterations(), 7);
    EXPECT_EQ(ppca.inq_no_factors(), 5);
    EXPECT_EQ(ppca.inq_max_rand_starts(), 3);
    EXPECT_TRUE(ppca.inq_constrain_to_subspace_flag());
    EXPECT_EQ(ppca.inq_print_every(), 4);
    EXPECT_TRUE(ppca.inq_use_finite_differences());
    EXPECT_TRUE(ppca.inq_project_to_subspace_after());

    VShapeFactorClosest closest;
    VShapeFactor target;
    ReportCapture reports;
    target.copy_config(closest);
    EXPECT_EQ(reports.single(), "VShapeFactor::copy_config -- the pointer is not valid\n");
    EXPECT_EQ(target.inq_no_factors(), 3);
}

TEST(VShapeFactorTest, ConfigurationAndAnalyserSurviveTheirFiles)
{
    QTemporaryDir dir;
    const VString file(dir.filePath("shape.xml"));
    VShapePPCA model;
    model.set_shape_data_ratio(0.5);
    model.set_no_factors(2);
    model.set_max_rand_starts(4);
    model.set_project_to_subspace_after(true);
    ASSERT_TRUE(model.train(training_shapes(5, 40, 21)));
    std::unique_ptr<VPipelineComponentBase> read = saved_and_read(model, file);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("shape_FA.bin")));
    // The configuration element carries the name VShapeFactor for this class too, so it does not
    // tell the concrete type; the cast below shows that the type was restored nonetheless.
    EXPECT_EQ(VXmlDoc(file).inq_root().inq_first_child().inq_name(), VString("VShapeFactor"));
    auto* copy = dynamic_cast<VShapePPCA*>(read.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->inq_shape_data_ratio(), 0.5);
    EXPECT_EQ(copy->inq_no_factors(), 2);
    EXPECT_EQ(copy->inq_max_rand_starts(), 4);
    EXPECT_FALSE(copy->inq_constrain_to_subspace_flag());
    EXPECT_TRUE(copy->inq_project_to_subspace_after());
    EXPECT_EQ(copy->inq_print_every(), 1);
    EXPECT_EQ(copy->inq_no_points(), 5);
    // Values are stored as doubles, so they come back exactly equal, unlike those in the float
    // file of VShapeFactorClosest.
    EXPECT_TRUE(copy->inq_factor_analyser().inq_phi() == model.inq_factor_analyser().inq_phi());
    EXPECT_TRUE(copy->inq_factor_analyser().inq_mean() == model.inq_factor_analyser().inq_mean());
}

TEST(VShapeFactorTest, TheShapeDataRatioIsTheOneHyperParameter)
{
    VShapeFactor model;
    ASSERT_TRUE(model.define_opt_parameters());
    ASSERT_EQ(model.inq_parameters().size(), 1u);
    // Taken by reference, since set_state must act on the model's own parameter for
    // SetOptParameters to pass it on.
    VOptParam& ratio = model.inq_parameters()[0];
    EXPECT_EQ(ratio.inq_name(), VString("shape_data_ratio"));
    EXPECT_EQ(ratio.inq_values(), std::vector<double>({0.25, 0.5, 1.0, 2.0, 4.0}));
    // States count from 1: state 5 is the fifth value, 4.0.
    ratio.set_state(5);
    EXPECT_TRUE(model.SetOptParameters());
    EXPECT_EQ(model.inq_shape_data_ratio(), 4.0);
}

TEST(VShapeFactorTest, ProjectionAfterAFreePointFitLandsInTheSubspaceOfTheStartingSimilarity)
{
    VShapeFactor model;
    model.set_no_factors(2);
    ASSERT_TRUE(model.train(training_shapes(6, 60, 22, 0.02)));
    model.set_project_to_subspace_after(true);
    MapSet maps = maps_on_mean(model, VTransform2DSim(0.4, 50.0, 30.0, 20.0), 2.0);
    const VPoint2DVec start = VShapeBestPositions(maps.pointers);
    // A copy finds the starting similarity, so the model under test is not touched before its fit.
    // The complete shape is predicted only to have that similarity computed.
    VShapeFactor aligner(model);
    aligner.predict_missing_points(start);
    const VTransform2DSim before = aligner.inq_similarity();

    const VPoint2DVec fitted = model.fit(start, maps.pointers);
    // The fitted shape, taken back through the similarity from before the
    // optimisation, is the mean plus a combination of the loadings.
    const VProbModelFactorAnalyser& fa = model.inq_factor_analyser();
    const VArray offset = before.apply(fitted).inq_xy_column() - fa.inq_mean();
    const VArray phi = fa.inq_phi();
    const VArray phi_t = phi.inq_transpose();
    // Least squares by the normal equations: the coefficients are those that bring phi times
    // coefficients closest to offset. This needs independent columns in phi, but not orthonormal
    // ones. What remains in residual lies outside the subspace.
    const VArray coefficients = (phi_t * phi).inq_inverse() * (phi_t * offset);
    const VArray residual = offset - phi * coefficients;
    EXPECT_LT(std::sqrt(residual.inq_norm_squared()), 1e-9 * std::sqrt(offset.inq_norm_squared()));
    // The fitted shape must be away from the mean, which lies in the subspace by itself and would
    // show nothing.
    EXPECT_GT(std::sqrt(offset.inq_norm_squared()), 1e-3);
}

// A side file whose arrays do not fit each other (one flipped bit once read
// a record's 8 columns as 136 and crashed the first prediction), or a
// configuration of no factors, leaves no model: the read is reported and the
// factory makes nothing.
TEST(VShapeFactorTest, InconsistentStoredModelsAreNotLoaded)
{
    QTemporaryDir dir;
    VShapeFactor model;
    ASSERT_TRUE(model.train(training_shapes(shape_points, 60, 15)));
    const VString file(dir.filePath("shape.xml"));
    ASSERT_NE(saved_and_read(model, file), nullptr);
    const QStringList sides = QDir(dir.path()).entryList({"*.bin"}, QDir::Files);
    ASSERT_EQ(sides.size(), 1);
    const QString side = dir.filePath(sides[0]);
    QFile read_side(side);
    ASSERT_TRUE(read_side.open(QIODevice::ReadOnly));
    const QByteArray good = read_side.readAll();
    read_side.close();

    // The records: a dimension count, columns, rows and layers, then the
    // values. The mean (16 x 1) is first, the factors (16 x 3) after it.
    const int d = 2 * shape_points;
    // A record's header is four 4-byte integers, 16 bytes, followed by 8 bytes per value. The mean
    // takes 16 + 128 = 144 bytes, and that is where the factors begin.
    const int factors_at = 16 + 8 * d;
    // Only the column and row counts are overwritten, behind the dimension count. The products
    // stay the same, 2 x 8 for 16 and 3 x 16 for 48, so the file's length still fits and the
    // refusal has to come from the shapes of the arrays.
    auto with_sizes = [&](int at, int32_t cols, int32_t rows) {
        QByteArray b = good;
        std::memcpy(b.data() + at + 4, &cols, 4);
        std::memcpy(b.data() + at + 8, &rows, 4);
        return b;
    };
    auto with_double = [&](int at, double v) {
        QByteArray b = good;
        std::memcpy(b.data() + at, &v, 8);
        return b;
    };
    // The NaN goes to byte 144 + 16 + 40 = 200, the sixth value of the factors, with all sizes
    // left intact.
    const std::pair<const char*, QByteArray> damaged[] = {
        {"mean as 2 x 8", with_sizes(0, 8, 2)},
        {"factors as 3 x 16", with_sizes(factors_at, d, 3)},
        {"NaN factor", with_double(factors_at + 16 + 8 * 5, std::nan(""))},
    };
    for (const auto& [what, bytes] : damaged) {
        SCOPED_TRACE(what);
        QFile out(side);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(out.write(bytes), bytes.size());
        out.close();
        VXmlDoc loaded(file);
        ReportCapture reports;
        EXPECT_EQ(VPipelineComponentBase::read_trained_component_from_xml(loaded.inq_root(), true), nullptr);
        EXPECT_FALSE(reports.none());
    }

    for (int factors : {0, -2}) {
        SCOPED_TRACE(factors);
        VShapeFactorClosest closest;
        // The setter takes such counts and the writer stores them; the refusal comes only when the
        // configuration is read.
        closest.set_no_factors(factors);
        VXmlDoc doc;
        doc.add_root(closest.write_config_to_xml(&doc));
        VShapeFactorClosest read;
        ReportCapture reports;
        EXPECT_FALSE(read.read_config_from_xml(doc.inq_root()));
        EXPECT_FALSE(reports.none());
    }
}
