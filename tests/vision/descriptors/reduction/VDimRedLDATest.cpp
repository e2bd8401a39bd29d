// VDimRedLDA: the discriminant subspace against OpenCV's LDA, the principal
// component stage, the output dimensions, the forms of the identities and
// the configuration.
#include "vision/descriptors/reduction/VDimRedLDA.h"
#include "vision/descriptors/reduction/VDimRedPCA.h"

#include "vision/framework/xml/VXmlDoc.h"

#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/support/EigenReference.h"
#include "tests/vision/support/ReportCapture.h"

#include <Eigen/Dense>
#include <opencv2/core.hpp>

using namespace TavikVisionLib;

namespace {

// Trains VDimRedLDA on synthetic Gaussian identities and compares the directions it finds with
// OpenCV's LDA, with VDimRedPCA or with a second model. Directions from different methods may
// differ in sign, scale or rotation, so those comparisons measure the angle between spans; models
// expected to follow the same computation must agree exactly. Refused or failed trainings are
// recognised by a return of 0.0, an empty basis and the captured reports. The fixture adds the
// file helpers that the round trip through XML and its binary side file needs.
class VDimRedLDATest : public XmlTestFiles {};

// K Gaussian identities of per examples each in d dimensions, one example
// per column, identities 0 .. K-1 in a row; the identity means lie apart
// along a few directions and the spread differs per dimension.
VArray gaussian_identities(int d, int K, int per, unsigned seed, VArray& ids)
{
    // A fixed seed per call repeats the same data on each run, so the thresholds below meet the
    // same numbers.
    cv::RNG rng(seed);
    VArray centres(d, K);
    for (int k = 0; k < K; ++k)
        for (int r = 0; r < d; ++r)
            centres.set(r, k, rng.uniform(-3.0, 3.0));
    VArray data(d, K * per);
    ids = VArray(1, K * per);
    for (int i = 0; i < K * per; ++i) {
        // Identities alternate along the columns, so a short prefix still holds all of them: with
        // K = 2 the first five columns are 0, 1, 0, 1, 0.
        const int k = i % K;
        ids.set(i, double(k));
        for (int r = 0; r < d; ++r)
            data.set(r, i, centres.inq(r, k) + rng.gaussian(0.5 + 0.2 * r));
    }
    return data;
}

using Matrix = Eigen::MatrixXd;

using eigen_reference::to_eigen;

// The sine of the largest principal angle between the column spans.
double largest_angle_sine(const Matrix& a, const Matrix& b)
{
    // Multiplying by a thin identity keeps only the first a.cols() columns of Q, an orthonormal
    // basis of the span of a. The columns of a must be independent for that.
    const Matrix qa = Eigen::HouseholderQR<Matrix>(a).householderQ() * Matrix::Identity(a.rows(), a.cols());
    const Matrix qb = Eigen::HouseholderQR<Matrix>(b).householderQ() * Matrix::Identity(b.rows(), b.cols());
    // What is left of qb outside the span of a; its singular values are the sines of the angles.
    // The measure is one-sided: it is 0 when b lies inside a larger a, but 1 when b has more
    // dimensions than a.
    const Matrix residual = qb - qa * (qa.transpose() * qb);
    return eigen_reference::singular_values(residual)(0);
}

}  // namespace

TEST_F(VDimRedLDATest, TheDiscriminantSubspaceIsOpenCVs)
{
    VArray ids;
    const VArray data = gaussian_identities(10, 3, 150, 11, ids);
    for (const int no_dim_pca : {20, 6}) {  // the principal stage keeps every dimension, or not
        SCOPED_TRACE(no_dim_pca);
        VDimRedLDA lda(no_dim_pca);
        // Three identities allow at most K - 1 = 2 discriminant directions.
        lda.set_output_dimensions(2);
        const double error = lda.train(data, ids);
        EXPECT_GT(error, 0.0);
        ASSERT_EQ(lda.inq_basis().inq_no_rows(), 10);
        ASSERT_EQ(lda.inq_basis().inq_no_cols(), 2);
        EXPECT_EQ(lda.inq_output_dimensions(), 2);

        // OpenCV's LDA has no principal stage, so it is a fair reference only when that stage
        // drops nothing.
        if (no_dim_pca == 20) {
            // OpenCV takes one example per row, hence the transposed copy.
            cv::Mat rows(450, 10, CV_64F);
            std::vector<int> labels(450);
            for (int i = 0; i < 450; ++i) {
                labels[size_t(i)] = int(ids.inq(i));
                for (int r = 0; r < 10; ++r)
                    rows.at<double>(i, r) = data.inq(r, i);
            }
            const cv::LDA reference(rows, labels, 2);
            cv::Mat vectors;
            reference.eigenvectors().convertTo(vectors, CV_64F);
            Matrix theirs(10, 2);
            for (int r = 0; r < 10; ++r)
                for (int c = 0; c < 2; ++c)
                    theirs(r, c) = vectors.at<double>(r, c);
            EXPECT_LT(largest_angle_sine(to_eigen(lda.inq_basis()), theirs), 1e-6);
        } else {
            // Six principal dimensions of ten: the directions lie in their span.
            VDimRedPCA pca;
            pca.set_output_dimensions(6);
            pca.train(data.inq_subtract_from_columns(data.mean(1)));
            // The six-column span must come first: the two directions can lie inside it, never the
            // reverse.
            EXPECT_LT(largest_angle_sine(to_eigen(pca.inq_basis()), to_eigen(lda.inq_basis())), 1e-6);
        }
        // Projection: the directions applied to the centred columns.
        const VArray projected = lda.project(data);
        const Matrix expected =
            to_eigen(lda.inq_basis()).transpose() * to_eigen(data.inq_subtract_from_columns(lda.inq_mean()));
        EXPECT_LT((to_eigen(projected) - expected).cwiseAbs().maxCoeff(), 1e-9);
    }
}

