// The growing regression tree with a threshold split model of the test's
// own: when leaves try to split, the balance rule, the handing down or
// dropping of examples, caches under the cache root, the stream form and the
// Gaussians of inner nodes after a reload.
#include "vision/learning/regress/VTreeContinuousBase.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/files/VCacheRoot.h"
#include "vision/core/files/VFile.h"

#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/support/ReportCapture.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <memory>
#include <random>

using namespace TavikVisionLib;

namespace {

// What every node of one test tree shares: whether fits succeed, a fixed
// threshold (or the mean of the first element), and a record of the fits.
struct Script {
    // Returned by fit_node; false leaves the node a leaf even though a threshold was worked out.
    bool accept = true;
    // NaN stands for "not set" and has to be tested with std::isnan, since NaN compares unequal
    // even to itself.
    double fixed_threshold = std::nan("");
    // Gets one entry per call of fit_node, refused fits included. The nodes of a tree share it, so
    // entries of children follow those of the root.
    std::vector<int> sizes_at_fit;
};

// A node sends x to the right when its first element is above the threshold; an equal value goes
// left. The split model is this simple so that a test can work out by hand how many examples each
// side gets.
class ThresholdTree : public VTreeContinuousBase {
public:
    ThresholdTree(int no_data_to_split, std::shared_ptr<Script> script)
        : VTreeContinuousBase(0.0, no_data_to_split), script(std::move(script))
    {
    }
    VString inq_component_sub_type() const override { return VString("ThresholdTree"); }
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override
    {
        VXmlNode node(destination, VString("ThresholdTreeConfig"));
        write_config(node);
        return node;
    }
    VXmlNode write_params_to_xml(VXmlDoc*, const VString&) const override { return VXmlNode(); }
    bool read_params_from_xml(const VXmlNode&) override { return true; }

    bool evaluate_node(const VArray& x) const override { return x.inq(0) > threshold; }
    // Works on the examples held in memory in data, and records their number before the outcome is
    // known. For first elements 0 .. 99 the mean is 4950 / 100 = 49.5, which puts 50 examples on
    // each side.
    bool fit_node() override
    {
        script->sizes_at_fit.push_back(int(data.size()));
        if (std::isnan(script->fixed_threshold)) {
            double sum = 0.0;
            for (const VArray& x : data)
                sum += x.inq(0);
            threshold = sum / double(data.size());
        } else {
            threshold = script->fixed_threshold;
        }
        return script->accept;
    }
    // The child gets the same Script, not a copy, so settings and records stay common to the whole
    // tree. The other settings made in make_tree are not passed on here.
    std::unique_ptr<VTreeContinuousBase> create_node() const override
    {
        return std::make_unique<ThresholdTree>(no_data_to_split, script);
    }
    // The threshold comes before the base's part and read_from_stream takes them in the same
    // order; changing one without the other would shift the bytes that follow. A failed threshold
    // write skips the rest.
    bool write_to_stream(VFile& file) override
    {
        return file.write(threshold) && VTreeContinuousBase::write_to_stream(file);
    }
    bool read_from_stream(VFile& file) override
    {
        return file.read(threshold) && VTreeContinuousBase::read_from_stream(file);
    }

    double threshold = 0.0;
    std::shared_ptr<Script> script;
};

// Each tree gets a Script of its own, so the fits of two trees in one test are not mixed. Verbose
// output is off unless a test turns it on, which keeps the exact checks of printed text short.
std::unique_ptr<ThresholdTree> make_tree(int no_data_to_split, bool delete_after_split = true)
{
    auto tree = std::make_unique<ThresholdTree>(no_data_to_split, std::make_shared<Script>());
    tree->set_verbose_flag(false);
    tree->set_delete_data_after_split_flag(delete_after_split);
    return tree;
}

// Examples with first elements x and targets f(x) plus a little noise.
void add_examples(VTreeContinuousBase& tree, const std::vector<double>& xs, unsigned seed)
{
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, 0.5);
    VArray data(2, int(xs.size())), targets(1, int(xs.size()));
    for (size_t i = 0; i < xs.size(); ++i) {
        data.set(0, int(i), xs[i]);
        data.set(1, int(i), noise(gen));
        targets.set(int(i), 0.1 * xs[i] + noise(gen));
    }
    // ASSERT ends this helper but not the test that called it, so a refused addition is reported
    // and the test goes on.
    ASSERT_TRUE(tree.add_data(data, targets));
}

