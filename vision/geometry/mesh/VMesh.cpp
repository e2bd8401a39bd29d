// VMesh: frames, insertion, lazy update and the queries of the triangle mesh.
#include "vision/geometry/mesh/VMesh.h"

#include "foundation/math/ZIntArray.h"
#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/geometry/contour/ContourVec.h"
#include "vision/geometry/mesh/VCDTTriangulator.h"
#include "vision/geometry/mesh/VPoly2TriTriangulator.h"
#include "vision/geometry/quad/VQuad.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/segment/VLineSegment2D.h"
#include "vision/geometry/transform/VTransform2DBase.h"

#include <algorithm>
#include <atomic>

namespace TavikVisionLib {

namespace {

// Shared by all meshes and read only when a triangulator is made. It is atomic because meshes on
// different threads may read it while another thread sets it.
std::atomic<bool> use_poly2tri{false};

// The largest vertex index a 16-bit index list can hold.
constexpr int max_index_16 = 65535;

}  // namespace

// Starts with empty lists, marked up to date, and no triangulator; insertions are refused until
// set_frame makes one.
VMesh::VMesh() = default;

VMesh::VMesh(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& p4)
{
    set_frame(p1, p2, p3, p4);
}

VMesh::VMesh(const VRect& r) { set_frame(r); }

VMesh::VMesh(const VQuad& q) { set_frame(q.point_1, q.point_2, q.point_3, q.point_4); }

// Only the array's rectangle shapes the frame; none of its elements becomes a point.
VMesh::VMesh(const VArray& a) { set_frame(a); }

VMesh::VMesh(const std::vector<VPoint2D>& given)
{
    // Too short a list leaves the mesh as a default one, with no message logged; a later set_frame
    // can still give it a triangulator.
    if (given.size() < 4) return;
    set_frame(given[0], given[1], given[2], given[3]);
    for (size_t i = 4; i < given.size(); ++i) add_point(given[i]);
}

// With four or more points the rebuild clears the flag copied here, so the next updating query
// triangulates afresh and may give other triangles than the source had. Until then the copied
// lists answer the queries that do not update.
VMesh::VMesh(const VMesh& other)
    : triangles(other.triangles), edges(other.edges), points(other.points), up_to_date(other.up_to_date)
{
    rebuild_from_points();
}

// Unlike the copy constructor, this drops the old triangulator and builds none. With none, update
// leaves the copied lists alone, so the triangles stay exactly those of the source, and insertions
// are refused until set_frame is called.
VMesh& VMesh::operator=(const VMesh& other)
{
    if (this == &other || (triangulator != nullptr && triangulator == other.triangulator)) return *this;
    triangulator.reset();
    triangles = other.triangles;
    edges = other.edges;
    points = other.points;
    up_to_date = other.up_to_date;
    return *this;
}

VMesh::~VMesh() = default;

// Feeds the stored vertices to a new triangulator, the first four as its frame, so their order
// matters. The lists themselves are not touched here; they are replaced at the next updating
// query. With fewer than four points nothing happens and the up_to_date flag keeps its value.
void VMesh::rebuild_from_points()
{
    if (points.size() < 4) return;
    const std::vector<VPoint2D> given = points;
    make_triangulator(given[0], given[1], given[2], given[3]);
    for (size_t i = 4; i < given.size(); ++i) add_point(given[i]);
}

void VMesh::make_triangulator(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& p4)
{
    // The old triangulator and everything inserted into it are gone from here on. The choice below
    // is read anew for each frame, so a copied or scaled mesh can end up with a different
    // triangulator class than its source.
    triangulator.reset();
    if (use_poly2tri.load())
        triangulator = std::make_unique<VPoly2TriTriangulator>(p1, p2, p3, p4);
    else
        triangulator = std::make_unique<VCDTTriangulator>(p1, p2, p3, p4);
    // The stored lists still describe the previous frame until update runs.
    up_to_date = false;
}

// Starts the mesh over: earlier points and constraints are discarded with the old triangulator and
// must be inserted again.
bool VMesh::set_frame(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& p4)
{
    make_triangulator(p1, p2, p3, p4);
    return triangulator != nullptr;
}

bool VMesh::set_frame(const VArray& a) { return set_frame(a.inq_rect()); }

bool VMesh::set_frame(const VRect& r)
{
    return set_frame(r.inq_top_left(), r.inq_top_right(), r.inq_bottom_right(), r.inq_bottom_left());
}

void VMesh::set_use_poly2tri(bool on) { use_poly2tri.store(on); }

bool VMesh::inq_use_poly2tri() { return use_poly2tri.load(); }

// ---------------------------------------------------------------------------
// Insertion

bool VMesh::add_point(const VPoint2D& p)
{
    if (triangulator == nullptr) {
        VError("VMesh::add point -- triangulator does not exist");
        return false;
    }
    // A true result means the point was handed over, not that a vertex was added: the triangulator
    // may merge it with a neighbour or drop it. Vertex indices should therefore be read back, not
    // counted from the calls.
    triangulator->add_point(p);
    up_to_date = false;
    return true;
}

// An empty list succeeds even without a triangulator, as the check sits in the single-point
// overload.
bool VMesh::add_point(const std::vector<VPoint2D>& given)
{
    for (const VPoint2D& p : given)
        if (!add_point(p)) return false;
    return true;
}

bool VMesh::add(const VArray& a)
{
    if (a.inq_no_dims() > 2 || a.inq_no_rows() != 2) {
        VError("VMesh::add -- the array is not the correct size\n");
        return false;
    }
    std::vector<VPoint2D> columns;
    columns.reserve(size_t(a.inq_no_cols()));
    // For the rows (1, 2, 3) and (4, 5, 6) this gives the points (1, 4), (2, 5) and (3, 6).
    for (int i = 0; i < a.inq_no_cols(); ++i) columns.emplace_back(a.inq(0, i), a.inq(1, i));
    return add_point(columns);
}

bool VMesh::add_line_segment(const VLineSegment2D& s)
{
    if (triangulator == nullptr) {
        VError("VMesh::add point -- delaunay triangulation object does not exist");
        return false;
    }
    // A segment with an unset end is refused without a log message, unlike the missing
    // triangulator above.
    if (!s.point_1.set_flag || !s.point_2.set_flag) return false;
    triangulator->add_edge(s);
    up_to_date = false;
    return true;
}

// Stops at the first refused segment, and those before it stay in the triangulator; there is no
// rollback. The contour and rectangle overloads build on this and behave the same way.
bool VMesh::add_line_segment(const std::vector<VLineSegment2D>& segments)
{
    for (const VLineSegment2D& s : segments)
        if (!add_line_segment(s)) return false;
    return true;
}

bool VMesh::add_contour(const VContour& contour) { return add_line_segment(contour.inq_line_segments()); }

bool VMesh::add_contour(const std::vector<VContour>& contours)
{
    for (const VContour& c : contours)
        if (!add_contour(c)) return false;
    return true;
}

bool VMesh::add_contour(const ContourVec& contours)
{
    // The cast selects the vector overload; without it the call would resolve to this same
    // function and recurse forever.
    return add_contour(static_cast<const std::vector<VContour>&>(contours));
}

bool VMesh::add_rect(const VRect& r) { return add_line_segment(r.inq_edges()); }

bool VMesh::add_rect(const std::vector<VRect>& rects)
{
    for (const VRect& r : rects)
        if (!add_rect(r)) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Update and queries

void VMesh::update()
{
    // A mesh without triangulator (an assigned one) keeps the lists it has.
    if (up_to_date || triangulator == nullptr) return;
    // Everything is read back from the triangulator, so positions changed by transform or
    // set_points are lost once a later insertion makes the mesh out of date and this runs.
    triangles.clear();
    edges.clear();
    points.clear();
    // Must precede the three queries below, since a triangulator may leave all its work to this
    // call.
    triangulator->triangulate();
    triangles = triangulator->inq_triangles();
    edges = triangulator->inq_edges();
    const VPoint2DVec vertices = triangulator->inq_points();
    points.assign(vertices.begin(), vertices.end());
    up_to_date = true;
}

int VMesh::inq_no_points(bool run_update)
{
    if (run_update) update();
    return int(points.size());
}

int VMesh::inq_no_edges(bool run_update)
{
    if (run_update) update();
    return int(edges.size());
}

int VMesh::inq_no_triangles(bool run_update)
{
    if (run_update) update();
    return int(triangles.size());
}

VIndexPair VMesh::inq_edge(int index)
{
    update();
    if (index < 0 || size_t(index) >= edges.size()) {
        VError("VMesh::inq_edge -- index is out of range\n");
        return VIndexPair();
    }
    return edges[size_t(index)];
}

std::vector<VIndexPair> VMesh::inq_edges(bool run_update)
{
    if (run_update) update();
    return edges;
}

VIndexTriple VMesh::inq_mesh_triangle(int index, bool run_update)
{
    if (run_update) update();
    // The reference is copied into the return value, so the caller's triple survives later
    // updates.
    return static_cast<const VMesh&>(*this).inq_mesh_triangle(index);
}

const VIndexTriple& VMesh::inq_mesh_triangle(int index) const
{
    // Static so that the returned reference stays valid. A reference into the triangle list, by
    // contrast, lasts only until the list is next refreshed or assigned.
    static const VIndexTriple zero;
    if (index < 0 || size_t(index) >= triangles.size()) {
        VError("VMesh::inq_mesh_triangle -- index out of range\n");
        return zero;
    }
    return triangles[size_t(index)];
}

VPoint2D VMesh::inq_vertex(int index, bool run_update)
{
    if (run_update) update();
    if (index < 0 || size_t(index) >= points.size()) {
        VError("VMesh::inq_vertex -- index is out of range\n");
        return VPoint2D();
    }
    return points[size_t(index)];
}

VTriangle2D VMesh::inq_triangle(int index, bool run_update)
{
    if (run_update) update();
    if (index < 0 || size_t(index) >= triangles.size()) {
        VError("VMesh::inq_triangle -- index out of range\n");
        return VTriangle2D();
    }
    const VIndexTriple t = triangles[size_t(index)];
    // No update here, even when the caller asked for none: a refresh between reading the triple
    // and its vertices would pair old indices with new points.
    return VTriangle2D(inq_vertex(t.i0, false), inq_vertex(t.i1, false), inq_vertex(t.i2, false));
}

std::vector<VTriangle2D> VMesh::inq_triangles()
{
    update();
    std::vector<VTriangle2D> result;
    result.reserve(triangles.size());
    for (const VIndexTriple& t : triangles)
        result.emplace_back(inq_vertex(t.i0, false), inq_vertex(t.i1, false), inq_vertex(t.i2, false));
    return result;
}

std::vector<VIndexTriple> VMesh::inq_triangles_with_vertex(int v)
{
    update();
    std::vector<VIndexTriple> result;
    for (const VIndexTriple& t : triangles)
        if (t.i0 == v || t.i1 == v || t.i2 == v) result.push_back(t);
    return result;
}

// Works triangle by triangle and does not remove duplicates. With triangles (0, 1, 2) and (0, 2,
// 3), vertex 0 gives the points of 1, 2, 2, 3.
std::vector<VPoint2D> VMesh::inq_vertex_neighbours(int v)
{
    update();
    std::vector<VPoint2D> result;
    for (const VIndexTriple& t : triangles) {
        if (t.i0 == v) {
            result.push_back(inq_vertex(t.i1, false));
            result.push_back(inq_vertex(t.i2, false));
        }
        if (t.i1 == v) {
            result.push_back(inq_vertex(t.i0, false));
            result.push_back(inq_vertex(t.i2, false));
        }
        if (t.i2 == v) {
            result.push_back(inq_vertex(t.i0, false));
            result.push_back(inq_vertex(t.i1, false));
        }
    }
    return result;
}

// Built from the triangles, not from the edge list, so a side shared by two triangles appears
// twice. Triangles (0, 1, 2) and (0, 2, 3) give six segments, the side between 0 and 2 among them
// in both directions.
std::vector<VLineSegment2D> VMesh::inq_edge_segments()
{
    update();
    std::vector<VLineSegment2D> result;
    result.reserve(triangles.size() * 3);
    for (const VIndexTriple& t : triangles) {
        const VPoint2D a = inq_vertex(t.i0, false);
        const VPoint2D b = inq_vertex(t.i1, false);
        const VPoint2D c = inq_vertex(t.i2, false);
        result.emplace_back(a, b);
        result.emplace_back(b, c);
        result.emplace_back(c, a);
    }
    return result;
}

std::vector<VPoint2D> VMesh::inq_points(bool run_update)
{
    if (run_update) update();
    return points;
}

std::vector<std::uint16_t> VMesh::inq_triangle_indices_16()
{
    update();
    std::vector<std::uint16_t> result;
    // All indices are checked before any is narrowed, since the cast below would wrap silently:
    // 65536 would become 0 and point at the wrong vertex.
    for (const VIndexTriple& t : triangles) {
        if (std::max({t.i0, t.i1, t.i2}) > max_index_16 || std::min({t.i0, t.i1, t.i2}) < 0) {
            VError("VMesh::inq_triangle_indices_16 -- the mesh has more vertices than 16-bit indices reach\n");
            return {};
        }
    }
    result.reserve(triangles.size() * 3);
    for (const VIndexTriple& t : triangles) {
        result.push_back(std::uint16_t(t.i0));
        result.push_back(std::uint16_t(t.i1));
        result.push_back(std::uint16_t(t.i2));
    }
    return result;
}

ZIntArray VMesh::inq_triangle_indices(bool run_update)
{
    if (run_update) update();
    return inq_stored_triangle_indices();
}

// Flattens the list so that triangle k fills entries 3k to 3k + 2, its vertex order kept.
ZIntArray VMesh::inq_stored_triangle_indices() const
{
    ZIntArray result(int(triangles.size() * 3));
    int k = 0;
    for (const VIndexTriple& t : triangles) {
        result[k++] = t.i0;
        result[k++] = t.i1;
        result[k++] = t.i2;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Moving vertices

bool VMesh::transform(const VTransform2DBase* t)
{
    if (t == nullptr) {
        VError("VMesh::transform -- transformation pointer is NULL\n");
        return false;
    }
    // Brings pending insertions into the list before it is moved. Without this, the next updating
    // query would refresh the points and undo the transform.
    update();
    // A missing vertex stays missing where it is.
    for (VPoint2D& p : points)
        if (p.set_flag) p = t->apply(p);
    return true;
}

bool VMesh::set_points(const std::vector<VPoint2D>& new_points)
{
    // The count is compared with the stored list, without pending insertions. Call update first if
    // any are outstanding; otherwise the next updating query overwrites the positions set here.
    if (new_points.size() != points.size()) {
        VError("VMesh::set_points -- different number of points to those in mesh \n");
        return false;
    }
    points = new_points;
    return true;
}

// Works from the stored lists without an update. Both from sizes must be nonzero, as they are
// divisors. Going from width 640 to 320 gives sx = 0.5, so x = 100 becomes 50.
VMesh VMesh::inq_scaled(int from_width, int from_height, int to_width, int to_height) const
{
    const double sx = double(to_width) / double(from_width);
    const double sy = double(to_height) / double(from_height);
    VMesh result;
    result.triangles = triangles;
    result.edges = edges;
    result.up_to_date = up_to_date;
    result.points.reserve(points.size());
    for (const VPoint2D& p : points) result.points.emplace_back(p.x * sx, p.y * sy);
    // Marks the result out of date when it has four points or more: an updating query then
    // triangulates the scaled points anew, while the non-updating ones still see the copied
    // triangles.
    result.rebuild_from_points();
    return result;
}

VMesh VMesh::inq_interpolated(const VMesh& other, double t) const
{
    // Vertices are paired by index, so both meshes should list them in the same order; surplus
    // points of the other mesh are ignored.
    if (other.points.size() < points.size()) {
        VError("VMesh::inq_interpolated -- the other mesh has fewer points\n");
        return VMesh();
    }
    t = std::min(1.0, std::max(0.0, t));
    VMesh blended;
    blended.triangles = triangles;
    blended.edges = edges;
    blended.up_to_date = up_to_date;
    blended.points.reserve(points.size());
    // With t = 0.25, coordinates 10 and 20 blend to 10 * 0.75 + 20 * 0.25 = 12.5.
    for (size_t i = 0; i < points.size(); ++i) blended.points.push_back(points[i] * (1.0 - t) + other.points[i] * t);
    blended.rebuild_from_points();
    return blended;
}

// ---------------------------------------------------------------------------
// Point location between meshes

VTriangle2D VMesh::triangle_of(const VIndexTriple& t) const
{
    const int n = int(points.size());
    // A bad index gives a default point without a log message, so callers that need to report it
    // must check the range beforehand, as map_point does.
    auto vertex = [&](int i) { return i >= 0 && i < n ? points[size_t(i)] : VPoint2D(); };
    return VTriangle2D(vertex(t.i0), vertex(t.i1), vertex(t.i2));
}

// A linear scan of the stored triangles, without an update; where several contain p, the lowest
// index wins.
int VMesh::find_triangle(const VPoint2D& p) const
{
    for (size_t k = 0; k < triangles.size(); ++k)
        if (triangle_of(triangles[k]).is_inside(p)) return int(k);
    return -1;
}

VPoint2D VMesh::map_point(const VPoint2D& p, const VMesh& target) const
{
    const int k = find_triangle(p);
    if (k < 0) return p;
    // Triangles are matched by index alone, so both meshes need the same triangle order; only the
    // counts are checked.
    if (size_t(k) >= target.triangles.size()) {
        VError("VMesh::map_point -- the target mesh has too few triangles\n");
        return VPoint2D();
    }
    const VIndexTriple& t = target.triangles[size_t(k)];
    const int n = int(target.points.size());
    if (std::min({t.i0, t.i1, t.i2}) < 0 || std::max({t.i0, t.i1, t.i2}) >= n) {
        VError("VMesh::map_point -- the target mesh has too few points\n");
        return VPoint2D();
    }
    // The weights come from this mesh's triangle and are applied to the target's. For (0, 0), (10,
    // 0), (0, 10) and p = (2, 3) they are 0.5, 0.2, 0.3; a target triangle (0, 0), (20, 0), (0,
    // 20) then gives (4, 6).
    const std::array<double, 3> l = triangle_of(triangles[size_t(k)]).inq_barycentric(p);
    return target.triangle_of(t).inq_point(l[0], l[1], l[2]);
}

}  // namespace TavikVisionLib
