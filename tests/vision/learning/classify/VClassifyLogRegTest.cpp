// Logistic regression: weight files byte for byte, classification, and
// training against the optimum of the same objective found independently.
#include "vision/learning/classify/VClassifyLogReg.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/numerics/VRandom.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/EigenReference.h"
#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include <Eigen/Core>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

using namespace TavikVisionLib;
using namespace array_making;

namespace {

// Checks a logistic regression classifier from three sides. Byte images built by hand go through
// load_binary, known parameters go in through set_model, and synthetic samples go through
// train_classifier, where an independent Newton solve supplies the expected answer. Results are
// read back through classify_one, the getters and the files written by the model. Samples are
// columns and labels a row with one entry per column. A ReportCapture declared just before a call
// collects its error reports, and the refusal tests also check that the earlier model is still in
// place.
class VClassifyLogRegTest : public FileBytesTest {
protected:
    // The classifier takes its paths as VString, while QFile and the byte helpers use the result
    // of path() directly.
    VString file(const char* name) const { return VString(path(name)); }
};

// Builds the layout as a 4-byte count, an 8-byte bias, n coefficients and then n scales, so a
// consistent file has 12 + 16n bytes. The count is written as given and not compared with the
// vectors, which lets a test make a header that disagrees with its contents.
QByteArray weight_file(int n, double bias, const std::vector<double>& coefficients, const std::vector<double>& scales)
{
    QByteArray bytes = le32({n}) + le64({bias});
    for (double c : coefficients)
        bytes += le64({c});
    for (double s : scales)
        bytes += le64({s});
    return bytes;
}

// Two overlapping classes in 5-D: class 1 shifted along a fixed direction,
// each dimension with its own spread and offset.
void overlapping_classes(int n, VArray& data, VArray& labels)
{
    // The fixed seed repeats the engine's sequence, but normal_distribution may differ between
    // standard libraries. The tests therefore compare against an optimum computed from the same
    // data, not against stored numbers.
    std::mt19937 generator(12345);
    std::normal_distribution<double> normal(0.0, 1.0);
    const double spread[] = {1.0, 3.0, 0.5, 10.0, 2.0};
    // Measured in spreads, the shifts are 0.8, -0.5, 0.4, 0.4 and 0, so the classes overlap well
    // and the last dimension carries no information about the class.
    const double shift[] = {0.8, -1.5, 0.2, 4.0, 0.0};
    const double centre[] = {5.0, -2.0, 0.0, 100.0, 1.0};
    data.zeros(5, n);
    labels.zeros(1, n);
    for (int i = 0; i < n; ++i) {
        // Labels alternate, so an even n gives classes of equal size.
        const int y = i % 2;
        labels.set(i, y);
        for (int j = 0; j < 5; ++j)
            data.set(j, i, centre[j] + spread[j] * normal(generator) + y * shift[j]);
    }
}

}  // namespace

// The activation is the bias plus the sum of coefficient * scale * value. For the sample (3, 1)
// that is 0.5 + 1*1*3 - 1*2*1 = 1.5, and 1 / (1 + exp(-1.5)) = 0.81757 is the probability of class
// 1 in row 1. Row 0 holds the complement.
TEST_F(VClassifyLogRegTest, TheExampleWeightFile)
{
    const QByteArray bytes = weight_file(2, 0.5, {1.0, -1.0}, {1.0, 2.0});
    ASSERT_EQ(bytes.size(), 12 + 16 * 2);
    put_bytes(path("w.bin"), bytes);
    VClassifyLogReg model;
    ASSERT_TRUE(model.load_binary(file("w.bin")));
    EXPECT_EQ(model.inq_no_dimensions(), 2);
    const VArray result = model.classify_one(column({3, 1}));
    ASSERT_EQ(result.inq_no_rows(), 2);
    ASSERT_EQ(result.inq_no_cols(), 1);
    EXPECT_NEAR(result.inq(0), 0.18243, 5e-6);
    EXPECT_NEAR(result.inq(1), 0.81757, 5e-6);
    EXPECT_DOUBLE_EQ(result.inq(1), 1.0 / (1.0 + std::exp(-1.5)));

    // One byte short: refused, and the model loaded before stays.
    put_bytes(path("short.bin"), bytes.left(bytes.size() - 1));
    // Capturing starts after the good load, so a report found here comes from the short file.
    ReportCapture reports;
    EXPECT_FALSE(model.load_binary(file("short.bin")));
    EXPECT_FALSE(reports.none());
    // Both the count and the answer are checked, because a load that replaced only part of the
    // model could leave one of them intact.
    EXPECT_EQ(model.inq_no_dimensions(), 2);
    EXPECT_DOUBLE_EQ(model.classify_one(column({3, 1})).inq(1), 1.0 / (1.0 + std::exp(-1.5)));
    // Longer files load.
    put_bytes(path("long.bin"), bytes + QByteArray(5, 'x'));
    // The 44 bytes that two dimensions need are a minimum: five trailing bytes do not stop the
    // load.
    EXPECT_TRUE(model.load_binary(file("long.bin")));
}

