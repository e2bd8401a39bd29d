// The scalar parameter handles.
#include "vision/framework/optimise/VOptNonLinParamScalar.h"

#include <cmath>

namespace TavikVisionLib {

// Maps single doubles and runs of doubles to optimiser variables and back. Free values pass
// through, a positive one is the square of its variable and a bounded one a logistic of it.
// Derivatives can depend on the present value, so they belong after the write.
VArray VOptNonLinParamDouble::get_variables() { return column(target, 1); }

void VOptNonLinParamDouble::set_variables(const VArray& u) { *target = u.inq(0); }

VArray VOptNonLinParamDouble::chain_derivative(const VArray& d) const { return d + 2.0 * weight * *target; }

VArray VOptNonLinParamDoublePos::get_variables()
{
    // Yields the non-negative root: after a write of -3 the target is 9, and a read makes the
    // stored variable 3.
    variable = std::sqrt(*target);
    return column(&variable, 1);
}

void VOptNonLinParamDoublePos::set_variables(const VArray& u)
{
    variable = u.inq(0);
    *target = variable * variable;
}

// The search may carry u below zero (x stays positive): dx/du = 2u keeps
// the sign there, which sqrt(x) would lose.
VArray VOptNonLinParamDoublePos::chain_derivative(const VArray& d) const { return d * (2.0 * variable); }

double VOptNonLinParamDoubleConstrained::inq_variable() const
{
    // Inverts the logistic and needs a target strictly between the bounds. Bounds 0 and 10 with
    // target 7.5 give -ln(1/3) = 1.099.
    return -std::log((upper_bound - lower_bound) / (*target - lower_bound) - 1.0);
}

VArray VOptNonLinParamDoubleConstrained::get_variables()
{
    const double u = inq_variable();
    return column(&u, 1);
}

void VOptNonLinParamDoubleConstrained::set_variables(const VArray& u)
{
    *target = lower_bound + (upper_bound - lower_bound) / (1.0 + std::exp(-u.inq(0)));
}

VArray VOptNonLinParamDoubleConstrained::chain_derivative(const VArray& d) const
{
    // For that same example e = 1/3, and the factor is 10 * (1/3) / (4/3)^2 = 1.875.
    const double e = std::exp(-inq_variable());
    return d * ((upper_bound - lower_bound) * e / ((1.0 + e) * (1.0 + e)));
}

void VOptNonLinParamDoublePtr::set_variables(const VArray& u)
{
    for (int i = 0; i < count; ++i)
        target[i] = u.inq(i);
}

double VOptNonLinParamDoublePtr::inq_regularisation_cost() const
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += target[i] * target[i];
    return weight * sum;
}

void VOptNonLinParamDoublePtr::inq_value(double* out) const
{
    for (int i = 0; i < count; ++i)
        out[i] = target[i];
}

VArray VOptNonLinParamDoublePtr::chain_derivative(const VArray& d) const
{
    if (weight == 0.0)
        return d;
    return d + column(target, count) * (2.0 * weight);
}

}  // namespace TavikVisionLib
