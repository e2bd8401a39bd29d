// Bagging ensembles: each member's random subset and the training order,
// the mean answer, configuration and parameter elements, weight-file
// loading, and the three member classes through the binary factory.
#include "vision/learning/classify/VClassifyBinaryBaggingBase.h"

#include "vision/learning/classify/VClassifyLogBoostArcTanBagging.h"
#include "vision/learning/classify/VClassifyLogBoostRBFProjBagging.h"
#include "vision/learning/classify/VClassifyLogRegBagging.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/numerics/VRandom.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

using namespace TavikVisionLib;
using namespace array_making;

namespace {

// Keeps what it was trained on; refuses an empty subset or one whose labels
// do not match, and, when told to, any subset.
class RecordingMember : public VClassifyBinaryBase {
public:
    VArray data, labels;
    int trainings = 0;
    bool refuse = false;

    int inq_no_opt_parameters() const override { return 0; }
    bool SetOptParameters() override { return true; }
    bool define_opt_parameters() override { return true; }
    VString inq_component_sub_type() const override { return VString("RecordingMember"); }
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override
    {
        return VXmlNode(destination, VString("classifier_config"));
    }
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString&) const override
    {
        return VXmlNode(destination, VString("classifier_params"));
    }
    bool read_config_from_xml(const VXmlNode&) override { return true; }
    bool read_params_from_xml(const VXmlNode&) override { return true; }
    // Records first and judges afterwards: a refused call still counts in trainings and leaves its
    // subset readable. The tests can so tell a member that was tried and failed (1) from one that
    // was not reached (0).
    bool train_classifier(const VArray& d, const VArray& l, int) override
    {
        ++trainings;
        data = d;
        labels = l;
        // Labels come one per column of d, so 3 columns with 2 labels are refused. An empty subset
        // is refused too, which makes the ensemble's training fail when no examples could be
        // drawn.
        return !refuse && !d.inq_is_empty() && l.inq_count() == d.inq_no_cols();
    }
    VArray classify_one(const VArray&) override { return row({0.5, 0.5}); }
    std::unique_ptr<VClassifyBinaryBase> clone() const override { return std::make_unique<RecordingMember>(*this); }
};

class RecordingBagging : public VClassifyBinaryBaggingBase {
public:
    // -1 matches no member index, so none refuses. create_classifiers reads the value while making
    // members, so a change takes effect at the next training and leaves the existing members as
    // they are.
    int refusing_member = -1;

    // The prototype is made in this constructor, since a virtual call from the base constructor
    // would not reach this class's override.
    RecordingBagging() { create_prototype_classifier(); }
    VString inq_component_sub_type() const override { return VString("RecordingBagging"); }
    std::unique_ptr<VClassifyBinaryBase> clone() const override { return nullptr; }
    bool create_prototype_classifier() override
    {
        prototype = std::make_unique<RecordingMember>();
        return true;
    }
    bool create_classifiers(int n) override
    {
        // Old members go before new ones are added; otherwise a second training would append to
        // the list and inq_member(0) would still be a member of the first.
        delete_classifiers();
        for (int i = 0; i < n; ++i) {
            auto member = std::make_unique<RecordingMember>();
            member->refuse = i == refusing_member;
            member_classifiers.push_back(std::move(member));
        }
        return true;
    }
    // The cast is unchecked and holds for members made by create_classifiers above. After
    // load_classifiers it would not, since that makes VClassifyLogReg members.
    RecordingMember& member(int i) { return static_cast<RecordingMember&>(*inq_member(i)); }
};

// Row 0 the example's index, row 1 ten times it; label = index % 2.
void indexed_examples(int n, VArray& data, VArray& labels)
{
    // One example per column. As each column carries its own index, a test can read back from a
    // subset which examples were drawn, and the fixed ratio of the rows and the parity of the
    // label show whether a column and its label stayed together.
    data.zeros(2, n);
    labels.zeros(1, n);
    for (int s = 0; s < n; ++s) {
        data.set(0, s, s);
        data.set(1, s, 10.0 * s);
        labels.set(s, s % 2);
    }
}

