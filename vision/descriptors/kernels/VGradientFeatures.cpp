// Gradient features of VArray images through the float kernels.
#include "vision/descriptors/kernels/VGradientFeatures.h"

#include "vision/descriptors/kernels/VGradientKernels.h"
#include "vision/descriptors/kernels/VOrientationHistogram.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/memory/VAlignedBuffer.h"

#include <algorithm>
#include <cstdint>

namespace TavikVisionLib {

namespace {

// Turns images of doubles, stored row by row, into gradients and cell histograms by means of float
// kernels. The three histogram functions share one path: is_usable checks the input, Gradients
// converts the image to contiguous columns and computes magnitude and orientation, a cell kernel
// fills a buffer, and from_columns turns that into an array. The other two avoid the
// transposition, one by treating rows as columns, the other through a kernel that works by rows.
// Refused input yields an empty array, or false with cleared outputs.
struct Shape {
    int h = 0, w = 0, d = 0;
    size_t plane() const { return size_t(h) * size_t(w); }
};

int layers_of(const VArray& image)
{
    // Multiplied in 64 bits so that a large image cannot overflow int. An empty plane counts as 0
    // layers, which is_usable refuses.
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
    // The histogram functions divide the image size by this value. Callers without cells leave the
    // default of 1, which passes.
    if (bin_size < 1) {
        VError("%s -- the cell size must be at least 1\n", caller);
        return false;
    }
    return true;
}

constexpr int tile = 64;  // transposition in tiles keeps both sides in cache

// The image in the kernels' layout: columns contiguous, layers as planes.
void to_columns(const VArray& image, float* buffer, const Shape& s)
{
    const double* in = image.inq_data_ptr();
    for (int c = 0; c < s.d; ++c) {
        float* plane = buffer + size_t(c) * s.plane();
        const double* layer = in + size_t(c) * s.plane();
        for (int y0 = 0; y0 < s.h; y0 += tile)
            for (int x0 = 0; x0 < s.w; x0 += tile) {
                // The last tile is cut at the border: 100 rows are handled as 0 to 63 and 64 to
                // 99.
                const int y1 = std::min(s.h, y0 + tile), x1 = std::min(s.w, x0 + tile);
                for (int y = y0; y < y1; ++y) {
                    const double* row = layer + size_t(y) * size_t(s.w);
                    // The index changes from row first to column first: in an image of 10 rows and
                    // 20 columns, row 2, column 3 is read at 2 * 20 + 3 = 43 and written at 3 * 10
                    // + 2 = 32.
                    for (int x = x0; x < x1; ++x)
                        plane[size_t(x) * size_t(s.h) + size_t(y)] = float(row[x]);
                }
            }
    }
}

// A rows x cols x layers array from a buffer in the kernels' layout.
VArray from_columns(const float* buffer, int rows, int cols, int layers)
{
    VArray result;
    result.create_array(rows, cols, layers);
    double* out = result.inq_data_ptr();
    const size_t plane = size_t(rows) * size_t(cols);
    for (int c = 0; c < layers; ++c) {
        const float* in = buffer + size_t(c) * plane;
        double* layer = out + size_t(c) * plane;
        for (int y0 = 0; y0 < rows; y0 += tile)
            for (int x0 = 0; x0 < cols; x0 += tile) {
                const int y1 = std::min(rows, y0 + tile), x1 = std::min(cols, x0 + tile);
                for (int y = y0; y < y1; ++y) {
                    double* row = layer + size_t(y) * size_t(cols);
                    // The inverse of to_columns: here the source index runs column first and the
                    // target row first, so rows and cols must be those the kernel wrote with.
                    for (int x = x0; x < x1; ++x)
                        row[x] = double(in[size_t(x) * size_t(rows) + size_t(y)]);
                }
            }
    }
    return result;
}

// The converted image with its magnitude and orientation planes.
struct Gradients {
    // Converts the pixels at once, but magnitude and orientation hold no result until compute has
    // run. The image must have passed is_usable.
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
    // Must stay the first member: members are initialised in the order of declaration, and the
    // buffers below take their sizes from s.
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
    const int rows = image.inq_no_rows(), cols = image.inq_no_cols(), layers = layers_of(image);
    // gx and gy are created before the pixels are read, so neither may be the input image itself.
    gx.create_array(rows, cols, layers);
    gy.create_array(rows, cols, layers);
    const size_t plane = size_t(rows) * size_t(cols);
    for (int l = 0; l < layers; ++l)
        gradient_components_of_plane(image.inq_data_ptr() + l * plane, rows, cols, gx.inq_data_ptr() + l * plane,
                                     gy.inq_data_ptr() + l * plane);
    return true;
}

// Makes no check of its own. gradient_components has already refused planes with fewer than two
// rows or columns; any other caller must do the same.
void gradient_components_of_plane(const double* plane, int rows, int cols, double* gx, double* gy)
{
    // Differences are symmetric in the two directions: the rows of a
    // row-by-row plane are the columns of its transpose, whose column
    // differences are the plane's x derivative. No transposition is needed.
    const size_t n = size_t(rows) * size_t(cols);
    // The whole plane is copied before the first result is written, so gx or gy may reuse the
    // memory of plane.
    VAlignedBuffer<float> pixels(n), along_rows(n), across_rows(n);
    for (size_t i = 0; i < n; ++i)
        pixels[i] = float(plane[i]);
    // Sizes and outputs are swapped together: a plane of 3 rows and 5 columns is passed as 3
    // columns of height 5, so the kernel's derivative across columns is the plane's y derivative.
    // Swapping just one of the two would mix up the results.
    image_gradient(pixels.get(), across_rows.get(), along_rows.get(), cols, rows, 1);
    for (size_t i = 0; i < n; ++i) {
        gx[i] = double(along_rows[i]);
        gy[i] = double(across_rows[i]);
    }
}

VArray gradient_magnitude_orientation(const VArray& image, VArray& orientation, bool or_in_zero_pi)
{
    if (!is_usable(image, "gradient_magnitude_orientation")) {
        orientation.clear();
        return VArray();
    }
    const int h = image.inq_no_rows(), w = image.inq_no_cols();
    VArray magnitude;
    magnitude.create_array(h, w, 1);
    // An orientation array that already has h * w values is merely given the right shape; any
    // other is created anew.
    if (orientation.inq_count() == h * w)
        orientation.resize(h, w, 1, 1, 1);
    else
        orientation.create_array(h, w, 1);
    // This kernel takes the doubles as they lie, so no Gradients object is needed. The flag is
    // negated because the kernels ask for the full range where the caller asks for the half.
    magnitude_and_orientation_by_rows(image.inq_data_ptr(), h, w, layers_of(image), magnitude.inq_data_ptr(),
                                      orientation.inq_data_ptr(), !or_in_zero_pi);
    return magnitude;
}

VArray grad_hist_features(const VArray& image, int bin_size, int n_orients, bool soft_bin, bool or_in_zero_pi)
{
    if (!is_usable(image, "grad_hist_features", bin_size))
        return VArray();
    Gradients g(image);
    g.compute(!or_in_zero_pi);
    // Only whole cells count: 100 rows with cells of 8 give 12 cells, and the last 4 rows get no
    // cell of their own.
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
    // The kernel fills four planes per orientation, so 9 orientations need 36. The same factor
    // must appear in the call of from_columns below.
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
    // The full orientation range is fixed here, whereas the other two histogram functions let the
    // caller choose.
    g.compute(true);
    const int hb = g.s.h / bin_size, wb = g.s.w / bin_size;
    // 9 orientations give 32 layers. The count sizes the buffer and shapes the result, so it must
    // agree with what the kernel writes.
    const int layers = 3 * n_orients + 5;
    VAlignedBuffer<float> out(size_t(hb) * size_t(wb) * size_t(layers), true);
    fhog_cell_features(g.magnitude.get(), g.orientation.get(), out.get(), g.s.h, g.s.w, bin_size, n_orients, -1,
                       clip_hog_threshold);
    return from_columns(out.get(), hb, wb, layers);
}

}  // namespace TavikVisionLib
