// ZVirtualGeneralPixelMapComponent: one image layer of an operation's output
// (the main image or one selection mask) as a mip pyramid whose levels are
// filled lazily, and only over the rectangles somebody asks for.
//
// Level 0 has the full size; level l is ceil(width / 2^l) x
// ceil(height / 2^l). The pixels of a level live in one PixelMapContainer
// that covers a rectangle of the level, not necessarily all of it, so that
// the container manager can page it out. Per level the component remembers
// which rectangle holds valid pixels and which part of it has gone stale. A
// coarser level is derived from a finer one by area averaging
// (copy_mip_area, MipLevelReduction.cpp) where the derive mode allows it;
// whatever cannot be derived is handed back to the owning operation to
// render (the parts of request_area).
//
// Coordinates: every rectangle stored or taken is in level-0 pixels, x1 and
// y1 exclusive. A rectangle meant for level l is aligned to that level's
// grid: x0 and y0 multiples of 2^l, x1 and y1 multiples of 2^l or equal to
// width and height. Callers align with expand_rect_to_level; the component
// does not align what it is given.
//
// Threads: one thread at a time (the editor thread's render pass); nothing
// here is locked. copy_mip_area runs row bands on worker threads and returns
// when they are done. Containers are locked only around one copy, derivation
// or bounds computation; area views are locked by whoever uses them.
#pragma once

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"

#include <QVector>

#include <functional>

#include <memory>
#include <vector>

class PixelMapContainer;
class PixelMapContainerWrapper;
class ZGeneralPixelMap;

// (n_channels, depth) of a container pixel type: grey8 (1, 0), grey16 and
// packed16 (1, 1), bgra8 (4, 0), bgra16 (4, 1); other types leave both
// untouched.
void pixel_type_layout(int pixel_type, int* n_channels, int* depth);

class ZVirtualGeneralPixelMapComponent {
public:
    // derive_mode values: a coarser level may always be derived from a finer
    // one; only for a request covering the whole image; never; or only for
    // a reader (update_level, complete_level), never for its owner's
    // request. The last is an operation's output, whose every level is its
    // owner's render of that level: a reduction of a finer one differs from
    // it, so a level the owner is asked for must not be filled by reduction
    // whenever a finer level happens to be clean, or what a view shows would
    // depend on what was rendered before it. A kind that reads a coarser
    // level of its input than the net rendered still finds it reduced.
    enum DeriveMode : int {
        derive_always = 0,
        derive_whole_image_only = 2,
        derive_never = 1,
        derive_when_read = 3
    };
    // Whether the owner's request (request_area) and the net's render of a
    // level may fill it from finer levels.
    bool is_derived_on_request() const { return derive_mode == derive_always || derive_mode == derive_whole_image_only; }

    // While one lives (on the rendering thread), the net is having an
    // operation render `level`: what the operation's requests fill at that
    // level is its render of the level, while what they fill at any other
    // level of a component that is never derived (each level the owner's
    // own) is help for that render (a blur's coarser level, whose wide taps
    // the finer one reads), made from inputs reduced for it rather than
    // rendered at that level. Such a help level is kept as derived, like a
    // level reduced for a reader. Without one, every request is the owner's
    // render. Scopes nest: the previous level comes back at the end.
    class RenderScope {
    public:
        explicit RenderScope(int level);
        ~RenderScope();
        RenderScope(const RenderScope&) = delete;
        RenderScope& operator=(const RenderScope&) = delete;

    private:
        int previous;
    };

    // No containers, no valid pixels. n_channels 1 or 4, depth 0 (8-bit) or
    // 1 (16-bit).
    ZVirtualGeneralPixelMapComponent(int width, int height, int n_channels, int depth, int tag, int derive_mode);
    // Takes the container (owned from now on) as a fully valid level 0.
    // Grey types keep the tag (6 when it is 0); colour types get tag 0 and
    // their alpha set opaque.
    ZVirtualGeneralPixelMapComponent(PixelMapContainer* container, int tag);
    ~ZVirtualGeneralPixelMapComponent();
    ZVirtualGeneralPixelMapComponent(const ZVirtualGeneralPixelMapComponent&) = delete;
    ZVirtualGeneralPixelMapComponent& operator=(const ZVirtualGeneralPixelMapComponent&) = delete;

