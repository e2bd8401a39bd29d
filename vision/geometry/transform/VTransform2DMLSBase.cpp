// VTransform2DMLSBase: control and mesh points, weights and the parts of
// the warp the three moving-least-squares variants share.
#include "vision/geometry/transform/VTransform2DMLSBase.h"

#include "foundation/system/ZProcessor.h"
#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/framework/xml/VXmlNode.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

// Keeps the control point pairs, the mesh points to be warped and a table of weights with one row
// per mesh point and one column per source. Changes to the sources, the mesh or alpha clear the
// preprocessed flag, and the next transform rebuilds the tables through prepare_transform. The
// destinations are read only while transforming, so the tables do not depend on them. The two
// rotation table methods at the end hold the table building and the warp for variants that differ
// only in how the result is scaled.
std::vector<VPoint2D> present_points(const QList<QPointF>& points)
{
    std::vector<VPoint2D> out;
    out.reserve(size_t(points.size()));
    for (const QPointF& p : points)
        out.emplace_back(p.x(), p.y());
    return out;
}

// Differences this small against the spread of the sources around the mesh
// point are what rounding leaves of none.
constexpr double relative_tolerance = 1e-12;

}  // namespace

VTransform2DMLSBase::VTransform2DMLSBase() = default;

VTransform2DMLSBase::~VTransform2DMLSBase() = default;

// Equal sources and destinations make the weighted centroids coincide, so the warp moves nothing.
// The mesh points are kept.
void VTransform2DMLSBase::set_identity()
{
    const std::vector<VPoint2D> corners = VRect().inq_corners();
    source_points = corners;
    destination_points = corners;
    preprocessed = false;
}

// The const mappings hand points back unchanged. Warped positions come from transform_point and
// transform_points, which cannot be const because they replace the mesh.
VPoint2D VTransform2DMLSBase::apply(const VPoint2D& p) const { return p; }

std::vector<VPoint2D> VTransform2DMLSBase::apply(const std::vector<VPoint2D>& points) const { return points; }

VXmlNode VTransform2DMLSBase::write_params_to_xml(VXmlDoc*, const VString&) const
{
    return VXmlNode(VString("MLS_Params (not_implemented yet)"));
}

bool VTransform2DMLSBase::read_params_from_xml(const VXmlNode&)
{
    VError("VTransform2DMLSBase::read_params_from_xml");
    return false;
}

// Only stores the pairs; nothing is solved until a transform runs. True is therefore no sign that
// the pairs match: a difference in number is reported here and refused later by prepare_transform.
bool VTransform2DMLSBase::compute(const VArray& from, const VArray& to)
{
    set_source_points(VPoint2D::array_to_point_vector(from));
    set_destination_points(VPoint2D::array_to_point_vector(to));
    return true;
}

VString VTransform2DMLSBase::inq_description() const
{
    return VString(QString("Alpha = %1\n").arg(alpha, 0, 'g', 6));
}

// ---- Settings -------------------------------------------------------------

void VTransform2DMLSBase::set_alpha(double a)
{
    // The weights are powers of alpha, so a new value makes the tables stale, while setting the
    // same value again keeps them.
    if (a != alpha)
        preprocessed = false;
    alpha = a;
}

void VTransform2DMLSBase::set_control_points(const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to)
{
    // The sources go first because set_destination_points compares its count with the sources
    // already stored.
    set_source_points(from);
    set_destination_points(to);
}

void VTransform2DMLSBase::set_source_points(const std::vector<VPoint2D>& points)
{
    source_points = points;
    preprocessed = false;
}

void VTransform2DMLSBase::set_source_points(const QList<QPointF>& points)
{
    set_source_points(present_points(points));
}

void VTransform2DMLSBase::set_destination_points(const std::vector<VPoint2D>& points)
{
    // The preprocessed flag stays as it is: the tables hold only source, mesh and alpha terms, so
    // new targets for the same sources are warped without rebuilding them.
    destination_points = points;
    if (destination_points.size() != source_points.size())
        VError("VTransform2DMLSBase -- points vectors not the same size\n");
}

