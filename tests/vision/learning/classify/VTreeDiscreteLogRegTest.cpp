// The logistic split tree: the factory's tree and its first fit, routing of
// extended and raw vectors, the node fit, its files and its cache folder.
#include "vision/learning/classify/VTreeDiscreteLogReg.h"

#include "vision/framework/families/VClassifyMultiClassBase.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/files/VCacheRoot.h"
#include "vision/core/files/VFile.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/CacheRootTest.h"
#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace TavikVisionLib;
using namespace array_making;

namespace {

// CacheRootTest supplies root, path() and dir, so the tests that name folders or write files work
// under a temporary directory. The other tests use only two_classes() or trees they build by hand.
class VTreeDiscreteLogRegTest : public CacheRootTest {
protected:
    // Two classes either side of the line x0 + x1 = 1 (with a margin), and a
    // third dimension of noise on another scale.
    static void two_classes(int n, unsigned seed, VArray& data, VArray& labels)
    {
        // A private generator with a given seed keeps the examples independent of other random
        // draws in the program.
        std::mt19937 generator(seed);
        std::uniform_real_distribution<double> uniform(-3.0, 3.0);
        data.zeros(3, n);
        labels.zeros(1, n);
        // The loop header has no increment: i moves on only after a point is accepted, so exactly
        // n columns are filled however many draws are rejected.
        for (int i = 0; i < n;) {
            const double a = uniform(generator), b = uniform(generator);
            // With a = 0.5 and b = 0.6 the sum misses 1 by only 0.1, so the point is drawn again.
            // The gap this leaves between the classes lets a linear split separate them.
            if (std::fabs(a + b - 1.0) < 0.2)
                continue;
            data.set(0, i, a);
            // The label is taken from a and b, but b is stored 50 times larger. In stored units
            // the dividing line is therefore x0 + x1 / 50 = 1, which makes the fit depend on
            // scaling its inputs.
            data.set(1, i, 50.0 * b);
            data.set(2, i, 100.0 + uniform(generator));
            labels.set(i, a + b > 1.0 ? 1 : 0);
            ++i;
        }
    }
};

TEST_F(VTreeDiscreteLogRegTest, TheFactorysTreeFitsItsRootFirstAtTenThousandExamples)
{
    std::unique_ptr<VClassifyMultiClassBase> made = VClassifyMultiClassBase::new_instance(VString("VTreeDiscreteLogReg"));
    ASSERT_NE(made, nullptr);
    // The factory hands back the base class, and the cast both proves the type built and gives
    // access to the tree's own accessors.
    auto* tree = dynamic_cast<VTreeDiscreteLogReg*>(made.get());
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->inq_no_world_values(), 2u);
    EXPECT_EQ(tree->inq_no_data_to_split(), 10000u);
    EXPECT_TRUE(tree->inq_append_bias());
    EXPECT_EQ(tree->inq_max_prob_threshold(), 0.95);
    EXPECT_EQ(tree->inq_reg_value(), 0.01);
    EXPECT_EQ(tree->inq_max_iterations(), 300);

    VArray data, labels;
    two_classes(12000, 3, data, labels);
    ReportCapture reports;
    // One example short of the 10000 needed: the root must still be without weights after this
    // loop, and the next single example must set off the fit.
    for (int i = 0; i < 9999; ++i)
        tree->add_data(data.inq_col(i), unsigned(labels.inq(i)));
    EXPECT_TRUE(tree->inq_split_weights().inq_is_empty());
    tree->add_data(data.inq_col(9999), unsigned(labels.inq(9999)));
    // One weight for the bias plus one for each of the three dimensions.
    ASSERT_EQ(tree->inq_split_weights().inq_count(), 4);
    ASSERT_FALSE(tree->is_leaf());
    // The hyperplane found separates the classes almost everywhere (either
    // class may be sent right).
    int right_is_one = 0;
    // The last 2000 of the 12000 columns were never added to the tree, so the count also covers
    // unseen points. If class 1 is sent left, right_is_one is close to 0 and its complement is the
    // number that agrees, hence the larger of the two below.
    for (int i = 0; i < 12000; ++i)
        right_is_one += tree->evaluate_node(data.inq_col(i)) == (labels.inq(i) == 1.0);
    EXPECT_GT(std::max(right_is_one, 12000 - right_is_one), 11500);
    // The scales of the fit: 1 for the bias, 1 / deviation for the rest.
    EXPECT_EQ(tree->inq_feature_scales().inq(0), 1.0);
    // A uniform value over [-3, 3] has deviation 6 / sqrt(12) = sqrt(3), so the scale is near
    // 0.577. The tolerance covers sampling and the points rejected near the line. For the second
    // dimension the factor 50 brings it down to about 0.0115.
    EXPECT_NEAR(tree->inq_feature_scales().inq(1), 1.0 / std::sqrt(3.0), 0.02);
    EXPECT_NEAR(tree->inq_feature_scales().inq(2), 1.0 / (50.0 * std::sqrt(3.0)), 0.0005);
    EXPECT_TRUE(reports.texts().contains(QString("Splitting node %1\n").arg(tree->inq_node_id())));

