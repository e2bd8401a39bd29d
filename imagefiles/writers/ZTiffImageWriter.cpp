#include "imagefiles/writers/ZTiffImageWriter.h"

#include "foundation/streams/ZData.h"
#include "foundation/colour/ZICC.h"
#include "foundation/errors/ZWin32ErrorException.h"
#include "imagefiles/metadata/ZExifData.h"
#include "imagefiles/metadata/ZImageExtraInformation.h"
#include "imagefiles/readers/ZImageRWError.h"
#include "platform/PlatformFiles.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The library's messages for one file: kept, not printed. The first error
// is the one that explains the failure.
struct TiffMessages {
    char error[1024] = {};
    bool has_error = false;
};

int record_error(TIFF*, void* user_data, const char*, const char* format, va_list arguments)
{
    auto* messages = static_cast<TiffMessages*>(user_data);
    if (!messages->has_error) {
        std::vsnprintf(messages->error, sizeof messages->error, format, arguments);
        messages->has_error = true;
    }
    return 1; // handled: the process-wide handlers stay out of it
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// Closes the file on every way out.
struct TiffHandle {
    TIFF* file = nullptr;
    ~TiffHandle()
    {
        if (file)
            TIFFClose(file);
    }
};

struct OpenOptions {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    ~OpenOptions() { TIFFOpenOptionsFree(options); }
};

// The file under the library, its writes gathered in memory: left to
// itself the library writes an uncompressed picture a strip (of one row, by
// its default strip size) at a time, with a seek before each, and two system
// calls a row cost more than the rest of the save. Writes that continue the
// gathered bytes join them; any other write, a read, or 1 MB gathered puts
// them into the file first. The file gets the bytes it would get unbuffered.
class GatheredFile {
public:
    explicit GatheredFile(int fd) : fd(fd)
    {
        pending.reserve(capacity);
        struct stat status {};
        if (::fstat(fd, &status) == 0)
            end = static_cast<int64_t>(status.st_size);
    }
    GatheredFile(const GatheredFile&) = delete;
    GatheredFile& operator=(const GatheredFile&) = delete;

    // Puts the gathered bytes into the file; false (and failed from then
    // on) when they do not all get there.
    bool flush()
    {
        if (failed)
            return false;
        const uint8_t* at = pending.data();
        int64_t left = static_cast<int64_t>(pending.size());
        int64_t offset = pending_start;
        while (left > 0) {
            const ssize_t put = ::pwrite(fd, at, static_cast<size_t>(left), static_cast<off_t>(offset));
            if (put <= 0) {
                failed = true;
                return false;
            }
            at += put;
            offset += put;
            left -= put;
        }
        pending.clear();
        pending_start = position;
        return true;
    }

    tmsize_t write(const void* bytes, tmsize_t n)
    {
        if (n < 0 || failed)
            return -1;
        if (position != pending_start + static_cast<int64_t>(pending.size()) ||
            pending.size() + static_cast<size_t>(n) > capacity) {
            if (!flush())
                return -1;
            pending_start = position;
        }
        if (static_cast<size_t>(n) > capacity) {
            // Too large to gather: straight into the file.
            const auto* at = static_cast<const uint8_t*>(bytes);
            int64_t left = n;
            int64_t offset = position;
            while (left > 0) {
                const ssize_t put = ::pwrite(fd, at, static_cast<size_t>(left), static_cast<off_t>(offset));
                if (put <= 0) {
                    failed = true;
                    return -1;
                }
                at += put;
                offset += put;
                left -= put;
            }
            position += n;
            pending_start = position;
        } else {
            const auto* at = static_cast<const uint8_t*>(bytes);
            pending.insert(pending.end(), at, at + n);
            position += n;
        }
        end = std::max(end, position);
        return n;
    }

    tmsize_t read(void* bytes, tmsize_t n)
    {
        if (n < 0 || !flush())
            return -1;
        const ssize_t got = ::pread(fd, bytes, static_cast<size_t>(n), static_cast<off_t>(position));
        if (got < 0)
            return -1;
        position += got;
        pending_start = position;
        return static_cast<tmsize_t>(got);
    }

    toff_t seek(toff_t offset, int whence)
    {
        int64_t base = 0;
        if (whence == SEEK_CUR)
            base = position;
        else if (whence == SEEK_END)
            base = static_cast<int64_t>(size());
        else if (whence != SEEK_SET)
            return static_cast<toff_t>(-1);
        const int64_t target = base + static_cast<int64_t>(offset);
        if (target < 0)
            return static_cast<toff_t>(-1);
        position = target;
        return static_cast<toff_t>(position);
    }

    // Nobody else writes the file: its size is what it had and what was
    // written since.
    toff_t size() const { return static_cast<toff_t>(end); }

    // Flushes and closes the descriptor: 0, or -1 when either fails.
    int close()
    {
        const bool flushed = flush();
        const bool closed = platform::close_file(fd);
        fd = -1;
        return flushed && closed ? 0 : -1;
    }

    ~GatheredFile()
    {
        if (fd >= 0)
            platform::close_file(fd);
    }

private:
    static constexpr size_t capacity = size_t(1) << 20;

    int fd;
    std::vector<uint8_t> pending;
    // The file offset of pending's first byte, the library's position and
    // the end of what was written.
    int64_t pending_start = 0;
    int64_t position = 0;
    int64_t end = 0;
    bool failed = false;
};

tmsize_t gathered_read(thandle_t h, void* bytes, tmsize_t n)
{
    return static_cast<GatheredFile*>(h)->read(bytes, n);
}

tmsize_t gathered_write(thandle_t h, void* bytes, tmsize_t n)
{
    return static_cast<GatheredFile*>(h)->write(bytes, n);
}

toff_t gathered_seek(thandle_t h, toff_t offset, int whence)
{
    return static_cast<GatheredFile*>(h)->seek(offset, whence);
}

int gathered_close(thandle_t h)
{
    return static_cast<GatheredFile*>(h)->close();
}

toff_t gathered_size(thandle_t h)
{
    return static_cast<GatheredFile*>(h)->size();
}

int no_map(thandle_t, void**, toff_t*)
{
    return 0;
}

void no_unmap(thandle_t, void*, toff_t)
{
}

// One file row from one stored row. Sources: 1 channel (grey) or 4 (blue,
// green, red, alpha); the file takes s samples a pixel.
template <typename T>
void convert_row(const T* source, int source_channels, T* row, int samples, int32_t width)
{
    constexpr T maximum = static_cast<T>(~T(0));
    for (int32_t x = 0; x < width; ++x) {
        const T* p = source + size_t(x) * size_t(source_channels);
        T* q = row + size_t(x) * size_t(samples);
        if (source_channels == 1) {
            const T grey = p[0];
            if (samples == 1) {
                q[0] = grey;
            } else {
                q[0] = q[1] = q[2] = grey;
                if (samples == 4)
                    q[3] = maximum;
            }
        } else if (samples == 1) {
            q[0] = static_cast<T>(std::nearbyint(0.3 * p[2] + 0.6 * p[1] + 0.1 * p[0]));
        } else {
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
            if (samples == 4)
                q[3] = p[3];
        }
    }
}

ZString system_reason(int error)
{
    return ZString(format_system_message(error));
}

} // namespace

