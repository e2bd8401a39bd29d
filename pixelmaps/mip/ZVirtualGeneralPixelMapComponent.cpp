// ZVirtualGeneralPixelMapComponent: the lazily filled mip levels of one image
// layer (see the header). The reduction between levels is in
// MipLevelReduction.cpp.
//
// Bookkeeping rule kept throughout: a level's stale area lies inside its
// valid area, and its valid area inside the rectangle its container covers.
// When a valid area is emptied the stale area goes with it, so nothing is
// ever "repaired" where the level holds no pixels.
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>

namespace {

std::atomic<int> request_time_ms{0};

// The level the net has the rendering thread's operation render (see
// RenderScope); -1 outside a render.
thread_local int render_level = -1;

int64_t area_of(const ZIntRect& r)
{
    if (r.is_empty())
        return 0;
    return static_cast<int64_t>(r.x1 - r.x0) * static_cast<int64_t>(r.y1 - r.y0);
}

// Locks a container for the scope; unlocks on the way out, also when an
// exception passes.
class ContainerLock {
public:
    ContainerLock(PixelMapContainer* c, bool refresh) : container(c)
    {
        map = refresh ? c->lock() : c->lock_without_refresh();
    }
    ~ContainerLock() { container->unlock(); }
    ContainerLock(const ContainerLock&) = delete;
    ContainerLock& operator=(const ContainerLock&) = delete;
    ZGeneralPixelMap* map = nullptr;

private:
    PixelMapContainer* container;
};

} // namespace

void pixel_type_layout(int pixel_type, int* n_channels, int* depth)
{
    switch (pixel_type) {
    case grey8:
        *n_channels = 1;
        *depth = 0;
        break;
    case grey16:
    case packed16:
        *n_channels = 1;
        *depth = 1;
        break;
    case bgra8:
        *n_channels = 4;
        *depth = 0;
        break;
    case bgra16:
        *n_channels = 4;
        *depth = 1;
        break;
    default:
        break;
    }
}

ZVirtualGeneralPixelMapComponent::RenderScope::RenderScope(int level) : previous(render_level)
{
    render_level = level;
}

ZVirtualGeneralPixelMapComponent::RenderScope::~RenderScope()
{
    render_level = previous;
}

// ---- Construction ---------------------------------------------------------------

ZVirtualGeneralPixelMapComponent::ZVirtualGeneralPixelMapComponent(int width_, int height_, int n_channels_,
                                                                   int depth_, int tag_, int derive_mode_)
    : n_channels(n_channels_), depth(depth_), tag(tag_), width(width_), height(height_), derive_mode(derive_mode_)
{
    init_levels();
}

ZVirtualGeneralPixelMapComponent::ZVirtualGeneralPixelMapComponent(PixelMapContainer* container, int tag_)
{
    // Owned from here on, also when what follows throws.
    std::unique_ptr<PixelMapContainer> owned(container);
    width = container->inq_width();
    height = container->inq_height();
    derive_mode = derive_always;
    const int type = container->inq_pixel_type();
    pixel_type_layout(type, &n_channels, &depth);
    if (type == bgra8 || type == bgra16) {
        tag = 0;
        // A container that starts out paged out was written by its maker,
        // opaque, row by row: bringing it in here would defeat that.
        if (!container->is_paged_out()) {
            ContainerLock lock(container, false);
            lock.map->set_alpha_opaque();
        }
    } else {
        tag = tag_ != 0 ? tag_ : 6;
    }
    init_levels();
    level_containers[0] = owned.release();
    valid_areas[0] = inq_rect();
    level_origins[0] = ZIntPoint(0, 0);
}

ZVirtualGeneralPixelMapComponent::~ZVirtualGeneralPixelMapComponent()
{
    // The views refer to the containers; drop them first.
    area_views.reset();
    empty_view.reset();
    for (PixelMapContainer* c : level_containers)
        delete c;
}

