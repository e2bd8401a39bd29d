// The support vector machine classifier: its settings, file element and
// hyper-parameter grid.
#include "vision/learning/classify/VClassifySVM.h"

#include "vision/framework/xml/VXmlNode.h"

namespace TavikVisionLib {

namespace {

// The position in each table is the stored setting, so the order must not change: "nu" is svm_type
// 1 and "rbf" is kernel_type 2. The kernel order also matches OpenCV's own numbering, which
// create_svm relies on.
const char* const type_names[] = {"c", "nu"};
const char* const kernel_names[] = {"linear", "poly", "rbf", "sigmoid"};

// The index of text among names (exact), or -1.
template <size_t N>
int index_of(const VString& text, const char* const (&names)[N])
{
    for (size_t i = 0; i < N; ++i)
        if (text == VString(names[i]))
            return int(i);
    return -1;
}

}  // namespace

VClassifySVM::VClassifySVM() : VClassifyStatModelBase("VClassifySVM", "svm_src", "_svm.bin") {}

VString VClassifySVM::inq_component_sub_type() const { return VString("SupportVectorMachine"); }

// Builds a new, untrained engine from the current settings at each call, so a changed setting
// reaches only engines created afterwards.
cv::Ptr<cv::ml::SVM> VClassifySVM::create_svm() const
{
    cv::Ptr<cv::ml::SVM> svm = cv::ml::SVM::create();
    // OpenCV's type constants are not 0 and 1, so the type is translated, and a value other than 1
    // selects C_SVC. The kernel number is passed on unchanged.
    svm->setType(svm_type == 1 ? cv::ml::SVM::NU_SVC : cv::ml::SVM::C_SVC);
    svm->setKernel(kernel_type);
    svm->setDegree(degree);
    svm->setGamma(gamma);
    svm->setCoef0(coef0);
    svm->setC(c_value);
    svm->setNu(nu_value);
    svm->setP(epsilon);
    // Both limits are active, and training stops at whichever is met first. The tolerance goes
    // through float, so the engine sees it with about seven significant digits.
    svm->setTermCriteria(cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, int(max_iterations),
                                          double(float(tolerance))));
    return svm;
}

VXmlNode VClassifySVM::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("classifier_config"));
    // The range test protects the table lookup. A type outside it is left out of the element, and
    // a reader then keeps the type it already has; the kernel below is handled the same way.
    if (svm_type == 0 || svm_type == 1)
        node.add_property(VString("svm_type"), VString(type_names[svm_type]));
    node.add_property(VString("c_value"), c_value);
    node.add_property(VString("nu_value"), nu_value);
    if (kernel_type >= 0 && kernel_type <= 3)
        node.add_property(VString("kernel_type"), VString(kernel_names[kernel_type]));
    node.add_property(VString("degree"), degree);
    node.add_property(VString("gamma"), gamma);
    node.add_property(VString("coef0"), coef0);
    node.add_property(VString("epsilon"), epsilon);
    node.add_property(VString("tolerance"), tolerance);
    node.add_property(VString("max_iterations"), max_iterations);
    return node;
}

bool VClassifySVM::read_config_from_xml(const VXmlNode& node)
{
    VString text;
    // The match is exact, so "RBF" is not taken for "rbf". An unknown or absent name keeps the
    // current setting and the method still returns true.
    if (node.inq_prop_val(VString("svm_type"), text) && index_of(text, type_names) >= 0)
        svm_type = index_of(text, type_names);
    node.inq_prop_val(VString("c_value"), c_value);
    node.inq_prop_val(VString("nu_value"), nu_value);
    if (node.inq_prop_val(VString("kernel_type"), text) && index_of(text, kernel_names) >= 0)
        kernel_type = index_of(text, kernel_names);
    node.inq_prop_val(VString("degree"), degree);
    node.inq_prop_val(VString("gamma"), gamma);
    node.inq_prop_val(VString("coef0"), coef0);
    node.inq_prop_val(VString("epsilon"), epsilon);
    node.inq_prop_val(VString("tolerance"), tolerance);
    node.inq_prop_val(VString("max_iterations"), max_iterations);
    return true;
}

