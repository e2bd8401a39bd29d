// VLineDetection: line segments from direction-binned edge regions.
#include "vision/descriptors/lines/VLineDetection.h"

#include "vision/core/numerics/VParallel.h"

#include "vision/descriptors/kernels/VGradientFeatures.h"
#include "vision/framework/filtering/VCannyEdges.h"

#include "vision/core/array/VArray.h"
#include "vision/core/array/VLabelPixels.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VScalar.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

// Finds straight segments by grouping edge pixels of similar gradient direction, and joins
// segments that line up. detect_lines takes its edge mask and angles from edges_and_orientation,
// gives each edge pixel a bin and then makes one pass per bin. The passes share the taken map, so
// pixels claimed by an accepted region are unavailable later; passes must run in order, and only
// their per-pixel loops are parallel. merge_line_segments is a separate step that detect_lines
// does not call.
constexpr double two_pi = 6.283185307179586;

// Edge pixels (> 0 once rounded) and gradient orientations in [0, 2 pi).
void edges_and_orientation(const VLineDetection& d, const VArray& image, VArray& edges, VArray& orientation)
{
    VArray smoothed;
    if (d.magnitude_threshold == 0.0) {
        // Only this route reduces a layered image to grey; the magnitude route smooths the image
        // as it comes.
        const VArray grey = image.inq_no_layers() > 1 ? image.inq_rgb_to_gray() : image;
        d.smoothing.smooth(smoothed, grey);
        gradient_magnitude_orientation(smoothed, orientation, false);
        VCannyEdges canny(d.canny_low_threshold);
        canny.ratio = d.canny_ratio;
        canny.aperture_size = 3;
        edges = canny.detect(smoothed);
    } else {
        d.smoothing.smooth(smoothed, image);
        const VArray magnitude = gradient_magnitude_orientation(smoothed, orientation, false);
        edges = VArray(magnitude.inq_no_rows(), magnitude.inq_no_cols());
        // Strictly above the threshold. The values 1 and 0 suit the 0.5 test that detect_lines
        // applies to the edges of either route.
        for (int i = 0; i < magnitude.inq_count(); ++i)
            edges.set(i, magnitude.inq(i) > d.magnitude_threshold ? 1.0 : 0.0);
    }
}

}  // namespace

VLineDetection::VLineDetection()
{
    smoothing.sigma = 1.5;
    smoothing.kernel_size = 7;
}

VArrayInt VLineDetection::detect_lines(const VArray& image, std::vector<VLineSegment2D>* lines,
                                       std::vector<VProjLineSegment2D>* projective_lines)
{
    if (lines != nullptr && !lines->empty()) {
        VError("VLineDetection::detect_lines -- lines vector is not empty. Emptying it...\n");
        lines->clear();
    }
    if (projective_lines != nullptr && !projective_lines->empty()) {
        VError("VLineDetection::detect_lines -- projective_lines vector is not empty. Emptying it...\n");
        projective_lines->clear();
    }
    const int rows = image.inq_no_rows(), cols = image.inq_no_cols();
    // A 640 by 480 image has a diagonal of 800, giving 16 pixels. The result stays in the member,
    // so later images of another size use it too unless it is set back to -1.
    if (min_line_pixels == -1)
        min_line_pixels = int(0.02 * std::sqrt(double(rows) * rows + double(cols) * cols));

    VArray edges, orientation;
    edges_and_orientation(*this, image, edges, orientation);
    const int count = rows * cols;
    const int n = no_orientation_bins;
    VArrayInt taken(rows, cols), mask(rows, cols);
    // The loops below index raw pointers up to count and take remainders by n, so a size mismatch
    // or a bin count below 1 must end here.
    if (edges.inq_count() != count || orientation.inq_count() != count || n < 1)
        return taken;

    std::vector<int> bin(size_t(count), -1);
    const double* e = edges.inq_data_ptr();
    const double* theta = orientation.inq_data_ptr();
    const int threads = VParallelThreads(count, v_parallel_min_elements);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    // Bins are centred on multiples of 2 pi / n. With n = 8, angle 0 gives ceil(0.5) = 1 and angle
    // 6.2 gives ceil(8.39) = 9, which wraps to 1, so directions on both sides of zero share a bin.
    for (int i = 0; i < count; ++i)
        if (e[i] >= 0.5)
            bin[size_t(i)] = VCeil(n * theta[i] / two_pi + 0.5) % n;

    int* t = taken.inq_data_ptr();
    int* m = mask.inq_data_ptr();
    int counter = 0;
    for (int pass = 0; pass < n; ++pass) {
        // Adding n - 1 avoids a negative remainder: for n = 8, pass 0 has neighbours 7 and 1.
        const int below = (pass + n - 1) % n, above = (pass + 1) % n;
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
        for (int i = 0; i < count; ++i) {
            const int b = bin[size_t(i)];
            // Pixels of a rejected region stay free, so a later pass can try them again in a
            // different grouping.
            m[i] = (t[i] == 0 && b >= 0 && (b == pass || b == below || b == above)) ? 1 : 0;
        }
        int no_labels = 0;
        const VArrayInt labels = mask.inq_connected_components(8, &no_labels);
        const VLabelPixels pixels(labels, no_labels + 1);
        for (int label = 1; label <= no_labels; ++label) {
            const int size = pixels.inq_size(label);
            // The test for 0 matters when min_line_pixels is 0, as on a very small image: the
            // means below divide by size.
            if (size < min_line_pixels || size == 0)
                continue;
            const int* p = pixels.inq_begin(label);
            double mx = 0.0, my = 0.0;
            int xmin = cols, xmax = -1, ymin = rows, ymax = -1;
            for (int k = 0; k < size; ++k) {
                const int x = p[k] % cols, y = p[k] / cols;
                mx += x;
                my += y;
                xmin = std::min(xmin, x);
                xmax = std::max(xmax, x);
                ymin = std::min(ymin, y);
                ymax = std::max(ymax, y);
            }
            mx /= size;
            my /= size;
            // The sums are not divided by size, because that factor would cancel in the eigenvalue
            // ratio.
            double sxx = 0.0, sxy = 0.0, syy = 0.0;
            for (int k = 0; k < size; ++k) {
                const double x = p[k] % cols - mx, y = p[k] / cols - my;
                sxx += x * x;
                sxy += x * y;
                syy += y * y;
            }
            const double s[] = {sxx, sxy, sxy, syy};
            VArray values;
            const VArray vectors = VArray(2, 2, s).eigenvectors(&values, 0);
            const double l1 = values.inq(0), l2 = values.inq(1);
            // The scatter is never negative definite: a negative smaller
            // eigenvalue is rounding of a perfectly straight run.
            const double ratio = l2 <= 0.0 ? 1000000.0 : l1 / l2;
            // At the default of 400, a solid horizontal bar two pixels thick passes from a length
            // of 35: the ratio is (35 * 35 - 1) / 3 = 408, against 385 for 34.
            if (ratio < min_eigen_ratio)
                continue;
            ++counter;
            // Numbers the region in the result and at the same time withholds its pixels from the
            // remaining passes.
            for (int k = 0; k < size; ++k)
                t[p[k]] = counter;
            if (lines == nullptr && projective_lines == nullptr)
                continue;
            // A box from x 10 to 40 and y 20 to 60 gives a length of 50, laid out as 25 to each
            // side of the mean. The ends need not be pixels of the region.
            const double length = std::sqrt(double(xmax - xmin) * (xmax - xmin) + double(ymax - ymin) * (ymax - ymin));
            const double a = std::atan2(vectors.inq(0, 1), vectors.inq(0, 0));
            const double hx = std::cos(a) * length / 2.0, hy = std::sin(a) * length / 2.0;
            if (lines != nullptr)
                lines->emplace_back(VPoint2D(mx - hx, my - hy), VPoint2D(mx + hx, my + hy));
            if (projective_lines != nullptr)
                projective_lines->emplace_back(mx - hx, my - hy, mx + hx, my + hy);
        }
    }
    return taken;
}

