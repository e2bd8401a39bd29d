#pragma once
// SkiesModel: the sky model of the Sky task. It holds the statistics of
// plausible clear skies (a mean and a basis of directions, in the vector form
// of SkyParams), a library of named skies, and the settings of the cloud
// separation; it fits a photo's clear sky (SkiesModelFit.cpp), draws new
// skies, recolours the rest of the picture and splits the sky into a smooth
// atmosphere and a cloud layer (SkiesModelRender.cpp).
//
// As an image separator its layer 0 is the picture with the sky replaced by
// the fitted gradient, layer 1 the clouds, mask 1 their opacity.
//
// The model file "sm.sm" (big-endian, no header): the mean as a 16-bit
// vector (int32 count 30, values / 32), the basis as a 16-bit matrix (int32
// rows 30, int32 columns K, values / 32 row by row), the library the same
// way (30 rows, N columns, values / 8), then N names, each UTF-8 and a zero
// byte.
//
// Threads: fits run on one thread at a time (each owns its generator, seeded
// alike, so one picture always gets one sky); drawing, recolouring and cloud
// separation only read the model and may run at once over disjoint areas.

#include "foundation/files/ZFilePath.h"
#include "foundation/math/ZMatrix.h"
#include "foundation/math/ZVector.h"
#include "operations/sky/ImageSeparator.h"
#include "operations/sky/SkyParams.h"

#include <QStringList>

#include <cstdint>

class ZRStream;
struct ZIntRect;

class SkiesModel : public MaskSeparator {
public:
    SkiesModel();
    ~SkiesModel();
    SkiesModel(const SkiesModel&) = delete;
    SkiesModel& operator=(const SkiesModel&) = delete;

    // ---- The model ----------------------------------------------------------

    // True: the sky band runs from row 0 down to the sky extent; false: from
    // the extent down to the last row.
    bool sky_from_row_0 = false;
    ZVector mean;
    ZMatrix basis;      // 30 x K
    ZMatrix projector;  // K x 30: basis column k over its squared length
    QStringList sky_names;
    ZMatrix library_params;  // 30 x N
    ZVector estimated_params;
    // Cloud separation: precision 0..254 (255 before the sky operation sets
    // it) and the density (-1..1) that biases the opacity.
    int precision = 255;
    float cloud_density = 0.0f;
    // Set through set_source; with write_score_image on, the fit writes its
    // sky-evidence map to the temporary folder as "<stem>_score.jpg".
    ZFilePath source_path;
    bool write_score_image = false;

    // Reads the model file into a new model and takes it over only when the
    // whole file is sound. A file that cannot be opened throws its file
    // exception naming the path; a damaged one throws a ZException saying
    // which field is wrong. Either way the model stays as it was.
    void read(const ZFilePath& path);
    // The same from a stream of at most size_limit bytes (the bound of every
    // count in it).
    void read(ZRStream& stream, int64_t size_limit);
    // Writes the model file beside the target and puts it in place when
    // complete; file errors are thrown.
    void write(const ZFilePath& path) const;

    int inq_n_skies() const { return library_params.inq_n_columns(); }

    // v (30 values) becomes (1 - sum w) v + library w: the library skies
    // mixed in by one weight each.
    void mix_skies(ZVector& v, const ZVector& weights) const;
    // exp(-(d . d) / K) with d the projector times (p - mean): 1 for the
    // mean, towards 0 for implausible skies; 1 without a basis.
    double score_sky_params(const SkyParams& p) const;

    // ---- The fit (SkiesModelFit.cpp) ----------------------------------------

    // The clear-sky polynomial of the picture (bgra8 or bgra16) within an
    // optional sky mask of its size (grey8 or grey16, the maximum meaning
    // sky), on the 8-bit scale.
    SkyParams fit_sky_params(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask) const;
    // The sky extent E at a level of the given height: without a mask the
    // height (sky_from_row_0) or 0; with one the lower (sky_from_row_0) or
    // upper row bound of its 0.999 mass bounds.
    int inq_sky_extent(const ZGeneralPixelMap* mask, int height) const;
    // The level at which a picture of that width is fitted: the first whose
    // width (shifted right) is at most 3,000.
    static int inq_fit_level(int width);
    // The least-squares polynomial through samples: design is n x 10 (the
    // terms of each sample), targets n x 3 (blue, green, red). False when
    // the samples do not fix the ten coefficients.
    static bool solve_sky_samples(const ZMatrix& design, const ZMatrix& targets, SkyParams& out);

