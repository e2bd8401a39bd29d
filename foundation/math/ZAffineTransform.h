#pragma once
// ZAffineTransform: up to four anchor points and the places they were dragged
// to, turned into a ZMatrix33: a translation for one anchor, a rotation with
// uniform scale for two, an affine map for three and a projective map for
// four. Used for the warp pins of object removal.

#include "foundation/math/ZMatrix33.h"

#include <QPointF>

class ZAffineTransform {
public:
    enum Kind : int { kind_none = 0, kind_translation = 1, kind_similarity = 2, kind_affine = 3, kind_projective = 4 };

    ZAffineTransform() = default;

    // Each form sets the kind, the anchors and the moved points (equal to the
    // anchors) and decides whether the transform is valid.
    void set_anchors(const QPointF& a0);
    void set_anchors(const QPointF& a0, const QPointF& a1);  // invalid when equal
    void set_anchors(const QPointF& a0, const QPointF& a1, const QPointF& a2);  // invalid on one line
    void set_anchors(const QPointF& a0, const QPointF& a1, const QPointF& a2, const QPointF& a3);
    // Counts 1 to 3; others are reported as program errors.
    void set_anchors(int count, const QPointF* anchors);

    // The moved places of the first one to four anchors; kind and validity
    // stay.
    void move_anchors(const QPointF& m0);
    void move_anchors(const QPointF& m0, const QPointF& m1);
    void move_anchors(const QPointF& m0, const QPointF& m1, const QPointF& m2);
    void move_anchors(const QPointF& m0, const QPointF& m1, const QPointF& m2, const QPointF& m3);
    // Counts 1 to 3; others are reported as program errors.
    void move_anchors(int count, const QPointF* moved_points);

    // The identity when not valid.
    ZMatrix33 inq_matrix() const;

    int inq_kind() const { return kind; }
    bool is_valid() const { return valid; }
    const QPointF& inq_anchor(int i) const { return anchors[i]; }
    const QPointF& inq_moved(int i) const { return moved[i]; }

private:
    void start(int new_kind, int count, const QPointF* points);

    int kind = kind_none;
    QPointF anchors[4];
    QPointF moved[4];
    bool valid = false;
    double anchor_distance = 0.0;
    ZMatrix33 anchor_basis_inverse;
};
