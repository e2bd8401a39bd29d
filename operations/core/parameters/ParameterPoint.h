// ParameterPoint: a point on the picture that stays in place when the
// picture changes size. The point is either expressed in pixels of a
// reference picture (reference size w x h) or normalised (reference 1 x 1,
// coordinates as fractions). How fractions map onto a picture of another
// aspect is the mode, which the operation's ParameterPointCoordSpace sets:
//   0  x of the width, y of the height
//   1  both of the longer side, the shorter side centred
//   2  both of the shorter side, the longer side centred
//
// Bytes: int32 x and int32 y of the normalised point in 2^30 fixed point,
// then int32 0; the mode is not stored. A read leaves the point normalised
// until the operation gives it a reference picture again.
#pragma once

#include "operations/core/parameters/MetaParameterPoint.h"
#include "operations/core/parameters/Parameter.h"

#include <QPointF>
#include <QRectF>

#include <cstdint>

class ZVirtualGeneralPixelMap;

class ParameterPoint : public Parameter {
public:
    ParameterPoint(int n_readers, const MetaParameterPoint* meta, ParameterOwner* operation);
    ~ParameterPoint() override;

    // Pixels of the current reference picture.
    QPointF inq_value() const { return QPointF(x, y); }
    QPointF read_value(int reader);
    // Coordinates within 1e-12 of the current ones are no change.
    bool set_value(double new_x, double new_y);
    // Stores the point without telling anyone (no change flags, no
    // notification): for a kind that keeps several points in step while it
    // handles the change of one of them.
    void store_value(double new_x, double new_y)
    {
        x = new_x;
        y = new_y;
    }

    // Takes effect at the next normalise or denormalise; the point is not
    // re-expressed.
    void set_mode(int mode) { this->mode = mode; }
    int inq_mode() const { return mode; }
    int inq_reference_width() const { return reference_width; }
    int inq_reference_height() const { return reference_height; }

    // To fractions of the reference; the reference becomes 1 x 1. A
    // reference without area keeps the point as it is.
    void normalise();
    // From fractions to pixels of a width x height picture. A picture
    // without area would collapse the point, so the point stays normalised.
    void denormalise(int width, int height);
    // Re-expresses the point against the map's level-0 size.
    void set_reference_size(const ZVirtualGeneralPixelMap& map);
    // The normalised coordinates, leaving the point as it is.
    QPointF inq_normalised() const;
    // Where in pixels of the reference picture a point can lie and come
    // back from the bytes where it was: they hold fractions of the picture
    // from -2 to just under 2, and a point beyond comes back at the edge.
    QRectF inq_storable_area() const;

    void assign(const Parameter* other) override;
    void write(ZWStream& stream) const override;
    void read(ZRStream& stream) override;
    bool is_similar(const Parameter* other) const override;
    const MetaParameterPoint* inq_meta() const override { return point_meta; }

private:
    const MetaParameterPoint* point_meta;
    double x;
    double y;
    int32_t reference_width = 1;
    int32_t reference_height = 1;
    int32_t mode = 0;
};
