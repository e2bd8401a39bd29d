#include "imagefiles/readers/ZTiffImageReader.h"

#include "foundation/streams/ZData.h"
#include "foundation/colour/ZICC.h"
#include "imagefiles/readers/ZImageAttrs.h"
#include "imagefiles/metadata/ZImageExtraInformation.h"
#include "imagefiles/metadata/ZImageMetaData.h"
#include "imagefiles/readers/ZImageRWError.h"
#include "platform/PlatformFiles.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <lcms2.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int message_capacity = 1024;  // 1023 characters and the zero

void format_message(ZString& target, const char* format, va_list arguments)
{
    char text[message_capacity];
    std::vsnprintf(text, sizeof text, format, arguments);
    target = text;
}

// The conversions of a scan line as stored (read into a buffer of its own)
// into a delivered row, so that each row of the picture is written once.

// Packed red, green, blue into blue, green, red, maximum.
template <typename T> void rgb_to_bgra_row(const uint8_t* line, uint8_t* row, int width, T maximum)
{
    const T* source = reinterpret_cast<const T*>(line);
    T* target = reinterpret_cast<T*>(row);
    int x = 0;
#if defined(__SSE2__)
    if constexpr (sizeof(T) == 2) {
        // Two pixels a store: the picture's rows are new memory, where every
        // store waits for its cache line. Each pixel is loaded with the next
        // pixel's red, which the alpha replaces; the last pixel, which has
        // nothing after it, is left to the loop below.
        const __m128i alpha = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
        for (; x + 2 < width; x += 2) {
            const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + 3 * x));
            const __m128i second = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + 3 * x + 3));
            __m128i pair = _mm_unpacklo_epi64(first, second);
            pair = _mm_shufflelo_epi16(pair, _MM_SHUFFLE(3, 0, 1, 2));
            pair = _mm_shufflehi_epi16(pair, _MM_SHUFFLE(3, 0, 1, 2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 4 * x), _mm_or_si128(pair, alpha));
        }
    }
#endif
    for (; x < width; ++x) {
        target[4 * x] = source[3 * x + 2];
        target[4 * x + 1] = source[3 * x + 1];
        target[4 * x + 2] = source[3 * x];
        target[4 * x + 3] = maximum;
    }
}

// Red, green, blue, fourth sample into blue, green, red, fourth sample.
template <typename T> void rgba_to_bgra_row(const uint8_t* line, uint8_t* row, int width)
{
    const T* source = reinterpret_cast<const T*>(line);
    T* target = reinterpret_cast<T*>(row);
    int x = 0;
#if defined(__SSE2__)
    if constexpr (sizeof(T) == 2) {
        // Two pixels a store, as for packed red, green, blue.
        for (; x + 1 < width; x += 2) {
            __m128i pair = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * x));
            pair = _mm_shufflelo_epi16(pair, _MM_SHUFFLE(3, 0, 1, 2));
            pair = _mm_shufflehi_epi16(pair, _MM_SHUFFLE(3, 0, 1, 2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 4 * x), pair);
        }
    }
#endif
    for (; x < width; ++x) {
        target[4 * x] = source[4 * x + 2];
        target[4 * x + 1] = source[4 * x + 1];
        target[4 * x + 2] = source[4 * x];
        target[4 * x + 3] = source[4 * x + 3];
    }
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

// Palette indices, one value a pixel, into blue, green, red, maximum through
// the colour map. Old writers stored 8-bit colour maps; like libtiff we take
// a map with no entry above 255 for one.
template <typename T>
void palette_to_bgra_row(const uint8_t* line, uint8_t* row, int width, const uint16_t* const maps[3],
                         uint32_t entries, bool eight_bit_map)
{
    constexpr int wide_shift = sizeof(T) == 2 ? 0 : 8;
    const T* source = reinterpret_cast<const T*>(line);
    T* target = reinterpret_cast<T*>(row);
    auto entry = [&](int c, uint32_t index) -> T {
        const uint32_t v = maps[c][index < entries ? index : entries - 1];
        if (eight_bit_map)
            return static_cast<T>(sizeof(T) == 2 ? v * 257 : v);
        return static_cast<T>(v >> wide_shift);
    };
    for (int x = 0; x < width; ++x) {
        const uint32_t index = source[x];
        target[4 * x] = entry(2, index);
        target[4 * x + 1] = entry(1, index);
        target[4 * x + 2] = entry(0, index);
        target[4 * x + 3] = static_cast<T>(~T(0));
    }
}