// Evenly spaced values with both ends included: range(80, 90, 3) gives 80, 85 and 90. A count of 1
// is handled apart, as count - 1 would be a zero divisor; a count of 0 gives an empty list.
std::vector<double> range(double first, double last, int count)
{
    std::vector<double> xs;
    for (int i = 0; i < count; ++i)
        xs.push_back(count == 1 ? first : first + (last - first) * i / (count - 1));
    return xs;
}

// The second element is left as VArray makes it, because evaluate_node reads just the first.
VArray column(double x0)
{
    VArray x(2, 1);
    x.set(0, x0);
    return x;
}

// Mean and population variance of the targets a subtree holds in memory.
void pooled_targets(const VTreeContinuousBase& node, std::vector<double>& out)
{
    // Appends to out without clearing it, left subtree before right. Examples that a split
    // dropped, or that lie in a cache file, are not in the leaves' memory and so are not counted.
    if (node.is_leaf()) {
        out.insert(out.end(), node.inq_node_targets().begin(), node.inq_node_targets().end());
        return;
    }
    pooled_targets(*node.inq_left(), out);
    pooled_targets(*node.inq_right(), out);
}

// Divides by n and not n - 1, and needs at least one value, since an empty list gives 0 / 0. For
// 1, 2 and 3 the mean is 2 and the variance 2 / 3.
void mean_and_variance(const std::vector<double>& v, double& mean, double& variance)
{
    mean = 0.0;
    for (double y : v)
        mean += y;
    mean /= double(v.size());
    variance = 0.0;
    for (double y : v)
        variance += (y - mean) * (y - mean);
    variance /= double(v.size());
}

}  // namespace

TEST(VTreeContinuousBaseTest, ALeafTriesToSplitAtTheCountAndThenAtEveryFifth)
{
    auto tree = make_tree(10000);
    // Refusing the fit keeps the root a leaf, so its examples pile up and later attempts can be
    // seen.
    tree->script->accept = false;
    testing::internal::CaptureStdout();
    add_examples(*tree, range(0, 1, 9999), 1);
    EXPECT_TRUE(tree->script->sizes_at_fit.empty());
    add_examples(*tree, range(0, 1, 1), 2);
    EXPECT_EQ(tree->script->sizes_at_fit, std::vector<int>({10000}));
    // A fifth of 10000 is 2000, so the next attempt is due at 12000. These examples bring the
    // count to 11999, one short, and the single one after them sets it off.
    add_examples(*tree, range(0, 1, 1999), 3);
    EXPECT_EQ(tree->script->sizes_at_fit.size(), 1u);
    add_examples(*tree, range(0, 1, 1), 4);
    EXPECT_EQ(tree->script->sizes_at_fit, std::vector<int>({10000, 12000}));
    add_examples(*tree, range(0, 1, 2000), 4);
    EXPECT_EQ(tree->script->sizes_at_fit, std::vector<int>({10000, 12000, 14000}));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Optimization did not improve log probability enough -- not splitting\n"), std::string::npos);
    EXPECT_TRUE(tree->is_leaf());
    EXPECT_EQ(tree->inq_no_node_data(), 14000);
}

