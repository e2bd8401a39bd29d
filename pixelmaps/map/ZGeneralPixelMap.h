// ZGeneralPixelMap: the image container of the whole program. Every photo,
// layer, selection mask, label map, intermediate result and the display image
// is one: a rectangle of pixels of one pixel type (ZPixelType.h) in one block
// of memory that the map either owns or merely looks into (a view of another
// map's rectangle, of an image buffer of the image-file code, or of any
// caller's memory).
//
// Pixel (x, y) starts at data + y * row stride + x * bytes per pixel; rows
// follow each other in increasing y. Maps that allocate their own block have
// a tight stride (bytes per pixel * width), except the copy of an image
// buffer, which keeps the buffer's stride; a view keeps its parent's stride.
//
// No operation copies a map implicitly: sub-areas are passed around as views.
// A map has no lock; worker threads may read and write disjoint row bands of
// one map at the same time, and no operation touches rows outside the ones it
// was asked for. Views must not outlive their parent's block.
//
// Conventions of the pixel operations: an 8-bit sample widens to 16 bits by
// x 257 and a 16-bit sample narrows to 8 bits by keeping its high byte, unless
// an operation says otherwise. Rectangles have x1 and y1 exclusive.
// Operations that take a rectangle clip it to the map (and to the second map,
// if any); one given a second map of a pixel type it cannot pair with this
// map's does nothing and reports a program error, while a single map of a
// type an operation does not handle is left alone (fill_disc and the soft
// discs report that too).
//
// The implementation is split by seam: storage and construction
// (ZGeneralPixelMap.cpp), conversion and copying (ZGeneralPixelMapConvert.cpp),
// fills and per-pixel adjustments (ZGeneralPixelMapFill.cpp), blending and
// masked operations (ZGeneralPixelMapBlend.cpp), scaling, reduction and
// turning (ZGeneralPixelMapScale.cpp), measurements
// (ZGeneralPixelMapMeasure.cpp) and the triangle-rendering entry points
// (ZGeneralPixelMapTriangles.cpp).
#pragma once

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "foundation/colour/ZPixel.h"
#include "pixelmaps/map/ZPixelType.h"

#include <cstddef>
#include <cstdint>

class QImage;
class ZImageBuffer;
class MipPyramid;
class PixelRowSource;
class ZIntArray;
class ZRunLengthMask;
class ZShortVector;

class ZGeneralPixelMap {
public:
    // Render flags: the sampler choice when the map is the destination of
    // triangle rendering.
    enum RenderFlag : int {
        RENDER_BILINEAR = 1,
        RENDER_CLEAR_DEGENERATE = 2,
        RENDER_BGRX = 4,
        RENDER_BGRZ = 8
    };

    // The triangle renderer (pixelmaps/ZRenderTriangle.h) and its samplers
    // (pixelmaps/ZRenderTriangleSamplers.h).
    class WRenderTriangle;
    class WRenderTrianglePointSample1bpp;
    class WRenderTrianglePointSample2bpp;
    class WRenderTrianglePointSample4bpp;
    class WRenderTrianglePointSample8bpp;
    class WRenderTriangleBilinSampleAlpha8;
    class WRenderTriangleBilinSampleAlpha16;
    class WRenderTriangleBilinSampleAlpha8to16;
    class WRenderTriangleBilinSampleAlpha16to8;
    class WRenderTriangleBilinSampleBGRA8;
    class WRenderTriangleBilinSampleBGRA16;
    class WRenderTriangleBilinSampleBGRX8;
    class WRenderTriangleBilinSampleBGRX16;
    class WRenderTriangleBilinSampleBGRX8to16;
    class WRenderTriangleBilinSampleBGRX16to8;
    class WRenderTriangleBilinSampleBGRZ8;
    class WRenderTriangleBilinSampleBGRZ16;
    class WRenderTriangleBilinSampleBGRZ8to16;
    class WRenderTriangleBilinSampleBGRZ16to8;

    // ---- Pixel type queries --------------------------------------------

