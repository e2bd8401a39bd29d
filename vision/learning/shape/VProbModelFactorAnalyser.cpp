// VProbModelFactorAnalyser: factor analysis and probabilistic PCA.
#include "vision/learning/shape/VProbModelFactorAnalyser.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"
#include "vision/core/text/VString.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace TavikVisionLib {

namespace {

constexpr double two_pi = 6.283185307179586;
const char* const too_many_factors =
    "VProbModelFactorAnalyser::train -- the number of factors exceeds the data dimensionality\n";
const char* const wrong_log_prob_size =
    "VProbModelMVarGauss:: inq_one_log_prob -- data is not the correct dimension for the Factor analyser\n";

// Relative size below which an eigenvalue of the scatter matrix counts as zero.
constexpr double zero_eigenvalue = 1e-10;

}  // namespace

// The result of the read is dropped here: after a failure the members keep their defaults, empty
// arrays and a log_det of 1.
VProbModelFactorAnalyser::VProbModelFactorAnalyser(VFile& file) { read_from_file(file); }

VProbModelFactorAnalyser::VProbModelFactorAnalyser(const VArray& data, int no_factors, int no_iterations)
{
    train(data, no_factors, no_iterations);
}

// Has to run after training changes phi or sigma_sq, because hidden_moments and the densities read
// the derived members. With Sigma = diag(sigma_sq), A = I + phi' Sigma^-1 phi, and its inverse is
// the covariance of the factors given x. The sigma_sq entries must be above zero for the division
// and the logarithm.
void VProbModelFactorAnalyser::refresh()
{
    const int d = phi.inq_no_rows();
    const int k = phi.inq_no_cols();
    inv_sigma_sq = VArray(d, 1);
    for (int i = 0; i < d; ++i)
        inv_sigma_sq.set(i, 1.0 / sigma_sq.inq(i));
    inv_sigma_phi = phi.inq_weight_rows(inv_sigma_sq);
    VArray A = phi.inq_transpose() * inv_sigma_phi;
    for (int f = 0; f < k; ++f)
        A.add(f, f, 1.0);
    // Matrix determinant lemma: log det(phi phi' + Sigma) = log det Sigma + log det A. For phi =
    // (1, 0)' and sigma_sq = (1, 1), s is 0 and A is 2, giving log 2 as for the full covariance
    // diag(2, 1).
    double s = 0.0;
    for (int i = 0; i < d; ++i)
        s += std::log(sigma_sq.inq(i));
    // A is symmetric positive definite; its Cholesky factor keeps the
    // log-determinant in double precision, which the EM stop test needs.
    log_det = s + A.inq_log_det_cholesky();
    hidden_cov = A.inq_inverse();
}

// E-step. W maps a centred column to its expected factors e, and S adds up the factor covariance
// plus e e' over the columns. That covariance is the same for each sample, so S can start as N
// times hidden_cov.
void VProbModelFactorAnalyser::hidden_moments(const VArray& centred, VArray& E, VArray& S) const
{
    const int d = centred.inq_no_rows();
    const int n = centred.inq_no_cols();
    const int k = hidden_cov.inq_no_rows();
    const VArray W = hidden_cov * inv_sigma_phi.inq_transpose();  // K x D
    S = hidden_cov * double(n);
    E = VArray(k, n);
    std::vector<double> x(d), e(k);
    const double* w = W.inq_data_ptr();
    const double* xs = centred.inq_data_ptr();
    double* s = S.inq_data_ptr();
    for (int i = 0; i < n; ++i) {
        // Elements lie row by row: entry (r, i) of a D x N array is at i + r * N, so entry (1, 2)
        // of a 2 x 3 array is element 5.
        for (int r = 0; r < d; ++r)
            x[r] = xs[i + int64_t(r) * n];
        for (int f = 0; f < k; ++f) {
            double acc = 0.0;
            for (int r = 0; r < d; ++r)
                acc += w[r + int64_t(f) * d] * x[r];
            e[f] = acc;
            E.set(f, i, acc);
        }
        for (int a = 0; a < k; ++a)
            for (int b = 0; b < k; ++b)
                s[b + a * k] += e[a] * e[b];
    }
}

