// VArray: conversions to and from VImage, OpenCV matrices, Qt images, pixel
// maps, image buffers and ZMatrix, and saving an array as an image file.
#include "vision/core/array/VArray.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/image/VImage.h"
#include "vision/core/numerics/VScalar.h"
#include "vision/core/text/VFileNames.h"
#include "vision/core/text/VString.h"

#include "foundation/colour/ZImageBuffer.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/math/ZMatrix.h"
#include "imagefiles/writers/ZJpgImageWriter.h"
#include "imagefiles/writers/ZTiffImageWriter.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <QImage>
#include <QPixmap>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

namespace TavikVisionLib {

namespace {

// The integer part of a value kept to its low bits, as the unscaled targets
// store it; NaN and values beyond the 64-bit range store 0 instead of
// converting out of range.
inline int64_t truncated(double v)
{
    // The bounds lie just inside the 64-bit limits, and NaN fails both comparisons. The callers
    // then narrow the result, which wraps: 300.7 becomes 300 and is stored in a byte as 44, and
    // -1.5 becomes -1 and is stored as 255.
    return (v > -9.2e18 && v < 9.2e18) ? int64_t(v) : 0;
}

// NaN is settled as 0 before the clamp, since it has no place in an ordered range and converting
// it to an integer is undefined.
inline uint8_t clamped_byte(double v) { return std::isnan(v) ? 0 : uint8_t(VClampToByte(v)); }

// The shape that both the matrix conversion and save_image insist on: not empty, 1 or 3 layers,
// and nothing in the two further dimensions.
bool is_image_shape(const VArray& a)
{
    return a.inq_size(3) <= 1 && a.inq_size(4) <= 1 && (a.inq_no_layers() == 1 || a.inq_no_layers() == 3) &&
           !a.inq_is_empty();
}

// The array as planar bytes, element order kept. Stretched, the range
// min..max is mapped onto 0..255; a constant array has no range and gives 0.
std::vector<uint8_t> to_bytes(const VArray& a, bool stretch)
{
    const int n = a.inq_count();
    const double* in = a.inq_data_ptr();
    std::vector<uint8_t> bytes(size_t(n), 0);
    if (!stretch) {
        for (int i = 0; i < n; ++i)
            bytes[size_t(i)] = clamped_byte(in[i]);
        return bytes;
    }
    const double lo = n > 0 ? a.inq_min_val() : 0.0;
    const double range = n > 0 ? a.inq_max_val() - lo : 0.0;
    // Written as a negated comparison so that a NaN range is caught along with zero; an infinite
    // range is refused too. In each case the bytes keep the 0 they were created with.
    if (!(range > 0.0) || !std::isfinite(range))
        return bytes;
    // With a minimum of 10 and a maximum of 60, range is 50, and a value of 35 maps to 25 x 255 /
    // 50 = 127.5 before the conversion to a byte.
    for (int i = 0; i < n; ++i)
        bytes[size_t(i)] = clamped_byte((in[i] - lo) * 255.0 / range);
    return bytes;
}

std::vector<uint8_t> to_bytes_unscaled(const VArray& a)
{
    const int n = a.inq_count();
    const double* in = a.inq_data_ptr();
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        bytes[size_t(i)] = uint8_t(truncated(in[i]));
    return bytes;
}

// Planar bytes of a rows x cols array of 1 or 3 layers into a buffer, rows
// flipped to the buffer's bottom-up order.
ZImageBuffer bytes_to_buffer(const std::vector<uint8_t>& bytes, int rows, int cols, bool colour)
{
    ZImageBuffer buffer(ZImageFormat(cols, rows, colour));
    const int64_t plane = int64_t(rows) * cols;
    for (int r = 0; r < rows; ++r) {
        // Array row 0 is the top of the image and buffer row 0 the bottom, so for 4 rows array row
        // 0 goes to buffer row 3. from_z_image_buffer undoes the same flip.
        uint8_t* out = buffer.inq_row(rows - 1 - r);
        const uint8_t* in = bytes.data() + int64_t(r) * cols;
        if (colour) {
            for (int c = 0; c < cols; ++c) {
                // Planar layers 0, 1, 2 (red, green, blue) become four interleaved bytes in the
                // order blue, green, red, alpha, with alpha fixed at 255.
                out[4 * c] = in[2 * plane + c];
                out[4 * c + 1] = in[plane + c];
                out[4 * c + 2] = in[c];
                out[4 * c + 3] = 255;
            }
        } else if (cols > 0) {
            std::memcpy(out, in, size_t(cols));
        }
    }
    return buffer;
}

}  // namespace

VArray::VArray(const VImage& image)
{
    create_array(image.inq_no_rows(), image.inq_no_cols(), image.inq_no_layers());
    const uint8_t* in = image.inq_data_ptr();
    // The bytes are taken in index order with no rearrangement, so this relies on VImage storing
    // its elements in the same planar row order as VArray.
    for (int i = 0; i < count; ++i)
        data[i] = in[i];
    if (count == 0)
        clear();
}

VArray::VArray(const cv::Mat& m) { from_cv_mat(m); }

VArray::VArray(const QImage& image)
{
    // A constructor has no result to return, so failure is only reported through VError.
    // from_q_image assigns to the array only on success, so after a failure the array holds no
    // partial image.
    if (!from_q_image(image))
        VError("VArray::VArray - could not initialize image\n");
}

VArray::VArray(const QPixmap& pixmap)
{
    if (!from_q_pixmap(pixmap))
        VError("VArray::VArray - could not initialize image\n");
}

VArray::VArray(const ZGeneralPixelMap& map, bool flip) { from_z_general_pixel_map(map, flip); }

VArray::VArray(const ZImageBuffer& buffer) { from_z_image_buffer(buffer); }

namespace {

// Rows of a matrix into planar layers: channel k of a three-channel matrix
// goes to layer 2 - k (blue, green, red become layers 2, 1, 0).
template <typename T, int Channels>
void mat_to_planes(const cv::Mat& m, double* out)
{
    // 16-bit samples onto 0..255 as v x 255 / 65535.
    constexpr double divisor = sizeof(T) == 2 ? 65535.0 : 1.0;
    // sizeof(T) == 2 picks out the 16-bit samples; bytes and floats pass through with their values
    // unchanged.
    constexpr double multiplier = sizeof(T) == 2 ? 255.0 : 1.0;
    const int64_t plane = int64_t(m.rows) * m.cols;
    for (int r = 0; r < m.rows; ++r) {
        // The row pointer is fetched for each row because a cv::Mat can have gaps between rows,
        // for instance when it is a region of a larger matrix.
        const T* row = m.ptr<T>(r);
        double* o = out + int64_t(r) * m.cols;
        for (int c = 0; c < m.cols; ++c)
            for (int k = 0; k < Channels; ++k) {
                // Only three-channel matrices are reversed; one or two channels keep their order.
                const int layer = Channels == 3 ? 2 - k : k;
                // Multiplying before dividing keeps multiples of 257 exact: 257 x 255 / 65535 is
                // exactly 1, and 65535 gives exactly 255.
                o[layer * plane + c] =
                    sizeof(T) == 2 ? double(row[c * Channels + k]) * multiplier / divisor : double(row[c * Channels + k]);
            }
    }
}

}  // namespace

bool VArray::from_cv_mat(const cv::Mat& m)
{
    VArray result;
    // Zero filled rather than merely created, because the default case below writes nothing and
    // the array must still hold defined values.
    result.zeros(m.rows, m.cols, m.channels());
    // type() combines depth and channel count, so both must match a case. A four-channel byte
    // matrix matches none and gives four layers of zeros, still with a result of true.
    switch (m.type()) {
    case CV_8UC1: mat_to_planes<uint8_t, 1>(m, result.data); break;
    case CV_8UC3: mat_to_planes<uint8_t, 3>(m, result.data); break;
    case CV_16UC1: mat_to_planes<uint16_t, 1>(m, result.data); break;
    case CV_16UC3: mat_to_planes<uint16_t, 3>(m, result.data); break;
    case CV_32FC1: mat_to_planes<float, 1>(m, result.data); break;
    case CV_32FC2: mat_to_planes<float, 2>(m, result.data); break;
    case CV_32FC3: mat_to_planes<float, 3>(m, result.data); break;
    default: break;  // other types keep zeros of the matrix's shape
    }
    *this = std::move(result);
    return true;
}

bool VArray::from_q_image(const QImage& source)
{
    // QImage shares its pixels between copies, so this is cheap, and convertToFormat returns a new
    // image, leaving the caller's untouched.
    QImage image = source;
    // Indexed images, and the other RGB formats that Qt's TIFF reader gives
    // (byte-ordered and 16-bit), are read through the 32-bit RGB form.
    switch (image.format()) {
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Indexed8:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_BGR888: image = image.convertToFormat(QImage::Format_ARGB32); break;
    default: break;
    }
    // Tests the format after any conversion above. A format in neither list, such as
    // Format_Grayscale8, is refused and the array keeps its old contents.
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB888: break;
    default:
        VError("VArray::load_image -- image in unsupported format (must be 8 bit RGB\n");
        return false;
    }
    VArray result;
    result.create_array(image.height(), image.width(), 3);
    for (int r = 0; r < image.height(); ++r)
        for (int c = 0; c < image.width(); ++c) {
            // pixel() takes x before y, the reverse of the row and column order of set(). Alpha is
            // dropped, and the result has three layers even for a grey image.
            const QRgb p = image.pixel(c, r);
            result.set(r, c, 0, qRed(p));
            result.set(r, c, 1, qGreen(p));
            result.set(r, c, 2, qBlue(p));
        }
    *this = std::move(result);
    return true;
}

