/*
 * Tests the labelling of superpixels by a Markov random field. A segmentation and its image give a
 * symmetric matrix of pairwise weights, which is combined with a matrix of costs, one row per
 * label and one column per superpixel, to pick a label for each superpixel. Small cases are
 * checked against values worked out by hand, and a photo case against the cost of ignoring the
 * neighbours. The helpers compute that cost independently of the class under test.
 */
#include "vision/segmentation/VMrfSuperpixels.h"

#include "vision/core/array/VArrayInt.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/segmentation/VSegmentation.h"
#include "vision/segmentation/superpixels/VSegmentSLIC.h"

#include "tests/support/SourceFolder.h"
#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>

#include <cmath>
#include <random>

using namespace TavikVisionLib;
using array_making::matrix;

namespace {

// Sets all three weights explicitly, because the expected pairwise values below are computed from
// exactly these numbers.
VMrfSuperpixels loaded()
{
    VMrfSuperpixels mrf;
    mrf.weight_potts = 0.01;
    mrf.weight_contrast = 0.1;
    mrf.weight_beta = 0.0025;
    return mrf;
}

// Three vertical bands of two columns, 0 | 1 | 2, each of one colour.
VSegmentation bands()
{
    // Integer division sends columns 0 and 1 to id 0, 2 and 3 to id 1, and 4 and 5 to id 2.
    VArrayInt map(4, 6);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 6; ++c)
            map.set(r, c, c / 2);
    return VSegmentation(map);
}

// The default size matches bands(). In the seven-column image used for the size check, column 6
// would give index 3, so the index is held at 2 to stay inside the colour table.
VArray band_image(const double colours[3][3], int rows = 4, int cols = 6)
{
    VArray image(rows, cols, 3);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            for (int l = 0; l < 3; ++l)
                image.set(r, c, l, colours[std::min(c / 2, 2)][l]);
    return image;
}

// The cost of a labelling (1 x n) under k x n unary costs and the pairwise
// term, each touching pair counted once.
double energy(const VArray& labels, const VArray& unary, const VArray& pairwise)
{
    // Labels are stored as doubles and cast to int to pick the cost row. Starting j at i + 1
    // visits each pair once, where a full double loop over the symmetric matrix would charge it
    // twice.
    const int n = unary.inq_no_cols();
    double e = 0.0;
    for (int i = 0; i < n; ++i) {
        e += unary.inq(int(labels.inq(i)), i);
        for (int j = i + 1; j < n; ++j)
            if (labels.inq(i) != labels.inq(j))
                e += pairwise.inq(i, j);
    }
    return e;
}

// Picks the cheapest row for each column on its own, which is the best labelling when the pairwise
// weights are all zero. The strict comparison gives ties to the lowest label.
VArray cheapest_labels(const VArray& unary)
{
    VArray labels(1, unary.inq_no_cols());
    for (int i = 0; i < unary.inq_no_cols(); ++i) {
        int best = 0;
        for (int s = 1; s < unary.inq_no_rows(); ++s)
            if (unary.inq(s, i) < unary.inq(best, i))
                best = s;
        labels.set(i, best);
    }
    return labels;
}

}  // namespace

TEST(VMrfSuperpixelsTest, PairwiseWeightsFollowTheMeanColoursOfTouchingSuperpixels)
{
    const double colours[3][3] = {{100, 50, 10}, {100, 50, 10}, {100, 50, 30}};
    const VArray w = loaded().compute_pairwise_term(band_image(colours), bands());
    ASSERT_EQ(w.inq_no_rows(), 3);
    ASSERT_EQ(w.inq_no_cols(), 3);
    // Equal mean colours give the full weight, 0.01 + 0.1 * exp(0) = 0.11.
    EXPECT_NEAR(w.inq(0, 1), 0.11, 1e-12);
    // The colours differ by 20 in one layer, so the squared distance is 400 and 400 * 0.0025 = 1
    // is the exponent.
    EXPECT_NEAR(w.inq(1, 2), 0.01 + 0.1 * std::exp(-1.0), 1e-12);
    // Bands 0 and 2 do not touch, so they get no weight at all, not even the constant 0.01.
    EXPECT_EQ(w.inq(0, 2), 0.0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(w.inq(i, i), 0.0);
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(w.inq(i, j), w.inq(j, i));
    }

    ReportCapture capture;
    // One extra column is enough for a refusal, which returns an empty array.
    EXPECT_EQ(loaded().compute_pairwise_term(band_image(colours, 4, 7), bands()).inq_count(), 0);
    EXPECT_EQ(capture.single().toStdString(),
              "VMrfSuperpixels::compute_pairwise_term -- input image should have the same dimensions as the "
              "superpixel input map");
}

