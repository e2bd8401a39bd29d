// The growing classification tree, with a split function of the test's own:
// the split schedule and its two stops, the leaf distributions, the node
// caches, the node stream and the confinement of cache folders.
#include "vision/learning/classify/VTreeDiscreteBase.h"

#include "vision/core/files/VCacheRoot.h"
#include "vision/core/files/VFile.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/CacheRootTest.h"
#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace TavikVisionLib;
using namespace array_making;

namespace {

// Splits on the sign of the first raw value: x[0] > threshold. Stored
// examples carry the constant 1 first when the bias is appended.
class ThresholdTree : public VTreeDiscreteBase {
public:
    ThresholdTree(unsigned classes, unsigned split_count, bool bias = false) : VTreeDiscreteBase(classes, split_count)
    {
        append_bias = bias;
    }

    VString inq_component_sub_type() const override { return VString("ThresholdTree"); }
    VXmlNode write_config_to_xml(VXmlDoc*) const override { return VXmlNode(); }
    bool read_config_from_xml(const VXmlNode&) override { return true; }

    bool evaluate_node(const VArray& x) const override
    {
        // Examples arrive raw or with the leading constant, and the length tells which. With two
        // dimensions, {1, -1, 7} has three values, so the comparison uses index 1. Without this
        // shift the constant 1 would be compared and extended examples would all go the same way.
        const int first = x.inq_count() > int(no_dimensions) ? 1 : 0;
        // True sends an example to the right child, false to the left; a value equal to the
        // threshold goes left.
        return x.inq(first) > threshold;
    }
    bool fit_node() override
    {
        // Nothing is fitted: the threshold stays as the test set it. The method records how many
        // examples were present and returns true so that the split may proceed.
        fits.push_back(inq_no_data());
        return true;
    }
    std::unique_ptr<VTreeDiscreteBase> create_node() const override
    {
        // A child takes over the settings and the threshold but starts with an empty record of
        // fits. Because children are made here, the tests may cast them to ThresholdTree.
        auto node = std::make_unique<ThresholdTree>(no_world_values, no_data_to_split, append_bias);
        node->threshold = threshold;
        return node;
    }

