#include "imagefiles/readers/ZTiffImageReader.h"

#include "foundation/streams/ZData.h"
#include "foundation/colour/ZICC.h"
#include "imagefiles/colour/ZGeneralPixelOpInvertValues.h"
#include "imagefiles/readers/ZImageAttrs.h"
#include "imagefiles/metadata/ZImageExtraInformation.h"
#include "imagefiles/metadata/ZImageMetaData.h"
#include "imagefiles/readers/ZImageRWError.h"
#include "platform/PlatformFiles.h"
#include "imagefiles/colour/ZPixelOpInvertValues.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <tiffio.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int message_capacity = 1024;  // 1023 characters and the zero

void format_message(ZString& target, const char* format, va_list arguments)
{
    char text[message_capacity];
    std::vsnprintf(text, sizeof text, format, arguments);
    target = text;
}

// Packed red, green, blue become blue, green, red, maximum in place: from the
// last pixel back, so no pixel is overwritten before it is read.
template <typename T> void expand_rgb_row(uint8_t* row, int width, T maximum)
{
    T* values = reinterpret_cast<T*>(row);
    for (int x = width - 1; x >= 0; --x) {
        const T red = values[3 * x];
        const T green = values[3 * x + 1];
        const T blue = values[3 * x + 2];
        values[4 * x] = blue;
        values[4 * x + 1] = green;
        values[4 * x + 2] = red;
        values[4 * x + 3] = maximum;
    }
}

template <typename T> void swap_red_blue_row(uint8_t* row, int width)
{
    T* values = reinterpret_cast<T*>(row);
    for (int x = 0; x < width; ++x)
        std::swap(values[4 * x], values[4 * x + 2]);
}

// One plane row into one channel of a pixel row.
template <typename T>
void scatter_plane_row(const uint8_t* plane, uint8_t* row, int width, int channel, int channels)
{
    const T* source = reinterpret_cast<const T*>(plane);
    T* target = reinterpret_cast<T*>(row) + channel;
    for (int x = 0; x < width; ++x)
        target[x * channels] = source[x];
}

}  // namespace

ZTiffImageReader::ZTiffImageReader(const ZFilePath& path) : ZImageReaderBase(path)
{
}

ZTiffImageReader::~ZTiffImageReader()
{
    close();
}

int ZTiffImageReader::error_handler(tiff*, void* reader, const char*, const char* format,
                                    va_list arguments)
{
    if (reader)
        format_message(static_cast<ZTiffImageReader*>(reader)->error_text, format, arguments);
    return 1;  // handled: libtiff's process-wide handler is not called
}

int ZTiffImageReader::warning_handler(tiff*, void* reader, const char*, const char* format,
                                      va_list arguments)
{
    if (reader)
        format_message(static_cast<ZTiffImageReader*>(reader)->warning_text, format, arguments);
    return 1;
}

void ZTiffImageReader::close()
{
    if (file) {
        TIFFClose(file);
        file = nullptr;
    }
}

void ZTiffImageReader::throw_if_error()
{
    if (!error_text.is_empty())
        throw ZImageRWError(path, ZImageRWError::tiff_library_error, error_text);
}

