// Building sparse kernels from dense ones and filtering with them.
#include "operations/advanced/denoise/SparseCpuFloatPixelMapType.h"

#include "foundation/system/MultiThreadRectApply.h"
#include "operations/advanced/denoise/FloatImageRowKernel.h"

#include <QtGlobal>

#include <algorithm>
#include <iostream>


namespace {

// Destination pixels xa .. xb - 1 of one row, where every gathered entry j
// reads inside its source row: source pixel x + shift[j] of rows[j], weights
// weight[4 j .. 4 j + 3] (the fourth 0). Products in P, sums in double, in
// the entries' order.
template <class T, class P>
inline __attribute__((always_inline)) void filter_inside(const T* const* rows, const int* shift, const P* weight,
                                                         int n, int xa, int xb, T* d)
{
    // Strips of pixels whose sums stay in the first-level cache: each entry
    // runs over the whole strip, a long uniform loop of four lanes a pixel.
    constexpr int strip = 128;
    // Four running sums per pixel of a strip, 512 doubles or 4 KiB in all.
    double sums[4 * strip];
    // With xa = 3 and xb = 300 the strips start at 3, 131 and 259. The last holds 41 pixels, so m
    // is 164 there instead of 512.
    for (int xs = xa; xs < xb; xs += strip) {
        const int m = 4 * std::min(strip, xb - xs);
        for (int k = 0; k < m; ++k)
            sums[k] = 0;
        // The entries run outside and the pixels inside, yet each pixel still receives its
        // products in the order of j, as in the pixel-by-pixel loop of conv2_thread.
        for (int j = 0; j < n; ++j) {
            // No bounds check here: the caller has to guarantee 0 <= x + shift[j] < source width
            // for the whole range xa .. xb - 1, or this reads outside the row.
            const T* __restrict p = rows[j] + 4 * static_cast<ptrdiff_t>(xs + shift[j]);
            const P w[4] = {weight[4 * j], weight[4 * j + 1], weight[4 * j + 2], weight[4 * j + 3]};
            // The product is formed in P and only then widened. With P = float it is rounded to
            // float before it joins the double sum; the edge loop in conv2_thread does the same,
            // so the two paths follow one rule.
            for (int k = 0; k < m; k += 4)
                for (int c = 0; c < 4; ++c)
                    sums[k + c] += static_cast<double>(w[c] * static_cast<P>(p[k + c]));
        }
        T* q = d + 4 * static_cast<ptrdiff_t>(xs);
        for (int k = 0; k < m; k += 4) {
            q[k] = static_cast<T>(sums[k]);
            q[k + 1] = static_cast<T>(sums[k + 1]);
            q[k + 2] = static_cast<T>(sums[k + 2]);
            // The fourth sum is dropped, not stored: a weight of 0 times an infinite or
            // not-a-number source value would not be 0.
            q[k + 3] = T(0);
        }
    }
}

// The template body is inlined into this plain function and the two below it, so it is compiled
// with whatever FLOAT_IMAGE_ROW_KERNEL puts on them.
FLOAT_IMAGE_ROW_KERNEL void filter_inside_ff(const float* const* rows, const int* shift, const float* weight, int n,
                                        int xa, int xb, float* d)
{
    filter_inside<float, float>(rows, shift, weight, n, xa, xb, d);
}

// Float pixels with double weights: the pixel is widened before the multiplication, so the product
// is not rounded to float.
FLOAT_IMAGE_ROW_KERNEL void filter_inside_fd(const float* const* rows, const int* shift, const double* weight, int n,
                                        int xa, int xb, float* d)
{
    filter_inside<float, double>(rows, shift, weight, n, xa, xb, d);
}

FLOAT_IMAGE_ROW_KERNEL void filter_inside_dd(const double* const* rows, const int* shift, const double* weight, int n,
                                        int xa, int xb, double* d)
{
    filter_inside<double, double>(rows, shift, weight, n, xa, xb, d);
}

// Picks the row function at compile time. The last branch needs P = double; conv2_thread keeps to
// that, as its P is float only when both kernel and image are float.
template <class T, class P>
void filter_inside_any(const T* const* rows, const int* shift, const P* weight, int n, int xa, int xb, T* d)
{
    if constexpr (std::is_same<T, float>::value && std::is_same<P, float>::value)
        filter_inside_ff(rows, shift, weight, n, xa, xb, d);
    else if constexpr (std::is_same<T, float>::value)
        filter_inside_fd(rows, shift, weight, n, xa, xb, d);
    else
        filter_inside_dd(rows, shift, weight, n, xa, xb, d);
}

} // namespace

