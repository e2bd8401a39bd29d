/*
 * Manages one destination area: its outline, the source areas that fill pieces of it, three
 * settings and a cached mask. Region edits change the outline, pass the change on to the sources
 * and drop the mask. In a render pass prepare_mask comes first and makes the mask and the textures
 * for one level; append_copy_records then hands them to the kernel. The mask is valid only for
 * mask_level, and -1 marks it stale while its maps may still exist. The area owns its source areas
 * and deletes them.
 */
#include "operations/advanced/removal/RemoveObjectDestArea.h"

#include "foundation/math/ZIntPoint.h"
#include "operations/advanced/removal/RemoveObjectInternal.h"
#include "operations/advanced/removal/RemoveObjectLink.h"
#include "operations/advanced/removal/RemoveObjectSourceArea.h"
#include "operations/advanced/removal/RemoveObjectShared.h"
#include "operations/core/notify/ImagingCore.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <QDataStream>
#include <QLineF>
#include <QObject>

#include <algorithm>
#include <cmath>

namespace {

// The rectangle of a path as the render requests take it: x, y, width and
// height each truncated toward zero.
ZIntRect truncated_bounds(const QPainterPath& path)
{
    // A path without width or height gives an empty rectangle, which the render methods take as
    // nothing to do.
    const QRectF b = path.boundingRect();
    if (b.isEmpty())
        return ZIntRect();
    return removal_truncated_rect(b);
}

// The point at distance rho from c in the direction of p; fallback gives
// the direction when p is c.
QPointF reach_from(const QPointF& c, const QPointF& p, double rho, const QPointF& fallback)
{
    // From c = (0, 0), p = (3, 4) and rho = 10 the result is (6, 8). The negated comparison also
    // sends a length that is not a number to the fallback, which must itself not be zero.
    QPointF d = p - c;
    double len = std::hypot(d.x(), d.y());
    if (!(len > 1e-9)) {
        d = fallback;
        len = std::hypot(d.x(), d.y());
    }
    return c + d * (rho / len);
}


// Settings stored outside 0 .. 1 are held there; false for values that are
// no number.
bool take_setting(double stored, float* setting)
{
    // Tested before the clamp, which would turn an infinity into an ordinary 0 or 1. On failure
    // the setting is not written.
    if (!std::isfinite(stored))
        return false;
    *setting = static_cast<float>(std::clamp(stored, 0.0, 1.0));
    return true;
}

} // namespace

RemoveObjectDestArea::RemoveObjectDestArea(RemoveObjectLink* op, bool painted)
    : unrelight(painted ? 0.6f : 1.0f), contrast(painted ? 0.5f : 0.0f), edges(painted ? 0.2f : 1.0f), op(op)
{
}

RemoveObjectDestArea::~RemoveObjectDestArea()
{
    drop_mask_maps();
    qDeleteAll(sources);
    sources.clear();
}

// ---- Region edits -------------------------------------------------------------------

void RemoveObjectDestArea::add_region(const QPainterPath& region, int source_index)
{
    if (source_index < 0)
        return;
    const bool full = op && op->is_full();
    // Without a source area to take the region (none yet, and no room for
    // one) the area stays as it is: no part of it would be filled.
    if (sources.isEmpty() && full)
        return;
    path = path.united(region);
    drop_mask(true);
    // At most one source is added, however large the index: index 5 with two sources adds a third,
    // and the target becomes 2. At the limit nothing is added and the target is the last existing
    // one.
    if (source_index >= sources.size())
        add_source();
    // An index past the list (or past its end at the limit) goes to the
    // last source area, as the pieces of a split do.
    const int target = std::min(source_index, static_cast<int>(sources.size()) - 1);
    // The region is taken away from every other source, so that it is not filled from two places.
    for (int i = 0; i < sources.size(); ++i) {
        if (i == target)
            sources[i]->add_region(region);
        else
            sources[i]->remove_region(region);
    }
}

