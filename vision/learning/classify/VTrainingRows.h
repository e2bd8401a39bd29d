#pragma once
// The training data of the gradient-trained classifiers: the samples (the
// columns of a D x N data matrix) copied once into contiguous rows, so that
// every objective evaluation walks memory in order, and the per-dimension
// statistics from which the classifiers scale their inputs.

#include <cstddef>
#include <vector>

namespace TavikVisionLib {

class VArray;

class VTrainingRows {
public:
    // Copies the columns of data as rows; when means and factors are given
    // (D values each), row value j becomes (x_j - mean_j) x factor_j.
    void set(const VArray& data, const std::vector<double>* means = nullptr,
             const std::vector<double>* factors = nullptr);
    void clear();

    int inq_no_rows() const { return no_rows; }
    int inq_length() const { return length; }
    const double* inq_row(int i) const { return rows[size_t(i)]; }

private:
    std::vector<double> values;
    std::vector<const double*> rows;
    int no_rows = 0;
    int length = 0;
};

// Per dimension (row of data) over the columns: the mean and the population
// standard deviation sqrt(sum x^2 / N - mean^2). A dimension whose values are
// all equal gets the deviation 0 exactly, whatever the rounding of the sums.
void VColumnStatistics(const VArray& data, std::vector<double>& means, std::vector<double>& deviations);

}  // namespace TavikVisionLib