void VTransform2DMLSBase::set_destination_points(const QList<QPointF>& points)
{
    set_destination_points(present_points(points));
}

void VTransform2DMLSBase::add_source_points(const QList<QPointF>& points)
{
    // No sizes are compared here, since the two lists are extended one after the other and differ
    // in between.
    for (const QPointF& p : points)
        source_points.emplace_back(p.x(), p.y());
    preprocessed = false;
}

void VTransform2DMLSBase::add_destination_points(const QList<QPointF>& points)
{
    for (const QPointF& p : points)
        destination_points.emplace_back(p.x(), p.y());
    preprocessed = false;
}

// Pins the image border by adding each mesh point on it as a control pair that does not move. The
// mesh must be set beforehand, and the comparison is exact: for 100 x 50 only x = 0 or 99 and y =
// 0 or 49 count. A second call adds the same pairs again.
void VTransform2DMLSBase::add_border_points(int width, int height)
{
    for (const VPoint2D& p : mesh_points) {
        if (p.x == width - 1 || p.y == height - 1 || p.x == 0 || p.y == 0) {
            source_points.push_back(p);
            destination_points.push_back(p);
        }
    }
    preprocessed = false;
}

void VTransform2DMLSBase::add_mesh_point(const VPoint2D& p)
{
    mesh_points.push_back(p);
    preprocessed = false;
}

void VTransform2DMLSBase::clear_mesh_points()
{
    mesh_points.clear();
    // The region goes with the points; otherwise inq_output_points would merge new results into
    // the old point list.
    region = VRect();
    preprocessed = false;
}

// Fills the mesh column by column and adds the last column and row where the step misses them.
// Example: width 10 and step 4 give x = 0, 4, 8 and then 9, since 9 % 4 is not 0; width 9 ends on
// 8 by itself. The old mesh is cleared before the step is tested, so a refused step leaves an
// empty mesh.
void VTransform2DMLSBase::set_mesh_grid(int width, int height, int step)
{
    mesh_points.clear();
    region = VRect();
    preprocessed = false;
    if (step < 1) {
        VError("VTransform2DMLSBase::set_mesh_grid -- the step must be at least 1\n");
        return;
    }
    const unsigned ustep = unsigned(step);
    const auto add_column = [&](int x) {
        for (int y = 0; y < height; y += step)
            mesh_points.emplace_back(x, y);
        if (unsigned(height - 1) % ustep != 0)
            mesh_points.emplace_back(x, height - 1);
    };
    for (int x = 0; x < width; x += step)
        add_column(x);
    if (unsigned(width - 1) % ustep != 0)
        add_column(width - 1);
}

void VTransform2DMLSBase::set_mesh_grid_count(int width, int height, int columns, int rows)
{
    mesh_points.clear();
    region = VRect();
    preprocessed = false;
    const double w1 = double(unsigned(width - 1)), h1 = double(unsigned(height - 1));
    for (int c = 0; c < columns; ++c) {
        // Positions are cut to whole pixels: width 11 with 4 columns gives x = 0, 3, 6, 10. A
        // single column sits at 0, which avoids a division by zero.
        const double x = columns > 1 ? std::trunc(w1 * c / double(unsigned(columns - 1))) : 0.0;
        for (int r = 0; r < rows; ++r) {
            const double y = rows > 1 ? std::trunc(h1 * r / double(unsigned(rows - 1))) : 0.0;
            mesh_points.emplace_back(x, y);
        }
    }
}

// With a region, only the points inside it become mesh points. Without one all of them do, and
// all_points keeps its old content, which is not read while the region is empty.
void VTransform2DMLSBase::set_mesh_points(const std::vector<VPoint2D>& points, const VRect& r)
{
    region = r;
    preprocessed = false;
    if (region.inq_is_empty()) {
        mesh_points = points;
        return;
    }
    all_points = points;
    mesh_points.clear();
    for (VPoint2D& p : all_points) {
        if (p.inq_is_inside(region)) {
            mesh_points.push_back(p);
            // The missing point marks the place that inq_output_points later fills with the warped
            // position; points outside the region stay in the list as they are.
            p = VPoint2D();
        }
    }
}

