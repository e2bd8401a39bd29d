#pragma once
// VImage: the vision library's 8-bit image, a dense array of bytes with up to
// three dimensions (columns, rows, layers) and a colour type (0 other, 1 grey,
// 2 colour). Element (r, c, l) lies at (r + l x rows) x cols + c, as in
// VArray: planar layers, rows from the top. Colour images hold red, green and
// blue in layers 0, 1 and 2. Copies are deep. Accessors without a position
// test trust the caller; refused inputs are reported through VError and
// answered with a neutral result (false, 0, an empty image).

#include "vision/core/colour/VColourRGB.h"

#include <cstdint>
#include <vector>

class QImage;
class QPixmap;
class ZGeneralPixelMap;
class ZImageBuffer;

namespace cv {
class Mat;
}

namespace TavikVisionLib {

class VArray;
class VFile;
class VPoint2D;
class VRect;
class VString;

class VImage {
public:
    VImage() = default;
    VImage(const VImage& other);
    VImage(VImage&& other) noexcept;
    VImage(int rows, int cols);
    VImage(int rows, int cols, int layers);
    VImage(const unsigned char* bytes, int rows, int cols);
    VImage(int rows, int cols, const VRgb& colour);
    VImage(const VImage& like, const VRgb& colour);
    // Conversions; a refused source leaves the image empty.
    explicit VImage(const cv::Mat& m);
    explicit VImage(const QImage& image);
    explicit VImage(const QPixmap& pixmap);
    explicit VImage(const VArray& a);
    // Pixel maps and buffers store their rows in either order (the readers'
    // bottom-up, net pictures top-down): every caller says whether to flip.
    explicit VImage(const ZGeneralPixelMap& map, bool flip);
    explicit VImage(const ZImageBuffer& buffer, bool flip);
    explicit VImage(const VString& file_name);
    ~VImage();

    VImage& operator=(const VImage& other);
    VImage& operator=(VImage&& other) noexcept;

    void clear();
    bool zeros(int rows, int cols, int layers = 1);
    bool ones(int rows, int cols, int layers = 1);
    static VImage zeros_array(int rows, int cols, int layers = 1);
    static VImage ones_array(int rows, int cols, int layers = 1);
    static VImage zeros_array(const VImage& like);
    static VImage ones_array(const VImage& like);

    // Element access without a position test.
    uint8_t inq(int i) const { return data[i]; }
    uint8_t inq(int r, int c) const { return data[inq_index(r, c)]; }
    uint8_t inq(int r, int c, int l) const { return data[inq_index(r, c, l)]; }
    bool set(int i, uint8_t v) { data[i] = v; return true; }
    bool set(int r, int c, uint8_t v) { data[inq_index(r, c)] = v; return true; }
    bool set(int r, int c, int l, uint8_t v) { data[inq_index(r, c, l)] = v; return true; }
    // Packed colour: bits 0-7 to layer 0, 8-15 to layer 1, 16-23 to layer 2.
    bool set_packed(int r, int c, int packed);
    // Adds and stores the sum clamped to a byte; positions are tested.
    bool add(int r, int c, int l, double x);
    bool add(int r, int c, double x);
    bool add(int i, double x);
    uint8_t* inq_data_ptr() { return data; }
    const uint8_t* inq_data_ptr() const { return data; }
    uint8_t* inq_data_ptr(int r, int c) { return data + inq_index(r, c); }
    const uint8_t* inq_data_ptr(int r, int c) const { return data + inq_index(r, c); }
    uint8_t* inq_data_ptr(int r, int c, int l) { return data + inq_index(r, c, l); }
    const uint8_t* inq_data_ptr(int r, int c, int l) const { return data + inq_index(r, c, l); }
    int64_t inq_index(int r, int c) const { return int64_t(r) * cols + c; }
    int64_t inq_index(int r, int c, int l) const { return (int64_t(r) + int64_t(l) * rows) * cols + c; }
    int inq_sub_to_ind(const std::vector<int>& subscripts) const;  // column, row, layer
    std::vector<unsigned> inq_ind_to_sub(unsigned index) const;
    VPoint2D inq_index_to_point(int i) const;
    // Bilinear reading of layer 0 at (row, column); positions outside the
    // image are reported and read 0.
    double inq(double r, double c) const;
    double inq(const VPoint2D& p) const;
    double inq_clamped(double r, double c) const;
    double inq_clamped(const VPoint2D& p) const;
    VRgb inq_colour(int r, int c) const;
    VArray inq_pixel_vector(int r, int c) const;

