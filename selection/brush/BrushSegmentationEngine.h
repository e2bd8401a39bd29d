// BrushSegmentationEngine: the state and entry points of the smart brush,
// which paints a selection mask with a brush that follows colour edges. It
// edits the selection mask in place and keeps a copy of the mask as it was
// before the current stroke (`saved_mask`), so that a preview can be taken
// back and a stroke committed.
//
// The colour model of a stroke is two sets of sample colours, filed by
// brightness bucket (B + G + R) / 6: side 0 the inner samples (taken inside
// the detection circle, the colours to paint over), side 1 the outer samples
// (background beside the stroke). classify_colour rates a pixel between the
// two; the refinement prunes rare colours and those whose density against
// the other set falls short of their set's best.
//
// The engine belongs to its brush method and to the thread that delivers the
// method's pointer events: one call at a time, no locks, no threads of its
// own. The masks and the image pyramid stay the caller's and must outlive it.
// It is large (the 4096 x 4096 distance table is 64 MiB, kept on the heap)
// and is never copied.
#pragma once

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "selection/brush/SampleRegion.h"

#include <cstdint>
#include <memory>
#include <vector>

class MipPyramid;
namespace TavikVisionLib {
class VMaxFlow;
}

class BrushSegmentationEngine {
public:
    static constexpr int max_samples = 4096;
    static constexpr int n_buckets = 128;
    // Slots of one bucket list: at most 31 indices and the -1 behind them.
    static constexpr int bucket_slots = 32;
    static constexpr int max_bucket_entries = bucket_slots - 1;
    // Colours nearer than this (squared) to a listed sample merge into it.
    static constexpr int merge_distance_sq = 36;
    // Distance-table marks: an entry not yet computed, a row gone stale.
    static constexpr int32_t distance_unknown = -1;
    static constexpr int32_t row_stale = -2;

    // The three pointers stay the caller's; the pyramid may be null.
    BrushSegmentationEngine(ZGeneralPixelMap* mask, ZGeneralPixelMap* saved_mask, MipPyramid* image_pyramid);
    ~BrushSegmentationEngine();
    BrushSegmentationEngine(const BrushSegmentationEngine&) = delete;
    BrushSegmentationEngine& operator=(const BrushSegmentationEngine&) = delete;

    // ---- Brush set-up ------------------------------------------------------

    // size: outer radius in level-0 pixels; detect_ratio: the detection
    // circle relative to it; strength 0..1. Rebuilds the brush kernel.
    void set_brush(double size, double detect_ratio, double strength, bool smart, bool graph_cut_on);
    // Non-zero adds to the selection, 0 removes from it.
    void set_adding(int adding);
    // The brush method's names for the two.
    void set_parameters(double size, double detect_ratio, double strength, bool smart, bool graph_cut_on)
    {
        set_brush(size, detect_ratio, strength, smart, graph_cut_on);
    }
    void set_mode(int mode) { set_adding(mode); }

    // ---- Mask copies -------------------------------------------------------

    // Takes back what was painted in the 2R x 2R box around (x, y) (R the
    // brush radius) from saved_mask and unites the clipped box into dirty.
    void restore_box(ZIntRect& dirty, int x, int y);
    void restore_mask();
    // Commits a stroke: changed_rect of mask into saved_mask.
    void save_changed_area();
    // Commits a fill: the whole mask into saved_mask.
    void save_mask();
    void set_changed_rect(const ZIntRect& r) { changed_rect = r; }
    void extend_changed_rect(const ZIntRect& r) { changed_rect.unite(r); }
    // The brush method's names for the mask operations.
    void erase_at(ZIntRect& dirty, int x, int y) { restore_box(dirty, x, y); }
    void set_stroke_rect(const ZIntRect& r) { set_changed_rect(r); }
    void extend_stroke_rect(const ZIntRect& r) { extend_changed_rect(r); }
    void revert_all() { restore_mask(); }
    void commit_stroke() { save_changed_area(); }
    void commit_all() { save_mask(); }
    // saved_mask, then mask: every value v becomes full - v.
    void invert_masks();

    ZIntRect inq_mask_rect() const;
    int inq_mask_width() const { return mask->inq_width(); }
    int inq_mask_height() const { return mask->inq_height(); }
    int inq_width() const { return inq_mask_width(); }
    int inq_height() const { return inq_mask_height(); }

    // ---- Sample store --------------------------------------------------------

    // Squared B, G, R distance of inner sample i and outer sample j, through
    // the lazily filled distance table.
    int colour_distance(int inner, int outer);
    int inq_palette_distance(int inner, int outer) { return colour_distance(inner, outer); }
    // Drops the samples of count 0 from every bucket list of the side.
    void compact_buckets(int side);
    // bucket_min / bucket_max of the side; 128 and 0 when every list is empty.
    void update_bucket_range(int side);
    // Mean and standard deviation of Y = (B + G + R) / 3, B - Y and G - Y over
    // the pixels of region inside area, sampled every (area width / 20)-th
    // pixel in both directions.
    static void disc_statistics(const ZIntRect& area, const ZGeneralPixelMap& image, const SampleRegion& region,
                                int mean[3], int deviation[3]);