// ---- Queries --------------------------------------------------------------

std::vector<VPoint2D> VTransform2DMLSBase::inq_output_points()
{
    // The warp runs anew on each call, so changed control points are taken into account.
    transform();
    if (!last_transform_done)
        return {};
    if (region.inq_is_empty())
        return output_points;
    result_points = all_points;
    size_t next = 0;
    // Places are filled in list order, which works because output_points follows the order of
    // mesh_points. Example: A and C inside and B outside are stored as missing, B, missing; the
    // outputs A', C' turn this into A', B, C'.
    for (VPoint2D& p : result_points) {
        if (p.set_flag || next >= output_points.size())
            continue;
        p = output_points[next++];
    }
    return result_points;
}

VPoint2D VTransform2DMLSBase::transform_point(const VPoint2D& p)
{
    const std::vector<VPoint2D> out = transform_points(std::vector<VPoint2D>{p});
    return out.empty() ? p : out.front();
}

std::vector<VPoint2D> VTransform2DMLSBase::transform_points(const std::vector<VPoint2D>& points)
{
    // This replaces the mesh set earlier and forces the tables to be rebuilt, so one call with
    // many points costs far less than many calls of transform_point.
    set_mesh_points(points, VRect());
    const std::vector<VPoint2D> out = transform();
    // When the control points are refused, the input comes back unmoved instead of an empty list.
    return last_transform_done ? out : points;
}

VPoint2DVec VTransform2DMLSBase::transform_points(const VPoint2DVec& points)
{
    return VPoint2DVec(transform_points(static_cast<const std::vector<VPoint2D>&>(points)));
}

// ---- Shared steps ---------------------------------------------------------

bool VTransform2DMLSBase::allocate_weights()
{
    const int n_mesh = int(mesh_points.size()), n_src = int(source_points.size());
    // The callers give up on false and do not set the preprocessed flag, so the next transform
    // tries again.
    if (n_mesh == 0 || n_src == 0) {
        VError("Size of weight array will be zero");
        return false;
    }
    // Every entry is written before it is read: no clearing pass.
    weights.resize(size_t(n_mesh) * size_t(n_src));
    return true;
}

// Each weight is the inverse squared distance, capped at 100 and raised to alpha. Example:
// distance 2 gives 0.25, distance 0.05 gives 400 and is cut to 100; with alpha 2 these become
// 0.0625 and 10000. Within 0.1 of a control point the cap holds, which keeps the sums finite.
void VTransform2DMLSBase::compute_weight_row(int i)
{
    const size_t n_src = source_points.size();
    double* row = weights.data() + size_t(i) * n_src;
    const VPoint2D& v = mesh_points[size_t(i)];
    for (size_t j = 0; j < n_src; ++j) {
        const double dx = v.x - source_points[j].x, dy = v.y - source_points[j].y;
        // 1 / 0 is infinite, so a mesh point on a control point gets the cap.
        row[j] = std::min(1.0 / (dx * dx + dy * dy), 100.0);
    }
    if (alpha != 1.0)
        for (size_t j = 0; j < n_src; ++j)
            row[j] = std::pow(row[j], alpha);
}

// Each pass of the loop writes only the row of its own mesh point, so the threads need no locking.
bool VTransform2DMLSBase::compute_weights()
{
    if (!allocate_weights())
        return false;
    const int n_mesh = int(mesh_points.size());
    const size_t n_src = source_points.size();
#pragma omp parallel for schedule(static) num_threads(inq_worker_count()) if (worth_threads(n_mesh, n_src))
    for (int i = 0; i < n_mesh; ++i)
        compute_weight_row(i);
    return true;
}

