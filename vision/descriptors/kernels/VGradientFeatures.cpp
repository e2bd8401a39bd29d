// Gradient features of VArray images through the float kernels.
#include "vision/descriptors/kernels/VGradientFeatures.h"

#include "vision/descriptors/kernels/VGradientKernels.h"
#include "vision/descriptors/kernels/VOrientationHistogram.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/memory/VAlignedBuffer.h"

#include <cstdint>

namespace TavikVisionLib {

namespace {

struct Shape {
    int h = 0, w = 0, d = 0;
    size_t plane() const { return size_t(h) * size_t(w); }
};

int layers_of(const VArray& image)
{
    const int64_t plane = int64_t(image.inq_no_rows()) * image.inq_no_cols();
    return plane == 0 ? 0 : int(image.inq_count() / plane);
}

// Differences need a neighbour in both directions.
bool is_usable(const VArray& image, const char* caller, int bin_size = 1)
{
    if (image.inq_no_rows() < 2 || image.inq_no_cols() < 2 || layers_of(image) < 1) {
        VError("%s -- the image needs at least two rows and two columns\n", caller);
        return false;
    }
    if (bin_size < 1) {
        VError("%s -- the cell size must be at least 1\n", caller);
        return false;
    }
    return true;
}

// The image in the kernels' layout: columns contiguous, layers as planes.
void to_columns(const VArray& image, float* buffer, const Shape& s)
{
    const double* in = image.inq_data_ptr();
    for (int c = 0; c < s.d; ++c) {
        float* plane = buffer + size_t(c) * s.plane();
        const double* layer = in + size_t(c) * s.plane();
        for (int y = 0; y < s.h; ++y) {
            const double* row = layer + size_t(y) * size_t(s.w);
            for (int x = 0; x < s.w; ++x)
                plane[size_t(x) * size_t(s.h) + size_t(y)] = float(row[x]);
        }
    }
}

// A rows x cols x layers array from a buffer in the kernels' layout.
VArray from_columns(const float* buffer, int rows, int cols, int layers)
{
    VArray result(rows, cols, layers);
    double* out = result.inq_data_ptr();
    const size_t plane = size_t(rows) * size_t(cols);
    for (int c = 0; c < layers; ++c) {
        const float* in = buffer + size_t(c) * plane;
        double* layer = out + size_t(c) * plane;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                layer[size_t(y) * size_t(cols) + size_t(x)] = double(in[size_t(x) * size_t(rows) + size_t(y)]);
    }
    return result;
}

// The converted image with its magnitude and orientation planes.
struct Gradients {
    explicit Gradients(const VArray& image)
        : s{image.inq_no_rows(), image.inq_no_cols(), layers_of(image)},
          pixels(s.plane() * size_t(s.d)), magnitude(s.plane()), orientation(s.plane())
    {
        to_columns(image, pixels.get(), s);
    }
    void compute(bool full)
    {
        magnitude_and_orientation(pixels.get(), magnitude.get(), orientation.get(), s.h, s.w, s.d, full);
    }
    Shape s;
    VAlignedBuffer<float> pixels, magnitude, orientation;
};

}  // namespace

bool gradient_components(const VArray& image, VArray& gx, VArray& gy)
{
    if (!is_usable(image, "gradient_components")) {
        gx.clear();
        gy.clear();
        return false;
    }
    const Shape s{image.inq_no_rows(), image.inq_no_cols(), layers_of(image)};
    const size_t n = s.plane() * size_t(s.d);
    VAlignedBuffer<float> pixels(n), x(n), y(n);
    to_columns(image, pixels.get(), s);
    image_gradient(pixels.get(), x.get(), y.get(), s.h, s.w, s.d);
    gx = from_columns(x.get(), s.h, s.w, s.d);
    gy = from_columns(y.get(), s.h, s.w, s.d);
    return true;
}

VArray gradient_magnitude_orientation(const VArray& image, VArray& orientation, bool or_in_zero_pi)
{
    if (!is_usable(image, "gradient_magnitude_orientation")) {
        orientation.clear();
        return VArray();
    }
    Gradients g(image);
    g.compute(!or_in_zero_pi);
    orientation = from_columns(g.orientation.get(), g.s.h, g.s.w, 1);
    return from_columns(g.magnitude.get(), g.s.h, g.s.w, 1);
}

VArray grad_hist_features(const VArray& image, int bin_size, int n_orients, bool soft_bin, bool or_in_zero_pi)
{
    if (!is_usable(image, "grad_hist_features", bin_size))
        return VArray();
    Gradients g(image);
    g.compute(!or_in_zero_pi);
    const int hb = g.s.h / bin_size, wb = g.s.w / bin_size;
    VAlignedBuffer<float> histogram(size_t(hb) * size_t(wb) * size_t(n_orients), true);
    accumulate_cell_histograms(g.magnitude.get(), g.orientation.get(), histogram.get(), g.s.h, g.s.w, bin_size,
                               n_orients, soft_bin ? 1 : 0, !or_in_zero_pi);
    return from_columns(histogram.get(), hb, wb, n_orients);
}

VArray hog_features(const VArray& image, int bin_size, int n_orients, bool soft_bin, bool or_in_zero_pi,
                    float clip_hog_threshold)
{
    if (!is_usable(image, "hog_features", bin_size))
        return VArray();
    Gradients g(image);
    g.compute(!or_in_zero_pi);
    const int hb = g.s.h / bin_size, wb = g.s.w / bin_size;
    VAlignedBuffer<float> out(size_t(hb) * size_t(wb) * size_t(4 * n_orients), true);
    hog_cell_features(g.magnitude.get(), g.orientation.get(), out.get(), g.s.h, g.s.w, bin_size, n_orients,
                      soft_bin ? 1 : 0, !or_in_zero_pi, clip_hog_threshold);
    return from_columns(out.get(), hb, wb, 4 * n_orients);
}

VArray fhog_features(const VArray& image, int bin_size, int n_orients, float clip_hog_threshold)
{
    if (!is_usable(image, "fhog_features", bin_size))
        return VArray();
    Gradients g(image);
    g.compute(true);
    const int hb = g.s.h / bin_size, wb = g.s.w / bin_size;
    const int layers = 3 * n_orients + 5;
    VAlignedBuffer<float> out(size_t(hb) * size_t(wb) * size_t(layers), true);
    fhog_cell_features(g.magnitude.get(), g.orientation.get(), out.get(), g.s.h, g.s.w, bin_size, n_orients, -1,
                       clip_hog_threshold);
    return from_columns(out.get(), hb, wb, layers);
}

}  // namespace TavikVisionLib
