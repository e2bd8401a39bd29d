// VImage: conversions to and from OpenCV matrices, Qt images, VArray, pixel
// maps and image buffers. Layers are red, green, blue; the matrices, maps and
// buffers hold blue, green, red (and alpha), so channel k meets layer 2 - k.
#include "vision/core/image/VImage.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VScalar.h"

#include "foundation/colour/ZImageBuffer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <QImage>
#include <QPixmap>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>

namespace TavikVisionLib {

namespace {

// A float sample as a byte: truncated toward zero and clamped; NaN gives 0.
inline uint8_t float_to_byte(double v) { return std::isnan(v) ? 0 : uint8_t(VClampToByte(v)); }

// Dividing by 257 sends 65535 to 255 and exactly undoes the widening by 257 used for 16-bit
// output: 200 becomes 51400 and comes back as 200. Values in between are cut down, so 513 gives 1
// and 514 gives 2.
inline uint8_t sample16_to_byte(uint16_t v) { return uint8_t(v / 257); }

}  // namespace

VImage::VImage(const cv::Mat& m) { from_cv_mat(m); }

VImage::VImage(const QImage& image)
{
    // load_image has already reported the reason for a refusal; this adds a second message that
    // names the constructor. The members keep their default initialisers, so the image is then
    // empty.
    if (!load_image(image))
        VError("VImage::VImage - could not initialize image\n");
}

VImage::VImage(const QPixmap& pixmap)
{
    if (!load_image(pixmap))
        VError("VImage::VImage - could not initialize image\n");
}

VImage::VImage(const VArray& a) { from_v_array(a); }

// The result is dropped, and a map of another pixel type is refused without a message, so the
// caller can tell only from the image being empty.
VImage::VImage(const ZGeneralPixelMap& map, bool flip) { from_z_general_pixel_map(map, flip); }

VImage::VImage(const ZImageBuffer& buffer, bool flip) { from_z_image_buffer(buffer, flip); }

VImage::VImage(const VString& file_name) { load_image(file_name); }

// Builds the picture in a local image and moves it in at the end. The layer count follows the
// channel count, and the blue, green, red swap applies to three channels only; one or two channels
// keep their order.
bool VImage::from_cv_mat(const cv::Mat& m)
{
    const int channels = m.channels();
    VImage result(m.rows, m.cols, channels);
    const int type = m.type();
    for (int r = 0; r < m.rows; ++r) {
        // The address is taken anew for each row because a matrix, such as a view into a larger
        // one, may have a gap between its rows.
        const uint8_t* row = m.ptr<uint8_t>(r);
        for (int c = 0; c < m.cols; ++c)
            for (int k = 0; k < channels; ++k) {
                // Three channels come in blue, green, red order.
                const int layer = channels == 3 ? 2 - k : k;
                uint8_t v;
                switch (type) {
                case CV_8UC1:
                case CV_8UC3: v = row[c * channels + k]; break;
                case CV_16UC1:
                // After the cast the index counts samples rather than bytes, so the same c *
                // channels + k serves every sample width.
                case CV_16UC3: v = sample16_to_byte(reinterpret_cast<const uint16_t*>(row)[c * channels + k]); break;
                case CV_32FC1:
                case CV_32FC2:
                // Float samples are read on the 0 to 255 scale, the one to_cv_mat_float writes,
                // and not as 0 to 1: 0.9 becomes 0 and 99.7 becomes 99.
                case CV_32FC3: v = float_to_byte(reinterpret_cast<const float*>(row)[c * channels + k]); break;
                default: continue;  // other types stay zero-filled
                }
                result.data[result.inq_index(r, c, layer)] = v;
            }
    }
    *this = std::move(result);
    return true;
}

bool VImage::load_image(const QImage& source)
{
    // Qt shares the pixels until one side changes, so this copy is cheap, and converting it below
    // leaves the caller's image untouched.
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
    // Converted images arrive here as ARGB32. A null QImage has the invalid format and so takes
    // the refusal, which returns before this image is changed.
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB888: break;
    default:
        VError("VImage::load_image -- image in unsupported format (must be 8 bit RGB\n");
        return false;
    }
    // There are three layers whatever the source was: a grey picture that to_q_image wrote as
    // indexed comes back with three equal layers, not one.
    VImage result(image.height(), image.width(), 3);
    for (int r = 0; r < image.height(); ++r)
        for (int c = 0; c < image.width(); ++c) {
            // Qt takes the column first. pixel() hides the difference between the 3-byte and
            // 4-byte formats, and the alpha it returns is ignored.
            const QRgb p = image.pixel(c, r);
            result.data[result.inq_index(r, c, 0)] = uint8_t(qRed(p));
            result.data[result.inq_index(r, c, 1)] = uint8_t(qGreen(p));
            result.data[result.inq_index(r, c, 2)] = uint8_t(qBlue(p));
        }
    *this = std::move(result);
    return true;
}