namespace {

// The weighted mean taken relative to the first point: mathematically the
// plain mean, but points that coincide give exactly their position back, so
// that sources without spread show none.
VPoint2D weighted_mean(const double* row, const std::vector<VPoint2D>& points)
{
    // The list must not be empty; allocate_weights and prepare_transform turn empty control points
    // away before this is reached.
    const VPoint2D& origin = points.front();
    double sw = 0.0, sx = 0.0, sy = 0.0;
    for (size_t j = 0; j < points.size(); ++j) {
        sw += row[j];
        sx += row[j] * (points[j].x - origin.x);
        sy += row[j] * (points[j].y - origin.y);
    }
    // Example: x = 10 and 14 with weights 1 and 3 give 10 + 12 / 4 = 13.
    return VPoint2D(origin.x + sx / sw, origin.y + sy / sw);
}

}  // namespace

// Row i of the weights must have been filled before, by compute_weight_row or compute_weights.
VPoint2D VTransform2DMLSBase::inq_source_centroid(int i) const
{
    return weighted_mean(weights.data() + size_t(i) * source_points.size(), source_points);
}

VPoint2D VTransform2DMLSBase::inq_destination_centroid(int i) const
{
    // Rows are as wide as the number of sources, for the destinations too. With unequal counts the
    // mean would read weights of another mesh point, which is why prepare_transform insists on
    // equal sizes.
    return weighted_mean(weights.data() + size_t(i) * source_points.size(), destination_points);
}

int VTransform2DMLSBase::inq_no_degenerate() const
{
    int n = 0;
    for (char d : degenerate)
        n += d != 0;
    return n;
}

// Compares the weighted spread of the sources around their centroid with that around the mesh
// point, so the test does not depend on the units. A single source has spread 0 and always ends up
// here as true.
bool VTransform2DMLSBase::has_no_spread(int i, const VPoint2D& centroid, double* spread) const
{
    const size_t n = source_points.size();
    const double* row = weights.data() + size_t(i) * n;
    const VPoint2D& v = mesh_points[size_t(i)];
    double around_centroid = 0.0, around_mesh_point = 0.0;
    for (size_t j = 0; j < n; ++j) {
        const VPoint2D& p = source_points[j];
        around_centroid += row[j] * ((p.x - centroid.x) * (p.x - centroid.x) + (p.y - centroid.y) * (p.y - centroid.y));
        around_mesh_point += row[j] * ((p.x - v.x) * (p.x - v.x) + (p.y - v.y) * (p.y - v.y));
    }
    *spread = around_centroid;
    // The comparison includes equality for a mesh point lying on the only source, where both sums
    // are 0.
    return around_centroid <= relative_tolerance * around_mesh_point;
}

bool VTransform2DMLSBase::prepare_transform(const char* mismatch_message)
{
    // Cleared first, so that after a refusal callers such as transform_points can tell an empty
    // result from a real one.
    last_transform_done = false;
    // Pairs must match one to one: the tables run over the sources and read
    // the destination of each.
    if (source_points.empty() || destination_points.empty() ||
        source_points.size() != destination_points.size()) {
        VError("%s", mismatch_message);
        return false;
    }
    if (!preprocessed)
        preprocess();
    // Set even when preprocess had no mesh points to work on; the transforms therefore test the
    // preprocessed flag as well before they read the tables.
    last_transform_done = true;
    return true;
}

void VTransform2DMLSBase::report_degenerate(const char* class_name, int count) const
{
    if (count > 0)
        VError("%s::transform -- the source control points have no spread around %d mesh point(s): they moved with "
               "the control centroids\n",
               class_name, count);
}

