// VXmlNode: one-dimensional Gaussians and vectors of them as XML.
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/text/VString.h"
#include "vision/framework/probability/VProbModelGauss.h"
#include "vision/framework/xml/VXmlDoc.h"

#include "tests/vision/support/ReportCapture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Writes the node to a file and returns the reloaded document's root.
struct SavedNode {
    // The directory is a member rather than a local of the constructor, so it outlives the load
    // and is removed only when the whole struct goes. Root nodes taken from doc are views into it,
    // so the struct must also outlive them.
    QTemporaryDir dir;
    VXmlDoc doc;
    explicit SavedNode(const VXmlNode& node)
    {
        VXmlDoc out;
        out.add_root(node);
        const VString name(dir.filePath("g.xml"));
        out.save(name);
        doc.load(name);
    }
};

}  // namespace

TEST(VXmlNodeProbabilityTest, GaussiansRoundTripThroughTheirText)
{
    const char* saved = std::setlocale(LC_NUMERIC, nullptr);
    // setlocale returns a pointer to storage that the next call may overwrite, so the name is
    // copied before the locale changes.
    const std::string previous = saved != nullptr ? saved : "C";
    // A decimal comma must not reach the document.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    VXmlNode node("model");
    const VProbModelGauss g(1.25, 2.0);
    const std::vector<VProbModelGauss> list = {VProbModelGauss(-3.5, 0.25), VProbModelGauss(1e3, 9.0),
                                               VProbModelGauss(0.1, 1e-4)};
    ASSERT_TRUE(node.add_property("leaf", g, nullptr));
    ASSERT_TRUE(node.add_property("leaves", list, nullptr));
    SavedNode file(node);
    // Formatting, saving and loading are done by now; only the number parsing below runs under the
    // previous locale.
    std::setlocale(LC_NUMERIC, previous.c_str());
    const VXmlNode root = file.doc.inq_root();

    const VXmlNode leaf = root.inq_child("leaf");
    VString mean_text;
    ASSERT_TRUE(leaf.inq_prop_val("mean", mean_text));
    EXPECT_EQ(mean_text, VString("1.250000"));
    VString sd_text;
    ASSERT_TRUE(leaf.inq_prop_val("standard_deviation", sd_text));
    // The element holds the deviation, not the variance: the root of 2.0 is 1.41421356, which six
    // decimals round to 1.414214.
    EXPECT_EQ(sd_text, VString("1.414214"));

    VProbModelGauss back;
    ASSERT_TRUE(root.inq_prop_val("leaf", back));
    EXPECT_EQ(back.inq_mean(), 1.25);
    // The text is off by at most 5e-7 in the deviation, and squaring multiplies that by about
    // twice the deviation. Here 1.414214 squared is 2.00000124, within the allowed 1.41e-6.
    EXPECT_NEAR(back.inq_var(), 2.0, 2 * std::sqrt(2.0) * 5e-7);
    EXPECT_EQ(back.estimation_state, 1);

    int count = 0;
    ASSERT_TRUE(root.inq_child("leaves").inq_prop_val("no_elements", count));
    EXPECT_EQ(count, 3);
    EXPECT_FALSE(root.inq_child("leaves").inq_child("leaves_element_2").inq_is_empty());
    // Seven elements to start with, so a read that appended or only overwrote would not end at
    // three.
    std::vector<VProbModelGauss> read(7);
    ASSERT_TRUE(root.inq_prop_val("leaves", read));
    ASSERT_EQ(read.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(read[i].inq_mean(), list[i].inq_mean(), 5e-7);
        const double sd = std::sqrt(list[i].inq_var());
        EXPECT_NEAR(std::sqrt(read[i].inq_var()), sd, 5e-7) << i;
    }
}

TEST(VXmlNodeProbabilityTest, MissingElementsAreReported)
{
    VXmlNode node("model");
    node.add_property("other", 3);
    SavedNode file(node);
    VProbModelGauss g(4.0, 5.0);
    std::vector<VProbModelGauss> list(2);
    ReportCapture reports;
    EXPECT_FALSE(file.doc.inq_root().inq_prop_val("leaf", g));
    EXPECT_EQ(reports.single(), "VXmlNode::inq_prop_val -- Could not find leaf in xml file\n");
    // A failed read must leave the target as it was, here and for the list below.
    EXPECT_EQ(g.inq_mean(), 4.0);
    EXPECT_FALSE(file.doc.inq_root().inq_prop_val("leaves", list));
    EXPECT_EQ(list.size(), 2u);
}
