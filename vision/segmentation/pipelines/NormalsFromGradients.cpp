// NormalsFromGradients: facade normals from superpixel edge directions and
// the horizon.
#include "vision/segmentation/pipelines/NormalsFromGradients.h"

#include "vision/descriptors/modes/VMeanShift.h"
#include "vision/descriptors/segment/VSegmentDescriptorGradientModes.h"
#include "vision/descriptors/segment/VSegmentDescriptorSIFT.h"
#include "vision/segmentation/VSegmentation.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/image/VImage.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace TavikVisionLib {

namespace {

// Far outside the range of real angles, so the exact equality test in inq_all_normals cannot
// mistake a direction for it.
constexpr double no_direction = -1000.0;
// In units of a normal's x component, which spans -1 to 1.
constexpr double mode_bandwidth = 0.1;
constexpr int most_modes = 3;

// The sign of w is flipped so that the ray shares the axes of the normals, where the view runs
// toward negative z; the facing tests depend on this.
VProjPoint2D unit_ray(const VIntrinsic& camera, const VProjPoint2D& pixel)
{
    VProjPoint2D r = camera.inq_back_projected(pixel);
    const double n = std::sqrt(r.x * r.x + r.y * r.y + r.w * r.w);
    return VProjPoint2D(r.x / n, r.y / n, -r.w / n);
}

double clamped(double x) { return std::min(1.0, std::max(-1.0, x)); }

// Needs x within [-1, 1], or z would turn negative; callers pass it through clamped first. For
// example x = 0.6 stores (0.6, 0, 0.64).
void set_normal(VArray& normals, int col, double x)
{
    normals.set(0, col, x);
    normals.set(1, col, 0.0);
    normals.set(2, col, 1.0 - x * x);
}

}  // namespace

// Must run before inq_all_normals, which reads the angles and centres stored here. An empty mask
// leaves every direction in place.
void NormalsFromGradients::precompute(const VArray& image, const VSegmentation& segmentation, const VImage& mask)
{
    if (descriptor_type == 1)
        angles_from_gradient_modes(image, segmentation);
    else
        angles_from_histograms(image, segmentation);
    sp_centres = segmentation.inq_bounding_box_centres();
    if (mask.inq_is_empty())
        return;
    const int n = std::min(segmentation.inq_no_segments(), sp_angles.inq_count());
    for (int i = 0; i < n; ++i) {
        const int r = int(sp_centres.inq(1, i)), c = int(sp_centres.inq(0, i));
        // A mask of another size is read only where it has pixels.
        if (r < 0 || c < 0 || r >= mask.inq_no_rows() || c >= mask.inq_no_cols())
            continue;
        if (mask.inq(r, c) < 127)
            sp_angles.set(i, no_direction);
    }
}

// Takes the strongest gradient orientation of each superpixel and turns it by 90 degrees, because
// an edge runs across its gradient.
void NormalsFromGradients::angles_from_histograms(const VArray& image, const VSegmentation& segmentation)
{
    const int n = segmentation.inq_no_segments();
    sp_angles = VArray(1, n);
    VSegmentDescriptorSIFT descriptor;
    descriptor.no_orientations = unsigned(2 * no_bins);
    const VArray histograms = descriptor.inq_descriptor_superpixel_map(
        image.inq_no_layers() > 1 ? image.inq_rgb_to_gray() : image, segmentation);
    for (int i = 0; i < n; ++i) {
        double best = 0.0;
        int f = -1;
        for (int j = 0; j < no_bins && !histograms.inq_is_empty(); ++j) {
            const double theta = j * M_PI / no_bins;
            // Gradients within 30 degrees of the image's x axis belong to steep edges and are
            // skipped. With 32 bins, j = 6 (33.75 degrees) to j = 26 (146.25 degrees) remain.
            if (theta < M_PI / 6.0 || theta > 5.0 * M_PI / 6.0)
                continue;
            // Bins half a turn apart are summed, so a dark-to-light and a light-to-dark edge of
            // the same slope vote together.
            const double h = histograms.inq(j, i) + histograms.inq(j + no_bins, i);
            if (h > best) {
                best = h;
                f = j;
            }
        }
        // The winner must hold at least 1 / no_bins, 0.03125 for 32 bins; flat superpixels and
        // empty histograms end up without a direction.
        if (f == -1 || best < 1.0 / no_bins)
            sp_angles.set(i, no_direction);
        else
            sp_angles.set(i, ((f * 180) / no_bins - 90) * M_PI / 180.0);
    }
}

