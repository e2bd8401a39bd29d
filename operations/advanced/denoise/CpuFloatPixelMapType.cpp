// Storage, conversions, elementwise arithmetic, statistics and geometry of
// the floating-point image.
#include "operations/advanced/denoise/CpuFloatPixelMapType.h"

#include "foundation/errors/ZException.h"
#include "operations/advanced/denoise/FloatImageRowKernel.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <opencv2/imgproc.hpp>

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>

// Writes to standard output and to Qt's log. Methods that find a wrong size call it and then
// return without doing their work; nothing is thrown.
void report_float_image_message(const char* text)
{
    std::cout << text << std::flush;
    qWarning("%s", text);
}

namespace {

inline ZF_Pixel pixel_of(double c0, double c1, double c2, double c3)
{
    ZF_Pixel p;
    p.blue = c0;
    p.green = c1;
    p.red = c2;
    p.alpha = c3;
    return p;
}

// Whether a float-by-float operation rounds the same in float as through
// double: sums, differences, products and quotients of two floats do
// (double has more than twice float's precision), so the float image can
// use the plain float operation the compiler vectorises.
template <class T>
using Exact = std::conditional_t<std::is_same<T, float>::value, float, double>;

} // namespace

// ---- Construction and assignment -------------------------------------------

template <class T>
CpuFloatPixelMapType<T>::CpuFloatPixelMapType() = default;

template <class T>
CpuFloatPixelMapType<T>::CpuFloatPixelMapType(int w, int h, const ZF_Pixel& colour)
{
    allocate(w, h);
    set_colour(colour);
}

// A deep copy gets its own buffer, and copyTo writes into it because size and type already agree,
// so the row pointers stay valid. A shallow copy shows the same pixels as the source, and a write
// through one is seen in the other.
template <class T>
CpuFloatPixelMapType<T>::CpuFloatPixelMapType(const CpuFloatPixelMapType& source, bool deep)
{
    if (deep) {
        allocate(source.width, source.height);
        if (!source.mat.empty())
            source.mat.copyTo(mat);
    } else {
        share_from(source);
    }
}

template <class T>
CpuFloatPixelMapType<T>::CpuFloatPixelMapType(const CpuFloatPixelMapType& source)
{
    share_from(source);
}

template <class T>
CpuFloatPixelMapType<T>::CpuFloatPixelMapType(const cv::Mat& m, bool flag)
{
    take_mat(m, flag);
}

// from_pixel_map does nothing for types other than bgra8 and bgra16, so for those the zeros
// written here are the result instead of undefined values. The bool is not used.
template <class T>
CpuFloatPixelMapType<T>::CpuFloatPixelMapType(const ZGeneralPixelMap& map, bool)
{
    allocate(map.inq_width(), map.inq_height());
    const int type = map.inq_pixel_type();
    if (type != bgra8 && type != bgra16)
        mat = cv::Scalar::all(0);
    from_pixel_map(map);
}

// Makes a view of rows first_row to end_row - 1, and columns likewise, over the source's own
// pixels. set_sub_image clears normalised, so the source's flag is put back after it.
template <class T>
CpuFloatPixelMapType<T>::CpuFloatPixelMapType(const CpuFloatPixelMapType& source, int first_row, int end_row,
                                              int first_column, int end_column)
{
    set_sub_image(source, first_row, end_row, first_column, end_column);
    normalised = source.normalised;
}

template <class T>
CpuFloatPixelMapType<T>::~CpuFloatPixelMapType()
{
    release();
}

template <class T>
CpuFloatPixelMapType<T>& CpuFloatPixelMapType<T>::operator=(const CpuFloatPixelMapType& source)
{
    if (this == &source)
        return *this;
    // The source may be a view of this image's own buffer: take its
    // reference before dropping ours.
    CpuFloatPixelMapType keep(source);
    release();
    share_from(keep);
    return *this;
}

// Sets all four channels, channel 3 included, unlike set_colour. The write goes into the shared
// buffer, so other images on it change too; an empty image first becomes 1 x 1.
template <class T>
CpuFloatPixelMapType<T>& CpuFloatPixelMapType<T>::operator=(double value)
{
    ensure_allocated();
    normalised = false;
    mat = cv::Scalar::all(value);
    return *this;
}

template <class T>
CpuFloatPixelMapType<T>& CpuFloatPixelMapType<T>::operator=(const cv::Scalar& value)
{
    ensure_allocated();
    normalised = false;
    mat = value;
    return *this;
}

template <class T>
CpuFloatPixelMapType<T> CpuFloatPixelMapType<T>::operator+(const CpuFloatPixelMapType& other) const
{
    CpuFloatPixelMapType result(width, height, ZF_Pixel());
    add(result, other);
    return result;
}

template <class T>
CpuFloatPixelMapType<T> CpuFloatPixelMapType<T>::operator-(const CpuFloatPixelMapType& other) const
{
    CpuFloatPixelMapType result(width, height, ZF_Pixel());
    subtract(result, other);
    return result;
}

template <class T>
CpuFloatPixelMapType<T> CpuFloatPixelMapType<T>::operator*(const ZF_Pixel& colour) const
{
    CpuFloatPixelMapType result(width, height, ZF_Pixel());
    scale(result, colour);
    return result;
}

// ---- Storage -----------------------------------------------------------------

template <class T>
void CpuFloatPixelMapType<T>::allocate(int w, int h)
{
    // The reference to the old buffer goes first: other images on it keep their pixels, and a
    // refused size leaves this image empty.
    release();
    if (w < 0 || h < 0)
        throw ZException(z_out_of_memory_text, 0);
    // The product of two non-negative ints is below 2^62, so four times it stays below 2^64 and
    // cannot wrap before the test.
    const uint64_t values = 4ull * static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    if (values > static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(T))
        throw ZException(z_out_of_memory_text, 0);
    width = w;
    height = h;
    values_per_row = 4 * w;
    normalised = false;
    // The values are left undefined, so callers must fill them. At least one element is taken, so
    // an image of no pixels still has a buffer and a count to release.
    T* buffer = new T[values > 0 ? values : 1];
    try {
        reference_count = new std::atomic<int>(1);
    } catch (...) {
        delete[] buffer;
        throw;
    }
    data = buffer;
    // mat is only a header over the buffer and does not own it: release frees the pixels through
    // data.
    mat = cv::Mat(h, w, mat_type, data);
    bytes_per_pixel = static_cast<uint32_t>(mat.elemSize());
    make_row_pointers();
}

