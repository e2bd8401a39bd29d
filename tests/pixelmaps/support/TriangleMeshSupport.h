#pragma once
// Meshes for the triangle-rendering tests: point arrays in 1/256 pixel and
// the quad of two triangles (0, 1, 2) and (2, 3, 0) that the resampling and
// crop-and-rotate callers use.

#include "foundation/math/ZIntArray.h"

#include <initializer_list>
#include <vector>

namespace triangle_test {

inline ZIntArray ints(std::initializer_list<int> values)
{
    const std::vector<int> v(values);
    return ZIntArray(static_cast<int>(v.size()), v.data());
}

// x, y pairs in whole pixels, as 1/256 pixel.
inline ZIntArray pixel_points(std::initializer_list<double> coordinates)
{
    std::vector<int> v;
    for (double c : coordinates)
        v.push_back(static_cast<int>(c * 256.0 + (c < 0 ? -0.5 : 0.5)));
    return ZIntArray(static_cast<int>(v.size()), v.data());
}

struct Mesh {
    ZIntArray source;
    ZIntArray destination;
    ZIntArray triangles;
};

// Corners (x0, y0), (x1, y0), (x1, y1), (x0, y1) of a source and a
// destination rectangle, in pixels.
inline Mesh quad(double sx0, double sy0, double sx1, double sy1, double dx0, double dy0, double dx1, double dy1)
{
    Mesh m;
    m.source = pixel_points({sx0, sy0, sx1, sy0, sx1, sy1, sx0, sy1});
    m.destination = pixel_points({dx0, dy0, dx1, dy0, dx1, dy1, dx0, dy1});
    m.triangles = ints({0, 1, 2, 2, 3, 0});
    return m;
}

// The whole of a w x h source onto the whole of a W x H destination.
inline Mesh full_quad(int w, int h, int dw, int dh)
{
    return quad(0, 0, w, h, 0, 0, dw, dh);
}

} // namespace triangle_test