TEST_F(VDimRedLDATest, ThePrincipalStageRunsOnlyWhenExamplesExceedItsDimensionsAndIdentities)
{
    // Three dimensions, two identities, a stage of two dimensions: it runs
    // once n - K - 1 exceeds 2, that is from six examples on.
    VArray ids;
    const VArray all = gaussian_identities(3, 2, 3, 12, ids);
    // With two identities, n = 5 gives 5 - 2 - 1 = 2, which does not exceed 2, and n = 6 gives 3,
    // which does.
    for (const int n : {5, 6}) {
        SCOPED_TRACE(n);
        const VArray data = all.inq_cols(0, n - 1), identities = ids.inq_cols(0, n - 1);
        // A stage of 100 dimensions is out of reach for six examples, so the second model shows
        // the result without the stage.
        VDimRedLDA staged(2), unstaged(100);
        staged.set_output_dimensions(1);
        unstaged.set_output_dimensions(1);
        staged.train(data, identities);
        unstaged.train(data, identities);
        VDimRedPCA pca;
        pca.set_output_dimensions(2);
        pca.train(data.inq_subtract_from_columns(data.mean(1)));
        const double off_stage = largest_angle_sine(to_eigen(pca.inq_basis()), to_eigen(staged.inq_basis()));
        if (n == 5) {
            // Without the stage both models do the same arithmetic, so the bases are equal and the
            // direction leaves the principal plane.
            EXPECT_TRUE(staged.inq_basis() == unstaged.inq_basis());
            EXPECT_GT(off_stage, 1e-3);
        } else {
            EXPECT_FALSE(staged.inq_basis() == unstaged.inq_basis());
            EXPECT_LT(off_stage, 1e-9);
        }
    }
}

