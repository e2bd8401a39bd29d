// VDimRedKMeans: training against OpenCV's k-means, the masked form, the
// refusals and limits, ties, projection and the side file.
#include "vision/descriptors/reduction/VDimRedKMeans.h"

#include "vision/framework/xml/VXmlDoc.h"

#include "vision/core/numerics/VRandom.h"

#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <QFileInfo>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

using namespace TavikVisionLib;
using array_making::row;

namespace {

class VDimRedKMeansTest : public XmlTestFiles {
protected:
    void SetUp() override { VRandSeed(14u); }
};

const char* const refusal =
    "VDimRedKMeans::initialise -- number of clusters is not greater than number of training examples\n";

// Five blobs of 2,000 points in 17 dimensions, one after the other; centre b
// lies at 6 in dimensions 3b to 3b + 2 and at 0 elsewhere, the spread is
// 0.4. Values are multiples of 1/256 below 8 in size, so that every sum of a
// blob is exact in single precision as well.
VArray five_blobs(VArray* blob_means, int per = 2000)
{
    const int d = 17;
    VArray data(d, 5 * per);
    cv::RNG rng(5);
    for (int b = 0; b < 5; ++b) {
        for (int i = 0; i < per; ++i) {
            for (int r = 0; r < d; ++r) {
                const double centre = r / 3 == b ? 6.0 : 0.0;
                double v = centre + std::max(-1.9, std::min(1.9, rng.gaussian(0.4)));
                data.set(r, b * per + i, std::round(v * 256.0) / 256.0);
            }
        }
    }
    blob_means->zeros(d, 5);
    for (int b = 0; b < 5; ++b)
        blob_means->set_col(b, data.inq_cols(b * per, b * per + per - 1).mean(1));
    return data;
}

int blob_of(const VArray& point, const VArray& blob_means)
{
    int best = -1;
    double best_d = 1e300;
    for (int b = 0; b < blob_means.inq_no_cols(); ++b) {
        const double dist = point.inq_dist_squared(blob_means.inq_col(b));
        if (dist < best_d) {
            best_d = dist;
            best = b;
        }
    }
    return best;
}

cv::Mat as_rows(const VArray& data)
{
    cv::Mat m(data.inq_no_cols(), data.inq_no_rows(), CV_32F);
    for (int i = 0; i < data.inq_no_cols(); ++i)
        for (int r = 0; r < data.inq_no_rows(); ++r)
            m.at<float>(i, r) = float(data.inq(r, i));
    return m;
}


// The assignment and the update in their plainest form: every column
// measured centre by centre with its dimensions summed in order, every mean
// summed member by member in column order. The trained forms must give the
// same bits.
VArray plain_indices(const VArray& centres, const VArray& data, const VArray* mask)
{
    VArray out(1, data.inq_no_cols());
    for (int i = 0; i < data.inq_no_cols(); ++i) {
        double best = 1e30;
        int best_index = -1;
        for (int j = 0; j < centres.inq_no_cols(); ++j) {
            double acc = 0.0;
            for (int r = 0; r < data.inq_no_rows(); ++r) {
                if (mask != nullptr && mask->inq(r, i) != 0.0)
                    continue;
                const double diff = data.inq(r, i) - centres.inq(r, j);
                acc += diff * diff;
            }
            if (acc < best) {
                best = acc;
                best_index = j;
            }
        }
        out.set(i, best_index);
    }
    return out;
}

// Emptied clusters draw a random example in cluster order, as training does.
VArray plain_update(const VArray& centres, const VArray& indices, const VArray& data)
{
    VArray c = centres;
    std::vector<int> count(size_t(c.inq_no_cols()), 0);
    for (int i = 0; i < data.inq_no_cols(); ++i)
        ++count[size_t(indices.inq(i))];
    for (int j = 0; j < c.inq_no_cols(); ++j) {
        for (int r = 0; r < data.inq_no_rows() && count[size_t(j)] > 0; ++r) {
            double sum = 0.0;
            for (int i = 0; i < data.inq_no_cols(); ++i)
                if (int(indices.inq(i)) == j)
                    sum += data.inq(r, i);
            c.set(r, j, sum / double(count[size_t(j)]));
        }
    }
    for (int j = 0; j < c.inq_no_cols(); ++j)
        if (count[size_t(j)] == 0)
            c.set_col(j, data.inq_cols_random(1));
    return c;
}

bool same_bits(const VArray& a, const VArray& b)
{
    return a.inq_same_size(b) && std::memcmp(a.inq_data_ptr(), b.inq_data_ptr(), sizeof(double) * size_t(a.inq_count())) == 0;
}

}  // namespace