TEST(VTreeContinuousBaseTest, TheBalanceLimitNeedsMoreThanCLeftAndAtLeastCRight)
{
    // C = 10000 x 0.05 = 500.
    const struct {
        int left;
        bool splits;
    } cases[] = {{500, false}, {501, true}, {9500, true}, {9501, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left);
        auto tree = make_tree(10000);
        // The first elements are the whole numbers 0 .. 9999, so a threshold of left - 0.5 sends
        // exactly that many to the left: 499.5 sends 0 .. 499, which is 500. With 9500 on the left
        // the right side has 500 and passes; with 9501 it has 499 and fails.
        tree->script->fixed_threshold = c.left - 0.5;
        testing::internal::CaptureStdout();
        add_examples(*tree, range(0, 9999, 10000), 5);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(tree->is_leaf(), !c.splits);
        if (c.splits)
            EXPECT_NE(out.find(std::to_string(c.left) + " left, " + std::to_string(10000 - c.left) + " right\n"),
                      std::string::npos);
        else
            EXPECT_NE(out.find("Optimization splitting node very unevenly -- not splitting\n"), std::string::npos);
    }
}

TEST(VTreeContinuousBaseTest, ASplitDropsOrHandsDownItsExamples)
{
    for (bool drop : {true, false}) {
        SCOPED_TRACE(drop);
        auto tree = make_tree(100, drop);
        testing::internal::CaptureStdout();
        add_examples(*tree, range(0, 99, 100), 6);
        testing::internal::GetCapturedStdout();
        ASSERT_FALSE(tree->is_leaf());
        // The split empties the root in both modes; the flag decides whether the 50 examples of
        // each side reach the children. When they are dropped, the count of added data also goes
        // back to 0.
        EXPECT_EQ(tree->inq_no_node_data(), 0);
        EXPECT_EQ(tree->inq_no_data_added(), drop ? 0 : 100);
        EXPECT_EQ(tree->inq_left()->inq_no_node_data(), drop ? 0 : 50);
        EXPECT_EQ(tree->inq_right()->inq_no_data_added(), drop ? 0 : 50);
        EXPECT_EQ(tree->inq_left()->inq_parent(), tree.get());
        // Later examples descend by the split.
        add_examples(*tree, range(80, 90, 3), 7);
        // The values 80, 85 and 90 all lie above 49.5, so the right child gains three and the left
        // none.
        EXPECT_EQ(tree->inq_right()->inq_no_node_data(), drop ? 3 : 53);
    }
}

TEST(VTreeContinuousBaseTest, TrainedAfterThreeExamplesAndSmallLeavesAnswerTheirParent)
{
    auto tree = make_tree(100);
    add_examples(*tree, {1.0, 2.0}, 8);
    EXPECT_FALSE(tree->is_trained());
    add_examples(*tree, {3.0}, 9);
    EXPECT_TRUE(tree->is_trained());
    // A root leaf, however small, answers its own Gaussian.
    double mean = 0.0, variance = 0.0;
    // The root has no parent to ask, so three examples are enough for it to answer. The confidence
    // it returns is the variance of the targets.
    mean_and_variance(tree->inq_node_targets(), mean, variance);
    double confidence = 0.0;
    EXPECT_NEAR(tree->predict_one(column(2.0), &confidence), mean, 1e-12);
    EXPECT_NEAR(confidence, variance, 1e-12);

    testing::internal::CaptureStdout();
    // With the three examples above this makes 100 and the root splits at its mean, (6 + 4801.5) /
    // 100 = 48.075. Its examples are dropped, so the children start empty.
    add_examples(*tree, range(0, 99, 97), 10);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(tree->is_leaf());
    add_examples(*tree, range(60, 70, 10), 11);  // ten: not more than a tenth of 100
    // The right leaf holds ten examples, too few to answer, so the prediction comes from the
    // root's Gaussian. That was fitted before the examples were dropped, and exact equality is
    // expected because the same numbers are returned.
    const VProbModelGauss root_model = tree->inq_model();
    EXPECT_EQ(tree->predict_one(column(65.0), &confidence), root_model.inq_mean());
    EXPECT_EQ(confidence, root_model.inq_var());
    // The eleventh example takes the leaf over the limit, and the answer changes from the parent's
    // Gaussian to its own.
    add_examples(*tree, {66.0}, 12);
    mean_and_variance(tree->inq_right()->inq_node_targets(), mean, variance);
    EXPECT_NEAR(tree->predict_one(column(65.0), &confidence), mean, 1e-12);
}

