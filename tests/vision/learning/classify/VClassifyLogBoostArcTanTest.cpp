// The boosted arc-tangent classifier: training, side files, reports.
#include "vision/learning/classify/VClassifyLogBoostArcTan.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/numerics/VRandom.h"

#include "tests/vision/learning/classify/BoostedTestData.h"
#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace TavikVisionLib;
using namespace array_making;
using namespace boosted_test_data;

namespace {

// Holds the shared steps of the tests below. file() gives the classifier a VString for a name,
// while the byte and existence checks use path() with the same name, so both reach the same file.
class VClassifyLogBoostArcTanTest : public FileBytesTest {
protected:
    VString file(const char* name) const { return VString(path(name)); }

    // A classifier of k stages trained on two blobs in 3-D (plus a constant
    // dimension).
    static void train(VClassifyLogBoostArcTan& classifier, int k, VArray& data, VArray& labels)
    {
        // The last argument asks for the constant dimension, which makes each sample four values
        // long; columns passed to a classifier trained here need four rows too.
        two_blobs(400, 3, 2.5, 11, data, labels, true);
        classifier.set_no_weak_classifiers(k);
        // Seeding right before training keeps the VRandom sequence independent of whatever ran
        // earlier in the process.
        VRandSeed(5);
        ReportCapture quiet;
        // A failed ASSERT returns from this helper, not from the test that called it, so the
        // caller's own checks still run afterwards.
        ASSERT_TRUE(classifier.train_classifier(data, labels, 2));
    }
};

}  // namespace

TEST_F(VClassifyLogBoostArcTanTest, SeparatesTwoBlobs)
{
    VClassifyLogBoostArcTan classifier;
    VArray data, labels;
    train(classifier, 10, data, labels);
    EXPECT_GE(percent_correct(classifier, data, labels), 95.0);
    VArray test_data, test_labels;
    // Same blob settings but seed 99 instead of 11, so the second accuracy figure comes from
    // samples the training did not see.
    two_blobs(400, 3, 2.5, 99, test_data, test_labels, true);
    EXPECT_GE(percent_correct(classifier, test_data, test_labels), 95.0);
    // The constant dimension has scale 0: changing it changes nothing.
    const VArray sample = column({0.3, -0.2, 0.1, 0.7});
    const VArray moved = column({0.3, -0.2, 0.1, 50.0});
    // The comparison is exact on purpose: going from 0.7 to 50.0 in the fourth value must not move
    // even the last bit of the result.
    EXPECT_EQ(classifier.classify_one(sample).inq(1), classifier.classify_one(moved).inq(1));
}

TEST_F(VClassifyLogBoostArcTanTest, EachStagePrintsOneLineInItsFormat)
{
    VArray data, labels, eval_data, eval_labels;
    two_blobs(100, 2, 2.0, 3, data, labels);
    two_blobs(60, 2, 2.0, 4, eval_data, eval_labels);
    VClassifyLogBoostArcTan classifier;
    classifier.set_no_weak_classifiers(3);
    {
        // The inner scope ends this capture before the next one is opened, so each list of stage
        // lines belongs to a single training run.
        ReportCapture reports;
        ASSERT_TRUE(classifier.train_classifier(data, labels, 2));
        expect_plain_stage_lines(stage_lines(reports), 3);
    }
    ReportCapture reports;
    ASSERT_TRUE(classifier.train_classifier_with_eval(data, labels, eval_data, eval_labels, 2));
    const QStringList lines = stage_lines(reports);
    // This must stop the test on a wrong count, because the loop below indexes lines[0] to
    // lines[2].
    ASSERT_EQ(lines.size(), 3);
    // Stages are numbered from 0, and the anchored pattern takes in the closing newline. For h = 0
    // a line such as "Iter 0, Train: L = 0.52, PC = 91.00, Eval: L = 0.60, PC = 88.33" with its
    // newline matches; a figure with one decimal does not.
    for (int h = 0; h < 3; ++h)
        EXPECT_TRUE(QRegularExpression(QString("^Iter %1, Train: L = \\d+\\.\\d\\d, PC = \\d+\\.\\d\\d, Eval: L = "
                                               "\\d+\\.\\d\\d, PC = \\d+\\.\\d\\d\\n$")
                                           .arg(h))
                        .match(lines[h])
                        .hasMatch())
            << lines[h].toStdString();
}

TEST_F(VClassifyLogBoostArcTanTest, TheSideFileRoundTripsByteForByte)
{
    VClassifyLogBoostArcTan classifier;
    VArray data, labels;
    train(classifier, 4, data, labels);
    ASSERT_TRUE(save_params(classifier, file("boost.xml")));
    const QByteArray first = bytes_of(path("boost.bin"));
    const int d = 4, k = 4;
    // The size follows from the two counts: 16 header bytes, one double per stage, d + 1 doubles
    // per stage and two per dimension. With d = k = 4 that is 16 + 32 + 160 + 64 = 272 bytes.
    EXPECT_EQ(first.size(), 4 + 4 + 8 + 8 * k + 8 * k * (d + 1) + 8 * 2 * d);
    // The header order is dimensions, stages, offset. Here d and k are both 4, so this check
    // cannot tell the two counts apart if they are swapped.
    EXPECT_EQ(first.left(16), le32({d, k}) + le64({classifier.inq_offset()}));

    VXmlDoc loaded_doc(file("boost.xml"));
    VClassifyLogBoostArcTan loaded;
    ASSERT_TRUE(loaded.read_params_from_xml(loaded_doc.inq_root().inq_first_child()));
    expect_same_outputs(loaded, classifier, data, 20);
    // Writing the loaded copy under another name and comparing the bytes also covers values that
    // the 20 compared outputs might not reveal.
    loaded.write_params_to_xml(nullptr, file("again.xml"));
    EXPECT_EQ(bytes_of(path("again.bin")), first);
}

