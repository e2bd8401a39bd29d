// The VFile records of the probability models.
#include "vision/core/files/VFile.h"

#include "vision/core/array/VArray.h"
#include "vision/core/text/VString.h"
#include "vision/framework/probability/VProbModelCat.h"
#include "vision/framework/probability/VProbModelGauss.h"
#include "vision/framework/probability/VProbModelMVarGauss.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace TavikVisionLib;
using array_making::column;
using array_making::matrix;

// written() turns a value into record bytes and read_back() feeds bytes to a reader, so a test can
// cut a record short or hand a model the record of another type.
class VFileProbModelsTest : public FileBytesTest {
protected:
    template <typename T>
    QByteArray written(const T& value)
    {
        const QString name = path("record.bin");
        VFile out(VString(name), 1);
        EXPECT_TRUE(out.write(value));
        // The bytes may be fetched only after close(), which finishes the file and can still fail.
        EXPECT_TRUE(out.close());
        return bytes_of(name);
    }

    template <typename T>
    bool read_back(const QByteArray& bytes, T& value)
    {
        const QString name = path("record.bin");
        put_bytes(name, bytes);
        VFile in(VString(name), 0);
        const bool ok = in.read(value);
        // A read that succeeds must use up the record exactly; a refused one may stop anywhere.
        EXPECT_TRUE(!ok || in.inq_bytes_left() == 0);
        return ok;
    }
};

TEST_F(VFileProbModelsTest, GaussianIsMeanThenVariance)
{
    // The variance goes to the file as it is, so nothing squares on the way.
    const QByteArray bytes = written(VProbModelGauss(1.5, 4.0));
    EXPECT_EQ(bytes, le64({1.5, 4.0}));
    VProbModelGauss back;
    ASSERT_TRUE(read_back(bytes, back));
    EXPECT_EQ(back.inq_mean(), 1.5);
    EXPECT_EQ(back.inq_var(), 4.0);
    EXPECT_EQ(back.estimation_state, 1);

    VProbModelGauss kept(7.0, 9.0);
    // Eight of the sixteen bytes are there, enough for a mean of 2.0, yet neither member may
    // change.
    EXPECT_FALSE(read_back(le64({2.0}), kept));
    EXPECT_EQ(kept.inq_mean(), 7.0);
    EXPECT_EQ(kept.inq_var(), 9.0);
}

TEST_F(VFileProbModelsTest, CategoricalIsItsProbabilityArray)
{
    const QByteArray bytes = written(VProbModelCat(column({0.25, 0.75})));
    // Six 32-bit integers and two doubles: 24 + 16 = 40 bytes.
    EXPECT_EQ(bytes, le32({5, 1, 2, 1, 1, 1}) + le64({0.25, 0.75}));
    VProbModelCat back;
    ASSERT_TRUE(read_back(bytes, back));
    EXPECT_EQ(back.inq_no_categories(), 2);
    EXPECT_DOUBLE_EQ(back.inq_log_prob(1), std::log(0.75));

    // A matrix is no probability vector: refused, the model kept.
    VProbModelCat kept(column({0.5, 0.5}));
    ReportCapture reports;
    // The matrix record is itself well formed, so the refusal has to come from the model's own
    // check of the shape.
    EXPECT_FALSE(read_back(written(matrix(2, 2, {0.1, 0.2, 0.3, 0.4})), kept));
    EXPECT_EQ(kept.inq_no_categories(), 2);
    EXPECT_EQ(kept.inq_prob(0), 0.5);
}

TEST_F(VFileProbModelsTest, MultivariateGaussianIsThreeArraysAndADouble)
{
    // The covariance has determinant 2 * 2 - 1 * 1 = 3, whose logarithm closes the record.
    const VProbModelMVarGauss g(column({1, 2}), matrix(2, 2, {2, 1, 1, 2}));
    const QByteArray bytes = written(g);
    EXPECT_EQ(bytes.size(), 3 * 24 + (2 + 4 + 4) * 8 + 8);
    // Joins the last eight bytes from the highest down, so the little-endian double is decoded
    // alike on every host.
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | uint8_t(bytes[bytes.size() - 8 + i]);
    double log_det = 0.0;
    std::memcpy(&log_det, &bits, 8);
    EXPECT_NEAR(log_det, std::log(3.0), 1e-15);
    VProbModelMVarGauss back;
    ASSERT_TRUE(read_back(bytes, back));
    EXPECT_EQ(back.inq_cov_type(), full);
    // (0, 0) lies off the mean (1, 2), so the quadratic term is 2 and not zero, and the matrices
    // read back take part in the result.
    EXPECT_DOUBLE_EQ(back.inq_one_log_prob(column({0, 0})), g.inq_one_log_prob(column({0, 0})));
}
