// libFuzzer target for the TIFF reader: the bytes are a TIFF file, read for
// its header, as a pixel map and as an 8-bit buffer. Every declared size is
// decoded, up to the readers' own limit of 16384 x 16384: the reader's
// checks, not the harness, must refuse what cannot be decoded within the
// fuzzing limits. Any crash, sanitizer report, leak, oversized allocation,
// timeout or use of uninitialised rows is a fault in the reader (or in
// libtiff underneath it).
#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/colour/ZImageBuffer.h"
#include "imagefiles/readers/ZTiffImageReader.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// The reader opens files by path: hand it an in-memory file.
ZFilePath memory_file(const uint8_t* data, size_t size, int& fd)
{
    fd = memfd_create("tiff_reader_fuzz", 0);
    if (fd < 0)
        return ZFilePath();
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return ZFilePath::from_native_path("/proc/self/fd/" + std::to_string(fd));
}

// Reads every pixel so that the sanitizers see any row left unwritten.
unsigned checksum(const uint8_t* pixels, int64_t stride, int height, int row_bytes)
{
    unsigned sum = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < row_bytes; ++x)
            sum += pixels[y * stride + x];
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int fd = -1;
    const ZFilePath path = memory_file(data, size, fd);
    if (fd < 0)
        return 0;
    volatile unsigned sink = 0;
    try {
        ZTiffImageReader reader(path);
        reader.inq_attributes();
        try {
            std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
            sink += checksum(map->inq_data(), map->inq_row_stride(), map->inq_height(),
                             map->inq_width() * map->inq_bytes_per_pixel());
        } catch (const ZException&) {
        }
        ZImageBuffer buffer = reader.read_image8(0, 0);
        sink += checksum(buffer.inq_pixels(), buffer.inq_row_stride(), buffer.inq_height(),
                         buffer.inq_width() * buffer.inq_bytes_per_pixel());
    } catch (const ZException&) {
    }
    close(fd);
    (void)sink;
    return 0;
}
