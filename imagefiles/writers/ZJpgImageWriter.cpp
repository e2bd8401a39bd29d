#include "imagefiles/writers/ZJpgImageWriter.h"

#include "foundation/streams/ZData.h"
#include "foundation/colour/ZICC.h"
#include "foundation/streams/ZOut.h"
#include "foundation/streams/ZWMemory.h"
#include "imagefiles/metadata/ZExifData.h"
#include "imagefiles/metadata/ZImageExtraInformation.h"
#include "imagefiles/readers/ZImageRWError.h"
#include "imagefiles/readers/ZJpgErrorManager.h"
#include "platform/PlatformFiles.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <jerror.h>

struct ZJpgImageWriter::Session {
    jpeg_compress_struct cinfo;
    ZJpgErrorManager error;
    FILE* file = nullptr;
    bool created = false;

    Session() { std::memset(&cinfo, 0, sizeof cinfo); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // Whatever a failure left open.
    ~Session()
    {
        destroy();
        if (file)
            std::fclose(file);
    }

    void destroy()
    {
        if (created && !setjmp(error.jump))
            jpeg_destroy_compress(&cinfo);
        created = false;
    }
};

namespace {

using Session = ZJpgImageWriter::Session;

// A marker segment holds at most 65533 bytes after its length field.
constexpr int max_marker_payload = 65533;
// ICC chunks: 65533 less the 14-byte chunk header.
constexpr int max_icc_chunk = 65519;
const uint8_t exif_signature[6] = {'E', 'x', 'i', 'f', 0, 0};
const uint8_t icc_signature[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
const uint8_t photoshop_signature[14] = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};

// What goes into the file besides the pixels, prepared before the library
// is started so that the guarded steps only copy plain bytes.
struct Markers {
    bool has_density = false;
    uint8_t density_unit = 0;
    uint16_t x_density = 1;
    uint16_t y_density = 1;
    const uint8_t* exif = nullptr; // the TIFF-structured block, without "Exif\0\0"
    int exif_size = 0;
    const uint8_t* icc = nullptr;
    int icc_size = 0;
    const uint8_t* iptc = nullptr; // the APP13 payload
    int iptc_size = 0;
};

struct Layout {
    JDIMENSION width;
    JDIMENSION height;
    int channels; // 1 or 4
    int bits;     // 8 or 16
    int quality;
};

uint16_t density_of(double resolution)
{
    if (!(resolution >= 1.0))
        return 1;
    if (resolution >= 65535.0)
        return 65535;
    return static_cast<uint16_t>(std::nearbyint(resolution));
}

void write_marker_bytes(j_compress_ptr cinfo, const uint8_t* bytes, int count)
{
    for (int i = 0; i < count; ++i)
        jpeg_write_m_byte(cinfo, bytes[i]);
}

bool guarded_start(Session* s, const Layout* layout, const Markers* markers)
{
    if (setjmp(s->error.jump))
        return false;
    s->created = true;
    jpeg_CreateCompress(&s->cinfo, JPEG_LIB_VERSION, sizeof s->cinfo);
    jpeg_stdio_dest(&s->cinfo, s->file);
    s->cinfo.image_width = layout->width;
    s->cinfo.image_height = layout->height;
    // Colour rows go in as blue, green, red and an ignored fourth byte, the
    // order they are stored in: no conversion pass for 8-bit pictures.
    if (layout->channels == 4) {
        s->cinfo.input_components = 4;
        s->cinfo.in_color_space = JCS_EXT_BGRX;
    } else {
        s->cinfo.input_components = 1;
        s->cinfo.in_color_space = JCS_GRAYSCALE;
    }
    jpeg_set_defaults(&s->cinfo);
    jpeg_set_quality(&s->cinfo, layout->quality, TRUE);
    if (markers->has_density) {
        s->cinfo.density_unit = markers->density_unit;
        s->cinfo.X_density = markers->x_density;
        s->cinfo.Y_density = markers->y_density;
    }
    jpeg_start_compress(&s->cinfo, TRUE);

    if (markers->exif) {
        jpeg_write_m_header(&s->cinfo, JPEG_APP0 + 1,
                            static_cast<unsigned int>(sizeof exif_signature + size_t(markers->exif_size)));
        write_marker_bytes(&s->cinfo, exif_signature, sizeof exif_signature);
        write_marker_bytes(&s->cinfo, markers->exif, markers->exif_size);
    }
    if (markers->icc) {
        const int chunks = (markers->icc_size + max_icc_chunk - 1) / max_icc_chunk;
        for (int i = 0; i < chunks; ++i) {
            const int offset = i * max_icc_chunk;
            const int size = std::min(max_icc_chunk, markers->icc_size - offset);
            jpeg_write_m_header(&s->cinfo, JPEG_APP0 + 2, static_cast<unsigned int>(14 + size));
            write_marker_bytes(&s->cinfo, icc_signature, sizeof icc_signature);
            jpeg_write_m_byte(&s->cinfo, i + 1);
            jpeg_write_m_byte(&s->cinfo, chunks);
            write_marker_bytes(&s->cinfo, markers->icc + offset, size);
        }
    }
    if (markers->iptc)
        jpeg_write_marker(&s->cinfo, JPEG_APP0 + 13, markers->iptc, static_cast<unsigned int>(markers->iptc_size));
    return true;
}

// Rows from stored row height - 1 down to stored row 0. A stop asked by the
// writer's check leaves *stopped set and the compression unfinished.
bool guarded_write_rows(Session* s, const Layout* layout, const uint8_t* last_row, ptrdiff_t stride,
                        uint8_t* row_buffer, const ZImageWriter* writer, bool* stopped)
{
    if (setjmp(s->error.jump))
        return false;
    const JDIMENSION width = layout->width;
    while (s->cinfo.next_scanline < s->cinfo.image_height) {
        if (s->cinfo.next_scanline % ZImageWriter::rows_between_stop_checks == 0 && writer->is_stop_requested()) {
            *stopped = true;
            return true;
        }
        const uint8_t* source = last_row - ptrdiff_t(s->cinfo.next_scanline) * stride;
        JSAMPROW row;
        if (layout->bits == 8) {
            // The library only reads the rows it is given.
            row = const_cast<uint8_t*>(source);
        } else {
            // 16-bit values are little-endian: the high byte is the second.
            const int samples = layout->channels;
            const size_t count = size_t(width) * size_t(samples);
            for (size_t i = 0; i < count; ++i)
                row_buffer[i] = source[2 * i + 1];
            row = row_buffer;
        }
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&s->cinfo, rows, 1);
    }
    jpeg_finish_compress(&s->cinfo);
    return true;
}

// An IPTC block as it travels in APP13: Photoshop image resources. The
// metadata holds either such a block or the bare IPTC records (what the
// readers leave after extracting them), which are wrapped into resource
// 0x0404 so that other programs find them.
ZData make_app13_payload(const ZData& iptc)
{
    if (iptc.inq_size() >= int(sizeof photoshop_signature)
        && std::memcmp(iptc.inq_data(), photoshop_signature, sizeof photoshop_signature) == 0)
        return iptc;
    ZData block;
    block.append(photoshop_signature, sizeof photoshop_signature);
    const uint32_t size = static_cast<uint32_t>(iptc.inq_size());
    const uint8_t header[12] = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0,
                                uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
    block.append(header, sizeof header);
    block.append(iptc);
    if (size & 1)
        block.push_back(0);
    return block;
}

ZString system_text(int error)
{
    return ZString(platform::error_text(error).c_str());
}

} // namespace