// A null pixmap gives a null QImage, which the overload above refuses.
bool VImage::load_image(const QPixmap& pixmap) { return load_image(pixmap.toImage()); }

bool VImage::from_v_array(const VArray& a)
{
    const int l = a.inq_no_layers();
    if (l != 1 && l != 3) {
        VError("VImage::from_v_array -- the array must have 1 or 3 layers\n");
        return false;
    }
    VImage result(a.inq_no_rows(), a.inq_no_cols(), l);
    // Both classes order their elements alike, so one running index covers rows, columns and
    // layers without any position arithmetic.
    const double* in = a.inq_data_ptr();
    // Values are rounded here, unlike float matrices, which are truncated: 99.7 gives 100. The
    // first clamp brings huge or infinite values down to just outside the byte range, and the
    // second settles them: 1e300 becomes 256, then 255. NaN is tested first and gives 0.
    for (int i = 0; i < result.count; ++i)
        result.data[i] = std::isnan(in[i]) ? 0 : uint8_t(VClampToByte(VClamp(std::round(in[i]), -1.0, 256.0)));
    *this = std::move(result);
    return true;
}

bool VImage::from_z_general_pixel_map(const ZGeneralPixelMap& map, bool flip)
{
    const int type = map.inq_pixel_type();
    // Only these four types pass, which is what lets the default case of the switch below stand
    // for bgra16. A refusal leaves this image as it was.
    if (type != grey8 && type != grey16 && type != bgra8 && type != bgra16)
        return false;
    const int w = map.inq_width();
    const int h = map.inq_height();
    VImage result(h, w, type == bgra8 || type == bgra16 ? 3 : 1);
    // Start of the red, green and blue planes. The last two stay null for grey maps, whose cases
    // write through planes[0] alone.
    uint8_t* planes[3] = {result.data, nullptr, nullptr};
    if (result.layers == 3) {
        // The product is formed in 64 bits so that the offset of a later plane cannot overflow an
        // int.
        planes[1] = result.data + int64_t(w) * h;
        planes[2] = result.data + 2 * int64_t(w) * h;
    }
    for (int i = 0; i < h; ++i) {
        // With flip set and h = 4, image row 0 reads map row 3 and image row 3 reads map row 0.
        const uint8_t* row = map.inq_row(flip ? h - 1 - i : i);
        const int64_t at = int64_t(i) * w;
        switch (type) {
        case grey8: std::memcpy(planes[0] + at, row, size_t(w)); break;
        case grey16: {
            const uint16_t* s = reinterpret_cast<const uint16_t*>(row);
            for (int c = 0; c < w; ++c)
                planes[0][at + c] = sample16_to_byte(s[c]);
            break;
        }
        case bgra8:
            // Each pixel takes four bytes in the map; the fourth, alpha, is skipped.
            for (int c = 0; c < w; ++c) {
                planes[0][at + c] = row[4 * c + 2];
                planes[1][at + c] = row[4 * c + 1];
                planes[2][at + c] = row[4 * c];
            }
            break;
        default: {
            const uint16_t* s = reinterpret_cast<const uint16_t*>(row);
            for (int c = 0; c < w; ++c) {
                planes[0][at + c] = sample16_to_byte(s[4 * c + 2]);
                planes[1][at + c] = sample16_to_byte(s[4 * c + 1]);
                planes[2][at + c] = sample16_to_byte(s[4 * c]);
            }
            break;
        }
        }
    }
    *this = std::move(result);
    return true;
}

