#pragma once
// Angle helpers of the segment code, in radians: wrapping into a turn, the
// turn from one vector to another and the smallest difference of two angles.
// Infinite and NaN angles come back as NaN or as given; angles too large to
// lose a turn to rounding lose their whole turns at once.

namespace TavikVisionLib {

class VPoint2D;

// Into [-pi, pi).
double VWrapAngle(double x);
// Into [0, 2 pi).
double VWrapAnglePositive(double x);
// The angle of v less the angle of u, into [0, 2 pi).
double VAngleBetween(const VPoint2D& u, const VPoint2D& v);
// The smaller way round between two angles, in [0, pi].
double VAngleDifference(double a, double b);

}  // namespace TavikVisionLib
