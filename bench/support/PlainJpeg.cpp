/*
 * Decodes a JPEG file with libjpeg-turbo one scanline at a time, straight into memory that the
 * caller's row_at supplies.
 */
#include "bench/support/PlainJpeg.h"

#include <cstdio>

#include <jpeglib.h>

bool plain_jpeg_decode(const std::string& name, int components,
                       const std::function<uint8_t*(int y, int width, int height)>& row_at)
{
    FILE* f = std::fopen(name.c_str(), "rb");
    if (!f)
        return false;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    // jpeg_read_header sets the default output colour space, so the override must follow it and
    // precede the start.
    if (components == 4)
        cinfo.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    // The output size is settled once decompression has started, so row_at can allocate when asked
    // for row 0.
    const int width = static_cast<int>(cinfo.output_width);
    const int height = static_cast<int>(cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = row_at(static_cast<int>(cinfo.output_scanline), width, height);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return true;
}
