// The boosted RBF-projection regressor: its centres, stage-wise training on
// one and on many threads, its refusals and both side-file forms.
#include "vision/learning/regress/VRegressBoostRBFProj.h"

#include "vision/framework/families/VRegressBase.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/files/VFile.h"
#include "vision/core/numerics/VRandom.h"

#include "foundation/system/ZProcessor.h"

#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/learning/regress/RegressTestData.h"
#include "tests/vision/support/ReportCapture.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <omp.h>

#include <cmath>
#include <limits>
#include <random>

using namespace TavikVisionLib;
using namespace regress_test_data;

namespace {

// Only rows 0 and 1 matter. Data with a third row gives the regressor an input that says nothing
// about the target.
VArray smooth_rbf_targets(const VArray& data)
{
    VArray t(1, data.inq_no_cols());
    for (int j = 0; j < t.inq_count(); ++j)
        t.set(j, 50.0 + 3.0 * std::sin(data.inq(0, j)) + 1.5 * data.inq(1, j) * data.inq(1, j));
    return t;
}

// Copies the centres into a vector so that a test can compare the whole list in one expectation.
std::vector<double> centres_of(const VRegressBoostRBFProj& r)
{
    const VArray& c = r.inq_rbf_centres();
    return std::vector<double>(c.inq_data_ptr(), c.inq_data_ptr() + c.inq_count());
}

}  // namespace

TEST(VRegressBoostRBFProjTest, CentresFollowTheCountAndRange)
{
    VRegressBoostRBFProj r;
    // Nine centres from -3 to 3 lie 6 / 8 = 0.75 apart. All of them are exact in binary, so plain
    // equality works.
    EXPECT_EQ(centres_of(r), std::vector<double>({-3, -2.25, -1.5, -0.75, 0, 0.75, 1.5, 2.25, 3}));
    // Parameter 5 is the range. Changing it recomputes the centres at once, now 4 / 8 = 0.5 apart.
    EXPECT_TRUE(r.set_parameter_value(5, 2.0));
    EXPECT_EQ(centres_of(r), std::vector<double>({-2, -1.5, -1, -0.5, 0, 0.5, 1, 1.5, 2}));
    ReportCapture reports;
    // Centres reaching from one end of the range to the other need at least two, since the spacing
    // divides by the count less one. The refused value leaves the nine in place.
    EXPECT_FALSE(r.set_parameter_value(4, 1.0));
    EXPECT_EQ(reports.single(), "VRegressBoostRBFProj::set_parameter_value -- n_rbf must be at least 2, not 1\n");
    EXPECT_EQ(r.inq_parameter_value(4), 9.0);
    EXPECT_EQ(r.inq_parameter_value(9), 1.0);
    EXPECT_EQ(r.inq_parameter_value(7), 1.0);  // one processor by default
}

