// Growing trees with logistic split nodes: the side of stored and raw
// examples, the split objective and its gradient, the fit's scaling and
// improvement test, the children's settings and the parameter file.
#include "vision/learning/regress/VTreeContinuousLogReg.h"
#include "vision/learning/regress/VTreeContinuousLogRegFixedVar.h"

#include "vision/framework/families/VRegressSinglePredBase.h"
#include "vision/framework/optimise/VOptNonLinParamBase.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/numerics/VRandom.h"

#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/support/ReportCapture.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>

using namespace TavikVisionLib;

namespace {

// Targets that step with the sign of x0 + 0.5 x1, so a hyperplane separates
// them.
void make_step_data(int n, unsigned seed, VArray& data, VArray& targets)
{
    // A fixed seed makes the draws repeatable, so calls with different seeds give independent sets
    // from the same rule.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.3);
    // Examples are columns: three features by n, with one target per column in a single row.
    data.zeros(3, n);
    targets.zeros(1, n);
    for (int i = 0; i < n; ++i) {
        // Row r is uniform on -(r + 1) to r + 1, so the three features have different spreads. Row
        // 0 has variance 1/3, which the scaling test relies on, and row 2 says nothing about the
        // target.
        for (int r = 0; r < 3; ++r)
            data.set(r, i, uniform(gen) * (r + 1));
        // For x0 = 0.2 and x1 = -0.6 the sum is -0.1, so the target is about -4. The noise
        // deviation of 0.3 is tiny beside the step, so a target's sign tells which side its
        // example is on.
        targets.set(i, (data.inq(0, i) + 0.5 * data.inq(1, i) > 0.0 ? 4.0 : -4.0) + noise(gen));
    }
}

template <typename Tree>
std::unique_ptr<Tree> make_tree(int no_data_to_split)
{
    auto tree = std::make_unique<Tree>(0.001, no_data_to_split);
    // Nodes start out verbose, so this keeps the root's progress text out of the test output.
    tree->set_verbose_flag(false);
    return tree;
}

// Fills a root leaf with examples (stored with their constant) without
// trying to split.
void fill_leaf(VTreeContinuousLogReg& node, const VArray& data, const VArray& targets)
{
    // A failing ASSERT leaves this helper only; the calling test would carry on with a partly
    // filled leaf.
    for (int i = 0; i < data.inq_no_cols(); ++i)
        ASSERT_TRUE(node.add_data(data.inq_col(i), targets.inq(i), false));
}

// A tree whose costs are scripted: the first evaluation gives before, every
// later one after.
class ScriptedCost : public VTreeContinuousLogReg {
public:
    ScriptedCost(double before, double after) : VTreeContinuousLogReg(0.001, 100), before(before), after(after) {}
    // The counter is per object and never reset, so a node can serve a single fit.
    double compute_cost() override { return calls++ == 0 ? before : after; }
    // Replaces the real gradient with an array sized from the current split weights, so it fits
    // whatever length the fit has given them.
    void compute_derivatives() override { set_opt_param_derivative(0, VArray(1, split_weights_count())); }
    int split_weights_count() const { return inq_split_weights().inq_count(); }

private:
    double before, after;
    int calls = 0;
};

// Walks the tree in the order node, left, right. Two trees of the same shape therefore give lists
// that match index by index, which the file test uses. The casts are unchecked, so the nodes must
// all be VTreeContinuousLogReg or derived from it.
void visit(const VTreeContinuousBase* node, const std::function<void(const VTreeContinuousLogReg&)>& f)
{
    f(static_cast<const VTreeContinuousLogReg&>(*node));
    if (!node->is_leaf()) {
        visit(node->inq_left(), f);
        visit(node->inq_right(), f);
    }
}

}  // namespace

