// Multi-output regressors: one member per output configured like the
// prototype, predictions assembled from the members, and the parameter
// element with its members' side files.
#include "vision/core/numerics/VRandom.h"
#include "vision/learning/regress/VRegressMultiKNN.h"
#include "vision/learning/regress/VRegressMultiLinear.h"

#include "vision/learning/regress/VRegressKNN.h"
#include "vision/learning/regress/VRegressLinear.h"

#include "vision/framework/families/VRegressMultiPredBase.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/support/ReportCapture.h"

#include <QFileInfo>

#include <cstdlib>

using namespace TavikVisionLib;

namespace {

VArray random_array(int rows, int cols, unsigned seed)
{
    VRandSeed(seed);
    return VArray::randn_array(rows, cols, 1) * 2.0;
}

// Three outputs, each a different affine function of the data plus noise.
VArray targets_for(const VArray& data, int outputs)
{
    const VArray noise = random_array(outputs, data.inq_no_cols(), 99);
    VArray t(outputs, data.inq_no_cols());
    for (int k = 0; k < outputs; ++k)
        for (int i = 0; i < data.inq_no_cols(); ++i)
            t.set(k, i, (k + 1) * data.inq(0, i) - k * data.inq(1, i) + 0.5 * k + 0.01 * noise.inq(k, i));
    return t;
}

}  // namespace

TEST(VRegressSingleToMultiBaseTest, EachOutputGetsAMemberAndThePredictionIsTheMembers)
{
    const VArray data = random_array(4, 60, 1);
    const VArray targets = targets_for(data, 3);
    for (auto make : {+[]() -> std::unique_ptr<VRegressSingleToMultiBase> { return std::make_unique<VRegressMultiLinear>(); },
                      +[]() -> std::unique_ptr<VRegressSingleToMultiBase> { return std::make_unique<VRegressMultiKNN>(); }}) {
        std::unique_ptr<VRegressSingleToMultiBase> r = make();
        EXPECT_FALSE(r->is_trained());
        ASSERT_TRUE(r->train(data, targets));
        EXPECT_TRUE(r->is_trained());
        ASSERT_EQ(r->inq_no_regressors(), 3);
        EXPECT_EQ(r->inq_no_predicted_dimensions(), 3u);
        const VArray x = random_array(4, 1, 7);
        VArray confidences;
        const VArray prediction = r->predict_one(x, confidences);
        ASSERT_EQ(prediction.inq_no_rows(), 3);
        ASSERT_EQ(prediction.inq_no_cols(), 1);
        for (int i = 0; i < 3; ++i) {
            double confidence = -1.0;
            EXPECT_EQ(prediction.inq(i), r->inq_regressor(i)->predict_one(x, &confidence));
            EXPECT_EQ(confidences.inq(i), confidence);
        }
        // The batch form goes through the same members.
        const VArray batch = r->predict_many(data);
        EXPECT_EQ(batch.inq_no_rows(), 3);
        EXPECT_EQ(batch.inq(2, 5), r->inq_regressor(2)->predict_one(data.inq_col(5), nullptr));
    }
}

TEST(VRegressSingleToMultiBaseTest, MembersCopyThePrototypesSettingsAtCreation)
{
    VRegressMultiKNN knn;
    auto* prototype = static_cast<VRegressKNN*>(knn.inq_prototype());
    prototype->set_parameter_value(0, 7);
    prototype->set_parameter_value(1, 1);
    prototype->set_parameter_value(2, 0);
    prototype->set_parameter_value(3, 2.5);
    const VArray data = random_array(2, 30, 3);
    ASSERT_TRUE(knn.train(data, targets_for(data, 2)));
    const VRegressKNN fresh;
    for (int i = 0; i < 2; ++i) {
        auto* member = static_cast<VRegressKNN*>(knn.inq_regressor(i));
        EXPECT_EQ(member->inq_parameter_value(0), 7.0);
        EXPECT_EQ(member->inq_parameter_value(1), 1.0);
        EXPECT_EQ(member->inq_parameter_value(2), fresh.inq_parameter_value(2));
        EXPECT_EQ(member->inq_parameter_value(3), fresh.inq_parameter_value(3));
    }
    EXPECT_EQ(knn.inq_opt_object(), knn.inq_prototype());

    VRegressMultiLinear linear;
    static_cast<VRegressLinear*>(linear.inq_prototype())->set_parameter_value(0, 0.75);
    ASSERT_TRUE(linear.train(data, targets_for(data, 2)));
    // A later change of the prototype waits for the next training.
    static_cast<VRegressLinear*>(linear.inq_prototype())->set_parameter_value(0, 0.5);
    EXPECT_EQ(static_cast<VRegressLinear*>(linear.inq_regressor(1))->inq_regularisation_factor(), 0.75);
    ASSERT_TRUE(linear.train(data, targets_for(data, 2)));
    EXPECT_EQ(static_cast<VRegressLinear*>(linear.inq_regressor(1))->inq_regularisation_factor(), 0.5);
}