bool VArray::from_q_pixmap(const QPixmap& pixmap) { return from_q_image(pixmap.toImage()); }

namespace {

// Map rows into planar layers; Colour reads samples 2, 1, 0 of each pixel
// as red, green, blue.
template <typename T, bool Colour>
void map_to_planes(const ZGeneralPixelMap& map, bool flip, double* out, double scale)
{
    const int w = map.inq_width();
    const int h = map.inq_height();
    // The distance between pixels counted in samples, not bytes: 8 bytes per pixel read as
    // uint16_t gives a step of 4.
    const int step = map.inq_bytes_per_pixel() / int(sizeof(T));
    const int64_t plane = int64_t(w) * h;
    for (int i = 0; i < h; ++i) {
        // With flip the map's last row becomes array row 0. Maps made by the conversions in this
        // class are written bottom-up, so reading one back upright needs flip set to true.
        const T* row = reinterpret_cast<const T*>(map.inq_row(flip ? h - 1 - i : i));
        double* o = out + int64_t(i) * w;
        for (int c = 0; c < w; ++c) {
            const T* p = row + int64_t(c) * step;
            if (Colour) {
                o[c] = p[2] * scale;
                o[plane + c] = p[1] * scale;
                o[2 * plane + c] = p[0] * scale;
            } else {
                o[c] = p[0] * scale;
            }
        }
    }
}

}  // namespace

