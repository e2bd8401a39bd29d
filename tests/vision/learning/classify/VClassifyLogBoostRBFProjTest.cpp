// The boosted RBF-projection classifier: centres, training, side files and
// the refusal of too few basis functions.
#include "vision/learning/classify/VClassifyLogBoostRBFProj.h"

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

// Gives the tests a trained model and VString file names. The stage count goes in through option
// index 2, so train() also relies on that index keeping its meaning.
class VClassifyLogBoostRBFProjTest : public FileBytesTest {
protected:
    VString file(const char* name) const { return VString(path(name)); }

    static void train(VClassifyLogBoostRBFProj& classifier, int k, VArray& data, VArray& labels)
    {
        // Without the extra flag the samples have just three rows, which is why the side file test
        // below counts with d = 3.
        two_blobs(400, 3, 2.5, 21, data, labels);
        classifier.set_opt_value(2, k);
        VRandSeed(9);
        ReportCapture quiet;
        ASSERT_TRUE(classifier.train_classifier(data, labels, 2));
    }
};

}  // namespace

TEST_F(VClassifyLogBoostRBFProjTest, CentresFollowCountAndRange)
{
    VClassifyLogBoostRBFProj classifier;
    // The centres are evenly spaced and include both ends of the range: nine of them from -3 to 3
    // gives a step of 6 / 8 = 0.75.
    EXPECT_EQ(classifier.inq_centres(), std::vector<double>({-3, -2.25, -1.5, -0.75, 0, 0.75, 1.5, 2.25, 3}));
    // Option 5 is the half-width of the range. Setting it must recompute the centres at once; the
    // middle one, index 4 of 9, stays at 0.
    classifier.set_opt_value(5, 1.0);
    EXPECT_EQ(classifier.inq_centres().front(), -1.0);
    EXPECT_EQ(classifier.inq_centres()[4], 0.0);
    // Option 4 is the number of centres. The range of 1 set above still holds, so three centres
    // have a step of 2 / 2 = 1.
    classifier.set_opt_value(4, 3);
    EXPECT_EQ(classifier.inq_centres(), std::vector<double>({-1, 0, 1}));

    VXmlDoc doc;
    VXmlNode config(VString("classifier_config"));
    config.add_property(VString("n_rbf"), 5);
    config.add_property(VString("rbf_range"), 2.0);
    doc.add_root(config);
    ASSERT_TRUE(classifier.read_config_from_xml(doc.inq_root()));
    // Both values from the configuration act together: five centres over -2 to 2 give a step of 4
    // / 4 = 1.
    EXPECT_EQ(classifier.inq_centres(), std::vector<double>({-2, -1, 0, 1, 2}));
}

// Spacing centres from one end of the range to the other takes at least two of them. The lower
// bound is checked on each of the three ways in: the option setter, the configuration and the side
// file.
TEST_F(VClassifyLogBoostRBFProjTest, TooFewBasisFunctionsAreRefusedWhereverSet)
{
    VClassifyLogBoostRBFProj classifier;
    ReportCapture reports;
    EXPECT_FALSE(classifier.set_opt_value(4, 1));
    EXPECT_FALSE(classifier.set_opt_value(4, 0));
    EXPECT_EQ(classifier.inq_n_rbf(), 9u);
    // One report for each of the two refused calls; the count stays at its earlier value of 9.
    EXPECT_EQ(reports.texts().size(), 2);

    VXmlDoc doc;
    VXmlNode config(VString("classifier_config"));
    config.add_property(VString("n_rbf"), 1);
    // This valid key stands next to the bad count to show that reading carries on past the refused
    // one, although the call as a whole returns false.
    config.add_property(VString("rbf_width"), 0.25);
    doc.add_root(config);
    reports.reset();
    EXPECT_FALSE(classifier.read_config_from_xml(doc.inq_root()));
    EXPECT_EQ(reports.single(), QString("VClassifyLogBoostRBFProj::read_config_from_xml -- n_rbf must be at least 2, "
                                        "not 1\n"));
    EXPECT_EQ(classifier.inq_n_rbf(), 9u);
    EXPECT_EQ(classifier.inq_opt_value(6), 0.25);  // the other keys are read
    // The centre list must keep the same length as the count, even after a refused change.
    EXPECT_EQ(classifier.inq_centres().size(), 9u);

    // A side file that states one basis function.
    put_bytes(path("one.bin"), le32({1, 1, 1}) + le64({0.0, 1.0, 0.0, 1.0, 1.0, 0.0}));
    reports.reset();
    // The file is complete for its counts: with 1, 1 and 1 the layout needs 12 + 8 + 8 + 16 + 16 =
    // 60 bytes, and 12 + 48 are written. The refusal therefore cannot come from the length but
    // must come from the count of one.
    EXPECT_FALSE(classifier.load(file("one.bin")));
    EXPECT_EQ(classifier.inq_n_rbf(), 9u);
    EXPECT_FALSE(reports.none());
}

