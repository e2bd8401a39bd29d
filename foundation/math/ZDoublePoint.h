#pragma once
// ZDoublePoint: the real 2-D point or vector of the geometry code, with
// lengths, distances to segments and normalising; and the same segment
// geometry on QPointF for the on-canvas displays.

#include <QPointF>

class ZKV;
class ZKVFloat;
class ZString;
struct ZIntPoint;

struct ZDoublePoint {
    double x = 0.0;
    double y = 0.0;

    ZDoublePoint() = default;
    ZDoublePoint(double px, double py) : x(px), y(py) {}
    explicit ZDoublePoint(const ZIntPoint& p);
    // A floating-point key-value value of exactly two elements (x, y); any
    // other kind or count throws ZKVDException.
    explicit ZDoublePoint(const ZKV& kv);

    // A new floating-point value holding x and y (the caller owns it).
    ZKVFloat* to_kv(const ZString& key) const;

    void set_x(double v) { x = v; }
    void set_y(double v) { y = v; }
    // Index 0 is x, any other y.
    double& component(int i) { return i == 0 ? x : y; }
    double component(int i) const { return i == 0 ? x : y; }

    ZDoublePoint& operator+=(const ZDoublePoint& p)
    {
        x += p.x;
        y += p.y;
        return *this;
    }
    ZDoublePoint& operator-=(const ZDoublePoint& p)
    {
        x -= p.x;
        y -= p.y;
        return *this;
    }
    ZDoublePoint& operator*=(double factor)
    {
        x *= factor;
        y *= factor;
        return *this;
    }
    ZDoublePoint operator*(double factor) const { return ZDoublePoint(x * factor, y * factor); }
    ZDoublePoint operator+(const ZDoublePoint& p) const { return ZDoublePoint(x + p.x, y + p.y); }
    ZDoublePoint operator-(const ZDoublePoint& p) const { return ZDoublePoint(x - p.x, y - p.y); }
    ZDoublePoint operator-() const { return ZDoublePoint(-x, -y); }
    bool operator==(const ZDoublePoint& p) const { return x == p.x && y == p.y; }
    bool operator!=(const ZDoublePoint& p) const { return !(*this == p); }

    double dot(const ZDoublePoint& p) const { return x * p.x + y * p.y; }
    double length() const;
    double distance(const ZDoublePoint& p) const;
    // True when the squared distance to p is at most limit.
    bool is_near(const ZDoublePoint& p, double limit) const;
    // ((this - a) . (b - a)) / |b - a|^2, not clamped; 0 when a and b coincide.
    double segment_parameter(const ZDoublePoint& a, const ZDoublePoint& b) const;
    // Distance to the closest point of the segment a-b.
    double segment_distance(const ZDoublePoint& a, const ZDoublePoint& b) const;
    // Throws ZException ("ZMATH", 1) for a zero vector, leaving it unchanged.
    ZDoublePoint normalised() const;
    void normalise();
};

// (x, height - y).
ZDoublePoint flip_point_y(const ZDoublePoint& p, int height);

// The closest point to p on the segment a-b; a when a and b coincide.
QPointF closest_point_on_segment(const QPointF& p, const QPointF& a, const QPointF& b);
double distance_squared(const QPointF& p, const QPointF& q);
double segment_distance_squared(const QPointF& p, const QPointF& a, const QPointF& b);
