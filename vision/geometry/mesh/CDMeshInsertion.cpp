// CDMesh refinement: point location, site insertion with Delaunay repair by
// edge flips, and constraint insertion, which deletes the edges a segment
// crosses, joins its ends and re-triangulates the two faces left open.
#include "vision/geometry/mesh/CDMesh.h"

#include "vision/core/diagnostics/VError.h"

#include <cmath>

namespace TavikVisionLib {

namespace {

constexpr double tolerance = 1e-6;

double dot_from(const CDPoint& p, const CDPoint& origin, const CDPoint& q)
{
    return (p.x - origin.x) * (q.x - origin.x) + (p.y - origin.y) * (q.y - origin.y);
}

}  // namespace

CDPoint CDMesh::SnapToEdge(const CDPoint& x, const CDPoint& a, const CDPoint& b)
{
    if (Coincide(x, a)) return a;
    if (Coincide(x, b)) return b;
    const double t1 = (x.x - a.x) * (b.x - a.x) + (x.y - a.y) * (b.y - a.y);
    const double t2 = (x.x - b.x) * (a.x - b.x) + (x.y - b.y) * (a.y - b.y);
    CDPoint r;
    r.index = x.index;
    if (t1 >= t2) {
        const double t = t1 / (t1 + t2);
        r.x = a.x + t * (b.x - a.x);
        r.y = a.y + t * (b.y - a.y);
    } else {
        const double t = t2 / (t1 + t2);
        r.x = b.x + t * (a.x - b.x);
        r.y = b.y + t * (a.y - b.y);
    }
    return r;
}

// x lies in the closed triangle left of e: the nearest of its three sides,
// equal distances favouring the later side.
CDEdge* CDMesh::nearest_side(const CDPoint& x, CDEdge* e)
{
    const CDPoint& o = *Org(e);
    const CDPoint& d = *Dest(e);
    const CDPoint& apex = *Dest(Onext(e));
    const double d1 = std::fabs(CDLine(o, d).eval(x));
    const double d2 = std::fabs(CDLine(d, apex).eval(x));
    const double d3 = std::fabs(CDLine(apex, o).eval(x));
    if (d1 < d2) return d1 < d3 ? e : Lprev(e);
    return d2 < d3 ? Lnext(e) : Lprev(e);
}

CDEdge* CDMesh::Locate(const CDPoint& x)
{
    CDEdge* e = starting_edge;
    if (e == nullptr) return nullptr;
    for (int step = 0; step < edge_count; ++step) {
        if (Coincide(x, *Org(e))) return set_start(e);
        if (Coincide(x, *Dest(e))) return set_start(Sym(e));
        if (RightOf(x, e)) e = Sym(e);
        if (!HasLeftFace(e)) {
            if (OnEdge(x, e)) return set_start(Sym(e));
            if (RightOf(x, Oprev(e))) {
                e = Sym(Oprev(e));
                continue;
            }
            if (RightOf(x, Dnext(e))) {
                e = Sym(Dnext(e));
                continue;
            }
            return LocateExhaustive(x);
        }
        CDEdge* f = Onext(e);
        if (Coincide(x, *Dest(f))) return set_start(Sym(f));
        if (LeftOf(x, f)) {
            e = f;
            continue;
        }
        if (LeftOf(x, Dprev(e))) {
            e = Dprev(e);
            continue;
        }
        return set_start(nearest_side(x, e));
    }
    return LocateExhaustive(x);
}

CDEdge* CDMesh::LocateExhaustive(const CDPoint& x)
{
    for (CDQuadEdge* q = sentinel.list_next; q != &sentinel; q = q->list_next) {
        CDEdge* e = &q->e[0];
        if (Coincide(x, *Org(e))) return set_start(e);
        if (Coincide(x, *Dest(e))) return set_start(Sym(e));
        if (RightOf(x, e)) e = Sym(e);
        if (HasLeftFace(e)) {
            if (Coincide(x, *Dest(Onext(e)))) return set_start(Sym(Onext(e)));
            if (!RightOf(x, Lprev(e)) && !RightOf(x, Lnext(e))) return set_start(nearest_side(x, e));
        } else if (OnEdge(x, e)) {
            return set_start(Sym(e));
        }
    }
    return nullptr;
}

void CDMesh::SplitEdge(CDEdge* e, const CDPoint& x)
{
    CDPoint* p = new_vertex(IsConstrained(e) ? SnapToEdge(x, *Org(e), *Dest(e)) : x);
    p->index = x.index;
    CDEdge* n = Lnext(e);
    Splice(Sym(e), n);
    Sym(e)->data = p;
    CDEdge* t = Connect(e, n);
    SetConstrained(t, Block(e)->constrained);
}

void CDMesh::FixEdge(CDEdge* e)
{
    // Flip chains recurse on their first branch only; the second continues
    // in the loop.
    for (;;) {
        if (IsConstrained(e)) return;
        // Only an edge between two triangles can be flipped; the faces still
        // open during re-triangulation are left alone.
        if (!HasLeftFace(e) || !HasLeftFace(Sym(e))) return;
        CDEdge* f = Oprev(e);
        CDEdge* g = Dnext(e);
        if (InCircleSign(*Org(e), *Dest(Onext(e)), *Dest(Oprev(e)), *Dest(e)) <= 0) return;
        Swap(e);
        FixEdge(f);
        e = g;
    }
}

CDEdge* CDMesh::InsertSite(CDPoint& x, double eps)
{
    CDEdge* e = Locate(x);
    if (e == nullptr) return nullptr;
    if (CloseTo(x, *Org(e), eps)) return e;
    if (CloseTo(x, *Dest(e), eps)) return Sym(e);

    const bool hasL = HasLeftFace(e);
    const bool hasR = HasLeftFace(Sym(e));
    if (!hasL && !hasR) {
        VPrint("InsertSite: CDEdge does not have any faces");
        return nullptr;
    }
    const bool on = OnEdge(x, e);
    const bool inL = hasL && (on || LeftOf(x, e)) && RightOf(x, Onext(e)) && RightOf(x, Dprev(e));
    const bool inR = hasR && (on || RightOf(x, e)) && LeftOf(x, Oprev(e)) && LeftOf(x, Dnext(e));
    if (!inL && !inR) {
        VPrint("InsertSite: point not in a face adjacent to CDEdge");
        return nullptr;
    }
    if (inL && CloseTo(x, *Dest(Onext(e)), eps)) return Sym(Onext(e));
    if (inR && CloseTo(x, *Dest(Oprev(e)), eps)) return Dnext(e);

    if (on) {
        const CDPoint y = SnapToEdge(x, *Org(e), *Dest(e));
        if (CloseTo(y, *Org(e), eps)) return e;
        if (CloseTo(y, *Dest(e), eps)) return Sym(e);
        x.index = next_index++;
        points.push_back(x);
        if (hasL && hasR) {
            CDEdge* a = Oprev(e);
            CDEdge* b = Dnext(e);
            CDEdge* c = Lnext(e);
            CDEdge* d = Lprev(e);
            SplitEdge(e, x);
            Connect(e, Lprev(e));
            Connect(Oprev(e), Sym(e));
            FixEdge(a);
            FixEdge(b);
            FixEdge(c);
            FixEdge(d);
        } else {
            if (!hasL) e = Sym(e);
            CDEdge* c = Lnext(e);
            CDEdge* d = Lprev(e);
            SplitEdge(e, x);
            Connect(e, Lprev(e));
            FixEdge(c);
            FixEdge(d);
        }
        starting_edge = Sym(e);
        return starting_edge;
    }

    if (!inL) return nullptr;
    if (OnEdge(x, Onext(e)) || OnEdge(x, Dprev(e))) return nullptr;
    x.index = next_index++;
    points.push_back(x);
    CDPoint* p = new_vertex(x);

    CDEdge* first = MakeEdge(Org(e), p, 0);
    Splice(first, e);
    starting_edge = Sym(first);
    CDEdge* base = first;
    do {
        base = Connect(e, Sym(base));
        e = Oprev(base);
    } while (Lnext(e) != first);

    for (;;) {
        CDEdge* t = Oprev(e);
        if (!IsConstrained(e) && InCircleSign(*Org(e), *Dest(t), *Dest(e), x) > 0) {
            Swap(e);
            e = Oprev(e);
        } else if (Onext(e) == first) {
            return starting_edge;
        } else {
            e = Lprev(Onext(e));
        }
    }
}

// No corner of the face other than the ear's own lies in the closed triangle
// Org(b), Org(a), Dest(a). Without this test a concave face could be cut
// along a diagonal that leaves it, giving overlapping triangles.
bool CDMesh::is_empty_ear(CDEdge* b, CDEdge* a, CDEdge* c)
{
    const CDPoint* p0 = Org(b);
    const CDPoint* p1 = Org(a);
    const CDPoint* p2 = Dest(a);
    for (CDEdge* g = Lnext(c); g != b; g = Lnext(g)) {
        const CDPoint* q = Org(g);
        if (q == p0 || q == p1 || q == p2) continue;
        if (TriAreaSign(*p0, *p1, *q) >= 0 && TriAreaSign(*p1, *p2, *q) >= 0 && TriAreaSign(*p2, *p0, *q) >= 0)
            return false;
    }
    return true;
}

void CDMesh::Triangulate(CDEdge* first, std::vector<CDEdge*>* made)
{
    CDEdge* last = Lprev(first);
    for (;;) {
        if (Lnext(Lnext(first)) == last) {
            FixEdge(Lnext(last));
            FixEdge(Lprev(last));
            FixEdge(last);
            return;
        }
        CDEdge* a = Lnext(first);
        CDEdge* b = first;
        bool cut = false;
        for (;;) {
            CDEdge* c = Lnext(a);
            if (c == last && b == first) break;
            if (LeftOf(*Dest(a), b) && is_empty_ear(b, a, c)) {
                CDEdge* t = Connect(a, b);
                if (made != nullptr) made->push_back(t);
                if (b == first) first = Sym(t);
                FixEdge(b);
                FixEdge(a);
                b = Sym(t);
                cut = true;
            } else {
                b = a;
            }
            a = c;
            if (c == last) break;
        }
        // A face without an ear is not a simple polygon (it can only come
        // from input at the limit of the tolerance): leave it rather than
        // cut across it.
        if (!cut) return;
    }
}

void CDMesh::collect_face(CDEdge* first, std::vector<CDEdge*>* out)
{
    CDEdge* e = first;
    do {
        out->push_back(e);
        e = Lnext(e);
    } while (e != first);
}

void CDMesh::Legalize(std::vector<CDEdge*> pending)
{
    while (!pending.empty()) {
        CDEdge* e = pending.back();
        pending.pop_back();
        if (IsConstrained(e) || !HasLeftFace(e) || !HasLeftFace(Sym(e))) continue;
        if (InCircleSign(*Org(e), *Dest(Onext(e)), *Dest(Oprev(e)), *Dest(e)) <= 0) continue;
        Swap(e);
        pending.push_back(Lnext(e));
        pending.push_back(Lprev(e));
        pending.push_back(Lnext(Sym(e)));
        pending.push_back(Lprev(Sym(e)));
    }
}

void CDMesh::InsertEdge(const CDPoint& a_in, const CDPoint& b_in)
{
    CDPoint a = a_in;
    CDPoint b = b_in;
    CDEdge* ea = InsertSite(a, tolerance);
    if (ea == nullptr) return;
    CDPoint pa = *Org(ea);
    CDEdge* eb = InsertSite(b, tolerance);
    if (eb == nullptr) return;
    CDPoint pb = *Org(eb);
    CDPoint* target = Org(eb);

    starting_edge = ea;
    CDEdge* e = Locate(pa);
    if (e == nullptr) return;
    if (!Coincide(pa, *Org(e))) e = Sym(e);
    if (!Coincide(pa, *Org(e))) return;
    if (Coincide(pa, pb)) return;
    CDLine line(pa, pb);
    if (Org(e) == target) return;

    for (;;) {
        // Step 3: find the way on around the current vertex.
        CDEdge* found = nullptr;
        CDEdge* s = e;
        do {
            const CDPoint& d = *Dest(s);
            const CDPoint& d2 = *Dest(Onext(s));
            if (std::fabs(line.eval(d)) <= tolerance && dot_from(d, pa, pb) > 0) {
                found = s;
                break;
            }
            if (std::fabs(line.eval(d2)) <= tolerance && dot_from(d2, pa, pb) > 0) {
                found = Onext(s);
                break;
            }
            if (TriAreaSign(pa, d, pb) >= 0 && TriAreaSign(pa, d2, pb) < 0) {
                found = s;
                break;
            }
            s = Onext(s);
        } while (s != e);
        if (found == nullptr) return;

        // Step 4: the segment runs along an existing edge.
        if (std::fabs(line.eval(*Dest(found))) <= tolerance) {
            SetConstrained(found, 1);
            pa = *Dest(found);
            if (Coincide(pa, pb)) return;
            line = CDLine(pa, pb);
            e = Onext(Sym(found));
            if (Org(e) == target) return;
            continue;
        }

        // Step 5: the segment crosses the face left of found.
        CDEdge* d = found;
        CDEdge* n = nullptr;
        bool existing = false;
        for (;;) {
            CDEdge* f = Lnext(d);
            const CDPoint& v = *Dest(f);
            const double lv = line.eval(v);
            if (std::fabs(lv) <= tolerance) {
                // Step 6: a vertex on the segment.
                if (Lnext(Lnext(f)) == found) {
                    n = Lnext(f);
                    SetConstrained(n, 1);
                    existing = true;
                } else {
                    n = Connect(f, found);
                    SetConstrained(n, 1);
                }
                break;
            }
            if (lv < -tolerance) {
                if (IsConstrained(f)) {
                    const CDPoint& o = *Org(f);
                    const CDPoint& de = *Dest(f);
                    const double dx = de.x - o.x;
                    const double dy = de.y - o.y;
                    const double t = -line.eval(o) / (line.a * dx + line.b * dy);
                    CDPoint p(o.x + t * dx, o.y + t * dy, next_index++);
                    points.push_back(p);
                    SplitEdge(f, p);
                    n = Connect(Lnext(d), found);
                    SetConstrained(n, 1);
                    break;
                }
                DeleteCDEdge(f);
                continue;
            }
            d = f;
        }

        // n leaves the vertex reached (an old one or the split crossing); it
        // is constrained, so the repair below never moves it.
        e = n;
        if (!existing) {
            std::vector<CDEdge*> region;
            collect_face(Lnext(n), &region);
            collect_face(Oprev(n), &region);
            Triangulate(Lnext(n), &region);
            Triangulate(Oprev(n), &region);
            // Cutting ears with flips around each ear does not reach every
            // diagonal made inside the faces: a last flip pass over the two
            // regions makes them constrained Delaunay.
            Legalize(std::move(region));
        }
        if (Org(e) == target) return;
    }
}

}  // namespace TavikVisionLib
