// Per-dimension standardisation of samples and its side file.
#include "vision/learning/classify/VStandardisation.h"

#include "vision/learning/classify/VTrainingRows.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"
#include "vision/core/text/VString.h"

#include <vector>

namespace TavikVisionLib {

// The deviations are stored unchanged, zeros included; inq_scale deals with a zero when a sample
// is scaled.
void VStandardisation::fit(const VArray& data)
{
    std::vector<double> m, s;
    VColumnStatistics(data, m, s);
    means = VArray(m);
    stds = VArray(s);
}

// With mean 5 and deviation 0, a later value of 7 becomes (7 - 5) x 1 = 2, where a division would
// give infinity.
double VStandardisation::inq_scale(int r) const
{
    const double s = stds.inq_data_ptr()[r];
    return s > 0.0 ? 1.0 / s : 1.0;
}

// Samples need the same number of rows as the data given to fit, because the statistics are
// indexed by row without a check here. The outer loop runs over dimensions so that mean and scale
// are fetched once for each.
cv::Mat VStandardisation::to_samples(const VArray& data, bool one_per_row) const
{
    const int d = data.inq_no_rows(), n = data.inq_no_cols();
    cv::Mat out = one_per_row ? cv::Mat(n, d, CV_32F) : cv::Mat(d, n, CV_32F);
    for (int r = 0; r < d; ++r) {
        const double* x = data.inq_data_ptr(r, 0);
        const double m = means.inq_data_ptr()[r], f = inq_scale(r);
        if (one_per_row) {
            for (int i = 0; i < n; ++i)
                out.at<float>(i, r) = float((x[i] - m) * f);
        } else {
            float* y = out.ptr<float>(r);
            for (int i = 0; i < n; ++i)
                y[i] = float((x[i] - m) * f);
        }
    }
    return out;
}

cv::Mat VStandardisation::to_sample(const VArray& sample) const
{
    const int d = sample.inq_count();
    cv::Mat out(1, d, CV_32F);
    float* y = out.ptr<float>(0);
    for (int r = 0; r < d; ++r)
        y[r] = float((sample.inq_data_ptr()[r] - means.inq_data_ptr()[r]) * inq_scale(r));
    return out;
}

bool VStandardisation::write(const VString& file_name, const char* caller) const
{
    VFile file(file_name, 1);
    const unsigned d = unsigned(means.inq_count());
    // Closing is part of the condition, so a failure at that point is reported like a failed
    // write.
    if (file.inq_is_open() && file.write(&d, 4, 1) && file.write(means) && file.write(stds) && file.close())
        return true;
    file.discard();
    VError("%s -- cannot write the standardisation file %s\n", caller, file_name.to_std_string().c_str());
    return false;
}

bool VStandardisation::read(const VString& file_name, const char* caller)
{
    VFile file(file_name, 0);
    if (!file.inq_is_open())
        return false;
    // Everything is read into locals first, so a damaged file leaves the current statistics
    // untouched.
    unsigned d = 0;
    VArray new_means, new_stds;
    // The counts are compared in 64 bits: as a 32-bit int, a damaged d of 4294967295 would turn
    // into -1.
    if (!file.read(&d, 4, 1) || !file.read(new_means) || !file.read(new_stds) ||
        new_means.inq_count() != int64_t(d) || new_stds.inq_count() != int64_t(d)) {
        VError("%s -- the standardisation file %s is damaged\n", caller, file_name.to_std_string().c_str());
        return false;
    }
    // The check above looks only at the number of values, so the shape is brought to D x 1 here.
    means = new_means.inq_reshape_to_column();
    stds = new_stds.inq_reshape_to_column();
    return true;
}

}  // namespace TavikVisionLib
