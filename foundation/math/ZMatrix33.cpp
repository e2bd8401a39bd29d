// ZMatrix33: planar transforms in homogeneous coordinates.
#include "foundation/math/ZMatrix33.h"

#include "foundation/math/ZMath.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/text/ZWideString.h"

#include <algorithm>
#include <cmath>

namespace {

// Shared by the constructors for a kind they do not know. Each of them then sets the identity, so
// that once the report returns the matrix is usable and leaves points where they are.
void report_invalid_kind()
{
    Z_PROGRAM_ERROR(ZWideString("Invalid constructor value for ZMatrix33."));
}

} // namespace

ZMatrix33::ZMatrix33(int kind)
{
    if (kind == ZMatrixIdentity)
        set_identity();
    else if (kind == ZMatrixZero)
        set_zero();
    else {
        report_invalid_kind();
        set_identity();
    }
}

// The meaning of kind belongs to the overload: 0 with a number is a rotation by v in radians,
// while 0 with a point is a translation. Changing the type of the second argument therefore
// changes the transform.
ZMatrix33::ZMatrix33(int kind, double v)
{
    if (kind == 0)
        set_rotation(v);
    else if (kind == 1)
        set_scale(v);
    else {
        report_invalid_kind();
        set_identity();
    }
}

ZMatrix33::ZMatrix33(int kind, double v, const ZDoublePoint& c)
{
    if (kind == 0)
        set_rotation(v, c);
    else if (kind == 1)
        set_scale(v, c);
    else {
        report_invalid_kind();
        set_identity();
    }
}

ZMatrix33::ZMatrix33(int kind, const ZDoublePoint& p)
{
    if (kind == 0)
        set_translation(p);
    else if (kind == 1)
        set_scale(p);
    else {
        report_invalid_kind();
        set_identity();
    }
}

ZMatrix33::ZMatrix33(int kind, const ZDoublePoint& s, const ZDoublePoint& c)
{
    if (kind == 0)
        set_scale(s, c);
    else {
        report_invalid_kind();
        set_identity();
    }
}

ZMatrix33::ZMatrix33(int kind, const ZDoublePoint& t, double a, double s)
{
    if (kind == 0)
        set_similarity(t, a, s);
    else {
        report_invalid_kind();
        set_identity();
    }
}

void ZMatrix33::set_identity()
{
    set_zero();
    m[0][0] = m[1][1] = m[2][2] = 1.0;
}

void ZMatrix33::set_zero()
{
    for (auto& row : m)
        std::fill(row, row + 3, 0.0);
}

void ZMatrix33::set_rotation(double angle)
{
    set_zero();
    double c = std::cos(angle);
    double s = std::sin(angle);
    m[0][0] = c;
    m[0][1] = -s;
    m[1][0] = s;
    m[1][1] = c;
    m[2][2] = 1.0;
}

// Rotation that leaves centre fixed: the last column is centre minus the rotated centre. For a
// quarter turn about (1, 0), c is 0 and s is 1, which gives the translation (1, -1); (1, 0) turns
// to (0, 1) and is moved back to (1, 0).
void ZMatrix33::set_rotation(double angle, const ZDoublePoint& centre)
{
    // Must come first, since it clears the whole matrix, last column included.
    set_rotation(angle);
    double c = std::cos(angle);
    double s = std::sin(angle);
    m[0][2] = (1.0 - c) * centre.x + s * centre.y;
    m[1][2] = (1.0 - c) * centre.y - s * centre.x;
}

void ZMatrix33::set_scale(double factor)
{
    set_zero();
    m[0][0] = m[1][1] = factor;
    m[2][2] = 1.0;
}

void ZMatrix33::set_scale(double factor, const ZDoublePoint& centre)
{
    set_scale(factor);
    // Keeps centre fixed: with factor 2 and centre.x 3 the offset is -3, and 3 maps to 6 - 3 = 3.
    m[0][2] = (1.0 - factor) * centre.x;
    m[1][2] = (1.0 - factor) * centre.y;
}

