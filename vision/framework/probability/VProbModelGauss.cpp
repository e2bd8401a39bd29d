// VProbModelGauss: fits and densities of the one-dimensional Gaussian.
#include "vision/framework/probability/VProbModelGauss.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/core/numerics/VScalar.h"

#include <cmath>

namespace TavikVisionLib {

namespace {

// ln(2 pi), the constant term of the log densities.
constexpr double log_two_pi = 1.8378770664093454836;

bool is_vector(const VArray& a) { return a.inq_is_row_vector() || a.inq_is_col_vector(); }

}  // namespace

// Leaves estimation_state at its initial value, whereas set marks the model as estimated.
VProbModelGauss::VProbModelGauss(double mean_value, double variance) : mean(mean_value), var(variance) {}

bool VProbModelGauss::set(double mean_value, double variance)
{
    mean = mean_value;
    var = variance;
    estimation_state = estimated_ml;
    return true;
}

// Takes the mean first and the squared deviations from it in a second pass. The sum is divided by
// n, not n - 1: the data 1, 2, 3 give mean 2 and variance 2/3. At least one value is needed.
double VProbModelGauss::fit_ml(const VArray& data)
{
    if (!is_vector(data)) {
        VError("VProbModelGauss:fit_ml - must be trained with vector\n");
        return 0.0;
    }
    const int n = data.inq_count();
    const double* x = data.inq_data_ptr();
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += x[i];
    const double m = sum / n;
    double ss = 0.0;
    for (int i = 0; i < n; ++i)
        ss += (x[i] - m) * (x[i] - m);
    mean = m;
    var = ss / n;
    estimation_state = estimated_ml;
    return inq_log_likelihood(data);
}

// Expects the data as a single row; unlike fit_ml it refuses a column of several values.
double VProbModelGauss::fit_map(const VArray& data, VNormInvGammaPrior p)
{
    if (data.inq_no_rows() > 1) {
        VError("VProbModelGauss:fit_map - number of dimensions must be one");
        return 0.0;
    }
    const int n = data.inq_no_cols();
    const double* x = data.inq_data_ptr();
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += x[i];
    // The prior acts like gamma extra observations at delta. For the data 1 and 3 with gamma 1 and
    // delta 0 the mean is 4/3 instead of 2.
    const double m = (p.gamma * p.delta + sum) / (n + p.gamma);
    double ss = 0.0;
    for (int i = 0; i < n; ++i)
        ss += (x[i] - m) * (x[i] - m);
    mean = m;
    // The prior terms keep the variance above 0 even for identical values, provided beta is
    // positive. Continuing the example with alpha and beta 1: (26/9 + 2 + 16/9) / 7, about 0.95.
    var = (ss + 2.0 * p.beta + p.gamma * (p.delta - m) * (p.delta - m)) / (n + 3.0 + 2.0 * p.alpha);
    estimation_state = estimated_map;
    return inq_log_likelihood(data);
}

// Stores the posterior in prior and leaves mean and var alone; inq_log_prob_bayes is the method
// that reads it. Passing the posterior of one batch as p for the next gives the same parameters as
// fitting both batches together.
double VProbModelGauss::fit_bayes(const VArray& data, VNormInvGammaPrior p)
{
    if (data.inq_no_rows() > 1) {
        VError("VProbModelGauss:fit_map - number of dimensions must be one");
        return 0.0;
    }
    const int n = data.inq_no_cols();
    const double* x = data.inq_data_ptr();
    double s1 = 0.0;
    double s2 = 0.0;
    for (int i = 0; i < n; ++i) {
        s1 += x[i];
        s2 += x[i] * x[i];
    }
    const double gd = p.gamma * p.delta;
    prior.alpha = p.alpha + n / 2.0;
    // Works from the plain sums, so the data are passed over once. For the data 1 and 3 with
    // alpha, beta and gamma 1 and delta 0, beta becomes 1 + 5 - 16/6, about 3.33.
    prior.beta = p.beta + s2 / 2.0 + gd * p.delta / 2.0 - (gd + s1) * (gd + s1) / (2.0 * (p.gamma + n));
    prior.gamma = p.gamma + n;
    prior.delta = (gd + s1) / (p.gamma + n);
    estimation_state = estimated_bayes;
    return inq_log_likelihood(data);
}

// Evaluated directly in logs, so a value far from the mean gives a large negative number where
// inq_prob may underflow to 0. var must be positive.
double VProbModelGauss::inq_log_prob(double x) const
{
    return -(log_two_pi + std::log(var)) / 2.0 - (x - mean) * (x - mean) / (2.0 * var);
}

VArray VProbModelGauss::inq_log_prob(const VArray& data) const
{
    if (!is_vector(data)) {
        VError("VProbModelGauss:inq_log_prob - requires vector of univariate values\n");
        return VArray();
    }
    VArray out(1, data.inq_count());
    for (int i = 0; i < data.inq_count(); ++i)
        out.set(i, inq_log_prob(data.inq(i)));
    return out;
}

double VProbModelGauss::inq_prob(double x) const { return std::exp(inq_log_prob(x)); }

// The density of x with mean and variance integrated out over prior, so mean and var play no part.
// It is the ratio of the normalising terms before and after one more observation, which raises
// alpha by 1/2 and gamma by 1.
double VProbModelGauss::inq_log_prob_bayes(double x) const
{
    const double a = prior.alpha;
    const double g = prior.gamma;
    const double gd = g * prior.delta;
    // The beta update of fit_bayes for the single value x.
    const double b = prior.beta + x * x / 2.0 + gd * prior.delta / 2.0 - (gd + x) * (gd + x) / (2.0 * (g + 1.0));
    return VLogGamma(a + 0.5) - VLogGamma(a) + a * std::log(prior.beta) + std::log(g) / 2.0 - log_two_pi / 2.0 -
           std::log(g + 1.0) / 2.0 - (a + 0.5) * std::log(b);
}

// Takes an array of any shape, element by element; an empty one gives 0.
double VProbModelGauss::inq_log_likelihood(const VArray& data) const
{
    double sum = 0.0;
    for (int i = 0; i < data.inq_count(); ++i)
        sum += inq_log_prob(data.inq(i));
    return sum;
}

// var holds the variance, so its square root scales the draw.
double VProbModelGauss::inq_sample() const { return mean + std::sqrt(var) * VRandn(); }

}  // namespace TavikVisionLib