TEST(VRegressSingleToMultiBaseTest, AFailingMemberStopsTrainingAndBadIndexesAreReported)
{
    VRegressMultiLinear r;
    ReportCapture reports;
    // Fewer targets than examples: the first member refuses, the second is
    // never trained.
    EXPECT_FALSE(r.train(random_array(2, 5, 1), random_array(2, 3, 2)));
    ASSERT_EQ(r.inq_no_regressors(), 2);
    EXPECT_FALSE(r.inq_regressor(1)->is_trained());
    EXPECT_FALSE(r.is_trained());
    r.flip_about(4, 1.0);
    EXPECT_TRUE(reports.texts().contains("VRegressSingleToMultiBase::flip_about -- regressor index out of range\n"));
    EXPECT_FALSE(r.load_member_binary(VString("nothing.bin"), 0));

    const VArray data = random_array(2, 40, 5);
    ASSERT_TRUE(r.train(data, targets_for(data, 2)));
    const double before = r.inq_regressor(1)->predict_one(data.inq_col(0), nullptr);
    r.flip_about(1, 3.0);
    EXPECT_NEAR(r.inq_regressor(1)->predict_one(data.inq_col(0), nullptr), 3.0 - before, 1e-12);
}

TEST(VRegressSingleToMultiBaseTest, TheFamilyCreatesTheBuiltMembers)
{
    EXPECT_EQ(VRegressMultiPredBase::new_instance(VString("Linear_Multi"))->inq_component_sub_type(),
              VString("Linear_Multi"));
    EXPECT_EQ(VRegressMultiPredBase::new_instance(VString("KNN_Multi"))->inq_component_sub_type(),
              VString("KNN_Multi"));
    EXPECT_EQ(VRegressSinglePredBase::new_instance(VString("KNN_Multi"))->inq_component_name(),
              VString("VRegressMultiPredBase"));
}

class VRegressSingleToMultiFileTest : public XmlTestFiles {};

TEST_F(VRegressSingleToMultiFileTest, TheParameterElementNamesEachMembersSideFile)
{
    VRegressMultiLinear r;
    static_cast<VRegressLinear*>(r.inq_prototype())->set_parameter_value(0, 0.125);
    const VArray data = random_array(3, 50, 11);
    ASSERT_TRUE(r.train(data, targets_for(data, 2)));
    const VString file(path("model.xml"));
    VXmlDoc out;
    ASSERT_TRUE(out.add_root(r.write_params_to_xml(&out, file)));
    ASSERT_TRUE(out.save(file));
    EXPECT_TRUE(QFileInfo::exists(path("model_0.bin")));
    EXPECT_TRUE(QFileInfo::exists(path("model_1.bin")));

    VXmlDoc in(file);
    ASSERT_TRUE(in.is_loaded());
    const VXmlNode root = in.inq_root();
    EXPECT_EQ(root.inq_name(), VString("Linear_Multi"));
    int count = 0;
    ASSERT_TRUE(root.inq_prop_val(VString("no_predicted_dimensions"), count));
    EXPECT_EQ(count, 2);
    VString src;
    ASSERT_TRUE(root.inq_first_child().inq_prop_val(VString("src"), src));
    EXPECT_EQ(src, VString("model_0.bin"));
    ASSERT_TRUE(root.inq_first_child().inq_next_sibling().inq_prop_val(VString("src"), src));
    EXPECT_EQ(src, VString("model_1.bin"));

    // Read back by an object whose prototype is configured: two members with
    // the prototype's settings and the stored models.
    VRegressMultiLinear back;
    static_cast<VRegressLinear*>(back.inq_prototype())->set_parameter_value(0, 0.125);
    ASSERT_TRUE(back.read_params_from_xml(root));
    ASSERT_EQ(back.inq_no_regressors(), 2);
    EXPECT_TRUE(back.is_trained());
    for (int i = 0; i < 2; ++i) {
        auto* member = static_cast<VRegressLinear*>(back.inq_regressor(i));
        EXPECT_EQ(member->inq_regularisation_factor(), 0.125);
        EXPECT_EQ(member->inq_weights(), static_cast<VRegressLinear*>(r.inq_regressor(i))->inq_weights());
    }
    VArray c1, c2;
    EXPECT_EQ(back.predict_one(data.inq_col(3), c1).inq(1), r.predict_one(data.inq_col(3), c2).inq(1));
}

TEST_F(VRegressSingleToMultiFileTest, ChildrenPastTheAnnouncedCountAreIgnoredAndAFailedChildStops)
{
    VRegressMultiLinear r;
    const VArray data = random_array(2, 30, 13);
    ASSERT_TRUE(r.train(data, targets_for(data, 2)));
    VXmlDoc out;
    ASSERT_TRUE(out.add_root(r.write_params_to_xml(&out, VString(path("m.xml")))));
    ASSERT_TRUE(out.save(VString(path("m.xml"))));
    const QByteArray text = bytes_of(path("m.xml")).replace("no_predicted_dimensions=\"2\"",
                                                            "no_predicted_dimensions=\"1\"");
    auto doc = load_text(text, "one.xml");
    VRegressMultiLinear back;
    ASSERT_TRUE(back.read_params_from_xml(doc->inq_root()));
    EXPECT_EQ(back.inq_no_regressors(), 1);
    EXPECT_EQ(back.inq_no_predicted_dimensions(), 1u);

    auto bad = load_text(bytes_of(path("m.xml")).replace("m_0.bin", "missing.bin"), "bad.xml");
    VRegressMultiLinear failed;
    EXPECT_FALSE(failed.read_params_from_xml(bad->inq_root()));
}