TEST_F(VDimRedKMeansTest, FindsTheSameFiveCentresAsOpenCV)
{
    VArray means;
    const VArray data = five_blobs(&means);

    // A start with one column of every blob, found on the seeded generator.
    VDimRedKMeans k;
    k.set_no_clusters(5);
    unsigned seed = 1;
    for (;; ++seed) {
        ASSERT_LT(seed, 500u);
        VRandSeed(seed);
        ASSERT_TRUE(k.initialise(data));
        std::set<int> blobs;
        for (unsigned j = 0; j < 5; ++j)
            blobs.insert(blob_of(k.inq_cluster_center(j), means));
        if (blobs.size() == 5)
            break;
    }
    const VArray start_labels = k.inq_cluster_indices(data);
    VRandSeed(seed);
    k.set_max_iterations(100);
    ASSERT_EQ(k.train(data), 1.0);
    const VArray ours = k.inq_cluster_centers();

    // OpenCV from the labels of the same start.
    cv::Mat labels(data.inq_no_cols(), 1, CV_32S);
    for (int i = 0; i < data.inq_no_cols(); ++i)
        labels.at<int>(i) = int(start_labels.inq(i));
    cv::Mat centres;
    cv::kmeans(as_rows(data), 5, labels, cv::TermCriteria(cv::TermCriteria::MAX_ITER, 100, 0.0), 1,
               cv::KMEANS_USE_INITIAL_LABELS, centres);

    for (int j = 0; j < 5; ++j) {
        SCOPED_TRACE(j);
        const VArray c = ours.inq_col(j);
        const int b = blob_of(c, means);
        EXPECT_TRUE(c.inq_is_close(means.inq_col(b), 1e-9));
        VArray theirs(17, 1);
        int matched = -1;
        for (int t = 0; t < 5; ++t) {
            VArray cand(17, 1);
            for (int r = 0; r < 17; ++r)
                cand.set(r, centres.at<float>(t, r));
            if (blob_of(cand, means) == b) {
                matched = t;
                theirs = cand;
            }
        }
        ASSERT_GE(matched, 0);
        EXPECT_TRUE(c.inq_is_close(theirs, 1e-6));
    }
    // Projection: every column to its blob's centre.
    const VArray words = k.project(data);
    for (int i = 0; i < data.inq_no_cols(); i += 97)
        EXPECT_EQ(blob_of(ours.inq_col(int(words.inq(i))), means), i / 2000) << i;
}

TEST_F(VDimRedKMeansTest, TheBestOfSeveralAttemptsIsKept)
{
    // Three of the blobs: a random start holds one column of each with
    // probability 2/9, so forty starts miss that all but never, and only a
    // start that does reaches the least cost.
    VArray five;
    const VArray data = five_blobs(&five, 300).inq_cols(0, 899);
    const VArray means = five.inq_cols(0, 2);
    VDimRedKMeans k;
    k.set_no_clusters(3);
    k.set_max_iterations(50);
    ReportCapture reports;
    ASSERT_EQ(k.train(data, 40), 1.0);
    EXPECT_TRUE(reports.texts().contains("kmeans - outer iteration 39\n"));
    std::set<int> blobs;
    for (unsigned j = 0; j < 3; ++j) {
        EXPECT_TRUE(k.inq_cluster_center(j).inq_is_close(means.inq_col(blob_of(k.inq_cluster_center(j), means)), 1e-9));
        blobs.insert(blob_of(k.inq_cluster_center(j), means));
    }
    EXPECT_EQ(blobs.size(), 3u);
    EXPECT_EQ(k.inq_input_dimensions(), 17);

    VDimRedKMeans none;
    none.set_no_clusters(2);
    EXPECT_EQ(none.train(data, 0), 1.0);
    EXPECT_TRUE(none.inq_cluster_centers().inq_is_empty());
}

