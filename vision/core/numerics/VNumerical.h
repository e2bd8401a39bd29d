#pragma once
// Numerical odds and ends of the vision library: the rotation between two
// directions, the ascending comparison of doubles for sorting, hexadecimal
// text, sleeping and the console prompt.

class ZMatrix;
struct ZVector3;

namespace TavikVisionLib {

class VString;

// The 3 x 3 rotation turning the direction of from into that of to (both
// normalised first; a zero vector throws the "ZMATH" ZException).
ZMatrix VRotationFromTo(ZVector3 from, ZVector3 to);
// The same for unit vectors; R receives nine values in row order.
void VRotationFromToUnit(const double f[3], const double t[3], double R[9]);

// 1 when *a > *b, 0 when equal, -1 otherwise (also for a NaN).
int VCompareDouble(const double* a, const double* b);
// The text as a hexadecimal unsigned number; 0 when it is none.
unsigned int VHexToUInt(const VString& s);
void VSleep(int milliseconds);
// Prompts on the standard output and reads one character (EOF at the end of
// the input).
int VWaitForReturn();

}  // namespace TavikVisionLib