void NormalsFromGradients::angles_from_gradient_modes(const VArray& image, const VSegmentation& segmentation)
{
    const int n = segmentation.inq_no_segments();
    sp_angles = VArray(1, n);
    VSegmentDescriptorGradientModes descriptor;
    const VArray modes = descriptor.inq_descriptor_superpixel_map(image, segmentation);
    for (int i = 0; i < n; ++i) {
        sp_angles.set(i, no_direction);
        for (int j = 0; j < modes.inq_no_rows(); ++j) {
            const double x = modes.inq(j, i);
            // A value above 10 ends the superpixel's list of modes.
            if (x > 10.0)
                break;
            // Drops the same steep edges as the histogram variant; when several modes pass, the
            // last one stands.
            if (std::fabs(x) >= M_PI / 6.0)
                sp_angles.set(i, x + M_PI / 2.0);
        }
    }
}

VArray NormalsFromGradients::inq_all_normals(const VProjPoint2D& horizon, int no_sp_per_side,
                                             const VIntrinsic& camera) const
{
    const int side = std::max(0, no_sp_per_side);
    const int total = side * side;
    // Bounds the reads below when the lattice and the precomputed data differ in size.
    const int known = std::min(sp_angles.inq_count(), sp_centres.inq_no_cols());
    if (total != sp_angles.inq_count())
        VError("NormalsFromGradients::inq_all_normals -- input no_sp_per_side disagrees with the number of "
               "superpixels used for precomputation\n");

    const double horizon_norm = std::sqrt(horizon.x * horizon.x + horizon.y * horizon.y);
    std::vector<std::vector<double>> values(static_cast<size_t>(side)), weights(static_cast<size_t>(side));
    std::vector<double> all;
    for (int g = 0; g < side; ++g) {
        for (int s = g; s < total; s += side) {
            // Superpixels past the precomputed ones have no direction.
            if (s >= known || sp_angles.inq(s) == no_direction)
                continue;
            const double theta = sp_angles.inq(s);
            const double px = sp_centres.inq(0, s), py = sp_centres.inq(1, s);
            // The edge line joins the centre to a second point 50 pixels along the edge direction;
            // its crossing with the horizon is the vanishing point.
            const VProjPoint2D edge(VProjPoint2D(px, py, 1.0),
                                    VProjPoint2D(px + 50.0 * std::cos(theta), py + 50.0 * std::sin(theta), 1.0));
            VProjPoint2D v(edge, horizon);
            v.normalise();
            // The wall's level direction is (m, 0, -1) / l, so its normal is (1, 0, m) / l or the
            // opposite. With cx = 320, fx = 500 and v.x = 820, m = 1 and x is 0.707 or -0.707.
            const double m = (v.x - camera.cx) / camera.fx;
            const double l = std::sqrt(m * m + 1.0);
            const VProjPoint2D ray = unit_ray(camera, VProjPoint2D(px, py, 1.0));
            // Dot product of the viewing ray with (1, 0, m) / l; a positive value means that
            // normal points away from the viewer, so the opposite sign is stored.
            const double facing = ray.x / l + ray.w * m / l;
            values[size_t(g)].push_back(facing > 0.0 ? -1.0 / l : 1.0 / l);
            // Pixel distance of the centre from the horizon. An edge through a centre on the
            // horizon meets it right there whatever its angle, so it tells nothing and weighs 0.
            weights[size_t(g)].push_back(std::fabs(horizon.x * px + horizon.y * py + horizon.w) / horizon_norm);
        }
        std::vector<double>& w = weights[size_t(g)];
        if (!w.empty()) {
            // Scaled per column so that the farthest superpixel weighs 1: distances 150 and 50
            // become 1 and 0.33.
            const double largest = *std::max_element(w.begin(), w.end());
            // Every centre on the horizon: all count the same.
            for (double& x : w)
                x = largest > 0.0 ? x / largest : 1.0;
        }
        all.insert(all.end(), values[size_t(g)].begin(), values[size_t(g)].end());
    }

    // Every superpixel votes equally for the modes; the horizon weights count only when a column
    // picks among them.
    VArray points(1, int(all.size())), unit_weights(1, int(all.size()));
    for (size_t i = 0; i < all.size(); ++i) {
        points.set(int(i), all[i]);
        unit_weights.set(int(i), 1.0);
    }
    const std::vector<VMeanShiftMode> modes = VMeanShift(mode_bandwidth).find_modes_weighted(points, unit_weights);

    VArray normals(3, total);
    if (modes.empty())
        return normals;
    // A single mode goes to every column, including those without any direction.
    if (modes.size() == 1) {
        const double x = clamped(modes[0].position.inq(0));
        for (int s = 0; s < total; ++s)
            set_normal(normals, s, x);
        return normals;
    }
    const int k = std::min(most_modes, int(modes.size()));
    for (int g = 0; g < side; ++g) {
        const std::vector<double>& x = values[size_t(g)];
        if (x.empty())
            continue;  // the group's normal stays (0, 0, 0)
        int best = 0;
        double best_cost = 0.0;
        // The cost is the weighted sum of absolute differences. Values 0.7 and 0.6 with weights 1
        // and 0.5 cost 0.05 against mode 0.7 but 1.3 against mode -0.2; a tie keeps the earlier
        // mode.
        for (int j = 0; j < k; ++j) {
            const double xj = clamped(modes[size_t(j)].position.inq(0));
            double cost = 0.0;
            for (size_t i = 0; i < x.size(); ++i)
                cost += weights[size_t(g)][i] * std::fabs(xj - x[i]);
            if (j == 0 || cost < best_cost) {
                best = j;
                best_cost = cost;
            }
        }
        const double xb = clamped(modes[size_t(best)].position.inq(0));
        for (int s = g; s < total; s += side)
            set_normal(normals, s, xb);
    }
    return normals;
}