std::vector<VLineSegment2D> merge_line_segments(const std::vector<VLineSegment2D>& segments, double max_gap,
                                                double max_angle)
{
    // Angles are compared as absolute cosines, so a larger value means better alignment and the
    // direction of a segment does not matter.
    const double c = std::cos(max_angle);
    std::vector<VLineSegment2D> work = segments, result;
    while (!work.empty()) {
        VLineSegment2D base = work.front();
        const VPoint2D u = base.inq_unit_direction();
        const VPoint2D ends[] = {base.point_1, base.point_2};
        std::vector<VLineSegment2D> rest;
        for (size_t k = 1; k < work.size(); ++k) {
            const VLineSegment2D& candidate = work[k];
            // The worst aligned of the four end pairs decides the angle, but the closest pair
            // decides the gap. For a base (0,0)-(10,0) and a candidate (12,0)-(20,0) these are 1
            // and 2.
            double ang = 1.0, gap = 1e10;
            for (const VPoint2D& q : {candidate.point_1, candidate.point_2}) {
                for (const VPoint2D& end : ends) {
                    const double dx = q.x - end.x, dy = q.y - end.y;
                    const double d = std::sqrt(dx * dx + dy * dy);
                    gap = std::min(gap, d);
                    // Touching ends have no joining direction and leave the
                    // angle to the other pairs.
                    if (d > 0.0)
                        ang = std::min(ang, std::fabs((u.x * dx + u.y * dy) / d));
                }
            }
            if (!(ang > c && gap < max_gap)) {
                rest.push_back(candidate);
                continue;
            }
            // Parameters run from 0 at the base's first point to 1 at its second; the candidate
            // above gives 1.2 and 2.0, which moves point_2 to x = 20. Origin and length are saved
            // first because moving point_1 would otherwise disturb the second update. New ends lie
            // on the base's own line.
            const double t1 = base.inq_parameter(candidate.point_1), t2 = base.inq_parameter(candidate.point_2);
            const VPoint2D origin = base.point_1;
            const double length = base.length;
            const double lo = std::min(t1, t2), hi = std::max(t1, t2);
            if (lo < 0.0)
                base.set_point_1(VPoint2D(origin.x + u.x * lo * length, origin.y + u.y * lo * length));
            if (hi > 1.0)
                base.set_point_2(VPoint2D(origin.x + u.x * hi * length, origin.y + u.y * hi * length));
        }
        result.push_back(base);
        // Each round takes at least the front segment out of the list, so the loop ends.
        work.swap(rest);
    }
    return result;
}

}  // namespace TavikVisionLib
