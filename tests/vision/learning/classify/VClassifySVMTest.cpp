// Support vector machine classifier: its configuration element, its
// hyper-parameter grid and the machine it configures.
#include "vision/learning/classify/VClassifySVM.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

using namespace TavikVisionLib;

namespace {

// Attributes are read from elements inside a document.
VXmlNode placed(VXmlDoc& doc, const VXmlNode& node)
{
    // The node handed back is the one inside the document, so callers keep the document alive for
    // as long as they read from it.
    doc.add_root(node);
    return doc.inq_root();
}

// Values are passed as text, so a test can supply names that the classifier does not know.
// Attributes left out of the list are absent from the element.
VXmlNode config_with(VXmlDoc& doc, std::initializer_list<std::pair<const char*, const char*>> attributes)
{
    VXmlNode node(nullptr, VString("classifier_config"));
    for (const auto& a : attributes)
        node.add_property(VString(a.first), VString(a.second));
    return placed(doc, node);
}

// Writes a full set of fields, reads it into a second object, and then feeds that object elements
// with odd or missing names to see which fields move.
TEST(VClassifySVMTest, ConfigurationReadsBackAndMatchesNamesExactly)
{
    VClassifySVM svm;
    EXPECT_EQ(svm.inq_component_sub_type(), VString("SupportVectorMachine"));
    EXPECT_EQ(svm.inq_component_name(), VString("VClassifyMultiClassBase"));
    // The numbers have at most two decimals, so even text with six decimals reads back to the same
    // double and exact comparison works below.
    svm.svm_type = 1;
    svm.c_value = 2.5;
    svm.nu_value = 0.09;
    svm.kernel_type = 3;
    svm.degree = 7.0;
    svm.gamma = 0.49;
    svm.coef0 = 19.6;
    svm.epsilon = 0.07;
    svm.max_iterations = 250;
    VXmlDoc doc;
    const VXmlNode written = placed(doc, svm.write_config_to_xml(nullptr));
    VString text;
    EXPECT_TRUE(written.inq_prop_val(VString("svm_type"), text));
    // The integer fields are stored as names: type 1 becomes nu and kernel 3 becomes sigmoid.
    EXPECT_EQ(text, VString("nu"));
    EXPECT_TRUE(written.inq_prop_val(VString("kernel_type"), text));
    EXPECT_EQ(text, VString("sigmoid"));
    // The default tolerance 1e-10 is written "%f" and so reads back as 0.
    EXPECT_TRUE(written.inq_prop_val(VString("tolerance"), text));
    EXPECT_EQ(text, VString("0.000000"));

    VClassifySVM back;
    EXPECT_TRUE(back.read_config_from_xml(written));
    EXPECT_EQ(back.svm_type, 1);
    EXPECT_EQ(back.c_value, 2.5);
    EXPECT_EQ(back.nu_value, 0.09);
    EXPECT_EQ(back.kernel_type, 3);
    EXPECT_EQ(back.degree, 7.0);
    EXPECT_EQ(back.gamma, 0.49);
    EXPECT_EQ(back.coef0, 19.6);
    EXPECT_EQ(back.epsilon, 0.07);
    EXPECT_EQ(back.tolerance, 0.0);
    EXPECT_EQ(back.max_iterations, 250u);

    // Names in another case, unknown names and missing attributes keep the
    // fields; type and kernel values without a name write no attribute.
    const struct {
        const char* type;
        const char* kernel;
        int expected_type, expected_kernel;
    } names[] = {{"C", "RBF", 1, 3}, {"NU", "Linear", 1, 3}, {"c", "poly", 0, 1}, {"nu", "rbf", 1, 2}, {"x", "", 1, 2}};
    for (const auto& n : names) {
        SCOPED_TRACE(n.type);
        VXmlDoc names_doc;
        EXPECT_TRUE(
            back.read_config_from_xml(config_with(names_doc, {{"svm_type", n.type}, {"kernel_type", n.kernel}})));
        EXPECT_EQ(back.svm_type, n.expected_type);
        EXPECT_EQ(back.kernel_type, n.expected_kernel);
    }
    // None of the elements in the table carried a C value, so the one from the first read must
    // still be there.
    EXPECT_EQ(back.c_value, 2.5);
    // Neither 5 nor -1 has a name. Leaving the attribute out means a later read keeps its own
    // value and does not meet an unknown name.
    svm.svm_type = 5;
    svm.kernel_type = -1;
    VXmlDoc unnamed_doc;
    const VXmlNode unnamed = placed(unnamed_doc, svm.write_config_to_xml(nullptr));
    EXPECT_FALSE(unnamed.inq_prop_val(VString("svm_type"), text));
    EXPECT_FALSE(unnamed.inq_prop_val(VString("kernel_type"), text));
}

// Field values are translated to OpenCV's constants, first with the defaults and then with changed
// fields. Type 0 becomes 100 (C_SVC) and type 1 becomes 101 (NU_SVC), while the kernel numbers 1
// and 2 equal OpenCV's own for POLY and RBF.
TEST(VClassifySVMTest, TheMachineTakesTheFields)
{
    VClassifySVM svm;
    cv::Ptr<cv::ml::SVM> machine = svm.create_svm();
    EXPECT_EQ(machine->getType(), 100);
    EXPECT_EQ(machine->getKernelType(), cv::ml::SVM::RBF);
    const cv::TermCriteria criteria = machine->getTermCriteria();
    // The value 3 is COUNT plus EPS, so training stops at whichever limit is met first.
    EXPECT_EQ(criteria.type, 3);
    EXPECT_EQ(criteria.maxCount, 1000);
    // The tolerance passes through single precision on its way, so it equals the float nearest to
    // 1e-10 and not the double.
    EXPECT_EQ(criteria.epsilon, double(float(1e-10)));
    svm.svm_type = 1;
    svm.kernel_type = 1;
    svm.degree = 2.56;
    svm.coef0 = 1.4;
    svm.nu_value = 0.2;
    svm.epsilon = 3.53;
    // The changed fields are checked on a newly created machine, not on the one obtained earlier.
    machine = svm.create_svm();
    EXPECT_EQ(machine->getType(), 101);
    EXPECT_EQ(machine->getKernelType(), cv::ml::SVM::POLY);
    EXPECT_EQ(machine->getDegree(), 2.56);
    EXPECT_EQ(machine->getCoef0(), 1.4);
    EXPECT_EQ(machine->getNu(), 0.2);
    // OpenCV calls this parameter P; here it is filled from the epsilon field.
    EXPECT_EQ(machine->getP(), 3.53);
}

TEST(VClassifySVMTest, AParameterTheMachineRejectsFailsTraining)
{
    VClassifySVM svm;
    // OpenCV accepts nu only above 0 and up to 1, so training cannot start with 0.
    svm.svm_type = 1;  // nu-classification with the default nu 0
    VArray data(1, 4), labels(1, 4);
    // Values 0 to 3 with labels 0, 0, 1, 1 form a valid two-class set, which leaves nu as the only
    // cause of failure.
    for (int i = 0; i < 4; ++i) {
        data.set(i, i);
        labels.set(i, i / 2);
    }
    ReportCapture reports;
    EXPECT_FALSE(svm.train_classifier(data, labels, 2));
    EXPECT_FALSE(svm.is_trained());
    ASSERT_EQ(reports.texts().size(), 1);
    // Only the start of the message is compared, since the text after it depends on the failure
    // itself.
    EXPECT_TRUE(reports.single().startsWith("VClassifySVM::train_classifier -- training failed: "));
}

// The order of the list matters, since the checks below pick parameters by position: 1 is c_value,
// 3 is kernel_type and 6 is coef0.
TEST(VClassifySVMTest, HyperParametersFillTheGridsInOrder)
{
    VClassifySVM svm;
    ASSERT_TRUE(svm.define_opt_parameters());
    // The reference stays in use after SetOptParameters, so the candidates read at the end are
    // those the classifier itself holds.
    const std::vector<VOptParam>& list = svm.inq_parameters();
    // Stops the test on a different length, as the loop below would otherwise index past the ten
    // expected rows.
    ASSERT_EQ(list.size(), 10u);
    const struct {
        const char* name;
        int candidates;
    } expected[] = {{"svm_type", 2}, {"c_value", 6}, {"nu_value", 4}, {"kernel_type", 4}, {"degree", 6},
                    {"gamma", 4},    {"coef0", 5},   {"epsilon", 6},  {"tolerance", 1},   {"max_iter", 1}};
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(list[i].inq_name(), VString(expected[i].name));
        EXPECT_EQ(list[i].inq_no_values(), expected[i].candidates);
    }
    // The coef0 grid holds 19.6 twice, and both entries count among its five candidates.
    EXPECT_EQ(list[6].inq_values()[2], 19.6);
    EXPECT_EQ(list[6].inq_values()[3], 19.6);
    ASSERT_TRUE(svm.SetOptParameters());
    // Tolerance and iteration limit have one candidate each, so their values are certain. Type and
    // kernel have several, so only their range is checked.
    EXPECT_EQ(svm.tolerance, 1e-10);
    EXPECT_EQ(svm.max_iterations, 1000u);
    EXPECT_TRUE(svm.svm_type == 0 || svm.svm_type == 1);
    EXPECT_TRUE(svm.kernel_type >= 0 && svm.kernel_type <= 3);
    VString label;
    // The kernel candidate is read as a name and must map to the field by position: linear 0, poly
    // 1, rbf 2, sigmoid 3.
    list[3].inq_value(label);
    EXPECT_EQ(svm.kernel_type, label == VString("linear") ? 0 : label == VString("poly") ? 1 : label == VString("rbf") ? 2 : 3);
    double c = 0.0;
    // The numeric overload reads the current candidate, which must be the value now in the field.
    list[1].inq_value(c);
    EXPECT_EQ(svm.c_value, c);
}

}  // namespace
