/*
 * Gathers small writes in one block-sized buffer and sends larger runs directly to an open
 * descriptor, keeping the bytes in call order. Each open first closes the previous file, then
 * resets the count, the buffer and the state before it takes a new descriptor. Seeking, flushing
 * and closing all empty the buffer first, because bytes still waiting belong at the current file
 * position. Failures throw with the path, except on the quiet closing route used by the
 * destructor, which records them in the state.
 */
#include "foundation/streams/ZWFile.h"

#include "foundation/files/ZFileUtils.h"
#include "foundation/errors/ZWin32ErrorException.h"
#include "foundation/streams/ZPendingFile.h"
#include "platform/PlatformFiles.h"

#include <QFileInfo>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Buffer size and unit of direct writes. After a successful write fewer bytes than this are
// waiting, so the next one always has room to start filling.
constexpr int block_size = 65536;

} // namespace

ZWFile::~ZWFile()
{
    if (handle < 0)
        return;
    // A quiet close reports failure only through the state, so the old value is kept to notice a
    // change.
    const int32_t before = state;
    close(false);
    if (state != before)
        qWarning("Could not finish writing the file '%s'; it may be incomplete",
                 path.to_native_path().c_str());
}

bool ZWFile::open(const ZFilePath& file, int mode)
{
    // The old file is closed before path changes, so a failure here throws with the old file's
    // path.
    if (handle >= 0)
        close(true);
    path = file;
    count = 0;
    buffer.resize(block_size);
    state = state_good;

    platform::FileDisposition disposition;
    switch (mode) {
    case mode_create_always: {
        // Replacing a file starts from a new one, so a read-only file gives
        // way as well. A link is replaced, not written through.
        const QFileInfo existing(path.to_native_qstring());
        // Links are tested first because QFileInfo::isFile follows a link and is also true for one
        // that points to a file.
        if (existing.isSymLink()) {
            delete_file(path);
        } else if (existing.isFile()) {
            make_file_writable(path);
            delete_file(path);
        }
        disposition = platform::FileDisposition::create_always;
        break;
    }
    case mode_open_always:
        disposition = platform::FileDisposition::open_always;
        break;
    case mode_open_existing:
        disposition = platform::FileDisposition::open_existing;
        break;
    default:
        // No system call has failed at this point, so errno is set by hand before the throw.
        errno = EINVAL;
        throw ZWin32ErrorException(path);
    }
    handle = platform::open_file_for_writing(path.to_native_path(), disposition);
    if (handle < 0)
        throw ZWin32ErrorException(path);
    return true;
}

bool ZWFile::open(ZPendingFile& file)
{
    if (handle >= 0)
        close(true);
    path = file.inq_path();
    count = 0;
    buffer.resize(block_size);
    state = state_good;
    handle = file.duplicate_descriptor();
    if (handle < 0)
        throw ZWin32ErrorException(path);
    // Truncating does not move the file position. Without the seek, a descriptor standing at byte
    // 100 would leave 100 zero bytes before the first write.
    if (!platform::truncate_file(handle, 0) || platform::seek_file(handle, 0, platform::SeekOrigin::begin) != 0) {
        // The error is saved first because closing the descriptor may overwrite it.
        const int error = platform::last_error();
        platform::close_file(handle);
        handle = -1;
        throw ZWin32ErrorException(path, error);
    }
    return true;
}

bool ZWFile::open_for_append(const ZFilePath& file)
{
    open(file, mode_open_always);
    if (platform::seek_file(handle, 0, platform::SeekOrigin::end) < 0)
        throw ZWin32ErrorException(path);
    return true;
}

bool ZWFile::open_existing(const ZFilePath& file)
{
    return open(file, mode_open_existing);
}

bool ZWFile::write(const void* bytes, int length)
{
    // Never opened, or closed already: the bytes would have nowhere to go.
    if (buffer.inq_size() == 0 || handle < 0 || length < 0) {
        state = state_write_refused;
        return false;
    }
    if (length == 0)
        return true;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    int n = length;
    // Example with 65000 bytes waiting and 140000 arriving: 536 fill the buffer, which is written.
    // Of the remaining 139464, two blocks (131072) go out directly and 8392 wait.
    if (count > 0 || n < block_size) {
        const int take = std::min(block_size - count, n);
        std::memcpy(buffer.inq_data() + count, p, size_t(take));
        count += take;
        p += take;
        n -= take;
        if (count == block_size) {
            write_through(buffer.inq_data(), block_size, true);
            count = 0;
        }
        if (n == 0)
            return true;
    }
    // The buffer is empty here: whole blocks go straight from the caller's
    // memory, the rest waits in the buffer.
    const int whole = n - n % block_size;
    if (whole > 0) {
        if (!platform::write_file(handle, p, whole))
            throw ZWin32ErrorException(path);
        p += whole;
        n -= whole;
    }
    if (n > 0)
        std::memcpy(buffer.inq_data(), p, size_t(n));
    count = n;
    return true;
}

// Bypasses the buffer and leaves count alone, so bytes already waiting reach the file after these.
void ZWFile::write_through(const void* bytes, int length, bool throw_on_error)
{
    if (platform::write_file(handle, bytes, length))
        return;
    if (throw_on_error)
        throw ZWin32ErrorException(path);
    state = state_write_refused;
}

void ZWFile::write_waiting(bool throw_on_error)
{
    if (count <= 0)
        return;
    // When this throws, count keeps its value and the bytes stay waiting; on the quiet route they
    // are dropped.
    write_through(buffer.inq_data(), count, throw_on_error);
    count = 0;
}

void ZWFile::close(bool throw_on_error)
{
    if (handle < 0)
        return;
    write_waiting(throw_on_error);
    const int closing = handle;
    const bool closed = platform::close_file(closing);
    const int error = platform::last_error();
    // The system releases the descriptor even when close reports a failure;
    // keeping it would close someone else's file later.
    handle = -1;
    if (closed)
        return;
    if (throw_on_error)
        throw ZWin32ErrorException(path, error);
    state = state_write_refused;
}

int64_t ZWFile::seek(int64_t offset, bool relative)
{
    // Must come first: a relative move counts from the system's position, which does not include
    // the waiting bytes.
    write_waiting(true);
    const int64_t result = platform::seek_file(
        handle, offset, relative ? platform::SeekOrigin::current : platform::SeekOrigin::begin);
    if (result < 0 || (!relative && result != offset))
        return 0;
    return result;
}

void ZWFile::flush_to_disk()
{
    if (handle < 0)
        return;
    // The system can only flush bytes it has already been given.
    write_waiting(true);
    if (!platform::flush_file(handle))
        throw ZWin32ErrorException(path);
}

void write_data_to_file(const ZFilePath& path, const ZData& data)
{
    ZWFile file;
    file.open(path);
    file.write_data(data);
    // Closing explicitly turns a late write failure into an exception; the destructor would only
    // print a warning.
    file.close(true);
}
