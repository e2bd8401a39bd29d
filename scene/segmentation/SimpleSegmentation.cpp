#include "scene/segmentation/SimpleSegmentation.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"
#include "foundation/system/MultiThreadRectApply.h"
#include "pixelmaps/map/PixelRowSource.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "scene/brush/ScribbleBrush.h"
#include "vision/core/array/VArrayInt.h"
#include "vision/core/diagnostics/VCancel.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/segmentation/pipelines/InteractiveSPSegmentation.h"
#include "vision/segmentation/pipelines/VWorkingImage.h"
#include "vision/segmentation/scribbled/VScribbledSegmentationChanges.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace TavikVisionLib;

namespace {

std::unique_ptr<ZGeneralPixelMap> filled(int width, int height, int value)
{
    std::unique_ptr<ZGeneralPixelMap> map(new ZGeneralPixelMap(width, height, grey8));
    map->fill_grey_all(value);
    return map;
}

int companion_of(int type)
{
    return type == LT_SKY ? LT_SILHOUETTE_SKY : type == LT_TREE ? LT_TREE_SKY : -1;
}

}  // namespace

SimpleSegmentation::SimpleSegmentation() = default;
SimpleSegmentation::~SimpleSegmentation() = default;

int SimpleSegmentation::inq_companion_type(int type)
{
    return companion_of(type);
}

int SimpleSegmentation::inq_coarse_shift(int height)
{
    int n = 0;
    while ((height >> n) > 500)
        ++n;
    return n;
}

bool SimpleSegmentation::init(const QString& data_folder)
{
    QString folder = data_folder;
    while (folder.endsWith('\\') || folder.endsWith('/'))
        folder.chop(1);
    sp_segmentation.reset(new InteractiveSPSegmentation(VString(folder + "/")));
    return true;
}

void SimpleSegmentation::clear()
{
    labels.clear();
    classes.clear();
    scribble_label = -1;
    scribbling = false;
    class_map.reset();
    class_layer0.reset();
    class_layer1.reset();
    alpha_layer0.reset();
    alpha_layer1.reset();
    refiner.reset();
    source_image = nullptr;
    coarse_area = ZIntRect();
    refine_area = ZIntRect();
    deferred_areas.clear();
    sampled_areas.clear();
}

void SimpleSegmentation::drop_picture()
{
    clear();
    brush.reset();
    loaded_from_state = false;
    loaded_brush_block.clear();
    loaded_edge_softness.reset();
    loaded_small_objects.reset();
    if (sp_segmentation)
        sp_segmentation->set_image(VArray(), 1.0, false);
}

void SimpleSegmentation::release()
{
    drop_picture();
    sp_segmentation.reset();
    own_source.reset();
}

void SimpleSegmentation::set_image(const ZGeneralPixelMap& picture)
{
    auto source = std::make_unique<PixelMapRowSource>(picture);
    set_image(*source);
    own_source = std::move(source);
}

void SimpleSegmentation::set_image(PixelRowSource& picture)
{
    try {
        open_image(picture);
    } catch (...) {
        // Cancelled, or rows that could not be read: no half-opened picture.
        drop_picture();
        throw;
    }
    own_source.reset();
}

void SimpleSegmentation::open_image(PixelRowSource& picture)
{
    if (!loaded_from_state) {
        clear();
        SegmentationLabel first;
        first.type = LT_UNLABELLED;
        first.enabled = true;
        labels.push_back(first);
        classes.push_back({0, LT_UNLABELLED, true});
    }
    source_image = &picture;
    const VWorkingImage working(picture);
    working_level = working.inq_level();
    const ZGeneralPixelMap& work = *working.inq_map();
    if (loaded_from_state && !loaded_brush_block.isEmpty()) {
        // A block for another working size is refused by the brush, which
        // then starts without seeds.
        ZData block(loaded_brush_block);
        ZRMemory in(block);
        brush = ScribbleBrush::read(in, work, nullptr, brush_clock);
    } else if (!brush || !loaded_from_state) {
        brush.reset(new ScribbleBrush(work, brush_clock));
    }
    loaded_brush_block.clear();
    if (sp_segmentation)
        sp_segmentation->set_image(working.inq_array(), working.inq_scale(), loaded_from_state);
    class_map = filled(work.inq_width(), work.inq_height(), 0);
    // The full-size layers wait for the first refine (make_layers).
    class_layer0.reset();
    class_layer1.reset();
    alpha_layer0.reset();
    alpha_layer1.reset();
    coarse_shift = inq_coarse_shift(picture.inq_height());
    refiner.reset(new SegmentationRefiner(picture, working_level, std::move(loaded_edge_softness),
                                          std::move(loaded_small_objects)));
    coarse_area = ZIntRect();
    refine_area = ZIntRect();
    deferred_areas.clear();
    sampled_areas.clear();
}

void SimpleSegmentation::make_layers()
{
    if (class_layer0 || !source_image)
        return;
    const int w = source_image->inq_width(), h = source_image->inq_height();
    class_layer0 = std::make_unique<TiledLayer>(w, h, 0);
    class_layer1 = std::make_unique<TiledLayer>(w, h, 0);
    alpha_layer0 = std::make_unique<TiledLayer>(w, h, 255);
    alpha_layer1 = std::make_unique<TiledLayer>(w, h, 0);
}

