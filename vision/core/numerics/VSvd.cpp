// The general and the 3 x 3 singular value decompositions.
#include "vision/core/numerics/VSvd.h"

#include "vision/core/array/VArray.h"

#include "foundation/math/ZMatrix.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace TavikVisionLib {

namespace {

inline double with_sign_of(double magnitude, double sign)
{
    return sign >= 0.0 ? std::fabs(magnitude) : -std::fabs(magnitude);
}

// Replaces columns p and q (length n, from index 1) by p c + q s and q c - p s.
inline void rotate_columns(double* p, double* q, int n, double c, double s)
{
    for (int i = 1; i <= n; ++i) {
        const double y = p[i], z = q[i];
        p[i] = y * c + z * s;
        q[i] = z * c - y * s;
    }
}

}  // namespace

double VPythag(double a, double b)
{
    const double absa = std::fabs(a), absb = std::fabs(b);
    if (absa > absb) {
        const double r = absb / absa;
        return absa * std::sqrt(1.0 + r * r);
    }
    if (absb == 0.0)
        return 0.0;
    const double r = absa / absb;
    return absb * std::sqrt(1.0 + r * r);
}

void VSvd(double** a, int m, int n, double* w, double** v)
{
    // a[j] is column j of A (then U), v[j] column j of V; both from index 1.
    std::vector<double> e(size_t(n) + 1, 0.0);
    std::vector<double> row_sums(size_t(m) + 1, 0.0);
    double g = 0.0, scale = 0.0, anorm = 0.0;
    int l = 1;

    // 1. Householder reduction to upper bidiagonal form.
    for (int i = 1; i <= n; ++i) {
        l = i + 1;
        e[i] = scale * g;
        g = scale = 0.0;
        double s = 0.0;
        if (i <= m) {
            double* ai = a[i];
            for (int k = i; k <= m; ++k)
                scale += std::fabs(ai[k]);
            if (scale != 0.0) {
                for (int k = i; k <= m; ++k) {
                    ai[k] /= scale;
                    s += ai[k] * ai[k];
                }
                const double f = ai[i];
                g = -with_sign_of(std::sqrt(s), f);
                const double h = f * g - s;
                ai[i] = f - g;
                for (int j = l; j <= n; ++j) {
                    double* aj = a[j];
                    double sum = 0.0;
                    for (int k = i; k <= m; ++k)
                        sum += ai[k] * aj[k];
                    const double factor = sum / h;
                    for (int k = i; k <= m; ++k)
                        aj[k] += factor * ai[k];
                }
                for (int k = i; k <= m; ++k)
                    ai[k] *= scale;
            }
        }
        w[i] = scale * g;
        g = s = scale = 0.0;
        if (i <= m && i != n) {
            for (int k = l; k <= n; ++k)
                scale += std::fabs(a[k][i]);
            if (scale != 0.0) {
                for (int k = l; k <= n; ++k) {
                    a[k][i] /= scale;
                    s += a[k][i] * a[k][i];
                }
                const double f = a[l][i];
                g = -with_sign_of(std::sqrt(s), f);
                const double h = f * g - s;
                a[l][i] = f - g;
                for (int k = l; k <= n; ++k)
                    e[k] = a[k][i] / h;
                // Row j of the trailing block gets (row j . row i) e. The dot
                // products are gathered column by column so the loops stream
                // down the stored columns; each still sums over k in order.
                std::fill(row_sums.begin() + l, row_sums.end(), 0.0);
                for (int k = l; k <= n; ++k) {
                    const double aik = a[k][i];
                    const double* ak = a[k];
                    for (int j = l; j <= m; ++j)
                        row_sums[j] += ak[j] * aik;
                }
                for (int k = l; k <= n; ++k) {
                    const double ek = e[k];
                    double* ak = a[k];
                    for (int j = l; j <= m; ++j)
                        ak[j] += row_sums[j] * ek;
                }
                for (int k = l; k <= n; ++k)
                    a[k][i] *= scale;
            }
        }
        anorm = std::max(anorm, std::fabs(w[i]) + std::fabs(e[i]));
    }

    // 2. Right-hand transformations into V.
    for (int i = n; i >= 1; --i) {
        if (i < n) {
            if (g != 0.0) {
                for (int j = l; j <= n; ++j)
                    v[i][j] = (a[j][i] / a[l][i]) / g;
                for (int j = l; j <= n; ++j) {
                    double s = 0.0;
                    for (int k = l; k <= n; ++k)
                        s += a[k][i] * v[j][k];
                    for (int k = l; k <= n; ++k)
                        v[j][k] += s * v[i][k];
                }
            }
            for (int j = l; j <= n; ++j)
                v[j][i] = v[i][j] = 0.0;
        }
        v[i][i] = 1.0;
        g = e[i];
        l = i;
    }

    // Left-hand transformations: a becomes U.
    for (int i = std::min(m, n); i >= 1; --i) {
        l = i + 1;
        g = w[i];
        for (int j = l; j <= n; ++j)
            a[j][i] = 0.0;
        double* ai = a[i];
        if (g != 0.0) {
            g = 1.0 / g;
            for (int j = l; j <= n; ++j) {
                double* aj = a[j];
                double s = 0.0;
                for (int k = l; k <= m; ++k)
                    s += ai[k] * aj[k];
                const double f = (s / ai[i]) * g;
                for (int k = i; k <= m; ++k)
                    aj[k] += f * ai[k];
            }
            for (int j = i; j <= m; ++j)
                ai[j] *= g;
        } else {
            for (int j = i; j <= m; ++j)
                ai[j] = 0.0;
        }
        ++ai[i];
    }

    // 3. Diagonalise the bidiagonal form.
    for (int k = n; k >= 1; --k) {
        for (int sweeps = 0;; ++sweeps) {
            bool cancel = true;
            int nm = 0;
            for (l = k; l >= 1; --l) {
                nm = l - 1;
                if (std::fabs(e[l]) + anorm == anorm) {
                    cancel = false;
                    break;
                }
                if (std::fabs(w[nm]) + anorm == anorm)
                    break;
            }
            if (cancel) {
                double c = 0.0, s = 1.0;
                for (int i = l; i <= k; ++i) {
                    const double f = s * e[i];
                    e[i] = c * e[i];
                    if (std::fabs(f) + anorm == anorm)
                        break;
                    const double wi = w[i];
                    const double h = VPythag(f, wi);
                    w[i] = h;
                    c = wi / h;
                    s = -f / h;
                    rotate_columns(a[nm], a[i], m, c, s);
                }
            }
            double z = w[k];
            if (l == k) {
                if (z < 0.0) {
                    w[k] = -z;
                    for (int j = 1; j <= n; ++j)
                        v[k][j] = -v[k][j];
                }
                break;
            }
            if (sweeps >= 30)
                break;
            double x = w[l];
            nm = k - 1;
            double y = w[nm];
            g = e[nm];
            double h = e[k];
            double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
            g = VPythag(f, 1.0);
            f = ((x - z) * (x + z) + h * ((y / (f + with_sign_of(g, f))) - h)) / x;
            double c = 1.0, s = 1.0;
            for (int j = l; j <= nm; ++j) {
                const int i = j + 1;
                g = e[i];
                y = w[i];
                h = s * g;
                g = c * g;
                z = VPythag(f, h);
                e[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y *= c;
                rotate_columns(v[j], v[i], n, c, s);
                z = VPythag(f, h);
                w[j] = z;
                if (z != 0.0) {
                    c = f / z;
                    s = h / z;
                }
                f = c * g + s * y;
                x = c * y - s * g;
                rotate_columns(a[j], a[i], m, c, s);
            }
            e[l] = 0.0;
            e[k] = f;
            w[k] = x;
        }
    }
}

void VSvdZMatrix(const ZMatrix& A, ZMatrix& U, ZMatrix& W, ZMatrix& V)
{
    const int m = A.inq_n_rows(), n = A.inq_n_columns();
    if (m <= 0 || n <= 0)
        return;
    std::vector<double> a_store(size_t(n + 1) * size_t(m + 1), 0.0);
    std::vector<double> v_store(size_t(n + 1) * size_t(n + 1), 0.0);
    std::vector<double> w(size_t(n) + 1, 0.0);
    std::vector<double*> a(size_t(n) + 1), v(size_t(n) + 1);
    for (int j = 0; j <= n; ++j) {
        a[size_t(j)] = a_store.data() + size_t(j) * size_t(m + 1);
        v[size_t(j)] = v_store.data() + size_t(j) * size_t(n + 1);
    }
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j)
            a[size_t(j + 1)][i + 1] = A.inq_value(i, j);
    VSvd(a.data(), m, n, w.data(), v.data());
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j)
            U.inq_element(i, j) = a[size_t(j + 1)][i + 1];
    for (int k = 0; k < n; ++k)
        W.inq_element(k, k) = w[size_t(k + 1)];
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            V.inq_element(i, j) = v[size_t(j + 1)][i + 1];
}

