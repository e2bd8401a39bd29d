#include "vision/learning/regress/VRegressGPPolynomial.h"

#include "vision/framework/xml/VXmlNode.h"

namespace TavikVisionLib {

void VRegressGPPolynomial::apply_kernel(double* row, const double*, double, int n) const
{
    for (int j = 0; j < n; ++j) {
        const double base = row[j] + 1.0;
        double power = 1.0;
        for (int p = 0; p < degree; ++p)
            power *= base;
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