TEST_F(VClassifyLogBoostRBFProjTest, SeparatesTwoBlobs)
{
    VClassifyLogBoostRBFProj classifier;
    VArray data, labels;
    train(classifier, 5, data, labels);
    EXPECT_GE(percent_correct(classifier, data, labels), 95.0);
    VArray test_data, test_labels;
    // Seed 77 in place of 21 draws new samples from blobs with the same settings.
    two_blobs(400, 3, 2.5, 77, test_data, test_labels);
    EXPECT_GE(percent_correct(classifier, test_data, test_labels), 95.0);
}

TEST_F(VClassifyLogBoostRBFProjTest, EachStagePrintsOneLineInItsFormat)
{
    VArray data, labels, eval_data, eval_labels;
    two_blobs(100, 2, 2.0, 3, data, labels);
    two_blobs(60, 2, 2.0, 4, eval_data, eval_labels);
    VClassifyLogBoostRBFProj classifier;
    classifier.set_opt_value(2, 2);
    {
        ReportCapture reports;
        ASSERT_TRUE(classifier.train_classifier_with_eval(data, labels, eval_data, eval_labels, 2));
        const QStringList lines = stage_lines(reports);
        ASSERT_EQ(lines.size(), 2) << lines.join("|").toStdString();
        // Digits, a point and exactly two decimals. QString::arg puts this text in for every %2 in
        // the pattern, so one argument fills all seven numbers of a line.
        const QString n = "\\d+\\.\\d\\d";
        for (int h = 0; h < 2; ++h)
            EXPECT_TRUE(QRegularExpression(QString("^Iter %1, Train: L = %2, PC = %2/%2/%2, PC = %2/%2/%2\\n$")
                                               .arg(h)
                                               .arg(n))
                            .match(lines[h])
                            .hasMatch())
                << lines[h].toStdString();
    }
    // Plain training afterwards reports no evaluation values.
    ReportCapture reports;
    // The same object is trained again without evaluation data. Evaluation values left over from
    // the run above would break the plain line format.
    ASSERT_TRUE(classifier.train_classifier(data, labels, 2));
    expect_plain_stage_lines(stage_lines(reports), 2);
}