TEST_F(VDimRedLDATest, OutputDimensionsAboveTheIdentitiesAreTruncated)
{
    VArray ids;
    const VArray data = gaussian_identities(6, 3, 40, 13, ids);
    struct Case {
        int asked, kept, columns;
        bool reported;
    };
    // With three identities, asking for 4 is cut to K - 1 = 2, yet asking for 3, equal to K, is
    // left alone. Zero stays 0 as a setting and yields one column for each of the six data
    // dimensions.
    const Case cases[] = {{4, 2, 2, true}, {3, 3, 3, false}, {2, 2, 2, false}, {0, 0, 6, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        VDimRedLDA lda(20);
        lda.set_output_dimensions(c.asked);
        ReportCapture reports;
        lda.train(data, ids);
        EXPECT_EQ(lda.inq_output_dimensions(), c.kept);
        EXPECT_EQ(lda.inq_basis().inq_no_cols(), c.columns);
        if (c.reported)
            EXPECT_EQ(reports.single(),
                      "VDimRedPLDA::the number of dimensions exceeds the number of identities -- truncating");
        else
            EXPECT_TRUE(reports.none()) << reports.single().toStdString();
    }
}

TEST_F(VDimRedLDATest, IdentitiesComeAsARowOrAColumnAndAreRequired)
{
    VArray ids;
    const VArray data = gaussian_identities(4, 2, 20, 14, ids);
    VDimRedLDA by_row(20), by_column(20);
    by_row.set_output_dimensions(1);
    by_column.set_output_dimensions(1);
    by_row.train(data, ids);
    by_column.train(data, ids.inq_transpose());
    // Two empty bases could also compare equal, so a real result is required first.
    ASSERT_FALSE(by_row.inq_basis().inq_is_empty());
    EXPECT_TRUE(by_row.inq_basis() == by_column.inq_basis());

    struct Case {
        const char* name;
        VArray identities;
        const char* report;
    };
    const char* const mismatch =
        "VDimRedLDA::train -- data matrix must be full and have same number of columns as identities\n";
    // The first case has 39 identities for 40 examples. The second has 2 * 20 = 40 entries, the
    // right count, and is refused for its shape.
    const Case cases[] = {
        {"too few", ids.inq_cols(0, 38), mismatch},
        {"a matrix", VArray(2, 20), mismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VDimRedLDA lda(20);
        ReportCapture reports;
        EXPECT_EQ(lda.train(data, c.identities), 0.0);
        EXPECT_EQ(reports.single(), c.report);
        EXPECT_TRUE(lda.inq_basis().inq_is_empty());
    }
    VDimRedLDA lda(20);
    ReportCapture reports;
    EXPECT_EQ(lda.train(data), 0.0);
    EXPECT_EQ(reports.single(), "VDimRedLDA::train -- must supply data identities to train\n");
}

TEST_F(VDimRedLDATest, TheConfigurationAndTheTrainedModelRoundTrip)
{
    VArray ids;
    const VArray data = gaussian_identities(5, 3, 30, 15, ids);
    VDimRedLDA lda(4);
    lda.set_output_dimensions(2);
    lda.train(data, ids);
    VXmlDoc doc;
    // The XML path also names the side file: lda.xml leads to lda_dr_lda.bin, the src checked
    // below.
    doc.add_root(lda.write_trained_component_to_xml(&doc, VString(path("lda.xml"))));
    ASSERT_TRUE(doc.save(VString(path("lda.xml"))));
    EXPECT_TRUE(bytes_of(path("lda.xml")).contains("<VDimRedLDA no_dim_pca=\"4\" output_dimensions=\"2\""));
    EXPECT_TRUE(bytes_of(path("lda.xml")).contains("<VDimRedLDA_params input_dimensions=\"5\" src=\"lda_dr_lda.bin\""));

    VXmlDoc loaded{VString(path("lda.xml"))};
    std::unique_ptr<VPipelineComponentBase> back =
        VPipelineComponentBase::read_trained_component_from_xml(loaded.inq_root(), true);
    // The model is read through the base class, so the cast shows that the file alone determined
    // the type.
    auto* lb = dynamic_cast<VDimRedLDA*>(back.get());
    ASSERT_NE(lb, nullptr);
    EXPECT_EQ(lb->inq_no_dim_pca(), 4);
    EXPECT_EQ(lb->inq_output_dimensions(), 2);
    EXPECT_EQ(lb->inq_input_dimensions(), 5);
    // Exact equality: the stored mean and basis must come back without any rounding.
    EXPECT_TRUE(lb->project(data) == lda.project(data));
    EXPECT_TRUE(lb->reconstruct(lb->project(data)) == lda.reconstruct(lda.project(data)));

    // Untrained: an empty element and no side file.
    VDimRedLDA untrained(20);
    EXPECT_TRUE(untrained.write_params_to_xml(nullptr, VString(path("none.xml"))).inq_name().inq_is_empty());
    EXPECT_FALSE(QFile::exists(path("none_dr_lda.bin")));
}

TEST_F(VDimRedLDATest, ScattersThatCannotBeInvertedOrFormedLeaveTheModelUntrained)
{
    VArray ids;
    const VArray good = gaussian_identities(2, 2, 10, 16, ids);
    VArray flat = good;  // the second dimension never varies: Sw is singular
    for (int c = 0; c < flat.inq_no_cols(); ++c)
        flat.set(1, c, 0.0);
    VArray negative_ids = ids;  // no groups can be formed
    negative_ids.set(3, -1.0);
    struct Case {
        const char* name;
        const VArray* data;
        const VArray* identities;
        QStringList reports;
    };
    // A singular scatter gives one report. A negative identity gives three in this order, since
    // both scatters are still attempted after the grouping fails.
    const Case cases[] = {
        {"singular", &flat, &ids, {"VDimRedLDA::train -- the within-identity scatter is singular\n"}},
        {"a negative identity", &good, &negative_ids,
         {"VArray::inq_ids_to_vector -- the identity indices do not match the data size\n",
          "VDimRedLDA::compute_within_individual_covariance -- no data present\n",
          "VDimRedLDA::compute_between_individual_covariance -- no data present\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VDimRedLDA lda(20);
        lda.set_output_dimensions(1);
        ReportCapture reports;
        EXPECT_EQ(lda.train(*c.data, *c.identities), 0.0);
        EXPECT_EQ(reports.texts(), c.reports);
        EXPECT_TRUE(lda.inq_basis().inq_is_empty());
        // A failed training sets no input dimensions, while the requested output dimension keeps
        // its value.
        EXPECT_EQ(lda.inq_input_dimensions(), 0);
        EXPECT_EQ(lda.inq_output_dimensions(), 1);
    }
}