bool SimpleSegmentation::pre_process()
{
    try {
        if (sp_segmentation) {
            if (loaded_from_state)
                sp_segmentation->pre_process_loaded_image();
            else
                sp_segmentation->pre_process_image();
        }
    } catch (const VCancelled&) {
        drop_picture();
        throw;
    }
    loaded_from_state = false;
    return true;
}

int SimpleSegmentation::add_label(int x, int y, int type)
{
    const int n = int(labels.size());
    // The label, its class and a companion with its class must all fit.
    int own_class = -1;
    for (int c = int(classes.size()) - 1; c >= 0 && own_class < 0; --c)
        if (classes[size_t(c)].type == type && classes[size_t(c)].enabled)
            own_class = c;
    const int companion = companion_of(type);
    const int existing_companion = companion < 0 ? -1 : first_label_of_type(companion);
    const int new_classes = (own_class < 0) + (companion >= 0 && existing_companion < 0);
    const int new_labels = 1 + (companion >= 0 && existing_companion < 0);
    if (n + new_labels > max_labels || int(classes.size()) + new_classes > max_classes) {
        error_text = QStringLiteral("SimpleSegmentation::add_label -- maximum number of allowed labels (256) reached \n");
        return -1;
    }
    if (own_class < 0) {
        own_class = int(classes.size());
        classes.push_back({own_class, type, true});
    }
    if (companion >= 0) {
        if (existing_companion >= 0) {
            labels[size_t(existing_companion)].enabled = true;
            classes[size_t(labels[size_t(existing_companion)].class_index)].enabled = true;
        } else {
            const int c = int(classes.size());
            classes.push_back({c, companion, true});
            append_label(-1, -1, companion, c);
        }
    }
    return append_label(x, y, type, own_class);
}

int SimpleSegmentation::append_label(int x, int y, int type, int class_index)
{
    SegmentationLabel label;
    label.type = type;
    label.x = x;
    label.y = y;
    label.id = uint8_t(labels.size() & 0xFF);
    label.enabled = true;
    label.pending = true;
    label.class_index = class_index;
    labels.push_back(label);
    return int(labels.size()) - 1;
}

int SimpleSegmentation::first_label_of_type(int type) const
{
    for (size_t k = 0; k < labels.size(); ++k)
        if (labels[k].type == type)
            return int(k);
    return -1;
}

void SimpleSegmentation::enable_label(int k)
{
    auto enable = [this](int i) {
        labels[size_t(i)].enabled = true;
        labels[size_t(i)].pending = true;
        classes[size_t(labels[size_t(i)].class_index)].enabled = true;
    };
    enable(k);
    if (labels[size_t(k)].type == LT_TREE) {
        const int tree_sky = first_label_of_type(LT_TREE_SKY);
        if (tree_sky >= 0)
            enable(tree_sky);
    }
}

void SimpleSegmentation::disable_label(int k)
{
    SegmentationLabel& label = labels[size_t(k)];
    label.enabled = false;
    label.pending = true;
    bool other = false;
    for (size_t i = 0; i < labels.size() && !other; ++i)
        other = int(i) != k && labels[i].enabled && labels[i].class_index == label.class_index;
    classes[size_t(label.class_index)].enabled = other;
    if (!other && (label.type == LT_TREE || label.type == LT_SKY)) {
        const int tree_sky = inq_tree_sky_label();
        if (tree_sky >= 0) {
            labels[size_t(tree_sky)].enabled = false;
            labels[size_t(tree_sky)].pending = true;
            classes[size_t(labels[size_t(tree_sky)].class_index)].enabled = false;
        }
    }
}

void SimpleSegmentation::set_label_pos(int k, int x, int y)
{
    labels[size_t(k)].x = x;
    labels[size_t(k)].y = y;
    labels[size_t(k)].pending = true;
}

void SimpleSegmentation::apply_label_seed(int k, VScribbledSegmentationChanges& changes)
{
    const ZIntPoint w = to_working(labels[size_t(k)].x, labels[size_t(k)].y);
    if (brush)
        brush->set_seeds({w}, k);
    if (sp_segmentation)
        sp_segmentation->set_label_at(w.x, w.y, changes, k);
}

void SimpleSegmentation::move_label_seed(int k, int old_x, int old_y, VScribbledSegmentationChanges& changes)
{
    const ZIntPoint old_point = to_working(old_x, old_y);
    if (sp_segmentation)
        sp_segmentation->set_label_at(old_point.x, old_point.y, changes, -1);
    if (brush) {
        brush->set_seeds({old_point}, -1);
        brush->set_seeds({to_working(labels[size_t(k)].x, labels[size_t(k)].y)}, k);
    }
}

void SimpleSegmentation::restore_label_seed(int k, int moved_x, int moved_y)
{
    if (!brush)
        return;
    brush->set_seeds({to_working(moved_x, moved_y)}, -1);
    brush->set_seeds({to_working(labels[size_t(k)].x, labels[size_t(k)].y)}, k);
}