    // Bytes per pixel of a type; a code outside the table is a program error
    // ("Illegal pixel type") and gives 0.
    static int inq_bytes_per_pixel(int type);
    // 3 for packed16 and bgrx8, 4 for the alpha-carrying types, 1 for the
    // others; a code outside the table is a program error and gives 0.
    static int inq_n_channels(int type);
    // 2, 4 or 8 for the wide types, 1 for every other code (unknown ones too).
    static int inq_bytes_per_channel(int type);
    // Blue in bits 0-7, green 8-15, red 16-23, alpha 24-31: a bgra8 pixel's
    // bytes read as one little-endian 32-bit value.
    static uint32_t pack_bgra(int blue, int green, int red, int alpha);

    // The clipping of every rectangle copy. r (its empty flag not consulted)
    // and p are clipped against the source, whose size counts as
    // size * multiplier / divisor, and the destination. False when nothing is
    // left; otherwise r and p are replaced by the clipped, non-empty values
    // and the copy maps source pixel (r.x0 + i, r.y0 + j) to destination pixel
    // (p.x + i, p.y + j). A divisor or multiplier below 1 clips to nothing.
    static bool clip_copy_area(const ZGeneralPixelMap& source, const ZGeneralPixelMap& destination,
                               ZIntRect& r, ZIntPoint& p, int divisor = 1, int multiplier = 1);

    // ---- Construction and destruction ------------------------------------

    // Empty: 0 x 0, type 0, no data, not owning.
    ZGeneralPixelMap();
    // Owning, tight stride, contents undefined (callers clear or fill). A
    // size that cannot be represented throws the out-of-memory ZException.
    ZGeneralPixelMap(int width, int height, int type);
    // Owning copy with a tight stride, also of a view.
    ZGeneralPixelMap(const ZGeneralPixelMap& other);
    // Owning bgra8 copy of the image (converted to non-premultiplied ARGB32)
    // with the image's last row stored as row 0.
    explicit ZGeneralPixelMap(const QImage& image);
    // Owning copy of an image buffer (bgra8 for a colour buffer, else grey8),
    // keeping the buffer's stride.
    explicit ZGeneralPixelMap(const ZImageBuffer& buffer);
    // View of the buffer's pixels (not owning).
    explicit ZGeneralPixelMap(ZImageBuffer& buffer);
    // View of a rectangle of the buffer; the rectangle is clipped to the
    // buffer (a rectangle reaching outside is a program error).
    ZGeneralPixelMap(ZImageBuffer& buffer, const ZIntRect& r);
    // View of a rectangle of a map, through set_view.
    ZGeneralPixelMap(const ZGeneralPixelMap& parent, const ZIntRect& r);
    ZGeneralPixelMap& operator=(const ZGeneralPixelMap&) = delete;

    // ---- Virtual operations, in slot order ---------------------------------