ZJpgImageWriter::ZJpgImageWriter(int quality) : quality(quality)
{
}

ZJpgImageWriter::~ZJpgImageWriter() = default;

ZString ZJpgImageWriter::inq_format_name() const
{
    return ZString("JPeg");
}

bool ZJpgImageWriter::is_lossless() const
{
    return false;
}

bool ZJpgImageWriter::write_pixels(const ZFilePath& path, int32_t width, int32_t height, const uint8_t* pixels,
                                   int channels, int bits, int32_t row_stride)
{
    if ((bits != 8 && bits != 16) || (channels != 1 && channels != 4) || width < 1 || height < 1 || !pixels)
        throw ZImageRWError(path, ZImageRWError::jpeg_layout_not_writable);

    Markers markers;
    if (const auto resolution = inq_resolution()) {
        markers.has_density = true;
        const int32_t unit = resolution->inq_unit();
        markers.density_unit = uint8_t(unit == 1 || unit == 2 ? unit : 0);
        markers.x_density = density_of(resolution->inq_horizontal_resolution());
        markers.y_density = density_of(resolution->inq_vertical_resolution());
    }

    ZData exif_block;
    const auto exif = inq_exif();
    if (exif && exif->has_entries()) {
        ZExifData filtered(*exif);
        filtered.keep_listed_tags();
        ZWMemory stream(exif_block);
        const bool written = filtered.write(stream);
        if (!written || exif_block.inq_size() + int(sizeof exif_signature) > max_marker_payload) {
            // One APP1 segment cannot hold more; a longer length field would
            // wrap and make the file unreadable.
            zout << "JPEG writer: EXIF data of " << int64_t(exif_block.inq_size())
                 << " bytes does not fit one APP1 segment and is left out\n";
        } else {
            markers.exif = exif_block.inq_data();
            markers.exif_size = exif_block.inq_size();
        }
    }

    const auto icc = inq_icc();
    if (channels == 4 && icc && !icc->is_empty()) {
        const int size = icc->inq_data().inq_size();
        if ((int64_t(size) + max_icc_chunk - 1) / max_icc_chunk > 255) {
            zout << "JPEG writer: ICC profile of " << size << " bytes is too large for a JPEG file and is left out\n";
        } else {
            markers.icc = icc->inq_data().inq_data();
            markers.icc_size = size;
        }
    }

    ZData app13;
    if (const auto iptc = inq_iptc()) {
        if (iptc->inq_size() > 0) {
            app13 = make_app13_payload(*iptc);
            if (app13.inq_size() > max_marker_payload) {
                zout << "JPEG writer: IPTC data of " << app13.inq_size()
                     << " bytes does not fit one APP13 segment and is left out\n";
            } else {
                markers.iptc = app13.inq_data();
                markers.iptc_size = app13.inq_size();
            }
        }
    }

    const Layout layout = {JDIMENSION(width), JDIMENSION(height), channels, bits, quality};
    std::vector<uint8_t> row_buffer(bits == 16 ? size_t(width) * size_t(channels) : 0);

    if (is_stop_requested())
        return false;
    PendingFile output;
    if (!output.create(path)) {
        const int error = errno;
        throw ZImageRWError(path, ZImageRWError::jpeg_cannot_create, system_text(error));
    }
    Session session;
    session.file = output.open_stdio();
    if (!session.file) {
        const int error = errno;
        throw ZImageRWError(path, ZImageRWError::jpeg_cannot_create, system_text(error));
    }
    session.cinfo.err = session.error.install();

    const uint8_t* last_row = pixels + ptrdiff_t(height - 1) * row_stride;
    bool stopped = false;
    if (!guarded_start(&session, &layout, &markers)
        || !guarded_write_rows(&session, &layout, last_row, row_stride, row_buffer.data(), this, &stopped)) {
        // A failed write is a write failure (code 13), never the reader's
        // "file may be corrupt"; the detail says what failed and, when the
        // disk refused the bytes, why. The session closes the file and the
        // pending file goes with it.
        const int error = errno;
        std::string detail = "Writing the JPEG data failed: ";
        detail += session.error.message;
        if (session.error.pub.msg_code == JERR_FILE_WRITE) {
            detail += " (";
            detail += platform::error_text(error);
            detail += ")";
        }
        throw ZImageRWError(path, ZImageRWError::jpeg_cannot_create, ZString(detail.c_str()));
    }
    // Stopped: the session closes the file, the pending file goes with it.
    if (stopped)
        return false;
    session.destroy();
    const bool flushed = std::fflush(session.file) == 0 && !std::ferror(session.file);
    int error = errno;
    const bool closed = std::fclose(session.file) == 0;
    session.file = nullptr;
    if (flushed && !closed)
        error = errno;
    if (!flushed || !closed)
        throw ZImageRWError(path, ZImageRWError::jpeg_cannot_create, system_text(error));
    if (is_stop_requested())
        return false;
    if (!output.commit()) {
        error = errno;
        throw ZImageRWError(path, ZImageRWError::jpeg_cannot_create, system_text(error));
    }
    return true;
}
