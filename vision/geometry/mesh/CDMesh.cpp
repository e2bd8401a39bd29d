// CDMesh: records, edge algebra, predicates, construction, deletion and the
// read-outs of the quad-edge mesh. Point location and insertion live in
// CDMeshInsertion.cpp.
#include "vision/geometry/mesh/CDMesh.h"

#include "vision/core/diagnostics/VError.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <cmath>

namespace TavikVisionLib {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using KPoint = Kernel::Point_2;

// Builds a planar subdivision from heap-allocated edge blocks, edits its connections and reads
// triangles and edges back out. The constructors store the corners, make constrained sides, join
// them with Splice and cut the inside with Connect or Triangulate. Every block hangs in one
// circular list that starts at the sentinel; the read-outs walk it and the destructor frees it.
// Orientation is decided by exact signs, while this tolerance serves the distance tests.
constexpr double tolerance = 1e-6;

}  // namespace

// p and q must differ, since their distance is the divisor. For (0, 0) to (2, 0) this gives a = 0,
// b = -1, c = 0, so (1, 1), on the left, evaluates to -1.
CDLine::CDLine(const CDPoint& p, const CDPoint& q)
{
    const double tx = q.x - p.x;
    const double ty = q.y - p.y;
    const double len = std::sqrt(tx * tx + ty * ty);
    a = ty / len;
    b = -tx / len;
    c = -(a * (p.x + q.x) + b * (p.y + q.y)) / 2.0;
}

