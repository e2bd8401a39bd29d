/*
 * Keeps one source piece of an area being painted out: its outline, the transform from the area to
 * the place copied from, and the pins that transform is fitted to. Edits such as add_region and
 * set_transform ask for a render of the outline's box and mark the texture stale through
 * texture_level. prepare_texture then builds the texture for one level, by copying for plain
 * translations and by warping otherwise, and append_copy_record passes it to the kernel, so
 * preparation comes first. The stream functions at the end check stored data before it replaces
 * the record.
 */
#include "operations/advanced/removal/RemoveObjectSourceArea.h"

#include "foundation/math/ZAffineTransform.h"
#include "foundation/math/ZIntPoint.h"
#include "foundation/system/MultiThreadRectApply.h"
#include "operations/advanced/StraightenInternal.h"
#include "operations/advanced/removal/RemoveObjectInternal.h"
#include "operations/advanced/removal/RemoveObjectLink.h"
#include "operations/advanced/removal/RemoveObjectShared.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <QBrush>
#include <QColor>
#include <QDataStream>
#include <QIODevice>
#include <QtEndian>
#include <QDebug>
#include <QLineF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

double bounding_area(const QRectF& r)
{
    return r.width() * r.height();
}


// The warp's region pass in row bands.
struct WarpJob {
    StraightenInternal* kernel;

    void run(ZIntRect& band, const ZGeneralPixelMap* source, ZGeneralPixelMap* target) const
    {
        // Each band reads and writes at its own rows. The bands share one kernel, so warp finishes
        // setting it up before they start.
        const ZIntPoint at(0, band.y0);
        kernel->resample_region(*source, band, *target, at, at);
    }
};
using WarpBands =
    MultiThreadRectApplyParams<const WarpJob, const ZGeneralPixelMap*, ZGeneralPixelMap*, &WarpJob::run>;

// Tags every pixel of a texture map outside (fourth channel 0): the copy
// brings the picture's opaque alpha, which would read as inside wherever the
// label map does not reach (the extra column and row).
void clear_tags(ZGeneralPixelMap& map)
{
    // The fourth channel is at 4 * x + 3 in both formats, counted in bytes or in 16-bit units;
    // maps of other pixel types are left alone.
    const int w = map.inq_width();
    if (map.inq_pixel_type() == bgra8) {
        for (int y = 0; y < map.inq_height(); ++y) {
            uint8_t* row = map.inq_row(y);
            for (int x = 0; x < w; ++x)
                row[4 * x + 3] = 0;
        }
    } else if (map.inq_pixel_type() == bgra16) {
        for (int y = 0; y < map.inq_height(); ++y) {
            uint16_t* row = reinterpret_cast<uint16_t*>(map.inq_row(y));
            for (int x = 0; x < w; ++x)
                row[4 * x + 3] = 0;
        }
    }
}

} // namespace

// ---- Quadrilateral checks ---------------------------------------------------------

QVector<int> order_quad(const QPointF points[4])
{
    // Sorts the corners by their angle as seen from point 0, so that the result goes round the
    // quadrilateral. For (0,0), (10,10), (10,0), (0,10) the angles are 45, 0 and 90 degrees, which
    // gives the order 0, 2, 1, 3. A point that coincides with point 0 has the angle NaN, fails
    // both comparisons below and is not picked as an extreme.
    double angle[4] = {0.0, 0.0, 0.0, 0.0};
    for (int i = 1; i < 4; ++i) {
        const double dx = points[i].x() - points[0].x();
        const double dy = points[i].y() - points[0].y();
        angle[i] = std::acos(dx / std::sqrt(dx * dx + dy * dy));
    }
    double largest = -10000.0;
    int largest_index = 0;
    double smallest = 10000.0;
    int smallest_index = 0;
    for (int i = 1; i < 4; ++i) {
        if (angle[i] > largest) {
            largest = angle[i];
            largest_index = i;
        }
        if (angle[i] < smallest) {
            smallest = angle[i];
            smallest_index = i;
        }
    }
    // The indices 1, 2 and 3 add up to 6, so taking off the two extremes leaves the middle one. If
    // no extreme was found the entry is 6, so a caller must check before using it as an index.
    return QVector<int>{0, smallest_index, 6 - smallest_index - largest_index, largest_index};
}