void SimpleSegmentation::remove_label_seeds(int k, VScribbledSegmentationChanges& changes)
{
    if (sp_segmentation)
        sp_segmentation->remove_label(uint8_t(k), changes);
    if (brush)
        for (const ZIntPoint& p : brush->clear_label_seeds(k))
            changes.seed_pixels.emplace_back(p.x, p.y);
    if (labels[size_t(k)].type == LT_TREE && sp_segmentation) {
        const int tree_sky = first_label_of_type(LT_TREE_SKY);
        if (tree_sky >= 0 && !labels[size_t(tree_sky)].enabled) {
            VScribbledSegmentationChanges more;
            sp_segmentation->remove_label(uint8_t(tree_sky), more);
            changes.merge(more);
        }
    }
}

void SimpleSegmentation::undo_changes(const VScribbledSegmentationChanges& changes, int k)
{
    if (brush) {
        std::vector<ZIntPoint> points;
        points.reserve(changes.seed_pixels.size());
        for (const auto& p : changes.seed_pixels)
            points.emplace_back(p.first, p.second);
        brush->set_seeds(points, k);
    }
    if (sp_segmentation)
        sp_segmentation->undo_changes(changes);
    full_quality = true;
}

int SimpleSegmentation::inq_label_at(int x, int y) const
{
    if (!source_image || !class_map || x < 0 || y < 0 || x >= source_image->inq_width() ||
        y >= source_image->inq_height())
        return 0;
    // The refined layers' class where they are up to date; where a refine is
    // still to come (none has run yet, labels or strokes changed the classes
    // there since, or the masks shown took only some of its pixels), the
    // class map's, which the refine will follow.
    // Which of the two a point showed would otherwise depend on whether
    // something happened to draw the masks in between.
    const int wx = std::min(x >> working_level, class_map->inq_width() - 1);
    const int wy = std::min(y >> working_level, class_map->inq_height() - 1);
    int shown = 0;
    if (!class_layer0 || refine_area.contains(ZIntPoint(wx, wy)) || is_deferred(wx, wy) || is_sampled(wx, wy)) {
        shown = class_map->inq_row(wy)[wx];
    } else {
        const int a0 = alpha_layer0->inq_value(x, y);
        shown = a0 > 0 ? class_layer0->inq_value(x, y) : 0;
        if (alpha_layer1->inq_value(x, y) > a0)
            shown = class_layer1->inq_value(x, y);
    }
    const int l = sp_segmentation ? sp_segmentation->inq_label_at(x, y) : -1;
    if (l >= 0 && l < int(labels.size()) && labels[size_t(l)].class_index == shown)
        return l;
    for (size_t k = 0; k < labels.size(); ++k)
        if (labels[k].class_index == shown)
            return int(k);
    return 0;
}

int SimpleSegmentation::inq_label_class_at(int x, int y) const
{
    return labels.empty() ? 0 : labels[size_t(inq_label_at(x, y))].class_index;
}

int SimpleSegmentation::inq_silhouette_sky_label() const
{
    for (size_t k = 0; k < labels.size(); ++k)
        if (labels[k].type == LT_SILHOUETTE_SKY && labels[k].enabled)
            return int(k);
    return -1;
}

int SimpleSegmentation::inq_tree_sky_label() const
{
    if (first_label_of_type(LT_SKY) < 0)
        return -1;
    for (size_t k = 0; k < labels.size(); ++k)
        if (labels[k].type == LT_TREE_SKY && labels[k].enabled)
            return int(k);
    return -1;
}

bool SimpleSegmentation::is_companion(int k) const
{
    const int type = labels[size_t(k)].type;
    return type == LT_TREE_SKY || type == LT_SILHOUETTE_SKY;
}

int SimpleSegmentation::start_scribble(int x, int y, int k)
{
    if (scribbling)
        VError("SimpleSegmentation::start_scribble  -- last scribble wasn't ended\n");
    scribble_label = k;
    full_quality = false;
    const ZIntPoint w = to_working(x, y);
    if (brush && class_map)
        brush->start_scribble(*class_map, labels[size_t(k)].class_index, w.x, w.y, is_companion(k));
    scribbling = true;
    return labels[size_t(k)].class_index;
}

void SimpleSegmentation::continue_scribble(int x, int y)
{
    if (!source_image || !brush || scribble_label < 0 || x < 0 || y < 0 || x >= source_image->inq_width() ||
        y >= source_image->inq_height())
        return;
    const ZIntPoint w = to_working(x, y);
    brush->continue_scribble(w.x, w.y, is_companion(scribble_label));
}

void SimpleSegmentation::commit_scribble(VScribbledSegmentationChanges& changes)
{
    if (brush) {
        if (!changes.stroke_map) {
            const ZIntRect r = brush->inq_stroke_rect();
            changes.label_index = scribble_label;
            if (!r.is_empty()) {
                ZGeneralPixelMap* snapshot = new ZGeneralPixelMap(r.inq_width(), r.inq_height(), grey8);
                snapshot->copy_from(ZGeneralPixelMap(*brush->inq_brush_mask(), r));
                changes.set_pixel_map(snapshot, r);
                for (const ZIntPoint& p : brush->add_scribble_seeds(*snapshot, r, scribble_label))
                    changes.seed_pixels.emplace_back(p.x, p.y);
            }
        } else {
            std::vector<ZIntPoint> points;
            for (const auto& p : changes.seed_pixels)
                points.emplace_back(p.first, p.second);
            brush->set_seeds(points, changes.label_index);
        }
    }
    if (sp_segmentation && changes.stroke_map && !changes.stroke_rect.is_empty())
        sp_segmentation->add_scribble(*changes.stroke_map, changes.label_index, VRect(changes.stroke_rect), changes);
    scribbling = false;
    scribble_label = -1;
    full_quality = true;
}

