// The creation tables of the region-descriptor, regressor, shape-model,
// keypoint-descriptor and image-alignment families: their listed type texts
// and keys row by row, creation by type text, and the factory reaching the
// members through the families.
#include "tests/vision/framework/families/FamilyTestMembers.h"

#include "vision/framework/components/VPipelineComponentBase.h"
#include "vision/framework/xml/VXmlDoc.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace TavikVisionLib;

namespace {

// Checks the tables from which the component families create their members. Two helpers turn a
// table into string lists, one of the type texts it lists and one of its lower-case keys, so that
// whole tables can be compared at once; a third makes test members. Tests that need an extra or a
// disabled member change the shared table through a MemberScope, and the change lasts as long as
// that object. Creation is then tried both directly through the families' new_instance and from an
// XML element through the pipeline component reader.
template <typename Base>
QStringList listed_of(const VFamilyMembers<Base>& table)
{
    QStringList texts;
    for (const VString& t : table.inq_listed())
        texts << t.to_q_string();
    return texts;
}

// The keys in order; a key whose class is built is marked with "*".
template <typename Base>
QStringList keys_of(const VFamilyMembers<Base>& table)
{
    QStringList keys;
    for (const auto& row : table.inq_rows())
        keys << QString(row.key) + (row.make != nullptr ? "*" : "");
    return keys;
}

// Returns the member as a pointer to its family's base, so that the functions for different
// members of one family have the same signature and can be handed to a MemberScope.
template <typename Member, typename Base>
std::unique_ptr<Base> make_member()
{
    return std::make_unique<Member>();
}

}  // namespace

