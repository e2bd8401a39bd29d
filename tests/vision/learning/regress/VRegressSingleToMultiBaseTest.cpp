// Multi-output regressors: one member per output configured like the
// prototype, predictions assembled from the members, and the parameter
// element with its members' side files.
#include "vision/core/numerics/VRandom.h"
#include "vision/learning/regress/VRegressMultiBoostArcTan.h"
#include "vision/learning/regress/VRegressMultiBoostRBFProj.h"
#include "vision/learning/regress/VRegressMultiKNN.h"
#include "vision/learning/regress/VRegressMultiLinear.h"
#include "vision/learning/regress/VRegressMultiTree.h"

#include "vision/learning/regress/VRegressBoostArcTan.h"
#include "vision/learning/regress/VRegressBoostRBFProj.h"
#include "vision/learning/regress/VRegressKNN.h"
#include "vision/learning/regress/VRegressLinear.h"
#include "vision/learning/regress/VRegressTree.h"

#include "vision/framework/families/VRegressMultiPredBase.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/support/ReportCapture.h"

#include <QFileInfo>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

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

// Gives the prototype of a Member-class multi-output regressor the listed
// settings, and checks afterwards that a member holds every one of them.
template <typename Member>
struct SettingsCase {
    std::vector<std::pair<unsigned, double>> settings;

    void configure(VRegressSingleToMultiBase& r) const
    {
        for (const auto& [index, value] : settings)
            ASSERT_TRUE(static_cast<Member*>(r.inq_prototype())->set_parameter_value(index, value));
    }
    void expect_in(const VRegressSinglePredBase* member) const
    {
        for (const auto& [index, value] : settings)
            EXPECT_EQ(static_cast<const Member*>(member)->inq_parameter_value(index), value) << "setting " << index;
    }
};

// One row per boosted or tree multi-output regressor: its sub-type, the
// prototype's settings (every index the members copy, none at its default),
// the check of a member against them, and how closely a reloaded member
// predicts (relative; the RBF-projection side file holds floats).
struct MultiCase {
    const char* sub_type;
    std::function<void(VRegressSingleToMultiBase&)> configure;
    std::function<void(const VRegressSinglePredBase*)> expect_settings;
    double reload_tolerance;
};

template <typename Member>
MultiCase multi_case(const char* sub_type, std::vector<std::pair<unsigned, double>> settings,
                     double reload_tolerance = 0.0)
{
    const SettingsCase<Member> c{std::move(settings)};
    return {sub_type, [c](VRegressSingleToMultiBase& r) { c.configure(r); },
            [c](const VRegressSinglePredBase* m) { c.expect_in(m); }, reload_tolerance};
}

std::vector<MultiCase> boosted_and_tree_cases()
{
    return {
        multi_case<VRegressBoostArcTan>("BoostArcTan_Multi", {{0, 2e-5}, {1, 3e-5}, {2, 3}, {3, 40}}),
        multi_case<VRegressBoostRBFProj>("BoostRBFProj_Multi", {{0, 2e-7}, {1, 3e-6}, {2, 2}, {3, 40}, {4, 7},
                                                                {5, 2.5}, {6, 0.6}, {7, 2}, {8, 1000}},
                                                 1e-5),
        multi_case<VRegressTree>("Tree_Multi", {{0, 6}, {1, 5}, {2, 0.01}, {3, 2}, {4, 0}}),
    };
}