void SimpleSegmentation::start_edge_scribble()
{
    if (refiner)
        refiner->start_edge_scribble();
    full_quality = false;
}

ZIntRect SimpleSegmentation::continue_edge_scribble(int x, int y, bool unsoften)
{
    ZIntRect dirty;
    if (refiner) {
        refiner->continue_edge_scribble(x, y, unsoften, dirty);
        refine_area.unite(dirty);
    }
    return dirty;
}

void SimpleSegmentation::start_small_objects_scribble(int x, int y)
{
    if (refiner)
        refiner->start_small_objects_scribble(x, y);
}

ZIntRect SimpleSegmentation::continue_small_objects_scribble(int x, int y)
{
    ZIntRect dirty;
    if (refiner) {
        refiner->continue_small_objects_scribble(x, y, dirty);
        refine_area.unite(dirty);
    }
    return dirty;
}

void SimpleSegmentation::set_scribble_radius(double radius)
{
    if (refiner)
        refiner->set_brush_radius(radius);
}

void SimpleSegmentation::update(ZIntRect& changed, std::set<int>& changed_classes)
{
    changed = ZIntRect();
    changed_classes.clear();
    if (!class_map)
        return;
    if (scribbling) {
        if (!brush || scribble_label < 0)
            return;
        ZIntRect r =
            brush->apply_scribble(*class_map, uint8_t(labels[size_t(scribble_label)].class_index), changed_classes);
        // A fast drag grows the brush over much of the picture and writes
        // that whole area, but its class changes only where the stroke took
        // pixels from other classes. Where the edges are not painted wider
        // than neutral the layers change only a few pixels around those, so
        // only they are refined and shown again: the layers come out as a
        // refine of the whole area written would leave them.
        // A class change also moves the class edges the masks take onto
        // the photo's edges up to edge_reach around it.
        if (!r.is_empty()) {
            r.inflate(SegmentationRefiner::edge_reach);
            r.intersect(class_map->inq_rect());
        }
        if (!r.is_empty() && refiner && refiner->is_spread_local(r)) {
            ZIntRect recoloured = brush->inq_last_recoloured();
            recoloured.inflate(SegmentationRefiner::local_reach);
            recoloured.intersect(r);
            r = recoloured;
        }
        refine_area.unite(r);
        if (!r.is_empty()) {
            changed = r;
            changed.shift_left(working_level);
        }
        return;
    }
    if (!sp_segmentation)
        return;
    bool any_pending = false;
    for (SegmentationLabel& label : labels)
        if (label.pending) {
            sp_segmentation->update_sp_classification(label);
            label.pending = false;
            any_pending = true;
        }
    VArrayInt sp_labels;
    std::set<int> touched;
    VRect box;
    sp_segmentation->compute_sp_labels(sp_labels, touched, box, 10);
    auto class_of = [this](int id) {
        return id >= 0 && id < int(labels.size()) ? labels[size_t(id)].class_index : 0;
    };
    ZIntRect r;
    if (!box.inq_is_empty()) {
        r = ZIntRect(int(box.inq_min_x()), int(box.inq_min_y()), int(box.inq_max_x()), int(box.inq_max_y()));
        r.intersect(class_map->inq_rect());
    }
    if ((any_pending || !touched.empty()) && !r.is_empty())
        MultiThreadRectApplyParams<SimpleSegmentation, const VArrayInt*, int,
                                   &SimpleSegmentation::write_classes_band>::apply(this, r, &sp_labels, 0);
    if (!r.is_empty()) {
        r.inflate(SegmentationRefiner::edge_reach);
        r.intersect(class_map->inq_rect());
        refine_area.unite(r);
        changed = r;
        changed.shift_left(working_level);
    }
    for (int id : touched)
        if (id >= 0)
            changed_classes.insert(class_of(id));
}

void SimpleSegmentation::write_classes_band(ZIntRect& band, const VArrayInt* sp_labels, int)
{
    const int n_sp = sp_labels->inq_no_elements();
    // The superpixels cover the working copy, as the class map does: both
    // are read at the same working pixel (inq_superpixel_at takes
    // full-resolution pixels).
    const VArrayInt& superpixels = sp_segmentation->inq_segmentation().inq_segment_map();
    const int rows = std::min(band.y1, superpixels.inq_no_rows());
    const int cols = std::min(band.x1, superpixels.inq_no_cols());
    for (int y = band.y0; y < band.y1; ++y) {
        uint8_t* row = class_map->inq_row(y);
        for (int x = band.x0; x < band.x1; ++x) {
            const int sp = y < rows && x < cols ? superpixels.inq(y, x) : -1;
            const int id = sp >= 0 && sp < n_sp ? sp_labels->inq(0, sp) : -1;
            row[x] = uint8_t(id >= 0 && id < int(labels.size()) ? labels[size_t(id)].class_index : 0);
        }
    }
}

