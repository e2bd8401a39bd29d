// VProbModelMVarGauss: the Gaussians derived from a Gaussian (marginals,
// conditionals, products, affine maps), the density derivatives and the
// Kullback-Leibler divergence.
#include "vision/framework/probability/VProbModelMVarGauss.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/framework/probability/VProbModelGauss.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include <cmath>
#include <vector>

namespace TavikVisionLib {

namespace {

// The indices whose mask entry is (or, with want_zero, is not) non-zero.
std::vector<int> indices_of(const VArray& mask, bool want_non_zero)
{
    std::vector<int> out;
    // The indices come out in ascending order, which ties row r of a block back to its dimension.
    // The mask (1, 0, 1) gives {0, 2} when want_non_zero is set and {1} when it is not.
    for (int i = 0; i < mask.inq_count(); ++i)
        if ((mask.inq(i) != 0.0) == want_non_zero)
            out.push_back(i);
    return out;
}

std::vector<int> index_range(int first, int last)
{
    std::vector<int> out;
    for (int i = first; i <= last; ++i)
        out.push_back(i);
    return out;
}

// S(rows, cols) as a new array.
VArray block(const VArray& S, const std::vector<int>& rows, const std::vector<int>& cols)
{
    VArray out(int(rows.size()), int(cols.size()));
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < cols.size(); ++c)
            out.set(int(r), int(c), S.inq(rows[r], cols[c]));
    return out;
}

VArray entries(const VArray& v, const std::vector<int>& index)
{
    VArray out(int(index.size()), 1);
    for (size_t i = 0; i < index.size(); ++i)
        out.set(int(i), v.inq(index[i]));
    return out;
}

bool is_vector(const VArray& a) { return a.inq_is_row_vector() || a.inq_is_col_vector(); }

// The storage rank for products: spherical < diagonal < full.
int richness(VCovType t) { return t == full ? 2 : t == diagonal ? 1 : 0; }

}  // namespace

// ---- marginals ------------------------------------------------------------------

VProbModelMVarGauss VProbModelMVarGauss::inq_marginal_distribution(const VArray& selection) const
{
    const int d = inq_no_dimensions();
    if (selection.inq_length() != d || selection.inq_count() != d) {
        VError("VProbModelMVarGauss::inq_marginal_distribution -- input vector is not the right size\n");
        return VProbModelMVarGauss();
    }
    const std::vector<int> keep = indices_of(selection, true);
    VProbModelMVarGauss out;
    out.estimation_state = estimation_state;
    out.mean = entries(mean, keep);
    // Marginalising drops the unselected rows and columns and keeps the storage type. With d = 3
    // and selection (1, 0, 1) the 2 x 2 block on dimensions 0 and 2 remains. The spherical case
    // carries its single variance over and needs just the new dimension count.
    if (cov_type == full)
        out.set_full(block(full_covariance(), keep, keep));
    else if (cov_type == diagonal)
        out.set_diagonal(entries(covariance, keep));
    else if (cov_type == spherical)
        out.set_spherical(covariance.inq(0), int(keep.size()));
    return out;
}

VProbModelGauss VProbModelMVarGauss::inq_marginal_distribution(int index) const
{
    if (index < 0 || index >= inq_no_dimensions()) {
        VError("VProbModelMVarGauss::inq_marginal_distribution -- index is out of range\n");
        return VProbModelGauss();
    }
    double v = 0.0;
    if (cov_type == full)
        v = full_covariance().inq(index, index);
    else if (cov_type == diagonal)
        v = covariance.inq(index);
    else
        v = covariance.inq(0);
    return VProbModelGauss(mean.inq(index), v);
}

VProbModelMVarGauss VProbModelMVarGauss::inq_marginal_distribution_first_n(int n) const
{
    const int d = inq_no_dimensions();
    // At least one dimension has to be left out: n == d is refused just like 0, so for d = 5 the
    // accepted values are 1 to 4.
    if (n <= 0 || n >= d) {
        VError("VProbModelMVarGauss::inq_marginal_distribution_first_n - index is out of range\n");
        return VProbModelMVarGauss();
    }
    VArray selection(d, 1);
    for (int i = 0; i < n; ++i)
        selection.set(i, 1.0);
    return inq_marginal_distribution(selection);
}

