// VArrayInt as a label map or an index table: connected components,
// extremes and their positions, sums, histograms, index conversions,
// absolute values and clipping.
#include "vision/core/array/VArrayInt.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/geometry/point/VPoint2D.h"

#include "foundation/errors/ZException.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace TavikVisionLib {

namespace {

// Index of the first extreme; better is strict, so the first of a tie wins.
template <typename Better>
int64_t extreme_index(const int* x, int n, Better better)
{
    int64_t best = 0;
    for (int i = 1; i < n; ++i)
        if (better(x[i], x[best]))
            best = i;
    return best;
}

template <typename F>
void map_in_place(int* x, int n, F f)
{
    for (int i = 0; i < n; ++i)
        x[i] = f(x[i]);
}

// Labels the foreground of a rows x cols map by flood fill from each
// unlabelled foreground pixel in raster order, with an explicit stack (deep
// components must not exhaust the call stack). The foreground is copied into
// a byte mask with a background border, so neighbours need no bounds test;
// a pixel leaves the mask when it is pushed, so it is pushed once, and the
// stack holds pairs of mask and label positions. On noisy maps whether a
// neighbour is foreground cannot be predicted, so every neighbour is written
// above the top of the stack and the top moves by its mask byte, without a
// branch. Returns the last label.
int flood_label(std::vector<uint8_t>& mask, int* labels, int rows, int cols, bool eight)
{
    const int64_t w = int64_t(cols) + 2;
    // The neighbours in the mask and in the label map, the same order. The
    // right-hand neighbour is pushed last and so taken next: the fill runs
    // along rows, which keeps it in cache on large components. The order
    // does not change the labels, which follow the raster order of seeds.
    int64_t mask_step[8], label_step[8];
    const int n_steps = eight ? 8 : 4;
    const int dr4[] = {-1, 1, 0, 0}, dc4[] = {0, 0, -1, 1};
    const int dr8[] = {-1, -1, -1, 1, 1, 1, 0, 0}, dc8[] = {-1, 0, 1, -1, 0, 1, -1, 1};
    for (int k = 0; k < n_steps; ++k) {
        const int dr = eight ? dr8[k] : dr4[k];
        const int dc = eight ? dc8[k] : dc4[k];
        mask_step[k] = dr * w + dc;
        label_step[k] = int64_t(dr) * cols + dc;
    }
    struct Pending {
        int64_t m, l;
    };
    // Room for the neighbours of one pixel above the top is kept at all times.
    std::vector<Pending> stack(1024);
    size_t top = 0;
    uint8_t* m0 = mask.data();
    int label = 0;
    for (int r = 0; r < rows; ++r) {
        uint8_t* mrow = m0 + (r + 1) * w + 1;
        for (int c = 0; c < cols; ++c) {
            if (!mrow[c])
                continue;
            ++label;
            mrow[c] = 0;
            stack[top++] = {(r + 1) * w + 1 + c, int64_t(r) * cols + c};
            while (top > 0) {
                const Pending p = stack[--top];
                labels[p.l] = label;
                if (top + 8 > stack.size())
                    stack.resize(stack.size() * 2);
                Pending* s = stack.data();
                for (int k = 0; k < n_steps; ++k) {
                    const int64_t q = p.m + mask_step[k];
                    const uint8_t on = m0[q];
                    s[top] = {q, p.l + label_step[k]};
                    top += on;
                    m0[q] = 0;
                }
            }
        }
    }
    return label;
}

// The foreground (elements above 0) of a rows x cols map as a byte mask with
// a background border of one pixel, the map's extremes, and the labels
// cleared, in one pass over the map.
std::vector<uint8_t> foreground_mask(const int* in, int* labels, int rows, int cols, int& lo, int& hi)
{
    const int64_t w = int64_t(cols) + 2;
    std::vector<uint8_t> mask(size_t(w * (int64_t(rows) + 2)), 0);
    int a = in[0], b = in[0];
    for (int r = 0; r < rows; ++r) {
        const int* src = in + int64_t(r) * cols;
        int* out = labels + int64_t(r) * cols;
        uint8_t* m = mask.data() + (r + 1) * w + 1;
        for (int c = 0; c < cols; ++c) {
            const int v = src[c];
            m[c] = v > 0;
            out[c] = 0;
            a = v < a ? v : a;
            b = v > b ? v : b;
        }
    }
    lo = a;
    hi = b;
    return mask;
}

}  // namespace

VArrayInt VArrayInt::inq_connected_components(int neighbourhood, int* n_components) const
{
    if (layers > 1) {
        VError("VArrayInt::inq_connected_components -- the array should have no more than one layer.\n");
        return VArrayInt();
    }
    // The largest element is not 1 and the smallest not 0: not a binary map.
    // An empty array has no extremes; asking for them reports that.
    int hi = 0, lo = 0;
    VArrayInt labels;
    std::vector<uint8_t> mask;
    if (count == 0) {
        hi = inq_max_val();
        lo = inq_min_val();
        labels = zeros_array(rows, cols, 1);
    } else {
        labels.allocate(rows, cols, 1);
        mask = foreground_mask(data, labels.data, rows, cols, lo, hi);
    }
    if (hi != 1 && lo != 0)
        VError("VArrayInt::inq_connected_components -- array should be binary. Thresholding at 0.\n");
    if (neighbourhood != 4 && neighbourhood != 8) {
        VError("VArrayInt::inq_connected_components -- neigh_system should be 4 or 8. Setting it to 4.\n");
        neighbourhood = 4;
    }
    const int n = count == 0 ? 0 : flood_label(mask, labels.data, rows, cols, neighbourhood == 8);
    if (n_components != nullptr)
        *n_components = n;
    return labels;
}