TEST(VFamilyTablesTest, EveryFamilyListsItsTypesAndKeysInOrder)
{
    // Keys marked * make their member; the others are not built yet.
    EXPECT_EQ(listed_of(VRegionDescriptorBase::members()),
              QStringList({"VRegionDescriptorPixels", "VRegionDescriptorSIFT", "VRegionDescriptorCrossCorr",
                           "VRegionDescriptorLBP", "VRegionDescriptorSIFT2Scale", "VRegionDescriptorGabor",
                           "VRegionDescriptorLocalHistogram", "VRegionDescriptorHOG", "VRegionDescriptorFHOG",
                           "VRegionDescriptorGradHist", "VRegionDescriptorTPLBP", "VRegionDescriptorFPLBP"}));
    // The keys have an order of their own: crosscorr comes first here, while the list above starts
    // with Pixels, and fplbp stands before tplbp. Neither list can be derived from the other.
    EXPECT_EQ(keys_of(VRegionDescriptorBase::members()),
              QStringList({"vregiondescriptorcrosscorr*", "vregiondescriptorgabor*", "vregiondescriptorlbp*",
                           "vregiondescriptorlocalhistogram*", "vregiondescriptorsift*", "vregiondescriptorpixels*",
                           "vregiondescriptorsift2scale*", "vregiondescriptorhog*", "vregiondescriptorfhog*",
                           "vregiondescriptorgradhist*", "vregiondescriptorfplbp*", "vregiondescriptortplbp*"}));

    EXPECT_EQ(listed_of(VRegressSinglePredBase::members()),
              QStringList({"VRegressLinear", "VRegressTree", "VRegressBoostArcTan", "VRegressBoostRBFProj",
                           "VRegressGPLinear", "VRegressGPPolynomial", "VRegressGPRBF", "VTreeContinuousLogReg",
                           "VTreeContinuousFixedVar"}));
    // Ten keys against nine listed texts. vregressknn has a key but is not listed, and the listed
    // VTreeContinuousFixedVar has the key vtreecontinuouslogregfixedvar, so lower-casing a listed
    // text does not always give its key.
    EXPECT_EQ(keys_of(VRegressSinglePredBase::members()),
              QStringList({"vregresslinear*", "vregresstree*", "vregressboostarctan*", "vregressboostrbfproj*",
                           "vregressgplinear*", "vregressgppolynomial*", "vregressgprbf*", "vtreecontinuouslogreg*",
                           "vtreecontinuouslogregfixedvar*", "vregressknn*"}));

    EXPECT_EQ(listed_of(VRegressMultiPredBase::members()),
              QStringList({"Linear_Multi", "BoostArcTan_Multi", "BoostRBFProj_Multi", "Tree_Multi", "KNN_Multi"}));
    EXPECT_EQ(keys_of(VRegressMultiPredBase::members()),
              QStringList({"linear_multi*", "boostarctan_multi*", "boostrbfproj_multi*", "tree_multi*", "knn_multi*"}));

    const QStringList shapes = {"VShapeNone",
                                "VShapeIndependent",
                                "VShapeFactor",
                                "VShapePPCA",
                                "VShapeFactorClosest",
                                "VShapeChain",
                                "VShapeTriangulate",
                                "VShapeClusteredIndependent",
                                "VShapeClusteredFactor",
                                "VShapeClusteredPPCA",
                                "VShapeClusteredFactorClosest",
                                "VShapeClusteredChain",
                                "VShapeClusteredTriangulate"};
    EXPECT_EQ(listed_of(VShapeBase::members()), shapes);
    // For shapes the keys are the listed texts in lower case and in the same order, so the
    // expected keys are built from the list; a new shape needs adding in one place here.
    QStringList shape_keys;
    for (const QString& s : shapes)
        shape_keys << s.toLower() + "*";
    EXPECT_EQ(keys_of(VShapeBase::members()), shape_keys);

    EXPECT_EQ(listed_of(VKeypointDescriptorBase::members()),
              QStringList({"VKeypointDescriptorBRIEF", "VKeypointDescriptorFREAK", "VKeypointDescriptorORB",
                           "VKeypointDescriptorSIFT"}));
    EXPECT_EQ(keys_of(VKeypointDescriptorBase::members()),
              QStringList({"vkeypointdescriptorbrief*", "vkeypointdescriptorfreak*", "vkeypointdescriptororb*",
                           "vkeypointdescriptorsift*"}));

    EXPECT_EQ(listed_of(VImageAlignBase::members()), QStringList({"VImageAlignRigid", "VImageAlignNonRigid"}));
    EXPECT_EQ(keys_of(VImageAlignBase::members()), QStringList({"vimagealignrigid*", "vimagealignnonrigid*"}));

    // inq_sub_types gives the same lists.
    EXPECT_EQ(VShapeBase::inq_sub_types().size(), 13u);
    // The last listed text, again in its listed form and not in the form of its key.
    EXPECT_EQ(VRegressSinglePredBase::inq_sub_types().back(), VString("VTreeContinuousFixedVar"));
}

TEST(VFamilyTablesTest, FamiliesWithAListAcceptExactlyTheirListedTexts)
{
    // Puts the test shape into the shared table for the length of this test. When the object goes
    // out of scope the table is put back, as the withdrawal test at the end relies on.
    MemberScope<VShapeBase> shape(VShapeBase::members(), "TestMeanShape", &make_member<TestMeanShape, VShapeBase>);
    struct Case {
        const char* type;
        bool made;
        const char* report;  // null: none
    };
    const char* const shape_report = "VShapeBase:: new instance -- proposed type is not valid\n";
    // The lower-case text vshapeclusteredtriangulate is a key of the table and is refused all the
    // same: this family goes by the listed text, with case. The empty text gets the same report as
    // an unknown one.
    const Case cases[] = {
        {"TestMeanShape", true, nullptr},
        {"VShapeClusteredTriangulate", true, nullptr},
        {"vshapeclusteredtriangulate", false, shape_report},
        {"VSHAPECLUSTEREDTRIANGULATE", false, shape_report},
        {"testmeanshape", false, shape_report},
        {"", false, shape_report},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // A fresh capture for each case, so that single() sees the report of this case alone.
        ReportCapture reports;
        std::unique_ptr<VShapeBase> made = VShapeBase::new_instance(VString(c.type));
        EXPECT_EQ(made != nullptr, c.made);
        if (c.report == nullptr)
            EXPECT_TRUE(reports.none()) << reports.single().toStdString();
        else
            EXPECT_EQ(reports.single(), c.report);
    }

    // The other families' reports, word for word.
    struct Refusal {
        // The factories return pointers to different base classes; reducing each call to a bool
        // lets them share one table. Keeping it as a function also delays the call until the loop
        // has its ReportCapture in place.
        std::function<bool()> refused;
        const char* report;
    };
    // linear_multi is a key of its table, yet it is refused because the listed text is
    // Linear_Multi. ORB shows that a shortened name is not completed.
    const Refusal refusals[] = {
        {[] { return VRegionDescriptorBase::new_instance(VString("vregiondescriptorcontour")) == nullptr; },
         "VRegiponDescriptorBase:: new instance -- proposed type is not valid\n"},
        {[] { return VRegressMultiPredBase::new_instance(VString("linear_multi")) == nullptr; },
         "VRegressMultiPredBase:: new instance -- proposed type is not valid\n"},
        {[] { return VKeypointDescriptorBase::new_instance(VString("ORB")) == nullptr; },
         "VKeypointDescriptorBase:: new instance -- proposed type is not valid\n"},
        {[] { return VImageAlignBase::new_instance(VString("VImageAlignAffine")) == nullptr; },
         "VImageAlign:: new instance -- proposed type is not valid\n"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.report);
        ReportCapture reports;
        EXPECT_TRUE(r.refused());
        EXPECT_EQ(reports.single(), r.report);
    }
}

