#pragma once
// CpuFloatPixelMapType: the de-noiser's working image. Four channels of
// float or double per pixel (blue, green, red, alpha, as in a BGRA pixel
// map; 0 to 255 when made from a pixel map, whatever its depth), held in a
// cv::Mat header and addressed through a table of row pointers.
//
// Rows keep the pixel map's order (row 0 is the top of a net picture).
// Arithmetic, statistics, colour fills, border fills and the stencils touch
// channels 0 to 2 only; copies, conversions and whole-value assignments
// carry channel 3.
//
// Most operations write into an output image the caller passes (at least
// this image's size; it is never resized) and take an optional row band
// (first row, end row) as their last two arguments, so that callers can run
// disjoint bands on several threads; -1 in either means the whole image.
// A two-image operation whose other operand differs in size from this image
// reports "*** wrong size in elementwise <name> ***" on the standard output
// and writes nothing.
//
// Storage is shared by shallow copies (copy construction, same-type
// assignment, sub-images, the results of the operators) through an atomic
// reference count; copy_to, the deep constructor and the converting forms
// make independent copies. An image taken from a cv::Mat that already holds
// four values of the image's type per pixel shares that matrix and relies on
// its own counting instead.
//
// The stencils, the Gaussian blur before resizing and the file exports are
// in CpuFloatPixelMapTypeStencils.cpp.
#include "foundation/colour/ZPixel.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

class ZGeneralPixelMap;

template <class T>
class CpuFloatPixelMapType {
    static_assert(std::is_same<T, float>::value || std::is_same<T, double>::value,
                  "CpuFloatPixelMapType holds float or double values");

public:
    using value_type = T;
    // CV_32FC4 or CV_64FC4.
    static constexpr int mat_type = std::is_same<T, float>::value ? CV_32FC4 : CV_64FC4;
    // The gains that bring 8-bit and 16-bit channel values to 0 .. 1.
    static constexpr double gain8 = 0.00392156862745098;
    static constexpr double gain16 = 0.000015259021896696422;

    // ---- Construction and assignment -------------------------------------

    CpuFloatPixelMapType();
    // Channels 0 to 2 of every pixel set to the colour, channel 3 to 0.
    CpuFloatPixelMapType(int width, int height, const ZF_Pixel& colour);
    // Shallow (shares the buffer) or deep (an own copy, flag cleared).
    CpuFloatPixelMapType(const CpuFloatPixelMapType& source, bool deep);
    // Shallow.
    CpuFloatPixelMapType(const CpuFloatPixelMapType& source);
    // Deep converting copy from the other value type.
    template <class U, class = std::enable_if_t<!std::is_same<U, T>::value>>
    explicit CpuFloatPixelMapType(const CpuFloatPixelMapType<U>& source)
    {
        allocate(source.inq_width(), source.inq_height());
        source.inq_mat().convertTo(mat, mat_type);
    }
    // Shares a four-channel matrix of this value type, else converts it.
    explicit CpuFloatPixelMapType(const cv::Mat& m, bool normalised = false);
    // A BGRA pixel map of 8 or 16 bits; other types give a zero image.
    explicit CpuFloatPixelMapType(const ZGeneralPixelMap& map, bool normalised = false);
    // The sub-image of rows first_row .. end_row - 1 and columns
    // first_column .. end_column - 1, sharing the source's buffer.
    CpuFloatPixelMapType(const CpuFloatPixelMapType& source, int first_row, int end_row, int first_column,
                         int end_column);
    ~CpuFloatPixelMapType();

    // Shallow; assigning an image to itself changes nothing.
    CpuFloatPixelMapType& operator=(const CpuFloatPixelMapType& source);
    template <class U, class = std::enable_if_t<!std::is_same<U, T>::value>>
    CpuFloatPixelMapType& operator=(const CpuFloatPixelMapType<U>& source)
    {
        allocate(source.inq_width(), source.inq_height());
        normalised = source.is_normalised();
        source.inq_mat().convertTo(mat, mat_type);
        return *this;
    }
    // All four values of every pixel.
    CpuFloatPixelMapType& operator=(double value);
    CpuFloatPixelMapType& operator=(const cv::Scalar& value);

    // New images of the left operand's size.
    CpuFloatPixelMapType operator+(const CpuFloatPixelMapType& other) const;
    CpuFloatPixelMapType operator-(const CpuFloatPixelMapType& other) const;
    CpuFloatPixelMapType operator*(const ZF_Pixel& colour) const;

