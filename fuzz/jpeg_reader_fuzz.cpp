// libFuzzer target for the JPEG reader: the bytes become a file that is read
// as the program reads photos (header, then the pixels at full size and at a
// reduced scale). A ZImageRWError is the expected answer to a damaged file;
// any crash, sanitizer report, oversized allocation or timeout is a fault.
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
        // Pictures past a few megapixels only make the run slow; their
        // headers have been read and checked all the same.
        if (!fuzz_image_file::is_small(*reader.inq_attributes()))
            return 0;
        reader.read_pixel_map(0, 0);
        reader.read_image8(reader.inq_attributes()->width / 3, 0);
    } catch (const ZException&) {
    }
    return 0;
}
