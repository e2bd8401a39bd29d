// The boosted arc-tangent regressor: fitting, target units, flipping, its
// refusals and its side file.
#include "vision/learning/regress/VRegressBoostArcTan.h"

#include "vision/framework/families/VRegressBase.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/numerics/VRandom.h"

#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/learning/regress/RegressTestData.h"
#include "tests/vision/support/ReportCapture.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <random>

using namespace TavikVisionLib;
using namespace regress_test_data;

namespace {

// One input dimension spread over [-3, 3]; targets 100 + 5 atan(2x + 0.5),
// which one ridge function represents exactly.
void arc_tangent_data(int n, VArray& data, VArray& targets)
{
    data = VArray(1, n);
    targets = VArray(1, n);
    for (int j = 0; j < n; ++j) {
        // The samples include both ends, so n must be at least 2 for the divisor not to be 0.
        // Multiplying by 6.0 first keeps the division in floating point.
        const double x = -3.0 + 6.0 * j / (n - 1);
        data.set(j, x);
        // The targets run from about 93 to 107, far from zero mean and unit deviation, so a
        // prediction left in standardised units would be plainly wrong.
        targets.set(j, 100.0 + 5.0 * std::atan(2.0 * x + 0.5));
    }
}

// Needs at least three rows. Each term depends on one input only, and the sine and the linear term
// are not arc tangents, so several stages have to share the work.
VArray smooth_targets(const VArray& data)
{
    VArray t(1, data.inq_no_cols());
    for (int j = 0; j < t.inq_count(); ++j)
        t.set(j, std::sin(data.inq(0, j)) + 0.5 * data.inq(1, j) - std::atan(data.inq(2, j)));
    return t;
}

}  // namespace

TEST(VRegressBoostArcTanTest, OneStageFitsAnExactArcTangentInTargetUnits)
{
    // A fixed seed makes the random draws that follow repeatable.
    VRandSeed(5u);
    VArray data, targets;
    arc_tangent_data(200, data, targets);
    VRegressBoostArcTan r;
    // Parameter 2 is the number of stages and parameter 3 the iteration limit, here raised from
    // its default of 200.
    r.set_parameter_value(2, 1);
    r.set_parameter_value(3, 500);
    ASSERT_TRUE(r.train(data, targets));
    // The error and the confidence are in standardised units.
    EXPECT_LT(r.inq_training_mse(), 1e-4);
    EXPECT_NEAR(r.inq_target_mean(), targets.inq_mean_all(), 1e-9);
    for (int j = 0; j < 200; j += 7) {
        // Starts at a value no mean square error can have, so the check below fails if predict_one
        // leaves it untouched.
        double confidence = -1.0;
        EXPECT_NEAR(r.predict_one(data.inq_col(j), &confidence), targets.inq(j), 0.05) << j;
        // The confidence is the same training error for any input, and it is not converted to
        // target units although the prediction is.
        EXPECT_EQ(confidence, r.inq_training_mse());
    }
}

TEST(VRegressBoostArcTanTest, SeveralStagesFitASmoothFunctionOfThreeInputs)
{
    VRandSeed(6u);
    const VArray data = random_array(3, 400, 1);
    const VArray targets = smooth_targets(data);
    VRegressBoostArcTan r;
    r.set_parameter_value(2, 4);
    ReportCapture reports;
    ASSERT_TRUE(r.train(data, targets));
    // Standardised units: over 95 per cent of the variance explained.
    EXPECT_LT(r.inq_training_mse(), 0.05);
    // Training may send other reports as well, so only those of finished stages are kept. There
    // must be one for each stage, numbered from 0 and in order.
    const QStringList texts = reports.texts().filter(QRegularExpression("^Fitted function"));
    ASSERT_EQ(texts.size(), 4);
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(texts[k].startsWith(QString("Fitted function %1, log like = ").arg(k))) << texts[k].toStdString();
}