bool VArray::from_z_general_pixel_map(const ZGeneralPixelMap& map, bool flip)
{
    const int type = map.inq_pixel_type();
    // has_alpha() stands for colour here: a map with alpha gives three layers, of which the alpha
    // sample is not one, and a map without gives one layer.
    const bool colour = map.has_alpha();
    VArray result;
    result.create_array(map.inq_height(), map.inq_width(), colour ? 3 : 1);
    if (result.count > 0) {
        // Only the two 16-bit types need a scale; 1 / 257 takes 65535 to 255, so both depths end
        // on the same 0..255 range. Every other type is read as bytes.
        if (type == grey16)
            map_to_planes<uint16_t, false>(map, flip, result.data, 1.0 / 257.0);
        else if (type == bgra16)
            map_to_planes<uint16_t, true>(map, flip, result.data, 1.0 / 257.0);
        else if (colour)
            map_to_planes<uint8_t, true>(map, flip, result.data, 1.0);
        else
            map_to_planes<uint8_t, false>(map, flip, result.data, 1.0);
    }
    *this = std::move(result);
    return true;
}

bool VArray::from_z_image_buffer(const ZImageBuffer& buffer)
{
    const ZImageFormat format = buffer.inq_format();
    const int w = format.width;
    const int h = format.height;
    VArray result;
    result.create_array(h, w, format.colour ? 3 : 1);
    const int64_t plane = int64_t(w) * h;
    for (int i = 0; i < h; ++i) {
        // Reads the buffer from its last row down, as its rows run bottom-up, so that array row 0
        // is the top of the image.
        const uint8_t* row = buffer.inq_row(h - 1 - i);
        double* o = result.data + int64_t(i) * w;
        for (int c = 0; c < w; ++c) {
            if (format.colour) {
                o[c] = row[4 * c + 2];
                o[plane + c] = row[4 * c + 1];
                o[2 * plane + c] = row[4 * c];
            } else {
                o[c] = row[c];
            }
        }
    }
    *this = std::move(result);
    return true;
}