double TriArea(const CDPoint& a, const CDPoint& b, const CDPoint& c)
{
    // This is twice the signed area: (0, 0), (1, 0), (0, 1) gives 1, not 0.5.
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

int TriAreaSign(const CDPoint& a, const CDPoint& b, const CDPoint& c)
{
    return int(CGAL::orientation(KPoint(a.x, a.y), KPoint(b.x, b.y), KPoint(c.x, c.y)));
}

int InCircleSign(const CDPoint& a, const CDPoint& b, const CDPoint& c, const CDPoint& d)
{
    // The lifted determinant changes sign with the orientation of a, b, c,
    // exactly as the oriented circle's side does.
    return int(CGAL::side_of_oriented_circle(KPoint(a.x, a.y), KPoint(b.x, b.y), KPoint(c.x, c.y),
                                             KPoint(d.x, d.y)));
}

static double distance(const CDPoint& p, const CDPoint& q) { return std::hypot(p.x - q.x, p.y - q.y); }

bool Coincide(const CDPoint& p, const CDPoint& q) { return distance(p, q) <= tolerance; }

bool OnEdge(const CDPoint& x, CDEdge* e)
{
    const CDPoint& o = *Org(e);
    const CDPoint& d = *Dest(e);
    const double t1 = distance(x, o);
    const double t2 = distance(x, d);
    // Points near an end count even slightly beyond it. The length test below then rejects points
    // past the ends, which the line distance alone would accept, and keeps a zero-length edge away
    // from CDLine.
    if (t1 <= tolerance || t2 <= tolerance) return true;
    const double t3 = distance(o, d);
    if (t1 > t3 || t2 > t3) return false;
    return std::fabs(CDLine(o, d).eval(x)) <= tolerance;
}

bool CloseTo(const CDPoint& p, const CDPoint& q, double eps)
{
    const double dx = p.x - q.x;
    const double dy = p.y - q.y;
    // The separate dx and dy tests also matter for tiny offsets, whose squares can underflow to 0
    // and pass for eps = 0.
    return std::fabs(dx) <= eps && std::fabs(dy) <= eps && dx * dx + dy * dy <= eps * eps;
}

bool HasLeftFace(CDEdge* e)
{
    CDPoint* apex = Dest(Onext(e));
    // The left face is a triangle when the next edges at both ends reach the same vertex record.
    // The ring outside a lone triangle passes that test too, so the apex must also lie strictly
    // left.
    return apex == Dest(Lnext(e)) && LeftOf(*apex, e);
}

bool CDMesh::Circumcentre(const CDPoint& a, const CDPoint& b, const CDPoint& c, CDPoint* centre)
{
    const double bx = b.x - a.x, by = b.y - a.y;
    const double cx = c.x - a.x, cy = c.y - a.y;
    // Coordinates are relative to a, and d is four times the signed area. For (0, 0), (2, 0), (0,
    // 2), d = 8 and the centre is (1, 1).
    const double d = 2.0 * (bx * cy - by * cx);
    if (d == 0.0) return false;
    const double b2 = bx * bx + by * by;
    const double c2 = cx * cx + cy * cy;
    centre->x = a.x + (cy * b2 - by * c2) / d;
    centre->y = a.y + (bx * c2 - cx * b2) / d;
    return true;
}

// ---------------------------------------------------------------------------
// Construction and destruction

void CDMesh::init_list()
{
    // An empty list points at itself, so linking, unlinking and walking need no null tests; this
    // must run before the first MakeEdge.
    sentinel.list_prev = &sentinel;
    sentinel.list_next = &sentinel;
    edge_count = 0;
    next_index = 0;
}

CDPoint* CDMesh::new_vertex(const CDPoint& p)
{
    // Appending to a deque leaves earlier records in place; a vector could move them and leave the
    // edges' data pointers dangling.
    vertex_records.push_back(p);
    return &vertex_records.back();
}

CDMesh::CDMesh(const CDPoint& a, const CDPoint& b, const CDPoint& c)
{
    init_list();
    CDPoint* v[3];
    const CDPoint* given[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) {
        CDPoint p(given[i]->x, given[i]->y, next_index++);
        points.push_back(p);
        v[i] = new_vertex(p);
    }
    CDEdge* ab = MakeEdge(v[0], v[1], 1);
    CDEdge* bc = MakeEdge(v[1], v[2], 1);
    CDEdge* ca = MakeEdge(v[2], v[0], 1);
    // Sym(ab) and bc both leave b; splicing them makes bc the Lnext of ab, and likewise at the
    // other corners.
    Splice(Sym(ab), bc);
    Splice(Sym(bc), ca);
    Splice(Sym(ca), ab);
    starting_edge = ca;
}

CDMesh::CDMesh(const CDPoint& a, const CDPoint& b, const CDPoint& c, const CDPoint& d)
{
    init_list();
    CDPoint* v[4];
    const CDPoint* given[4] = {&a, &b, &c, &d};
    for (int i = 0; i < 4; ++i) {
        CDPoint p(given[i]->x, given[i]->y, next_index++);
        points.push_back(p);
        v[i] = new_vertex(p);
    }
    CDEdge* ab = MakeEdge(v[0], v[1], 1);
    CDEdge* bc = MakeEdge(v[1], v[2], 1);
    CDEdge* cd = MakeEdge(v[2], v[3], 1);
    CDEdge* da = MakeEdge(v[3], v[0], 1);
    Splice(Sym(ab), bc);
    Splice(Sym(bc), cd);
    Splice(Sym(cd), da);
    Splice(Sym(da), ab);
    // For (0, 0), (4, 0), (4, 4), (1, 3) the circle of a, b, c has centre (2, 2) and squared
    // radius 8; d is at squared distance 2, so d -> b is chosen.
    if (InCircle(*v[0], *v[1], *v[2], *v[3]))
        starting_edge = Connect(cd, bc);  // d -> b
    else
        starting_edge = Connect(bc, ab);  // c -> a
}

CDMesh::CDMesh(int n, const double* xy)
{
    init_list();
    if (n < 3 || xy == nullptr) {
        VError("CDMesh::CDMesh -- a polygon needs at least three corners\n");
        return;
    }
    std::vector<CDPoint*> v(size_t(n), nullptr);
    for (int i = 0; i < n; ++i) {
        CDPoint p(xy[2 * i], xy[2 * i + 1], next_index++);
        points.push_back(p);
        v[size_t(i)] = new_vertex(p);
    }
    std::vector<CDEdge*> sides(size_t(n), nullptr);
    for (int i = 0; i < n; ++i) sides[size_t(i)] = MakeEdge(v[size_t(i)], v[size_t((i + 1) % n)], 1);
    for (int i = 0; i < n; ++i) Splice(Sym(sides[size_t(i)]), sides[size_t((i + 1) % n)]);
    starting_edge = sides[0];
    // The face cut is the one left of sides[0], which is the inside when the corners run
    // counter-clockwise.
    if (n > 3) Triangulate(sides[0]);
    starting_edge = sides[0];
}

CDMesh::~CDMesh()
{
    CDQuadEdge* q = sentinel.list_next;
    while (q != &sentinel) {
        CDQuadEdge* next = q->list_next;
        delete q;
        q = next;
    }
}

// ---------------------------------------------------------------------------
// Topological operators

CDEdge* CDMesh::MakeEdge(int constrained)
{
    CDQuadEdge* q = new CDQuadEdge;
    // Rot, Sym and Block step through the array by num, so it must match the position, and e must
    // stay the first member of CDQuadEdge.
    for (int k = 0; k < 4; ++k) q->e[k].num = std::uint8_t(k);
    q->e[0].next = &q->e[0];
    q->e[1].next = &q->e[3];
    q->e[2].next = &q->e[2];
    q->e[3].next = &q->e[1];
    q->constrained = constrained;
    q->list_prev = &sentinel;
    q->list_next = sentinel.list_next;
    sentinel.list_next->list_prev = q;
    sentinel.list_next = q;
    ++edge_count;
    return &q->e[0];
}

CDEdge* CDMesh::MakeEdge(CDPoint* org, CDPoint* dest, int constrained)
{
    CDEdge* e = MakeEdge(constrained);
    e->data = org;
    Sym(e)->data = dest;
    return e;
}

void CDMesh::Splice(CDEdge* a, CDEdge* b)
{
    // Both dual edges must be found before the swaps change the rings. Splice joins two separate
    // origin rings or splits a shared one, and a second identical call undoes it; data is left to
    // the caller.
    CDEdge* alpha = Rot(Onext(a));
    CDEdge* beta = Rot(Onext(b));
    std::swap(a->next, b->next);
    std::swap(alpha->next, beta->next);
}

CDEdge* CDMesh::Connect(CDEdge* a, CDEdge* b)
{
    // a and b must share a left face, which the new edge divides. It starts unconstrained, so
    // callers mark it themselves if needed.
    CDEdge* e = MakeEdge(0);
    e->data = Dest(a);
    Sym(e)->data = Org(b);
    Splice(e, Lnext(a));
    Splice(Sym(e), b);
    return e;
}

void CDMesh::Swap(CDEdge* e)
{
    // a and b are read first because detaching e changes its neighbours. An edge (0, 0) -> (2, 2)
    // between corners (2, 0) and (0, 2) becomes (2, 0) -> (0, 2). The block stays, so pointers to
    // e and its constrained flag survive.
    CDEdge* a = Oprev(e);
    CDEdge* b = Oprev(Sym(e));
    Splice(e, a);
    Splice(Sym(e), b);
    Splice(e, Lnext(a));
    Splice(Sym(e), Lnext(b));
    e->data = Dest(a);
    Sym(e)->data = Dest(b);
}

void CDMesh::destroy_block(CDQuadEdge* q)
{
    CDEdge* e0 = &q->e[0];
    Splice(e0, Oprev(e0));
    Splice(Sym(e0), Oprev(Sym(e0)));
    delete q;
}

void CDMesh::DeleteCDEdge(CDEdge* e)
{
    CDQuadEdge* q = Block(e);
    if (starting_edge != nullptr && Block(starting_edge) == q) {
        VPrint("CDMesh::DeleteCDEdge: attempting to delete starting CDEdge");
        // Needs the rings intact, so it runs before destroy_block: a neighbour at the origin, else
        // one at the destination. If e stands alone, the last line falls back to the newest
        // remaining block.
        starting_edge = Onext(e) != e ? Onext(e) : Dnext(e);
        if (Block(starting_edge) == q) starting_edge = nullptr;
    }
    q->list_prev->list_next = q->list_next;
    q->list_next->list_prev = q->list_prev;
    --edge_count;
    destroy_block(q);
    if (starting_edge == nullptr && sentinel.list_next != &sentinel) starting_edge = &sentinel.list_next->e[0];
}

// ---------------------------------------------------------------------------
// Read-outs

void CDMesh::clear_marks()
{
    for (CDQuadEdge* q = sentinel.list_next; q != &sentinel; q = q->list_next)
        for (CDEdge& e : q->e) e.mark = 0;
}

static CDTriangle make_triangle(const CDPoint& p0, const CDPoint& p1, const CDPoint& p2)
{
    CDTriangle t;
    t.index0 = p0.index;
    t.index1 = p1.index;
    t.index2 = p2.index;
    t.x0 = p0.x;
    t.x1 = p1.x;
    t.x2 = p2.x;
    t.y0 = p0.y;
    t.y1 = p1.y;
    t.y2 = p2.y;
    return t;
}

std::vector<CDTriangle> CDMesh::Triangles()
{
    triangles.clear();
    clear_marks();
    for (CDQuadEdge* q = sentinel.list_next; q != &sentinel; q = q->list_next) {
        CDEdge* e = &q->e[0];
        if (!e->mark && HasLeftFace(e)) {
            triangles.push_back(make_triangle(*Org(e), *Dest(e), *Dest(Lnext(e))));
            // Marking all three sides makes each face come out once, whichever side the walk meets
            // first.
            e->mark = Lnext(e)->mark = Lprev(e)->mark = 1;
        }
        CDEdge* s = Sym(e);
        if (!s->mark && HasLeftFace(s)) {
            // Corners come out clockwise here but counter-clockwise above, so callers cannot
            // assume one winding.
            triangles.push_back(make_triangle(*Org(s), *Dest(Lnext(s)), *Dest(s)));
            s->mark = Lnext(s)->mark = Lprev(s)->mark = 1;
        }
    }
    clear_marks();
    return triangles;
}

std::vector<CDQuadEdge*> CDMesh::Edges()
{
    edge_refs.clear();
    edge_refs.reserve(size_t(edge_count));
    // The mesh keeps ownership; a pointer dies with DeleteCDEdge or the mesh.
    for (CDQuadEdge* q = sentinel.list_next; q != &sentinel; q = q->list_next) edge_refs.push_back(q);
    return edge_refs;
}

}  // namespace TavikVisionLib
