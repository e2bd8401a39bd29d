// VArray as an image: construction from colours, point lists and image
// files, grey conversion, resizing, letterboxing, rotation, quarter turns,
// image loading and the addition of a compressed mask.
#include "vision/core/array/VArray.h"

#include "vision/core/colour/VColourRGB.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/image/VCharCompressedArray.h"
#include "vision/core/image/VImage.h"
#include "vision/core/image/VPictureFile.h"
#include "vision/core/text/VFileNames.h"
#include "vision/core/text/VString.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/transform/VTransform2DAff.h"
#include "vision/geometry/transform/VTransform2DEuc.h"

#include "foundation/colour/ZImageBuffer.h"
#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"
#include "imagefiles/readers/ZImageReaderBase.h"
#include "imagefiles/readers/ZJpgImageReader.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QImage>
#include <QSize>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

namespace TavikVisionLib {

// Fills arrays from colours, points and picture files, and derives grey, resized, letterboxed and
// turned pictures from them. Layers are stored as whole planes, so red, green and blue of one
// pixel lie rows * cols elements apart. The in-place forms build their result in a second array
// and move it in at the end, because the source is still being read while the result is written.
// Scaling and free rotation resample through a transform's apply_to_image, whereas quarter turns
// only move elements. Letterboxing scales first and then copies rows onto a filled canvas.
VArray::VArray(const VRgb& colour)
{
    allocate(3, 1, 1);
    data[0] = colour.r;
    data[1] = colour.g;
    data[2] = colour.b;
}

VArray::VArray(const std::vector<VRgb>& colours)
{
    const int n = int(colours.size());
    allocate(3, n, 1);
    for (int i = 0; i < n; ++i) {
        data[i] = colours[size_t(i)].r;
        data[n + i] = colours[size_t(i)].g;
        data[2 * n + i] = colours[size_t(i)].b;
    }
}

// Joins the lists into one 2 x total array. Lists of 2 and 3 points put x at elements 0 to 4 and y
// at 5 to 9, which is why ys starts at data + total.
VArray::VArray(const std::vector<std::vector<VPoint2D>>& lists)
{
    size_t total = 0;
    for (const std::vector<VPoint2D>& list : lists)
        total += list.size();
    if (total == 0)
        return;
    allocate(2, int(total), 1);
    double* xs = data;
    double* ys = data + total;
    for (const std::vector<VPoint2D>& list : lists)
        for (const VPoint2D& p : list) {
            *xs++ = p.x;
            *ys++ = p.y;
        }
}

// The bool of load_image is dropped here; a caller that needs it calls load_image itself.
VArray::VArray(const VString& file_name) { load_image(file_name); }

// ---- Grey conversion --------------------------------------------------------

namespace {

const char* const gray_refusal = "VArray::rgb_to_gray - can only convert arrays of three dimensions\n";

// The low byte of the value truncated toward zero (256 counts as 0, -1 as
// 255); values beyond the integer range and NaN count as 0.
inline int low_byte(double v)
{
    // The negated comparison also catches NaN. The bound lies just under 2^63, so the cast below
    // is defined.
    if (!(std::fabs(v) < 9.0e18))
        return 0;
    // Values wrap rather than saturate: 300.7 becomes 300 and then 44.
    return int(int64_t(v) & 0xff);
}

// The weights add up to 0.9999, so white (255, 255, 255) gives 254.9745, which is 254 once
// floored. The grouping of the sum fixes the rounding of the last bits, so reordering it can
// change results.
void gray_exact(const double* r, const double* g, const double* b, double* out, int64_t n, bool floor_values)
{
    for (int64_t i = 0; i < n; ++i) {
        const double v = (0.587 * g[i] + 0.2989 * r[i]) + 0.114 * b[i];
        out[i] = floor_values ? std::floor(v) : v;
    }
}

// The integer weights add up to 256, so the shift by 8 divides by their sum and white stays 255.
// Pixel (100, 150, 200) gives 35800 >> 8 = 139, where the floored exact form gives 140; the two
// are not interchangeable.
void gray_fast(const double* r, const double* g, const double* b, double* out, int64_t n)
{
    for (int64_t i = 0; i < n; ++i)
        out[i] = double((low_byte(r[i]) * 77 + low_byte(g[i]) * 154 + low_byte(b[i]) * 25) >> 8);
}

}  // namespace

// Empty arrays and those of at most two dimensions come back as a plain copy; others must pass
// inq_is_rgb or give an empty array. The grey values are floored here, unlike in rgb_to_gray.
VArray VArray::inq_rgb_to_gray() const
{
    if (count == 0 || inq_no_dims() <= 2)
        return *this;
    if (!inq_is_rgb()) {
        VError(gray_refusal);
        return VArray();
    }
    const int64_t n = int64_t(sizes[0]) * sizes[1];
    VArray out;
    out.allocate(sizes[1], sizes[0], 1);
    gray_exact(data, data + n, data + 2 * n, out.data, n, true);
    return out;
}

VArray VArray::inq_rgb_to_gray_fast() const
{
    if (count == 0 || inq_no_dims() <= 2)
        return *this;
    if (!inq_is_rgb()) {
        VError(gray_refusal);
        return VArray();
    }
    const int64_t n = int64_t(sizes[0]) * sizes[1];
    VArray out;
    out.allocate(sizes[1], sizes[0], 1);
    gray_fast(data, data + n, data + 2 * n, out.data, n);
    return out;
}

// There is no pass-through for empty or two-dimensional input: what fails inq_is_rgb is refused
// and the array stays as it was. Grey values keep their fractions.
bool VArray::rgb_to_gray()
{
    if (!inq_is_rgb()) {
        VError(gray_refusal);
        return false;
    }
    const int64_t n = int64_t(sizes[0]) * sizes[1];
    VArray out;
    out.allocate(sizes[1], sizes[0], 1);
    gray_exact(data, data + n, data + 2 * n, out.data, n, false);
    *this = std::move(out);
    return true;
}

bool VArray::rgb_to_gray_fast()
{
    // Checked before the call below, whose empty result on refusal would otherwise be assigned
    // over the picture.
    if (!inq_is_rgb()) {
        VError(gray_refusal);
        return false;
    }
    *this = inq_rgb_to_gray_fast();
    return true;
}

// ---- Resizing and letterboxing ----------------------------------------------

VArray VArray::inq_resize(double scale) const
{
    // An unchanged size returns a copy without resampling, so the values stay exact.
    if (scale == 1.0)
        return *this;
    // The products are doubles and may be fractional, such as 2.5 for 5 columns at 0.5. They
    // select the overload that fits one rectangle to another.
    return inq_resize(sizes[0] * scale, sizes[1] * scale);
}

VArray VArray::inq_resize(double width, double height) const
{
    const VRect from(*this);
    const VRect to(width, height);
    VTransform2DAff fit;
    fit.compute(from, to);
    return fit.apply_to_image(*this, to);
}

// Scales the picture by one factor to fit the canvas and centres it; the uncovered part keeps the
// background. A picture that is not RGB takes the red component as its background value.
VArray VArray::inq_resize(unsigned width, unsigned height, VRgb background) const
{
    if (!inq_is_image()) {
        VError("VArray::inq_resize -- the input array is not an image");
        return VArray();
    }
    // The cap keeps the conversion from unsigned to int in range.
    const int W = int(std::min(width, 1u << 30));
    const int H = int(std::min(height, 1u << 30));
    VArray canvas;
    if (inq_is_rgb()) {
        canvas = rgb_array(H, W, background);
    } else {
        canvas.allocate(H, W, 1);
        std::fill_n(canvas.data, canvas.count, double(background.r));
    }
    const double rows = sizes[1], cols = sizes[0];
    VArray scaled;
    int r0 = 0, c0 = 0;
    // A canvas relatively wider than the picture is fitted by height. 640 x 480 on 800 x 480 keeps
    // scale 1 with c0 = 80; on 640 x 640 it is fitted by width with r0 = 80.
    if (double(W) / double(H) > cols / rows) {
        scaled = inq_resize(double(H) / rows);
        c0 = (W - scaled.sizes[0]) / 2;
    } else {
        scaled = inq_resize(double(W) / cols);
        r0 = (H - scaled.sizes[1]) / 2;
    }
    // Callers choose sizes for which the scaled picture fits exactly in the
    // fitted direction; whatever would fall outside the canvas is left out.
    const int layers = std::min(canvas.sizes[2], scaled.sizes[2]);
    // A negative offset means that the scaled picture overhangs. With H = 480 and 483 scaled rows,
    // r0 is -1 and rows 1 to 480 are copied.
    const int r_from = std::max(0, -r0), r_to = std::min(scaled.sizes[1], H - r0);
    const int c_from = std::max(0, -c0), c_to = std::min(scaled.sizes[0], W - c0);
    // Leaves before a row pointer is formed from an empty overlap.
    if (scaled.count == 0 || r_from >= r_to || c_from >= c_to)
        return canvas;
    for (int l = 0; l < layers; ++l)
        for (int r = r_from; r < r_to; ++r)
            std::memcpy(canvas.inq_data_ptr(r0 + r, c0 + c_from, l), scaled.inq_data_ptr(r, c_from, l),
                        size_t(c_to - c_from) * sizeof(double));
    return canvas;
}

void VArray::resize_image(double scale)
{
    if (scale != 1.0)
        *this = inq_resize(scale);
}

// Unlike the scale form this has no shortcut, so an equal size still passes through the transform.
void VArray::resize_image(double width, double height) { *this = inq_resize(width, height); }

void VArray::resize_image(unsigned width, unsigned height, VRgb background)
{
    *this = inq_resize(width, height, background);
}

VArray VArray::rgb_array(int rows, int cols, VRgb colour)
{
    VArray out;
    out.allocate(rows, cols, 3);
    // Negative sizes count as 0, and the product is formed in 64 bits.
    const int64_t plane = int64_t(std::max(rows, 0)) * std::max(cols, 0);
    std::fill_n(out.data, plane, double(colour.r));
    std::fill_n(out.data + plane, plane, double(colour.g));
    std::fill_n(out.data + 2 * plane, plane, double(colour.b));
    return out;
}

// ---- Rotation ---------------------------------------------------------------

VArray VArray::inq_rotate(double angle, int box_mode) const
{
    VTransform2DEuc turn;
    // The turn is about the middle of the picture, (320, 240) for 640 x 480.
    turn.set_rotation_about_point(VPoint2D(sizes[0] * 0.5, sizes[1] * 0.5), angle);
    VRect box(*this);
    // Mode 0 keeps the original frame, so corners turned out of it are lost; other modes take the
    // aligned rectangle of the turned one.
    if (box_mode != 0)
        box = turn.apply(box).inq_aligned_rect(box_mode);
    return turn.apply_to_image(*this, box);
}

namespace {

enum class QuarterTurn { none, clockwise, half, counter_clockwise };

// One layer turned in square tiles, so that both the rows read and the rows
// written stay in the cache; every value is rounded to single precision.
void turn_layer(const double* in, double* out, int rows, int cols, QuarterTurn turn)
{
    constexpr int tile = 32;
    // A half turn reverses rows and columns together, which is the layer read backwards, so
    // neither of these cases needs tiles. The unturned copy is rounded too and so matches the
    // precision of the turned ones.
    if (turn == QuarterTurn::none || turn == QuarterTurn::half) {
        const int64_t n = int64_t(rows) * cols;
        if (turn == QuarterTurn::none) {
            for (int64_t i = 0; i < n; ++i)
                out[i] = double(float(in[i]));
        } else {
            for (int64_t i = 0; i < n; ++i)
                out[i] = double(float(in[n - 1 - i]));
        }
        return;
    }
    // The output has cols rows and rows columns.
    for (int i0 = 0; i0 < cols; i0 += tile) {
        const int i1 = std::min(cols, i0 + tile);
        for (int j0 = 0; j0 < rows; j0 += tile) {
            const int j1 = std::min(rows, j0 + tile);
            for (int i = i0; i < i1; ++i) {
                double* o = out + int64_t(i) * rows;
                if (turn == QuarterTurn::clockwise) {
                    // out(i, j) = in(rows - 1 - j, i)
                    for (int j = j0; j < j1; ++j)
                        o[j] = double(float(in[int64_t(rows - 1 - j) * cols + i]));
                } else {
                    // out(i, j) = in(j, cols - 1 - i)
                    const double* column = in + (cols - 1 - i);
                    for (int j = j0; j < j1; ++j)
                        o[j] = double(float(column[int64_t(j) * cols]));
                }
            }
        }
    }
}

}  // namespace

VArray VArray::inq_rotate_degrees(double degrees) const
{
    // Truncated toward zero; angles beyond the integer range are no quarter
    // turn.
    const double whole = std::trunc(degrees);
    QuarterTurn turn;
    // 90.7 counts as 90 and -0.5 as 0. Only the listed values match, so 360 goes through the
    // resampling rotation like 45 does.
    if (whole == 0.0)
        turn = QuarterTurn::none;
    else if (whole == 90.0)
        turn = QuarterTurn::clockwise;
    else if (whole == 180.0 || whole == -180.0)
        turn = QuarterTurn::half;
    else if (whole == 270.0 || whole == -90.0)
        turn = QuarterTurn::counter_clockwise;
    else
        return inq_rotate(degrees * 3.141592653589793 / 180.0, 1);
    // Exact turns take the images OpenCV takes: one or three layers, three
    // dimensions at most.
    if (count == 0 || sizes[3] > 1 || sizes[4] > 1 || (sizes[2] != 1 && sizes[2] != 3)) {
        VError("VArray::to_cv_mat_uchar -- size of the image is not appropriate\n");
        return VArray();
    }
    const int rows = sizes[1], cols = sizes[0], layers = sizes[2];
    const bool swapped = turn == QuarterTurn::clockwise || turn == QuarterTurn::counter_clockwise;
    VArray out;
    // A quarter turn exchanges height and width; a half turn keeps them.
    out.allocate(swapped ? cols : rows, swapped ? rows : cols, layers);
    const int64_t plane = int64_t(rows) * cols;
    for (int l = 0; l < layers; ++l)
        turn_layer(data + l * plane, out.data + l * plane, rows, cols, turn);
    return out;
}

// ---- Image files ------------------------------------------------------------

bool VArray::load_image(const VString& file_name)
{
    std::unique_ptr<ZGeneralPixelMap> map;
    QImage image;
    // The picture comes back in map or in image; a map that is set takes precedence.
    if (!v_read_picture(file_name, 0, "VArray::load_image", map, image))
        return false;
    // The program's readers store the file's first line last; Qt first.
    return map ? from_z_general_pixel_map(*map, true) : from_q_image(image);
}

bool VArray::load_jpg_image_z(const VString& file_name)
{
    if (!VFileIsJpeg(file_name)) {
        VError(VString("VArray::load_jpg_image_z -- failed to load image. ") + file_name +
               VString(" is not a .jpg file\n"));
        return false;
    }
    if (!VFileExists(file_name)) {
        VError(VString("VArray::load_jpg_image_z -- failed to load image ") + file_name);
        return false;
    }
    // Either kind of exception becomes a plain false, without a message from this method.
    try {
        ZJpgImageReader reader(file_name.to_z_file_path());
        ZImageBuffer buffer = reader.read_image8(0, 0);
        if (buffer.is_empty()) {
            VError("VArray::load_jpg_image_z -- could not load image\n");
            return false;
        }
        const bool converted = from_z_image_buffer(buffer);
        // Released only after the conversion, which reads from the buffer.
        buffer.release();
        return converted;
    } catch (const std::exception&) {
        return false;
    } catch (const ZException&) {
        // The program's readers raise their own exception for damaged files.
        return false;
    }
}

// ---- Compressed masks -------------------------------------------------------

VArray& VArray::operator+=(const VCharCompressedArray& mask)
{
    const VRect& box = mask.inq_bounding_box();
    const VImage& bytes = mask.inq_data();
    const int xmin = int(box.inq_min_x()), ymin = int(box.inq_min_y());
    // A mask taken from a picture of another size, or whose box and data
    // disagree, adds only where both this array and the data have pixels.
    const int ymax = int(box.inq_max_y()), xmax = int(box.inq_max_x());
    const int r_from = std::max(0, ymin);
    // The box's upper limits are exclusive, and the sums are formed in 64 bits so that a large
    // ymin cannot overflow. With 100 array rows, a box from 90 to 120 and 30 data rows, rows 90 to
    // 99 receive data rows 0 to 9.
    const int r_to = int(std::min({int64_t(sizes[1]), int64_t(ymax), int64_t(ymin) + bytes.inq_no_rows()}));
    const int c_from = std::max(0, xmin);
    const int c_to = int(std::min({int64_t(sizes[0]), int64_t(xmax), int64_t(xmin) + bytes.inq_no_cols()}));
    const int layers = std::min(sizes[2], bytes.inq_no_layers());
    for (int l = 0; l < layers; ++l)
        for (int i = r_from; i < r_to; ++i) {
            double* out = inq_data_ptr(i, 0, l);
            // Data rows count from the box's top: with ymin = -5 the loop starts at array row 0
            // and data row 5.
            const uint8_t* in = bytes.inq_data_ptr(i - ymin, 0, l);
            for (int j = c_from; j < c_to; ++j)
                out[j] += in[j - xmin];
        }
    return *this;
}

}  // namespace TavikVisionLib
