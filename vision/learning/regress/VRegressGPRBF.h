#pragma once
// VRegressGPRBF: Gaussian-process regression with the kernel
// exp(-0.5 |a - b|^2 / l^2) over the standardised data (no constant). Each
// training starts the length scale l at the mean distance from up to 500
// sampled examples to their nearest neighbours and searches the noise
// variance and l together on the exact marginal-likelihood gradient.
//
// The length scale is stored as "length_scale" in the parameter element in
// round-trip precision; a file without it keeps the present value.

#include "vision/learning/regress/VRegressGPBase.h"

namespace TavikVisionLib {

class VRegressGPRBF : public VRegressGPBase {
public:
    VRegressGPRBF() : VRegressGPBase(false) {}
    VString inq_component_sub_type() const override { return VString("VRegressGPRBF"); }

    // Needs two examples; with fewer it is reported and l stays.
    void initialise_kernel_parameters() override;
    // Skipped (reported) with fewer than two examples.
    void optimise_hyperparameters() override;
    double compute_cost() override;
    void compute_derivatives() override;

    // d kernel / d l for two columns.
    double kernel_derivative(const VArray& a, const VArray& b) const;

    double inq_length_scale() const { return length_scale; }
    void set_length_scale(double value) { length_scale = value; }

protected:
    void apply_kernel(double* row, const double* squares_b, double square_a, int n) const override;
    void add_kernel_properties(VXmlNode& node) const override;
    void read_kernel_properties(const VXmlNode& node) override;

private:
    void pull_parameters();

    double length_scale = 3.0;
};

}  // namespace TavikVisionLib