QStringList training_lines(const ReportCapture& reports)
{
    return reports.texts().filter("Training classifier");
}

TEST(VClassifyBinaryBaggingBaseTest, EveryMemberTrainsOnItsOwnSubsetOfDistinctExamples)
{
    // The count is the share of n cut down to a whole number, but a positive share of a non-empty
    // set gives at least one: 7 * 0.5 = 3.5 gives 3, 100 * 0.005 = 0.5 gives 1 and 1 * 0.8 gives
    // 1. A share of 0 is not lifted to 1. 1.02 would ask for 102 of 100 and -0.5 for -50, so both
    // are refused, as is drawing from no examples.
    const struct {
        int n;
        double share;
        int expected;  // examples per member; 0: the permutation refuses
    } cases[] = {{100, 0.8, 80}, {100, 1.0, 100}, {7, 0.5, 3}, {100, 0.005, 1}, {1, 0.8, 1},
                 {100, 0.0, 0},  {100, 1.02, 0},  {100, -0.5, 0}, {0, 0.8, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " examples, share " << c.share);
        VArray data, labels;
        indexed_examples(c.n, data, labels);
        RecordingBagging bagging;
        EXPECT_EQ(bagging.inq_no_classifiers(), 10);
        EXPECT_EQ(bagging.inq_prop_data_train(), 0.8);
        bagging.set_prop_data_train(c.share);
        ReportCapture reports;
        const bool trained = bagging.train_classifier(data, labels, 2);
        QStringList expected_lines;
        for (int i = 1; i <= 10; ++i)
            expected_lines << QString("Training classifier %1 of 10\n").arg(i);
        // All ten lines are expected in the refused cases too: the reports do not stop at the
        // member whose training fails.
        EXPECT_EQ(training_lines(reports), expected_lines);
        ASSERT_EQ(bagging.inq_no_members(), 10);
        EXPECT_EQ(bagging.inq_no_labels(), 2);
        if (c.expected == 0) {
            EXPECT_FALSE(trained);
            EXPECT_TRUE(reports.texts().contains("VRandPerm::inq(s,f) -- indices not valid\n"));
            // Member 0 is handed an empty subset, counts the call and refuses; the ensemble stops
            // training there, so member 1 is not called.
            EXPECT_EQ(bagging.member(0).trainings, 1);
            EXPECT_EQ(bagging.member(1).trainings, 0);
            continue;
        }
        EXPECT_TRUE(trained);
        std::set<std::vector<int>> subsets;
        for (int m = 0; m < 10; ++m) {
            const RecordingMember& member = bagging.member(m);
            EXPECT_EQ(member.trainings, 1);
            ASSERT_EQ(member.data.inq_no_cols(), c.expected);
            ASSERT_EQ(member.labels.inq_count(), c.expected);
            std::vector<int> chosen;
            for (int k = 0; k < c.expected; ++k) {
                const double index = member.data.inq(0, k);
                EXPECT_EQ(member.data.inq(1, k), 10.0 * index);
                EXPECT_EQ(member.labels.inq(k), double(int(index) % 2));
                chosen.push_back(int(index));
            }
            // Sorting serves both checks: std::unique finds equal neighbours only, and two members
            // with the same examples in a different order must count as the same subset.
            std::sort(chosen.begin(), chosen.end());
            EXPECT_EQ(std::unique(chosen.begin(), chosen.end()), chosen.end());
            subsets.insert(chosen);
        }
        // Ten draws of 80 of 100 do not repeat.
        if (c.n == 100 && c.expected == 80)
            EXPECT_EQ(subsets.size(), 10u);
    }
}