template <class T>
void CpuFloatPixelMapType<T>::release()
{
    rows.clear();
    rows.shrink_to_fit();
    mat.release();
    // Without a counter there is no buffer of this class to free: pixels shared by take_mat belong
    // to OpenCV, and dropping mat above was enough.
    if (reference_count) {
        // fetch_sub returns the count before the subtraction, so 1 means this was the last image
        // on the buffer. The atomic count lets images sharing it be released on different threads.
        if (reference_count->fetch_sub(1) == 1) {
            delete[] data;
            delete reference_count;
        }
    }
    data = nullptr;
    reference_count = nullptr;
    width = 0;
    height = 0;
    values_per_row = 0;
}

template <class T>
void CpuFloatPixelMapType<T>::make_row_pointers()
{
    // The addresses come from mat's start and step, not from data and width, so they are right for
    // views whose rows have gaps between them. This must run after every change of the buffer
    // behind mat, since the pixel loops go through rows.
    rows.assign(static_cast<size_t>(std::max(height, 0)), nullptr);
    for (int i = 0; i < height; ++i)
        rows[static_cast<size_t>(i)] = reinterpret_cast<T*>(mat.data + static_cast<size_t>(i) * mat.step[0]);
}

template <class T>
void CpuFloatPixelMapType<T>::ensure_allocated()
{
    if (width == 0 || height == 0 || data == nullptr)
        allocate(1, 1);
}

template <class T>
template <class U>
void CpuFloatPixelMapType<T>::copy_to(CpuFloatPixelMapType<U>& destination) const
{
    if (static_cast<const void*>(&destination) == static_cast<const void*>(this))
        return;
    // A destination of the right size keeps its buffer, so images sharing it see the new pixels.
    // convertTo then finds size and type as needed and writes in place, which keeps the
    // destination's rows valid. Values are not scaled.
    if (destination.inq_width() != width || destination.inq_height() != height || destination.is_empty())
        destination.allocate(width, height);
    if (!mat.empty())
        mat.convertTo(destination.inq_mat(), CpuFloatPixelMapType<U>::mat_type);
    destination.normalised = normalised;
}

template <class T>
void CpuFloatPixelMapType<T>::set_sub_image(const CpuFloatPixelMapType& source, int first_row, int end_row,
                                            int first_column, int end_column)
{
    // OpenCV checks the ranges before anything changes here.
    cv::Mat view = source.mat(cv::Range(first_row, end_row), cv::Range(first_column, end_column));
    // Pointer and count are taken, and the count raised, before release, because source may be
    // this very image: release would otherwise free the buffer and clear both members.
    T* shared_data = source.data;
    std::atomic<int>* shared_count = source.reference_count;
    if (shared_count)
        shared_count->fetch_add(1);
    release();
    mat = view;
    // data stays at the start of the whole buffer, since delete[] needs that address; the view's
    // first pixel is at rows[0]. values_per_row counts the view's values and is not the distance
    // between rows.
    data = shared_data;
    reference_count = shared_count;
    width = mat.cols;
    height = mat.rows;
    values_per_row = 4 * width;
    bytes_per_pixel = static_cast<uint32_t>(mat.elemSize());
    normalised = false;
    make_row_pointers();
}

template <class T>
void CpuFloatPixelMapType<T>::set_from_mat(const cv::Mat& m)
{
    cv::Mat keep = m; // m may be this image's own matrix
    release();
    take_mat(keep, false);
}

template <class T>
void CpuFloatPixelMapType<T>::set_from_pixel_map(const ZGeneralPixelMap& map)
{
    allocate(map.inq_width(), map.inq_height());
    const int type = map.inq_pixel_type();
    if (type != bgra8 && type != bgra16)
        mat = cv::Scalar::all(0);
    from_pixel_map(map);
}

// Writes 0 to channel 3 whatever the colour's alpha is. The elementwise operations below keep the
// output's channel 3, so this 0 lasts through them.
template <class T>
void CpuFloatPixelMapType<T>::set_colour(const ZF_Pixel& colour)
{
    const T c0 = static_cast<T>(colour.blue), c1 = static_cast<T>(colour.green), c2 = static_cast<T>(colour.red);
    for (int y = 0; y < height; ++y) {
        T* r = rows[static_cast<size_t>(y)];
        for (int i = 0; i < values_per_row; i += 4) {
            r[i] = c0;
            r[i + 1] = c1;
            r[i + 2] = c2;
            r[i + 3] = 0;
        }
    }
}

// Scales all four channels by the sum of channel 1 alone, which must not be 0: a sum of 50
// multiplies every value by 0.02. This suits images with equal colour channels, such as
// set_gaussian makes. The type -1 keeps the element type, so the buffer and its row pointers stay.
template <class T>
void CpuFloatPixelMapType<T>::normalise()
{
    const double sum = mat.empty() ? 0.0 : cv::sum(mat)[1];
    if (!mat.empty())
        mat.convertTo(mat, -1, 1.0 / sum);
    normalised = true;
}

template <class T>
void CpuFloatPixelMapType<T>::take_mat(const cv::Mat& m, bool flag)
{
    if (m.empty()) {
        release();
        return;
    }
    // Four channels of T already: the matrix is shared, not copied. mat holds OpenCV's own
    // reference and reference_count stays null, so release leaves freeing to OpenCV. A matrix laid
    // over foreign memory needs that memory to outlive this image.
    if (m.elemSize() == sizeof(T) * 4 && m.depth() == cv::DataType<T>::depth) {
        release();
        mat = m;
        data = reinterpret_cast<T*>(mat.data);
        width = mat.cols;
        height = mat.rows;
        values_per_row = 4 * width;
        bytes_per_pixel = static_cast<uint32_t>(mat.elemSize());
        normalised = flag;
        make_row_pointers();
        return;
    }
    if (m.channels() != 4)
        throw cv::Exception(cv::Error::StsBadArg, "a floating-point image takes four-channel matrices only",
                            "CpuFloatPixelMapType", __FILE__, __LINE__);
    allocate(m.cols, m.rows);
    m.convertTo(mat, mat_type);
}

