// ZAffineTransform: anchors and their moved places turned into a planar map.
#include "foundation/math/ZAffineTransform.h"

#include "foundation/errors/ZException.h"
#include "foundation/math/ZMath.h"
#include "foundation/math/ZMatrix.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/math/ZVector.h"
#include "foundation/text/ZWideString.h"

namespace {

ZDoublePoint to_point(const QPointF& p)
{
    return ZDoublePoint(p.x(), p.y());
}

} // namespace

// Common first step of the set_anchors forms. Slots past count become (0, 0), and the moved points
// start equal to the anchors, so the map begins as the identity. It does not touch valid, so each
// form has to set that itself afterwards.
void ZAffineTransform::start(int new_kind, int count, const QPointF* points)
{
    kind = new_kind;
    for (int i = 0; i < 4; ++i) {
        anchors[i] = i < count ? points[i] : QPointF(0.0, 0.0);
        moved[i] = anchors[i];
    }
    anchor_distance = 0.0;
}

void ZAffineTransform::set_anchors(const QPointF& a0)
{
    start(kind_translation, 1, &a0);
    valid = true;
}

void ZAffineTransform::set_anchors(const QPointF& a0, const QPointF& a1)
{
    const QPointF points[2] = {a0, a1};
    start(kind_similarity, 2, points);
    double dx = a1.x() - a0.x();
    double dy = a1.y() - a0.y();
    // This is the squared length of a0-a1, which inq_matrix divides by: anchors (0, 0) and (3, 4)
    // give 25. Equal anchors give 0 and make the transform invalid, which keeps that division from
    // being reached.
    anchor_distance = dy * dy + dx * dx;
    valid = anchor_distance != 0.0;
}

void ZAffineTransform::set_anchors(const QPointF& a0, const QPointF& a1, const QPointF& a2)
{
    const QPointF points[3] = {a0, a1, a2};
    start(kind_affine, 3, points);
    ZMatrix33 basis(ZMatrixIdentity);
    // Row i is (x, y, 1) of anchor i, so the basis times a row (a, b, c) of the map gives a * x +
    // b * y + c at each anchor. The inverse depends on the anchors alone and is kept, so moving
    // the points needs no new inversion.
    for (int i = 0; i < 3; ++i)
        basis.set_row(i, ZVector3(points[i].x(), points[i].y(), 1.0));
    try {
        anchor_basis_inverse = basis.inverse();
        valid = true;
    } catch (const ZException&) {
        // Anchors on one line: the map is not defined.
        valid = false;
    }
}

void ZAffineTransform::set_anchors(const QPointF& a0, const QPointF& a1, const QPointF& a2, const QPointF& a3)
{
    const QPointF points[4] = {a0, a1, a2, a3};
    start(kind_projective, 4, points);
    // The equations for four points also contain the moved places, so nothing can be solved ahead
    // here; inq_matrix builds and solves them on each call.
    valid = true;
}

void ZAffineTransform::set_anchors(int count, const QPointF* points)
{
    switch (count) {
    case 1:
        set_anchors(points[0]);
        break;
    case 2:
        set_anchors(points[0], points[1]);
        break;
    case 3:
        set_anchors(points[0], points[1], points[2]);
        break;
    default:
        // Kind, anchors and validity stay as they were for a count outside 1 to 3.
        Z_PROGRAM_ERROR(ZWideString());
        break;
    }
}

void ZAffineTransform::move_anchors(const QPointF& m0)
{
    moved[0] = m0;
}

void ZAffineTransform::move_anchors(const QPointF& m0, const QPointF& m1)
{
    moved[0] = m0;
    moved[1] = m1;
}

void ZAffineTransform::move_anchors(const QPointF& m0, const QPointF& m1, const QPointF& m2)
{
    moved[0] = m0;
    moved[1] = m1;
    moved[2] = m2;
}

void ZAffineTransform::move_anchors(const QPointF& m0, const QPointF& m1, const QPointF& m2, const QPointF& m3)
{
    moved[0] = m0;
    moved[1] = m1;
    moved[2] = m2;
    moved[3] = m3;
}

