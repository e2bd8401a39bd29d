// Integer point: pixel positions, band origins and rectangle corners.
#pragma once

#include <cmath>

class QPointF;
class ZKV;
class ZKVInteger;
class ZString;

struct ZIntPoint
{
    int x = 0;
    int y = 0;

    ZIntPoint() = default;
    ZIntPoint(int px, int py) : x(px), y(py) {}
    // Each coordinate rounded to the nearest integer, ties to even.
    explicit ZIntPoint(const QPointF& p);
    // From an integer key-value value of exactly two elements (x, y); any other
    // kind or count throws ZKVDException.
    explicit ZIntPoint(const ZKV& kv);

    bool operator==(const ZIntPoint& p) const { return x == p.x && y == p.y; }
    bool operator!=(const ZIntPoint& p) const { return !(*this == p); }
    ZIntPoint operator+(const ZIntPoint& p) const { return ZIntPoint(x + p.x, y + p.y); }
    ZIntPoint operator-(const ZIntPoint& p) const { return ZIntPoint(x - p.x, y - p.y); }
    ZIntPoint operator*(int k) const { return ZIntPoint(k * x, k * y); }
    ZIntPoint& operator+=(const ZIntPoint& p)
    {
        x += p.x;
        y += p.y;
        return *this;
    }
    ZIntPoint& operator-=(const ZIntPoint& p)
    {
        x -= p.x;
        y -= p.y;
        return *this;
    }

    void set(int px, int py)
    {
        x = px;
        y = py;
    }
    void clear() { x = y = 0; }
    // The point in 1/64 units (coordinates shifted left by 6 bits).
    ZIntPoint to_fixed6() const { return ZIntPoint(x << 6, y << 6); }

    // The squares are 32-bit products: valid for coordinates up to 46,340.
    double inq_length() const;

    // A new integer key-value value holding x and y; the caller owns it.
    ZKVInteger* to_kv(const ZString& key) const;

    // Integer points of a real point (any type with double members x and y):
    // floor, halves-down rounding (ceil(v - 0.5)) and ceiling of each coordinate.
    template <class P>
    static ZIntPoint floor_of(const P& p)
    {
        return ZIntPoint(static_cast<int>(std::floor(p.x)), static_cast<int>(std::floor(p.y)));
    }
    template <class P>
    static ZIntPoint round_of(const P& p)
    {
        return ZIntPoint(static_cast<int>(std::ceil(p.x - 0.5)), static_cast<int>(std::ceil(p.y - 0.5)));
    }
    template <class P>
    static ZIntPoint ceil_of(const P& p)
    {
        return ZIntPoint(static_cast<int>(std::ceil(p.x)), static_cast<int>(std::ceil(p.y)));
    }
};