// A count of 0 is valid and gives a 12-byte file. The activation is then the bias of -1 whatever
// the sample holds, so samples of three values and of one value both give 1 / (1 + e) = 0.2689 for
// class 1.
TEST_F(VClassifyLogRegTest, NoDimensionsGivesTheBiasAlone)
{
    put_bytes(path("zero.bin"), weight_file(0, -1.0, {}, {}));
    VClassifyLogReg model;
    ASSERT_TRUE(model.load_binary(file("zero.bin")));
    const double p = 1.0 / (1.0 + std::exp(1.0));
    EXPECT_DOUBLE_EQ(model.classify_one(column({7, 8, 9})).inq(1), p);
    EXPECT_DOUBLE_EQ(model.classify_one(column({-3})).inq(0), 1.0 - p);
}

TEST_F(VClassifyLogRegTest, DamagedCountsAreRefusedBeforeAllocating)
{
    // The huge count needs 12 + 16 * 2147483647 bytes. In 32-bit arithmetic that wraps to -4, and
    // the 28-byte file would seem long enough. The header-only case ends after the count, before
    // the bias.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"negative", weight_file(-1, 0.5, {}, {})},
        {"huge", weight_file(0x7FFFFFFF, 0.5, {1.0}, {1.0})},
        {"header only", le32({3})},
        {"missing", QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one file name, so the case without bytes has to delete what the case
        // before it wrote.
        if (!c.bytes.isEmpty())
            put_bytes(path("bad.bin"), c.bytes);
        else
            QFile::remove(path("bad.bin"));
        VClassifyLogReg model;
        // A known one-dimensional model goes in first, so that a refused load which had already
        // changed the count or the bias would show.
        model.set_model(0.25, {2.0}, {1.0});
        ReportCapture reports;
        EXPECT_FALSE(model.load_binary(file("bad.bin")));
        EXPECT_FALSE(reports.none());
        EXPECT_EQ(model.inq_no_dimensions(), 1);
        EXPECT_EQ(model.inq_bias(), 0.25);
    }
}

// A sample that cannot be scored gives 0.5 for both classes and a single report, not an empty
// result. The reports are reset between calls so that each message is compared alone.
TEST_F(VClassifyLogRegTest, ShortAndEmptySamplesGiveEvenOdds)
{
    VClassifyLogReg model;
    model.set_model(0.5, {1.0, -1.0, 2.0}, {1.0, 2.0, 1.0});
    ReportCapture reports;
    const VArray shorter = model.classify_one(column({3, 1}));
    EXPECT_EQ(shorter.inq(0), 0.5);
    EXPECT_EQ(shorter.inq(1), 0.5);
    EXPECT_EQ(reports.single(),
              QString("VClassifyLogReg::classify_one -- the sample has 2 values, the classifier 3 dimensions\n"));
    reports.reset();
    // An empty sample is reported from compute_activation, with another text than a sample that is
    // merely too short.
    EXPECT_EQ(model.classify_one(VArray()).inq(1), 0.5);
    EXPECT_EQ(reports.single(), QString("VClassifyLogReg::compute_activation - data pointer is not set"));
    reports.reset();
    // This form returns a plain number, and a null pointer gives 0.0 here, not the even odds of
    // the array form.
    EXPECT_EQ(model.classify_one_from_params(nullptr), 0.0);
    EXPECT_EQ(reports.single(), QString("VClassifyLogReg::classify_one_from_params - data pointer is not set"));
}