bool has_vanishing_point_inside(const QPointF points[4], const QRectF& rect)
{
    const QVector<int> o = order_quad(points);
    // Without two different extreme points (coinciding points, all three at
    // one angle) there is no quadrilateral to fit through.
    if (o[1] < 1 || o[1] > 3 || o[3] < 1 || o[3] > 3 || o[1] == o[3])
        return true;
    const double x0 = points[o[0]].x(), y0 = points[o[0]].y();
    const double x1 = points[o[1]].x(), y1 = points[o[1]].y();
    const double x2 = points[o[2]].x(), y2 = points[o[2]].y();
    const double x3 = points[o[3]].x(), y3 = points[o[3]].y();

    // Intersects the line through the first two corners with the line through the last two. The
    // determinant is zero when they are parallel, and then there is no finite point to test.
    const double d1 = (x3 - x2) * (y0 - y1) - (y2 - y3) * (x1 - x0);
    if (d1 != 0.0) {
        const QPointF v((((x2 * y3 - x3 * y2) * (x1 - x0)) - (x3 - x2) * (x0 * y1 - x1 * y0)) / d1,
                        ((y2 - y3) * (x0 * y1 - x1 * y0) - (x2 * y3 - x3 * y2) * (y0 - y1)) / d1);
        if (rect.contains(v))
            return true;
    }
    // The same for the other pair of opposite sides. A rectangle has both pairs parallel and so
    // passes.
    const double d2 = (y1 - y2) * (x0 - x3) - (x2 - x1) * (y3 - y0);
    if (d2 != 0.0) {
        const QPointF v(((x2 - x1) * (x3 * y0 - x0 * y3) - (x1 * y2 - x2 * y1) * (x0 - x3)) / d2,
                        ((x1 * y2 - x2 * y1) * (y3 - y0) - (y1 - y2) * (x3 * y0 - x0 * y3)) / d2);
        if (rect.contains(v))
            return true;
    }
    return false;
}