bool VArray::from_z_matrix(const ZMatrix& m)
{
    VArray result;
    result.create_array(m.inq_n_rows(), m.inq_n_columns(), 1);
    // One block copy, which relies on the matrix holding its doubles contiguously, row by row. The
    // guard avoids copying from or to the storage of an empty matrix.
    if (result.count > 0)
        std::memcpy(result.data, m.inq_data(), size_t(result.count) * sizeof(double));
    *this = std::move(result);
    return true;
}

namespace {

// T must be the C++ type that matches depth, because the rows are written through T pointers into
// a matrix allocated by depth. The caller's convert decides scaling and how out-of-range values
// are stored.
template <typename T, typename F>
cv::Mat array_to_mat(const VArray& a, int depth, F convert)
{
    if (!is_image_shape(a)) {
        VError("VArray::to_cv_mat_uchar -- size of the image is not appropriate\n");
        return cv::Mat();
    }
    const int layers = a.inq_no_layers();
    cv::Mat m(a.inq_no_rows(), a.inq_no_cols(), CV_MAKETYPE(depth, layers));
    for (int r = 0; r < m.rows; ++r) {
        T* out = m.ptr<T>(r);
        // For three layers, channel k takes layer 2 - k, giving OpenCV's usual blue, green, red
        // order, the inverse of mat_to_planes. An array that went through from_cv_mat therefore
        // keeps its channel order.
        for (int c = 0; c < m.cols; ++c)
            for (int k = 0; k < layers; ++k)
                out[c * layers + k] = convert(a.inq(r, c, layers == 3 ? 2 - k : 0));
    }
    return m;
}

}  // namespace

cv::Mat VArray::to_cv_mat_uchar() const
{
    // Nothing is clamped: the fraction is cut off and the low eight bits are kept, so 256 is
    // stored as 0. Clip the array beforehand if values may leave 0..255.
    return array_to_mat<uint8_t>(*this, CV_8U, [](double v) { return uint8_t(truncated(v)); });
}

cv::Mat VArray::to_cv_mat_16bit() const
{
    // Scales 0..255 to 0..65535, so 1 becomes 257. Values above 255 wrap: 256 gives 65792, which
    // is stored as 256.
    return array_to_mat<uint16_t>(*this, CV_16U, [](double v) { return uint16_t(truncated(v * 65535.0 / 255.0)); });
}

cv::Mat VArray::to_cv_mat_float() const
{
    return array_to_mat<float>(*this, CV_32F, [](double v) { return float(v); });
}

QImage VArray::to_q_image(bool stretch) const
{
    const int layers = sizes[2];
    // The layer count is checked only for a non-empty array; an empty one goes on to give an image
    // without pixels.
    if (count != 0 && layers != 1 && layers != 3) {
        VError("VArray:to_q_image -- cannot convert to q_image as format is unsuitable\n");
        return QImage();
    }
    const std::vector<uint8_t> bytes = to_bytes(*this, stretch);
    const int rows = sizes[1];
    const int cols = sizes[0];
    if (layers == 3) {
        QImage image(cols, rows, QImage::Format_RGB32);
        const int64_t plane = int64_t(rows) * cols;
        for (int r = 0; r < rows; ++r) {
            QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(r));
            const uint8_t* in = bytes.data() + int64_t(r) * cols;
            for (int c = 0; c < cols; ++c)
                out[c] = qRgb(in[c], in[plane + c], in[2 * plane + c]);
        }
        return image;
    }
    QImage image(cols, rows, QImage::Format_Indexed8);
    // An Indexed8 image holds indices, not brightness, so it needs a table in which entry i is
    // grey level i.
    QVector<QRgb> greys(256);
    for (int i = 0; i < 256; ++i)
        greys[i] = qRgb(i, i, i);
    image.setColorTable(greys);
    // Copied line by line because QImage pads scan lines to a multiple of four bytes: 5 columns
    // take 8 bytes a line, so one copy of the whole plane would slant the picture.
    for (int r = 0; r < rows; ++r)
        if (cols > 0)
            std::memcpy(image.scanLine(r), bytes.data() + int64_t(r) * cols, size_t(cols));
    return image;
}