    // ---- Storage -----------------------------------------------------------

    // A new own buffer (contents undefined) after releasing what was held.
    void allocate(int width, int height);
    // Drops this image's hold on its buffer; the last holder frees it.
    void release();
    void make_row_pointers();
    // A 1 x 1 image when this one is empty.
    void ensure_allocated();
    // Values and flag into destination (resized to this size when needed).
    template <class U>
    void copy_to(CpuFloatPixelMapType<U>& destination) const;
    void set_sub_image(const CpuFloatPixelMapType& source, int first_row, int end_row, int first_column,
                       int end_column);
    void set_from_mat(const cv::Mat& m);
    void set_from_pixel_map(const ZGeneralPixelMap& map);
    // Channels 0 to 2 set to the colour, channel 3 to 0, whole image.
    void set_colour(const ZF_Pixel& colour);
    // Every value divided by the sum of channel 1; sets the flag.
    void normalise();

    // ---- Conversions ---------------------------------------------------------

    // From a BGRA map of 8 or 16 bits of this image's size; anything else is
    // reported (size) or ignored (type).
    void from_pixel_map(const ZGeneralPixelMap& map);
    // Into a map of type 3 (BGRA 8-bit: value x gain + offset) or 4 (BGRA
    // 16-bit: the same x 257), rounded and saturated, copied to the map's
    // top-left corner; other types leave the map alone.
    void to_pixel_map(ZGeneralPixelMap& map, int type, double gain = 1.0, double offset = 0.0) const;
    // Luma (0.299 R + 0.587 G + 0.114 B) in channels 0 to 2, 1 in channel 3;
    // with scale set the luma of the values / 255.
    void to_grey(CpuFloatPixelMapType& destination, bool scale) const;
    // destination channel r = sum over c of m[3 r + c] x channel c.
    void transform_colour(CpuFloatPixelMapType& destination, const double m[9], int y0 = -1,
                          int y1 = -1) const;
    // Y, Cb, Cr in channels 0, 1, 2 (chroma centred on 0), and back.
    void to_ycbcr(CpuFloatPixelMapType& destination, int y0 = -1, int y1 = -1) const;
    void from_ycbcr(CpuFloatPixelMapType& destination, int y0 = -1, int y1 = -1) const;

    // ---- Elementwise (channels 0 to 2; output may be this or an operand) ---

    void add(CpuFloatPixelMapType& output, const CpuFloatPixelMapType& other, int y0 = -1, int y1 = -1) const;
    void subtract(CpuFloatPixelMapType& output, const CpuFloatPixelMapType& other, int y0 = -1,
                  int y1 = -1) const;
    void product(CpuFloatPixelMapType& output, const CpuFloatPixelMapType& other, int y0 = -1,
                 int y1 = -1) const;
    // No guard against zero.
    void divide(CpuFloatPixelMapType& output, const CpuFloatPixelMapType& other, int y0 = -1,
                int y1 = -1) const;
    // output = this + s x other.
    void addscaled(CpuFloatPixelMapType& output, const CpuFloatPixelMapType& other, const ZF_Pixel& s,
                   int y0 = -1, int y1 = -1) const;
    // output = this + s x x x y.
    void addscaled(CpuFloatPixelMapType& output, const CpuFloatPixelMapType& x, const CpuFloatPixelMapType& y,
                   const ZF_Pixel& s, int y0 = -1, int y1 = -1) const;
    // output = a x this + b x other.
    void addweighted(CpuFloatPixelMapType& output, const CpuFloatPixelMapType& other, const ZF_Pixel& a,
                     const ZF_Pixel& b, int y0 = -1, int y1 = -1) const;
    // this = mask x colour.
    void set_datawithmask(const CpuFloatPixelMapType& mask, const ZF_Pixel& colour, int y0 = -1, int y1 = -1);
    void scale(CpuFloatPixelMapType& output, const ZF_Pixel& colour, int y0 = -1, int y1 = -1) const;
    // output = this x gain + offset.
    void scale_offset(CpuFloatPixelMapType& output, const ZF_Pixel& offset, const ZF_Pixel& gain, int y0 = -1,
                      int y1 = -1) const;
    // this = colour - this.
    void subtract_from(const ZF_Pixel& colour, int y0 = -1, int y1 = -1);
    void clamp(const ZF_Pixel& lower, const ZF_Pixel& upper, int y0 = -1, int y1 = -1);
    // output = 1 where threshold > this - other, else 0.
    void compare_difference(CpuFloatPixelMapType& output, const CpuFloatPixelMapType& other, double threshold,
                            int y0 = -1, int y1 = -1) const;
    void compare_value(CpuFloatPixelMapType& output, const ZF_Pixel& colour, double threshold, int y0 = -1,
                       int y1 = -1) const;