bool VImage::from_z_image_buffer(const ZImageBuffer& buffer, bool flip)
{
    const ZImageFormat format = buffer.inq_format();
    const int w = format.width;
    const int h = format.height;
    VImage result(h, w, format.colour ? 3 : 1);
    const int64_t plane = int64_t(w) * h;
    for (int i = 0; i < h; ++i) {
        const uint8_t* row = buffer.inq_row(flip ? h - 1 - i : i);
        uint8_t* out = result.data + int64_t(i) * w;
        if (format.colour) {
            for (int c = 0; c < w; ++c) {
                // out points at this row in the red plane; adding plane once or twice reaches the
                // same row in green and blue.
                out[c] = row[4 * c + 2];
                out[plane + c] = row[4 * c + 1];
                out[2 * plane + c] = row[4 * c];
            }
        } else {
            std::memcpy(out, row, size_t(w));
        }
    }
    *this = std::move(result);
    return true;
}

namespace {

// Shared body of the three matrix conversions. T must be the C++ type of the OpenCV depth passed
// with it, since rows are written through a T pointer; convert turns one byte into one T.
template <typename T, typename F>
cv::Mat image_to_mat(const VImage& image, int depth, F convert)
{
    const int layers = image.inq_no_layers();
    if (image.inq_is_empty() || (layers != 1 && layers != 3)) {
        VError("VImage::to_cv_mat_uchar -- size of the image is not appropriate\n");
        return cv::Mat();
    }
    const int rows = image.inq_no_rows();
    const int cols = image.inq_no_cols();
    cv::Mat m(rows, cols, CV_MAKETYPE(depth, layers));
    for (int r = 0; r < rows; ++r) {
        T* out = m.ptr<T>(r);
        // Channel k takes layer 2 - k for three layers, the mirror of the swap in from_cv_mat, so
        // an 8-bit round trip restores the image.
        for (int c = 0; c < cols; ++c)
            for (int k = 0; k < layers; ++k)
                out[c * layers + k] = convert(image.inq(r, c, layers == 3 ? 2 - k : 0));
    }
    return m;
}

}  // namespace

cv::Mat VImage::to_cv_mat_uchar() const
{
    return image_to_mat<uint8_t>(*this, CV_8U, [](uint8_t v) { return v; });
}

cv::Mat VImage::to_cv_mat_16bit() const
{
    // The factor 257 spreads bytes over the full 16-bit range: 0 stays 0 and 255 becomes 65535,
    // the largest value that fits.
    return image_to_mat<uint16_t>(*this, CV_16U, [](uint8_t v) { return uint16_t(257 * v); });
}

cv::Mat VImage::to_cv_mat_float() const
{
    return image_to_mat<float>(*this, CV_32F, [](uint8_t v) { return float(v); });
}

cv::Mat VImage::z_general_pixel_map_to_cv_mat_uchar(const ZGeneralPixelMap& map)
{
    const int type = map.inq_pixel_type();
    if (type != grey8 && type != bgra8) {
        VError("VImage::z_general_pixel_map_to_cv_mat_uchar -- size of the image is not appropriate\n");
        return cv::Mat();
    }
    const int w = map.inq_width();
    const int h = map.inq_height();
    cv::Mat m(h, w, type == grey8 ? CV_8UC1 : CV_8UC3);
    for (int i = 0; i < h; ++i) {
        // There is no flip flag here: the rows are always reversed, so a map stored bottom-up
        // gives an upright matrix.
        const uint8_t* row = map.inq_row(h - 1 - i);
        uint8_t* out = m.ptr<uint8_t>(i);
        if (type == grey8) {
            std::memcpy(out, row, size_t(w));
        } else {
            for (int c = 0; c < w; ++c) {
                // Map and matrix both run blue, green, red, so the channels keep their places and
                // only alpha is left out.
                out[3 * c] = row[4 * c];
                out[3 * c + 1] = row[4 * c + 1];
                out[3 * c + 2] = row[4 * c + 2];
            }
        }
    }
    return m;
}