QPixmap VArray::to_q_pixmap(bool stretch) const { return QPixmap::fromImage(to_q_image(stretch)); }

ZImageBuffer VArray::to_z_image_buffer(bool stretch) const
{
    // An array that fails this test is written as grey from its first layer alone, though with
    // stretch the range is still taken over all its elements.
    const bool colour = count != 0 && sizes[2] == 3 && sizes[3] == 1 && sizes[4] == 1;
    return bytes_to_buffer(to_bytes(*this, stretch), sizes[1], sizes[0], colour);
}

ZImageBuffer VArray::to_z_image_buffer_unscaled() const
{
    const bool colour = count != 0 && sizes[2] == 3 && sizes[3] == 1 && sizes[4] == 1;
    return bytes_to_buffer(to_bytes_unscaled(*this), sizes[1], sizes[0], colour);
}

namespace {

// The pixel map the image buffer would give (bgra8 for a colour image, else
// grey8, rows bottom-up), filled directly in one pass per row.
template <typename ToByte>
ZGeneralPixelMap* array_to_map(const VArray& a, ToByte to_byte)
{
    const int rows = a.inq_no_rows();
    const int cols = a.inq_no_cols();
    const bool colour = a.inq_count() != 0 && a.inq_no_layers() == 3 && a.inq_size(3) == 1 && a.inq_size(4) == 1;
    // Allocated with new and handed to the caller, who must delete it; the by-value conversions
    // below hold it in a unique_ptr for that purpose.
    auto* map = new ZGeneralPixelMap(cols, rows, colour ? bgra8 : grey8);
    const int64_t plane = int64_t(rows) * cols;
    const double* data = a.inq_data_ptr();
    for (int r = 0; r < rows; ++r) {
        uint8_t* out = map->inq_row(rows - 1 - r);
        const double* in = data + int64_t(r) * cols;
        if (colour) {
            for (int c = 0; c < cols; ++c) {
                out[4 * c] = to_byte(in[2 * plane + c]);
                out[4 * c + 1] = to_byte(in[plane + c]);
                out[4 * c + 2] = to_byte(in[c]);
                out[4 * c + 3] = 255;
            }
        } else {
            for (int c = 0; c < cols; ++c)
                out[c] = to_byte(in[c]);
        }
    }
    return map;
}

// A bool argument selects this overload, while a function or lambda selects the template above,
// which is how the calls below reach the per-element pass.
ZGeneralPixelMap* array_to_map(const VArray& a, bool stretch)
{
    if (!stretch)
        return array_to_map(a, clamped_byte);
    // The minimum and range are found once, before the pass over the rows, and captured by value
    // in the conversion.
    const int n = a.inq_count();
    const double lo = n > 0 ? a.inq_min_val() : 0.0;
    const double range = n > 0 ? a.inq_max_val() - lo : 0.0;
    if (!(range > 0.0) || !std::isfinite(range))
        return array_to_map(a, [](double) { return uint8_t(0); });
    return array_to_map(a, [lo, range](double v) { return clamped_byte((v - lo) * 255.0 / range); });
}

}  // namespace

ZGeneralPixelMap* VArray::to_new_z_general_pixel_map(bool stretch) const { return array_to_map(*this, stretch); }

ZGeneralPixelMap VArray::to_z_general_pixel_map(bool stretch) const
{
    // The temporary map is owned here, so it is deleted on return, also if constructing the
    // returned map throws.
    std::unique_ptr<ZGeneralPixelMap> map(array_to_map(*this, stretch));
    return ZGeneralPixelMap(*map);
}

ZGeneralPixelMap VArray::to_z_general_pixel_map_unscaled() const
{
    std::unique_ptr<ZGeneralPixelMap> map(array_to_map(*this, [](double v) { return uint8_t(truncated(v)); }));
    return ZGeneralPixelMap(*map);
}

