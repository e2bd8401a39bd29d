// Make3DInternal: the pixel kernel of the Make 3D operation, which turns the
// object masks of a labelled photo, its sky, a horizon and the objects'
// heights into a rough 3-D scene. The scene model: the ground is a plane
// whose depth grows linearly from the bottom of the picture to the bottom
// edge of the sky; every object with a height stands upright on the ground
// along its bottom contour; the sky is farthest.
//
// Unlike other kernels it is not run per region on the worker pool: the
// operation calls its steps one after another over whole levels, in this
// order: set_up, analyse_object for every object, make_label_map,
// compute_depth_and_height. The per-pixel passes run on the kernel's own row
// bands (inq_worker_count() of them unless set_band_count says otherwise),
// each band writing only its own rows.
//
// Masks: one grey map per object, then the sky's when present, of the
// kernel's channel depth; "inside" is a value of half full scale or more.
// Every map is addressed from the top of the picture. Codes run from 0 to
// C (255 at 8 bits, 65535 at 16): depth 0 is the nearest ground at the
// picture's bottom and C the sky; height is in units of H / C above the
// ground.
//
// The label map has one byte per pixel, so at most max_masks masks take
// part (the none label is the mask count); set_up refuses more.
#pragma once

#include "foundation/math/ZIntRect.h"
#include "operations/core/kernels/PMOInternal.h"

#include <cstdint>
#include <memory>
#include <vector>

class QPainterPath;
class ZGeneralPixelMap;
struct ZIntPoint;

// The contact analysis of one object (and the empty record of the sky and
// of the none label).
struct Make3DObjectRecord {
    // Level 0: left, top and right of the object's mask bounds, bottom its
    // lowest ground-contact row.
    ZIntRect rectangle;
    // The level-0 rectangle inside which every non-zero mask value lies:
    // analyse_object's rectangle, or set_object_bounds' when given. Empty:
    // not known, the whole mask is read.
    ZIntRect bounds;
    // Per column from the rectangle's left edge, at the requested level:
    std::vector<int> slope;       // smoothed slope of the contact line, 0..254, 127 flat
    std::vector<int> contact;     // level-0 rows from the picture's bottom to the lowest pixel
    std::vector<int> ground;      // contact smoothed over the grounded columns only
    std::vector<int> base_depth;  // depth code of the ground contact
    // Per column at the working level: 0 grounded, 1 raised, 2 occluded.
    std::vector<int> column_class;
    int texture = 0;  // texture amount x 256
    bool rock = false;
    int height = 1;  // level-0 pixels, at least 1
    bool mountain = false;
    bool has_height = false;
    bool has_normals = false;
};

// The pixels of a normals map that may lack a normal, row by row, as the
// passes that wrote the map left them: the missing-normals fill then looks
// at these alone rather than reading the whole map. Every pixel not listed
// has a normal; a listed one may have gained one since (the fill checks).
// Only the passes given the record may write the map between the pass
// that made it and the fill.
struct Make3DMissingNormals {
    // Per row of the map, columns; empty when no pass made a record.
    std::vector<std::vector<int>> rows;
};

// The missing-normals fill's state per pixel (0 known, 1 missing, 2 missing
// and due in the coming ring), in 64 x 64 tiles made only around the
// missing pixels: those lie along a few edges of a map, and a state of the
// whole map would hold a byte per pixel of the level (24 MB at level 0 of
// a 24-megapixel photo) for a few thousand pixels.
class Make3DFillState {
public:
    static constexpr int tile_shift = 6;
    static constexpr int tile_side = 1 << tile_shift;

    // For a width x height map. The tiles made for a map of this size are
    // kept (the fill leaves them all 0); those of another size go.
    void reset(int width, int height);
    // Makes the tiles under pixel (x, y) of the map and its eight
    // neighbours, all 0.
    void cover(int x, int y);
    // Pixel (x, y), which a cover must have reached.
    uint8_t& at(int x, int y)
    {
        return tiles[size_t(y >> tile_shift) * tiles_wide + size_t(x >> tile_shift)]
                    [size_t(y & (tile_side - 1)) * tile_side + size_t(x & (tile_side - 1))];
    }
    // The bytes the tiles and their table hold.
    int64_t inq_bytes() const;

private:
    std::vector<std::unique_ptr<uint8_t[]>> tiles;
    size_t tiles_wide = 0;
    int width = 0;
    int height = 0;
    int64_t n_tiles = 0;
};