void ZVirtualGeneralPixelMapComponent::init_levels()
{
    n_levels = 1;
    int w = width;
    int h = height;
    while (w > 1 && h > 1) {
        ++n_levels;
        w /= 2;
        h /= 2;
    }
    level_containers.assign(static_cast<size_t>(n_levels), nullptr);
    valid_areas.assign(static_cast<size_t>(n_levels), ZIntRect());
    stale_areas.assign(static_cast<size_t>(n_levels), ZIntRect());
    derived_areas.assign(static_cast<size_t>(n_levels), ZIntRect());
    level_origins.assign(static_cast<size_t>(n_levels), ZIntPoint(0, 0));
    area_views.reset(new PixelMapContainerWrapper[2]);
    empty_view.reset(new PixelMapContainerWrapper);
    bounds_cached = false;
}

// ---- Fields ------------------------------------------------------------------------

int ZVirtualGeneralPixelMapComponent::inq_pixel_type() const
{
    if (n_channels == 4)
        return depth ? bgra16 : bgra8;
    return depth ? grey16 : grey8;
}

ZIntRect ZVirtualGeneralPixelMapComponent::inq_valid_area(int level) const
{
    return level >= 0 && level < n_levels ? valid_areas[static_cast<size_t>(level)] : ZIntRect();
}

ZIntRect ZVirtualGeneralPixelMapComponent::inq_stale_area(int level) const
{
    return level >= 0 && level < n_levels ? stale_areas[static_cast<size_t>(level)] : ZIntRect();
}

ZIntRect ZVirtualGeneralPixelMapComponent::inq_derived_area(int level) const
{
    return level >= 0 && level < n_levels ? derived_areas[static_cast<size_t>(level)] : ZIntRect();
}

ZIntPoint ZVirtualGeneralPixelMapComponent::inq_level_origin(int level) const
{
    return level >= 0 && level < n_levels ? level_origins[static_cast<size_t>(level)] : ZIntPoint(0, 0);
}

PixelMapContainer* ZVirtualGeneralPixelMapComponent::inq_level_container_ptr(int level) const
{
    return level >= 0 && level < n_levels ? level_containers[static_cast<size_t>(level)] : nullptr;
}

ZIntRect ZVirtualGeneralPixelMapComponent::inq_covered_area(int level) const
{
    const PixelMapContainer* c = inq_level_container_ptr(level);
    if (!c)
        return ZIntRect();
    const ZIntPoint o = level_origins[static_cast<size_t>(level)];
    return ZIntRect(o, c->inq_width() << level, c->inq_height() << level);
}

int ZVirtualGeneralPixelMapComponent::clamp_level(int level) const
{
    return std::clamp(level, 0, n_levels - 1);
}

// ---- Geometry ------------------------------------------------------------------------

PixelMapContainer* ZVirtualGeneralPixelMapComponent::inq_base_container() const
{
    return level_containers[0];
}

ZIntRect ZVirtualGeneralPixelMapComponent::scale_rect_to_level(int level, const ZIntRect& r) const
{
    const int round = (1 << level) - 1;
    ZIntRect s = r;
    s.x0 = r.x0 >> level;
    s.y0 = r.y0 >> level;
    s.x1 = s.x0 + ((r.x1 - r.x0 + (r.x1 == width ? round : 0)) >> level);
    s.y1 = s.y0 + ((r.y1 - r.y0 + (r.y1 == height ? round : 0)) >> level);
    return s;
}

void ZVirtualGeneralPixelMapComponent::to_level_coords(ZIntRect& r, int level) const
{
    const int round = (1 << level) - 1;
    const int x1 = (r.x1 + (r.x1 == width ? round : 0)) >> level;
    const int y1 = (r.y1 + (r.y1 == height ? round : 0)) >> level;
    r.x0 >>= level;
    r.y0 >>= level;
    r.x1 = x1;
    r.y1 = y1;
    r.empty = false;
}

void ZVirtualGeneralPixelMapComponent::shrink_rect_to_level(ZIntRect& r, int level) const
{
    if (r.empty)
        return;
    const int mask = (1 << level) - 1;
    r.x0 = (r.x0 + mask) & ~mask;
    r.y0 = (r.y0 + mask) & ~mask;
    if (r.x1 != width)
        r.x1 &= ~mask;
    if (r.y1 != height)
        r.y1 &= ~mask;
    if (r.x1 <= r.x0 || r.y1 <= r.y0)
        r.set_empty();
}

