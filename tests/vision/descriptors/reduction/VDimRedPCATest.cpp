// VDimRedPCA: training against OpenCV's principal component analysis, the
// switched-off and short-of-examples cases, and the side file; the side
// files of both linear reductions read whole or not at all.
#include "vision/descriptors/reduction/VDimRedLDA.h"
#include "vision/descriptors/reduction/VDimRedPCA.h"

#include "vision/framework/xml/VXmlDoc.h"

#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <QFileInfo>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <utility>

using namespace TavikVisionLib;

namespace {

// Trains the linear reductions on seeded matrices that hold one example per column, then checks
// them through their numbers, their sizes and reports, and their binary side files. An active
// model needs its output dimensions set before train, and project and reconstruct then use the
// mean and basis that train stored. The helpers build data that single precision holds exactly and
// copy it to cv::Mat, so that both implementations work on the same numbers. The fixture supplies
// temporary paths, so files written by a test can be read back, cut short or removed without
// touching other tests.
class VDimRedPCATest : public XmlTestFiles {};

// Values in steps of 1/1024, so the single-precision analysis sees them
// exactly as given.
VArray float_exact_data(int d, int n, unsigned seed)
{
    VArray a = array_making::random_cube(d, n, 1, seed, -4.0, 4.0);
    // Rounding 1.2345 this way gives 1264 / 1024 = 1.234375, which a float holds without loss.
    // Without it, the conversion to float for OpenCV would change the data and the exact
    // comparisons of mean and basis would lose their meaning.
    for (int i = 0; i < a.inq_count(); ++i)
        a.set(i, std::round(a.inq(i) * 1024.0) / 1024.0);
    // A few strong directions, so the leading components are well apart.
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < d; ++r)
            a.add(r, c, (r % 5 + 1) * std::round(a.inq(0, c) * 64.0) / 64.0);
    // The pass for r = 0 has already raised a(0, c), so later rows add multiples of the raised
    // value: a start of 1.5 becomes 3, and row 4 then gains 5 * 3 = 15. Magnitudes stay within 4 +
    // 5 * 8 = 44, and multiples of 1/1024 of that size still fit in the 24 significant bits of a
    // float.
    return a;
}

cv::Mat to_mat64(const VArray& a)
{
    // Rows stay rows, so examples remain columns. The matrix type must stay CV_64F because the
    // element access below uses at<double>.
    cv::Mat m(a.inq_no_rows(), a.inq_no_cols(), CV_64F);
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c)
            m.at<double>(r, c) = a.inq(r, c);
    return m;
}

double max_difference(const VArray& a, const cv::Mat& m)
{
    // A shape mismatch returns a huge value instead of reading out of range, so a caller's
    // tolerance check fails on it.
    if (a.inq_no_rows() != m.rows || a.inq_no_cols() != m.cols)
        return 1e300;
    double worst = 0.0;
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c)
            worst = std::max(worst, std::abs(a.inq(r, c) - m.at<double>(r, c)));
    return worst;
}

}  // namespace

