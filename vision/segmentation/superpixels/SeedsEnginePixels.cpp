// The SEEDS engine's pixel stage: single boundary pixels move to the
// neighbouring superpixel whose mean colour, weighed by how much of the
// pair's surrounding ring it holds, fits them better, unless the move could
// split their superpixel.
#include "vision/segmentation/superpixels/SeedsEngine.h"

#include <algorithm>

namespace TavikVisionLib {

void SeedsEngine::sum_label_colours()
{
    const Level& t = grids[size_t(top)];
    for (auto& s : sums)
        s.assign(size_t(t.count), 0.0f);
    const size_t n = size_t(width) * size_t(height);
    for (size_t p = 0; p < n; ++p) {
        const size_t label = size_t(t.block_map[p]);
        for (int c = 0; c < 3; ++c)
            sums[c][label] += colour[3 * p + c];
    }
}

void SeedsEngine::attach_pixel(int label, int x, int y)
{
    Level& t = grids[size_t(top)];
    const size_t p = size_t(y) * width + x;
    ++t.histogram[size_t(label) * size_t(histogram_length) + size_t(pixel_bin[p])];
    ++t.pixels[size_t(label)];
    for (int c = 0; c < 3; ++c)
        sums[c][size_t(label)] += colour[3 * p + c];
}

void SeedsEngine::detach_pixel(int label, int x, int y)
{
    Level& t = grids[size_t(top)];
    const size_t p = size_t(y) * width + x;
    --t.histogram[size_t(label) * size_t(histogram_length) + size_t(pixel_bin[p])];
    --t.pixels[size_t(label)];
    for (int c = 0; c < 3; ++c)
        sums[c][size_t(label)] -= colour[3 * p + c];
}

void SeedsEngine::move_pixel(int x, int y, int from, int to)
{
    detach_pixel(from, x, y);
    attach_pixel(to, x, y);
    grids[size_t(top)].block_map[size_t(y) * width + x] = to;
}

void SeedsEngine::colour_mean(int label, float mean[3]) const
{
    const float count = float(grids[size_t(top)].pixels[size_t(label)]);
    for (int c = 0; c < 3; ++c)
        mean[c] = sums[c][size_t(label)] / count;
}

void SeedsEngine::colour_costs(int x, int y, const float mean_a[3], const float mean_b[3], float& cost_a,
                               float& cost_b) const
{
    const size_t p = size_t(y) * width + x;
    float sum_a = 0.0f, sum_b = 0.0f;
    for (int c = 0; c < 3; ++c) {
        const float v = colour[3 * p + c];
        const float da = v - mean_a[c], db = v - mean_b[c];
        sum_a += da * da;
        sum_b += db * db;
    }
    cost_a = sum_a;
    cost_b = sum_b;
}

void SeedsEngine::ring_counts(int x, int y, int dx, int dy, int a, int b, int& count_a, int& count_b) const
{
    // The ring is the rectangle one pixel around the pair, without the pair
    // (which carries a at P and b at Q).
    const int32_t* labels = grids[size_t(top)].block_map.data();
    const int x0 = std::max(x - 1, 0), x1 = std::min(x + 1 + dx, width - 1);
    const int y0 = std::max(y - 1, 0), y1 = std::min(y + 1 + dy, height - 1);
    int na = 0, nb = 0;
    for (int v = y0; v <= y1; ++v) {
        const int32_t* row = labels + size_t(v) * width;
        for (int u = x0; u <= x1; ++u) {
            na += row[u] == a;
            nb += row[u] == b;
        }
    }
    const int32_t at_p = labels[size_t(y) * width + x], at_q = labels[size_t(y + dy) * width + x + dx];
    count_a = na - (at_p == a) - (at_q == a);
    count_b = nb - (at_p == b) - (at_q == b);
}

int SeedsEngine::ring_count(int x, int y, int dx, int dy, int label) const
{
    int count = 0, unused = 0;
    ring_counts(x, y, dx, dy, label, -1, count, unused);
    return count;
}

int SeedsEngine::pair_ring_count_h(int x, int y, int label) const { return ring_count(x, y, 1, 0, label); }

int SeedsEngine::pair_ring_count_v(int x, int y, int label) const { return ring_count(x, y, 0, 1, label); }

bool SeedsEngine::exchange_pixel_pair(bool pass_a, int x, int y, int dx, int dy)
{
    const int32_t* labels = grids[size_t(top)].block_map.data();
    const int qx = x + dx, qy = y + dy;
    const int a = labels[size_t(y) * width + x], b = labels[size_t(qy) * width + qx];
    if (a == b)
        return false;
    // A count of 0 makes the quotient infinite, or undefined with a cost of
    // 0, and an undefined quotient fails every comparison.
    float mean_a[3], mean_b[3];
    const auto p_leaves = [&](float na, float nb) {
        float cost_a, cost_b;
        colour_costs(x, y, mean_a, mean_b, cost_a, cost_b);
        return cost_a / na > cost_b / nb;
    };
    const auto q_leaves = [&](float na, float nb) {
        float cost_a, cost_b;
        colour_costs(qx, qy, mean_a, mean_b, cost_a, cost_b);
        return cost_b / nb > cost_a / na;
    };
    const auto p_locked = [&] { return seeds_is_locked(labels, width, height, x, y, -dx, -dy, a); };
    const auto q_locked = [&] { return seeds_is_locked(labels, width, height, qx, qy, dx, dy, b); };
    if (pass_a ? p_locked() : q_locked())
        return false;
    colour_mean(a, mean_a);
    colour_mean(b, mean_b);
    int count_a = 0, count_b = 0;
    ring_counts(x, y, dx, dy, a, b, count_a, count_b);
    const float na = float(count_a), nb = float(count_b);
    if (pass_a) {
        if (p_leaves(na, nb)) {
            move_pixel(x, y, a, b);
            return false;
        }
        if (!q_locked() && q_leaves(na, nb)) {
            move_pixel(qx, qy, b, a);
            return true;
        }
        return false;
    }
    if (q_leaves(na, nb)) {
        move_pixel(qx, qy, b, a);
        return true;
    }
    if (!p_locked() && p_leaves(na, nb))
        move_pixel(x, y, a, b);
    return false;
}

void SeedsEngine::exchange_pixels()
{
    const bool pass_a = direction == 1;
    direction = pass_a ? 0 : 1;
    // A moved second pixel is the next pair's first: that pair is skipped.
    // Most pairs lie inside one superpixel and are passed over here.
    const int32_t* labels = grids[size_t(top)].block_map.data();
    if (height >= 3)
        for (int y = 1; y <= height - 2; ++y) {
            const int32_t* row = labels + size_t(y) * width;
            for (int x = 1; x <= width - 2; ++x)
                if (row[x] != row[x + 1] && exchange_pixel_pair(pass_a, x, y, 1, 0))
                    ++x;
        }
    for (int x = 1; x <= width - 2; ++x)
        for (int y = 1; y <= height - 2; ++y)
            if (labels[size_t(y) * width + x] != labels[size_t(y + 1) * width + x] &&
                exchange_pixel_pair(pass_a, x, y, 0, 1))
                ++y;
    // The outermost rows and columns take their inner neighbour's label
    // (an image one pixel high or wide has no inner neighbour there).
    const auto copy_inner = [&](int x, int y, int ix, int iy) {
        const int inner = labels[size_t(iy) * width + ix], own = labels[size_t(y) * width + x];
        if (inner != own)
            move_pixel(x, y, own, inner);
    };
    if (height >= 2)
        for (int x = 0; x < width; ++x) {
            copy_inner(x, 0, x, 1);
            copy_inner(x, height - 1, x, height - 2);
        }
    if (width >= 2)
        for (int y = 0; y < height; ++y) {
            copy_inner(0, y, 1, y);
            copy_inner(width - 1, y, width - 2, y);
        }
}

}  // namespace TavikVisionLib
