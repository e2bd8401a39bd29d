/*
 * Checks how a result set keeps named values next to an optional score. The score has its own
 * flag, so a set without one differs from a set with score 0, and prefixing, combining and writing
 * treat the two in their own ways.
 */
#include "vision/segmentation/pipelines/VPipelineResults.h"

#include "vision/framework/xml/VXmlDoc.h"

#include "tests/vision/framework/XmlTestFiles.h"

#include <gtest/gtest.h>

using namespace TavikVisionLib;

class VPipelineResultsTest : public XmlTestFiles {};

TEST_F(VPipelineResultsTest, ValuesAreLookedUpByNameWithBlanksReplaced)
{
    VPipelineResults r;
    r.add_value(0.5, "mean error");
    r.add_value(2.0, "time");
    r.add_value(7.0, "time");
    EXPECT_EQ(r.inq_names()[0], VString("mean_error"));
    EXPECT_DOUBLE_EQ(r.inq_value("mean_error"), 0.5);
    EXPECT_DOUBLE_EQ(r.inq_value("time"), 2.0);  // the first of that name
    // Blanks are replaced when a value is added but not when it is looked up, so the original name
    // finds nothing. The answer is then -1, which a stored value of -1 would give as well.
    EXPECT_DOUBLE_EQ(r.inq_value("mean error"), -1.0);
    EXPECT_DOUBLE_EQ(r.inq_value("missing"), -1.0);
    EXPECT_FALSE(r.inq_has_score());
}

TEST_F(VPipelineResultsTest, PrefixAddsTheScoreOnlyWhenThereIsOne)
{
    VPipelineResults scored(0.75);
    scored.add_value(3.0, "hits");
    scored.add_prefix("train_");
    // The score is also copied into the values as "train_score", which makes two names out of one.
    ASSERT_EQ(scored.inq_names().size(), 2u);
    EXPECT_DOUBLE_EQ(scored.inq_value("train_hits"), 3.0);
    EXPECT_DOUBLE_EQ(scored.inq_value("train_score"), 0.75);

    VPipelineResults unscored;
    unscored.add_value(1.0, "hits");
    unscored.add_prefix("test_");
    ASSERT_EQ(unscored.inq_names().size(), 1u);
    EXPECT_EQ(unscored.inq_names()[0], VString("test_hits"));
}

TEST_F(VPipelineResultsTest, CombineAddsScoresAndAppendsValues)
{
    VPipelineResults first;
    first.add_value(1.0, "a");
    VPipelineResults second(2.0);
    second.add_value(4.0, "b");

    const VPipelineResults both = first.combine(second);
    // One score is enough for the sum to have one; the set without a score counts as 0, so 0 + 2 =
    // 2.
    EXPECT_TRUE(both.inq_has_score());
    EXPECT_DOUBLE_EQ(both.inq_score(), 2.0);
    EXPECT_EQ(both.inq_names(), (std::vector<VString>{"a", "b"}));
    EXPECT_EQ(both.inq_values(), (std::vector<double>{1.0, 4.0}));

    const VPipelineResults scored_first = VPipelineResults(1.5).combine(VPipelineResults());
    EXPECT_DOUBLE_EQ(scored_first.inq_score(), 1.5);
    EXPECT_TRUE(scored_first.inq_has_score());
    EXPECT_FALSE(VPipelineResults().combine(VPipelineResults()).inq_has_score());
}

TEST_F(VPipelineResultsTest, TheResultsElementHoldsTheScoreEvenWithoutOne)
{
    VPipelineResults r;
    r.add_value(0.25, "recall");
    VXmlDoc doc;
    // In the file a missing score looks the same as a real score of 0.
    const QByteArray bytes = saved_bytes(r.write_to_xml(&doc));
    EXPECT_TRUE(bytes.contains("<Results score=\"0.000000\" recall=\"0.250000\""));
}
