// The mode search of the Gaussian mixture and the derivatives of its density.

#include "vision/framework/probability/VProbModelMixGauss.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/framework/probability/VProbModelMixGaussOptimise.h"

#include <cmath>

namespace TavikVisionLib {

// The optimiser is given the address of x, so this copy is both the starting point and the place
// the result is read from once minimise returns; the caller's start stays as it was.
VArray VProbModelMixGauss::find_local_mode(const VArray& start)
{
    VArray x = start;
    VProbModelMixGaussOptimise objective(this);
    objective.reset(100, -1);
    objective.set_print_every(-1);
    objective.add_parameter_array(&x, 0.0);
    objective.minimise();
    return x;
}

// Climbs from each component's mean and keeps the end point of highest density. The comparison is
// strict, so a tie keeps the earlier point: densities 0.2, 0.5, 0.5 give the second. With no
// components, or where exp underflows to 0 at each end point, the column of zeros comes back.
VArray VProbModelMixGauss::inq_mode()
{
    const int d = inq_no_dimensions();
    VArray best = VArray::zeros_array(d, 1, 1);
    double best_density = 0.0;
    for (int k = 0; k < inq_no_gaussians(); ++k) {
        const VArray p = find_local_mode(gaussians[k].inq_mean());
        const double v = std::exp(inq_one_log_prob(p, 1e-10));
        if (v > best_density) {
            best = p;
            best_density = v;
        }
    }
    return best;
}

VArray VProbModelMixGauss::predict_missing(const VArray& x, const VArray& missing)
{
    const int d = inq_no_dimensions();
    if (!x.inq_is_vector() || x.inq_count() != d) {
        VError("VProbModelMixGauss::predict_missing -- x must be a vector of %d values\n", d);
        return VArray();
    }
    if (!missing.inq_same_size(x) || !missing.inq_is_binary()) {
        VError("VProbModelMixGauss::predict_missing -- the mask must be binary and of the size of x\n");
        return VArray();
    }
    if (missing.inq_no_zeros() == 0)
        return inq_mode();
    if (missing.inq_no_non_zeros() == 0)
        return x;
    VArray known(d, 1);
    for (int i = 0; i < d; ++i)
        known.set(i, missing.inq(i) == 0 ? 1.0 : 0.0);
    VArray values = x;
    values.reshape_to_column();
    VProbModelMixGauss conditional = inq_conditional_distribution(known, values);
    const VArray m = conditional.inq_mode();
    VArray out = x;
    // Missing entries take the conditional mode's values in index order: with x = (1, 7, 3) and
    // mask (0, 1, 0), known is (1, 0, 1) and the single value of m replaces the 7. If m runs
    // short, the remaining entries keep their values from x.
    for (int i = 0, next = 0; i < d; ++i)
        if (missing.inq(i) != 0 && next < m.inq_count())
            out.set(i, m.inq(next++));
    return out;
}

VArray VProbModelMixGauss::inq_dprob_dx(const VArray& x) const
{
    VArray column = x;
    column.reshape_to_column();
    VArray out = VArray::zeros_array(inq_no_dimensions(), 1, 1);
    for (int k = 0; k < inq_no_gaussians(); ++k) {
        const VArray g = gaussians[k].inq_dprob_dx(column);
        if (g.inq_count() == out.inq_count())
            out += g * weights.inq_prob(k);
    }
    return out;
}

// Only component k's term of the weighted sum depends on its mean, so the derivative is that
// term's alone, scaled by the weight.
VArray VProbModelMixGauss::inq_dprob_dmean(int k, const VArray& x) const
{
    if (k < 0 || k >= inq_no_gaussians()) {
        VError("VProbModelMixGauss::inq_dprob_dmean -- index out of range\n");
        return VArray();
    }
    VArray column = x;
    column.reshape_to_column();
    return gaussians[k].inq_dprob_dmean(column) * weights.inq_prob(k);
}

VArray VProbModelMixGauss::inq_dlikelihood_dcov(int k, const VArray& data) const
{
    if (k < 0 || k >= inq_no_gaussians()) {
        VError("VProbModelMixGauss::inq_dlikelihood_dcov -- index out of range\n");
        return VArray();
    }
    return gaussians[k].inq_dlikelihood_dcov(data) * weights.inq_prob(k);
}

}  // namespace TavikVisionLib