void ZVirtualGeneralPixelMapComponent::expand_rect_to_level(ZIntRect& r, int level) const
{
    if (r.empty)
        return;
    const int mask = (1 << level) - 1;
    r.x0 &= ~mask;
    r.y0 &= ~mask;
    r.x1 = std::min((r.x1 + mask) & ~mask, width);
    r.y1 = std::min((r.y1 + mask) & ~mask, height);
}

// ---- Containers -------------------------------------------------------------------------

PixelMapContainer* ZVirtualGeneralPixelMapComponent::new_level_container(int w, int h, int level) const
{
    const int round = (1 << level) - 1;
    auto container = std::make_unique<PixelMapContainer>((w + round) >> level, (h + round) >> level,
                                                         inq_pixel_type());
    {
        // Parts of a level are derived or rendered later; until then the
        // pixels must hold something defined.
        ContainerLock lock(container.get(), false);
        lock.map->clear();
    }
    return container.release();
}

void ZVirtualGeneralPixelMapComponent::delete_level_container(int level)
{
    PixelMapContainer*& c = level_containers[static_cast<size_t>(level)];
    if (!c)
        return;
    for (int slot = 0; slot < 2; ++slot)
        if (area_views[slot].inq_container() == c)
            area_views[slot].release_view();
    delete c;
    c = nullptr;
}

void ZVirtualGeneralPixelMapComponent::empty_level(int level)
{
    delete_level_container(level);
    valid_areas[static_cast<size_t>(level)].set_empty();
    stale_areas[static_cast<size_t>(level)].set_empty();
    derived_areas[static_cast<size_t>(level)].set_empty();
    level_origins[static_cast<size_t>(level)] = ZIntPoint(0, 0);
}

void ZVirtualGeneralPixelMapComponent::allocate_level_container(int level, const ZIntRect& area)
{
    if (level < 0 || level >= n_levels || area.is_empty())
        return;
    const size_t l = static_cast<size_t>(level);

    // The seed: the finer level holding pixels (in memory, or paged out: the
    // reduction then reads its rows from the page file) whose valid pixels
    // cover most of the area; on equal cover the coarsest (cheapest to
    // reduce) wins. Level 0 only, for a component reduced from level 0.
    int seed = -1;
    int64_t best = 0;
    for (int j = inq_coarsest_source(level); j >= 0; --j) {
        const PixelMapContainer* c = level_containers[static_cast<size_t>(j)];
        if (!c || !(c->is_in_memory() || c->is_paged_out()) || valid_areas[static_cast<size_t>(j)].is_empty())
            continue;
        const int64_t score = area_of(valid_areas[static_cast<size_t>(j)].intersected(area));
        if (score > best) {
            best = score;
            seed = j;
        }
    }

    PixelMapContainer* fresh = new_level_container(area.inq_width(), area.inq_height(), level);
    delete_level_container(level);
    level_containers[l] = fresh;
    level_origins[l] = ZIntPoint(area.x0, area.y0);
    valid_areas[l].set_empty();
    stale_areas[l].set_empty();
    derived_areas[l].set_empty();

    if (seed < 0 || !can_derive(area))
        return;
    ZIntRect s = valid_areas[static_cast<size_t>(seed)].intersected(area);
    shrink_rect_to_level(s, level);
    if (s.is_empty())
        return;
    copy_mip_area(seed, level, s);
    valid_areas[l] = s;
    mark_derived(level, s);
    ZIntRect stale = stale_areas[static_cast<size_t>(seed)];
    if (!stale.is_empty()) {
        expand_rect_to_level(stale, level);
        stale.intersect(s);
        stale_areas[l] = stale;
    }
}