// Sets the size alone; entries come from build or copy_entries.
template <class K>
SparseCpuFloatPixelMapType<K>::SparseCpuFloatPixelMapType(int w, int h) : width(w), height(h)
{
}

template <class K>
SparseCpuFloatPixelMapType<K>::SparseCpuFloatPixelMapType(const CpuFloatPixelMapType<float>& image)
{
    build(image);
}

template <class K>
SparseCpuFloatPixelMapType<K>::SparseCpuFloatPixelMapType(const CpuFloatPixelMapType<double>& image)
{
    build(image);
}

// The matrix passes through a float image first, so even a double kernel built this way starts
// from values of float precision.
template <class K>
SparseCpuFloatPixelMapType<K>::SparseCpuFloatPixelMapType(const cv::Mat& image)
{
    build(CpuFloatPixelMapType<float>(image));
}

template <class K>
SparseCpuFloatPixelMapType<K>::SparseCpuFloatPixelMapType(const ZGeneralPixelMap& image)
{
    build(CpuFloatPixelMapType<float>(image));
}

// Two passes: the first counts the entries so that the arrays can be sized once, the second fills
// them row by row from the top left. That order is also the order in which conv2_thread sums. A
// pixel is kept if at least one of its first three channels is above 0, so a kept entry may still
// hold a zero or negative value in another channel.
template <class K>
template <class T>
void SparseCpuFloatPixelMapType<K>::build(const CpuFloatPixelMapType<T>& image)
{
    width = image.inq_width();
    height = image.inq_height();
    count = 0;
    int n = 0;
    for (int i = 0; i < height; ++i) {
        const T* r = image.inq_row(i);
        for (int j = 0; j < width; ++j)
            if (r[4 * j] > 0 || r[4 * j + 1] > 0 || r[4 * j + 2] > 0)
                ++n;
    }
    // Exactly maxpsfvals entries are still accepted. Beyond that the size is already stored but
    // count is 0 and built is false, which makes conv2_thread return without writing to the
    // destination.
    if (n > maxpsfvals) {
        std::cout << "warning: maxpsfvals exceeded, not using sparse" << std::endl;
        qWarning("warning: maxpsfvals exceeded, not using sparse");
        built = false;
        return;
    }
    built = true;
    const size_t entries = static_cast<size_t>(n);
    // Four values per entry; the fourth is never filled in below and stays 0.
    values.assign(4 * entries, K(0));
    row_offset.resize(entries);
    column_offset.resize(entries);
    value_offset.resize(entries);
    // The centre that offsets are measured from: column 2 for a width of 5, column 1 (left of the
    // middle) for a width of 4.
    const int cy = (height - 1) / 2, cx = (width - 1) / 2;
    for (int i = 0; i < height; ++i) {
        const T* r = image.inq_row(i);
        for (int j = 0; j < width; ++j) {
            const T* p = r + 4 * j;
            // This must stay the same test as in the counting pass, otherwise e could run past the
            // arrays or leave entries unfilled.
            if (!(p[0] > 0 || p[1] > 0 || p[2] > 0))
                continue;
            const size_t e = static_cast<size_t>(count++);
            values[4 * e] = static_cast<K>(p[0]);
            values[4 * e + 1] = static_cast<K>(p[1]);
            values[4 * e + 2] = static_cast<K>(p[2]);
            row_offset[e] = i - cy;
            column_offset[e] = j - cx;
            // The column offset counted in channel values instead of pixels: -2 columns become -8.
            value_offset[e] = 4 * column_offset[e];
        }
    }
    mirrored_row_offset.resize(entries);
    mirrored_column_offset.resize(entries);
    mirrored_value_offset.resize(entries);
    // Negating both offsets turns the kernel by 180 degrees about its centre while the values keep
    // their places, so one value array serves both directions.
    for (size_t e = 0; e < entries; ++e) {
        mirrored_row_offset[e] = -row_offset[e];
        mirrored_column_offset[e] = -column_offset[e];
        mirrored_value_offset[e] = -value_offset[e];
    }
}