// Finds the transform that takes the pins to their source points with pin index moved to p. It
// answers false, and leaves fitted untouched, when the result cannot be used.
bool fit_pin_transform(const QPainterPath& path, const QTransform& transform, const QPointF pins[4], int n_pins,
                       int index, const QPointF& p, const QRectF& image_rect, QTransform* fitted)
{
    const int n = std::clamp(n_pins, 0, RemoveObjectSourceArea::max_pins);
    QPointF moved[4];
    // The dragged pin goes to p while the others stay where the present transform puts them, so
    // the fit changes the mapping without moving the other source pins.
    for (int k = 0; k < n; ++k)
        moved[k] = k == index ? p : transform.map(pins[k]);

    ZAffineTransform fit;
    switch (n) {
    case 1:
        fit.set_anchors(pins[0]);
        fit.move_anchors(moved[0]);
        break;
    case 2:
        fit.set_anchors(pins[0], pins[1]);
        fit.move_anchors(moved[0], moved[1]);
        break;
    case 3:
        fit.set_anchors(pins[0], pins[1], pins[2]);
        fit.move_anchors(moved[0], moved[1], moved[2]);
        break;
    case 4:
        fit.set_anchors(pins[0], pins[1], pins[2], pins[3]);
        fit.move_anchors(moved[0], moved[1], moved[2], moved[3]);
        break;
    default:
        break;
    }
    const ZMatrix33 m = fit.inq_matrix();
    for (int r = 0; r < 3; ++r) {
        qDebug().noquote().nospace() << m.inq_element(r, 0) << " " << m.inq_element(r, 1) << " "
                                     << m.inq_element(r, 2);
        qDebug().noquote() << "";
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (!std::isfinite(m.inq_element(r, c)))
                return false;
    // Qt keeps the transpose: m31 and m32 carry the translation.
    const QTransform q(m.inq_element(0, 0), m.inq_element(1, 0), m.inq_element(2, 0), m.inq_element(0, 1),
                       m.inq_element(1, 1), m.inq_element(2, 1), m.inq_element(0, 2), m.inq_element(1, 2),
                       m.inq_element(2, 2));
    // With four pins the fit can bring in perspective, so the mapped outline must pass two more
    // tests: its box lies inside the image, and neither vanishing point falls into that box, where
    // the mapping would run to infinity.
    if (n == 4) {
        QPainterPath mapped;
        for (int i = 0; i < path.elementCount(); ++i) {
            const QPainterPath::Element e = path.elementAt(i);
            if (e.type == QPainterPath::MoveToElement)
                mapped.moveTo(q.map(QPointF(e.x, e.y)));
            else if (e.type == QPainterPath::LineToElement)
                mapped.lineTo(q.map(QPointF(e.x, e.y)));
        }
        const QRectF b = mapped.boundingRect();
        const bool inside = image_rect.contains(QPointF(b.x(), b.y() + b.height())) &&
                            image_rect.contains(QPointF(b.x() + b.width(), b.y() + b.height())) &&
                            image_rect.contains(QPointF(b.x(), b.y())) &&
                            image_rect.contains(QPointF(b.x() + b.width(), b.y()));
        if (!inside || has_vanishing_point_inside(moved, b))
            return false;
    }
    *fitted = q;
    return true;
}

// ---- The record ------------------------------------------------------------------

RemoveObjectSourceArea::RemoveObjectSourceArea(RemoveObjectLink* op) : op(op) {}

RemoveObjectSourceArea::~RemoveObjectSourceArea()
{
    // The container and the pyramid were built on the raw pointer to texture_map, so they go
    // before the map does. drop_texture keeps the same order.
    texture_container.reset();
    texture_pyramid.reset();
    texture_map.reset();
    warp_kernel.reset();
}

void RemoveObjectSourceArea::request_render(const QRectF& r)
{
    if (op)
        op->request_render(r);
}

void RemoveObjectSourceArea::drop_texture()
{
    if (texture_pyramid && texture_container) {
        texture_container.reset();
        texture_pyramid.reset();
        texture_map.reset();
    }
    // Levels asked for are zero or more, so -1 matches none and the next prepare_texture starts
    // anew.
    texture_level = -1;
}

void RemoveObjectSourceArea::add_region(const QPainterPath& region)
{
    path = path.united(region);
    request_render(path.boundingRect());
    drop_texture();
}

void RemoveObjectSourceArea::remove_region(const QPainterPath& region)
{
    // The box is taken before the cut, because the part removed has to be rendered again too.
    const QRectF before = path.boundingRect();
    path = path.subtracted(region);
    request_render(before);
    drop_texture();
}

void RemoveObjectSourceArea::absorb(const RemoveObjectSourceArea* other)
{
    if (!other)
        return;
    path = path.united(other->path);
    request_render(path.boundingRect());
    drop_texture();
}

bool RemoveObjectSourceArea::split(const QPainterPath& cut, QPainterPath* rest)
{
    // The remainder is handed out even when the split is refused, so callers must look at the
    // answer before using it.
    const QPainterPath remainder = path.subtracted(cut);
    if (rest)
        *rest = remainder;
    const QPainterPath kept = path.intersected(cut);
    // Both parts need a bounding box of more than 9 square units: 3 by 3 is refused and 3 by 4 is
    // accepted. On success this record keeps the part inside the cut, and the remainder is left
    // for the caller to store.
    if (bounding_area(remainder.boundingRect()) > 9.0 && bounding_area(kept.boundingRect()) > 9.0) {
        path = kept;
        return true;
    }
    return false;
}

bool RemoveObjectSourceArea::can_split(const QPainterPath& cut) const
{
    // The same test as in split with nothing changed, for asking beforehand.
    return bounding_area(path.subtracted(cut).boundingRect()) > 9.0 &&
           bounding_area(path.intersected(cut).boundingRect()) > 9.0;
}

void RemoveObjectSourceArea::set_transform(const QTransform& t)
{
    transform = t;
    request_render(path.boundingRect());
    // Just the level is reset: the old maps stay in place until prepare_texture sees the mismatch
    // and drops them.
    texture_level = -1;
}

void RemoveObjectSourceArea::invalidate()
{
    texture_level = -1;
    request_render(path.boundingRect());
}

bool RemoveObjectSourceArea::auto_place()
{
    // A source that already has a transform is left as it is, so automatic placing does not undo a
    // placement already made.
    if (!transform.isIdentity())
        return false;
    const QRectF b = path.boundingRect();
    int dx = 0;
    int dy = 0;
    if (op)
        op->find_source_offset(b, &dx, &dy);
    transform.translate(dx, dy);
    request_render(path.boundingRect());
    texture_level = -1;
    // The answer says that placing was tried, not that it moved anything: with an offset of zero
    // the transform is still the identity. That is the case a caller has to look for.
    return true;
}

bool RemoveObjectSourceArea::add_pin(const QPointF& p)
{
    // The pin array is full; the caller is told so and nothing changes.
    if (n_pins >= max_pins)
        return false;
    pins[n_pins] = p;
    ++n_pins;
    return true;
}

void RemoveObjectSourceArea::set_pin(int index, const QPointF& p, bool is_source)
{
    // The pins array holds the destination points, so moving one on this side just stores it and
    // leaves the transform alone.
    if (!is_source) {
        if (index >= 0 && index < max_pins)
            pins[index] = p;
        return;
    }
    const QRectF image_rect = op ? op->inq_image_rect() : QRectF();
    QTransform fitted;
    // A source point is not stored but follows from the transform, so moving one means fitting a
    // new transform. When the fit is refused the old one stays, and with it the pin's old place.
    if (fit_pin_transform(path, transform, pins, n_pins, index, p, image_rect, &fitted))
        transform = fitted;
    request_render(path.boundingRect());
    texture_level = -1;
}

void RemoveObjectSourceArea::push_undo_step()
{
    if (op)
        op->push_undo_step();
}

void RemoveObjectSourceArea::paint_label(QPainter* painter, int* label) const
{
    // Labels are painted modulo 256, so label 300 becomes grey 44. The caller's counter goes up by
    // one for the next source.
    const int grey = *label & 255;
    painter->fillPath(path, QBrush(QColor(grey, grey, grey)));
    ++*label;
}

// ---- Texture ----------------------------------------------------------------------

void RemoveObjectSourceArea::ensure_texture_maps(ZVirtualGeneralPixelMapComponent* image, int level)
{
    // Maps already there are kept as they are, so a caller that wants another size or level must
    // drop them first.
    if (texture_pyramid)
        return;
    // The size at this level plus one extra column and row: a rectangle 100 wide at level 2 gives
    // 25 + 1 = 26 columns.
    const int w = ((texture_rect.x1 - texture_rect.x0) >> level) + 1;
    const int h = ((texture_rect.y1 - texture_rect.y0) >> level) + 1;
    texture_map = std::make_unique<ZGeneralPixelMap>(w, h, image->inq_pixel_type());
    // What neither the copy nor the warp reaches (the extra column and row,
    // parts beyond the picture) reads as black, tagged outside.
    texture_map->clear();
    texture_container = std::make_unique<PixelMapContainer>(texture_map.get(), false);
    texture_pyramid = std::make_unique<MipPyramid>(texture_map.get(), true, false);
}

void RemoveObjectSourceArea::copy_translated(ZVirtualGeneralPixelMapComponent* image, int level)
{
    // The shift is cut to whole pixels of the full size, toward zero: 12.7 becomes 12 and -12.7
    // becomes -12. append_copy_record cuts it the same way, so both describe the same place.
    const int dx = removal_truncate(transform.dx());
    const int dy = removal_truncate(transform.dy());
    const int sx0 = texture_rect.x0 + dx;
    const int sy0 = texture_rect.y0 + dy;
    ZIntRect r(sx0, sy0, texture_rect.x1 + dx, texture_rect.y1 + dy);
    r.intersect(image->inq_rect());
    // The source lies wholly outside the picture, and the texture keeps its cleared pixels.
    if (r.is_empty())
        return;
    image->expand_rect_to_level(r, level);
    RemoveObjectViewLock source(image->inq_area_container(r, level, 0));
    if (!source.map)
        return;
    // Clipped at the left or top, the copy starts as far into the texture as
    // the clip cut off, so that every copied pixel keeps its place.
    const ZIntPoint at((r.x0 >> level) - (sx0 >> level), (r.y0 >> level) - (sy0 >> level));
    // With sx0 at -40, r.x0 at 0 and level 2, the copy starts at column 0 - (-10) = 10 of the
    // texture.
    texture_map->copy_from_at(*source.map, at);
}

void RemoveObjectSourceArea::warp(ZVirtualGeneralPixelMapComponent* image, int level)
{
    const int depth = image->inq_depth();
    // Kernels exist for these two depths; with another one the texture stays cleared.
    if (depth != 0 && depth != 1)
        return;
    RemoveObjectViewLock source(image->inq_area_container(image->inq_rect(), level, 0));
    if (!source.map)
        return;
    // The kernel is kept from one warp to the next and made again when the depth changes, since
    // its type depends on the channel size.
    if (!warp_kernel || warp_depth != depth) {
        if (depth == 0)
            warp_kernel = std::make_unique<StraightenInternalTyped<unsigned char, unsigned short>>(0, 0, true);
        else
            warp_kernel = std::make_unique<StraightenInternalTyped<unsigned short, unsigned int>>(0, 0, true);
        warp_depth = depth;
    }
    // Turns full-size positions into those of the level: at level 3 the factor is 0.125.
    const double s = std::ldexp(1.0, -level);
    const double x0 = texture_rect.x0, y0 = texture_rect.y0;
    const double x1 = texture_rect.x1, y1 = texture_rect.y1;
    // The texture's first row is the destination's y0 row, so the texture
    // stands upright.
    const QLineF first_row(transform.map(QPointF(x0, y0)) * s, transform.map(QPointF(x1, y0)) * s);
    const QLineF last_row(transform.map(QPointF(x0, y1)) * s, transform.map(QPointF(x1, y1)) * s);
    warp_kernel->set_lines(last_row, first_row);
    // The lines are already in the level's own pixels, so the kernel must not scale them a second
    // time.
    warp_kernel->level = 0;
    ZIntRect frame = texture_rect;
    frame.shift_right(level);
    warp_kernel->frame_width = frame.inq_width();
    warp_kernel->frame_height = frame.inq_height();
    // Held to both the frame and the map, so that no band writes past the texture, whichever of
    // the two is larger.
    const ZIntRect region(0, 0, std::min(frame.inq_width(), texture_map->inq_width()),
                          std::min(frame.inq_height(), texture_map->inq_height()));
    if (region.x1 <= 0 || region.y1 <= 0)
        return;
    const WarpJob job{warp_kernel.get()};
    WarpBands::apply(&job, region, source.map, texture_map.get());
}

void RemoveObjectSourceArea::prepare_texture(int level, ZVirtualGeneralPixelMapComponent* labels,
                                             ZVirtualGeneralPixelMapComponent* image, RemoveObjectInternal* kernel,
                                             float unrelight, float edges, int label)
{
    if (!labels || !image || !kernel || level < 0 || level > 30)
        return;
    // A texture of another level, or one marked stale with -1, goes first. One that is still there
    // afterwards fits, so repeated calls for the same level end at the next test.
    if (texture_level != level)
        drop_texture();
    if (texture_pyramid)
        return;

    const QRectF b = path.boundingRect();
    texture_rect = removal_truncated_rect(b);
    // Adds a margin of two pixels of the level on each side, in full-size units: 16 at level 3.
    // The rectangle is then clipped to the label map and expanded to the level.
    texture_rect.inflate(1 << (level + 1));
    texture_rect.intersect(labels->inq_rect());
    labels->expand_rect_to_level(texture_rect, level);

    ensure_texture_maps(image, level);
    image->update_level(level);
    // Qt orders the transform types, so this is true for scaling, rotation, shear and perspective.
    // Identity and plain shifts can be copied pixel by pixel.
    last_warped = transform.type() > QTransform::TxTranslate;
    if (!texture_rect.is_empty()) {
        if (last_warped)
            warp(image, level);
        else
            copy_translated(image, level);
        clear_tags(*texture_map);
    }

    labels->update_level(level);
    // An empty rectangle gives a lock without a map, and the interpolation is skipped.
    RemoveObjectViewLock label_map(texture_rect.is_empty() ? nullptr : labels->inq_area_container(texture_rect, level, 0));
    if (label_map.map)
        kernel->interpolate(*texture_pyramid, *label_map.map, label, label + 1, unrelight, edges, true);
    // Set after the maps are built, so that the level recorded belongs to what they now hold.
    texture_level = level;
}

void RemoveObjectSourceArea::append_copy_record(RemoveObjectInternal* kernel, bool warped, int mask_x, int mask_y,
                                                int mask_index, QList<PixelMapContainer*>& containers,
                                                float contrast) const
{
    if (!kernel)
        return;
    // A plain shift needs no texture from here: the record carries just the whole-pixel offset.
    if (!warped) {
        kernel->append_offset_record(removal_truncate(transform.dx()), removal_truncate(transform.dy()));
        return;
    }
    // An area that has no texture yet still takes its label's record; an
    // index no pass input has makes its pixels keep the input.
    int index = -1;
    if (texture_container) {
        // The index is the list's length before appending: with two containers already in it, this
        // texture becomes number 2.
        index = containers.size();
        containers.append(texture_container.get());
    }
    // The kernel takes the contrast as an integer in steps of 1/512, so 0.5 is passed as 256.
    const float gain = contrast * 512.0f;
    kernel->append_texture_record(texture_rect.x0, texture_rect.y0, mask_x, mask_y, index, mask_index,
                                  removal_truncate(static_cast<double>(gain)));
}

// ---- Stream form ---------------------------------------------------------------------

void RemoveObjectSourceArea::write(QDataStream& stream) const
{
    // read takes the values back in this same order, transform, path, pin count and pins, so the
    // two must change together.
    stream << transform << path << static_cast<qint32>(n_pins);
    for (int i = 0; i < n_pins; ++i)
        stream << pins[i];
}

bool read_stored_path(QDataStream& stream, QPainterPath* path)
{
    // Each element: an int32 type and two doubles.
    constexpr qint64 element_bytes = 4 + 8 + 8;
    QIODevice* device = stream.device();
    if (!device || stream.status() != QDataStream::Ok)
        return false;
    // The bytes are peeked at, not consumed, so the path can be checked as a whole and then read
    // by Qt from the same position.
    const QByteArray head = device->peek(4);
    if (head.size() < 4) {
        stream.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    const qint32 n = qFromBigEndian<qint32>(head.constData());
    // After the elements come the start of the current subpath and the fill
    // rule, two more int32; an empty path is its count alone.
    const qint64 needed = n == 0 ? 4 : static_cast<qint64>(n) * element_bytes + 12;
    // Tested before the data is fetched, so that a false count cannot ask for more than there is.
    // Two elements need 2 * 20 + 12 = 52 bytes, the count included; the product is taken in 64
    // bits so that a large count does not overflow.
    if (n < 0 || needed > device->bytesAvailable()) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    // The element types and the fill rule are checked in the stored bytes,
    // before they become enumerations.
    if (n > 0) {
        const QByteArray raw = device->peek(needed);
        if (raw.size() < needed) {
            stream.setStatus(QDataStream::ReadPastEnd);
            return false;
        }
        auto int_at = [&](qint64 offset) { return qFromBigEndian<qint32>(raw.constData() + offset); };
        auto finite_at = [&](qint64 offset) {
            const quint64 bits = qFromBigEndian<quint64>(raw.constData() + offset);
            double v = 0.0;
            std::memcpy(&v, &bits, sizeof v);
            return std::isfinite(v);
        };
        bool sound = true;
        // Qt's reader drops points that are no number, which would leave a
        // curve without its data.
        for (qint32 i = 0; sound && i < n; ++i)
            sound = finite_at(4 + i * element_bytes + 4) && finite_at(4 + i * element_bytes + 12);
        // Walks the elements as a drawing would: a line needs something before it, and a curve
        // must be followed by its two data elements, which are then skipped. A data element met on
        // its own falls to the default case and fails.
        for (qint32 i = 0; sound && i < n; ++i) {
            switch (int_at(4 + i * element_bytes)) {
            case QPainterPath::MoveToElement:
                break;
            case QPainterPath::LineToElement:
                sound = i > 0;
                break;
            case QPainterPath::CurveToElement:
                sound = i > 0 && i + 2 < n &&
                        int_at(4 + (i + 1) * element_bytes) == QPainterPath::CurveToDataElement &&
                        int_at(4 + (i + 2) * element_bytes) == QPainterPath::CurveToDataElement;
                i += 2;
                break;
            default:
                sound = false;
                break;
            }
        }
        // The fill rule follows the subpath start: for two elements it is at 4 + 40 + 4 = 48, the
        // last four of the 52 bytes.
        const qint32 rule = int_at(4 + n * element_bytes + 4);
        sound = sound && int_at(4) == QPainterPath::MoveToElement &&
                (rule == Qt::OddEvenFill || rule == Qt::WindingFill);
        if (!sound) {
            stream.setStatus(QDataStream::ReadCorruptData);
            return false;
        }
    }
    QPainterPath p;
    stream >> p;
    if (stream.status() != QDataStream::Ok)
        return false;
    // Drawn again from its elements: the stored start of the current subpath
    // is an index nothing checks, which later edits would follow.
    QPainterPath drawn;
    drawn.setFillRule(p.fillRule());
    for (int i = 0; i < p.elementCount(); ++i) {
        const QPainterPath::Element e = p.elementAt(i);
        if (e.type == QPainterPath::MoveToElement) {
            drawn.moveTo(e.x, e.y);
        } else if (e.type == QPainterPath::LineToElement) {
            drawn.lineTo(e.x, e.y);
        } else if (i + 2 < p.elementCount()) {
            // A curve is spread over three elements: its own holds the first control point, and
            // the next two hold the second control point and the end.
            const QPainterPath::Element c2 = p.elementAt(i + 1);
            const QPainterPath::Element end = p.elementAt(i + 2);
            drawn.cubicTo(e.x, e.y, c2.x, c2.y, end.x, end.y);
            i += 2;
        }
    }
    *path = drawn;
    return true;
}

bool RemoveObjectSourceArea::read(QDataStream& stream)
{
    // Everything is read into locals and stored at the end, so a failed read leaves the record as
    // it was.
    QTransform t;
    QPainterPath p;
    qint32 n = 0;
    stream >> t;
    if (!read_stored_path(stream, &p))
        return false;
    stream >> n;
    // The count is checked before the loop, which would otherwise write past read_pins.
    if (stream.status() != QDataStream::Ok || n < 0 || n > max_pins)
        return false;
    QPointF read_pins[max_pins];
    for (int i = 0; i < n; ++i)
        stream >> read_pins[i];
    if (stream.status() != QDataStream::Ok)
        return false;
    // A transform or pin that is no number would reach the warp's sampling.
    const double entries[9] = {t.m11(), t.m12(), t.m13(), t.m21(), t.m22(), t.m23(), t.m31(), t.m32(), t.m33()};
    for (double e : entries)
        if (!std::isfinite(e))
            return false;
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(read_pins[i].x()) || !std::isfinite(read_pins[i].y()))
            return false;
    transform = t;
    path = p;
    n_pins = n;
    // Slots beyond the stored count are reset, so no pin of the former state remains in them.
    for (int i = 0; i < max_pins; ++i)
        pins[i] = i < n ? read_pins[i] : QPointF();
    return true;
}