ZTiffImageWriter::ZTiffImageWriter(int compress) : compress(compress)
{
}

ZTiffImageWriter::~ZTiffImageWriter() = default;

ZString ZTiffImageWriter::inq_format_name() const
{
    return ZString("Tiff");
}

bool ZTiffImageWriter::is_lossless() const
{
    return true;
}

bool ZTiffImageWriter::write_pixels(const ZFilePath& path, int32_t width, int32_t height, const uint8_t* pixels,
                                    int channels, int bits, int32_t row_stride)
{
    // Only 8 and 16 bits have a row conversion; anything else would read
    // the wrong bytes.
    if ((bits != 8 && bits != 16) || width < 1 || height < 1 || !pixels)
        throw ZImageRWError(path, ZImageRWError::jpeg_layout_not_writable);
    if (channels != 1 && channels != 4)
        throw ZImageRWError(path, ZImageRWError::unsupported_samples);

    if (is_stop_requested())
        return false;
    PendingFile output;
    if (!output.create(path))
        throw ZImageRWError(path, ZImageRWError::tiff_cannot_create, system_reason(errno));
    if (!write_file(path, output, width, height, pixels, channels, bits, row_stride) || is_stop_requested())
        return false;

    const std::shared_ptr<ZExifData> exif = inq_exif();
    if (!exif) {
        if (!output.commit())
            throw ZImageRWError(path, ZImageRWError::tiff_cannot_create, system_reason(errno));
        return true;
    }
    // The EXIF data goes into the finished file's first directory. The
    // merged copy replaces the target only when it is complete; when the
    // merge fails (a full disk, say) the save has failed: the old file stays
    // and the reason is told, rather than a picture silently without its
    // EXIF data taking the old file's place.
    PendingFile merged;
    if (!merged.create(path))
        throw ZImageRWError(path, ZImageRWError::tiff_cannot_create, system_reason(errno));
    try {
        write_exif_into_tiff(output, merged, *exif);
    } catch (const ZWin32ErrorException& e) {
        throw ZImageRWError(path, ZImageRWError::tiff_row_write_failed,
                            "Could not write the EXIF data: " + system_reason(e.inq_code()));
    } catch (const ZException& e) {
        char text[96];
        std::snprintf(text, sizeof text, "Could not write the EXIF data (%s error %d)", e.inq_text(),
                      int(e.inq_code()));
        throw ZImageRWError(path, ZImageRWError::tiff_row_write_failed, ZString(text));
    }
    if (is_stop_requested())
        return false;
    if (!merged.commit())
        throw ZImageRWError(path, ZImageRWError::tiff_cannot_create, system_reason(errno));
    return true;
}