// Copies a kernel of the other precision; going from double to float rounds the values. The built
// flag comes along, so a kernel that was refused for its size stays unusable in the copy.
template <class K>
template <class U>
void SparseCpuFloatPixelMapType<K>::copy_entries(const SparseCpuFloatPixelMapType<U>& other)
{
    width = other.width;
    height = other.height;
    count = other.count;
    built = other.built;
    values.assign(other.values.begin(), other.values.end());
    row_offset = other.row_offset;
    column_offset = other.column_offset;
    value_offset = other.value_offset;
    mirrored_row_offset = other.mirrored_row_offset;
    mirrored_column_offset = other.mirrored_column_offset;
    mirrored_value_offset = other.mirrored_value_offset;
}

// Multiplies in double and rounds once to K. Call it after normalise, not before: dividing by the
// sum would cancel the factors again.
template <class K>
void SparseCpuFloatPixelMapType<K>::scale(double c0, double c1, double c2)
{
    for (int e = 0; e < count; ++e) {
        K* v = values.data() + 4 * static_cast<size_t>(e);
        v[0] = static_cast<K>(v[0] * c0);
        v[1] = static_cast<K>(v[1] * c1);
        v[2] = static_cast<K>(v[2] * c2);
    }
}

// Divides each channel by its own sum over the kept entries, so pixels dropped by build do not
// count. Channel values 1, 2, 1 become 0.25, 0.5, 0.25.
template <class K>
void SparseCpuFloatPixelMapType<K>::normalise()
{
    double sum[3] = {0, 0, 0};
    for (int e = 0; e < count; ++e)
        for (int c = 0; c < 3; ++c)
            sum[c] += values[4 * static_cast<size_t>(e) + static_cast<size_t>(c)];
    // A channel with nothing in it stays as it is instead of turning into
    // not-a-number values.
    for (int e = 0; e < count; ++e)
        for (int c = 0; c < 3; ++c)
            if (sum[c] != 0)
                values[4 * static_cast<size_t>(e) + static_cast<size_t>(c)] =
                    static_cast<K>(values[4 * static_cast<size_t>(e) + static_cast<size_t>(c)] / sum[c]);
}

// Filters the rows first_row .. end_row - 1 of the destination over its full width; rows outside
// that range are not written. Source and destination must be different images, since source pixels
// are still read after neighbouring results have been stored.
template <class K>
template <class T>
void SparseCpuFloatPixelMapType<K>::conv2(const CpuFloatPixelMapType<T>& source, CpuFloatPixelMapType<T>& destination,
                                          int mode, bool mirrored, int first_row, int end_row) const
{
    // A -1 in either place selects the whole height: first_row = -1 with end_row = 10 filters all
    // rows, not the first ten. Other out-of-range values are clamped below.
    if (first_row == -1 || end_row == -1) {
        first_row = 0;
        end_row = destination.inq_height();
    }
    first_row = std::max(first_row, 0);
    end_row = std::min(end_row, destination.inq_height());
    if (first_row >= end_row)
        return;
    using Apply = MultiThreadRectApply4Params<const SparseCpuFloatPixelMapType, const CpuFloatPixelMapType<T>&,
                                              CpuFloatPixelMapType<T>&, int, bool,
                                              &SparseCpuFloatPixelMapType::template conv2_thread<T>>;
    // The work is done by conv2_thread, which receives its part of this rectangle as band.
    Apply::apply(this, ZIntRect(0, first_row, destination.inq_width(), end_row), source, destination, mode,
                 mirrored);
}

