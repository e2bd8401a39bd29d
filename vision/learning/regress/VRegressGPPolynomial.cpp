#include "vision/learning/regress/VRegressGPPolynomial.h"

#include "vision/framework/xml/VXmlNode.h"

#include <cmath>

namespace TavikVisionLib {

void VRegressGPPolynomial::apply_kernel(double* row, const double*, double, int n) const
{
    // Degrees a model uses are small and multiply out exactly as always; a
    // stored degree far beyond them (up to 2^31 - 1 from a document) takes
    // the power function instead of as many multiplications per entry.
    constexpr int multiplied_degrees = 64;
    for (int j = 0; j < n; ++j) {
        const double base = row[j] + 1.0;
        double power = 1.0;
        if (degree <= multiplied_degrees)
            for (int p = 0; p < degree; ++p)
                power *= base;
        else
            power = std::pow(base, double(degree));
        row[j] = power;
    }
}

void VRegressGPPolynomial::add_kernel_properties(VXmlNode& node) const
{
    node.add_property(VString("degree"), degree);
}

void VRegressGPPolynomial::read_kernel_properties(const VXmlNode& node)
{
    node.inq_prop_val(VString("degree"), degree);
}

}  // namespace TavikVisionLib
