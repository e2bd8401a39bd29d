// Scalar helpers: selection, rounding, gamma functions, test functions.
#include "vision/core/numerics/VScalar.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"

#include <cmath>

namespace TavikVisionLib {

int VArgMax(double a, double b)
{
    return a > b ? 0 : 1;
}

int VArgMax(double a, double b, double c)
{
    // Ties go to the lowest index here, unlike the two-argument form. A NaN in any argument fails
    // all the tests and falls through to the last index, 2.
    if (a >= b && a >= c)
        return 0;
    if (a <= b && b >= c)
        return 1;
    return 2;
}

int VArgMax(double a, double b, double c, double d)
{
    if (a >= b && a >= c && a >= d)
        return 0;
    if (a <= b && b >= c && b >= d)
        return 1;
    if (a <= c && b <= c && c >= d)
        return 2;
    return 3;
}

int VArgMin(double a, double b)
{
    return a < b ? 0 : 1;
}

int VArgMin(double a, double b, double c)
{
    if (a <= b && a <= c)
        return 0;
    if (a >= b && b <= c)
        return 1;
    return 2;
}

int VArgMin(double a, double b, double c, double d)
{
    // As in VArgMax, each test includes its ties, so the earliest of equal minima wins, and a NaN
    // anywhere gives 3.
    if (a <= b && a <= c && a <= d)
        return 0;
    if (a >= b && b <= c && b <= d)
        return 1;
    if (a >= c && b >= c && c <= d)
        return 2;
    return 3;
}

double VMax(double a, double b, double c)
{
    return VMax(VMax(a, b), c);
}

double VMin(double a, double b, double c)
{
    return VMin(VMin(a, b), c);
}

double VMax(double a, double b, double c, double d)
{
    return VMax(VMax(a, b), VMax(c, d));
}

double VMin(double a, double b, double c, double d)
{
    return VMin(VMin(a, b), VMin(c, d));
}

int VClampToByte(double x)
{
    if (x > 255.0)
        return 255;
    if (x < 0.0)
        return 0;
    // The fraction is dropped, not rounded: 254.9 gives 254.
    return int(x);
}

bool VIsClose(double a, double b, double tolerance)
{
    // The bound is strict, so a tolerance of 0 rejects even equal values. Two equal infinities are
    // not close either, as their difference is NaN.
    return std::fabs(a - b) < tolerance;
}

bool VIsFinite(double x)
{
    return std::isfinite(x);
}

bool VIsInteger(double x)
{
    // An infinity minus itself is NaN, so infinities and NaN both count as non-integers.
    return x - std::trunc(x) == 0.0;
}

int VRound(double x)
{
    return x > 0.0 ? int(x + 0.5) : int(x - 0.5);
}

int VRoundEven(double x)
{
    const int r = VRound(x);
    if (r % 2 == 0)
        return r;
    // An odd r has an even neighbour on each side, and the one on x's side is nearer: 2.6 rounds
    // to 3 and gives 2, 3.2 gives 4. An exact odd integer goes up, 3 to 4 and -3 to -2.
    return x >= r ? r + 1 : r - 1;
}

int VRoundOdd(double x)
{
    const int r = VRound(x);
    // Compared with 0 rather than 1 because the remainder of a negative odd number is -1.
    if (r % 2 != 0)
        return r;
    return x >= r ? r + 1 : r - 1;
}

int VFloor(double x)
{
    const int t = int(x);
    // The cast truncates toward zero, which is already the floor except for negative non-integers:
    // -2.5 becomes -2, then -3, while -2.0 stays.
    return (x < 0.0 && double(t) != x) ? t - 1 : t;
}

int VCeil(double x)
{
    const int t = int(x);
    return double(t) == x ? t : int(x + 1.0);
}

double VSigmoid(double x)
{
    return 1.0 / (std::exp(-x) + 1.0);
}

double VLogit(double x)
{
    return std::log(x / (1.0 - x));
}

double VLog2(double x)
{
    return std::log(x) / std::log(2.0);
}

double VLogBase(double x, double base)
{
    return std::log(x) / std::log(base);
}

double VMod(double a, double b)
{
    // Flooring, not truncating, gives the result b's sign: -1 mod 3 has q = -1 and gives 2. The
    // quotient must fit an int and b must not be 0.
    const int q = int(std::floor(a / b));
    return a - q * b;
}

double VGamma(double x)
{
    if (x <= 0.0) {
        VError("VGamma - argument must be positive");
        return 0.0;
    }
    constexpr double euler_gamma = 0.5772156649015329;
    // Close to zero 1/gamma(x) is nearly x + euler_gamma x^2, so two terms of that series are
    // enough.
    if (x < 0.001)
        return 1.0 / (x * (1.0 + euler_gamma * x));
    if (x < 12.0) {
        // W. J. Cody's rational approximation on [1, 2).
        static const double p[8] = {-1.716185138865495,  24.76565080557592,   -379.80425647094563,
                                    629.3311553128184,   866.9662027904133,   -31451.272968848367,
                                    -36144.413418691176, 66456.14382024054};
        static const double q[8] = {-30.840230011973897, 315.35062697960416, -1015.1563674902192,
                                    -3107.771671572311,  22538.11842098015,  4755.846277527881,
                                    -134659.9598649693,  -115132.25967555349};
        // The argument is moved into [1, 2) and the recurrence gamma(x + 1) = x gamma(x) undoes
        // the move. For 0.5, gamma(1.5) is divided by 0.5; for 4.5, n = 3 and y = 1.5, so
        // gamma(1.5) is multiplied by 1.5, 2.5 and 3.5.
        const bool below_one = x < 1.0;
        int n = 0;
        double y = x;
        if (below_one)
            y = x + 1.0;
        else {
            n = int(std::floor(x)) - 1;
            y = x - n;
        }
        const double z = y - 1.0;
        double num = 0.0, den = 1.0;
        for (int i = 0; i < 8; ++i) {
            // Multiplying by z after the addition leaves the numerator without a constant term, so
            // z = 0 gives exactly gamma(1) = 1.
            num = (num + p[i]) * z;
            den = den * z + q[i];
        }
        double result = num / den + 1.0;
        if (below_one)
            return result / x;
        for (int i = 0; i < n; ++i)
            result *= y + i;
        return result;
    }
    if (x > 171.624)
        return HUGE_VAL;
    return std::exp(VLogGamma(x));
}

double VLogGamma(double x)
{
    if (x <= 0.0) {
        VError("VLogGamma:: argument must be positive");
        return 0.0;
    }
    // This limit must match the one in VGamma, which calls back here from 12 up. Were the two to
    // disagree, arguments between them could send the functions into endless mutual recursion.
    if (x < 12.0)
        return std::log(std::fabs(VGamma(x)));
    static const double c[8] = {1.0 / 12.0,  -1.0 / 360.0,       1.0 / 1260.0, -1.0 / 1680.0,
                                1.0 / 1188.0, -691.0 / 360360.0, 1.0 / 156.0,  -3617.0 / 122400.0};
    // Stirling's series in odd powers of 1/x: Horner's rule runs in 1/x^2, and the final s / x
    // supplies the remaining factor.
    const double w = 1.0 / (x * x);
    double s = c[7];
    for (int i = 6; i >= 0; --i)
        s = s * w + c[i];
    constexpr double half_log_two_pi = 0.9189385332046728;
    return (x - 0.5) * std::log(x) - x + half_log_two_pi + s / x;
}

double VRosenbrock(double x0, double x1)
{
    const double a = x1 - x0 * x0, b = 1.0 - x0;
    return 100.0 * a * a + b * b;
}

double VRosenbrock(const VArray& x)
{
    return VRosenbrock(x.inq(0), x.inq(1));
}

VArray VRosenbrockGradient(double x0, double x1)
{
    VArray g(2, 1);
    // The partial derivatives of the function above; both vanish at its minimum (1, 1), and at (0,
    // 0) they are -2 and 0.
    g.set(0, 2.0 * x0 - 2.0 - 400.0 * x0 * (x1 - x0 * x0));
    g.set(1, 200.0 * (x1 - x0 * x0));
    return g;
}

VArray VRosenbrockGradient(const VArray& x)
{
    return VRosenbrockGradient(x.inq(0), x.inq(1));
}

VArray VSoftmax(const VArray& x)
{
    VArray result(x);
    double* v = result.inq_data_ptr();
    double sum = 0.0;
    for (int i = 0; i < result.inq_count(); ++i) {
        v[i] = std::exp(v[i]);
        sum += v[i];
    }
    // Dividing needs the complete sum, hence a second pass: two zeros become 1 and 1, then 0.5
    // each.
    for (int i = 0; i < result.inq_count(); ++i)
        v[i] /= sum;
    return result;
}

}  // namespace TavikVisionLib
