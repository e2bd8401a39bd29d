// SegmentationRefiner: turns the segmentation's working-level class map (one
// class index per pixel of the photo halved `level` times, longer side at
// most 1000) into the final soft result at full resolution: two layers of
// class index and alpha per pixel, kept in tiles (TiledLayer.h). It gives soft edges between classes
// (wider where the user painted edge softness), sky seen through trees (the
// TreeSky and SilhouetteSky companion classes, placed between two colour
// envelopes of the photo), small objects inside a class (painted with the
// small-objects brush, judged by a colour table learned per class), a soft
// horizon band between sky and water, and a sky edge moved in or out.
//
// A refine runs in two steps over the dirty area: soft class maps at the
// working level (a coarse-to-fine spread of the hard class masks, in
// SegmentationRefinerSoftMaps.cpp), then the pixel pass at full resolution
// (SegmentationRefinerPixelPass.cpp). The brushes, the colour tables and the
// envelope filter are in SegmentationRefinerBrushes.cpp.
//
// The owner (the segmentation) calls everything on its own thread; inside a
// call the row loops run on the band runners, each band writing its own
// rows. Nothing is reported to the user; allocation failure throws.
#pragma once

#include "foundation/math/ZDoublePoint.h"
#include "foundation/math/ZIntRect.h"
#include "vision/segmentation/pipelines/SegmentationLabel.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class ZGeneralPixelMap;
class MipPyramid;
class TiledLayer;
class PixelRowSource;
class ZRStream;
class ZWStream;

// What the refiner reads of one class of the segmentation; the record's
// position is its class index.
struct RefineClassRecord {
    int32_t label_type = TavikVisionLib::LT_UNLABELLED;
    bool enabled = false;
};

// The labels of the segmentation grouped by class index; the refiner only
// counts them.
using RefineLabelsByClass = std::multimap<int, TavikVisionLib::SegmentationLabel>;

// The per-class state of the refiner.
struct RefineClassModel {
    int class_index = 0;
    // 0..255 membership of each working pixel; only while the class is
    // enabled.
    std::unique_ptr<ZGeneralPixelMap> soft_map;
    // Chance (0..255) that a pixel of this class and colour cell is ordinary
    // class content rather than a painted small object; 16 x 16 x 16 cells
    // of blue, green, red (4 bits each).
    std::vector<uint8_t> colour_table = std::vector<uint8_t>(4096, 255);

    RefineClassModel();
    ~RefineClassModel();
    RefineClassModel(RefineClassModel&&) noexcept;
    RefineClassModel& operator=(RefineClassModel&&) noexcept;
};

// Reads one stored painted map (int32 width, int32 height, then the rows).
// Null when the stream ends early or a side is not within 1..max_side; the
// stream then stands wherever the failed read left it.
std::unique_ptr<ZGeneralPixelMap> read_refine_map(ZRStream& stream);
// Writes a painted map in the form read_refine_map reads.
void write_refine_map(ZWStream& stream, const ZGeneralPixelMap& map);

class SegmentationRefiner {
public:
    // The working level's longer side is at most this; stored maps beyond it
    // are refused before anything is allocated.
    static constexpr int max_side = 1000;
    // The neutral edge softness: edges about one working pixel wide.
    static constexpr int neutral_softness = 10;
    // How far, in working pixels, the widest edges spread.
    static constexpr double soft_reach = 75.0;