void RemoveObjectDestArea::add_source()
{
    if (op && op->is_full())
        return;
    // Callers get no sign of a refusal at the limit; the list is then simply as long as before. An
    // area without an operation has no limit here.
    sources.append(new RemoveObjectSourceArea(op));
    if (op)
        op->invalidate_labels();
}

void RemoveObjectDestArea::add_source(int)
{
    add_source();
}

void RemoveObjectDestArea::merge(const RemoveObjectDestArea* other, int other_source, int own_source)
{
    if (!other || other == this)
        return;
    path = path.united(other->path);
    if (own_source >= 0 && own_source < sources.size() && other_source >= 0 && other_source < other->sources.size())
        sources[own_source]->absorb(other->sources[other_source]);
    for (int i = 0; i < other->sources.size(); ++i)
        if (i != other_source)
            add_source();
    drop_mask(true);
}

void RemoveObjectDestArea::remove_region(const QPainterPath& region)
{
    path = path.subtracted(region);
    drop_mask(true);
    // The list keeps its length even if a piece loses its whole region, so indices and label
    // numbers do not shift.
    for (RemoveObjectSourceArea* s : sources)
        s->remove_region(region);
}

// Turns the stroke into a closed shape and lets each source area cut itself by it. What comes off
// becomes a new source area; the outline of the destination area stays the same, since only its
// division changes.
void RemoveObjectDestArea::split(const QPainterPath& stroke)
{
    if (stroke.elementCount() == 0)
        return;
    if (!path.intersects(stroke)) {
        imaging_core.notify_user_message(QObject::tr("You need to cut through a <b>blue source area</b> to split it."),
                                         true, nullptr);
        return;
    }
    const QPointF first(stroke.elementAt(0).x, stroke.elementAt(0).y);
    const QPointF last(stroke.elementAt(stroke.elementCount() - 1).x, stroke.elementAt(stroke.elementCount() - 1).y);
    if (path.contains(first) || path.contains(last)) {
        imaging_core.notify_user_message(QObject::tr("You need to cut all the way through an area to split it."),
                                         true, nullptr);
        return;
    }

    QPainterPath cut = stroke;
    const QRectF r = path.boundingRect();
    const double d = QLineF(first, last).length();
    // Ends that lie close together count as a loop and are only joined. For an area of 300 x 100
    // the limit is 400 / 20 = 20: a gap of 19 is closed directly, a gap of 20 is led around the
    // area.
    if (!((r.width() + r.height()) / 20.0 > d)) {
        // Around the area on the side of the stroke that runs from the last
        // point back to the first, at twice the distance of the corners.
        const QPointF c = r.center();
        const double rho = std::hypot(r.width(), r.height());
        // For a 300 x 400 box rho is 500 and the corners are 250 from the centre. In the worst
        // case a and b are opposite, and the lines from them to m pass about 354 from the centre,
        // still outside the box. The fallbacks serve a stroke end that falls exactly on the
        // centre.
        const QPointF a = reach_from(c, first, rho, QPointF(1.0, 0.0));
        const QPointF b = reach_from(c, last, rho, c - a);
        const QPointF mid = (a + b) / 2.0;
        // Ends in opposite directions: the middle point goes square to the
        // line through them, always on the same side.
        const QPointF u = (a - c) / rho;
        const QPointF m = reach_from(c, mid, rho, QPointF(-u.y(), u.x()));
        cut.lineTo(b);
        cut.lineTo(m);
        cut.lineTo(a);
    }
    cut.closeSubpath();

    // A copy of the list, because the loop below appends to sources and a new piece must not be
    // cut again by the same stroke.
    const QList<RemoveObjectSourceArea*> taken = sources;
    bool any = false;
    // A trial run without changes: a stroke that divides no source area returns before an undo
    // step is made.
    for (RemoveObjectSourceArea* s : taken)
        if (s->can_split(cut)) {
            any = true;
            break;
        }
    if (!any)
        return;
    // The undo step holds the areas as they were before any piece came off.
    if (op)
        op->push_undo_step();
    // Tested before the loop adds sources, so it applies only to an area with a single source; an
    // area already divided keeps its unrelight value.
    if (sources.size() == 1) {
        unrelight = 1.0f;
        invalidate();
    }
    for (RemoveObjectSourceArea* s : taken) {
        QPainterPath piece;
        if (!s->split(cut, &piece))
            continue;
        // The kept part's texture was made for the whole piece.
        s->invalidate();
        add_source();
        sources.last()->add_region(piece);
        // With the same transform the piece goes on copying from where it did before the cut.
        sources.last()->set_transform(s->inq_transform());
    }
}