std::unique_ptr<VRegressSingleToMultiBase> multi_of(const char* sub_type)
{
    std::unique_ptr<VRegressMultiPredBase> made = VRegressMultiPredBase::new_instance(VString(sub_type));
    return std::unique_ptr<VRegressSingleToMultiBase>(dynamic_cast<VRegressSingleToMultiBase*>(made.release()));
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

TEST_F(VRegressSingleToMultiFileTest, BoostedAndTreeMembersTakeThePrototypesSettingsAndRoundTrip)
{
    const VArray data = random_array(3, 80, 21);
    const VArray targets = targets_for(data, 3);
    const VArray x = random_array(3, 1, 23);
    for (const MultiCase& c : boosted_and_tree_cases()) {
        SCOPED_TRACE(c.sub_type);
        std::unique_ptr<VRegressSingleToMultiBase> r = multi_of(c.sub_type);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->inq_component_sub_type(), VString(c.sub_type));
        c.configure(*r);
        EXPECT_FALSE(r->is_trained());
        ASSERT_TRUE(r->train(data, targets));
        EXPECT_TRUE(r->is_trained());
        ASSERT_EQ(r->inq_no_regressors(), 3);
        EXPECT_EQ(r->inq_no_predicted_dimensions(), 3u);
        VArray confidences;
        const VArray prediction = r->predict_one(x, confidences);
        ASSERT_EQ(prediction.inq_no_rows(), 3);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            c.expect_settings(r->inq_regressor(i));
            EXPECT_TRUE(r->inq_regressor(i)->is_trained());
            double confidence = -1.0;
            EXPECT_EQ(prediction.inq(i), r->inq_regressor(i)->predict_one(x, &confidence));
            EXPECT_EQ(confidences.inq(i), confidence);
        }
        // The outputs differ, so the members are fitted to their own rows.
        EXPECT_NE(prediction.inq(0), prediction.inq(2));

        const QString stem = QString(c.sub_type).toLower();
        const VString file(path(stem + ".xml"));
        VXmlDoc out;
        ASSERT_TRUE(out.add_root(r->write_params_to_xml(&out, file)));
        ASSERT_TRUE(out.save(file));
        VXmlDoc in(file);
        ASSERT_TRUE(in.is_loaded());
        const VXmlNode root = in.inq_root();
        EXPECT_EQ(root.inq_name(), VString(c.sub_type));
        VXmlNode child = root.inq_first_child();
        for (int i = 0; i < 3; ++i, child = child.inq_next_sibling()) {
            VString src;
            ASSERT_TRUE(child.inq_prop_val(VString("src"), src));
            EXPECT_EQ(src, VString(stem + QString("_%1.bin").arg(i)));
            EXPECT_TRUE(QFileInfo::exists(path(stem + QString("_%1.bin").arg(i))));
        }

        // A fresh object configured the same way predicts as the saved one.
        std::unique_ptr<VRegressSingleToMultiBase> back = multi_of(c.sub_type);
        c.configure(*back);
        ASSERT_TRUE(back->read_params_from_xml(root));
        ASSERT_EQ(back->inq_no_regressors(), 3);
        EXPECT_TRUE(back->is_trained());
        VArray back_confidences;
        const VArray again = back->predict_one(x, back_confidences);
        for (int i = 0; i < 3; ++i) {
            c.expect_settings(back->inq_regressor(i));
            const double p = prediction.inq(i);
            EXPECT_NEAR(again.inq(i), p, c.reload_tolerance * (1.0 + std::fabs(p)));
        }
    }
}

TEST(VRegressSingleToMultiBaseTest, RBFProjectionMembersStayWhileTheOutputCountDoes)
{
    VRegressMultiBoostRBFProj r;
    auto* prototype = static_cast<VRegressBoostRBFProj*>(r.inq_prototype());
    prototype->set_parameter_value(2, 1);
    prototype->set_parameter_value(3, 30);
    prototype->set_parameter_value(8, 1000);
    const VArray data = random_array(2, 50, 31);
    ASSERT_TRUE(r.train(data, targets_for(data, 2)));
    auto* first = static_cast<VRegressBoostRBFProj*>(r.inq_regressor(0));
    const unsigned stages = first->inq_no_weak_so_far();
    EXPECT_EQ(stages, 1u);

    // Training again keeps the members: one allowed a further stage adds it
    // to its fit instead of starting afresh.
    first->set_parameter_value(2, 2);
    ASSERT_TRUE(r.train(data, targets_for(data, 2)));
    ASSERT_EQ(r.inq_no_regressors(), 2);
    EXPECT_EQ(r.inq_regressor(0), first);
    EXPECT_EQ(first->inq_no_weak_so_far(), 2u);
    EXPECT_EQ(static_cast<const VRegressBoostRBFProj*>(r.inq_regressor(1))->inq_no_weak_so_far(), stages);

    // Another output count gives new members, one per output.
    ASSERT_TRUE(r.train(data, targets_for(data, 3)));
    ASSERT_EQ(r.inq_no_regressors(), 3);
    EXPECT_EQ(r.inq_no_predicted_dimensions(), 3u);
    EXPECT_EQ(static_cast<const VRegressBoostRBFProj*>(r.inq_regressor(0))->inq_no_weak_so_far(), stages);
    VArray confidences;
    EXPECT_EQ(r.predict_one(data.inq_col(0), confidences).inq_no_rows(), 3);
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

    // A count the element does not hold is refused before any member is
    // made (2147483647 once allocated from the count alone).
    for (const char* count : {"3", "2147483647"}) {
        SCOPED_TRACE(count);
        auto counted = load_text(bytes_of(path("m.xml")).replace("no_predicted_dimensions=\"2\"",
                                                                 QByteArray("no_predicted_dimensions=\"") + count + "\""),
                                 "counted.xml");
        VRegressMultiLinear refused;
        ReportCapture reports;
        EXPECT_FALSE(refused.read_params_from_xml(counted->inq_root()));
        EXPECT_FALSE(reports.none());
        EXPECT_EQ(refused.inq_no_regressors(), 0);
    }
}
