// VProbModelMVarGauss: construction, the three storage forms, the
// maximum-likelihood fits, densities, sampling and the file form.
#include "vision/framework/probability/VProbModelMVarGauss.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/framework/probability/VProbModelMVarGaussKernels.h"
#include "vision/geometry/point/VPoint2DVec.h"

#include <cmath>

namespace TavikVisionLib {

namespace {

// ln(2 pi) as the column densities use it, and at full precision.
constexpr double log_two_pi_11 = 1.83787706641;
// inq_one_log_prob uses this constant and compute_log_prob the shorter one. They differ by about
// 6.5e-13, so the two routes give log densities about 3e-13 apart per dimension; compare them with
// a tolerance, not for equality.
constexpr double log_two_pi = 1.8378770664093454836;

// The data with the mean subtracted from every column (d x n, row-major).
VArray centred(const VArray& data, const VArray& mean)
{
    VArray X = data;
    const int d = data.inq_no_rows();
    const int n = data.inq_no_cols();
    for (int i = 0; i < d; ++i) {
        // The index is widened before the multiplication, so i * n cannot overflow int on a large
        // data matrix.
        double* row = X.inq_data_ptr() + int64_t(i) * n;
        const double m = mean.inq(i);
        for (int j = 0; j < n; ++j)
            row[j] -= m;
    }
    return X;
}

// The log determinant of a diagonal covariance. Summing logs avoids the overflow or underflow that
// a product of many variances would run into. The values must be positive: a zero gives minus
// infinity and a negative one NaN.
double sum_of_logs(const VArray& v)
{
    double s = 0.0;
    for (int i = 0; i < v.inq_count(); ++i)
        s += std::log(v.inq(i));
    return s;
}

// Inverts a diagonal covariance element by element. A zero variance becomes infinity here and is
// not reported, so a ridge is what keeps constant dimensions usable.
VArray reciprocals(const VArray& v)
{
    VArray r = v;
    for (int i = 0; i < r.inq_count(); ++i)
        r.set(i, 1.0 / v.inq(i));
    return r;
}

// 0/1 where the missing mask is 0 (observed).
VArray observed_of(const VArray& missing)
{
    // The test is for exactly 0, so a mask entry of 0.5 or NaN also counts as missing. The result
    // holds just 0 and 1, which lets P * P^T count jointly observed columns.
    VArray p = missing;
    for (int i = 0; i < p.inq_count(); ++i)
        p.set(i, missing.inq(i) == 0.0 ? 1.0 : 0.0);
    return p;
}

// A copy with every column multiplied by its weight (w: n values).
VArray weighted_columns(const VArray& X, const double* w)
{
    // Weight one side of a product only: weighted_columns(X, w) * X^T is the sum of w_j x_j x_j^T,
    // whereas weighting both factors would square the weights.
    VArray out = X;
    const int d = X.inq_no_rows();
    const int n = X.inq_no_cols();
    for (int i = 0; i < d; ++i) {
        double* row = out.inq_data_ptr() + int64_t(i) * n;
        for (int j = 0; j < n; ++j)
            row[j] *= w[j];
    }
    return out;
}

// The unbiased-weight factor W1 / (W1^2 - W2); false when the weights leave
// no degrees of freedom.
// The data centred on the mean of each dimension over its observed values
// (weights Pw, the weight totals on the diagonal of totals), the missing
// values (0 in P) zeroed; m receives the mean.
VArray centred_observed(const VArray& data, const VArray& P, const VArray& Pw, const VArray& totals, VArray& m)
{
    const int d = data.inq_no_rows();
    const int n = data.inq_no_cols();
    m = VArray(d, 1);
    for (int i = 0; i < d; ++i) {
        double s = 0.0;
        for (int j = 0; j < n; ++j)
            s += Pw.inq(i, j) * data.inq(i, j);
        // The diagonal entry is the number of columns, or their total weight, in which dimension i
        // is observed. With values 2, 4 and one missing under unit weights this is 6 / 2 = 3, not
        // 6 / 3.
        m.set(i, s / totals.inq(i, i));
    }
    VArray Xo = centred(data, m);
    // Masking has to follow the centring. Zeroed first, a missing entry would become -m and add m
    // squared to the scatter; zeroed last, it adds nothing.
    Xo.pointwise_multiply(P);
    return Xo;
}

// Turns a weighted scatter into a variance. Three unit weights give W1 = W2 = 3 and 3 / (9 - 3) =
// 1/2, the usual 1 / (n - 1). Multiplying the weights by a constant divides the factor by it, so
// the fitted variance is unchanged.
bool weight_factor(double w1, double w2, double& factor)
{
    // A single nonzero weight w gives w^2 - w^2 = 0, and no spread can be estimated. The negated
    // comparison below also refuses NaN, which a plain dof <= 0 would let through.
    const double dof = w1 * w1 - w2;
    if (!(dof > 0.0))
        return false;
    factor = w1 / dof;
    return true;
}

}  // namespace

// ---- construction -----------------------------------------------------------

VProbModelMVarGauss::VProbModelMVarGauss(VFile& file) { read_from_file(file); }

// The mean must be stored before set_covariance runs, because that call takes the dimension from
// it to choose the storage form.
VProbModelMVarGauss::VProbModelMVarGauss(const VArray& m, const VArray& c)
{
    if (!m.inq_is_col_vector()) {
        VError("VProbModelMVarGauss::set -- new mean is not column vector");
        return;
    }
    mean = m;
    set_covariance(c);
}

// The ridge is 0, so a full fit needs more than d columns: centred data of n columns have rank at
// most n - 1, and a smaller n leaves a covariance without an inverse.
VProbModelMVarGauss::VProbModelMVarGauss(const VArray& data, VCovType type) { fit_ml(data, type, 0.0); }

VProbModelMVarGauss::VProbModelMVarGauss(const VPoint2DVec& points, VCovType type)
{
    fit_ml(VArray(static_cast<const std::vector<VPoint2D>&>(points)), type, 0.0);
}

// Fills the members directly instead of going through set_covariance, which picks the form from
// the shape and would turn d = 1 into spherical storage whatever type was asked for.
VProbModelMVarGauss::VProbModelMVarGauss(int d, VCovType type)
{
    mean = VArray(d, 1);
    cov_type = type;
    switch (type) {
    case full:
        covariance = VArray::eye_array(d, d);
        inverse_covariance = covariance;
        cov_factor = covariance.inq_cholesky();
        log_det = 0.0;
        // ln|S| is twice the sum of the logs of the Cholesky diagonal, since |S| = |L|^2. For the
        // identity each term is ln 1 = 0.
        for (int i = 0; i < cov_factor.inq_no_rows(); ++i)
            log_det += 2.0 * std::log(cov_factor.inq(i, i));
        break;
    case diagonal:
        covariance = VArray::ones_array(d, 1, 1);
        inverse_covariance = covariance;
        cov_factor = covariance.inq_sqrt();
        log_det = 0.0;
        break;
    case spherical:
        covariance = VArray::ones_array(1, 1, 1);
        inverse_covariance = covariance;
        cov_factor = covariance;
        log_det = 0.0;
        break;
    }
}

// ---- setting and storage forms ------------------------------------------------

bool VProbModelMVarGauss::set(const VArray& m, const VArray& c)
{
    // Not an all-or-nothing call: when the covariance is refused, the new mean stays in place
    // beside the old covariance.
    if (!set_mean(m))
        return false;
    return set_covariance(c);
}

bool VProbModelMVarGauss::set_mean(const VArray& m)
{
    if (!m.inq_is_col_vector()) {
        VError("VProbModelMVarGauss::set -- new mean is not column vector");
        return false;
    }
    // The covariance members are left alone. After a change of dimension set_covariance must
    // follow, also for spherical storage, whose log_det was computed with the old d.
    mean = m;
    return true;
}

// Covariance, inverse and log_det must always describe the same matrix, so they are replaced
// together. S has to be positive definite for the Cholesky log determinant.
void VProbModelMVarGauss::set_full(const VArray& S)
{
    covariance = S;
    inverse_covariance = S.inq_inverse();
    log_det = S.inq_log_det_cholesky();
    cov_type = full;
    // The factor belongs to the previous covariance. Emptying it makes inq_sample compute a new
    // one when it is next needed; a stale factor would draw from the old distribution.
    cov_factor.clear();
}

void VProbModelMVarGauss::set_diagonal(const VArray& v)
{
    covariance = v;
    // Row input is accepted, but the stored form is a column, which is the shape set_covariance
    // recognises as diagonal.
    covariance.reshape_to_column();
    inverse_covariance = reciprocals(covariance);
    log_det = sum_of_logs(covariance);
    cov_type = diagonal;
    cov_factor.clear();
}

void VProbModelMVarGauss::set_spherical(double s, int d)
{
    covariance = VArray(1, 1);
    covariance.set(0, s);
    inverse_covariance = VArray(1, 1);
    inverse_covariance.set(0, 1.0 / s);
    // One variance stands for d equal ones, so |S| = s^d. With s = 4 and d = 3 the value is 3 ln
    // 4, about 4.16. This is why d must be passed in although it is not stored here.
    log_det = d * std::log(s);
    cov_type = spherical;
    cov_factor.clear();
}

bool VProbModelMVarGauss::set_covariance(const VArray& c)
{
    const int d = mean.inq_count();
    // Tested first because a 1 x 1 array would also pass the column and square tests below when d
    // = 1. One element therefore always means spherical, and for d > 1 it is the variance shared
    // by the dimensions.
    if (c.inq_count() == 1) {
        set_spherical(c.inq(0), d);
        return true;
    }
    if (c.inq_is_col_vector() && c.inq_no_rows() == d) {
        set_diagonal(c);
        return true;
    }
    if (c.inq_is_square() && c.inq_no_rows() == d) {
        set_full(c);
        return true;
    }
    VError("VProbModelMVarGauss::set - covariance does not match mean\n");
    return false;
}

// The log determinant is that of the covariance, not of the inverse: the densities subtract it.
// Neither argument is checked against the mean, so the caller must supply a d x d inverse.
bool VProbModelMVarGauss::set_inverse_covariance(const VArray& inverse, double new_log_det)
{
    covariance.clear();
    inverse_covariance = inverse;
    log_det = new_log_det;
    cov_type = full;
    cov_factor.clear();
    return true;
}

void VProbModelMVarGauss::change_type(VCovType type)
{
    switch (type) {
    case full: to_full(); break;
    case diagonal: to_diagonal(); break;
    case spherical: to_spherical(); break;
    }
}

void VProbModelMVarGauss::to_full()
{
    const int d = inq_no_dimensions();
    if (cov_type == diagonal) {
        // diag() builds a matrix from the stored column here, while in to_diagonal it extracts the
        // column from a matrix. log_det is not touched, because the distribution stays the same
        // and only its storage changes.
        covariance = covariance.diag();
        inverse_covariance = inverse_covariance.diag();
    } else if (cov_type == spherical) {
        const double s = covariance.inq(0);
        covariance = VArray::eye_array(d, d) * s;
        inverse_covariance = VArray::eye_array(d, d) * (1.0 / s);
    }
    cov_type = full;
    cov_factor.clear();
}

void VProbModelMVarGauss::to_diagonal()
{
    const int d = inq_no_dimensions();
    if (cov_type == full) {
        // Dropping the off-diagonal elements changes the distribution, so the inverse and log_det
        // are recomputed. The diagonal of the old inverse would be wrong whenever dimensions were
        // correlated.
        set_diagonal(covariance.diag());
    } else if (cov_type == spherical) {
        const double s = covariance.inq(0);
        covariance = VArray::ones_array(d, 1, 1) * s;
        // The spherical log_det is already d ln s, which equals the sum over d equal variances, so
        // it carries over.
        inverse_covariance = VArray::ones_array(d, 1, 1) * (1.0 / s);
    }
    cov_type = diagonal;
    cov_factor.clear();
}

void VProbModelMVarGauss::to_spherical()
{
    if (cov_type == spherical)
        return;
    // Going through diagonal storage first makes the sum below run over the d variances rather
    // than over d x d elements, correlations included.
    if (cov_type == full)
        to_diagonal();
    const int d = inq_no_dimensions();
    // The shared variance is the mean of the variances: 1, 2 and 6 give 3, with log_det 3 ln 3.
    // The old log_det is not kept, since averaging changes the determinant.
    set_spherical(covariance.inq_sum_all() / covariance.inq_count(), d);
}

// ---- fits ------------------------------------------------------------------------

void VProbModelMVarGauss::install_fit(const VArray& new_mean, const VArray& c, VCovType type)
{
    // The fits call this as their last step, after their checks have passed, which is what keeps
    // the old model intact when a fit is refused.
    mean = new_mean;
    cov_factor.clear();
    switch (type) {
    case full: set_full(c); break;
    case diagonal: set_diagonal(c); break;
    case spherical: set_spherical(c.inq(0), new_mean.inq_count()); break;
    default: cov_type = type; break;
    }
}

void VProbModelMVarGauss::fit_ml(const VArray& data, VCovType type, double r)
{
    if (data.inq_no_dims() >= 3) {
        VError("VProbModeMVarGauss::fit_ml -- data is more than two dimensional\n");
        return;
    }
    const int d = data.inq_no_rows();
    const int n = data.inq_no_cols();
    // One mean per row, taken across the columns; a column is one observation. The scatter is then
    // divided by n, not n - 1: a row holding 1 and 3 has mean 2 and variance (1 + 1) / 2 = 1, plus
    // r.
    const VArray m = data.mean(1);
    const VArray X = centred(data, m);
    VArray c;
    if (type == full) {
        c = X * X.inq_transpose();
        c /= double(n);
        c.add_to_diagonal(r);
    } else if (type == diagonal) {
        // Only the squares of each row are summed, which costs d * n operations instead of the d *
        // d * n of the full product.
        c = VArray(d, 1);
        for (int i = 0; i < d; ++i) {
            const double* row = X.inq_data_ptr() + int64_t(i) * n;
            double s = 0.0;
            for (int j = 0; j < n; ++j)
                s += row[j] * row[j];
            c.set(i, s / n + r);
        }
    } else if (type == spherical) {
        double s = 0.0;
        for (int i = 0; i < X.inq_count(); ++i)
            s += X.inq(i) * X.inq(i);
        c = VArray(1, 1);
        // Pools the squared deviations of the d rows, giving the average of the diagonal variances
        // plus r. The conversion to double keeps d * n from overflowing int.
        c.set(0, s / (double(d) * n) + r);
    }
    install_fit(m, c, type);
}

void VProbModelMVarGauss::fit_ml(const VArray& data, const VArray& weights, VCovType type, double r)
{
    if (data.inq_no_dims() >= 3) {
        VError("VProbModeMVarGauss::fit_ml -- data is more than two dimensional\n");
        return;
    }
    const int d = data.inq_no_rows();
    const int n = data.inq_no_cols();
    if (weights.inq_count() != n) {
        VError("VProbModelMVarGauss::fit_ml -- there must be one weight per data column\n");
        return;
    }
    // The weights are read as n consecutive values, so a row or a column serves equally well.
    const double* w = weights.inq_data_ptr();
    double w1 = 0.0;
    double w2 = 0.0;
    for (int j = 0; j < n; ++j) {
        w1 += w[j];
        w2 += w[j] * w[j];
    }
    double factor = 0.0;
    // Checked before the mean is divided by w1, so weights that sum to zero never reach that
    // division.
    if (!weight_factor(w1, w2, factor)) {
        VError("VProbModelMVarGauss::fit_ml -- the weights leave no degrees of freedom; the model is kept\n");
        return;
    }
    VArray m(d, 1);
    for (int i = 0; i < d; ++i) {
        const double* row = data.inq_data_ptr() + int64_t(i) * n;
        double s = 0.0;
        for (int j = 0; j < n; ++j)
            s += w[j] * row[j];
        m.set(i, s / w1);
    }
    const VArray X = centred(data, m);
    VArray c;
    if (type == full) {
        c = weighted_columns(X, w) * X.inq_transpose();
        // Unit weights do not reproduce the unweighted fit: for the row 1, 3 the factor is 2 / (4
        // - 2) = 1 and the variance is 2, where the unweighted fit gives 1.
        c *= factor;
        c.add_to_diagonal(r);
    } else if (type == diagonal || type == spherical) {
        VArray v(d, 1);
        for (int i = 0; i < d; ++i) {
            const double* row = X.inq_data_ptr() + int64_t(i) * n;
            double s = 0.0;
            for (int j = 0; j < n; ++j)
                s += w[j] * row[j] * row[j];
            v.set(i, s);
        }
        if (type == diagonal) {
            c = v * factor;
            c += r;
        } else {
            c = VArray(1, 1);
            // The factor corrects the scatter of one dimension, so the scatter summed over the
            // dimensions is still divided by d.
            c.set(0, factor * v.inq_sum_all() / d + r);
        }
    }
    install_fit(m, c, type);
}

void VProbModelMVarGauss::fit_ml_missing(const VArray& data, const VArray& missing, VCovType type, double r)
{
    if (data.inq_no_dims() >= 3) {
        VError("VProbModeMVarGauss::fit_ml_missing -- data is more than two dimensional\n");
        return;
    }
    if (!data.inq_same_size(missing)) {
        VError("VProbModelMVarGauss::fit_ml_missing -- data and missing matrix must be the same size\n");
        return;
    }
    const int d = data.inq_no_rows();
    const int n = data.inq_no_cols();
    const VArray P = observed_of(missing);
    // C(i, k) counts the columns in which dimensions i and k are both observed. If i is seen in
    // columns 1 and 2 and k in columns 1 and 3, the diagonal holds 2 and the off-diagonal 1.
    const VArray C = P * P.inq_transpose();
    const double least = r > 0.0 ? 2.0 : 1.0;
    // The smallest count over the pairs decides, whatever the storage type, so two dimensions
    // never observed together stop a diagonal fit as well. Passing the test also rules out a
    // division by zero below.
    if (C.inq_count() > 0 && C.inq_min_val() < least) {
        VError("VProbModelMVarGauss::fit_ml_missing -- too much data missing to estimate with maximum likelihood");
        return;
    }
    VArray m;
    const VArray Xo = centred_observed(data, P, P, C, m);
    VArray c;
    if (type == full) {
        c = Xo * Xo.inq_transpose();
        // Each element is averaged over its own number of jointly observed columns, since a
        // product with a missing partner is zero and must not count in the divisor.
        c.pointwise_divide(C);
        c.add_to_diagonal(r);
    } else if (type == diagonal) {
        c = VArray(d, 1);
        for (int i = 0; i < d; ++i) {
            double s = 0.0;
            for (int j = 0; j < n; ++j)
                s += Xo.inq(i, j) * Xo.inq(i, j);
            c.set(i, s / C.inq(i, i) + r);
        }
    } else if (type == spherical) {
        double s = 0.0;
        for (int i = 0; i < Xo.inq_count(); ++i)
            s += Xo.inq(i) * Xo.inq(i);
        c = VArray(1, 1);
        // The divisor is the number of observed values, not d * n; the zeroed missing entries add
        // nothing to s.
        c.set(0, s / P.inq_sum_all() + r);
    }
    install_fit(m, c, type);
}

void VProbModelMVarGauss::fit_ml_missing_weighted(const VArray& data, const VArray& missing, const VArray& weights,
                                                  VCovType type, double r)
{
    if (data.inq_no_dims() >= 3) {
        VError("VProbModeMVarGauss::fit_ml_missing_weighted -- data is more than two dimensional\n");
        return;
    }
    const int d = data.inq_no_rows();
    const int n = data.inq_no_cols();
    if (!data.inq_same_size(missing) || weights.inq_count() != n) {
        VError("VProbModelMVarGauss::fit_ml_missing_weighted -- input dimensions wrong\n");
        return;
    }
    const VArray P = observed_of(missing);
    const VArray C = P * P.inq_transpose();
    const double least = r > 0.0 ? 2.0 : 1.0;
    if (C.inq_count() > 0 && C.inq_min_val() < least) {
        VError("VProbModelMVarGauss::fit_ml_missing_weighted -- too much data missing to estimate with maximum "
               "likelihood");
        return;
    }
    const double* w = weights.inq_data_ptr();
    VArray wsq = weights;
    // W2 needs squared weights. They go into a copy because the weights themselves are still
    // needed for the scatter.
    wsq.square();
    // W1 and W2 of every pair of dimensions, over the columns where both
    // are observed.
    const VArray Pw = weighted_columns(P, w);
    // P holds 0 and 1, so weighting one factor gives the sum of w_j over the jointly observed
    // columns. Without missing values each element is the plain total of the weights.
    const VArray W1 = Pw * P.inq_transpose();
    const VArray W2 = weighted_columns(P, wsq.inq_data_ptr()) * P.inq_transpose();
    VArray m;
    const VArray Xo = centred_observed(data, P, Pw, W1, m);
    const char* degenerate =
        "VProbModelMVarGauss::fit_ml_missing_weighted -- the weights leave no degrees of freedom; the model is "
        "kept\n";
    VArray c;
    if (type == full) {
        c = weighted_columns(Xo, w) * Xo.inq_transpose();
        for (int i = 0; i < d; ++i)
            for (int k = 0; k < d; ++k) {
                double factor = 0.0;
                // Each pair has its own weight totals and thus its own factor. A pair whose weight
                // rests on one column is refused, and as c is local the early return leaves the
                // model as it was.
                if (!weight_factor(W1.inq(i, k), W2.inq(i, k), factor)) {
                    VError(degenerate);
                    return;
                }
                c.set(i, k, c.inq(i, k) * factor);
            }
        c.add_to_diagonal(r);
    } else if (type == diagonal) {
        c = VArray(d, 1);
        for (int i = 0; i < d; ++i) {
            double factor = 0.0;
            if (!weight_factor(W1.inq(i, i), W2.inq(i, i), factor)) {
                VError(degenerate);
                return;
            }
            double s = 0.0;
            for (int j = 0; j < n; ++j)
                s += w[j] * Xo.inq(i, j) * Xo.inq(i, j);
            c.set(i, factor * s + r);
        }
    } else if (type == spherical) {
        double w1 = 0.0;
        double w2 = 0.0;
        double s = 0.0;
        for (int i = 0; i < d; ++i)
            for (int j = 0; j < n; ++j) {
                // The observed entries are treated as one pooled sample, a column's weight
                // counting once per observed dimension. Complete data with d = 2, n = 3 and unit
                // weights give W1 = W2 = 6 and a factor of 6 / 30 = 1/5, with no further division
                // by d.
                w1 += P.inq(i, j) * w[j];
                w2 += P.inq(i, j) * w[j] * w[j];
                s += w[j] * Xo.inq(i, j) * Xo.inq(i, j);
            }
        double factor = 0.0;
        if (!weight_factor(w1, w2, factor)) {
            VError(degenerate);
            return;
        }
        c = VArray(1, 1);
        c.set(0, factor * s + r);
    }
    install_fit(m, c, type);
}

// ---- densities and samples --------------------------------------------------------

VArray VProbModelMVarGauss::compute_log_prob(const VArray& data) const
{
    const int d = inq_no_dimensions();
    if (data.inq_no_dims() > 2 || data.inq_no_rows() != d) {
        VError("VProbModelMVarGauss:: compute log prob -- data is not the correct dimension for the Gaussian");
        return VArray();
    }
    if (cov_type != full && cov_type != diagonal && cov_type != spherical)
        return VArray();
    const int n = data.inq_no_cols();
    VArray out(1, n);
    double* q = out.inq_data_ptr();
    const double* x = data.inq_data_ptr();
    if (cov_type == full) {
        // The kernels leave (x - mean)^T S^-1 (x - mean) of column j in q[j]. The stored inverse
        // makes a solve per call unnecessary, and also lets a model known only through its inverse
        // be evaluated.
        VProbModelMVarGaussKernels::quadratic_forms(inverse_covariance.inq_data_ptr(), mean.inq_data_ptr(), x, d, n,
                                                    q);
    } else if (cov_type == diagonal) {
        VProbModelMVarGaussKernels::weighted_squares(inverse_covariance.inq_data_ptr(), mean.inq_data_ptr(), x, d, n,
                                                     q);
    } else {
        // The single inverse variance is repeated d times so that the diagonal kernel can be
        // reused.
        const VArray w = VArray::ones_array(d, 1, 1) * inverse_covariance.inq(0);
        VProbModelMVarGaussKernels::weighted_squares(w.inq_data_ptr(), mean.inq_data_ptr(), x, d, n, q);
    }
    const double c = (d * -log_two_pi_11 - log_det) / 2.0;
    // Done in place: q[j] goes from squared distance to log density. With d = 1 and variance 1, a
    // point two units from the mean has q = 4 and ends at about -0.919 - 2 = -2.919.
    for (int j = 0; j < n; ++j)
        q[j] = c - q[j] / 2.0;
    return out;
}

double VProbModelMVarGauss::inq_log_likelihood(const VArray& data) const
{
    // Treats the columns as independent draws. Data of the wrong shape are reported by
    // compute_log_prob, and the sum then runs over an empty array.
    return compute_log_prob(data).inq_sum_all();
}

// The single-point counterpart of compute_log_prob. The shape of x is not checked here: it must
// hold d values, read by linear index.
double VProbModelMVarGauss::inq_one_log_prob(const VArray& x) const
{
    const int d = inq_no_dimensions();
    double q;
    if (cov_type == full) {
        if (d < 4) {
            q = inverse_covariance.inq_quadratic_form(x, mean);
        } else {
            // From four dimensions on, the difference is formed once in a copy; below that, x and
            // the mean are handed over without one.
            VArray diff = x;
            for (int i = 0; i < d; ++i)
                diff.add(i, -mean.inq(i));
            q = inverse_covariance.inq_quadratic_form(diff);
        }
    } else if (cov_type == diagonal || cov_type == spherical) {
        q = 0.0;
        for (int i = 0; i < d; ++i) {
            const double v = x.inq(i) - mean.inq(i);
            q += v * v * inverse_covariance.inq(cov_type == diagonal ? i : 0);
        }
    } else {
        return 0.0;
    }
    return (d * -log_two_pi - log_det) / 2.0 - q / 2.0;
}

// Far from the mean, or in many dimensions, the exponential underflows to 0 once the log density
// falls below about -745. Compare or multiply densities through inq_one_log_prob instead.
double VProbModelMVarGauss::inq_prob(const VArray& x) const { return std::exp(inq_one_log_prob(x)); }

// Not const because it may store the Cholesky factor for later draws. The d random numbers are
// drawn before the storage is looked at, so a failed call also advances the generator.
VArray VProbModelMVarGauss::inq_sample()
{
    const int d = inq_no_dimensions();
    VArray z(d, 1);
    for (int i = 0; i < d; ++i)
        z.set(i, VRandn());
    if (cov_type == full) {
        // An empty factor means it has not been computed since the covariance last changed. A new
        // function that alters the covariance must clear it too.
        if (cov_factor.inq_is_empty())
            cov_factor = covariance.inq_cholesky();
        if (cov_factor.inq_no_rows() != d) {
            VError("VProbModelMVarGauss::inq_sample -- the covariance has no Cholesky factor\n");
            return VArray();
        }
        // With L L^T = S and z of unit covariance, L z has covariance L L^T = S; the mean is added
        // afterwards. This relies on inq_cholesky returning the factor in that orientation.
        VArray s = cov_factor * z;
        s += mean;
        return s;
    }
    if (cov_type == diagonal || cov_type == spherical) {
        // Independent dimensions need no factor: each draw is scaled by its standard deviation, so
        // variance 4, mean 1 and z = 0.5 give 2 * 0.5 + 1 = 2.
        for (int i = 0; i < d; ++i)
            z.set(i, std::sqrt(covariance.inq(cov_type == diagonal ? i : 0)) * z.inq(i) + mean.inq(i));
        return z;
    }
    return VArray();
}

VArray VProbModelMVarGauss::inq_samples(int n)
{
    const int d = inq_no_dimensions();
    VArray out(d, n > 0 ? n : 0);
    for (int j = 0; j < n; ++j) {
        const VArray s = inq_sample();
        // An empty sample signals a failure already reported by inq_sample. The whole result is
        // dropped, so callers never get a partly filled array. For n of 0 or less the loop is
        // skipped and d x 0 is returned.
        if (s.inq_count() != d)
            return VArray();
        out.set_col(j, s);
    }
    return out;
}

// ---- file form -----------------------------------------------------------------------

bool VProbModelMVarGauss::write_to_file(VFile& file) const
{
    // The order of the records is the file format and must match read_from_file. Storage type and
    // factor are not written: the reader derives the first, and sampling rebuilds the second.
    return mean.write(file) && covariance.write(file) && inverse_covariance.write(file) && file.write(log_det);
}

bool VProbModelMVarGauss::read_from_file(VFile& file)
{
    // Everything is read into locals, so a short or inconsistent file leaves the current model
    // untouched, though the file position has moved.
    VArray m, c, inv;
    double ld = 0.0;
    if (!m.read(file) || !c.read(file) || !inv.read(file) || !file.read(ld))
        return false;
    // The storage form follows the covariance's shape.
    VCovType type = full;
    // As in set_covariance, one element means spherical, so a one-dimensional model comes back
    // spherical whatever form it was saved in; its density is the same.
    if (c.inq_count() == 1)
        type = spherical;
    else if (c.inq_is_row_vector() || c.inq_is_col_vector())
        type = diagonal;
    const int d = m.inq_count();
    bool agree;
    if (d == 0)
        agree = c.inq_is_empty() && inv.inq_is_empty();
    else if (!m.inq_is_col_vector())
        agree = false;
    else if (type == spherical)
        agree = inv.inq_count() == 1;
    else if (type == diagonal)
        agree = c.inq_count() == d && inv.inq_count() == d;
    else
        agree = (c.inq_is_empty() || (c.inq_is_square() && c.inq_no_rows() == d)) && inv.inq_is_square() &&
                inv.inq_no_rows() == d;
    if (!agree) {
        VError("VProbModelMVarGauss::read_from_file -- the stored arrays do not agree in size\n");
        return false;
    }
    if (type == diagonal) {
        // Brings a diagonal stored as a row into the column form that set_diagonal keeps.
        c.reshape_to_column();
        inv.reshape_to_column();
    }
    mean = m;
    covariance = c;
    inverse_covariance = inv;
    log_det = ld;
    cov_type = type;
    cov_factor.clear();
    return true;
}

// ---- Gaussian-process priors -------------------------------------------------------------

VArray squared_exponential_covariance(int n, double a, double l, double c)
{
    VArray K(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // The distance is that of the indices, so the samples are taken as evenly spaced and l
            // is measured in index steps; it must not be 0.
            const double t = double(i - j);
            // The noise is relative to the signal variance. With a = 2, l = 1 and c = 0.1 the
            // diagonal is 2 + 0.2 = 2.2 and a direct neighbour gets 2 exp(-0.5), about 1.21. A
            // long length scale makes the rows nearly equal, and a positive c then keeps the
            // matrix invertible.
            K.set(i, j, a * std::exp(-t * t / (2.0 * l * l)) + (i == j ? a * c : 0.0));
        }
    return K;
}

VProbModelMVarGauss gp_prior(int n, double mean_value, double signal_variance, double length_scale,
                             double noise_factor)
{
    VProbModelMVarGauss g;
    // Must come before set_covariance, which compares the matrix with the size of the mean. For n
    // = 1 the 1 x 1 matrix is stored as spherical, otherwise as full.
    g.set_mean(VArray::ones_array(n, 1, 1) * mean_value);
    g.set_covariance(squared_exponential_covariance(n, signal_variance, length_scale, noise_factor));
    return g;
}

}  // namespace TavikVisionLib