// The plain ink formula, as ImageMagick and libtiff's RGBA reader use it:
// red = (max - C) (max - K) / max, rounded.
template <typename T> void plain_inks_row(uint8_t* row, int width)
{
    constexpr uint32_t maximum = static_cast<T>(~T(0));
    T* values = reinterpret_cast<T*>(row);
    for (int x = 0; x < width; ++x) {
        T* p = values + 4 * x;
        const uint64_t white = maximum - p[3];
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<T>(((maximum - p[c]) * white + maximum / 2) / maximum);
        p[3] = static_cast<T>(maximum);
    }
}

// Y, M, C, K in the blue, green, red, alpha places into C, M, Y, K order.
template <typename T> void inks_in_order(const uint8_t* row, T* inks, int width)
{
    const T* values = reinterpret_cast<const T*>(row);
    for (int x = 0; x < width; ++x) {
        inks[4 * x] = values[4 * x + 2];
        inks[4 * x + 1] = values[4 * x + 1];
        inks[4 * x + 2] = values[4 * x];
        inks[4 * x + 3] = values[4 * x + 3];
    }
}

template <typename T> void make_opaque_row(uint8_t* row, int width)
{
    T* values = reinterpret_cast<T*>(row);
    for (int x = 0; x < width; ++x)
        values[4 * x + 3] = static_cast<T>(~T(0));
}

// Every sample's complement (WhiteIsZero pictures), alpha included.
template <typename T> void invert_row(uint8_t* row, int64_t samples)
{
    T* values = reinterpret_cast<T*>(row);
    for (int64_t i = 0; i < samples; ++i)
        values[i] = static_cast<T>(~values[i]);
}

// A whole picture in memory as a row target: the file's first line into
// the last stored row.
class WholeRows : public ZImageReaderBase::RowTarget {
public:
    WholeRows(uint8_t* pixels, int64_t stride, int height) : pixels(pixels), stride(stride), height(height) {}
    void begin(int32_t, int32_t, int) override {}
    uint8_t* row_for(int32_t y) override { return pixels + int64_t(height - 1 - y) * stride; }
    void row_done(int32_t) override {}

private:
    uint8_t* const pixels;
    const int64_t stride;
    const int height;
};

// CMYK rows (Y, M, C, K in the blue, green, red, alpha places) into opaque
// blue, green, red: through the file's CMYK profile when there is one that
// Little CMS takes, else by the plain formula.
class InkConversion {
public:
    InkConversion(const std::shared_ptr<ZICC>& profile, bool wide, int width) : wide(wide), width(width)
    {
        if (!profile)
            return;
        cmsHPROFILE inks = static_cast<cmsHPROFILE>(profile->open_profile());
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        if (inks && srgb)
            transform = cmsCreateTransform(inks, wide ? TYPE_CMYK_16 : TYPE_CMYK_8, srgb,
                                           wide ? TYPE_BGRA_16 : TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
        if (inks)
            cmsCloseProfile(inks);
        if (srgb)
            cmsCloseProfile(srgb);
        if (transform)
            ordered.resize(size_t(width) * 4);
    }
    ~InkConversion()
    {
        if (transform)
            cmsDeleteTransform(transform);
    }
    InkConversion(const InkConversion&) = delete;
    InkConversion& operator=(const InkConversion&) = delete;

    void apply(uint8_t* row)
    {
        if (!transform) {
            if (wide)
                plain_inks_row<uint16_t>(row, width);
            else
                plain_inks_row<uint8_t>(row, width);
            return;
        }
        if (wide) {
            inks_in_order<uint16_t>(row, ordered.data(), width);
            cmsDoTransform(transform, ordered.data(), row, cmsUInt32Number(width));
            make_opaque_row<uint16_t>(row, width);
        } else {
            auto* narrow = reinterpret_cast<uint8_t*>(ordered.data());
            inks_in_order<uint8_t>(row, narrow, width);
            cmsDoTransform(transform, narrow, row, cmsUInt32Number(width));
            make_opaque_row<uint8_t>(row, width);
        }
    }

private:
    const bool wide;
    const int width;
    cmsHTRANSFORM transform = nullptr;
    std::vector<uint16_t> ordered;
};

// The largest ratio of decoded to stored bytes a compression plausibly
// reaches on a real picture. Deflate cannot pass 1032:1, LZW's 12-bit codes
// stay near that, PackBits under 64:1; JPEG's blocks need a few bits each.
// The newer codecs (LZMA, Zstandard, WebP, ...) are given much more room.
uint64_t largest_ratio(uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 128;
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
        return 2048;
    default:
        return uint64_t(1) << 15;
    }
}