bool ZTiffImageWriter::write_file(const ZFilePath& path, PendingFile& output, int32_t width,
                                  int32_t height, const uint8_t* pixels, int channels, int bits,
                                  int32_t row_stride)
{
    TiffMessages messages;
    OpenOptions options;
    if (!options.options)
        throw ZImageRWError(path, ZImageRWError::tiff_cannot_create);
    TIFFOpenOptionsSetErrorHandlerExtR(options.options, record_error, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.options, ignore_warning, nullptr);
    // Through the descriptor the new file was created with, never by name.
    const int fd = output.duplicate_descriptor();
    if (fd < 0)
        throw ZImageRWError(path, ZImageRWError::tiff_cannot_create, ZString(platform::error_text(errno).c_str()));
    GatheredFile gathered(fd);
    // Declared after the file it writes through, so closed before it goes.
    TiffHandle tiff;
    tiff.file = TIFFClientOpenExt(output.inq_native_path().c_str(), "w", &gathered, gathered_read, gathered_write,
                                  gathered_seek, gathered_close, gathered_size, no_map, no_unmap, options.options);
    if (!tiff.file)
        throw ZImageRWError(path, ZImageRWError::tiff_cannot_create, ZString(messages.error));
    TIFF* file = tiff.file;

    const int samples = channels == 4 && !keep_alpha ? 3 : channels;

    const std::shared_ptr<ZICC> icc = inq_icc();
    std::vector<uint8_t> profile;
    if (icc && !icc->is_empty() && channels >= 3) {
        // The profile and one zero byte, counted together.
        const ZData& bytes = icc->inq_data();
        profile.assign(bytes.inq_data(), bytes.inq_data() + bytes.inq_size());
        profile.push_back(0);
        TIFFSetField(file, TIFFTAG_ICCPROFILE, uint32_t(profile.size()), profile.data());
    }
    const std::shared_ptr<ZData> iptc = inq_iptc();
    std::vector<uint8_t> iptc_bytes;
    if (iptc && iptc->inq_size() > 0) {
        // Whole 32-bit units, zero-filled. libtiff 4.5 declares the tag as
        // bytes (UNDEFINED), so the count is in bytes: 4 per unit.
        iptc_bytes.assign((size_t(iptc->inq_size()) + 3) / 4 * 4, 0);
        std::memcpy(iptc_bytes.data(), iptc->inq_data(), size_t(iptc->inq_size()));
        TIFFSetField(file, TIFFTAG_RICHTIFFIPTC, uint32_t(iptc_bytes.size()), iptc_bytes.data());
    }

    TIFFSetField(file, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(file, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(file, TIFFTAG_BITSPERSAMPLE, bits == 16 ? 16 : 8);
    if (compress) {
        TIFFSetField(file, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(file, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(file, TIFFTAG_ROWSPERSTRIP, 45);
    }
    TIFFSetField(file, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(file, TIFFTAG_PHOTOMETRIC, samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    if (keep_alpha && channels == 4) {
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(file, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (const auto resolution = inq_resolution()) {
        TIFFSetField(file, TIFFTAG_XRESOLUTION, float(resolution->inq_horizontal_resolution()));
        TIFFSetField(file, TIFFTAG_YRESOLUTION, float(resolution->inq_vertical_resolution()));
        const int unit = resolution->inq_unit();
        TIFFSetField(file, TIFFTAG_RESOLUTIONUNIT,
                     unit == 1 ? RESUNIT_INCH : unit == 2 ? RESUNIT_CENTIMETER : RESUNIT_NONE);
    }
    TIFFSetField(file, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(file, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (messages.has_error)
        throw ZImageRWError(path, ZImageRWError::tiff_row_write_failed, ZString(messages.error));

    const size_t bytes_per_value = bits == 16 ? 2 : 1;
    std::vector<uint8_t> row(size_t(width) * size_t(samples) * bytes_per_value);
    for (int32_t i = 0; i < height; ++i) {
        // The library's handle closes the file as it goes; the pending file
        // is deleted by the caller.
        if (i % rows_between_stop_checks == 0 && is_stop_requested())
            return false;
        const uint8_t* source = pixels + ptrdiff_t(height - 1 - i) * row_stride;
        if (bits == 16)
            convert_row(reinterpret_cast<const uint16_t*>(source), channels,
                        reinterpret_cast<uint16_t*>(row.data()), samples, width);
        else
            convert_row(source, channels, row.data(), samples, width);
        if (TIFFWriteScanline(file, row.data(), uint32_t(i), 0) < 0 || messages.has_error)
            throw ZImageRWError(path, ZImageRWError::tiff_row_write_failed, ZString(messages.error));
    }
    // Strips and the directory go out here; a full disk shows now.
    if (!TIFFFlush(file) || messages.has_error)
        throw ZImageRWError(path, ZImageRWError::tiff_row_write_failed, ZString(messages.error));
    if (!gathered.flush())
        throw ZImageRWError(path, ZImageRWError::tiff_row_write_failed, system_reason(errno));
    tiff.file = nullptr;
    TIFFClose(file);
    if (messages.has_error)
        throw ZImageRWError(path, ZImageRWError::tiff_row_write_failed, ZString(messages.error));
    return true;
}
