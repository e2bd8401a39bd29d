#pragma once
// VClassifyStatModelBase: what the multi-class classifiers built on one of
// OpenCV's learners (the support vector machine, the decision tree) share.
// They standardise every input dimension with the statistics of their
// training data, hand the standardised samples and the class indices to the
// learner, and answer a one-hot column of no_categories entries: 1.0 at the
// class the learner predicts.
//
// Trained state: a "regressor_params" element with "no_dimensions",
// "no_categories", "src" (the standardisation file, model.xml -> model.bin)
// and the model file's attribute (the learner's own storage format, XML
// text). Both side files are stored bare and resolved beside the XML file.
//
// Refused in an orderly way (a report and the failure result: false or an
// empty column): side files that cannot be written, opened or read, a model
// file the learner cannot read, classification without a model, with a
// sample of another length than the trained one, or with a predicted label
// outside 0 .. no_categories - 1, and any error the learner raises.

#include "vision/framework/families/VClassifyMultiClassBase.h"
#include "vision/learning/classify/VStandardisation.h"

#include <opencv2/ml.hpp>

namespace TavikVisionLib {

class VClassifyStatModelBase : public VClassifyMultiClassBase {
public:
    VClassifyStatModelBase(const VClassifyStatModelBase&) = delete;
    VClassifyStatModelBase& operator=(const VClassifyStatModelBase&) = delete;
    ~VClassifyStatModelBase() override;

    // Writes both side files; an untrained classifier gives an empty node
    // and writes nothing.
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    // Replaces the model and the statistics only when both files were read.
    bool read_params_from_xml(const VXmlNode& node) override;
    VString inq_params_element_name() const override { return VString("regressor_params"); }

    // Labels are class indices 0 .. no_classes - 1, one per column of data.
    bool train_classifier(const VArray& data, const VArray& labels, int no_classes) override;
    VArray classify_one(const VArray& sample) override;
    // Standardises every column and asks the learner for all of them at once.
    VArray classify_many(const VArray& data, const VArray& labels) override;

    unsigned inq_no_dimensions() const { return no_dimensions; }
    unsigned inq_no_categories() const { return no_categories; }
    const VStandardisation& inq_standardisation() const { return standardisation; }
    bool is_trained() const { return !model.empty(); }

protected:
    // class_name names the reports; model_key is the parameter attribute of
    // the model file ("svm_src"), model_ending its ending in place of ".xml"
    // ("_svm.bin").
    VClassifyStatModelBase(const char* class_name, const char* model_key, const char* model_ending);

    // A new learner configured from the fields, untrained.
    virtual cv::Ptr<cv::ml::StatModel> create_model() const = 0;
    // An empty learner of the class, for reading a model file into.
    virtual cv::Ptr<cv::ml::StatModel> create_empty_model() const = 0;
    // Whether the learner takes one sample per row.
    virtual bool takes_samples_as_rows() const = 0;

private:
    bool is_sample_valid(const VArray& sample) const;
    // The label the learner predicts for each row of samples (one-hot into
    // out, column by column); false when the learner failed.
    bool predict_rows(const cv::Mat& samples, VArray& out, const char* caller) const;
    bool save_model(const VString& file_name) const;
    cv::Ptr<cv::ml::StatModel> load_model(const VString& file_name) const;

    const char* class_name;
    const char* model_key;
    const char* model_ending;

protected:
    unsigned no_dimensions = 0;
    unsigned no_categories = 0;
    VStandardisation standardisation;
    cv::Ptr<cv::ml::StatModel> model;
};

}  // namespace TavikVisionLib
