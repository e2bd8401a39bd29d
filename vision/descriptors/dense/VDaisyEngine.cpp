// VDaisyEngine: orientation layers, smoothed levels and dense descriptors.
#include "vision/descriptors/dense/VDaisyEngine.h"

#include "vision/core/numerics/VParallel.h"

#include "vision/descriptors/kernels/VGradientFeatures.h"

#include "foundation/system/ZProcessor.h"

#include <omp.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

// Turns a grey image into one descriptor per pixel in stages that hand over through member
// buffers: image gives the gradient layers, their blurred levels fill smoothed, and descriptors is
// sampled from smoothed and then scaled in place. The buffers are laid out from the image size and
// the histogram counts, so set_image and set_parameters must come before
// initialize_single_descriptor_mode, and that before compute_descriptors. Pixels away from the
// border use precomputed offsets and weights, while the others clamp their samples.
constexpr double two_pi = 6.283185307179586;

// A ring sample relative to its pixel: the offset, and for pixels whose
// samples stay inside the image the element offset of the upper-left of
// the four pixels around it and their bilinear weights. Samples of other
// pixels are clamped to the image border.
struct RingPoint {
    double dx, dy;
    int64_t offset;
    float w00, w10, w01, w11;
};

}  // namespace

void VDaisyEngine::set_image(const double* grey, int r, int c)
{
    rows = std::max(r, 0);
    cols = std::max(c, 0);
    image.resize(size_t(rows) * size_t(cols));
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = float(grey[i] / 255.0);
}

void VDaisyEngine::set_parameters(double rad, int ring_count, int angle_count, int bin_count)
{
    radius = rad;
    rings = std::max(ring_count, 0);
    angles = std::max(angle_count, 0);
    bins = std::max(bin_count, 0);
}

// A ring's sigma is half its distance from the centre. With radius 15 and 3 rings, levels 0 to 3
// get 1.25, 2.5, 5 and 7.5. At least one ring is assumed, so that zero rings do not divide by
// zero.
double VDaisyEngine::inq_level_sigma(int level) const
{
    const int r = std::max(rings, 1);
    // The centre histogram is half as blurred as the first ring's.
    return level == 0 ? radius / (4.0 * r) : radius * level / (2.0 * r);
}

void VDaisyEngine::initialize_single_descriptor_mode()
{
    const size_t plane = size_t(rows) * size_t(cols);
    const int levels = rings + 1;
    if (smoothed.size() != plane * size_t(levels) * size_t(bins))
        smoothed.assign(plane * size_t(levels) * size_t(bins), 0.0f);
    if (plane == 0 || bins == 0)
        return;
    std::vector<double> grey(image.begin(), image.end()), gx(plane), gy(plane);
    if (rows >= 2 && cols >= 2)
        gradient_components_of_plane(grey.data(), rows, cols, gx.data(), gy.data());
    cv::Mat layer(rows, cols, CV_32FC1);
    // planes[j][o]: layer o smoothed to level j.
    const size_t level_count = size_t(levels), bin_count = size_t(bins);
    std::vector<std::vector<cv::Mat>> planes(level_count, std::vector<cv::Mat>(bin_count));
    for (int o = 0; o < bins; ++o) {
        const double angle = two_pi * o / bins;
        const double c = std::cos(angle), s = std::sin(angle);
        float* l = layer.ptr<float>(0);
        // Negative projections are cut to zero, which keeps opposite directions in separate
        // layers. With 4 bins a gradient of (3, 4) gives about 3, 4, 0 and 0.
        for (size_t i = 0; i < plane; ++i)
            l[i] = float(std::max(0.0, c * gx[i] + s * gy[i]));
        double previous = 0.0;
        for (int j = 0; j < levels; ++j) {
            const double sigma = inq_level_sigma(j);
            // Each level is blurred from the one before. The variances of successive Gaussians
            // add, so only the missing part is applied: from sigma 1.25 to 2.5 the step is
            // sqrt(6.25 - 1.5625), about 2.17. A zero step, as with radius 0, is a plain copy.
            const double step = std::sqrt(std::max(sigma * sigma - previous * previous, 0.0));
            const cv::Mat& source = j == 0 ? layer : planes[size_t(j - 1)][size_t(o)];
            cv::Mat& target = planes[size_t(j)][size_t(o)];
            if (step > 0.0)
                cv::GaussianBlur(source, target, cv::Size(0, 0), step, step, cv::BORDER_REPLICATE);
            else
                source.copyTo(target);
            previous = sigma;
        }
    }
    // The bins of a pixel side by side, level after level.
    for (int j = 0; j < levels; ++j) {
        // This matrix is a header over the level's part of smoothed. Its size and type already fit
        // the result, so cv::merge writes there instead of allocating.
        cv::Mat interleaved(rows, cols, CV_32FC(bins), smoothed.data() + size_t(j) * plane * size_t(bins));
        cv::merge(planes[size_t(j)], interleaved);
    }
}