TEST_F(VClassifyLogBoostArcTanTest, SideFileCountsAreCheckedAgainstTheBytesLeft)
{
    VClassifyLogBoostArcTan classifier;
    VArray data, labels;
    train(classifier, 2, data, labels);
    classifier.save_binary(file("good.bin"));
    const QByteArray good = bytes_of(path("good.bin"));
    // Each case damages one thing in a valid file of 176 bytes. The altered counts replace the
    // first 8 bytes and mid(8) keeps the rest, so the counts disagree with the data that follows.
    // With 0x40000000 dimensions, 8 bytes each already come to 2^33, more than 32 bits can hold.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"cut by one byte", good.left(good.size() - 1)},
        {"huge stage count", le32({4, 0x7FFFFFFF}) + good.mid(8)},
        {"huge dimension count", le32({0x40000000, 2}) + good.mid(8)},
        {"negative dimensions", le32({-1, 2}) + good.mid(8)},
        {"header only", le32({4})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put_bytes(path("bad.bin"), c.bytes);
        VClassifyLogBoostArcTan target;
        // The target starts out with a good model, so a refused load that had overwritten part of
        // it would show up in the two checks below.
        ASSERT_TRUE(target.load_binary(file("good.bin")));
        EXPECT_FALSE(target.load_binary(file("bad.bin")));
        EXPECT_EQ(target.inq_no_dimensions(), 4u);
        EXPECT_EQ(target.classify_one(data.inq_col(0)).inq(1), classifier.classify_one(data.inq_col(0)).inq(1));
    }
}

TEST_F(VClassifyLogBoostArcTanTest, EdgesAndRefusals)
{
    VArray data, labels;
    two_blobs(50, 2, 2.0, 1, data, labels);
    VClassifyLogBoostArcTan none;
    // Zero stages is a valid setting: training succeeds, the offset stays 0 and nothing favours
    // either class, hence 0.5.
    none.set_no_weak_classifiers(0);
    ASSERT_TRUE(none.train_classifier(data, labels, 2));
    EXPECT_EQ(none.inq_offset(), 0.0);
    EXPECT_EQ(none.classify_one(column({3, 3})).inq(1), 0.5);

    // One capture serves all the refusals below. It is reset before each new call because single()
    // is compared with the message of that call alone.
    ReportCapture reports;
    EXPECT_FALSE(none.train_classifier(data, labels, 3));
    EXPECT_EQ(reports.single(), QString("VClassifyLogBoostArcTan::train_classifier -- number of classes must be two\n"));
    reports.reset();
    EXPECT_FALSE(none.train_classifier(VArray(), labels, 2));
    EXPECT_EQ(reports.single(), QString("VClassifyLogBoostArcTan::train_classifier - memory pointer not set\n"));
    reports.reset();
    EXPECT_TRUE(none.classify_one(VArray()).inq_is_empty());
    EXPECT_EQ(reports.single(), QString("VClassifyLogBoostArcTan::classify_one - data is empty\n"));
    reports.reset();
    // This node has the element name but no property naming a side file, so reading stops before
    // any file is opened.
    VXmlNode no_src(VString("classifier_params"));
    EXPECT_FALSE(none.read_params_from_xml(no_src));
    EXPECT_EQ(reports.single(), QString("VClassifyLogBoostArcTan::read_params_from_xml - Cannot read binary filename\n"));

    // Untrained: no parameters element, no side file.
    VClassifyLogBoostArcTan untrained;
    EXPECT_TRUE(untrained.write_params_to_xml(nullptr, file("u.xml")).inq_is_empty());
    EXPECT_FALSE(QFile::exists(path("u.bin")));
}

TEST_F(VClassifyLogBoostArcTanTest, HyperParametersAndConfiguration)
{
    VClassifyLogBoostArcTan classifier;
    ASSERT_TRUE(classifier.define_opt_parameters());
    ASSERT_EQ(classifier.inq_parameters().size(), 4u);
    EXPECT_EQ(classifier.inq_parameters()[0].inq_name(), VString("regularisation_value_phi"));
    // Order and repeats count in this comparison: 0.0001 is expected twice at the front.
    EXPECT_EQ(classifier.inq_parameters()[0].inq_values(), std::vector<double>({0.0001, 0.0001, 0.001, 0.01, 0.1}));
    EXPECT_EQ(classifier.inq_parameters()[2].inq_name(), VString("maxOptIterations"));
    EXPECT_EQ(classifier.inq_parameters()[3].inq_name(), VString("no_weak_classifiers"));
    ASSERT_TRUE(classifier.SetOptParameters());
    EXPECT_EQ(classifier.inq_opt_value(2), 10.0);
    EXPECT_EQ(classifier.inq_opt_value(3), 300.0);
    // Index 9 lies beyond the four parameters and is answered with 0.0.
    EXPECT_EQ(classifier.inq_opt_value(9), 0.0);

    classifier.set_opt_value(0, 0.5);
    // This parameter holds a whole number: 7.9 comes back as 7.0 after the round trip, cut off and
    // not rounded up to 8.
    classifier.set_opt_value(2, 7.9);
    VXmlDoc doc;
    doc.add_root(classifier.write_config_to_xml(nullptr));
    VClassifyLogBoostArcTan read;
    ASSERT_TRUE(read.read_config_from_xml(doc.inq_root()));
    EXPECT_EQ(read.inq_opt_value(0), 0.5);
    EXPECT_EQ(read.inq_opt_value(2), 7.0);
    // Parameter 1 was not changed by hand, so it is compared with the source object and not with a
    // literal.
    EXPECT_EQ(read.inq_opt_value(1), classifier.inq_opt_value(1));
}