TEST_F(VDimRedKMeansTest, RefusesTooManyOrNoClustersAndKeepsItsCentres)
{
    const VArray data = VArray::rand_array(3, 6, 1);
    VDimRedKMeans k;
    k.set_no_clusters(5);  // n - 1: accepted
    EXPECT_EQ(k.train(data), 1.0);
    const VArray kept = k.inq_cluster_centers();
    ASSERT_EQ(kept.inq_no_cols(), 5);
    for (int clusters : {6, 0, -1}) {
        SCOPED_TRACE(clusters);
        k.set_no_clusters(clusters);
        ReportCapture reports;
        EXPECT_EQ(k.train(data), 1e30);
        EXPECT_EQ(k.train(data, 1), 1e30);
        EXPECT_EQ(k.train(data, 3), 1e30);
        EXPECT_EQ(k.train(data, VArray(3, 6)), 1e30);
        EXPECT_EQ(reports.texts().size(), 4);
        EXPECT_EQ(reports.texts().front(), refusal);
        EXPECT_TRUE(k.inq_cluster_centers() == kept);
    }
    ReportCapture reports;
    VDimRedKMeans built(data, 6, 10);  // trains at construction
    EXPECT_EQ(reports.single(), refusal);
    EXPECT_TRUE(built.inq_cluster_centers().inq_is_empty());
}

TEST_F(VDimRedKMeansTest, ZeroIterationsLeaveTheRandomStart)
{
    const VArray data = VArray::rand_array(2, 20, 1);
    VDimRedKMeans k;
    k.set_no_clusters(4);
    k.set_max_iterations(0);
    EXPECT_EQ(k.train(data), 1.0);
    // Every centre is one of the columns, and no two are the same column.
    std::set<int> columns;
    for (unsigned j = 0; j < 4; ++j) {
        const VArray c = k.inq_cluster_center(j);
        for (int i = 0; i < 20; ++i)
            if (c == data.inq_col(i))
                columns.insert(i);
    }
    EXPECT_EQ(columns.size(), 4u);
}

TEST_F(VDimRedKMeansTest, TiesGoToTheLowerIndexInEverySearch)
{
    VDimRedKMeans k;
    k.set_cluster_centers(row({-1.0, 1.0, 3.0, 1.0}));  // centres at -1, 1, 3 and 1 again
    const VArray data = row({0.0, 2.0, 1.0, -5.0});
    const VArray want = row({0.0, 1.0, 1.0, 0.0});
    EXPECT_TRUE(k.inq_cluster_indices(data) == want);
    EXPECT_TRUE(k.inq_cluster_indices_accelerated(data) == want);
    EXPECT_TRUE(k.project(data) == want);
    EXPECT_TRUE(k.inq_cluster_indices(data, VArray(1, 4)) == want);
    EXPECT_TRUE(k.reconstruct(want) == row({-1.0, 1.0, 1.0, -1.0}));
}

TEST_F(VDimRedKMeansTest, ThePrunedSearchAgreesWithTheExhaustiveOne)
{
    const VArray centres = VArray::randn_array(6, 40, 1) * 3.0;
    VDimRedKMeans k;
    k.set_cluster_centers(centres);
    const VArray data = VArray::randn_array(6, 3000, 1) * 3.0;
    EXPECT_TRUE(k.inq_cluster_indices_accelerated(data) == k.inq_cluster_indices(data));
    EXPECT_EQ(k.inq_no_clusters(), 40);
    EXPECT_EQ(k.inq_max_iterations(), 0);
}

// Columns a hair's breadth off the midpoint of two centres, closer to either
// by far less than single precision resolves: the search must still find
// the nearer in double precision, as the exhaustive search does.
TEST_F(VDimRedKMeansTest, NearTiesGoToTheNearerCentreInDoublePrecision)
{
    const int d = 17, k = 40, n = 4000;
    const VArray centres = VArray::randn_array(d, k, 1) * 3.0;
    VDimRedKMeans model;
    model.set_cluster_centers(centres);
    cv::RNG rng(11);
    VArray data(d, n);
    for (int i = 0; i < n; ++i) {
        const int a = rng.uniform(0, k);
        const int b = (a + 1 + rng.uniform(0, k - 1)) % k;
        for (int r = 0; r < d; ++r)
            data.set(r, i, 0.5 * (centres.inq(r, a) + centres.inq(r, b)) + rng.gaussian(1e-9));
    }
    const VArray want = model.inq_cluster_indices(data);
    EXPECT_TRUE(model.inq_cluster_indices_accelerated(data) == want);
    // Both centres of a pair win somewhere, so the fixture is not one-sided.
    std::set<int> winners;
    for (int i = 0; i < n; ++i)
        winners.insert(int(want.inq(i)));
    EXPECT_GT(winners.size(), size_t(k / 2));
}