TEST(VTreeContinuousLogRegTest, StoredAndRawExamplesTakeTheSameSide)
{
    VTreeContinuousLogReg node(0.001, 100);
    std::mt19937 gen(3);
    std::normal_distribution<double> normal(0.0, 1.0);
    // Five weights for four features: the first multiplies the constant.
    VArray w(1, 5);
    for (int j = 0; j < 5; ++j)
        w.set(j, normal(gen));
    node.set_split_weights(w);
    for (int trial = 0; trial < 200; ++trial) {
        VArray x(4, 1), stored(5, 1);
        // The stored form leads with the constant 1, so feature j sits at row j + 1; the raw form
        // x has no such row.
        stored.set(0, 1.0);
        // The expected activation starts at the constant's weight, since that weight is multiplied
        // by 1.
        double a = w.inq(0);
        for (int j = 0; j < 4; ++j) {
            x.set(j, normal(gen));
            stored.set(j + 1, x.inq(j));
            a += w.inq(j + 1) * x.inq(j);
        }
        EXPECT_EQ(node.evaluate_node(stored), node.evaluate_node(x));
        // The side is true for a strictly positive activation. The activation itself is compared
        // with a tolerance below, because summing in another order may change the last digits.
        EXPECT_EQ(node.evaluate_node(x), a > 0.0);
        EXPECT_NEAR(node.inq_activation(stored), a, 1e-12);
    }
    // The unclamped value at -100 would be about 4e-44, and at 100 it would round to exactly 1.
    // The result is held between 1e-10 and 1 - 1e-10, and is the plain formula in between.
    EXPECT_EQ(VTreeContinuousLogReg::logistic(-100.0), 1e-10);
    EXPECT_EQ(VTreeContinuousLogReg::logistic(100.0), 0.9999999999);
    EXPECT_DOUBLE_EQ(VTreeContinuousLogReg::logistic(0.3), 1.0 / (1.0 + std::exp(-0.3)));
}

// A node whose supplied derivative can be read back.
template <typename Tree>
struct GradientProbe : Tree {
    using Tree::Tree;
    // Parameter 0 is the weight array registered by the gradient check, so this returns what
    // compute_derivatives last stored for it.
    VArray supplied() const { return this->VOptNonLin::parameters[0]->inq_derivative(); }
};

// At weights "at", the supplied gradient against central differences of
// the cost; the penalty spares the constant weight.
template <typename Tree>
void expect_exact_gradient(const VArray& data, const VArray& targets, const double (&at)[4])
{
    GradientProbe<Tree> node(0.001, 100);
    fill_leaf(node, data, targets);
    node.set_reg_value(0.5);
    // The weights live in a handle, as during a fit.
    VArray w(1, 4);
    // The reset comes before w is registered, and w is handed over by address. Writing to w is
    // then enough to move the node's weights, and w must stay alive for as long as costs are
    // computed.
    node.reset(-1, -1);
    node.add_parameter_array(&w, 0.0);
    // Rewrites all four weights on every call, so no step is left over from the call before. With
    // j = -1 no index matches and the weights are exactly "at".
    const auto cost_at = [&](int j, double step) {
        for (int k = 0; k < 4; ++k)
            w.set(k, at[k] + (k == j ? step : 0.0));
        return node.compute_cost();
    };
    const double cost = cost_at(-1, 0.0);
    EXPECT_TRUE(std::isfinite(cost));
    // This has to run while w still holds the unshifted weights; the result is read out before the
    // differences below start moving them.
    node.compute_derivatives();
    const VArray gradient = node.supplied();
    ASSERT_EQ(gradient.inq_count(), 4);
    for (int j = 0; j < 4; ++j) {
        // Central differences err by the order of h squared, here 1e-12, while rounding adds
        // roughly 1e-10 of the cost. Both stay well inside the relative tolerance of 1e-5.
        const double h = 1e-6;
        const double numeric = (cost_at(j, h) - cost_at(j, -h)) / (2.0 * h);
        EXPECT_NEAR(gradient.inq(j), numeric, 1e-5 * (1.0 + std::fabs(numeric))) << j;
    }
    // With the penalty off, the data term cancels in the difference and the penalty alone remains:
    // reg_value times the squared weights without the constant's. At the moderate weights that is
    // 0.5 * (0.49 + 0.16 + 0.04) = 0.345; the 0.3 does not enter.
    node.set_reg_value(0.0);
    EXPECT_NEAR(cost - cost_at(-1, 0.0), 0.5 * (at[1] * at[1] + at[2] * at[2] + at[3] * at[3]),
                1e-9 * (1.0 + std::fabs(cost)));
}

TEST(VTreeContinuousLogRegTest, TheGradientMatchesCentralDifferencesOfTheCost)
{
    VArray data, targets;
    make_step_data(60, 4, data, targets);
    const double moderate[4] = {0.3, -0.7, 0.4, 0.2};
    // Activations far beyond the clamp of the logistic: those examples'
    // probabilities are constant and add no slope.
    const double saturated[4] = {0.5, 41.0, -23.0, 17.0};
    // The clamp takes over once an activation passes about 23, the logarithm of 1e10; the
    // saturated weights can reach beyond 130 on this data. Looping over pointers to the arrays
    // keeps their length of 4 in the type, as the reference parameter demands.
    for (const auto* at : {&moderate, &saturated}) {
        expect_exact_gradient<VTreeContinuousLogReg>(data, targets, *at);
        expect_exact_gradient<VTreeContinuousLogRegFixedVar>(data, targets, *at);
    }
}

