// Korvid: the camera RAW converter of Orvenna. The editor does not decode
// RAW files itself; it starts this program, which decodes one file with
// LibRaw and writes it as a 16-bit RGB TIFF that the editor's TIFF reader
// reads.
//
// Command line:
//   Korvid -c <raw> <out>   convert; <raw> and <out> are the Base64 of the
//                           UTF-8 paths (line breaks inside are ignored)
//   Korvid -e               the extensions it reads, one a line, lower case,
//                           without the dot
//   Korvid -v               its version
//
// The exit code is the error id the editor reports:
//   0  success
//   10 the RAW file does not exist
//   11 the RAW file cannot be read or decoded (unknown format, damaged or
//      cut-off data)
//   12 the TIFF file cannot be written
//   13 the command line is wrong (unknown option, argument count, invalid
//      Base64 or path)
// The editor knows 10, 11 and 14 by name; 14 (a camera maker's own reader
// failing to load) cannot happen here, as LibRaw is linked in.

#include <libraw/libraw.h>
#include <tiffio.h>

#include <sys/stat.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* korvid_version = "1.0.0";

enum ExitCode : int {
    exit_ok = 0,
    exit_file_not_found = 10,
    exit_read_failed = 11,
    exit_write_failed = 12,
    exit_usage = 13,
};

// The file types LibRaw decodes, as the editor matches them against file
// names.
const char* const raw_extensions[] = {
    "3fr", "ari", "arw", "bay", "cap", "cr2", "cr3", "crw", "dcr", "dcs", "dng", "drf", "eip",
    "erf", "fff", "iiq", "k25", "kdc", "mdc", "mef", "mos", "mrw", "nef", "nrw", "orf", "pef",
    "ptx", "pxn", "r3d", "raf", "raw", "rw2", "rwl", "rwz", "sr2", "srf", "srw", "x3f",
};

int base64_value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Standard-alphabet Base64 with optional '=' padding; white space (the MIME
// line breaks among it) is skipped. False for any other character, for
// text after the padding and for a dangling single character.
bool decode_base64(const char* text, std::string& out)
{
    out.clear();
    uint32_t bits = 0;
    int n_bits = 0;
    int n_chars = 0;
    bool padding = false;
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t')
            continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        const int v = base64_value(c);
        if (v < 0 || padding)
            return false;
        bits = (bits << 6) | uint32_t(v);
        n_bits += 6;
        ++n_chars;
        if (n_bits >= 8) {
            n_bits -= 8;
            out.push_back(static_cast<char>((bits >> n_bits) & 0xFF));
        }
    }
    return n_chars % 4 != 1;
}

// A path for the file system: not empty, no zero byte inside.
bool decode_path(const char* base64, std::string& path)
{
    return decode_base64(base64, path) && !path.empty() && path.find('\0') == std::string::npos;
}

