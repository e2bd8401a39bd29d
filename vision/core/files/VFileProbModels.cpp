// VFile: the records of the probability models.
#include "vision/core/files/VFile.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/framework/probability/VProbModelCat.h"
#include "vision/framework/probability/VProbModelGauss.h"
#include "vision/framework/probability/VProbModelMVarGauss.h"
#include "vision/framework/probability/VProbModelMVarGaussSMW.h"

namespace TavikVisionLib {

namespace {

// The smallest multivariate Gaussian record: three empty array records
// (the 32-bit 5 and five sizes each) and the log-determinant.
constexpr int64_t least_gaussian_bytes = 3 * 24 + 8;

}  // namespace

// The record is two doubles, mean first and then variance. Nothing in the file labels them, so the
// reader below depends on this order.
bool VFile::write(const VProbModelGauss& value) { return write(value.inq_mean()) && write(value.inq_var()); }

bool VFile::read(VProbModelGauss& value)
{
    double mean = 0.0;
    double variance = 0.0;
    // Both values go into locals first, so a file that ends after the mean leaves the model
    // untouched.
    if (!read(mean) || !read(variance))
        return false;
    return value.set(mean, variance);
}

bool VFile::write(const VProbModelCat& value) { return write(value.inq_probs()); }

bool VFile::read(VProbModelCat& value)
{
    VArray probs;
    if (!read(probs))
        return false;
    // The model's own set has the last word: its answer is returned, so a record that reads well
    // can still be refused.
    return value.set(probs);
}

bool VFile::write(const VProbModelMVarGauss& value) { return value.write_to_file(*this); }
bool VFile::read(VProbModelMVarGauss& value) { return value.read_from_file(*this); }
bool VFile::write(const VProbModelMVarGaussSMW& value) { return value.write_to_file(*this); }
bool VFile::read(VProbModelMVarGaussSMW& value) { return value.read_from_file(*this); }

bool VFile::write(const std::vector<VProbModelMVarGauss>& value)
{
    if (!write(int(value.size())))
        return false;
    for (const VProbModelMVarGauss& g : value)
        if (!g.write_to_file(*this))
            return false;
    return true;
}

bool VFile::read(std::vector<VProbModelMVarGauss>& value)
{
    int count = 0;
    if (!read(count))
        return false;
    // The product is 64-bit because a count above 26843545 times 80 would overflow an int. With
    // 800 bytes left, 10 records pass and 11 need 880 and are refused, before the vector below is
    // allocated.
    if (count < 0 || int64_t(count) * least_gaussian_bytes > inq_bytes_left()) {
        VError("VFile::read -- the count in the file is negative or exceeds the bytes left\n");
        return false;
    }
    std::vector<VProbModelMVarGauss> result(static_cast<size_t>(count));
    for (VProbModelMVarGauss& g : result)
        if (!g.read_from_file(*this))
            return false;
    // Reached only once every record was read; an early return above keeps the caller's old
    // elements, though the file position has moved on.
    value = std::move(result);
    return true;
}

}  // namespace TavikVisionLib
