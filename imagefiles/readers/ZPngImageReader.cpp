#include "imagefiles/readers/ZPngImageReader.h"

#include "foundation/streams/ZData.h"
#include "foundation/colour/ZICC.h"
#include "foundation/streams/ZOut.h"
#include "imagefiles/readers/ZImageAttrs.h"
#include "imagefiles/metadata/ZImageMetaData.h"
#include "imagefiles/readers/ZImageRWError.h"
#include "platform/PlatformFiles.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <png.h>

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>

struct ZPngImageReader::Session {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[1024] = {};
    // The header, as read before any transform.
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int colour_type = 0;
    int bit_depth = 0;
    int file_channels = 0;
    bool has_trns = false;
    // The delivered rows.
    int channels = 0;
    int bits = 0;
};

namespace {

using Session = ZPngImageReader::Session;

// libpng is C: its error callback must not throw through it. The message is
// kept and the callback jumps back to the setjmp of the guarded step, whose
// frame holds no object with a destructor.
extern "C" void png_error_jump(png_structp png, png_const_charp message)
{
    auto* s = static_cast<Session*>(png_get_error_ptr(png));
    const char* text = message ? message : "";
    zout << "libpng error: " << text << "\n";
    std::snprintf(s->message, sizeof s->message, "%s", text);
    png_longjmp(png, 1);
}

extern "C" void png_warning_print(png_structp, png_const_charp message)
{
    zout << "libpng warning: " << (message ? message : "") << "\n";
}

// What libpng may spend on one file besides the rows. A chunk's declared
// length is only a claim: without limits a text chunk that claims 2 GiB has
// libpng allocate and clear 2 GiB before finding the file is 80 bytes long,
// and compressed text chunks each inflate to whatever they like.
// - Pictures wider or higher than a million pixels are not photos.
// - No chunk other than the pixel data may need more than 16 MiB (the ICC
//   profile, which is the only one kept, is a few hundred KB at most).
// - At most 128 ancillary chunks are kept or looked at in full.
constexpr png_uint_32 max_side = 1000000;
constexpr png_alloc_size_t max_chunk_bytes = png_alloc_size_t(16) << 20;
constexpr png_uint_32 max_cached_chunks = 128;

// The only chunks read besides the ones libpng always needs (header,
// palette, transparency, pixel data, end): text, time, histograms,
// suggested palettes, EXIF and the rest are skipped unread, so they cost
// neither memory nor inflating.
void skip_unused_chunks(png_structp png)
{
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static const png_byte kept[] = {'i', 'C', 'C', 'P', 0};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kept, 1);
}

// Deflate packs at most 1032 bytes into one (a 258-byte match in two bits),
// so the pixel data of a picture take at least raw / 1032 bytes of file. A
// shorter file is cut off or lies about its size: refused before the
// picture is allocated.
bool is_too_short(const Session& s, int64_t file_bytes)
{
    if (file_bytes < 0)
        return false;
    const int64_t raw_bits = int64_t(s.width) * int64_t(s.height) * s.file_channels * s.bit_depth;
    return file_bytes * 8 * 1032 < raw_bits;
}

int64_t file_size(FILE* file)
{
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    return int64_t(status.st_size);
}

bool guarded_read_info(Session* s)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_set_user_limits(s->png, max_side, max_side);
    png_set_chunk_malloc_max(s->png, max_chunk_bytes);
    png_set_chunk_cache_max(s->png, max_cached_chunks);
    skip_unused_chunks(s->png);
    png_init_io(s->png, s->file);
    png_read_info(s->png, s->info);
    s->width = png_get_image_width(s->png, s->info);
    s->height = png_get_image_height(s->png, s->info);
    s->colour_type = png_get_color_type(s->png, s->info);
    s->bit_depth = png_get_bit_depth(s->png, s->info);
    s->file_channels = png_get_channels(s->png, s->info);
    s->has_trns = png_get_valid(s->png, s->info, PNG_INFO_tRNS) != 0;
    if (s->colour_type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(s->png);
    return true;
}

