#include "vision/framework/filtering/VConvolve2D.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/image/VImage.h"

#include <algorithm>
#include <type_traits>
#include <vector>

namespace TavikVisionLib {

namespace {

inline double as_double(double v) { return v; }
inline double as_double(unsigned char v) { return double(v); }

// Every output row is built from the kernel rows whose input rows lie in the
// image: each tap adds one shifted input row, clipped to the image's
// columns, so the inner loop runs over contiguous memory without bounds
// tests and the compiler vectorises it.
template <typename T>
void convolve_rows(const T* input, int width, int height, const double* kernel, int kernel_cols,
                   int kernel_rows, double* output)
{
    if (width <= 0 || height <= 0)
        return;
    const int hr = kernel_rows / 2;
    const int hc = kernel_cols / 2;
    // The mirrored kernel: tap (r, q) weighs input (i + r - hr, j + q - hc).
    std::vector<double> flipped(size_t(kernel_rows) * kernel_cols);
    for (int r = 0; r < kernel_rows; ++r)
        for (int q = 0; q < kernel_cols; ++q)
            flipped[size_t(r) * kernel_cols + q] =
                kernel[size_t(kernel_rows - 1 - r) * kernel_cols + (kernel_cols - 1 - q)];
    std::vector<double> row_values(std::is_same<T, double>::value ? 0 : size_t(width));
    for (int i = 0; i < height; ++i) {
        double* out = output + size_t(i) * width;
        std::fill(out, out + width, 0.0);
        const int r0 = std::max(0, hr - i);
        const int r1 = std::min(kernel_rows, hr + height - i);
        for (int r = r0; r < r1; ++r) {
            const T* source = input + size_t(i + r - hr) * width;
            const double* in;
            if constexpr (std::is_same<T, double>::value) {
                in = source;
            } else {
                for (int j = 0; j < width; ++j)
                    row_values[size_t(j)] = as_double(source[j]);
                in = row_values.data();
            }
            const double* taps = flipped.data() + size_t(r) * kernel_cols;
            for (int q = 0; q < kernel_cols; ++q) {
                const double w = taps[q];
                const int shift = q - hc;
                const int j0 = std::max(0, -shift);
                const int j1 = std::min(width, width - shift);
                const double* shifted = in + shift;
                for (int j = j0; j < j1; ++j)
                    out[j] += w * shifted[j];
            }
        }
    }
}

bool fits_output(const char* form, int rows, int cols, const VArray& output)
{
    if (output.inq_no_rows() != rows || output.inq_no_cols() != cols) {
        VError("%s -- the output must have the rows and columns of the input\n", form);
        return false;
    }
    return true;
}

}  // namespace

void VConvolve2D(const double* input, int width, int height, const double* kernel, int kernel_cols,
                 int kernel_rows, double* output)
{
    convolve_rows(input, width, height, kernel, kernel_cols, kernel_rows, output);
}

void VConvolve2D(const unsigned char* input, int width, int height, const double* kernel, int kernel_cols,
                 int kernel_rows, double* output)
{
    convolve_rows(input, width, height, kernel, kernel_cols, kernel_rows, output);
}

void VConvolve2D(const double* input, int width, int height, const double* kernel9, double* output)
{
    convolve_rows(input, width, height, kernel9, 3, 3, output);
}

void VConvolve2D(const unsigned char* input, int width, int height, const double* kernel9, double* output)
{
    convolve_rows(input, width, height, kernel9, 3, 3, output);
}

bool VConvolve2D(const VArray& input, const VArray& kernel, VArray& output)
{
    if (kernel.inq_is_empty()) {
        VError("VConvolve2D -- the kernel is empty\n");
        return false;
    }
    if (!fits_output("VConvolve2D", input.inq_no_rows(), input.inq_no_cols(), output))
        return false;
    convolve_rows(input.inq_data_ptr(), input.inq_no_cols(), input.inq_no_rows(), kernel.inq_data_ptr(),
                  kernel.inq_no_cols(), kernel.inq_no_rows(), output.inq_data_ptr());
    return true;
}

bool VConvolve2D(const VImage& input, const VArray& kernel, VArray& output)
{
    if (kernel.inq_is_empty()) {
        VError("VConvolve2D -- the kernel is empty\n");
        return false;
    }
    if (!fits_output("VConvolve2D", input.inq_no_rows(), input.inq_no_cols(), output))
        return false;
    convolve_rows(input.inq_data_ptr(), input.inq_no_cols(), input.inq_no_rows(), kernel.inq_data_ptr(),
                  kernel.inq_no_cols(), kernel.inq_no_rows(), output.inq_data_ptr());
    return true;
}

bool VConvolve2D(const VArray& input, const double* kernel, int kernel_side, VArray& output)
{
    if (kernel_side != 3 && kernel_side != 5) {
        VError("VConvolve2D -- the kernel side must be 3 or 5\n");
        return false;
    }
    if (!fits_output("VConvolve2D", input.inq_no_rows(), input.inq_no_cols(), output))
        return false;
    convolve_rows(input.inq_data_ptr(), input.inq_no_cols(), input.inq_no_rows(), kernel, kernel_side,
                  kernel_side, output.inq_data_ptr());
    return true;
}

bool VConvolve2D(const VImage& input, const double* kernel9, VArray& output)
{
    if (!fits_output("VConvolve2D", input.inq_no_rows(), input.inq_no_cols(), output))
        return false;
    convolve_rows(input.inq_data_ptr(), input.inq_no_cols(), input.inq_no_rows(), kernel9, 3, 3,
                  output.inq_data_ptr());
    return true;
}

VArray VConvolve2D(const VArray& input, const double* kernel9)
{
    VArray result(input);
    if (!input.inq_is_empty())
        convolve_rows(input.inq_data_ptr(), input.inq_no_cols(), input.inq_no_rows(), kernel9, 3, 3,
                      result.inq_data_ptr());
    return result;
}

VArray VConvolve2D(const VImage& input, const double* kernel9)
{
    VArray result = VArray::zeros_array(input.inq_no_rows(), input.inq_no_cols(), input.inq_no_layers());
    if (!result.inq_is_empty())
        convolve_rows(input.inq_data_ptr(), input.inq_no_cols(), input.inq_no_rows(), kernel9, 3, 3,
                      result.inq_data_ptr());
    return result;
}

}  // namespace TavikVisionLib
