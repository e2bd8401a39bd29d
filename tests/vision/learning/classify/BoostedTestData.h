#pragma once
// Two Gaussian blobs in a few dimensions for the boosted classifiers' tests,
// and the helpers that read their side files back.
#include "vision/core/array/VArray.h"

#include <random>

namespace boosted_test_data {

using TavikVisionLib::VArray;

// Class 1 centred at +separation / 2 along every dimension, class 0 at
// -separation / 2, unit spread; alternating labels. One extra dimension is
// constant when asked.
inline void two_blobs(int n, int dimensions, double separation, unsigned seed, VArray& data, VArray& labels,
                      bool constant_dimension = false)
{
    std::mt19937 generator(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    const int rows = dimensions + (constant_dimension ? 1 : 0);
    data.zeros(rows, n);
    labels.zeros(1, n);
    for (int i = 0; i < n; ++i) {
        const int y = i % 2;
        labels.set(i, y);
        for (int j = 0; j < dimensions; ++j)
            data.set(j, i, normal(generator) + (y != 0 ? 0.5 : -0.5) * separation);
        if (constant_dimension)
            data.set(dimensions, i, 0.7);
    }
}

template <typename Classifier>
double percent_correct(Classifier& classifier, const VArray& data, const VArray& labels)
{
    int correct = 0;
    for (int i = 0; i < data.inq_no_cols(); ++i) {
        const double p = classifier.classify_one(data.inq_col(i)).inq(1);
        if ((p > 0.5) == (labels.inq(i) != 0.0))
            ++correct;
    }
    return 100.0 * correct / data.inq_no_cols();
}

}  // namespace boosted_test_data