namespace {

// 3 x 3 single-precision matrices, row-major.
struct M3 {
    float m[3][3];
};

// The Givens rotation in the plane (p, q) of the half-angle pair (ch, sh):
// G(p, p) = G(q, q) = cos, G(p, q) = -sin, G(q, p) = sin.
struct Givens {
    int p, q;
    float c, s;
};

Givens from_half_angle(int p, int q, float ch, float sh)
{
    return {p, q, ch * ch - sh * sh, 2.0f * ch * sh};
}

// S becomes G^T S G (symmetric S).
void conjugate(M3& S, const Givens& g)
{
    for (int i = 0; i < 3; ++i) {  // S G: columns p and q
        const float sp = S.m[i][g.p], sq = S.m[i][g.q];
        S.m[i][g.p] = g.c * sp + g.s * sq;
        S.m[i][g.q] = -g.s * sp + g.c * sq;
    }
    for (int j = 0; j < 3; ++j) {  // G^T (S G): rows p and q
        const float sp = S.m[g.p][j], sq = S.m[g.q][j];
        S.m[g.p][j] = g.c * sp + g.s * sq;
        S.m[g.q][j] = -g.s * sp + g.c * sq;
    }
}

// Multiplies the unit quaternion q = (w, x, y, z) by the rotation about the
// axis that is not p or q, given by its half-angle pair.
void accumulate(float q[4], int axis, float ch, float sh)
{
    float r[4] = {ch, 0.0f, 0.0f, 0.0f};
    r[1 + axis] = sh;
    const float w = q[0] * r[0] - q[1] * r[1] - q[2] * r[2] - q[3] * r[3];
    const float x = q[0] * r[1] + q[1] * r[0] + q[2] * r[3] - q[3] * r[2];
    const float y = q[0] * r[2] - q[1] * r[3] + q[2] * r[0] + q[3] * r[1];
    const float z = q[0] * r[3] + q[1] * r[2] - q[2] * r[1] + q[3] * r[0];
    q[0] = w;
    q[1] = x;
    q[2] = y;
    q[3] = z;
}

M3 rotation_of(const float q[4])
{
    const float w = q[0], x = q[1], y = q[2], z = q[3];
    M3 r;
    r.m[0][0] = 1 - 2 * (y * y + z * z);
    r.m[0][1] = 2 * (x * y - w * z);
    r.m[0][2] = 2 * (x * z + w * y);
    r.m[1][0] = 2 * (x * y + w * z);
    r.m[1][1] = 1 - 2 * (x * x + z * z);
    r.m[1][2] = 2 * (y * z - w * x);
    r.m[2][0] = 2 * (x * z - w * y);
    r.m[2][1] = 2 * (y * z + w * x);
    r.m[2][2] = 1 - 2 * (x * x + y * y);
    return r;
}

M3 product(const M3& a, const M3& b)
{
    M3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    return r;
}

float reciprocal_sqrt(float x)
{
    return 1.0f / std::sqrt(x);
}

// Swaps columns i and j of B and V when column j of B is the longer one,
// negating the new column j so that V keeps its determinant.
void order_columns(M3& B, M3& V, int i, int j)
{
    float li = 0.0f, lj = 0.0f;
    for (int r = 0; r < 3; ++r) {
        li += B.m[r][i] * B.m[r][i];
        lj += B.m[r][j] * B.m[r][j];
    }
    if (li >= lj)
        return;
    for (int r = 0; r < 3; ++r) {
        std::swap(B.m[r][i], B.m[r][j]);
        B.m[r][j] = -B.m[r][j];
        std::swap(V.m[r][i], V.m[r][j]);
        V.m[r][j] = -V.m[r][j];
    }
}

// The rotation that zeroes B(q, p) against B(p, p), applied as B <- G^T B;
// U accumulates G.
void zero_below(M3& B, M3& U, int p, int q)
{
    const float small = 1e-12f;
    const float a1 = B.m[p][p], a2 = B.m[q][p];
    const float rho = std::sqrt(a1 * a1 + a2 * a2);
    float sh = rho > small ? a2 : 0.0f;
    float ch = std::fabs(a1) + std::max(rho, small);
    if (a1 < 0.0f)
        std::swap(ch, sh);
    // One Newton step refines the reciprocal square root.
    const float d = ch * ch + sh * sh;
    float y = reciprocal_sqrt(d);
    y = 1.5f * y - 0.5f * d * y * y * y;
    ch *= y;
    sh *= y;
    const Givens g = from_half_angle(p, q, ch, sh);
    for (int j = 0; j < 3; ++j) {
        const float bp = B.m[p][j], bq = B.m[q][j];
        B.m[p][j] = g.c * bp + g.s * bq;
        B.m[q][j] = -g.s * bp + g.c * bq;
    }
    for (int i = 0; i < 3; ++i) {
        const float up = U.m[i][p], uq = U.m[i][q];
        U.m[i][p] = g.c * up + g.s * uq;
        U.m[i][q] = -g.s * up + g.c * uq;
    }
}

}  // namespace