int VArrayInt::inq_max_val() const
{
    if (count == 0) {
        VError("VArrayInt::inq_max_val -- array is empty\n");
        return 0;
    }
    return data[extreme_index(data, count, [](int a, int b) { return a > b; })];
}

int VArrayInt::inq_min_val() const
{
    if (count == 0) {
        VError("VArrayInt::inq_min_val -- array is empty\n");
        return 0;
    }
    return data[extreme_index(data, count, [](int a, int b) { return a < b; })];
}

VPoint2D VArrayInt::inq_max_position() const
{
    if (count == 0 || cols == 0) {
        VError("VArrayInt::inq_max_position -- no data to take max of\n");
        return VPoint2D();
    }
    const int64_t i = extreme_index(data, count, [](int a, int b) { return a > b; });
    return VPoint2D(i % cols, i / cols);
}

VPoint2D VArrayInt::inq_min_position() const
{
    if (count == 0 || cols == 0) {
        VError("VArrayInt::inq_min_position -- no data to take min of\n");
        return VPoint2D();
    }
    const int64_t i = extreme_index(data, count, [](int a, int b) { return a < b; });
    return VPoint2D(i % cols, i / cols);
}

int VArrayInt::inq_sum() const
{
    uint32_t s = 0;
    for (int i = 0; i < count; ++i)
        s += uint32_t(data[i]);
    return int(s);
}

VArrayInt VArrayInt::inq_histogram(int lo, int hi) const
{
    if (hi < lo)
        std::swap(lo, hi);
    // A range of 2^30 bins or more cannot be held: refused as the allocator
    // refuses any other impossible size.
    const int64_t bins = int64_t(hi) - lo + 1;
    if (bins >= (int64_t(1) << 30))
        throw ZException(z_out_of_memory_text, 0);
    VArrayInt h = zeros_array(int(bins), 1, 1);
    const int last = int(bins - 1);
    for (int i = 0; i < count; ++i) {
        const int e = data[i];
        const int k = e <= lo ? 0 : (e >= hi ? last : int(int64_t(e) - lo));
        ++h.data[k];
    }
    return h;
}

VArrayInt VArrayInt::inq_histogram() const
{
    const int lo = inq_min_val();
    const int hi = inq_max_val();
    return inq_histogram(lo, hi);
}

VPoint2D VArrayInt::inq_index_to_point(int i) const
{
    // No column to count in: the missing point rather than a division by 0.
    if (cols == 0)
        return VPoint2D();
    return VPoint2D(i % cols, i / cols);
}

std::vector<unsigned> VArrayInt::inq_ind_to_sub(int i) const
{
    const int dims = inq_no_dims();
    std::vector<unsigned> subs(size_t(dims), 0u);
    if (dims == 0)
        return subs;
    const int64_t p[2] = {int64_t(cols), int64_t(cols) * rows};
    int64_t rest = i;
    for (int k = dims - 1; k >= 1; --k) {
        subs[size_t(k)] = unsigned(rest / p[k - 1]);
        rest %= p[k - 1];
    }
    subs[0] = unsigned(rest);
    return subs;
}

int VArrayInt::inq_sub_to_ind(const std::vector<int>& s) const
{
    if (s.size() > 3) {
        VError("VArrayInt::inq_sub_to_ind -- images cannot be more than three dimensions\n");
        return 0;
    }
    const int64_t factors[3] = {1, int64_t(cols), int64_t(cols) * rows};
    int64_t index = 0;
    for (size_t k = 0; k < s.size(); ++k)
        index += s[k] * factors[k];
    return int(index);
}

namespace {

// |v| with the most negative value wrapping onto itself, as the library's
// other integer arithmetic wraps.
inline int wrapped_abs(int v) { return v < 0 ? int(0u - uint32_t(v)) : v; }

}  // namespace

void VArrayInt::abs() { map_in_place(data, count, wrapped_abs); }

VArrayInt VArrayInt::inq_abs() const
{
    VArrayInt r(*this);
    r.abs();
    return r;
}

void VArrayInt::clip(int lo, int hi)
{
    map_in_place(data, count, [lo, hi](int v) {
        v = v < lo ? lo : v;
        return v > hi ? hi : v;
    });
}

VArrayInt VArrayInt::inq_clip(int lo, int hi) const
{
    VArrayInt r(*this);
    r.clip(lo, hi);
    return r;
}

void VArrayInt::clip_max(int hi)
{
    map_in_place(data, count, [hi](int v) { return v > hi ? hi : v; });
}

VArrayInt VArrayInt::inq_clip_max(int hi) const
{
    VArrayInt r(*this);
    r.clip_max(hi);
    return r;
}

void VArrayInt::clip_min(int lo)
{
    map_in_place(data, count, [lo](int v) { return v < lo ? lo : v; });
}

VArrayInt VArrayInt::inq_clip_min(int lo) const
{
    VArrayInt r(*this);
    r.clip_min(lo);
    return r;
}

}  // namespace TavikVisionLib
