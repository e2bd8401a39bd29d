// VProbModelDir: Dirichlet concentrations with checked access.
#include "vision/framework/probability/VProbModelDir.h"

#include "vision/core/diagnostics/VError.h"

namespace TavikVisionLib {

VProbModelDir::VProbModelDir()
{
    // The single 0 is only a placeholder: with no_categories at 0, inq and set reject every index.
    parameters.zeros(1, 1, 1);
}

bool VProbModelDir::initialise(unsigned count, double value)
{
    // Filling with ones and scaling gives every parameter the same value.
    parameters.ones(int(count), 1, 1);
    parameters *= value;
    no_categories = int(count);
    return true;
}

bool VProbModelDir::initialise(const VArray& values)
{
    parameters = values;
    // Only rows count as categories, so the values must come as a column; a 1 x K row would be one
    // category.
    no_categories = values.inq_no_rows();
    return true;
}

double VProbModelDir::inq(unsigned index) const
{
    // A negative int passed as index converts to a very large unsigned value and is rejected here
    // too.
    if (index >= unsigned(no_categories)) {
        VError("VProbModelDir::inq - index exceeds number of categories");
        return -1.0;
    }
    return parameters.inq(int(index));
}

bool VProbModelDir::set(unsigned index, double value)
{
    if (index >= unsigned(no_categories)) {
        VError("VProbModelDir::set - index exceeds number of categories");
        return false;
    }
    parameters.set(int(index), value);
    return true;
}

// Sums over the array's rows, not over no_categories, so the default object gives 0.
double VProbModelDir::inq_sum() const
{
    // The first column's sum: the parameters are one column.
    double sum = 0.0;
    for (int r = 0; r < parameters.inq_no_rows(); ++r)
        sum += parameters.inq(r, 0);
    return sum;
}

}  // namespace TavikVisionLib