    virtual ~ZGeneralPixelMap();
    // Always 0; a placeholder slot.
    virtual int inq_reserved() const;
    // A new owning map of this map's type (render flags 1, contents undefined).
    virtual ZGeneralPixelMap* new_of_same_type(int width, int height) const;
    // bgra8: every pixel of r becomes the colour; bgra16 through fill_colour16
    // with the colour widened; other types are left alone.
    virtual void fill_colour(const Z8_Pixel& colour, const ZIntRect& r);
    // Copies rectangle r of the source to point p of this map, clipped to both
    // maps, converting the pixel type.
    virtual void copy_area(const ZGeneralPixelMap& source, const ZIntRect& r, const ZIntPoint& p);
    // Exchanges rectangle r of the other map with the area at p of this map
    // (same pixel type only).
    virtual void swap_area(ZGeneralPixelMap& other, const ZIntRect& r, const ZIntPoint& p);
    // Fills this whole map from the whole source by nearest-neighbour
    // sampling (ZGeneralPixelMapScale.cpp). Pairs: equal grey8, grey16, bgra8
    // or bgra16 types; 8 to 16 bits (x 257); 16 to 8 bits (division by 257).
    virtual void scale_from(const ZGeneralPixelMap& source);
    // Composites rectangle r of a bgra8 source over the area at p of this
    // bgra8 map through the source alpha scaled by the weight (in 1/256
    // steps; a weight that rounds to 0 does nothing). Clipped to both maps;
    // a source of another type is a program error (ZGeneralPixelMapBlend.cpp).
    virtual void blend_area(const ZGeneralPixelMap& source, const ZIntRect& r, const ZIntPoint& p,
                            double weight);
    // Composites the source pixels of r that are inside the mask (positions
    // over the whole source, its width per row) onto the area at p. bgra8
    // and bgra16 maps; the source must have this map's type.
    virtual void copy_area_masked(const ZGeneralPixelMap& source, const ZRunLengthMask& mask, const ZIntRect& r,
                                  const ZIntPoint& p);
    // Triangle rendering onto this map (the destination). Points are x, y
    // pairs in 1/256 pixel, triangles index triples into them.
    virtual void render_triangles(MipPyramid& source, const ZIntArray& source_points,
                                  const ZIntArray& destination_points, const ZIntArray& triangles,
                                  const ZIntRect& clip);
    virtual void render_triangles_from_map(const ZGeneralPixelMap& source, const ZIntArray& source_points,
                                           const ZIntArray& destination_points, const ZIntArray& triangles,
                                           const ZIntRect& clip);
    virtual void render_triangles_converting(MipPyramid& source, const ZIntArray& source_points,
                                             const ZIntArray& destination_points, const ZIntArray& triangles,
                                             int cull_mask);
    virtual void render_triangles_converting_from_map(const ZGeneralPixelMap& source,
                                                      const ZIntArray& source_points,
                                                      const ZIntArray& destination_points,
                                                      const ZIntArray& triangles, int cull_mask);

    // ---- Queries -----------------------------------------------------------

    int inq_width() const { return width; }
    int inq_height() const { return height; }
    int inq_pixel_type() const { return pixel_type; }
    int inq_bytes_per_pixel() const { return bytes_per_pixel; }
    int inq_row_stride() const { return row_stride; }
    uint8_t* inq_data() const { return data; }
    bool inq_owns_data() const { return owns_data; }
    int inq_render_flags() const { return render_flags; }
    void set_render_flags(int flags) { render_flags = flags; }
    // First byte of row y.
    uint8_t* inq_row(int y) const { return data + static_cast<std::ptrdiff_t>(y) * row_stride; }

    int inq_n_channels_of_map() const { return inq_n_channels(pixel_type); }
    int inq_bytes_per_channel() const { return inq_bytes_per_channel(pixel_type); }
    bool has_alpha() const
    {
        return pixel_type == bgra8 || pixel_type == bgra16 || pixel_type == quad32 || pixel_type == quad64;
    }
    bool is_grey() const { return pixel_type == grey8 || pixel_type == grey16; }
    // (0, 0, width, height), never flagged empty.
    ZIntRect inq_rect() const { return ZIntRect(0, 0, width, height); }
    // Whether the present block holds width x height pixels of the type.
    bool can_hold(int width, int height, int type) const;

    // ---- Re-pointing and re-shaping ------------------------------------------

    // Takes over the given memory (not owning); the own block is freed first
    // when owned. Render flags unchanged.
    void wrap(int width, int height, void* data, int row_stride, int type);
    // Becomes a view of the whole of another map (not owning).
    void alias(const ZGeneralPixelMap& other);
    // Becomes a view of rectangle r of another map (not owning). The rectangle
    // is clipped to that map; one reaching outside is a program error.
    void set_view(const ZGeneralPixelMap& other, const ZIntRect& r);
    // Keeps the block when it can hold the new size, else allocates a new
    // owned one; the stride becomes tight either way. Contents not preserved.
    void resize(int width, int height, int type);
    // For maps that hold no block: set every field as the constructors do.
    void init(int width, int height, int type);
    // As init over given memory; a stride <= 0 means tight.
    void init_wrap(int width, int height, int type, int row_stride, void* data, bool owns);
    // The fields of the empty map, without freeing anything.
    void reset_empty();

    // A new owning map of this type and size holding a copy of the pixels.
    ZGeneralPixelMap* clone() const;