TEST_F(VClassifyLogRegTest, WrittenWeightFilesAreExactAndReadBack)
{
    // Two sizes check the formula 12 + 16n: 105 dimensions give 1692 bytes and 210 give 3372.
    for (int n : {105, 210}) {
        SCOPED_TRACE(n);
        std::mt19937 generator{static_cast<unsigned>(n)};
        std::uniform_real_distribution<double> value(-3.0, 3.0);
        std::vector<double> coefficients(static_cast<size_t>(n)), scales(static_cast<size_t>(n));
        for (int j = 0; j < n; ++j) {
            coefficients[size_t(j)] = value(generator);
            // The offset keeps each scale at 0.1 or more, so none is zero.
            scales[size_t(j)] = std::abs(value(generator)) + 0.1;
        }
        VClassifyLogReg model;
        model.set_model(-0.75, coefficients, scales);
        VXmlDoc doc;
        // The path names the XML file, but the weights land beside it under the same base name
        // with the ending .bin. The returned element is placed in a document before its attributes
        // are read.
        doc.add_root(model.write_params_to_xml(nullptr, file("weights.xml")));
        const VXmlNode params = doc.inq_root();
        const QByteArray written = bytes_of(path("weights.bin"));
        EXPECT_EQ(written.size(), n == 105 ? 1692 : 3372);
        EXPECT_EQ(written, weight_file(n, -0.75, coefficients, scales));
        unsigned dimensions = 0;
        EXPECT_TRUE(params.inq_prop_val(VString("dimensions"), dimensions));
        EXPECT_EQ(dimensions, unsigned(n));

        VClassifyLogReg loaded;
        ASSERT_TRUE(loaded.load_binary(file("weights.bin")));
        EXPECT_EQ(loaded.inq_bias(), -0.75);
        // Exact comparison is right here, because the file holds the doubles themselves and no
        // decimal text that could round them.
        EXPECT_EQ(loaded.inq_coefficients(), coefficients);
        EXPECT_EQ(loaded.inq_scale(), scales);
    }
}

// With no weights to store, the element is still created but carries neither src nor dimensions,
// so a reader is not pointed at a file that does not exist.
TEST_F(VClassifyLogRegTest, AnUntrainedModelWritesABareElementAndNoFile)
{
    VClassifyLogReg model;
    VXmlDoc doc;
    doc.add_root(model.write_params_to_xml(nullptr, file("untrained.xml")));
    const VXmlNode params = doc.inq_root();
    EXPECT_FALSE(params.inq_is_empty());
    EXPECT_EQ(params.inq_name(), VString("classifier_params"));
    EXPECT_FALSE(params.inq_has_prop(VString("src")));
    EXPECT_FALSE(params.inq_has_prop(VString("dimensions")));
    EXPECT_FALSE(QFile::exists(path("untrained.bin")));
}

