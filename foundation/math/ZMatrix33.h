#pragma once
// ZMatrix33: 3 x 3 matrix of doubles for planar transforms in homogeneous
// coordinates. A point (x, y) stands for the column (x, y, 1); affine maps
// have the third row (0, 0, 1).

#include "foundation/math/ZDoublePoint.h"
#include "foundation/math/ZMatrixInit.h"
#include "foundation/math/ZVector3.h"

class ZMatrix33 {
public:
    // Elements unset (they come zeroed).
    ZMatrix33() = default;
    // Each constructor takes a kind first. Kinds the form does not list are
    // reported as program errors and give the identity.
    // Kind 0: identity; kind 1: all zero.
    explicit ZMatrix33(int kind);
    // Kind 0: rotation by v radians; kind 1: uniform scale by v.
    ZMatrix33(int kind, double v);
    // Kind 0: rotation by v about c; kind 1: scale by v about c.
    ZMatrix33(int kind, double v, const ZDoublePoint& c);
    // Kind 0: translation by p; kind 1: scale by (p.x, p.y).
    ZMatrix33(int kind, const ZDoublePoint& p);
    // Kind 0: scale by (s.x, s.y) about c.
    ZMatrix33(int kind, const ZDoublePoint& s, const ZDoublePoint& c);
    // Kind 0: similarity of translation t, angle a and factor s.
    ZMatrix33(int kind, const ZDoublePoint& t, double a, double s);

    void set_identity();
    void set_zero();
    void set_rotation(double angle);
    void set_rotation(double angle, const ZDoublePoint& centre);
    void set_scale(double factor);
    void set_scale(double factor, const ZDoublePoint& centre);
    void set_scale(const ZDoublePoint& factors);
    void set_scale(const ZDoublePoint& factors, const ZDoublePoint& centre);
    void set_translation(const ZDoublePoint& p);
    void set_similarity(const ZDoublePoint& t, double angle, double factor);

    double inq_element(int r, int c) const { return m[r][c]; }
    void set_element(int r, int c, double v) { m[r][c] = v; }
    ZVector3 inq_row(int i) const;
    ZVector3 inq_column(int i) const;
    void set_row(int i, const ZVector3& v);
    void set_column(int i, const ZVector3& v);

    bool operator==(const ZMatrix33& b) const;
    bool operator!=(const ZMatrix33& b) const { return !(*this == b); }

    ZMatrix33 transpose() const;
    void transpose_in_place();
    ZMatrix33 operator*(const ZMatrix33& b) const;
    ZMatrix33& operator*=(const ZMatrix33& b);
    ZVector3 operator*(const ZVector3& v) const;
    // (m00 x + m01 y + m02, m10 x + m11 y + m12); the third row is not used.
    ZDoublePoint apply_to_point(const ZDoublePoint& p) const;
    // (m00 x + m01 y, m10 x + m11 y).
    ZDoublePoint apply_to_vector(const ZDoublePoint& p) const;
    // Throw ZException ("ZMATH", 2) when the determinant is exactly 0.
    ZMatrix33 inverse() const;
    void invert();
    double inq_determinant() const;
    // sqrt(max(0, m00 m11 - m01 m10)).
    double inq_scale() const;
    bool is_axis_aligned() const { return m[0][1] == 0.0 && m[1][0] == 0.0; }
    // Translation, angle and scale of a similarity; true when the matrix is
    // one.
    bool decompose(ZDoublePoint& translation, double& angle, double& scale) const;

private:
    double m[3][3] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
};

// The similarity that maps the segment (p0, p1) onto (q0, q1); the
// translation by q0 - p0 when either has no length.
ZMatrix33 segment_transform(const ZDoublePoint& p0, const ZDoublePoint& p1, const ZDoublePoint& q0,
                            const ZDoublePoint& q1);