    // ---- Conversion and copying (ZGeneralPixelMapConvert.cpp) ---------------

    void copy_from(const ZGeneralPixelMap& source);
    void copy_from_at(const ZGeneralPixelMap& source, const ZIntPoint& p);
    // Destination pixel (p.x + i, p.y + j) takes source pixel
    // (step * (r.x0 + i), step * (r.y0 + j)); r and p are in reduced units.
    void copy_area_subsampled(const ZGeneralPixelMap& source, const ZIntRect& r, const ZIntPoint& p, int step);
    // Every source pixel repeated factor x factor times; r and p are in
    // magnified units. grey8 and grey16 only.
    void copy_area_replicated(const ZGeneralPixelMap& source, const ZIntRect& r, const ZIntPoint& p,
                              int factor);
    // Moves rectangle r of this map to p (as if through a temporary copy),
    // clipped to the map.
    void move_area(const ZIntRect& r, const ZIntPoint& p);
    // Copies channel k (0 blue .. 3 alpha) between maps of the same type.
    void copy_channel(const ZGeneralPixelMap& source, const ZIntRect& r, const ZIntPoint& p, int channel);
    // Writes a grey map into channel k at the same coordinates, over r
    // clipped to both maps: bgra8 from grey8, bgra16 from grey16.
    void copy_grey_to_channel(const ZGeneralPixelMap& grey, int channel, const ZIntRect& r);
    // Between a grey map and a colour map of the same size: a grey map takes
    // channel k of the other, a colour map gives its channel k the other's
    // values.
    void transfer_channel(ZGeneralPixelMap& other, int channel);
    // Copies of an image buffer's pixels into a bgra8 map of the same size.
    void copy_from_buffer(const ZImageBuffer& buffer);
    void copy_alpha_from_buffer(const ZImageBuffer& buffer);
    // The alpha channel as a new owning grey map (grey8 of bgra8, grey16 of
    // bgra16); null for other types.
    ZGeneralPixelMap* extract_alpha() const;
    // In-place conversions into a new owned block with a tight stride; types
    // they do not name are left unchanged.
    void convert_to_colour();
    void convert_to_grey();
    void convert_to_16bit();
    void convert_to_8bit();

    // ---- Fills and per-pixel adjustments (ZGeneralPixelMapFill.cpp) ----------

    // Every byte of every pixel becomes 0.
    void clear();
    void fill_grey(int value, const ZIntRect& r);
    void fill_grey16(int value, const ZIntRect& r);
    void fill_grey_all(int value);
    void fill_colour_all(const Z8_Pixel& colour);
    void fill_colour16(const Z16_Pixel& colour, const ZIntRect& r);
    // A filled disc whose radius follows the (clipped) rectangle's height and
    // whose centre is the middle of its width; grey8 and grey16 maps.
    void fill_disc(int value, const ZIntRect& r);
    void fill_disc16(int value, const ZIntRect& r);
    // A disc with a soft edge blended in: the inner half of the radius takes
    // the value, the outer half fades to the old values. grey8 (fill_soft_disc)
    // and grey16 (fill_soft_disc16) maps; the rectangle must be at least two
    // rows high and is clipped to the map.
    void fill_soft_disc(int value, const ZIntRect& r);
    void fill_soft_disc16(int value, const ZIntRect& r);

    void set_alpha_opaque();
    void set_alpha_opaque_rows();
    void set_alpha_opaque_in(const ZIntRect& r);
    // Takes the pixels of a map of this size and type with the alpha of
    // every pixel full: copy_from then set_alpha_opaque in one pass, over row
    // bands on several threads for a large map (a frame of the display).
    void copy_opaque_from(const ZGeneralPixelMap& source);
    void set_alpha_value_in(int value, const ZIntRect& r);
    // The part `bounds` of a grey map becomes this map's alpha channel; bounds
    // must have this map's size and lie inside the alpha map.
    void set_alpha_channel(const ZGeneralPixelMap& alpha, const ZIntRect& bounds);

