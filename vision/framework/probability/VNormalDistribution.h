#pragma once
// The standard normal distribution: density, distribution function (Cody's
// rational Chebyshev approximation), quantile (Acklam's approximation) and a
// coarse quantile by bisection on [0, 1].

namespace TavikVisionLib {

// exp(-ln(2 pi)/2 - x^2/2).
double VNormPdf(double x);
// Phi(x); values below 2.220446049250313e-16 are returned as 0.
double VNormCdf(double x);
// Approximately Phi^-1(p). The tail formulas take over below 0.002425 and
// above 0.997575; p <= 0 and p >= 1 are answered as those break points.
double VNormInv(double p);
// c in [0, 1] with Phi(c) = p, to within 0.001; p outside Phi([0, 1]) ends
// at an end of the interval.
double VNormCdfInvBisect(double p);

}  // namespace TavikVisionLib