bool is_existing_file(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int report_tiff_message(TIFF*, void*, const char* module, const char* format, va_list arguments)
{
    std::fprintf(stderr, "Korvid: TIFF %s: ", module ? module : "");
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
    return 1;
}

int ignore_tiff_message(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// LibRaw calls this for damaged or cut-off data instead of failing; a
// picture decoded past such a place is not one to hand on.
void note_data_error(void* flag, const char* file, const int offset)
{
    *static_cast<bool*>(flag) = true;
    if (offset < 0)
        std::fprintf(stderr, "Korvid: %s: unexpected end of file\n", file ? file : "");
    else
        std::fprintf(stderr, "Korvid: %s: corrupt data near 0x%x\n", file ? file : "", unsigned(offset));
}

struct ProcessedImage {
    libraw_processed_image_t* image = nullptr;
    ~ProcessedImage()
    {
        if (image)
            LibRaw::dcraw_clear_mem(image);
    }
};

bool write_tiff(const std::string& path, const libraw_processed_image_t& image, const libraw_data_t& data)
{
    const uint32_t width = image.width;
    const uint32_t height = image.height;
    const int colours = image.colors;
    if (image.type != LIBRAW_IMAGE_BITMAP || image.bits != 16 || (colours != 1 && colours != 3) ||
        width == 0 || height == 0)
        return false;
    if (uint64_t(width) * height * colours * 2 > image.data_size)
        return false;

    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, report_tiff_message, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignore_tiff_message, nullptr);
    TIFF* tiff = TIFFOpenExt(path.c_str(), "w", options);
    TIFFOpenOptionsFree(options);
    if (!tiff)
        return false;

    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    const std::string software = std::string("Korvid ") + korvid_version;
    TIFFSetField(tiff, TIFFTAG_SOFTWARE, software.c_str());
    if (data.idata.make[0])
        TIFFSetField(tiff, TIFFTAG_MAKE, data.idata.make);
    if (data.idata.model[0])
        TIFFSetField(tiff, TIFFTAG_MODEL, data.idata.model);
    if (data.other.timestamp > 0) {
        const time_t stamp = data.other.timestamp;
        struct tm local;
        char text[32];
        if (localtime_r(&stamp, &local) && std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local))
            TIFFSetField(tiff, TIFFTAG_DATETIME, text);
    }

    const uint16_t* pixels = reinterpret_cast<const uint16_t*>(image.data);
    std::vector<uint16_t> row(size_t(width) * 3);
    bool ok = true;
    for (uint32_t y = 0; y < height && ok; ++y) {
        const uint16_t* source = pixels + size_t(y) * width * colours;
        if (colours == 3) {
            std::memcpy(row.data(), source, row.size() * 2);
        } else {
            for (uint32_t x = 0; x < width; ++x)
                row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = source[x];
        }
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
    // Closing writes the directory: a failure there spoils the file too.
    ok = TIFFFlush(tiff) == 1 && ok;
    TIFFClose(tiff);
    return ok;
}

int convert(const std::string& raw_path, const std::string& tiff_path)
{
    if (!is_existing_file(raw_path)) {
        std::fprintf(stderr, "Korvid: %s: file not found\n", raw_path.c_str());
        return exit_file_not_found;
    }

    // LibRaw's object is large: keep it off the stack.
    const auto raw = std::make_unique<LibRaw>();
    bool data_error = false;
    raw->set_dataerror_handler(note_data_error, &data_error);
    libraw_output_params_t& params = raw->imgdata.params;
    params.output_bps = 16;
    params.output_color = 1;  // sRGB primaries
    params.use_camera_wb = 1;
    // The sRGB tone curve, so the file reads right without a profile.
    params.gamm[0] = 1.0 / 2.4;
    params.gamm[1] = 12.92;

    int result = raw->open_file(raw_path.c_str());
    if (result == LIBRAW_SUCCESS)
        result = raw->unpack();
    if (result == LIBRAW_SUCCESS && !data_error)
        result = raw->dcraw_process();
    ProcessedImage processed;
    if (result == LIBRAW_SUCCESS && !data_error)
        processed.image = raw->dcraw_make_mem_image(&result);
    if (result != LIBRAW_SUCCESS || data_error || !processed.image) {
        std::fprintf(stderr, "Korvid: %s: %s\n", raw_path.c_str(),
                     result != LIBRAW_SUCCESS ? libraw_strerror(result) : "damaged RAW data");
        return exit_read_failed;
    }

    if (!write_tiff(tiff_path, *processed.image, raw->imgdata)) {
        std::remove(tiff_path.c_str());
        std::fprintf(stderr, "Korvid: %s: cannot write the TIFF file\n", tiff_path.c_str());
        return exit_write_failed;
    }
    return exit_ok;
}

int usage()
{
    std::fputs("Usage: Korvid -c <raw file, Base64 of UTF-8> <TIFF file, Base64 of UTF-8>\n"
               "       Korvid -e\n"
               "       Korvid -v\n",
               stderr);
    return exit_usage;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "-e") == 0) {
        for (const char* extension : raw_extensions)
            std::printf("%s\n", extension);
        return std::fflush(stdout) == 0 ? exit_ok : exit_write_failed;
    }
    if (argc == 2 && std::strcmp(argv[1], "-v") == 0) {
        std::printf("Korvid %s (LibRaw %s)\n", korvid_version, LibRaw::version());
        return std::fflush(stdout) == 0 ? exit_ok : exit_write_failed;
    }
    if (argc == 4 && std::strcmp(argv[1], "-c") == 0) {
        std::string raw_path, tiff_path;
        if (!decode_path(argv[2], raw_path) || !decode_path(argv[3], tiff_path))
            return usage();
        return convert(raw_path, tiff_path);
    }
    return usage();
}