template <class T>
void CpuFloatPixelMapType<T>::share_from(const CpuFloatPixelMapType& source)
{
    // Overwrites the members without giving up what they held, so the image must be empty: the
    // constructors call it on new ones and the assignment releases first. With a null count the
    // copy of mat below is what keeps the pixels alive.
    if (source.reference_count)
        source.reference_count->fetch_add(1);
    width = source.width;
    height = source.height;
    values_per_row = source.values_per_row;
    normalised = source.normalised;
    mat = source.mat;
    bytes_per_pixel = source.bytes_per_pixel;
    data = source.data;
    reference_count = source.reference_count;
    make_row_pointers();
}

namespace {

// destination channel r = column0[r] a + column1[r] b + column2[r] c over
// four lanes (the fourth column entries 0); channel 3 is put back.
using Lanes4d = double __attribute__((vector_size(32)));
using Lanes4f = float __attribute__((vector_size(16)));

// Works in double for both element types and rounds once, at the end. The inputs and the kept
// channel 3 are read before the pixel is written, so s and d may be the same row. Being forced
// inline, the loop is compiled inside each wrapper below.
template <class T>
inline __attribute__((always_inline)) void transform_row(const T* s, T* d, int values, const double* column0,
                                                         const double* column1, const double* column2)
{
    const Lanes4d k0 = {column0[0], column0[1], column0[2], column0[3]};
    const Lanes4d k1 = {column1[0], column1[1], column1[2], column1[3]};
    const Lanes4d k2 = {column2[0], column2[1], column2[2], column2[3]};
    for (int i = 0; i < values; i += 4) {
        const double a = s[i], b = s[i + 1], c = s[i + 2];
        const T keep = d[i + 3];
        const Lanes4d r = k0 * a + k1 * b + k2 * c;
        if constexpr (std::is_same<T, float>::value) {
            Lanes4f out = __builtin_convertvector(r, Lanes4f);
            out[3] = keep;
            // memcpy, because the pixel need not be aligned as a vector type demands.
            std::memcpy(d + i, &out, sizeof out);
        } else {
            Lanes4d out = r;
            out[3] = keep;
            std::memcpy(d + i, &out, sizeof out);
        }
    }
}

FLOAT_IMAGE_ROW_KERNEL void transform_row_of(const float* s, float* d, int values, const double* column0,
                                             const double* column1, const double* column2)
{
    transform_row(s, d, values, column0, column1, column2);
}

FLOAT_IMAGE_ROW_KERNEL void transform_row_of(const double* s, double* d, int values, const double* column0,
                                             const double* column1, const double* column2)
{
    transform_row(s, d, values, column0, column1, column2);
}

} // namespace

// ---- Conversions ---------------------------------------------------------------

template <class T>
void CpuFloatPixelMapType<T>::from_pixel_map(const ZGeneralPixelMap& map)
{
    const int type = map.inq_pixel_type();
    if (type != bgra8 && type != bgra16)
        return;
    if (map.inq_width() != width || map.inq_height() != height) {
        report_float_image_message("*** wrong size in from_pixel_map ***");
        return;
    }
    if (width == 0 || height == 0)
        return;
    // One conversion by the product of the two gains (to 0 .. 1, then to
    // 0 .. 255): exactly 1 for 8-bit values, 255 / 65535 for 16-bit ones.
    const cv::Mat source(height, width, type == bgra8 ? CV_8UC4 : CV_16UC4, map.inq_data(),
                         static_cast<size_t>(map.inq_row_stride()));
    // source is a header over the map's memory that follows its row stride. mat already has the
    // size and type asked for, so the existing buffer is filled. A 16-bit 32896 becomes 128, as
    // 128 * 257 = 32896.
    source.convertTo(mat, mat_type, type == bgra8 ? 1.0 : gain16 * 255.0);
}

template <class T>
void CpuFloatPixelMapType<T>::to_pixel_map(ZGeneralPixelMap& map, int type, double gain, double offset) const
{
    if (type != bgra8 && type != bgra16)
        return;
    if (width == 0 || height == 0)
        return;
    const int cv_type = type == bgra8 ? CV_8UC4 : CV_16UC4;
    // gain and offset are given on the 0 to 255 scale for both types; the factor 257 stretches
    // that to 16 bits, 255 * 257 = 65535.
    const double g = type == bgra8 ? gain : gain * 257.0;
    const double o = type == bgra8 ? offset : offset * 257.0;
    if (map.inq_pixel_type() == type) {
        // Same type: straight into the overlapping corner of the map, as the
        // clipped copy would place it.
        const int w = std::min(width, map.inq_width()), h = std::min(height, map.inq_height());
        if (w <= 0 || h <= 0)
            return;
        cv::Mat target(h, w, cv_type, map.inq_data(), static_cast<size_t>(map.inq_row_stride()));
        // The conversion rounds and saturates: at 8 bits, gain 1 and offset 0, 300 is stored as
        // 255 and -3 as 0. Channel 3 goes through the same gain and offset as the colours.
        mat(cv::Rect(0, 0, w, h)).convertTo(target, cv_type, g, o);
        return;
    }
    cv::Mat converted;
    mat.convertTo(converted, cv_type, g, o);
    ZGeneralPixelMap view;
    view.wrap(width, height, converted.data, static_cast<int>(converted.step[0]), type);
    map.copy_from(view);
}