ZGeneralPixelMap* VArray::to_new_z_general_pixel_map_16bit() const
{
    const int layers = sizes[2];
    // Returns nullptr for any other layer count, so callers have to check the result or guarantee
    // 1 or 3 layers beforehand.
    if (layers != 1 && layers != 3) {
        VError("VArray::to_new_z_general_pixel_map_16bit -- can only convert arrays with 1 or 3 layers\n");
        return nullptr;
    }
    const int rows = sizes[1];
    const int cols = sizes[0];
    auto* map = new ZGeneralPixelMap(cols, rows, layers == 1 ? grey16 : bgra16);
    const int64_t plane = int64_t(rows) * cols;
    // Scales by 257 without clamping: 100 becomes 25700, while -1 becomes -257 and wraps to 65279.
    auto sample = [](double v) { return uint16_t(truncated(v * 65535.0 / 255.0)); };
    for (int r = 0; r < rows; ++r) {
        uint16_t* out = reinterpret_cast<uint16_t*>(map->inq_row(rows - 1 - r));
        const double* in = data + int64_t(r) * cols;
        for (int c = 0; c < cols; ++c) {
            if (layers == 1) {
                out[c] = sample(in[c]);
            } else {
                out[4 * c] = sample(in[2 * plane + c]);
                out[4 * c + 1] = sample(in[plane + c]);
                out[4 * c + 2] = sample(in[c]);
                out[4 * c + 3] = 65535;
            }
        }
    }
    return map;
}

ZMatrix VArray::to_z_mat() const
{
    // At least two rows are required, so a single row is refused while a single column of two or
    // more rows is accepted. A refusal gives a default ZMatrix.
    if (count == 0 || sizes[1] < 2 || sizes[2] > 1 || sizes[3] > 1 || sizes[4] > 1) {
        VError("VArray::to_z_mat -- the matrix must be two dimensional\n");
        return ZMatrix();
    }
    return ZMatrix(sizes[1], sizes[0], data);
}

QVector<double> VArray::to_q_vector() const
{
    QVector<double> v(count);
    if (count > 0)
        std::memcpy(v.data(), data, size_t(count) * sizeof(double));
    return v;
}

bool VArray::save_image(const VString& file_name, bool stretch) const
{
    // The stretch is applied to a copy, so saving leaves this array unchanged.
    VArray copy(*this);
    if (stretch && count > 0) {
        // Stretched as the byte conversion does: a constant array is 0.
        const double lo = inq_min_val();
        const double range = inq_max_val() - lo;
        if (range > 0.0 && std::isfinite(range))
            copy = (copy - lo) * (255.0 / range);
        else
            copy = zeros_array(copy);
    }
    // Checked before any writer is chosen. It also guarantees 1 or 3 layers, so the 16-bit
    // conversion in the TIFF branch does not return nullptr for the layer count.
    if (!is_image_shape(copy)) {
        VError("VArray::save as image - array is not suitably dimensioned for saving\n");
        return false;
    }
    // JPEG data goes through the unscaled buffer, so without stretch a value of 300 is written as
    // 44. Standard exceptions from the conversion or the writer become a result of false.
    if (VFileIsJpeg(file_name)) {
        try {
            ZJpgImageWriter writer(75);
            writer.write(file_name.to_z_file_path(), copy.to_z_image_buffer_unscaled());
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }
    if (VFileIsTiff(file_name)) {
        // TIFF files get 16-bit samples, so fractions of the 0..255 range survive: 100.5 is stored
        // as 25828 rather than cut to 100.
        std::unique_ptr<ZGeneralPixelMap> map(copy.to_new_z_general_pixel_map_16bit());
        ZTiffImageWriter writer(0);
        writer.keep_alpha = false;
        writer.write(file_name.to_z_file_path(), *map);
        return true;
    }
    // Any other name is left to Qt, which picks the format from the file's extension. Stretch is
    // passed as false because copy has already been stretched if that was asked for.
    if (!copy.to_q_image(false).save(file_name.to_q_string())) {
        VError(VString("VArray::save_image -- failed to save image: ") + file_name + VString("\n"));
        return false;
    }
    return true;
}

}  // namespace TavikVisionLib
