// The regression tree against OpenCV's own tree, its node file (and the
// files that must be refused), its accessors and configuration.
#include "vision/learning/regress/VRegressTree.h"

#include "vision/framework/families/VRegressBase.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/learning/regress/RegressTestData.h"
#include "tests/vision/support/ReportCapture.h"

#include <opencv2/ml.hpp>

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <random>

using namespace TavikVisionLib;
using namespace regress_test_data;

namespace {

// D x N whole numbers 0 .. 255 (each row holding both ends, so the
// quantisation keeps them as they are) and smooth targets with noise.
void integer_data(int d, int n, unsigned seed, VArray& data, VArray& targets)
{
    // Each caller passes its own seed, so a run repeats with the same standard library, and
    // queries drawn with another seed differ from the training columns beyond the first two.
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> level(0, 255);
    std::normal_distribution<double> noise(0.0, 0.3);
    data = VArray(d, n);
    targets = VArray(1, n);
    for (int j = 0; j < n; ++j) {
        // Columns 0 and 1 are fixed at 0 and 255, so n must be at least 2 for a row to span the
        // whole range; the scale 255 / (max - min) is then 1 and the offset 0.
        for (int r = 0; r < d; ++r)
            data.set(r, j, j == 0 ? 0.0 : j == 1 ? 255.0 : double(level(gen)));
        // The target reads rows 0 and 1, so d must be at least 2. Before noise, column 0 gives 20
        // and column 1 about 20 + 0.92 + 12.75 = 33.67.
        targets.set(j, 20.0 + 10.0 * std::sin(data.inq(0, j) / 40.0) + 0.05 * data.inq(1, j) + noise(gen));
    }
}

}  // namespace

TEST(VRegressTreeTest, PredictionsEqualOpenCVsTreeWithinOneQuantisationStep)
{
    VArray data, targets;
    integer_data(3, 600, 1, data, targets);
    VRegressTree tree;
    tree.set_parameter_value(0, 6);   // depth
    tree.set_parameter_value(1, 10);  // samples per node
    ASSERT_TRUE(tree.train(data, targets));
    ASSERT_TRUE(tree.is_trained());
    EXPECT_EQ(tree.inq_no_dimensions(), 3u);
    // Two levels of splits give at most 1 + 2 + 4 = 7 nodes, so a larger count shows that the
    // comparison below runs on a tree of some depth.
    EXPECT_GT(tree.inq_tree().inq_nodes().size(), 7u);

    // The same tree grown directly by the library on the same quantised
    // values (the inputs quantise onto themselves).
    const double t_min = targets.inq_min_val(), t_max = targets.inq_max_val();
    // The responses are scaled to 0 .. 255 but not rounded, so the reference's leaf values may lie
    // between levels while the tree's outputs do not; the check below therefore allows one step.
    const double factor = 255.0 / (t_max - t_min);
    cv::Mat samples(600, 3, CV_32F), responses(600, 1, CV_32F);
    for (int j = 0; j < 600; ++j) {
        // VArray holds one example per column and ROW_SAMPLE expects one per row, hence the
        // swapped indices.
        for (int r = 0; r < 3; ++r)
            samples.at<float>(j, r) = float(data.inq(r, j));
        responses.at<float>(j, 0) = float((targets.inq(j) - t_min) * factor);
    }
    cv::Ptr<cv::ml::DTrees> reference = cv::ml::DTrees::create();
    reference->setMaxDepth(6);
    reference->setMinSampleCount(10);
    reference->setRegressionAccuracy(0.0f);
    reference->setUseSurrogates(false);
    reference->setMaxCategories(2);
    // Without folds OpenCV does no pruning, so the two pruning switches that follow leave this
    // tree as grown.
    reference->setCVFolds(0);
    reference->setUse1SERule(true);
    reference->setTruncatePrunedTree(true);
    // Three entries describe the inputs and the fourth the response; an ordered response makes
    // OpenCV grow a regression tree instead of a classifier.
    const cv::Mat types(4, 1, CV_8U, cv::Scalar(cv::ml::VAR_ORDERED));
    ASSERT_TRUE(reference->train(cv::ml::TrainData::create(samples, cv::ml::ROW_SAMPLE, responses, cv::noArray(),
                                                           cv::noArray(), cv::noArray(), types)));

    const double step = (t_max - t_min) / 255.0;
    VArray queries, unused;
    integer_data(3, 300, 2, queries, unused);
    for (int j = 0; j < queries.inq_no_cols(); ++j) {
        cv::Mat q(1, 3, CV_32F);
        for (int r = 0; r < 3; ++r)
            q.at<float>(0, r) = float(queries.inq(r, j));
        const double expected = reference->predict(q) * (t_max - t_min) / 255.0 + t_min;
        const double predicted = tree.predict_one(queries.inq_col(j), nullptr);
        ASSERT_NEAR(predicted, expected, step) << "query " << j;
        // Every output is one of the 256 levels above target_min.
        const double level = (predicted - t_min) / step;
        EXPECT_NEAR(level, std::round(level), 1e-6);
    }
}

