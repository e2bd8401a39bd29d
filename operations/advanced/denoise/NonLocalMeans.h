#pragma once
// The de-noiser's filter: non-local means in YCbCr. Every pixel becomes a
// weighted mean of the pixels in a disc of the search radius R around it;
// a neighbour's weight is exp(-d / (255 h)^2), d the mean squared
// difference of the (2P+1)-wide patches around the two pixels under a
// separable patch kernel that falls off as (2i+1)^-falloff, h the channel's
// strength. Y, Cb and Cr each get their own weights from their own
// differences, so luma and chroma are smoothed by separate strengths.
//
// NonLocalMeansSettings holds the five settings and cuts the work area out
// of a pixel map (with a mirrored margin where the map ends); NonLocalMeans
// is the filter on floating-point images. Only the float filter is built.
//
// Work is spread over tiles of the inner area (bands of rows cut into
// columns): a tile runs every search offset for its own pixels with sums of
// its own size, so the runners share nothing but the input and the
// working set of a tile stays in the processor's caches. The offsets are
// taken in groups, as many as the program has workers: each group's
// contributions are summed on their own, then the group sums are added in
// group order. The sums' last bits so depend on the worker count, never on
// how the tiles are cut or which runner took which tile.
//
// Cancelling: an optional query is asked between the steps of every search
// offset of every tile (from the runner threads, so it must be
// thread-safe); once it answers true the filter stops, writes nothing and
// reports false. Progress: an optional callback hears the share of the
// offsets done (tiles' shares counted, told as whole offsets' worth).
#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "operations/advanced/denoise/CpuFloatPixelMapType.h"
#include "operations/advanced/denoise/SparseCpuFloatPixelMapType.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

class ZGeneralPixelMap;

struct NonLocalMeansSettings {
    double search_radius = 0.0;
    double patch_radius = 0.0;
    // Y, Cb, Cr.
    double strength[3] = {0.0, 0.0, 0.0};
    double falloff = 1.0;
    // Asked between search offsets and between pieces of rows within one;
    // null never cancels.
    std::function<bool()> is_cancelled;
    // Told the share of the search offsets done (0 to 1, never going back)
    // as each is done, from the runner threads; may be null.
    std::function<void(double)> on_progress;
    // The most runner threads the filter uses (the caller's included); 0:
    // the program's worker count. The result is the same for any count.
    int threads = 0;

    // Radii below 0 count as 0; strengths are 0.4 x the square of the
    // smoothing amounts (Y luminance, Cb and Cr chrominance).
    void set_parameters(int search, int patch, double luminance_smooth, double chrominance_smooth,
                        double falloff_value);
    // Filters the area of input (bgra8 or bgra16) into output (same type)
    // with the area's top-left corner at destination. Pixels beyond the
    // input map, as far as the radii reach, are mirror images of pixels
    // inside it (folded as often as a small map needs). The output keeps the
    // input's alpha. A search radius of 0 copies the area; an empty area
    // writes nothing; the radii are raised to at least 1 (stored back) when
    // the filter runs. False when cancelled: nothing was written then.
    bool apply(const ZGeneralPixelMap* input, const ZIntRect& area, ZGeneralPixelMap* output,
               ZIntPoint destination);
};

template <class T>
class NonLocalMeans {
public:
    using Image = CpuFloatPixelMapType<T>;
    using Kernel = SparseCpuFloatPixelMapType<T>;

    // The weight of a distance d (sigma-scaled) is exp(-d / distance_scale).
    static constexpr double distance_scale = 10000.0 / 9.0;
    // Patch kernel entries below this share of the channel's largest drop.
    static constexpr double kernel_threshold = 0.25;
    // The centre pixel's weight as a share of its neighbours' (default mode).
    static constexpr double centre_share = 0.15;

    explicit NonLocalMeans(bool centre_from_max);

    // input: B, G, R with a margin of R + P on every side; output: the inner
    // size, channels 0-2 set to 0 by the caller, channel 3 left alone.
    // False when cancelled (output untouched).
    bool denoise(const Image& input, Image& output, int R, int P, double strength_y, double strength_cb,
                 double strength_cr, double falloff);

