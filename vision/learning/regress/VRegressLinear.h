#pragma once
// VRegressLinear: one output as an affine function of the input vector,
// fitted by ridge regression.
//
// Each input dimension is divided by its standard deviation over the
// training set (1 for a constant dimension); a row of ones carries the
// intercept, which is not penalised. The normal equations are solved in the
// primal form (one unknown per dimension plus the intercept) when there are
// more examples than dimensions, in the dual form (one unknown per example)
// otherwise; dual_flag 1 forces the primal, any value but 0 and 1 the dual.
// The slopes are kept in the units of the raw input.
//
// Side file (little-endian, no header, 4 + 8 + 8D + 8 bytes): int32 D,
// double bias, D doubles weights, double noise variance.

#include "vision/framework/families/VRegressSinglePredBase.h"

#include <vector>

namespace TavikVisionLib {

class VRegressLinear : public VRegressSinglePredBase {
public:
    int inq_no_opt_parameters() const override { return 2; }
    bool SetOptParameters() override;
    bool define_opt_parameters() override;
    VString inq_component_sub_type() const override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // Writes the side file (".xml" becoming ".bin") when trained; an
    // untrained regressor gives an empty node and writes nothing.
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;

    // False (after a report) for empty data, fewer targets than examples or
    // a singular system; the regressor then keeps its earlier model.
    bool train(const VArray& data, const VArray& targets) override;
    bool is_trained() const override { return dimensions != 0; }
    // bias + weights . example; an example with fewer than D values is
    // reported and gives 0. The confidence is the training noise variance.
    double predict_one(const VArray& example, double* confidence_out) override;
    void flip_about(double value) override;

    // 0: regularisation factor, 1: dual flag; -1 for other indexes.
    double inq_parameter_value(int index) const;
    bool set_parameter_value(int index, double value);

    // Reads a side file; a file that cannot hold what it states is reported
    // and changes nothing.
    bool load_binary(const VString& file_name) override;
    bool save_binary(const VString& file_name) const;

    unsigned inq_dimensions() const { return dimensions; }
    double inq_bias() const { return bias; }
    const std::vector<double>& inq_weights() const { return weights; }
    double inq_noise_variance() const { return noise_variance; }
    double inq_regularisation_factor() const { return regularisation_factor; }
    double inq_dual_flag() const { return dual_flag; }
    // Whether the last training solved the dual form.
    bool inq_used_dual() const { return used_dual; }
    const std::vector<double>& inq_feature_scales() const { return feature_scales; }

private:
    double regularisation_factor = 0.00001;
    double dual_flag = 0.0;
    std::vector<double> weights;
    double bias = 0.0;
    double noise_variance = 0.0;
    unsigned dimensions = 0;
    unsigned no_examples = 0;
    std::vector<double> feature_scales;
    bool used_dual = false;
};

}  // namespace TavikVisionLib
