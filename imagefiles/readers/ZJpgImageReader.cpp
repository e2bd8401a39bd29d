#include "imagefiles/readers/ZJpgImageReader.h"

#include "foundation/streams/ZData.h"
#include "foundation/colour/ZICC.h"
#include "imagefiles/readers/ZImageAttrs.h"
#include "imagefiles/metadata/ZImageExtraInformation.h"
#include "imagefiles/metadata/ZImageMetaData.h"
#include "imagefiles/readers/ZImageRWError.h"
#include "platform/PlatformFiles.h"
#include "imagefiles/readers/ZJpgErrorManager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

struct ZJpgImageReader::Session {
    jpeg_decompress_struct cinfo;
    ZJpgErrorManager error;
    jpeg_progress_mgr progress;
    FILE* file = nullptr;
    bool created = false;

    Session()
    {
        // Zeroed, so that destroying a decompressor whose creation failed
        // half-way finds no memory manager to free.
        std::memset(&cinfo, 0, sizeof cinfo);
        std::memset(&progress, 0, sizeof progress);
    }
};

namespace {

using Session = ZJpgImageReader::Session;

// Progressive files may hold any number of scans, each of which costs a pass
// over the whole coefficient buffer; real files have about ten. A damaged or
// hostile file could otherwise keep the decoder busy for minutes.
constexpr int max_scans = 1000;

extern "C" void limit_scans(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > max_scans)
        ZJpgErrorManager::fail(cinfo, "Too many scans in progressive JPEG file");
}

// The guarded steps: each sets the jump target, calls the library and holds
// nothing that would need a destructor. False means the message is in the
// session's error manager.

bool guarded_read_header(Session* s)
{
    if (setjmp(s->error.jump))
        return false;
    s->created = true;
    jpeg_CreateDecompress(&s->cinfo, JPEG_LIB_VERSION, sizeof s->cinfo);
    s->progress.progress_monitor = limit_scans;
    s->cinfo.progress = &s->progress;
    jpeg_stdio_src(&s->cinfo, s->file);
    jpeg_save_markers(&s->cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_save_markers(&s->cinfo, JPEG_APP0 + 13, 0xFFFF);
    jpeg_read_header(&s->cinfo, TRUE);
    return true;
}

bool guarded_set_scale(Session* s, int eighths, bool colour)
{
    if (setjmp(s->error.jump))
        return false;
    if (eighths < 8) {
        s->cinfo.scale_num = static_cast<unsigned int>(eighths);
        s->cinfo.scale_denom = 8;
    }
    // Colour files come out as blue, green, red, 255 straight from the
    // library's colour converter; four-component files as stored.
    if (colour && s->cinfo.num_components == 3)
        s->cinfo.out_color_space = JCS_EXT_BGRA;
    jpeg_calc_output_dimensions(&s->cinfo);
    return true;
}

// Decodes into rows that begin at last_row and step by -stride, so that the
// file's first scan line is the buffer's last stored row. components: what
// the library delivers a pixel (1 grey, 4 BGRA or CMYK); swap_first_and_third
// for the four-component files.
bool guarded_decode(Session* s, uint8_t* last_row, ptrdiff_t stride, JDIMENSION width, JDIMENSION height,
                    int components, bool swap_first_and_third)
{
    if (setjmp(s->error.jump))
        return false;
    jpeg_start_decompress(&s->cinfo);
    // The rows must fit the buffer that was made from the computed size.
    if (s->cinfo.output_width != width || s->cinfo.output_height != height
        || s->cinfo.output_components != components)
        ZJpgErrorManager::fail(reinterpret_cast<j_common_ptr>(&s->cinfo),
                               "Unexpected output layout of the JPEG decoder");
    while (s->cinfo.output_scanline < s->cinfo.output_height) {
        uint8_t* row = last_row - ptrdiff_t(s->cinfo.output_scanline) * stride;
        JSAMPROW rows[1] = {row};
        jpeg_read_scanlines(&s->cinfo, rows, 1);
        if (swap_first_and_third) {
            for (JDIMENSION x = 0; x < width; ++x) {
                uint8_t* p = row + 4 * size_t(x);
                const uint8_t first = p[0];
                p[0] = p[2];
                p[2] = first;
            }
        }
    }
    jpeg_finish_decompress(&s->cinfo);
    return true;
}

// The ICC profile from the APP2 chunks: every chunk must agree on the count,
// every sequence number from 1 to the count must be there exactly once.
ZData assemble_icc_profile(const jpeg_decompress_struct& cinfo)
{
    static const uint8_t signature[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
    jpeg_saved_marker_ptr found[256] = {};
    int count = 0;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 2 || m->data_length < 14
            || std::memcmp(m->data, signature, sizeof signature) != 0)
            continue;
        const int sequence = m->data[12];
        const int total = m->data[13];
        if (count == 0)
            count = total;
        if (total != count || sequence < 1 || sequence > count || found[sequence])
            return ZData();
        found[sequence] = m;
    }
    if (count == 0)
        return ZData();
    int64_t size = 0;
    for (int i = 1; i <= count; ++i) {
        if (!found[i])
            return ZData();
        size += found[i]->data_length - 14;
    }
    if (size == 0)
        return ZData();
    ZData profile;
    profile.reserve(static_cast<int>(size));
    for (int i = 1; i <= count; ++i)
        profile.append(found[i]->data + 14, static_cast<int>(found[i]->data_length - 14));
    return profile;
}

} // namespace