bool SimpleSegmentation::is_deferred(int wx, int wy) const
{
    for (const ZIntRect& area : deferred_areas)
        if (wx >= area.x0 && wx < area.x1 && wy >= area.y0 && wy < area.y1)
            return true;
    return false;
}

bool SimpleSegmentation::is_sampled(int wx, int wy) const
{
    for (const ZIntRect& area : sampled_areas)
        if (area.contains(ZIntPoint(wx, wy)))
            return true;
    return false;
}

void SimpleSegmentation::refine(const ZDoublePoint& left, const ZDoublePoint& right, bool use_horizon, double soften,
                                double sky_edge, int level, const ZIntRect& wanted)
{
    if (!refiner || !class_map)
        return;
    // The shift of the pixels this refine makes final: 0 for all of them.
    // A sky-edge change refines the sky alone, over layers it reads, so it
    // refines everything waiting in full.
    const int shift = full_quality && !sky_edge_changed ? std::clamp(level, 0, working_level) : 0;
    sampled_areas.resize(size_t(working_level) + 1);
    // Areas final only at a coarser spacing than this refine's (a preview's
    // blocks, or the masks this one shows) join it; those at its spacing or
    // a finer one already hold every pixel it makes final.
    const int joining = full_quality ? shift : coarse_shift;
    // A stroke's preview runs for what the stroke changed only, but over
    // layers and soft class maps that are final elsewhere, as they are
    // when every refine before the stroke took all that waited: the masks
    // it shows may reach past the views before it, and it reads the soft
    // maps around what it refines.
    if (!full_quality)
        refine_deferred(left, right, use_horizon, soften, sky_edge);
    if (!full_quality && refine_area.is_empty())
        return;
    // Layers that wait for a refine: a preview's blocks and the pixels
    // coarse masks passed over still hold what they held before.
    ZIntRect waiting = full_quality ? coarse_area : ZIntRect();
    for (int s = joining + 1; s <= working_level; ++s)
        waiting.unite(sampled_areas[size_t(s)]);
    if (full_quality)
        for (const ZIntRect& d : deferred_areas)
            waiting.unite(d);
    ZIntRect area = refine_area;
    area.unite(waiting);
    if (area.is_empty())
        return;
    // Outside a stroke and a sky-only refine, only the pixels the masks
    // want now: the rest of the area waits for masks that want it. A label
    // change reclassifies far more of a large photo than a view shows.
    ZIntRect pass = area;
    if (full_quality && !sky_edge_changed && !wanted.is_empty()) {
        const int side = 1 << working_level;
        pass.intersect(ZIntRect(std::max(wanted.x0, 0) >> working_level, std::max(wanted.y0, 0) >> working_level,
                                int((int64_t(wanted.x1) + side - 1) >> working_level),
                                int((int64_t(wanted.y1) + side - 1) >> working_level)));
        if (pass.is_empty())
            return;
    }
    if (!full_quality) {
        // Whole blocks of the preview's resolution; the stroke's final
        // refine makes every pixel of them whole.
        ZGeneralPixelMap::expand_rect_to_level(area, coarse_shift, source_image->inq_width(),
                                               source_image->inq_height());
        area.intersect(class_map->inq_rect());
    }
    // The soft class maps of a restricted pass only where it reads them.
    ZIntRect soft = area;
    if (pass != area) {
        soft = pass;
        soft.inflate(SegmentationRefiner::pass_reach);
        soft.intersect(area);
    }
    std::vector<RefineClassRecord> records;
    RefineLabelsByClass by_class;
    refine_records(records, by_class);
    make_layers();
    refiner->refine(*class_map, *class_layer0, *class_layer1, *alpha_layer0, *alpha_layer1, 2, soft, records,
                    by_class, full_quality ? shift : coarse_shift, left, right, use_horizon, soften, sky_edge,
                    sky_edge_changed, full_quality && shift > 0, waiting, pass);
    sky_edge_changed = false;
    for (int s = joining + 1; s <= working_level; ++s)
        sampled_areas[size_t(s)] = ZIntRect();
    if (full_quality) {
        coarse_area = ZIntRect();
        if (shift > 0)
            sampled_areas[size_t(shift)].unite(pass);
        else
            sampled_areas.assign(sampled_areas.size(), ZIntRect());
        // What the pass left of the area waits whole, whatever of it was
        // final before at some spacing: the area is all that waited, so
        // these parts are all that still wait.
        ZIntRect parts[4];
        area.subtract(pass, parts);
        deferred_areas.clear();
        for (const ZIntRect& part : parts)
            if (!part.is_empty())
                deferred_areas.push_back(part);
    } else {
        coarse_area.unite(area);
    }
    refine_area = ZIntRect();
}

void SimpleSegmentation::refine_records(std::vector<RefineClassRecord>& records, RefineLabelsByClass& by_class) const
{
    for (const SegmentationLabelClass& c : classes)
        records.push_back({c.type, c.enabled});
    for (const SegmentationLabel& label : labels)
        by_class.emplace(label.class_index, label);
}