void ZTiffImageReader::read_header()
{
    close();
    // Each read starts clean: an earlier failure must not fail this read,
    // nor this read's failure go unseen behind an older text.
    error_text.clear();
    warning_text.clear();

    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, &ZTiffImageReader::error_handler, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &ZTiffImageReader::warning_handler, this);
    errno = 0;
    file = TIFFOpenExt(path.to_native_path().c_str(), "r", options);
    const int open_error = errno;
    TIFFOpenOptionsFree(options);
    if (!file) {
        // The library names the file but not why the system refused it.
        ZString detail = error_text.is_empty() ? ZString("Unknown error - probably corrupt file") : error_text;
        if (open_error != 0) {
            detail += ZString(" (");
            detail += ZString(platform::error_text(open_error).c_str());
            detail += ZString(")");
        }
        throw ZImageRWError(path, ZImageRWError::tiff_cannot_open, detail);
    }

    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits_per_sample = 0;
    uint16_t samples_per_pixel = 0;
    if (!TIFFGetField(file, TIFFTAG_IMAGEWIDTH, &width)
        || !TIFFGetField(file, TIFFTAG_IMAGELENGTH, &height)
        || !TIFFGetField(file, TIFFTAG_BITSPERSAMPLE, &bits_per_sample)
        || !TIFFGetField(file, TIFFTAG_SAMPLESPERPIXEL, &samples_per_pixel)) {
        close();
        throw ZImageRWError(path, ZImageRWError::tiff_missing_tag);
    }
    if (bits_per_sample != 8 && bits_per_sample != 16) {
        close();
        throw ZImageRWError(path, ZImageRWError::tiff_bits_per_sample);
    }
    if (samples_per_pixel != 1 && samples_per_pixel != 3 && samples_per_pixel != 4) {
        close();
        throw ZImageRWError(path, ZImageRWError::tiff_samples_per_pixel);
    }
    // The attributes hold signed 32-bit sizes.
    if (width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX)) {
        close();
        throw ZImageRWError(path, ZImageRWError::tiff_library_error,
                            ZString("Image size not supported"));
    }

    uint16_t orientation = 1;
    TIFFGetField(file, TIFFTAG_ORIENTATION, &orientation);
    uint16_t n_extra = 0;
    uint16_t* extra = nullptr;
    const bool associated_alpha = TIFFGetField(file, TIFFTAG_EXTRASAMPLES, &n_extra, &extra)
        && n_extra == 1 && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA;
    auto attrs = std::make_shared<const ZImageAttrs>(
        static_cast<int32_t>(width), static_cast<int32_t>(height), samples_per_pixel,
        bits_per_sample, orientation, associated_alpha ? 1 : 0);

    std::shared_ptr<ZImageExtraInformation> resolution;
    float x_resolution = 0;
    float y_resolution = 0;
    if (TIFFGetField(file, TIFFTAG_XRESOLUTION, &x_resolution)
        && TIFFGetField(file, TIFFTAG_YRESOLUTION, &y_resolution)) {
        uint16_t unit = RESUNIT_INCH;
        TIFFGetField(file, TIFFTAG_RESOLUTIONUNIT, &unit);
        const int32_t our_unit = unit == RESUNIT_INCH ? ZImageExtraInformation::unit_inch
            : unit == RESUNIT_CENTIMETER              ? ZImageExtraInformation::unit_centimetre
                                                      : ZImageExtraInformation::unit_none;
        resolution = std::make_shared<ZImageExtraInformation>(our_unit, double(x_resolution),
                                                              double(y_resolution));
    }

    std::shared_ptr<ZICC> icc;
    uint32_t icc_length = 0;
    void* icc_bytes = nullptr;
    if (TIFFGetField(file, TIFFTAG_ICCPROFILE, &icc_length, &icc_bytes) && icc_bytes
        && icc_length <= uint32_t(INT32_MAX))
        icc = std::make_shared<ZICC>(icc_bytes, static_cast<int>(icc_length));

    // The IPTC tag counts 32-bit units when the library takes it as LONG;
    // its size is asked of the library so that either reading is right.
    std::shared_ptr<ZData> iptc;
    uint32_t iptc_count = 0;
    void* iptc_bytes = nullptr;
    if (TIFFGetField(file, TIFFTAG_RICHTIFFIPTC, &iptc_count, &iptc_bytes) && iptc_bytes) {
        const TIFFField* field = TIFFFieldWithTag(file, TIFFTAG_RICHTIFFIPTC);
        const int unit = field ? TIFFFieldSetGetSize(field) : 4;
        const int64_t length = int64_t(iptc_count) * (unit > 0 ? unit : 4);
        if (length <= INT32_MAX)
            iptc = std::make_shared<ZData>(iptc_bytes, static_cast<int>(length));
    }

    set_header(attrs, std::make_shared<ZImageMetaData>(resolution, icc, iptc));
}

void ZTiffImageReader::read_info()
{
    read_header();
    close();
    throw_if_error();
}