    // ---- Statistics (channel order; the fourth value 0 unless said) --------

    // (0, 0, 0, -1) for images of different sizes.
    ZF_Pixel inner_product(const CpuFloatPixelMapType& other, int y0 = -1, int y1 = -1) const;
    ZF_Pixel norm(int y0 = -1, int y1 = -1) const;
    ZF_Pixel inq_sum(int y0 = -1, int y1 = -1) const;
    // Band sums over the whole image's pixel count, so bands add up.
    ZF_Pixel inq_mean(int y0 = -1, int y1 = -1) const;
    // The value at index n / 2 of the band's sorted values.
    ZF_Pixel inq_median(int y0 = -1, int y1 = -1) const;
    void min_max(ZF_Pixel& minimum, ZF_Pixel& maximum, int y0 = -1, int y1 = -1) const;
    ZF_Pixel inq_min() const;
    ZF_Pixel inq_max() const;

    // ---- Geometry (whole images) -------------------------------------------

    // Clears the destination and copies this image into its centre (or the
    // centre of this image into it); mixed sizes leave it zero.
    void copy_centered(CpuFloatPixelMapType& destination) const;
    // copy_centered, then the border filled by symmetric reflection about the
    // copy's edges (the edge repeated), folding back and forth as often as a
    // wide border needs.
    void pad_mirror(CpuFloatPixelMapType& destination) const;
    // The border takes the nearest edge pixel of the copy.
    void pad_replicate(CpuFloatPixelMapType& destination) const;
    // The index pad_mirror reads for index k of a copy spanning lo .. hi:
    // k itself inside, else its reflection (the edge repeated), folded back
    // and forth as often as k lies outside.
    static int mirrored_index(int k, int lo, int hi);
    // The border takes this image's mean.
    void pad_mean(CpuFloatPixelMapType& destination) const;
    // destination (x, y) = this (y, x).
    void transpose(CpuFloatPixelMapType& destination) const;
    // exp(-r^2 / (2 v)) about the centre ((w - 1) / 2, (h - 1) / 2).
    void set_gaussian(double variance, int y0 = -1, int y1 = -1);
    // other's colours filtered with this image's grey as kernel (OpenCV,
    // mirrored borders) into destination, which takes other's size.
    void convolve_with(const CpuFloatPixelMapType& other, CpuFloatPixelMapType& destination) const;

    // ---- Stencils (CpuFloatPixelMapTypeStencils.cpp) -----------------------
    // Images (and, along y, bands) under 4 x 4 are refused with a report.
    // The band's first and last rows count as the image's first and last.

    // Along x D_F, along y D_B.
    void forward_difference(CpuFloatPixelMapType& output, bool along_y, int y0 = -1, int y1 = -1) const;
    // Along x D_F transposed, along y D_B transposed.
    void forward_difference_transposed(CpuFloatPixelMapType& output, bool along_y, int y0 = -1,
                                       int y1 = -1) const;
    // Along x D_B, along y D_F.
    void forward_difference_alt(CpuFloatPixelMapType& output, bool along_y, int y0 = -1, int y1 = -1) const;
    // |forward_difference| + 0.01 x the channel's range over the image.
    void abs_difference(CpuFloatPixelMapType& output, bool along_y, int y0 = -1, int y1 = -1) const;
    void second_difference(CpuFloatPixelMapType& output, bool along_y, int y0 = -1, int y1 = -1) const;
    // Mean of the four neighbours minus the centre; a missing neighbour is
    // replaced by the opposite one.
    void laplacian(CpuFloatPixelMapType& output, int y0 = -1, int y1 = -1) const;
    void laplacian_transposed(CpuFloatPixelMapType& output, int y0 = -1, int y1 = -1) const;
    // laplacian_transposed of s^2 x laplacian.
    void biharmonic(CpuFloatPixelMapType& output, const ZF_Pixel& s, int y0 = -1, int y1 = -1) const;
    // D_F^T_x (s^2 G D_F_x I) + D_B^T_y (s^2 G D_B_y I) in one pass.
    void diffusion(CpuFloatPixelMapType& output, const CpuFloatPixelMapType& weights, const ZF_Pixel& s,
                   int y0 = -1, int y1 = -1) const;
    // The same composed from the difference and elementwise operations.
    void diffusion_from_differences(CpuFloatPixelMapType& output, const CpuFloatPixelMapType& weights,
                                    const ZF_Pixel& s, int y0 = -1, int y1 = -1) const;
    // s^2 / sqrt(gx^2 + gy^2), gx = |D_F_x| + e, gy = |D_B_y| + e, e = 0.01 x
    // the channel's range, or 1 for a channel of zero range.
    void tv_weight(CpuFloatPixelMapType& output, const ZF_Pixel& s, int y0 = -1, int y1 = -1) const;
    void tv_weight_from_differences(CpuFloatPixelMapType& output, const ZF_Pixel& s, int y0 = -1,
                                    int y1 = -1) const;