void VSvd3x3(VArray A, VArray& U, VArray& S, VArray& Vt)
{
    const float four_gamma_squared = float(std::sqrt(8.0) + 3.0);
    const float sine_pi_over_eight = float(0.5 * std::sqrt(2.0 - std::sqrt(2.0)));
    const float cosine_pi_over_eight = float(0.5 * std::sqrt(2.0 + std::sqrt(2.0)));
    const float tiny = 1e-20f;

    // The thresholds below are absolute and A^T A squares the entries, so
    // the work is done on A divided by its largest magnitude and the
    // singular values are scaled back at the end: tiny or huge inputs then
    // decompose as well as those near 1.
    double largest = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            largest = std::max(largest, std::fabs(A.inq(i, j)));
    const double scale = largest > 0.0 && std::isfinite(largest) ? largest : 1.0;
    M3 a;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            a.m[i][j] = float(A.inq(i, j) / scale);

    // 2. S = A^T A.
    M3 s;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            s.m[i][j] = a.m[0][i] * a.m[0][j] + a.m[1][i] * a.m[1][j] + a.m[2][i] * a.m[2][j];

    // 3. Four Jacobi sweeps over the pairs (0, 1), (1, 2), (2, 0); the
    // rotation of a pair turns about the remaining axis. The approximate
    // rotations converge slowly when two eigenvalues of S are close, and
    // four sweeps then leave B's columns visibly skew (errors near 1e-3 of
    // the input): a few more sweeps follow only while S is still not
    // diagonal to single precision.
    static const int pairs[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
    float q[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    const auto off_diagonal = [](const M3& m) {
        return m.m[0][1] * m.m[0][1] + m.m[0][2] * m.m[0][2] + m.m[1][2] * m.m[1][2];
    };
    const auto diagonal = [](const M3& m) {
        return m.m[0][0] * m.m[0][0] + m.m[1][1] * m.m[1][1] + m.m[2][2] * m.m[2][2];
    };
    constexpr int plain_sweeps = 4, most_sweeps = 12;
    for (int sweep = 0; sweep < most_sweeps; ++sweep) {
        if (sweep >= plain_sweeps && off_diagonal(s) <= 1e-13f * diagonal(s))
            break;
        for (const auto& pair : pairs) {
            const int p = pair[0], r = pair[1], axis = pair[2];
            float ch = s.m[p][p] - s.m[r][r];
            float sh = 0.5f * s.m[r][p];
            if (sh * sh < tiny) {
                ch = 1.0f;
                sh = 0.0f;
            } else if (four_gamma_squared * sh * sh < ch * ch) {
                const float w = reciprocal_sqrt(ch * ch + sh * sh);
                ch *= w;
                sh *= w;
            } else {
                ch = cosine_pi_over_eight;
                sh = sine_pi_over_eight;
            }
            conjugate(s, from_half_angle(p, r, ch, sh));
            accumulate(q, axis, ch, sh);
        }
    }

    // 4. V from the quaternion, B = A V.
    const float norm = reciprocal_sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (float& x : q)
        x *= norm;
    M3 v = rotation_of(q);
    M3 b = product(a, v);

    // 5. Columns by decreasing length.
    order_columns(b, v, 0, 1);
    order_columns(b, v, 0, 2);
    order_columns(b, v, 1, 2);

    // 6. QR by Givens rotations: B = U R.
    M3 u = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    zero_below(b, u, 0, 1);
    zero_below(b, u, 0, 2);
    zero_below(b, u, 1, 2);

    // 7. Non-negative singular values.
    for (int k = 0; k < 3; ++k)
        if (b.m[k][k] < 0.0f) {
            b.m[k][k] = -b.m[k][k];
            for (int i = 0; i < 3; ++i)
                u.m[i][k] = -u.m[i][k];
        }

    U.zeros(3, 3, 1);
    S.zeros(3, 3, 1);
    Vt.zeros(3, 3, 1);
    for (int i = 0; i < 3; ++i) {
        S.set(i, i, double(b.m[i][i]) * scale);
        for (int j = 0; j < 3; ++j) {
            U.set(i, j, double(u.m[i][j]));
            Vt.set(i, j, double(v.m[j][i]));
        }
    }
}

}  // namespace TavikVisionLib