VProbModelMVarGauss VProbModelMVarGauss::inq_marginal_distribution_last_n(int n) const
{
    const int d = inq_no_dimensions();
    if (n <= 0 || n >= d) {
        VError("VProbModelMVarGauss::inq_marginal_distribution_last_n - index is out of range\n");
        return VProbModelMVarGauss();
    }
    VArray selection(d, 1);
    for (int i = d - n; i < d; ++i)
        selection.set(i, 1.0);
    return inq_marginal_distribution(selection);
}

// ---- conditionals -----------------------------------------------------------------

VProbModelMVarGauss VProbModelMVarGauss::conditional_on_blocks(const std::vector<int>& free,
                                                               const std::vector<int>& known,
                                                               const VArray& known_values) const
{
    VProbModelMVarGauss out;
    out.estimation_state = estimation_state;
    if (free.empty())
        return out;
    const VArray all = full_covariance();
    VArray m = entries(mean, free);
    VArray S = block(all, free, free);
    // With no known dimension the marginal of the free ones is already the answer, and there is no
    // known block to invert.
    if (!known.empty()) {
        const VArray Sak = block(all, free, known);
        // The gain turns a deviation of the known values into a shift of the free mean. With unit
        // variances, covariance 0.5, zero means and a known value of 2, the gain is 0.5, the free
        // mean becomes 1 and the free variance 1 - 0.5 * 0.5 = 0.75.
        const VArray gain = Sak * block(all, known, known).inq_inverse();
        m += gain * (known_values - entries(mean, known));
        S -= gain * Sak.inq_transpose();
    }
    out.mean = m;
    out.set_full(S);
    return out;
}

// A non-zero entry in known marks a given dimension. values has one entry for each of the d
// dimensions, but just those of the known ones matter. Without full_size the result covers the
// free dimensions in ascending order.
VProbModelMVarGauss VProbModelMVarGauss::inq_conditional_distribution(const VArray& known, const VArray& values,
                                                                      bool full_size) const
{
    const int d = inq_no_dimensions();
    if (known.inq_count() != d || values.inq_count() != d || known.inq_length() != d ||
        values.inq_length() != d) {
        VError("VProbModelMVarGauss::inq_conditional_distribution -- input vector is not the right size\n");
        return VProbModelMVarGauss();
    }
    // Without off-diagonal terms the dimensions are independent, so knowing some tells nothing
    // about the others. The mask is inverted because inq_marginal_distribution takes the
    // dimensions to keep.
    if (cov_type != full)
        return inq_marginal_distribution(known == 0.0);
    const std::vector<int> a = indices_of(known, false);
    const std::vector<int> k = indices_of(known, true);
    VProbModelMVarGauss c = conditional_on_blocks(a, k, entries(values, k));
    if (!full_size)
        return c;
    // All d dimensions: the known ones pinned at their values.
    VArray m(d, 1);
    VArray S(d, d);
    for (int j : k) {
        m.set(j, values.inq(j));
        // A zero variance would make the d x d covariance singular, so a known dimension gets a
        // tiny positive one.
        S.set(j, j, 1e-7);
    }
    for (size_t r = 0; r < a.size(); ++r) {
        m.set(a[r], c.mean.inq(int(r)));
        // c is numbered by position among the free dimensions, so r and s are mapped back through
        // a. With d = 3 and dimension 1 known, a is {0, 2} and entry (0, 1) of c goes to (0, 2).
        for (size_t s = 0; s < a.size(); ++s)
            S.set(a[r], a[s], c.covariance.inq(int(r), int(s)));
    }
    VProbModelMVarGauss out(m, S);
    out.estimation_state = estimation_state;
    out.to_full();
    return out;
}

// The name gives the part that remains: values belong to the last m dimensions and the result
// covers the first d - m. With d = 5 and two values, dimensions 3 and 4 are known and 0 to 2 are
// free.
VProbModelMVarGauss VProbModelMVarGauss::inq_conditional_distribution_first_n(const VArray& values) const
{
    const int d = inq_no_dimensions();
    const int m = values.inq_count();
    if (!is_vector(values) || m < 1 || m > d - 1) {
        VError("VProbModelMVarGauss:: inq_conditional_distribution_first_n -- input values invalid\n");
        return VProbModelMVarGauss();
    }
    if (cov_type != full)
        return inq_marginal_distribution_first_n(d - m);
    VArray v = values;
    v.reshape_to_column();
    return conditional_on_blocks(index_range(0, d - m - 1), index_range(d - m, d - 1), v);
}