void SimpleSegmentation::refine_deferred(const ZDoublePoint& left, const ZDoublePoint& right, bool use_horizon,
                                         double soften, double sky_edge)
{
    ZIntRect area;
    for (const ZIntRect& part : deferred_areas)
        area.unite(part);
    deferred_areas.clear();
    if (area.is_empty() || !class_layer0)
        return;
    std::vector<RefineClassRecord> records;
    RefineLabelsByClass by_class;
    refine_records(records, by_class);
    refiner->refine(*class_map, *class_layer0, *class_layer1, *alpha_layer0, *alpha_layer1, 2, area, records,
                    by_class, 0, left, right, use_horizon, soften, sky_edge, false);
}

void SimpleSegmentation::mark_refine_area(const ZIntRect& rect, bool edge_changed)
{
    if (!class_map)
        return;
    ZIntRect r = rect;
    r.shift_right(working_level);
    r.inflate(1);
    r.intersect(class_map->inq_rect());
    refine_area.unite(r);
    sky_edge_changed = edge_changed;
}

ZIntRect SimpleSegmentation::inq_refine_area() const
{
    ZIntRect r = refine_area;
    r.shift_left(working_level);
    return r;
}

ZIntRect SimpleSegmentation::inq_coarse_area() const
{
    ZIntRect r = coarse_area;
    r.shift_left(working_level);
    return r;
}

void SimpleSegmentation::render_class_mask(int c, int level, ZGeneralPixelMap& target, const ZIntRect& rect) const
{
    if (!source_image || !class_map || rect.is_empty())
        return;
    if (target.inq_pixel_type() != grey16 && target.inq_pixel_type() != grey8)
        return;
    const int rows = std::min(rect.inq_height(), target.inq_height());
    const int cols = std::min(rect.inq_width(), target.inq_width());
    if (rows <= 0 || cols <= 0)
        return;
    if (!class_layer0) {
        // Not refined yet: class 0 at full weight everywhere, no other class.
        const int v = c == 0 ? 255 : 0;
        for (int y = 0; y < rows; ++y) {
            uint8_t* out = target.inq_row(y);
            if (target.inq_pixel_type() == grey16)
                std::fill_n(reinterpret_cast<uint16_t*>(out), cols, uint16_t(v * 257));
            else
                std::fill_n(out, cols, uint8_t(v));
        }
        return;
    }
    // The bands are rows of the target.
    MultiThreadRectApply4Params<const SimpleSegmentation, int, int, ZGeneralPixelMap*, const ZIntRect*,
                                &SimpleSegmentation::render_class_mask_band>::apply(this, ZIntRect(0, 0, cols, rows), c,
                                                                                   level, &target, &rect);
}

namespace {

// One run of n target pixels from n consecutive layer pixels: the class's
// alpha over both layers, capped at 255 (x 257 into 16-bit targets).
template <bool wide>
void class_mask_run(const uint8_t* c0, const uint8_t* c1, const uint8_t* a0, const uint8_t* a1, int c, uint8_t* out,
                    int n)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i cls = _mm_set1_epi8(char(c));
    for (; i + 16 <= n; i += 16) {
        const __m128i in0 = _mm_and_si128(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c0 + i)), cls),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(a0 + i)));
        const __m128i in1 = _mm_and_si128(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c1 + i)), cls),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(a1 + i)));
        // The saturating add is the cap at 255.
        const __m128i v = _mm_adds_epu8(in0, in1);
        if (wide) {
            // v | v << 8 is v x 257.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(v, v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(v, v));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
        }
    }
#endif
    for (; i < n; ++i) {
        const int v = std::min((c0[i] == c ? a0[i] : 0) + (c1[i] == c ? a1[i] : 0), 255);
        if (wide)
            reinterpret_cast<uint16_t*>(out)[i] = uint16_t(v * 257);
        else
            out[i] = uint8_t(v);
    }
}

// Bytes p[0], p[step], ..., p[(n - 1) x step] into out, for step 2 or 4;
// reads up to p[n x step - 1].
void pick_every(const uint8_t* p, int step, uint8_t* out, int n)
{
    int i = 0;
#if defined(__SSE2__)
    if (step == 2) {
        const __m128i low = _mm_set1_epi16(0xFF);
        for (; i + 16 <= n; i += 16) {
            const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i)), low);
            const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i + 16)), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
        }
    } else if (step == 4) {
        const __m128i low = _mm_set1_epi32(0xFF);
        for (; i + 16 <= n; i += 16) {
            __m128i q[4];
            for (int k = 0; k < 4; ++k)
                q[k] = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * i + 16 * k)), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                             _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3])));
        }
    }
#endif
    for (; i < n; ++i)
        out[i] = p[size_t(i) * size_t(step)];
}

}  // namespace

