// The SEEDS engine's set-up (colour bins, block grids, histograms) and its
// block stage; the pixel stage is in SeedsEnginePixels.cpp.
#include "vision/segmentation/superpixels/SeedsEngine.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

// The label at (x, y), or -1 outside the map: no label equals it.
inline int32_t label_at(const int32_t* map, int width, int height, int x, int y)
{
    return (x < 0 || y < 0 || x >= width || y >= height) ? -1 : map[size_t(y) * width + x];
}

}  // namespace

// Looks only at the cell behind, the two sides and the two corners behind; the cell itself is not
// read, so label must be the one it holds.
bool seeds_is_locked(const int32_t* map, int width, int height, int x, int y, int back_x, int back_y, int label)
{
    // The sides are at right angles to the direction behind.
    const int side_x = back_y, side_y = back_x;
    // With back at (-1, 0) the side offset is (0, -1), so side1 is the cell below and side2 the
    // one above.
    const bool behind = label_at(map, width, height, x + back_x, y + back_y) == label;
    const bool side1 = label_at(map, width, height, x - side_x, y - side_y) == label;
    const bool side2 = label_at(map, width, height, x + side_x, y + side_y) == label;
    if (!behind && side1 && side2)
        return true;
    // A corner that carries the label joins the side to the cell behind; without it, this cell may
    // be their only link.
    if (behind && side1 && label_at(map, width, height, x + back_x - side_x, y + back_y - side_y) != label)
        return true;
    return behind && side2 && label_at(map, width, height, x + back_x + side_x, y + back_y + side_y) != label;
}

SeedsEngine::SeedsEngine(int width_, int height_, int channels_, int bins_, int)
    : width(width_), height(height_), channels(channels_), bins(bins_), histogram_length(bins_ * bins_ * bins_)
{
    const size_t n = size_t(width) * size_t(height);
    pixel_bin.assign(n, 0);
    colour.assign(n * 3, 0.0f);
}

// Each divisor is its row's coefficient sum times 255, so white (255, 255, 255) gives x = y = z =
// 1 and hence, up to rounding, L 100, a 0, b 0. Black takes the linear branch, where f is 16/116
// for all three, and gives 0, 0, 0.
void SeedsEngine::lab_from_rgb(int r, int g, int b, float& l, float& a, float& bb)
{
    const float x = float((0.412453 * r + 0.35758 * g + 0.180423 * b) / 242.36628);
    const float y = float((0.212671 * r + 0.71516 * g + 0.072169 * b) / 255.0);
    const float z = float((0.019334 * r + 0.119193 * g + 0.950227 * b) / 277.63227);
    const auto f = [](float t) { return t > 0.008856f ? std::cbrt(double(t)) : 7.787 * t + 16.0 / 116.0; };
    const double fx = f(x), fy = f(y), fz = f(z);
    l = float(y > 0.008856f ? 116.0 * fy - 16.0 : 903.3 * y);
    a = float(500.0 * (fx - fy));
    bb = float(200.0 * (fy - fz));
}