TEST_F(VClassifyLogBoostRBFProjTest, TheSideFileRoundTripsByteForByte)
{
    VClassifyLogBoostRBFProj classifier;
    VArray data, labels;
    train(classifier, 3, data, labels);
    ASSERT_TRUE(save_params(classifier, file("rbf.xml")));
    const QByteArray first = bytes_of(path("rbf.bin"));
    const int d = 3, k = 3, r = 9;
    // Three counts and the offset take 20 bytes, followed by k x r, k x (d + 1) and 2 x d doubles.
    // For d = 3, k = 3 and r = 9 that is 20 + 216 + 96 + 48 = 380 bytes.
    EXPECT_EQ(first.size(), 12 + 8 + 8 * k * r + 8 * k * (d + 1) + 8 * 2 * d);
    EXPECT_EQ(first.left(20), le32({d, k, r}) + le64({classifier.inq_offset()}));

    VXmlDoc loaded_doc(file("rbf.xml"));
    VClassifyLogBoostRBFProj loaded;
    ASSERT_TRUE(loaded.read_params_from_xml(loaded_doc.inq_root().inq_first_child()));
    expect_same_outputs(loaded, classifier, data, 20);
    loaded.write_params_to_xml(nullptr, file("again.xml"));
    EXPECT_EQ(bytes_of(path("again.bin")), first);

    // Damaged copies are refused and change nothing.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"cut by one byte", first.left(first.size() - 1)},
        {"huge stage count", le32({d, 0x7FFFFFFF, r}) + first.mid(12)},
        {"huge basis count", le32({d, k, 0x7FFFFFFF}) + first.mid(12)},
        {"negative dimensions", le32({-5, k, r}) + first.mid(12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put_bytes(path("bad.bin"), c.bytes);
        ReportCapture reports;
        EXPECT_FALSE(loaded.load(file("bad.bin")));
        EXPECT_EQ(reports.single(),
                  QString("VClassifyLogBoostRBFProj::load -- unknown problem in reading file: ") + path("bad.bin") + "\n");
        // The same loaded object goes through all four cases, so a value changed by one refused
        // load would be noticed here or in a later round.
        EXPECT_EQ(loaded.classify_one(data.inq_col(0)).inq(1), classifier.classify_one(data.inq_col(0)).inq(1));
    }
    ReportCapture reports;
    // An absent file has its own message, distinct from the one for a file that exists but cannot
    // be read properly.
    EXPECT_FALSE(loaded.load(file("absent.bin")));
    EXPECT_EQ(reports.single(),
              QString("VClassifyLogBoostRBFProj::load -- file does not exist: ") + path("absent.bin") + "\n");
}

TEST_F(VClassifyLogBoostRBFProjTest, EdgesAndRefusals)
{
    VClassifyLogBoostRBFProj classifier;
    ReportCapture reports;
    // An empty sample gives an even answer for both classes together with a report, so callers
    // still get two values to read.
    const VArray even = classifier.classify_one(VArray());
    EXPECT_EQ(even.inq(0), 0.5);
    EXPECT_EQ(even.inq(1), 0.5);
    EXPECT_EQ(reports.single(), QString("VClassifyLogBoostRBFProj::compute_activation - data pointer is not set\n"));
    reports.reset();
    VArray data, labels;
    two_blobs(20, 2, 2.0, 1, data, labels);
    EXPECT_FALSE(classifier.train_classifier(data, labels, 3));
    EXPECT_EQ(reports.single(), QString("VClassifyLogBoostRBFProj::train_classifier - can only train with two classes "
                                        "- use one against all version for more classes\n"));
    reports.reset();
    EXPECT_FALSE(classifier.read_params_from_xml(VXmlNode(VString("classifier_params"))));
    // The report names DeserialiseParams although the call is read_params_from_xml; the text is
    // compared word for word, so renaming it breaks this test.
    EXPECT_EQ(reports.single(), QString("VClassifyLogBoostRBFProj::DeserialiseParams - Cannot read binary filename\n"));
    // Nothing has been trained successfully on this object, so no element comes back and no side
    // file is created.
    EXPECT_TRUE(classifier.write_params_to_xml(nullptr, file("u.xml")).inq_is_empty());
    EXPECT_FALSE(QFile::exists(path("u.bin")));

    ASSERT_TRUE(classifier.define_opt_parameters());
    ASSERT_EQ(classifier.inq_parameters().size(), 7u);
    ASSERT_TRUE(classifier.SetOptParameters());
    // SetOptParameters moves the count from the initial 9 to 7, and the centre list checked below
    // has to follow it.
    EXPECT_EQ(classifier.inq_n_rbf(), 7u);
    EXPECT_EQ(classifier.inq_opt_value(2), 100.0);
    EXPECT_EQ(classifier.inq_opt_value(6), 0.8);
    EXPECT_EQ(classifier.inq_centres().size(), 7u);
    // Index 11 is past the seven parameters and yields 1.0 here, so callers cannot take 0.0 as the
    // answer for an unknown index.
    EXPECT_EQ(classifier.inq_opt_value(11), 1.0);
}