void ZVirtualGeneralPixelMapComponent::ensure_level_container(int level, const ZIntRect& area)
{
    if (level < 0 || level >= n_levels || area.is_empty())
        return;
    const size_t l = static_cast<size_t>(level);
    PixelMapContainer* c = level_containers[l];
    if (!c) {
        allocate_level_container(level, area);
        return;
    }
    if (valid_areas[l].is_empty()) {
        if (static_cast<int64_t>(area.inq_width()) <= (static_cast<int64_t>(c->inq_width()) << level) &&
            static_cast<int64_t>(area.inq_height()) <= (static_cast<int64_t>(c->inq_height()) << level)) {
            level_origins[l] = ZIntPoint(area.x0, area.y0);
        } else {
            delete_level_container(level);
            allocate_level_container(level, area);
        }
        return;
    }
    if (inq_covered_area(level).contains(area))
        return;

    // Grow by about half the area, a quarter on each side, so that small pans
    // do not reallocate again.
    ZIntRect g = area;
    g.inflate(ZIntPoint(area.inq_width() / 4, area.inq_height() / 4));
    expand_rect_to_level(g, level);
    g.intersect(inq_rect());
    std::unique_ptr<PixelMapContainer> grown(new_level_container(g.inq_width(), g.inq_height(), level));

    // The old valid pixels, in the old map's pixels: converted to level pixels
    // first (so the image-border rounding sees the real right and bottom
    // edges), then moved by the old origin.
    const ZIntPoint old_origin = level_origins[l];
    ZIntRect v = valid_areas[l];
    to_level_coords(v, level);
    v.translate(ZIntPoint(-(old_origin.x >> level), -(old_origin.y >> level)));
    const ZIntPoint to((valid_areas[l].x0 - g.x0) >> level, (valid_areas[l].y0 - g.y0) >> level);
    {
        ContainerLock destination(grown.get(), false);
        ContainerLock source(c, true);
        destination.map->copy_area(*source.map, v, to);
    }
    delete_level_container(level);
    level_containers[l] = grown.release();
    level_origins[l] = ZIntPoint(g.x0, g.y0);
}

void ZVirtualGeneralPixelMapComponent::reserve_area(int level, const ZIntRect& r)
{
    if (level < 0 || level >= n_levels)
        return;
    ensure_level_container(level, valid_areas[static_cast<size_t>(level)].united(r));
}

bool ZVirtualGeneralPixelMapComponent::is_area_allocated(int level, const ZIntRect& r) const
{
    if (r.is_empty())
        return true;
    level = clamp_level(level);
    if (!level_containers[static_cast<size_t>(level)])
        return false;
    return inq_covered_area(level).contains(r);
}

PixelMapContainerWrapper* ZVirtualGeneralPixelMapComponent::inq_area_container(const ZIntRect& r, int level,
                                                                                 int slot)
{
    level = clamp_level(level);
    slot = std::clamp(slot, 0, 1);
    PixelMapContainer* c = level_containers[static_cast<size_t>(level)];
    if (!c || r.is_empty())
        return empty_view.get();
    ZIntRect a = r;
    to_level_coords(a, level);
    const ZIntPoint o = level_origins[static_cast<size_t>(level)];
    a.translate(ZIntPoint(-(o.x / (1 << level)), -(o.y / (1 << level))));
    area_views[slot].set_area(c, a);
    return &area_views[slot];
}

void ZVirtualGeneralPixelMapComponent::write_base_area(const ZGeneralPixelMap* source, const ZIntRect& r)
{
    PixelMapContainer* c = level_containers[0];
    if (!c || !source || r.is_empty())
        return;
    const ZIntPoint o = level_origins[0];
    ContainerLock lock(c, false);
    lock.map->copy_area(*source, r, ZIntPoint(r.x0 - o.x, r.y0 - o.y));
}

PixelMapContainerWrapper* ZVirtualGeneralPixelMapComponent::inq_level_container(int level, ZIntRect& out_area,
                                                                                  int slot)
{
    level = clamp_level(level);
    update_level(level);
    out_area = valid_areas[static_cast<size_t>(level)];
    if (out_area.is_empty()) {
        out_area.set_empty();
        return empty_view.get();
    }
    return inq_area_container(out_area, level, slot);
}

// ---- Validity and derivation ----------------------------------------------------------

bool ZVirtualGeneralPixelMapComponent::is_clean_at(int level, const ZIntRect& r) const
{
    const size_t j = static_cast<size_t>(level);
    return valid_areas[j].contains(r) && !stale_areas[j].intersects(r);
}