void SimpleSegmentation::render_class_mask_band(ZIntRect& band, int c, int level, ZGeneralPixelMap* target,
                                                const ZIntRect* rect) const
{
    const bool wide = target->inq_pixel_type() == grey16;
    const int w = class_layer0->inq_width(), h = class_layer0->inq_height();
    const int block = coarse_area.is_empty() ? 0 : coarse_shift;
    const int64_t step = int64_t(1) << std::min(std::max(level, 0), 30);
    const int n = band.x1 - band.x0;
    if (n <= 0)
        return;
    // The layer column of every target column of the band, the same on
    // every row.
    std::vector<int> columns(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const int64_t fx = int64_t(rect->x0 + band.x0 + i) * step;
        // Clamped before the block rounding: a column left of the picture
        // reads column 0.
        columns[size_t(i)] = int(std::min<int64_t>((std::max<int64_t>(fx, 0) >> block) << block, w - 1));
    }
    // At full resolution without preview blocks, a band inside the layers
    // reads one run of consecutive pixels per row.
    const bool run = step == 1 && block == 0 && columns[size_t(n) - 1] - columns[0] == n - 1;
    // At mip levels 1 and 2 such a band reads every second or fourth pixel:
    // those of the four layers are gathered into runs first.
    const bool strided =
        (step == 2 || step == 4) && block == 0 && columns[size_t(n) - 1] - columns[0] == int64_t(n - 1) * step;
    std::vector<uint8_t> gathered(strided ? 4 * size_t(n) : 0);
    // The pixels of the row read below: the columns, and with the gathering
    // every step-th pixel on from the first column up to the row's end.
    const int read_x0 = columns[0];
    const int strided_n = strided ? int(std::min<int64_t>(n, (w - read_x0) / step)) : 0;
    const int read_x1 = std::max(columns[size_t(n) - 1] + 1, read_x0 + int(strided_n * step));
    TiledLayer::RowReader readers[4] = {TiledLayer::RowReader(*class_layer0), TiledLayer::RowReader(*class_layer1),
                                        TiledLayer::RowReader(*alpha_layer0), TiledLayer::RowReader(*alpha_layer1)};
    for (int ty = band.y0; ty < band.y1; ++ty) {
        int64_t fy = int64_t(rect->y0 + ty) * step;
        fy = std::min<int64_t>((std::max<int64_t>(fy, 0) >> block) << block, h - 1);
        const uint8_t* c0 = readers[0].row(int(fy), read_x0, read_x1);
        const uint8_t* c1 = readers[1].row(int(fy), read_x0, read_x1);
        const uint8_t* a0 = readers[2].row(int(fy), read_x0, read_x1);
        const uint8_t* a1 = readers[3].row(int(fy), read_x0, read_x1);
        uint8_t* out = target->inq_row(ty);
        if (run) {
            const int x = columns[0];
            if (wide)
                class_mask_run<true>(c0 + x, c1 + x, a0 + x, a1 + x, c, out + 2 * size_t(band.x0), n);
            else
                class_mask_run<false>(c0 + x, c1 + x, a0 + x, a1 + x, c, out + band.x0, n);
            continue;
        }
        int first = 0;
        if (strided) {
            // The pixels whose whole reach lies inside the row; the rest one
            // by one below.
            const int x = read_x0;
            const int m = strided_n;
            uint8_t* g[4] = {gathered.data(), gathered.data() + n, gathered.data() + 2 * size_t(n),
                             gathered.data() + 3 * size_t(n)};
            const uint8_t* layers[4] = {c0, c1, a0, a1};
            for (int k = 0; k < 4; ++k)
                pick_every(layers[k] + x, int(step), g[k], m);
            if (wide)
                class_mask_run<true>(g[0], g[1], g[2], g[3], c, out + 2 * size_t(band.x0), m);
            else
                class_mask_run<false>(g[0], g[1], g[2], g[3], c, out + band.x0, m);
            first = m;
        }
        for (int i = first; i < n; ++i) {
            const int fx = columns[size_t(i)];
            const int v = std::min((c0[fx] == c ? a0[fx] : 0) + (c1[fx] == c ? a1[fx] : 0), 255);
            if (wide)
                reinterpret_cast<uint16_t*>(out)[band.x0 + i] = uint16_t(v * 257);
            else
                out[band.x0 + i] = uint8_t(v);
        }
    }
}

bool SimpleSegmentation::write_state(ZWStream& stream) const
{
    // Between read_state and the next set_image the parts read are written
    // back as they came.
    if (labels.empty()) {
        // Nothing seen yet: no labels and no classes, which a reader takes
        // for a fresh start.
        for (int i = 0; i < 4; ++i)
            stream.write_int32(0);
        return true;
    }
    const ZGeneralPixelMap* edge = refiner ? &refiner->inq_edge_softness() : loaded_edge_softness.get();
    const ZGeneralPixelMap* small = refiner ? &refiner->inq_small_objects() : loaded_small_objects.get();
    int version = 0;
    if (sp_segmentation) {
        version = 1;
        if (edge) {
            version = 2;
            if (small) {
                version = 3;
                if (brush || !loaded_brush_block.isEmpty())
                    version = 4;
            }
        }
    }
    stream.write_int32(version);
    stream.write_int32(int32_t(labels.size()));
    for (const SegmentationLabel& label : labels) {
        stream.write_int32(label.x);
        stream.write_int32(label.y);
        stream.write_int32(label.type);
        stream.write_uint8(label.id);
        stream.write_bool(label.enabled);
        if (version == 0)
            stream.write_int32(0);
        stream.write_int32(label.class_index);
    }
    stream.write_int32(0);
    stream.write_int32(int32_t(classes.size()));
    for (const SegmentationLabelClass& c : classes) {
        stream.write_int32(c.index);
        stream.write_int32(c.type);
        stream.write_bool(c.enabled);
    }
    if (version >= 1)
        sp_segmentation->write_state(stream);
    if (version >= 2)
        write_refine_map(stream, *edge);
    if (version >= 3)
        write_refine_map(stream, *small);
    if (version >= 4) {
        if (brush && loaded_brush_block.isEmpty())
            brush->write(stream);
        else
            stream.write(loaded_brush_block.constData(), loaded_brush_block.size());
    }
    return true;
}