TEST(VTreeContinuousLogRegTest, TheFitScalesItsExamplesAndRestoresThem)
{
    VArray data, targets;
    make_step_data(400, 5, data, targets);
    for (int i = 0; i < 400; ++i)
        data.set(2, i, 7.0);  // no spread: scale 1
    VTreeContinuousLogReg node(0.001, 1000);
    fill_leaf(node, data, targets);
    // Taken before the fit for comparison afterwards. The entries include the constant, so the
    // feature fixed at 7 is entry 3.
    const std::vector<VArray> before = node.inq_node_data();
    // Seeds the library's own generator, which is separate from the one that made the data.
    VRandSeed(11u);
    ASSERT_TRUE(node.fit_node());
    const VArray& scales = node.inq_feature_scales();
    ASSERT_EQ(scales.inq_count(), 4);
    // Entry 0 is the constant and entry 3 the fixed feature. Neither varies, so dividing by their
    // spread would be a division by zero; both keep scale 1.
    EXPECT_EQ(scales.inq(0), 1.0);
    EXPECT_EQ(scales.inq(3), 1.0);
    // The scale is one over the standard deviation. A uniform feature on -1 to 1 has variance 1/3,
    // giving about 1.73, and the tolerance allows for estimating it from 400 examples.
    EXPECT_NEAR(scales.inq(1), 1.0 / std::sqrt(1.0 / 3.0), 0.1);
    // Scaling and undoing it may cost the last digits, hence a tolerance instead of equality.
    for (size_t i = 0; i < before.size(); ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(node.inq_node_data()[i].inq(j), before[i].inq(j), 1e-12);
    // The fitted hyperplane applies to raw examples: it separates the steps.
    int agree = 0;
    for (int i = 0; i < 400; ++i)
        agree += node.evaluate_node(data.inq_col(i)) == (targets.inq(i) > 0.0) ? 1 : 0;
    // The fit may put either step on the true side, so the better of the two labellings counts: 6
    // agreements mean 394 the other way round. At most 9 examples may be misplaced.
    EXPECT_GT(std::max(agree, 400 - agree), 390);

    ReportCapture reports;
    // With no examples the fit must return false and give exactly one report.
    VTreeContinuousLogReg empty(0.001, 1000);
    EXPECT_FALSE(empty.fit_node());
    EXPECT_EQ(reports.single(), "VTreeContinuousLogReg::fit_node -- the node holds no examples in memory\n");
}

TEST(VTreeContinuousLogRegTest, TheImprovementTestIsRelativeToTheSignedStartingCost)
{
    // The cases lie on either side of before * (1 - 1e-4). For a start of 100 the cost has to fall
    // below 99.99, so 99.995 fails. For -100 the bound is -99.99, so -99.995 passes and -99.98
    // does not.
    const struct {
        double before, after;
        bool improved;
    } cases[] = {
        {100.0, 50.0, true},
        {100.0, 99.995, false},   // less than 1e-4 of the start
        {-100.0, -100.5, true},
        {-100.0, -99.995, true},  // a rise smaller than 1e-4 |before| still counts
        {-100.0, -99.98, false},
    };
    VArray data, targets;
    make_step_data(20, 6, data, targets);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        SCOPED_TRACE(c.after);
        // A new node per case, because the script counts its calls from 0.
        ScriptedCost node(c.before, c.after);
        fill_leaf(node, data, targets);
        EXPECT_EQ(node.fit_node(), c.improved);
    }
}

