// Colours sampled from a picture, and those colours filed by brightness.
//
// The colour matches and the selective tone edits work on a fixed number of
// colours drawn evenly over a picture (or over the selected part of it),
// not on every pixel. The sampler resamples the picture to about n pixels
// (about 8 % more selected ones with a mask) and takes their blue, green
// and red in storage order. With a mask, selected pixels (above half
// scale) come first, then pixels of falling mask value band by band, and a
// sample set still short repeats its first colour. The bucket table files
// the samples by blue + green + red so that the colours near a given one
// are found in a few buckets.
#pragma once

#include "operations/colour/ColourSetMatch.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class ZGeneralPixelMap;

// The table of colours a worker met (2^bits entries), kept per worker
// thread and made by that thread on its first run; a job outside the
// workers gets one of its own in own, for its run only.
template <typename Entry>
Entry* worker_table(std::vector<std::unique_ptr<Entry[]>>& tables, int thread_index, int bits,
                    std::unique_ptr<Entry[]>& own)
{
    if (thread_index >= 0 && thread_index < static_cast<int>(tables.size())) {
        std::unique_ptr<Entry[]>& table = tables[static_cast<size_t>(thread_index)];
        if (!table)
            table = std::make_unique<Entry[]>(size_t(1) << bits);
        return table.get();
    }
    own = std::make_unique<Entry[]>(size_t(1) << bits);
    return own.get();
}

// Samples n colours of image (bgra8 or bgrx8; bgra16 for the 16-bit form),
// within mask (one channel, the image's size, or null for the whole image)
// into samples (0-255 or 0-65535). Returns the number of samples taken
// from pixels (n, or fewer with a mask when the tail repeats the first
// colour); 0 when the image has no pixels or the mask selects nothing on
// its counting grid, and then the samples stay as they were.
int sample_image_colours8(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask, ColourSample* samples, int n);
int sample_image_colours16(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask, ColourSample* samples,
                           int n);

// Entries per bucket in a bucket table.
constexpr int colour_bucket_entries = 64;

// The width of one bucket of blue + green + red: 768 / n_buckets (8 bits)
// or 196608 / n_buckets (16 bits).
inline int colour_bucket_width8(int n_buckets)
{
    return 768 / n_buckets;
}
inline int colour_bucket_width16(int n_buckets)
{
    return 196608 / n_buckets;
}

// Files samples 0 to n_samples - 1 into table (n_buckets x 64 entries):
// bucket b lists, in order, the samples whose brightness divided by the
// bucket width is b, and ends with -1 unless full. A bucket keeps its first
// 63 samples; entry 63 holds the last of any further ones.
void build_brightness_buckets8(int32_t* table, const ColourSample* samples, int n_buckets, int n_samples);
void build_brightness_buckets16(int32_t* table, const ColourSample* samples, int n_buckets, int n_samples);
