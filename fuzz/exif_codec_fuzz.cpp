// libFuzzer target for the EXIF codec: the bytes are read as a TIFF-form
// block, as a file (a TIFF or a JPEG whose APP1 may hold EXIF) and as the
// TIFF that an EXIF merge rewrites; whatever reads is written again and read
// back. Any crash, sanitizer report, leak or oversized allocation is a fault.
#include "foundation/streams/ZData.h"
#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/text/ZString.h"
#include "foundation/streams/ZWMemory.h"
#include "imagefiles/metadata/ZExifData.h"
#include "imagefiles/metadata/ZImageMetaData.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

ZFilePath memory_file(const uint8_t* data, size_t size, int& fd)
{
    fd = memfd_create("exif_codec_fuzz", 0);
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

// Writes the data and reads the block back: a block this codec wrote must
// read again.
void round_trip(ZExifData& exif)
{
    ZData bytes;
    ZWMemory stream(bytes);
    if (!exif.write(stream))
        return;
    ZExifData back;
    if (!back.read_block(bytes.inq_data(), bytes.inq_size()))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        ZExifData exif;
        if (exif.read_block(data, int64_t(size))) {
            exif.inq_orientation();
            exif.inq_colour_space();
            exif.inq_interop_index();
            ZExifData filtered(exif);
            filtered.keep_listed_tags();
            round_trip(filtered);
            round_trip(exif);
        }
    }

    int size_out = 0;
    find_iptc_resource(data, int(size), &size_out);

    int fd = -1;
    const ZFilePath path = memory_file(data, size, fd);
    if (fd < 0)
        return 0;
    std::shared_ptr<ZExifData> loaded = ZExifData::try_load(path);
    if (loaded->has_entries())
        round_trip(*loaded);

    int out_fd = memfd_create("exif_codec_fuzz_out", 0);
    if (out_fd >= 0) {
        ZExifData photo;
        photo.make_image_ifd().set_ascii(271, "Maker");
        photo.set_colour_space(1);
        try {
            write_exif_into_tiff(path, ZFilePath::from_native_path("/proc/self/fd/" + std::to_string(out_fd)),
                                 photo);
        } catch (const ZException&) {
        }
        close(out_fd);
    }
    close(fd);
    return 0;
}
