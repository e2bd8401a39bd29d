#pragma once
// Small scalar helpers of the vision library: selection, bounds, rounding,
// gamma functions and the like. VMax and VMin of two doubles return the
// second argument on a tie or when a NaN is involved. The rounding helpers
// need arguments within the int range.

namespace TavikVisionLib {

class VArray;

int VArgMax(double a, double b);  // a tie gives 1
int VArgMax(double a, double b, double c);
int VArgMax(double a, double b, double c, double d);
int VArgMin(double a, double b);  // a tie gives 1
int VArgMin(double a, double b, double c);
int VArgMin(double a, double b, double c, double d);

inline int VMax(int a, int b) { return a > b ? a : b; }
inline int VMin(int a, int b) { return a < b ? a : b; }
inline unsigned int VMax(unsigned int a, unsigned int b) { return a > b ? a : b; }
inline unsigned int VMin(unsigned int a, unsigned int b) { return a < b ? a : b; }
inline double VMax(double a, double b) { return a > b ? a : b; }
inline double VMin(double a, double b) { return a < b ? a : b; }
double VMax(double a, double b, double c);
double VMin(double a, double b, double c);
double VMax(double a, double b, double c, double d);
double VMin(double a, double b, double c, double d);

inline double VClamp(double x, double lo, double hi) { return x > hi ? hi : (x < lo ? lo : x); }
inline int VClamp(int x, int lo, int hi) { return x > hi ? hi : (x < lo ? lo : x); }
int VClampToByte(double x);
inline bool VIsBetween(double x, double lo, double hi) { return lo < x && x < hi; }
bool VIsClose(double a, double b, double tolerance);
bool VIsFinite(double x);
inline bool VIsNotFinite(double x) { return !VIsFinite(x); }
bool VIsInteger(double x);

int VRound(double x);  // halves away from zero
int VRoundEven(double x);
int VRoundOdd(double x);
int VFloor(double x);
int VCeil(double x);

inline double VSign(double x) { return x >= 0.0 ? 1.0 : -1.0; }
inline double VPositivePart(double x) { return x > 0.0 ? x : 0.0; }
inline double VStep(double x) { return x >= 0.0 ? 1.0 : 0.0; }
double VSigmoid(double x);
double VLogit(double x);
double VLog2(double x);
double VLogBase(double x, double base);
// Floored modulo: the result takes the sign of b.
double VMod(double a, double b);
// Reported and 0 for x <= 0; +infinity above 171.624.
double VGamma(double x);
// log |gamma(x)|; reported and 0 for x <= 0.
double VLogGamma(double x);
double VRosenbrock(double x0, double x1);
double VRosenbrock(const VArray& x);
VArray VRosenbrockGradient(double x0, double x1);
VArray VRosenbrockGradient(const VArray& x);
// exp of every element over the sum of them all (no shift by the maximum).
VArray VSoftmax(const VArray& x);

}  // namespace TavikVisionLib