bool SimpleSegmentation::read_state(ZRStream& stream)
{
    clear();
    brush.reset();
    loaded_edge_softness.reset();
    loaded_small_objects.reset();
    loaded_brush_block.clear();
    loaded_from_state = true;
    auto refuse = [this](const char* why) {
        VError("SimpleSegmentation::read_state -- %s; the segmentation starts afresh\n", why);
        clear();
        brush.reset();
        loaded_edge_softness.reset();
        loaded_small_objects.reset();
        loaded_brush_block.clear();
        loaded_from_state = false;
        return false;
    };

    int32_t version = 0, n_labels = 0;
    if (!stream.read_int32(version) || !stream.read_int32(n_labels))
        return refuse("the record ends early");
    if (version < 0 || version > record_version)
        return refuse("the record's version is unknown");
    if (n_labels == 0) {
        // The record of an operation that never saw a picture.
        int32_t reserved = 0, n_classes = 0;
        if (!stream.read_int32(reserved) || !stream.read_int32(n_classes))
            return refuse("the record ends early");
        if (n_classes != 0)
            return refuse("the class count is out of range");
        loaded_from_state = false;
        return true;
    }
    if (n_labels < 0 || n_labels > max_labels)
        return refuse("the label count is out of range");
    for (int32_t k = 0; k < n_labels; ++k) {
        SegmentationLabel label;
        uint8_t id = 0;
        int32_t extra = 0;
        if (!stream.read_int32(label.x) || !stream.read_int32(label.y) || !stream.read_int32(label.type) ||
            !stream.read_uint8(id) || !stream.read_bool(label.enabled) || (version == 0 && !stream.read_int32(extra)) ||
            !stream.read_int32(label.class_index))
            return refuse("the record ends early");
        if (id != uint8_t(k & 0xFF))
            return refuse("a label id is not its index");
        label.id = id;
        // The next update hands every label to the superpixel segmentation
        // again, except the picture's own Unlabelled label (label 0, without
        // a position): set_image makes it without pending, so a session never
        // scores it, and scoring it here would give the reopened picture
        // another classification than the one saved.
        label.pending = !(k == 0 && label.type == LT_UNLABELLED && label.x < 0);
        labels.push_back(label);
    }
    int32_t reserved = 0, n_classes = 0;
    if (!stream.read_int32(reserved) || !stream.read_int32(n_classes))
        return refuse("the record ends early");
    if (n_classes < 1 || n_classes > max_classes)
        return refuse("the class count is out of range");
    for (int32_t c = 0; c < n_classes; ++c) {
        SegmentationLabelClass entry;
        if (!stream.read_int32(entry.index) || !stream.read_int32(entry.type) || !stream.read_bool(entry.enabled))
            return refuse("the record ends early");
        if (entry.index != c)
            return refuse("a class index is not its position");
        classes.push_back(entry);
    }
    for (const SegmentationLabel& label : labels)
        if (label.class_index < 0 || label.class_index >= n_classes)
            return refuse("a label's class is not in the class list");
    if (version >= 1) {
        // Without trained data the state is still kept, to be written back.
        if (!sp_segmentation)
            sp_segmentation.reset(new InteractiveSPSegmentation());
        if (!sp_segmentation->read_state(stream))
            return refuse("the superpixel state is damaged");
    }
    if (version >= 2 && !(loaded_edge_softness = read_refine_map(stream)))
        return refuse("the edge-softness map is damaged");
    if (version >= 3 && !(loaded_small_objects = read_refine_map(stream)))
        return refuse("the small-objects map is damaged");
    if (version >= 4) {
        int32_t width = 0, height = 0, type = -1;
        if (!stream.read_int32(width) || !stream.read_int32(height) || !stream.read_int32(type))
            return refuse("the record ends early");
        if (width < 1 || height < 1 || width > SegmentationRefiner::max_side || height > SegmentationRefiner::max_side ||
            (type != bgra8 && type != bgrx8 && type != bgra16))
            return refuse("the brush block's size or pixel type is out of range");
        if (type == bgra16) {
            // A 16-bit copy of the working image (eight bytes a pixel, then
            // the seeds) is one the brush cannot take: it is passed over, and
            // the brush starts without seeds while the labels, classes and
            // maps read stay, as the brush's own reader does.
            if (!stream.skip(int64_t(width) * height * 9))
                return refuse("the record ends early");
            VError("SimpleSegmentation::read_state -- the brush block holds 16-bit pixels; a fresh brush is made\n");
            return true;
        }
        const int body = width * height * 5;
        QByteArray block(12 + body, '\0');
        const int32_t head[3] = {width, height, type};
        for (int i = 0; i < 3; ++i)
            for (int b = 0; b < 4; ++b)
                block[i * 4 + b] = char((uint32_t(head[i]) >> (24 - 8 * b)) & 0xFF);
        if (!stream.read(block.data() + 12, body))
            return refuse("the record ends early");
        loaded_brush_block = block;
    }
    return true;
}