TEST(VClassifyBinaryBaggingBaseTest, AFailedMemberLeavesTheLaterOnesUntrained)
{
    VArray data, labels;
    indexed_examples(50, data, labels);
    RecordingBagging bagging;
    bagging.set_no_classifiers(5);
    // Set before training, because training makes the members anew. With index 2 refusing, the
    // trainings come out as 1, 1, 1, 0, 0.
    bagging.refusing_member = 2;
    ReportCapture reports;
    EXPECT_FALSE(bagging.train_classifier(data, labels, 2));
    EXPECT_EQ(training_lines(reports).size(), 5);
    for (int m = 0; m < 5; ++m)
        EXPECT_EQ(bagging.member(m).trainings, m <= 2 ? 1 : 0) << m;

    // The subsets are drawn for the untrained members all the same: the
    // generator ends where a successful training leaves it.
    VRandSeed(11);
    bagging.train_classifier(data, labels, 2);
    // The next raw number stands for the generator's position. Drawing for members 0 to 2 alone
    // would use up three permutations instead of five, and the value would not match the one after
    // the successful run.
    const int after_failure = VRandRaw();
    bagging.refusing_member = -1;
    VRandSeed(11);
    EXPECT_TRUE(bagging.train_classifier(data, labels, 2));
    EXPECT_EQ(VRandRaw(), after_failure);

    // Labels given as a column cannot be subset with the data.
    reports.reset();
    // The transpose is 50 x 1. Picking label columns by index then fails with the report below and
    // yields an empty label subset, which member 0 records and refuses.
    EXPECT_FALSE(bagging.train_classifier(data, labels.inq_transpose(), 2));
    EXPECT_TRUE(reports.texts().contains("VArray::inq_cols_by_index -- input vector is not of appropriate form\n"));
    EXPECT_EQ(bagging.member(0).labels.inq_count(), 0);
}

void set_probability(VClassifyBinaryBase* member, double p)
{
    // Inverts the logistic function: with weight 0 the input has no effect and the bias ln(p / (1
    // - p)) alone sets the answer. For p = 0.2 the bias is ln(0.25) = -1.386, and 1 / (1 +
    // e^1.386) = 0.2. The member must be a VClassifyLogReg, as the cast is unchecked, and p must
    // lie strictly between 0 and 1.
    static_cast<VClassifyLogReg*>(member)->set_model(std::log(p / (1.0 - p)), {0.0}, {1.0});
}

TEST(VClassifyBinaryBaggingBaseTest, TheAnswerIsTheMeanOfTheMembersProbabilities)
{
    VClassifyLogRegBagging bagging;
    bagging.create_classifiers(10);
    for (int m = 0; m < 10; ++m)
        set_probability(bagging.inq_member(m), 0.3);
    // Read from a member rather than written as 0.3, because going through the logarithm and back
    // may change the last digits. The mean of ten equal answers has to return that very double.
    const double member_p = bagging.inq_member(0)->classify_one(column({2.0})).inq(1);
    VArray answer = bagging.classify_one(column({2.0}));
    ASSERT_EQ(answer.inq_count(), 2);
    EXPECT_EQ(answer.inq(1), member_p);
    EXPECT_EQ(answer.inq(0), 1.0 - member_p);

    // Replaces the ten members by three, so the mean is (0.2 + 0.6 + 0.7) / 3 = 0.5. The divisor
    // is the number of members made; a fixed 10 would give 0.15.
    bagging.create_classifiers(3);
    const double ps[] = {0.2, 0.6, 0.7};
    for (int m = 0; m < 3; ++m)
        set_probability(bagging.inq_member(m), ps[m]);
    answer = bagging.classify_one(column({2.0}));
    EXPECT_NEAR(answer.inq(1), 0.5, 1e-15);
    EXPECT_NEAR(answer.inq(0), 0.5, 1e-15);

    // Before training or loading there is nothing to average.
    VClassifyLogRegBagging empty;
    ReportCapture reports;
    answer = empty.classify_one(column({2.0}));
    EXPECT_EQ(reports.single(), QString("VClassifyBinaryBaggingBase::classify_one -- the ensemble has no members\n"));
    EXPECT_EQ(answer.inq(0), 0.5);
    EXPECT_EQ(answer.inq(1), 0.5);
}