void ZMatrix33::set_scale(const ZDoublePoint& factors)
{
    set_zero();
    m[0][0] = factors.x;
    m[1][1] = factors.y;
    m[2][2] = 1.0;
}

void ZMatrix33::set_scale(const ZDoublePoint& factors, const ZDoublePoint& centre)
{
    set_scale(factors);
    m[0][2] = (1.0 - factors.x) * centre.x;
    m[1][2] = (1.0 - factors.y) * centre.y;
}

void ZMatrix33::set_translation(const ZDoublePoint& p)
{
    set_identity();
    m[0][2] = p.x;
    m[1][2] = p.y;
}

// Rotates and scales about the origin, then adds t; t itself is neither turned nor scaled.
void ZMatrix33::set_similarity(const ZDoublePoint& t, double angle, double factor)
{
    set_zero();
    double c = factor * std::cos(angle);
    double s = factor * std::sin(angle);
    m[0][0] = m[1][1] = c;
    m[0][1] = -s;
    m[1][0] = s;
    m[0][2] = t.x;
    m[1][2] = t.y;
    m[2][2] = 1.0;
}

// The row and column accessors do not check i, which must be 0 to 2.
ZVector3 ZMatrix33::inq_row(int i) const
{
    return ZVector3(m[i][0], m[i][1], m[i][2]);
}

ZVector3 ZMatrix33::inq_column(int i) const
{
    return ZVector3(m[0][i], m[1][i], m[2][i]);
}

void ZMatrix33::set_row(int i, const ZVector3& v)
{
    m[i][0] = v.x;
    m[i][1] = v.y;
    m[i][2] = v.z;
}

void ZMatrix33::set_column(int i, const ZVector3& v)
{
    m[0][i] = v.x;
    m[1][i] = v.y;
    m[2][i] = v.z;
}

// Exact comparison without tolerance, so results that differ by rounding are unequal, and a matrix
// holding a NaN is unequal even to itself.
bool ZMatrix33::operator==(const ZMatrix33& b) const
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (m[r][c] != b.m[r][c])
                return false;
    return true;
}

ZMatrix33 ZMatrix33::transpose() const
{
    ZMatrix33 t;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            t.m[c][r] = m[r][c];
    return t;
}

void ZMatrix33::transpose_in_place()
{
    *this = transpose();
}

// Applied to a column vector, the product performs b first and this matrix second. It is built in
// a separate matrix, so b may be this matrix.
ZMatrix33 ZMatrix33::operator*(const ZMatrix33& b) const
{
    ZMatrix33 p;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            p.m[r][c] = m[r][0] * b.m[0][c] + m[r][1] * b.m[1][c] + m[r][2] * b.m[2][c];
    return p;
}

ZMatrix33& ZMatrix33::operator*=(const ZMatrix33& b)
{
    *this = *this * b;
    return *this;
}

ZVector3 ZMatrix33::operator*(const ZVector3& v) const
{
    return ZVector3(m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z,
                    m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
                    m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z);
}

// Takes the third coordinate as 1 and neither reads the last row nor divides by a third component,
// so it suits matrices whose last row is 0, 0, 1.
ZDoublePoint ZMatrix33::apply_to_point(const ZDoublePoint& p) const
{
    return ZDoublePoint(m[0][0] * p.x + m[0][1] * p.y + m[0][2], m[1][0] * p.x + m[1][1] * p.y + m[1][2]);
}

// For directions and differences of points: the translation column is left out.
ZDoublePoint ZMatrix33::apply_to_vector(const ZDoublePoint& p) const
{
    return ZDoublePoint(m[0][0] * p.x + m[0][1] * p.y, m[1][0] * p.x + m[1][1] * p.y);
}