// Each pass takes the factor moments under the present parameters, solves for phi, then for
// sigma_sq with the new phi, and refreshes before scoring. It also returns true when the passes
// run out before the stop test holds.
bool VProbModelFactorAnalyser::train(const VArray& data, int no_factors, int no_iterations)
{
    const int d = data.inq_no_rows();
    const int n = data.inq_no_cols();
    if (no_factors >= d) {
        VError(too_many_factors);
        return false;
    }
    mean = data.mean(1);
    const VArray centred = data.inq_subtract_from_columns(mean);
    // The start has to be random: with phi at zero, W, E and F would be zero too, and the update
    // would give zero again.
    sigma_sq = VArray::ones_array(d, 1, 1);
    phi = VArray::randn_array(d, no_factors, 1);
    refresh();
    VArray squares = centred;
    squares.pointwise_multiply(centred);
    const VArray data_power = squares.sum(1);  // D x 1
    double previous = inq_total_log_prob(data);
    for (int it = 0; it < no_iterations; ++it) {
        VArray E, S;
        hidden_moments(centred, E, S);
        const VArray F = centred * E.inq_transpose();  // D x K
        // M-step for the loadings: least squares of the data on the expected factors, with S
        // instead of E E' so that the factors' uncertainty counts.
        phi = F * S.inq_inverse();
        // Row sums of phi times F give the diagonal of phi F' without forming the D x D product. A
        // row with power 10, explained part 6 and N = 4 gets the variance (10 - 6) / 4 = 1.
        VArray explained = phi;
        explained.pointwise_multiply(F);
        const VArray explained_power = explained.sum(1);
        for (int r = 0; r < d; ++r)
            sigma_sq.set(r, (data_power.inq(r) - explained_power.inq(r)) / n);
        refresh();
        const double current = inq_total_log_prob(data);
        // The gain is tested from the fourth pass (it = 3) on, so a small early step can't end the
        // training.
        if (it > 2 && current - previous < 1e-5)
            break;
        previous = current;
    }
    return true;
}

// The leading eigenvectors become the loading directions and the remaining eigenvalues one shared
// noise variance. Members are assigned after the refusals, so a refused call changes nothing.
bool VProbModelFactorAnalyser::train_ppca(const VArray& data, int no_factors)
{
    const int d = data.inq_no_rows();
    const int n = data.inq_no_cols();
    if (no_factors >= d) {
        VError(too_many_factors);
        return false;
    }
    const VArray m = data.mean(1);
    const VArray F = data.inq_subtract_from_columns(m);
    VArray U, S, Vt, E;
    if (d > n) {
        // Eigenvectors of F F' from those of the smaller F' F.
        (F.inq_transpose() * F).inq_svd(U, S, Vt);
        // Centring makes the N columns sum to zero, so the rank is at most N - 1. Staying below
        // the rank leaves a non-zero eigenvalue for the noise, without which refresh would divide
        // by zero.
        const double largest = S.inq(0, 0);
        int rank = 0;
        for (int j = 0; j < n; ++j)
            rank += S.inq(j, j) > zero_eigenvalue * largest;
        if (no_factors >= rank) {
            VError("VProbModelFactorAnalyser::train_ppca -- the number of factors must be below the rank of the "
                   "data\n");
            return false;
        }
        E = F * U;
        // If F' F u = lambda u, then F u is an eigenvector of F F' with length sqrt(lambda), hence
        // the scaling. Negligible eigenvalues get a zero column, as dividing by their root would
        // magnify rounding noise.
        for (int j = 0; j < n; ++j) {
            const double scale = S.inq(j, j) > zero_eigenvalue * largest ? 1.0 / std::sqrt(S.inq(j, j)) : 0.0;
            for (int r = 0; r < d; ++r)
                E.set(r, j, E.inq(r, j) * scale);
        }
    } else {
        (F * F.inq_transpose()).inq_svd(U, S, Vt);
        E = U;
    }
    // The eigenvalues above are those of the scatter matrix; the model's
    // covariance is the scatter over the number of samples.
    const int no_values = S.inq_no_rows();
    double discarded = 0.0;
    for (int j = no_factors; j < no_values; ++j)
        discarded += S.inq(j, j) / n;
    // With D > N, the D - N eigenvalues not held in S are zero but still count in the divisor. For
    // D = 3, one factor and covariance eigenvalues 5, 0.6 and 0.4, the noise is 1.0 / 2 = 0.5.
    const double noise = discarded / (d - no_factors);
    mean = m;
    sigma_sq = VArray::ones_array(d, 1, 1) * noise;
    phi = VArray::zeros_array(d, no_factors, 1);
    for (int j = 0; j < no_factors; ++j) {
        // The noise already supplies part of the variance along each direction, so the loading
        // carries the excess: eigenvalue 5 and noise 0.5 give sqrt(4.5), about 2.12. The clamp
        // keeps rounding from putting a negative number under the root.
        const double scale = std::sqrt(std::max(S.inq(j, j) / n - noise, 0.0));
        for (int r = 0; r < d; ++r)
            phi.set(r, j, E.inq(r, j) * scale);
    }
    refresh();
    VPrint("PPCA Model: L = %f\n", inq_total_log_prob(data));
    return true;
}