    void invert();
    void clamp_max_in(int value, const ZIntRect& r);
    void clamp_min_in(int value, const ZIntRect& r);
    void scale_values(double factor);
    void premultiply_alpha();
    // colour is packed as by pack_bgra; its alpha byte weighs it over 256.
    void tint_in(uint32_t colour, const ZIntRect& r);
    // Multiplies a grey map by the blue sample of a colour map at least as
    // large.
    void multiply_by_first_channel(const ZGeneralPixelMap& colour);

    // ---- Blending and masked operations (ZGeneralPixelMapBlend.cpp) ----------

    // The whole source over this map, at (0, 0) or at p.
    void blend_from(const ZGeneralPixelMap& source, double weight);
    void blend_from_at(const ZGeneralPixelMap& source, const ZIntPoint& p, double weight);
    void copy_from_masked(const ZGeneralPixelMap& source, const ZRunLengthMask& mask);
    void copy_from_masked_at(const ZGeneralPixelMap& source, const ZRunLengthMask& mask, const ZIntPoint& p);
    // The mask over area's positions (its width per row) that is inside
    // exactly on area ∩ inner.
    static ZRunLengthMask make_rect_mask(const ZIntRect& area, const ZIntRect& inner);
    // The mask over this bgra8 map's positions that is inside where alpha is
    // not 0; other types leave the mask alone.
    void make_alpha_mask(ZRunLengthMask& mask) const;
    // The number of runs of that mask; a mask given is resized to them and
    // filled. 0 (and the mask untouched) for types other than bgra8.
    int count_alpha_runs(ZRunLengthMask* mask) const;
    // Samples of the inside positions of this bgra8 map as a flat list of
    // k values per position (8-bit values x 16): k = 1 alpha; 3 red, green,
    // blue; 4 red, green, blue, alpha. Other k are a program error.
    void gather_masked_samples(ZShortVector& list, int k, const ZRunLengthMask& mask) const;
    // Writes such a list back (clamped to 0..255 after >> 4); k = 3 also
    // makes the pixels opaque. Nothing unless the list holds exactly k
    // samples per inside position.
    void scatter_masked_samples(const ZShortVector& list, int k, const ZRunLengthMask& mask);

    // ---- Scaling, reduction and turning (ZGeneralPixelMapScale.cpp) ----------

    // Fills this map from a source of any size: reduction through the mip
    // level closest above this map's height, then nearest-neighbour;
    // magnification by bilinear triangle rendering (render flags become 5).
    // Nothing for a missing or empty source, or an empty map.
    void resample_from(const ZGeneralPixelMap* source);
    // The same from a pyramid the caller already holds.
    void resample_from_pyramid(MipPyramid* pyramid);
    // scale_from and resample_from of a picture read a band of rows at a
    // time (PixelRowSource.h): the same pixels, with only the rows that a
    // few of this map's rows sample in memory at once. False, this map then
    // partly written, when rows cannot be read, or (resampling) for a
    // magnification or a change of pixel type, which need the whole picture.
    bool scale_from_rows(const PixelRowSource& source);
    bool resample_from_rows(const PixelRowSource& source);
    // Renders rectangle s of the source onto rectangle d of this map as two
    // bilinearly sampled triangles.
    void render_rect_to_rect(const ZGeneralPixelMap& source, const ZIntRect& s, const ZIntRect& d);
    // Crops the source centrally to this map's aspect ratio and resamples
    // the crop into this map.
    void resample_to_fill(const ZGeneralPixelMap& source);
    // This whole map becomes the n x n box averages of the source from r's
    // corner on (r's extent is not used). Equal types grey8, grey16, bgra8,
    // bgra16; the colour types keep this map's alpha.
    void reduce_box(const ZGeneralPixelMap& source, const ZIntRect& r, int n);
    // As reduce_box for bgra8 and bgra16 with alpha averaged too.
    void reduce_box_with_alpha(const ZGeneralPixelMap& source, const ZIntRect& r, int n);
    // Reduces rectangle r of the source into the pixels of this reduced map
    // from (x / n, y / n) on.
    void reduce_box_area(const ZGeneralPixelMap& source, const ZIntRect& r, int n, int x, int y);
    // Every pixel (i, j) of this map becomes the rounded average of the k x k
    // block of the source starting at (r.x0 + i k, r.y0 + j k). A block that
    // reaches past the source's right or bottom edge takes, for each missing
    // column or row, the one k pixels before it, so every average is over
    // k^2 pixels; a source narrower or lower than k averages the pixels that
    // exist. Equal types grey8, grey16, bgra8, bgra16 (channels 0-2; channel
    // 3 not written); other types are left untouched.
    void reduce_blocks_from(const ZGeneralPixelMap& source, const ZIntRect& r, int k);
    // Every pixel of r (grey8 and grey16 maps) takes the pixel at a random
    // offset of at most amount - 1 in each direction; amount >= 1.
    void scatter_pixels(const ZIntRect& r, int amount);
    // In place: rows y and height - 1 - y exchanged.
    void flip_vertical();
    // Into a new owned block with a tight stride: mode 0 a quarter turn with
    // new (y, width - 1 - x) = old (x, y); mode 1 new (height - 1 - y, x) =
    // old (x, y); any other mode a half turn. On a failed allocation the map
    // is unchanged.
    void rotate(int mode);
    // Applies an image orientation code (2 to 8); other codes change nothing.
    void apply_orientation(uint16_t code);
    // Widens r to multiples of 2^level (corners down, far corners up) and
    // clips the far corners to the map; an empty r is left unchanged.
    void expand_rect_to_level(ZIntRect& r, int level) const;
    // The same for a map of width x height.
    static void expand_rect_to_level(ZIntRect& r, int level, int width, int height);
    // The largest integer not above the value (clamped to the int range;
    // NaN gives 0).
    static int floor_to_int(double value);