TEST(VRegressTreeTest, ConstantDimensionsAndTargetsAreSafeAndBadInputsGiveZero)
{
    VArray data(2, 40), targets(1, 40);
    for (int j = 0; j < 40; ++j) {
        // Least and greatest value are equal here, so a scale of 255 / (max - min) would divide by
        // zero; training has to cope with that in the inputs and in the targets.
        data.set(0, j, 5.0);  // constant
        data.set(1, j, j);
        targets.set(j, 7.5);  // constant
    }
    VRegressTree tree;
    tree.set_parameter_value(1, 5);
    ASSERT_TRUE(tree.train(data, targets));
    // Exact equality holds because the target range is zero: level * 0 / 255 + 7.5 is 7.5 for
    // whatever level the leaf has.
    EXPECT_EQ(tree.predict_one(column({5.0, 3.0}), nullptr), 7.5);

    ReportCapture reports;
    // The start value shows that a refused prediction writes 0 to the confidence rather than
    // leaving it alone.
    double confidence = -1.0;
    EXPECT_EQ(tree.predict_one(column({5.0}), &confidence), 0.0);
    EXPECT_EQ(confidence, 0.0);
    VRegressTree untrained;
    EXPECT_EQ(untrained.predict_one(column({1.0, 2.0}), nullptr), 0.0);
    // One report is for the vector of length 1 given to a two-dimensional tree and one for the
    // untrained tree; the empty training call comes after this count.
    EXPECT_EQ(reports.texts().size(), 2);
    EXPECT_FALSE(untrained.train(VArray(), VArray()));
}

TEST(VRegressTreeTest, AccessorsByIndexAndHyperParameters)
{
    VRegressTree tree;
    EXPECT_TRUE(tree.set_parameter_value(2, 0.25));
    EXPECT_EQ(tree.inq_parameter_value(2), 0.25);
    EXPECT_TRUE(tree.set_parameter_value(0, 7.9));
    // The fraction is dropped, so 7.9 becomes 7 and not 8.
    EXPECT_EQ(tree.inq_parameter_value(0), 7.0);
    EXPECT_TRUE(tree.set_parameter_value(4, 0.0));
    EXPECT_EQ(tree.inq_parameter_value(4), 0.0);
    EXPECT_TRUE(tree.set_parameter_value(5, 3.0));
    EXPECT_EQ(tree.inq_parameter_value(5), 1.0);
    EXPECT_EQ(tree.inq_parameter_value(1), 50.0);
    EXPECT_EQ(tree.inq_parameter_value(3), 3.0);

    ASSERT_TRUE(tree.define_opt_parameters());
    const auto& list = tree.inq_parameters();
    ASSERT_EQ(list.size(), 5u);
    const std::vector<std::vector<double>> expected = {
        {128, 256, 384, 512}, {25, 50, 75, 100}, {0}, {0, 2, 4, 6, 8}, {0, 1}};
    const char* names[] = {"max_depth", "min_sample_count", "termination_criterion", "cross_validation_k",
                           "pruning_harsh_flag"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(list[i].inq_name(), VString(names[i]));
        EXPECT_EQ(list[i].inq_values(), expected[i]) << names[i];
    }
    // Indexes 0 and 2 were set to 7 and 0.25, which are not among their candidates, so the checks
    // below need this call to replace both. Index 0 may take whichever of its four values; index 2
    // has the single value 0.
    EXPECT_TRUE(tree.SetOptParameters());
    EXPECT_NE(std::find(expected[0].begin(), expected[0].end(), tree.inq_parameter_value(0)), expected[0].end());
    EXPECT_EQ(tree.inq_parameter_value(2), 0.0);
}