PixelMapContainerWrapper* ZVirtualGeneralPixelMapComponent::request_area(const ZIntRect& r, int level,
                                                                           const ZIntRect& clip, ZIntRect parts[5],
                                                                           ZIntRect& out_valid)
{
    QElapsedTimer timer;
    timer.start();
    // Counted also when a derivation throws.
    struct AddElapsed {
        QElapsedTimer& t;
        ~AddElapsed() { request_time_ms.fetch_add(static_cast<int>(t.elapsed()), std::memory_order_relaxed); }
    } add_elapsed{timer};

    level = clamp_level(level);
    const size_t l = static_cast<size_t>(level);
    const ZIntRect v = valid_areas[l];
    const ZIntRect s = stale_areas[l];

    ZIntRect a = r;
    if (!v.is_empty())
        a.unite(v);
    a.intersect(clip);
    // Valid pixels outside clip stay valid where that keeps one rectangle.
    if (s.is_empty())
        a.unite_exact(v);

    ensure_level_container(level, a);

    a.subtract(v, parts);
    parts[4] = v.intersected(s).intersected(a);
    stale_areas[l].set_empty();

    ZIntRect reduced[5];
    for (int i = 0; i < 5; ++i) {
        const ZIntRect asked = parts[i];
        derive_area(parts[i], level);
        if (parts[i].is_empty())
            reduced[i] = asked;
    }

    out_valid = a;
    valid_areas[l] = a;
    derived_areas[l].intersect(a);
    // What the caller fills now is the owner's render of the level unless a
    // reader completes the level, or the net is having the owner render
    // another level: then this one is help for that render (a blur's
    // coarser level, a pyramid of the owner's own), made from what the
    // finer render had at hand, and the owner renders it again when the
    // net asks for this level.
    const bool help =
        completing || (render_level >= 0 && render_level != level);
    for (int i = 0; i < 5; ++i) {
        mark_derived(level, reduced[i]);
        if (help)
            mark_derived(level, parts[i]);
        else
            mark_rendered(level, parts[i]);
    }
    return inq_area_container(a, level, 0);
}

void ZVirtualGeneralPixelMapComponent::derive_area(ZIntRect& part, int level)
{
    if (part.is_empty() || level <= 0 || level >= n_levels || !can_derive(part))
        return;
    for (int j = inq_coarsest_source(level); j >= 0; --j) {
        if (is_clean_at(j, part)) {
            copy_mip_area(j, level, part);
            // Marked by the caller, once the valid area includes the part.
            part.set_empty();
            return;
        }
    }
}

bool ZVirtualGeneralPixelMapComponent::can_derive(const ZIntRect& r) const
{
    return derive_mode == derive_always || (derive_mode == derive_whole_image_only && r == inq_rect()) ||
           (derive_mode == derive_when_read && completing);
}

void ZVirtualGeneralPixelMapComponent::update_level(int level)
{
    if (level <= 0 || level >= n_levels || derive_mode == derive_never)
        return;
    const size_t l = static_cast<size_t>(level);

    // Extend the level over what clean finer levels hold, as long as the
    // valid area stays one rectangle.
    for (int j = inq_coarsest_source(level); j >= 0; --j) {
        const size_t jj = static_cast<size_t>(j);
        if (!stale_areas[jj].is_empty() || valid_areas[jj].is_empty())
            continue;
        ZIntRect r = valid_areas[jj];
        shrink_rect_to_level(r, level);
        if (r.is_empty() || valid_areas[l].contains(valid_areas[jj]))
            continue;
        const ZIntRect old_valid = valid_areas[l];
        ZIntRect parts[4];
        r.subtract(old_valid, parts);
        ZIntRect grown = old_valid;
        if (!grown.unite_exact(r))
            continue;
        // The container first: a fresh one may be seeded and changes the
        // valid area, which is set once every part is in place.
        ensure_level_container(level, grown);
        if (!inq_covered_area(level).contains(grown))
            continue;
        for (ZIntRect& part : parts)
            if (!part.is_empty())
                copy_mip_area(j, level, part);
        valid_areas[l] = grown;
        for (const ZIntRect& part : parts)
            mark_derived(level, part);
        // A level that held nothing is now wholly derived from a clean level,
        // whatever stale part a fresh container's seed brought along.
        if (old_valid.is_empty())
            stale_areas[l].set_empty();
    }

    // Repair the stale part from the nearest clean finer level that holds it.
    ZIntRect& stale = stale_areas[l];
    if (stale.is_empty())
        return;
    for (int j = inq_coarsest_source(level); j >= 0; --j) {
        const size_t jj = static_cast<size_t>(j);
        if (stale_areas[jj].is_empty() && valid_areas[jj].contains(stale)) {
            copy_mip_area(j, level, stale);
            mark_derived(level, stale);
            stale.set_empty();
            return;
        }
    }
}

