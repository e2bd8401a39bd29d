#pragma once
// Real roots of polynomials of degree one to four in closed form, the
// coefficients given from the highest power down: the quadratic formula,
// Cardano's cubic (the trigonometric form for three real roots) and
// Ferrari's quartic through its resolvent cubic.
//
// A value counts as zero when it lies strictly between -1e-9 and 1e-9. Roots
// come unsorted and a double root once, in the order each method finds them:
// the quadratic gives sqrt(D) - p before -sqrt(D) - p; a cubic with three
// real roots gives the largest, the smallest, then the middle one; the
// quartic gives the roots of its first quadratic factor, then the second's,
// each polished by Newton steps on the quartic, then any real root the
// closed form missed (found among the companion matrix's eigenvalues).
// The cubic and the quartic need a non-zero leading coefficient (else the
// roots are not finite).
#include <vector>

namespace TavikVisionLib {

// a x + b = 0; 0 when a counts as zero.
double VSolveLinear(double a, double b);
std::vector<double> VSolveQuadratic(double a, double b, double c);
std::vector<double> VSolveCubic(double a, double b, double c, double d);
std::vector<double> VSolveQuartic(double a, double b, double c, double d, double e);

}  // namespace TavikVisionLib