TEST(VFamilyTablesTest, SingleOutputRegressorsTakeAnyCapitalisationAndPassMultiOutputTypesOn)
{
    // Both families get a test member, because the single-output factory can end up in either
    // table.
    MemberScope<VRegressSinglePredBase> single(VRegressSinglePredBase::members(), "VRegressTestMean",
                                               &make_member<TestMeanRegressor, VRegressSinglePredBase>);
    MemberScope<VRegressMultiPredBase> multi(VRegressMultiPredBase::members(), "TestScale_Multi",
                                             &make_member<TestScaleMulti, VRegressMultiPredBase>);
    for (const char* type : {"VRegressTestMean", "vregresstestmean", "VREGRESSTESTMEAN", "vReGrEsStEsTmEaN"}) {
        SCOPED_TRACE(type);
        ReportCapture reports;
        // The pointer is to VRegressBase and not to the single-output base, since this factory may
        // also return a multi-output member, as it does for TestScale_Multi below.
        std::unique_ptr<VRegressBase> made = VRegressSinglePredBase::new_instance(VString(type));
        ASSERT_NE(made, nullptr);
        // The member gives its own spelling, whatever capitals were used to ask for it.
        EXPECT_EQ(made->inq_component_sub_type(), VString("VRegressTestMean"));
        EXPECT_EQ(made->inq_component_name(), VString("VRegressSinglePredBase"));
        EXPECT_TRUE(reports.none());
    }
    {
        // No key and no "_Multi": null without a report.
        ReportCapture reports;
        EXPECT_EQ(VRegressSinglePredBase::new_instance(VString("LinearRegressor")), nullptr);
        EXPECT_TRUE(reports.none()) << reports.single().toStdString();
    }
    {
        // Handed to the multi-output family, whose list holds "Linear_Multi".
        ReportCapture reports;
        EXPECT_EQ(VRegressSinglePredBase::new_instance(VString("VRegressLinear_Multi")), nullptr);
        // The report names the multi-output family, which shows that the refusal came from there
        // and not from the single-output factory, which stays silent.
        EXPECT_EQ(reports.single(), "VRegressMultiPredBase:: new instance -- proposed type is not valid\n");
    }
    {
        ReportCapture reports;
        std::unique_ptr<VRegressBase> made = VRegressSinglePredBase::new_instance(VString("TestScale_Multi"));
        ASSERT_NE(made, nullptr);
        // The component name tells which family made the object: the request went to the
        // single-output factory, the result is a multi-output member.
        EXPECT_EQ(made->inq_component_name(), VString("VRegressMultiPredBase"));
        EXPECT_TRUE(reports.none());
        // "_Multi" is looked for with case.
        EXPECT_EQ(VRegressSinglePredBase::new_instance(VString("testscale_multi")), nullptr);
    }
}