TEST(VRegressBoostArcTanTest, NoStagesPredictTheMeanAndFlipMirrorsPredictions)
{
    VRandSeed(7u);
    const VArray data = random_array(3, 100, 2);
    const VArray targets = smooth_targets(data);
    VRegressBoostArcTan none;
    // Zero stages is a valid setting: training succeeds and only the target mean is left to
    // predict with. The call below also passes null for the confidence, which callers may do when
    // they do not want it.
    none.set_parameter_value(2, 0);
    ASSERT_TRUE(none.train(data, targets));
    EXPECT_NEAR(none.predict_one(data.inq_col(3), nullptr), targets.inq_mean_all(), 1e-12);

    VRegressBoostArcTan r;
    r.set_parameter_value(2, 2);
    ASSERT_TRUE(r.train(data, targets));
    const VArray before = r.predict_many(data);
    // Flipping about 4 turns a prediction p into 4 - p, so 1.5 becomes 2.5. It acts on the trained
    // model, with no further training.
    r.flip_about(4.0);
    const VArray after = r.predict_many(data);
    for (int j = 0; j < before.inq_count(); ++j)
        EXPECT_NEAR(after.inq(j), 4.0 - before.inq(j), 1e-9);
}

TEST(VRegressBoostArcTanTest, BadInputsAreRefused)
{
    const VArray data = random_array(2, 20, 3);
    VArray targets = random_array(1, 20, 4);
    VRegressBoostArcTan r;
    r.set_parameter_value(2, 1);
    ReportCapture reports;
    // A single NaN among the targets is enough for refusal. The message speaks of infinite values
    // but covers NaN too.
    targets.set(5, std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(r.train(data, targets));
    EXPECT_FALSE(r.is_trained());
    EXPECT_EQ(reports.single(), "VRegressBoostArcTan::train -- the incoming data contains infinite values\n");

    // The same object is trained once the value is repaired, which shows that a refusal leaves it
    // usable.
    targets.set(5, 0.0);
    ASSERT_TRUE(r.train(data, targets));
    // Clears whatever the training reported, so that single() sees only the refusal that follows.
    reports.reset();
    EXPECT_EQ(r.predict_one(VArray(2, 2), nullptr), 0.0);
    EXPECT_EQ(reports.single(), "VRegressBoostArcTan::predict_one - expected a single column vector\n");
    reports.reset();
    // This is a single column, so it passes the shape check above, but it has three rows against
    // the two dimensions trained on. The result is again 0 with one report.
    EXPECT_EQ(r.predict_one(VArray(3, 1), nullptr), 0.0);
    EXPECT_EQ(reports.texts().size(), 1);
}

TEST(VRegressBoostArcTanTest, AccessorsAndHyperParameters)
{
    VRegressBoostArcTan r;
    EXPECT_EQ(r.inq_parameter_value(0), 0.00001);
    EXPECT_EQ(r.inq_parameter_value(2), 10.0);
    EXPECT_EQ(r.inq_parameter_value(3), 200.0);
    EXPECT_EQ(r.inq_parameter_value(4), 1.0);
    // Counts drop their fraction, 3.7 becoming 3, while the regularisation value set below keeps
    // its 0.5.
    EXPECT_TRUE(r.set_parameter_value(2, 3.7));
    EXPECT_EQ(r.inq_parameter_value(2), 3.0);
    EXPECT_TRUE(r.set_parameter_value(1, 0.5));
    EXPECT_EQ(r.inq_parameter_value(1), 0.5);

    ASSERT_TRUE(r.define_opt_parameters());
    const std::vector<VOptParam>& list = r.inq_parameters();
    // Only the two regularisation values and the number of stages are offered for optimisation.
    // The iteration limit is a parameter but not in this list.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].inq_name(), VString("regularisation_value_phi"));
    EXPECT_EQ(list[1].inq_name(), VString("regularisation_value_alpha"));
    EXPECT_EQ(list[2].inq_name(), VString("n_weak_regressors"));
    EXPECT_EQ(list[0].inq_values(), std::vector<double>({0.00001, 0.001, 0.01, 0.1, 1.0}));
    // The stage count is tried at 0, which predicts the mean, and at the default of 10.
    EXPECT_EQ(list[2].inq_values(), std::vector<double>({0.0, 10.0}));
}

// GoogleTest does not allow TEST and TEST_F in one suite, so the tests that need files have a
// suite name of their own.
class VRegressBoostArcTanFileTest : public XmlTestFiles {};

TEST_F(VRegressBoostArcTanFileTest, ASavedRegressorReloadsAndBadFilesChangeNothing)
{
    VRandSeed(8u);
    const VArray data = random_array(3, 120, 5);
    const VArray targets = smooth_targets(data);
    VRegressBoostArcTan r;
    {
        ReportCapture reports;
        VXmlDoc doc;
        // An untrained regressor still returns an element. The failure shows only in the report
        // and in the missing binary file, so a caller cannot rely on the element alone.
        EXPECT_FALSE(r.write_params_to_xml(&doc, VString(path("untrained.xml"))).inq_is_empty());
        EXPECT_EQ(reports.single(), "VRegressBoostArcTan::write_params_to_xml - could not write file\n");
        EXPECT_FALSE(QFileInfo::exists(path("untrained.bin")));
    }
    r.set_parameter_value(2, 3);
    ASSERT_TRUE(r.train(data, targets));
    ASSERT_TRUE(r.save(VString(path("arctan.xml"))));
    // 4 + 4 + 8 + 8, two 3 x 1 records, 8, 3 x 1, 1 x 3 and 3 x 3 records, 8.
    EXPECT_EQ(QFileInfo(path("arctan.bin")).size(), 24 + 2 * (24 + 24) + 8 + 3 * 24 + (3 + 3 + 9) * 8 + 8);
    EXPECT_TRUE(bytes_of(path("arctan.xml")).contains("<regressor_params dimensions=\"3\" src=\"arctan.bin\" />"));

    // The loader picks the class from the file and returns it through the base type.
    std::unique_ptr<VRegressBase> back = VRegressBase::LoadVRegressBase(VString(path("arctan.xml")));
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(back->is_trained());
    // A tolerance of 0 is fair here because the doubles are stored in binary and lose nothing.
    EXPECT_TRUE(back->predict_many(data).inq_is_close(r.predict_many(data), 0.0));

    // A file cut short, or one whose arrays do not fit its counts, is refused.
    const QByteArray bytes = bytes_of(path("arctan.bin"));
    QByteArray wrong_count = bytes;
    // Byte 4 is the low byte of the second little-endian integer. The file keeps its full length,
    // so only comparing the count with the array sizes can expose it.
    wrong_count[4] = 4;  // K 4 beside three coefficients
    // Three missing bytes cut into the last 8-byte value, so everything before it still reads.
    for (const QByteArray& bad : {bytes.left(bytes.size() - 3), wrong_count}) {
        put_bytes(path("bad.bin"), bad);
        VRegressBoostArcTan fresh;
        ReportCapture reports;
        EXPECT_FALSE(fresh.load_binary(VString(path("bad.bin"))));
        EXPECT_FALSE(fresh.is_trained());
    }
    auto missing = load_text("<regressor_params dimensions=\"3\" />");
    VRegressBoostArcTan fresh;
    ReportCapture reports;
    EXPECT_FALSE(fresh.read_params_from_xml(missing->inq_root()));
    EXPECT_EQ(reports.single(), "VRegressBoostArcTan::read_params_from_xml - Cannot read binary filename\n");
}

TEST_F(VRegressBoostArcTanFileTest, ConfigurationAttributes)
{
    VRegressBoostArcTan r;
    VXmlDoc doc;
    // The values are written with six decimals, so 0.00001 appears as 0.000010. The text is
    // compared whole, which fixes the attribute names and their order.
    EXPECT_EQ(saved_bytes(r.write_config_to_xml(&doc)),
              QByteArray("<?xml version=\"1.0\"?>\n<regressor_config regularisation_factor_phi=\"0.000010\" "
                         "regularisation_factor_alpha=\"0.000010\" n_weak_regressor=\"10\" max_iterations=\"200\" "
                         "/>\n"));
    // Only two attributes are present, in another order than they are written. Those left out keep
    // their values, as the 200 iterations below show.
    auto config = load_text("<regressor_config n_weak_regressor=\"3\" regularisation_factor_phi=\"0.5\" />");
    EXPECT_TRUE(r.read_config_from_xml(config->inq_root()));
    EXPECT_EQ(r.inq_parameter_value(2), 3.0);
    EXPECT_EQ(r.inq_parameter_value(0), 0.5);
    EXPECT_EQ(r.inq_parameter_value(3), 200.0);
}