TEST(VTreeContinuousBaseTest, ExamplesOfAnotherLengthOrShapeAreRefused)
{
    auto tree = make_tree(100);
    add_examples(*tree, {1.0, 2.0, 3.0}, 30);
    ReportCapture reports;
    const QString refusal =
        "VTreeContinuousBase::add_data -- the data must be a column vector of the correct dimensionality\n";
    // Adding several columns succeeds even when each is refused, whereas the calls for a single
    // example below return false.
    ASSERT_TRUE(tree->add_data(VArray(3, 2), VArray(1, 2)));  // skipped, reported
    EXPECT_FALSE(tree->add_data(VArray(3, 1), 1.0, true));
    EXPECT_FALSE(tree->add_data(VArray(1, 2), 1.0, true));
    // The two columns of the first call give two reports and the single examples one each: 2 + 1 +
    // 1 = 4. Together with the three accepted examples that makes the 7 counted as added.
    EXPECT_EQ(reports.texts(), QStringList({refusal, refusal, refusal, refusal}));
    EXPECT_EQ(tree->inq_no_node_data(), 3);
    EXPECT_EQ(tree->inq_no_data_added(), 7);  // refused examples are counted too
}

TEST(VTreeContinuousBaseTest, VerboseSplitsPrintTheirStatistics)
{
    // Examples are handed down here, so the children still hold data when the statistics are
    // printed a second time after the split.
    auto tree = make_tree(100, false);
    tree->set_verbose_flag(true);
    testing::internal::CaptureStdout();
    add_examples(*tree, range(0, 99, 100), 14);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string rule(70, '=');
    EXPECT_EQ(out.find(rule + "\nMean square error = "), 0u);
    EXPECT_NE(out.find("Median error = "), std::string::npos);
    // One search string covers the count, the sizes of both sides and the start of the second
    // statistics, which fixes their order and that nothing is printed between them.
    EXPECT_NE(out.find("Number of data at this node: 100\n50 left, 50 right\nMean square error = "),
              std::string::npos);
    EXPECT_EQ(out.substr(out.size() - rule.size() - 1), rule + "\n");
}

class VTreeContinuousFileTest : public XmlTestFiles {
protected:
    // Tests that move the cache root give the default back.
    void TearDown() override { VSetCacheRoot(VString()); }

    // In these helpers mode 1 opens a VFile for writing and mode 0 for reading. Closing is checked
    // as well, so that the file is complete before a test reads it.
    void write_tree(VTreeContinuousBase& tree, const QString& name)
    {
        VFile file(VString(path(name)), 1);
        ASSERT_TRUE(tree.write_to_stream(file));
        ASSERT_TRUE(file.close());
    }
    // A fresh tree with its own Script reads the stream, so its thresholds and examples can come
    // from nowhere but the file.
    std::unique_ptr<ThresholdTree> read_tree(const QString& name)
    {
        auto tree = make_tree(100);
        VFile file(VString(path(name)), 0);
        EXPECT_TRUE(tree->read_from_stream(file));
        return tree;
    }
};

