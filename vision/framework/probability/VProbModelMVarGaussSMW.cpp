// VProbModelMVarGaussSMW: the low-rank-plus-diagonal Gaussian.
#include "vision/framework/probability/VProbModelMVarGaussSMW.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"
#include "vision/framework/probability/VProbModelMVarGaussKernels.h"

#include <cmath>

namespace TavikVisionLib {

namespace {

constexpr double log_two_pi = 1.8378770664093454836;

}  // namespace

VProbModelMVarGaussSMW::VProbModelMVarGaussSMW(const VArray& m, const VArray& psi, const VArray& phi,
                                               const VArray& g)
    : mean(m), noise_precision(psi), loadings(phi), factor_precision(g)
{
    update();
}

bool VProbModelMVarGaussSMW::set(const VArray& m, const VArray& psi, const VArray& phi, const VArray& g)
{
    mean = m;
    return set(psi, phi, g);
}

bool VProbModelMVarGaussSMW::set(const VArray& psi, const VArray& phi, const VArray& g)
{
    noise_precision = psi;
    loadings = phi;
    factor_precision = g;
    update();
    return true;
}

bool VProbModelMVarGaussSMW::set_mean(const VArray& m)
{
    // No update() is needed, since the derived terms do not depend on the mean.
    mean = m;
    return true;
}

// Rebuilds the derived terms from noise_precision, loadings (k x d) and factor_precision, so it
// has to run after a change to one of them. By the Woodbury identity just a k x k matrix is
// inverted. With d = k = 1, noise precision 2, loading 3 and factor precision 1, inner is 3 * 2 *
// 3 + 1 = 19 and weighted_loadings is 6.
void VProbModelMVarGaussSMW::update()
{
    const VArray P = loadings.inq_weight_columns(noise_precision.inq_reshape_to_row());
    VArray inner = P * loadings.inq_transpose();
    for (int f = 0; f < factor_precision.inq_count(); ++f)
        inner.add(f, f, factor_precision.inq(f));
    inner_inverse = inner.inq_inverse();
    weighted_loadings = P.inq_transpose();
    // By the determinant lemma the log determinant of the covariance is that of inner less the
    // logs of both sets of precisions, which must be positive. The numbers above give log(19 / 2)
    // = log 9.5, and the covariance is indeed 9 / 1 + 1 / 2 = 9.5.
    double s = inner.inq_log_det();
    for (int i = 0; i < noise_precision.inq_count(); ++i)
        s -= std::log(noise_precision.inq(i));
    for (int f = 0; f < factor_precision.inq_count(); ++f)
        s -= std::log(factor_precision.inq(f));
    log_det = s;
}

VArray VProbModelMVarGaussSMW::inq_covariance() const
{
    VArray scaled = loadings;
    const int k = loadings.inq_no_rows();
    const int d = loadings.inq_no_cols();
    for (int f = 0; f < k; ++f)
        for (int i = 0; i < d; ++i)
            scaled.set(f, i, loadings.inq(f, i) / factor_precision.inq(f));
    VArray S = loadings.inq_transpose() * scaled;
    for (int i = 0; i < noise_precision.inq_count(); ++i)
        S.add(i, i, 1.0 / noise_precision.inq(i));
    return S;
}

// Builds the whole d x d matrix for one entry, so code that needs many entries should take
// inq_covariance() once.
double VProbModelMVarGaussSMW::inq_covariance(int i, int j) const { return inq_covariance().inq(i, j); }

VArray VProbModelMVarGaussSMW::inq_inverse_covariance() const
{
    // The noise precision less the Woodbury correction. In the example of update() this is 2 - 6 *
    // 6 / 19 = 2 / 19, the inverse of 9.5.
    VArray S = weighted_loadings * inner_inverse * weighted_loadings.inq_transpose();
    S *= -1.0;
    for (int i = 0; i < noise_precision.inq_count(); ++i)
        S.add(i, i, noise_precision.inq(i));
    return S;
}

VArray VProbModelMVarGaussSMW::compute_log_prob(const VArray& data) const
{
    const int d = data.inq_no_rows();
    const int n = data.inq_no_cols();
    const int k = inner_inverse.inq_no_rows();
    // The kernel reads d rows of every member: refuse what would read past them.
    if (data.inq_no_dims() > 2 || d != mean.inq_count() || noise_precision.inq_count() != d ||
        weighted_loadings.inq_no_rows() != d || weighted_loadings.inq_no_cols() != k || inner_inverse.inq_no_cols() != k) {
        VError("VProbModelMVarGaussSMW::compute_log_prob -- the data do not match the dimension of the Gaussian\n");
        return VArray();
    }
    VArray out(1, n);
    double* q = out.inq_data_ptr();
    VProbModelMVarGaussKernels::woodbury_forms(noise_precision.inq_data_ptr(), weighted_loadings.inq_data_ptr(),
                                               inner_inverse.inq_data_ptr(), mean.inq_data_ptr(),
                                               data.inq_data_ptr(), d, k, n, q);
    // Up to here q holds the quadratic forms; the loop turns them into log densities in place, one
    // for each data column.
    const double c = -(d / 2.0) * log_two_pi - log_det / 2.0;
    for (int j = 0; j < n; ++j)
        q[j] = c - q[j] / 2.0;
    return out;
}

double VProbModelMVarGaussSMW::inq_one_log_prob(const VArray& x) const
{
    // The copy is reshaped so that a row or a column is taken as one sample. A refused size gives
    // -1e30, a very low score.
    VArray column = x;
    column.reshape_to_column();
    const VArray p = compute_log_prob(column);
    return p.inq_is_empty() ? -1e30 : p.inq(0);
}

double VProbModelMVarGaussSMW::inq_log_likelihood(const VArray& data) const
{
    return compute_log_prob(data).inq_sum_all();
}

// The order of the fields must match read_from_file. The derived terms are stored as well, so
// reading restores them without calling update().
bool VProbModelMVarGaussSMW::write_to_file(VFile& file) const
{
    return mean.write(file) && noise_precision.write(file) && loadings.write(file) && factor_precision.write(file) &&
           inner_inverse.write(file) && file.write(log_det) && weighted_loadings.write(file);
}

bool VProbModelMVarGaussSMW::read_from_file(VFile& file)
{
    VArray m, psi, phi, g, inner, w;
    double ld = 0.0;
    if (!m.read(file) || !psi.read(file) || !phi.read(file) || !g.read(file) || !inner.read(file) ||
        !file.read(ld) || !w.read(file))
        return false;
    const int d = m.inq_count();
    const int k = g.inq_count();
    const bool agree = psi.inq_count() == d && phi.inq_no_dims() <= 2 && phi.inq_no_rows() == k &&
                       phi.inq_no_cols() == d && inner.inq_no_dims() <= 2 && inner.inq_no_rows() == k &&
                       inner.inq_no_cols() == k && w.inq_no_dims() <= 2 && w.inq_no_rows() == d &&
                       w.inq_no_cols() == k;
    if (!agree) {
        VError("VProbModelMVarGaussSMW::read_from_file -- the stored arrays do not agree in size\n");
        return false;
    }
    // The members are assigned after all reads and size checks have passed, so a failed read
    // leaves the object as it was.
    mean = m;
    noise_precision = psi;
    loadings = phi;
    factor_precision = g;
    inner_inverse = inner;
    log_det = ld;
    weighted_loadings = w;
    return true;
}

}  // namespace TavikVisionLib
