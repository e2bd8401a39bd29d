#pragma once
// What is shared by the classifiers that are fitted one stage at a time
// (the boosted ridge and basis-function classifiers): a labelled set held as
// standardised rows with the activations of the finished stages, the input
// scaling, the evaluation-set check, the two-class result and the reading
// and writing of the model's runs of doubles in their side files.

#include "vision/learning/classify/VTrainingRows.h"

#include <initializer_list>
#include <vector>

namespace TavikVisionLib {

class VArray;
class VFile;

class VStagedSet {
public:
    // The columns of data as rows, value j becoming (x_j - means_j) x
    // factors_j; the first N label values as 0 or 1; activations 0.
    void set(const VArray& data, const VArray& label_values, const std::vector<double>& means,
             const std::vector<double>& factors);
    void clear();

    VTrainingRows rows;
    std::vector<unsigned char> labels;
    std::vector<double> activations;
};

// 1 / the deviation of each dimension, 0 for a constant one.
std::vector<double> VInverseDeviations(const std::vector<double>& deviations);

// Whether an evaluation set has the training data's dimensions and a label
// for each of its samples.
bool VEvalSetMatches(const VArray& data, const VArray& eval_data, const VArray& eval_labels);

// projection[0] + sum_j z_j projection[j + 1] over d dimensions.
inline double VProjectRow(const double* projection, const double* z, unsigned d)
{
    double u = projection[0];
    for (unsigned j = 0; j < d; ++j)
        u += z[j] * projection[j + 1];
    return u;
}

// The two-class result [1 - p, p].
VArray VTwoClassResult(double p);

// The values of each vector in turn, as little-endian doubles. Reading fills
// the vectors at their present sizes and stops at the first failed read.
bool VReadDoubleRuns(VFile& file, std::initializer_list<std::vector<double>*> runs);
bool VWriteDoubleRuns(VFile& file, std::initializer_list<const std::vector<double>*> runs);

}  // namespace TavikVisionLib