    // ---- Fields --------------------------------------------------------------

    int inq_width() const { return width; }
    int inq_height() const { return height; }
    int inq_n_channels() const { return n_channels; }
    int inq_depth() const { return depth; }
    int inq_tag() const { return tag; }
    void set_tag(int t) { tag = t; }
    int inq_derive_mode() const { return derive_mode; }
    void set_derive_mode(int mode) { derive_mode = mode; }
    // Whether every derived level is reduced from level 0 rather than from
    // the nearest finer level held. A level reduced from another reduction
    // differs from one reduced straight from level 0 by a level here and
    // there, so with this set a level's pixels do not depend on which
    // levels were made before it (a source whose level 0 is always whole,
    // such as a loaded photo, which a fit at a coarse level reads).
    bool is_reduced_from_level_0() const { return from_level_0; }
    void set_reduced_from_level_0(bool on) { from_level_0 = on; }
    int inq_n_levels() const { return n_levels; }
    // The pixel type of every container the component creates.
    int inq_pixel_type() const;
    // Per-level state; levels outside 0 .. n_levels - 1 give empty values.
    ZIntRect inq_valid_area(int level) const;
    ZIntRect inq_stale_area(int level) const;
    ZIntPoint inq_level_origin(int level) const;
    PixelMapContainer* inq_level_container_ptr(int level) const;
    // The level-0 rectangle that a level's container covers (empty without
    // container); it may reach past the image at the right and bottom.
    ZIntRect inq_covered_area(int level) const;

    // ---- Geometry --------------------------------------------------------------

    ZIntRect inq_rect() const { return ZIntRect(0, 0, width, height); }
    PixelMapContainer* inq_base_container() const;
    // r in level pixels: the origin shifted, the size shifted and rounded up
    // only at the right and bottom border of the image.
    ZIntRect scale_rect_to_level(int level, const ZIntRect& r) const;
    // In place, r to level pixels (x1, y1 rounded up only at the image
    // border); the result is marked non-empty.
    void to_level_coords(ZIntRect& r, int level) const;
    // In place: rounded inward to the level's grid, except at the image
    // border; empty when nothing is left.
    void shrink_rect_to_level(ZIntRect& r, int level) const;
    // In place: rounded outward to the level's grid, then clipped at the
    // right and bottom to the image. An empty rectangle stays as it is.
    void expand_rect_to_level(ZIntRect& r, int level) const;

    // ---- Containers and area views -------------------------------------------

    // A new container of ceil(w / 2^l) x ceil(h / 2^l) pixels of the
    // component's type, its pixels cleared to 0 (once, so no undefined
    // sample, alpha included, ever reaches a reader).
    PixelMapContainer* new_level_container(int w, int h, int level) const;
    // Gives the level a new container for the (aligned) area and seeds it
    // from the finer level in memory that holds most of the area.
    void allocate_level_container(int level, const ZIntRect& area);
    // Makes the level's container cover the area, keeping the valid pixels;
    // a container that must grow grows by a quarter of the area on each side.
    void ensure_level_container(int level, const ZIntRect& area);
    // ensure_level_container for the bounding union of the valid area and r.
    void reserve_area(int level, const ZIntRect& r);
    // True for an empty r; false without container; else whether the
    // container covers r.
    bool is_area_allocated(int level, const ZIntRect& r) const;
    // Area view slot (0 or 1) pointed at rectangle r of the level's container;
    // the caller locks and unlocks it. The slot's previous view is dropped.
    // A level without container (or an empty r) gives an empty view, which is
    // pointed at nothing: locking it yields no map.
    PixelMapContainerWrapper* inq_area_container(const ZIntRect& r, int level, int slot);
    // Copies rectangle r of the source into level 0 at the same place;
    // valid and stale areas unchanged. Nothing without a level-0 container.
    void write_base_area(const ZGeneralPixelMap* source, const ZIntRect& r);
    // update_level, then out_area = the level's valid area and a view of it.
    // A level without valid pixels gives an empty out_area and the empty view.
    PixelMapContainerWrapper* inq_level_container(int level, ZIntRect& out_area, int slot);