    // The search offsets of radius R: one of every opposite pair of the
    // disc, origin excluded, a from -R to R, b from -R to 0.
    static void make_offsets(int R, std::vector<int>& offset_a, std::vector<int>& offset_b);
    // The (2P+1) x 1 patch kernel: entries below a quarter of the largest
    // dropped, normalised to sum 1 per channel.
    static Image make_patch_kernel(int P, double falloff);

    // The sparse patch kernels along a row and down a column, each channel
    // scaled by sqrt(distance_scale) / (its strength + 1e-10) / 255, so that
    // both passes give the distance the weights' exp takes.
    static std::vector<Kernel> make_scaled_kernels(int P, double falloff, const double strength[3]);

    // weights[i] = (T) exp(-distances[i] / distance_scale), computed in
    // double, as the library's exp gives it (the arrays may be the same).
    static void weights_of(const T* distances, T* weights, int n);

    // Runs the offsets first .. last (inclusive) on the tiles and writes
    // every tile's filtered B, G, R into the result image; denoise calls it
    // once the Y, Cb, Cr planes and the kernel taps are made.
    void MainLoop(int* offset_a, int* offset_b, int first, int last);

    // Working images are kept between runs for reuse (up to 1 GiB); this
    // frees them.
    static void release_scratch();

    bool is_cancel_seen() const { return cancelled.load(); }
    std::function<bool()> is_cancelled;
    std::function<void(double)> on_progress;
    // The most runner threads (the caller's included); 0: the program's
    // worker count. The result is the same for any count.
    int threads = 0;

    // The height of a tile: how many rows of one step of an offset run
    // between two questions.
    static constexpr int cancel_rows = 64;
    // The most columns of a tile.
    static constexpr int tile_columns = 128;

private:
    friend struct NonLocalMeansSettings;
    struct TileScratch;
    // The filter on a padded picture of width x height whose rows (B, G, R
    // float) input_row gives: it makes row y in the image passed (a view or
    // a buffer of its own, kept between its calls on one thread). Leaves the
    // inner area's B, G, R in result and hands every tile to tile_done (may
    // be null; called on the runner threads) as it is done. False when
    // cancelled.
    bool filter_rows(int width, int height, const std::function<void(int, Image&)>& input_row, int R, int P,
                     const double strength[3], double falloff,
                     const std::function<void(const Image&, const ZIntRect&)>& tile_done);
    // Gives result back to the working images.
    void release_result();
    // One tile (index into the tile grid) with all offsets and channels.
    void run_tile(int tile, TileScratch& scratch);
    // Asks the query unless a cancel was heard already; true once cancelled.
    bool stopped();
    // One offset of one channel of one tile done.
    void unit_done();

    bool centre_from_max;
    int R = 0;
    int P = 0;
    int Wp = 0;
    int Hp = 0;
    int W = 0;
    int H = 0;
    // The input in Y, Cb, Cr (channel c of row y is row c Hp + y of planes,
    // one value per pixel).
    Image planes;
    Image result;
    std::function<void(const Image&, const ZIntRect&)> finished_tile;
    // The patch kernel's taps along a row (column shifts) and down a column
    // (row shifts), with their values per channel, in the kernels' order.
    std::vector<int> row_taps;
    std::vector<int> column_taps;
    std::vector<T> row_values[3];
    std::vector<T> column_values[3];
    // The offsets, and where each group of them ends (exclusive).
    const int* offsets_a = nullptr;
    const int* offsets_b = nullptr;
    int first_offset = 0;
    std::vector<int> group_ends;
    // The tile grid: row and column bounds.
    std::vector<int> tile_rows;
    std::vector<int> tile_cols;
    std::mutex progress_mutex;
    long long units_done = 0;
    long long units_total = 0;
    long long offsets_told = 0;
    int offsets_total = 0;
    std::atomic<bool> cancelled{false};
};

extern template class NonLocalMeans<float>;