TEST_F(VDimRedPCATest, TrainingMatchesOpenCVAndProjectsAndReconstructsAsItDoes)
{
    const VArray data = float_exact_data(20, 500, 3);
    VDimRedPCA pca;
    pca.set_output_dimensions(5);
    const double error = pca.train(data);
    EXPECT_EQ(pca.inq_input_dimensions(), 20);

    // OpenCV on the same single-precision data, then its mappings in double
    // precision with the same mean and directions.
    const cv::PCA reference(data.to_cv_mat_float(), cv::Mat(), cv::PCA::DATA_AS_COL, 5);
    // The peer gets its mean and eigenvectors by hand, which is what project and backProject work
    // with. Widening float to double is exact, so differences beyond rounding come from the
    // mapping and not from precision.
    cv::PCA peer;
    reference.mean.convertTo(peer.mean, CV_64F);
    reference.eigenvectors.convertTo(peer.eigenvectors, CV_64F);
    ASSERT_EQ(pca.inq_basis().inq_no_cols(), 5);
    // Zero tolerance is deliberate: the stored mean must be the single-precision result widened to
    // double, not a mean computed again in double precision.
    EXPECT_EQ(max_difference(pca.inq_mean(), peer.mean), 0.0);
    for (int j = 0; j < 5; ++j) {
        SCOPED_TRACE(j);
        // A principal direction is determined only up to its sign, so the first elements decide
        // whether to compare with the direction or its negative. Basis vectors are columns here
        // but rows in OpenCV, hence the swapped indices.
        const double sign = pca.inq_basis().inq(0, j) * peer.eigenvectors.at<double>(j, 0) < 0.0 ? -1.0 : 1.0;
        for (int r = 0; r < 20; ++r)
            EXPECT_EQ(pca.inq_basis().inq(r, j), sign * peer.eigenvectors.at<double>(j, r));
    }
    // Directions as OpenCV gives them, signs and all: the mappings agree.
    const cv::Mat x = to_mat64(data);
    const cv::Mat projected = peer.project(x);
    const VArray ours = pca.project(data);
    for (int j = 0; j < 5; ++j) {
        // Negating a direction negates its whole row of projections, so the same sign applies to
        // the 500 values of that row.
        const double sign = pca.inq_basis().inq(0, j) * peer.eigenvectors.at<double>(j, 0) < 0.0 ? -1.0 : 1.0;
        for (int c = 0; c < 500; ++c)
            ASSERT_NEAR(ours.inq(j, c), sign * projected.at<double>(j, c), 1e-9) << j << " " << c;
    }
    const VArray back = pca.reconstruct(ours);
    // No sign correction is needed here: a negated direction meets its negated projection, and
    // (-1) * (-1) = 1 leaves the reconstruction unchanged.
    EXPECT_LT(max_difference(back, peer.backProject(projected)), 1e-9);

    double expected_error = 0.0;
    for (int i = 0; i < data.inq_count(); ++i)
        expected_error += (back.inq(i) - data.inq(i)) * (back.inq(i) - data.inq(i));
    // The value returned by train is the summed squared reconstruction error over the whole
    // matrix, neither a mean nor a root. The tolerance scales with it because the sum runs over 20
    // * 500 = 10000 terms.
    EXPECT_NEAR(error, expected_error, 1e-9 * expected_error);
    EXPECT_GT(error, 0.0);
}

TEST_F(VDimRedPCATest, NoOutputDimensionsSwitchesTheReductionOff)
{
    // No output dimensions are set on this model, so train returns 0 without learning or
    // reporting, and both mappings hand the data back as they came.
    const VArray data = float_exact_data(6, 30, 4);
    VDimRedPCA pca;
    ReportCapture reports;
    EXPECT_EQ(pca.train(data), 0.0);
    EXPECT_TRUE(pca.inq_mean().inq_is_empty());
    EXPECT_TRUE(pca.inq_basis().inq_is_empty());
    EXPECT_EQ(pca.inq_input_dimensions(), 0);
    EXPECT_TRUE(pca.project(data) == data);
    EXPECT_TRUE(pca.reconstruct(data) == data);
    EXPECT_TRUE(pca.read_params_from_xml(VXmlNode(VString("dim_red_params"))));  // reads nothing
    EXPECT_TRUE(reports.none());
    // The parameter element is still written for a switched-off model, but the side file that
    // would belong to p.xml must not appear.
    EXPECT_TRUE(saved_bytes(pca.write_params_to_xml(nullptr, VString(path("p.xml")))).contains("<VDimRedPCAParams"));
    EXPECT_FALSE(QFileInfo::exists(path("p_dr.bin")));
}

TEST_F(VDimRedPCATest, MoreDirectionsThanExamplesKeepAsManyAsThereAre)
{
    // Six examples can give at most six directions, so the request for 10 is cut to min(10, 20, 6)
    // = 6 in the basis and in the projected rows. The requested count itself stays 10.
    const VArray data = float_exact_data(20, 6, 5);
    VDimRedPCA pca;
    pca.set_output_dimensions(10);
    pca.train(data);
    EXPECT_EQ(pca.inq_basis().inq_no_rows(), 20);
    EXPECT_EQ(pca.inq_basis().inq_no_cols(), 6);
    EXPECT_EQ(pca.inq_output_dimensions(), 10);
    EXPECT_EQ(pca.project(data).inq_no_rows(), 6);

    // The side file keeps the requested count.
    pca.write_params_to_xml(nullptr, VString(path("few.xml")));
    const QByteArray bytes = bytes_of(path("few_dr.bin"));
    // This must stop the test on a short file, since the copy below reads eight bytes without a
    // check of its own.
    ASSERT_GE(bytes.size(), 8);
    int32_t dims[2];
    std::memcpy(dims, bytes.constData(), 8);
    EXPECT_EQ(dims[0], 20);
    EXPECT_EQ(dims[1], 10);
}