// Here values belong to the leading m dimensions and the result covers the last d - m, so d = 5
// with two values leaves 2 to 4 free.
VProbModelMVarGauss VProbModelMVarGauss::inq_conditional_distribution_last_n(const VArray& values) const
{
    const int d = inq_no_dimensions();
    const int m = values.inq_count();
    if (!is_vector(values) || m < 1 || m > d - 1) {
        VError("VProbModelMVarGauss:: inq_conditional_distribution_last_n -- input values invalid\n");
        return VProbModelMVarGauss();
    }
    if (cov_type != full)
        return inq_marginal_distribution_last_n(d - m);
    VArray v = values;
    v.reshape_to_column();
    return conditional_on_blocks(index_range(m, d - 1), index_range(0, m - 1), v);
}

// The matrix maps a centred vector whose free entries are zero to one with the known entries
// unchanged and the free ones at their conditional mean offsets. It is the identity plus the gain
// in the free rows and known columns. With two unit variances, covariance 0.5 and dimension 1
// known, its rows are (1, 0.5) and (0, 1).
VArray VProbModelMVarGauss::inq_conditional_product_matrix(const VArray& known) const
{
    const int d = inq_no_dimensions();
    if (!is_vector(known) || known.inq_count() != d) {
        VError("VProbModelMVarGauss::inq_conditional_product_matrix -- input should be vector of same "
               "dimensionality as Gaussian\n");
        return VArray();
    }
    VArray out = VArray::eye_array(d, d);
    const std::vector<int> a = indices_of(known, false);
    const std::vector<int> k = indices_of(known, true);
    if (k.empty())
        return out;
    const VProbModelMVarGauss g = as_full();
    const VArray gain = block(g.covariance, a, k) * block(g.covariance, k, k).inq_inverse();
    for (size_t r = 0; r < a.size(); ++r)
        for (size_t c = 0; c < k.size(); ++c)
            out.set(a[r], k[c], gain.inq(int(r), int(c)));
    return out;
}

VArray VProbModelMVarGauss::predict_missing(const VArray& x, const VArray& missing) const
{
    const int d = inq_no_dimensions();
    if (!is_vector(x) || x.inq_count() != d || !missing.inq_same_size(x) || !missing.inq_is_binary()) {
        VError("VProbModelMVarGauss::predict_missing -- expects a data vector of same size as Gaussian and binary "
               "vector indicating missing values");
        return VArray();
    }
    if (missing.inq_sum_all() == double(d))
        return mean;
    const VProbModelMVarGauss c = inq_conditional_distribution(missing == 0.0, x, false);
    VArray out = x;
    // c.mean has one entry for each missing dimension, in ascending order, so next advances just
    // on those: missing (0, 1, 1) puts its entry 0 at dimension 1 and its entry 1 at dimension 2.
    int next = 0;
    for (int i = 0; i < d; ++i)
        if (missing.inq(i) != 0.0)
            out.set(i, c.mean.inq(next++));
    return out;
}

// Missing dimensions are integrated out by scoring the observed ones under their marginal. The
// result is a density over fewer dimensions, so scores with different numbers of missing values
// are not on one scale.
double VProbModelMVarGauss::inq_log_prob_missing(const VArray& x, const VArray& missing) const
{
    if (missing.inq_sum_all() == 0.0)
        return inq_one_log_prob(x);
    const VArray observed = missing == 0.0;
    const std::vector<int> keep = indices_of(observed, true);
    // Nothing observed: the density of no values.
    if (keep.empty())
        return 0.0;
    return inq_marginal_distribution(observed).inq_one_log_prob(entries(x, keep));
}

// ---- products and transforms ------------------------------------------------------------

VProbModelMVarGauss VProbModelMVarGauss::as_full() const
{
    VProbModelMVarGauss g = *this;
    g.to_full();
    g.covariance = g.full_covariance();
    return g;
}

