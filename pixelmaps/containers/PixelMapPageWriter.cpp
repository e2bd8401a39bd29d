// PixelMapPageWriter: a page file filled row by row, then handed to a new
// container that starts out paged out.
#include "pixelmaps/containers/PixelMapPageWriter.h"

#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/files/ZTempFile.h"
#include "foundation/text/ZWideString.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapSpareFile.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "platform/PlatformFiles.h"

namespace {

// Builds a page file on disk from rows given in any order and turns it into a container. The
// constructor obtains a file, sets its length and writes the header; write_rows puts rows at fixed
// offsets and ticks them off; finish closes the file and passes it on once no row is outstanding.
// fd doubles as the state: it is -1 after a failure or after finish, and writes and finish are
// then refused.
constexpr int64_t header_bytes = 16;

} // namespace

PixelMapPageWriter::PixelMapPageWriter(int width_, int height_, int pixel_type_)
    : width(width_), height(height_), pixel_type(pixel_type_),
      row_bytes(static_cast<int64_t>(width_) * ZGeneralPixelMap::inq_bytes_per_pixel(pixel_type_))
{
    if (width <= 0 || height <= 0)
        return;
    file = PixelMapSpareFile::take();
    if (!file) {
        try {
            file.reset(new ZTempFile(ZWideString(u"OrvennaPage"), ZWideString(u".tmp")));
        } catch (const ZException&) {
            return;
        }
    }
    file->set_delete_on_destroy(true);
    // The file was created exclusively for us; open_existing makes sure that
    // what we write into is that file and not one planted in its place.
    fd = platform::open_file_for_writing(file->inq_path().to_native_path(), platform::FileDisposition::open_existing);
    // The other methods test only the sign of fd, so the platform's invalid value is turned into
    // -1.
    if (fd == platform::invalid_file) {
        fd = -1;
        return;
    }
    // A spare file is written over: it takes the size of this one first.
    const int32_t header[4] = {width, height, pixel_type, ZGeneralPixelMap::inq_bytes_per_pixel(pixel_type)};
    // For 100 x 50 pixels of 4 bytes, the length is 16 + 400 * 50 = 20016 bytes.
    if (!platform::truncate_file(fd, header_bytes + row_bytes * height)
        || !platform::write_file(fd, header, sizeof header)) {
        fail();
        return;
    }
    written.assign(static_cast<size_t>(height), false);
    rows_left = height;
}

PixelMapPageWriter::~PixelMapPageWriter()
{
    if (fd >= 0)
        platform::close_file(fd);
}

void PixelMapPageWriter::fail()
{
    if (fd >= 0)
        platform::close_file(fd);
    fd = -1;
}

bool PixelMapPageWriter::write_row(int y, const void* pixels)
{
    return write_rows(y, 1, static_cast<const uint8_t*>(pixels), static_cast<std::ptrdiff_t>(row_bytes));
}

bool PixelMapPageWriter::write_rows(int y, int n, const uint8_t* first, std::ptrdiff_t stride)
{
    // Comparing n with height - y avoids the overflow that y + n could have.
    if (fd < 0 || n < 1 || y < 0 || n > height - y)
        return false;
    // All rows are checked before any is written, so a refused call changes nothing and rows_left
    // never counts a row twice.
    for (int i = 0; i < n; ++i)
        if (written[static_cast<size_t>(y + i)])
            return false;
    const int64_t at = header_bytes + static_cast<int64_t>(y) * row_bytes;
    bool ok = platform::seek_file(fd, at, platform::SeekOrigin::begin) == at;
    if (ok && stride == row_bytes) {
        ok = platform::write_file(fd, first, row_bytes * n);
    } else {
        for (int i = 0; ok && i < n; ++i)
            ok = platform::write_file(fd, first + static_cast<std::ptrdiff_t>(i) * stride, row_bytes);
    }
    if (!ok) {
        fail();
        return false;
    }
    for (int i = 0; i < n; ++i)
        written[static_cast<size_t>(y + i)] = true;
    rows_left -= n;
    return true;
}

PixelMapContainer* PixelMapPageWriter::finish()
{
    if (fd < 0 || rows_left != 0)
        return nullptr;
    const bool closed = platform::close_file(fd);
    // Cleared even when closing failed, so that the destructor does not close the descriptor
    // again.
    fd = -1;
    if (!closed)
        return nullptr;
    return new PixelMapContainer(width, height, pixel_type, std::move(file));
}
