#pragma once
// VStandardisation: the per-dimension means and standard deviations with
// which the classifiers built on OpenCV's learners scale their inputs, and
// the side file that keeps them.
//
// A value x of dimension r becomes (x - mean_r) / std_r; a dimension whose
// training values are all equal (std 0) is only centred, so its standardised
// values stay finite.
//
// Side file (little-endian, no header): no_dimensions as a 32-bit unsigned,
// then the means and the deviations as array records (D x 1 each).

#include "vision/core/array/VArray.h"

#include <opencv2/core.hpp>

namespace TavikVisionLib {

class VString;

class VStandardisation {
public:
    // The statistics of the rows of data (one sample per column).
    void fit(const VArray& data);
    int inq_no_dimensions() const { return means.inq_count(); }
    const VArray& inq_means() const { return means; }
    const VArray& inq_stds() const { return stds; }

    // The standardised samples in single precision: one per row (N x D) or,
    // with one_per_row false, one per column (D x N).
    cv::Mat to_samples(const VArray& data, bool one_per_row) const;
    // One sample (a column of D values) as a 1 x D row.
    cv::Mat to_sample(const VArray& sample) const;

    // False (reported in the caller's name) when the file could not be
    // written; the previous file then stays.
    bool write(const VString& file_name, const char* caller) const;
    // False (reported) when the file could not be opened or read, or its
    // arrays do not hold no_dimensions values each; nothing changes then.
    bool read(const VString& file_name, const char* caller);

private:
    double inq_scale(int r) const;

    VArray means;
    VArray stds;
};

}  // namespace TavikVisionLib
