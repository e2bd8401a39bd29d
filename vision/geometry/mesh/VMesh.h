#pragma once
// VMesh: a planar triangle mesh grown point by point and segment by segment
// through an owned triangulator, read back as triangles, edges and vertices.
// Insertions go straight to the triangulator and only mark the mesh out of
// date; the lists are refreshed at the next query that updates. The stored
// vertices can then be moved (new positions, scaling, blending with another
// mesh) while the triangles stay, which is how two meshes over matching
// frames give matching source and destination triangles for image warps.
//
// Refused inputs are reported through the library log and answered with a
// neutral value; nothing throws. A mesh is used by one thread at a time.

#include "vision/geometry/mesh/VTriangle2D.h"
#include "vision/geometry/mesh/VTriangulator.h"

#include <cstdint>
#include <memory>
#include <vector>

class ZIntArray;

namespace TavikVisionLib {

class ContourVec;
class VArray;
class VContour;
class VLineSegment2D;
class VQuad;
class VRect;
class VTransform2DBase;

class VMesh {
public:
    VMesh();
    VMesh(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& p4);
    // Top-left, top-right, bottom-right, bottom-left (rotation included).
    explicit VMesh(const VRect& r);
    // The quadrilateral's corners in their order as the frame.
    explicit VMesh(const VQuad& q);
    // The rectangle covering the whole array.
    explicit VMesh(const VArray& a);
    // The first four points are the frame, the others are added; with fewer
    // than four there is no triangulator.
    explicit VMesh(const std::vector<VPoint2D>& points);
    // The lists are copied and a fresh triangulator is built from the
    // vertices (constraints are not carried over).
    VMesh(const VMesh& other);
    // The lists are copied; this mesh is left without a triangulator.
    VMesh& operator=(const VMesh& other);
    ~VMesh();

    bool set_frame(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& p4);
    bool set_frame(const VArray& a);
    bool set_frame(const VRect& r);
    // The triangulator class of every frame made afterwards (false: the
    // library's own constrained Delaunay triangulator).
    static void set_use_poly2tri(bool on);
    static bool inq_use_poly2tri();

    bool add_point(const VPoint2D& p);
    bool add_point(const std::vector<VPoint2D>& points);
    // A 2 x N array, column i being the point (A(0, i), A(1, i)).
    bool add(const VArray& a);
    bool add_line_segment(const VLineSegment2D& s);
    bool add_line_segment(const std::vector<VLineSegment2D>& segments);
    bool add_contour(const VContour& contour);
    bool add_contour(const std::vector<VContour>& contours);
    bool add_contour(const ContourVec& contours);
    bool add_rect(const VRect& r);
    bool add_rect(const std::vector<VRect>& rects);

    void update();
    bool inq_is_up_to_date() const { return up_to_date; }
    bool inq_has_triangulator() const { return triangulator != nullptr; }

    int inq_no_points(bool update = true);
    int inq_no_edges(bool update = true);
    int inq_no_triangles(bool update = true);
    VIndexPair inq_edge(int index);
    std::vector<VIndexPair> inq_edges(bool update = true);
    VIndexTriple inq_mesh_triangle(int index, bool update);
    // Without updating; out of range gives a shared (0, 0, 0).
    const VIndexTriple& inq_mesh_triangle(int index) const;
    VPoint2D inq_vertex(int index, bool update = true);
    VTriangle2D inq_triangle(int index, bool update = true);
    std::vector<VTriangle2D> inq_triangles();
    std::vector<VIndexTriple> inq_triangles_with_vertex(int v);
    // For each triangle holding v, the points of its other two vertices.
    std::vector<VPoint2D> inq_vertex_neighbours(int v);
    // (p0, p1), (p1, p2), (p2, p0) of every triangle.
    std::vector<VLineSegment2D> inq_edge_segments();
    std::vector<VPoint2D> inq_points(bool update);
    // Without updating.
    const std::vector<VPoint2D>& inq_points() const { return points; }
    // For the 16-bit triangle renderers: refused (reported, empty) when an
    // index does not fit in 16 bits, that is above 65,536 vertices.
    std::vector<std::uint16_t> inq_triangle_indices_16();
    ZIntArray inq_triangle_indices(bool update = true);
    // The stored list as it stands, without an update.
    ZIntArray inq_stored_triangle_indices() const;

    // Same count only; no update runs.
    bool set_points(const std::vector<VPoint2D>& new_points);
    // Every vertex replaced by its image under the transform (after an
    // update); the triangulator keeps the old positions. Null is refused.
    bool transform(const VTransform2DBase* t);
    // Points scaled by to / from in x and y, triangulator rebuilt from them.
    VMesh inq_scaled(int from_width, int from_height, int to_width, int to_height) const;
    // (1 - t) this + t other, t clamped to [0, 1]; the other mesh needs at
    // least as many points.
    VMesh inq_interpolated(const VMesh& other, double t) const;

    // The first triangle containing p, or -1.
    int find_triangle(const VPoint2D& p) const;
    // p carried by its barycentric coordinates into the same triangle of the
    // target; p itself when no triangle contains it.
    VPoint2D map_point(const VPoint2D& p, const VMesh& target) const;

private:
    void make_triangulator(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& p4);
    void rebuild_from_points();
    VTriangle2D triangle_of(const VIndexTriple& t) const;

    std::vector<VIndexTriple> triangles;
    std::vector<VIndexPair> edges;
    std::vector<VPoint2D> points;
    std::unique_ptr<VTriangulator> triangulator;
    bool up_to_date = true;
};

}  // namespace TavikVisionLib
