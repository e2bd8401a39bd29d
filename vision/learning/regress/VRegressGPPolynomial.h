#pragma once
// VRegressGPPolynomial: Gaussian-process regression with the kernel
// (a'b + 1)^degree over the standardised data with a constant first element;
// the power is degree successive products starting from 1, so degree 0 (or
// less) is the constant kernel 1. The degree is stored as "degree" in the
// parameter element; a file without it keeps the present degree.

#include "vision/learning/regress/VRegressGPBase.h"

namespace TavikVisionLib {

class VRegressGPPolynomial : public VRegressGPBase {
public:
    VRegressGPPolynomial() : VRegressGPBase(true) {}
    VString inq_component_sub_type() const override { return VString("VRegressGPPolynomial"); }

    int inq_degree() const { return degree; }
    void set_degree(int value) { degree = value; }

protected:
    void apply_kernel(double* row, const double* squares_b, double square_a, int n) const override;
    void add_kernel_properties(VXmlNode& node) const override;
    void read_kernel_properties(const VXmlNode& node) override;

private:
    int degree = 3;
};

}  // namespace TavikVisionLib