// The order matters: the edges are taken from the L*a*b* colours, the bins from the edges, and the
// histograms need both the bins and the grids.
void SeedsEngine::setup(const uint32_t* packed, int seed_width_, int seed_height_, int levels_)
{
    seed_width = seed_width_;
    seed_height = seed_height_;
    levels = levels_;
    top = levels - 1;
    current = levels - 2;
    make_block_grids();
    // The colour of every pixel; neighbouring pixels often share a colour,
    // so a small table of recent conversions saves most cube roots.
    const size_t n = size_t(width) * size_t(height);
    struct Recent {
        uint32_t colour = 0xffffffffu;
        float lab[3];
    };
    std::vector<Recent> recent(size_t(1) << 16);
    for (size_t p = 0; p < n; ++p) {
        const uint32_t v = packed[p] & 0xffffffu;
        // The product wraps at 32 bits and its top 16 bits pick one of the 65536 slots; a
        // collision overwrites the slot. The initial 0xffffffff can't match a 24-bit colour, so an
        // unused slot is not taken for a hit.
        Recent& r = recent[(v * 2654435761u) >> 16];
        if (r.colour != v) {
            r.colour = v;
            lab_from_rgb(int(v >> 16), int((v >> 8) & 255u), int(v & 255u), r.lab[0], r.lab[1], r.lab[2]);
        }
        for (int c = 0; c < 3; ++c)
            colour[3 * p + c] = r.lab[c];
    }
    quantile_bin_edges();
    for (size_t p = 0; p < n; ++p) {
        int index[3];
        for (int c = 0; c < 3; ++c) {
            const float* e = edges[c].data();
            const float value = colour[3 * p + c];
            int i = 0;
            // A value equal to an edge stays in the lower bin: with edges 20, 40, 60, 80, 300 the
            // value 40 gets bin 1. The loop stops at bins - 1, so anything above 80 falls in the
            // last bin.
            while (i < bins - 1 && e[i] < value)
                ++i;
            index[c] = i;
        }
        // With 5 bins the indices (1, 2, 3) give 1 + 5 * (2 + 5 * 3) = 86, and the largest code is
        // 124.
        pixel_bin[p] = index[0] + bins * (index[1] + bins * index[2]);
        // Scaling waits until the pixel is binned, because the edges are in L*a*b* units.
        colour[3 * p + 0] = colour[3 * p + 0] / 100.0f;
        colour[3 * p + 1] = (colour[3 * p + 1] + 128.0f) / 255.0f;
        colour[3 * p + 2] = (colour[3 * p + 2] + 128.0f) / 255.0f;
    }
    fill_histograms();
}

void SeedsEngine::make_block_grids()
{
    grids.assign(size_t(levels), Level());
    for (int l = 0; l < levels; ++l) {
        Level& g = grids[size_t(l)];
        // Halving rounds down, and the clamp below gives the remainder to the last block. For
        // width 100 and seed width 15, three levels have 6, 3 and 1 columns; x = 95 falls in
        // column 5 at level 0 (95 / 15 = 6, clamped) and in column 2 at level 1.
        g.grid_width = l == 0 ? width / seed_width : grids[size_t(l) - 1].grid_width / 2;
        g.grid_height = l == 0 ? height / seed_height : grids[size_t(l) - 1].grid_height / 2;
        g.count = g.grid_width * g.grid_height;
        const int block_width = seed_width << l, block_height = seed_height << l;
        g.block_map.resize(size_t(width) * size_t(height));
        std::vector<int32_t> columns(static_cast<size_t>(width));
        for (int x = 0; x < width; ++x)
            columns[size_t(x)] = std::min(x / block_width, g.grid_width - 1);
        for (int y = 0; y < height; ++y) {
            const int row = std::min(y / block_height, g.grid_height - 1) * g.grid_width;
            int32_t* out = g.block_map.data() + size_t(y) * width;
            for (int x = 0; x < width; ++x)
                out[x] = columns[size_t(x)] + row;
        }
        g.parent.assign(size_t(g.count), -1);
        g.tally.assign(size_t(g.count), l == 0 ? 1u : 0u);
        if (l == 0)
            continue;
        // Every pixel of a lower block lies in one block here (remainders
        // included), so its first pixel names the parent.
        Level& below = grids[size_t(l) - 1];
        const int below_width = block_width / 2, below_height = block_height / 2;
        for (int j = 0; j < below.grid_height; ++j)
            for (int i = 0; i < below.grid_width; ++i)
                below.parent[size_t(i + below.grid_width * j)] =
                    g.block_map[size_t(j) * below_height * width + size_t(i) * below_width];
    }
}

void SeedsEngine::quantile_bin_edges()
{
    // Every fifth pixel in each direction; the colours are still L*a*b*.
    std::vector<float> samples[3];
    for (int y = 0; y < height; y += 5)
        for (int x = 0; x < width; x += 5)
            for (int c = 0; c < 3; ++c)
                samples[c].push_back(colour[3 * (size_t(y) * width + x) + c]);
    const int64_t n = int64_t(samples[0].size());
    for (int c = 0; c < 3; ++c) {
        edges[c].assign(size_t(bins), 300.0f);
        for (int i = 1; i < bins; ++i) {
            // With 100 samples and 5 bins the ranks are 20, 40, 60 and 80; i < bins keeps the rank
            // below n.
            const auto rank = samples[c].begin() + (int64_t(i) * n / bins);
            std::nth_element(samples[c].begin(), rank, samples[c].end());
            edges[c][size_t(i) - 1] = *rank;
        }
    }
}

