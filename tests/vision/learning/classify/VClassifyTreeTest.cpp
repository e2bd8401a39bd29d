// Decision-tree classifier: its configuration element, its hyper-parameter
// grid and the tree it configures.
#include "vision/learning/classify/VClassifyTree.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include <gtest/gtest.h>

using namespace TavikVisionLib;

namespace {

TEST(VClassifyTreeTest, DefaultConfigurationReadsBackToTheDefaults)
{
    VClassifyTree tree;
    EXPECT_EQ(tree.inq_component_sub_type(), VString("ClassificationTree"));
    VXmlDoc doc;
    // The document takes the element as its root before reading, so the values pass through a
    // document and are not handed straight from writer to reader.
    doc.add_root(tree.write_config_to_xml(nullptr));
    const VXmlNode written = doc.inq_root();
    VClassifyTree back;
    // Each field is first set to a value other than its default. An attribute that was not written
    // or not read would leave that value standing and fail below.
    back.maximum_tree_depth = 3;
    back.minimum_samples_per_node = 4;
    back.use_surrogates_flag = false;
    back.max_categories_before_cluster = 5;
    back.no_cross_validation_folds = 6;
    back.harsh_pruning_flag = false;
    back.truncate_flag = false;
    EXPECT_TRUE(back.read_config_from_xml(written));
    EXPECT_EQ(back.maximum_tree_depth, 8u);
    EXPECT_EQ(back.minimum_samples_per_node, 10u);
    EXPECT_TRUE(back.use_surrogates_flag);
    EXPECT_EQ(back.max_categories_before_cluster, 15u);
    // The configuration keeps 10 folds and the surrogate flag as they are set, even though
    // create_tree does not pass them to the learner.
    EXPECT_EQ(back.no_cross_validation_folds, 10u);
    EXPECT_TRUE(back.harsh_pruning_flag);
    EXPECT_TRUE(back.truncate_flag);
}

TEST(VClassifyTreeTest, FlagsReadFromWordsAndNumbers)
{
    // Flags must be understood both as numbers and as words, so a configuration may hold either
    // form.
    const struct {
        const char* text;
        bool expected;
    } flags[] = {{"1", true}, {"0", false}, {"true", true}, {"false", false}};
    for (const auto& f : flags) {
        SCOPED_TRACE(f.text);
        VXmlNode node(nullptr, VString("classifier_config"));
        for (const char* key : {"use_surrogates_flag", "harsh_pruning_flag", "truncate_flag"})
            node.add_property(VString(key), VString(f.text));
        VClassifyTree tree;
        // The flags start as the opposite of what is expected. For the text "0" they start true
        // and must become false, so a key that is ignored cannot pass by luck.
        tree.use_surrogates_flag = tree.harsh_pruning_flag = tree.truncate_flag = !f.expected;
        VXmlDoc doc;
        doc.add_root(node);
        EXPECT_TRUE(tree.read_config_from_xml(doc.inq_root()));
        EXPECT_EQ(tree.use_surrogates_flag, f.expected);
        EXPECT_EQ(tree.harsh_pruning_flag, f.expected);
        EXPECT_EQ(tree.truncate_flag, f.expected);
    }
}

TEST(VClassifyTreeTest, TheTreeTakesTheFieldsButNeitherPrunesByCrossValidationNorBuildsSurrogates)
{
    VClassifyTree tree;
    EXPECT_TRUE(tree.use_surrogates_flag);
    // The field is true by default, yet the learner has surrogates off. The setting is kept in the
    // configuration but does not reach OpenCV.
    EXPECT_FALSE(tree.create_tree()->getUseSurrogates());
    // These values differ from the defaults of 8 and 10, so finding 5 and 25 in the learner proves
    // that they were copied from the fields.
    tree.maximum_tree_depth = 5;
    tree.minimum_samples_per_node = 25;
    tree.use_surrogates_flag = false;
    tree.harsh_pruning_flag = false;
    tree.truncate_flag = false;
    const cv::Ptr<cv::ml::DTrees> learner = tree.create_tree();
    EXPECT_EQ(learner->getMaxDepth(), 5);
    EXPECT_EQ(learner->getMinSampleCount(), 25);
    // OpenCV's own default here is not 0, so create_tree must set it explicitly.
    EXPECT_EQ(learner->getRegressionAccuracy(), 0.0f);
    EXPECT_FALSE(learner->getUseSurrogates());
    EXPECT_EQ(learner->getMaxCategories(), 15);
    // The folds field still holds its default of 10 at this point, while the learner gets 0 and so
    // does no pruning by cross-validation.
    EXPECT_EQ(learner->getCVFolds(), 0);
    // The harsh pruning flag arrives as the 1SE rule and the truncate flag as truncation of pruned
    // branches; both were switched off above.
    EXPECT_FALSE(learner->getUse1SERule());
    EXPECT_FALSE(learner->getTruncatePrunedTree());
    EXPECT_TRUE(learner->getPriors().empty());
}

TEST(VClassifyTreeTest, HyperParametersFillTheGridsInOrder)
{
    VClassifyTree tree;
    ASSERT_TRUE(tree.define_opt_parameters());
    // This is a reference into the tree, so the values read from it after SetOptParameters belong
    // to the same parameters that the tree used.
    const std::vector<VOptParam>& list = tree.inq_parameters();
    ASSERT_EQ(list.size(), 7u);
    // The order is part of the contract: the checks below address the depth as entry 0 and the
    // folds as entry 4. Inserting a parameter in the middle would shift them.
    const struct {
        const char* name;
        std::vector<double> candidates;
    } expected[] = {{"max_depth", {32, 160, 288, 416}},
                    {"min_sample_count", {25, 50, 75, 100}},
                    {"use_surrogates_flag", {0, 1}},
                    {"max_categories_before_cluster", {15}},
                    {"cross_validation_k", {0, 2, 4, 6, 8}},
                    {"pruning_harsh_flag", {0, 1}},
                    {"truncate_flag", {0, 1}}};
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(list[i].inq_name(), VString(expected[i].name));
        EXPECT_EQ(list[i].inq_values(), expected[i].candidates);
    }
    ASSERT_TRUE(tree.SetOptParameters());
    // The test does not assume which candidate is selected. It reads the current value of the
    // parameter and expects the field to match it.
    double depth = 0.0, folds = 0.0;
    list[0].inq_value(depth);
    list[4].inq_value(folds);
    EXPECT_EQ(tree.maximum_tree_depth, unsigned(depth));
    EXPECT_EQ(tree.no_cross_validation_folds, unsigned(folds));
    // This grid has a single candidate, so the result can be stated outright.
    EXPECT_EQ(tree.max_categories_before_cluster, 15u);
}

}  // namespace
