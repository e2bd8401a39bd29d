#include "vision/framework/filtering/VConvolve2D.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/image/VImage.h"

#include <algorithm>
#include <type_traits>
#include <vector>

namespace TavikVisionLib {

namespace {

// Rows of the input as doubles: the rows themselves for doubles, converted
// copies (kept for the next output rows) for bytes.
template <typename T>
class RowSource {
public:
    RowSource(const T* input, int width, int kernel_rows) : input(input), width(width)
    {
        if constexpr (!std::is_same<T, double>::value) {
            rows.assign(size_t(kernel_rows), std::vector<double>(size_t(width)));
            held.assign(size_t(kernel_rows), -1);
        }
    }
    const double* row(int r)
    {
        if constexpr (std::is_same<T, double>::value) {
            return input + size_t(r) * size_t(width);
        } else {
            const size_t slot = size_t(r) % rows.size();
            if (held[slot] != r) {
                const T* source = input + size_t(r) * size_t(width);
                double* out = rows[slot].data();
                for (int j = 0; j < width; ++j)
                    out[j] = double(source[j]);
                held[slot] = r;
            }
            return rows[slot].data();
        }
    }

private:
    const T* input;
    int width;
    std::vector<std::vector<double>> rows;
    std::vector<int> held;
};

// Two or four doubles as one value, read and written at any double's
// address. (Kept as members: a template argument would drop the alignment.)
template <int Lanes>
struct Doubles;
template <>
struct Doubles<2> {
    typedef double type __attribute__((vector_size(16), aligned(8), may_alias));
};
template <>
struct Doubles<4> {
    typedef double type __attribute__((vector_size(32), aligned(8), may_alias));
};

// The columns [begin, end) of one output row, all of whose kernel columns
// lie in the image, four vectors at a time (a shorter remainder is left to
// the caller and its index returned): the sums stay in registers over all
// taps, and each tap multiplies and adds four independent vectors of
// neighbouring inputs.
template <int Lanes>
__attribute__((always_inline)) inline int full_columns_with(const double* const* rows, int r0, int r1,
                                                            const double* flipped, int kernel_cols, int hc,
                                                            int begin, int end, double* out)
{
    typedef typename Doubles<Lanes>::type V;
    constexpr int step = 4 * Lanes;
    int j = begin;
    for (; j + step <= end; j += step) {
        V a0 = {}, a1 = {}, a2 = {}, a3 = {};
        for (int r = r0; r < r1; ++r) {
            const double* in = rows[r] + (j - hc);
            const double* taps = flipped + size_t(r) * size_t(kernel_cols);
            for (int q = 0; q < kernel_cols; ++q) {
                const V w = V{} + taps[q];
                const V* x = reinterpret_cast<const V*>(in + q);
                a0 += w * x[0];
                a1 += w * x[1];
                a2 += w * x[2];
                a3 += w * x[3];
            }
        }
        V* o = reinterpret_cast<V*>(out + j);
        o[0] = a0;
        o[1] = a1;
        o[2] = a2;
        o[3] = a3;
    }
    return j;
}

__attribute__((target("avx2,fma"))) int full_columns_avx2(const double* const* rows, int r0, int r1,
                                                          const double* flipped, int kernel_cols, int hc, int begin,
                                                          int end, double* out)
{
    return full_columns_with<4>(rows, r0, r1, flipped, kernel_cols, hc, begin, end, out);
}

int full_columns_sse2(const double* const* rows, int r0, int r1, const double* flipped, int kernel_cols, int hc,
                      int begin, int end, double* out)
{
    return full_columns_with<2>(rows, r0, r1, flipped, kernel_cols, hc, begin, end, out);
}

// The 256-bit form where the processor has AVX2 and FMA.
int full_columns(const double* const* rows, int r0, int r1, const double* flipped, int kernel_cols, int hc,
                 int begin, int end, double* out)
{
    static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (wide)
        return full_columns_avx2(rows, r0, r1, flipped, kernel_cols, hc, begin, end, out);
    return full_columns_sse2(rows, r0, r1, flipped, kernel_cols, hc, begin, end, out);
}

// Output (i, j) sums, over the kernel rows whose input rows lie in the image
// and then over the kernel columns, the mirrored kernel times the input.
// Columns far enough from the sides take every kernel column: they are
// done in runs whose sums stay in registers over all taps (full_columns);
// the columns near the sides, and the end of a row shorter than a run,
// clip the kernel columns one by one.
template <typename T>
void convolve_rows(const T* input, int width, int height, const double* kernel, int kernel_cols,
                   int kernel_rows, double* output)
{
    if (width <= 0 || height <= 0 || kernel_cols <= 0 || kernel_rows <= 0)
        return;
    const int hr = kernel_rows / 2;
    const int hc = kernel_cols / 2;
    // The mirrored kernel: tap (r, q) weighs input (i + r - hr, j + q - hc).
    std::vector<double> flipped(size_t(kernel_rows) * kernel_cols);
    for (int r = 0; r < kernel_rows; ++r)
        for (int q = 0; q < kernel_cols; ++q)
            flipped[size_t(r) * kernel_cols + q] =
                kernel[size_t(kernel_rows - 1 - r) * kernel_cols + (kernel_cols - 1 - q)];
    // Columns in [first_full, end_full) see every kernel column.
    const int first_full = std::min(width, hc);
    const int end_full = std::max(first_full, width - (kernel_cols - 1 - hc));
    RowSource<T> source(input, width, kernel_rows);
    std::vector<const double*> rows(static_cast<size_t>(kernel_rows));
    for (int i = 0; i < height; ++i) {
        double* out = output + size_t(i) * width;
        const int r0 = std::max(0, hr - i);
        const int r1 = std::min(kernel_rows, hr + height - i);
        for (int r = r0; r < r1; ++r)
            rows[size_t(r)] = source.row(i + r - hr);
        auto clipped = [&](int j) {
            const int q0 = std::max(0, hc - j);
            const int q1 = std::min(kernel_cols, hc + width - j);
            double sum = 0.0;
            for (int r = r0; r < r1; ++r) {
                const double* in = rows[size_t(r)] + (j - hc + q0);  // the input under tap q0
                const double* taps = flipped.data() + size_t(r) * kernel_cols;
                for (int q = q0; q < q1; ++q)
                    sum += taps[q] * in[q - q0];
            }
            return sum;
        };
        for (int j = 0; j < first_full; ++j)
            out[j] = clipped(j);
        int j = full_columns(rows.data(), r0, r1, flipped.data(), kernel_cols, hc, first_full, end_full, out);
        for (; j < width; ++j)
            out[j] = clipped(j);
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

namespace {

// The whole-kernel convolution of an array or an image of bytes, after the
// checks of the kernel and the output.
template <typename Input>
bool convolve_with_kernel(const Input& input, const VArray& kernel, VArray& output)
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

}  // namespace

bool VConvolve2D(const VArray& input, const VArray& kernel, VArray& output)
{
    return convolve_with_kernel(input, kernel, output);
}

bool VConvolve2D(const VImage& input, const VArray& kernel, VArray& output)
{
    return convolve_with_kernel(input, kernel, output);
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