    // ---- Validity and derivation ------------------------------------------------

    // The entry of an operation asked for its output over r at a level: grows
    // the valid area over r within clip, derives what it can, and leaves in
    // parts (above, left, right, below, stale) what the caller must still
    // render. out_valid receives the new valid area; the result is area view 0
    // over it. The level's stale area is empty afterwards. The parts count
    // as the owner's render of the level, or as derived when a reader
    // completes the level or, for a component that is never derived, a
    // RenderScope of another level lives.
    PixelMapContainerWrapper* request_area(const ZIntRect& r, int level, const ZIntRect& clip, ZIntRect parts[5],
                                           ZIntRect& out_valid);
    // Derives the part from the nearest clean finer level and empties it.
    void derive_area(ZIntRect& part, int level);
    bool can_derive(const ZIntRect& r) const;
    // Brings the level up to date from clean finer levels; nothing for a
    // component whose levels are never derived (each is its owner's own
    // render of that level, which a reduction of a finer one differs from).
    void update_level(int level);
    // Makes the whole level valid as far as derivation can.
    void complete_level(int level);
    bool is_area_valid(int level, const ZIntRect& r) const;
    // The part of a level's valid area (its bounds) that is not its owner's
    // render of the level: reduced from a finer level (for a reader, or on
    // request where the derive mode allows) or made as help for a render at
    // another level. Readers use it like any valid pixels.
    ZIntRect inq_derived_area(int level) const;
    // is_area_valid, and for a component that is not derived on request
    // (an operation's output) also no part of r derived: what the net takes
    // as the owner's render of the level, the same whatever was rendered
    // before it.
    bool is_area_rendered(int level, const ZIntRect& r) const;
    // The derived parts of the level and of every coarser level go stale
    // (nothing for a component derived on request): the owner renders the
    // level again, and a coarser level reduced from, or helped by, the
    // level's earlier pixels is made again from its new ones.
    void drop_derived_levels(int level);
    // Expected work of a request, in level pixels; a part some clean finer
    // level can supply counts a hundredth. A derived part of a component
    // that is not derived on request counts: the net renders it again.
    int estimate_cost(const ZIntRect& r, int level) const;

    // ---- Invalidation -------------------------------------------------------------

    // r invalidated at every level; true when some level changed.
    bool invalidate(const ZIntRect& r);
    // r invalidated at every level but 0.
    void invalidate_mips(const ZIntRect& r);
    // r invalidated at one level; false for a level out of range.
    bool invalidate_level(int level, const ZIntRect& r);
    void clear_valid_areas();
    // Every container deleted, every area empty.
    void discard_levels();

    // ---- Bounds --------------------------------------------------------------------

    // The bounds of the content (mass: where the given fraction of the mass
    // lies, 1.0 for all non-zero pixels; soft: the pixels neither fully off
    // nor fully on) from the finest level that can be made wholly valid,
    // skipping the six coarsest. False (and the whole image) when none can.
    bool calc_mass_bounds(ZIntRect* mass, ZIntRect* soft, double fraction);
    void inq_mass_bounds(ZIntRect& out, int level);
    void inq_soft_bounds(ZIntRect& out);

    // ---- Pixel snapshots ------------------------------------------------------------

    // A copy of every level's map (null without container); each level's map
    // is then cleared to 0. Areas do not change.
    QVector<ZGeneralPixelMap*> take_levels();
    // Copies each given map back into its level; a level without a map (or
    // whose container no longer has the map's size and type) is discarded.
    // Every given map is deleted.
    void restore_levels(const QVector<ZGeneralPixelMap*>& maps);

    // ---- Mip level reduction (MipLevelReduction.cpp) --------------------------------