TEST_F(VTreeContinuousFileTest, SplitsRefusedForLowVarianceAndSettingsRefusedBelowFive)
{
    auto tree = make_tree(10);
    // The targets lie within a few units of each other, far below this variance. The test comes
    // before the fit, which is why no fit is recorded.
    tree->set_min_variance(1e6);
    testing::internal::CaptureStdout();
    add_examples(*tree, range(0, 9, 10), 13);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Variance less than minimum -- not splitting \n");
    EXPECT_TRUE(tree->script->sizes_at_fit.empty());

    ReportCapture reports;
    EXPECT_FALSE(tree->set_no_data_to_split(4));
    EXPECT_EQ(tree->inq_no_data_to_split(), 10);
    auto doc = load_text("<c no_data_to_split=\"3\" min_variance=\"0.5\" verbose_flag=\"true\" "
                         "delete_data_after_split_flag=\"false\" min_prop_data_one_way=\"0.25\"/>");
    // A count below five is passed over without failing the read: the old value 10 stays and the
    // other attributes are still taken.
    EXPECT_TRUE(tree->read_config_from_xml(doc->inq_root()));
    EXPECT_EQ(tree->inq_no_data_to_split(), 10);
    EXPECT_EQ(tree->inq_min_variance(), 0.5);
    EXPECT_TRUE(tree->inq_verbose_flag());
    EXPECT_FALSE(tree->inq_delete_data_after_split_flag());
    EXPECT_EQ(tree->inq_min_prop_data_one_way(), 0.25);
    // Unlike the setter, which refuses a small count, the constructor raises it to five.
    ThresholdTree tiny(2, std::make_shared<Script>());
    EXPECT_EQ(tiny.inq_no_data_to_split(), 5);
}

TEST_F(VTreeContinuousFileTest, TheStreamRoundTripsByteForByteAndLargeLeavesPredictAsBefore)
{
    auto tree = make_tree(100, false);
    testing::internal::CaptureStdout();
    add_examples(*tree, range(0, 99, 100), 15);
    // The right child holds 50 examples from the first split; 60 more take it past 100 and it
    // splits too, which gives the stream two levels of inner nodes.
    add_examples(*tree, range(50, 99, 60), 16);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(tree->inq_right()->is_leaf());
    write_tree(*tree, "a.bin");
    auto back = read_tree("a.bin");
    write_tree(*back, "b.bin");
    EXPECT_EQ(bytes_of(path("a.bin")), bytes_of(path("b.bin")));
    // Ids are restored from the stream, so the counter has to move past them. Otherwise a node
    // made later could get an id already in use, and cache file names are built from the id.
    EXPECT_GT(VTreeContinuousBase::inq_node_counter(), back->inq_right()->inq_right()->inq_node_id());
    EXPECT_EQ(back->inq_right()->inq_left()->inq_node_id(), tree->inq_right()->inq_left()->inq_node_id());
    // The 23 points are 5 apart and reach beyond the training values at both ends.
    for (double x : range(-5, 105, 23)) {
        double c1 = 0.0, c2 = 0.0;
        EXPECT_DOUBLE_EQ(back->predict_one(column(x), &c1), tree->predict_one(column(x), &c2)) << x;
        EXPECT_DOUBLE_EQ(c1, c2) << x;
    }
}

TEST_F(VTreeContinuousFileTest, AfterAReloadSmallLeavesGetThePooledGaussianOfTheirParent)
{
    auto tree = make_tree(100);
    testing::internal::CaptureStdout();
    add_examples(*tree, range(0, 99, 100), 17);  // splits at 49.5, drops its examples
    testing::internal::GetCapturedStdout();
    add_examples(*tree, range(0, 40, 8), 18);    // a small left leaf
    add_examples(*tree, range(55, 95, 30), 19);  // a large right leaf
    // The left leaf holds 8 examples, not more than a tenth of 100, so a query of 10 is answered
    // by the root. After the reload the root's Gaussian covers the 8 + 30 = 38 targets still in
    // the leaves, not the 100 examples dropped at the split.
    std::vector<double> all;
    pooled_targets(*tree, all);
    double mean = 0.0, variance = 0.0;
    mean_and_variance(all, mean, variance);
    write_tree(*tree, "pooled.bin");
    auto back = read_tree("pooled.bin");
    double confidence = 0.0;
    EXPECT_NEAR(back->predict_one(column(10.0), &confidence), mean, 1e-12 * std::fabs(mean));
    EXPECT_NEAR(confidence, variance, 1e-12 * variance);
    EXPECT_NEAR(back->inq_model().inq_mean(), mean, 1e-12 * std::fabs(mean));

    // An empty left child is skipped: the parent is its right child.
    auto one_sided = make_tree(100);
    testing::internal::CaptureStdout();
    add_examples(*one_sided, range(0, 99, 100), 20);
    testing::internal::GetCapturedStdout();
    add_examples(*one_sided, range(60, 90, 40), 21);
    write_tree(*one_sided, "one.bin");
    auto one_back = read_tree("one.bin");
    const VProbModelGauss right = one_back->inq_right()->inq_model();
    EXPECT_NEAR(one_back->predict_one(column(10.0), &confidence), right.inq_mean(), 1e-12 * std::fabs(right.inq_mean()));
    EXPECT_NEAR(confidence, right.inq_var(), 1e-12 * right.inq_var());
    // An empty child has no mean or variance to add; taking it into the pooling could turn the
    // parent's values into NaN.
    EXPECT_TRUE(std::isfinite(one_back->inq_model().inq_var()));
}