    // The photo (bgra8 or bgra16, full resolution) stays the caller's and
    // must outlive the refiner. Stored maps (from the segmentation's saved
    // state, or null) become the refiner's; one whose size is not the
    // working size is dropped for the neutral map. The envelopes' passes
    // have cancel points (VCancel.h): a cancelled refiner is never made.
    SegmentationRefiner(const ZGeneralPixelMap& photo, int level,
                        std::unique_ptr<ZGeneralPixelMap> stored_edge_softness,
                        std::unique_ptr<ZGeneralPixelMap> stored_small_objects);
    // The same over a photo read a band of rows at a time: the working-size
    // maps are made from bands, and the whole photo is locked only while a
    // refine or a small-object table reads it (neither does anything when
    // it cannot be had). Rows that cannot be read throw ZException.
    SegmentationRefiner(PixelRowSource& photo, int level, std::unique_ptr<ZGeneralPixelMap> stored_edge_softness,
                        std::unique_ptr<ZGeneralPixelMap> stored_small_objects);
    ~SegmentationRefiner();
    SegmentationRefiner(const SegmentationRefiner&) = delete;
    SegmentationRefiner& operator=(const SegmentationRefiner&) = delete;

    // Recomputes the two output layers over the dirty rectangle (working
    // pixels) shifted to full resolution. class_map: grey8, working size;
    // the layers: full size (alphas on 0..255 for both photo depths); the
    // pass takes them a tile row at a time, so that only the tiles of the
    // rows being computed are ever whole at once besides those kept whole. sample_level 0 is the final result; a preview level k
    // computes every 2^k-th pixel of every 2^k-th row and leaves the others.
    // Horizon points in full-resolution pixels; sky_edge in -1..1. Maps of
    // the wrong size or type make the call do nothing. With exact_samples a
    // level k computes those pixels as the final result has them (class
    // borders on the photo's edges, the last partial block of rows too), so
    // that masks read at mip level k or coarser are already final. A
    // sky-only refine judges a pixel by the sky its layers hold; inside
    // whole_area (working pixels whose layers wait for a refine) it
    // computes every pixel. With pass_area (working pixels) not empty, the
    // soft class maps are made over the whole dirty rectangle but the layers
    // only over the part of it inside pass_area.
    void refine(const ZGeneralPixelMap& class_map, TiledLayer& layer0_classes, TiledLayer& layer1_classes,
                TiledLayer& layer0_alpha, TiledLayer& layer1_alpha,
                int n_layers, const ZIntRect& dirty, const std::vector<RefineClassRecord>& classes,
                const RefineLabelsByClass& labels, int sample_level, const ZDoublePoint& horizon1,
                const ZDoublePoint& horizon2, bool use_horizon, double horizon_softness, double sky_edge,
                bool sky_only, bool exact_samples = false, const ZIntRect& whole_area = ZIntRect(),
                const ZIntRect& pass_area = ZIntRect());

    // ---- Brushes (full-resolution coordinates) ---------------------------

    void start_edge_scribble();
    // Raises (or, with unsoften, lowers) the edge softness from the previous
    // point to (x, y); dirty becomes the working rectangle painted.
    void continue_edge_scribble(int x, int y, bool unsoften, ZIntRect& dirty);
    void start_small_objects_scribble(int x, int y);
    // Paints small objects from the previous point to (x, y), unites the
    // painted working rectangle into dirty and relearns the colour table of
    // the class under (x, y). Needs a refine before (for the class map).
    void continue_small_objects_scribble(int x, int y, ZIntRect& dirty);
    void set_brush_radius(double radius) { brush_radius = radius; }
    double inq_brush_radius() const { return brush_radius; }

    // ---- Colour tables and envelopes -------------------------------------

    void build_small_object_table(int class_index);
    // Every class with a pixel painted to exactly 255.
    void rebuild_small_object_tables();
    // One iteration of the envelope filter on a bgra8 map: pulled up
    // towards sky-like neighbours (minimum false), or down towards the
    // others (minimum true); mix 0 or 1 picks the likeness weights.
    static void filter_envelope(ZGeneralPixelMap& envelope, bool minimum, double mix);

    // ---- Stored maps -------------------------------------------------------

    void write_edge_softness(ZWStream& stream) const;
    void write_small_objects(ZWStream& stream) const;

    // ---- Soft class maps ---------------------------------------------------