class VRegressTreeFileTest : public XmlTestFiles {
protected:
    // A trained tree saved as tree.xml (with tree.bin and tree_tree.bin).
    VRegressTree saved_tree(int min_samples)
    {
        // EXPECT is used because ASSERT returns without a value and this helper returns the tree.
        // read_with_node_file names the tree.bin left behind here, so its tests call this first.
        VArray data, targets;
        integer_data(2, 200, 3, data, targets);
        VRegressTree tree;
        tree.set_parameter_value(1, min_samples);
        EXPECT_TRUE(tree.train(data, targets));
        EXPECT_TRUE(tree.save(VString(path("tree.xml"))));
        return tree;
    }

    // Reads a parameter element naming tree.bin and the given node file.
    bool read_with_node_file(VRegressTree& tree, const QByteArray& node_bytes)
    {
        put_bytes(path("nodes.bin"), node_bytes);
        auto doc = load_text("<regressor_params no_dimensions=\"2\" src=\"tree.bin\" tree_src=\"nodes.bin\" />",
                             "params.xml");
        return tree.read_params_from_xml(doc->inq_root());
    }
};

TEST_F(VRegressTreeFileTest, ASavedTreeReloadsAndPredictsTheSame)
{
    VRegressTree tree = saved_tree(10);
    const size_t nodes = tree.inq_tree().inq_nodes().size();
    // Three bytes per node and no header: a tree of 5 nodes takes 15 bytes.
    EXPECT_EQ(QFileInfo(path("tree_tree.bin")).size(), qint64(3 * nodes));
    EXPECT_TRUE(bytes_of(path("tree.xml"))
                    .contains("<regressor_params no_dimensions=\"2\" src=\"tree.bin\" tree_src=\"tree_tree.bin\" />"));

    std::unique_ptr<VRegressBase> back = VRegressBase::LoadVRegressBase(VString(path("tree.xml")));
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(back->is_trained());
    VArray queries, unused;
    integer_data(2, 100, 4, queries, unused);
    EXPECT_TRUE(back->predict_many(queries).inq_is_close(tree.predict_many(queries), 0.0));

    VRegressTree untrained;
    VXmlDoc doc;
    EXPECT_TRUE(untrained.write_params_to_xml(&doc, VString(path("untrained.xml"))).inq_is_empty());
    EXPECT_FALSE(QFileInfo::exists(path("untrained.bin")));
}

TEST_F(VRegressTreeFileTest, ASingleLeafIsOneThreeByteRecord)
{
    VRegressTree tree = saved_tree(1000);  // more than the examples: no split
    ASSERT_EQ(tree.inq_tree().inq_nodes().size(), 1u);
    const QByteArray bytes = bytes_of(path("tree_tree.bin"));
    ASSERT_EQ(bytes.size(), 3);
    // A first byte of 0 marks a leaf, so a feature is stored as its index plus one; the third byte
    // of a leaf is its output level.
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 0);
    // QByteArray holds char, which is signed on many platforms; without the cast a level of 200
    // would read as -56.
    const double level = double(uint8_t(bytes[2]));
    const double expected = level * (tree.inq_target_max() - tree.inq_target_min()) / 255.0 + tree.inq_target_min();
    EXPECT_DOUBLE_EQ(tree.predict_one(column({0.0, 0.0}), nullptr), expected);
    EXPECT_DOUBLE_EQ(tree.predict_one(column({255.0, 17.0}), nullptr), expected);
}

TEST_F(VRegressTreeFileTest, AHandWrittenTreeSendsTheThresholdToTheFirstChild)
{
    saved_tree(10);
    // Root tests feature 1 at 100; leaves 10 (at or below) and 200 (above).
    const QByteArray bytes("\x02\x00\x64\x00\x00\x0a\x00\x00\xc8", 9);
    // The array above is built with its length because it holds zero bytes; without the length it
    // would end before the second byte.
    VRegressTree tree;
    ASSERT_TRUE(read_with_node_file(tree, bytes));
    ASSERT_TRUE(tree.is_trained());
    // Inputs quantise onto themselves (each dimension spans 0 .. 255).
    const double low = tree.inq_target_min(), step = (tree.inq_target_max() - tree.inq_target_min()) / 255.0;
    EXPECT_DOUBLE_EQ(tree.predict_one(column({250.0, 100.0}), nullptr), low + 10 * step);
    // Rounding to the nearest level would make 100.4 into 100 and send it to the first child; an
    // input between two levels must count as above the lower one.
    EXPECT_DOUBLE_EQ(tree.predict_one(column({0.0, 100.4}), nullptr), low + 200 * step);
    EXPECT_DOUBLE_EQ(tree.predict_one(column({0.0, 99.0}), nullptr), low + 10 * step);
}