TEST(VFamilyTablesTest, TheFactoryMakesTheFamiliesMembers)
{
    // One test member is entered for each of six families. The scopes must stay alive until the
    // loop below has finished, since the reader finds the members through these tables.
    MemberScope<VRegionDescriptorBase> region(VRegionDescriptorBase::members(), "TestPointDescriptor",
                                              &make_member<TestPointDescriptor, VRegionDescriptorBase>);
    MemberScope<VShapeBase> shape(VShapeBase::members(), "TestMeanShape", &make_member<TestMeanShape, VShapeBase>);
    MemberScope<VKeypointDescriptorBase> keypoint(VKeypointDescriptorBase::members(), "TestGreyPatchDescriptor",
                                                  &make_member<TestGreyPatchDescriptor, VKeypointDescriptorBase>);
    MemberScope<VImageAlignBase> align(VImageAlignBase::members(), "TestSimilarityAligner",
                                       &make_member<TestSimilarityAligner, VImageAlignBase>);
    MemberScope<VRegressSinglePredBase> single(VRegressSinglePredBase::members(), "VRegressTestMean",
                                               &make_member<TestMeanRegressor, VRegressSinglePredBase>);
    MemberScope<VRegressMultiPredBase> multi(VRegressMultiPredBase::members(), "TestScale_Multi",
                                             &make_member<TestScaleMulti, VRegressMultiPredBase>);
    // Each row is a component name and a sub-type. The single-output regressor is written in lower
    // case to show that its freedom in capitals also holds when it is created from XML.
    // VProcrustes has no scope above and uses the same text for both.
    const std::pair<const char*, const char*> rows[] = {
        {"VRegionDescriptorBase", "TestPointDescriptor"}, {"VShapeBase", "TestMeanShape"},
        {"VKeypointDescriptorBase", "TestGreyPatchDescriptor"}, {"VImageAlignBase", "TestSimilarityAligner"},
        {"VRegressSinglePredBase", "vregresstestmean"}, {"VRegressMultiPredBase", "TestScale_Multi"},
        {"VProcrustes", "VProcrustes"},
    };
    for (const auto& [family, sub_type] : rows) {
        SCOPED_TRACE(family);
        // The element carries nothing but the two properties that choose the family and the
        // member; the test members can be read from it without a report.
        VXmlNode element(nullptr, VString("VPipelineComponent"));
        element.add_property("component_name", family);
        element.add_property("component_sub_type", sub_type);
        VXmlDoc doc;
        doc.add_root(element);
        ReportCapture reports;
        std::unique_ptr<VPipelineComponentBase> c = VPipelineComponentBase::read_component_from_xml(doc.inq_root());
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->inq_component_name(), VString(family));
        // Compared in lower case because the regressor answers VRegressTestMean to a request for
        // vregresstestmean.
        EXPECT_EQ(c->inq_component_sub_type().inq_lower_case(), VString(sub_type).inq_lower_case());
        EXPECT_TRUE(reports.none());
    }
}

TEST(VFamilyTablesTest, WithdrawnMembersAreNoLongerMade)
{
    {
        // A null maker switches an existing row off for the length of this block; the row itself
        // is not removed.
        MemberScope<VShapeBase> withdrawn(VShapeBase::members(), "VShapeClusteredTriangulate", nullptr);
        EXPECT_EQ(VShapeBase::new_instance(VString("VShapeClusteredTriangulate")), nullptr);
        // Index 12 is the last of the thirteen shape keys. The key keeps its place and loses only
        // the star, which keys_of adds for a row with a maker.
        EXPECT_EQ(keys_of(VShapeBase::members())[12], "vshapeclusteredtriangulate");
    }
    // The scope has ended, so the original maker is back and the same text creates a member again.
    // Without this, later tests in the same process would see a changed table.
    EXPECT_NE(VShapeBase::new_instance(VString("VShapeClusteredTriangulate")), nullptr);
    EXPECT_EQ(keys_of(VShapeBase::members())[12], "vshapeclusteredtriangulate*");
}