TEST_F(VDimRedKMeansTest, AnUntrainedModelProjectsToMinusOne)
{
    VDimRedKMeans k;
    ReportCapture reports;
    const VArray indices = k.project(VArray::rand_array(3, 5, 1));
    EXPECT_TRUE(indices == VArray::ones_array(1, 5, 1) * -1.0);
    EXPECT_EQ(reports.single(), "VDimRedKMeans::inq_cluster_indices_accelerated: cluster centers are empty. "
                                "K-means should be trained before used. \n");
    reports.reset();
    EXPECT_TRUE(k.inq_cluster_center(0).inq_is_empty());
    EXPECT_EQ(reports.single(), "VDimRedKMeans::inq_cluster_center -- index is out of range\n");
}

TEST_F(VDimRedKMeansTest, EmptiedClustersAreReseededWithAnExample)
{
    const VArray data = row({0.0, 0.1, 0.2, 10.0});
    VDimRedKMeans k;
    k.set_cluster_centers(row({0.0, 100.0}));
    // Every example goes to centre 0; centre 1 is emptied.
    k.update_cluster_centers(VArray(1, 4), data);
    EXPECT_DOUBLE_EQ(k.inq_cluster_center(0).inq(0), 2.575);
    const double reseeded = k.inq_cluster_center(1).inq(0);
    EXPECT_TRUE(reseeded == 0.0 || reseeded == 0.1 || reseeded == 0.2 || reseeded == 10.0) << reseeded;
    // The cost: squared distances to the named centres.
    k.set_cluster_centers(row({0.0, 10.0}));
    EXPECT_NEAR(k.inq_cost(data, row({0, 0, 0, 1})), 0.05, 1e-12);
}

TEST_F(VDimRedKMeansTest, TheMaskedFormIgnoresMissingEntries)
{
    // Two groups in two dimensions; the missing entries hold wild values
    // that would pull any centre that read them.
    VArray data(2, 8);
    VArray mask(2, 8);
    const double xs[] = {0, 0.2, 0.4, 0.6, 10, 10.2, 10.4, 10.6};
    for (int i = 0; i < 8; ++i) {
        data.set(0, i, xs[i]);
        data.set(1, i, -xs[i]);
    }
    data.set(1, 1, 1e6);
    mask.set(1, 1, 1.0);
    data.set(0, 6, -1e6);
    mask.set(0, 6, 1.0);
    VDimRedKMeans k(data, mask, 2, 50);
    VArray c = k.inq_cluster_centers();
    ASSERT_EQ(c.inq_no_cols(), 2);
    if (c.inq(0, 0) > c.inq(0, 1))
        c = c.inq_flip_x();
    EXPECT_NEAR(c.inq(0, 0), 0.3, 1e-12);                // all four present
    EXPECT_NEAR(c.inq(1, 0), -(0 + 0.4 + 0.6) / 3, 1e-12);  // example 1 missing
    EXPECT_NEAR(c.inq(0, 1), (10 + 10.2 + 10.6) / 3, 1e-12);
    EXPECT_NEAR(c.inq(1, 1), -10.3, 1e-12);
    // Assignment skips the missing entries.
    const VArray indices = k.inq_cluster_indices(data, mask);
    EXPECT_EQ(indices.inq(1), indices.inq(0));
    EXPECT_EQ(indices.inq(6), indices.inq(7));
    EXPECT_NE(indices.inq(0), indices.inq(7));
}

