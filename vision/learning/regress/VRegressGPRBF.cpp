/*
 * Gives the base Gaussian-process regression a kernel that decays with squared distance, and tunes
 * its length scale together with the noise variance. Inner products from the base reach
 * apply_kernel and leave it as kernel values. During the search the optimiser's trial values are
 * copied into sigma_squared and length_scale before each cost or gradient, because the marginal
 * and the kernel are computed from those members.
 */
#include "vision/learning/regress/VRegressGPRBF.h"

#include "vision/framework/xml/VXmlNode.h"
#include "vision/framework/xml/VXmlNumbers.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VRandom.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

// |column i - column j|^2 of a row-major d x n set.
double squared_distance(const VArray& x, int i, int j)
{
    const int d = x.inq_no_rows();
    double sum = 0.0;
    for (int r = 0; r < d; ++r) {
        const double diff = x.inq(r, i) - x.inq(r, j);
        sum += diff * diff;
    }
    return sum;
}

double squared_distance(const VArray& a, const VArray& b)
{
    const int n = std::min(a.inq_count(), b.inq_count());
    double sum = 0.0;
    for (int r = 0; r < n; ++r)
        sum += (a.inq(r) - b.inq(r)) * (a.inq(r) - b.inq(r));
    return sum;
}

}  // namespace

void VRegressGPRBF::apply_kernel(double* row, const double* squares_b, double square_a, int n) const
{
    // Uses |a - b|^2 = a'a + b'b - 2a'b. Rounding can make this slightly negative for nearly equal
    // columns, and the clamp then keeps the kernel from exceeding 1. Squared lengths 4 and 1 with
    // inner product 2 give d2 = 1, so l = 1 yields exp(-0.5), about 0.607.
    const double scale = -0.5 / (length_scale * length_scale);
    for (int j = 0; j < n; ++j) {
        const double d2 = std::max(0.0, square_a + squares_b[j] - 2.0 * row[j]);
        row[j] = std::exp(scale * d2);
    }
}

double VRegressGPRBF::kernel_derivative(const VArray& a, const VArray& b) const
{
    const double d2 = squared_distance(a, b);
    const double l = length_scale;
    return std::exp(-0.5 * d2 / (l * l)) * d2 / (l * l * l);
}

void VRegressGPRBF::initialise_kernel_parameters()
{
    const int n = data.inq_no_cols();
    if (n < 2) {
        VError("VRegressGPRBF::initialise_kernel_parameters -- at least two examples are needed to estimate the "
               "length scale\n");
        return;
    }
    const int m = std::min(n, 500);
    double total = 0.0;
    for (int s = 0; s < m; ++s) {
        // The draw starts at 1, so column 0 is a different example and its distance can open the
        // minimum.
        const int c = VRandInt(1, n - 1);
        double d = std::sqrt(squared_distance(data, c, 0));
        for (int i = 1; i < n; ++i)
            if (i != c)
                d = std::min(d, std::sqrt(squared_distance(data, c, i)));
        total += d;
    }
    const double estimate = total / m;
    // A zero estimate means every sampled example has an exact duplicate; the present length scale
    // then stays, since the kernel divides by its square.
    if (estimate > 0.0)
        length_scale = estimate;
}

void VRegressGPRBF::optimise_hyperparameters()
{
    if (data.inq_no_cols() < 2) {
        VError("VRegressGPRBF::optimise_hyperparameters -- at least two examples are needed for the search\n");
        return;
    }
    reset(max_iterations, -1);
    set_print_every(1);
    fd_step = 1e-5;
    // The order of registration fixes the indexes: 0 is the noise variance and 1 the length scale,
    // as pull_parameters and compute_derivatives assume.
    add_parameter_double_pos(&sigma_squared);
    add_parameter_double(&length_scale, 0.0);
    pull_parameters();
    inq_log_marginal_likelihood();
    minimise();
    // The last point evaluated need not be the one the search settled on, so the members are read
    // back and the likelihood is evaluated again.
    pull_parameters();
    inq_log_marginal_likelihood();
}

void VRegressGPRBF::pull_parameters()
{
    inq_opt_param(0, sigma_squared);
    sigma_squared = std::max(sigma_squared, noise_floor);
    inq_opt_param(1, length_scale);
}

double VRegressGPRBF::compute_cost()
{
    pull_parameters();
    return -inq_log_marginal_likelihood();
}

void VRegressGPRBF::compute_derivatives()
{
    pull_parameters();
    update_marginal();
    const int n = data.inq_no_cols();
    // The noise variance enters the covariance as sigma_squared I, so its derivative is the
    // identity. The sign is flipped to match the negated likelihood in compute_cost.
    set_opt_param_derivative(0, -marginal.compute_log_prob_cov_param_deriv(targets, VArray::eye_array(n)));
    VArray dk(n, n);
    const double l = length_scale;
    for (int i = 0; i < n; ++i) {
        for (int j = i; j < n; ++j) {
            const double d2 = squared_distance(data, i, j);
            // With d2 = 4 and l = 2 this is exp(-0.5) * 4 / 8, about 0.303, times sigma_p_squared;
            // the diagonal is 0.
            const double value = sigma_p_squared * std::exp(-0.5 * d2 / (l * l)) * d2 / (l * l * l);
            dk.set(i, j, value);
            dk.set(j, i, value);
        }
    }
    set_opt_param_derivative(1, -marginal.compute_log_prob_cov_param_deriv(targets, dk));
}

void VRegressGPRBF::add_kernel_properties(VXmlNode& node) const
{
    // The shortest text that reads back to the same double: "%f" would
    // change the kernel of a reloaded model.
    char text[v_xml_number_buffer + 1];
    text[VXmlFormatRoundTripDouble(length_scale, text)] = '\0';
    node.add_property(VString("length_scale"), VString(text));
}

void VRegressGPRBF::read_kernel_properties(const VXmlNode& node)
{
    VString text;
    if (node.inq_prop_val(VString("length_scale"), text))
        length_scale = VXmlParseDouble(text.to_std_string().c_str());
}

}  // namespace TavikVisionLib