    // ---- Measurements and comparisons (ZGeneralPixelMapMeasure.cpp) ---------

    // Masks are grey maps at least as large as this map, read at the same
    // positions: grey8 for an 8-bit colour map (a pixel counts above 128),
    // grey16 for a 16-bit one (above 32768). Colour results are in 0..1 with
    // alpha 1.
    ZF_Pixel calc_average_colour(const ZGeneralPixelMap* mask = nullptr) const;
    void calc_colour_statistics(ZF_Pixel& mean, ZF_Pixel& deviation,
                                const ZGeneralPixelMap* mask = nullptr) const;
    // The average colour of the pixels where channel k (0 blue, 1 green,
    // 2 red) takes its largest (find_max) or smallest value.
    ZF_Pixel calc_extreme_colour(int channel, bool find_max, const ZGeneralPixelMap* mask = nullptr) const;
    ZF_Pixel calc_channel_maxima(const ZGeneralPixelMap* mask = nullptr) const;
    // The rectangle holding the central fraction of a grey map's mass in each
    // direction.
    ZIntRect calc_mass_bounds(float fraction) const;
    // Far corner on the last non-transparent column and row (inclusive).
    ZIntRect calc_alpha_bounds() const;
    // Bounds of the grey pixels that are neither near 0 nor near the maximum.
    ZIntRect calc_soft_bounds() const;
    int64_t sum_grey() const;
    bool is_black() const;
    bool is_opaque() const;
    bool is_similar(const ZGeneralPixelMap& other, int tolerance) const;
    bool is_similar_count(const ZGeneralPixelMap& other, int tolerance, double fraction) const;

private:
    // Allocates an owned block for the given layout and sets every field;
    // frees nothing. Throws the out-of-memory exception for sizes that
    // cannot be represented.
    void allocate_owned(int width, int height, int type);
    // Frees the block when owned and forgets it.
    void release_block();
    // Bytes of memory the present block is known to span from data on.
    int64_t inq_block_bytes() const;
    // Hands a freshly filled owned block of a new type to this map.
    void adopt_block(uint8_t* block, int type);
    // Replaces the pixels by their conversion to the target type (nothing
    // for a target below 0).
    void convert_in_place(int target_type);

    int width = 0;
    int height = 0;
    int render_flags = 1;
    int pixel_type = grey8;
    int bytes_per_pixel = 0;
    int row_stride = 0;
    uint8_t* data = nullptr;
    bool owns_data = false;
};
