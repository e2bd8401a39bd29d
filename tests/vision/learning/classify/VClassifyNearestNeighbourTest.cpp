// Nearest-neighbour classifier: votes against a brute-force search, the side
// file round trip, the cap on k and the orderly refusals.
#include "vision/learning/classify/VClassifyNearestNeighbour.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/files/VFile.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include <Eigen/Dense>

#include <gtest/gtest.h>

#include <random>

using namespace TavikVisionLib;
using namespace array_making;

namespace {

// Trains a nearest-neighbour classifier on small hand-made sets and on a large random one, and
// compares its votes with distances worked out independently. Samples are columns, and labels are
// a row with one entry per column. The same answer is read in three forms: closest_class gives an
// index, classify_one a one-hot column and classify_many one such column per sample. The number of
// neighbours is a setting that can change between queries without training again. Further tests
// store the training data beside an XML file and reload it, and check which inputs are refused.
class VClassifyNearestNeighbourTest : public FileBytesTest {
protected:
    // Two samples, (0, 0) of class 0 and (10, 10) of class 1.
    void train_two(VClassifyNearestNeighbour& knn)
    {
        // The values are given row by row, so the columns of {0, 10, 0, 10} are the samples (0, 0)
        // and (10, 10).
        ASSERT_TRUE(knn.train_classifier(matrix(2, 2, {0, 10, 0, 10}), row({0, 1}), 2));
    }
};

TEST_F(VClassifyNearestNeighbourTest, TheNearestSampleGivesTheClass)
{
    VClassifyNearestNeighbour knn;
    EXPECT_EQ(knn.inq_no_labels(), 0);
    EXPECT_EQ(knn.inq_no_k_neighbours(), 1);
    train_two(knn);
    ReportCapture reports;
    // The squared distances are 8 and 128 for (2, 2), and 145 and 5 for (9, 8).
    EXPECT_EQ(knn.closest_class(column({2, 2})), 0);
    EXPECT_EQ(knn.closest_class(column({9, 8})), 1);
    const VArray one = knn.classify_one(column({9, 8}));
    ASSERT_EQ(one.inq_no_rows(), 2);
    ASSERT_EQ(one.inq_no_cols(), 1);
    EXPECT_EQ(one.inq_data_ptr()[0], 0.0);
    EXPECT_EQ(one.inq_data_ptr()[1], 1.0);
    // The probes are the columns (1, 0), (9, 12) and (4, 6). The last is a tie, with 16 + 36 = 52
    // to one sample and 36 + 16 = 52 to the other, and the expected table settles it for class 0,
    // whose sample comes first.
    const VArray many = knn.classify_many(matrix(2, 3, {1, 9, 4, 0, 12, 6}), VArray());
    ASSERT_EQ(many.inq_no_rows(), 2);
    ASSERT_EQ(many.inq_no_cols(), 3);
    const double expected[2][3] = {{1, 0, 1}, {0, 1, 0}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(*many.inq_data_ptr(r, c), expected[r][c]) << r << "," << c;
    // Ordinary queries must leave no report, not just give the right class.
    EXPECT_TRUE(reports.none()) << reports.single().toStdString();
}

// The reference computes the squared distance from a probe to all 10000 samples and takes the
// label of the smallest. One neighbour is used, so the nearest sample alone decides and no vote
// count can hide a miss.
TEST_F(VClassifyNearestNeighbourTest, AgreesWithABruteForceSearch)
{
    const int dims = 5, n = 10000, queries = 1000;
    std::mt19937 generator(2026);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::uniform_int_distribution<int> label_of(0, 3);
    VArray data(dims, n), labels(1, n), probes(dims, queries);
    for (int i = 0; i < n; ++i) {
        for (int d = 0; d < dims; ++d)
            *data.inq_data_ptr(d, i) = uniform(generator);
        labels.inq_data_ptr()[i] = label_of(generator);
    }
    for (int q = 0; q < queries; ++q)
        for (int d = 0; d < dims; ++d)
            *probes.inq_data_ptr(d, q) = uniform(generator);
    VClassifyNearestNeighbour knn;
    // This way of training leaves the classifier's own copy of the samples empty, yet queries work
    // as usual.
    ASSERT_TRUE(knn.train_without_copy(data, labels, 4));
    EXPECT_TRUE(knn.inq_train_data().inq_is_empty());

    // The engine works in single precision: so does the reference.
    const Eigen::MatrixXf samples =
        Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(data.inq_data_ptr(),
                                                                                                  dims, n)
            .cast<float>();
    // The batch is classified once before the loop and each probe again on its own inside it, so
    // both query paths meet the same reference.
    const VArray many = knn.classify_many(probes, VArray());
    int agreeing = 0;
    for (int q = 0; q < queries; ++q) {
        Eigen::VectorXf probe(dims);
        // The probe is rounded to float as the samples were. Distances in double could rank two
        // close neighbours differently from the engine.
        for (int d = 0; d < dims; ++d)
            probe[d] = float(*probes.inq_data_ptr(d, q));
        Eigen::Index nearest = 0;
        (samples.colwise() - probe).colwise().squaredNorm().minCoeff(&nearest);
        const int expected = int(labels.inq_data_ptr()[nearest]);
        const int got = knn.closest_class(probes.inq_col(q));
        agreeing += got == expected;
        // Only the expected row is read here: it must hold the 1 of the one-hot column.
        EXPECT_EQ(*many.inq_data_ptr(expected, q), 1.0) << q;
    }
    EXPECT_EQ(agreeing, queries);
}

TEST_F(VClassifyNearestNeighbourTest, KVotesAndIsCappedAt32)
{
    VClassifyNearestNeighbour knn;
    // Three samples of class 1 around 5, one of class 0 at 4.9: one
    // neighbour picks class 0, three vote for class 1.
    ASSERT_TRUE(knn.train_classifier(row({4.9, 5.2, 5.3, 5.4}), row({0, 1, 1, 1}), 2));
    // The sample 4.9 is only 0.1 away and belongs to class 0.
    EXPECT_EQ(knn.closest_class(column({4.8})), 0);
    ReportCapture reports;
    // No new training is needed. The three nearest are now 4.9, 5.2 and 5.3, which gives class 1
    // two votes to one.
    knn.set_no_k_neighbors(3);
    EXPECT_EQ(knn.closest_class(column({4.8})), 1);
    EXPECT_TRUE(reports.none());

    // Too large a k is reduced and reported, not refused, so the classifier stays usable.
    knn.set_no_k_neighbors(50);
    EXPECT_EQ(knn.inq_no_k_neighbours(), 32);
    EXPECT_EQ(reports.single(),
              QString("VClassifyNearestNeighbour::set_no_k_neighbors - maximum allowed number of neighbors is 32. "
                      "Using 32.\n"));
    reports.reset();
    VXmlNode config(nullptr, VString("VClassifyNearestNeighbour"));
    config.add_property(VString("no_k_neighbour"), 50);
    VXmlDoc doc;
    // The element is read through the document, not directly from the node built above.
    doc.add_root(config);
    VClassifyNearestNeighbour configured;
    EXPECT_TRUE(configured.read_config_from_xml(doc.inq_root()));
    // The same cap holds for a k read from a configuration, but silently: the check for no reports
    // at the end of the test covers this read too.
    EXPECT_EQ(configured.inq_no_k_neighbours(), 32);
    VXmlNode bare(nullptr, VString("VClassifyNearestNeighbour"));
    // A value that is neither the default 1 nor the cap 32 shows that an element without the
    // attribute leaves k as it was.
    knn.set_no_k_neighbors(7);
    EXPECT_TRUE(knn.read_config_from_xml(bare));
    EXPECT_EQ(knn.inq_no_k_neighbours(), 7);
    EXPECT_TRUE(reports.none());
}

TEST_F(VClassifyNearestNeighbourTest, SideFileReloadsToTheSameAnswers)
{
    const int dims = 3, n = 40;
    VArray data = random_cube(dims, n, 1, 7);
    VArray labels(1, n);
    for (int i = 0; i < n; ++i)
        labels.inq_data_ptr()[i] = i % 3;
    VClassifyNearestNeighbour knn;
    knn.set_no_k_neighbors(3);
    ASSERT_TRUE(knn.train_classifier(data, labels, 3));
    const VString xml(path("model.xml"));
    {
        // The writing document ends with this block, so the reload below depends on what reached
        // the disk.
        VXmlDoc doc;
        doc.add_root(knn.write_params_to_xml(&doc, xml));
        ASSERT_TRUE(doc.save(xml));
    }
    // The side file takes its name from the XML path: model.xml gives model_knn.bin.
    ASSERT_TRUE(QFile::exists(path("model_knn.bin")));
    VFile side(VString(path("model_knn.bin")), 0);
    VArray stored;
    ASSERT_TRUE(side.read(stored));
    // The stored array is 4 by 40, one row more than the three values of a sample.
    EXPECT_EQ(stored.inq_no_rows(), dims + 1);
    EXPECT_EQ(stored.inq_no_cols(), n);

    VXmlDoc doc(xml);
    ASSERT_TRUE(doc.is_loaded());
    VClassifyNearestNeighbour back;
    // Set by hand to match the first classifier. With a different k the answers could differ even
    // if the reload were perfect.
    back.set_no_k_neighbors(3);
    ASSERT_TRUE(back.read_params_from_xml(doc.inq_root()));
    EXPECT_EQ(back.inq_no_labels(), 3);
    const VArray probes = random_cube(dims, 50, 1, 8);
    const VArray before = knn.classify_many(probes, VArray());
    const VArray after = back.classify_many(probes, VArray());
    // The sizes must agree first, because the loop below uses one index for both arrays.
    ASSERT_TRUE(before.inq_same_size(after));
    for (int i = 0; i < before.inq_count(); ++i)
        EXPECT_EQ(before.inq_data_ptr()[i], after.inq_data_ptr()[i]);
    // One value per sample is compared, moving down a row with each column and starting again
    // after the third. The match is exact, so the samples come back without rounding.
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(*back.inq_train_data().inq_data_ptr(i % dims, i), *data.inq_data_ptr(i % dims, i));

    // The document still describes the trained model, but its samples are gone. The read has to
    // fail with a report and not leave a classifier that looks usable.
    QFile::remove(path("model_knn.bin"));
    VClassifyNearestNeighbour missing;
    ReportCapture reports;
    EXPECT_FALSE(missing.read_params_from_xml(doc.inq_root()));
    EXPECT_FALSE(reports.none());
}

TEST_F(VClassifyNearestNeighbourTest, RefusesWhatTheEngineWouldThrowOn)
{
    VClassifyNearestNeighbour knn;
    {
        ReportCapture reports;
        EXPECT_EQ(knn.closest_class(column({1, 2})), -1);  // untrained
        EXPECT_FALSE(reports.none());
    }
    train_two(knn);
    {
        ReportCapture reports;
        // Two columns are more than one sample. closest_class answers -1, which is no valid class,
        // and classify_one an empty array.
        EXPECT_EQ(knn.closest_class(matrix(2, 2, {1, 2, 3, 4})), -1);
        EXPECT_EQ(reports.single(),
                  QString("VClassifyNearestNeighbour::closest_class -- expects input variable data to be a column "
                          "vector\n"));
        reports.reset();
        EXPECT_TRUE(knn.classify_one(matrix(2, 2, {1, 2, 3, 4})).inq_is_empty());
        EXPECT_EQ(reports.single(),
                  QString("VClassifyNearestNeighbour::classify_one -- expects input variable data to be a column "
                          "vector\n"));
    }
    const struct {
        const char* what;
        int k;
        VArray sample;
    } refused[] = {{"k of 0", 0, column({1, 2})}, {"k of -3", -3, column({1, 2})}, {"three values", 1, column({1, 2, 3})}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        // set_no_k_neighbors itself does not prevent the queries here: 0 and -3 are refused when a
        // class is asked for. The capture starts after this call, so it counts the queries alone.
        knn.set_no_k_neighbors(c.k);
        ReportCapture reports;
        EXPECT_EQ(knn.closest_class(c.sample), -1);
        EXPECT_TRUE(knn.classify_one(c.sample).inq_is_empty());
        // One report for each of the two calls, so a refusal is not reported twice on its way out.
        EXPECT_EQ(reports.texts().size(), 2);
    }
    // Makes k usable again, so that the sample length is the only reason for the next refusal.
    knn.set_no_k_neighbors(1);
    ReportCapture reports;
    // Samples of three values meet a classifier of two. Unlike classify_one, the batch form keeps
    // a row per class and fills the result with zeros, so no column names a class.
    const VArray wrong_length = knn.classify_many(matrix(3, 2, {1, 2, 3, 4, 5, 6}), VArray());
    EXPECT_EQ(wrong_length.inq_no_rows(), 2);
    EXPECT_EQ(wrong_length.inq_no_non_zeros(), 0);
    EXPECT_FALSE(reports.none());
    // Labels outside 0 .. no_labels - 1 would index past the one-hot column.
    reports.reset();
    // With two labels the valid values are 0 and 1. The two calls step just past each end, with 2
    // and -1.
    EXPECT_FALSE(knn.train_classifier(matrix(2, 2, {0, 1, 0, 1}), row({0, 2}), 2));
    EXPECT_FALSE(knn.train_classifier(matrix(2, 2, {0, 1, 0, 1}), row({-1, 1}), 2));
    EXPECT_EQ(reports.texts().size(), 2);
    // The earlier training stands.
    EXPECT_EQ(knn.closest_class(column({9, 8})), 1);
}

}  // namespace