bool RemoveObjectDestArea::find_source(const QPainterPath& region, int* index) const
{
    // The first match in list order wins if the region touches several pieces.
    for (int i = 0; i < sources.size(); ++i)
        if (sources[i]->inq_path().intersects(region)) {
            if (index)
                *index = i;
            return true;
        }
    // One past the end is the index that add_region takes as a request for a new source area.
    if (index)
        *index = sources.size();
    return false;
}

RemoveObjectSourceArea* RemoveObjectDestArea::inq_source(int i) const
{
    return i >= 0 && i < sources.size() ? sources[i] : nullptr;
}

bool RemoveObjectDestArea::auto_place_first_source()
{
    return !sources.isEmpty() && sources.first()->auto_place();
}

// ---- Settings ----------------------------------------------------------------------------

void RemoveObjectDestArea::set_unrelight(float value)
{
    // Both unrelight and edges go into the mask and the textures when they are made, so a change
    // of either makes the cached ones unusable.
    unrelight = value;
    invalidate();
}

void RemoveObjectDestArea::set_edges(float value)
{
    edges = value;
    invalidate();
}

void RemoveObjectDestArea::set_contrast(float value)
{
    // Contrast is read only when the copy records are written, so the cached maps stay valid and a
    // new render is enough.
    contrast = value;
    request_render();
}

// ---- Caches ---------------------------------------------------------------------------------

void RemoveObjectDestArea::invalidate()
{
    // Only the mark is cleared. The maps remain until prepare_mask finds that no level matches -1
    // and frees them.
    mask_level = -1;
    for (RemoveObjectSourceArea* s : sources)
        s->invalidate();
}

void RemoveObjectDestArea::mark_stale()
{
    mask_level = -1;
    for (RemoveObjectSourceArea* s : sources)
        s->mark_stale();
}

void RemoveObjectDestArea::drop_mask_maps()
{
    // The container and the pyramid were made from a raw pointer to mask_map, so the map has to go
    // last.
    mask_container.reset();
    mask_pyramid.reset();
    mask_map.reset();
}

void RemoveObjectDestArea::drop_mask(bool free_maps)
{
    if (free_maps)
        drop_mask_maps();
    mask_level = -1;
}

void RemoveObjectDestArea::request_render()
{
    if (op)
        op->request_render(path.boundingRect());
}

// ---- Render pass ------------------------------------------------------------------------------

void RemoveObjectDestArea::paint_labels(QPainter* painter, int* label) const
{
    for (const RemoveObjectSourceArea* s : sources)
        s->paint_label(painter, label);
}

void RemoveObjectDestArea::ensure_mask_maps(int pixel_type, int level)
{
    if (mask_pyramid)
        return;
    // One column and row more than the shifted size: a rectangle 100 wide at level 2 gives 25 + 1
    // = 26.
    const int w = std::max(((mask_rect.x1 - mask_rect.x0) >> level) + 1, 1);
    const int h = std::max(((mask_rect.y1 - mask_rect.y0) >> level) + 1, 1);
    mask_map = std::make_unique<ZGeneralPixelMap>(w, h, pixel_type);
    // What the copy does not reach (the extra column and row) is black and
    // tagged outside.
    mask_map->clear();
    mask_container = std::make_unique<PixelMapContainer>(mask_map.get(), false);
    mask_pyramid = std::make_unique<MipPyramid>(mask_map.get(), true, false);
}