TEST(VRegressBoostRBFProjTest, TrainingFitsEveryStageOnceAndReportsEach)
{
    VRandSeed(11u);
    const VArray data = random_array(2, 300, 1);
    const VArray targets = smooth_rbf_targets(data);
    VRegressBoostRBFProj r;
    r.set_parameter_value(8, -1);
    ReportCapture reports;
    ASSERT_TRUE(r.train(data, targets));
    // Four is the default number of stages, as nothing here sets parameter 2.
    EXPECT_EQ(r.inq_no_weak_so_far(), 4u);
    const QStringList fitted = reports.texts().filter(QRegularExpression("^Fitted function"));
    ASSERT_EQ(fitted.size(), 4);
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(fitted[k].startsWith(QString("Fitted function %1, log like = ").arg(k)));
    // A smooth function of two inputs is fitted well (standardised units).
    EXPECT_LT(r.inq_training_mse(), 0.02);
    double confidence = 0.0;
    const double prediction = r.predict_one(data.inq_col(0), &confidence);
    EXPECT_NEAR(prediction, targets.inq(0), 1.0);
    // Here the confidence is in target units: the standardised error is multiplied by the scale
    // twice because it is a square.
    EXPECT_NEAR(confidence, r.inq_training_mse() * r.inq_target_scale() * r.inq_target_scale(), 1e-12);

    reports.reset();
    const VArray before = r.predict_many(data);
    // train() goes on from the stages already fitted. With the full count present it returns true
    // without a report and without touching the model, so a repeated call is harmless.
    EXPECT_TRUE(r.train(data, targets));  // complete: nothing more to fit
    EXPECT_TRUE(reports.none());
    EXPECT_TRUE(r.predict_many(data).inq_is_close(before, 0.0));

    // Raising the count continues from the stored state.
    r.set_parameter_value(2, 5);
    EXPECT_TRUE(r.train(data, targets));
    EXPECT_EQ(r.inq_no_weak_so_far(), 5u);
    EXPECT_LE(r.inq_training_mse(), 0.02);

    // The first flip gives 10 - p and the second 10 - (10 - p) = p. Comparing the two sets of
    // predictions therefore checks the mirror and its undoing together.
    r.flip_about(10.0);
    const VArray raised = r.predict_many(data);
    r.flip_about(10.0);
    const VArray back = r.predict_many(data);
    for (int j = 0; j < raised.inq_count(); ++j)
        EXPECT_NEAR(raised.inq(j), 10.0 - back.inq(j), 1e-9);
}

TEST(VRegressBoostRBFProjTest, ManyThreadsGiveTheSamePredictionsAndLeaveTheCallersThreadCount)
{
    const VArray data = random_array(3, 3000, 2);
    const VArray targets = smooth_rbf_targets(data);
    const VArray eval_data = random_array(3, 50, 3);
    const VArray eval_targets = smooth_rbf_targets(eval_data);
    // The thread count is a setting outside this test, so it is saved here and put back once the
    // runs are done.
    const int callers_threads = omp_get_max_threads();
    // Set to 3 so that training with another number of threads shows up if it does not restore the
    // caller's value.
    omp_set_num_threads(3);
    std::vector<VArray> predictions;
    for (int threads : {1, inq_worker_count()}) {
        // Seeded inside the loop so that both runs start from the same random state. Seeded once
        // outside, the second run would continue the sequence and could not be compared.
        VRandSeed(12u);
        VRegressBoostRBFProj r;
        r.set_parameter_value(2, 2);
        r.set_parameter_value(3, 60);
        r.set_parameter_value(7, threads);
        r.set_parameter_value(8, -1);
        ReportCapture reports;
        ASSERT_TRUE(r.train_with_eval(data, targets, eval_data, eval_targets));
        // One evaluation report for each of the two stages.
        EXPECT_EQ(reports.texts().filter(QRegularExpression("^Mean square eval error = ")).size(), 2);
        predictions.push_back(r.predict_many(eval_data));
    }
    EXPECT_EQ(omp_get_max_threads(), 3);
    omp_set_num_threads(callers_threads);
    // The tolerance is 0: the thread count may change the speed but not a single bit of the
    // predictions. Sums whose rounding depends on how the work is divided would fail here.
    EXPECT_TRUE(predictions[0].inq_is_close(predictions[1], 0.0));
}

TEST(VRegressBoostRBFProjTest, BadInputsAreRefused)
{
    const VArray data = random_array(2, 30, 4);
    VArray targets = random_array(1, 30, 5);
    // One NaN target must stop training before the first stage, leaving the stage count at 0 and
    // the object untrained.
    targets.set(3, std::numeric_limits<double>::quiet_NaN());
    VRegressBoostRBFProj r;
    ReportCapture reports;
    EXPECT_FALSE(r.train(data, targets));
    EXPECT_EQ(r.inq_no_weak_so_far(), 0u);
    EXPECT_FALSE(r.is_trained());
    EXPECT_EQ(reports.single(),
              "VRegressBoostRBFProj::train_internal_partial -- the incoming data contains infinite values\n");

    targets.set(3, 0.0);
    r.set_parameter_value(2, 1);
    r.set_parameter_value(8, -1);
    ASSERT_TRUE(r.train(data, targets));
    reports.reset();
    // Three values against the two dimensions trained on. This is a proper single column, so it
    // gets past the shape check that the 2 x 2 array fails below.
    EXPECT_EQ(r.predict_one(regress_test_data::column({1.0, 2.0, 3.0}), nullptr), 0.0);
    EXPECT_EQ(reports.single(), "VRegressBoostRBFProj::predict one -- the data is not the correct size or the "
                                "classifier was not learned\n");
    reports.reset();
    EXPECT_EQ(r.predict_one(VArray(2, 2), nullptr), 0.0);
    EXPECT_EQ(reports.single(), "VRegressBoostRBFProj::predict_one - expected a single column vector\n");
}