class Make3DInternal : public PMOInternal {
public:
    // 255 objects and the sky at most.
    static constexpr int max_masks = 255;

    // The kernel for channel depth code 0 (8 bits) or 1 (16 bits).
    static std::unique_ptr<Make3DInternal> create(int depth);

    // Frees the previous records and makes one per mask plus the none
    // label's. Returns the ground height Hg = max(1, H - sky bottom), or 0
    // when there are more than max_masks masks: the kernel then refuses the
    // computation (reported) and the other steps write nothing.
    virtual int set_up(const std::vector<const ZGeneralPixelMap*>& masks, int working_level, int sky_bottom,
                       bool sky_present, int image_height) = 0;
    // The ground contact of object i from the masks at the working level:
    // r0 the object's level-0 rectangle (its mask bounds), rl the same at
    // the working level.
    virtual void analyse_object(int i, const std::vector<const ZGeneralPixelMap*>& masks, const ZIntRect& r0,
                                const ZIntRect& rl, int level, double texture, bool rock, double height,
                                bool mountain) = 0;
    // Per pixel the index of the strongest mask above the label threshold
    // (ties keep the lower index), else the none label. The label map is
    // grey8 of the masks' size.
    virtual void make_label_map(const std::vector<const ZGeneralPixelMap*>& masks, ZGeneralPixelMap& label_map) = 0;
    // Where every non-zero value of mask i lies (level 0, after its
    // analyse_object): the depth and height pass reads the mask there only.
    // analyse_object takes its rectangle for this, which is right only when
    // that rectangle holds the whole mask; a caller that analyses a central
    // part gives the whole extent here. Empty: unknown, the whole mask is
    // read.
    void set_object_bounds(int i, const ZIntRect& r)
    {
        if (i >= 0 && size_t(i) < records.size())
            records[size_t(i)].bounds = r;
    }
    // The depth and height codes of rect (at the requested level; the masks
    // are that level's), written at the pixel plus offset.
    virtual void compute_depth_and_height(const std::vector<const ZGeneralPixelMap*>& masks, const ZIntRect& rect,
                                          ZGeneralPixelMap& depth, ZGeneralPixelMap& height,
                                          const ZIntPoint& offset) = 0;