TEST_F(VTreeContinuousFileTest, InnerNodesOverEmptyChildrenTakeTheNearestAncestorsGaussian)
{
    auto tree = make_tree(100);
    testing::internal::CaptureStdout();
    add_examples(*tree, range(0, 99, 100), 22);   // root splits at 49.5
    add_examples(*tree, range(50, 99, 100), 23);  // the right child splits at its mean
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(tree->inq_right()->is_leaf());
    EXPECT_EQ(tree->inq_right()->inq_no_data_added(), 0);
    // A query of 90 ends in the right subtree, which holds no examples at either level, so the
    // search goes up to the root. The root pools what lies below it, and that is the left leaf
    // alone.
    add_examples(*tree, range(0, 20, 20), 24);    // only the left leaf holds examples
    double mean = 0.0, variance = 0.0;
    mean_and_variance(tree->inq_left()->inq_node_targets(), mean, variance);
    write_tree(*tree, "deep.bin");
    auto back = read_tree("deep.bin");
    double confidence = 0.0;
    EXPECT_NEAR(back->predict_one(column(90.0), &confidence), mean, 1e-12 * std::fabs(mean));
    EXPECT_NEAR(confidence, variance, 1e-12 * variance);

    // Nothing below the root at all: the default Gaussian.
    auto empty = make_tree(100);
    testing::internal::CaptureStdout();
    add_examples(*empty, range(0, 99, 100), 25);
    testing::internal::GetCapturedStdout();
    write_tree(*empty, "empty.bin");
    auto empty_back = read_tree("empty.bin");
    // The root has split and dropped its examples, and nothing was added later. With no ancestor
    // left to ask, the answer is mean 0 and variance 1, the same as for a tree that was saved
    // before its first example.
    EXPECT_EQ(empty_back->predict_one(column(30.0), &confidence), 0.0);
    EXPECT_EQ(confidence, 1.0);
    auto fresh = make_tree(100);
    write_tree(*fresh, "fresh.bin");
    EXPECT_EQ(read_tree("fresh.bin")->predict_one(column(1.0), &confidence), 0.0);
    EXPECT_EQ(confidence, 1.0);
}