// A separate suite is needed because GoogleTest refuses to mix TEST and TEST_F under one suite
// name.
class VRegressBoostRBFProjFileTest : public XmlTestFiles {};

TEST_F(VRegressBoostRBFProjFileTest, DoubleFormIsWrittenAndReloadsExactly)
{
    VRandSeed(13u);
    const VArray data = random_array(2, 200, 6);
    const VArray targets = smooth_rbf_targets(data);
    VRegressBoostRBFProj r;
    r.set_parameter_value(2, 2);
    r.set_parameter_value(8, -1);
    ASSERT_TRUE(r.train(data, targets));
    ASSERT_TRUE(r.save(VString(path("rbf.xml"))));
    EXPECT_TRUE(bytes_of(path("rbf.xml"))
                    .contains("<regressor_params dimensions=\"2\" no_weak_so_far=\"2\" src=\"rbf.bin\" />"));
    const QByteArray bytes = bytes_of(path("rbf.bin"));
    ASSERT_GE(bytes.size(), 8);
    // D first, then n_rbf.
    EXPECT_EQ(bytes.left(8), QByteArray("\x02\x00\x00\x00\x09\x00\x00\x00", 8));

    std::unique_ptr<VRegressBase> back = VRegressBase::LoadVRegressBase(VString(path("rbf.xml")));
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(back->is_trained());
    EXPECT_TRUE(back->predict_many(data).inq_is_close(r.predict_many(data), 0.0));

    // The constructor that takes a file name loads the binary form directly, with no XML. This
    // object is also the one that has to survive the bad files below.
    VRegressBoostRBFProj from_file(VString(path("rbf.bin")));
    EXPECT_TRUE(from_file.predict_many(data).inq_is_close(back->predict_many(data), 0.0));

    // The same model in the float form (a leading 0, single-precision
    // arrays after the target scale) still reads.
    {
        VFile in(VString(path("rbf.bin")), 0);
        int d = 0, n = 0, k = 0;
        double range = 0, width = 0, mean = 0, scale = 0, bias = 0, mse = 0;
        VArray centres, means, scales, offsets, directions;
        std::vector<VArray> coefficients;
        // The && chain runs from left to right and stops at the first failure, so the order of the
        // operands is the order of the fields in the file.
        ASSERT_TRUE(in.read(d) && in.read(n) && in.read(range) && in.read(width) && centres.read(in) &&
                    in.read(k) && in.read(mean) && in.read(scale) && means.read(in) && scales.read(in) &&
                    in.read(bias) && in.read(coefficients) && offsets.read(in) && directions.read(in) &&
                    in.read(mse));
        VFile out(VString(path("float.bin")), 1);
        // The leading 0 stands where the double form has its dimension count, and that is how the
        // two forms differ at the start. The centres and the single numbers stay in double
        // precision here.
        ASSERT_TRUE(out.write(0) && out.write(d) && out.write(n) && out.write(range) && out.write(width) &&
                    centres.write(out) && out.write(k) && out.write(mean) && out.write(scale) &&
                    means.write_float(out) && scales.write_float(out) && out.write(bias) &&
                    out.write_float(coefficients) && offsets.write_float(out) && directions.write_float(out) &&
                    out.write(mse));
        // Closed before the file is opened for loading, so that all the bytes have been written
        // out.
        ASSERT_TRUE(out.close());
    }
    VRegressBoostRBFProj from_float(VString(path("float.bin")));
    ASSERT_TRUE(from_float.is_trained());
    // Single precision keeps about seven digits, so the predictions agree closely but not exactly.
    EXPECT_TRUE(from_float.predict_many(data).inq_is_close(r.predict_many(data), 1e-3));

    // Cut short, or with a coefficient array of the wrong length: refused,
    // nothing changes.
    ReportCapture reports;
    // The last field is an 8-byte error value, and cutting 4 bytes leaves it half there. All the
    // arrays before it are complete.
    put_bytes(path("short.bin"), bytes.left(bytes.size() - 4));
    EXPECT_FALSE(from_file.load_binary(VString(path("short.bin"))));
    QByteArray wrong = bytes;
    // Byte 4 is the low byte of n_rbf. The file still has its full length, so the mismatch is
    // found only by checking the count against the arrays.
    wrong[4] = 5;  // n_rbf 5 beside nine centres
    put_bytes(path("wrong.bin"), wrong);
    EXPECT_FALSE(from_file.load_binary(VString(path("wrong.bin"))));
    EXPECT_FALSE(from_file.load_binary(VString(path("absent.bin"))));
    EXPECT_TRUE(reports.texts().last().endsWith("absent.bin does not exist\n"));
    // After three failed loads the object still predicts exactly as before, so a load may replace
    // the model only once the whole file has been accepted.
    EXPECT_TRUE(from_file.predict_many(data).inq_is_close(back->predict_many(data), 0.0));

    VRegressBoostRBFProj untrained;
    reports.reset();
    VXmlDoc doc;
    // The element is returned even though nothing was saved. The report and the absence of u.bin
    // are what show the failure.
    EXPECT_FALSE(untrained.write_params_to_xml(&doc, VString(path("u.xml"))).inq_is_empty());
    EXPECT_EQ(reports.single(), "VRegressBoostRBFProj::write_params_to_xml - could not write file\n");
    EXPECT_FALSE(QFileInfo::exists(path("u.bin")));
}