    // Normals (four channels of the kernel's depth; a component v stored as
    // c0 + c0 v with c0 half full scale, channel 3 full scale where a
    // normal was written, channels 0 and 1 both 0 where none is known).
    //
    // The first estimate at the working level lc from the label map and the
    // masks at lc: sky and ground values, contact normals along grounded
    // columns, silhouette normals along the objects' edges; objects that
    // get none point straight up. normals is cleared by the caller.
    virtual void estimate_normals(const ZGeneralPixelMap& labels, const std::vector<const ZGeneralPixelMap*>& masks,
                                  int lc, ZGeneralPixelMap& normals) = 0;
    // Paints the normal (nx, ny) at 100 points along the path (level-0
    // pixels) brought to the level. The painted pixels keep that normal
    // through the spreading at the same level: a stroke prescribes it.
    virtual void paint_stroke(double nx, double ny, double nz, const QPainterPath& path, int level,
                              ZGeneralPixelMap& normals) = 0;
    // One level up the coarsening sweep: labels (written) and normals
    // (cleared by the caller) of the coarser level from those of the finer
    // one, weighted by the photo's colour similarity.
    virtual void restrict_normals(ZGeneralPixelMap& labels, const ZGeneralPixelMap& finer_labels,
                                  ZGeneralPixelMap& normals, const ZGeneralPixelMap& finer_normals,
                                  const ZGeneralPixelMap& image, const ZGeneralPixelMap& finer_image) = 0;
    // One level down the refining sweep: normals from the pixel above
    // (unless below the working level) and the coarser level, weighted by
    // colour and depth similarity.
    virtual void upsample_normals(const ZGeneralPixelMap& labels, int level_shift, ZGeneralPixelMap& normals,
                                  const ZGeneralPixelMap& coarser_normals, const ZGeneralPixelMap& image,
                                  const ZGeneralPixelMap& coarser_image, const ZGeneralPixelMap& depth,
                                  const ZGeneralPixelMap& coarser_depth, bool below_working, int rows, int cols,
                                  bool at_requested, Make3DMissingNormals* missing = nullptr) = 0;
    // Spreads the known normals over each object (passes - 1 rounds of a
    // 3 x 3 mean) and, with blend, mixes in the coarser level where the
    // spread weight is low. Pixels painted by strokes on a map of this size
    // since the last estimate keep their stroke's normal in every round, so
    // that the stroke's normal spreads into its surroundings rather than
    // being averaged away.
    virtual void diffuse_normals(const ZGeneralPixelMap& labels, const ZGeneralPixelMap& coarser_labels,
                                 ZGeneralPixelMap& normals, const ZGeneralPixelMap& coarser_normals,
                                 const ZGeneralPixelMap& image, const ZGeneralPixelMap& coarser_image, int passes,
                                 bool blend) = 0;
    // Relief from the photo's brightness steps, by each object's texture
    // amount (64 / 256 where no object is). A pixel whose relief takes its
    // normal to none is added to missing when given (the record the pass
    // before made of the map).
    virtual void add_texture(const ZGeneralPixelMap& labels, int level_shift, ZGeneralPixelMap& normals,
                             const ZGeneralPixelMap& image, const ZGeneralPixelMap& depth, int level,
                             Make3DMissingNormals* missing = nullptr) = 0;
    // The building's painted normals (bgra8, level 4) copied into normals
    // at level 4; channel 3 stays.
    virtual void copy_building_normals(ZGeneralPixelMap& normals, const ZGeneralPixelMap& building) = 0;
    // Gives every pixel the sweeps left without a normal (the first
    // estimate's border of two, the parts of an object beyond the reach of
    // its spread normals) one that continues its surroundings, so that
    // nothing is lit as facing away: ring by ring inwards from the pixels
    // that have one, each the rounded mean of its eight neighbours known
    // before the ring (channels 0 to 2; channel 3 full scale), first only
    // from neighbours of its own label, then, for what is left, from any.
    // When no pixel has a normal, every one points straight up. Pixels
    // with a normal are not changed. Labels and level shift as add_texture
    // takes them. With a record of the map's missing pixels (one entry per
    // row) only its pixels are looked at.
    virtual void fill_missing_normals(const ZGeneralPixelMap& labels, int level_shift, ZGeneralPixelMap& normals,
                                      const Make3DMissingNormals* missing = nullptr) = 0;

    // The bytes the missing-normals fill keeps between fills.
    int64_t inq_fill_state_bytes() const { return fill_state.inq_bytes(); }

    void set_requested_level(int level) { requested_level = level; }
    int inq_requested_level() const { return requested_level; }
    int inq_working_level() const { return working_level; }
    // Bands of the row passes: 0 (the default) for inq_worker_count().
    void set_band_count(int n) { band_count = n; }

    bool is_set_up() const { return ready; }
    int inq_mask_count() const { return mask_count; }
    int inq_none_label() const { return none_label; }
    int inq_sky_label() const { return sky_label; }
    int inq_object_count() const { return object_count; }
    int inq_image_height() const { return image_height; }
    int inq_ground_height() const { return ground_height; }
    const std::vector<Make3DObjectRecord>& inq_records() const { return records; }

protected:
    // Runs f(y0, y1, slot) over bands of rows y0 .. y1 of the rows 0 .. n - 1
    // on the kernel's band runners; slot tells apart bands that may run at
    // the same time (0 .. inq_slot_count(n) - 1).
    template <class F>
    void run_rows(int n, F&& f) const;
    // Whether label l is an object whose height makes it stand upright.
    bool is_upright(int l) const
    {
        return l >= 0 && l < object_count && size_t(l) < records.size() && records[size_t(l)].has_height;
    }
    int inq_slot_count(int n) const;

    // A pixel painted by a stroke: its place and its two codes, on a map of
    // stroke_width x stroke_height.
    struct StrokeCell {
        int x = 0;
        int y = 0;
        int n0 = 0;
        int n1 = 0;
    };

    std::vector<StrokeCell> stroke_cells;
    // The missing-normals fill's state, all 0 between fills.
    Make3DFillState fill_state;
    int stroke_width = 0;
    int stroke_height = 0;
    int requested_level = 0;
    int working_level = 0;
    int mask_count = 0;
    int none_label = 0;
    int sky_label = -1;
    int object_count = 0;
    int image_height = 0;
    int ground_height = 1;
    std::vector<Make3DObjectRecord> records;
    bool ready = false;
    int band_count = 0;
};

