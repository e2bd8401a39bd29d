#pragma once
// VClassifyNearestNeighbour: the k-nearest-neighbour classifier (OpenCV's
// cv::ml::KNearest, brute-force Euclidean search). It answers the class that
// the k nearest training samples vote for, as a one-hot column; with k = 1
// closest_class is the label of the nearest training sample.
//
// Refused in an orderly way (a report and the failure result: an empty
// column, -1, or false): k below 1, samples of another length than the
// trained one, training labels outside 0 .. no_labels - 1, and any error the
// engine raises.
//
// Side file: one VArray of D + 1 rows and N columns, the training data then
// the labels in the last row.

#include "vision/framework/families/VClassifyMultiClassBase.h"

#include <opencv2/ml.hpp>

namespace TavikVisionLib {

class VClassifyNearestNeighbour : public VClassifyMultiClassBase {
public:
    static constexpr int max_neighbours = 32;

    VClassifyNearestNeighbour();
    VClassifyNearestNeighbour(const VClassifyNearestNeighbour&) = delete;
    VClassifyNearestNeighbour& operator=(const VClassifyNearestNeighbour&) = delete;
    ~VClassifyNearestNeighbour() override;

    VString inq_component_sub_type() const override;
    VString inq_config_element_name() const override { return VString("VClassifyNearestNeighbour"); }
    VString inq_params_element_name() const override { return VString("VClassifyNearestNeighbour_params"); }
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // Writes the side file (model.xml gives model_knn.bin).
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    // An absent "no_k_neighbour" keeps k; k above 32 becomes 32.
    bool read_config_from_xml(const VXmlNode& node) override;
    // Reloads the side file and retrains the engine from it.
    bool read_params_from_xml(const VXmlNode& node) override;

    bool train_classifier(const VArray& data, const VArray& labels, int no_classes) override;
    VArray classify_one(const VArray& sample) override;
    VArray classify_many(const VArray& data, const VArray& labels) override;

    // The voted class of one column sample; -1 when refused.
    int closest_class(const VArray& sample);
    // As train_classifier without keeping the arrays for saving.
    bool train_without_copy(const VArray& data, const VArray& labels, int no_classes);
    // k above 32 is reported and becomes 32.
    void set_no_k_neighbors(int k);
    int inq_no_k_neighbours() const { return no_k_neighbour; }
    const VArray& inq_train_data() const { return train_data; }
    const VArray& inq_train_labels() const { return train_labels; }

private:
    bool train_engine(const VArray& data, const VArray& labels, int no_classes, const char* caller);
    // Checks k and the sample length; reports in the caller's name.
    bool is_query_valid(int length, const char* caller) const;
    // Voted labels of the rows of samples (N x D, single precision); false
    // when the engine failed.
    bool find_nearest(const cv::Mat& samples, cv::Mat& results, const char* caller) const;

    cv::Ptr<cv::ml::KNearest> knn;
    int no_k_neighbour = 1;
    VArray train_data;
    VArray train_labels;
    int no_dimensions = 0;  // of the engine's samples; 0 while untrained
};

}  // namespace TavikVisionLib