    // The band body of the fit's row peaks, for 8-bit and 16-bit pictures.
    struct RowPeakJob;
    template <class T>
    static void calc_row_peaks_thread(const ZIntRect& band, const RowPeakJob& job);

    // ---- Drawing and separation (SkiesModelRender.cpp) ----------------------

    // Draws new_params into the sky of src (mask, optional, the sky's
    // opacity), unmixes old_params out of partly covered pixels and scales
    // the rest by the change of the sky with the given strength (0..1),
    // into dst. Pixel (j, i) of the area reads src at (src_x + j, src_y + i)
    // and the mask at (mask_x + j, mask_y + i) and writes dst at (dst_x + j,
    // dst_y + i); its sky coordinates are those of (x0 + j, y0 + i) in a
    // frame of full_width x full_height with the sky extent given. src and
    // dst may be one map at one place. dst keeps its alpha, or takes src's
    // with copy_alpha.
    void render_sky(const SkyParams& new_params, const SkyParams& old_params, double strength,
                    const ZGeneralPixelMap& src, int src_x, int src_y, ZGeneralPixelMap& dst, int dst_x, int dst_y,
                    const ZGeneralPixelMap* mask, int mask_x, int mask_y, int x0, int y0, int width, int height,
                    int extent, int full_width, int full_height, bool copy_alpha = false) const;
    // render_sky in place over rect at strength 0, the frame given at level 0.
    void render_fitted_sky(const SkyParams& new_params, const SkyParams& old_params, ZGeneralPixelMap& map,
                           const ZGeneralPixelMap* mask, const ZIntRect& rect, int level, int extent, int full_width,
                           int full_height) const;
    // Each channel times strength gain + (1 - strength), capped at the
    // channel maximum; strength 0 copies. dst keeps its alpha, or takes
    // src's with copy_alpha.
    void apply_colour_gains(double gain_b, double gain_g, double gain_r, double strength, const ZGeneralPixelMap& src,
                            int src_x, int src_y, ZGeneralPixelMap& dst, int dst_x, int dst_y, int width, int height,
                            bool copy_alpha = false) const;
    // Splits the image's rect into cloud colours and their opacity over the
    // gradient (the atmosphere), all three read and written from (0, 0);
    // size (the frame's largest side) sets the scale of the local
    // background. Pixels outside the mask get 0 in both. gradient and clouds
    // may be one map: each pixel's gradient is read before it is written.
    // The frame is the whole picture in the image's pixels (the image's own
    // rectangle when not given): the background's blocks are laid from its
    // corner, and the background reads the image within
    // inq_cloud_margin(size) pixels around rect, cut to the frame. Where the
    // image holds all of that, a part gets the pixels a call over the whole
    // picture gives it, however the picture is cut into parts.
    void separate_clouds(const ZGeneralPixelMap& image, const ZIntRect& rect, const ZGeneralPixelMap* mask,
                         const ZGeneralPixelMap& gradient, ZGeneralPixelMap& clouds, ZGeneralPixelMap& opacity,
                         int size) const;
    void separate_clouds(const ZGeneralPixelMap& image, const ZIntRect& rect, const ZGeneralPixelMap* mask,
                         const ZGeneralPixelMap& gradient, ZGeneralPixelMap& clouds, ZGeneralPixelMap& opacity,
                         int size, const ZIntRect& frame) const;
    // The pixels around a part that separate_clouds reads, for a frame whose
    // largest side is size.
    static int inq_cloud_margin(int size);
    // Fits the sky, makes layer 0 the picture with its sky replaced by the
    // fitted gradient, layer 1 the clouds and opacity their opacity (of the
    // mask's size and type, so the mask must be given).
    SkyParams estimate_layers(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask, ZGeneralPixelMap& layer0,
                              ZGeneralPixelMap& layer1, ZGeneralPixelMap& opacity);
    // Redraws the sky of map with the estimated sky mixed with library skies.
    void render_with_sky_weights(const ZVector& weights, ZGeneralPixelMap& map, const ZGeneralPixelMap* mask) const;

    // ---- The separator ------------------------------------------------------

    void set_source(const ZFilePath& path) override;
    // Layers 0 and 1 and mask 1 from estimate_layers; keeps the fitted sky
    // in estimated_params. Without a mask nothing is done.
    void estimate(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask, ZGeneralPixelMap* layers,
                  ZGeneralPixelMap* masks) override;
    // Called with every fitted sky before it is used; leaves it as it is.
    virtual void adjust_sky_params(SkyParams& params);

    // The fit's debug image: the evidence map in the temporary folder.
    void write_score(const ZGeneralPixelMap& score) const;
};
