/*
 * Sets up a two-class training set for fitting in stages and supplies small helpers around it.
 * VStagedSet::set must run first: it fills the scaled rows, the labels and the zeroed activations
 * so that index i means the same sample in all three. Scaling factors from VInverseDeviations can
 * be passed to it as they are, and the stream helpers visit vectors in list order, so reading
 * needs the order used for writing.
 */
#include "vision/learning/classify/VStagedSet.h"

#include "vision/core/array/VArray.h"
#include "vision/core/files/VFile.h"

namespace TavikVisionLib {

void VStagedSet::set(const VArray& data, const VArray& label_values, const std::vector<double>& means,
                     const std::vector<double>& factors)
{
    const int n = data.inq_no_cols();
    rows.set(data, &means, &factors);
    labels.resize(size_t(n));
    for (int i = 0; i < n; ++i)
        labels[size_t(i)] = label_values.inq(i) != 0.0 ? 1 : 0;
    // Using assign rather than resize also wipes the activations left by an earlier fit.
    activations.assign(size_t(n), 0.0);
}

void VStagedSet::clear()
{
    rows.clear();
    labels.clear();
    activations.clear();
}

std::vector<double> VInverseDeviations(const std::vector<double>& deviations)
{
    // A factor of 0 turns a constant dimension into 0 for every sample instead of dividing by
    // zero.
    std::vector<double> scales(deviations.size(), 0.0);
    for (size_t j = 0; j < deviations.size(); ++j)
        if (deviations[j] > 0.0)
            scales[j] = 1.0 / deviations[j];
    return scales;
}

bool VEvalSetMatches(const VArray& data, const VArray& eval_data, const VArray& eval_labels)
{
    return eval_data.inq_no_rows() == data.inq_no_rows() && eval_labels.inq_count() >= eval_data.inq_no_cols();
}

VArray VTwoClassResult(double p)
{
    const double values[2] = {1.0 - p, p};
    return VArray(2, 1, values);
}

bool VReadDoubleRuns(VFile& file, std::initializer_list<std::vector<double>*> runs)
{
    for (std::vector<double>* run : runs)
        for (double& v : *run)
            if (!file.read(v))
                return false;
    return true;
}

bool VWriteDoubleRuns(VFile& file, std::initializer_list<const std::vector<double>*> runs)
{
    bool ok = true;
    for (const std::vector<double>* run : runs)
        for (double v : *run)
            ok = ok && file.write(v);
    return ok;
}

}  // namespace TavikVisionLib