int VTransform2DMLSBase::preprocess_rotation_tables(const char* empty_message, bool divide_by_spread)
{
    const int n_mesh = int(mesh_points.size()), n_src = int(source_points.size());
    if (n_mesh == 0 || n_src == 0) {
        VError("%s", empty_message);
        return 0;
    }
    const size_t size = size_t(n_mesh) * size_t(n_src);
    // Rows of undetermined points are never read: no clearing pass.
    a11.resize(size);
    a12.resize(size);
    a21.resize(size);
    a22.resize(size);
    // The weights must be complete before the loop below, since the centroids and the spread are
    // computed from them.
    if (!compute_weights())
        return 0;
    degenerate.assign(size_t(n_mesh), 0);
    for (int i = 0; i < n_mesh; ++i) {
        const VPoint2D centroid = inq_source_centroid(i);
        double spread = 0.0;
        if (has_no_spread(i, centroid, &spread)) {
            degenerate[size_t(i)] = 1;
            continue;
        }
        // Dividing by the spread gives the sums their true length; the rigid form rescales its
        // result and needs only the direction. The spread is above 0 here, as has_no_spread has
        // sorted out the other rows.
        const double scale = divide_by_spread ? 1.0 / spread : 1.0;
        const VPoint2D& v = mesh_points[size_t(i)];
        const double dx = v.x - centroid.x, dy = v.y - centroid.y;
        const size_t row = size_t(i) * size_t(n_src);
        for (int j = 0; j < n_src; ++j) {
            const double px = source_points[size_t(j)].x - centroid.x;
            const double py = source_points[size_t(j)].y - centroid.y;
            const double w = weights[row + size_t(j)] * scale;
            // The four entries form a small matrix that turns and scales a centred destination. If
            // the destinations equal the sources, the sums in the warp give spread * (dx, dy), or
            // (dx, dy) itself after the division. Example: p = (1,0), d = (0,2) and w = 1 give 0,
            // 2, -2, 0; the destination (0,1), a quarter turn of p, then yields (-2,0), the same
            // turn of d.
            a11[row + size_t(j)] = w * (px * dx + py * dy);
            a12[row + size_t(j)] = w * (px * dy - py * dx);
            a21[row + size_t(j)] = w * (py * dx - px * dy);
            a22[row + size_t(j)] = a11[row + size_t(j)];
        }
    }
    preprocessed = true;
    return n_mesh;
}

std::vector<VPoint2D> VTransform2DMLSBase::transform_rotation_tables(const char* class_name,
                                                                     const char* mismatch_message, bool rigid)
{
    if (!prepare_transform(mismatch_message))
        return {};
    output_points.clear();
    if (!preprocessed)
        return output_points;
    const size_t n_src = source_points.size();
    int undetermined = 0;
    for (size_t i = 0; i < mesh_points.size(); ++i) {
        const VPoint2D& v = mesh_points[i];
        const VPoint2D ps = inq_source_centroid(int(i));
        const VPoint2D qs = inq_destination_centroid(int(i));
        bool fallback = degenerate[i] != 0;
        VPoint2D out;
        if (!fallback) {
            const size_t row = i * n_src;
            double fx = 0.0, fy = 0.0;
            for (size_t j = 0; j < n_src; ++j) {
                const double qx = destination_points[j].x - qs.x, qy = destination_points[j].y - qs.y;
                fx += a11[row + j] * qx + a21[row + j] * qy;
                fy += a12[row + j] * qx + a22[row + j] * qy;
            }
            if (rigid) {
                // The rigid form keeps only the direction of the sum and gives it the mesh point's
                // distance from the source centroid. Example: the sum (6,8) has length 10; with a
                // reach of 5 it becomes (3,4) from the destination centroid.
                const double length = std::sqrt(fx * fx + fy * fy);
                if (length > 0.0 && std::isfinite(length)) {
                    const double reach = std::sqrt((v.x - ps.x) * (v.x - ps.x) + (v.y - ps.y) * (v.y - ps.y));
                    out = VPoint2D(fx / length * reach + qs.x, fy / length * reach + qs.y);
                } else {
                    // A sum of length 0 has no direction, and dividing by it would put NaN into
                    // the output.
                    fallback = true;
                }
            } else {
                out = VPoint2D(fx + qs.x, fy + qs.y);
            }
        }
        if (fallback) {
            // Without a usable rotation the point just follows the centroids: a single pair (0,0)
            // to (3,1) shifts every mesh point by (3,1).
            out = VPoint2D(v.x + qs.x - ps.x, v.y + qs.y - ps.y);
            // Counts the points flagged while preprocessing as well as those whose sum had no
            // direction, so it can exceed inq_no_degenerate.
            ++undetermined;
        }
        // Each mesh point adds exactly one output, in mesh order, which inq_output_points relies
        // on.
        output_points.push_back(out);
    }
    report_degenerate(class_name, undetermined);
    return output_points;
}

}  // namespace TavikVisionLib