VArray VProbModelMVarGauss::full_covariance() const
{
    // The inverse may be held without the covariance. The rebuilt matrix is returned but not
    // stored, so a repeated call inverts again; as_full() stores it in its copy.
    if (covariance.inq_is_empty() && !inverse_covariance.inq_is_empty())
        return inverse_covariance.inq_inverse();
    return covariance;
}

// Precisions add, and the mean is the precision-weighted average of the two means. Precisions 1
// and 3 with means 0 and 4 give precision 4, variance 0.25 and mean (0 + 12) / 4 = 3. The returned
// Gaussian does not carry the scale of the product, which goes to log_normaliser when that is
// given.
VProbModelMVarGauss VProbModelMVarGauss::inq_multiply(const VProbModelMVarGauss& other, double* log_normaliser) const
{
    const int d = inq_no_dimensions();
    if (other.inq_no_dimensions() != d) {
        VError("VProbModelMVarGauss::inq_multiply -- input Gaussian does not match in size\n");
        return VProbModelMVarGauss();
    }
    VProbModelMVarGauss g1 = *this;
    VProbModelMVarGauss g2 = other;
    // Both operands are brought to the richer type, because a full plus a diagonal precision is
    // full. On a tie the type of this object is taken.
    const VCovType type = richness(cov_type) >= richness(other.cov_type) ? cov_type : other.cov_type;
    g1.change_type(type);
    g2.change_type(type);
    g1.covariance = g1.full_covariance();
    g2.covariance = g2.full_covariance();
    VProbModelMVarGauss out;
    out.estimation_state = estimation_state;
    const VArray& L1 = g1.inverse_covariance;
    const VArray& L2 = g2.inverse_covariance;
    if (type == full) {
        const VArray L = L1 + L2;
        const VArray S = L.inq_inverse();
        out.mean = S * (L1 * g1.mean + L2 * g2.mean);
        out.covariance = S;
        out.log_det = S.inq_log_det_cholesky();
        out.inverse_covariance = L;
        out.cov_type = full;
    } else if (type == diagonal) {
        VArray v(d, 1);
        VArray L(d, 1);
        VArray m(d, 1);
        for (int i = 0; i < d; ++i) {
            const double l = L1.inq(i) + L2.inq(i);
            L.set(i, l);
            v.set(i, 1.0 / l);
            m.set(i, (L1.inq(i) * g1.mean.inq(i) + L2.inq(i) * g2.mean.inq(i)) / l);
        }
        out.mean = m;
        out.set_diagonal(v);
        out.inverse_covariance = L;
    } else {
        const double l = L1.inq(0) + L2.inq(0);
        const double s = 1.0 / l;
        out.mean = (g1.mean * L1.inq(0) + g2.mean * L2.inq(0)) * s;
        out.set_spherical(s, d);
        // set_spherical has to come first, since this writes into entry 0 of the inverse instead
        // of replacing the array.
        out.inverse_covariance.set(0, l);
    }
    // The integral of the product equals the density of one mean under a Gaussian centred on the
    // other, with the two covariances added. This is why both covariance fields were filled above.
    if (log_normaliser != nullptr) {
        VProbModelMVarGauss joint;
        joint.mean = g1.mean;
        joint.set_covariance(g1.covariance + g2.covariance);
        *log_normaliser = joint.inq_one_log_prob(g2.mean);
    }
    return out;
}

// For y = A x + b the mean m becomes A m + b and the covariance S becomes A S A'. It starts from
// the full form whatever the type, because a general A mixes the dimensions.
VProbModelMVarGauss VProbModelMVarGauss::inq_linear_transform(const VArray& A, const VArray& b) const
{
    const int d = inq_no_dimensions();
    if (A.inq_no_dims() > 2 || !A.inq_is_square() || A.inq_no_rows() != d || !b.inq_is_col_vector() ||
        b.inq_no_rows() != d) {
        VError("VProbModelMVarGauss::inq_linear_transform -- transformation is of incompatible size\n");
        return VProbModelMVarGauss();
    }
    const VProbModelMVarGauss g = as_full();
    VProbModelMVarGauss out(A * g.mean + b, A * g.covariance * A.inq_transpose());
    out.estimation_state = estimation_state;
    return out;
}