TEST_F(VDimRedPCATest, TheSideFileRoundTripsByteForByte)
{
    const VArray data = float_exact_data(7, 40, 6);
    VDimRedPCA pca;
    pca.set_output_dimensions(3);
    pca.train(data);
    VXmlDoc doc;
    // The path passed here decides the name and folder of the side file. The document is saved
    // under the same path so that loading it finds model_dr.bin next to it.
    doc.add_root(pca.write_trained_component_to_xml(&doc, VString(path("model.xml"))));
    ASSERT_TRUE(doc.save(VString(path("model.xml"))));
    const QByteArray first = bytes_of(path("model_dr.bin"));
    // Two dimensions, then the 7 x 1 mean and the 7 x 3 basis, each as the
    // count 5, five sizes (columns first) and the values.
    ASSERT_EQ(first.size(), 8 + (24 + 7 * 8) + (24 + 21 * 8));
    // The first two values are the input and output dimensions. The rest is the header of the 7 x
    // 1 mean: five sizes, with 1 column before 7 rows. That makes 8 + 24 = 32 bytes, so the first
    // mean value starts at byte 32.
    const int32_t header[8] = {7, 3, 5, 1, 7, 1, 1, 1};
    EXPECT_EQ(first.left(32), QByteArray(reinterpret_cast<const char*>(header), 32));
    double first_mean = 0.0;
    std::memcpy(&first_mean, first.constData() + 32, 8);
    EXPECT_EQ(first_mean, pca.inq_mean().inq(0));

    VXmlDoc loaded{VString(path("model.xml"))};
    std::unique_ptr<VPipelineComponentBase> back =
        VPipelineComponentBase::read_trained_component_from_xml(loaded.inq_root(), true);
    auto* pb = dynamic_cast<VDimRedPCA*>(back.get());
    ASSERT_NE(pb, nullptr);
    EXPECT_TRUE(pb->inq_mean() == pca.inq_mean());
    EXPECT_TRUE(pb->inq_basis() == pca.inq_basis());
    EXPECT_TRUE(pb->project(data) == pca.project(data));
    pb->write_params_to_xml(nullptr, VString(path("again.xml")));
    EXPECT_EQ(bytes_of(path("again_dr.bin")), first);

    // A parameter file without the ".xml" ending gets the ending appended.
    pca.write_params_to_xml(nullptr, VString(path("plain")));
    EXPECT_EQ(bytes_of(path("plain_dr.bin")), first);
}