template <class T>
void CpuFloatPixelMapType<T>::to_grey(CpuFloatPixelMapType& destination, bool scale_flag) const
{
    if (is_empty())
        return;
    cv::Mat copy;
    mat.convertTo(copy, CV_32FC4, scale_flag ? 1.0 / 255.0 : 1.0);
    cv::Mat grey;
    // Grey is 0.114 blue + 0.587 green + 0.299 red: 10, 100, 200 give 119.64, or about 0.469 with
    // scale_flag. Going back to four channels repeats it in channels 0 to 2 and sets channel 3 to
    // 1.
    cv::cvtColor(copy, grey, cv::COLOR_BGRA2GRAY);
    cv::cvtColor(grey, copy, cv::COLOR_GRAY2BGRA);
    CpuFloatPixelMapType<float> result(copy, false);
    // The result is complete before destination is written, so destination may be this image.
    result.copy_to(destination);
}

template <class T>
void CpuFloatPixelMapType<T>::transform_colour(CpuFloatPixelMapType& destination, const double m[9], int y0,
                                               int y1) const
{
    if (!check_output(destination, "transform_colour"))
        return;
    resolve_band(y0, y1);
    // m is stored by rows, with output channel 0 = m[0] blue + m[1] green + m[2] red. It is split
    // into columns so that one input value multiplies a whole vector of outputs.
    const double column0[4] = {m[0], m[3], m[6], 0}, column1[4] = {m[1], m[4], m[7], 0},
                 column2[4] = {m[2], m[5], m[8], 0};
    for (int y = y0; y < y1; ++y) {
        const T* s = rows[static_cast<size_t>(y)];
        T* d = destination.rows[static_cast<size_t>(y)];
        transform_row_of(s, d, values_per_row, column0, column1, column2);
    }
}

template <class T>
void CpuFloatPixelMapType<T>::to_ycbcr(CpuFloatPixelMapType& destination, int y0, int y1) const
{
    // Channel 0 becomes the luma, 1 the blue and 2 the red difference. No 128 is added, so greys
    // have differences of about 0 and negative values occur: pure blue 255 gives 29.07, 127.5 and
    // -20.73.
    static const double m[9] = {0.114,     0.587,     0.299,   0.5,      -0.331264,
                                -0.16873, -0.081312, -0.418688, 0.5};
    transform_colour(destination, m, y0, y1);
}

template <class T>
void CpuFloatPixelMapType<T>::from_ycbcr(CpuFloatPixelMapType& destination, int y0, int y1) const
{
    // The inverse of the matrix in to_ycbcr up to rounding, for differences centred on 0: 29.07
    // and 127.5 give blue 29.07 + 225.93 = 255.
    static const double m[9] = {0.999989367999603, 1.772000066086775,   -1.449976212e-5,
                                1.000002064814069, -0.344135678167853,  -0.714133260713337,
                                1.000000000007313, -1.218894189e-6,     1.401999588667594};
    transform_colour(destination, m, y0, y1);
}

// ---- Elementwise ---------------------------------------------------------------

template <class T>
void CpuFloatPixelMapType<T>::resolve_band(int& y0, int& y1) const
{
    // -1 in either place selects the whole height, even if the other is set. y1 is exclusive, and
    // the limits are cut to the image: at height 100, 90 to 120 becomes 90 to 100. A band that
    // ends up empty makes the callers' loops run zero times.
    if (y0 == -1 || y1 == -1) {
        y0 = 0;
        y1 = height;
    }
    y0 = std::max(y0, 0);
    y1 = std::min(y1, height);
}

template <class T>
bool CpuFloatPixelMapType<T>::check_operand(const CpuFloatPixelMapType& other, const char* name) const
{
    // Operands must match exactly, while check_output also accepts a larger output; its surplus
    // rows and columns are not written.
    if (other.width == width && other.height == height)
        return true;
    report_float_image_message((std::string("*** wrong size in elementwise ") + name + " ***").c_str());
    return false;
}

template <class T>
bool CpuFloatPixelMapType<T>::check_output(const CpuFloatPixelMapType& output, const char* name) const
{
    if (output.width >= width && output.height >= height)
        return true;
    report_float_image_message((std::string("*** output too small in ") + name + " ***").c_str());
    return false;
}

namespace {

// Runs op(out, a, b) over channels 0 to 2 of every pixel of the band, a and b
// the values of the two inputs.
template <class T, class Op>
void each_pair(const std::vector<T*>& out, const std::vector<T*>& a, const std::vector<T*>& b, int values,
               int y0, int y1, Op op)
{
    // Each result depends only on the two inputs at the same place, so out may be the same rows as
    // a or b. Channel 3 of out is skipped.
    for (int y = y0; y < y1; ++y) {
        T* o = out[static_cast<size_t>(y)];
        const T* p = a[static_cast<size_t>(y)];
        const T* q = b[static_cast<size_t>(y)];
        for (int i = 0; i < values; i += 4) {
            o[i] = op(p[i], q[i], 0);
            o[i + 1] = op(p[i + 1], q[i + 1], 1);
            o[i + 2] = op(p[i + 2], q[i + 2], 2);
        }
    }
}

// One row of an operation that treats every channel alike: all four lanes
// are computed, so that the loop is uniform and vectorises, and channel 3 of
// the output is then put back as it was.
enum class PairOp { add, subtract, product, divide };

// The four results wait in r until all inputs of the pixel are read, so o may be p or q. Lane 3 is
// computed but thrown away, even where divide makes it NaN from 0 / 0.
template <PairOp op, class T>
inline __attribute__((always_inline)) void pair_row(T* o, const T* p, const T* q, int values)
{
    using E = Exact<T>;
    for (int i = 0; i < values; i += 4) {
        const T keep = o[i + 3];
        T r[4];
        for (int c = 0; c < 4; ++c) {
            const E a = p[i + c], b = q[i + c];
            r[c] = static_cast<T>(op == PairOp::add ? a + b : op == PairOp::subtract ? a - b
                                                          : op == PairOp::product  ? a * b
                                                                                   : a / b);
        }
        o[i] = r[0];
        o[i + 1] = r[1];
        o[i + 2] = r[2];
        o[i + 3] = keep;
    }
}

// Makes a float and a double version under one name, so the lambdas in add, subtract, product and
// divide pick the right one by T.
#define FLOAT_IMAGE_PAIR_ROW(name, op)                                                                   \
    FLOAT_IMAGE_ROW_KERNEL void name(float* o, const float* p, const float* q, int values)               \
    {                                                                                                    \
        pair_row<op, float>(o, p, q, values);                                                            \
    }                                                                                                    \
    FLOAT_IMAGE_ROW_KERNEL void name(double* o, const double* p, const double* q, int values)            \
    {                                                                                                    \
        pair_row<op, double>(o, p, q, values);                                                           \
    }
FLOAT_IMAGE_PAIR_ROW(add_row, PairOp::add)
FLOAT_IMAGE_PAIR_ROW(subtract_row, PairOp::subtract)
FLOAT_IMAGE_PAIR_ROW(product_row, PairOp::product)
FLOAT_IMAGE_PAIR_ROW(divide_row, PairOp::divide)
#undef FLOAT_IMAGE_PAIR_ROW

template <class T, class Row>
void each_pair_row(const std::vector<T*>& out, const std::vector<T*>& a, const std::vector<T*>& b, int values,
                   int y0, int y1, Row row)
{
    for (int y = y0; y < y1; ++y)
        row(out[static_cast<size_t>(y)], a[static_cast<size_t>(y)], b[static_cast<size_t>(y)], values);
}

} // namespace