// The 8- and 16-bit kernels: channel type T, accumulator Acc.
template <class T, class Acc>
class Make3DInternalTyped : public Make3DInternal {
public:
    // Full scale, the inside test and the label threshold of the depth.
    static constexpr int C = T(~T(0));
    static constexpr int inside = (C + 1) / 2;
    static constexpr int label_threshold = (C + 1) / 8 - 1;

    int set_up(const std::vector<const ZGeneralPixelMap*>& masks, int working_level, int sky_bottom,
               bool sky_present, int image_height) override;
    void analyse_object(int i, const std::vector<const ZGeneralPixelMap*>& masks, const ZIntRect& r0,
                        const ZIntRect& rl, int level, double texture, bool rock, double height,
                        bool mountain) override;
    void make_label_map(const std::vector<const ZGeneralPixelMap*>& masks, ZGeneralPixelMap& label_map) override;
    void compute_depth_and_height(const std::vector<const ZGeneralPixelMap*>& masks, const ZIntRect& rect,
                                  ZGeneralPixelMap& depth, ZGeneralPixelMap& height,
                                  const ZIntPoint& offset) override;

    // Half scale, the stored zero of a normal component.
    static constexpr int c0 = C / 2;
    // The ground's y component of the fixed values (127 + 127 v, v about -0.8).
    static constexpr int ground_y = C == 255 ? 26 : 6554;
    // A mountain's contact y component.
    static constexpr int mountain_y = C == 255 ? 76 : 19660;
    // Squared mask gradients above which a contact or a silhouette normal is set.
    static constexpr int64_t contact_threshold = C == 255 ? 4064 : 268427264;
    static constexpr int64_t silhouette_threshold = C == 255 ? 16256 : 1073709056;

    void estimate_normals(const ZGeneralPixelMap& labels, const std::vector<const ZGeneralPixelMap*>& masks, int lc,
                          ZGeneralPixelMap& normals) override;
    void paint_stroke(double nx, double ny, double nz, const QPainterPath& path, int level,
                      ZGeneralPixelMap& normals) override;
    void restrict_normals(ZGeneralPixelMap& labels, const ZGeneralPixelMap& finer_labels, ZGeneralPixelMap& normals,
                          const ZGeneralPixelMap& finer_normals, const ZGeneralPixelMap& image,
                          const ZGeneralPixelMap& finer_image) override;
    void upsample_normals(const ZGeneralPixelMap& labels, int level_shift, ZGeneralPixelMap& normals,
                          const ZGeneralPixelMap& coarser_normals, const ZGeneralPixelMap& image,
                          const ZGeneralPixelMap& coarser_image, const ZGeneralPixelMap& depth,
                          const ZGeneralPixelMap& coarser_depth, bool below_working, int rows, int cols,
                          bool at_requested, Make3DMissingNormals* missing = nullptr) override;
    void diffuse_normals(const ZGeneralPixelMap& labels, const ZGeneralPixelMap& coarser_labels,
                         ZGeneralPixelMap& normals, const ZGeneralPixelMap& coarser_normals,
                         const ZGeneralPixelMap& image, const ZGeneralPixelMap& coarser_image, int passes,
                         bool blend) override;
    void add_texture(const ZGeneralPixelMap& labels, int level_shift, ZGeneralPixelMap& normals,
                     const ZGeneralPixelMap& image, const ZGeneralPixelMap& depth, int level,
                     Make3DMissingNormals* missing = nullptr) override;
    void copy_building_normals(ZGeneralPixelMap& normals, const ZGeneralPixelMap& building) override;
    void fill_missing_normals(const ZGeneralPixelMap& labels, int level_shift, ZGeneralPixelMap& normals,
                              const Make3DMissingNormals* missing = nullptr) override;

    // The colour similarity terms of the sweeps (channels 0 to 2).
    static int64_t colour_distance(const T* p, const T* q);
    // A signed brightness step from q to p, weighted by their colour
    // similarity and compressed beyond 15 (4095 at 16 bits).
    static int64_t colour_step(const T* p, const T* q);
    // A contact slope (0..254, 127 flat) as a stored x component.
    static int slope_code(int slope);
};
