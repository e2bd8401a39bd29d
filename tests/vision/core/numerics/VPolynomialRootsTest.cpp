// Closed-form polynomial roots: the cases with their fixed order and the zero
// rule, and random polynomials of degree 2 to 4 against Eigen's solver, the
// order checked from how each method pairs and ranks its roots.
#include "vision/core/numerics/VPolynomialRoots.h"

#include "tests/vision/support/EigenReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

void expect_roots(const std::vector<double>& got, const std::vector<double>& expected, const char* what)
{
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], expected[i], 1e-9) << what << " root " << i;
}

// Coefficients, highest power first, of lead * prod (x - r).
std::vector<double> from_roots(double lead, const std::vector<double>& roots)
{
    std::vector<double> c = {lead};
    for (double r : roots) {
        std::vector<double> next(c.size() + 1, 0.0);
        for (size_t i = 0; i < c.size(); ++i) {
            next[i] += c[i];
            next[i + 1] -= r * c[i];
        }
        c = next;
    }
    return c;
}

// The order each method gives its roots, worked out from the roots alone:
// the quadratic the larger first; the cubic the largest, the smallest, the
// middle; the quartic pairs its roots as the factors of its resolvent's
// largest root do (the pairing with the largest sum of pair products, taken
// about the mean), the pair of smaller product first, each pair the larger
// first.
std::vector<double> expected_order(std::vector<double> roots)
{
    std::sort(roots.begin(), roots.end());
    if (roots.size() == 2)
        return {roots[1], roots[0]};
    if (roots.size() == 3)
        return {roots[2], roots[0], roots[1]};
    double mean = 0;
    for (double r : roots)
        mean += r / 4;
    std::vector<double> y;
    for (double r : roots)
        y.push_back(r - mean);
    const int pairings[3][4] = {{0, 1, 2, 3}, {0, 2, 1, 3}, {0, 3, 1, 2}};
    int best = 0;
    double best_sum = -1e300;
    for (int k = 0; k < 3; ++k) {
        const int* p = pairings[k];
        const double sum = y[p[0]] * y[p[1]] + y[p[2]] * y[p[3]];
        if (sum > best_sum) {
            best_sum = sum;
            best = k;
        }
    }
    const int* p = pairings[best];
    double first[2] = {roots[p[0]], roots[p[1]]};
    double second[2] = {roots[p[2]], roots[p[3]]};
    if (y[p[0]] * y[p[1]] > y[p[2]] * y[p[3]])
        std::swap(first, second);
    return {std::max(first[0], first[1]), std::min(first[0], first[1]), std::max(second[0], second[1]),
            std::min(second[0], second[1])};
}

}  // namespace

TEST(VPolynomialRoots, CasesInTheirFixedOrder)
{
    expect_roots(VSolveCubic(1, -6, 11, -6), {3, 1, 2}, "three real");
    expect_roots(VSolveCubic(1, 0, -3, 2), {-2, 1}, "double root once");
    expect_roots(VSolveCubic(1, 0, 0, 0), {0}, "triple root");
    expect_roots(VSolveCubic(2, 0, 0, -16), {2}, "one real");
    expect_roots(VSolveCubic(1, 0, 0, 27), {-3}, "one real, q > 0");
    expect_roots(VSolveQuadratic(1, -3, 2), {2, 1}, "quadratic");
    expect_roots(VSolveQuadratic(1, 2, 1), {-1}, "double");
    expect_roots(VSolveQuadratic(1, 0, 1), {}, "none");
    expect_roots(VSolveQuadratic(0, 2, -4), {2}, "linear");
    expect_roots(VSolveQuadratic(0, 0, 5), {0}, "constant");
    expect_roots(VSolveQuartic(1, -10, 35, -50, 24), {2, 1, 4, 3}, "quartic");
    expect_roots(VSolveQuartic(1, 0, -5, 0, 4), {-1, -2, 2, 1}, "biquadratic");
    // The depressed absolute term is zero: the cubic factor's roots, then
    // the root of the factor y, which the closed form leaves out.
    expect_roots(VSolveQuartic(1, 0, 0, -1, 0), {1, 0}, "zero absolute term");
    expect_roots(VSolveQuartic(1, 0, 0, 0, 1), {}, "no real root");
    EXPECT_EQ(VSolveLinear(2, -3), 1.5);
    EXPECT_EQ(VSolveLinear(1e-10, 5), 0.0);
}