    // Empties the outer set, and the inner set as well while learning.
    void reset_samples(bool learning);
    // Files colour (B, G, R) into a side: merged into the first sample of its
    // bucket nearer than the merge distance, else a new sample while the
    // bucket list has room, else dropped.
    void add_sample(int side, int blue, int green, int red);
    // Files the colours of the detection disc around p (the detection box
    // sampled every (box width / 100)-th pixel) into the inner set.
    void collect_inner_samples(const ZIntRect& detection_box, const ZIntPoint& p);
    // Files the colours of region into the outer set; with restrict_to_mask
    // only pixels whose mask value is the one the stroke would change from
    // (0 while adding, full while removing). T is the mask's sample type.
    template <class T>
    void collect_outer_samples(const SampleRegion& region, bool restrict_to_mask);
    template <class T>
    void add_background_samples(const SampleArea& area, bool match_mask)
    {
        collect_outer_samples<T>(area, match_mask);
    }
    // Fills the outer set from the regions, first restricted by the mask,
    // then, when that found nothing, unrestricted. False when it stays empty.
    template <class T>
    bool gather_outer_samples(const SampleRegion* regions, int n_regions);
    // Prunes both sets and fills the gaps between their buckets; false when
    // a set ends up empty (the step then paints nothing).
    bool refine_samples(bool learning);

    // The likelihood 0..255 that the pixel at column x of the level-0 row
    // (4 bytes per pixel, B, G, R first) belongs to the inner samples rather
    // than the outer ones: 255 with no outer sample, 0 with no inner one, 127
    // for two equal candidates, else between 9 and 245. A 16-bit form carries
    // the same 0..255 value.
    template <class T>
    T classify_colour(const uint8_t* row, int x);
    template <class T>
    int inq_colour_likelihood(const uint8_t* row, int x)
    {
        return classify_colour<T>(row, x);
    }

    // ---- Stroke ----------------------------------------------------------------

    // One brush position (x, y) in level-0 pixels: follows the stroke's
    // direction, picks the background sides by their contrast, rebuilds and
    // refines the samples, runs the graph cut when it is on and paints the
    // dab, uniting its box into dirty. shown (two records, cleared by the
    // caller, may be null) receives the areas that gave the outer samples.
    // learning is false while the user holds Shift: the inner samples and
    // the stroke geometry then stay as they are. Masks of a type other than
    // grey8 and grey16 are left alone.
    void stroke_step(int x, int y, ZIntRect& dirty, bool learning, SampleRegion* shown);
    template <class T>
    void stroke_step_typed(int x, int y, ZIntRect& changed, bool learning, SampleRegion* shown);

    // ---- Dabs ----------------------------------------------------------------

    // One dab of the brush kernel alone into rect (the kernel's element (0, 0)
    // at origin). A dab computes each pixel from saved_mask and merges it into
    // mask by maximum when adding, by minimum when removing, so a stroke never
    // builds up. T is the mask's sample type (full value 255 or 65535).
    template <class T>
    void paint_plain_dab(ZIntRect& rect, ZIntPoint origin);
    // A dab that follows the colours: the kernel weight (or, with the graph
    // cut on, the coarse weight from graph_map) combined with the colour
    // likelihood of each pixel. Above 4,000,000 image pixels only the even
    // positions are computed and the odd ones filled from their neighbours.
    template <class T>
    void paint_smart_dab(ZIntRect& rect, ZIntPoint origin);
    // The bilinear coarse weight 0..255 of mask pixel (x, y) from graph_map.
    int inq_coarse_weight(int x, int y) const;

    // ---- Graph cut -----------------------------------------------------------

    // Decides the dab around (x, y) by a minimum cut on an 8-connected grid
    // over step_rect at graph_level: arcs cheap to cut between pixels of
    // different colour, terminal links from the distance to the brush
    // centre, the current mask and the colour likelihood. Leaves graph_rect
    // and graph_map (255 where the dab takes a block, 0 where not, blurred at
    // the edge); a rectangle with no pixels at that level leaves graph_map
    // empty, and the dab then paints nothing. full is the mask's full value,
    // learning false while the inner circle is frozen.
    template <class T>
    void graph_cut_dab(int x, int y, int full, bool learning);
    // The grid of that cut before it is solved: w x h nodes, eight arc
    // capacities per node (BrushGridCut's order), the balanced terminal
    // capacities and each node's squared distance from the brush centre.
    // Sets graph_rect; w or h is 0 when the rectangle holds no block.
    struct CutGrid {
        int w = 0;
        int h = 0;
        std::vector<int> arcs;
        std::vector<int64_t> source, sink, distance_sq;
    };
    template <class T>
    void build_cut_grid(int x, int y, int full, bool learning, CutGrid& grid);
    // The arc capacity of colour-distance index i (clamped to 0..1023), and
    // that of two colours at a squared distance under a colour tolerance.
    static int inq_edge_weight(int i);
    static int inq_arc_capacity(int squared_difference, int tolerance);

    // ---- Fill regions ------------------------------------------------------