template <class T>
template <class RowFn>
void CpuFloatPixelMapType<T>::each_operand_row(CpuFloatPixelMapType& output, const CpuFloatPixelMapType& other,
                                               const char* name, int y0, int y1, RowFn row) const
{
    // Both checks come before any row is touched, so a wrong size leaves output unchanged. The
    // rows are as long as this image's, whatever the output's width.
    if (!check_operand(other, name) || !check_output(output, name))
        return;
    resolve_band(y0, y1);
    each_pair_row(output.rows, rows, other.rows, values_per_row, y0, y1, row);
}

template <class T>
void CpuFloatPixelMapType<T>::add(CpuFloatPixelMapType& output, const CpuFloatPixelMapType& other, int y0,
                                  int y1) const
{
    each_operand_row(output, other, "add", y0, y1, [](T* o, const T* p, const T* q, int n) { add_row(o, p, q, n); });
}

template <class T>
void CpuFloatPixelMapType<T>::subtract(CpuFloatPixelMapType& output, const CpuFloatPixelMapType& other, int y0,
                                       int y1) const
{
    each_operand_row(output, other, "subtract", y0, y1, [](T* o, const T* p, const T* q, int n) { subtract_row(o, p, q, n); });
}

template <class T>
void CpuFloatPixelMapType<T>::product(CpuFloatPixelMapType& output, const CpuFloatPixelMapType& other, int y0,
                                      int y1) const
{
    each_operand_row(output, other, "product", y0, y1, [](T* o, const T* p, const T* q, int n) { product_row(o, p, q, n); });
}

// This image divided by other. Zeros in other are not filtered out: they give infinity, or NaN for
// 0 / 0.
template <class T>
void CpuFloatPixelMapType<T>::divide(CpuFloatPixelMapType& output, const CpuFloatPixelMapType& other, int y0,
                                     int y1) const
{
    each_operand_row(output, other, "divide", y0, y1, [](T* o, const T* p, const T* q, int n) { divide_row(o, p, q, n); });
}

// output = this + s * other, for example 10 + 0.5 * 4 = 12, formed in double and rounded once to
// T.
template <class T>
void CpuFloatPixelMapType<T>::addscaled(CpuFloatPixelMapType& output, const CpuFloatPixelMapType& other,
                                        const ZF_Pixel& s, int y0, int y1) const
{
    if (!check_operand(other, "addscaled") || !check_output(output, "addscaled"))
        return;
    resolve_band(y0, y1);
    const double k[3] = {s.blue, s.green, s.red};
    each_pair(output.rows, rows, other.rows, values_per_row, y0, y1,
              [&k](T a, T b, int c) { return static_cast<T>(double(a) + k[c] * double(b)); });
}

// Adds s times the product of x and y at each place: 10 + 0.5 * 4 * 3 = 16. output may be one of
// the inputs.
template <class T>
void CpuFloatPixelMapType<T>::addscaled(CpuFloatPixelMapType& output, const CpuFloatPixelMapType& x,
                                        const CpuFloatPixelMapType& y, const ZF_Pixel& s, int y0, int y1) const
{
    if (!check_operand(x, "addscaled") || !check_output(output, "addscaled"))
        return;
    // y is read over the same pixels as x.
    if (!check_operand(y, "addscaled"))
        return;
    resolve_band(y0, y1);
    const double k[3] = {s.blue, s.green, s.red};
    for (int r = y0; r < y1; ++r) {
        const T* a = rows[static_cast<size_t>(r)];
        const T* p = x.rows[static_cast<size_t>(r)];
        const T* q = y.rows[static_cast<size_t>(r)];
        T* o = output.rows[static_cast<size_t>(r)];
        for (int i = 0; i < values_per_row; i += 4) {
            o[i] = static_cast<T>(double(a[i]) + k[0] * double(p[i]) * double(q[i]));
            o[i + 1] = static_cast<T>(double(a[i + 1]) + k[1] * double(p[i + 1]) * double(q[i + 1]));
            o[i + 2] = static_cast<T>(double(a[i + 2]) + k[2] * double(p[i + 2]) * double(q[i + 2]));
        }
    }
}

template <class T>
void CpuFloatPixelMapType<T>::addweighted(CpuFloatPixelMapType& output, const CpuFloatPixelMapType& other,
                                          const ZF_Pixel& a, const ZF_Pixel& b, int y0, int y1) const
{
    if (!check_operand(other, "addweighted") || !check_output(output, "addweighted"))
        return;
    resolve_band(y0, y1);
    const double ka[3] = {a.blue, a.green, a.red};
    const double kb[3] = {b.blue, b.green, b.red};
    each_pair(output.rows, rows, other.rows, values_per_row, y0, y1, [&ka, &kb](T p, T q, int c) {
        return static_cast<T>(ka[c] * double(p) + kb[c] * double(q));
    });
}