// Two Gaussian classes in 3-D, apart along every axis.
void two_bagged_classes(int n, unsigned seed, VArray& data, VArray& labels)
{
    std::mt19937 generator(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    data.zeros(3, n);
    labels.zeros(1, n);
    for (int s = 0; s < n; ++s) {
        const int y = s % 2;
        labels.set(s, y);
        for (int d = 0; d < 3; ++d)
            data.set(d, s, normal(generator) + 2.0 * y);
    }
}

double accuracy(VClassifyBinaryBase& classifier, const VArray& data, const VArray& labels)
{
    int right = 0;
    // A result of exactly 0.5 counts as class 0. The data need at least one column, or the
    // division below is 0 / 0.
    for (int s = 0; s < data.inq_no_cols(); ++s)
        right += (classifier.classify_one(data.inq_col(s)).inq(1) > 0.5) == (labels.inq(s) == 1.0);
    return double(right) / data.inq_no_cols();
}

// Creates the ensemble through the factory, gives its prototype the values,
// and checks that new members carry them and that the ensemble learns.
template <typename Member>
void check_ensemble(const char* type, const std::vector<double>& values)
{
    SCOPED_TRACE(type);
    std::unique_ptr<VClassifyBinaryBase> made = VClassifyBinaryBase::new_instance(VString(type));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->inq_component_sub_type(), VString(type));
    EXPECT_EQ(made->inq_component_name(), VString("VClassifyBinaryBase"));
    EXPECT_FALSE(made->is_multi_class());
    EXPECT_EQ(made->inq_no_opt_parameters(), 0);
    auto& bagging = dynamic_cast<VClassifyBinaryBaggingBase&>(*made);
    auto* prototype = dynamic_cast<Member*>(bagging.inq_prototype());
    ASSERT_NE(prototype, nullptr);
    // The ensemble declares no parameters of its own and passes on its prototype's object, so
    // tuning the ensemble means tuning the prototype.
    EXPECT_EQ(bagging.inq_opt_object(), prototype->inq_opt_object());
    // values[k] goes to parameter k, so a list must follow the member class's own parameter order.
    // This has to come before training, which makes the members from the prototype.
    for (size_t k = 0; k < values.size(); ++k)
        prototype->set_opt_value(int(k), values[k]);
    bagging.set_no_classifiers(3);

    VArray train, train_labels, test, test_labels;
    two_bagged_classes(120, 1, train, train_labels);
    two_bagged_classes(200, 2, test, test_labels);
    ASSERT_TRUE(bagging.train_classifier(train, train_labels, 2));
    ASSERT_EQ(bagging.inq_no_members(), 3);
    for (int m = 0; m < 3; ++m)
        for (size_t k = 0; k < values.size(); ++k)
            EXPECT_EQ(static_cast<Member*>(bagging.inq_member(m))->inq_opt_value(int(k)), values[k]) << m << " " << k;
    // The class centres lie 2 * sqrt(3) = 3.46 apart with unit spread, so the best possible rule
    // is right in about 96 of 100 cases. 0.9 leaves room for the small training set.
    EXPECT_GE(accuracy(bagging, test, test_labels), 0.9);

    // A clone answers the same with members of its own.
    std::unique_ptr<VClassifyBinaryBase> copy = bagging.clone();
    auto& copied = dynamic_cast<VClassifyBinaryBaggingBase&>(*copy);
    ASSERT_EQ(copied.inq_no_members(), 3);
    EXPECT_NE(copied.inq_member(0), bagging.inq_member(0));
    EXPECT_NE(copied.inq_prototype(), bagging.inq_prototype());
    EXPECT_EQ(copied.inq_no_classifiers(), 3);
    for (int s = 0; s < 10; ++s)
        EXPECT_EQ(copy->classify_one(test.inq_col(s)).inq(1), bagging.classify_one(test.inq_col(s)).inq(1));
}

TEST(VClassifyBinaryBaggingBaseTest, TheFactoryMakesEnsemblesWhoseMembersTakeThePrototypesSettings)
{
    check_ensemble<VClassifyLogReg>("VClassifyLogRegBagging", {0.05, 120});
    check_ensemble<VClassifyLogBoostArcTan>("VClassifyLogBoostArcTanBagging", {0.02, 0.03, 3, 40});
    check_ensemble<VClassifyLogBoostRBFProj>("VClassifyLogBoostRBFProjBagging", {0.02, 0.03, 2, 40, 5, 2.5, 0.75});
    ReportCapture reports;
    // Names are matched with case: the lower-case spelling yields null and one report instead of
    // an ensemble.
    EXPECT_EQ(VClassifyBinaryBase::new_instance(VString("vclassifylogregbagging")), nullptr);
    EXPECT_EQ(reports.single(), QString("VClassifyBinaryBase::new_instance -- proposed type is not valid\n"));
}