TEST_F(VRegressTreeFileTest, NodeFilesThatAreNotOneTreeOverTheDimensionsAreRefused)
{
    saved_tree(10);
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"4 bytes", QByteArray("\x00\x00\x05\x00", 4)},
        {"5 bytes", QByteArray("\x00\x00\x05\x00\x00", 5)},
        {"records left over", QByteArray("\x00\x00\x05\x00\x00\x06", 6)},
        {"a child missing", QByteArray("\x01\x00\x05\x00\x00\x06", 6)},
        {"feature at no_dimensions", QByteArray("\x03\x00\x64\x00\x00\x0a\x00\x00\xc8", 9)},
    };
    // Records are three bytes, so 4 and 5 bytes end inside one. With 6 bytes, a leaf at the root
    // is complete after the first record and leaves one over, while a split at the root needs two
    // children and finds one. A stored feature of 3 means index 2, one past the last of two
    // dimensions.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VRegressTree tree;
        ReportCapture reports;
        EXPECT_FALSE(read_with_node_file(tree, c.bytes));
        EXPECT_FALSE(tree.is_trained());
        // A refused file must leave nothing behind: the tree is empty and predicts like an
        // untrained one, instead of keeping the records read so far.
        EXPECT_TRUE(tree.inq_tree().is_empty());
        EXPECT_EQ(tree.predict_one(column({1.0, 2.0}), nullptr), 0.0);
    }
    // A good node file beside a quantisation file that states more
    // dimensions than its arrays hold.
    QByteArray quantisation = bytes_of(path("tree.bin"));
    quantisation[0] = 3;
    put_bytes(path("tree.bin"), quantisation);
    VRegressTree wide;
    {
        ReportCapture reports;
        // These nine bytes were accepted in the test above, so the refusal comes from the changed
        // tree.bin.
        EXPECT_FALSE(read_with_node_file(wide, QByteArray("\x02\x00\x64\x00\x00\x0a\x00\x00\xc8", 9)));
        EXPECT_FALSE(wide.is_trained());
    }

    VRegressTree tree;
    auto missing = load_text("<regressor_params no_dimensions=\"2\" />");
    ReportCapture reports;
    EXPECT_FALSE(tree.read_params_from_xml(missing->inq_root()));
    EXPECT_EQ(reports.single(), "VRegressTree::read_params_from_xml - Cannot read binary filename");
}

TEST_F(VRegressTreeFileTest, ConfigurationAttributes)
{
    VRegressTree tree;
    tree.set_parameter_value(2, 0.5);
    tree.set_parameter_value(4, 0.0);
    VXmlDoc doc;
    // Comparing bytes fixes the attribute order, the six decimals and the words for the flag.
    // Indexes 0, 1 and 3 are untouched and show the defaults 255, 50 and 3.
    EXPECT_EQ(saved_bytes(tree.write_config_to_xml(&doc)),
              QByteArray("<?xml version=\"1.0\"?>\n<regressor_config maximum_tree_depth=\"255\" "
                         "minimum_samples_per_node=\"50\" termination_criterion=\"0.500000\" "
                         "no_cross_validation_folds=\"3\" harsh_pruning_flag=\"false\" />\n"));
    auto config = load_text("<regressor_config maximum_tree_depth=\"9\" harsh_pruning_flag=\"true\" />");
    VRegressTree back;
    EXPECT_TRUE(back.read_config_from_xml(config->inq_root()));
    EXPECT_EQ(back.inq_parameter_value(0), 9.0);
    EXPECT_EQ(back.inq_parameter_value(1), 50.0);  // missing: unchanged
    EXPECT_EQ(back.inq_parameter_value(4), 1.0);
}
