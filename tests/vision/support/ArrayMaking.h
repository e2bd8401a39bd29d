#pragma once
// Small arrays for the VArray tests: random cubes and arrays from listed
// rows (OpenCV views of one layer are in ArrayLayerMat.h).
#include "vision/core/array/VArray.h"

#include <initializer_list>
#include <random>

namespace array_making {

using TavikVisionLib::VArray;

inline VArray random_cube(int rows, int cols, int layers, unsigned seed, double lo = -10.0, double hi = 10.0)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(lo, hi);
    VArray a(rows, cols, layers);
    for (int i = 0; i < a.inq_count(); ++i)
        a.set(i, d(gen));
    return a;
}

// A rows x cols array from values listed row by row.
inline VArray matrix(int rows, int cols, std::initializer_list<double> values)
{
    VArray a(rows, cols);
    int i = 0;
    for (double v : values)
        a.set(i++, v);
    return a;
}

inline VArray row(std::initializer_list<double> values) { return matrix(1, int(values.size()), values); }
inline VArray column(std::initializer_list<double> values) { return matrix(int(values.size()), 1, values); }

// The shapes the comparisons with OpenCV run over.
struct Shape {
    int rows, cols, layers;
};
inline const Shape comparison_shapes[] = {{2, 3, 2}, {1, 7, 1}, {9, 1, 3}, {31, 17, 1}, {64, 48, 3}, {300, 200, 2}};

}  // namespace array_making