TEST_F(VDimRedKMeansTest, AssignmentUpdateAndTrainingMatchThePlainFormBitForBit)
{
    // Column and centre counts that fill whole groups and leave remainders,
    // one shaped like the aligned shapes of the clustering (136 x n into 8),
    // one whose assignment is large enough to run on the workers (trained
    // elsewhere, the plain training would take long), and data on a coarse
    // grid, which gives exact ties.
    struct Case {
        int d, n, k;
        bool grid, train;
    };
    const Case cases[] = {{136, 1003, 8, false, true}, {17, 2001, 11, false, true}, {5, 7, 3, false, true},
                          {3, 3, 2, false, true},      {4, 402, 9, true, true},     {2, 33, 16, true, true},
                          {64, 8195, 64, false, false}};
    const auto check = [&](const Case& t) {
        SCOPED_TRACE(testing::Message() << t.d << " x " << t.n << " into " << t.k);
        VArray data = VArray::randn_array(t.d, t.n, 1) * 3.0;
        if (t.grid)
            for (int i = 0; i < data.inq_count(); ++i)
                data.set(i, std::round(data.inq(i)));
        VArray mask(t.d, t.n);
        for (int i = 0; i < mask.inq_count(); i += 3)
            mask.set(i, 1.0);

        VDimRedKMeans k;
        k.set_cluster_centers(data.inq_cols(0, t.k - 1) + 0.25);
        const VArray centres = k.inq_cluster_centers();
        const VArray indices = k.inq_cluster_indices(data);
        EXPECT_TRUE(same_bits(indices, plain_indices(centres, data, nullptr)));
        EXPECT_TRUE(same_bits(k.inq_cluster_indices(data, mask), plain_indices(centres, data, &mask)));

        VRandSeed(3u);
        k.update_cluster_centers(indices, data);
        VRandSeed(3u);
        EXPECT_TRUE(same_bits(k.inq_cluster_centers(), plain_update(centres, indices, data)));

        // A whole training from the same start.
        if (t.k >= t.n || !t.train)
            return;
        VDimRedKMeans trained;
        trained.set_no_clusters(t.k);
        trained.set_max_iterations(30);
        VRandSeed(8u);
        ASSERT_EQ(trained.train(data), 1.0);
        VDimRedKMeans start;
        start.set_no_clusters(t.k);
        VRandSeed(8u);
        ASSERT_TRUE(start.initialise(data));
        VArray c = start.inq_cluster_centers();
        VArray previous = VArray::zeros_array(1, t.n, 1);
        for (int it = 0; it < 30; ++it) {
            const VArray last = plain_indices(c, data, nullptr);
            c = plain_update(c, last, data);
            if (last == previous)
                break;
            previous = last;
        }
        EXPECT_TRUE(same_bits(trained.inq_cluster_centers(), c));
    };
    // On the workers, and on the calling thread alone, as inside another
    // parallel loop.
    for (const Case& t : cases)
        check(t);
#pragma omp parallel num_threads(2)
#pragma omp master
    for (const Case& t : cases)
        check(t);
}

TEST_F(VDimRedKMeansTest, TheSideFileHoldsTheCentresWithSizesKD111)
{
    const VArray centres = VArray::rand_array(3, 4, 1);
    VDimRedKMeans k;
    k.set_cluster_centers(centres);
    VXmlDoc doc;
    const VXmlNode config = k.write_config_to_xml(&doc);
    doc.add_root(k.write_trained_component_to_xml(&doc, VString(path("dict.xml"))));
    ASSERT_TRUE(doc.save(VString(path("dict.xml"))));
    const QByteArray bytes = bytes_of(path("dict_kmeans.bin"));
    ASSERT_EQ(bytes.size(), 24 + 12 * 8);
    const int32_t header[6] = {5, 4, 3, 1, 1, 1};
    EXPECT_EQ(bytes.left(24), QByteArray(reinterpret_cast<const char*>(header), 24));
    EXPECT_TRUE(saved_bytes(config).contains("<VDimRedKMeans no_clusters=\"4\" max_iterations=\"0\""));

    VXmlDoc loaded{VString(path("dict.xml"))};
    std::unique_ptr<VPipelineComponentBase> back =
        VPipelineComponentBase::read_trained_component_from_xml(loaded.inq_root(), true);
    auto* kb = dynamic_cast<VDimRedKMeans*>(back.get());
    ASSERT_NE(kb, nullptr);
    EXPECT_TRUE(kb->inq_cluster_centers() == centres);
    EXPECT_EQ(kb->inq_no_clusters(), 4);

    VDimRedKMeans none;
    EXPECT_FALSE(none.read_params_from_xml(VXmlNode(VString("VDimRedKMeansParams"))));
}
