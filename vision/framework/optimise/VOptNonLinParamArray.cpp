// The array parameter handles.
#include "vision/framework/optimise/VOptNonLinParamArray.h"

#include <cmath>
#include <vector>

namespace TavikVisionLib {

// Carries arrays between their owner and the optimiser's column of variables, and converts
// derivatives to match. Plain elements pass through, sparse ones are scaled by the weight,
// proportions go through log ratios and positive-definite matrices through a Cholesky factor.
// Writes change the target directly, and the plain and proportion derivatives use its current
// value, so a write has to come before the derivative that belongs to it. The positive-definite
// derivative uses the stored factor instead, which get_variables or set_variables must have
// filled.
VArray VOptNonLinParamArray::get_variables() { return column(target->inq_data_ptr(), target->inq_count()); }

void VOptNonLinParamArray::set_variables(const VArray& u)
{
    const int n = target->inq_count();
    for (int i = 0; i < n; ++i)
        target->set(i, u.inq(i));
}

double VOptNonLinParamArray::inq_regularisation_cost() const
{
    double sum = 0.0;
    const double* x = target->inq_data_ptr();
    for (int i = 0; i < target->inq_count(); ++i)
        sum += x[i] * x[i];
    return weight * sum;
}

VArray VOptNonLinParamArray::chain_derivative(const VArray& d) const
{
    if (weight == 0.0)
        return d;
    return d + column(target->inq_data_ptr(), target->inq_count()) * (2.0 * weight);
}

void VOptNonLinParamArraySparse::set_variables(const VArray& u)
{
    const int n = target->inq_count();
    VArray a(n, 1);
    // Undoes the scaling of get_variables, so weight must not be zero.
    for (int i = 0; i < n; ++i)
        a.set(i, u.inq(i) / weight);
    *target = a;
}

VArray VOptNonLinParamProportions::get_variables()
{
    const int m = target->inq_count();
    VArray u(m - 1, 1);
    // Needs strictly positive proportions. For (0.2, 0.3, 0.5) the variables are ln 1.5 = 0.405
    // and ln 2.5 = 0.916.
    for (int i = 1; i < m; ++i)
        u.set(i - 1, std::log(target->inq(i) / target->inq(0)));
    return u;
}

void VOptNonLinParamProportions::set_variables(const VArray& u)
{
    const int m = target->inq_count();
    std::vector<double> e(size_t(m), 1.0);
    // Starts at 1 for element 0, whose logit is fixed at 0. Variables 0.405 and 0.916 give e = (1,
    // 1.5, 2.5) and s = 5, hence (0.2, 0.3, 0.5) again.
    double s = 1.0;
    for (int i = 1; i < m; ++i) {
        e[size_t(i)] = std::exp(u.inq(i - 1));
        s += e[size_t(i)];
    }
    VArray p(m, 1);
    for (int i = 0; i < m; ++i)
        p.set(i, e[size_t(i)] / s);
    *target = p;
}

VArray VOptNonLinParamProportions::chain_derivative(const VArray& d) const
{
    const int m = target->inq_count();
    // z from the current target: z_0 = 0, z_i = ln(p_i / p_0); the
    // Jacobian J_ji = p_i (delta_ij - p_j) without its first row, times d.
    std::vector<double> e(static_cast<size_t>(m));
    double s = 0.0;
    for (int i = 0; i < m; ++i) {
        e[size_t(i)] = i == 0 ? 1.0 : target->inq(i) / target->inq(0);
        s += e[size_t(i)];
    }
    VArray jacobian(m - 1, m);
    for (int j = 1; j < m; ++j)
        for (int i = 0; i < m; ++i)
            jacobian.set(j - 1, i, -e[size_t(j)] * e[size_t(i)] / (s * s) + (i == j ? e[size_t(j)] / s : 0.0));
    VArray dc = d;
    if (dc.inq_count() == m)
        dc.reshape_to_column();
    return jacobian * dc;
}

int VOptNonLinParamPosDef::inq_no_variables() const
{
    const int d = target->inq_no_rows();
    return d * (d + 1) / 2;
}

VArray VOptNonLinParamPosDef::get_variables()
{
    factor = target->inq_cholesky();
    if (factor.inq_is_empty())
        return VArray();
    const int d = factor.inq_no_rows();
    VArray u(d * (d + 1) / 2, 1);
    int k = 0;
    // This row-by-row order (L00, L10, L11 for d = 2) is shared by set_variables and the rows of
    // chain_derivative; change all three together.
    for (int r = 0; r < d; ++r)
        for (int c = 0; c <= r; ++c)
            u.set(k++, factor.inq(r, c));
    return u;
}

void VOptNonLinParamPosDef::set_variables(const VArray& u)
{
    const int d = target->inq_no_rows();
    // Only the lower triangle is filled below, and the product needs zeros above the diagonal.
    factor = VArray(d, d);
    int k = 0;
    for (int r = 0; r < d; ++r)
        for (int c = 0; c <= r; ++c)
            factor.set(r, c, u.inq(k++));
    *target = factor * factor.inq_transpose();
}

VArray VOptNonLinParamPosDef::chain_derivative(const VArray& g) const
{
    const int d = factor.inq_no_rows();
    const int n = d * (d + 1) / 2;
    // Column i d + j of D is the lower triangle of dA_ij / dL.
    VArray big(n, d * d);
    VArray q(d, d);
    for (int i = 0; i < d; ++i)
        for (int j = 0; j < d; ++j) {
            q.zeros(d, d);
            // A_ij is the sum over k of L_ik L_jk, so its derivative by L_ik is L_jk and the other
            // way round. On the diagonal both factors are the same element, hence the 2.
            if (i == j) {
                for (int k = 0; k < d; ++k)
                    q.set(i, k, 2.0 * factor.inq(i, k));
            } else {
                for (int k = 0; k <= i; ++k)
                    q.set(i, k, factor.inq(j, k));
                for (int k = 0; k <= j; ++k)
                    q.set(j, k, factor.inq(i, k));
            }
            int row = 0;
            for (int r = 0; r < d; ++r)
                for (int c = 0; c <= r; ++c)
                    big.set(row++, i * d + j, q.inq(r, c));
        }
    VArray gc = g;
    if (gc.inq_count() == d * d)
        gc.reshape_to_column();
    return big * gc;
}

}  // namespace TavikVisionLib
