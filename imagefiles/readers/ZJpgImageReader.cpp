#include "imagefiles/readers/ZJpgImageReader.h"

#include "foundation/streams/ZData.h"
#include "foundation/colour/ZICC.h"
#include "imagefiles/readers/ZImageAttrs.h"
#include "imagefiles/metadata/ZImageExtraInformation.h"
#include "imagefiles/metadata/ZImageMetaData.h"
#include "imagefiles/readers/ZImageRWError.h"
#include "platform/PlatformFiles.h"
#include "imagefiles/readers/ZJpgErrorManager.h"
#include "pixelmaps/map/ZPixelType.h"

#include <lcms2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

struct ZJpgImageReader::Session {
    jpeg_decompress_struct cinfo;
    ZJpgErrorManager error;
    jpeg_progress_mgr progress;
    FILE* file = nullptr;
    bool created = false;
    // The decoding work allowed, in blocks decoded over all scans; negative
    // until the header is known. Every scan is charged in full when it
    // starts, before its data are decoded.
    int64_t block_budget = -1;
    int64_t blocks_charged = 0;
    int charged_scan = 0;
    // A four-component file's embedded profile, when it is a CMYK one.
    ZData cmyk_profile;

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
// over the blocks of its components; a scan of nothing but end-of-band runs
// takes a few bytes however large the picture. Real files decode each block
// about four to six times (the usual scripts have ten scans); even one scan
// per coefficient of every component comes to 64 passes. A file that asks
// for more is built to keep the decoder busy (990 such scans over 8192 x
// 8192 took 30 s), so the work, not only the number of scans, is bounded.
constexpr int max_scans = 1000;
constexpr int64_t max_block_passes = 64;

int64_t blocks_of(const jpeg_component_info& component)
{
    return int64_t(component.width_in_blocks) * int64_t(component.height_in_blocks);
}

extern "C" void limit_work(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > max_scans)
        ZJpgErrorManager::fail(cinfo, "Too many scans in progressive JPEG file");
    auto* s = static_cast<Session*>(dinfo->client_data);
    if (s->block_budget < 0 || dinfo->input_scan_number == s->charged_scan)
        return;
    s->charged_scan = dinfo->input_scan_number;
    for (int i = 0; i < dinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
        if (const jpeg_component_info* component = dinfo->cur_comp_info[i])
            s->blocks_charged += blocks_of(*component);
    if (s->blocks_charged > s->block_budget)
        ZJpgErrorManager::fail(cinfo, "Too many scans in progressive JPEG file for its size");
}

// The least a Huffman-coded file can hold: every block of every component
// starts with the code of its DC difference (at least one bit) in a
// sequential scan or in the first DC scan of a progressive file. A file
// shorter than that is cut off; it is refused before the picture is
// allocated (a few hundred bytes could otherwise claim a gigabyte).
// Arithmetic coding can pack a flat block into less than a bit: no bound.
bool is_too_short(const jpeg_decompress_struct& cinfo, int64_t file_bytes)
{
    if (cinfo.arith_code || file_bytes < 0)
        return false;
    int64_t blocks = 0;
    for (int i = 0; i < cinfo.num_components; ++i)
        blocks += blocks_of(cinfo.comp_info[i]);
    return file_bytes * 8 < blocks;
}

// Whether the file holds an end-of-image marker behind the decoder's
// position (the start of the first scan, once the header is read). Inside
// the compressed data a 0xFF byte is always followed by 0 or a restart
// code, so FF D9 there is the real end marker; a file cut short has none,
// and is refused before its picture is allocated: a cut arithmetic-coded
// file has no lower bound on its size to refuse it by otherwise. The end is
// searched for from the back, where it stands in a whole file (bytes may
// follow it), so a sound file costs one read of its tail. Unknown for a file
// that is not a regular one: taken as present.
bool has_end_marker(const jpeg_decompress_struct& cinfo, FILE* file)
{
    const int fd = fileno(file);
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || !cinfo.src)
        return true;
    const long buffered_end = std::ftell(file);
    if (buffered_end < 0)
        return true;
    const int64_t from = int64_t(buffered_end) - int64_t(cinfo.src->bytes_in_buffer);
    int64_t end = int64_t(status.st_size);
    std::vector<uint8_t> chunk(size_t(std::clamp<int64_t>(end - from, 2, int64_t(1) << 16)));
    while (end - from >= 2) {
        const int64_t start = std::max(from, end - int64_t(chunk.size()));
        const ssize_t got = pread(fd, chunk.data(), size_t(end - start), off_t(start));
        if (got != ssize_t(end - start))
            return true;
        for (ssize_t i = got - 2; i >= 0; --i)
            if (chunk[size_t(i)] == 0xFF && chunk[size_t(i) + 1] == 0xD9)
                return true;
        // The next chunk overlaps this one by a byte, for a marker split
        // between them.
        end = start + 1;
        if (start == from)
            break;
    }
    return false;
}