ZJpgImageReader::ZJpgImageReader(const ZFilePath& path) : ZImageReaderBase(path)
{
}

ZJpgImageReader::~ZJpgImageReader()
{
    close();
}

int ZJpgImageReader::inq_scale_eighths(int32_t a, int32_t b, int32_t w, int32_t h)
{
    int64_t n = 8;
    if (a > 0 && w >= 1) {
        n = int64_t(8) * a / w;
        if (b > 0 && h > 0)
            n = std::max(n, int64_t(8) * b / h);
    } else if (b >= 1 && h >= 1) {
        n = int64_t(8) * b / h;
    }
    if (n >= 8)
        return 8;
    return n < 1 ? 1 : static_cast<int>(n);
}

void ZJpgImageReader::read_info()
{
    open();
    close();
}

ZImageBuffer ZJpgImageReader::read_image8(int32_t requested_width, int32_t requested_height)
{
    open();
    ZImageBuffer buffer = decode(requested_width, requested_height);
    close();
    return buffer;
}

void ZJpgImageReader::fail_with_library_message()
{
    const ZString message(session ? session->error.message : "");
    close();
    throw ZImageRWError(path, ZImageRWError::jpeg_library_error, message);
}

void ZJpgImageReader::open()
{
    close();
    auto s = std::make_unique<Session>();
    s->file = std::fopen(path.to_native_path().c_str(), "rb");
    if (!s->file)
        throw ZImageRWError(path, ZImageRWError::jpeg_cannot_open, ZString(platform::error_text(errno).c_str()));
    s->cinfo.err = s->error.install();
    session = std::move(s);

    if (!guarded_read_header(session.get()))
        fail_with_library_message();

    const jpeg_decompress_struct& cinfo = session->cinfo;
    const int components = cinfo.num_components;
    // Two components (or more than four) have no delivered form: the rows
    // the library would give do not fit a grey or a four-byte buffer.
    if (components != 1 && components != 3 && components != 4) {
        close();
        throw ZImageRWError(path, ZImageRWError::jpeg_library_error,
                            ZString("Unsupported number of components in JPEG file"));
    }
    if (!is_size_acceptable(cinfo.image_width, cinfo.image_height)) {
        close();
        throw ZImageRWError(path, ZImageRWError::jpeg_library_error, ZString("JPEG image too large"));
    }

    auto new_attributes = std::make_shared<ZImageAttrs>(static_cast<int32_t>(cinfo.image_width),
                                                        static_cast<int32_t>(cinfo.image_height),
                                                        components, 8, 0, 0);

    std::shared_ptr<ZImageExtraInformation> resolution;
    if (cinfo.X_density >= 1e-6 && cinfo.Y_density >= 1e-6) {
        const int32_t unit = cinfo.density_unit == 1 ? ZImageExtraInformation::unit_inch
            : cinfo.density_unit == 2                ? ZImageExtraInformation::unit_centimetre
                                                     : ZImageExtraInformation::unit_none;
        resolution = std::make_shared<ZImageExtraInformation>(unit, double(cinfo.X_density),
                                                              double(cinfo.Y_density));
    }

    std::shared_ptr<ZData> iptc;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 13) {
            iptc = std::make_shared<ZData>(m->data, static_cast<int>(m->data_length));
            break;
        }
    }

    std::shared_ptr<ZICC> icc;
    const ZData profile = assemble_icc_profile(cinfo);
    if (profile.inq_size() > 0)
        icc = std::make_shared<ZICC>(profile);

    auto new_metadata = std::make_shared<ZImageMetaData>(std::move(resolution), std::move(icc), std::move(iptc));
    set_header(std::move(new_attributes), std::move(new_metadata));
}

ZImageBuffer ZJpgImageReader::decode(int32_t requested_width, int32_t requested_height)
{
    const jpeg_decompress_struct& cinfo = session->cinfo;
    const int components = cinfo.num_components;
    const bool colour = components > 2;
    const int eighths = inq_scale_eighths(requested_width, requested_height,
                                          static_cast<int32_t>(cinfo.image_width),
                                          static_cast<int32_t>(cinfo.image_height));
    if (!guarded_set_scale(session.get(), eighths, colour))
        fail_with_library_message();

    const JDIMENSION width = cinfo.output_width;
    const JDIMENSION height = cinfo.output_height;
    ZImageBuffer buffer;
    try {
        buffer = ZImageBuffer(ZImageFormat(static_cast<int32_t>(width), static_cast<int32_t>(height), colour));
    } catch (...) {
        close();
        throw;
    }
    const int out_components = components == 3 ? 4 : components;
    if (!guarded_decode(session.get(), buffer.inq_row(static_cast<int32_t>(height) - 1),
                        buffer.inq_row_stride(), width, height, out_components, components == 4)) {
        buffer.release();
        fail_with_library_message();
    }
    return buffer;
}

void ZJpgImageReader::close()
{
    if (!session)
        return;
    if (session->created) {
        // Destroying cannot fail, but keep a jump target in place anyway.
        if (!setjmp(session->error.jump))
            jpeg_destroy_decompress(&session->cinfo);
    }
    if (session->file)
        std::fclose(session->file);
    session.reset();
}
