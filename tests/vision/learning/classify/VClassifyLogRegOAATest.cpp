// One-against-all classifiers: normalised member values, balanced training
// sets, weight-file loading, parameter files and multi-class accuracy.
#include "vision/learning/classify/VClassifyLogRegOAA.h"

#include "vision/learning/classify/VClassifyLogReg.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "foundation/system/ZProcessor.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/CostMeter.h"
#include "tests/vision/support/ReportCapture.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace TavikVisionLib;
using namespace array_making;

namespace {

// Makes balanced_set callable from a test, so that the selected columns can be examined without
// training anything.
class OpenOAA : public VClassifyLogRegOAA {
public:
    using VClassifyOAABase::balanced_set;
};

// Members with fixed class-1 probabilities on one-dimensional samples.
void fix_members(VClassifyLogRegOAA& oaa, const std::vector<double>& probabilities)
{
    // Replaces whatever members the object had, which lets one object be reused with a different
    // number of members.
    oaa.create_classifiers(int(probabilities.size()));
    for (size_t i = 0; i < probabilities.size(); ++i) {
        const double p = probabilities[i];
        // The bias is the log-odds of p and the coefficient is 0, so the member answers p whatever
        // the sample is. For p = 0.2 the bias is log(0.25), about -1.386, and the logistic
        // function turns it back into 0.2. Each p must lie strictly between 0 and 1, or the
        // logarithm is not finite.
        static_cast<VClassifyLogReg*>(oaa.inq_member(int(i)))->set_model(std::log(p / (1.0 - p)), {0.0}, {1.0});
    }
}

class VClassifyLogRegOAATest : public FileBytesTest {};

TEST_F(VClassifyLogRegOAATest, MemberValuesAreNormalisedAndLabelsChecked)
{
    VClassifyLogRegOAA oaa;
    // No labels and no file names agree with each other, so an empty set loads successfully.
    ASSERT_TRUE(oaa.load_classifiers(0, {}));
    // Member values are divided by their sum. 0.1 and 0.3 add up to 0.4 and become 0.25 and 0.75;
    // three times 0.5 becomes one third each; values that already add up to 1 stay as they are.
    const struct {
        std::vector<double> members;
        std::vector<double> expected;
    } cases[] = {{{0.5, 0.5, 0.5}, {1.0 / 3, 1.0 / 3, 1.0 / 3}}, {{0.2, 0.6, 0.2}, {0.2, 0.6, 0.2}},
                 {{0.1, 0.3}, {0.25, 0.75}}};
    for (const auto& c : cases) {
        fix_members(oaa, c.members);
        const VArray v = oaa.classify_one(column({1.0}));
        ASSERT_EQ(v.inq_count(), int(c.expected.size()));
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(v.inq_data_ptr()[i], c.expected[i], 1e-12);
    }
    // The per-label form answers the member's own value.
    VClassifyLogRegOAA three;
    ReportCapture reports;
    // Loading fails because the files do not exist, yet three members are made all the same, and
    // the lines below rely on that.
    EXPECT_FALSE(three.load_classifiers(3, {VString(path("missing_0.bin")), VString(path("missing_1.bin")),
                                            VString(path("missing_2.bin"))}));
    static_cast<VClassifyLogReg*>(three.inq_member(0))->set_model(std::log(0.7 / 0.3), {0.0}, {1.0});
    reports.reset();
    // The value is 0.7 as the member gives it, not divided by the sum over the three members.
    EXPECT_NEAR(three.classify_one(column({4.0}), 0), 0.7, 1e-12);
    EXPECT_TRUE(reports.none());
    // The valid labels here are 0 to 2, so 3 and -1 are the nearest values outside. The answer
    // -1.0 cannot be mistaken for a probability.
    for (int label : {3, -1}) {
        reports.reset();
        EXPECT_EQ(three.classify_one(column({4.0}), label), -1.0);
        EXPECT_EQ(reports.single(), QString("VClassifyOAABase::classify_one -- input label is outside valid range\n"));
    }
}

TEST_F(VClassifyLogRegOAATest, BalancedSetsDrawAQuotaFromEachOtherLabel)
{
    // Row 0 holds the label, row 1 the sample's index.
    const int counts[] = {10, 30, 3};
    // The 43 columns are 10 + 30 + 3, laid out label by label. Because row 1 holds the column
    // number, each selected column can be traced back to its source.
    VArray data(2, 43), labels(1, 43);
    int s = 0;
    for (int value = 0; value < 3; ++value)
        for (int k = 0; k < counts[value]; ++k, ++s) {
            labels.inq_data_ptr()[s] = value;
            *data.inq_data_ptr(0, s) = value;
            *data.inq_data_ptr(1, s) = s;
        }
    OpenOAA oaa;
    VArray set_data, set_labels;
    // Label 0 has 10 positives and there are two other labels, so the quota is 10 / 2 = 5 from
    // each. Label 1 gives 5 of its 30, label 2 has just 3 and gives them all: 10 + 5 + 3 = 18
    // columns.
    ASSERT_TRUE(oaa.balanced_set(data, labels, labels.inq_unique(), 0, set_data, set_labels));
    ASSERT_EQ(set_data.inq_no_cols(), 18);
    int per_value[3] = {0, 0, 0};
    std::vector<int> seen;
    for (int c = 0; c < 18; ++c) {
        const int value = int(*set_data.inq_data_ptr(0, c));
        ++per_value[value];
        // The set is relabelled for a two-class member: 1 for the chosen label and 0 for the
        // others.
        EXPECT_EQ(set_labels.inq_data_ptr()[c], value == 0 ? 1.0 : 0.0) << c;
        // The positives fill the first 10 columns and the negatives come after them.
        EXPECT_EQ(c < 10, value == 0) << c;
        seen.push_back(int(*set_data.inq_data_ptr(1, c)));
    }
    EXPECT_EQ(per_value[1], 5);
    EXPECT_EQ(per_value[2], 3);
    // std::unique finds equal neighbours only, so the indices are sorted first. If it returns the
    // end, no sample was drawn twice.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
    // Label 2 with 3 positives: B = 2 from each of the others; the buffer
    // holds more than 3 x o columns when needed.
    ASSERT_TRUE(oaa.balanced_set(data, labels, labels.inq_unique(), 2, set_data, set_labels));
    // Here the quota is 3 / 2, rounded up to 2, so the set has more negatives than positives.
    EXPECT_EQ(set_data.inq_no_cols(), 3 + 2 + 2);
    const VArray four = row({0, 1, 2, 3, 4});
    VArray few(1, 5);
    std::copy(four.inq_data_ptr(), four.inq_data_ptr() + 5, few.inq_data_ptr());
    ASSERT_TRUE(oaa.balanced_set(few, row({0, 1, 2, 3, 4}), row({0, 1, 2, 3, 4}), 0, set_data, set_labels));
    // With one positive and four other labels, 1 / 4 still comes out as a quota of 1, so no label
    // is left out.
    EXPECT_EQ(set_data.inq_no_cols(), 5);  // one positive, one of each of four others

    // A single label value: no negatives, no division by zero.
    EXPECT_FALSE(oaa.balanced_set(data.inq_cols(0, 9), labels.inq_cols(0, 9), row({0}), 0, set_data, set_labels));
    // The positives are still delivered when there are no negatives; the false return is what
    // tells the caller that the set cannot be trained on. Columns 0 to 9 are ten because both ends
    // are included.
    EXPECT_EQ(set_data.inq_no_cols(), 10);
    oaa.set_balanced_training(true);
    ReportCapture reports;
    // The same one-label data goes through the public training call, where the missing negatives
    // have to be reported by label. The check looks for that message among all the reports, so
    // others may appear beside it.
    oaa.train_classifier(data.inq_cols(0, 9), labels.inq_cols(0, 9), 1);
    EXPECT_TRUE(reports.texts().contains("VClassifyOAABase::train_classifier -- label 0 has no negatives to train "
                                         "against\n"))
        << reports.single().toStdString();
}

TEST_F(VClassifyLogRegOAATest, LoadingKeepsMembersOnCountMismatchAndLoadsEveryFile)
{
    VClassifyLogReg model;
    // Every model gets its own numbers, so a loaded member shows which file it came from: model 2
    // has bias 1.0 and first coefficient 3.0.
    for (int i = 0; i < 3; ++i) {
        model.set_model(0.5 * i, {1.0 + i, -2.0}, {1.0, 0.5});
        ASSERT_TRUE(model.save_binary(VString(path(qPrintable(QString("w_%1.bin").arg(i))))));
    }
    std::vector<VString> files = {VString(path("w_0.bin")), VString(path("w_1.bin")), VString(path("w_2.bin"))};
    VClassifyLogRegOAA oaa;
    ASSERT_TRUE(oaa.load_classifiers(3, files));
    // The address is kept so that the check after the refused call can tell untouched members from
    // members rebuilt with equal contents.
    VClassifyBinaryBase* before = oaa.inq_member(1);
    ReportCapture reports;
    // Three labels with two file names is refused before the members are touched, so the old ones
    // remain usable.
    EXPECT_FALSE(oaa.load_classifiers(3, {files[0], files[1]}));
    EXPECT_EQ(reports.single(), QString("VClassifyLogRegOAA::load_classifiers -- number of classifiers differs "
                                        "between n_label and size of file_names\n"));
    EXPECT_EQ(oaa.inq_no_labels(), 3);
    ASSERT_EQ(oaa.inq_no_members(), 3);
    EXPECT_EQ(oaa.inq_member(1), before);

    QFile::remove(path("w_1.bin"));
    // A missing file does not stop the loop: the call returns false, but members 0 and 2 carry
    // their values. Member 1 has 0 dimensions and not its former 2, so a failed file leaves an
    // empty member and not the old weights.
    EXPECT_FALSE(oaa.load_classifiers(3, files));
    ASSERT_EQ(oaa.inq_no_members(), 3);
    EXPECT_EQ(static_cast<VClassifyLogReg*>(oaa.inq_member(0))->inq_bias(), 0.0);
    EXPECT_EQ(static_cast<VClassifyLogReg*>(oaa.inq_member(0))->inq_no_dimensions(), 2);
    EXPECT_EQ(static_cast<VClassifyLogReg*>(oaa.inq_member(1))->inq_no_dimensions(), 0);
    EXPECT_EQ(static_cast<VClassifyLogReg*>(oaa.inq_member(2))->inq_bias(), 1.0);
    EXPECT_EQ(static_cast<VClassifyLogReg*>(oaa.inq_member(2))->inq_coefficients()[0], 3.0);
}

// Five Gaussian classes in 10-D, well apart.
void five_classes(int per_class, unsigned seed, VArray& data, VArray& labels)
{
    std::mt19937 generator(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    const int n = 5 * per_class;
    data.zeros(10, n);
    labels.zeros(1, n);
    for (int s = 0; s < n; ++s) {
        // The labels cycle through 0 to 4, so each class gets exactly per_class samples and any
        // longer run of columns contains all the classes.
        const int y = s % 5;
        labels.inq_data_ptr()[s] = y;
        // Class y is raised by 4 in dimensions y and y + 5, for example 2 and 7 for class 2. Two
        // class means thus differ by 4 in four dimensions, a distance of sqrt(4 x 16) = 8 standard
        // deviations.
        for (int d = 0; d < 10; ++d)
            *data.inq_data_ptr(d, s) = normal(generator) + (d % 5 == y ? 4.0 : 0.0);
    }
}

// Gives the share of samples whose largest member value stands at the index of their label. It
// works because labels are numbered like the members.
double accuracy(VClassifyOAABase& oaa, const VArray& data, const VArray& labels)
{
    int right = 0;
    for (int s = 0; s < data.inq_no_cols(); ++s) {
        const VArray v = oaa.classify_one(data.inq_col(s));
        // The search reads exactly five values, so this helper fits classifiers with five labels;
        // on a tie the lowest label wins.
        const int best = int(std::max_element(v.inq_data_ptr(), v.inq_data_ptr() + 5) - v.inq_data_ptr());
        right += best == int(labels.inq_data_ptr()[s]);
    }
    return double(right) / data.inq_no_cols();
}

TEST_F(VClassifyLogRegOAATest, FiveGaussianClassesOnOneAndOnManyThreads)
{
    VArray train, train_labels, test, test_labels;
    five_classes(200, 1, train, train_labels);
    five_classes(100, 2, test, test_labels);
    VClassifyLogRegOAA single, many;
    single.set_no_threads(1);
    // The member count is five whatever the number of workers, so this also covers machines with
    // more or fewer threads than members.
    many.set_no_threads(inq_worker_count());
    ASSERT_TRUE(single.train_classifier(train, train_labels, 5));
    ASSERT_TRUE(many.train_classifier(train, train_labels, 5));
    EXPECT_GE(accuracy(single, test, test_labels), 0.95);
    EXPECT_GE(accuracy(many, test, test_labels), 0.95);
    for (int s = 0; s < 20; ++s) {
        const VArray a = single.classify_one(test.inq_col(s));
        // Both objects saw the same data, so their outputs are compared value by value. The
        // tolerance of 1e-3 allows small numerical differences between the two trainings; the
        // tests of reloaded weights demand equality.
        const VArray b = many.classify_one(test.inq_col(s));
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(a.inq_data_ptr()[i], b.inq_data_ptr()[i], 1e-3);
    }
    // Balanced training answers as well on these classes.
    VClassifyLogRegOAA balanced;
    balanced.set_balanced_training(true);
    ASSERT_TRUE(balanced.train_classifier(train, train_labels, 5));
    EXPECT_GE(accuracy(balanced, test, test_labels), 0.95);
}

TEST_F(VClassifyLogRegOAATest, ParameterFilesNameOneWeightFilePerMember)
{
    VArray train, train_labels;
    five_classes(40, 3, train, train_labels);
    VClassifyLogRegOAA oaa;
    const VArray two = train;
    VArray two_labels = train_labels;
    // Label 0 stays and labels 1 to 4 merge into 1, which turns the 200 samples into a two-class
    // set of 40 against 160.
    for (int s = 0; s < two_labels.inq_count(); ++s)
        two_labels.inq_data_ptr()[s] = two_labels.inq_data_ptr()[s] == 0 ? 0 : 1;
    ASSERT_TRUE(oaa.train_classifier(two, two_labels, 2));
    const VString xml(path("model.xml"));
    {
        VXmlDoc doc;
        // Writing the parameters also writes the weight files, named after the document with the
        // member index added: model.xml leads to model_0.bin and model_1.bin.
        doc.add_root(oaa.write_params_to_xml(&doc, xml));
        ASSERT_TRUE(doc.save(xml));
    }
    EXPECT_TRUE(QFile::exists(path("model_0.bin")));
    EXPECT_TRUE(QFile::exists(path("model_1.bin")));
    QFile text(path("model.xml"));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    // The text is kept because the refusal cases at the end are made from it by changing one
    // attribute.
    const QByteArray bytes = text.readAll();
    EXPECT_TRUE(bytes.contains("<VClassifyLogRegOAA no_labels=\"2\""));
    EXPECT_TRUE(bytes.contains("model_0.bin"));
    EXPECT_TRUE(bytes.contains("model_1.bin"));

    VXmlDoc doc(xml);
    ASSERT_TRUE(doc.is_loaded());
    VClassifyLogRegOAA back;
    ASSERT_TRUE(back.read_params_from_xml(doc.inq_root()));
    ASSERT_EQ(back.inq_no_members(), 2);
    for (int s = 0; s < 10; ++s) {
        const VArray a = oaa.classify_one(two.inq_col(s));
        const VArray b = back.classify_one(two.inq_col(s));
        // Equality is exact since the weights travel in binary files and not as rounded decimal
        // text.
        EXPECT_EQ(a.inq_data_ptr()[0], b.inq_data_ptr()[0]);
        EXPECT_EQ(a.inq_data_ptr()[1], b.inq_data_ptr()[1]);
    }
    // Without "no_labels" nothing is read.
    VXmlNode bare(nullptr, VString("VClassifyLogRegOAA"));
    VXmlDoc bare_doc;
    bare_doc.add_root(bare);
    ReportCapture reports;
    EXPECT_FALSE(back.read_params_from_xml(bare_doc.inq_root()));
    // The failed read leaves the two members loaded earlier in place.
    EXPECT_EQ(back.inq_no_members(), 2);

    // A count the document does not hold is refused before any member is
    // made (2147483647 once asked for 7.6 GB).
    for (const char* count : {"2147483647", "3"}) {
        SCOPED_TRACE(count);
        QByteArray changed = bytes;
        // Only the count changes, while the document still names two weight files. The value 3 is
        // cheap to allocate and is one too many, so it tests the comparison with the document
        // itself; the other value is the largest signed 32-bit number.
        changed.replace("no_labels=\"2\"", QByteArray("no_labels=\"") + count + "\"");
        put_bytes(path("counted.xml"), changed);
        VXmlDoc counted(VString(path("counted.xml")));
        ASSERT_TRUE(counted.is_loaded());
        VClassifyLogRegOAA refused;
        ReportCapture refusal;
        EXPECT_CHEAP([&] { EXPECT_FALSE(refused.read_params_from_xml(counted.inq_root())); });
        EXPECT_FALSE(refusal.none());
        // A refused read on a fresh object leaves it without members.
        EXPECT_EQ(refused.inq_no_members(), 0);
    }
}

TEST_F(VClassifyLogRegOAATest, ConfigurationGoesToThePrototypeAndIntoNewMembers)
{
    VXmlNode config(nullptr, VString("classifier_config"));
    config.add_property(VString("regularisation_factor"), 0.25);
    config.add_property(VString("max_opt_iterations"), 40);
    VXmlDoc doc;
    doc.add_root(config);
    VClassifyLogRegOAA oaa;
    // The flag is switched on first so that the check after reading proves something: a
    // configuration without the one-against-all element turns it off again.
    oaa.set_balanced_training(true);
    ASSERT_TRUE(oaa.read_config_from_xml(doc.inq_root()));
    EXPECT_FALSE(oaa.is_balanced_training());
    // Members are created after the configuration was read, and they take over the prototype's
    // settings at that moment.
    oaa.create_classifiers(2);
    for (int i = 0; i < 2; ++i) {
        auto* member = static_cast<VClassifyLogReg*>(oaa.inq_member(i));
        EXPECT_EQ(member->inq_regularisation_factor(), 0.25);
        EXPECT_EQ(member->inq_max_opt_iterations(), 40);
    }
    // The one-against-all element wraps the prototype's own.
    oaa.set_balanced_training(true);
    VXmlDoc wrapped;
    wrapped.add_root(oaa.write_config_to_xml(&wrapped));
    VClassifyLogRegOAA back;
    // Reading accepts the wrapped form as well as the bare one used above. The flag comes from the
    // outer element and the factor 0.25 from the prototype's element inside it.
    ASSERT_TRUE(back.read_config_from_xml(wrapped.inq_root()));
    EXPECT_TRUE(back.is_balanced_training());
    back.create_classifiers(1);
    EXPECT_EQ(static_cast<VClassifyLogReg*>(back.inq_member(0))->inq_regularisation_factor(), 0.25);
    std::unique_ptr<VClassifyOAABase> copy = oaa.clone();
    EXPECT_EQ(copy->inq_no_members(), 2);
    // The copy owns members of its own, so training or loading one object does not reach into the
    // other.
    EXPECT_NE(copy->inq_member(0), oaa.inq_member(0));
}

TEST_F(VClassifyLogRegOAATest, ADataFolderLikeTheSegmentationsReloadsBitForBit)
{
    // 13 per-label files of 105 dimensions and one self-similarity file of
    // 210, written by trained classifiers and loaded as the segmentation does.
    const int labels_count = 13, dims = 105, n = 260;
    std::mt19937 generator(5);
    std::normal_distribution<double> normal(0.0, 1.0);
    VArray data(dims, n), labels(1, n);
    for (int s = 0; s < n; ++s) {
        // The labels cycle through 0 to 12, so 260 samples give 20 for each. Each label is raised
        // by 2 in every thirteenth dimension, which is 8 of the 105 dimensions and 9 for label 0.
        labels.inq_data_ptr()[s] = s % labels_count;
        for (int d = 0; d < dims; ++d)
            *data.inq_data_ptr(d, s) = normal(generator) + (d % labels_count == s % labels_count ? 2.0 : 0.0);
    }
    VClassifyLogRegOAA trained;
    ASSERT_TRUE(trained.train_classifier(data, labels, labels_count));
    std::vector<VString> files;
    for (int i = 0; i < labels_count; ++i) {
        // The member index is the only difference between these names and that of the
        // self-similarity file, so all 14 files can share one folder.
        files.emplace_back(path(qPrintable(QString("settings_trained_%1.bin").arg(i))));
        ASSERT_TRUE(static_cast<VClassifyLogReg*>(trained.inq_member(i))->save_binary(files.back()));
    }
    // The second kind of file is twice as wide, 210 values per sample. Its 40 samples alternate
    // between the two labels, and label 1 is raised by 1.5 in the first ten dimensions.
    VArray pairs(2 * dims, 40), same(1, 40);
    for (int s = 0; s < 40; ++s) {
        same.inq_data_ptr()[s] = s % 2;
        for (int d = 0; d < 2 * dims; ++d)
            *pairs.inq_data_ptr(d, s) = normal(generator) + (s % 2) * (d < 10 ? 1.5 : 0.0);
    }
    VClassifyLogReg self_similarity;
    ASSERT_TRUE(self_similarity.train_classifier(pairs, same, 2));
    const VString self_file(path("settings_trained.bin"));
    ASSERT_TRUE(self_similarity.save_binary(self_file));
    // A weight file takes 12 bytes plus two doubles per dimension: 12 + 16 x 105 = 1692 bytes
    // here, and 12 + 16 x 210 = 3372 for the wide one.
    EXPECT_EQ(QFile(path("settings_trained_0.bin")).size(), 12 + 16 * dims);
    EXPECT_EQ(QFile(path("settings_trained.bin")).size(), 12 + 16 * 2 * dims);

    VClassifyLogRegOAA loaded;
    ASSERT_TRUE(loaded.load_classifiers(labels_count, files));
    VClassifyLogReg loaded_self;
    ASSERT_TRUE(loaded_self.load_binary(self_file));
    for (int s = 0; s < 30; ++s) {
        const VArray sample = data.inq_col(s);
        // Each member's own value is compared before the normalised values, so a difference can be
        // pinned to one file; after the division by the sum it would spread over all the labels.
        for (int label = 0; label < labels_count; ++label)
            EXPECT_EQ(loaded.classify_one(sample, label), trained.classify_one(sample, label));
        const VArray a = loaded.classify_one(sample), b = trained.classify_one(sample);
        for (int label = 0; label < labels_count; ++label)
            EXPECT_EQ(a.inq_data_ptr()[label], b.inq_data_ptr()[label]);
        EXPECT_EQ(loaded_self.classify_one(pairs.inq_col(s)).inq_data_ptr()[1],
                  self_similarity.classify_one(pairs.inq_col(s)).inq_data_ptr()[1]);
    }
}

}  // namespace
