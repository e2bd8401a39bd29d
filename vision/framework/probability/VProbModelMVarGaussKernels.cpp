// Row kernels of the Gaussian densities: blocks of columns, plain loops over
// contiguous rows.
#include "vision/framework/probability/VProbModelMVarGaussKernels.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace TavikVisionLib {
namespace VProbModelMVarGaussKernels {

namespace {

constexpr int block = 128;

// Rows of x minus their means for columns j0 .. j0 + w - 1 into y (d x block).
void centre_block(const double* m, const double* x, int d, int n, int j0, int w, double* y)
{
    for (int i = 0; i < d; ++i) {
        const double* row = x + int64_t(i) * n + j0;
        double* out = y + int64_t(i) * block;
        const double mi = m[i];
        for (int j = 0; j < w; ++j)
            out[j] = row[j] - mi;
    }
}

// For each block of up to block columns, body(y, w, qb): y the block's
// centred rows (d x block), w its width and qb its part of q, zeroed.
template <typename Body>
void for_each_centred_block(const double* m, const double* x, int d, int n, double* q, Body body)
{
    std::vector<double> y(size_t(d) * block);
    for (int j0 = 0; j0 < n; j0 += block) {
        const int w = std::min(block, n - j0);
        centre_block(m, x, d, n, j0, w, y.data());
        double* qb = q + j0;
        std::fill(qb, qb + w, 0.0);
        body(y.data(), w, qb);
    }
}

}  // namespace

void quadratic_forms(const double* L, const double* m, const double* x, int d, int n, double* q)
{
    // The pair sums L_ik + L_ki once for k > i, the diagonal as it is.
    std::vector<double> U(size_t(d) * size_t(d), 0.0);
    for (int i = 0; i < d; ++i) {
        U[size_t(i) * d + i] = L[int64_t(i) * d + i];
        for (int k = i + 1; k < d; ++k)
            U[size_t(i) * d + k] = L[int64_t(i) * d + k] + L[int64_t(k) * d + i];
    }
    double acc[block];
    for_each_centred_block(m, x, d, n, q, [&](const double* y, int w, double* qb) {
        for (int i = 0; i < d; ++i) {
            const double* ui = U.data() + size_t(i) * d;
            const double* yi = y + size_t(i) * block;
            const double uii = ui[i];
            for (int j = 0; j < w; ++j)
                acc[j] = uii * yi[j];
            for (int k = i + 1; k < d; ++k) {
                const double a = ui[k];
                const double* yk = y + size_t(k) * block;
                for (int j = 0; j < w; ++j)
                    acc[j] += a * yk[j];
            }
            for (int j = 0; j < w; ++j)
                qb[j] += yi[j] * acc[j];
        }
    });
}

void weighted_squares(const double* wts, const double* m, const double* x, int d, int n, double* q)
{
    std::fill(q, q + n, 0.0);
    for (int i = 0; i < d; ++i) {
        const double* row = x + int64_t(i) * n;
        const double mi = m[i];
        const double wi = wts[i];
        for (int j = 0; j < n; ++j) {
            const double v = row[j] - mi;
            q[j] += wi * v * v;
        }
    }
}

void woodbury_forms(const double* psi, const double* W, const double* M, const double* m, const double* x, int d,
                    int k, int n, double* q)
{
    std::vector<double> t(size_t(k) * block);
    double acc[block];
    for_each_centred_block(m, x, d, n, q, [&](const double* y, int w, double* qb) {
        std::fill(t.begin(), t.end(), 0.0);
        for (int i = 0; i < d; ++i) {
            const double* yi = y + size_t(i) * block;
            const double pi = psi[i];
            for (int j = 0; j < w; ++j)
                qb[j] += pi * yi[j] * yi[j];
            const double* wi = W + int64_t(i) * k;
            for (int f = 0; f < k; ++f) {
                const double a = wi[f];
                double* tf = t.data() + size_t(f) * block;
                for (int j = 0; j < w; ++j)
                    tf[j] += a * yi[j];
            }
        }
        for (int f = 0; f < k; ++f) {
            const double* mf = M + int64_t(f) * k;
            std::fill(acc, acc + w, 0.0);
            for (int g = 0; g < k; ++g) {
                const double a = mf[g];
                const double* tg = t.data() + size_t(g) * block;
                for (int j = 0; j < w; ++j)
                    acc[j] += a * tg[j];
            }
            const double* tf = t.data() + size_t(f) * block;
            for (int j = 0; j < w; ++j)
                qb[j] -= tf[j] * acc[j];
        }
    });
}

}  // namespace VProbModelMVarGaussKernels
}  // namespace TavikVisionLib
