// SimpleSegmentation: the engine behind the segmentation operation. It holds
// the user's labels (a point and a label type each, grouped into classes)
// and turns labels and scribbles into per-pixel classes in three layers:
// the interactive superpixel segmentation labels a working-size copy of the
// picture (longer side at most 1000) and the engine writes the labels'
// classes into a working class map; the refiner turns that map, inside the
// area to refine, into two full-resolution layers of class and weight (kept
// in tiles, TiledLayer.h); and
// render_class_mask samples those layers into one 8-bit mask per class.
// Label scribbles grow their class through the scribble brush, which also
// keeps the seeds the user's labels and scribbles pinned; edge-softening and
// small-objects strokes go straight to the refiner.
//
// Labels, scribble points and the rectangles handed out are full-resolution
// pixels; the class map, the areas to refine and the brush are working
// pixels (full-resolution ones shifted right by the working level). The
// caller passes valid label and class indices. Everything runs on the
// caller's thread.
#pragma once

#include "foundation/math/ZDoublePoint.h"
#include "foundation/math/ZIntRect.h"
#include "scene/refine/SegmentationRefiner.h"
#include "scene/refine/TiledLayer.h"
#include "vision/segmentation/pipelines/SegmentationLabel.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <set>
#include <vector>

class PixelRowSource;
class ScribbleBrush;
class ZGeneralPixelMap;
// Milliseconds of a monotonic clock (as ScribbleBrushEngine.h declares it).
using BrushClock = std::function<int64_t()>;
class ZRStream;
class ZWStream;

namespace TavikVisionLib {
class InteractiveSPSegmentation;
class VArrayInt;
class VScribbledSegmentationChanges;
}  // namespace TavikVisionLib

// One label class: the unit that gets a selection in the operation net.
struct SegmentationLabelClass {
    int32_t index = 0;
    int32_t type = TavikVisionLib::LT_UNLABELLED;
    bool enabled = false;
};

class SimpleSegmentation {
public:
    // Labels a picture may have, companions included.
    static constexpr int max_labels = 256;
    // Class indices live in 8-bit maps; 255 is the last one a map holds and
    // stays free so that every class has a value of its own below it.
    static constexpr int max_classes = 255;

    SimpleSegmentation();
    ~SimpleSegmentation();
    SimpleSegmentation(const SimpleSegmentation&) = delete;
    SimpleSegmentation& operator=(const SimpleSegmentation&) = delete;

    // The resolution shift of refinement and rendering during a stroke: 0
    // up to a height of 500, else the smallest n >= 1 with height >> n <= 500.
    static int inq_coarse_shift(int height);
    // The companion type a label of this type brings along (Sky and Tree
    // have one), or -1.
    static int inq_companion_type(int type);

    // Creates the superpixel segmentation over the trained data in the
    // folder; its failures (VDataFileException) pass to the caller.
    bool init(const QString& data_folder);
    // A new picture (bgra8 or bgra16, full resolution; stays the caller's).
    // Both steps of opening it have cancel points (VCancel.h): a cancelled
    // step throws VCancelled and leaves the engine without a picture, its
    // labels and any record read before gone.
    void set_image(const ZGeneralPixelMap& picture);
    // The same from a picture read a band of rows at a time: the opening
    // holds only bands of it, and its whole map is locked only while a
    // refine or a small-objects stroke reads its pixels. The source stays
    // the caller's and must outlive the picture's use. A source whose rows
    // cannot be read throws ZException and leaves the engine without a
    // picture, as a cancelled step does.
    void set_image(PixelRowSource& picture);
    bool pre_process();
    void clear();
    // Lets go of the picture and of everything made from it, the superpixel
    // engine included: no picture, no labels, nothing to refine. For an
    // engine about to be destroyed on another thread than the one that
    // worked with it: its memory, a great many blocks for a large photo,
    // is given back on the working thread rather than in the middle of
    // that other thread's work.
    void release();

