// VTransform2DMLSAff: the affine moving-least-squares warp. With the sources
// centred on p* (p^_j = p_j - p*) and M = sum_j w_j p^_j p^_j^T, the image
// of a mesh point v is q* + sum_j a_j (q_j - q*), a_j = w_j (v - p*)^T M^-1
// p^_j.
#include "vision/geometry/transform/VTransform2DMLSAff.h"

#include "foundation/system/ZProcessor.h"
#include "vision/core/diagnostics/VError.h"

namespace TavikVisionLib {

namespace {

// A moment matrix whose determinant is this small against its squared trace
// belongs to collinear sources: rounding leaves about 1e-16 of them.
constexpr double collinear_tolerance = 1e-12;

}  // namespace

VTransform2DMLSAff::~VTransform2DMLSAff() = default;

int VTransform2DMLSAff::preprocess()
{
    const int n_mesh = int(mesh_points.size()), n_src = int(source_points.size());
    // Rows of undetermined points are never read: no clearing pass.
    a.resize(size_t(n_mesh) * size_t(n_src));
    if (!allocate_weights())
        return 0;
    degenerate.assign(size_t(n_mesh), 0);
#pragma omp parallel for schedule(static) num_threads(inq_worker_count()) if (worth_threads(n_mesh, n_src))
    for (int i = 0; i < n_mesh; ++i) {
        compute_weight_row(i);
        const VPoint2D centroid = inq_source_centroid(i);
        double spread = 0.0;
        if (has_no_spread(i, centroid, &spread)) {
            degenerate[size_t(i)] = 1;
            continue;
        }
        const size_t row = size_t(i) * size_t(n_src);
        const double* w = weights.data() + row;
        double m11 = 0.0, m12 = 0.0, m22 = 0.0;
        for (int j = 0; j < n_src; ++j) {
            const double px = source_points[size_t(j)].x - centroid.x;
            const double py = source_points[size_t(j)].y - centroid.y;
            m11 += w[j] * px * px;
            m12 += w[j] * px * py;
            m22 += w[j] * py * py;
        }
        const double det = m22 * m11 - m12 * m12;
        const double trace = m11 + m22;
        if (!(det > collinear_tolerance * trace * trace)) {
            degenerate[size_t(i)] = 1;
            continue;
        }
        const double n11 = m22 / det, n12 = -m12 / det, n21 = -m12 / det, n22 = m11 / det;
        const VPoint2D& v = mesh_points[size_t(i)];
        const double dx = v.x - centroid.x, dy = v.y - centroid.y;
        const double ux = dx * n11 + dy * n21, uy = dx * n12 + dy * n22;
        double* out = a.data() + row;
        for (int j = 0; j < n_src; ++j) {
            const double px = source_points[size_t(j)].x - centroid.x;
            const double py = source_points[size_t(j)].y - centroid.y;
            out[j] = w[j] * (ux * px + uy * py);
        }
    }
    if (n_mesh != 0)
        preprocessed = true;
    return n_mesh;
}

std::vector<VPoint2D> VTransform2DMLSAff::transform()
{
    if (!prepare_transform("VTransform2DMLSAff::transform - input control points and output points do not match"))
        return {};
    const int n_mesh = int(mesh_points.size());
    output_points.assign(size_t(n_mesh), VPoint2D());
    if (!preprocessed)
        return output_points;
    const size_t n_src = source_points.size();
#pragma omp parallel for schedule(static) num_threads(inq_worker_count()) if (worth_threads(n_mesh, n_src))
    for (int i = 0; i < n_mesh; ++i) {
        const VPoint2D qs = inq_destination_centroid(i);
        if (degenerate[size_t(i)] != 0) {
            const VPoint2D ps = inq_source_centroid(i);
            const VPoint2D& v = mesh_points[size_t(i)];
            output_points[size_t(i)] = VPoint2D(v.x + qs.x - ps.x, v.y + qs.y - ps.y);
            continue;
        }
        const double* row = a.data() + size_t(i) * n_src;
        double x = qs.x, y = qs.y;
        for (size_t j = 0; j < n_src; ++j) {
            x += row[j] * (destination_points[j].x - qs.x);
            y += row[j] * (destination_points[j].y - qs.y);
        }
        output_points[size_t(i)] = VPoint2D(x, y);
    }
    report_degenerate("VTransform2DMLSAff", inq_no_degenerate());
    return output_points;
}

VString VTransform2DMLSAff::inq_description() const
{
    return VString("Method:  Affine Moving Least Squares\n") + VTransform2DMLSBase::inq_description();
}

}  // namespace TavikVisionLib
