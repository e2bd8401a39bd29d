// RemoveObjectDestArea: one destination area of object removal, a region of
// the photo painted over unwanted content.
//
// The region (path, level-0 pixels of the input picture) is divided into
// source areas, each a piece of it with its own place to copy texture from.
// Three settings shape the fill: unrelight ("Recolor") and edges ("Margin")
// reach the colour membrane interpolated from the region's surroundings and
// the source textures; contrast ("Contrast") scales the detail the copy
// records lay over the membrane.
//
// The membrane is cached per mip level: a pyramid over a copy of the picture
// under the region, tagged by the label map, pulled to its coarsest level
// and pushed back. Region edits drop it, the two settings that reach it and
// a changed input mark it stale, and a render at another level rebuilds it.
//
// Labels: the operation numbers the source areas of all its destination
// areas 1, 2, 3, ... in list order, at most 60 in all; every edit here that
// adds a source area asks the operation whether it is full first and makes
// it paint its label map again.
//
// Threads: the record belongs to the operation's thread (the one that edits,
// undoes and renders the net); worker threads only read its containers.
#pragma once

#include "foundation/math/ZIntRect.h"

#include <QList>
#include <QPainterPath>

#include <cstdint>
#include <memory>

class MipPyramid;
class PixelMapContainer;
class PixelMapContainerBase;
class QDataStream;
class QPainter;
class RemoveObjectInternal;
class RemoveObjectLink;
class RemoveObjectSourceArea;
class ZGeneralPixelMap;
class ZVirtualGeneralPixelMapComponent;

class RemoveObjectDestArea {
public:
    // The stream form written by write; read takes nothing more of any other.
    static constexpr int stream_version = 1;

    // painted: brushed areas start with Recolor 0.6, Contrast 0.5 and Margin
    // 0.2; areas made from a line with 1.0, 0.0 and 1.0.
    RemoveObjectDestArea(RemoveObjectLink* op, bool painted);
    ~RemoveObjectDestArea();
    RemoveObjectDestArea(const RemoveObjectDestArea&) = delete;
    RemoveObjectDestArea& operator=(const RemoveObjectDestArea&) = delete;

    // ---- Region edits ------------------------------------------------------------

    // Unites region into the area and into source area source_index, which
    // is appended first when the list is that short; the other source areas
    // lose region. Without any source area to take it (the operation full),
    // nothing changes.
    void add_region(const QPainterPath& region, int source_index);
    // Appends an empty source area unless the operation is full.
    void add_source();
    // The same, for callers that pass a source index along; it is not used.
    void add_source(int ignored);
    // Takes other's region: own source area own_source absorbs other's
    // source area other_source, and every other source area of other gets a
    // fresh empty one here (as far as the limit allows). other is left as it
    // is; its owner deletes it.
    void merge(const RemoveObjectDestArea* other, int other_source, int own_source);
    void remove_region(const QPainterPath& region);
    // Cuts the source areas along an open stroke that crosses the area from
    // outside to outside; refusals only show a hint. One undo step for the
    // whole split, taken at the first piece that comes off.
    void split(const QPainterPath& stroke);
    // The first source area whose piece meets region: true and its index;
    // false and the number of source areas when none does.
    bool find_source(const QPainterPath& region, int* index) const;
    // Null for an index out of range.
    RemoveObjectSourceArea* inq_source(int i) const;
    int inq_n_sources() const { return sources.size(); }
    // auto_place of the first source area; false without one.
    bool auto_place_first_source();

    // ---- Settings -----------------------------------------------------------------

    void set_unrelight(float value);
    void set_edges(float value);
    void set_contrast(float value);
    float inq_unrelight() const { return unrelight; }
    float inq_contrast() const { return contrast; }
    float inq_edges() const { return edges; }
    bool is_enabled() const { return enabled; }
    void set_enabled(bool value) { enabled = value; }
    const QPainterPath& inq_path() const { return path; }

    // ---- Caches -------------------------------------------------------------------

    // Membrane and textures stale, each source area's piece rendered again.
    void invalidate();
    // The same, without render requests: for a new or changed input, whose
    // whole output is stale already.
    void mark_stale();
    // free_maps: the membrane's maps go; either way it is stale.
    void drop_mask(bool free_maps);
    // Renders the area's bounding rectangle again.
    void request_render();
    int inq_mask_level() const { return mask_level; }
    const ZIntRect& inq_mask_rect() const { return mask_rect; }
    bool has_mask() const { return mask_pyramid != nullptr; }
    // Level 0 of the cached membrane, null without one.
    ZGeneralPixelMap* inq_mask_map() const { return mask_map.get(); }

    // ---- Render pass ----------------------------------------------------------------

    // Each source area paints its piece with the grey of *label, counting on.
    void paint_labels(QPainter* painter, int* label) const;
    void ensure_mask_maps(int pixel_type, int level);
    // Builds or reuses the membrane and the textures for the level when the
    // area meets *requested; *label always moves on by the number of source
    // areas.
    void prepare_mask(int level, ZVirtualGeneralPixelMapComponent* labels, ZVirtualGeneralPixelMapComponent* image,
                      RemoveObjectInternal* kernel, int* label, const ZIntRect* requested);
    // The box the area's render reaches at a level (level-0 pixels), clipped
    // to rect; empty when it lies outside.
    ZIntRect inq_render_rect(int level, const ZIntRect& rect) const;
    // What the membrane and the textures of the area take at a level, at
    // most (bytes), for a picture of bytes_per_pixel.
    int64_t inq_cache_bytes(int level, const ZIntRect& rect, int bytes_per_pixel) const;
    // The membrane's and the textures' maps go (made again when needed).
    void free_caches();
    // One record per source area that leaves the output as it is.
    void append_skip_records(RemoveObjectInternal* kernel) const;
    // One copy record per source area; an enabled area adds its membrane,
    // then the textures, to pass_inputs.
    void append_copy_records(RemoveObjectInternal* kernel, QList<PixelMapContainer*>& pass_inputs) const;

    // ---- Stream form ------------------------------------------------------------------

    void write(QDataStream& stream) const;
    // Version 1 only (another version reads nothing more and keeps the
    // record as it is, true). False when the stream fails or is damaged: a
    // source count below 0 or above max_sources, or a source area that does
    // not read; the record may then hold what was read so far.
    bool read(QDataStream& stream, int max_sources);

private:
    void drop_mask_maps();

    QPainterPath path;
    QList<RemoveObjectSourceArea*> sources;
    bool enabled = true;
    float unrelight;
    float contrast;
    float edges;
    RemoveObjectLink* op;
    // The map is level 0 of the pyramid; the container hands it to the
    // kernel runs without owning it.
    std::unique_ptr<ZGeneralPixelMap> mask_map;
    std::unique_ptr<MipPyramid> mask_pyramid;
    std::unique_ptr<PixelMapContainer> mask_container;
    int mask_level = -1;
    ZIntRect mask_rect;
};