void ZVirtualGeneralPixelMapComponent::complete_level(int level)
{
    struct Completing {
        bool& flag;
        bool was;
        ~Completing() { flag = was; }
    } scope{completing, completing};
    completing = true;
    level = clamp_level(level);
    const size_t l = static_cast<size_t>(level);
    const ZIntRect f = inq_rect();
    if (!level_containers[l]) {
        allocate_level_container(level, f);
        return;
    }
    if (valid_areas[l] == f && stale_areas[l].is_empty())
        return;
    ZIntRect parts[5];
    ZIntRect out;
    request_area(f, level, f, parts, out);
}

bool ZVirtualGeneralPixelMapComponent::is_area_valid(int level, const ZIntRect& r) const
{
    if (r.is_empty())
        return true;
    return is_clean_at(clamp_level(level), r);
}

bool ZVirtualGeneralPixelMapComponent::is_area_rendered(int level, const ZIntRect& r) const
{
    if (!is_area_valid(level, r))
        return false;
    return r.is_empty() || is_derived_on_request() ||
           !derived_areas[static_cast<size_t>(clamp_level(level))].intersects(r);
}

void ZVirtualGeneralPixelMapComponent::drop_derived_levels(int level)
{
    if (is_derived_on_request() || level < 0)
        return;
    for (int i = level; i < n_levels; ++i) {
        const ZIntRect d = derived_areas[static_cast<size_t>(i)];
        if (d.is_empty())
            continue;
        // Stale now, the part is the owner's to render or a reader's to
        // reduce again: no longer counted as derived pixels.
        derived_areas[static_cast<size_t>(i)].set_empty();
        // The owner's render replaces a reduction of finer pixels: the
        // content of the finer levels stays as it was.
        if (invalidate_one(i, d) && i <= bounds_level)
            bounds_cached = false;
    }
}

void ZVirtualGeneralPixelMapComponent::mark_derived(int level, const ZIntRect& r)
{
    if (r.is_empty())
        return;
    ZIntRect& d = derived_areas[static_cast<size_t>(level)];
    d.unite(r);
    d.intersect(valid_areas[static_cast<size_t>(level)]);
}

void ZVirtualGeneralPixelMapComponent::mark_rendered(int level, const ZIntRect& r)
{
    ZIntRect& d = derived_areas[static_cast<size_t>(level)];
    if (r.is_empty() || !d.intersects(r))
        return;
    if (r.contains(d)) {
        d.set_empty();
        return;
    }
    // What is left of the derived area, as its bounds: larger than the left
    // part where r cuts a hole or a corner, so such a part is rendered once
    // more when the net asks for it rather than taken as rendered.
    ZIntRect rest[4];
    d.subtract(r, rest);
    ZIntRect bounds;
    for (const ZIntRect& part : rest)
        bounds.unite(part);
    d = bounds;
}