// Computes one band. The mode sets how the kernel lies over the source: 1 lets it overlap by as
// little as one pixel (full size), 2 centres it on the pixel (same size), any other value starts
// with it wholly inside. The loops follow the destination's size, so the caller must size it for
// the mode.
template <class K>
template <class T>
void SparseCpuFloatPixelMapType<K>::conv2_thread(ZIntRect& band, const CpuFloatPixelMapType<T>& source,
                                                 CpuFloatPixelMapType<T>& destination, int mode,
                                                 bool mirrored) const
{
    if (!built)
        return;
    // The other modes accept even sides, because there the kernel is placed by its edges. On
    // refusal the destination keeps its old contents.
    if (mode == 2 && (width % 2 == 0 || height % 2 == 0)) {
        // An even side has no centre to put the source under.
        report_float_image_message("*** even kernel side in same-size conv2 ***");
        return;
    }
    const int x0 = std::max(band.x0, 0), x1 = std::min(band.x1, destination.inq_width());
    const int y0 = std::max(band.y0, 0), y1 = std::min(band.y1, destination.inq_height());
    if (x0 >= x1 || y0 >= y1)
        return;
    // An entry reads source column x + mx + co - ox. For a width of 5 (mx = 2, co from -2 to 2)
    // the shift runs from 0 to 4 in mode 0, from -4 to 0 in mode 1 and from -2 to 2 in mode 2.
    // Rows work alike.
    const int mx = (width - 1) / 2, my = (height - 1) / 2;
    // Where the source's first pixel lies in the padded matrix of the mode.
    const int oy = mode == 1 ? height - 1 : mode == 2 ? my : 0;
    const int ox = mode == 1 ? width - 1 : mode == 2 ? mx : 0;
    const int sw = source.inq_width(), sh = source.inq_height();
    // Unmirrored, an entry one column right of the kernel's centre weighs the source pixel to the
    // right (correlation); mirrored, it weighs the one to the left (convolution).
    const int* ro = mirrored ? mirrored_row_offset.data() : row_offset.data();
    const int* co = mirrored ? mirrored_column_offset.data() : column_offset.data();
    // The padding is zero, so entries that land outside the source add
    // nothing and no padded copy is needed: per row, the entries whose
    // source row exists are gathered, the columns where all of them read
    // inside the source run without checks, and the few columns near the
    // edges check each entry. Entries are summed in their order either way.
    using P = std::conditional_t<std::is_same<K, float>::value && std::is_same<T, float>::value, float, double>;
    // Sized for the full kernel once per band and refilled for each row; just the first n places
    // are valid for the current row.
    const size_t entries = static_cast<size_t>(count);
    std::vector<const T*> source_rows(entries);
    std::vector<int> shift(entries); // source column = x + shift
    std::vector<P> weight(4 * entries);
    for (int i = y0; i < y1; ++i) {
        int n = 0;
        int inside0 = x0, inside1 = x1;
        for (int e = 0; e < count; ++e) {
            // In mode 2 with a kernel 3 rows high, row 0 asks for source rows -1, 0 and 1; entries
            // of row -1 are skipped and the others move up without gaps.
            const int sr = i + my + ro[e] - oy;
            if (sr < 0 || sr >= sh)
                continue;
            const int dc = mx + co[e] - ox;
            source_rows[static_cast<size_t>(n)] = source.inq_row(sr);
            shift[static_cast<size_t>(n)] = dc;
            const K* v = values.data() + 4 * static_cast<size_t>(e);
            P* w = weight.data() + 4 * static_cast<size_t>(n);
            w[0] = static_cast<P>(v[0]);
            w[1] = static_cast<P>(v[1]);
            w[2] = static_cast<P>(v[2]);
            w[3] = P(0); // a fourth lane keeps the loop uniform; its sum is unused
            // From 0 <= x + dc < sw follows -dc <= x < sw - dc, narrowed entry by entry. With sw =
            // 100 and shifts -2 to 2 the unchecked range is 2 .. 97, leaving columns 0, 1, 98 and
            // 99 to the checked path.
            inside0 = std::max(inside0, -dc);
            inside1 = std::min(inside1, sw - dc);
            ++n;
        }
        T* d = destination.inq_row(i);
        auto store = [d](int x, const double* sum) {
            T* q = d + 4 * static_cast<ptrdiff_t>(x);
            q[0] = static_cast<T>(sum[0]);
            q[1] = static_cast<T>(sum[1]);
            q[2] = static_cast<T>(sum[2]);
            q[3] = T(0);
        };
        // One pixel with a column test per entry, using the same products and order as
        // filter_inside, so no seam arises where the two paths meet.
        auto checked = [&](int x) {
            double sum[4] = {0, 0, 0, 0};
            for (int j = 0; j < n; ++j) {
                const int sc = x + shift[static_cast<size_t>(j)];
                if (sc < 0 || sc >= sw)
                    continue;
                const T* p = source_rows[static_cast<size_t>(j)] + 4 * static_cast<ptrdiff_t>(sc);
                const P* w = weight.data() + 4 * static_cast<size_t>(j);
                for (int c = 0; c < 4; ++c)
                    sum[c] += static_cast<double>(w[c] * static_cast<P>(p[c]));
            }
            store(x, sum);
        };
        // No column suits all entries, as with sw = 3 and shifts -2 to 2, which give 2 and 1. The
        // split below would then compute columns twice or, with inside0 beyond x1, write outside
        // the band.
        if (inside0 >= inside1) {
            for (int x = x0; x < x1; ++x)
                checked(x);
            continue;
        }
        for (int x = x0; x < inside0; ++x)
            checked(x);
        // If no entry has a source row (n = 0), the range is still x0 .. x1 and this writes zeros.
        filter_inside_any<T, P>(source_rows.data(), shift.data(), weight.data(), n, inside0, inside1, d);
        for (int x = std::max(inside1, x0); x < x1; ++x)
            checked(x);
    }
}