void VDaisyEngine::compute_descriptors()
{
    const int size = inq_descriptor_size();
    const size_t plane = size_t(rows) * size_t(cols);
    // Every element is written below: a buffer of the right size is reused
    // without clearing it.
    if (descriptors.size() != plane * size_t(size))
        descriptors.assign(plane * size_t(size), 0.0f);
    // smoothed must match the present image size, rings and bins, or the reads below would leave
    // the buffer.
    if (plane == 0 || size == 0 || smoothed.size() != plane * size_t(rings + 1) * size_t(bins))
        return;
    std::vector<RingPoint> points;
    for (int r = 1; r <= rings; ++r)
        for (int a = 0; a < angles; ++a) {
            const double rr = radius * r / rings, angle = two_pi * a / angles;
            RingPoint p;
            p.dx = rr * std::cos(angle);
            p.dy = rr * std::sin(angle);
            // Uses floor, because a cast would round negative offsets towards zero: dx = -2.25
            // gives pixel -3 and fx = 0.75, so the pixel at -2 gets the larger weight.
            const double fx = p.dx - std::floor(p.dx), fy = p.dy - std::floor(p.dy);
            p.offset = (int64_t(std::floor(p.dy)) * cols + int64_t(std::floor(p.dx))) * bins;
            p.w00 = float((1 - fx) * (1 - fy));
            p.w10 = float(fx * (1 - fy));
            p.w01 = float((1 - fx) * fy);
            p.w11 = float(fx * fy);
            points.push_back(p);
        }
    // Pixels whose samples all lie inside the image read at fixed offsets.
    const int margin = int(std::ceil(std::abs(radius))) + 1;
    const size_t hb = size_t(bins);
    const size_t row_step = size_t(cols) * hb;
    const bool split = VParallelThreads(int64_t(plane) * int64_t(points.size() + 1) * int64_t(hb),
                                        v_parallel_min_elements) > 1;
#pragma omp parallel for schedule(static) if (split) num_threads(inq_worker_count())
    for (int y = 0; y < rows; ++y) {
        const bool inner_row = y >= margin && y < rows - margin;
        for (int x = 0; x < cols; ++x) {
            const size_t pixel = size_t(y) * size_t(cols) + size_t(x);
            float* out = descriptors.data() + pixel * size_t(size);
            const float* centre = smoothed.data() + pixel * hb;
            std::copy(centre, centre + hb, out);
            out += hb;
            const bool inner = inner_row && x >= margin && x < cols - margin;
            for (size_t p = 0; p < points.size(); ++p, out += hb) {
                const RingPoint& q = points[p];
                // Points were stored ring by ring, so p / angles + 1 is the ring's level: with 8
                // angles, p = 10 lies on ring 2. Zero angles leave no points, so the division is
                // not reached.
                const float* level = smoothed.data() + size_t(int(p) / angles + 1) * plane * hb;
                const float *a, *b, *c, *d;
                float w00, w10, w01, w11;
                if (inner) {
                    a = level + int64_t(pixel * hb) + q.offset;
                    b = a + hb;
                    c = a + row_step;
                    d = c + hb;
                    w00 = q.w00, w10 = q.w10, w01 = q.w01, w11 = q.w11;
                } else {
                    const double px = std::clamp(x + q.dx, 0.0, double(cols - 1));
                    const double py = std::clamp(y + q.dy, 0.0, double(rows - 1));
                    const int x0 = int(px), y0 = int(py);
                    // At the last column or row the neighbour is the pixel itself, and its weight
                    // is zero because the clamped coordinate is whole there.
                    const int x1 = std::min(x0 + 1, cols - 1), y1 = std::min(y0 + 1, rows - 1);
                    const float fx = float(px - x0), fy = float(py - y0);
                    w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
                    a = level + (size_t(y0) * size_t(cols) + size_t(x0)) * hb;
                    b = level + (size_t(y0) * size_t(cols) + size_t(x1)) * hb;
                    c = level + (size_t(y1) * size_t(cols) + size_t(x0)) * hb;
                    d = level + (size_t(y1) * size_t(cols) + size_t(x1)) * hb;
                }
                for (size_t o = 0; o < hb; ++o)
                    out[o] = w00 * a[o] + w10 * b[o] + w01 * c[o] + w11 * d[o];
            }
        }
    }
}

void VDaisyEngine::normalize_descriptors()
{
    const size_t hb = size_t(bins);
    if (hb == 0)
        return;
    const int64_t histograms = int64_t(descriptors.size() / hb);
    const bool split = !omp_in_parallel() && histograms > 65536;
#pragma omp parallel for schedule(static) if (split) num_threads(inq_worker_count())
    for (int64_t h = 0; h < histograms; ++h) {
        float* v = descriptors.data() + size_t(h) * hb;
        float sum = 0.0f;
        for (size_t o = 0; o < hb; ++o)
            sum += v[o] * v[o];
        if (sum > 0.0f) {
            // A histogram (3, 4) has the squared sum 25 and becomes (0.6, 0.8). A zero sum is
            // passed over, since it would divide by zero.
            const float scale = 1.0f / std::sqrt(sum);
            for (size_t o = 0; o < hb; ++o)
                v[o] *= scale;
        }
    }
}

}  // namespace TavikVisionLib
