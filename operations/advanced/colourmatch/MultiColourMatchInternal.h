// The pixel kernels of Multi Color Match, and the colour tables they work
// from.
//
// 512 colours are sampled from the picture (input 0) and paired with 512
// colours sampled from the source; every picture sample gets a colour
// shift towards its partner (smoothed by "Noise Reduction", scaled by
// "Opacity"). A pixel then moves by the mean of the shifts of its three
// nearest samples, weighted by 1024 / (d + 1) for the squared distance d
// (in 8-bit units; at 16 bits the squared distance is shifted right by 16).
// The nearest samples are looked up ring by ring through 32 brightness
// buckets, 32 entries a bucket. Under the "Copy colors to" mask a pixel is
// blended as (new m + old (M - m)) >> 8 (>> 16 at 16 bits), so even a full
// mask leaves 255 at 254. The fourth channel is the input's.
//
// The tables are filled on the evaluating thread (sample_source,
// prepare_match, update_mapping) before a run; the region jobs only read.
#pragma once

#include "operations/colour/ColourSetMatch.h"
#include "operations/core/kernels/PMOInternal.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class ZGeneralPixelMap;

class MultiColourMatchInternal : public PMOInternal {
public:
    static constexpr int sample_count = 512;
    static constexpr int n_buckets = 32;
    enum MatchState { unmatched = 0, stale = 1, matched = 2 };

    MultiColourMatchInternal();
    ~MultiColourMatchInternal() override;

    // Pairs samples of the picture (image of the kernel's depth, within
    // mask or everywhere) with source_samples; the state becomes matched.
    // A picture or mask that gives no sample leaves the kernel unmatched:
    // the output is then the input.
    virtual void prepare_match(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask,
                               const ColourSample* source_samples) = 0;
    // Samples the source (bgra8, bgrx8 or bgra16) within mask into
    // source_samples, brought to the kernel's depth. False, the samples
    // untouched, when the source gives no sample.
    virtual bool sample_source(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask,
                               ColourSample* source_samples) = 0;
    // Smooths the targets again when noise_reduction changed, and computes
    // the shifts when either value changed. Nothing while unmatched.
    virtual void update_mapping(const ColourSample* source_samples, float noise_reduction, float opacity) = 0;
    virtual bool is_16bit() const = 0;

    // shifts[i] = (targets[matches[i]] - samples[i]) x opacity, truncated.
    void compute_shifts(float opacity);
    // Copies the colours of the entries a search looks at (the first 32 of
    // each bucket) into rows of their own, which the searches read, and
    // makes the region jobs forget the nearest samples of the colours they
    // met: call after samples or buckets were written (prepare_match does).
    void index_buckets();
    // Makes the region jobs mix the shifts anew for every colour they meet
    // (its nearest samples kept): call after shifts were written
    // (compute_shifts and index_buckets do).
    void shifts_changed();

    // Whether the kernel may take its AVX2 row form where the processor
    // has one; false keeps the plain form (the same result; tests compare
    // them).
    bool use_wide_rows = true;

    int32_t match_state = unmatched;
    bool use_area_mask = false;
    int32_t buckets[n_buckets * 64];
    ColourSample samples[sample_count];
    ColourSample targets[sample_count];
    ColourSample shifts[sample_count];
    int32_t matches[sample_count];
    float last_noise_reduction = -1.0f;
    float last_opacity = -1.0f;
    int32_t n_samples = sample_count;

protected:
    // Per bucket: the searched entries' count, sample indexes and colours
    // (0 past the count).
    struct SearchRow {
        int32_t count = 0;
        int32_t index[32];
        alignas(32) int32_t blue[32];
        alignas(32) int32_t green[32];
        alignas(32) int32_t red[32];
    };
    SearchRow search_rows[n_buckets];

    // A colour met by a region job, its nearest samples and their weights
    // (none: index -1), valid while generation is the kernel's, and its
    // shift, valid while mix is the kernel's too.
    struct KnownColour {
        uint64_t colour = 0;
        uint32_t generation = 0;
        uint32_t mix = 0;
        int16_t index[3] = {-1, -1, -1};
        int16_t weight[3] = {0, 0, 0};
        int32_t delta[3] = {0, 0, 0};
    };
    static constexpr int known_colour_bits = 16;
    // One table per worker thread, made by that thread on its first run.
    std::vector<std::unique_ptr<KnownColour[]>> known_colours;
    uint32_t generation = 1;
    uint32_t mix = 1;
    // Every shift lies within -255 .. 255 (set by shifts_changed), and then
    // each sample's shifts raised by 256 in fields of 21 bits: blue, green,
    // red from bit 0.
    bool shifts_within_byte = true;
    uint64_t packed_shifts[sample_count];
    // The same for 16-bit colours: every shift lies within -65535 .. 65535,
    // and then each sample's shifts raised by 65536 in fields of 32 bits:
    // blue and green (from bit 32) in the first word, red in the second.
    bool shifts_within_word = true;
    uint64_t wide_packed_shifts[sample_count][2];

