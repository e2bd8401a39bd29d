/*
 * Feeds the stream base class from a file descriptor. Opening sizes the buffer, resets the stream
 * and gets a handle; next_block then refills that one buffer whenever the base class has used up
 * its block. The base class reads straight from the buffer, so open, seek and close each drop its
 * block pointer before old bytes can be served again.
 */
#include "foundation/streams/ZRFile.h"

#include "foundation/errors/ZWin32ErrorException.h"
#include "foundation/streams/ZPendingFile.h"
#include "platform/PlatformFiles.h"

#include <sys/stat.h>
#include <QString>

#include <cerrno>

namespace {

constexpr int block_size = 65536;

} // namespace

ZRFile::~ZRFile()
{
    try {
        close();
    } catch (const ZException&) {
        // Nothing was written through this handle: a failed close loses nothing.
    }
}

bool ZRFile::open(const ZFilePath& file)
{
    if (handle >= 0)
        close();
    path = file;
    buffer.resize(block_size);
    // A file opened anew is read from its beginning with a fresh state.
    reset_stream();
    handle = platform::open_file_for_reading(path.to_native_path());
    if (handle < 0)
        throw ZWin32ErrorException(path);
    return true;
}

bool ZRFile::open(const ZPendingFile& file)
{
    if (handle >= 0)
        close();
    path = file.inq_path();
    buffer.resize(block_size);
    reset_stream();
    // The duplicate shares its file position with the pending file, so the seek below moves the
    // writer's position too.
    handle = file.duplicate_descriptor();
    if (handle < 0)
        throw ZWin32ErrorException(path);
    if (platform::seek_file(handle, 0, platform::SeekOrigin::begin) != 0) {
        // Saved first, because close() makes a system call of its own that may replace the error.
        const int error = platform::last_error();
        close();
        throw ZWin32ErrorException(path, error);
    }
    return true;
}

void ZRFile::close()
{
    if (handle < 0)
        return;
    // The handle is cleared before the close call, so a throw leaves the object closed and the
    // destructor does not close the descriptor a second time.
    const int closing = handle;
    handle = -1;
    data = nullptr;
    size = 0;
    pos = 0;
    if (!platform::close_file(closing))
        throw ZWin32ErrorException(path);
}

int64_t ZRFile::seek(int64_t position)
{
    int64_t result = handle >= 0 ? platform::seek_file(handle, position, platform::SeekOrigin::begin)
                                 : -1;
    if (result < 0 || result != position)
        result = 0;
    // The buffered block belongs to the old position; dropping it makes the next read fetch from
    // the new one.
    set_block(nullptr, 0);
    reset_position(0, static_cast<int32_t>(result), 0);
    return result;
}

ZWideString ZRFile::inq_description(bool bytes) const
{
    ZWideString text(path.to_native_qstring());
    if (handle < 0)
        text += u"[Error: file not open]";
    else
        text += inq_position_text(bytes);
    return text;
}

bool ZRFile::next_block(const uint8_t*& bytes, int32_t& length)
{
    if (handle < 0) {
        // No system call has failed here, so errno is set by hand before the exception is built.
        errno = EBADF;
        throw ZWin32ErrorException(path);
    }
    const int64_t got = platform::read_file(handle, buffer.inq_data(), buffer.inq_size());
    if (got < 0)
        throw ZWin32ErrorException(path);
    if (got == 0)
        return false;
    bytes = buffer.inq_data();
    length = static_cast<int32_t>(got);
    return true;
}

void read_file_into_data(const ZFilePath& path, ZData& data)
{
    ZRFile file;
    file.open(path);
    file.read_all(data);
    file.close();
}

int64_t ZRFile::inq_size() const
{
    struct stat status;
    if (handle < 0 || fstat(handle, &status) != 0)
        return -1;
    return int64_t(status.st_size);
}
