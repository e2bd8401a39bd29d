/*
 * Fits a mixture of Gaussians by expectation-maximisation and evaluates, samples, conditions and
 * stores it. A fit goes through initialise, which sets the background, weights and starting
 * components, and then run_em, which alternates responsibilities with an M step. Every step reads
 * and rewrites the same members: gaussians, weights and background. The batch queries build on
 * weighted_log_probs, a K x n table of log weight plus log density, while the single-vector path
 * has its own floor on each component. Marginals and conditionals return a new mixture and leave
 * this one as it was; conditional_distribution and its two variants overwrite it.
 */
#include "vision/framework/probability/VProbModelMixGauss.h"

#include "vision/core/numerics/VParallel.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"
#include "vision/descriptors/reduction/VDimRedKMeans.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <limits>

namespace TavikVisionLib {

namespace {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstRowMap = Eigen::Map<const RowMatrix>;

// The floor of every component's contribution to a log density.
constexpr double log_floor = -300.0;
// The floor of every responsibility.
constexpr double resp_floor = 1e-6;
// The smallest record of a stored component: three empty arrays and log_det.
constexpr int64_t min_component_bytes = 3 * 24 + 8;

// Column-wise soft-max of a K x n array of log values, then the floor.
void normalise_columns(VArray& L)
{
    const int K = L.inq_no_rows();
    const int n = L.inq_no_cols();
    double* p = L.inq_data_ptr();
    for (int j = 0; j < n; ++j) {
        // Subtracting the column maximum keeps exp in range: for -1000 and -1001 the terms become
        // 1 and 0.368, giving 0.731 and 0.269, where exp(-1000) itself would underflow to 0.
        double m = -std::numeric_limits<double>::infinity();
        for (int k = 0; k < K; ++k)
            m = std::max(m, p[j + int64_t(k) * n]);
        double s = 0.0;
        for (int k = 0; k < K; ++k) {
            // Rows lie one after another, so entry (k, j) is at j + k * n; the product is taken in
            // 64 bits because K * n can pass the range of int.
            double& v = p[j + int64_t(k) * n];
            v = std::exp(v - m);
            s += v;
        }
        for (int k = 0; k < K; ++k) {
            double& v = p[j + int64_t(k) * n];
            // The column is not rescaled after the floor, so its sum can slightly exceed 1: log
            // values 0 and -20 give about 1 and 1e-6. The floor keeps every row total above zero
            // when there are columns, and the M steps divide by those totals.
            v = std::max(v / s, resp_floor);
        }
    }
}

// ln(sum of exp(a[k])), computed around the maximum so that very negative values survive. For
// -1000 and -1000 the shifted sum is 2 and the result is -1000 + ln 2 = -999.307.
double log_sum_exp(const double* a, int count)
{
    double m = -std::numeric_limits<double>::infinity();
    for (int k = 0; k < count; ++k)
        m = std::max(m, a[k]);
    // An infinite maximum is returned as it is, since subtracting it from itself would give NaN.
    // With no entries, or with all of them at minus infinity, the result is minus infinity.
    if (!std::isfinite(m))
        return m;
    double s = 0.0;
    for (int k = 0; k < count; ++k)
        s += std::exp(a[k] - m);
    return m + std::log(s);
}

// The variances of a diagonal or spherical Gaussian raised to at least floor.
void floor_background(VProbModelMVarGauss& g, double floor)
{
    VArray v = g.inq_covariance();
    // A background without a covariance is left untouched.
    if (v.inq_is_empty())
        return;
    v.reshape_to_column();
    for (int i = 0; i < v.inq_count(); ++i)
        v.set(i, std::max(v.inq(i), floor));
    g.set_covariance(v);
}

}  // namespace

VProbModelMixGauss::VProbModelMixGauss(int d, int K, VCovType type) : cov_type(type)
{
    weights.set(VArray::ones_array(K, 1, 1) / double(K));
    for (int k = 0; k < K; ++k)
        gaussians.emplace_back(d, type);
}

int VProbModelMixGauss::inq_no_dimensions() const
{
    return gaussians.empty() ? 0 : gaussians[0].inq_no_dimensions();
}

bool VProbModelMixGauss::check_dimension(const VArray& data, const char* method) const
{
    // Emptiness is tested first because inq_no_dimensions gives 0 for an empty mixture, and data
    // with no rows would then pass the size test below.
    if (gaussians.empty()) {
        VError("VProbModelMixGauss::%s -- no Gaussians present\n", method);
        return false;
    }
    if (data.inq_no_rows() != inq_no_dimensions()) {
        VError("VProbModelMixGauss::%s -- data dimensionality is wrong\n", method);
        return false;
    }
    return true;
}

// ---- fitting ------------------------------------------------------------------------

void VProbModelMixGauss::initialise(const VArray& data, const VArray* missing, int K, VCovType type)
{
    // The weights start equal, so they cancel when the first responsibilities are normalised. That
    // holds even if k-means yields fewer than K centres, and run_em then replaces them with one
    // weight per component actually held.
    weights.set(VArray::ones_array(K, 1, 1) / double(K));
    gaussians.clear();
    if (missing)
        background.fit_ml_missing(data, *missing, diagonal, 0.0);
    else
        background.fit_ml(data, diagonal, 0.0);
    // This floor is min_variance itself, not scaled. With the default 0.01 no background variance
    // is below 0.01, so variance_floor later returns at least 0.01 * 0.01 = 1e-4.
    floor_background(background, min_variance);
    const VDimRedKMeans kmeans = missing ? VDimRedKMeans(data, *missing, K, 10) : VDimRedKMeans(data, K, 50);
    const VArray centres = kmeans.inq_cluster_centers();
    // Every component starts as a copy of the background moved to its own centre, so at first the
    // components differ only in their means. The loop also ends when the centres run out, so fewer
    // than K components may result.
    for (int k = 0; k < K && k < centres.inq_no_cols(); ++k) {
        VProbModelMVarGauss g = background;
        g.set_mean(centres.inq_col(k));
        g.change_type(type);
        gaussians.push_back(g);
    }
}

void VProbModelMixGauss::fit(const VArray& data, int K, VCovType type)
{
    initialise(data, nullptr, K, type);
    run_em(data, nullptr);
}

void VProbModelMixGauss::fit_missing(const VArray& data, const VArray& missing, int K, VCovType type)
{
    initialise(data, &missing, K, type);
    run_em(data, &missing);
}

void VProbModelMixGauss::run_em(const VArray& data, const VArray* missing)
{
    // Without components the M steps would read gaussians[0] of an empty vector.
    if (gaussians.empty())
        return;
    const int K = int(gaussians.size());
    const int n = data.inq_no_cols();
    // Low enough that the first likelihood test passes for any ordinary value; real comparisons
    // begin one iteration later.
    double prev_ll = -1e30;
    VArray prev_resp = VArray::zeros_array(K, n, 1);
    int i = 0;
    for (;;) {
        // The E step uses the parameters left by the previous round, or by initialise. R stays
        // fixed during the M step, so the components can be replaced one by one without affecting
        // each other.
        const VArray R = missing ? inq_responsibilities_missing(data, *missing) : inq_responsibilities(data);
        if (missing)
            m_step_missing(data, *missing, R);
        else
            m_step(data, R);
        VArray w(K, 1);
        for (int k = 0; k < K; ++k) {
            double total = 0.0;
            const double* r = R.inq_data_ptr(k, 0);
            for (int j = 0; j < n; ++j)
                total += r[j];
            // A new weight is the mean responsibility of its component over the n columns. Neither
            // M step reads the weights, so setting them afterwards changes nothing in this round.
            w.set(k, total / n);
        }
        weights.set(w);
        ++i;
        // The limit is tested before the tolerances, so at the last allowed iteration this is the
        // reason printed, even if the fit has also converged.
        if (i >= max_iterations) {
            VPrint("Exceeded maximum iterations, terminating after %d iterations.\n", i);
            return;
        }
        if (ll_tolerance > 0 && i >= min_iterations) {
            // The likelihood is that of the parameters just updated, which costs a further pass
            // over the data in each tested iteration. A fall, or a NaN, also fails the comparison
            // and ends the loop.
            const double ll = missing ? inq_log_likelihood_missing(data, *missing) : inq_log_likelihood(data);
            if (ll - prev_ll > ll_tolerance) {
                prev_ll = ll;
            } else {
                VPrint("Log likelihood not improved enough, terminating after %d iterations.\n", i);
                return;
            }
        }
        if (resp_tolerance > 0 && i > min_iterations) {
            // prev_resp is filled only once this test has started. With the default min_iterations
            // of 20 the first comparison, at i = 21, is against zeros, so a fit normally runs for
            // at least 22 iterations.
            if (R.inq_is_close(prev_resp, resp_tolerance)) {
                VPrint("Responsibilities not changed enough, terminating after %d iterations. \n", i);
                return;
            }
            prev_resp = R;
        }
    }
}

double VProbModelMixGauss::variance_floor() const
{
    VArray v = background.inq_covariance();
    if (v.inq_is_empty())
        return 0.0;
    // With min_variance 0.01 and background variances 0.5 and 8, the floor is 0.005 for every
    // dimension. It scales with the data, unlike the eigenvalue floor, which uses min_variance
    // directly.
    return min_variance * v.inq_min_val();
}

VArray VProbModelMixGauss::floor_eigenvalues_of(const VArray& S) const
{
    // S must be square and symmetric: its row count serves for both sides of the map, and the
    // solver is one for self-adjoint matrices.
    const int d = S.inq_no_rows();
    const RowMatrix M = ConstRowMap(S.inq_data_ptr(), d, d);
    const Eigen::SelfAdjointEigenSolver<RowMatrix> solver(M);
    Eigen::VectorXd lambda = solver.eigenvalues();
    // When no eigenvalue is too small S is returned unchanged, which avoids rounding from a
    // needless rebuild. The d == 0 test comes first because an empty vector has no minimum.
    if (d == 0 || lambda.minCoeff() >= min_variance)
        return S;
    for (int i = 0; i < d; ++i)
        lambda(i) = std::max(lambda(i), min_variance);
    // Rebuilds the matrix from the same eigenvectors with the raised eigenvalues. With
    // min_variance 0.01, diag(4, 0.001) becomes diag(4, 0.01).
    const RowMatrix rebuilt = solver.eigenvectors() * lambda.asDiagonal() * solver.eigenvectors().transpose();
    VArray out(d, d);
    // Averaging with the transpose removes the small asymmetry that rounding leaves in the
    // product.
    Eigen::Map<RowMatrix>(out.inq_data_ptr(), d, d) = 0.5 * (rebuilt + rebuilt.transpose());
    return out;
}

void VProbModelMixGauss::m_step(const VArray& data, const VArray& R)
{
    const int d = data.inq_no_rows();
    const int n = data.inq_no_cols();
    const int K = int(gaussians.size());
    // One storage type, that of the first component, decides the covariance form for all of them.
    const VCovType type = gaussians[0].inq_cov_type();
    const double floor = variance_floor();
    const ConstRowMap X(data.inq_data_ptr(), d, n);
    for (int k = 0; k < K; ++k) {
        const Eigen::Map<const Eigen::VectorXd> r(R.inq_data_ptr(k, 0), n);
        // The floor on responsibilities makes this at least n * 1e-6, so a component that explains
        // no column still has a divisor above zero.
        const double total = r.sum();
        const Eigen::VectorXd m = (X * r) / total;
        // Deviations are taken from the new mean m, not from the mean the component held during
        // the E step.
        const RowMatrix Xc = X.colwise() - m;
        VArray mean(d, 1);
        Eigen::Map<Eigen::VectorXd>(mean.inq_data_ptr(), d) = m;
        VArray S;
        if (type == full) {
            const RowMatrix C = (Xc * r.asDiagonal() * Xc.transpose()) / total;
            S = VArray(d, d);
            Eigen::Map<RowMatrix>(S.inq_data_ptr(), d, d) = C;
            if (floor_eigenvalues)
                S = floor_eigenvalues_of(S);
        } else if (type == diagonal) {
            const Eigen::VectorXd v = (Xc.array().square().matrix() * r) / total;
            S = VArray(d, 1);
            for (int i = 0; i < d; ++i)
                S.set(i, std::max(v(i), floor));
        } else {
            // Squares are summed down each column, weighted by r, then averaged over both
            // dimensions and weight. For deviations (1, 3) and (-1, -3) with r = 1, the column
            // sums are 10 and 10, and 20 / 2 / 2 = 5.
            const double s = (Xc.array().square().colwise().sum().matrix() * r)(0) / d / total;
            S = VArray(1, 1);
            S.set(0, std::max(s, floor));
        }
        gaussians[k].set(mean, S);
    }
}

void VProbModelMixGauss::m_step_missing(const VArray& data, const VArray& missing, const VArray& R)
{
    const int d = data.inq_no_rows();
    const int n = data.inq_no_cols();
    const int K = int(gaussians.size());
    const VCovType type = gaussians[0].inq_cov_type();
    const double floor = variance_floor();
    // Missing entries are not filled in: each statistic is a weighted average over the entries
    // present, with its own denominator, so different rows may rest on different columns.
    for (int k = 0; k < K; ++k) {
        const double* r = R.inq_data_ptr(k, 0);
        VArray mean(d, 1);
        for (int i = 0; i < d; ++i) {
            double num = 0.0, den = 0.0;
            for (int j = 0; j < n; ++j)
                if (missing.inq(i, j) == 0) {
                    num += r[j] * data.inq(i, j);
                    den += r[j];
                }
            // A row with no entry present has den = 0 and gets mean 0 in place of a division by
            // zero.
            mean.set(i, den > 0 ? num / den : 0.0);
        }
        VArray S;
        if (type == full) {
            S = VArray(d, d);
            // Only pairs with l >= i are computed and then mirrored, which makes S exactly
            // symmetric, as the eigenvalue solver expects.
            for (int i = 0; i < d; ++i)
                for (int l = i; l < d; ++l) {
                    double num = 0.0, den = 0.0;
                    for (int j = 0; j < n; ++j)
                        if (missing.inq(i, j) == 0 && missing.inq(l, j) == 0) {
                            num += r[j] * (data.inq(i, j) - mean.inq(i)) * (data.inq(l, j) - mean.inq(l));
                            den += r[j];
                        }
                    // Two dimensions that are never present in the same column get covariance 0.
                    const double s = den > 0 ? num / den : 0.0;
                    S.set(i, l, s);
                    S.set(l, i, s);
                }
            // Entries averaged over different sets of columns need not form a positive
            // semi-definite matrix, so the eigenvalues are floored here without consulting
            // floor_eigenvalues.
            S = floor_eigenvalues_of(S);
        } else if (type == diagonal) {
            S = VArray(d, 1);
            for (int i = 0; i < d; ++i) {
                double num = 0.0, den = 0.0;
                for (int j = 0; j < n; ++j)
                    if (missing.inq(i, j) == 0) {
                        const double x = data.inq(i, j) - mean.inq(i);
                        num += r[j] * x * x;
                        den += r[j];
                    }
                S.set(i, std::max(den > 0 ? num / den : 0.0, floor));
            }
        } else {
            // One variance pools every entry present in all rows, so rows with more entries
            // present count for more.
            double num = 0.0, den = 0.0;
            for (int i = 0; i < d; ++i)
                for (int j = 0; j < n; ++j)
                    if (missing.inq(i, j) == 0) {
                        const double x = data.inq(i, j) - mean.inq(i);
                        num += r[j] * x * x;
                        den += r[j];
                    }
            S = VArray(1, 1);
            S.set(0, std::max(den > 0 ? num / den : 0.0, floor));
        }
        gaussians[k].set(mean, S);
    }
}

// ---- densities ----------------------------------------------------------------------

VArray VProbModelMixGauss::weighted_log_probs(const VArray& data) const
{
    const int K = int(gaussians.size());
    const int n = data.inq_no_cols();
    VArray L(K, n);
    // Shared by the threads, and cleared when a component returns a row of the wrong length. A
    // parallel loop cannot be left by a return, so the failure is noted and the whole result
    // becomes empty after the loop.
    bool ok = true;
    const int threads = VParallelThreads(int64_t(K) * n * data.inq_no_rows(), v_parallel_min_elements);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (int k = 0; k < K; ++k) {
        const VArray row = gaussians[k].compute_log_prob(data);
        if (row.inq_count() != n) {
#pragma omp atomic write
            ok = false;
            continue;
        }
        // A weight of 0 gives minus infinity, which removes the component from the column's sum.
        // The -300 floor of inq_one_log_prob is not applied here.
        const double lw = std::log(weights.inq_prob(k));
        const double* src = row.inq_data_ptr();
        // Each k writes only its own row of L, so the threads need no locking.
        double* dst = L.inq_data_ptr(k, 0);
        for (int j = 0; j < n; ++j)
            dst[j] = src[j] + lw;
    }
    return ok ? L : VArray();
}

VArray VProbModelMixGauss::weighted_log_probs_missing(const VArray& data, const VArray& missing) const
{
    const int K = int(gaussians.size());
    const int n = data.inq_no_cols();
    VArray L(K, n);
    const int threads = VParallelThreads(int64_t(K) * n * data.inq_no_rows(), v_parallel_min_elements);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (int k = 0; k < K; ++k) {
        const double lw = std::log(weights.inq_prob(k));
        for (int j = 0; j < n; ++j)
            L.set(k, j, gaussians[k].inq_log_prob_missing(data.inq_col(j), missing.inq_col(j)) + lw);
    }
    return L;
}

VArray VProbModelMixGauss::inq_responsibilities(const VArray& data) const
{
    if (!check_dimension(data, "inq_responsibilities"))
        return VArray();
    VArray L = weighted_log_probs(data);
    // If the densities failed, L is empty, the loop in normalise_columns does nothing and the
    // caller receives an empty array.
    normalise_columns(L);
    return L;
}

VArray VProbModelMixGauss::inq_responsibilities_missing(const VArray& data, const VArray& missing) const
{
    if (!check_dimension(data, "inq_responsibilities_missing"))
        return VArray();
    if (!missing.inq_same_size(data)) {
        VError("VProbModelMixGauss::inq_responsibilities_missing -- the mask does not match the data\n");
        return VArray();
    }
    VArray L = weighted_log_probs_missing(data, missing);
    normalise_columns(L);
    return L;
}

double VProbModelMixGauss::inq_one_log_prob(const VArray& x, double min_weight) const
{
    if (gaussians.empty()) {
        VError("VProbModelMixGauss::inq_one_log_prob -- no Gaussians present\n");
        return -1e30;
    }
    if (x.inq_count() != inq_no_dimensions()) {
        VError("VProbModelMixGauss::inq_one_log_prob -- data dimensionality is wrong\n");
        return -1e30;
    }
    // A copy is reshaped, so x may be a row or a column; only its count was checked.
    VArray column = x;
    column.reshape_to_column();
    // A single component returns its plain log density: the weight, min_weight and the -300 floor
    // play no part.
    if (gaussians.size() == 1)
        return gaussians[0].inq_one_log_prob(column);
    const int K = int(gaussians.size());
    std::vector<double> a(K);
    for (int k = 0; k < K; ++k) {
        const double w = weights.inq_prob(k);
        // The weight test comes first, so a negligible component costs no density evaluation.
        a[k] = w < min_weight ? log_floor : gaussians[k].inq_one_log_prob(column) + std::log(w);
        a[k] = std::max(a[k], log_floor);
    }
    // Every term is at least -300, so the result is too: two components both at the floor give
    // -300 + ln 2 = -299.307.
    return log_sum_exp(a.data(), K);
}

// With two or more components the floor keeps this above zero even far from every mean, at no less
// than about 5e-131.
double VProbModelMixGauss::inq_prob(const VArray& x) const { return std::exp(inq_one_log_prob(x, 1e-10)); }

VArray VProbModelMixGauss::inq_log_prob(const VArray& data) const
{
    if (gaussians.empty()) {
        VError("VProbModelMixGauss::inq_log_prob -- no Gaussians present\n");
        return VArray();
    }
    if (data.inq_no_rows() != inq_no_dimensions()) {
        VError("VProbModelMixGauss::inq_log_prob -- data dimensionality is wrong\n");
        return VArray();
    }
    if (gaussians.size() == 1)
        return gaussians[0].compute_log_prob(data);
    const int n = data.inq_no_cols();
    VArray out(1, n);
    const int threads =
        VParallelThreads(int64_t(gaussians.size()) * n * data.inq_no_rows(), v_parallel_min_elements);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    // Columns are independent and each writes its own entry. Every value carries the floor of
    // inq_one_log_prob, so far from the means their sum can differ from inq_log_likelihood.
    for (int j = 0; j < n; ++j)
        out.set(j, inq_one_log_prob(data.inq_col(j), 1e-10));
    return out;
}

double VProbModelMixGauss::inq_log_likelihood(const VArray& data) const
{
    if (!check_dimension(data, "inq_log_likelihood"))
        return -1e30;
    const VArray L = weighted_log_probs(data);
    // Empty here means that some component returned no usable row; -1e30 stands for failure, as in
    // the dimension check.
    if (L.inq_is_empty())
        return -1e30;
    return L.inq_exp_sum_log_col().inq_sum_all();
}

double VProbModelMixGauss::inq_log_likelihood_missing(const VArray& data, const VArray& missing) const
{
    if (!check_dimension(data, "inq_log_likelihood_missing"))
        return -1e30;
    return weighted_log_probs_missing(data, missing).inq_exp_sum_log_col().inq_sum_all();
}

double VProbModelMixGauss::inq_lower_bound(const VArray& data, const VArray& responsibilities) const
{
    if (!check_dimension(data, "inq_lower_bound"))
        return -1e30;
    const VArray L = weighted_log_probs(data);
    if (!L.inq_same_size(responsibilities)) {
        VError("VProbModelMixGauss::inq_lower_bound -- the responsibilities do not match the data\n");
        return -1e30;
    }
    double bound = 0.0;
    for (int i = 0; i < L.inq_count(); ++i) {
        const double r = responsibilities.inq(i);
        // Adds r * (ln w + ln N - ln r) per component and column. The logarithm needs every r
        // above zero, which the floor in inq_responsibilities provides; responsibilities from
        // elsewhere must meet it too.
        bound += r * (L.inq(i) - std::log(r));
    }
    return bound;
}

VArray VProbModelMixGauss::inq_component(const VArray& data) const
{
    if (!check_dimension(data, "inq_component"))
        return VArray();
    const VArray L = weighted_log_probs(data);
    const int K = L.inq_no_rows();
    const int n = L.inq_no_cols();
    VArray out(1, n);
    for (int j = 0; j < n; ++j) {
        int best = 0;
        for (int k = 1; k < K; ++k)
            if (L.inq(k, j) > L.inq(best, j))
                best = k;
        out.set(j, best);
    }
    return out;
}

VArray VProbModelMixGauss::inq_component_probs(const VArray& x) const
{
    VArray column = x;
    column.reshape_to_column();
    VArray out(int(gaussians.size()), 1);
    for (size_t k = 0; k < gaussians.size(); ++k)
        out.set(int(k), gaussians[k].inq_prob(column));
    return out;
}

int VProbModelMixGauss::inq_nearest_component(const VArray& x) const
{
    int best = 0;
    double best_distance = std::numeric_limits<double>::infinity();
    for (size_t k = 0; k < gaussians.size(); ++k) {
        const VArray m = gaussians[k].inq_mean();
        // A mean of another length is skipped. If none matches, or there are no components, the
        // result is 0, so 0 alone does not prove a match.
        if (m.inq_count() != x.inq_count())
            continue;
        double distance = 0.0;
        for (int i = 0; i < m.inq_count(); ++i)
            distance += std::fabs(m.inq(i) - x.inq(i));
        if (distance < best_distance) {
            best_distance = distance;
            best = int(k);
        }
    }
    return best;
}

int VProbModelMixGauss::inq_closest_gaussian(const VProbModelMVarGauss& g) const
{
    int best = 0;
    double best_divergence = std::numeric_limits<double>::infinity();
    for (size_t k = 0; k < gaussians.size(); ++k) {
        const double divergence = gaussians[k].inq_kl_divergence(g);
        if (divergence < best_divergence) {
            best_divergence = divergence;
            best = int(k);
        }
    }
    return best;
}

VArray VProbModelMixGauss::inq_sample(int n)
{
    if (gaussians.empty()) {
        VError("VProbModelMixGauss::inq_sample -- no Gaussians are set");
        return VArray();
    }
    const int d = inq_no_dimensions();
    VArray out(d, std::max(n, 0));
    for (int j = 0; j < n; ++j) {
        // The drawn category is clamped to 0..K-1, so it is always a valid index even if the
        // weights and components differ in number.
        const int k = std::min(std::max(weights.inq_sample(), 0), int(gaussians.size()) - 1);
        out.set_col(j, gaussians[k].inq_sample());
    }
    return out;
}

// ---- components ---------------------------------------------------------------------

VProbModelMVarGauss VProbModelMixGauss::inq_gaussian(int k) const
{
    if (k < 0 || k >= int(gaussians.size())) {
        VError("VProbModelMixGauss::inq_gaussian -- index out of range\n");
        return VProbModelMVarGauss();
    }
    return gaussians[k];
}

// The pointer refers into the vector: refitting, reading from a file or assigning the mixture can
// invalidate it. Changes made through it also bypass the type check in set_gaussian.
VProbModelMVarGauss* VProbModelMixGauss::inq_p_gaussian(int k)
{
    if (k < 0 || k >= int(gaussians.size())) {
        VError("VProbModelMixGauss::inq_p_gaussian -- index out of range\n");
        return nullptr;
    }
    return &gaussians[k];
}

VArray VProbModelMixGauss::inq_mean(int k) const
{
    if (k < 0 || k >= int(gaussians.size())) {
        VError("VProbModelMixGauss::inq_mean -- index out of range\n");
        return VArray();
    }
    return gaussians[k].inq_mean();
}

void VProbModelMixGauss::set_gaussian(int k, const VProbModelMVarGauss& g)
{
    if (k < 0 || k >= int(gaussians.size())) {
        VError("VProbModelMixGauss::set_gaussian -- index out of range\n");
        return;
    }
    if (g.inq_cov_type() != cov_type) {
        VError("VProbModelMixGauss::set_gaussian -- type of Gaussian is incorrect");
        return;
    }
    gaussians[k] = g;
}

void VProbModelMixGauss::set_weights(const VProbModelCat& w)
{
    // The count is compared with the weights now held, not with the components.
    if (w.inq_no_categories() != weights.inq_no_categories()) {
        VError("VProbModelMixGauss::set_weights -- the size of the weights does not match the number of Gaussians");
        return;
    }
    weights = w;
}

int VProbModelMixGauss::add_to_means(const VArray& v)
{
    // A copy is reshaped so that v may be a row or a column. Only the means move; covariances,
    // weights and the background stay.
    VArray column = v;
    column.reshape_to_column();
    for (auto& g : gaussians)
        g.set_mean(g.inq_mean() + column);
    return int(gaussians.size());
}

// ---- marginals and conditionals -------------------------------------------------------

VProbModelMixGauss VProbModelMixGauss::inq_marginal_distribution(const VArray& selection) const
{
    const int K = int(gaussians.size());
    const VCovType type = K ? gaussians[0].inq_cov_type() : cov_type;
    // Dimension 1 is a placeholder, as set_gaussian replaces each component whole. The type
    // matters, since set_gaussian refuses a Gaussian of any other type.
    VProbModelMixGauss out(1, K, type);
    out.weights = weights;
    for (int k = 0; k < K; ++k)
        out.set_gaussian(k, gaussians[k].inq_marginal_distribution(selection));
    return out;
}

VProbModelMixGauss VProbModelMixGauss::inq_conditional_distribution(const VArray& known, const VArray& values) const
{
    const int K = int(gaussians.size());
    const VCovType type = K ? gaussians[0].inq_cov_type() : cov_type;
    VProbModelMixGauss out(1, K, type);
    // Returning here keeps max_element below from being dereferenced on an empty vector.
    if (K == 0)
        return out;
    // Each component's new weight is its prior weight times its marginal
    // density at the known entries.
    VArray known_values(known.inq_no_non_zeros(), 1);
    // known is a mask and values is indexed by the same positions. The entries marked known are
    // packed in order: mask (0, 1, 1) with values (7, 8, 9) gives (8, 9), the order in which the
    // marginal is evaluated.
    for (int i = 0, m = 0; i < known.inq_count(); ++i)
        if (known.inq(i) != 0 && i < values.inq_count())
            known_values.set(m++, values.inq(i));
    std::vector<double> log_weights(K);
    for (int k = 0; k < K; ++k) {
        out.set_gaussian(k, gaussians[k].inq_conditional_distribution(known, values));
        const VProbModelMVarGauss marginal = gaussians[k].inq_marginal_distribution(known);
        log_weights[k] = std::log(weights.inq_prob(k)) + marginal.inq_one_log_prob(known_values);
    }
    // Taking out the largest log weight makes the largest term exactly 1, so tiny densities do not
    // all underflow. Log weights -1000 and -1001 become 1 and 0.368, then 0.731 and 0.269 after
    // division by the total.
    const double top = *std::max_element(log_weights.begin(), log_weights.end());
    VArray w(K, 1);
    double total = 0.0;
    for (int k = 0; k < K; ++k) {
        w.set(k, std::exp(log_weights[k] - top));
        total += w.inq(k);
    }
    w /= total;
    out.set_weights(VProbModelCat(w));
    return out;
}

VProbModelMixGauss VProbModelMixGauss::inq_conditional_distribution_given_last(const VArray& values) const
{
    const int d = inq_no_dimensions();
    const int n = values.inq_count();
    VArray known = VArray::zeros_array(d, 1, 1);
    // Starts from the first component's mean to get an array of length d; the positions not marked
    // known are fillers.
    VArray full_values = d ? gaussians[0].inq_mean() : VArray();
    for (int i = 0; i < n && i < d; ++i) {
        // The values belong to the final n positions: with d = 5 and n = 2 they go to 3 and 4.
        known.set(d - n + i, 1.0);
        full_values.set(d - n + i, values.inq(i));
    }
    return inq_conditional_distribution(known, full_values);
}

VProbModelMixGauss VProbModelMixGauss::inq_conditional_distribution_given_first(const VArray& values) const
{
    const int d = inq_no_dimensions();
    const int n = values.inq_count();
    VArray known = VArray::zeros_array(d, 1, 1);
    VArray full_values = d ? gaussians[0].inq_mean() : VArray();
    for (int i = 0; i < n && i < d; ++i) {
        known.set(i, 1.0);
        full_values.set(i, values.inq(i));
    }
    return inq_conditional_distribution(known, full_values);
}

// The new mixture is complete before it is assigned. It is built afresh, so the background and the
// EM settings then hold their defaults, not those of the fitted model.
void VProbModelMixGauss::conditional_distribution(const VArray& known, const VArray& values)
{
    *this = inq_conditional_distribution(known, values);
}

void VProbModelMixGauss::conditional_distribution_given_last(const VArray& values)
{
    *this = inq_conditional_distribution_given_last(values);
}

void VProbModelMixGauss::conditional_distribution_given_first(const VArray& values)
{
    *this = inq_conditional_distribution_given_first(values);
}

// ---- storage ------------------------------------------------------------------------

bool VProbModelMixGauss::write_to_file(VFile& file) const
{
    // The order and types written here must match read_from_file exactly, as no field is labelled.
    // After the first failure the && chains skip all further writes.
    bool ok = file.write(int(gaussians.size()));
    for (const auto& g : gaussians)
        ok = ok && g.write_to_file(file);
    ok = ok && background.write_to_file(file);
    ok = ok && file.write(int(cov_type));
    ok = ok && weights.write_to_file(file);
    ok = ok && file.write(min_variance) && file.write(max_iterations) && file.write(min_iterations);
    ok = ok && file.write(ll_tolerance) && file.write(resp_tolerance) && file.write(floor_eigenvalues);
    return ok;
}

bool VProbModelMixGauss::read_from_file(VFile& file)
{
    int K = 0;
    if (!file.read(K))
        return false;
    // A corrupt count must not allocate without limit: every component takes
    // at least min_component_bytes.
    if (K < 0 || int64_t(K) > file.inq_bytes_left() / min_component_bytes) {
        // The smallest component takes 3 * 24 + 8 = 80 bytes, so with 800 bytes left a count of 11
        // is refused.
        VError("VProbModelMixGauss::read_from_file -- the stored number of Gaussians is not plausible\n");
        return false;
    }
    for (int k = 0; k < K; ++k) {
        VProbModelMVarGauss g;
        if (!g.read_from_file(file))
            return false;
        // Components are appended as they are read, so after a false return the mixture may hold
        // part of the stored model. Start from an empty mixture to get just the stored components.
        gaussians.push_back(g);
    }
    // The type is stored as an int, so it is read into one and converted only if the read
    // succeeded.
    int type = 0;
    bool ok = background.read_from_file(file) && file.read(type);
    if (ok)
        cov_type = VCovType(type);
    ok = ok && weights.read_from_file(file);
    ok = ok && file.read(min_variance) && file.read(max_iterations) && file.read(min_iterations);
    ok = ok && file.read(ll_tolerance) && file.read(resp_tolerance) && file.read(floor_eigenvalues);
    return ok;
}

}  // namespace TavikVisionLib