// Separates a valid edge case from refusals. With a single label there is nothing to choose, so
// the result is a full row of zeros and no report; inconsistent input gives an empty array and one
// report.
TEST(VMrfSuperpixelsTest, RefusalsAndTheSingleLabelGiveTheirResults)
{
    const VMrfSuperpixels mrf = loaded();
    const VArray pairwise = matrix(3, 3, {0, 1, 0, 1, 0, 1, 0, 1, 0});
    {
        ReportCapture capture;
        const VArray labels = mrf.label_by_costs(matrix(1, 3, {4, 5, 6}), pairwise);
        EXPECT_TRUE(capture.texts().isEmpty());
        ASSERT_EQ(labels.inq_no_rows(), 1);
        ASSERT_EQ(labels.inq_no_cols(), 3);
        EXPECT_EQ(labels.inq_sum_all(), 0.0);
    }
    const double colours[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    {
        const VArray labels = mrf.label_superpixels(matrix(1, 3, {0.2, 0.3, 0.4}), band_image(colours), bands());
        ASSERT_EQ(labels.inq_no_cols(), 3);
        EXPECT_EQ(labels.inq_sum_all(), 0.0);
    }
    struct Case {
        const char* name;
        VArray unary, pairwise;
        const char* report;
    };
    // These cases call label_by_costs, yet the reports carry the name label_superpixels. With no
    // label at all the two empty arrays agree in size, but the input is still refused.
    const Case cases[] = {
        {"negative entry", matrix(2, 3, {0, 1, 0, 1, 0, 1}), matrix(3, 3, {0, 1, 0, 1, 0, -0.5, 0, -0.5, 0}),
         "VMrfSuperpixels::label_superpixels -- all elements in superpixel_pairwise should be non-negative"},
        {"wrong size", matrix(2, 3, {0, 1, 0, 1, 0, 1}), matrix(2, 2, {0, 1, 1, 0}),
         "VMrfSuperpixels::label_superpixels -- input unary and pairwise term should have consistent dimensions\n"},
        {"no label", VArray(), VArray(),
         "VMrfSuperpixels::label_superpixels -- input unary and pairwise term should have consistent dimensions\n"},
    };
    for (const Case& c : cases) {
        ReportCapture capture;
        EXPECT_EQ(mrf.label_by_costs(c.unary, c.pairwise).inq_count(), 0) << c.name;
        EXPECT_EQ(capture.single().toStdString(), c.report) << c.name;
    }
    ReportCapture capture;
    // Two columns of scores meet a segmentation with three superpixels.
    EXPECT_EQ(mrf.label_superpixels(matrix(2, 2, {0, 1, 1, 0}), band_image(colours), bands()).inq_count(), 0);
    EXPECT_EQ(capture.single().toStdString(),
              "VMrfSuperpixels::label_superpixels -- superpixel_probabilities should have one column per superpixel");
}

TEST(VMrfSuperpixelsTest, StrongNeighboursAgreeAndZeroWeightsGiveTheCheapestLabels)
{
    // A chain of four: the middle two lean weakly toward label 1.
    const VArray unary = matrix(2, 4, {0, 0.6, 0.6, 0,  //
                                       1, 0.4, 0.4, 1});
    const VArray strong = matrix(4, 4, {0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0});
    // All zeros cost 0.6 + 0.6 = 1.2. The cheapest single choices 0, 1, 1, 0 cost 0.4 + 0.4 plus 1
    // for each of the two label changes, 2.8 in all, so the neighbours pull the middle two over to
    // label 0.
    const VArray labels = loaded().label_by_costs(unary, strong);
    ASSERT_EQ(labels.inq_count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(labels.inq(i), 0.0) << i;
    // With no pairwise cost each superpixel decides alone, and the middle two go back to label 1.
    const VArray free = loaded().label_by_costs(unary, VArray::zeros_array(4, 4, 1));
    ASSERT_EQ(free.inq_count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(free.inq(i), cheapest_labels(unary).inq(i)) << i;
}

// Checks a bound instead of exact labels: whatever the solver returns must not cost more than
// choosing each label without regard to the neighbours.
TEST(VMrfSuperpixelsTest, RealPhotoLabellingNeverCostsMoreThanTheCheapestLabels)
{
    const QString path = inq_source_path("/tests/data/photos/leuvenA.jpg");
    ASSERT_TRUE(QFileInfo::exists(path));
    // Ignoring the aspect ratio gives exactly 1000 x 750 pixels whatever the size of the photo.
    const QImage photo = QImage(path).scaled(1000, 750, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const VArray image(photo);
    VSegmentSLIC slic;
    slic.no_superpixels = 350;
    slic.no_iterations = 1;
    const VSegmentation segmentation = slic.segment_image(image);
    const int n = segmentation.inq_no_segments();
    // One pass keeps about the number of cells asked.
    ASSERT_GT(n, 250);
    const VMrfSuperpixels mrf = loaded();
    const VArray pairwise = mrf.compute_pairwise_term(image, segmentation);
    ASSERT_EQ(pairwise.inq_no_cols(), n);
    // The fixed seed makes runs repeatable, but the distribution may produce other numbers with
    // another standard library, so the check must hold for any draw.
    std::mt19937 gen(204);
    std::uniform_real_distribution<double> score(0.0, 1.0);
    for (int k : {2, 8, 13}) {
        // Costs 1 - score, as the multi-class segmentation hands them over.
        VArray unary(k, n);
        for (int i = 0; i < k * n; ++i)
            unary.set(i, 1.0 - score(gen));
        const VArray labels = mrf.label_by_costs(unary, pairwise);
        ASSERT_EQ(labels.inq_count(), n) << k;
        // The small margin absorbs rounding in the two sums, which add different terms.
        EXPECT_LE(energy(labels, unary, pairwise), energy(cheapest_labels(unary), unary, pairwise) + 1e-9) << k;
    }
}

// Writes the weights to XML and reads them back into a new object. The values are compared
// exactly, so the written text must keep enough digits to restore each double.
TEST(VMrfSuperpixelsTest, ConfigurationWritesAndReadsTheThreeWeights)
{
    VXmlDoc doc;
    doc.add_root(loaded().write_config_to_xml(&doc));
    const VXmlNode node = doc.inq_root();
    EXPECT_EQ(node.inq_name().to_std_string(), "VMrfSuperpixels_config");
    VMrfSuperpixels read;
    EXPECT_TRUE(read.read_config_from_xml(node));
    EXPECT_EQ(read.weight_potts, 0.01);
    EXPECT_EQ(read.weight_contrast, 0.1);
    EXPECT_EQ(read.weight_beta, 0.0025);
    EXPECT_EQ(read.inq_component_name(), VString("VMrfSuperpixels"));
    EXPECT_EQ(read.inq_component_sub_type(), VString("VMrfSuperpixels"));

    VMrfSuperpixels partial;
    VXmlDoc empty_doc;
    // A node without any weights is still read successfully: the first two weights end up as 0 and
    // weight_beta as 0.0025, so a true result does not mean that the weights were present.
    EXPECT_TRUE(partial.read_config_from_xml(VXmlNode(&empty_doc, VString("VMrfSuperpixels_config"))));
    EXPECT_EQ(partial.weight_potts, 0.0);
    EXPECT_EQ(partial.weight_contrast, 0.0);
    EXPECT_EQ(partial.weight_beta, 0.0025);
}
