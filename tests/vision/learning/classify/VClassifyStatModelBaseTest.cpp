// The classifiers on OpenCV's learners (support vector machine, decision
// tree), each against its learner called directly on the same standardised
// data, their side files and their orderly refusals.
#include "vision/learning/classify/VClassifySVM.h"
#include "vision/learning/classify/VClassifyTree.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace TavikVisionLib;
using namespace array_making;

namespace {

// Three Gaussian classes in 5-D, centred at -2, 0 and +2 along the first
// two dimensions, with differing scales per dimension.
void three_classes(int n, unsigned seed, VArray& data, VArray& labels)
{
    // A fixed seed makes each run draw the same samples, but normal_distribution is not specified
    // bit for bit, so another standard library may give other numbers. Tests should therefore not
    // depend on exact values.
    std::mt19937 generator(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    const double scale[5] = {1.0, 3.0, 0.5, 10.0, 2.0};
    data.zeros(5, n);
    labels.zeros(1, n);
    for (int i = 0; i < n; ++i) {
        // Classes follow each other as 0, 1, 2, 0 and so on, so 600 samples give 200 per class.
        const int y = i % 3;
        labels.set(i, y);
        // The shift is applied before scaling. For class 2 the first value is 1 * (z + 2) + 0 and
        // the second 3 * (z + 2) + 4, while the fourth is 10 * z + 12 whatever the class. Without
        // standardisation that fourth dimension would dominate distances although it says nothing
        // about the class.
        for (int j = 0; j < 5; ++j)
            data.set(j, i, scale[j] * (normal(generator) + (j < 2 ? 2.0 * (y - 1) : 0.0)) + 4.0 * j);
    }
}

// The standardised samples one per row, computed here independently.
cv::Mat standardised_rows(const VArray& data, const VArray& reference)
{
    // Mean and deviation come from the reference, not from the data being converted. Probes must
    // be scaled with the training statistics, because the learner was fitted in those units.
    const int d = reference.inq_no_rows(), n = reference.inq_no_cols();
    cv::Mat out(data.inq_no_cols(), d, CV_32F);
    for (int r = 0; r < d; ++r) {
        double sum = 0.0, squares = 0.0;
        for (int i = 0; i < n; ++i)
            sum += reference.inq(r, i);
        const double mean = sum / n;
        for (int i = 0; i < n; ++i)
            squares += (reference.inq(r, i) - mean) * (reference.inq(r, i) - mean);
        // This divides by n, not n - 1. A row of equal values would give a deviation of 0 and a
        // division by zero below; the generated Gaussian rows do not.
        const double deviation = std::sqrt(squares / n);
        // Samples are columns in a VArray but rows in the matrix, so the indices swap here. Values
        // are narrowed to float as the learners take CV_32F samples.
        for (int i = 0; i < data.inq_no_cols(); ++i)
            out.at<float>(i, r) = float((data.inq(r, i) - mean) / deviation);
    }
    return out;
}

cv::Mat int_labels(const VArray& labels)
{
    // The integer type matters: OpenCV takes CV_32S responses as class labels, whereas float
    // responses would make a decision tree fit a regression.
    cv::Mat out(labels.inq_count(), 1, CV_32S);
    for (int i = 0; i < labels.inq_count(); ++i)
        out.at<int>(i, 0) = int(labels.inq(i));
    return out;
}

// What each classifier is compared with: its learner configured by hand
// from the classifier's defaults and trained directly.
struct SVMCase {
    using Classifier = VClassifySVM;
    // The ending replaces ".bin" after the stem of the XML file, so "model.xml" leads to
    // "model_svm.bin". The key below is the attribute of the parameter element that holds this
    // name.
    static const char* model_ending() { return "_svm.bin"; }
    static const char* model_key() { return "svm_src"; }
    // Returning the StatModel base lets the typed tests call predict without knowing which learner
    // they hold.
    static cv::Ptr<cv::ml::StatModel> peer(const cv::Mat& rows, const cv::Mat& labels)
    {
        cv::Ptr<cv::ml::SVM> svm = cv::ml::SVM::create();
        svm->setType(cv::ml::SVM::C_SVC);
        svm->setKernel(cv::ml::SVM::RBF);
        svm->setC(1.0);
        svm->setGamma(1.0);
        // Criterion 3 is COUNT plus EPS, so training stops after 1000 iterations or at the
        // tolerance, whichever comes first. The tolerance passes through float and so differs
        // slightly from the double 1e-10; writing 1e-10 directly would configure a slightly
        // different learner.
        svm->setTermCriteria(cv::TermCriteria(3, 1000, double(float(1e-10))));
        svm->train(rows, cv::ml::ROW_SAMPLE, labels);
        return svm;
    }
};

struct TreeCase {
    using Classifier = VClassifyTree;
    static const char* model_ending() { return "_tree.bin"; }
    static const char* model_key() { return "tree_src"; }
    static cv::Ptr<cv::ml::StatModel> peer(const cv::Mat& rows, const cv::Mat& labels)
    {
        cv::Ptr<cv::ml::DTrees> tree = cv::ml::DTrees::create();
        tree->setMaxDepth(8);
        tree->setMinSampleCount(10);
        // Surrogates and cross-validation folds are off here although the classifier's own fields
        // default to true and 10. VClassifyTreeTest shows that create_tree does not pass those two
        // on, so the peer has to leave them out as well.
        tree->setUseSurrogates(false);
        tree->setMaxCategories(15);
        tree->setCVFolds(0);
        tree->train(rows, cv::ml::ROW_SAMPLE, labels);
        return tree;
    }
};

// The fixture is a template over a case type, so its members are dependent names and the test
// bodies must reach them through this->.
template <typename Case>
class VClassifyStatModelTest : public FileBytesTest {
protected:
    void SetUp() override
    {
        // Training data and probes use different seeds, so agreement on the probes is tested on
        // samples the classifier was not trained on.
        three_classes(600, 11, data, labels);
        three_classes(300, 12, probes, probe_labels);
    }

    static void expect_one_hot(const VArray& result, int categories)
    {
        // ASSERT leaves just this helper, not the calling test, which carries on after a wrong
        // shape. The check still has to come first, because the loop reads one element per
        // category.
        ASSERT_EQ(result.inq_no_rows(), categories);
        ASSERT_EQ(result.inq_no_cols(), 1);
        // Testing each value for 0 or 1 would let an all-zero column or two marked classes pass;
        // the count rules out both.
        int ones = 0;
        for (int i = 0; i < categories; ++i) {
            ones += result.inq(i) == 1.0;
            EXPECT_TRUE(result.inq(i) == 0.0 || result.inq(i) == 1.0);
        }
        EXPECT_EQ(ones, 1);
    }

    // The classifier written as path("model.xml") with its side files.
    VXmlNode write(const typename Case::Classifier& classifier, VXmlDoc& doc, const char* name = "model.xml")
    {
        // The classifier receives the path of the XML file and derives the side files from it,
        // writing them during this call. The XML file itself is saved further down, and not at all
        // when the classifier returns an empty node.
        VXmlNode params = classifier.write_params_to_xml(&doc, VString(path(name)));
        if (params.inq_is_empty())
            return params;
        // The document belongs to the caller, so it still exists when the returned root is used.
        doc.add_root(params);
        // EXPECT is needed here because ASSERT returns without a value and does not compile in a
        // function that returns a node.
        EXPECT_TRUE(doc.save(VString(path(name))));
        return doc.inq_root();
    }

    // Samples are stored one per column, 5 x n, and labels as a 1 x n row holding 0, 1 or 2.
    VArray data, labels, probes, probe_labels;
};

using Cases = ::testing::Types<SVMCase, TreeCase>;
TYPED_TEST_SUITE(VClassifyStatModelTest, Cases);

// The learner called directly acts as the oracle: if standardisation, label coding or a learner
// setting in the classifier drifts from the peer's, predictions on some probes are likely to part.
TYPED_TEST(VClassifyStatModelTest, PredictsWhatItsLearnerPredictsOnTheSameStandardisedData)
{
    typename TypeParam::Classifier classifier;
    ReportCapture reports;
    ASSERT_TRUE(classifier.train_classifier(this->data, this->labels, 3));
    EXPECT_EQ(classifier.inq_no_dimensions(), 5u);
    EXPECT_EQ(classifier.inq_no_categories(), 3u);
    EXPECT_EQ(classifier.inq_no_labels(), 3);

    cv::Ptr<cv::ml::StatModel> peer =
        TypeParam::peer(standardised_rows(this->data, this->data), int_labels(this->labels));
    cv::Mat expected;
    // The probes are scaled by the statistics of the training data, the same ones the peer was
    // trained with.
    peer->predict(standardised_rows(this->probes, this->data), expected);
    const VArray many = classifier.classify_many(this->probes, VArray());
    int correct = 0;
    for (int i = 0; i < this->probes.inq_no_cols(); ++i) {
        const VArray one = classifier.classify_one(this->probes.inq_col(i));
        this->expect_one_hot(one, 3);
        // OpenCV returns the predicted class as a float, one row per probe. Converted to int, it
        // is the row that must hold the 1 in the classifier's answer.
        const int label = int(expected.at<float>(i, 0));
        EXPECT_EQ(one.inq(label), 1.0) << i;
        // classify_many puts one answer in each column, so column i must agree with the answer
        // classify_one gave for probe i.
        EXPECT_EQ(*many.inq_data_ptr(label, i), 1.0) << i;
        correct += label == int(this->probe_labels.inq(i));
    }
    // Agreement with the peer alone would also hold if both were badly trained. Guessing among
    // three equal classes would get about 100 of 300 right.
    EXPECT_GT(correct, 200);  // the classes overlap, but not that much
    EXPECT_TRUE(reports.none()) << reports.single().toStdString();
}

TYPED_TEST(VClassifyStatModelTest, SideFilesLieBareBesideTheXmlFileAndReadBackToTheSameAnswers)
{
    typename TypeParam::Classifier classifier;
    ASSERT_TRUE(classifier.train_classifier(this->data, this->labels, 3));
    {
        // The inner block ends the life of the written document, so the reading below starts from
        // the files on disk.
        VXmlDoc doc;
        const VXmlNode params = this->write(classifier, doc);
        ASSERT_FALSE(params.inq_is_empty());
        EXPECT_EQ(params.inq_name(), VString("regressor_params"));
        VString text;
        EXPECT_TRUE(params.inq_prop_val(VString("src"), text));
        // The attribute holds a bare file name without a folder, although the classifier was given
        // a full path.
        EXPECT_EQ(text, VString("model.bin"));
        EXPECT_TRUE(params.inq_prop_val(VString(TypeParam::model_key()), text));
        EXPECT_EQ(text, VString(QString("model") + TypeParam::model_ending()));
        unsigned count = 0;
        EXPECT_TRUE(params.inq_prop_val(VString("no_categories"), count));
        EXPECT_EQ(count, 3u);
    }
    // no_dimensions, then the means and deviations as 5 x 1 double records.
    const QByteArray statistics = this->bytes_of(this->path("model.bin"));
    // The size is 4 + 2 * (24 + 40) = 132 bytes: the dimension count, then two records with a
    // 24-byte header and five doubles each.
    ASSERT_EQ(statistics.size(), 4 + 2 * (24 + 5 * 8));
    EXPECT_EQ(statistics.left(4), le32({5}));
    EXPECT_EQ(statistics.mid(4, 24), le32({5, 1, 5, 1, 1, 1}));
    EXPECT_TRUE(QFile::exists(this->path((QString("model") + TypeParam::model_ending()).toUtf8().constData())));

    VXmlDoc doc{VString(this->path("model.xml"))};
    ASSERT_TRUE(doc.is_loaded());
    typename TypeParam::Classifier back;
    ReportCapture reports;
    ASSERT_TRUE(back.read_params_from_xml(doc.inq_root()));
    EXPECT_EQ(back.inq_no_dimensions(), 5u);
    EXPECT_EQ(back.inq_no_categories(), 3u);
    const VArray before = classifier.classify_many(this->probes, VArray());
    const VArray after = back.classify_many(this->probes, VArray());
    // The answers hold just 0 and 1, so exact comparison is sound here. It shows that the
    // decisions survive the files, not that each stored number does.
    EXPECT_TRUE(before == after);
    // Reading again replaces the model with the same one.
    ASSERT_TRUE(back.read_params_from_xml(doc.inq_root()));
    EXPECT_TRUE(back.classify_many(this->probes, VArray()) == before);
    EXPECT_TRUE(reports.none()) << reports.single().toStdString();
}

TYPED_TEST(VClassifyStatModelTest, AnUntrainedClassifierWritesNothing)
{
    typename TypeParam::Classifier classifier;
    VXmlDoc doc;
    // An empty node makes the helper return before saving, so the empty folder checked next also
    // proves that the classifier left no side file behind.
    EXPECT_TRUE(this->write(classifier, doc).inq_is_empty());
    EXPECT_TRUE(QDir(this->dir.path()).entryList(QDir::Files).isEmpty());
}

// Side files that cannot be written or read are failures, never successes,
// and a failed read keeps the classifier as it was.
TYPED_TEST(VClassifyStatModelTest, SideFileFaultsAreFailuresAndChangeNothing)
{
    typename TypeParam::Classifier classifier;
    ASSERT_TRUE(classifier.train_classifier(this->data, this->labels, 3));
    const VArray before = classifier.classify_many(this->probes, VArray());
    {
        ReportCapture reports;
        VXmlDoc doc;
        // The folder "missing" does not exist, so the side files cannot be created. The classifier
        // must answer with an empty node and a report.
        EXPECT_TRUE(this->write(classifier, doc, "missing/model.xml").inq_is_empty());
        EXPECT_FALSE(reports.none());
    }
    VXmlDoc written;
    const VXmlNode params = this->write(classifier, written);
    ASSERT_FALSE(params.inq_is_empty());
    const QString statistics = this->path("model.bin");
    const QString model = this->path((QString("model") + TypeParam::model_ending()).toUtf8().constData());
    const QByteArray statistics_bytes = this->bytes_of(statistics), model_bytes = this->bytes_of(model);

    // This classifier is trained on four dimensions while the files describe five. If a failed
    // read took over any part of them, the dimension or the answers would change.
    typename TypeParam::Classifier other;
    VArray small_data, small_labels;
    three_classes(60, 5, small_data, small_labels);
    ASSERT_TRUE(other.train_classifier(small_data.inq_rows(0, 3), small_labels, 3));
    const VArray other_before = other.classify_many(this->probes.inq_rows(0, 3), VArray());

    // Each row damages one file. Cutting the statistics to 40 bytes leaves 4 + 24 + 12, which ends
    // in the middle of the second mean. The wrong length claims six dimensions before arrays of
    // five.
    const struct {
        const char* what;
        QString file;
        QByteArray bytes;  // "<missing>" removes the file
    } faults[] = {
        {"standardisation file missing", statistics, "<missing>"},
        {"standardisation file cut short", statistics, statistics_bytes.left(40)},
        {"standardisation arrays of the wrong length", statistics, le32({6}) + statistics_bytes.mid(4)},
        {"model file missing", model, "<missing>"},
        {"model file not a model", model, "not a model at all"},
        {"model file cut short", model, model_bytes.left(model_bytes.size() / 2)},
        // 30,000 nested elements would overflow the stack in OpenCV's parser.
        {"model file nested past the stack", model,
         "<?xml version=\"1.0\"?>\n<opencv_storage>\n" + QByteArray("<_>").repeated(30000) +
             QByteArray("</_>").repeated(30000) + "</opencv_storage>\n"},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.what);
        // Both files are restored before each fault, so that a failure comes from the fault under
        // test and not from the one before.
        this->put_bytes(statistics, statistics_bytes);
        this->put_bytes(model, model_bytes);
        if (fault.bytes == "<missing>")
            QFile::remove(fault.file);
        else
            this->put_bytes(fault.file, fault.bytes);
        // The XML file stays intact throughout and must load; the refusal has to come from the
        // side files.
        VXmlDoc doc{VString(this->path("model.xml"))};
        ASSERT_TRUE(doc.is_loaded());
        ReportCapture reports;
        EXPECT_FALSE(other.read_params_from_xml(doc.inq_root()));
        EXPECT_FALSE(reports.none());
        // In the model faults the statistics file is valid and says 5. Still having 4 shows that
        // nothing is taken over until both files have been read.
        EXPECT_EQ(other.inq_no_dimensions(), 4u);
        EXPECT_TRUE(other.classify_many(this->probes.inq_rows(0, 3), VArray()) == other_before);
    }
    // This node has no "src" attribute, so there is no side file to look for, and that too is a
    // failure with a report.
    VXmlNode no_source(nullptr, VString("regressor_params"));
    ReportCapture reports;
    EXPECT_FALSE(other.read_params_from_xml(no_source));
    EXPECT_FALSE(reports.none());
}

TYPED_TEST(VClassifyStatModelTest, RefusesSamplesItCannotAnswer)
{
    typename TypeParam::Classifier classifier;
    {
        ReportCapture reports;
        // Before any training there is no model and no dimension to check against; the answer is
        // an empty array and a report.
        EXPECT_TRUE(classifier.classify_one(column({1, 2, 3, 4, 5})).inq_is_empty());
        EXPECT_FALSE(reports.none());
    }
    ASSERT_TRUE(classifier.train_classifier(this->data, this->labels, 3));
    ReportCapture reports;
    EXPECT_TRUE(classifier.classify_one(column({1, 2, 3, 4})).inq_is_empty());
    EXPECT_TRUE(classifier.classify_one(matrix(5, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10})).inq_is_empty());
    // The two entry points refuse differently: classify_one gives an empty array, classify_many an
    // array that keeps its three category rows and is all zeros. A caller of classify_many cannot
    // detect refusal by emptiness.
    const VArray wrong = classifier.classify_many(matrix(2, 2, {1, 2, 3, 4}), VArray());
    EXPECT_EQ(wrong.inq_no_rows(), 3);
    EXPECT_EQ(wrong.inq_sum_all(), 0.0);
    // Three refused calls leave three reports, so classify_many reports once for the whole batch
    // and not once per column.
    EXPECT_EQ(reports.texts().size(), 3);
    reports.reset();
    // Labels outside the classes, and one label short.
    EXPECT_FALSE(classifier.train_classifier(matrix(1, 3, {0, 1, 2}), row({0, 1, 3}), 3));
    // These refused trainings use one dimension against the five trained before, so a partly
    // accepted one would make the classification below fail.
    EXPECT_FALSE(classifier.train_classifier(matrix(1, 3, {0, 1, 2}), row({0, 1}), 3));
    EXPECT_EQ(reports.texts().size(), 2);
    // The earlier training stands.
    this->expect_one_hot(classifier.classify_one(this->probes.inq_col(0)), 3);
}

}  // namespace