// Replaces the colours of the band by mask times colour; the former contents do not enter. A mask
// of 0.5 and a colour of 200 store 100. each_pair wants two inputs, so the mask is passed twice
// and the second is ignored.
template <class T>
void CpuFloatPixelMapType<T>::set_datawithmask(const CpuFloatPixelMapType& mask, const ZF_Pixel& colour, int y0,
                                               int y1)
{
    if (!check_operand(mask, "set_datawithmask"))
        return;
    resolve_band(y0, y1);
    const double k[3] = {colour.blue, colour.green, colour.red};
    each_pair(rows, mask.rows, mask.rows, values_per_row, y0, y1,
              [&k](T m, T, int c) { return static_cast<T>(double(m) * k[c]); });
}

template <class T>
void CpuFloatPixelMapType<T>::scale(CpuFloatPixelMapType& output, const ZF_Pixel& colour, int y0, int y1) const
{
    if (!check_output(output, "scale"))
        return;
    resolve_band(y0, y1);
    const double k[3] = {colour.blue, colour.green, colour.red};
    each_pair(output.rows, rows, rows, values_per_row, y0, y1,
              [&k](T a, T, int c) { return static_cast<T>(double(a) * k[c]); });
}

// The offset comes before the gain in the parameters but is added after the multiplication: value
// 10, gain 2, offset 5 give 25.
template <class T>
void CpuFloatPixelMapType<T>::scale_offset(CpuFloatPixelMapType& output, const ZF_Pixel& offset,
                                           const ZF_Pixel& gain, int y0, int y1) const
{
    if (!check_output(output, "scale_offset"))
        return;
    resolve_band(y0, y1);
    const double g[3] = {gain.blue, gain.green, gain.red};
    const double o[3] = {offset.blue, offset.green, offset.red};
    each_pair(output.rows, rows, rows, values_per_row, y0, y1,
              [&g, &o](T a, T, int c) { return static_cast<T>(double(a) * g[c] + o[c]); });
}

template <class T>
void CpuFloatPixelMapType<T>::subtract_from(const ZF_Pixel& colour, int y0, int y1)
{
    resolve_band(y0, y1);
    const double k[3] = {colour.blue, colour.green, colour.red};
    each_pair(rows, rows, rows, values_per_row, y0, y1,
              [&k](T a, T, int c) { return static_cast<T>(k[c] - double(a)); });
}

// Works in place. A NaN fails both comparisons and stays NaN.
template <class T>
void CpuFloatPixelMapType<T>::clamp(const ZF_Pixel& lower, const ZF_Pixel& upper, int y0, int y1)
{
    resolve_band(y0, y1);
    const double lo[3] = {lower.blue, lower.green, lower.red};
    const double hi[3] = {upper.blue, upper.green, upper.red};
    each_pair(rows, rows, rows, values_per_row, y0, y1, [&lo, &hi](T a, T, int c) {
        const double v = a;
        return static_cast<T>(v < lo[c] ? lo[c] : v > hi[c] ? hi[c] : v);
    });
}

// The difference is signed, so a large negative one also counts as below the threshold: with
// threshold 5, 10 against 7 gives 1, 10 against 5 gives 0 and 0 against 200 gives 1.
template <class T>
void CpuFloatPixelMapType<T>::compare_difference(CpuFloatPixelMapType& output, const CpuFloatPixelMapType& other,
                                                 double threshold, int y0, int y1) const
{
    if (!check_operand(other, "subtract") || !check_output(output, "subtract"))
        return;
    resolve_band(y0, y1);
    each_pair(output.rows, rows, other.rows, values_per_row, y0, y1, [threshold](T a, T b, int) {
        return static_cast<T>(threshold > double(a) - double(b) ? 1 : 0);
    });
}

template <class T>
void CpuFloatPixelMapType<T>::compare_value(CpuFloatPixelMapType& output, const ZF_Pixel& colour, double threshold,
                                            int y0, int y1) const
{
    if (!check_output(output, "compare_value"))
        return;
    resolve_band(y0, y1);
    const double k[3] = {colour.blue, colour.green, colour.red};
    each_pair(output.rows, rows, rows, values_per_row, y0, y1, [&k, threshold](T a, T, int c) {
        return static_cast<T>(threshold > double(a) - k[c] ? 1 : 0);
    });
}

// ---- Statistics ------------------------------------------------------------------

template <class T>
ZF_Pixel CpuFloatPixelMapType<T>::inner_product(const CpuFloatPixelMapType& other, int y0, int y1) const
{
    // An alpha of -1 marks the failure; a valid result has 0 there.
    if (other.width != width || other.height != height) {
        report_float_image_message("*** wrong size in inner product ***");
        return pixel_of(0, 0, 0, -1);
    }
    resolve_band(y0, y1);
    double s[3] = {0, 0, 0};
    for (int y = y0; y < y1; ++y) {
        const T* a = rows[static_cast<size_t>(y)];
        const T* b = other.rows[static_cast<size_t>(y)];
        for (int i = 0; i < values_per_row; i += 4) {
            s[0] += double(a[i]) * double(b[i]);
            s[1] += double(a[i + 1]) * double(b[i + 1]);
            s[2] += double(a[i + 2]) * double(b[i + 2]);
        }
    }
    return pixel_of(s[0], s[1], s[2], 0);
}

template <class T>
ZF_Pixel CpuFloatPixelMapType<T>::norm(int y0, int y1) const
{
    const ZF_Pixel p = inner_product(*this, y0, y1);
    return pixel_of(std::sqrt(p.blue), std::sqrt(p.green), std::sqrt(p.red), 0);
}

template <class T>
ZF_Pixel CpuFloatPixelMapType<T>::inq_sum(int y0, int y1) const
{
    resolve_band(y0, y1);
    double s[3] = {0, 0, 0};
    for (int y = y0; y < y1; ++y) {
        const T* a = rows[static_cast<size_t>(y)];
        for (int i = 0; i < values_per_row; i += 4) {
            s[0] += a[i];
            s[1] += a[i + 1];
            s[2] += a[i + 2];
        }
    }
    return pixel_of(s[0], s[1], s[2], 0);
}

