// VTopoColourPrep: weighted channel stretch and weighted grey conversion.
#include "vision/descriptors/dense/VTopoColourPrep.h"

#include "vision/core/numerics/VParallel.h"

#include "foundation/system/ZProcessor.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace TavikVisionLib {

namespace {

// Prepares 8-bit colour images by a contrast stretch and a grey conversion. The stretch makes two
// passes: the first gathers a weighted histogram per channel over overlapping 2 x 2 blocks,
// clip_range reduces each to a low key and a range, and the second remaps the pixels in place.
// Keys are sums of four bytes, so a pixel is multiplied by 4 before it is compared with them. The
// grey conversion is independent of the stretch.
constexpr int keys = 1021;  // sums of four bytes: 0 .. 1020

// The low key and the range of one channel's histogram.
void clip_range(const int64_t* histogram, double black, double white, int& low, int& range)
{
    int64_t total = 0;
    for (int k = 0; k < keys; ++k)
        total += histogram[k];
    // The fractions become masses of the total weight: black = 0.02 of 10000 is 200, and low is
    // the first key whose running sum reaches it. With no weight at all the keys are 0 and 1020,
    // which maps each pixel to itself.
    const double low_mass = black * double(total);
    const double high_mass = white * double(total);
    low = keys - 1;
    int64_t sum = 0;
    for (int k = 0; k < keys; ++k) {
        sum += histogram[k];
        if (double(sum) >= low_mass) {
            low = k;
            break;
        }
    }
    int high = 0;
    sum = 0;
    for (int k = keys - 1; k >= 0; --k) {
        sum += histogram[k];
        if (double(sum) >= high_mass) {
            high = k;
            break;
        }
    }
    // Equal keys would give a zero divisor below. With both at 500, low becomes 499 and range 2,
    // so a pixel of 125 maps to 128.
    if (low == high) {
        low -= 1;
        range = 2;
    } else {
        range = high - low;
    }
}

}  // namespace

bool VTopoColourPrep::is_parallel_worth(int64_t pixels, int64_t threshold)
{
    return VParallelThreads(pixels, threshold + 1) > 1;
}

void VTopoColourPrep::stretch_channels(cv::Mat& colour, double black, double white)
{
    const int rows = colour.rows, cols = colour.cols;
    // Weights reach (1 + half the side) x 255 per block: 64-bit sums.
    std::vector<int64_t> histograms(3 * keys, 0);
    int64_t* h = histograms.data();
    const bool split_blocks = is_parallel_worth(int64_t(rows) * cols, parallel_histogram_pixels);
#pragma omp parallel for schedule(static) if (split_blocks) num_threads(inq_worker_count())
    for (int y = 0; y < rows - 1; ++y) {
        const uint8_t* top = colour.ptr<uint8_t>(y);
        const uint8_t* bottom = colour.ptr<uint8_t>(y + 1);
        // Blocks weigh more the further they lie from the border: in a 5 x 5 image the outer
        // blocks get side 1 and the four inner ones 2.
        const int dy = std::min(y, rows - 2 - y);
        for (int x = 0; x < cols - 1; ++x) {
            const int side = 1 + std::min(std::min(x, cols - 2 - x), dy);
            for (int k = 0; k < 3; ++k) {
                const int a = top[3 * x + k], b = top[3 * x + 3 + k];
                const int c = bottom[3 * x + k], d = bottom[3 * x + 3 + k];
                const int spread = std::max(std::max(a, b), std::max(c, d)) - std::min(std::min(a, b), std::min(c, d));
                if (spread == 0)
                    continue;
                const int64_t weight = int64_t(side) * spread;
                int64_t& bin = h[k * keys + a + b + c + d];
#pragma omp atomic
                // Rows on different threads share the bins. Integer sums do not depend on the
                // order of the additions.
                bin += weight;
            }
        }
    }
    int low[3], range[3];
    for (int k = 0; k < 3; ++k)
        clip_range(h + k * keys, black, white, low[k], range[k]);
    const bool split_rows = is_parallel_worth(int64_t(rows) * cols, parallel_map_pixels);
#pragma omp parallel for schedule(static) if (split_rows) num_threads(inq_worker_count())
    for (int y = 0; y < rows; ++y) {
        uint8_t* row = colour.ptr<uint8_t>(y);
        for (int x = 0; x < cols; ++x)
            for (int k = 0; k < 3; ++k) {
                // Half the range is added to round to nearest: with low 100 and range 800, a pixel
                // of 75 gives (255 x 200 + 400) / 800 = 64.
                const int v = (255 * (4 * row[3 * x + k] - low[k]) + range[k] / 2) / range[k];
                row[3 * x + k] = uint8_t(std::clamp(v, 0, 255));
            }
    }
}

void VTopoColourPrep::weighted_grey(const cv::Mat& colour, double w0, double w2, cv::Mat& grey)
{
    // The weights sum to 1, so equal channels keep their value. w0 + w2 above 1 makes w1 negative,
    // and the sum can then leave 0-255, hence the clamp.
    const double w1 = 1.0 - w0 - w2;
    const int rows = colour.rows, cols = colour.cols;
    const bool split_rows = is_parallel_worth(int64_t(rows) * cols, parallel_map_pixels);
#pragma omp parallel for schedule(static) if (split_rows) num_threads(inq_worker_count())
    for (int y = 0; y < rows; ++y) {
        const uint8_t* in = colour.ptr<uint8_t>(y);
        uint8_t* out = grey.ptr<uint8_t>(y);
        for (int x = 0; x < cols; ++x) {
            const double g = in[3 * x] * w0 + in[3 * x + 1] * w1 + in[3 * x + 2] * w2;
            out[x] = uint8_t(std::clamp(std::nearbyint(g), 0.0, 255.0));
        }
    }
}

}  // namespace TavikVisionLib
