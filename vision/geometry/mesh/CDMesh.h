#pragma once
// CDMesh: the constrained Delaunay triangulation behind VCDTTriangulator. A
// quad-edge subdivision over a convex four-corner frame, refined by inserting
// points (sites) and constraint segments; flips never touch constrained
// edges. Orientation and in-circle signs are exact; the one tolerance of the
// engine is the absolute distance 1e-6 used for coinciding points and points
// on an edge.
//
// Vertex indices belong to each mesh: the frame corners are 0..3 (or 0..n-1
// for the other constructors) and every vertex created later takes the next
// index, whatever other meshes exist or run on other threads.

#include <cstdint>
#include <deque>
#include <vector>

namespace TavikVisionLib {

struct CDPoint {
    double x = 0.0;
    double y = 0.0;
    int index = 0;

    CDPoint() = default;
    CDPoint(double px, double py, int i = 0) : x(px), y(py), index(i) {}
};

// One direction of an edge (entries 0 and 2 of a block) or of its dual
// (entries 1 and 3).
struct CDEdge {
    std::uint8_t num = 0;
    std::uint8_t mark = 0;
    CDEdge* next = nullptr;
    CDPoint* data = nullptr;
};

// One undirected edge: its four directions, the constrained flag and its
// links in the mesh's edge list (newest first).
struct CDQuadEdge {
    CDEdge e[4];
    int constrained = 0;
    CDQuadEdge* list_prev = nullptr;
    CDQuadEdge* list_next = nullptr;
};

struct CDTriangle {
    int index0 = 0;
    int index1 = 0;
    int index2 = 0;
    double x0 = 0.0, x1 = 0.0, x2 = 0.0;
    double y0 = 0.0, y1 = 0.0, y2 = 0.0;
};

// The oriented line a x + b y + c = 0 through p and q, (a, b) of unit length;
// its value at a point is the signed distance, positive on the right of p -> q.
struct CDLine {
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;

    CDLine() = default;
    CDLine(const CDPoint& p, const CDPoint& q);
    double eval(const CDPoint& p) const { return a * p.x + b * p.y + c; }
};

// Edge algebra.
inline CDEdge* Rot(CDEdge* e) { return e->num < 3 ? e + 1 : e - 3; }
inline CDEdge* InvRot(CDEdge* e) { return e->num > 0 ? e - 1 : e + 3; }
inline CDEdge* Sym(CDEdge* e) { return e->num < 2 ? e + 2 : e - 2; }
inline CDEdge* Onext(CDEdge* e) { return e->next; }
inline CDEdge* Oprev(CDEdge* e) { return Rot(Onext(Rot(e))); }
inline CDEdge* Lnext(CDEdge* e) { return Rot(Onext(InvRot(e))); }
inline CDEdge* Lprev(CDEdge* e) { return Sym(Onext(e)); }
inline CDEdge* Dnext(CDEdge* e) { return Sym(Onext(Sym(e))); }
inline CDEdge* Dprev(CDEdge* e) { return InvRot(Onext(InvRot(e))); }
inline CDPoint* Org(CDEdge* e) { return e->data; }
inline CDPoint* Dest(CDEdge* e) { return Sym(e)->data; }
inline CDQuadEdge* Block(CDEdge* e) { return reinterpret_cast<CDQuadEdge*>(e - e->num); }
inline bool IsConstrained(CDEdge* e) { return Block(e)->constrained != 0; }
inline void SetConstrained(CDEdge* e, int flag) { Block(e)->constrained = flag; }

// Predicates. TriArea is the plain double value; the sign tests below are
// exact (adaptive arithmetic), so collinear and cocircular inputs give 0.
double TriArea(const CDPoint& a, const CDPoint& b, const CDPoint& c);
// Sign (-1, 0, 1) of TriArea in exact arithmetic.
int TriAreaSign(const CDPoint& a, const CDPoint& b, const CDPoint& c);
// Sign of |a|^2 T(b,c,d) - |b|^2 T(a,c,d) + |c|^2 T(a,b,d) - |d|^2 T(a,b,c) in
// exact arithmetic: for a, b, c counter-clockwise it is 1 when d lies strictly
// inside their circle.
int InCircleSign(const CDPoint& a, const CDPoint& b, const CDPoint& c, const CDPoint& d);
inline bool InCircle(const CDPoint& a, const CDPoint& b, const CDPoint& c, const CDPoint& d)
{
    return InCircleSign(a, b, c, d) > 0;
}
inline bool LeftOf(const CDPoint& x, CDEdge* e) { return TriAreaSign(x, *Org(e), *Dest(e)) > 0; }
inline bool RightOf(const CDPoint& x, CDEdge* e) { return TriAreaSign(x, *Dest(e), *Org(e)) > 0; }
bool OnEdge(const CDPoint& x, CDEdge* e);
bool CloseTo(const CDPoint& p, const CDPoint& q, double eps);
// |p - q| <= 1e-6.
bool Coincide(const CDPoint& p, const CDPoint& q);
bool HasLeftFace(CDEdge* e);

class CDMesh {
public:
    // The triangle a, b, c (counter-clockwise), its sides constrained.
    CDMesh(const CDPoint& a, const CDPoint& b, const CDPoint& c);
    // The frame a, b, c, d in positive orientation, its sides constrained,
    // split by the Delaunay diagonal (c -> a on a tie).
    CDMesh(const CDPoint& a, const CDPoint& b, const CDPoint& c, const CDPoint& d);
    // The closed polygon of n corners (x, y pairs in order), sides
    // constrained, its inside triangulated.
    CDMesh(int n, const double* xy);
    ~CDMesh();
    CDMesh(const CDMesh&) = delete;
    CDMesh& operator=(const CDMesh&) = delete;