// The work a progressive file's scans would ask for, counted from their
// headers before anything is decoded: a file built to keep the decoder busy
// is refused in the time it takes to read its bytes once, instead of after
// the passes it asks for (and after its coefficients have been allocated).
// The markers behind the first scan are found by skipping the entropy-coded
// data, where a 0xFF byte is only ever followed by 0 (a stuffed byte), a
// restart code or another 0xFF. The charge per scan is the one limit_work
// makes while decoding, which stays as the guard of what this count cannot
// see (a file that is not a regular one).
struct ScanCount {
    int scans = 0;
    int64_t blocks = 0;
};

ScanCount count_scans(const jpeg_decompress_struct& cinfo, FILE* file, int64_t stop_blocks)
{
    ScanCount count;
    const int fd = fileno(file);
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return count;
    const int64_t size = int64_t(status.st_size);
    std::vector<uint8_t> chunk(size_t(1) << 16);
    int64_t chunk_start = 0;
    int64_t chunk_end = 0;
    auto byte_at = [&](int64_t at) -> int {
        if (at < chunk_start || at >= chunk_end) {
            const ssize_t got = pread(fd, chunk.data(), chunk.size(), off_t(at));
            if (got <= 0)
                return -1;
            chunk_start = at;
            chunk_end = at + got;
        }
        return chunk[size_t(at - chunk_start)];
    };
    auto blocks_of_id = [&](int id) -> int64_t {
        for (int i = 0; i < cinfo.num_components; ++i)
            if (cinfo.comp_info[i].component_id == id)
                return blocks_of(cinfo.comp_info[i]);
        return 0;
    };

    int64_t at = 2;  // behind the start-of-image marker
    bool in_scan = false;
    while (at + 1 < size) {
        int b = byte_at(at);
        if (b < 0)
            break;
        if (b != 0xFF) {
            if (!in_scan)
                break;  // not a marker where one must be: the decoder will say
            const uint8_t* from = chunk.data() + (at - chunk_start);
            const void* hit = std::memchr(from, 0xFF, size_t(chunk_end - at));
            at = hit ? chunk_start + (static_cast<const uint8_t*>(hit) - chunk.data()) : chunk_end;
            continue;
        }
        int marker = byte_at(at + 1);
        while (marker == 0xFF && at + 2 < size) {  // fill bytes
            ++at;
            marker = byte_at(at + 1);
        }
        if (marker < 0)
            break;
        if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;
            continue;
        }
        if (marker == 0xD9)
            break;  // end of image
        const int high = byte_at(at + 2);
        const int low = byte_at(at + 3);
        if (high < 0 || low < 0)
            break;
        const int64_t length = (int64_t(high) << 8) | low;
        if (length < 2)
            break;
        if (marker == 0xDA) {
            const int components = byte_at(at + 4);
            ++count.scans;
            for (int i = 0; i < components && i < MAX_COMPS_IN_SCAN; ++i) {
                const int id = byte_at(at + 5 + 2 * i);
                if (id < 0)
                    break;
                count.blocks += blocks_of_id(id);
            }
            if (count.scans > max_scans || count.blocks > stop_blocks)
                break;
            in_scan = true;
        } else {
            in_scan = false;
        }
        at += 2 + length;
    }
    return count;
}

int64_t file_size(FILE* file)
{
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    return int64_t(status.st_size);
}

