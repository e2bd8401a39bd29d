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
// Work is spread over the search offsets: each band of offsets runs on a
// runner of its own with private scratch images and private sums, which are
// added in band order at the end. The sums' last bits so depend on the band
// count (the worker count), never on which runner took which band.
//
// Cancelling: an optional query is asked before every search offset and
// between pieces of cancel_rows rows of each of its steps (from the runner
// threads, so it must be thread-safe); once it answers true the filter
// stops, writes nothing and reports false. Progress: an optional callback
// hears the share of the offsets done.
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

    // Runs the offsets first .. last (inclusive) in bands and adds the band
    // sums into weight_sum and weighted_sum.
    void MainLoop(int* offset_a, int* offset_b, int first, int last);
    // One band of offsets (rows of band are offset indices) into the band's
    // sums (row tables of band index).
    void MainLoop_thread(ZIntRect& band, int* offset_a, int* offset_b, T*** weight_sums, T*** weighted_sums,
                         int index);
    // The contributions of offset (a, b) to the inner rows y0 .. y1 - 1.
    void weightAndAverage_thread(ZIntRect& band, int a, int b, T** weights, T** weight_sums, T** weighted_sums);
    // The same on row bands of the runners (rows -1: all inner rows).
    void weightAndAverage(int a, int b, T** weights, T** weight_sums, T** weighted_sums, int y0 = -1, int y1 = -1);

    // Working images are kept between runs for reuse (up to 1 GiB); this
    // frees them.
    static void release_scratch();

    bool is_cancel_seen() const { return cancelled.load(); }
    std::function<bool()> is_cancelled;
    std::function<void(double)> on_progress;

    // How many rows of one step of an offset run between two questions.
    static constexpr int cancel_rows = 32;

private:
    // weightAndAverage_thread's sums; a band's first offset (first) writes
    // them in place of adding to their earlier contents.
    void accumulate(const ZIntRect& band, int a, int b, T** weights, T** weight_sums, T** weighted_sums,
                    bool first);
    template <bool first>
    void accumulate_rows(const ZIntRect& band, int a, int b, T** weights, T** weight_sums, T** weighted_sums);

    void offset_done();

    bool centre_from_max;
    // Per band of MainLoop: whether it has written its sums.
    std::vector<char> band_written;
    std::mutex progress_mutex;
    int offsets_done = 0;
    int offsets_total = 0;
    int R = 0;
    int P = 0;
    int Wp = 0;
    int Hp = 0;
    int W = 0;
    int H = 0;
    Image padded;
    Image source;
    Image weight_sum;
    Image weighted_sum;
    Image max_weight;
    std::vector<T*> max_rows;
    std::vector<Kernel> kernels; // horizontal, vertical
    std::atomic<bool> cancelled{false};
};

extern template class NonLocalMeans<float>;
