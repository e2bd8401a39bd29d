// libFuzzer target for the PNG reader: the bytes become a file that is read
// as a map (8 or 16 bits) and as an 8-bit buffer. Every declared size is
// decoded, up to the readers' own limit of 16384 x 16384: the reader's
// checks, not the harness, must refuse what cannot be decoded within the
// fuzzing limits. A ZImageRWError is the expected answer to a damaged file;
// any crash, sanitizer report, oversized allocation or timeout is a fault.
#include "imagefiles/readers/ZImageRWError.h"
#include "imagefiles/readers/ZPngImageReader.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include "FuzzImageFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ZFilePath& path = fuzz_image_file::write(data, size, ".png");
    ZPngImageReader reader(path);
    try {
        reader.read_info();
        reader.read_pixel_map(0, 0);
        reader.read_image8(0, 0);
    } catch (const ZException&) {
    }
    return 0;
}
