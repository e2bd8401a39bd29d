// The pixel kernels of Selective Tone: the palette, the recolouring and the
// brush.
//
// The operation holds three tables that the kernels share by pointer: the
// bucket table (128 brightness rows of up to 64 cluster ids, -1 ending a
// shorter row; a colour's row is its channel sum over 6, or over 1536 at 16
// bits), the source palette (512 clusters sampled from the picture) and the
// output palette (the clusters after the tone edits).
//
// A pixel is recoloured from its three nearest clusters in the source
// palette, found ring by ring through the brightness rows: with squared
// distances D1 <= D2 <= D3 and d = floor(sqrt(D)), the weights are d3,
// d1 + d3 - d2 and d1, and the pixel is their mix of the clusters' output
// colours (the first cluster's colour when all three distances are 0). The
// search stops before ring k once D3 <= ((k - 1) x row width)^2, which may
// miss a slightly closer cluster in a farther row: that is part of the
// result.
//
// Each worker keeps, per cache level (the computed level, 7 and coarser
// sharing one), the clusters and weights of the last region it computed,
// so that a re-render after an edit, which changes only the output
// palette, is a weighted sum per pixel. A record holds for its position,
// size and the input's generation: drop_caches, called whenever the input
// changes, makes every record stale.
//
// Threads: build_palette, brush_clusters, set_cache_level and drop_caches
// on the operation's (editor) thread outside runs; apply_to_region on the
// workers, each touching only its own records.
#pragma once

#include "operations/colour/ColourSetMatch.h"
#include "operations/core/kernels/PMOInternal.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class BaseToneEdit;
class ZGeneralPixelMap;

class SelectiveToneInternal : public PMOInternal {
public:
    static constexpr int n_clusters = 512;
    static constexpr int n_rows = 128;
    static constexpr int row_entries = 64;
    static constexpr int n_cache_levels = 8;

    // The tables belong to the operation and outlive the kernel.
    SelectiveToneInternal(int32_t* bucket_table, ColourSample* source_palette, const ColourSample* output_palette);
    ~SelectiveToneInternal() override;

    // Samples the 512 clusters from picture (the input at the palette
    // level, of the kernel's depth) and files them into the rows.
    virtual void build_palette(const ZGeneralPixelMap& picture) = 0;
    // One brush step on the level-0 picture: every cluster nearest to a
    // sample of the disc (within the brush distance limit) is marked in
    // edit (unmarked with add false). True when a mark was accepted.
    virtual bool brush_clusters(const ZGeneralPixelMap& picture, float x, float y, float radius, bool add,
                                BaseToneEdit* edit) = 0;
    // 255 or 65535.
    virtual int inq_max_value() const = 0;

    // The cache set of the next runs: min(level, 7).
    void set_cache_level(int level);
    int inq_cache_level() const { return cache_level; }
    // The input changed: no cached record is used again.
    void drop_caches();
    // The tables changed (a new palette): colours met before are looked up
    // again, and no cached record is used again.
    void palette_changed();

    // Pixels whose clusters were searched (not taken from a cache record)
    // since the kernel was made.
    long long inq_searched_pixels() const { return searched_pixels.load(); }
    // Records per cache level: one per worker of the pool.
    int inq_n_cache_workers() const { return n_workers; }

protected:
    // One worker's record at one cache level: the region it describes and,
    // per pixel, three cluster ids and their weights packed into one word
    // (two at 16 bits).
    struct NearestCache {
        int x = 0;
        int y = 0;
        int width = -1;
        int height = -1;
        uint64_t generation = 0;
        std::vector<uint64_t> words;
    };
    NearestCache* inq_cache(int worker);

    int32_t* bucket_table;
    ColourSample* source_palette;
    const ColourSample* output_palette;
    int cache_level = 0;
    int n_workers;
    std::vector<NearestCache> caches;
    uint64_t generation = 1;
    std::atomic<long long> searched_pixels{0};
};

// The three nearest clusters of a colour and their weights.
struct ToneNeighbours {
    int id[3];
    int64_t distance[3];
    int64_t weight[3];
};

// T: the channel type; D: squared distances and weighted sums (int32_t at
// 8 bits, int64_t at 16 bits).
template <class T, class D>
class SelectiveToneInternalTyped : public SelectiveToneInternal {
public:
    SelectiveToneInternalTyped(int32_t* bucket_table, ColourSample* source_palette,
                               const ColourSample* output_palette);
    ~SelectiveToneInternalTyped() override;

    void build_palette(const ZGeneralPixelMap& picture) override;
    bool brush_clusters(const ZGeneralPixelMap& picture, float x, float y, float radius, bool add,
                        BaseToneEdit* edit) override;
    int inq_max_value() const override;

    // The search of one colour, as the slow path runs it.
    ToneNeighbours find_neighbours(int c0, int c1, int c2) const;

    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;

private:
    // Colours met by one worker and their neighbours, valid while their
    // generation is the kernel's.
    struct KnownColour {
        uint64_t colour = ~uint64_t(0);
        uint64_t generation = 0;
        uint32_t clusters = 0;
        uint64_t weights = 0;
    };
    static constexpr int known_colour_bits = 15;
    std::vector<std::unique_ptr<KnownColour[]>> known_colours;
};

extern template class SelectiveToneInternalTyped<uint8_t, int32_t>;
extern template class SelectiveToneInternalTyped<uint16_t, int64_t>;

// The nearest cluster of a colour within limit (8 at 8 bits, 2184 at 16),
// searched ring by ring from the colour's row; -1 when none is that near.
// n_colours is not used: the rows hold the ids.
int find_nearest_cluster8(int c0, int c1, int c2, const int32_t* bucket_table, const ColourSample* source_palette,
                          int n_rows, int n_colours, int limit);
int find_nearest_cluster16(int c0, int c1, int c2, const int32_t* bucket_table, const ColourSample* source_palette,
                           int n_rows, int n_colours, int limit);