// A similarity is a rotation times a scale plus an offset, so this form needs d = 2; the matrix
// form it calls refuses other sizes. Scale 2 multiplies the covariance by 4 besides rotating it.
VProbModelMVarGauss VProbModelMVarGauss::inq_linear_transform(const VTransform2DSim& t) const
{
    VArray A(2, 2);
    A.set(0, 0, t.scale * std::cos(t.angle));
    A.set(0, 1, -t.scale * std::sin(t.angle));
    A.set(1, 0, t.scale * std::sin(t.angle));
    A.set(1, 1, t.scale * std::cos(t.angle));
    VArray b(2, 1);
    b.set(0, t.x_offset);
    b.set(1, t.y_offset);
    return inq_linear_transform(A, b);
}

// Reads N(y; A x + b, S) as a function of x: up to a factor it is a Gaussian with mean B y + c and
// covariance C. With A = 2, b = 1 and S = 4, C is 1, B is 0.5 and c is -0.5, so y = 5 gives x = 2,
// and 2 * 2 + 1 is 5 again.
void VProbModelMVarGauss::change_of_variables(const VArray& A, const VArray& b, const VArray& S, VArray& B, VArray& c,
                                              VArray& C)
{
    // With more columns than rows, A' S^-1 A would be singular. On refused input B, c and C are
    // left untouched.
    if (A.inq_no_dims() > 2 || !A.inq_is_portrait() || !b.inq_is_col_vector() || b.inq_no_rows() != A.inq_no_rows() ||
        !S.inq_is_square() || S.inq_no_rows() != b.inq_no_rows()) {
        VError("VProbModelMVarGauss::change of variables - input parameters invalid\n");
        return;
    }
    const VArray Si = S.inq_inverse();
    const VArray AtSi = A.inq_transpose() * Si;
    C = (AtSi * A).inq_inverse();
    B = C * AtSi;
    c = B * b * -1.0;
}

// ---- derivatives and divergence ----------------------------------------------------------

VArray VProbModelMVarGauss::inq_dprob_dcov(const VArray& data) const
{
    // This is the derivative of the log probability of the data columns together, not of the
    // probability. With X the centred data and L the precision it is 0.5 L X X' L - (n / 2) L,
    // which vanishes when X X' / n equals the covariance.
    const int n = data.inq_no_cols();
    const int d = inq_no_dimensions();
    if (cov_type == full) {
        VArray X = data.inq_subtract_from_columns(mean);
        const VArray scatter = X * X.inq_transpose();
        const VArray& L = inverse_covariance;
        VArray D = L * scatter * L;
        D *= 0.5;
        D -= L * (n / 2.0);
        return D;
    }
    if (cov_type == diagonal) {
        VArray D(d, 1);
        for (int i = 0; i < d; ++i) {
            double s = 0.0;
            for (int j = 0; j < n; ++j) {
                const double v = data.inq(i, j) - mean.inq(i);
                s += v * v;
            }
            // With n = 2, l = 1 and deviations 1 and 3, s is 10 and the derivative is -1 + 5 = 4.
            // It is positive because the data spread more widely than the variance of 1.
            const double l = inverse_covariance.inq(i);
            D.set(i, -(n / 2.0) * l + 0.5 * l * l * s);
        }
        return D;
    }
    VError("VProbModelMVarGauss::inq_dprob_dcov -- only implemented for full and diagonal cases\n");
    return VArray();
}

VArray VProbModelMVarGauss::inq_dlikelihood_dcov(const VArray& data) const
{
    VArray D = inq_dprob_dcov(data);
    if (D.inq_is_empty())
        return D;
    // The chain rule: the derivative of a likelihood is the likelihood times the derivative of its
    // logarithm.
    return D * std::exp(inq_log_likelihood(data));
}

VArray VProbModelMVarGauss::inq_dprob_dx(const VArray& x) const
{
    // The density depends on x and the mean just through their difference, so the two gradients
    // differ in sign alone.
    VArray g = inq_dprob_dmean(x);
    return g * -1.0;
}