// The transforms that deliver the rows as the maps hold them, checked
// against row_bytes before any row is written. Called within a guarded
// step (libpng errors jump to its setjmp).
void prepare_rows(Session* s, size_t row_bytes)
{
    png_set_expand(s->png);
    png_set_bgr(s->png);
    if (s->bits == 16)
        png_set_swap(s->png);
    // Grey with alpha keeps only the grey; colour without alpha gains an
    // opaque one, so every colour row is four samples a pixel.
    if (s->channels == 2)
        png_set_strip_alpha(s->png);
    else if (s->channels == 3)
        png_set_add_alpha(s->png, 0xFFFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(s->png);
    png_read_update_info(s->png, s->info);
    if (png_get_rowbytes(s->png, s->info) != row_bytes)
        png_error(s->png, "Unexpected row layout");
}

// rows: one pointer per picture row, file order. row_bytes: what each row
// holds.
bool guarded_read_rows(Session* s, png_bytepp rows, size_t row_bytes)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    prepare_rows(s, row_bytes);
    png_read_image(s->png, rows);
    png_read_end(s->png, nullptr);
    return true;
}

// A picture without interlacing, a row at a time into the target.
bool guarded_stream_rows(Session* s, ZImageReaderBase::RowTarget& target, size_t row_bytes, int pixel_type)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    prepare_rows(s, row_bytes);
    target.begin(int32_t(s->width), int32_t(s->height), pixel_type);
    for (png_uint_32 y = 0; y < s->height; ++y) {
        png_read_row(s->png, target.row_for(int32_t(y)), nullptr);
        target.row_done(int32_t(y));
    }
    png_read_end(s->png, nullptr);
    return true;
}

} // namespace

ZPngImageReader::ZPngImageReader(const ZFilePath& path) : ZImageReaderBase(path)
{
}

ZPngImageReader::~ZPngImageReader()
{
    close();
}

void ZPngImageReader::read_info()
{
    open();
    close();
}

ZImageBuffer ZPngImageReader::read_image8(int32_t, int32_t)
{
    open();
    const Session& s = *session;
    if (s.bits != 8) {
        close();
        throw ZImageRWError(path, ZImageRWError::png_bit_depth);
    }
    if (s.channels < 1 || s.channels > 4) {
        close();
        throw ZImageRWError(path, ZImageRWError::unsupported_samples);
    }
    ZImageBuffer buffer;
    try {
        buffer = ZImageBuffer(ZImageFormat(int32_t(s.width), int32_t(s.height), s.channels > 2));
    } catch (...) {
        close();
        throw;
    }
    read_rows(buffer.inq_row(int32_t(s.height) - 1), buffer.inq_row_stride());
    close();
    return buffer;
}

int ZPngImageReader::inq_map_type()
{
    const Session& s = *session;
    if (s.bits != 16 && s.bits != 8) {
        close();
        throw ZImageRWError(path, ZImageRWError::png_bit_depth);
    }
    if (s.channels < 1 || s.channels > 4) {
        close();
        throw ZImageRWError(path, ZImageRWError::unsupported_samples);
    }
    if (s.bits == 16)
        return s.channels > 2 ? bgra16 : grey16;
    return s.channels > 2 ? bgra8 : grey8;
}

std::unique_ptr<ZGeneralPixelMap> ZPngImageReader::read_pixel_map(int32_t, int32_t)
{
    open();
    const Session& s = *session;
    const int type = inq_map_type();
    std::unique_ptr<ZGeneralPixelMap> map;
    try {
        map = std::make_unique<ZGeneralPixelMap>(int(s.width), int(s.height), type);
    } catch (...) {
        close();
        throw;
    }
    read_rows(map->inq_row(int(s.height) - 1), map->inq_row_stride());
    close();
    return map;
}