TEST_F(VClassifyLogRegTest, TrainingReachesTheOptimumOfItsObjective)
{
    const int n = 2000;
    VArray data, labels;
    overlapping_classes(n, data, labels);
    VClassifyLogReg model;
    // Seeds the library's own random generator, which is separate from the std::mt19937 that made
    // the samples.
    VRandSeed(3);
    ASSERT_TRUE(model.train_classifier(data, labels, 2));
    ASSERT_EQ(model.inq_no_dimensions(), 5);

    // The same objective over (bias, coefficients) on the scaled inputs,
    // minimised by Newton's method.
    const double c = model.inq_regularisation_factor();
    // Column 0 is the constant 1 that belongs to the bias. Dimension j sits in column j + 1, and
    // theta follows the same order.
    Eigen::MatrixXd z(n, 6);
    Eigen::VectorXd y(n);
    for (int j = 0; j < 5; ++j) {
        double s = 0.0, q = 0.0;
        for (int i = 0; i < n; ++i) {
            s += data.inq(j, i);
            q += data.inq(j, i) * data.inq(j, i);
        }
        // This is the population deviation, dividing by n and not by n - 1. The model's scale has
        // to be its inverse, within a relative error of 1e-9.
        const double sigma = std::sqrt(q / n - (s / n) * (s / n));
        EXPECT_NEAR(model.inq_scale()[size_t(j)], 1.0 / sigma, 1e-9 / sigma);
        // The inputs are divided by sigma but not centred. Subtracting the mean here would move
        // the optimal bias and break the comparison with the model's bias.
        for (int i = 0; i < n; ++i)
            z(i, j + 1) = data.inq(j, i) / sigma;
    }
    for (int i = 0; i < n; ++i) {
        z(i, 0) = 1.0;
        y(i) = labels.inq(i);
    }
    Eigen::VectorXd theta = Eigen::VectorXd::Zero(6);
    // A penalty of c * theta^2 has the derivative 2c * theta and the second derivative 2c, so one
    // vector serves both gradient and Hessian. The loss is summed over the samples, not averaged,
    // which fixes the weight of c against it.
    Eigen::VectorXd penalty = Eigen::VectorXd::Constant(6, 2.0 * c);
    // The bias is not penalised.
    penalty(0) = 0.0;
    for (int iteration = 0; iteration < 50; ++iteration) {
        // The logistic function for all rows at once. On the first pass theta is zero, so each
        // probability is 0.5.
        const Eigen::VectorXd p = ((-(z * theta)).array().exp() + 1.0).inverse().matrix();
        const Eigen::VectorXd gradient = z.transpose() * (p - y) + penalty.cwiseProduct(theta);
        // The weights p(1 - p) are the curvature of the log loss, at most 0.25 for a sample.
        const Eigen::VectorXd w = p.array() * (1.0 - p.array());
        Eigen::MatrixXd hessian = z.transpose() * w.asDiagonal() * z;
        hessian.diagonal() += penalty;
        theta -= eigen_reference::ldlt_solve(hessian, gradient);
        // The norm belongs to the point before the step just taken, so the loop ends one step
        // beyond a point that already met the limit. If rounding keeps the norm above it, the cap
        // of 50 ends the loop.
        if (gradient.norm() < 1e-12)
            break;
    }
    // The model's coefficients apply to scaled inputs, as theta does, so they compare without
    // conversion. The tolerance leaves room for where the model's own optimiser stops.
    EXPECT_NEAR(model.inq_bias(), theta(0), 1e-4);
    for (int j = 0; j < 5; ++j)
        EXPECT_NEAR(model.inq_coefficients()[size_t(j)], theta(j + 1), 1e-4) << j;
}

// The derivatives reuse the pass of the cost only at the same point: asked
// at a point the cost never saw, they still match central differences.
TEST_F(VClassifyLogRegTest, DerivativesAtANewPointMatchCentralDifferences)
{
    std::mt19937 generator(8);
    std::normal_distribution<double> normal(0.0, 1.0);
    VArray data(3, 60), labels(1, 60);
    for (int s = 0; s < 60; ++s) {
        labels.set(s, s % 2);
        for (int d = 0; d < 3; ++d)
            data.set(d, s, normal(generator) + (s % 2) * (d + 1) * 0.5);
    }
    VClassifyLogReg model;
    // Option 1 is the iteration limit. Five are enough, since training is needed here only to give
    // the model its rows, not to reach the optimum.
    model.set_opt_value(1, 5);
    ASSERT_TRUE(model.train_classifier(data, labels, 2));
    // A point away from the trained one; the training rows stay.
    model.set_model(0.3, {0.7, -1.1, 2.0}, model.inq_scale());
    // check_gradient prints its figures and the test reads them from standard output, so the
    // capture must start before the call.
    testing::internal::CaptureStdout();
    model.check_gradient();
    std::istringstream lines(testing::internal::GetCapturedStdout());
    int checked = 0;
    for (std::string line; std::getline(lines, line);) {
        int k = 0, j = 0;
        double grad = 0.0, fd_grad = 0.0;
        // Lines that do not yield all four numbers are other output and are skipped.
        if (std::sscanf(line.c_str(), "Parameter %d, Var %d, grad = %lf, fd_grad = %lf", &k, &j, &grad, &fd_grad) != 4)
            continue;
        // The tolerance is absolute near zero and relative for large gradients: at 100 it allows
        // 0.0101.
        EXPECT_NEAR(grad, fd_grad, 1e-4 * (1.0 + std::abs(fd_grad))) << line;
        ++checked;
    }
    // Three coefficients and the bias make four. Without this count the test would pass if no line
    // matched the format.
    EXPECT_EQ(checked, 4);
}