// Expansion down the first column.
double ZMatrix33::inq_determinant() const
{
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[1][0] * (m[0][1] * m[2][2] - m[0][2] * m[2][1])
           + m[2][0] * (m[0][1] * m[1][2] - m[0][2] * m[1][1]);
}

// The transposed cofactors divided by the determinant. Only a determinant of exactly 0 is
// rejected; a tiny one passes and gives very large entries.
ZMatrix33 ZMatrix33::inverse() const
{
    double det = inq_determinant();
    if (det == 0.0)
        throw_zmath_exception(ZMathSingular);
    double f = 1.0 / det;
    ZMatrix33 r;
    r.m[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * f;
    r.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * f;
    r.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * f;
    r.m[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * f;
    r.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * f;
    r.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * f;
    r.m[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * f;
    r.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * f;
    r.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * f;
    return r;
}

void ZMatrix33::invert()
{
    *this = inverse();
}

// Square root of the upper-left 2 x 2 determinant, the factor by which areas grow. Factors 2 and 8
// give sqrt(16) = 4; a mirroring matrix has a negative determinant and gives 0.
double ZMatrix33::inq_scale() const
{
    return std::sqrt(std::max(0.0, m[0][0] * m[1][1] - m[0][1] * m[1][0]));
}

// Reverses set_similarity. The outputs are written even when the result is false.
bool ZMatrix33::decompose(ZDoublePoint& translation, double& angle, double& scale) const
{
    translation = ZDoublePoint(m[0][2], m[1][2]);
    scale = inq_scale();
    // Below this scale the division for the cosine would be meaningless, so the angle is set to 0.
    if (scale < 1e-10) {
        angle = 0.0;
    } else {
        // Rounding can push the quotient just past 1, where acos would return NaN.
        double c = std::clamp(m[0][0] / scale, -1.0, 1.0);
        angle = std::acos(c);
        // acos yields only 0 to pi, so the sign comes from m[0][1], which holds -sin times the
        // scale. A turn of -90 degrees with scale 2 has 2 there, and the 90 degrees from acos
        // become -90.
        if (m[0][1] > 0.0)
            angle = -angle;
    }
    // The last row must match exactly; the first two columns need only be perpendicular to within
    // an absolute 1e-10.
    return m[2][0] == 0.0 && m[2][1] == 0.0 && m[2][2] == 1.0
           && std::fabs(m[0][0] * m[0][1] + m[1][0] * m[1][1]) <= 1e-10;
}

// The similarity that takes p0 to q0 and p1 to q1: move p0 to the origin, turn and scale, then
// move the origin to q0.
ZMatrix33 segment_transform(const ZDoublePoint& p0, const ZDoublePoint& p1, const ZDoublePoint& q0,
                            const ZDoublePoint& q1)
{
    ZMatrix33 result(0, -p0);
    ZDoublePoint d1 = p1 - p0;
    ZDoublePoint d2 = q1 - q0;
    double l1 = d1.length();
    double l2 = d2.length();
    // If either segment has no length there is no direction to match, and the result is the plain
    // translation from p0 to q0.
    if (l1 > 0.0 && l2 > 0.0) {
        // k equals 1 / l1^2, so c and s are the cosine and sine of the turn already multiplied by
        // l2 / l1. For d1 = (2, 0) and d2 = (0, 4), k is 0.25, c is 0 and s is 2, which takes (2,
        // 0) to (0, 4).
        double k = 1.0 / (l2 * l1) * (l2 / l1);
        double c = d2.dot(d1) * k;
        double s = (d2.y * d1.x - d2.x * d1.y) * k;
        ZMatrix33 rotation(ZMatrixIdentity);
        rotation.set_element(0, 0, c);
        rotation.set_element(0, 1, -s);
        rotation.set_element(1, 0, s);
        rotation.set_element(1, 1, c);
        result = rotation * result;
    }
    return ZMatrix33(0, q0) * result;
}