template <class T>
ZF_Pixel CpuFloatPixelMapType<T>::inq_mean(int y0, int y1) const
{
    const ZF_Pixel s = inq_sum(y0, y1);
    // The divisor is the pixel count of the whole image even when a band is given, so the results
    // of bands that together cover the image once add up to its mean.
    const double n = static_cast<double>(width) * static_cast<double>(height);
    if (n <= 0)
        return ZF_Pixel();
    return pixel_of(s.blue / n, s.green / n, s.red / n, 0);
}

template <class T>
ZF_Pixel CpuFloatPixelMapType<T>::inq_median(int y0, int y1) const
{
    resolve_band(y0, y1);
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(std::max(y1 - y0, 0));
    if (n == 0)
        return ZF_Pixel();
    double result[3];
    std::vector<T> values(n);
    for (int c = 0; c < 3; ++c) {
        size_t k = 0;
        for (int y = y0; y < y1; ++y) {
            const T* a = rows[static_cast<size_t>(y)];
            for (int i = c; i < values_per_row; i += 4)
                values[k++] = a[i];
        }
        // Only the element at n / 2 has to be in its sorted place. For an even count that is the
        // upper of the middle two: 1, 2, 3, 4 give 3. Channels are taken separately, so the result
        // may be a colour no pixel has.
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n / 2), values.end());
        result[c] = values[n / 2];
    }
    return pixel_of(result[0], result[1], result[2], 0);
}

template <class T>
void CpuFloatPixelMapType<T>::min_max(ZF_Pixel& minimum, ZF_Pixel& maximum, int y0, int y1) const
{
    resolve_band(y0, y1);
    minimum = ZF_Pixel();
    maximum = ZF_Pixel();
    if (y0 >= y1 || width == 0)
        return;
    double lo[3], hi[3];
    // Starting from the band's first pixel, not from 0, gives the right limits for wholly negative
    // or wholly positive images.
    for (int c = 0; c < 3; ++c)
        lo[c] = hi[c] = rows[static_cast<size_t>(y0)][c];
    for (int y = y0; y < y1; ++y) {
        const T* a = rows[static_cast<size_t>(y)];
        for (int i = 0; i < values_per_row; i += 4) {
            for (int c = 0; c < 3; ++c) {
                const double v = a[i + c];
                if (v < lo[c])
                    lo[c] = v;
                if (v > hi[c])
                    hi[c] = v;
            }
        }
    }
    minimum = pixel_of(lo[0], lo[1], lo[2], 0);
    maximum = pixel_of(hi[0], hi[1], hi[2], 0);
}

template <class T>
ZF_Pixel CpuFloatPixelMapType<T>::inq_min() const
{
    ZF_Pixel lo, hi;
    min_max(lo, hi);
    return lo;
}

template <class T>
ZF_Pixel CpuFloatPixelMapType<T>::inq_max() const
{
    ZF_Pixel lo, hi;
    min_max(lo, hi);
    return hi;
}

// ---- Geometry ----------------------------------------------------------------------

namespace {

// The first destination index of a centred copy of n into m (n <= m): an
// odd surplus puts the extra line before the copy.
inline int centre_start(int m, int n)
{
    // A 4 in 7 starts at (3 + 1) / 2 = 2, with two lines before and one after; a 4 in 8 starts at
    // 2, with two on each side.
    return (m - n + 1) / 2;
}

// Symmetric reflection about [lo, hi] with the edge repeated, folding back
// and forth for indices any distance outside.
inline int mirror_index(int k, int lo, int hi)
{
    // With lo = 2 and hi = 5 the period is 8: index 1 gives -1, then 7, then 0, so 2; index 0
    // gives 3 and index 6 gives 5. The correction for negative values is needed because % keeps
    // the sign of k - lo.
    const int len = hi - lo + 1;
    const int period = 2 * len;
    int m = (k - lo) % period;
    if (m < 0)
        m += period;
    if (m >= len)
        m = period - 1 - m;
    return lo + m;
}

inline int replicate_index(int k, int lo, int hi)
{
    return k < lo ? lo : k > hi ? hi : k;
}

} // namespace

// Places this image in the middle of destination, or cuts its middle out when it is the larger. If
// it is larger in one direction and smaller in the other, destination stays all zero. destination
// needs a buffer of its own, since it is zeroed before the pixels are read.
template <class T>
void CpuFloatPixelMapType<T>::copy_centered(CpuFloatPixelMapType& destination) const
{
    if (&destination == this)
        return;
    destination.ensure_allocated();
    destination.normalised = false;
    destination.mat = cv::Scalar::all(0);
    const int W = destination.width, H = destination.height;
    if (is_empty())
        return;
    if (W == width && H == height) {
        copy_to(destination);
        destination.normalised = false;
        return;
    }
    if (width <= W && height <= H) {
        const cv::Rect r(centre_start(W, width), centre_start(H, height), width, height);
        mat.copyTo(destination.mat(r));
    } else if (width >= W && height >= H) {
        const cv::Rect r(centre_start(width, W), centre_start(height, H), W, H);
        mat(r).copyTo(destination.mat);
    }
}

// Expects the centred copy to be in destination already. map_index returns places inside the copy,
// which this loop does not write, so the order of rows does not matter. Channel 3 of the border
// keeps the 0 from copy_centered.
template <class T>
template <class MapIndex>
void CpuFloatPixelMapType<T>::fill_border(CpuFloatPixelMapType& destination, MapIndex map_index) const
{
    const int W = destination.width, H = destination.height;
    const int x0 = centre_start(W, width), x1 = x0 + width - 1;
    const int y0 = centre_start(H, height), y1 = y0 + height - 1;
    for (int j = 0; j < H; ++j) {
        const bool border_row = j < y0 || j > y1;
        const T* s = destination.rows[static_cast<size_t>(map_index(j, y0, y1))];
        T* d = destination.rows[static_cast<size_t>(j)];
        for (int k = 0; k < W; ++k) {
            if (!border_row && k >= x0 && k <= x1) {
                k = x1; // the copy itself stays
                continue;
            }
            const T* p = s + 4 * map_index(k, x0, x1);
            T* q = d + 4 * k;
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
        }
    }
}

template <class T>
int CpuFloatPixelMapType<T>::mirrored_index(int k, int lo, int hi)
{
    return mirror_index(k, lo, hi);
}