// The ICC profile's own size (its first four bytes, big-endian) when the tag
// holds more and the rest is zero padding, as our writer leaves one byte;
// otherwise the tag's length.
uint32_t profile_length(const uint8_t* bytes, uint32_t length)
{
    constexpr uint32_t header_size = 128;
    if (length < header_size)
        return length;
    const uint32_t declared = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16
        | uint32_t(bytes[2]) << 8 | uint32_t(bytes[3]);
    if (declared < header_size || declared >= length)
        return length;
    for (uint32_t i = declared; i < length; ++i)
        if (bytes[i] != 0)
            return length;
    return declared;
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
    // Pipes, devices and folders are refused before anything is read.
    const std::string native = path.to_native_path();
    const int fd = platform::open_file_for_reading(native);
    if (fd == platform::invalid_file) {
        const int open_error = errno;
        TIFFOpenOptionsFree(options);
        throw ZImageRWError(path, ZImageRWError::tiff_cannot_open,
                            ZString(platform::error_text(open_error).c_str()));
    }
    // "m": read the file rather than map it. A mapped picture costs a page
    // fault every 4 KB on first touch (more than the decoding on a virtual
    // machine), and a file that shrinks while it is read (a network share,
    // a card pulled out) would end the process with SIGBUS instead of
    // giving a read error.
    file = TIFFFdOpenExt(fd, native.c_str(), "rm", options);
    const int open_error = errno;
    TIFFOpenOptionsFree(options);
    if (!file) {
        // The descriptor stays ours when the library gives up on it.
        platform::close_file(fd);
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
    // Palette pictures of fewer bits (ImageMagick writes 4 for a few
    // colours) are expanded by libtiff to 8-bit colour.
    uint16_t photometric = samples_per_pixel == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
    TIFFGetField(file, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool small_palette = photometric == PHOTOMETRIC_PALETTE && samples_per_pixel == 1
        && (bits_per_sample == 1 || bits_per_sample == 2 || bits_per_sample == 4);
    if (bits_per_sample != 8 && bits_per_sample != 16 && !small_palette) {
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
    file_samples = samples_per_pixel;
    int32_t delivered_channels = samples_per_pixel;
    choose_colours(photometric, bits_per_sample, samples_per_pixel, delivered_channels);
    const uint16_t delivered_bits = small_palette ? 8 : bits_per_sample;

    uint16_t orientation = 1;
    TIFFGetField(file, TIFFTAG_ORIENTATION, &orientation);
    uint16_t n_extra = 0;
    uint16_t* extra = nullptr;
    const bool associated_alpha = TIFFGetField(file, TIFFTAG_EXTRASAMPLES, &n_extra, &extra)
        && n_extra == 1 && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA;
    auto attrs = std::make_shared<const ZImageAttrs>(
        static_cast<int32_t>(width), static_cast<int32_t>(height), delivered_channels,
        delivered_bits, orientation, associated_alpha ? 1 : 0);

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
        && icc_length <= uint32_t(INT32_MAX)) {
        const uint32_t length = profile_length(static_cast<const uint8_t*>(icc_bytes), icc_length);
        icc = std::make_shared<ZICC>(icc_bytes, static_cast<int>(length));
    }
    ink_profile.reset();
    if (icc && colours != colours_as_stored) {
        // The profile describes the file's colours; after a conversion to
        // RGB only an RGB profile still fits the pixels. A CMYK profile
        // serves the conversion instead.
        if (colours == colours_cmyk) {
            if (cmsHPROFILE profile = static_cast<cmsHPROFILE>(icc->open_profile())) {
                if (cmsGetColorSpace(profile) == cmsSigCmykData)
                    ink_profile = icc;
                cmsCloseProfile(profile);
            }
            icc.reset();
        } else if (!icc->is_rgb()) {
            icc.reset();
        }
    }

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

void ZTiffImageReader::choose_colours(uint16_t photometric, uint16_t bits, uint16_t samples,
                                      int32_t& delivered_channels)
{
    colours = colours_as_stored;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(file, TIFFTAG_COMPRESSION, &compression);
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetField(file, TIFFTAG_PLANARCONFIG, &planar);
    auto refuse = [&](const char* text) {
        close();
        throw ZImageRWError(path, ZImageRWError::tiff_library_error, ZString(text));
    };

    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_RGB:
        return;
    case PHOTOMETRIC_PALETTE: {
        uint16_t* red = nullptr;
        uint16_t* green = nullptr;
        uint16_t* blue = nullptr;
        if (samples != 1)
            refuse("Palette TIFF images must have one sample per pixel");
        if (!TIFFGetField(file, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
            refuse("Palette TIFF image without a color map");
        if (bits != 8 && bits != 16)
            break;
        colours = colours_palette;
        delivered_channels = 3;
        return;
    }
    case PHOTOMETRIC_SEPARATED: {
        uint16_t ink_set = INKSET_CMYK;
        TIFFGetField(file, TIFFTAG_INKSET, &ink_set);
        if (ink_set != INKSET_CMYK || samples != 4)
            refuse("Only CMYK TIFF images can be read among color separations");
        colours = colours_cmyk;
        delivered_channels = 3;
        return;
    }
    case PHOTOMETRIC_YCBCR:
        if (compression == COMPRESSION_JPEG && planar == PLANARCONFIG_CONTIG && samples == 3) {
            // The JPEG codec upsamples and converts; the lines are then RGB.
            if (!TIFFSetField(file, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
                refuse("Cannot convert this JPEG-compressed TIFF image to RGB");
            return;
        }
        break;
    default:
        break;
    }
    // libtiff's RGBA reader knows the rest it can convert; it gives 8 bits
    // and takes no more.
    char message[1024] = {};
    if (bits > 8) {
        std::snprintf(message, sizeof message,
                      "TIFF images with PhotometricInterpretation %u are supported at 8 bits only",
                      unsigned(photometric));
        refuse(message);
    }
    if (!TIFFRGBAImageOK(file, message)) {
        char text[1100];
        std::snprintf(text, sizeof text, "Unsupported TIFF color model: %s", message);
        refuse(text);
    }
    colours = colours_by_library;
    delivered_channels = 3;
}

bool ZTiffImageReader::has_plausible_data()
{
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(file, TIFFTAG_COMPRESSION, &compression);
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetField(file, TIFFTAG_PLANARCONFIG, &planar);
    const uint64_t planes = planar == PLANARCONFIG_SEPARATE ? uint64_t(file_samples) : 1;
    const uint64_t needed = uint64_t(TIFFScanlineSize64(file)) * uint64_t(attributes->height) * planes;
    // Small pictures pass: the bound is against bombs, not for exactness.
    constexpr uint64_t always_allowed = uint64_t(1) << 20;
    if (needed <= always_allowed)
        return true;
    const uint64_t required = needed / largest_ratio(compression);

    // Strip bytes count only as far as the file holds them.
    const uint32_t strips = TIFFNumberOfStrips(file);
    const uint64_t file_length = TIFFGetSizeProc(file)(TIFFClientdata(file));
    uint64_t stored = 0;
    for (uint32_t s = 0; s < strips && stored < required; ++s) {
        const uint64_t offset = TIFFGetStrileOffset(file, s);
        if (offset < file_length)
            stored += std::min<uint64_t>(TIFFGetStrileByteCount(file, s), file_length - offset);
    }
    if (std::min(stored, file_length) >= required)
        return true;
    error_text = "The file holds too little image data for its picture size (damaged file)";
    return false;
}

void ZTiffImageReader::read_info()
{
    read_header();
    close();
    throw_if_error();
}

bool ZTiffImageReader::read_rows(RowTarget& target, int pixel_type)
{
    const int width = attributes->width;
    const int height = attributes->height;
    const int samples = file_samples;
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
    // One plane is one plane, however it is declared.
    if (samples == 1)
        configuration = PLANARCONFIG_CONTIG;
    // Each scan line must be exactly the row the loops expect: subsampled
    // YCbCr lines, for one, are shorter and would leave pixels unread.
    const int64_t line_samples = configuration == PLANARCONFIG_CONTIG ? samples : 1;
    const int64_t line_bytes = int64_t(width) * line_samples * sample_bytes;
    if (int64_t(TIFFScanlineSize64(file)) != line_bytes) {
        error_text = "Unsupported scan line layout";
        return false;
    }
    auto read_failed = [&](int i) {
        if (error_text.is_empty()) {
            char text[64];
            std::snprintf(text, sizeof text, "Cannot read scan line %d", i);
            error_text = text;
        }
        return false;
    };

    const uint16_t* maps[3] = {};
    uint32_t map_entries = 0;
    bool eight_bit_map = true;
    if (colours == colours_palette) {
        uint16_t* red = nullptr;
        uint16_t* green = nullptr;
        uint16_t* blue = nullptr;
        if (!TIFFGetField(file, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) {
            error_text = "Palette TIFF image without a color map";
            return false;
        }
        maps[0] = red;
        maps[1] = green;
        maps[2] = blue;
        map_entries = uint32_t(1) << attributes->bits_per_sample;
        for (uint32_t e = 0; e < map_entries && eight_bit_map; ++e)
            eight_bit_map = red[e] < 256 && green[e] < 256 && blue[e] < 256;
    }

    // Each row is finished as it is complete: CMYK inks into colour,
    // WhiteIsZero samples turned around (alpha included).
    const int pixel_bytes = ZGeneralPixelMap::inq_bytes_per_pixel(pixel_type);
    std::unique_ptr<InkConversion> inks;
    if (colours == colours_cmyk)
        inks = std::make_unique<InkConversion>(ink_profile, wide, width);
    uint16_t photometric = 0;
    const bool white_is_zero = TIFFGetField(file, TIFFTAG_PHOTOMETRIC, &photometric)
        && photometric == PHOTOMETRIC_MINISWHITE;
    const int64_t row_samples = int64_t(width) * pixel_bytes / sample_bytes;
    auto finish_row = [&](uint8_t* row) {
        if (inks)
            inks->apply(row);
        if (white_is_zero) {
            if (wide)
                invert_row<uint16_t>(row, row_samples);
            else
                invert_row<uint8_t>(row, row_samples);
        }
    };
    target.begin(width, height, pixel_type);

    if (configuration == PLANARCONFIG_CONTIG) {
        // Each scan line as stored becomes its delivered row in one pass.
        auto deliver = [&](const uint8_t* line, int i) {
            uint8_t* row = target.row_for(i);
            if (colours == colours_palette) {
                if (wide)
                    palette_to_bgra_row<uint16_t>(line, row, width, maps, map_entries, eight_bit_map);
                else
                    palette_to_bgra_row<uint8_t>(line, row, width, maps, map_entries, eight_bit_map);
            } else if (samples == 3) {
                if (wide)
                    rgb_to_bgra_row<uint16_t>(line, row, width, 0xFFFF);
                else
                    rgb_to_bgra_row<uint8_t>(line, row, width, 0xFF);
            } else if (samples == 4) {
                if (wide)
                    rgba_to_bgra_row<uint16_t>(line, row, width);
                else
                    rgba_to_bgra_row<uint8_t>(line, row, width);
            } else {
                std::memcpy(row, line, size_t(line_bytes));
            }
            finish_row(row);
            target.row_done(i);
        };

        // Whole strips are decoded straight into one buffer that stays in
        // the cache (an uncompressed one read from the file into it, with no
        // copy in the library); strips too large to keep beside the picture
        // go a scan line at a time.
        uint32_t rows_per_strip = uint32_t(height);
        TIFFGetFieldDefaulted(file, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
        const int strip_rows = int(std::clamp<uint32_t>(rows_per_strip, 1, uint32_t(height)));
        constexpr int64_t largest_strip_buffer = int64_t(4) << 20;
        if (int64_t(strip_rows) * line_bytes <= largest_strip_buffer) {
            const tmsize_t buffer_bytes = tmsize_t(strip_rows) * tmsize_t(line_bytes);
            std::unique_ptr<uint8_t[]> strip(new uint8_t[size_t(buffer_bytes)]);
            for (int first = 0; first < height; first += strip_rows) {
                const int rows = std::min(strip_rows, height - first);
                const uint32_t index = uint32_t(first / strip_rows);
                const tmsize_t read = TIFFReadEncodedStrip(file, index, strip.get(), buffer_bytes);
                if (read != tmsize_t(rows) * tmsize_t(line_bytes) || !error_text.is_empty())
                    return read_failed(first);
                for (int r = 0; r < rows; ++r)
                    deliver(strip.get() + int64_t(r) * line_bytes, first + r);
            }
            return true;
        }
        std::vector<uint8_t> line(static_cast<size_t>(line_bytes));
        for (int i = 0; i < height; ++i) {
            if (TIFFReadScanline(file, line.data(), static_cast<uint32_t>(i), 0) < 0
                || !error_text.is_empty())
                return read_failed(i);
            deliver(line.data(), i);
        }
        return true;
    }

    // Separate planes fill every row once per plane: only a target whose
    // rows stay where they are (a whole picture) can take them.

    const int channels = pixel_bytes / sample_bytes;
    if (samples == 3) {
        // Only three planes come: alpha stays at its maximum.
        for (int y = 0; y < height; ++y)
            std::memset(target.row_for(y), 0xFF, size_t(width) * pixel_bytes);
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
                scatter_plane_row<uint16_t>(plane.data(), target.row_for(i), width, channel, channels);
            else
                scatter_plane_row<uint8_t>(plane.data(), target.row_for(i), width, channel, channels);
        }
    }
    for (int i = 0; i < height; ++i) {
        finish_row(target.row_for(i));
        target.row_done(i);
    }
    return true;
}

bool ZTiffImageReader::read_rows_through_library(uint8_t* pixels, int64_t stride)
{
    const int width = attributes->width;
    const int height = attributes->height;
    if (TIFFIsTiled(file)) {
        error_text = "Tiled TIFF images not supported.";
        return false;
    }
    char message[1024] = {};
    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, file, 0, message)) {
        if (error_text.is_empty())
            error_text = message;
        return false;
    }
    // Rows in file order: the orientation is the caller's to apply.
    image.orientation = ORIENTATION_TOPLEFT;
    image.req_orientation = ORIENTATION_TOPLEFT;
    // Whole strips at a time, so that no strip is decoded twice.
    uint32_t rows_per_strip = uint32_t(height);
    TIFFGetFieldDefaulted(file, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    const int band = int(std::clamp<uint32_t>(rows_per_strip, 1, uint32_t(height)));
    std::vector<uint32_t> raster(size_t(width) * size_t(band));
    bool ok = true;
    for (int first = 0; first < height && ok; first += band) {
        const int rows = std::min(band, height - first);
        image.row_offset = first;
        image.col_offset = 0;
        if (!TIFFRGBAImageGet(&image, raster.data(), uint32_t(width), uint32_t(rows))
            || !error_text.is_empty()) {
            if (error_text.is_empty()) {
                char text[64];
                std::snprintf(text, sizeof text, "Cannot read scan line %d", first);
                error_text = text;
            }
            ok = false;
            break;
        }
        for (int r = 0; r < rows; ++r) {
            const uint32_t* source = raster.data() + size_t(r) * size_t(width);
            uint8_t* row = pixels + int64_t(height - 1 - (first + r)) * stride;
            for (int x = 0; x < width; ++x) {
                const uint32_t v = source[x];
                row[4 * x] = uint8_t(TIFFGetB(v));
                row[4 * x + 1] = uint8_t(TIFFGetG(v));
                row[4 * x + 2] = uint8_t(TIFFGetR(v));
                row[4 * x + 3] = uint8_t(TIFFGetA(v));
            }
        }
    }
    TIFFRGBAImageEnd(&image);
    return ok;
}

bool ZTiffImageReader::read_pixels(uint8_t* pixels, int64_t stride, int pixel_type)
{
    if (colours == colours_by_library)
        return read_rows_through_library(pixels, stride);
    WholeRows rows(pixels, stride, attributes->height);
    return read_rows(rows, pixel_type);
}

int ZTiffImageReader::inq_pixel_type() const
{
    const bool wide = attributes->bits_per_sample == 16;
    return attributes->channels > 2 ? (wide ? bgra16 : bgra8) : (wide ? grey16 : grey8);
}

std::unique_ptr<ZGeneralPixelMap> ZTiffImageReader::read_map()
{
    const ZImageAttrs& a = *attributes;
    if (!is_size_acceptable(a.width, a.height)) {
        error_text = "Image size not supported";
        return nullptr;
    }
    if (!has_plausible_data())
        return nullptr;
    auto map = std::make_unique<ZGeneralPixelMap>(a.width, a.height, inq_pixel_type());
    if (!read_pixels(map->inq_data(), map->inq_row_stride(), map->inq_pixel_type()))
        return nullptr;
    return map;
}

ZImageBuffer ZTiffImageReader::read_buffer8()
{
    const ZImageAttrs& a = *attributes;
    if (!is_size_acceptable(a.width, a.height)) {
        error_text = "Image size not supported";
        return ZImageBuffer();
    }
    if (!has_plausible_data())
        return ZImageBuffer();
    ZImageBuffer buffer(ZImageFormat(a.width, a.height, a.channels > 2));
    if (!read_pixels(buffer.inq_pixels(), buffer.inq_row_stride(), a.channels > 2 ? bgra8 : grey8))
        return ZImageBuffer();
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

bool ZTiffImageReader::stream_rows(int32_t, int32_t, RowTarget& target)
{
    read_header();
    // Separate planes fill each row once per plane, and libtiff's RGBA
    // reader and tiles work on blocks of rows: those are read whole.
    uint16_t configuration = 0;
    const bool whole_only = colours == colours_by_library || TIFFIsTiled(file)
        || !TIFFGetField(file, TIFFTAG_PLANARCONFIG, &configuration)
        || (configuration != PLANARCONFIG_CONTIG && file_samples != 1);
    if (whole_only) {
        close();
        return false;
    }
    const ZImageAttrs& a = *attributes;
    bool ok = false;
    if (!is_size_acceptable(a.width, a.height)) {
        error_text = "Image size not supported";
    } else if (has_plausible_data()) {
        try {
            ok = read_rows(target, inq_pixel_type());
        } catch (...) {
            close();
            throw;
        }
    }
    close();
    throw_if_error();
    if (!ok)
        throw ZImageRWError(path, ZImageRWError::tiff_library_error,
                            ZString("Unknown error - probably corrupt file"));
    return true;
}
