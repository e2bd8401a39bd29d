#pragma once
// Data for the regressors' tests: arrays of normal samples and literal
// columns.
#include "vision/core/array/VArray.h"

#include <initializer_list>
#include <random>
#include <vector>

namespace regress_test_data {

using TavikVisionLib::VArray;

// rows x cols independent normal samples, the same for the same seed.
inline VArray random_array(int rows, int cols, unsigned seed, double mean = 0.0, double deviation = 1.0)
{
    std::mt19937 gen(seed);
    std::normal_distribution<double> normal(mean, deviation);
    VArray a(rows, cols);
    for (int i = 0; i < a.inq_count(); ++i)
        a.set(i, normal(gen));
    return a;
}

inline VArray column(std::initializer_list<double> values) { return VArray(std::vector<double>(values)); }

}  // namespace regress_test_data