void ZAffineTransform::move_anchors(int count, const QPointF* points)
{
    // Checked before any write. The count is not compared with the current kind: moving fewer
    // points than there are anchors leaves the other moved places as they are.
    if (count < 1 || count > 3) {
        Z_PROGRAM_ERROR(ZWideString());
        return;
    }
    for (int i = 0; i < count; ++i)
        moved[i] = points[i];
}

ZMatrix33 ZAffineTransform::inq_matrix() const
{
    ZMatrix33 result(ZMatrixIdentity);
    // Covers an object without anchors as well as rejected ones.
    if (!valid)
        return result;
    switch (kind) {
    case kind_translation:
        return ZMatrix33(0, to_point(moved[0] - anchors[0]));
    case kind_similarity: {
        QPointF d = anchors[1] - anchors[0];
        QPointF m = moved[1] - moved[0];
        double inverse = 1.0 / anchor_distance;
        // With d the vector between the anchors and m the one between their moved places, c is
        // scale * cos and s is scale * sin of the turn from d to m. For d = (1, 0) and m = (0, 2),
        // c = 0 and s = 2: a quarter turn at double size.
        double c = (m.y() * d.y() + m.x() * d.x()) * inverse;
        double s = (d.x() * m.y() - d.y() * m.x()) * inverse;
        ZMatrix33 rotation(ZMatrixIdentity);
        rotation.set_element(0, 0, c);
        rotation.set_element(0, 1, -s);
        rotation.set_element(1, 0, s);
        rotation.set_element(1, 1, c);
        // Read from right to left: the first anchor goes to the origin, the turn and scale are
        // applied there, and the result goes to the first moved place. Another order would shift
        // the anchor away from its target.
        return ZMatrix33(0, to_point(moved[0])) * rotation * ZMatrix33(0, -to_point(anchors[0]));
    }
    case kind_affine:
        // Solves one row of the map from the three moved x values. Anchors (0, 0), (1, 0), (0, 1)
        // with moved x values 5, 7, 5 give the row (2, 0, 5), that is x' = 2x + 5.
        result.set_row(0, anchor_basis_inverse * ZVector3(moved[0].x(), moved[1].x(), moved[2].x()));
        result.set_row(1, anchor_basis_inverse * ZVector3(moved[0].y(), moved[1].y(), moved[2].y()));
        result.set_row(2, ZVector3(0.0, 0.0, 1.0));
        return result;
    case kind_projective: {
        ZMatrix a(8, 8);
        ZVector b(8);
        for (int i = 0; i < 4; ++i) {
            double x = anchors[i].x();
            double y = anchors[i].y();
            double tx = moved[i].x();
            double ty = moved[i].y();
            // Each point gives two linear equations in the eight unknowns, from tx = (h0 x + h1 y
            // + h2) / (h6 x + h7 y + 1) and the like for ty with h3 to h5, multiplied out by the
            // denominator. The ty equation has both sides negated, which is why b holds -ty.
            const double even[8] = {0.0, 0.0, 0.0, -x, -y, -1.0, x * ty, y * ty};
            const double odd[8] = {x, y, 1.0, 0.0, 0.0, 0.0, -x * tx, -y * tx};
            for (int c = 0; c < 8; ++c) {
                a.inq_element(2 * i, c) = even[c];
                a.inq_element(2 * i + 1, c) = odd[c];
            }
            b[2 * i] = -ty;
            b[2 * i + 1] = tx;
        }
        a.invert();
        ZVector h = a * b;
        // The unknowns fill the matrix row by row, so h[5] lands in row 1, column 2. The ninth
        // element is not solved for; it is fixed at 1.
        for (int i = 0; i < 8; ++i)
            result.set_element(i / 3, i % 3, h[i]);
        result.set_element(2, 2, 1.0);
        return result;
    }
    default:
        Z_PROGRAM_ERROR(ZWideString());
        return result;
    }
}