TEST(VTreeContinuousLogRegTest, TheFixedVarianceFitPrintsTwoLogLikelihoodLines)
{
    VArray data, targets;
    make_step_data(300, 7, data, targets);
    VTreeContinuousLogRegFixedVar node(0.001, 1000);
    fill_leaf(node, data, targets);
    testing::internal::CaptureStdout();
    // The return value does not matter here; the test is about the printed text.
    node.fit_node();
    const std::string out = testing::internal::GetCapturedStdout();
    double before = 0.0, after = 0.0;
    ASSERT_EQ(std::sscanf(out.c_str(), "Log like before optimisation = %lf\nLog like after optimisation = %lf\n",
                          &before, &after),
              2)
        << out;
    // A newline in a sscanf format matches any run of white space, so the line count is checked
    // separately.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
    // Log likelihoods of 300 targets with unit variances: negative, and the
    // fit raises them.
    EXPECT_LT(before, 0.0);
    EXPECT_GT(after, before);

    // The class with fitted variances must print nothing for the same data.
    VTreeContinuousLogReg plain(0.001, 1000);
    fill_leaf(plain, data, targets);
    testing::internal::CaptureStdout();
    plain.fit_node();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(VTreeContinuousLogRegTest, ChildrenStartWithTheDefaultSettings)
{
    VArray data, targets;
    make_step_data(1000, 8, data, targets);
    auto tree = make_tree<VTreeContinuousLogReg>(200);
    // These values differ from the defaults, so a child that inherited them would show 5 instead
    // of 0.01 or 7 instead of 300. The delete flag is the one changed setting here that is
    // expected to pass down.
    tree->set_reg_value(5.0);
    tree->set_max_iterations(7);
    tree->set_delete_data_after_split_flag(false);
    VRandSeed(12u);
    // The root is silent but its children start verbose, so their output is swallowed.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(tree->train(data, targets));
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(tree->is_leaf());
    EXPECT_EQ(tree->inq_no_dimensions(), 3);
    // Three features and the constant.
    EXPECT_EQ(tree->inq_split_weights().inq_count(), 4);
    for (const VTreeContinuousBase* child : {tree->inq_left(), tree->inq_right()}) {
        const auto* c = static_cast<const VTreeContinuousLogReg*>(child);
        EXPECT_EQ(c->inq_reg_value(), 0.01);
        EXPECT_EQ(c->inq_max_iterations(), 300);
        EXPECT_TRUE(c->inq_append_bias_flag());
        EXPECT_TRUE(c->inq_verbose_flag());
        EXPECT_FALSE(c->inq_delete_data_after_split_flag());  // copied from the parent
        EXPECT_EQ(c->inq_no_dimensions(), 3);
    }
    // The tree predicts the steps.
    VArray test_data, test_targets;
    make_step_data(200, 9, test_data, test_targets);
    // The prediction has to come first, as it sets the mean error read next.
    const VArray predictions = tree->predict_many(test_data, test_targets);
    // Answering the overall mean for everything would miss each target by about 4, so staying
    // below 1.5 needs a useful split.
    EXPECT_LT(tree->inq_mean_error(), 1.5);
    EXPECT_EQ(predictions.inq_count(), 200);

    auto fixed = make_tree<VTreeContinuousLogRegFixedVar>(200);
    // A tree makes its children through create_node, so it must return the derived type; otherwise
    // a fixed-variance root would grow children of the other kind.
    std::unique_ptr<VTreeContinuousBase> child = fixed->create_node();
    EXPECT_EQ(child->inq_component_sub_type(), VString("VTreeContinuousLogRegFixedVar"));
    EXPECT_EQ(child->inq_no_data_to_split(), 200);
}

TEST(VTreeContinuousLogRegTest, TheFamilyCreatesBothTreesWithTheirStartingSettings)
{
    for (const char* name : {"VTreeContinuousLogReg", "VTreeContinuousLogRegFixedVar"}) {
        std::unique_ptr<VRegressBase> r = VRegressSinglePredBase::new_instance(VString(name));
        ASSERT_NE(r, nullptr) << name;
        // The cast succeeds for both names since the fixed-variance tree derives from this class;
        // the sub type then tells them apart.
        auto* tree = dynamic_cast<VTreeContinuousLogReg*>(r.get());
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(tree->inq_component_sub_type(), VString(name));
        EXPECT_EQ(tree->inq_min_variance(), 0.001);
        EXPECT_EQ(tree->inq_no_data_to_split(), 10000);
        EXPECT_TRUE(tree->inq_append_bias_flag());
    }
}

class VTreeContinuousLogRegFileTest : public XmlTestFiles {};

TEST_F(VTreeContinuousLogRegFileTest, EveryNodeRoundTripsThroughTheParameterFile)
{
    VArray data, targets;
    make_step_data(1200, 10, data, targets);
    auto tree = make_tree<VTreeContinuousLogReg>(200);
    tree->set_delete_data_after_split_flag(false);
    VRandSeed(13u);
    testing::internal::CaptureStdout();
    tree->train(data, targets);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(tree->is_leaf());

    const VString file(path("tree.xml"));
    VXmlDoc out;
    out.add_root(tree->write_params_to_xml(&out, file));
    ASSERT_TRUE(out.save(file));
    VXmlDoc in(file);
    const VXmlNode root = in.inq_root();
    EXPECT_EQ(root.inq_name(), VString("VTreeContinuousLogRegParam"));
    int total = 0;
    VString data_file;
    ASSERT_TRUE(root.inq_prop_val(VString("total_data_in_tree"), total));
    EXPECT_EQ(total, tree->inq_no_data_added());
    ASSERT_TRUE(root.inq_prop_val(VString("data_filename"), data_file));
    // The companion data file is named after the XML file: tree.xml gives treeLR.bin.
    EXPECT_EQ(data_file, VString("treeLR.bin"));

    // Built with 10000 on purpose: reading must replace it with the saved 200, checked further
    // down.
    auto back = make_tree<VTreeContinuousLogReg>(10000);
    ASSERT_TRUE(back->read_params_from_xml(root));
    std::vector<const VTreeContinuousLogReg*> a, b;
    visit(tree.get(), [&](const VTreeContinuousLogReg& n) { a.push_back(&n); });
    visit(back.get(), [&](const VTreeContinuousLogReg& n) { b.push_back(&n); });
    ASSERT_EQ(a.size(), b.size());
    int highest = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b[i]->inq_node_id(), a[i]->inq_node_id());
        highest = std::max(highest, a[i]->inq_node_id());
        EXPECT_EQ(b[i]->inq_split_weights().inq_count(), a[i]->inq_split_weights().inq_count());
        // Exact equality is intended: the weights must come back without any loss of digits.
        for (int j = 0; j < a[i]->inq_split_weights().inq_count(); ++j)
            EXPECT_EQ(b[i]->inq_split_weights().inq(j), a[i]->inq_split_weights().inq(j));
        EXPECT_EQ(b[i]->is_leaf(), a[i]->is_leaf());
        if (a[i]->is_leaf()) {
            EXPECT_EQ(b[i]->inq_model().inq_mean(), a[i]->inq_model().inq_mean());
            EXPECT_EQ(b[i]->inq_model().inq_var(), a[i]->inq_model().inq_var());
        }
    }
    // The counter is shared by all trees, so after reading it must stand above the highest id
    // read, or a node made later could repeat one.
    EXPECT_GT(VTreeContinuousBase::inq_node_counter(), highest);
    // Reading has to link the children back to the new root, not just hang them below it.
    EXPECT_EQ(back->inq_left()->inq_parent(), back.get());
    EXPECT_EQ(back->inq_no_data_to_split(), 200);

    // A file that cannot be opened leaves the tree as it was.
    auto missing = load_text(QByteArray("<VTreeContinuousLogRegParam data_filename=\"gone.bin\"/>"), "gone.xml");
    ReportCapture reports;
    // The element names a data file that does not exist. Reading must fail before it touches the
    // tree, so the split read earlier is still there.
    EXPECT_FALSE(back->read_params_from_xml(missing->inq_root()));
    EXPECT_FALSE(back->is_leaf());
}