QImage VImage::to_q_image() const
{
    // An empty image passes this test and, when it has no layers, goes on to the indexed branch,
    // where its zero size yields a null QImage without a message.
    if (count != 0 && layers != 1 && layers != 3) {
        VError("VImage:to_q_image -- cannot convert to q_image as format is unsuitable\n");
        return QImage();
    }
    if (layers == 3) {
        QImage image(int(cols), int(rows), QImage::Format_RGB32);
        for (uint32_t r = 0; r < rows; ++r) {
            QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(int(r)));
            for (uint32_t c = 0; c < cols; ++c)
                out[c] = qRgb(inq(int(r), int(c), 0), inq(int(r), int(c), 1), inq(int(r), int(c), 2));
        }
        return image;
    }
    QImage image(int(cols), int(rows), QImage::Format_Indexed8);
    // Table entry i is the grey of value i, so the layer's bytes can serve directly as colour
    // indices.
    QVector<QRgb> greys(256);
    for (int i = 0; i < 256; ++i)
        greys[i] = qRgb(i, i, i);
    image.setColorTable(greys);
    // Qt pads each scan line to a multiple of four bytes (5 columns take 8), so rows are copied
    // one by one and not as a single block.
    for (uint32_t r = 0; r < rows; ++r)
        std::memcpy(image.scanLine(int(r)), data + inq_index(int(r), 0), cols);
    return image;
}

QPixmap VImage::to_q_pixmap() const { return QPixmap::fromImage(to_q_image()); }

VArray VImage::to_v_array() const
{
    VArray a;
    a.create_array(int(rows), int(cols), int(layers));
    double* out = a.inq_data_ptr();
    for (int i = 0; i < count; ++i)
        out[i] = data[i];
    // An image without elements ends as a cleared array, whatever sizes were passed to
    // create_array.
    if (count == 0)
        a.clear();
    return a;
}

ZImageBuffer VImage::to_z_image_buffer(bool flip) const
{
    // No layer count is refused here: three layers give a colour buffer, and otherwise the first
    // layer alone is copied as grey.
    const bool colour = count != 0 && layers == 3;
    ZImageBuffer buffer(ZImageFormat(int32_t(cols), int32_t(rows), colour));
    const int h = int(rows);
    const int w = int(cols);
    const int64_t plane = int64_t(w) * h;
    for (int i = 0; i < h; ++i) {
        uint8_t* out = buffer.inq_row(flip ? h - 1 - i : i);
        const uint8_t* in = data + int64_t(i) * w;
        if (colour) {
            for (int c = 0; c < w; ++c) {
                out[4 * c] = in[2 * plane + c];
                out[4 * c + 1] = in[plane + c];
                out[4 * c + 2] = in[c];
                // The image has no alpha, so every pixel is marked fully opaque.
                out[4 * c + 3] = 255;
            }
        } else {
            std::memcpy(out, in, size_t(w));
        }
    }
    return buffer;
}

ZGeneralPixelMap* VImage::to_new_z_general_pixel_map(bool flip) const
{
    // The caller owns the returned map and must delete it.
    return new ZGeneralPixelMap(to_z_image_buffer(flip));
}

ZGeneralPixelMap VImage::to_z_general_pixel_map(bool flip) const { return ZGeneralPixelMap(to_z_image_buffer(flip)); }

ZGeneralPixelMap* VImage::to_new_z_general_pixel_map_16bit(bool flip) const
{
    // An empty image with no layers is refused here too, so callers must be ready for a null
    // pointer; save_image tests for it. A map that is returned belongs to the caller.
    if (layers != 1 && layers != 3) {
        VError("VImage::to_new_z_general_pixel_map_16bit -- can only convert arrays with 1 or 3 layers\n");
        return nullptr;
    }
    const int h = int(rows);
    const int w = int(cols);
    auto* map = new ZGeneralPixelMap(w, h, layers == 1 ? grey16 : bgra16);
    const int64_t plane = int64_t(w) * h;
    for (int i = 0; i < h; ++i) {
        // The row address is cast to 16-bit samples, so the indices below count samples: four for
        // each colour pixel, one for each grey one.
        uint16_t* out = reinterpret_cast<uint16_t*>(map->inq_row(flip ? h - 1 - i : i));
        const uint8_t* in = data + int64_t(i) * w;
        if (layers == 1) {
            for (int c = 0; c < w; ++c)
                out[c] = uint16_t(257 * in[c]);
        } else {
            for (int c = 0; c < w; ++c) {
                out[4 * c] = uint16_t(257 * in[2 * plane + c]);
                out[4 * c + 1] = uint16_t(257 * in[plane + c]);
                out[4 * c + 2] = uint16_t(257 * in[c]);
                // Opaque alpha at 16 bits, the counterpart of 255 in the 8-bit buffer.
                out[4 * c + 3] = 65535;
            }
        }
    }
    return map;
}

}  // namespace TavikVisionLib