void RemoveObjectDestArea::prepare_mask(int level, ZVirtualGeneralPixelMapComponent* labels,
                                        ZVirtualGeneralPixelMapComponent* image, RemoveObjectInternal* kernel,
                                        int* label, const ZIntRect* requested)
{
    const int n = sources.size();
    // Each source area has one label, in list order. With *label at 4 and three sources they are
    // 4, 5 and 6, and the next area starts at 7. The counter moves on before any early return, so
    // that skipping this area does not renumber those after it.
    const int first_label = label ? *label : 1;
    if (label)
        *label += n;
    if (!labels || !image || !kernel || level < 0 || level > 30)
        return;

    ZIntRect r = truncated_bounds(path);
    // The margin is two pixels of the level, which is 2 << 3 = 16 image pixels at level 3.
    // inq_render_rect uses the same margin, and the two have to agree.
    r.inflate(2 << level);
    r.intersect(labels->inq_rect());
    if (r.is_empty() || !requested || !requested->intersects(r))
        return;
    // The maps must be freed here and not just marked, because the rebuild below depends on
    // mask_pyramid being null. A stale mask takes this path too.
    if (mask_level != level)
        drop_mask(true);
    if (!enabled)
        return;

    if (!mask_pyramid) {
        // The mask covers the whole area and not just the requested part, so later requests for
        // other parts at this level can use it again. append_copy_records needs this rectangle's
        // origin.
        mask_rect = r;
        labels->expand_rect_to_level(mask_rect, level);
        ensure_mask_maps(image->inq_pixel_type(), level);
        image->update_level(level);
        {
            RemoveObjectViewLock picture(image->inq_area_container(mask_rect, level, 0));
            if (picture.map)
                mask_map->copy_from_at(*picture.map, ZIntPoint(0, 0));
        }
        // The picture is already in the base of the pyramid when interpolate receives it, so the
        // copy above has to come first.
        labels->update_level(level);
        {
            RemoveObjectViewLock label_map(labels->inq_area_container(mask_rect, level, 0));
            if (label_map.map)
                kernel->interpolate(*mask_pyramid, *label_map.map, first_label, first_label + n, unrelight, edges,
                                    false);
        }
        mask_level = level;
    }
    // Runs even when the mask was kept, as a source's texture can become stale alone, for instance
    // after a split. The labels must follow the same order as in the count above.
    int l = first_label;
    for (RemoveObjectSourceArea* s : sources)
        s->prepare_texture(level, labels, image, kernel, unrelight, edges, l++);
}

ZIntRect RemoveObjectDestArea::inq_render_rect(int level, const ZIntRect& rect) const
{
    ZIntRect r = truncated_bounds(path);
    r.inflate(2 << std::clamp(level, 0, 30));
    r.intersect(rect);
    return r;
}

int64_t RemoveObjectDestArea::inq_cache_bytes(int level, const ZIntRect& rect, int bytes_per_pixel) const
{
    const ZIntRect r = inq_render_rect(level, rect);
    if (r.is_empty())
        return 0;
    const int shift = std::clamp(level, 0, 30);
    // A 1000 x 500 rectangle at level 1 counts as 502 x 252 = 126504 pixels. At 4 bytes that is
    // 674688 with the pyramid, and two source areas make it three times as much. The 64-bit casts
    // come before the product, so large pictures do not overflow an int.
    const int64_t pixels = ((static_cast<int64_t>(r.inq_width()) >> shift) + 2) *
                           ((static_cast<int64_t>(r.inq_height()) >> shift) + 2);
    // A pyramid a third over its base, for the membrane and each texture
    // (a texture covers at most its area's box).
    return pixels * bytes_per_pixel * 4 / 3 * (1 + sources.size());
}