    // A root that is 96% one class passes the threshold and fits nothing.
    VTreeDiscreteLogReg skewed(2, 10000);
    // Every 25th example gets class 1, which is 400 of 10000, so class 0 holds 0.96 of the root
    // against the threshold of 0.95. The example count is reached here, so purity alone keeps the
    // node a leaf.
    for (int i = 0; i < 10000; ++i)
        skewed.add_data(data.inq_col(i), i % 25 == 0 ? 1u : 0u);
    EXPECT_TRUE(skewed.inq_split_weights().inq_is_empty());
    EXPECT_TRUE(skewed.is_leaf());
}

TEST_F(VTreeDiscreteLogRegTest, ExtendedAndRawVectorsGoTheSameWay)
{
    VTreeDiscreteLogReg tree(2, 100);
    // One example of two dimensions gives the tree its input size without coming near the 100
    // needed for a split. The weights can then be set by hand, bias first.
    ASSERT_TRUE(tree.train_classifier(matrix(2, 1, {0.0, 0.0}), row({0}), 2));
    tree.set_split_weights(row({0.5, -1.0, 2.0}));
    // With weights (0.5, -1, 2) the sums are 0.5, -0.5, -1.5, -0.5, 0 and 0.5, so the first and
    // last points go right and the others left. These values are exact in binary, which makes the
    // zero case a true tie and not a matter of rounding.
    const struct {
        double x0, x1;
    } cases[] = {{0.0, 0.0}, {1.0, 0.0}, {0.0, -1.0}, {3.0, 1.0}, {0.5, 0.0}, {-2.0, -1.0}};
    for (const auto& c : cases) {
        const bool raw = tree.evaluate_node(column({c.x0, c.x1}));
        // The extended vector is the raw one with a leading 1 for the bias, so it is one element
        // longer and must give the same sum.
        EXPECT_EQ(tree.evaluate_node(column({1.0, c.x0, c.x1})), raw) << c.x0 << "," << c.x1;
        EXPECT_EQ(raw, 0.5 - c.x0 + 2.0 * c.x1 > 0.0) << c.x0 << "," << c.x1;
    }
    // The sum exactly 0 goes left.
    EXPECT_FALSE(tree.evaluate_node(column({0.5, 0.0})));
}

TEST_F(VTreeDiscreteLogRegTest, AConstantDimensionKeepsScaleOne)
{
    VTreeDiscreteLogReg tree(2, 100);
    tree.set_max_iterations(20);
    VArray data, labels;
    two_classes(100, 5, data, labels);
    // A constant row has deviation 0, and 1 / deviation would be infinite. The scale has to stay 1
    // instead, or the weight of this dimension would not be finite.
    for (int i = 0; i < 100; ++i)
        data.set(2, i, 7.0);
    ReportCapture reports;
    // The 100 examples are just enough for the root to be fitted.
    tree.train_classifier(data, labels, 2);
    ASSERT_EQ(tree.inq_feature_scales().inq_count(), 4);
    EXPECT_EQ(tree.inq_feature_scales().inq(0), 1.0);
    // Index 3 is data row 2, because the bias takes index 0 and shifts each dimension by one.
    EXPECT_EQ(tree.inq_feature_scales().inq(3), 1.0);
    EXPECT_NE(tree.inq_feature_scales().inq(1), 1.0);
    EXPECT_TRUE(std::isfinite(tree.inq_split_weights().inq(3)));
}