    // Fills the area (level-0 pixels, aligned to dst_level's grid) of the
    // coarser level from the finer level by area averaging, in row bands on
    // the worker threads. Both levels need containers; what either does not
    // cover is left alone. A paged-out finer level stays paged out: its rows
    // are read from the page file a strip at a time.
    void copy_mip_area(int src_level, int dst_level, const ZIntRect& area);
    // The whole of dst_level reduced from src_level exactly as copy_mip_area
    // would fill it, in a new map of the component's pixel type that the
    // caller owns. The component's own dst_level is neither read nor changed,
    // so the result does not depend on how that level was filled before (an
    // owner's render of it, or a reduction of another finer level). Null
    // unless src_level is finer than dst_level and wholly valid and clean.
    std::unique_ptr<ZGeneralPixelMap> reduce_level(int src_level, int dst_level);
    // As reduce_level for a part of the level: area (level-0 pixels) becomes
    // the largest part of it aligned to dst_level's grid that src_level holds
    // valid and clean, and the result is that part of dst_level, its pixel
    // (0, 0) at area's corner. Null (and area empty) when no such part is
    // left.
    std::unique_ptr<ZGeneralPixelMap> reduce_area(int src_level, int dst_level, ZIntRect& area);

    // ---- Request time ----------------------------------------------------------------

    // Milliseconds spent inside request_area, process-wide, since the last
    // reset.
    static int inq_request_time();
    static void reset_request_time();

private:
    void init_levels();
    void delete_level_container(int level);
    void empty_level(int level);
    // Leaves the cached bounds to the caller: true when the level changed.
    bool invalidate_one(int level, const ZIntRect& r);
    // calc_mass_bounds, answering the level measured (-1: none could be).
    int measure_bounds(ZIntRect* mass, ZIntRect* soft, double fraction);
    bool is_clean_at(int level, const ZIntRect& r) const;
    // The bookkeeping of derived areas: r joins the level's derived area,
    // or (the owner's render over r) leaves it where that keeps a
    // rectangle; the derived area stays inside the valid area.
    void mark_derived(int level, const ZIntRect& r);
    void mark_rendered(int level, const ZIntRect& r);
    int clamp_level(int level) const;
    // The coarsest finer level a level may be derived from.
    int inq_coarsest_source(int level) const { return from_level_0 ? 0 : level - 1; }

    // Calls reduce for bands of r (destination-level pixels) of a
    // copy_mip_area reducing blocks of block x block source pixels: on the
    // worker threads, or on the calling thread when r is small or the job
    // is short and the process's runnable threads leave no CPU free.
    void run_in_bands(const ZIntRect& r, int block, const std::function<void(ZIntRect& band)>& reduce) const;
    // One band of copy_mip_area (destination-level pixels).
    // dst_origin: the destination-level pixel at the destination map's
    // pixel (0, 0).
    void copy_mip_area_thread(ZIntRect& band, const ZGeneralPixelMap* src, ZIntPoint src_origin,
                              ZGeneralPixelMap* dst, ZIntPoint dst_origin, int src_level, int dst_level) const;
    template <class T>
    void downsample_area(const ZIntRect& band, const ZGeneralPixelMap* src, ZIntPoint src_origin,
                         ZGeneralPixelMap* dst, ZIntPoint dst_origin, int src_level, int dst_level) const;

    std::vector<PixelMapContainer*> level_containers;
    std::vector<ZIntRect> valid_areas;
    std::vector<ZIntRect> stale_areas;
    // Per level, inside the valid area: see inq_derived_area.
    std::vector<ZIntRect> derived_areas;
    std::vector<ZIntPoint> level_origins;
    int n_levels = 0;
    std::unique_ptr<PixelMapContainerWrapper[]> area_views;
    int n_channels = 1;
    int depth = 0;
    int tag = 0;
    int width = 0;
    int height = 0;
    int derive_mode = 0;
    bool from_level_0 = false;
    // Set while complete_level runs: a derive_when_read component's
    // requests derive then.
    bool completing = false;
    // The cached bounds depend on the pixels of bounds_level, and on no
    // finer level being whole: a coarser level dropped for its owner to
    // render again leaves them.
    bool bounds_cached = false;
    int bounds_level = -1;
    ZIntRect mass_bounds;
    ZIntRect soft_bounds;
    // Handed out for levels without pixels; never pointed at a container.
    std::unique_ptr<PixelMapContainerWrapper> empty_view;
};