    // The search level is the first level of the mask's pyramid of at most
    // this many pixels.
    static constexpr int64_t fill_level_area = 262144;

    // Looks, on a reduced copy of the mask, for the areas the selection has
    // cut off (in removing mode, for the selected ones): up to four regions
    // larger than 1/400 of the level, each with its seed and a copy of the
    // reduced mask with the region filled (cleared in removing mode). Leaves
    // the fill fields; the mask is the same afterwards.
    void prepare_stroke();
    // Scans the inner pixels of the level mask in row order for unvisited
    // pixels of value 0 and grows each once; the first four regions above
    // the size limit become candidates. Returns their number.
    int find_fill_regions(ZGeneralPixelMap& visited, const ZGeneralPixelMap& level_mask);
    // Marks with 255 in target, 4-connected from (x, y) and within the maps
    // inset by fill_margin, the pixels below 255 whose source value is below
    // the low byte of fill_threshold. Returns how many it marked.
    int grow_region(ZGeneralPixelMap& target, const ZGeneralPixelMap& source, int x, int y);
    // Fills candidate region `region` of the last prepare_stroke, grown
    // afresh from its seed and widened by fill_margin pixels of the level,
    // into the mask: full value while adding, 0 while removing.
    void apply_fill_region(int region);
    template <class T>
    void apply_fill_region_typed(int region);
    // The position of the fill marker of a region, in mask pixels: the
    // coarse pixel where the region adds most to the mask, nearest to the
    // weighted centre of what it adds.
    void inq_fill_point(int region, int& x, int& y);
    template <class T>
    void inq_fill_point_typed(int region, int& x, int& y);

    // Every member that changes the sample sets or their bucket lists calls
    // this; code writing the tables (or the confidence fields) directly must
    // call it before the next classify_colour, whose remembered ratings it
    // retires.
    void touch_samples();

    // ---- State -------------------------------------------------------------

    // Side 0 the inner samples, side 1 the outer ones.
    uint8_t sample_colour[2][max_samples][3];
    int32_t sample_count[2][max_samples];
    // Row i, column j: squared distance of inner sample i and outer sample j;
    // distance_unknown = not yet computed, row_stale in column 0 = the whole
    // row is stale. Its 64 MiB live on the heap.
    std::unique_ptr<int32_t[]> distance_cache;
    int32_t n_samples[2] = {0, 0};
    int16_t bucket_list[2][n_buckets][bucket_slots];
    int32_t bucket_min[2] = {n_buckets, n_buckets};
    int32_t bucket_max[2] = {0, 0};
    int32_t colour_tolerance = 0;

    ZIntPoint stroke_history[32];
    int32_t history_head = 0;
    double side_contrast[2][64];
    int32_t contrast_step = 0;

    std::unique_ptr<ZGeneralPixelMap> brush_kernel;
    int32_t brush_radius = 0;
    int32_t detect_radius = 0;
    int32_t adding = 0;
    int32_t strength = 0;
    bool smart = true;
    bool learning = false;
    bool graph_cut_on = false;
    int32_t full_value = 255;
    int32_t confidence_shift = 10;
    int32_t confidence_cap = 950;
    int32_t confidence_scale = 1024;

    ZIntRect changed_rect;
    ZIntRect step_rect;
    ZGeneralPixelMap* mask = nullptr;
    ZGeneralPixelMap* saved_mask = nullptr;
    MipPyramid* image_pyramid = nullptr;

    ZGeneralPixelMap fill_region[4];
    ZIntPoint fill_seed[4];
    int32_t fill_level = 0;
    int32_t fill_threshold = 0;
    int32_t fill_margin = 0;
    int32_t n_fill_regions = 0;

    int32_t graph_level = 0;
    ZGeneralPixelMap graph_map;
    ZIntRect graph_rect;
    // The solver of the last graph cut; every cut builds a fresh one.
    std::unique_ptr<TavikVisionLib::VMaxFlow> grid_flow;

private:
    // classify_colour remembers its recent ratings by colour: a photo
    // repeats its colours, and a rating depends on the colour and the sample
    // sets alone. Entry: (epoch << 32) | (B | G << 8 | R << 16) << 8 | rating;
    // an epoch that changes with the sample sets retires all entries at once.
    static constexpr int memo_bits = 18;
    std::unique_ptr<uint64_t[]> rating_memo;
    uint32_t sample_epoch = 1;
    // The entry of the last pixel rated.
    uint64_t last_rating = 0;
    template <class T>
    T rate_colour(int blue, int green, int red);

    int32_t* distance_row(int inner) { return distance_cache.get() + static_cast<size_t>(inner) * max_samples; }
    // The mask value a restricted outer sample must have.
    template <class T>
    int outer_sample_target() const;
    // One side's density sum K around colour c over buckets b - 12 .. b + 12.
    int64_t density_sum(int side, const uint8_t* colour, int bucket) const;
    // Empty buckets between the ends take the list of the nearest one that
    // was filled before (the higher one at equal distance).
    void fill_bucket_gaps(int side);
    // The nearest listed sample of the side to the colour in its clamped
    // bucket, -1 when the side lists none.
    int nearest_sample(int side, int blue, int green, int red) const;
};