void RemoveObjectDestArea::free_caches()
{
    drop_mask(true);
    for (RemoveObjectSourceArea* s : sources)
        s->free_texture();
}

void RemoveObjectDestArea::append_skip_records(RemoveObjectInternal* kernel) const
{
    if (!kernel)
        return;
    // An area that is not copied still takes one record for each source, just as prepare_mask
    // counts its labels.
    for (int i = 0; i < sources.size(); ++i)
        kernel->append_skip_record();
}

void RemoveObjectDestArea::append_copy_records(RemoveObjectInternal* kernel,
                                               QList<PixelMapContainer*>& pass_inputs) const
{
    if (!kernel)
        return;
    if (enabled) {
        // Taken before the append, so it is the mask's own position: with three inputs already
        // listed the mask becomes number 3. All sources of the area share it.
        const int mask_index = pass_inputs.size();
        pass_inputs.append(mask_container.get());
        for (const RemoveObjectSourceArea* s : sources)
            s->append_copy_record(kernel, true, mask_rect.x0, mask_rect.y0, mask_index, pass_inputs, contrast);
    } else {
        for (const RemoveObjectSourceArea* s : sources)
            s->append_copy_record(kernel, false, mask_rect.x0, mask_rect.y0, pass_inputs.size(), pass_inputs,
                                  contrast);
    }
}

// ---- Stream form -------------------------------------------------------------------------------

void RemoveObjectDestArea::write(QDataStream& stream) const
{
    // read takes the fields in this same order; the count stands last so that the reader knows how
    // many source areas follow.
    stream << static_cast<qint32>(stream_version) << path << enabled << unrelight << contrast << edges
           << static_cast<qint32>(sources.size());
    for (const RemoveObjectSourceArea* s : sources)
        s->write(stream);
}

bool RemoveObjectDestArea::read(QDataStream& stream, int max_sources)
{
    qint32 version = 0;
    stream >> version;
    if (stream.status() != QDataStream::Ok)
        return false;
    // Another version is not treated as an error: the area keeps its present state, and only the
    // version number has been taken from the stream.
    if (version != stream_version)
        return true;
    // Everything is read into locals first, so a stream that fails halfway leaves the area as it
    // was.
    QPainterPath read_path;
    bool read_enabled = true;
    double stored[3] = {0.0, 0.0, 0.0};
    qint32 count = 0;
    // The floats travel as doubles: read them so, to see every stored value.
    const QDataStream::FloatingPointPrecision precision = stream.floatingPointPrecision();
    stream.setFloatingPointPrecision(QDataStream::DoublePrecision);
    if (!read_stored_path(stream, &read_path))
        return false;
    stream >> read_enabled >> stored[0] >> stored[1] >> stored[2] >> count;
    stream.setFloatingPointPrecision(precision);
    // The count is checked before the loop, so a damaged number cannot cause a flood of
    // allocations.
    if (stream.status() != QDataStream::Ok || count < 0 || count > max_sources)
        return false;
    float settings[3];
    for (int k = 0; k < 3; ++k)
        if (!take_setting(stored[k], &settings[k]))
            return false;
    QList<RemoveObjectSourceArea*> read_sources;
    for (qint32 i = 0; i < count; ++i) {
        auto* s = new RemoveObjectSourceArea(op);
        // Appended before it is read, so that the cleanup on failure deletes this one as well.
        read_sources.append(s);
        if (!s->read(stream)) {
            qDeleteAll(read_sources);
            return false;
        }
    }
    // Nothing can fail from here on. The mask belongs to the old outline and goes first, then the
    // old source areas are deleted and the new ones take their place.
    drop_mask(true);
    qDeleteAll(sources);
    sources = read_sources;
    path = read_path;
    enabled = read_enabled;
    unrelight = settings[0];
    contrast = settings[1];
    edges = settings[2];
    return true;
}
