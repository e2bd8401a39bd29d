/*
 * Turns a one-layer image into a pair of response layers per filter. compute checks its arguments,
 * sizes the scratch lines and leaves the filter parameters and the output pointer in members for
 * filter_image to read, so one object serves one call at a time. For each filter the row pass
 * fills both layers from the image, then the column pass reworks them in place. Both passes go
 * through run_line, which recurses forward into the scratch lines and backward into the output.
 */
#include "vision/descriptors/preproc/VPreprocGabor.h"

#include "vision/core/diagnostics/VError.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace TavikVisionLib {

namespace {
using Complex = std::complex<double>;
}

// The weights b1 to b3 are already divided by b0, so 1 + b1 + b2 + b3 equals r. Each pass alone
// would scale a constant by 1 / r; B = r * r, applied once in the backward pass, brings the pair
// back to a gain of one.
VGaborRecursion VGaborRecursion::of(double sigma)
{
    VGaborRecursion c;
    // The two fits nearly meet at 3.556, where the line gives 2.5091 and the parabola about
    // 2.5094. A sigma of 2 gives 0.2244 + 1.1568 - 0.2568 = 1.1244.
    const double q = sigma >= 3.556 ? 0.9804 * (sigma - 3.556) + 2.5091 : 0.0561 * sigma * sigma + 0.5784 * sigma - 0.2568;
    c.q = q;
    c.b0 = (q * q + 2.21566 * q + 3.2037296485) * (q + 1.1668);
    c.b1 = -q * (3.0 * q * q + 6.76492 * q + 5.7889617365) / c.b0;
    c.b2 = q * q * (3.0 * q + 3.38246) / c.b0;
    c.b3 = -q * q * q / c.b0;
    const double r = 3.7381117538698008 / c.b0;
    c.B = r * r;
    return c;
}

VArray VPreprocGabor::compute(const VArray& image, double sd, double orientation, double no_wavelength_per_sd)
{
    VArray s(1, 1), o(1, 1);
    s.set(0, sd);
    o.set(0, orientation);
    return compute(image, s, o, no_wavelength_per_sd);
}

VArray VPreprocGabor::compute(const VArray& image, const VArray& sd, const VArray& orientation,
                              double no_wavelength_per_sd)
{
    if (image.inq_no_layers() > 1) {
        VError("VPreprocGabor::compute -- the number of layers must be one\n");
        return VArray();
    }
    const bool is_vector = sd.inq_no_layers() <= 1 && (sd.inq_no_rows() == 1 || sd.inq_no_cols() == 1);
    if (!is_vector || sd.inq_count() == 0 || sd.inq_count() != orientation.inq_count()) {
        VError("VPreProcGabor::compute -- the standard deviation and orientations must be vectors of same size\n");
        return VArray();
    }
    if (image.inq_count() == 0) {
        VError("VPreprocGabor::compute -- the input image is empty");
        return VArray();
    }
    // The start and end of each recursion set three samples.
    if (image.inq_no_rows() < 3 || image.inq_no_cols() < 3) {
        VError("VPreprocGabor::compute -- the input image needs at least three rows and three columns");
        return VArray();
    }
    // The longer side sizes the scratch, so that it holds a row as well as a column.
    if (image.inq_no_rows() != rows || image.inq_no_cols() != cols) {
        rows = image.inq_no_rows();
        cols = image.inq_no_cols();
        line_re.assign(size_t(std::max(rows, cols)), 0.0);
        line_im.assign(size_t(std::max(rows, cols)), 0.0);
    }
    const int n = sd.inq_count();
    VArray result;
    result.zeros(rows, cols, 2 * n);
    output = &result;
    deviations = sd;
    orientations = orientation;
    frequencies = VArray(n, 1);
    // An sd of 4 with no_wavelength_per_sd 2 gives a wavelength of 8 samples, about 0.785 radians
    // per sample.
    for (int i = 0; i < n; ++i)
        frequencies.set(i, 2.0 * M_PI / (sd.inq(i) * no_wavelength_per_sd));
    filter_image(image);
    // The pointer refers to a local array and must not outlive this call.
    output = nullptr;
    return result;
}

