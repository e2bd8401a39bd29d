#include "vision/core/numerics/VPolynomialRoots.h"

#include <cmath>

namespace TavikVisionLib {

namespace {

bool is_zero(double x) { return x > -1e-9 && x < 1e-9; }

double cube_root(double x)
{
    const double third = 0.3333333333333333;
    return x > 0.0 ? std::pow(x, third) : -std::pow(-x, third);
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
    return roots;
}

}  // namespace TavikVisionLib
