#include "vision/core/numerics/VPolynomialRoots.h"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <complex>

namespace TavikVisionLib {

namespace {

bool is_zero(double x) { return x > -1e-9 && x < 1e-9; }

double cube_root(double x)
{
    const double third = 0.3333333333333333;
    return x > 0.0 ? std::pow(x, third) : -std::pow(-x, third);
}

// The quartic and its derivative at x by Horner's rule, and the sum of the
// terms' sizes, the scale its rounding error is relative to.
struct QuarticValue {
    double value, slope, scale;
};

QuarticValue quartic_at(const double c[5], double x)
{
    QuarticValue q{c[0], 0.0, std::abs(c[0])};
    for (int i = 1; i < 5; ++i) {
        q.slope = q.slope * x + q.value;
        q.value = q.value * x + c[i];
        q.scale = q.scale * std::abs(x) + std::abs(c[i]);
    }
    return q;
}

// Newton steps while they shrink the residual; the closed form loses
// digits to cancellation, a few steps win them back.
double polish(const double c[5], double x)
{
    for (int step = 0; step < 16; ++step) {
        const QuarticValue q = quartic_at(c, x);
        if (q.value == 0.0 || q.slope == 0.0)
            break;
        const double next = x - q.value / q.slope;
        if (!std::isfinite(next) || std::abs(quartic_at(c, next).value) >= std::abs(q.value))
            break;
        if (std::abs(next - x) <= 1e-16 * std::abs(x)) {
            x = next;
            break;
        }
        x = next;
    }
    return x;
}

bool is_root(const double c[5], double x)
{
    const QuarticValue q = quartic_at(c, x);
    return std::abs(q.value) <= 1e-9 * q.scale;
}

bool already_found(const std::vector<double>& roots, double x)
{
    return std::any_of(roots.begin(), roots.end(),
                       [x](double r) { return std::abs(r - x) <= 1e-7 * (1.0 + std::abs(x)); });
}

// The real eigenvalues of the companion matrix, polished.
std::vector<double> companion_roots(const double c[5])
{
    Eigen::Matrix4d companion = Eigen::Matrix4d::Zero();
    for (int i = 0; i < 4; ++i)
        companion(0, i) = -c[i + 1] / c[0];
    for (int i = 1; i < 4; ++i)
        companion(i, i - 1) = 1.0;
    const Eigen::EigenSolver<Eigen::Matrix4d> solver(companion, false);
    std::vector<double> roots;
    if (solver.info() != Eigen::Success)
        return roots;
    for (int i = 0; i < 4; ++i) {
        const std::complex<double> z = solver.eigenvalues()[i];
        // A double root may come out as a pair with a tiny imaginary part.
        if (std::abs(z.imag()) > 1e-6 * (1.0 + std::abs(z.real())))
            continue;
        const double x = polish(c, z.real());
        if (is_root(c, x))
            roots.push_back(x);
    }
    return roots;
}

}  // namespace

double VSolveLinear(double a, double b)
{
    if (is_zero(a))
        return 0.0;
    return -b / a;
}

std::vector<double> VSolveQuadratic(double a, double b, double c)
{
    if (is_zero(a))
        return {is_zero(b) ? 0.0 : -c / b};
    const double p = b / (2.0 * a);
    const double d = p * p - c / a;
    if (is_zero(d))
        return {-p};
    if (d < 0.0)
        return {};
    const double s = std::sqrt(d);
    return {s - p, -s - p};
}

std::vector<double> VSolveCubic(double a, double b, double c, double d)
{
    const double A = b / a;
    const double B = c / a;
    const double C = d / a;
    const double sq_a = A * A;
    const double p = (B * 3.0 - sq_a) * (1.0 / 3.0) / 3.0;
    const double q = (2.0 * A * sq_a - 9.0 * A * B + 27.0 * C) * 0.5 / 27.0;
    const double cb_p = p * p * p;
    const double D = q * q + cb_p;

    std::vector<double> roots;
    if (is_zero(D)) {
        if (is_zero(q)) {
            roots = {0.0};
        } else {
            const double u = cube_root(-q);
            roots = {2.0 * u, -u};
        }
    } else if (D < 0.0) {
        const double phi = std::acos(-q / std::sqrt(-cb_p));
        const double t = 2.0 * std::sqrt(-p);
        roots = {t * std::cos(phi / 3.0), t * std::cos((phi + 6.283185307179586) / 3.0),
                 t * std::cos((phi + 12.566370614359172) / 3.0)};
    } else {
        // Cardano's u + v, written so that no two nearly equal numbers are
        // subtracted.
        const double g = cube_root(std::sqrt(D) + std::fabs(q));
        roots = {q > 0.0 ? p / g - g : g - p / g};
    }
    const double shift = A / 3.0;
    for (double& r : roots)
        r -= shift;
    return roots;
}

std::vector<double> VSolveQuartic(double a, double b, double c, double d, double e)
{
    const double A = b / a;
    const double B = c / a;
    const double C = d / a;
    const double D = e / a;
    const double sq_a = A * A;
    // y^4 + p y^2 + q y + r with x = y - A / 4.
    const double p = B - 0.375 * sq_a;
    const double q = 0.125 * sq_a * A - 0.5 * A * B + C;
    const double r = 0.0625 * sq_a * B - 0.01171875 * sq_a * sq_a - 0.25 * A * C + D;

    std::vector<double> roots;
    if (is_zero(r)) {
        // y (y^3 + p y + q): the root y = 0 of the factor y is left out.
        roots = VSolveCubic(1.0, 0.0, p, q);
    } else {
        const double z = VSolveCubic(1.0, -0.5 * p, -r, 0.5 * r * p - 0.125 * q * q).front();
        double u = z * z - r;
        double v = 2.0 * z - p;
        if (is_zero(u))
            u = 0.0;
        else if (u > 0.0)
            u = std::sqrt(u);
        else
            return {};
        if (is_zero(v))
            v = 0.0;
        else if (v > 0.0)
            v = std::sqrt(v);
        else
            return {};
        const double s = q < 0.0 ? -1.0 : 1.0;
        roots = VSolveQuadratic(1.0, s * v, z - u);
        const std::vector<double> more = VSolveQuadratic(1.0, -s * v, z + u);
        roots.insert(roots.end(), more.begin(), more.end());
    }
    const double shift = 0.25 * A;
    for (double& x : roots)
        x -= shift;

    // Cancellation in the closed form can move a root or lose one
    // altogether: each is polished on the quartic itself, and when fewer
    // than four real roots are left, the companion matrix's eigenvalues
    // supply any that are missing.
    const double coefficients[5] = {a, b, c, d, e};
    if (a == 0.0 || !std::isfinite(A) || !std::isfinite(B) || !std::isfinite(C) || !std::isfinite(D))
        return roots;
    std::vector<double> kept;
    bool complete = true;
    for (const double x : roots) {
        const double polished = polish(coefficients, x);
        if (!is_root(coefficients, polished))
            complete = false;
        else if (!already_found(kept, polished))
            kept.push_back(polished);
    }
    if (!complete || kept.size() < 4) {
        for (const double x : companion_roots(coefficients))
            if (!already_found(kept, x))
                kept.push_back(x);
    }
    return kept;
}

}  // namespace TavikVisionLib
