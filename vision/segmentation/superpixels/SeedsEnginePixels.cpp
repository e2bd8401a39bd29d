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
            sums[c][label] += channel[c][p];
    }
}

void SeedsEngine::attach_pixel(int label, int x, int y)
{
    Level& t = grids[size_t(top)];
    const size_t p = size_t(y) * width + x;
    ++t.histogram[size_t(label) * size_t(histogram_length) + size_t(pixel_bin[p])];
    ++t.pixels[size_t(label)];
    for (int c = 0; c < 3; ++c)
        sums[c][size_t(label)] += channel[c][p];
}

void SeedsEngine::detach_pixel(int label, int x, int y)
{
    Level& t = grids[size_t(top)];
    const size_t p = size_t(y) * width + x;
    --t.histogram[size_t(label) * size_t(histogram_length) + size_t(pixel_bin[p])];
    --t.pixels[size_t(label)];
    for (int c = 0; c < 3; ++c)
        sums[c][size_t(label)] -= channel[c][p];
}

void SeedsEngine::move_pixel(int x, int y, int from, int to)
{
    detach_pixel(from, x, y);
    attach_pixel(to, x, y);
    grids[size_t(top)].block_map[size_t(y) * width + x] = to;
}

float SeedsEngine::colour_cost(int x, int y, int label) const
{
    const size_t p = size_t(y) * width + x;
    const float count = float(grids[size_t(top)].pixels[size_t(label)]);
    float sum = 0.0f;
    for (int c = 0; c < 3; ++c) {
        const float d = channel[c][p] - sums[c][size_t(label)] / count;
        sum += d * d;
    }
    return sum;
}

int SeedsEngine::ring_count(int x, int y, int dx, int dy, int label) const
{
    // The ring is the rectangle one pixel around the pair, without the pair.
    const int32_t* labels = grids[size_t(top)].block_map.data();
    const int x0 = std::max(x - 1, 0), x1 = std::min(x + 1 + dx, width - 1);
    const int y0 = std::max(y - 1, 0), y1 = std::min(y + 1 + dy, height - 1);
    int count = 0;
    for (int v = y0; v <= y1; ++v) {
        const int32_t* row = labels + size_t(v) * width;
        for (int u = x0; u <= x1; ++u)
            count += row[u] == label;
    }
    // The pair itself: P carries the label only when it is a, Q when b.
    count -= labels[size_t(y) * width + x] == label;
    count -= labels[size_t(y + dy) * width + x + dx] == label;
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
    const auto p_leaves = [&](float na, float nb) { return colour_cost(x, y, a) / na > colour_cost(x, y, b) / nb; };
    const auto q_leaves = [&](float na, float nb) { return colour_cost(qx, qy, b) / nb > colour_cost(qx, qy, a) / na; };
    const auto p_locked = [&] { return seeds_is_locked(labels, width, height, x, y, -dx, -dy, a); };
    const auto q_locked = [&] { return seeds_is_locked(labels, width, height, qx, qy, dx, dy, b); };
    if (pass_a ? p_locked() : q_locked())
        return false;
    const float na = float(ring_count(x, y, dx, dy, a)), nb = float(ring_count(x, y, dx, dy, b));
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
    if (height >= 3)
        for (int y = 1; y <= height - 2; ++y)
            for (int x = 1; x <= width - 2; ++x)
                if (exchange_pixel_pair(pass_a, x, y, 1, 0))
                    ++x;
    for (int x = 1; x <= width - 2; ++x)
        for (int y = 1; y <= height - 2; ++y)
            if (exchange_pixel_pair(pass_a, x, y, 0, 1))
                ++y;
    // The outermost rows and columns take their inner neighbour's label
    // (an image one pixel high or wide has no inner neighbour there).
    const int32_t* labels = grids[size_t(top)].block_map.data();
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