    double threshold = 0.0;
    std::vector<unsigned> fits;  // the example count at every fit
};

class VTreeDiscreteBaseTest : public CacheRootTest {
protected:
    // The stream of a tree as bytes, through a file.
    QByteArray stream_of(VTreeDiscreteBase& tree, const char* name = "tree.bin")
    {
        // Mode 1 opens the file for writing; the reading tests below pass 0.
        VFile file(VString(path(name)), 1);
        EXPECT_TRUE(tree.write_to_stream(file));
        // The file is closed before its bytes are read back, as buffered output might otherwise be
        // missing.
        EXPECT_TRUE(file.close());
        return bytes_of(path(name));
    }

};

TEST_F(VTreeDiscreteBaseTest, SplitsAreTriedAtTheCountAndAtEveryFurtherFifth)
{
    // Balanced classes pass the probability test; a threshold no example
    // passes sends everything left, so the leaf stays and tries again.
    ThresholdTree balanced(2, 10000);
    // No value up to 14999 exceeds this threshold, so the right side would stay empty and the
    // split is given up each time.
    balanced.threshold = 1e9;
    ReportCapture reports;
    for (int i = 0; i < 15000; ++i)
        ASSERT_TRUE(balanced.add_data(column({double(i)}), unsigned(i % 2)));
    // A fifth of 10000 is 2000, so tries come at 10000, 12000 and 14000; the next would be at
    // 16000, beyond the 15000 added. At the first try each class has probability 5001 / 10002,
    // well below 0.95.
    EXPECT_EQ(balanced.fits, (std::vector<unsigned>{10000, 12000, 14000}));
    EXPECT_TRUE(balanced.is_leaf());
    EXPECT_EQ(balanced.inq_no_data(), 15000u);
    // Each try is announced before its outcome is known, so three reports appear although the node
    // never splits.
    EXPECT_EQ(reports.texts().size(), 3);
    EXPECT_EQ(reports.texts().front(), QString("Splitting node %1\n").arg(balanced.inq_node_id()));

    // One class: its probability (N + 1) / (N + 2) passes 0.95, so the leaf
    // never fits a split however many examples come.
    ThresholdTree pure(2, 10000);
    for (int i = 0; i < 15000; ++i)
        pure.add_data(column({double(i)}), 0);
    // At 10000 examples the probability is already 10001 / 10002, so the purity test stops the
    // split before fit_node is called.
    EXPECT_TRUE(pure.fits.empty());
    EXPECT_TRUE(pure.is_leaf());
    EXPECT_NEAR(pure.classify_one(column({0.0})).inq(0), 15001.0 / 15002.0, 1e-15);
}

TEST_F(VTreeDiscreteBaseTest, LeavesAnswerTheirSmoothedClassCounts)
{
    ThresholdTree tree(2, 10);
    for (unsigned v : {0u, 0u, 1u, 0u})
        tree.add_data(column({1.0, 2.0}), v);
    const VArray p = tree.classify_one(column({5.0, 5.0}));
    ASSERT_EQ(p.inq_no_rows(), 2);
    ASSERT_EQ(p.inq_no_cols(), 1);
    // Three examples of class 0 and one of class 1 give (3 + 1) / (4 + 2) and (1 + 1) / (4 + 2).
    // The added 1 per class keeps a class without examples from getting probability 0.
    EXPECT_DOUBLE_EQ(p.inq(0), 4.0 / 6.0);
    EXPECT_DOUBLE_EQ(p.inq(1), 2.0 / 6.0);
    EXPECT_TRUE(tree.is_model_fitted());
    ThresholdTree empty(4, 10);
    // Without examples each class gets (0 + 1) / (0 + 4), so an empty leaf answers evenly and
    // nothing is divided by zero.
    const VArray uniform = empty.classify_one(column({1.0}));
    for (int k = 0; k < 4; ++k)
        EXPECT_DOUBLE_EQ(uniform.inq(k), 0.25);
}

TEST_F(VTreeDiscreteBaseTest, ASplitHandsTheExamplesDownAndCachesThemPerNode)
{
    // Cache files are named by node number, so the counter is reset to make the names cache_0000
    // to cache_0002 predictable whatever tests ran before.
    VTreeDiscreteBase::set_next_node_id(0);
    ThresholdTree tree(2, 10, true);
    ASSERT_EQ(tree.inq_node_id(), 0);
    ASSERT_TRUE(tree.set_caching_directory(VString(root)));
    EXPECT_EQ(tree.inq_caching_directory(), VString(root));
    // Nine examples stay one short of the split count of 10. Their first values are -1 to -5 and
    // then 6 to 9.
    for (int i = 0; i < 9; ++i)
        tree.add_data(column({i < 5 ? -1.0 - i : 1.0 + i, 7.0}), unsigned(i % 2));
    tree.flush_caches();
    // Each record: the extended 3 x 1 example and its world value.
    const int record = 24 + 3 * 8 + 4;
    EXPECT_EQ(bytes_of(root + "cache_0000.bin").size(), 9 * record);
    // After the 24-byte header come the constant 1 and the raw values -1 and 7, so the cache holds
    // extended examples.
    EXPECT_EQ(bytes_of(root + "cache_0000.bin").mid(24, 24), le64({1.0, -1.0, 7.0}));
    EXPECT_EQ(tree.inq_no_cached(), 9u);
    EXPECT_TRUE(tree.inq_stored_data().empty());

    ReportCapture reports;
    // The tenth example makes five of each class, a probability of 6 / 12, and triggers the split.
    // Nine of the ten examples are on disk by then and must be read back to be handed down.
    tree.add_data(column({20.0, 7.0}), 1);
    ASSERT_FALSE(tree.is_leaf());
    EXPECT_EQ(tree.fits, (std::vector<unsigned>{10}));
    EXPECT_TRUE(tree.inq_stored_data().empty());
    ThresholdTree* left = static_cast<ThresholdTree*>(tree.inq_left());
    ThresholdTree* right = static_cast<ThresholdTree*>(tree.inq_right());
    EXPECT_EQ(left->inq_node_id(), 1);
    EXPECT_EQ(right->inq_node_id(), 2);
    EXPECT_EQ(left->inq_parent(), &tree);
    // Children record the raw dimension 2 although their examples hold three values. evaluate_node
    // relies on this difference to find the constant.
    EXPECT_EQ(left->inq_no_dimensions(), 2u);
    // The left child gets -1 to -5, the right one 6 to 9 and 20, and both write their share to
    // their own cache at once.
    EXPECT_EQ(left->inq_no_cached(), 5u);
    EXPECT_EQ(right->inq_no_cached(), 5u);
    EXPECT_EQ(bytes_of(root + "cache_0001.bin").size(), 5 * record);
    EXPECT_EQ(bytes_of(root + "cache_0002.bin").size(), 5 * record);
    // Further examples go down extended and stay in memory until flushed.
    tree.add_data(column({-3.0, 7.0}), 0);
    ASSERT_EQ(left->inq_stored_data().size(), 1u);
    EXPECT_EQ(left->inq_stored_data()[0].inq_count(), 3);
    // Classes 0, 1, 0, 1, 0 and the new 0 on the left: (4 + 1) / (6 + 2).
    EXPECT_DOUBLE_EQ(tree.classify_one(column({-2.0, 0.0})).inq(0), 5.0 / 8.0);
    // Classifying needed the examples, so the leaf read its five cached ones back into memory
    // beside the new one, which gives six stored and none cached.
    EXPECT_EQ(left->inq_no_cached(), 0u);
    EXPECT_EQ(left->inq_stored_data().size(), 6u);
}

TEST_F(VTreeDiscreteBaseTest, ACacheThatCannotBeWrittenKeepsItsExamples)
{
    ASSERT_TRUE(QDir().mkpath(root + "gone"));
    ThresholdTree tree(2, 10);
    ASSERT_TRUE(tree.set_caching_directory(VString(root + "gone")));
    // The folder must exist when it is set, so it is removed afterwards to make the later write
    // fail.
    ASSERT_TRUE(QDir(root + "gone").removeRecursively());
    tree.add_data(column({1.0}), 1);
    ReportCapture reports;
    EXPECT_FALSE(tree.write_cache());
    EXPECT_FALSE(reports.none());
    // Memory is not cleared on a failed write, and the cached count stays 0. Clearing first would
    // lose the example, and the answer below, (1 + 1) / (1 + 2), would fall back to an even one.
    EXPECT_EQ(tree.inq_stored_data().size(), 1u);
    EXPECT_EQ(tree.inq_no_cached(), 0u);
    EXPECT_DOUBLE_EQ(tree.classify_one(column({1.0})).inq(1), 2.0 / 3.0);
}

TEST_F(VTreeDiscreteBaseTest, TheNodeStreamReadsBackByteForByte)
{
    ThresholdTree tree(3, 10, true);
    ReportCapture reports;
    // The classes come out as 4, 3 and 3, at most 5 / 13 by probability, so the tenth example
    // splits the root.
    for (int i = 0; i < 10; ++i)
        tree.add_data(column({i < 4 ? -1.0 : 1.0}), unsigned(i % 3));
    ASSERT_FALSE(tree.is_leaf());
    const QByteArray first = stream_of(tree);

    // The root's record: internal, D 1, 10, 0.95, its id, the bias flag, no
    // folder, nothing cached, ten examples added.
    QByteArray expected_root = le32({0, 1, 10}) + le64({0.95}) + le32({tree.inq_node_id(), 1, 0, 0, 10});
    // The prefix is 40 bytes long: three integers, one double and five integers, with a folder
    // length of 0 and therefore no folder text.
    EXPECT_EQ(first.left(expected_root.size()), expected_root);

    // The reader is built with other settings, two classes and a split count of 50, to show that
    // the stream replaces them.
    ThresholdTree back(2, 50);
    ASSERT_TRUE(back.read_from_stream(*std::make_unique<VFile>(VString(path("tree.bin")), 0)));
    EXPECT_EQ(back.inq_no_world_values(), 3u);
    EXPECT_EQ(back.inq_node_id(), tree.inq_node_id());
    EXPECT_EQ(back.inq_no_data_added(), 10);
    // Writing the tree again compares the children's records too, which the fields checked above
    // do not reach.
    EXPECT_EQ(stream_of(back, "again.bin"), first);
    for (double x : {-5.0, 5.0}) {
        const VArray a = tree.classify_one(column({x})), b = back.classify_one(column({x}));
        EXPECT_TRUE(a == b) << x;
    }
}

TEST_F(VTreeDiscreteBaseTest, ReadingRebuildsTheLeavesWithoutTheirCaches)
{
    ThresholdTree tree(2, 10, true);
    ASSERT_TRUE(tree.set_caching_directory(VString(root)));
    {
        // The split reports are caught in a block of their own, so that the later check for
        // silence concerns reading alone.
        ReportCapture splitting;
        for (int i = 0; i < 10; ++i)
            tree.add_data(column({i < 3 ? -1.0 : 1.0}), unsigned(i < 2 ? 0 : 1));
    }
    ASSERT_FALSE(tree.is_leaf());
    // The stream is written before the classification below, because classifying reads the caches
    // back into memory and sets the cached count to 0. In the other order the count of 3 checked
    // later would be lost.
    stream_of(tree);
    const int highest = std::max(tree.inq_left()->inq_node_id(), tree.inq_right()->inq_node_id());
    // The answers are taken while the cache files still exist: 3 / 5 for class 0 on the left and 8
    // / 9 for class 1 on the right.
    const VArray left_answer = tree.classify_one(column({-1.0})), right_answer = tree.classify_one(column({1.0}));
    // With the cache files gone, the answers of the tree that is read can come from nowhere but
    // the distributions in the stream.
    for (const QString& name : QDir(root).entryList({"cache_*.bin"}))
        ASSERT_TRUE(QFile::remove(root + name));

    // The counter goes back to 0 so that reading has to raise it. Otherwise a new node could reuse
    // a number and with it another node's cache file.
    VTreeDiscreteBase::set_next_node_id(0);
    ThresholdTree back(2, 10, true);
    ReportCapture reports;
    ASSERT_TRUE(back.read_from_stream(*std::make_unique<VFile>(VString(path("tree.bin")), 0)));
    EXPECT_TRUE(reports.none()) << reports.single().toStdString();
    EXPECT_EQ(back.inq_caching_directory(), VString(root));
    EXPECT_TRUE(back.inq_left()->is_model_fitted());
    // The count is taken from the stream even though the file it refers to no longer exists, and
    // reading does not report that.
    EXPECT_EQ(back.inq_left()->inq_no_cached(), 3u);
    EXPECT_TRUE(back.classify_one(column({-1.0})) == left_answer);
    EXPECT_TRUE(back.classify_one(column({1.0})) == right_answer);
    // New nodes are numbered above every node read.
    EXPECT_GT(VTreeDiscreteBase::inq_next_node_id(), highest);
    EXPECT_GT(back.create_node()->inq_node_id(), highest);
}

// A stream is outside input: its cache folder may not lead the program to
// write anywhere but below the cache root.
TEST_F(VTreeDiscreteBaseTest, AStreamNeverPlacesCachesOutsideTheCacheRoot)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    // The text passes through "root" and leaves it again by "..", so a comparison of leading
    // characters would be deceived; the path must be resolved first.
    const QString escaping = dir.path() + "/root/../etc";
    for (const QString& folder : {escaping, outside.path(), QString("../../x")}) {
        SCOPED_TRACE(folder.toStdString());
        // The stream stores the length in bytes, so it is measured on the UTF-8 text and not on
        // the QString.
        const QByteArray text = folder.toUtf8();
        // A leaf is built by hand: one dimension, split count 10, node 3, no bias, the folder, no
        // examples, and a 2 x 1 distribution of 0.5 each.
        const QByteArray stream = le32({1, 1, 10}) + le64({0.95}) + le32({3, 0, int(text.size())}) + text +
                                  le32({0, 0}) + le32({5, 2, 1, 1, 1, 1}) + le64({0.5, 0.5});
        put_bytes(path("crafted.bin"), stream);
        ThresholdTree tree(2, 10);
        ReportCapture reports;
        ASSERT_TRUE(tree.read_from_stream(*std::make_unique<VFile>(VString(path("crafted.bin")), 0)));
        EXPECT_EQ(reports.texts().size(), 1);
        // A folder outside the root does not fail the read. It is reported once and replaced by
        // the cache root, so the tree remains usable.
        EXPECT_EQ(tree.inq_caching_directory(), VString(root));
        tree.add_data(column({1.0}), 1);
        EXPECT_TRUE(tree.write_cache());
        EXPECT_TRUE(QFile::exists(root + "cache_0003.bin"));
        // The file is removed so that the existence check in the next round cannot be met by this
        // one.
        QFile::remove(root + "cache_0003.bin");
    }
    EXPECT_FALSE(QDir(dir.path() + "/etc").exists());
    EXPECT_TRUE(QDir(outside.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(VTreeDiscreteBaseTest, DamagedStreamsAndExamplesAreRefused)
{
    // The damage below relies on these offsets: leaf flag at 0, dimensions at 4, split count at 8,
    // probability at 12, node number at 20, bias at 24, folder length at 28, cached count at 32,
    // examples added at 36, distribution from 40. A change to the stream layout moves them all.
    const QByteArray leaf = le32({1, 1, 10}) + le64({0.95}) + le32({3, 0, 0, 0, 0}) + le32({5, 2, 1, 1, 1, 1}) +
                            le64({0.5, 0.5});
    const struct {
        const char* what;
        QByteArray bytes;
    } damaged[] = {
        {"cut short", leaf.left(leaf.size() - 4)},
        {"leaf flag 2", le32({2}) + leaf.mid(4)},
        {"split count 4", le32({1, 1, 4}) + leaf.mid(12)},
        {"folder longer than the file", leaf.left(28) + le32({1000}) + leaf.mid(32)},
        {"negative cache count", leaf.left(32) + le32({-1}) + leaf.mid(36)},
        {"internal node without children", le32({0}) + leaf.mid(4, 36)},
    };
    // Each case reads into a new tree, so no state from an earlier refusal can influence the next.
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.what);
        put_bytes(path("damaged.bin"), d.bytes);
        ThresholdTree tree(2, 10);
        ReportCapture reports;
        EXPECT_FALSE(tree.read_from_stream(*std::make_unique<VFile>(VString(path("damaged.bin")), 0)));
        EXPECT_FALSE(reports.none());
    }
    // Internal nodes nested past the limit.
    QByteArray deep;
    // The loop makes two records more than the limit, each an internal node whose left child is
    // the next record.
    for (int i = 0; i <= VTreeDiscreteBase::max_stream_depth + 1; ++i)
        deep += le32({0}) + leaf.mid(4, 36);
    put_bytes(path("deep.bin"), deep);
    ThresholdTree tree(2, 10);
    ReportCapture reports;
    // This stream also ends too early, so a refusal alone would prove little; the exact message
    // shows that the depth limit stopped the reading.
    EXPECT_FALSE(tree.read_from_stream(*std::make_unique<VFile>(VString(path("deep.bin")), 0)));
    EXPECT_TRUE(reports.texts().contains(QString("VTreeDiscreteBase::read_from_stream -- the tree nests deeper "
                                                 "than 1000 nodes\n")));

    reports.reset();
    ThresholdTree fresh(2, 10);
    // With two classes the valid values are 0 and 1, so 2 is the first one refused.
    EXPECT_FALSE(fresh.add_data(column({1.0, 2.0}), 2));
    EXPECT_FALSE(fresh.add_data(matrix(2, 2, {1, 2, 3, 4}), 0));
    // Three values are refused although no example has been stored, so the dimension of 2 was
    // already fixed by an earlier refused call.
    EXPECT_FALSE(fresh.add_data(column({1.0, 2.0, 3.0}), 0));
    EXPECT_EQ(reports.texts(),
              QStringList({"VTreeDiscreteBase::add_data -- the world value is invalid\n",
                           "VTreeDiscreteBase::add_data -- the data must be a column vector of the correct "
                           "dimensionality\n",
                           "VTreeDiscreteBase::add_data -- the data must be a column vector of the correct "
                           "dimensionality\n"}));
    // The two counts differ in meaning: refused examples count as added but are not among the data
    // held.
    EXPECT_EQ(fresh.inq_no_data_added(), 3);
    EXPECT_EQ(fresh.inq_no_data(), 0u);
    // The folder has to exist already; setting it does not create it.
    EXPECT_FALSE(fresh.set_caching_directory(VString(path("no such folder"))));
    EXPECT_FALSE(fresh.set_no_data_to_split(4));
    // The refused count of 4, which a stream may not carry either, leaves the earlier value in
    // place.
    EXPECT_EQ(fresh.inq_no_data_to_split(), 10u);
}

}  // namespace