    int inq_no_cols() const { return int(cols); }
    int inq_no_rows() const { return int(rows); }
    int inq_no_layers() const { return int(layers); }
    int inq_count() const { return count; }
    int inq_colour_type() const { return colour_type; }
    int inq_length() const;
    int inq_dim(int i) const;   // columns, rows, layers
    int inq_size(int i) const;  // rows, columns, layers
    int inq_no_dims() const;
    bool inq_is_empty() const { return count == 0; }
    bool inq_is_2d() const { return count == 0 || layers < 2; }
    bool inq_is_3d() const { return count != 0 && layers == 3; }
    bool inq_is_inside(int r, int c) const;
    bool inq_is_inside(int r, int c, int l) const;
    bool inq_is_inside(const VPoint2D& p) const;  // both ends included
    bool inq_is_inside(const VRect& rect) const;
    bool inq_same_size(const VImage& other) const;
    bool operator==(const VImage& other) const;
    bool operator!=(const VImage& other) const { return !(*this == other); }
    VPoint2D inq_centre() const;
    VRect inq_rect() const;

    // Images of 1 where the relation holds, else 0.
    VImage operator==(double x) const;
    VImage operator!=(double x) const;
    VImage operator<(double x) const;
    VImage operator<=(double x) const;
    VImage operator>(double x) const;
    VImage operator>=(double x) const;
    // Each byte times the integer part of x, modulo 256.
    VImage operator*(double x) const;
    // Element by element modulo 256; the other image must hold at least as
    // many bytes as this one.
    VImage& operator+=(const VImage& other);
    VImage& operator-=(const VImage& other);

    void clip(int lo, int hi);
    void clip_below(int lo);
    void clip_above(int hi);
    VImage inq_clip(int lo, int hi) const;
    VImage inq_clip_below(int lo) const;
    VImage inq_clip_above(int hi) const;

    double inq_max_val() const;
    double inq_min_val() const;
    int inq_arg_max_index() const;
    VPoint2D inq_max_position() const;
    VPoint2D inq_min_position() const;

    VImage inq_layer(int l) const;
    bool set_layer(int l, const VImage& layer);
    VImage inq_sub_array(int r0, int r1, int c0, int c1) const;  // inclusive
    VImage inq_remove_border(int n) const;
    VImage inq_concat_below(const VImage& other) const;
    VImage inq_concat_right(const VImage& other) const;
    VImage inq_concat_above(const VImage& other) const;
    VImage inq_concat_left(const VImage& other) const;
    void concat_below(const VImage& other);
    void concat_right(const VImage& other);
    void concat_above(const VImage& other);
    void concat_left(const VImage& other);
    VImage inq_pad_cols(int n, int value) const;
    VImage inq_pad_rows(int n, int value) const;
    void pad_cols(int n, int value);
    void pad_rows(int n, int value);
    void flip_x();
    void flip_y();
    VImage inq_flip_x() const;
    VImage inq_flip_y() const;

    bool set_top_boundary(int n, int packed);
    bool set_bottom_boundary(int n, int packed);
    bool set_left_boundary(int n, int packed);
    bool set_right_boundary(int n, int packed);
    bool set_boundary(int n, int packed);
    bool set_sub_array(const VRect& rect, const VImage& block);
    bool set_sub_array(int r0, int r1, int c0, int c1, const VImage& block);
    bool set_sub_array(int r0, int r1, int c0, int c1, uint8_t value);
    bool set_sub_array(int r0, int r1, int c0, int c1, uint8_t v0, uint8_t v1, uint8_t v2);
    bool set_sub_array_packed(int r0, int r1, int c0, int c1, int packed);
    bool set_data(const uint8_t* bytes);
    bool set_data(const uint8_t* bytes, int n);
    bool copy_data(uint8_t* destination) const;

