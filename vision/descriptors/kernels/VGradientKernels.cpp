// Gradient kernels: differences, magnitude and table orientation of the
// strongest channel, local-magnitude normalisation.
#include "vision/descriptors/kernels/VGradientKernels.h"

#include "vision/core/memory/VAlignedBuffer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TavikVisionLib {

namespace {

// The guard entries absorb rounding: a product gx / magnitude x 10000 that lands slightly past
// either end still hits an entry, so the lookup needs no clamp.
constexpr int table_reach = 10010;  // guard entries included
// Just under kernel_pi, which keeps the half range open at its upper end; the full range stays
// open too, since 3.1415918 + 3.1415927 is still below kernel_two_pi.
constexpr float largest_orientation = 3.1415918f;
// Cap on 1 / magnitude. A zero gradient has an infinite inverse, and 0 times infinity is not a
// number; with the cap the product stays 0 and gives a valid index.
constexpr float largest_inverse = 1e10f;

#if defined(__SSE2__)
// Atomic because the setter may run while other threads are inside a kernel. The kernels read it
// relaxed: it guards no other data, and a switch between two calls changes no result.
std::atomic<bool> vector_path{true};
#else
std::atomic<bool> vector_path{false};
#endif

std::vector<float> build_table()
{
    std::vector<float> t(size_t(2 * table_reach));
    for (int i = -table_reach; i < table_reach; ++i) {
        float v;
        if (i < -10000)
            v = kernel_pi;
        else if (i < 10000)
            v = float(std::acos(double(float(i) / 10000.0f)));
        else
            v = 0.0f;
        // In effect this touches only the entries at or below -10000, since the arc cosine of
        // -0.9999 is already down to about 3.127.
        if (i < 1000 && v > largest_orientation)
            v = largest_orientation;
        t[size_t(i + table_reach)] = v;
    }
    return t;
}

// Keeps, row by row, the gradient of the channel with the larger squared
// magnitude (ties keep the kept one).
void keep_stronger(float* m2, float* gx, float* gy, const float* m2c, const float* gxc, const float* gyc, int h)
{
    int y = 0;
#if defined(__SSE2__)
    if (vector_path.load(std::memory_order_relaxed)) {
        for (; y + 4 <= h; y += 4) {
            // The mask is taken once, before m2 is overwritten, so that m2, gx and gy follow the
            // same decision. A comparison repeated after the first store would see the new maximum
            // and keep the old gx and gy.
            const __m128 t = _mm_cmpgt_ps(_mm_loadu_ps(m2c + y), _mm_loadu_ps(m2 + y));
            _mm_storeu_ps(m2 + y, _mm_or_ps(_mm_and_ps(t, _mm_loadu_ps(m2c + y)), _mm_andnot_ps(t, _mm_loadu_ps(m2 + y))));
            _mm_storeu_ps(gx + y, _mm_or_ps(_mm_and_ps(t, _mm_loadu_ps(gxc + y)), _mm_andnot_ps(t, _mm_loadu_ps(gx + y))));
            _mm_storeu_ps(gy + y, _mm_or_ps(_mm_and_ps(t, _mm_loadu_ps(gyc + y)), _mm_andnot_ps(t, _mm_loadu_ps(gy + y))));
        }
    }
#endif
    // Continues at the row where the vector loop stopped: for h = 10 that loop takes rows 0 to 7
    // and this one rows 8 and 9. With the vector path off it does all rows.
    for (; y < h; ++y) {
        if (m2c[y] > m2[y]) {
            m2[y] = m2c[y];
            gx[y] = gxc[y];
            gy[y] = gyc[y];
        }
    }
}

// Squares are enough to rank the channels, so the root is left to magnitude_and_index, which runs
// once per column or row on the winning channel.
void squared_magnitude(const float* gx, const float* gy, float* m2, int h)
{
    int y = 0;
#if defined(__SSE2__)
    if (vector_path.load(std::memory_order_relaxed)) {
        for (; y + 4 <= h; y += 4) {
            const __m128 x = _mm_loadu_ps(gx + y), v = _mm_loadu_ps(gy + y);
            _mm_storeu_ps(m2 + y, _mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(v, v)));
        }
    }
#endif
    for (; y < h; ++y)
        m2[y] = gx[y] * gx[y] + gy[y] * gy[y];
}