TEST_F(VTreeContinuousFileTest, CachesHoldTheLeavesExamplesUnderTheCacheRoot)
{
    // The root has to be set first, because set_caching_directory checks its folder against it.
    ASSERT_TRUE(VSetCacheRoot(VString(dir.path())));
    // The folder is compared and stored with links resolved and a slash at the end, so the
    // expected text is made the same way; a temporary folder reached through a link would not
    // match otherwise.
    const QString root = QFileInfo(dir.path()).canonicalFilePath() + "/";
    auto cached = make_tree(100, false);
    cached->set_verbose_flag(true);
    ASSERT_TRUE(cached->set_caching_directory(VString(dir.path())));
    EXPECT_EQ(cached->inq_caching_directory(), VString(root));
    auto plain = make_tree(100, false);
    testing::internal::CaptureStdout();
    // The second tree keeps its examples in memory and gets the same data and seeds, so it serves
    // as the measure for the cached one. The first call splits the root into 50 and 50; the second
    // adds 50 to the left child, which reaches 100.
    for (auto* t : {cached.get(), plain.get()}) {
        add_examples(*t, range(0, 99, 100), 26);
        add_examples(*t, range(0, 49, 50), 27);  // the left child splits from its cache
    }
    testing::internal::GetCapturedStdout();
    // Every fit saw its examples in memory.
    EXPECT_EQ(cached->script->sizes_at_fit, std::vector<int>({100, 100}));
    const VTreeContinuousBase* right = cached->inq_right();
    EXPECT_EQ(right->inq_no_cached(), 50);
    EXPECT_TRUE(right->inq_node_targets().empty());
    // The id is filled up with zeros to four digits: id 7 gives cache_cont_0007.bin.
    EXPECT_TRUE(QFileInfo::exists(root + QString("cache_cont_%1.bin").arg(right->inq_node_id(), 4, 10, QChar('0'))));
    for (double x : range(0, 99, 12)) {
        double c1 = 0.0, c2 = 0.0;
        EXPECT_DOUBLE_EQ(cached->predict_one(column(x), &c1), plain->predict_one(column(x), &c2)) << x;
        EXPECT_DOUBLE_EQ(c1, c2);
    }
    // The statistics after the split fitted the leaf: its examples stay in
    // the cache.
    EXPECT_EQ(right->inq_no_cached(), 50);
}

TEST_F(VTreeContinuousFileTest, CacheFoldersOutsideTheRootAreReplacedByIt)
{
    ASSERT_TRUE(VSetCacheRoot(VString(dir.path())));
    const QString root = QFileInfo(dir.path()).canonicalFilePath() + "/";
    auto tree = make_tree(100);
    ReportCapture reports;
    // A folder that does not exist is refused and the setting stays empty. One that exists outside
    // the root is accepted, but the root is used in its place, so a true result does not mean that
    // the given folder is in use.
    EXPECT_FALSE(tree->set_caching_directory(VString(path("missing"))));
    EXPECT_TRUE(tree->inq_caching_directory().inq_is_empty());
    ASSERT_TRUE(tree->set_caching_directory(VString("/")));
    EXPECT_EQ(tree->inq_caching_directory(), VString(root));

    const struct {
        QString configured;
        QString used;
    } cases[] = {
        {root + "../etc/", root},
        {"/etc/", root},
        {"relative/", root + "relative/"},  // taken below the root, made
        {root + "abc", root + "abc/"},
        {"", ""},
    };
    // One tree takes all the cases in turn, so each must overwrite the folder of the one before,
    // and the empty text must clear it. The first case starts with the root as text but leaves it
    // through "..", so comparing the beginning of the path is not enough.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured.toStdString());
        auto doc = load_text("<c caching_directory=\"" + c.configured.toUtf8() + "\"/>");
        ASSERT_TRUE(tree->read_config_from_xml(doc->inq_root()));
        EXPECT_EQ(tree->inq_caching_directory(), VString(c.used));
    }
    // The same rule for a stream's folder.
    auto streamed = make_tree(100);
    streamed->read_config_from_xml(load_text("<c caching_directory=\"" + root.toUtf8() + "\"/>")->inq_root());
    VFile out(VString(path("s.bin")), 1);
    ASSERT_TRUE(streamed->write_to_stream(out));
    ASSERT_TRUE(out.close());
    QByteArray bytes = bytes_of(path("s.bin"));
    // One slash and size - 1 letters make a path exactly as long as the root's. The bytes after it
    // keep their places and a stored length stays right, so the stream still reads and just the
    // folder is different.
    const QByteArray outside = QByteArray("/").append(QByteArray(root.toUtf8().size() - 1, 'x'));
    bytes.replace(root.toUtf8(), outside);
    put_bytes(path("t.bin"), bytes);
    auto read = make_tree(100);
    VFile in(VString(path("t.bin")), 0);
    ASSERT_TRUE(read->read_from_stream(in));
    EXPECT_EQ(read->inq_caching_directory(), VString(root));
}