// CMYK to RGB in place, four bytes a pixel, to blue, green, red, 255.
// Inverted files (written by Adobe's programs, and by everything that
// follows them, with an Adobe marker) store 255 for no ink.
void cmyk_to_bgra(uint8_t* row, JDIMENSION width, bool inverted)
{
    for (JDIMENSION x = 0; x < width; ++x) {
        uint8_t* p = row + 4 * size_t(x);
        unsigned c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inverted) {
            c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        }
        p[0] = uint8_t((y * k + 127) / 255);
        p[1] = uint8_t((m * k + 127) / 255);
        p[2] = uint8_t((c * k + 127) / 255);
        p[3] = 255;
    }
}

// How a decoded four-component row becomes colour: through the file's own
// CMYK profile when it has one that Little CMS takes, else by the plain
// formula.
struct CmykConversion {
    cmsHTRANSFORM transform = nullptr;
    uint8_t* scratch = nullptr; // one row of CMYK while the transform writes
    bool inverted = false;

    void apply(uint8_t* row, JDIMENSION width) const
    {
        if (!transform) {
            cmyk_to_bgra(row, width, inverted);
            return;
        }
        std::memcpy(scratch, row, 4 * size_t(width));
        cmsDoTransform(transform, scratch, row, width);
        for (JDIMENSION x = 0; x < width; ++x)
            row[4 * size_t(x) + 3] = 255;
    }
};

// The guarded steps: each sets the jump target, calls the library and holds
// nothing that would need a destructor. False means the message is in the
// session's error manager.