bool VProbModelFactorAnalyser::set(const VArray& m, const VArray& p, const VArray& s)
{
    if (m.inq_no_rows() != p.inq_no_rows() || m.inq_no_rows() != s.inq_no_rows()) {
        VError("VProbModelFactorAnalyser::set -- the parameter sizes are not compatible\n");
        return false;
    }
    if (!set_mean(m))
        return false;
    return set_phi(p) && set_sigma_sq(s);
}

bool VProbModelFactorAnalyser::set_mean(const VArray& m)
{
    if (!m.inq_is_col_vector()) {
        VError("VProbModelFactorAnalyser::set_mean -- mean must be a column vector\n");
        return false;
    }
    mean = m;
    return true;
}

bool VProbModelFactorAnalyser::set_phi(const VArray& p)
{
    if (p.inq_is_empty() || p.inq_no_dims() > 2 || p.inq_no_cols() >= p.inq_no_rows()) {
        VError("VProbModelFactorAnalyser::set_phi -- phi must be a portrait matrix\n");
        return false;
    }
    phi = p;
    return true;
}

bool VProbModelFactorAnalyser::set_sigma_sq(const VArray& s)
{
    if (!s.inq_is_col_vector()) {
        VError("VProbModelFactorAnalyser::set_sigma_sq -- mean must be a column vector\n");
        return false;
    }
    sigma_sq = s;
    return true;
}

VArray VProbModelFactorAnalyser::inq_hidden(const VArray& data) const
{
    if (data.inq_no_rows() != mean.inq_count()) {
        VError("VProbModelFactorAnalyser::inq_hidden -- dimensionality of observed variables is wrong");
        return VArray();
    }
    VArray E, S;
    hidden_moments(data.inq_subtract_from_columns(mean), E, S);
    return E;
}

VArray VProbModelFactorAnalyser::inq_observed(const VArray& hidden) const
{
    if (hidden.inq_no_rows() != phi.inq_no_cols()) {
        VError("VProbModelFactorAnalyser::inq_observed -- dimensionality of hidden variables is wrong");
        return VArray();
    }
    return (phi * hidden).inq_add_to_columns(mean);
}

// Not an orthogonal projection, because the unit prior pulls the factors towards zero. With phi =
// (1, 0)', unit sigma_sq and zero mean, x = (2, 0) has the expected factor 0.5 * 2 = 1 and comes
// back as (1, 0).
VArray VProbModelFactorAnalyser::project_to_subspace(const VArray& data) const
{
    return inq_observed(inq_hidden(data));
}