int ZVirtualGeneralPixelMapComponent::estimate_cost(const ZIntRect& r, int level) const
{
    level = clamp_level(level);
    const size_t l = static_cast<size_t>(level);
    const ZIntRect v = valid_areas[l];
    const ZIntRect s = stale_areas[l];

    ZIntRect a = r;
    if (!v.is_empty()) {
        // Requests near the valid area are expected to join it.
        ZIntRect near = v;
        const int margin = std::max(v.inq_width(), v.inq_height()) / 2;
        near.inflate(margin);
        expand_rect_to_level(near, level);
        if (r.intersects(near))
            a.unite(v);
    }

    // A derived part of an operation's output is rendered again when the
    // net asks for the level.
    ZIntRect redo = s;
    if (!is_derived_on_request())
        redo.unite(derived_areas[l]);
    ZIntRect parts[5];
    a.subtract(v, parts);
    parts[4] = v.intersected(redo).intersected(a);

    int64_t sum = 0;
    for (const ZIntRect& part : parts) {
        if (part.is_empty())
            continue;
        const int64_t pixels = area_of(part);
        bool derivable = false;
        for (int j = level - 1; j >= 0 && !derivable && can_derive(part); --j)
            derivable = is_clean_at(j, part);
        sum += derivable ? (pixels + 99) / 100 : pixels;
    }
    const int64_t cost = (sum + (int64_t(1) << (2 * level)) - 1) >> (2 * level);
    return static_cast<int>(std::min<int64_t>(cost, INT_MAX));
}

// ---- Invalidation --------------------------------------------------------------------------

bool ZVirtualGeneralPixelMapComponent::invalidate_one(int level, const ZIntRect& r)
{
    const size_t i = static_cast<size_t>(level);
    ZIntRect& v = valid_areas[i];
    ZIntRect& s = stale_areas[i];
    if (v.is_empty())
        return false;
    if (r.contains(v)) {
        v.set_empty();
        s.set_empty();
        derived_areas[i].set_empty();
        return true;
    }
    const ZIntRect t = v.intersected(r);
    if (s.contains(t))
        return false;
    s.unite(t);
    if (level > 0)
        expand_rect_to_level(s, level);
    return true;
}

bool ZVirtualGeneralPixelMapComponent::invalidate(const ZIntRect& r)
{
    if (r.is_empty())
        return false;
    bounds_cached = false;
    bool changed = false;
    for (int i = 0; i < n_levels; ++i)
        changed = invalidate_one(i, r) || changed;
    return changed;
}

void ZVirtualGeneralPixelMapComponent::invalidate_mips(const ZIntRect& r)
{
    if (r.is_empty())
        return;
    // Called where level 0 was written in place: its content changed.
    for (int i = 1; i < n_levels; ++i)
        if (invalidate_one(i, r))
            bounds_cached = false;
}

bool ZVirtualGeneralPixelMapComponent::invalidate_level(int level, const ZIntRect& r)
{
    if (r.is_empty() || level < 0 || level >= n_levels)
        return false;
    if (!invalidate_one(level, r))
        return false;
    bounds_cached = false;
    return true;
}

void ZVirtualGeneralPixelMapComponent::clear_valid_areas()
{
    for (int i = 0; i < n_levels; ++i) {
        valid_areas[static_cast<size_t>(i)].set_empty();
        stale_areas[static_cast<size_t>(i)].set_empty();
        derived_areas[static_cast<size_t>(i)].set_empty();
    }
    bounds_cached = false;
}

void ZVirtualGeneralPixelMapComponent::discard_levels()
{
    for (int i = 0; i < n_levels; ++i)
        empty_level(i);
    area_views[0].release_view();
    area_views[1].release_view();
}

// ---- Bounds -------------------------------------------------------------------------------

bool ZVirtualGeneralPixelMapComponent::calc_mass_bounds(ZIntRect* mass, ZIntRect* soft, double fraction)
{
    return measure_bounds(mass, soft, fraction) >= 0;
}

