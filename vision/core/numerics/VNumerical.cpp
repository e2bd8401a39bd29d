// Rotation between directions, comparison, hexadecimal text, sleep, prompt.
#include "vision/core/numerics/VNumerical.h"

#include "vision/core/text/VString.h"

#include "foundation/math/ZMatrix.h"
#include "foundation/math/ZVector3.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace TavikVisionLib {

ZMatrix VRotationFromTo(ZVector3 from, ZVector3 to)
{
    // The vectors are passed by value, so normalising leaves the caller's unchanged.
    from.normalise();
    to.normalise();
    const double f[3] = {from.x, from.y, from.z};
    const double t[3] = {to.x, to.y, to.z};
    double r[9];
    VRotationFromToUnit(f, t, r);
    return ZMatrix(3, 3, r);
}

void VRotationFromToUnit(const double f[3], const double t[3], double R[9])
{
    const double e = f[0] * t[0] + f[1] * t[1] + f[2] * t[2];
    // Near e = 1 or -1 the cross product vanishes and the division for h breaks down.
    if (std::fabs(e) <= 0.999999) {
        const double vx = f[1] * t[2] - f[2] * t[1];
        const double vy = f[2] * t[0] - f[0] * t[2];
        const double vz = f[0] * t[1] - f[1] * t[0];
        // For unit vectors this equals 1 / (1 + e). Turning x into y gives e = 0, v = (0, 0, 1)
        // and h = 1, hence the rows 0 -1 0, 1 0 0 and 0 0 1.
        const double h = (1.0 - e) / (vx * vx + vy * vy + vz * vz);
        R[0] = e + h * vx * vx;
        R[1] = h * vx * vy - vz;
        R[2] = h * vx * vz + vy;
        R[3] = h * vx * vy + vz;
        R[4] = e + h * vy * vy;
        R[5] = h * vy * vz - vx;
        R[6] = h * vx * vz - vy;
        R[7] = h * vy * vz + vx;
        R[8] = e + h * vz * vz;
        return;
    }
    // Nearly parallel or opposite: two reflections through the coordinate
    // axis on which f has its smallest component.
    double p[3] = {0.0, 0.0, 0.0};
    // The smallest component keeps p well away from f and t, so neither u nor v comes near zero
    // length.
    const double ax = std::fabs(f[0]), ay = std::fabs(f[1]), az = std::fabs(f[2]);
    if (ax < ay)
        p[ax < az ? 0 : 2] = 1.0;
    else
        p[ay < az ? 1 : 2] = 1.0;
    double u[3], v[3];
    for (int i = 0; i < 3; ++i) {
        u[i] = p[i] - f[i];
        v[i] = p[i] - t[i];
    }
    const double c1 = 2.0 / (u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    const double c2 = 2.0 / (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // The first reflection takes f to p, the second p to t; c3 belongs to the cross term of their
    // product.
    const double c3 = c1 * c2 * (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            R[3 * i + j] = -c1 * u[i] * u[j] - c2 * v[i] * v[j] + c3 * v[i] * u[j] + (i == j ? 1.0 : 0.0);
}

int VCompareDouble(const double* a, const double* b)
{
    if (*a > *b)
        return 1;
    if (*a == *b)
        return 0;
    return -1;
}

unsigned int VHexToUInt(const VString& s)
{
    bool ok = false;
    // A number too large for 32 bits also fails and gives 0.
    const unsigned int value = s.to_q_string().toUInt(&ok, 16);
    return ok ? value : 0u;
}

void VSleep(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int VWaitForReturn()
{
    std::fputs("Press return to continue...\n", stdout);
    // Without the flush, a buffered prompt could stay unseen while getchar waits.
    std::fflush(stdout);
    return std::getchar();
}

}  // namespace TavikVisionLib