void SeedsEngine::fill_histograms()
{
    if (!histograms_allocated) {
        for (Level& g : grids) {
            g.histogram.resize(size_t(g.count) * size_t(histogram_length));
            g.pixels.resize(size_t(g.count));
        }
        histograms_allocated = true;
    }
    for (Level& g : grids) {
        std::fill(g.histogram.begin(), g.histogram.end(), 0);
        std::fill(g.pixels.begin(), g.pixels.end(), 0);
    }
    Level& base = grids[0];
    const size_t n = size_t(width) * size_t(height);
    for (size_t p = 0; p < n; ++p) {
        const size_t block = size_t(base.block_map[p]);
        ++base.histogram[block * size_t(histogram_length) + size_t(pixel_bin[p])];
        ++base.pixels[block];
    }
    // Only level 0 is counted from pixels. Higher levels are sums of their children, so the loop
    // goes upwards and a block is complete before it is added to its parent.
    for (int l = 1; l <= top; ++l) {
        const Level& below = grids[size_t(l) - 1];
        for (int b = 0; b < below.count; ++b)
            attach_block(l, below.parent[size_t(b)], l - 1, b);
    }
    is_set_up = true;
}

void SeedsEngine::add_block(int label_level, int label, int level, int block, int sign)
{
    Level& owner = grids[size_t(label_level)];
    const Level& g = grids[size_t(level)];
    int32_t* __restrict to = owner.histogram.data() + size_t(label) * size_t(histogram_length);
    const int32_t* __restrict from = g.histogram.data() + size_t(block) * size_t(histogram_length);
    const int length = histogram_length;
    if (sign > 0)
        for (int i = 0; i < length; ++i)
            to[i] += from[i];
    else
        for (int i = 0; i < length; ++i)
            to[i] -= from[i];
    owner.pixels[size_t(label)] += sign * g.pixels[size_t(block)];
    // uint32_t(-1) is the largest value, and unsigned wrap-around makes adding it subtract one.
    owner.tally[size_t(label)] += uint32_t(sign);
}

void SeedsEngine::attach_block(int label_level, int label, int level, int block)
{
    add_block(label_level, label, level, block, 1);
    grids[size_t(level)].parent[size_t(block)] = label;
}

void SeedsEngine::detach_block(int label_level, int label, int level, int block)
{
    add_block(label_level, label, level, block, -1);
    grids[size_t(level)].parent[size_t(block)] = -1;
}

// Intersects the two histograms as shares of their pixel counts: 1 for equal shares, 0 for no
// common bin, whatever the sizes. A block with 3 and 1 of its 4 pixels in two bins, against a
// superpixel with 10 and 10 of 20, scores 0.5 + 0.25 = 0.75.
float SeedsEngine::block_similarity(int label_level, int label, int level, int block) const
{
    const Level& owner = grids[size_t(label_level)];
    const Level& g = grids[size_t(level)];
    const int32_t* s = owner.histogram.data() + size_t(label) * size_t(histogram_length);
    const int32_t* h = g.histogram.data() + size_t(block) * size_t(histogram_length);
    const float s_count = float(owner.pixels[size_t(label)]), h_count = float(g.pixels[size_t(block)]);
    float sum = 0.0f;
    for (int i = 0; i < histogram_length; ++i)
        sum += std::min(float(h[i]) / h_count, float(s[i]) / s_count);
    return sum;
}

