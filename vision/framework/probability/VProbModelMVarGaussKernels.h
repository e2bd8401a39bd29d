#pragma once
// Row kernels of the Gaussian densities. Data arrays are d x n and row-major,
// so each dimension's values over the samples are contiguous; the kernels
// walk column blocks small enough to stay in the first-level cache.

namespace TavikVisionLib {
namespace VProbModelMVarGaussKernels {

// q_j = (x_j - m)' L (x_j - m) for the n columns of the d x n data x, with L
// a d x d matrix (not necessarily symmetric: x' L x sums L_ik + L_ki over
// each pair once). q receives n values.
void quadratic_forms(const double* L, const double* m, const double* x, int d, int n, double* q);

// q_j = sum_i w_i (x_ij - m_i)^2: diagonal precisions w (d values).
void weighted_squares(const double* w, const double* m, const double* x, int d, int n, double* q);

// The low-rank correction of a Woodbury inverse: with y_j = x_j - m,
// t_j = W' y_j (W d x k, row-major) and q_j = sum_i psi_i y_ij^2 -
// t_j' M t_j (M k x k).
void woodbury_forms(const double* psi, const double* W, const double* M, const double* m, const double* x, int d,
                    int k, int n, double* q);

}  // namespace VProbModelMVarGaussKernels
}  // namespace TavikVisionLib