// Reflects with the edge pixel repeated: a row a b c widened to 7 becomes b a a b c c b. No border
// is filled unless the image fits in both directions.
template <class T>
void CpuFloatPixelMapType<T>::pad_mirror(CpuFloatPixelMapType& destination) const
{
    copy_centered(destination);
    if (is_empty() || &destination == this || !(width <= destination.width && height <= destination.height))
        return;
    fill_border(destination, mirror_index);
}

template <class T>
void CpuFloatPixelMapType<T>::pad_replicate(CpuFloatPixelMapType& destination) const
{
    copy_centered(destination);
    if (is_empty() || &destination == this || !(width <= destination.width && height <= destination.height))
        return;
    fill_border(destination, replicate_index);
}

template <class T>
void CpuFloatPixelMapType<T>::pad_mean(CpuFloatPixelMapType& destination) const
{
    copy_centered(destination);
    if (is_empty() || &destination == this || !(width <= destination.width && height <= destination.height))
        return;
    // The mean is taken over this image, so the zeros that copy_centered puts around the copy do
    // not pull it down.
    const ZF_Pixel mean = inq_mean();
    const T m[3] = {static_cast<T>(mean.blue), static_cast<T>(mean.green), static_cast<T>(mean.red)};
    const int W = destination.width, H = destination.height;
    const int x0 = centre_start(W, width), x1 = x0 + width - 1;
    const int y0 = centre_start(H, height), y1 = y0 + height - 1;
    for (int j = 0; j < H; ++j) {
        T* d = destination.rows[static_cast<size_t>(j)];
        const bool border_row = j < y0 || j > y1;
        for (int k = 0; k < W; ++k) {
            if (!border_row && k >= x0 && k <= x1) {
                k = x1;
                continue;
            }
            d[4 * k] = m[0];
            d[4 * k + 1] = m[1];
            d[4 * k + 2] = m[2];
        }
    }
}

template <class T>
void CpuFloatPixelMapType<T>::transpose(CpuFloatPixelMapType& destination) const
{
    // The destination needs at least this image's height as its width and the reverse. In place is
    // refused, since pixels would be overwritten before they are read.
    if (&destination == this || destination.width < height || destination.height < width) {
        report_float_image_message("*** wrong size in transpose ***");
        return;
    }
    for (int x = 0; x < width; ++x) {
        T* d = destination.rows[static_cast<size_t>(x)];
        for (int y = 0; y < height; ++y) {
            const T* s = rows[static_cast<size_t>(y)] + 4 * x;
            d[4 * y] = s[0];
            d[4 * y + 1] = s[1];
            d[4 * y + 2] = s[2];
        }
    }
}

template <class T>
void CpuFloatPixelMapType<T>::set_gaussian(double variance, int y0, int y1)
{
    resolve_band(y0, y1);
    // The centre belongs to the whole image, not the band, so separate bands fit together. For an
    // even size it is the left or upper of the two middle lines: width 8 gives 3.
    const int cx = (width - 1) / 2, cy = (height - 1) / 2;
    for (int y = y0; y < y1; ++y) {
        T* r = rows[static_cast<size_t>(y)];
        const double dy = y - cy;
        for (int x = 0; x < width; ++x) {
            const double dx = x - cx;
            // The peak is 1 and the sum is not made 1; normalise does that. Variance 4 at distance
            // 2 gives exp(-0.5), about 0.607. The variance must be above 0.
            const T v = static_cast<T>(std::exp(-(dx * dx + dy * dy) * 0.5 / variance));
            r[4 * x] = v;
            r[4 * x + 1] = v;
            r[4 * x + 2] = v;
        }
    }
}

// This image is the kernel; other is the picture to filter. If either is empty, destination is
// left as it was.
template <class T>
void CpuFloatPixelMapType<T>::convolve_with(const CpuFloatPixelMapType& other,
                                            CpuFloatPixelMapType& destination) const
{
    if (is_empty() || other.is_empty())
        return;
    // OpenCV's colour conversions take float but not double data: the
    // double image works on float copies.
    cv::Mat source, kernel_colour;
    other.mat.convertTo(source, CV_32FC4);
    mat.convertTo(kernel_colour, CV_32FC4);
    cv::Mat bgr, kernel, filtered;
    cv::cvtColor(source, bgr, cv::COLOR_BGRA2BGR);
    // The kernel becomes one channel by the grey weights, which add up to 1, so a kernel with
    // equal colour channels keeps its values apart from rounding.
    cv::cvtColor(kernel_colour, kernel, cv::COLOR_BGRA2GRAY);
    // filter2D does not flip the kernel, which matters only for one that is not symmetric. The
    // border is reflected without repeating the edge pixel, unlike pad_mirror.
    cv::filter2D(bgr, filtered, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
    // A new buffer is zeroed because only channels 0 to 2 are written below; a destination of the
    // right size keeps its channel 3.
    if (destination.width != other.width || destination.height != other.height || destination.is_empty()) {
        destination.allocate(other.width, other.height);
        destination.mat = cv::Scalar::all(0);
    }
    cv::Mat typed;
    // mixChannels needs equal element types on both sides, so the float result is brought to T
    // first.
    filtered.convertTo(typed, CV_MAKETYPE(cv::DataType<T>::depth, 3));
    const int pairs[6] = {0, 0, 1, 1, 2, 2};
    cv::mixChannels(&typed, 1, &destination.mat, 1, pairs, 3);
}

// The bodies are in this file, so the two element types are instantiated here; another type would
// not link. Instantiating the class leaves out the member template copy_to, which follows for each
// pair of types.
template class CpuFloatPixelMapType<float>;
template class CpuFloatPixelMapType<double>;
template void CpuFloatPixelMapType<float>::copy_to<float>(CpuFloatPixelMapType<float>&) const;
template void CpuFloatPixelMapType<float>::copy_to<double>(CpuFloatPixelMapType<double>&) const;
template void CpuFloatPixelMapType<double>::copy_to<float>(CpuFloatPixelMapType<float>&) const;
template void CpuFloatPixelMapType<double>::copy_to<double>(CpuFloatPixelMapType<double>&) const;
