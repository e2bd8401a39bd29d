/*
 * Turns a matrix with one sample per column into contiguous rows, one per sample, and computes the
 * mean and deviation of each dimension. The two parts meet in the caller: VColumnStatistics gives
 * the means, and factors derived from its deviations can go into VTrainingRows::set, which applies
 * them while copying.
 */
#include "vision/learning/classify/VTrainingRows.h"

#include "vision/core/array/VArray.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

void VTrainingRows::set(const VArray& data, const std::vector<double>* means, const std::vector<double>* factors)
{
    no_rows = data.inq_no_cols();
    length = data.inq_no_rows();
    values.resize(size_t(no_rows) * size_t(length));
    rows.resize(size_t(no_rows));
    // The row pointers point into values, so they can be set only after its resize, which may move
    // the buffer.
    for (int i = 0; i < no_rows; ++i)
        rows[size_t(i)] = values.data() + size_t(i) * size_t(length);
    // Read the matrix row by row (contiguous) and scatter into the samples.
    for (int j = 0; j < length; ++j) {
        const double* source = data.inq_data_ptr(j, 0);
        // The defaults 0 and 1 let a caller pass means or factors alone.
        const double m = means != nullptr ? (*means)[size_t(j)] : 0.0;
        const double f = factors != nullptr ? (*factors)[size_t(j)] : 1.0;
        // With length 3, dimension j = 1 of sample i = 2 lands at 1 + 2 x 3 = 7.
        double* target = values.data() + j;
        if (means == nullptr && factors == nullptr) {
            for (int i = 0; i < no_rows; ++i)
                target[size_t(i) * size_t(length)] = source[i];
        } else {
            for (int i = 0; i < no_rows; ++i)
                target[size_t(i) * size_t(length)] = (source[i] - m) * f;
        }
    }
}

void VTrainingRows::clear()
{
    values.clear();
    rows.clear();
    no_rows = 0;
    length = 0;
}

void VColumnStatistics(const VArray& data, std::vector<double>& means, std::vector<double>& deviations)
{
    const int d = data.inq_no_rows();
    const int n = data.inq_no_cols();
    means.assign(size_t(d), 0.0);
    deviations.assign(size_t(d), 0.0);
    // Without samples the statistics stay 0; x[0] below would not exist.
    if (n == 0)
        return;
    for (int j = 0; j < d; ++j) {
        const double* x = data.inq_data_ptr(j, 0);
        double s = 0.0, q = 0.0;
        double lowest = x[0], highest = x[0];
        for (int i = 0; i < n; ++i) {
            s += x[i];
            q += x[i] * x[i];
            lowest = std::min(lowest, x[i]);
            highest = std::max(highest, x[i]);
        }
        const double mean = s / n;
        means[size_t(j)] = mean;
        const double variance = q / n - mean * mean;
        // Rounding can push the variance of nearly equal values below 0, where the root would be
        // NaN. For the values 1 and 3 it is 5 - 4 = 1.
        if (highest > lowest && variance > 0.0)
            deviations[size_t(j)] = std::sqrt(variance);
    }
}

}  // namespace TavikVisionLib