    // The dirty rectangle grown and aligned so that every level of the
    // spread has the margin it reads, clipped to the class map.
    static ZIntRect inq_build_area(const ZIntRect& dirty, const ZGeneralPixelMap& class_map, double reach);
    // With keep on, each build computes every coarser soft level over the
    // whole margin of its build area (a build otherwise computes a level
    // only where the finer one reads it) and keeps them (they cost a third
    // of the soft maps' memory again) until the next build or until keeping
    // is turned off; for diagnostics and the tests.
    void set_keep_soft_levels(bool keep);
    // Level `level` (1 and coarser) of class c's soft map from the last
    // build kept, over that build's area at that level; null when nothing
    // was kept, the class took no part or the build did not reach the level.
    const ZGeneralPixelMap* inq_kept_soft_level(int class_index, int level) const;
    // The pixels the last build of soft maps worked on, every level and
    // class summed: class-mask pixels filled or averaged, soft-map pixels
    // computed, edge-softness pixels averaged.
    struct SoftBuildWork {
        int64_t mask_pixels = 0;
        int64_t soft_pixels = 0;
        int64_t edge_pixels = 0;
    };
    const SoftBuildWork& inq_last_soft_build_work() const { return last_work; }

    // True when no working pixel of r (clipped to the working size) has an
    // edge softness that reaches a coarser level of the spread: the soft maps
    // there depend on the classes one pixel around alone, and the layers of
    // a full-resolution pixel on the soft maps a few working pixels around.
    bool is_spread_local(const ZIntRect& r) const;
    // How far, in working pixels, a class border may move onto the photo's
    // edges (SegmentationRefinerEdges.cpp), and how far a class change can
    // change the classes the masks take: the band around a pixel, the
    // settled pixels it compares with within twice the band and one more,
    // and the band around each of those.
    static constexpr int edge_band = 2;
    static constexpr int edge_reach = 3 * edge_band + 1;
    // How far, in working pixels, a class change inside an area where the
    // spread is local can change the layers: the classes the masks take,
    // the fine blur's pixel, the pixel pass's neighbourhood (two working
    // pixels) and its bilinear step.
    static constexpr int local_reach = edge_reach + 4;
    // How far, in working pixels, the pixel pass reads the soft class maps
    // around the pixels it computes: the voters of its colour vote, and its
    // bilinear step within that.
    static constexpr int pass_reach = 2;

    // ---- Queries -------------------------------------------------------------

    int inq_level() const { return level; }
    int inq_work_width() const { return work_width; }
    int inq_work_height() const { return work_height; }
    ZGeneralPixelMap& inq_edge_softness() { return *edge_softness; }
    ZGeneralPixelMap& inq_small_objects() { return *small_objects; }
    const ZGeneralPixelMap& inq_upper_envelope() const { return *upper_envelope; }
    const ZGeneralPixelMap& inq_lower_envelope() const { return *lower_envelope; }
    const std::vector<RefineClassModel>& inq_class_models() const { return models; }
    const std::vector<int>& inq_upsample_weights() const { return upsample_weights; }
    bool is_restored() const { return restored; }
    // The sky-edge threshold of a sky edge in -1..1 on the alpha scale m.
    static int inq_sky_edge_threshold(double sky_edge, int m);
    // Bands the row loops use: 0 (the default) for inq_worker_count().
    void set_band_count(int n) { band_count = n; }

    // M a b / ((M - a)(M - b) + a b), M / 2 for the two contradictions.
    static int64_t combine(int64_t a, int64_t b, int64_t m);