    // Topological operators.
    CDEdge* MakeEdge(int constrained);
    CDEdge* MakeEdge(CDPoint* org, CDPoint* dest, int constrained);
    static void Splice(CDEdge* a, CDEdge* b);
    CDEdge* Connect(CDEdge* a, CDEdge* b);
    static void Swap(CDEdge* e);
    void DeleteCDEdge(CDEdge* e);

    // Refinement.
    CDEdge* Locate(const CDPoint& x);
    CDEdge* InsertSite(CDPoint& x, double eps);
    void InsertEdge(const CDPoint& a, const CDPoint& b);

    // Read-outs.
    std::vector<CDTriangle> Triangles();
    std::vector<CDPoint> Points() const { return points; }
    std::vector<CDQuadEdge*> Edges();
    int inq_edge_count() const { return edge_count; }
    int inq_point_count() const { return int(points.size()); }
    CDEdge* inq_starting_edge() const { return starting_edge; }

    // Every block in list order.
    template <typename F> void visit_edges(F&& f)
    {
        for (CDQuadEdge* q = sentinel.list_next; q != &sentinel; q = q->list_next) f(q);
    }
    // Every vertex once, with one edge leaving it.
    template <typename F> void visit_vertices(F&& f)
    {
        for (CDQuadEdge* q = sentinel.list_next; q != &sentinel; q = q->list_next) {
            for (int k = 0; k < 4; k += 2) {
                CDEdge* e = &q->e[k];
                if (e->mark) continue;
                CDEdge* r = e;
                do {
                    r->mark = 1;
                    r = Onext(r);
                } while (r != e);
                f(Org(e), e);
            }
        }
        clear_marks();
    }
    // The centre of the circle through a, b and c; false when they are
    // collinear.
    static bool Circumcentre(const CDPoint& a, const CDPoint& b, const CDPoint& c, CDPoint* centre);

private:
    void init_list();
    CDPoint* new_vertex(const CDPoint& p);
    void destroy_block(CDQuadEdge* q);
    void clear_marks();
    CDEdge* set_start(CDEdge* e) { starting_edge = e; return e; }
    CDEdge* nearest_side(const CDPoint& x, CDEdge* e);
    CDEdge* LocateExhaustive(const CDPoint& x);
    static CDPoint SnapToEdge(const CDPoint& x, const CDPoint& a, const CDPoint& b);
    void SplitEdge(CDEdge* e, const CDPoint& x);
    void FixEdge(CDEdge* e);
    // Cuts the face left of first into triangles; the diagonals it makes
    // are appended to made when given.
    void Triangulate(CDEdge* first, std::vector<CDEdge*>* made = nullptr);
    void Legalize(std::vector<CDEdge*> pending);
    static void collect_face(CDEdge* first, std::vector<CDEdge*>* out);
    bool is_empty_ear(CDEdge* b, CDEdge* a, CDEdge* c);

    CDEdge* starting_edge = nullptr;
    int edge_count = 0;
    CDQuadEdge sentinel;
    std::vector<CDTriangle> triangles;
    std::vector<CDPoint> points;
    std::vector<CDQuadEdge*> edge_refs;
    int next_index = 0;
    // The vertex records the edges point at (stable addresses). Snapped
    // vertices hold their snapped position here and the given one in points.
    std::deque<CDPoint> vertex_records;
};

}  // namespace TavikVisionLib