// Uses the Woodbury identity: the quadratic form is a - b, with u = phi' Sigma^-1 c and b = u'
// hidden_cov u. For phi = (1, 0)', unit sigma_sq and c = (2, 0), a = 4, u = 2 and b = 2 * 0.5 * 2
// = 2; a - b = 2 equals 2 squared over the variance 2.
double VProbModelFactorAnalyser::log_prob_of_centred(const double* c) const
{
    const int d = mean.inq_count();
    const int k = hidden_cov.inq_no_rows();
    double a = 0.0;
    std::vector<double> u(k, 0.0);
    const double* isp = inv_sigma_phi.inq_data_ptr();
    for (int r = 0; r < d; ++r) {
        a += inv_sigma_sq.inq(r) * c[r] * c[r];
        for (int f = 0; f < k; ++f)
            u[f] += c[r] * isp[f + int64_t(r) * k];
    }
    double b = 0.0;
    for (int f = 0; f < k; ++f)
        for (int g = 0; g < k; ++g)
            b += u[f] * hidden_cov.inq(f, g) * u[g];
    return -std::log(two_pi) * (d * 0.5) - log_det * 0.5 - (a - b) * 0.5;
}

VArray VProbModelFactorAnalyser::compute_log_prob(const VArray& data) const
{
    const int d = mean.inq_count();
    if (data.inq_no_rows() != d) {
        VError("VProbModelMVarGauss:: compute log prob -- data is not the correct dimension for the Factor "
               "analyser");
        return VArray();
    }
    const int n = data.inq_no_cols();
    VArray out(1, n);
    std::vector<double> c(d);
    for (int i = 0; i < n; ++i) {
        for (int r = 0; r < d; ++r)
            c[r] = data.inq(r, i) - mean.inq(r);
        out.set(i, log_prob_of_centred(c.data()));
    }
    return out;
}

double VProbModelFactorAnalyser::inq_one_log_prob(const VArray& x) const
{
    const int d = mean.inq_count();
    if (x.inq_no_rows() != d || x.inq_count() != d) {
        VError(wrong_log_prob_size);
        return -1e30;
    }
    std::vector<double> c(d);
    for (int r = 0; r < d; ++r)
        c[r] = x.inq(r) - mean.inq(r);
    return log_prob_of_centred(c.data());
}

double VProbModelFactorAnalyser::inq_total_log_prob(const VArray& data) const
{
    return compute_log_prob(data).inq_sum_all();
}

// The gradient is minus the inverse covariance times c, by the same identity as
// log_prob_of_centred. The brackets keep each product matrix times vector, so no D x D matrix
// arises.
VArray VProbModelFactorAnalyser::inq_log_prob_derivative(const VArray& x) const
{
    const int d = mean.inq_count();
    if (x.inq_no_rows() != d || x.inq_count() != d) {
        VError(wrong_log_prob_size);
        return VArray();
    }
    VArray c = x - mean;
    VArray g = c;
    g.pointwise_multiply(inv_sigma_sq);
    g -= inv_sigma_phi * (hidden_cov * (inv_sigma_phi.inq_transpose() * c));
    return g * -1.0;
}

VArray VProbModelFactorAnalyser::predict_missing_data(const VArray& x, const VArray& missing) const
{
    const int d = mean.inq_count();
    if (x.inq_no_rows() != d || x.inq_count() != d || missing.inq_no_rows() != d || missing.inq_count() != d) {
        VError("VProbModelFactorAnalyser::predict_missing_data -- the data and missing indices arrays must be "
               "vectors with same size as factor analyser mean\n");
        return VArray();
    }
    const int k = phi.inq_no_cols();
    if (k < 1 || phi.inq_no_rows() != d || sigma_sq.inq_count() != d) {
        VError("VProbModelFactorAnalyser::predict_missing_data -- the model is not trained\n");
        return VArray();
    }
    VArray A = VArray::zeros_array(k, k, 1);
    VArray rhs = VArray::zeros_array(k, 1, 1);
    for (int r = 0; r < d; ++r) {
        if (missing.inq(r) != 0.0)
            continue;
        const double w = 1.0 / sigma_sq.inq(r);
        const double o = x.inq(r) - mean.inq(r);
        for (int f = 0; f < k; ++f) {
            rhs.add(f, phi.inq(r, f) * w * o);
            for (int g = 0; g < k; ++g)
                A.add(f, g, phi.inq(r, f) * w * phi.inq(r, g));
        }
    }
    for (int f = 0; f < k; ++f)
        A.add(f, f, 1.0);
    // With phi = (1, 1)', unit sigma_sq, zero mean and x = (2, ?): A = 1 + 1 = 2, rhs = 2 and h =
    // 1, so the missing entry becomes 1 and the observed 2 is kept.
    const VArray h = A.inq_inverse() * rhs;
    const VArray y = phi * h + mean;
    VArray out = x;
    for (int r = 0; r < d; ++r)
        if (missing.inq(r) != 0.0)
            out.set(r, y.inq(r));
    return out;
}