bool ZTiffImageReader::read_rows(uint8_t* pixels, int64_t stride, int pixel_bytes)
{
    const int width = attributes->width;
    const int height = attributes->height;
    const int samples = attributes->channels;
    const int sample_bytes = attributes->bits_per_sample / 8;
    const bool wide = sample_bytes == 2;

    uint16_t configuration = 0;
    if (!TIFFGetField(file, TIFFTAG_PLANARCONFIG, &configuration)) {
        error_text = "Missing configuration tag";
        return false;
    }
    if (TIFFIsTiled(file)) {
        error_text = "Tiled TIFF images not supported.";
        return false;
    }
    if (configuration != PLANARCONFIG_CONTIG && configuration != PLANARCONFIG_SEPARATE) {
        error_text = "Unknown/invalid image configuration";
        return false;
    }
    // Each scan line must be exactly the row the loops expect: subsampled
    // YCbCr lines, for one, are shorter and would leave pixels unread.
    const int64_t line_samples = configuration == PLANARCONFIG_CONTIG ? samples : 1;
    const int64_t line_bytes = int64_t(width) * line_samples * sample_bytes;
    if (int64_t(TIFFScanlineSize64(file)) != line_bytes) {
        error_text = "Unsupported scan line layout";
        return false;
    }
    auto row_of_line = [&](int i) { return pixels + int64_t(height - 1 - i) * stride; };
    auto read_failed = [&](int i) {
        if (error_text.is_empty()) {
            char text[64];
            std::snprintf(text, sizeof text, "Cannot read scan line %d", i);
            error_text = text;
        }
        return false;
    };

    if (configuration == PLANARCONFIG_CONTIG) {
        for (int i = 0; i < height; ++i) {
            uint8_t* row = row_of_line(i);
            if (TIFFReadScanline(file, row, static_cast<uint32_t>(i), 0) < 0
                || !error_text.is_empty())
                return read_failed(i);
            if (samples == 3) {
                if (wide)
                    expand_rgb_row<uint16_t>(row, width, 0xFFFF);
                else
                    expand_rgb_row<uint8_t>(row, width, 0xFF);
            } else if (samples == 4) {
                if (wide)
                    swap_red_blue_row<uint16_t>(row, width);
                else
                    swap_red_blue_row<uint8_t>(row, width);
            }
        }
        return true;
    }

    const int channels = pixel_bytes / sample_bytes;
    if (samples == 3) {
        // Only three planes come: alpha stays at its maximum.
        for (int y = 0; y < height; ++y)
            std::memset(pixels + int64_t(y) * stride, 0xFF, size_t(width) * pixel_bytes);
    }
    std::vector<uint8_t> plane(static_cast<size_t>(line_bytes));
    for (int s = 0; s < samples; ++s) {
        const int channel = channels == 1 ? 0 : s < 3 ? 2 - s : 3;
        for (int i = 0; i < height; ++i) {
            if (TIFFReadScanline(file, plane.data(), static_cast<uint32_t>(i),
                                 static_cast<uint16_t>(s))
                    < 0
                || !error_text.is_empty())
                return read_failed(i);
            if (wide)
                scatter_plane_row<uint16_t>(plane.data(), row_of_line(i), width, channel, channels);
            else
                scatter_plane_row<uint8_t>(plane.data(), row_of_line(i), width, channel, channels);
        }
    }
    return true;
}

std::unique_ptr<ZGeneralPixelMap> ZTiffImageReader::read_map()
{
    const ZImageAttrs& a = *attributes;
    if (!is_size_acceptable(a.width, a.height)) {
        error_text = "Image size not supported";
        return nullptr;
    }
    const bool wide = a.bits_per_sample == 16;
    const int type = a.channels > 2 ? (wide ? 4 : 3) : (wide ? 1 : 0);
    auto map = std::make_unique<ZGeneralPixelMap>(a.width, a.height, type);
    if (!read_rows(map->inq_data(), map->inq_row_stride(), map->inq_bytes_per_pixel()))
        return nullptr;
    uint16_t photometric = 0;
    if (TIFFGetField(file, TIFFTAG_PHOTOMETRIC, &photometric)
        && photometric == PHOTOMETRIC_MINISWHITE)
        ZGeneralPixelOpInvertValues().apply(*map);
    return map;
}

ZImageBuffer ZTiffImageReader::read_buffer8()
{
    const ZImageAttrs& a = *attributes;
    if (!is_size_acceptable(a.width, a.height)) {
        error_text = "Image size not supported";
        return ZImageBuffer();
    }
    ZImageBuffer buffer(ZImageFormat(a.width, a.height, a.channels > 2));
    if (!read_rows(buffer.inq_pixels(), buffer.inq_row_stride(), buffer.inq_bytes_per_pixel()))
        return ZImageBuffer();
    uint16_t photometric = 0;
    if (TIFFGetField(file, TIFFTAG_PHOTOMETRIC, &photometric)
        && photometric == PHOTOMETRIC_MINISWHITE)
        ZPixelOpInvertValues().apply(buffer);
    return buffer;
}

ZImageBuffer ZTiffImageReader::read_image8(int32_t, int32_t)
{
    read_header();
    if (attributes->bits_per_sample != 8) {
        close();
        throw ZImageRWError(path, ZImageRWError::tiff_bits_per_sample);
    }
    ZImageBuffer buffer = read_buffer8();
    close();
    if (!error_text.is_empty()) {
        buffer.release();
        throw_if_error();
    }
    if (buffer.is_empty())
        throw ZImageRWError(path, ZImageRWError::tiff_library_error,
                            ZString("Unknown error - probably corrupt file"));
    return buffer;
}

std::unique_ptr<ZGeneralPixelMap> ZTiffImageReader::read_pixel_map(int32_t, int32_t)
{
    read_header();
    std::unique_ptr<ZGeneralPixelMap> map = read_map();
    close();
    if (!error_text.is_empty()) {
        map.reset();
        throw_if_error();
    }
    if (!map)
        throw ZImageRWError(path, ZImageRWError::tiff_library_error,
                            ZString("Unknown error - probably corrupt file"));
    return map;
}