// The gradient of the density itself, p L (x - mean), whereas inq_dprob_dcov differentiates the
// logarithm. It is zero at the mean.
VArray VProbModelMVarGauss::inq_dprob_dmean(const VArray& x) const
{
    const int d = inq_no_dimensions();
    VArray diff(d, 1);
    for (int i = 0; i < d; ++i)
        diff.set(i, x.inq(i) - mean.inq(i));
    const double p = inq_prob(x);
    if (cov_type == full)
        return inverse_covariance * diff * p;
    if (cov_type == diagonal || cov_type == spherical) {
        for (int i = 0; i < d; ++i)
            diff.set(i, p * inverse_covariance.inq(cov_type == diagonal ? i : 0) * diff.inq(i));
        return diff;
    }
    return VArray();
}

// The derivative of the log probability of data when the covariance moves along dS, for a
// parameter the covariance depends on: -(n / 2) tr(L dS) + 0.5 tr(L dS L X X'). Refused input
// returns 1e30, which a caller has to tell apart from a derivative.
double VProbModelMVarGauss::compute_log_prob_cov_param_deriv(const VArray& data, const VArray& dS) const
{
    if (cov_type != full || !dS.inq_same_size(inverse_covariance)) {
        VError("VProbModelMVarGauss::compute log prob cov param deriv -- Gaussian must be full and input matrix must "
               "be same size as covariance\n");
        return 1e30;
    }
    const int n = data.inq_no_cols();
    const VArray& L = inverse_covariance;
    const VArray X = data.inq_subtract_from_columns(mean);
    const VArray scatter = X * X.inq_transpose();
    const VArray LdSL = L * dS * L;
    // Summing a pointwise product gives the trace of the matrix product when one factor is
    // symmetric, as L and scatter are, which spares two more matrix products.
    return -(n / 2.0) * L.inq_pointwise_multiply(dS).inq_sum_all() +
           0.5 * LdSL.inq_pointwise_multiply(scatter).inq_sum_all();
}

// The divergence runs from this Gaussian to other, and swapping them changes the value. Mean 0,
// variance 1 against mean 1, variance 2 gives 0.5 * (0.5 + 0.5 - 1 + log 2), about 0.347. Equal
// Gaussians give 0, as the trace is then d.
double VProbModelMVarGauss::inq_kl_divergence(const VProbModelMVarGauss& other) const
{
    const int d = inq_no_dimensions();
    const VProbModelMVarGauss T = as_full();
    const VProbModelMVarGauss O = other.as_full();
    const VArray So_inv = O.covariance.inq_inverse();
    VArray dm = O.mean - T.mean;
    const double trace = (So_inv * T.covariance).diag().inq_sum_all();
    return 0.5 * (trace + So_inv.inq_quadratic_form(dm) - d - (T.log_det - O.log_det));
}

// ---- in-place forms ----------------------------------------------------------------------------

void VProbModelMVarGauss::marginal_distribution(const VArray& s) { *this = inq_marginal_distribution(s); }
// The in-place forms replace the whole object, so a refused call leaves a default Gaussian here,
// not the earlier one.
void VProbModelMVarGauss::marginal_distribution_first_n(int n) { *this = inq_marginal_distribution_first_n(n); }
void VProbModelMVarGauss::marginal_distribution_last_n(int n) { *this = inq_marginal_distribution_last_n(n); }

void VProbModelMVarGauss::conditional_distribution(const VArray& known, const VArray& values, bool full_size)
{
    *this = inq_conditional_distribution(known, values, full_size);
}

void VProbModelMVarGauss::conditional_distribution_first_n(const VArray& v)
{
    *this = inq_conditional_distribution_first_n(v);
}

void VProbModelMVarGauss::conditional_distribution_last_n(const VArray& v)
{
    *this = inq_conditional_distribution_last_n(v);
}

// The product is complete before the assignment, so other may be this same object.
void VProbModelMVarGauss::multiply(const VProbModelMVarGauss& other, double* log_normaliser)
{
    *this = inq_multiply(other, log_normaliser);
}

void VProbModelMVarGauss::linear_transform(const VArray& A, const VArray& b) { *this = inq_linear_transform(A, b); }
void VProbModelMVarGauss::linear_transform(const VTransform2DSim& t) { *this = inq_linear_transform(t); }

}  // namespace TavikVisionLib