int ZVirtualGeneralPixelMapComponent::measure_bounds(ZIntRect* mass, ZIntRect* soft, double fraction)
{
    const ZIntRect f = inq_rect();
    int found = -1;
    // The six coarsest levels are too coarse for bounds worth having.
    for (int j = 0; j <= n_levels - 7; ++j) {
        update_level(j);
        if (valid_areas[static_cast<size_t>(j)] == f) {
            found = j;
            break;
        }
    }
    if (found < 0) {
        if (mass)
            *mass = f;
        if (soft)
            *soft = f;
        return -1;
    }

    // Level-j bounds back in level-0 pixels, on the level's grid.
    auto to_level0 = [&](ZIntRect b) {
        if (b.is_empty())
            return ZIntRect();
        b.shift_left(found);
        b.intersect(f);
        if (!b.is_empty())
            expand_rect_to_level(b, found);
        return b;
    };

    PixelMapContainerWrapper* view = inq_area_container(f, found, 0);
    ZGeneralPixelMap* map = view->lock();
    struct Unlock {
        PixelMapContainerWrapper* v;
        ~Unlock() { v->unlock(); }
    } unlock{view};
    if (mass)
        *mass = map ? to_level0(map->calc_mass_bounds(static_cast<float>(fraction))) : ZIntRect();
    if (soft) {
        // The map gives the soft pixels' bounds with the far corner on the
        // last soft column and row; like the mass bounds, the result has it
        // just past them.
        ZIntRect b = map ? map->calc_soft_bounds() : ZIntRect();
        if (!b.empty) {
            ++b.x1;
            ++b.y1;
        }
        *soft = to_level0(b);
    }
    return found;
}

void ZVirtualGeneralPixelMapComponent::inq_mass_bounds(ZIntRect& out, int level)
{
    // A finer level made whole since (an export's render) is what a fresh
    // measurement would take.
    for (int j = 0; bounds_cached && j < bounds_level; ++j)
        if (valid_areas[static_cast<size_t>(j)] == inq_rect())
            bounds_cached = false;
    if (!bounds_cached) {
        bounds_level = measure_bounds(&mass_bounds, &soft_bounds, 1.0);
        bounds_cached = bounds_level >= 0;
    }
    out = mass_bounds;
    if (level != 0)
        expand_rect_to_level(out, clamp_level(level));
}

void ZVirtualGeneralPixelMapComponent::inq_soft_bounds(ZIntRect& out)
{
    ZIntRect ignored;
    inq_mass_bounds(ignored, 0);
    out = soft_bounds;
}

// ---- Pixel snapshots --------------------------------------------------------------------------

QVector<ZGeneralPixelMap*> ZVirtualGeneralPixelMapComponent::take_levels()
{
    QVector<ZGeneralPixelMap*> copies(n_levels, nullptr);
    // Every copy is made before any level is cleared, so a failed allocation
    // loses nothing.
    try {
        for (int i = 0; i < n_levels; ++i) {
            PixelMapContainer* c = level_containers[static_cast<size_t>(i)];
            if (!c)
                continue;
            ContainerLock lock(c, false);
            copies[i] = new ZGeneralPixelMap(*lock.map);
        }
    } catch (...) {
        for (ZGeneralPixelMap* m : copies)
            delete m;
        throw;
    }
    for (int i = 0; i < n_levels; ++i) {
        PixelMapContainer* c = level_containers[static_cast<size_t>(i)];
        if (!c)
            continue;
        ContainerLock lock(c, false);
        lock.map->clear();
    }
    return copies;
}

void ZVirtualGeneralPixelMapComponent::restore_levels(const QVector<ZGeneralPixelMap*>& maps)
{
    struct DeleteAll {
        const QVector<ZGeneralPixelMap*>& m;
        ~DeleteAll()
        {
            for (ZGeneralPixelMap* p : m)
                delete p;
        }
    } delete_all{maps};

    for (int i = 0; i < n_levels; ++i) {
        PixelMapContainer* c = level_containers[static_cast<size_t>(i)];
        if (!c)
            continue;
        const ZGeneralPixelMap* saved = i < maps.size() ? maps[i] : nullptr;
        // A container replaced since the snapshot no longer lines up with it.
        if (!saved || saved->inq_width() != c->inq_width() || saved->inq_height() != c->inq_height() ||
            saved->inq_pixel_type() != c->inq_pixel_type()) {
            empty_level(i);
            continue;
        }
        ContainerLock lock(c, false);
        lock.map->copy_from(*saved);
    }
}

// ---- Request time ---------------------------------------------------------------------------------

int ZVirtualGeneralPixelMapComponent::inq_request_time()
{
    return request_time_ms.load(std::memory_order_relaxed);
}

void ZVirtualGeneralPixelMapComponent::reset_request_time()
{
    request_time_ms.store(0, std::memory_order_relaxed);
}