TEST_F(VTreeDiscreteLogRegTest, ConfigurationRestoresItsFiveKeysAndConfinesTheFolder)
{
    // The name is appended without a separator, so root must already end in a slash.
    ASSERT_TRUE(QDir().mkpath(root + "caches"));
    VTreeDiscreteLogReg tree(2, 10000);
    ASSERT_TRUE(tree.set_no_data_to_split(500));
    // 0.875 and 0.25 are exact in binary and short in decimal, so they can be compared for
    // equality after passing through text.
    tree.set_max_prob_threshold(0.875);
    tree.set_reg_value(0.25);
    tree.set_max_iterations(40);
    ASSERT_TRUE(tree.set_caching_directory(VString(root + "caches")));
    VXmlDoc doc;
    doc.add_root(tree.write_config_to_xml(nullptr));
    const VXmlNode written = doc.inq_root();
    EXPECT_EQ(written.inq_name(), VString("VTreeDiscreteLogRegConfig"));
    // Built with 10000, so the 500 checked below can only have come from the element.
    VTreeDiscreteLogReg back(2, 10000);
    ReportCapture reports;
    EXPECT_TRUE(back.read_config_from_xml(written));
    EXPECT_TRUE(reports.none());
    EXPECT_EQ(back.inq_no_data_to_split(), 500u);
    EXPECT_EQ(back.inq_max_prob_threshold(), 0.875);
    EXPECT_EQ(back.inq_reg_value(), 0.25);
    EXPECT_EQ(back.inq_max_iterations(), 40);
    // The folder was set without a trailing slash and comes back with one.
    EXPECT_EQ(back.inq_caching_directory(), VString(root + "caches/"));

    // A missing folder turns caching off; a folder outside the root gives
    // the root; a count below 5 is refused.
    QTemporaryDir outside;
    // Each row gives the folder attribute, the folder expected afterwards and how many reports the
    // folder itself causes.
    const struct {
        const char* what;
        QString folder;  // "<none>" leaves the attribute out
        QString expected;
        int reports;
    } folders[] = {{"none", "<none>", "", 0},
                   {"inside, new", root + "fresh/sub", root + "fresh/sub/", 0},
                   {"relative", "rel", root + "rel/", 0},
                   {"escaping", path("root") + "/../etc", root, 1},
                   {"outside", outside.path(), root, 1}};
    // The same tree is used for all rows, so each starts with the folder left by the one before.
    // The first row starts with the caches folder, which shows that a missing attribute clears the
    // setting and does not keep it.
    for (const auto& f : folders) {
        SCOPED_TRACE(f.what);
        VXmlNode node(nullptr, VString("VTreeDiscreteLogRegConfig"));
        // A count of 3 is refused in each row and adds one report, which is why f.reports + 1 is
        // expected. The element as a whole is still accepted and the earlier 500 stays.
        node.add_property(VString("no_data_to_split"), 3);
        if (f.folder != "<none>")
            node.add_property(VString("caching_directory"), VString(f.folder));
        reports.reset();
        VXmlDoc folder_doc;
        folder_doc.add_root(node);
        EXPECT_TRUE(back.read_config_from_xml(folder_doc.inq_root()));
        EXPECT_EQ(back.inq_caching_directory(), VString(f.expected));
        EXPECT_EQ(reports.texts().size(), f.reports + 1);  // and the refused count
        EXPECT_EQ(back.inq_no_data_to_split(), 500u);
    }
    // The escaping path resolves to etc beside the root. Neither it nor anything inside the
    // outside folder may be created while the setting is being turned down.
    EXPECT_FALSE(QDir(dir.path() + "/etc").exists());
    EXPECT_TRUE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(VTreeDiscreteLogRegTest, TheTreeFileReadsBackToTheSameTree)
{
    VTreeDiscreteLogReg tree(2, 200);
    tree.set_max_iterations(50);
    VArray data, labels;
    two_classes(1200, 9, data, labels);
    // Some noise in the labels, so that the children split too.
    for (int i = 0; i < 1200; i += 7)
        labels.set(i, 1.0 - labels.inq(i));
    ReportCapture reports;
    ASSERT_TRUE(tree.train_classifier(data, labels, 2));
    ASSERT_FALSE(tree.is_leaf());

    const VString xml(path("tree.xml"));
    VXmlDoc doc;
    doc.add_root(tree.write_params_to_xml(&doc, xml));
    const VXmlNode params = doc.inq_root();
    ASSERT_FALSE(params.inq_is_empty());
    EXPECT_EQ(params.inq_name(), VString("VTreeDiscreteLogRegParam"));
    VString name;
    EXPECT_TRUE(params.inq_prop_val(VString("data_filename"), name));
    // The data file is named after the XML file, tree.xml giving treeLR.bin, and is recorded
    // without its folder.
    EXPECT_EQ(name, VString("treeLR.bin"));
    unsigned total = 0;
    EXPECT_TRUE(params.inq_prop_val(VString("total_data_in_tree"), total));
    EXPECT_EQ(total, 1200u);
    ASSERT_TRUE(doc.save(xml));
    const QByteArray first = bytes_of(path("treeLR.bin"));
    // The root's weights come first: a 1 x 4 array record.
    EXPECT_EQ(first.left(24), le32({5, 4, 1, 1, 1, 1}));

    VXmlDoc loaded(xml);
    ASSERT_TRUE(loaded.is_loaded());
    // The constructor's 10000 must give way to the 200 stored with the tree.
    VTreeDiscreteLogReg back(2, 10000);
    ASSERT_TRUE(back.read_params_from_xml(loaded.inq_root()));
    EXPECT_EQ(back.inq_no_data_to_split(), 200u);
    EXPECT_TRUE(back.inq_split_weights() == tree.inq_split_weights());
    VXmlDoc again;
    // Writing the parameters also writes the binary file, without the document being saved.
    // Comparing it with the first file byte for byte covers every stored field, including those
    // with no accessor.
    ASSERT_FALSE(back.write_params_to_xml(&again, VString(path("again.xml"))).inq_is_empty());
    EXPECT_EQ(bytes_of(path("againLR.bin")), first);
    const VArray probes = random_cube(3, 200, 1, 4, -3.0, 3.0);
    EXPECT_TRUE(back.classify_many(probes, VArray()) == tree.classify_many(probes, VArray()));

    // A file that is missing or damaged leaves the tree as it was.
    const VArray before = back.classify_many(probes, VArray());
    // Ten bytes are missing from the end, so much of the tree reads well before the failure. The
    // tree in use must not have been replaced part by part by then.
    put_bytes(path("treeLR.bin"), first.left(first.size() - 10));
    reports.reset();
    EXPECT_FALSE(back.read_params_from_xml(loaded.inq_root()));
    EXPECT_FALSE(reports.none());
    QFile::remove(path("treeLR.bin"));
    // The loaded document holds only the name of the binary file, so each read opens that file
    // again and notices that it has gone.
    EXPECT_FALSE(back.read_params_from_xml(loaded.inq_root()));
    EXPECT_TRUE(back.classify_many(probes, VArray()) == before);
    // A tree file that cannot be written is no parameter element.
    reports.reset();
    EXPECT_TRUE(back.write_params_to_xml(&again, VString(path("missing/tree.xml"))).inq_is_empty());
    EXPECT_FALSE(reports.none());
}

// A split node must carry one weight per element of the extended vector:
// routing reads them all.
TEST_F(VTreeDiscreteLogRegTest, ASplitNodeWithoutItsWeightsIsRefused)
{
    QByteArray no_weights;
    {
        // The record of an empty array is taken from the library's own writer. The file is closed
        // before its bytes are read back, so that nothing is left in a buffer.
        VFile file(VString(path("empty.bin")), 1);
        ASSERT_TRUE(file.write(VArray()));
        ASSERT_TRUE(file.close());
        no_weights = bytes_of(path("empty.bin"));
    }
    const QByteArray three = le32({5, 3, 1, 1, 1, 1}) + le64({0.1, 0.2, 0.3});
    const QByteArray internal = le32({0, 2, 10}) + le64({0.95}) + le32({3, 1, 0, 0, 0});
    // The leaf ends with its two class probabilities, 0.25 and 0.75.
    const QByteArray leaf = le32({1, 2, 10}) + le64({0.95}) + le32({4, 1, 0, 0, 0}) + le32({5, 1, 2, 1, 1, 1}) +
                            le64({0.25, 0.75});
    const struct {
        const char* what;
        QByteArray weights;
        bool accepted;
    } cases[] = {{"three weights", three, true},
                 {"none", no_weights, false},
                 {"two", le32({5, 2, 1, 1, 1, 1}) + le64({0.1, 0.2}), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each node is its weights followed by its record, the root first and then its two
        // children. Both leaves carry the empty array and are accepted, so only a split node is
        // held to having weights.
        put_bytes(path("tree.bin"), c.weights + internal + no_weights + leaf + no_weights + leaf);
        VTreeDiscreteLogReg tree(2, 10000);
        ReportCapture reports;
        VFile file(VString(path("tree.bin")), 0);
        EXPECT_EQ(tree.read_from_stream(file), c.accepted);
        EXPECT_EQ(reports.none(), c.accepted);
        if (c.accepted) {
            // Both leaves hold the same probabilities, so the answer does not depend on the side
            // the root chooses.
            EXPECT_DOUBLE_EQ(tree.classify_one(column({1.0, 1.0})).inq(1), 0.75);
        }
    }
}

}  // namespace