    // Labels.
    int add_label(int x, int y, int type);
    void enable_label(int k);
    void disable_label(int k);
    void set_label_pos(int k, int x, int y);
    void apply_label_seed(int k, TavikVisionLib::VScribbledSegmentationChanges& changes);
    void move_label_seed(int k, int old_x, int old_y, TavikVisionLib::VScribbledSegmentationChanges& changes);
    void remove_label_seeds(int k, TavikVisionLib::VScribbledSegmentationChanges& changes);
    // Undoing a move: the seed at the position the label was moved to goes,
    // and the label's (restored) position is seeded again.
    void restore_label_seed(int k, int moved_x, int moved_y);
    void undo_changes(const TavikVisionLib::VScribbledSegmentationChanges& changes, int k);
    int inq_label_at(int x, int y) const;
    int inq_label_class_at(int x, int y) const;
    ZIntPoint inq_label_pos(int k) const { return ZIntPoint(labels[size_t(k)].x, labels[size_t(k)].y); }
    bool inq_label_active(int k) const { return labels[size_t(k)].enabled; }
    int inq_label_type(int k) const { return labels[size_t(k)].type; }
    int inq_label_class(int k) const { return labels[size_t(k)].class_index; }
    bool is_label_in_class(int k, int c) const { return labels[size_t(k)].class_index == c; }
    int inq_n_labels() const { return int(labels.size()); }
    int inq_n_classes() const { return int(classes.size()); }
    bool is_class_enabled(int c) const { return classes[size_t(c)].enabled; }
    int inq_class_type(int c) const { return classes[size_t(c)].type; }
    int inq_silhouette_sky_label() const;
    int inq_tree_sky_label() const;
    const QString& inq_error() const { return error_text; }
    const TavikVisionLib::SegmentationLabel& inq_label(int k) const { return labels[size_t(k)]; }

    // Scribbles.
    int start_scribble(int x, int y, int k);
    void continue_scribble(int x, int y);
    void commit_scribble(TavikVisionLib::VScribbledSegmentationChanges& changes);
    void start_edge_scribble();
    ZIntRect continue_edge_scribble(int x, int y, bool unsoften);
    void end_edge_scribble() { full_quality = true; }
    void start_small_objects_scribble(int x, int y);
    ZIntRect continue_small_objects_scribble(int x, int y);
    void set_scribble_radius(double radius);
    bool is_scribbling() const { return scribbling; }
    // The clock the brushes of later pictures time their drag steps by (a
    // stroke's speed sets how far a step grows): null for the steady clock,
    // or a replayed one, so that a recorded stroke grows the same again.
    void set_brush_clock(BrushClock clock) { brush_clock = std::move(clock); }

    // Maps and rendering.
    void update(ZIntRect& changed, std::set<int>& changed_classes);
    // Refines what waits. Outside a stroke, masks wanted at a mip level
    // above 0 take only the pixels that level (and every coarser one) reads,
    // exactly as the final result has them; the other pixels of that area
    // wait for masks at a finer level. A stroke's previews and level 0 work
    // as before. Outside a stroke and a sky-edge change, with wanted (full-
    // resolution pixels) not empty, only the waiting pixels inside it are
    // refined and the others wait for masks that want them.
    void refine(const ZDoublePoint& left, const ZDoublePoint& right, bool use_horizon, double soften, double sky_edge,
                int level = 0, const ZIntRect& wanted = ZIntRect());
    void mark_refine_area(const ZIntRect& rect, bool sky_edge_changed);
    ZIntRect inq_refine_area() const;
    ZIntRect inq_coarse_area() const;
    // The mask of class c at a mip level over rect (level pixels) into
    // target's top-left corner: grey8, or grey16 with the 8-bit values x 257.
    void render_class_mask(int c, int level, ZGeneralPixelMap& target, const ZIntRect& rect) const;

    // The state record: labels, classes, the superpixels' state, the
    // refiner's painted maps and the brush's block. Writing gives the
    // newest version whose parts the engine holds (4 once a picture is set).
    // Reading clears the engine first; a record of an unknown version or
    // whose counts, indices, ids or sizes do not hold is refused with a
    // report (false), leaving the engine to start afresh with the next
    // picture. What a record restores stays until the next set_image.
    static constexpr int record_version = 4;
    bool write_state(ZWStream& stream) const;
    bool read_state(ZRStream& stream);