TEST_F(VDimRedPCATest, LinearReductionsReadTheirSideFileWholeOrNotAtAll)
{
    const VArray data = float_exact_data(5, 60, 7);
    VArray ids(1, 60);
    // The labels cycle through 0, 1 and 2, giving 20 examples in each of three classes, in the
    // same order as the data columns.
    for (int i = 0; i < 60; ++i)
        ids.set(i, double(i % 3));
    VDimRedPCA pca;
    pca.set_output_dimensions(2);
    pca.train(data);
    VDimRedLDA lda(20);
    lda.train(data, ids);
    ASSERT_FALSE(lda.inq_basis().inq_is_empty());
    // Parameter elements read from their files, so the side files resolve
    // against the temporary folder.
    for (const auto& [model, name] : {std::pair<VDimRedBase*, const char*>{&pca, "pca.xml"}, {&lda, "lda.xml"}}) {
        VXmlDoc doc;
        doc.add_root(model->write_params_to_xml(&doc, VString(path(name))));
        ASSERT_TRUE(doc.save(VString(path(name))));
    }
    VXmlDoc pca_doc{VString(path("pca.xml"))}, lda_doc{VString(path("lda.xml"))};
    const VXmlNode pca_params = pca_doc.inq_root();
    const VXmlNode lda_params = lda_doc.inq_root();
    // Whole files read back.
    EXPECT_TRUE(pca.read_params_from_xml(pca_params));
    EXPECT_TRUE(lda.read_params_from_xml(lda_params));
    const QByteArray pca_bytes = bytes_of(path("pca_dr.bin"));
    const QByteArray lda_bytes = bytes_of(path("lda_dr_lda.bin"));

    struct Case {
        const char* name;
        VDimRedBase* model;
        const VXmlNode* params;
        QString side;
        QByteArray bytes;  // written over the side file; empty: removed
    };
    // For 5 inputs and 2 outputs the PCA file has 8 + (24 + 40) + (24 + 80) = 176 bytes. Dropping
    // 8 loses exactly the last basis value, while dropping 3 from the LDA file cuts through the
    // middle of one.
    const Case cases[] = {
        {"pca missing", &pca, &pca_params, path("pca_dr.bin"), QByteArray()},
        {"pca cut in the basis", &pca, &pca_params, path("pca_dr.bin"), pca_bytes.left(pca_bytes.size() - 8)},
        {"pca cut after the dimensions", &pca, &pca_params, path("pca_dr.bin"), pca_bytes.left(8)},
        {"lda missing", &lda, &lda_params, path("lda_dr_lda.bin"), QByteArray()},
        {"lda cut in the basis", &lda, &lda_params, path("lda_dr_lda.bin"), lda_bytes.left(lda_bytes.size() - 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(c.side);
        if (!c.bytes.isEmpty())
            put_bytes(c.side, c.bytes);
        // The state is taken after the file is damaged but before the read, so the comparison
        // shows whether a failed read replaced part of the model.
        const VArray before = c.model->project(data);
        const int in = c.model->inq_input_dimensions(), out = c.model->inq_output_dimensions();
        ReportCapture reports;
        EXPECT_FALSE(c.model->read_params_from_xml(*c.params));
        EXPECT_TRUE(c.model->project(data) == before);
        EXPECT_EQ(c.model->inq_input_dimensions(), in);
        EXPECT_EQ(c.model->inq_output_dimensions(), out);
    }

    // No side file named at all.
    for (VDimRedBase* model : {static_cast<VDimRedBase*>(&pca), static_cast<VDimRedBase*>(&lda)}) {
        ReportCapture reports;
        EXPECT_FALSE(model->read_params_from_xml(VXmlNode(VString("dim_red_params"))));
        EXPECT_EQ(reports.single(), "VDimRedPCA::write_params_to_xml - Cannot read binary filename");
    }
}

TEST_F(VDimRedPCATest, DataOfAnotherSizeOrAnUntrainedModelIsRefused)
{
    const VArray data = float_exact_data(6, 30, 8);
    VDimRedPCA untrained;
    // Setting the output dimensions matters: without them the model would count as switched off
    // and pass the data through instead of refusing them.
    untrained.set_output_dimensions(2);
    VDimRedPCA trained;
    trained.set_output_dimensions(2);
    trained.train(data);
    struct Case {
        const char* name;
        const VDimRedPCA* pca;
        VArray input;
        bool reconstruct;
        const char* report;
    };
    // The trained model takes 6 rows into project and 2 into reconstruct, so inputs of 5 and 3
    // rows miss by one. The column count is 30 throughout and is not what gets refused.
    const Case cases[] = {
        {"untrained", &untrained, data, false, "VDimRedPCA::project -- the data do not match the trained model\n"},
        {"other rows", &trained, VArray(5, 30), false,
         "VDimRedPCA::project -- the data do not match the trained model\n"},
        {"other projection rows", &trained, VArray(3, 30), true,
         "VDimRedPCA::reconstruct -- the projection does not match the trained model\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportCapture reports;
        EXPECT_TRUE((c.reconstruct ? c.pca->reconstruct(c.input) : c.pca->project(c.input)).inq_is_empty());
        EXPECT_EQ(reports.single(), c.report);
    }
}