bool SeedsEngine::try_block(int level, int i, int j, int from, int to, int back_x, int back_y, float margin)
{
    Level& g = grids[size_t(level)];
    const uint32_t tally = grids[size_t(top)].tally[size_t(from)];
    if (tally <= 1)
        return false;
    // With two blocks the other one is the whole rest: nothing to cut.
    if (tally > 2 && seeds_is_locked(g.parent.data(), g.grid_width, g.grid_height, i, j, back_x, back_y, from))
        return false;
    const int block = i + g.grid_width * j;
    // Taken out first, so that the block's own pixels don't raise the score of the superpixel it
    // is in.
    detach_block(top, from, level, block);
    const float s_from = block_similarity(top, from, level, block);
    const float s_to = block_similarity(top, to, level, block);
    // With margin 0.1, scores 0.50 and 0.55 leave the block where it is, 0.50 and 0.65 move it;
    // with margin 0 a strictly better score is enough.
    if (s_from < s_to && margin < std::fabs(s_from - s_to)) {
        attach_block(top, to, level, block);
        return true;
    }
    attach_block(top, from, level, block);
    return false;
}

void SeedsEngine::exchange_blocks(int level, float margin)
{
    const Level& g = grids[size_t(level)];
    const int gw = g.grid_width, gh = g.grid_height;
    for (int j = 0; j < gh; ++j)
        for (int i = 0; i + 1 < gw; ++i) {
            // Read anew for each pair, since an earlier move may have changed a parent. The
            // direction behind points away from the partner: -1 for the left block, 1 for the
            // right.
            const int e = g.parent[size_t(i + gw * j)], f = g.parent[size_t(i + 1 + gw * j)];
            if (e == f || try_block(level, i, j, e, f, -1, 0, margin))
                continue;
            // The right block, once moved, is not examined again as the left
            // one; after the left block moved the next pair is tried as usual.
            if (try_block(level, i + 1, j, f, e, 1, 0, margin))
                ++i;
        }
    // The sweeps read only the blocks' parents: the pixels take their labels
    // once both are done.
    for (int i = 0; i < gw; ++i)
        for (int j = 0; j + 1 < gh; ++j) {
            const int e = g.parent[size_t(i + gw * j)], f = g.parent[size_t(i + gw * (j + 1))];
            if (e == f || try_block(level, i, j, e, f, 0, -1, margin))
                continue;
            if (try_block(level, i, j + 1, f, e, 0, 1, margin))
                ++j;
        }
    relabel_pixels_from_blocks(level);
}

// From here on the top level's block_map holds superpixel labels instead of its rectangles. The
// level passed must lie below the top, and its parents must already be top-level labels.
void SeedsEngine::relabel_pixels_from_blocks(int level)
{
    const Level& g = grids[size_t(level)];
    int32_t* labels = grids[size_t(top)].block_map.data();
    const size_t n = size_t(width) * size_t(height);
    for (size_t p = 0; p < n; ++p)
        labels[p] = g.parent[size_t(g.block_map[p])];
}

int SeedsEngine::descend_level()
{
    const int l = current - 1;
    if (l < 0)
        return -1;
    Level& t = grids[size_t(top)];
    std::fill(t.tally.begin(), t.tally.end(), 0u);
    Level& g = grids[size_t(l)];
    const Level& up = grids[size_t(l) + 1];
    for (int b = 0; b < g.count; ++b) {
        // The parent still names a block one level up and is replaced by the superpixel that block
        // ended in: if block 7 has parent 3 and block 3 moved to superpixel 1, block 7 gets 1.
        // This may happen only once per level, after the level above was swept.
        const int32_t label = up.parent[size_t(g.parent[size_t(b)])];
        g.parent[size_t(b)] = label;
        t.tally[size_t(label)] += g.tally[size_t(b)];
    }
    current = l;
    return l;
}

// Needs setup first, which leaves current at levels - 2, so current and the loop's level go down
// together; the descent after level 0 changes nothing. The first sweep takes only clear
// improvements, the second smaller ones too. With one level the loop is skipped and the pixel
// passes start from the rectangles.
void SeedsEngine::run()
{
    for (int level = levels - 2; level >= 0; --level) {
        exchange_blocks(level, 0.1f);
        exchange_blocks(level, 0.0f);
        descend_level();
    }
    sum_label_colours();
    for (int pass = 0; pass < 4; ++pass)
        exchange_pixels();
}

}  // namespace TavikVisionLib