    int inq_working_level() const { return working_level; }
    int inq_coarse_shift() const { return coarse_shift; }
    const ZGeneralPixelMap* inq_class_map() const { return class_map.get(); }
    // The full-resolution layers (0 or 1): class index and weight per pixel;
    // null until the first refine (before it every pixel is class 0 at full
    // weight, as masks and labels read it).
    TiledLayer* inq_class_layer(int i) const { return i == 0 ? class_layer0.get() : class_layer1.get(); }
    TiledLayer* inq_alpha_layer(int i) const { return i == 0 ? alpha_layer0.get() : alpha_layer1.get(); }
    ScribbleBrush* inq_brush() const { return brush.get(); }
    TavikVisionLib::InteractiveSPSegmentation* inq_sp_segmentation() const { return sp_segmentation.get(); }

private:
    void open_image(PixelRowSource& picture);
    // After a cancelled step: no picture, no labels, nothing read waiting.
    void drop_picture();
    // The full-size layers, made at the first refine: class 0 at full weight.
    void make_layers();
    ZIntPoint to_working(int x, int y) const { return ZIntPoint(x >> working_level, y >> working_level); }
    bool is_companion(int k) const;
    int first_label_of_type(int type) const;
    // The class of every superpixel into the class map's pixels of the band.
    void write_classes_band(ZIntRect& band, const TavikVisionLib::VArrayInt* sp_labels, int unused);
    // Rows band.y0 .. band.y1 of the target (see render_class_mask).
    void render_class_mask_band(ZIntRect& band, int c, int level, ZGeneralPixelMap* target, const ZIntRect* rect) const;
    // Appends an enabled, pending label with the next id; its index.
    int append_label(int x, int y, int type, int class_index);

    // The picture, and the source made for a picture given as a map.
    PixelRowSource* source_image = nullptr;
    std::unique_ptr<PixelRowSource> own_source;
    std::unique_ptr<ZGeneralPixelMap> class_map;
    int working_level = 0;
    std::unique_ptr<TiledLayer> class_layer0, class_layer1, alpha_layer0, alpha_layer1;
    std::vector<TavikVisionLib::SegmentationLabel> labels;
    std::vector<SegmentationLabelClass> classes;
    QString error_text = QStringLiteral("No error");
    std::unique_ptr<TavikVisionLib::InteractiveSPSegmentation> sp_segmentation;
    int scribble_label = -1;
    std::unique_ptr<SegmentationRefiner> refiner;
    std::unique_ptr<ZGeneralPixelMap> loaded_edge_softness, loaded_small_objects;
    bool loaded_from_state = false;
    bool full_quality = true;
    int coarse_shift = 0;
    ZIntRect coarse_area;
    ZIntRect refine_area;
    // Entry s (1 and up): working pixels whose layers are final only at
    // every 2^s-th pixel of every 2^s-th row (full resolution), the masks
    // of level s and coarser ones having asked for no more. A pixel in the
    // entries of several shifts is final at the coarsest of them.
    std::vector<ZIntRect> sampled_areas;
    bool is_sampled(int wx, int wy) const;
    // Working pixels that waited for a refine outside the pixels its masks
    // wanted: they wait whole, whatever of them was final before at some
    // spacing, and join every refine outside a stroke.
    std::vector<ZIntRect> deferred_areas;
    bool is_deferred(int wx, int wy) const;
    // Their soft class maps wait too but where the pass that left them read
    // them. A stroke's preview makes them final first, whole.
    void refine_deferred(const ZDoublePoint& left, const ZDoublePoint& right, bool use_horizon, double soften,
                         double sky_edge);
    // What the refiner reads of the classes and labels.
    void refine_records(std::vector<RefineClassRecord>& records, RefineLabelsByClass& by_class) const;
    bool sky_edge_changed = false;
    bool scribbling = false;
    std::unique_ptr<ScribbleBrush> brush;
    BrushClock brush_clock;
    // The brush's block of a record read, made into a brush by set_image
    // once the working image is known.
    QByteArray loaded_brush_block;
};
