// RemoveObjectSourceArea: one piece of a destination area and the place of
// the photo its texture comes from.
//
// The piece (path) is in destination coordinates, level-0 pixels of the
// input picture; transform maps a destination point to the texture position
// it copies from. Up to four warp pins, set on the destination side, let the
// user bend the transform: dragging a pin's image on the source side fits a
// translation (one pin), a similarity (two), an affine map (three) or a
// projective map (four) through the pins.
//
// In a render pass the area paints its label into the operation's label map
// and either copies at a fixed offset or lays a warped texture, cached at one
// mip level: the picture under the transformed piece (copied for a pure
// translation, resampled by the straighten kernel otherwise), minus its own
// membrane interpolated from the piece's edge, stored around mid grey.
//
// Threads: the record belongs to the operation's thread. The pin fit is a
// free function of the path, the transform, the pins and the picture's
// rectangle, so a copy of a record elsewhere can run it too.
#pragma once

#include "foundation/math/ZIntRect.h"

#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QTransform>
#include <QVector>

#include <memory>

class MipPyramid;
class PixelMapContainer;
class QDataStream;
class QPainter;
class RemoveObjectInternal;
class RemoveObjectLink;
class StraightenInternal;
class ZGeneralPixelMap;
class ZVirtualGeneralPixelMapComponent;

// The order in which four points are taken as a quadrilateral: 0, the point
// seen from point 0 at the smallest angle, the remaining one, the one at the
// largest angle. Points that do not single out two different ones give an
// index outside 0 .. 3.
QVector<int> order_quad(const QPointF points[4]);
// Whether the opposite sides of the quadrilateral (in order_quad's order)
// meet inside rect, borders included. An order that is not a quadrilateral
// counts as meeting inside.
bool has_vanishing_point_inside(const QPointF points[4], const QRectF& rect);

// The transform after the source-side image of pin index moved to p: fitted
// through the pins' current images with pin index at p. False when the fit is
// refused (a four-pin fit taking texture from outside image_rect or whose
// opposite sides meet inside the mapped piece, or a matrix that is not
// finite); *fitted is then left alone.
bool fit_pin_transform(const QPainterPath& path, const QTransform& transform, const QPointF pins[4], int n_pins,
                       int index, const QPointF& p, const QRectF& image_rect, QTransform* fitted);

// Reads a QPainterPath in the stream's own encoding, refusing (false, the
// path untouched, the stream set to ReadCorruptData) an element count the
// bytes left cannot hold, element types that do not form a path, and an
// unknown fill rule: a damaged count would otherwise make the stream append
// elements long after its end.
bool read_stored_path(QDataStream& stream, QPainterPath* path);

class RemoveObjectSourceArea {
public:
    static constexpr int max_pins = 4;

    explicit RemoveObjectSourceArea(RemoveObjectLink* op);
    ~RemoveObjectSourceArea();
    RemoveObjectSourceArea(const RemoveObjectSourceArea&) = delete;
    RemoveObjectSourceArea& operator=(const RemoveObjectSourceArea&) = delete;

    // ---- Region edits ----------------------------------------------------

    void add_region(const QPainterPath& region);
    void remove_region(const QPainterPath& region);
    // Takes the other's piece into this one; the other stays as it is.
    void absorb(const RemoveObjectSourceArea* other);
    // *rest = the piece minus cut, always. When both the piece's part inside
    // cut and *rest have bounding boxes of more than 9 pixels, the piece
    // becomes the part inside cut and the result is true; otherwise nothing
    // changes. No render is requested.
    bool split(const QPainterPath& cut, QPainterPath* rest);
    // Whether split would succeed with cut; nothing changes.
    bool can_split(const QPainterPath& cut) const;

    // ---- Transform and pins -----------------------------------------------

    void set_transform(const QTransform& t);
    // The texture goes stale and the piece is rendered again.
    void invalidate();
    // The texture goes stale; no render is requested.
    void mark_stale() { texture_level = -1; }
    // The cached texture's maps go (made again when next needed).
    void free_texture() { drop_texture(); }
    // First placement: only an identity transform is moved, by the offset
    // the operation proposes. False when the transform is anything else.
    bool auto_place();
    // False, changing nothing, when four pins are set already.
    bool add_pin(const QPointF& p);
    // Destination side: pin index moves to p, nothing else. Source side: p
    // is the pin's new texture position and the transform is fitted again
    // (fit_pin_transform); the piece is rendered again either way.
    void set_pin(int index, const QPointF& p, bool is_source);
    void push_undo_step();

    // ---- Render pass ----------------------------------------------------------

    // Fills the piece with the grey of (*label AND 255), then counts the
    // label on.
    void paint_label(QPainter* painter, int* label) const;
    // Builds the texture for level unless the one held is current.
    void prepare_texture(int level, ZVirtualGeneralPixelMapComponent* labels, ZVirtualGeneralPixelMapComponent* image,
                         RemoveObjectInternal* kernel, float unrelight, float edges, int label);
    // Appends this area's copy record: an offset record, or with warped a
    // texture record whose texture is appended to containers.
    void append_copy_record(RemoveObjectInternal* kernel, bool warped, int mask_x, int mask_y, int mask_index,
                            QList<PixelMapContainer*>& containers, float contrast) const;

    // ---- Stream form ------------------------------------------------------------

    // Transform, path, pin count (int32) and the pins in use, in the
    // stream's own encodings.
    void write(QDataStream& stream) const;
    // The same items into the same fields; nothing else changes. False, with
    // the record left as it was, when the stream fails or holds a pin count
    // outside 0 .. 4.
    bool read(QDataStream& stream);

    // ---- Fields -------------------------------------------------------------------

    const QTransform& inq_transform() const { return transform; }
    const QPainterPath& inq_path() const { return path; }
    int inq_n_pins() const { return n_pins; }
    const QPointF& inq_pin(int i) const { return pins[i]; }
    int inq_texture_level() const { return texture_level; }
    const ZIntRect& inq_texture_rect() const { return texture_rect; }
    bool has_texture() const { return texture_pyramid != nullptr; }
    PixelMapContainer* inq_texture_container() const { return texture_container.get(); }
    // Level 0 of the cached texture, null without one.
    ZGeneralPixelMap* inq_texture_map() const { return texture_map.get(); }
    // Whether the last preparation resampled instead of copying.
    bool was_warped() const { return last_warped; }
    // The piece's bounding rectangle as the render requests take it.
    QRectF inq_bounds() const { return path.boundingRect(); }

private:
    void request_render(const QRectF& r);
    void drop_texture();
    void ensure_texture_maps(ZVirtualGeneralPixelMapComponent* image, int level);
    void copy_translated(ZVirtualGeneralPixelMapComponent* image, int level);
    void warp(ZVirtualGeneralPixelMapComponent* image, int level);

    QTransform transform;
    QPainterPath path;
    QPointF pins[max_pins];
    int n_pins = 0;
    std::unique_ptr<StraightenInternal> warp_kernel;
    int warp_depth = -1;
    RemoveObjectLink* op;
    // The container hands the texture to the kernel runs; it does not own
    // the map, so the map (level 0 of the pyramid) is never paged out under
    // the pyramid.
    std::unique_ptr<ZGeneralPixelMap> texture_map;
    std::unique_ptr<MipPyramid> texture_pyramid;
    std::unique_ptr<PixelMapContainer> texture_container;
    int texture_level = -1;
    ZIntRect texture_rect;
    bool last_warped = false;
};