bool VClassifySVM::define_opt_parameters()
{
    // The list is rebuilt from empty, so a repeated call does not append a second set.
    // SetOptParameters reads it by position, so the order of the add_parameter calls here must
    // stay in step with the indices there.
    VOptObject::parameters.clear();
    no_parameters = 0;
    const VString types[] = {VString(type_names[0]), VString(type_names[1])};
    const VString kernels[] = {VString(kernel_names[0]), VString(kernel_names[1]), VString(kernel_names[2]),
                               VString(kernel_names[3])};
    // Row g holds the candidate values of grid_names[g], so the two tables must be kept in the
    // same order.
    const std::vector<double> grids[] = {{0.1, 0.5, 2.5, 12.5, 62.5, 312.5},
                                         {0.01, 0.03, 0.09, 0.2},
                                         {0.01, 0.04, 0.16, 0.64, 2.56, 7.0},
                                         {0.01, 0.07, 0.49, 3.53},
                                         {0.1, 1.4, 19.6, 19.6, 274.4},
                                         {0.01, 0.07, 0.49, 3.53, 24.71, 100.0}};
    const char* const grid_names[] = {"c_value", "nu_value", "degree", "gamma", "coef0", "epsilon"};
    VOptParam type;
    type.set_labels_random_start(VString("svm_type"), types, 2);
    add_parameter(type);
    for (int g = 0; g < 6; ++g) {
        // The kernel goes in just before degree. The resulting positions are 0 svm_type, 1
        // c_value, 2 nu_value, 3 kernel_type, 4 degree, 5 gamma, 6 coef0, 7 epsilon, 8 tolerance
        // and 9 the iteration limit.
        if (g == 2) {
            VOptParam kernel;
            kernel.set_labels_random_start(VString("kernel_type"), kernels, 4);
            add_parameter(kernel);
        }
        VOptParam grid;
        grid.set_values_random_start(VString(grid_names[g]), VArray(grids[g]));
        add_parameter(grid);
    }
    VOptParam accuracy;
    // Both ends of the range are equal, which holds the tolerance at 1e-10; the iteration limit
    // below is held at 1000 in the same way.
    accuracy.set_range_random_start(VString("tolerance"), 1e-10, 1e-10, 1);
    add_parameter(accuracy);
    VOptParam limit;
    // This name differs from the XML property max_iterations, which does no harm to
    // SetOptParameters because it goes by position.
    limit.set_range_random_start(VString("max_iter"), 1000, 1000, 1);
    add_parameter(limit);
    return true;
}

bool VClassifySVM::SetOptParameters()
{
    // define_opt_parameters adds ten entries: the type, six grids, the kernel and two fixed
    // limits. With fewer, nothing is read and the settings stay as they are.
    if (VOptObject::parameters.size() < 10)
        return false;
    VString type, kernel;
    VOptObject::parameters[0].inq_value(type);
    // A label missing from the table keeps the current type instead of storing -1; the kernel is
    // treated alike.
    if (index_of(type, type_names) >= 0)
        svm_type = index_of(type, type_names);
    VOptObject::parameters[1].inq_value(c_value);
    VOptObject::parameters[2].inq_value(nu_value);
    VOptObject::parameters[3].inq_value(kernel);
    if (index_of(kernel, kernel_names) >= 0)
        kernel_type = index_of(kernel, kernel_names);
    VOptObject::parameters[4].inq_value(degree);
    VOptObject::parameters[5].inq_value(gamma);
    VOptObject::parameters[6].inq_value(coef0);
    VOptObject::parameters[7].inq_value(epsilon);
    VOptObject::parameters[8].inq_value(tolerance);
    VOptObject::parameters[9].inq_value(max_iterations);
    return true;
}

}  // namespace TavikVisionLib