TEST_F(VRegressBoostRBFProjFileTest, TheDoubleFormLoadsAndPredictsByTheModel)
{
    // D 1, two centres -1 and 1 of width 1, one weak regressor with weights
    // (1, 2), offset 0, direction 1; target mean 10, scale 2; bias 0.5.
    {
        VFile file(VString(path("double.bin")), 1);
        // The fields follow the order read in the test above: sizes, range, width and centres,
        // then the stage count, the target mean and scale, the input means and scales, the bias,
        // the stages and the error.
        ASSERT_TRUE(file.write(1) && file.write(2) && file.write(1.0) && file.write(1.0) &&
                    VArray(std::vector<double>{-1.0, 1.0}).write(file) && file.write(1) && file.write(10.0) &&
                    file.write(2.0) && VArray(std::vector<double>{0.0}).write(file) &&
                    VArray(std::vector<double>{1.0}).write(file) && file.write(0.5) &&
                    file.write(std::vector<VArray>{VArray(1, 2, std::vector<double>{1.0, 2.0}.data())}) &&
                    VArray(std::vector<double>{0.0}).write(file) && VArray(std::vector<double>{1.0}).write(file) &&
                    file.write(0.25));
        ASSERT_TRUE(file.close());
    }
    VRegressBoostRBFProj r;
    ASSERT_TRUE(r.load_binary(VString(path("double.bin"))));
    EXPECT_EQ(r.inq_dimensions(), 1u);
    // The stage count comes from the file and replaces the default of 4.
    EXPECT_EQ(r.inq_parameter_value(2), 1.0);
    double confidence = 0.0;
    // z = 1, a = 1: g = (exp(-2), 1).
    EXPECT_NEAR(r.predict_one(regress_test_data::column({1.0}), &confidence), 10.0 + 2.0 * (0.5 + std::exp(-2.0) + 2.0), 1e-12);
    // The stored error 0.25 times the squared scale 4.
    EXPECT_NEAR(confidence, 1.0, 1e-12);
}