bool ZPngImageReader::stream_rows(int32_t, int32_t, RowTarget& target)
{
    open();
    // Interlaced pictures come in passes over the whole picture.
    if (png_get_interlace_type(session->png, session->info) != PNG_INTERLACE_NONE) {
        close();
        return false;
    }
    const int type = inq_map_type();
    const size_t row_bytes = size_t(session->width) * size_t(ZGeneralPixelMap::inq_bytes_per_pixel(type));
    try {
        if (!guarded_stream_rows(session.get(), target, row_bytes, type))
            fail_with_library_message();
    } catch (...) {
        close();
        throw;
    }
    close();
    return true;
}

void ZPngImageReader::fail_with_library_message()
{
    const ZString message(session ? session->message : "");
    close();
    throw ZImageRWError(path, ZImageRWError::png_library_error, message);
}

void ZPngImageReader::open()
{
    close();
    auto s = std::make_unique<Session>();
    // Pipes, devices and folders are refused before anything is read.
    s->file = platform::open_stream_for_reading(path.to_native_path());
    if (!s->file)
        throw ZImageRWError(path, ZImageRWError::png_cannot_open, ZString(platform::error_text(errno).c_str()));
    session = std::move(s);
    read_header();
}

void ZPngImageReader::read_header()
{
    Session& s = *session;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, png_error_jump, png_warning_print);
    if (s.png)
        s.info = png_create_info_struct(s.png);
    if (!s.png || !s.info)
        fail_with_library_message();
    if (!guarded_read_info(&s))
        fail_with_library_message();

    if (s.width == 0 || s.height == 0) {
        close();
        throw ZImageRWError(path, ZImageRWError::png_library_error);
    }
    if (!is_size_acceptable(s.width, s.height)) {
        close();
        throw ZImageRWError(path, ZImageRWError::png_library_error, ZString("PNG image too large"));
    }
    if (is_too_short(s, file_size(s.file))) {
        close();
        throw ZImageRWError(path, ZImageRWError::png_library_error,
                            ZString("PNG file too short for its picture size (cut off?)"));
    }
    if (s.colour_type == PNG_COLOR_TYPE_PALETTE) {
        s.channels = s.has_trns ? 4 : 3;
        s.bits = 8;
    } else {
        s.channels = s.file_channels + (s.has_trns ? 1 : 0);
        s.bits = s.bit_depth < 8 ? 8 : s.bit_depth;
    }

    std::shared_ptr<ZICC> icc;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(s.png, s.info, &name, &compression, &profile, &length) != 0 && profile && length > 0
        && length <= 0x7FFFFFFF)
        icc = std::make_shared<ZICC>(profile, int(length));

    auto new_attributes = std::make_shared<ZImageAttrs>(int32_t(s.width), int32_t(s.height), s.channels,
                                                        s.bits, 0, 0);
    auto new_metadata = std::make_shared<ZImageMetaData>(nullptr, std::move(icc), nullptr);
    set_header(std::move(new_attributes), std::move(new_metadata));
}

void ZPngImageReader::read_rows(uint8_t* last_row, int64_t stride)
{
    Session& s = *session;
    std::vector<png_bytep> rows;
    try {
        rows.resize(s.height);
    } catch (...) {
        close();
        throw;
    }
    for (png_uint_32 i = 0; i < s.height; ++i)
        rows[i] = last_row - int64_t(i) * stride;
    const size_t samples = s.channels > 2 ? 4 : 1;
    const size_t row_bytes = size_t(s.width) * samples * size_t(s.bits / 8);
    if (!guarded_read_rows(&s, rows.data(), row_bytes))
        fail_with_library_message();
}

void ZPngImageReader::close()
{
    if (!session)
        return;
    if (session->png)
        png_destroy_read_struct(&session->png, session->info ? &session->info : nullptr, nullptr);
    if (session->file)
        std::fclose(session->file);
    session.reset();
}
