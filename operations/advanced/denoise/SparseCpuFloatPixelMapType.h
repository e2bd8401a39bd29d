#pragma once
// SparseCpuFloatPixelMapType: a convolution kernel kept as the list of its
// positive entries (a pixel counts when any of channels 0 to 2 is above 0,
// and then keeps all three values), at most 200 of them, for filtering
// floating-point images when the kernel has few entries.
//
// Offsets are taken from the centre ((width - 1) / 2, (height - 1) / 2), the
// lower middle for an even side. Filtering is a correlation:
//   out(i, x)_c = sum over entries of value_c x src(i + my + row offset,
//                                                  x + mx + column offset)_c
// (mx, my the kernel's margins) with the source placed in a zero matrix of
// (H + kh - 1) x (W + kw - 1): at (kh - 1, kw - 1) in mode 1 (full; the
// source has H - kh + 1 rows and W - kw + 1 columns), at (my, mx) in mode 2
// (same size; odd kernel sides only) and as that matrix itself in any other
// mode (valid part). Products are single precision when kernel and image are
// both float, sums always double; channel 3 of the output becomes 0.
//
// A kernel of more than 200 entries is refused with "warning: maxpsfvals
// exceeded, not using sparse" and is not built (is_built false); filtering
// with it writes nothing.
#include "foundation/math/ZIntRect.h"
#include "operations/advanced/denoise/CpuFloatPixelMapType.h"

#include <opencv2/core.hpp>

#include <type_traits>
#include <vector>

class ZGeneralPixelMap;

template <class K>
class SparseCpuFloatPixelMapType {
    static_assert(std::is_same<K, float>::value || std::is_same<K, double>::value,
                  "SparseCpuFloatPixelMapType holds float or double values");

public:
    static constexpr int maxpsfvals = 200;

    // An empty kernel (no entries) of the given size.
    SparseCpuFloatPixelMapType(int width, int height);
    explicit SparseCpuFloatPixelMapType(const CpuFloatPixelMapType<float>& image);
    explicit SparseCpuFloatPixelMapType(const CpuFloatPixelMapType<double>& image);
    explicit SparseCpuFloatPixelMapType(const cv::Mat& image);
    explicit SparseCpuFloatPixelMapType(const ZGeneralPixelMap& image);
    template <class U, class = std::enable_if_t<!std::is_same<U, K>::value>>
    explicit SparseCpuFloatPixelMapType(const SparseCpuFloatPixelMapType<U>& other)
    {
        copy_entries(other);
    }

    // Multiplies channel c of every entry by c_c.
    void scale(double c0, double c1, double c2);
    // Divides channel c of every entry by the channel's sum.
    void normalise();

    // Filters source into the destination rows first_row .. end_row - 1 (all
    // rows when either is -1) on row bands in parallel.
    template <class T>
    void conv2(const CpuFloatPixelMapType<T>& source, CpuFloatPixelMapType<T>& destination, int mode,
               bool mirrored, int first_row = -1, int end_row = -1) const;
    // The destination rows and columns of band, on the calling thread.
    template <class T>
    void conv2_thread(ZIntRect& band, const CpuFloatPixelMapType<T>& source, CpuFloatPixelMapType<T>& destination,
                      int mode, bool mirrored) const;

    int inq_width() const { return width; }
    int inq_height() const { return height; }
    int inq_count() const { return count; }
    bool is_built() const { return built; }
    int inq_element_bytes() const { return element_bytes; }
    // Entry i: its channel c value and its offsets from the centre.
    K inq_value(int i, int c) const { return values[4 * static_cast<size_t>(i) + static_cast<size_t>(c)]; }
    int inq_row_offset(int i) const { return row_offset[static_cast<size_t>(i)]; }
    int inq_column_offset(int i) const { return column_offset[static_cast<size_t>(i)]; }
    int inq_value_offset(int i) const { return value_offset[static_cast<size_t>(i)]; }

private:
    template <class U>
    friend class SparseCpuFloatPixelMapType;

    template <class T>
    void build(const CpuFloatPixelMapType<T>& image);
    template <class U>
    void copy_entries(const SparseCpuFloatPixelMapType<U>& other);
    // Where the source sits in the padded matrix of the mode, or false (with
    // a report) when the source or the kernel does not fit it.
    template <class T>
    bool source_origin(const CpuFloatPixelMapType<T>& source, const CpuFloatPixelMapType<T>& destination, int mode,
                       int& oy, int& ox) const;

    int width = 0;
    int height = 0;
    int count = 0;
    bool built = true;
    std::vector<K> values;
    std::vector<int> row_offset;
    std::vector<int> column_offset;
    std::vector<int> value_offset;
    std::vector<int> mirrored_row_offset;
    std::vector<int> mirrored_column_offset;
    std::vector<int> mirrored_value_offset;
    int element_bytes = static_cast<int>(4 * sizeof(K));
};

extern template class SparseCpuFloatPixelMapType<float>;
extern template class SparseCpuFloatPixelMapType<double>;