bool guarded_read_header(Session* s)
{
    if (setjmp(s->error.jump))
        return false;
    s->created = true;
    jpeg_CreateDecompress(&s->cinfo, JPEG_LIB_VERSION, sizeof s->cinfo);
    s->progress.progress_monitor = limit_work;
    s->cinfo.progress = &s->progress;
    s->cinfo.client_data = s;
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
// the library delivers a pixel (1 grey, 4 BGRA or CMYK); cmyk, when not
// null, turns the four-component rows into colour.
bool guarded_decode(Session* s, ZImageReaderBase::RowTarget& target, JDIMENSION width, JDIMENSION height,
                    int components, const CmykConversion* cmyk)
{
    if (setjmp(s->error.jump))
        return false;
    jpeg_start_decompress(&s->cinfo);
    if (s->cinfo.output_width != width || s->cinfo.output_height != height
        || s->cinfo.output_components != components)
        ZJpgErrorManager::fail(reinterpret_cast<j_common_ptr>(&s->cinfo),
                               "Unexpected output layout of the JPEG decoder");
    while (s->cinfo.output_scanline < s->cinfo.output_height) {
        const int32_t y = static_cast<int32_t>(s->cinfo.output_scanline);
        uint8_t* row = target.row_for(y);
        JSAMPROW rows[1] = {row};
        jpeg_read_scanlines(&s->cinfo, rows, 1);
        if (cmyk)
            cmyk->apply(row, width);
        target.row_done(y);
    }
    jpeg_finish_decompress(&s->cinfo);
    return true;
}

// The whole picture into one buffer, the file's first row stored last.
class BufferTarget : public ZImageReaderBase::RowTarget {
public:
    void begin(int32_t width, int32_t height, int pixel_type) override
    {
        buffer = ZImageBuffer(ZImageFormat(width, height, pixel_type == bgra8));
        last_row = buffer.inq_row(height - 1);
        stride = buffer.inq_row_stride();
    }
    uint8_t* row_for(int32_t y) override { return last_row - ptrdiff_t(y) * stride; }
    void row_done(int32_t) override {}

    ZImageBuffer buffer;

private:
    uint8_t* last_row = nullptr;
    ptrdiff_t stride = 0;
};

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

// A transform from the file's CMYK profile to sRGB, null when there is no
// such profile or Little CMS does not take it.
cmsHTRANSFORM make_cmyk_transform(const ZData& profile, bool inverted)
{
    if (profile.inq_size() < 1)
        return nullptr;
    cmsHPROFILE source = cmsOpenProfileFromMem(profile.inq_data(), cmsUInt32Number(profile.inq_size()));
    if (!source)
        return nullptr;
    cmsHTRANSFORM transform = nullptr;
    if (cmsGetColorSpace(source) == cmsSigCmykData) {
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        if (srgb) {
            transform = cmsCreateTransform(source, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, srgb, TYPE_BGRA_8,
                                           INTENT_PERCEPTUAL, 0);
            cmsCloseProfile(srgb);
        }
    }
    cmsCloseProfile(source);
    return transform;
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
    BufferTarget target;
    stream_rows(requested_width, requested_height, target);
    return std::move(target.buffer);
}

bool ZJpgImageReader::stream_rows(int32_t requested_width, int32_t requested_height, RowTarget& target)
{
    open();
    try {
        decode(requested_width, requested_height, target);
    } catch (...) {
        close();
        throw;
    }
    close();
    return true;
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
    // Pipes, devices and folders are refused before anything is read.
    s->file = platform::open_stream_for_reading(path.to_native_path());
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
    if (is_too_short(cinfo, file_size(session->file))) {
        close();
        throw ZImageRWError(path, ZImageRWError::jpeg_library_error,
                            ZString("Premature end of JPEG file: too short for its picture size"));
    }
    int64_t blocks = 0;
    for (int i = 0; i < components; ++i)
        blocks += blocks_of(cinfo.comp_info[i]);
    session->block_budget = max_block_passes * std::max<int64_t>(blocks, 1);
    if (cinfo.progressive_mode) {
        const ScanCount scans = count_scans(cinfo, session->file, session->block_budget);
        const char* refusal = scans.scans > max_scans              ? "Too many scans in progressive JPEG file"
                              : scans.blocks > session->block_budget ? "Too many scans in progressive JPEG file for its size"
                                                                     : nullptr;
        if (refusal) {
            close();
            throw ZImageRWError(path, ZImageRWError::jpeg_library_error, ZString(refusal));
        }
    }

    // CMYK pictures arrive as colour (Data model of the header): the
    // channels are those delivered.
    auto new_attributes = std::make_shared<ZImageAttrs>(static_cast<int32_t>(cinfo.image_width),
                                                        static_cast<int32_t>(cinfo.image_height),
                                                        components == 4 ? 3 : components, 8, 0, 0);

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

    // A CMYK file's profile serves the conversion to RGB; the delivered
    // pixels are sRGB then and carry no profile (a CMYK profile on RGB
    // pixels would make every later colour step wrong).
    std::shared_ptr<ZICC> icc;
    const ZData profile = assemble_icc_profile(cinfo);
    if (profile.inq_size() > 0) {
        if (components == 4)
            session->cmyk_profile = profile;
        else
            icc = std::make_shared<ZICC>(profile);
    }

    auto new_metadata = std::make_shared<ZImageMetaData>(std::move(resolution), std::move(icc), std::move(iptc));
    set_header(std::move(new_attributes), std::move(new_metadata));
}

void ZJpgImageReader::decode(int32_t requested_width, int32_t requested_height, RowTarget& target)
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
    if (!has_end_marker(cinfo, session->file)) {
        close();
        throw ZImageRWError(path, ZImageRWError::jpeg_library_error,
                            ZString("Premature end of JPEG file: no end marker"));
    }
    target.begin(static_cast<int32_t>(width), static_cast<int32_t>(height), colour ? bgra8 : grey8);
    const int out_components = components == 3 ? 4 : components;
    CmykConversion cmyk;
    std::vector<uint8_t> scratch;
    if (components == 4) {
        cmyk.inverted = cinfo.saw_Adobe_marker != 0;
        cmyk.transform = make_cmyk_transform(session->cmyk_profile, cmyk.inverted);
        if (cmyk.transform) {
            scratch.resize(4 * size_t(width));
            cmyk.scratch = scratch.data();
        }
    }
    struct DeleteTransform {
        cmsHTRANSFORM transform;
        ~DeleteTransform()
        {
            if (transform)
                cmsDeleteTransform(transform);
        }
    } delete_transform{cmyk.transform};
    if (!guarded_decode(session.get(), target, width, height, out_components, components == 4 ? &cmyk : nullptr))
        fail_with_library_message();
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