// Crosses up with the direction toward the vanishing point, which gives a vector perpendicular to
// both; it has unit length only if up is a unit vector at right angles to that direction.
VArray NormalsFromGradients::inq_normal_from_vanishing_point(const VProjPoint2D& line_1, const VProjPoint2D& line_2,
                                                             const VProjPoint2D& pixel, const VIntrinsic& camera,
                                                             const VArray& up)
{
    VProjPoint2D v(line_1, line_2);
    v.normalise();
    VProjPoint2D d = camera.inq_back_projected(v);
    // Puts the direction in the same negative z convention as unit_ray; a zero w is kept, so a
    // direction parallel to the image plane stays so.
    if (d.w != 0.0)
        d.w = -1.0;
    const double n = std::sqrt(d.x * d.x + d.y * d.y + d.w * d.w);
    double dir[3] = {d.x / n, d.y / n, d.w / n};
    const double u[3] = {up.inq(0), up.inq(1), up.inq(2)};
    double normal[3] = {u[1] * dir[2] - u[2] * dir[1], u[2] * dir[0] - u[0] * dir[2], u[0] * dir[1] - u[1] * dir[0]};
    const VProjPoint2D ray = unit_ray(camera, pixel);
    // Flips a normal that points along the viewing ray. With up (0, 1, 0) and direction (0, 0, -1)
    // the product is (-1, 0, 0); a pixel whose ray has negative x turns it into (1, 0, 0).
    if (normal[0] * ray.x + normal[1] * ray.y + normal[2] * ray.w > 0.0)
        for (double& c : normal)
            c = -c;
    VArray out(3, 1);
    for (int i = 0; i < 3; ++i)
        out.set(i, normal[i]);
    return out;
}

}  // namespace TavikVisionLib
