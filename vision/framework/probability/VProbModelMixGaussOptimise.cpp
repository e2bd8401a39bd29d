/*
 * Turns the climb to a density peak into a minimisation: cost and derivative each fetch the
 * optimiser's current point afresh as a column and negate the mixture's value there, so both must
 * keep the same sign.
 */
#include "vision/framework/probability/VProbModelMixGaussOptimise.h"

#include "vision/core/array/VArray.h"
#include "vision/framework/probability/VProbModelMixGauss.h"

#include <cmath>

namespace TavikVisionLib {

namespace {

VArray current_point(const VOptNonLin& optimiser, const VProbModelMixGauss& mixture)
{
    VArray x(mixture.inq_no_dimensions(), 1);
    optimiser.inq_opt_param(0, x);
    return x;
}

}  // namespace

double VProbModelMixGaussOptimise::compute_cost()
{
    return -std::exp(mixture->inq_one_log_prob(current_point(*this, *mixture), 1e-10));
}

void VProbModelMixGaussOptimise::compute_derivatives()
{
    set_opt_param_derivative(0, mixture->inq_dprob_dx(current_point(*this, *mixture)) * -1.0);
}

}  // namespace TavikVisionLib