class VClassifyBinaryBaggingFileTest : public FileBytesTest {};

TEST_F(VClassifyBinaryBaggingFileTest, ConfigurationAndParameterElementsRestoreTheEnsemble)
{
    VClassifyLogBoostArcTanBagging bagging;
    bagging.set_no_classifiers(3);
    bagging.set_prop_data_train(0.6);
    // Changes the prototype alone, so reading the configuration back has to restore the
    // prototype's settings along with the ensemble's own two values.
    static_cast<VClassifyLogBoostArcTan*>(bagging.inq_prototype())->set_opt_value(2, 2);
    VArray train, train_labels;
    two_bagged_classes(80, 3, train, train_labels);
    ASSERT_TRUE(bagging.train_classifier(train, train_labels, 2));

    const VString xml(path("net.xml"));
    {
        // The block ends the writing document's life before the file is read back. The
        // configuration goes in first and the parameters second, the order in which they are
        // fetched below as first child and next sibling. write_params_to_xml takes the XML path
        // because the members' data go to numbered files beside it: net.xml gives net_0.bin to
        // net_2.bin.
        VXmlDoc doc;
        VXmlNode root(&doc, VString("component"));
        root.add_child(bagging.write_config_to_xml(&doc));
        root.add_child(bagging.write_params_to_xml(&doc, xml));
        doc.add_root(root);
        ASSERT_TRUE(doc.save(xml));
    }
    for (const char* side : {"net_0.bin", "net_1.bin", "net_2.bin"})
        EXPECT_TRUE(QFile::exists(path(side))) << side;
    EXPECT_FALSE(QFile::exists(path("net_3.bin")));
    const QByteArray text = bytes_of(path("net.xml"));
    EXPECT_TRUE(text.contains("<VClassifyLogBoostArcTanBagging_config no_classifiers=\"3\" "
                              "prop_data_train=\"0.600000\">"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("<VClassifyLogBoostArcTanBagging_params>"));

    VXmlDoc doc(xml);
    ASSERT_TRUE(doc.is_loaded());
    const VXmlNode config = doc.inq_root().inq_first_child();
    VClassifyLogBoostArcTanBagging back;
    // The configuration must be read before the parameters, whose member count is checked against
    // it: with the default of 10, an element holding 3 members would be refused.
    ASSERT_TRUE(back.read_config_from_xml(config));
    EXPECT_EQ(back.inq_no_classifiers(), 3);
    EXPECT_EQ(back.inq_prop_data_train(), 0.6);
    EXPECT_EQ(static_cast<VClassifyLogBoostArcTan*>(back.inq_prototype())->inq_opt_value(2), 2.0);
    ASSERT_TRUE(back.read_params_from_xml(config.inq_next_sibling()));
    ASSERT_EQ(back.inq_no_members(), 3);
    EXPECT_EQ(back.inq_no_labels(), 2);
    for (int s = 0; s < 20; ++s)
        EXPECT_EQ(back.classify_one(train.inq_col(s)).inq(1), bagging.classify_one(train.inq_col(s)).inq(1));

    // An element with fewer members than configured changes nothing; extra
    // children are ignored.
    VClassifyLogBoostArcTanBagging more;
    // Four are configured, one exists and the element holds three. The refusal comes before the
    // present member is dropped, so the count stays 1 rather than becoming 3 or 0.
    more.set_no_classifiers(4);
    more.create_classifiers(1);
    ReportCapture reports;
    EXPECT_FALSE(more.read_params_from_xml(config.inq_next_sibling()));
    EXPECT_EQ(reports.single(),
              QString("VClassifyBinaryBaggingBase::read_params_from_xml -- the element holds 3 of 4 members\n"));
    EXPECT_EQ(more.inq_no_members(), 1);
    VClassifyLogBoostArcTanBagging fewer;
    fewer.set_no_classifiers(2);
    EXPECT_TRUE(fewer.read_params_from_xml(config.inq_next_sibling()));
    EXPECT_EQ(fewer.inq_no_members(), 2);

    // A missing attribute keeps its value; a negative count is refused.
    VXmlNode partial(nullptr, VString("VClassifyLogBoostArcTanBagging_config"));
    partial.add_property(VString("prop_data_train"), 0.5);
    VXmlNode negative(nullptr, VString("VClassifyLogBoostArcTanBagging_config"));
    negative.add_property(VString("no_classifiers"), -4);
    VXmlDoc partial_doc, negative_doc;
    partial_doc.add_root(partial);
    negative_doc.add_root(negative);
    ASSERT_TRUE(back.read_config_from_xml(partial_doc.inq_root()));
    EXPECT_EQ(back.inq_no_classifiers(), 3);
    EXPECT_EQ(back.inq_prop_data_train(), 0.5);
    reports.reset();
    EXPECT_FALSE(back.read_config_from_xml(negative_doc.inq_root()));
    EXPECT_EQ(reports.single(), QString("VClassifyBinaryBaggingBase::read_config_from_xml -- no_classifiers is negative\n"));
    EXPECT_EQ(back.inq_no_classifiers(), 3);
}

TEST_F(VClassifyBinaryBaggingFileTest, LoadingMakesLogisticMembersFromNumberedWeightFiles)
{
    VClassifyLogReg model;
    for (int i = 0; i < 3; ++i) {
        model.set_model(0.25 * i, {1.0, -1.0 - i}, {1.0, 2.0});
        ASSERT_TRUE(model.save_binary(VString(path(qPrintable(QString("weights_%1.bin").arg(i))))));
    }
    // The prefix is joined to the name as it stands, so it has to end in the slash: prefix,
    // weights, _1 and .bin make up the path.
    const VString prefix(dir.path() + "/");
    // Whatever the member class, the loaded members are logistic.
    VClassifyLogBoostRBFProjBagging bagging;
    ASSERT_TRUE(bagging.load_classifiers(prefix, VString("weights"), 3));
    EXPECT_EQ(bagging.inq_no_classifiers(), 3);
    ASSERT_EQ(bagging.inq_no_members(), 3);
    for (int i = 0; i < 3; ++i) {
        auto* member = dynamic_cast<VClassifyLogReg*>(bagging.inq_member(i));
        ASSERT_NE(member, nullptr);
        EXPECT_EQ(member->inq_bias(), 0.25 * i);
    }
    const VArray sample = column({0.5, 0.25});
    double mean = 0.0;
    for (int i = 0; i < 3; ++i)
        mean += bagging.inq_member(i)->classify_one(sample).inq(1) / 3.0;
    EXPECT_NEAR(bagging.classify_one(sample).inq(1), mean, 1e-15);

    // Every file is tried; a missing one leaves its member untrained.
    QFile::remove(path("weights_1.bin"));
    // The members are made anew before loading, so member 1 has 0 dimensions rather than its
    // earlier weights. The false result does not undo the rest: member 2 comes after the missing
    // file and still has its bias of 0.25 * 2 = 0.5.
    EXPECT_FALSE(bagging.load_classifiers(prefix, VString("weights"), 3));
    ASSERT_EQ(bagging.inq_no_members(), 3);
    EXPECT_EQ(static_cast<VClassifyLogReg*>(bagging.inq_member(1))->inq_no_dimensions(), 0);
    EXPECT_EQ(static_cast<VClassifyLogReg*>(bagging.inq_member(2))->inq_bias(), 0.5);

    // A negative count is refused and changes nothing.
    ReportCapture reports;
    EXPECT_FALSE(bagging.load_classifiers(prefix, VString("weights"), -2));
    EXPECT_EQ(reports.single(),
              QString("VClassifyBinaryBaggingBase::load_classifiers -- the number of classifiers is negative\n"));
    EXPECT_EQ(bagging.inq_no_classifiers(), 3);
    EXPECT_EQ(bagging.inq_no_members(), 3);
}

}  // namespace
