#pragma once
// VRegressKNN: nearest-neighbour regression. Keeps the whole training set,
// standardised per input dimension, with the targets standardised as one
// series, and predicts the average of the k nearest standardised targets,
// plain or weighted by exp(-distance / distance_sigma), mapped back to the
// target scale. Distances are city-block for distance_metric 1 and
// Euclidean for any other code.
//
// A constant input dimension or constant targets keep scale 1. k above the
// number of stored examples uses them all; distance_sigma 0 or weights that
// all underflow fall back to the plain mean.
//
// Side file (little-endian, no header), in one of two layouts. Double:
// uint32 dimensions (not 0), double target mean, double target deviation,
// then the data, targets, means and deviations as double array records;
// a trained set is written so and reads back exactly. Float: int32 0, uint32
// dimensions, the two doubles, then the four arrays as float array records;
// written for an untrained regressor (no dimensions) and read either way.
// The file is checked whole before anything changes.

#include "vision/framework/families/VRegressSinglePredBase.h"

#include <vector>

namespace TavikVisionLib {

class VRegressKNN : public VRegressSinglePredBase {
public:
    int inq_no_opt_parameters() const override { return 2; }
    bool SetOptParameters() override;
    bool define_opt_parameters() override;
    VString inq_component_sub_type() const override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // Written trained or not, with its side file (".xml" becoming ".bin").
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;

    // False (after a report) for empty data or fewer targets than examples.
    bool train(const VArray& data, const VArray& targets) override;
    bool is_trained() const override { return !data.inq_is_empty(); }
    // A single column of the trained length; anything else is reported and
    // gives 0. The confidence is 0.
    double predict_one(const VArray& x, double* confidence_out) override;
    bool load_binary(const VString& file_name) override;
    bool save_binary(const VString& file_name) const;

    // 0 k, 1 distance_metric, 2 weighted_regression_flag, 3 distance_sigma;
    // other indexes read 1 and set nothing.
    double inq_parameter_value(int index) const;
    bool set_parameter_value(int index, double value);

    unsigned inq_no_dimensions() const { return no_dimensions; }
    double inq_target_mean() const { return target_mean; }
    double inq_target_std() const { return target_std; }
    const VArray& inq_data() const { return data; }
    const VArray& inq_targets() const { return targets; }
    const VArray& inq_means() const { return means; }
    const VArray& inq_stds() const { return stds; }

private:
    VArray data;     // D x N, standardised
    VArray targets;  // 1 x N, standardised
    unsigned no_dimensions = 0;
    double target_mean = 0.0;
    double target_std = 1.0;
    VArray stds;   // D x 1
    VArray means;  // D x 1
    unsigned k = 3;
    unsigned distance_metric = 2;
    bool weighted_regression_flag = true;
    double distance_sigma = 0.5;

    // Working storage of one prediction.
    std::vector<double> distances;
    std::vector<int> order;
    std::vector<double> standardised;
};

}  // namespace TavikVisionLib