    // ---- Blur before resizing and exports -----------------------------------

    // kernel_size <= 0: bilinear resize into the destination's size; else a
    // Gaussian of the variance over kernel_size x kernel_size (an even size
    // grows by one), each channel summing to 1, first.
    void blur_resize(CpuFloatPixelMapType& destination, double variance, int kernel_size) const;
    // One comma-separated text file per channel, the top row first; the
    // file of channel c has 2 - c inserted before the name's last four
    // characters (a.txt: a2.txt, a1.txt, a0.txt for channels 0, 1, 2).
    void save_ascii(const std::string& file_name, int first_channel, int last_channel) const;
    // A 16-bit BGRA TIFF of value x gain + offset, scaled by 257.
    void save_tiff(const std::string& file_name, double gain, double offset) const;

    // ---- Access --------------------------------------------------------------

    int inq_width() const { return width; }
    int inq_height() const { return height; }
    int inq_values_per_row() const { return values_per_row; }
    uint32_t inq_bytes_per_pixel() const { return bytes_per_pixel; }
    bool is_normalised() const { return normalised; }
    bool is_empty() const { return width == 0 || height == 0 || data == nullptr; }
    const cv::Mat& inq_mat() const { return mat; }
    cv::Mat& inq_mat() { return mat; }
    T* inq_row(int y) const { return rows[static_cast<size_t>(y)]; }
    T* inq_data() const { return data; }
    // Holders of the own buffer; 0 for a matrix-shared or empty image.
    int inq_reference_count() const { return reference_count ? reference_count->load() : 0; }

private:
    template <class U>
    friend class CpuFloatPixelMapType;

    // Turns -1 in either bound into the whole image and clips the band.
    void resolve_band(int& y0, int& y1) const;
    // False (with the size message) when other is not this image's size or
    // output is smaller than it.
    bool check_operand(const CpuFloatPixelMapType& other, const char* name) const;
    bool check_output(const CpuFloatPixelMapType& output, const char* name) const;
    // The checks and band walk every two-operand elementwise member shares;
    // `row` combines one row of this image and `other` into `output`.
    template <class RowFn>
    void each_operand_row(CpuFloatPixelMapType& output, const CpuFloatPixelMapType& other, const char* name, int y0,
                          int y1, RowFn row) const;
    // Shares a matrix holding four values of T per pixel, else converts it.
    void take_mat(const cv::Mat& m, bool flag);
    void share_from(const CpuFloatPixelMapType& source);
    // Fills the border of a centred copy from the copy's pixels, picking the
    // source column and row of each border pixel with map_index.
    template <class MapIndex>
    void fill_border(CpuFloatPixelMapType& destination, MapIndex map_index) const;
    // Refuses images and bands under 4 x 4.
    bool check_stencil(const CpuFloatPixelMapType* output, int y0, int y1, const char* name) const;
    // The per-channel term e of abs_difference and tv_weight.
    void difference_floor(double e[3], bool guard_zero_range) const;
    void apply_difference(CpuFloatPixelMapType& output, bool along_y, int kind_x, int kind_y, int y0,
                          int y1) const;

    int values_per_row = 0;
    bool normalised = false;
    cv::Mat mat;
    uint32_t bytes_per_pixel = 0;
    std::vector<T*> rows;
    T* data = nullptr;
    std::atomic<int>* reference_count = nullptr;
    int width = 0;
    int height = 0;
};

// Writes a size or refusal message to the standard output and qWarning.
void report_float_image_message(const char* text);

extern template class CpuFloatPixelMapType<float>;
extern template class CpuFloatPixelMapType<double>;