// Magnitude from the squared magnitude, and the table index of the angle
// of the gradient line: trunc(gx / magnitude x 10000), negated where gy
// carries a sign bit.
void magnitude_and_index(const float* m2, const float* gx, const float* gy, float* magnitude, int* index, int h)
{
    int y = 0;
#if defined(__SSE2__)
    if (vector_path.load(std::memory_order_relaxed)) {
        const __m128 one = _mm_set1_ps(1.0f), cap = _mm_set1_ps(largest_inverse);
        const __m128 scale = _mm_set1_ps(10000.0f), sign = _mm_set1_ps(-0.0f);
        for (; y + 4 <= h; y += 4) {
            const __m128 r = _mm_min_ps(_mm_div_ps(one, _mm_sqrt_ps(_mm_loadu_ps(m2 + y))), cap);
            _mm_storeu_ps(magnitude + y, _mm_div_ps(one, r));
            __m128 u = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(gx + y), r), scale);
            // Flips the sign of u wherever gy has its sign bit set, negative zero included,
            // exactly as the signbit test of the scalar loop does.
            u = _mm_xor_ps(u, _mm_and_ps(_mm_loadu_ps(gy + y), sign));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(index + y), _mm_cvttps_epi32(u));
        }
    }
#endif
    for (; y < h; ++y) {
        const float r = std::min(1.0f / std::sqrt(m2[y]), largest_inverse);
        // Derived from the capped inverse rather than from the root, so a gradient weaker than
        // 1e-10 reports 1e-10 and never 0.
        magnitude[y] = 1.0f / r;
        // For gx = 3, gy = 4 the squared magnitude is 25, r is 0.2 and the index 6000, the arc
        // cosine of 0.6 (0.927). With gy = -4 it is -6000, giving 2.214, the same line's angle
        // modulo pi. Keep the order of the two products equal in both paths, or their rounding
        // differs.
        float u = gx[y] * r * 10000.0f;
        if (std::signbit(gy[y]))
            u = -u;
        index[y] = int(u);
    }
}

// Table orientations of the indices; with the full range, pi more where gy
// is negative (negative zero excluded).
void orientation_from_index(const float* table, const int* index, const float* gy, float* orientation, int n,
                            bool full)
{
    // Indices run negative as well, so table has to be the centre pointer from arc_cosine_table,
    // not the start of the storage.
    for (int i = 0; i < n; ++i)
        orientation[i] = table[index[i]];
    // For gx = 3, gy = -4 the table gives 2.214, and pi more makes 5.356, which is 2 pi - 0.927,
    // the true direction.
    if (full)
        for (int i = 0; i < n; ++i)
            if (gy[i] < 0.0f)
                orientation[i] += kernel_pi;
}

}  // namespace

const float* arc_cosine_table()
{
    static std::once_flag once;
    static std::vector<float> table;
    // Concurrent first callers wait here until the table is complete. It is not changed
    // afterwards, so the returned pointer stays valid and can be read without a lock.
    std::call_once(once, [] { table = build_table(); });
    return table.data() + table_reach;
}

void set_vector_kernels(bool use_vector)
{
#if defined(__SSE2__)
    vector_path.store(use_vector);
#else
    (void)use_vector;
#endif
}

bool inq_vector_kernels() { return vector_path.load(); }

void column_gradient(const float* image, float* gx, float* gy, int h, int w, int x)
{
    // At an outer column the missing neighbour is replaced by the column itself, so nothing
    // outside the channel is read. The distance is then one column instead of two, hence weight 1
    // instead of 0.5.
    const float* left = x == 0 ? image : image - h;
    const float* right = x == w - 1 ? image : image + h;
    const float weight = (x == 0 || x == w - 1) ? 1.0f : 0.5f;
    int y = 0;
#if defined(__SSE2__)
    if (vector_path.load(std::memory_order_relaxed)) {
        const __m128 wv = _mm_set1_ps(weight);
        for (; y + 4 <= h; y += 4)
            _mm_storeu_ps(gx + y, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(right + y), _mm_loadu_ps(left + y)), wv));
    }
#endif
    for (; y < h; ++y)
        gx[y] = (right[y] - left[y]) * weight;

    // Reads image[1], which is why h must be at least 2. With h = 2 the central loops do nothing
    // and both rows get the same difference.
    gy[0] = image[1] - image[0];
    y = 1;
#if defined(__SSE2__)
    if (vector_path.load(std::memory_order_relaxed)) {
        const __m128 half = _mm_set1_ps(0.5f);
        // The bound is h - 1 because the load at y + 1 reaches row y + 4, which must still be a
        // row of this column.
        for (; y + 4 <= h - 1; y += 4)
            _mm_storeu_ps(gy + y, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(image + y + 1), _mm_loadu_ps(image + y - 1)), half));
    }
#endif
    for (; y < h - 1; ++y)
        gy[y] = (image[y + 1] - image[y - 1]) * 0.5f;
    gy[h - 1] = image[h - 1] - image[h - 2];
}

void image_gradient(const float* image, float* gx, float* gy, int h, int w, int d)
{
    const long plane = long(h) * w;
    for (int c = 0; c < d; ++c)
        for (int x = 0; x < w; ++x) {
            const long at = c * plane + long(x) * h;
            column_gradient(image + at, gx + at, gy + at, h, w, x);
        }
}