void VPreprocGabor::filter_image(const VArray& image)
{
    for (int i = 0; i < deviations.inq_count(); ++i) {
        const double sigma = deviations.inq(i);
        const double theta = orientations.inq(i);
        const double f = frequencies.inq(i);
        double* re = output->inq_data_ptr(0, 0, 2 * i);
        double* im = output->inq_data_ptr(0, 0, 2 * i + 1);
        for (int r = 0; r < rows; ++r)
            filter_line(image.inq_data_ptr(r, 0), cols, 1, f * std::cos(theta), sigma, re + int64_t(r) * cols,
                        im + int64_t(r) * cols);
        // Needs the row pass finished for the whole layer. At orientation 0 omega is 0 here, which
        // leaves a plain Gaussian down the columns.
        for (int c = 0; c < cols; ++c)
            filter_line_complex(re + c, im + c, rows, cols, f * std::sin(theta), sigma);
    }
}

void VPreprocGabor::filter_line(const double* x, int n, int stride, double omega, double sigma, double* out_re,
                                double* out_im)
{
    run_line(x, nullptr, n, stride, omega, sigma, out_re, out_im);
}

void VPreprocGabor::filter_line_complex(double* re, double* im, int n, int stride, double omega, double sigma)
{
    // Input and output can share storage because the forward pass reads the whole line into
    // scratch before the backward pass writes.
    run_line(re, im, n, stride, omega, sigma, re, im);
}

void VPreprocGabor::run_line(const double* x_re, const double* x_im, int n, int stride, double omega, double sigma,
                             double* out_re, double* out_im)
{
    const VGaborRecursion k = VGaborRecursion::of(sigma);
    // A + iD equals 1 + c1 + c2 + c3, so a constant input x settles at x / (A + iD), which is x (A
    // - iD) / E.
    const double A = 1.0 + k.b1 * std::cos(omega) + k.b2 * std::cos(2.0 * omega) + k.b3 * std::cos(3.0 * omega);
    const double D = k.b1 * std::sin(omega) + k.b2 * std::sin(2.0 * omega) + k.b3 * std::sin(3.0 * omega);
    const double E = A * A + D * D;
    const Complex c1 = k.b1 * std::polar(1.0, omega), c2 = k.b2 * std::polar(1.0, 2.0 * omega),
                  c3 = k.b3 * std::polar(1.0, 3.0 * omega);
    auto input = [&](int i) { return Complex(x_re[int64_t(i) * stride], x_im ? x_im[int64_t(i) * stride] : 0.0); };

    // Forward pass into the scratch lines.
    double* wr = line_re.data();
    double* wi = line_im.data();
    // Starts in the settled state for the first sample, as if it had repeated before the line;
    // starting from zero would darken the border.
    const Complex start = input(0) * Complex(A, -D) / E;
    Complex w1 = start, w2 = start, w3 = start;
    for (int i = 0; i < 3; ++i) {
        wr[i] = start.real();
        wi[i] = start.imag();
    }
    for (int i = 3; i < n; ++i) {
        const Complex w = input(i) - (c1 * w1 + c2 * w2 + c3 * w3);
        wr[i] = w.real();
        wi[i] = w.imag();
        w3 = w2;
        w2 = w1;
        w1 = w;
    }

    // Backward pass into the output.
    const Complex d1 = std::conj(c1), d2 = std::conj(c2), d3 = std::conj(c3);
    const Complex end = k.B * Complex(wr[n - 1], wi[n - 1]) * Complex(A, D) / E;
    for (int i = n - 3; i < n; ++i) {
        out_re[int64_t(i) * stride] = end.real();
        out_im[int64_t(i) * stride] = end.imag();
    }
    Complex y1 = end, y2 = end, y3 = end;
    // With n = 5 this fills samples 1 and 0; with n = 3 the end value has already filled the line.
    for (int i = n - 4; i >= 0; --i) {
        const Complex y = k.B * Complex(wr[i], wi[i]) - (d1 * y1 + d2 * y2 + d3 * y3);
        out_re[int64_t(i) * stride] = y.real();
        out_im[int64_t(i) * stride] = y.imag();
        y3 = y2;
        y2 = y1;
        y1 = y;
    }
}

}  // namespace TavikVisionLib