TEST(VPolynomialRoots, ValuesInsideOneBillionthCountAsZero)
{
    expect_roots(VSolveQuadratic(1, 0, -1e-10), {0}, "D counts as zero");
    expect_roots(VSolveQuadratic(1, 0, -1e-8), {1e-4, -1e-4}, "D = 1e-8 does not");
    expect_roots(VSolveQuadratic(1e-10, 2, -4), {2}, "a counts as zero");
    expect_roots(VSolveQuadratic(1e-10, 1e-10, 5), {0}, "a and b count as zero");
    EXPECT_EQ(VSolveQuadratic(-1e-9, 2, -4).size(), 2u) << "-1e-9 itself is not zero";
}

TEST(VPolynomialRoots, RandomPolynomialsAgreeWithEigen)
{
    std::mt19937 gen(43);
    std::uniform_real_distribution<double> root(-5, 5);
    std::uniform_real_distribution<double> lead(0.5, 3);
    int checked = 0;
    while (checked < 1000) {
        const int degree = 2 + checked % 3;
        std::vector<double> roots;
        for (int i = 0; i < degree; ++i)
            roots.push_back(root(gen));
        // Separated roots: near-double roots are ill-conditioned for every
        // method, and the orders compared need distinct values.
        std::vector<double> sorted = roots;
        std::sort(sorted.begin(), sorted.end());
        bool separated = true;
        for (int i = 1; i < degree; ++i)
            separated = separated && sorted[i] - sorted[i - 1] > 0.1;
        if (!separated)
            continue;
        const double sign = checked % 2 ? -1.0 : 1.0;
        const std::vector<double> c = from_roots(sign * lead(gen), roots);

        std::vector<double> ours;
        if (degree == 2)
            ours = VSolveQuadratic(c[0], c[1], c[2]);
        else if (degree == 3)
            ours = VSolveCubic(c[0], c[1], c[2], c[3]);
        else
            ours = VSolveQuartic(c[0], c[1], c[2], c[3], c[4]);

        // Eigen takes the coefficients lowest power first.
        Eigen::VectorXd lowest_first(degree + 1);
        for (int i = 0; i <= degree; ++i)
            lowest_first[i] = c[size_t(degree - i)];
        const std::vector<double> eigen_roots = eigen_reference::real_polynomial_roots(lowest_first, 1e-6);
        ASSERT_EQ(eigen_roots.size(), size_t(degree)) << checked;
        ASSERT_EQ(ours.size(), size_t(degree)) << checked << " degree " << degree;

        // The orders are those worked out from Eigen's roots, which must
        // match ours one by one.
        const std::vector<double> order = expected_order(eigen_roots);
        for (int i = 0; i < degree; ++i)
            ASSERT_NEAR(ours[size_t(i)], order[size_t(i)], 1e-8)
                << "polynomial " << checked << " degree " << degree << " root " << i;
        ++checked;
    }
}

// Quartics built from known roots: four well-separated real ones, or two
// real ones and a complex pair. Every real root is found, each once, and
// nothing else.
TEST(VPolynomialRoots, QuarticsFindEveryKnownRoot)
{
    std::mt19937 gen(107);
    std::uniform_real_distribution<double> root(-10, 10), lead(0.2, 5), imaginary(0.5, 5);
    int missing = 0, wrong = 0, extra = 0;
    int tried = 0;
    while (tried < 100000) {
        const bool all_real = tried % 2 == 0;
        std::vector<double> real_roots;
        for (int i = 0; i < (all_real ? 4 : 2); ++i)
            real_roots.push_back(root(gen));
        std::vector<double> sorted = real_roots;
        std::sort(sorted.begin(), sorted.end());
        bool separated = true;
        for (size_t i = 1; i < sorted.size(); ++i)
            separated = separated && sorted[i] - sorted[i - 1] > 0.5;
        if (!separated)
            continue;
        ++tried;
        const double sign = tried % 3 ? 1.0 : -1.0;
        std::vector<double> c = from_roots(sign * lead(gen), real_roots);
        if (!all_real) {
            // Times x^2 - 2 re x + re^2 + im^2.
            const double re = root(gen), im = imaginary(gen);
            const double q[3] = {1.0, -2.0 * re, re * re + im * im};
            std::vector<double> product(5, 0.0);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    product[size_t(i + j)] += c[size_t(i)] * q[j];
            c = product;
        }
        const std::vector<double> ours = VSolveQuartic(c[0], c[1], c[2], c[3], c[4]);
        for (const double r : real_roots) {
            const auto nearest = std::min_element(ours.begin(), ours.end(), [r](double x, double y) {
                return std::abs(x - r) < std::abs(y - r);
            });
            if (nearest == ours.end() || std::abs(*nearest - r) > 0.1)
                ++missing;
            else if (std::abs(*nearest - r) > 1e-7 * (1.0 + std::abs(r)))
                ++wrong;
        }
        if (ours.size() > real_roots.size())
            ++extra;
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(extra, 0);
}
