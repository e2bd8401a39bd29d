#pragma once
// ZVector3: three doubles x, y, z, with dot products, lengths, normalising
// and distances to segments.

class ZKV;
class ZKVFloat;
class ZString;

struct ZVector3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    ZVector3() = default;
    ZVector3(double px, double py, double pz) : x(px), y(py), z(pz) {}
    // A floating-point key-value value of exactly 3 elements; anything else
    // throws ZKVDException.
    explicit ZVector3(const ZKV& kv);

    // A new floating-point value of x, y, z under key (the caller owns it).
    ZKVFloat* to_kv(const ZString& key) const;

    // 0 is x, 1 is y, any other z.
    double& component(int i) { return i == 0 ? x : (i == 1 ? y : z); }
    double component(int i) const { return i == 0 ? x : (i == 1 ? y : z); }

    void zero() { x = y = z = 0.0; }
    ZVector3 operator+(const ZVector3& v) const { return ZVector3(x + v.x, y + v.y, z + v.z); }
    ZVector3 operator-(const ZVector3& v) const { return ZVector3(x - v.x, y - v.y, z - v.z); }
    ZVector3 operator*(double s) const { return ZVector3(x * s, y * s, z * s); }
    ZVector3& operator+=(const ZVector3& v)
    {
        x += v.x;
        y += v.y;
        z += v.z;
        return *this;
    }
    ZVector3& operator-=(const ZVector3& v)
    {
        x -= v.x;
        y -= v.y;
        z -= v.z;
        return *this;
    }
    ZVector3& operator*=(double s)
    {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    bool operator==(const ZVector3& v) const { return x == v.x && y == v.y && z == v.z; }
    bool operator!=(const ZVector3& v) const { return !(*this == v); }
    double dot(const ZVector3& v) const { return x * v.x + y * v.y + z * v.z; }

    double inq_length() const;
    double inq_distance(const ZVector3& p) const;
    double inq_distance_squared(const ZVector3& p) const;
    // True when the squared distance to p is below limit.
    bool is_within(const ZVector3& p, double limit) const;
    // ((this - a) . (b - a)) / |b - a|^2, not clamped; 0 for a segment
    // without length.
    double inq_segment_parameter(const ZVector3& a, const ZVector3& b) const;
    ZVector3 inq_closest_on_segment(const ZVector3& a, const ZVector3& b) const;
    double inq_distance_to_segment(const ZVector3& a, const ZVector3& b) const;
    double inq_distance_squared_to_segment(const ZVector3& a, const ZVector3& b) const;
    // Throws ZException ("ZMATH", 1) when the length is exactly 0.
    ZVector3 normalised() const;
    void normalise();
};

inline ZVector3 operator*(double s, const ZVector3& v)
{
    return v * s;
}
