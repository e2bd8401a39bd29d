#pragma once
// SeedsEngine: SEEDS superpixels by hill-climbing on colour histograms,
// coarse to fine. The image is cut into a hierarchy of rectangular blocks
// (each level's blocks twice as wide and high as the one below); every
// top-level block starts as one superpixel. Blocks of ever smaller levels
// move to a neighbouring superpixel whose histogram they fit better, then
// single boundary pixels move by colour distance while superpixels stay
// locally connected.
//
// One engine per segmentation, owning every buffer. The engine checks
// nothing: the caller ensures width >= seed width x 2^(levels - 1), height
// >= seed height x 2^(levels - 1), and bins, seed sizes and levels >= 1.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace TavikVisionLib {

class SeedsEngine {
public:
    // The fifth argument is ignored; channels is always 3 and only stored.
    SeedsEngine(int width, int height, int channels, int bins, int unused);
    SeedsEngine(const SeedsEngine&) = delete;
    SeedsEngine& operator=(const SeedsEngine&) = delete;

    // packed: one value per pixel, row-major, red in bits 16-23, green in
    // 8-15, blue in 0-7. Builds the colour bins, the block grids and their
    // histograms.
    void setup(const uint32_t* packed, int seed_width, int seed_height, int levels);
    // The block stage level by level, then four pixel passes (A, B, A, B).
    void run();

    // Block stage.
    void exchange_blocks(int level, float margin);
    // Makes the next lower level current; -1 (and no change) below level 0.
    int descend_level();
    // label is a block of label_level (the top level from the block stage on).
    void attach_block(int label_level, int label, int level, int block);
    void detach_block(int label_level, int label, int level, int block);
    float block_similarity(int label_level, int label, int level, int block) const;

    // Pixel stage.
    void sum_label_colours();
    void exchange_pixels();
    void attach_pixel(int label, int x, int y);
    void detach_pixel(int label, int x, int y);
    // How often label occurs in the ten pixels around the pair (x, y)-(x + 1, y)
    // or (x, y)-(x, y + 1).
    int pair_ring_count_h(int x, int y, int label) const;
    int pair_ring_count_v(int x, int y, int label) const;

    // The superpixel label of every pixel (the top-level block map).
    const int32_t* inq_labels() const { return grids[size_t(top)].block_map.data(); }

    // The CIE L*a*b* colour (D65 white) of 8-bit values taken as linear.
    static void lab_from_rgb(int r, int g, int b, float& l, float& a, float& bb);

    struct Level {
        int grid_width = 0, grid_height = 0, count = 0;
        std::vector<int32_t> block_map;  // block of every pixel
        std::vector<int32_t> parent;     // level + 1 block, later the superpixel; -1 detached
        std::vector<uint32_t> tally;
        std::vector<int32_t> histogram;  // count x bins^3
        std::vector<int32_t> pixels;
    };

    int width, height, channels, bins, histogram_length;
    int seed_width = 0, seed_height = 0, levels = 0, top = 0, current = 0;
    std::vector<int32_t> pixel_bin;
    std::vector<float> colour;  // three per pixel: L/100, (a + 128)/255, (b + 128)/255
    std::vector<float> edges[3];    // bins ascending per channel, the last 300
    std::vector<Level> grids;
    std::vector<float> sums[3];  // per superpixel, pixel stage
    uint8_t direction = 1;       // 1: the next pass is A
    bool is_set_up = false;
    bool histograms_allocated = false;

private:
    void make_block_grids();
    void quantile_bin_edges();
    void fill_histograms();
    // Adds (sign 1) or subtracts (-1) a block's histogram, pixels and one tally.
    void add_block(int label_level, int label, int level, int block, int sign);
    void relabel_pixels_from_blocks(int level);
    bool try_block(int level, int i, int j, int from, int to, int back_x, int back_y, float margin);
    bool exchange_pixel_pair(bool pass_a, int x, int y, int dx, int dy);
    int ring_count(int x, int y, int dx, int dy, int label) const;
    void ring_counts(int x, int y, int dx, int dy, int a, int b, int& count_a, int& count_b) const;
    void move_pixel(int x, int y, int from, int to);
    void colour_mean(int label, float mean[3]) const;
    // The squared colour distances of pixel (x, y) to two superpixel means.
    void colour_costs(int x, int y, const float mean_a[3], const float mean_b[3], float& cost_a, float& cost_b) const;
};

// Whether the cell (x, y) of a width x height map of labels holds its label
// together, so that giving it to the neighbour in front of it could split
// the label: (x + back_x, y + back_y) is the cell behind it, away from that
// neighbour. Locked when the cell behind differs while both sides carry the
// label, or a corner behind differs while its side and the cell behind carry
// it. Cells outside the map carry no label.
bool seeds_is_locked(const int32_t* map, int width, int height, int x, int y, int back_x, int back_y, int label);

}  // namespace TavikVisionLib