    // The nearest samples and weights of every colour any worker searched
    // since the buckets were last indexed, one word per colour (0: not
    // searched yet), so that a colour is searched once a run and not once
    // per worker and again each time it falls out of a worker's table: at 8
    // bits every colour, at 16 bits those whose channels are byte values
    // times 257 (the others stay in the workers' tables), each at the place
    // of its byte colour. Indexed by the colour in blocks of
    // 8 x 8 x 8, so that a page holds neighbouring colours; 2^24 words of
    // address space, committed page by page as colours are met. Made by the
    // first run that asks (null when that failed: the workers then search
    // on their own), dropped by index_buckets.
    uint64_t* inq_colour_table();
    static uint32_t colour_table_index(uint32_t blue, uint32_t green, uint32_t red)
    {
        return ((red >> 3) << 19) | ((green >> 3) << 14) | ((blue >> 3) << 9) | ((red & 7) << 6) |
               ((green & 7) << 3) | (blue & 7);
    }
    // A colour's word: per rank q, the sample index in bits 20 q .. 20 q + 8
    // and the weight (0-1024) in the next 11; bit 63 set.
    static uint64_t pack_nearest(const KnownColour& k);
    static void unpack_nearest(uint64_t word, KnownColour& k);

    // Beside the colour table, at the same places, the shift each of its
    // colours moves by, mixed from its nearest samples' shifts and clamped
    // to the channel's range (which leaves every result as it was): one
    // entry of entry_bytes per colour, 4 at 8 bits and 8 at 16, tagged with
    // shift_tag in its top 5 bits, so that an entry of other shifts is
    // mixed anew and a pixel whose entry holds the current shifts reads
    // nothing else. Made like the colour table by the first run that asks
    // (null when that failed: the workers then read the colour table
    // alone); dropped with it, and when the tags went round.
    void* inq_shift_table(size_t entry_bytes);
    static constexpr uint32_t last_shift_tag = 31;
    uint32_t shift_tag = 1;

private:
    // Empties the tables, when a count went round.
    void forget_known_colours();
    void drop_colour_table();
    void drop_shift_table();

    std::atomic<uint64_t*> colour_table{nullptr};
    std::atomic<void*> shift_table{nullptr};
};

// T: the channel type; D: the type of squared distances (int32_t at 8 bits,
// int64_t at 16 bits).
template <class T, class D>
class MultiColourMatchInternalTyped : public MultiColourMatchInternal {
public:
    MultiColourMatchInternalTyped() = default;

    void prepare_match(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask,
                       const ColourSample* source_samples) override;
    bool sample_source(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask,
                       ColourSample* source_samples) override;
    void update_mapping(const ColourSample* source_samples, float noise_reduction, float opacity) override;
    bool is_16bit() const override { return sizeof(T) == 2; }

    // The three nearest samples of a colour as the pixels find them, ring
    // by ring through the buckets: squared distances (at 16 bits shifted
    // right by 16), nearest first, and sample indexes (-1 for a rank that
    // holds none, at the start distance 32768 or 2^31).
    struct Nearest {
        D distance[3];
        int index[3];
    };
    Nearest find_nearest(int blue, int green, int red) const;
    // The bucket a colour's search starts in.
    static int home_bucket(int blue, int green, int red);

    // Pixel by pixel from tables built before the run: bands may be cut
    // anywhere.
    bool is_cut_independent() const override { return true; }
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;

private:
    // The search in one bucket, entry by entry in list order, and its form
    // for AVX2 rows that works out the bucket's distances at once and
    // passes over the entries no nearer than the third found.
    static void look_in(const SearchRow& row, int blue, int green, int red, Nearest& n);
    static void look_in_wide(const SearchRow& row, int blue, int green, int red, Nearest& n);
};

extern template class MultiColourMatchInternalTyped<uint8_t, int32_t>;
extern template class MultiColourMatchInternalTyped<uint16_t, int64_t>;