TEST_F(VRegressBoostRBFProjFileTest, ConfigurationRecomputesTheCentres)
{
    auto config = load_text("<regressor_config n_rbf=\"5\" no_processors=\"4\" />");
    VRegressBoostRBFProj r;
    EXPECT_TRUE(r.read_config_from_xml(config->inq_root()));
    // The range is not in the element and stays 3, so five centres lie 6 / 4 = 1.5 apart.
    EXPECT_EQ(centres_of(r), std::vector<double>({-3, -1.5, 0, 1.5, 3}));
    EXPECT_EQ(r.inq_parameter_value(7), 4.0);
    EXPECT_EQ(r.inq_parameter_value(3), 300.0);  // missing: unchanged

    auto refused = load_text("<regressor_config n_rbf=\"1\" />", "refused.xml");
    ReportCapture reports;
    // A basis count of 1 fails the whole read, and the five centres set before stay as they are.
    EXPECT_FALSE(r.read_config_from_xml(refused->inq_root()));
    EXPECT_EQ(centres_of(r).size(), 5u);

    VXmlDoc doc;
    // All the settings are written, including those the element above did not mention, with their
    // defaults of 4 stages and 300 iterations.
    EXPECT_EQ(saved_bytes(r.write_config_to_xml(&doc)),
              QByteArray("<?xml version=\"1.0\"?>\n<regressor_config regularisation_factor_phi=\"0.000000\" "
                         "regularisation_factor_alpha=\"0.000001\" n_weak_regressor=\"4\" n_rbf=\"5\" "
                         "rbf_range=\"3.000000\" rbf_width=\"0.500000\" no_processors=\"4\" "
                         "show_progress_every_n_iter=\"1\" max_iterations=\"300\" />\n"));
}

// Counts from a document saturate instead of converting a value past the
// type (1e300 once reached an unsigned conversion) and NaN counts nothing.
TEST(VRegressBoostRBFProjTest, CountsBeyondTheirTypeSaturate)
{
    // 4294967295 is the largest 32-bit unsigned value, and 4294967296 is the first number past it.
    // Converting a double outside the range, or a NaN, to an integer is undefined in C++, so the
    // limits must be applied before the conversion. Within the range the fraction is dropped:
    // 12.75 gives 12.
    const struct {
        double value;
        double count;
    } cases[] = {{1e300, 4294967295.0}, {4294967296.0, 4294967295.0}, {-1e300, 0.0},
                 {std::nan(""), 0.0},   {12.75, 12.0},                {-0.5, 0.0}};
    for (const auto& c : cases) {
        VRegressBoostRBFProj r;
        // Stage counts out of range are accepted and clamped, unlike the basis count below, which
        // is refused.
        ASSERT_TRUE(r.set_parameter_value(2, c.value)) << c.value;
        EXPECT_EQ(r.inq_parameter_value(2), c.count) << c.value;
    }
    // The basis count has a bound of its own: its maximum once asked for
    // 16 GB at once.
    for (double n : {1e300, 2147483647.0, 4097.0}) {
        VRegressBoostRBFProj r;
        ReportCapture reports;
        EXPECT_FALSE(r.set_parameter_value(4, n)) << n;
        // Only the start of the message is compared, because its end names the refused number and
        // differs from case to case.
        EXPECT_TRUE(reports.single().startsWith("VRegressBoostRBFProj::set_parameter_value -- n_rbf must be at most 4096, not "));
        EXPECT_EQ(r.inq_parameter_value(4), 9.0);
    }
    VRegressBoostRBFProj r;
    // The bound itself is allowed.
    EXPECT_TRUE(r.set_parameter_value(4, 4096.0));
    EXPECT_EQ(r.inq_parameter_value(4), 4096.0);
}
