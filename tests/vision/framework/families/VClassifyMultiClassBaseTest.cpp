// The multi-class and one-against-all families: their factories.
#include "vision/framework/families/VClassifyMultiClassBase.h"
#include "vision/framework/families/VClassifyOAABase.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

using namespace TavikVisionLib;

// Checks the name lists of the multi-class and one-against-all factories and what each name
// creates. The one-against-all types belong to both lists, though in a different order, and either
// factory can make them. Each member is asked for its own sub-type text, which usually equals the
// name it was made from, with the Bayesian classifier as the exception. A single report capture
// runs through all the creations, so the final comparison also shows that the successful ones
// reported nothing.
TEST(VClassifyMultiClassBaseTest, TheFactoriesListTheirMembersInOrder)
{
    const std::vector<VString> multi = {"VClassifyTree",
                                        "VClassifySVM",
                                        "VClassifyBayesian",
                                        "VTreeDiscreteLogReg",
                                        "VClassifyNearestNeighbour",
                                        "VClassifyLogBoostArcTanOAA",
                                        "VClassifyLogBoostRBFProjOAA",
                                        "VClassifyLogRegOAA"};
    EXPECT_EQ(VClassifyMultiClassBase::inq_sub_types(), multi);
    // The same three names close the multi-class list, but there VClassifyLogRegOAA comes last
    // instead of first.
    const std::vector<VString> oaa = {"VClassifyLogRegOAA", "VClassifyLogBoostArcTanOAA",
                                      "VClassifyLogBoostRBFProjOAA"};
    EXPECT_EQ(VClassifyOAABase::inq_sub_types(), oaa);

    ReportCapture reports;
    for (const char* type : {"VClassifyTree", "VClassifySVM", "VTreeDiscreteLogReg"})
        EXPECT_NE(VClassifyMultiClassBase::new_instance(VString(type)), nullptr) << type;
    EXPECT_TRUE(reports.none());
    std::unique_ptr<VClassifyMultiClassBase> knn = VClassifyMultiClassBase::new_instance("VClassifyNearestNeighbour");
    ASSERT_NE(knn, nullptr);
    EXPECT_EQ(knn->inq_component_sub_type(), VString("VClassifyNearestNeighbour"));
    std::unique_ptr<VClassifyMultiClassBase> bayes = VClassifyMultiClassBase::new_instance("VClassifyBayesian");
    ASSERT_NE(bayes, nullptr);
    // The text differs from the name asked for, so it cannot be passed back to new_instance to
    // make another one.
    EXPECT_EQ(bayes->inq_component_sub_type(), VString("BayesianClassifier"));
    for (const VString& type : oaa) {
        std::unique_ptr<VClassifyOAABase> made = VClassifyOAABase::new_instance(type);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->inq_component_sub_type(), type);
        // These members give the multi-class family as their component name, so a lookup by
        // component name and sub-type goes to that factory; this is why the next check needs it to
        // know the type too.
        EXPECT_EQ(made->inq_component_name(), VString("VClassifyMultiClassBase"));
        ASSERT_NE(VClassifyMultiClassBase::new_instance(type), nullptr);
    }
    // The Bayesian classifier's own sub-type text is not a listed name.
    EXPECT_EQ(VClassifyMultiClassBase::new_instance(VString("BayesianClassifier")), nullptr);
    // One-against-all names are matched with case.
    EXPECT_EQ(VClassifyOAABase::new_instance(VString("vclassifylogregoaa")), nullptr);
    // Exactly two reports since the capture began, one from each refusal above and in the order of
    // the calls.
    EXPECT_EQ(reports.texts(), QStringList({"VClassifyMultiClassBase::new_instance -- proposed type is not valid\n",
                                            "VClassifyOAABase::new_instance -- proposed type is not valid\n"}));
}