void magnitude_and_orientation(const float* image, float* magnitude, float* orientation, int h, int w, int d,
                               bool full)
{
    const float* table = arc_cosine_table();
    const long plane = long(h) * w;
    // Scratch for one column at a time: gx, gy and m2 hold the strongest channel so far, the
    // buffers ending in c the channel being compared.
    VAlignedBuffer<float> gx{size_t(h)}, gy{size_t(h)}, m2{size_t(h)};
    VAlignedBuffer<float> gxc{size_t(h)}, gyc{size_t(h)}, m2c{size_t(h)};
    VAlignedBuffer<int> index{size_t(h)};
    for (int x = 0; x < w; ++x) {
        const long at = long(x) * h;
        column_gradient(image + at, gx.get(), gy.get(), h, w, x);
        squared_magnitude(gx.get(), gy.get(), m2.get(), h);
        for (int c = 1; c < d; ++c) {
            column_gradient(image + c * plane + at, gxc.get(), gyc.get(), h, w, x);
            squared_magnitude(gxc.get(), gyc.get(), m2c.get(), h);
            keep_stronger(m2.get(), gx.get(), gy.get(), m2c.get(), gxc.get(), gyc.get(), h);
        }
        magnitude_and_index(m2.get(), gx.get(), gy.get(), magnitude + at, index.get(), h);
        // Magnitude is written either way; a null orientation skips just the table lookup.
        if (orientation != nullptr)
            orientation_from_index(table, index.get(), gy.get(), orientation + at, h, full);
    }
}

void magnitude_and_orientation_by_rows(const double* image, int rows, int cols, int layers, double* magnitude,
                                       double* orientation, bool full)
{
    const float* table = arc_cosine_table();
    const size_t w = size_t(cols), plane = size_t(rows) * w;
    // Rows y - 1, y and y + 1 of one layer in floats: seen from the row, the
    // rows above and below are the neighbouring columns of the transposed
    // image, so column_gradient gives gy across and gx along the row.
    VAlignedBuffer<float> three{3 * w};
    VAlignedBuffer<float> gx{w}, gy{w}, m2{w}, gxc{w}, gyc{w}, m2c{w}, values{w};
    VAlignedBuffer<int> index{w};
    auto row_gradient = [&](int c, int y, float* along, float* across) {
        const double* layer = image + size_t(c) * plane;
        for (int k = -1; k <= 1; ++k) {
            // A row outside the image leaves its slot with old values. That is harmless, because
            // column_gradient does not read the missing neighbour of a first or last column.
            if (y + k < 0 || y + k >= rows)
                continue;
            const double* from = layer + size_t(y + k) * w;
            float* to = three.get() + size_t(k + 1) * w;
            for (size_t x = 0; x < w; ++x)
                to[x] = float(from[x]);
        }
        // The roles are swapped: cols is passed as the height, rows as the width and y as the
        // column. The first output is therefore the difference between rows (across), the second
        // the one along the row.
        column_gradient(three.get() + w, across, along, cols, rows, y);
    };
    for (int y = 0; y < rows; ++y) {
        row_gradient(0, y, gx.get(), gy.get());
        squared_magnitude(gx.get(), gy.get(), m2.get(), cols);
        for (int c = 1; c < layers; ++c) {
            row_gradient(c, y, gxc.get(), gyc.get());
            squared_magnitude(gxc.get(), gyc.get(), m2c.get(), cols);
            keep_stronger(m2.get(), gx.get(), gy.get(), m2c.get(), gxc.get(), gyc.get(), cols);
        }
        magnitude_and_index(m2.get(), gx.get(), gy.get(), values.get(), index.get(), cols);
        double* m = magnitude + size_t(y) * w;
        for (size_t x = 0; x < w; ++x)
            m[x] = double(values[x]);
        // Reuses values, so the magnitudes must already have been copied out above.
        orientation_from_index(table, index.get(), gy.get(), values.get(), cols, full);
        double* o = orientation + size_t(y) * w;
        for (size_t x = 0; x < w; ++x)
            o[x] = double(values[x]);
    }
}

// Works in place. A positive norm keeps the divisor above zero where smoothed is 0; magnitude 2
// with smoothed 0.5 and norm 0.5 becomes 2.
void normalise_by_local_magnitude(float* magnitude, const float* smoothed, int h, int w, float norm)
{
    const long n = long(h) * w;
    long i = 0;
#if defined(__SSE2__)
    if (vector_path.load(std::memory_order_relaxed)) {
        const __m128 nv = _mm_set1_ps(norm);
        for (; i + 4 <= n; i += 4)
            _mm_storeu_ps(magnitude + i, _mm_div_ps(_mm_loadu_ps(magnitude + i), _mm_add_ps(_mm_loadu_ps(smoothed + i), nv)));
    }
#endif
    for (; i < n; ++i)
        magnitude[i] = magnitude[i] / (smoothed[i] + norm);
}

}  // namespace TavikVisionLib
