// The standard normal distribution functions.
#include "vision/framework/probability/VNormalDistribution.h"

#include <cmath>

namespace TavikVisionLib {

namespace {

// Serves VNormCdf twice: arguments up to this size are not squared, and results below it are
// returned as 0.
constexpr double machine_epsilon = 2.220446049250313e-16;
constexpr double two_pi = 6.283185307179586476925286766559;

}  // namespace

double VNormPdf(double x)
{
    // The normalising factor 1/sqrt(2 pi) is folded into the exponent as -ln(2 pi)/2.
    return std::exp(-std::log(two_pi) / 2.0 - x * x / 2.0);
}

// Cody, "Rational Chebyshev approximations for the error function" (1969),
// as his ANORM routine arranges it, with the exponent split at multiples of
// 1/1.6 so that exp(-y^2/2) keeps its precision in the tails.
double VNormCdf(double x)
{
    // Each pair of tables is the numerator and denominator of one range of |x|: a and b up to
    // 0.66291, c and d up to sqrt(32), p and q beyond. The last entry of a, c and p is the leading
    // coefficient, so the order of entries matters to the loops below.
    static const double a[5] = {2.2352520354606839287, 161.02823106855587881, 1067.6894854603709582,
                                18154.981253343561249, 0.065682337918207449113};
    static const double b[4] = {47.20258190468824187, 976.09855173777669322, 10260.932208618978205,
                                45507.789335026729956};
    static const double c[9] = {0.39894151208813466764, 8.8831497943883759412, 93.506656132177855979,
                                597.27027639480026226,  2494.5375852903726711, 6848.1904505362823326,
                                11602.651437647350124,  9842.7148383839780218, 1.0765576773720192317e-8};
    static const double d[8] = {22.266688044328115691, 235.38790178262499861, 1519.377599407554805,
                                6485.558298266760755,  18615.571640885098091, 34900.952721145977266,
                                38912.003286093271411, 19685.429676859990727};
    static const double p[6] = {0.21589853405795699,     0.1274011611602473639, 0.022235277870649807,
                                0.001421619193227893466, 2.9112874951168792e-5, 0.02307344176494017303};
    static const double q[5] = {1.28426009614491121, 0.468238212480865118, 0.0659881378689285515,
                                0.00378239633202758244, 7.29751555083966205e-5};
    const double one_over_sqrt_two_pi = 0.39894228040143267794;
    const double threshold = 0.66291;
    const double root32 = 5.656854248;

    const double y = std::fabs(x);
    double result;
    if (y <= threshold) {
        // For a tiny x the square is taken as 0, and the quotient reduces to a[3] / b[3], about
        // 0.39894, the slope of the distribution function at 0.
        const double xsq = y > machine_epsilon ? x * x : 0.0;
        double num = a[4] * xsq;
        // The denominator starts without a table entry because its leading coefficient is 1; both
        // polynomials then advance together by Horner's rule.
        double den = xsq;
        for (int i = 0; i < 3; ++i) {
            num = (num + a[i]) * xsq;
            den = (den + b[i]) * xsq;
        }
        // The signed x is used here, so this range needs no reflection for negative arguments.
        result = 0.5 + x * (num + a[3]) / (den + b[3]);
    } else {
        // Both outer ranges compute a factor that still has to be multiplied by exp(-y^2/2), and t
        // is the argument from which the split point of that exponential is taken.
        double t;
        if (y <= root32) {
            double num = c[8] * y;
            double den = y;
            for (int i = 0; i < 7; ++i) {
                num = (num + c[i]) * y;
                den = (den + d[i]) * y;
            }
            result = (num + c[7]) / (den + d[7]);
            t = y;
        } else {
            // Far out the quotient is a polynomial ratio in 1/x^2 that corrects the leading term
            // 1/(sqrt(2 pi) * y) of the tail.
            const double xsq = 1.0 / (x * x);
            double num = p[5] * xsq;
            double den = xsq;
            for (int i = 0; i < 4; ++i) {
                num = (num + p[i]) * xsq;
                den = (den + q[i]) * xsq;
            }
            result = xsq * (num + p[4]) / (den + q[4]);
            result = (one_over_sqrt_two_pi - result) / y;
            t = x;
        }
        // Since s^2 + del = y^2, the two exponentials multiply to exp(-y^2/2). For x = 2, s =
        // floor(3.2) / 1.6 = 1.875 and del = 0.125 * 3.875 = 0.484375, and s^2 = 3.515625 brings
        // the sum to 4. A negative t gives a negative s, for which the identity holds as well.
        const double s = std::floor(t * 1.6) / 1.6;
        const double del = (y - s) * (y + s);
        result = std::exp(-s * s * 0.5) * std::exp(-del * 0.5) * result;
        // Up to here result is the tail area beyond |x|, which is already the answer for negative
        // x; a positive x takes the complement. For x = 2 the tail of about 0.0228 becomes 0.9772.
        if (x > 0.0)
            result = 1.0 - result;
    }
    return result < machine_epsilon ? 0.0 : result;
}

// Acklam's rational approximation (relative error below 1.15e-9 where each
// formula was fitted).
double VNormInv(double p)
{
    static const double a[6] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                                1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
    static const double b[5] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                                6.680131188771972e+01,  -1.328068155288572e+01};
    static const double c[6] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                                -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
    static const double d[4] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                                3.754408661907416e+00};
    const double low = 0.002425;
    const double high = 1.0 - low;

    // The replaced values equal the break points, so neither tail test below holds and the central
    // formula answers them: p = 0 gives about -2.82. This also keeps log(0) out of the tail
    // formulas.
    if (p <= 0.0)
        p = low;
    else if (p >= 1.0)
        p = high;
    if (p < low) {
        // In the tail the quantile is fitted as a function of sqrt(-2 ln p), which grows slowly as
        // p approaches 0.
        const double q = std::sqrt(-2.0 * std::log(p));
        return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
               ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
    }
    if (p > high) {
        // The upper tail is the lower one mirrored: the same coefficients applied to 1 - p, with
        // the sign reversed.
        const double q = std::sqrt(-2.0 * std::log(1.0 - p));
        return -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
               ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
    }
    // The central formula is q times a ratio in q^2, hence odd around p = 0.5, where it gives
    // exactly 0.
    const double q = p - 0.5;
    const double r = q * q;
    return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
           (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1.0);
}

// Halves [0, 1] until it is at most 0.001 wide, which takes ten steps (1/1024). It relies on
// VNormCdf increasing with its argument. For p = 0.8 the first midpoints are 0.5, 0.75 and 0.875,
// closing in on about 0.84. A p below 0.5 ends at 1/1024 and one above about 0.841 at 1023/1024,
// because the last midpoint is returned rather than 0 or 1.
double VNormCdfInvBisect(double p)
{
    double a = 0.0;
    double b = 1.0;
    double c;
    do {
        c = (a + b) / 2.0;
        if (p < VNormCdf(c))
            b = c;
        else
            a = c;
    } while (b - a > 0.001);
    return c;
}

}  // namespace TavikVisionLib
