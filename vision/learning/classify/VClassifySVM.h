#pragma once
// VClassifySVM: the multi-class support vector machine, OpenCV's
// cv::ml::SVM on standardised samples (see VClassifyStatModelBase). It
// answers a one-hot column: 1.0 at the class the machine predicts.
//
// svm_type 0 is C-classification (C_SVC), 1 nu-classification (NU_SVC);
// kernel_type 0 linear, 1 polynomial, 2 RBF, 3 sigmoid. epsilon is the
// machine's p; the solver stops after max_iterations or at the accuracy
// tolerance (in single precision), whichever comes first.
//
// Model file: model.xml -> model_svm.bin ("svm_src").

#include "vision/learning/classify/VClassifyStatModelBase.h"

namespace TavikVisionLib {

class VClassifySVM : public VClassifyStatModelBase {
public:
    VClassifySVM();

    int inq_no_opt_parameters() const override { return 10; }
    bool SetOptParameters() override;
    bool define_opt_parameters() override;
    VString inq_component_sub_type() const override;
    // "classifier_config"; the doubles in "%f", so a tolerance below 5e-7
    // reads back as 0.
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // Type and kernel names are matched exactly ("c", "nu"; "linear", "poly",
    // "rbf", "sigmoid"); another text, like a missing attribute, keeps the
    // field.
    bool read_config_from_xml(const VXmlNode& node) override;

    int svm_type = 0;
    double c_value = 1.0;
    double nu_value = 0.0;
    int kernel_type = 2;
    double degree = 0.0;
    double gamma = 1.0;
    double coef0 = 0.0;
    double epsilon = 0.0;
    double tolerance = 1e-10;
    unsigned max_iterations = 1000;

    // The machine configured from the fields, as training builds it.
    cv::Ptr<cv::ml::SVM> create_svm() const;

protected:
    cv::Ptr<cv::ml::StatModel> create_model() const override { return create_svm(); }
    cv::Ptr<cv::ml::StatModel> create_empty_model() const override { return cv::ml::SVM::create(); }
    bool takes_samples_as_rows() const override { return true; }
};

}  // namespace TavikVisionLib