    // ---- Colours, grey, bounds, crops, scaling and rotation
    // (VImageGeometry.cpp) ------------------------------------------------
    // Every pixel's colour, row by row, or those whose mask element (r, c)
    // is above 0; images without three layers give none.
    std::vector<VRgb> inq_colours() const;
    std::vector<VRgb> inq_colours(const VArray& mask) const;
    // layers x pixels, one column per pixel in row order, kept where the
    // mask read as rows x cols values in order is not 0.
    VArray inq_masked_pixels(const VArray& mask) const;
    // Grey from three layers: (77 r + 154 g + 25 b) / 256, or exactly
    // floor(0.2989 r + 0.587 g + 0.114 b) (truncated in place). The query
    // copies a one-layer or empty image; other layer counts are refused.
    VImage rgb_to_gray() const;
    VImage rgb_to_gray_exact() const;
    bool rgb_to_gray_in_place();
    bool rgb_to_gray_exact_in_place();
    VImage inq_gray_to_rgb() const;
    // True when the image is empty afterwards.
    bool gray_to_rgb();
    // Three layers whose second colour direction varies enough.
    bool inq_is_colour() const;
    // Spanned by the extreme rows and columns of the non-zero bytes; size 0
    // without any.
    VRect inq_bounding_rect() const;
    // Upright rectangles are cut (outside the image is 0); turned ones are
    // resampled into an upright box of their size.
    VImage inq_clip_to_rect(const VRect& rect) const;
    // Resampled into the upright box around (1) or inside (2) the rectangle;
    // mode 0 is refused.
    VImage inq_clip_to_rect(const VRect& rect, int mode) const;
    // The rounded rectangle's upright patch at its top-left corner, with
    // positions outside the image mirrored back into it.
    VImage inq_clip_to_rect_mirrored(const VRect& rect) const;
    void clip_to_rect_mirrored(const VRect& rect) { *this = inq_clip_to_rect_mirrored(rect); }
    // Warped through the fitted affine map; a factor of exactly 1 copies.
    VImage inq_scaled(double factor) const;
    VImage inq_resized(double width, double height) const;
    // The longer side becomes size.
    VImage inq_scaled_to(double size) const;
    void scale(double factor);
    void resize(double width, double height) { *this = inq_resized(width, height); }
    void scale_to(double size) { *this = inq_scaled_to(size); }
    // Turned about the centre into the image's rectangle (mode 0), the
    // upright box around the turned one (1) or inside it (2).
    VImage inq_rotated(double angle, int frame_mode) const;
    void rotate(double angle, int frame_mode) { *this = inq_rotated(angle, frame_mode); }
    // Quarter turns (0, 90, 180, -180, 270, -90 after truncation) are exact;
    // other angles go through inq_rotated with mode 1.
    VImage inq_rotated_degrees(double degrees) const;

    // ---- Conversions and files ---------------------------------------------
    // OpenCV matrices and pixel maps hold blue, green, red (and alpha); the
    // pixel maps store their rows bottom-up, so their conversions take a flip
    // flag (set: image row i is map row height - 1 - i).
    bool from_cv_mat(const cv::Mat& m);
    bool load_image(const QImage& image);
    bool load_image(const QPixmap& pixmap);
    bool from_v_array(const VArray& a);
    bool from_z_general_pixel_map(const ZGeneralPixelMap& map, bool flip);
    bool from_z_image_buffer(const ZImageBuffer& buffer, bool flip);
    cv::Mat to_cv_mat_uchar() const;
    cv::Mat to_cv_mat_16bit() const;
    cv::Mat to_cv_mat_float() const;
    static cv::Mat z_general_pixel_map_to_cv_mat_uchar(const ZGeneralPixelMap& map);
    QImage to_q_image() const;
    QPixmap to_q_pixmap() const;
    VArray to_v_array() const;
    ZImageBuffer to_z_image_buffer(bool flip) const;
    ZGeneralPixelMap* to_new_z_general_pixel_map(bool flip) const;
    ZGeneralPixelMap to_z_general_pixel_map(bool flip) const;
    ZGeneralPixelMap* to_new_z_general_pixel_map_16bit(bool flip) const;

    // JPEG, TIFF and PNG files (told by their first bytes, else by their
    // extension) through the program's readers and their limits, other
    // formats through Qt, held to the same picture size; a refused or
    // damaged file is reported and leaves the image as it was. Saving writes
    // JPEG and "tiff" files with the program's writers (upright in the
    // file) and other formats through Qt; every writer puts a new file
    // beside the target and renames it, so a failed save keeps the old file.
    bool load_image(const VString& file_name);
    bool save_image(const VString& file_name) const;
    // The binary record: cols, rows, layers, the bytes, the colour type, all
    // integers little-endian 32-bit. A refused or short record leaves the
    // image as it was.
    bool save(const VString& file_name, bool overwrite) const;
    bool load(const VString& file_name);
    bool write(VFile& file) const;
    bool read(VFile& file);
    static void print_image_formats();

private:
    void allocate(int new_rows, int new_cols, int new_layers);
    void set_colour_type_from_layers();
    void fill_rows(int r0, int r1, int c0, int c1, int packed);

    uint8_t* data = nullptr;
    uint32_t cols = 0;
    uint32_t rows = 0;
    uint32_t layers = 0;
    int count = 0;
    int colour_type = 0;
};

}  // namespace TavikVisionLib