// Instantiating the class does not instantiate its member templates, so conv2, conv2_thread and
// copy_entries are listed separately below. Their bodies live in this source file, and a new type
// pair needs its own line here to link.
template class SparseCpuFloatPixelMapType<float>;
template class SparseCpuFloatPixelMapType<double>;

#define ORVENNA_SPARSE_CONV(K, T)                                                                               \
    template void SparseCpuFloatPixelMapType<K>::conv2<T>(const CpuFloatPixelMapType<T>&, CpuFloatPixelMapType<T>&, \
                                                          int, bool, int, int) const;                            \
    template void SparseCpuFloatPixelMapType<K>::conv2_thread<T>(ZIntRect&, const CpuFloatPixelMapType<T>&,        \
                                                                 CpuFloatPixelMapType<T>&, int, bool) const;
// Kernel type first, image type second.
ORVENNA_SPARSE_CONV(float, float)
ORVENNA_SPARSE_CONV(float, double)
ORVENNA_SPARSE_CONV(double, float)
ORVENNA_SPARSE_CONV(double, double)
#undef ORVENNA_SPARSE_CONV

template void SparseCpuFloatPixelMapType<float>::copy_entries<double>(const SparseCpuFloatPixelMapType<double>&);
// Only copies between the two precisions are instantiated.
template void SparseCpuFloatPixelMapType<double>::copy_entries<float>(const SparseCpuFloatPixelMapType<float>&);