VArray VProbModelFactorAnalyser::draw_sample() const
{
    VArray noise = VArray::randn_array(mean.inq_count(), 1, 1);
    noise.pointwise_multiply(sigma_sq.inq_sqrt());
    return draw_subspace_sample() + noise;
}

VArray VProbModelFactorAnalyser::draw_subspace_sample() const
{
    const VArray z = VArray::randn_array(phi.inq_no_cols(), 1, 1);
    return mean + phi * z;
}

// The order must match read_from_file record for record, including log_det, which both sides
// handle twice.
bool VProbModelFactorAnalyser::write_to_file(VFile& file) const
{
    return mean.write(file) && phi.write(file) && file.write(log_det) && sigma_sq.write(file) &&
           file.write(log_det) && hidden_cov.write(file) && inv_sigma_sq.write(file) && inv_sigma_phi.write(file);
}

// Reads into a temporary and moves it over at the end, so a short file or a failed check leaves
// the present model as it was. The second log_det overwrites the first.
bool VProbModelFactorAnalyser::read_from_file(VFile& file)
{
    VProbModelFactorAnalyser read;
    if (!(read.mean.read(file) && read.phi.read(file) && file.read(read.log_det) && read.sigma_sq.read(file) &&
          file.read(read.log_det) && read.hidden_cov.read(file) && read.inv_sigma_sq.read(file) &&
          read.inv_sigma_phi.read(file)))
        return false;
    // Every array must fit the mean's d and the factors' k, and hold finite
    // numbers with positive variances: predictions index them all by d and k.
    const int d = read.mean.inq_count();
    const int k = read.phi.inq_no_cols();
    auto finite = [](const VArray& a) {
        for (int i = 0; i < a.inq_count(); ++i)
            if (!std::isfinite(a.inq(i)))
                return false;
        return true;
    };
    bool fits = d > 0 && k > 0 && read.mean.inq_no_rows() == d && read.phi.inq_no_rows() == d &&
                read.phi.inq_count() == d * k && read.sigma_sq.inq_count() == d &&
                read.inv_sigma_sq.inq_count() == d && read.hidden_cov.inq_no_rows() == k &&
                read.hidden_cov.inq_count() == k * k && read.inv_sigma_phi.inq_no_rows() == d &&
                read.inv_sigma_phi.inq_count() == d * k && std::isfinite(read.log_det);
    for (const VArray* a : {&read.mean, &read.phi, &read.sigma_sq, &read.hidden_cov, &read.inv_sigma_sq,
                            &read.inv_sigma_phi})
        fits = fits && finite(*a);
    for (int r = 0; fits && r < d; ++r)
        fits = read.sigma_sq.inq(r) > 0.0;
    if (!fits) {
        VError("VProbModelFactorAnalyser::read_from_file -- the stored model's arrays do not fit each other or "
               "hold numbers that are not finite\n");
        return false;
    }
    *this = std::move(read);
    return true;
}

bool VProbModelFactorAnalyser::save(const VString& file_name) const
{
    VFile file;
    if (!file.open(file_name, 1))
        return false;
    const bool ok = write_to_file(file);
    // close comes first in the expression, so the file is closed after a failed write too, and a
    // failed close fails the save.
    return file.close() && ok;
}

bool VProbModelFactorAnalyser::load(const VString& file_name)
{
    VFile file;
    if (!file.open(file_name, 0))
        return false;
    const bool ok = read_from_file(file);
    file.close();
    return ok;
}

}  // namespace TavikVisionLib