TEST_F(VTreeContinuousLogRegFileTest, TheConfigurationElementCarriesBothKeySets)
{
    VTreeContinuousLogRegFixedVar tree(0.25, 500);
    tree.set_reg_value(0.5);
    // The comparison is byte for byte, so the order of the attributes and the six decimals count:
    // the optimiser's two keys come first, then the tree's.
    EXPECT_EQ(saved_bytes(tree.write_config_to_xml(nullptr)),
              QByteArray("<?xml version=\"1.0\"?>\n<VTreeContinuousLogRegFixedVarConfig reg_value=\"0.500000\" "
                         "max_iterations=\"300\" min_variance=\"0.250000\" no_data_to_split=\"500\" "
                         "caching_directory=\"\" verbose_flag=\"true\" min_prop_data_one_way=\"0.050000\" "
                         "delete_data_after_split_flag=\"true\" />\n"));
    // Keys may be left out: reading still succeeds without the minimum variance or the caching
    // directory. The value 0.125 is exact in binary, so it can be compared for equality.
    auto doc = load_text("<c reg_value=\"0.125\" max_iterations=\"40\" no_data_to_split=\"700\" verbose_flag=\"false\"/>");
    VTreeContinuousLogReg other(0.001, 100);
    ASSERT_TRUE(other.read_config_from_xml(doc->inq_root()));
    EXPECT_EQ(other.inq_reg_value(), 0.125);
    EXPECT_EQ(other.inq_max_iterations(), 40);
    EXPECT_EQ(other.inq_no_data_to_split(), 700);
    EXPECT_FALSE(other.inq_verbose_flag());
}