    // Runs f(y0, y1) over bands of the rows 0..n-1 on the band runners
    // (SegmentationRefinerInternal.h); pixels_per_row tells how much work a
    // row is, so that small passes take fewer bands.
    template <class F>
    void run_rows(int n, F&& f, int64_t pixels_per_row = min_band_pixels) const;
    static constexpr int64_t min_band_pixels = 8192;

private:
    struct PassSettings;
    // The map constructor's source, made for it and kept.
    SegmentationRefiner(std::unique_ptr<PixelRowSource> owned, int level,
                        std::unique_ptr<ZGeneralPixelMap> stored_edge_softness,
                        std::unique_ptr<ZGeneralPixelMap> stored_small_objects);
    struct SoftBuild;

    void sync_class_models(const std::vector<RefineClassRecord>& classes);
    // The voters of every working pixel the pass over s.r reads.
    void find_voters(PassSettings& s) const;
    // Row y of the pass into the rows of the four layers, which start at
    // column x0: the pass reads what they hold and writes the pixels it
    // computes.
    template <class T>
    void pixel_row(const PassSettings& s, int y, int x0, uint8_t* const out_class[2],
                   uint8_t* const out_alpha[2]) const;
    template <class T>
    void build_small_object_table_typed(int class_index);
    // The photo's blocks of 2^level x 2^level averaged into the working
    // size (bgra8), read a strip of blocks at a time; false when rows cannot
    // be read.
    template <class T>
    bool average_blocks(const PixelRowSource& photo, ZGeneralPixelMap& out) const;
    // The photo's whole map lent for a scope: image points at it (or at
    // nothing when it cannot be had) until the scope ends, then at what it
    // pointed before; a scope inside another lends nothing again.
    class PhotoLoan;

    // The soft maps of the participating classes over dirty, from the class
    // masks (with follow_edges, their borders moved onto the photo's edges)
    // and the edge softness inside the build area (working pixels).
    void build_soft_class_maps(const ZGeneralPixelMap& classes_map, const std::vector<int>& participating,
                               const ZIntRect& build_area, const ZIntRect& dirty, double reach,
                               bool follow_edges = true);
    // One level of a build over r, that level's pixels of the build area.
    void init_coarsest_level(SoftBuild& b, const ZIntRect& r, int level_d, double scale);
    void spread_level(SoftBuild& b, const ZIntRect& r, int level_e, double scale);
    // The class map over r (working pixels) with every pixel near a class
    // border given the class whose settled pixels nearby look most like it;
    // working pixel (x, y) lands at (x, y) - origin of out.
    void follow_photo_edges(const ZGeneralPixelMap& classes_map, const ZIntRect& r, ZGeneralPixelMap& out,
                            const ZIntPoint& origin) const;

    int level = 0;
    int work_width = 0;
    int work_height = 0;
    // The photo: its source, the source made for a photo given as a map,
    // its size and pixel type, and its whole map while a loan lasts.
    PixelRowSource* source = nullptr;
    std::unique_ptr<PixelRowSource> own_source;
    int photo_width = 0;
    int photo_height = 0;
    int photo_type = 0;
    const ZGeneralPixelMap* image = nullptr;
    std::unique_ptr<ZGeneralPixelMap> edge_softness;
    std::unique_ptr<ZGeneralPixelMap> edge_softness_start;
    std::unique_ptr<ZGeneralPixelMap> small_objects;
    std::unique_ptr<ZGeneralPixelMap> small_objects_start;
    // The photo at the working size, for the class edges.
    std::unique_ptr<ZGeneralPixelMap> working_colours;
    std::unique_ptr<ZGeneralPixelMap> upper_envelope;
    std::unique_ptr<ZGeneralPixelMap> lower_envelope;
    std::vector<int> upsample_weights;
    std::vector<RefineClassModel> models;
    const ZGeneralPixelMap* class_map = nullptr;
    bool restored = false;
    int last_x = -1;
    int last_y = -1;
    double brush_radius = 1.0;
    int band_count = 0;
    bool keep_soft_levels = false;
    // The pyramids of the last build and its classes, when kept.
    std::unique_ptr<SoftBuild> kept_soft;
    std::vector<int> kept_soft_classes;
    SoftBuildWork last_work;
};