TEST_F(VClassifyLogRegTest, AConstantDimensionKeepsScaleOne)
{
    // 0.1 is not exact in binary: its sums leave a variance a hair off 0.
    VArray data(2, 30);
    VArray labels(1, 30);
    for (int i = 0; i < 30; ++i) {
        data.set(0, i, 0.1);
        // Class 0 runs from -1.0 down to -2.4 and class 1 from 2.5 up to 3.9, so this dimension
        // alone separates the classes.
        data.set(1, i, i < 15 ? -1.0 - 0.1 * i : 1.0 + 0.1 * i);
        labels.set(i, i < 15 ? 0 : 1);
    }
    VClassifyLogReg model;
    ASSERT_TRUE(model.train_classifier(data, labels, 2));
    // Inverting the square root of a rounding-sized variance would give an enormous scale, so a
    // dimension that does not vary has to keep exactly 1.
    EXPECT_EQ(model.inq_scale()[0], 1.0);
    EXPECT_GT(model.inq_scale()[1], 0.0);
    // The value 2.0 lies in the gap between -1.0 and 2.5, much nearer to class 1.
    EXPECT_GT(model.classify_one(column({0.1, 2.0})).inq(1), 0.9);
}

// The refusal has to come before anything is overwritten, so the dimensions, bias and coefficients
// set by hand must all survive it.
TEST_F(VClassifyLogRegTest, ThreeClassesAreRefusedAndTheModelStays)
{
    VClassifyLogReg model;
    model.set_model(0.5, {1.0, -1.0}, {1.0, 2.0});
    ReportCapture reports;
    EXPECT_FALSE(model.train_classifier(matrix(2, 3, {1, 2, 3, 4, 5, 6}), row({0, 1, 2}), 3));
    EXPECT_EQ(reports.single(), QString("VClassifyLogReg::train_classifier - can only train with binary data\n"));
    EXPECT_EQ(model.inq_no_dimensions(), 2);
    EXPECT_EQ(model.inq_bias(), 0.5);
    EXPECT_EQ(model.inq_coefficients(), std::vector<double>({1.0, -1.0}));
}

TEST_F(VClassifyLogRegTest, ConfigurationAndHyperParameters)
{
    VClassifyLogReg model;
    ASSERT_TRUE(model.set_opt_value(0, 0.25));
    ASSERT_TRUE(model.set_opt_value(1, 42.9));
    // Index 5 has no setting behind it: storing there still returns true, but reading it gives
    // 0.0. Index 1 cuts 42.9 down to the whole number 42.
    ASSERT_TRUE(model.set_opt_value(5, 1.0));
    EXPECT_EQ(model.inq_opt_value(0), 0.25);
    EXPECT_EQ(model.inq_opt_value(1), 42.0);
    EXPECT_EQ(model.inq_opt_value(5), 0.0);

    // Through a saved file (a built node reads as having no attributes).
    ASSERT_TRUE(model.save(file("config.xml")));
    VXmlDoc doc(file("config.xml"));
    // The settings sit in the first child of the root. The root itself lacks those keys, which is
    // why it serves below as the element with missing keys.
    const VXmlNode config = doc.inq_root().inq_first_child();
    VClassifyLogReg read;
    ASSERT_TRUE(read.read_config_from_xml(config));
    EXPECT_EQ(read.inq_regularisation_factor(), 0.25);
    EXPECT_EQ(read.inq_max_opt_iterations(), 42);
    // Missing keys leave the members as they are.
    ASSERT_TRUE(read.read_config_from_xml(doc.inq_root()));
    EXPECT_EQ(read.inq_regularisation_factor(), 0.25);

    ASSERT_TRUE(model.define_opt_parameters());
    ASSERT_EQ(model.inq_parameters().size(), 2u);
    EXPECT_EQ(model.inq_parameters()[0].inq_name(), VString("regularisation_value"));
    EXPECT_EQ(model.inq_parameters()[0].inq_values(), std::vector<double>({0.00001, 0.001, 0.01, 0.1, 1.0}));
    EXPECT_EQ(model.inq_parameters()[1].inq_values(), std::vector<double>({300}));
    // Moves candidates from the grid into the members. The iteration limit has the single
    // candidate 300, so it replaces the 42 set earlier whichever candidate is current.
    ASSERT_TRUE(model.SetOptParameters());
    EXPECT_EQ(model.inq_max_opt_iterations(), 300);
}
