// libFuzzer target for the JPEG reader: the bytes become a file that is read
// as the program reads photos (header, then the pixels at full size and at a
// reduced scale). Every declared size is decoded, up to the readers' own
// limit of 16384 x 16384: the reader's checks, not the harness, must refuse
// what cannot be decoded within the fuzzing limits. A ZImageRWError is the
// expected answer to a damaged file; any crash, sanitizer report, oversized
// allocation or timeout is a fault.
#include "imagefiles/readers/ZImageAttrs.h"
#include "imagefiles/readers/ZImageRWError.h"
#include "imagefiles/readers/ZJpgImageReader.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include "FuzzImageFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ZFilePath& path = fuzz_image_file::write(data, size, ".jpg");
    ZJpgImageReader reader(path);
    try {
        reader.read_info();
        reader.read_pixel_map(0, 0);
        reader.read_image8(reader.inq_attributes()->width / 3, 0);
    } catch (const ZException&) {
    }
    return 0;
}
