// PixelMapContainer: lazy allocation, locking, and paging a map out to its
// page file and back. Every state change runs under the manager's mutex
// (see PixelMapContainerManager.h for why it is recursive).
#include "pixelmaps/containers/PixelMapContainer.h"

#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/files/ZTempFile.h"
#include "foundation/system/ZProcessor.h"
#include "foundation/text/ZWideString.h"
#include "foundation/errors/ZWin32ErrorException.h"
#include "pixelmaps/containers/PixelMapContainerManager.h"
#include "pixelmaps/containers/PixelMapSpareFile.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "platform/PlatformFiles.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace {

const char* const out_of_disk_space_text =
    "Error: out of disk space, unable to complete operation.  Try saving your session (from the "
    "File menu), quit, free some space, then try again";

constexpr int page_header_bytes = 16;

using ManagerGuard = std::lock_guard<std::recursive_timed_mutex>;

// Marks a container's own state change for the time it runs, also when it
// fails.
class BusyScope {
public:
    explicit BusyScope(bool& flag) : flag(flag) { flag = true; }
    ~BusyScope() { flag = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& flag;
};

// Closes a descriptor on every way out; close() reports whether the system
// accepted the last writes.
class FileCloser {
public:
    explicit FileCloser(int fd) : fd(fd) {}
    ~FileCloser()
    {
        if (fd != platform::invalid_file)
            platform::close_file(fd);
    }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;
    bool close()
    {
        const bool ok = platform::close_file(fd);
        fd = platform::invalid_file;
        return ok;
    }

private:
    int fd;
};

bool read_exactly(int fd, void* bytes, int64_t n)
{
    auto* at = static_cast<uint8_t*>(bytes);
    while (n > 0) {
        const int64_t got = platform::read_file(fd, at, n);
        if (got <= 0)
            return false;
        at += got;
        n -= got;
    }
    return true;
}

// The pixels of a page file (n bytes from offset on) into bytes. Large
// pictures are read in pieces on up to the worker count's threads: the copy
// out of the system's file cache and the first touch of the new map's pages
// then run side by side instead of one after the other.
bool read_pixels(int fd, uint8_t* bytes, int64_t n, int64_t offset)
{
    constexpr int64_t piece = int64_t(4) << 20;
    const int64_t pieces = (n + piece - 1) / piece;
    const int threads = static_cast<int>(std::min<int64_t>(inq_worker_count(), pieces / 2));
    std::atomic<bool> ok{true};
    auto read_piece = [&](int64_t i) {
        const int64_t begin = i * piece;
        int64_t left = std::min(piece, n - begin);
        uint8_t* at = bytes + begin;
        int64_t from = offset + begin;
        while (left > 0 && ok.load(std::memory_order_relaxed)) {
            const int64_t got = platform::read_file_at(fd, at, left, from);
            if (got <= 0) {
                ok = false;
                return;
            }
            at += got;
            from += got;
            left -= got;
        }
    };
    if (threads < 2) {
        for (int64_t i = 0; i < pieces; ++i)
            read_piece(i);
        return ok.load();
    }
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (int64_t i = 0; i < pieces; ++i)
        read_piece(i);
    return ok.load();
}

int64_t pixel_bytes(int width, int height, int pixel_type)
{
    return static_cast<int64_t>(width) * height * ZGeneralPixelMap::inq_bytes_per_pixel(pixel_type);
}

// Writes the header and the rows of the map into the existing file at path.
// False when the file cannot be opened or any byte fails to reach it.
bool write_page_file(const std::string& path, const ZGeneralPixelMap& map)
{
    // The file was created exclusively for us; open_existing makes sure that
    // what we write into is that file and not one planted in its place.
    const int fd = platform::open_file_for_writing(path, platform::FileDisposition::open_existing);
    if (fd == platform::invalid_file)
        return false;
    FileCloser closer(fd);
    const int32_t header[4] = {map.inq_width(), map.inq_height(), map.inq_pixel_type(),
                               map.inq_bytes_per_pixel()};
    const int64_t row_bytes = static_cast<int64_t>(map.inq_width()) * map.inq_bytes_per_pixel();
    const int rows = map.inq_height();
    // A spare file is written over: it takes the size of this one first.
    if (!platform::truncate_file(fd, page_header_bytes + row_bytes * rows))
        return false;
    if (!platform::write_file(fd, header, sizeof header))
        return false;
    if (row_bytes > 0 && rows > 0) {
        if (map.inq_row_stride() == row_bytes) {
            if (!platform::write_file(fd, map.inq_data(), row_bytes * rows))
                return false;
        } else {
            // Only the pixels of each row: the bytes between the rows of a
            // wider stride are not this map's.
            for (int y = 0; y < rows; ++y)
                if (!platform::write_file(fd, map.inq_row(y), row_bytes))
                    return false;
        }
    }
    return closer.close();
}

} // namespace

PixelMapContainer::PixelMapContainer() : PixelMapContainerBase(0, 0, 0)
{
    register_with_manager();
}

PixelMapContainer::PixelMapContainer(int width, int height, int pixel_type)
    : PixelMapContainerBase(width, height, pixel_type)
{
    register_with_manager();
}

PixelMapContainer::PixelMapContainer(ZGeneralPixelMap* adopted, bool owns)
{
    if (adopted) {
        width = adopted->inq_width();
        height = adopted->inq_height();
        pixel_type = adopted->inq_pixel_type();
        map = adopted;
        owns_map = owns;
    }
    register_with_manager();
}

void PixelMapContainer::register_with_manager()
{
    try {
        PixelMapContainerManager::inq_global().register_container(this);
    } catch (...) {
        // The destructor will not run: the adopted map would be lost.
        if (owns_map)
            delete map;
        map = nullptr;
        throw;
    }
}

PixelMapContainer::PixelMapContainer(int width, int height, int pixel_type, std::unique_ptr<ZTempFile> page_file)
    : PixelMapContainerBase(width, height, pixel_type)
{
    if (page_file)
        page_file->set_delete_on_destroy(true);
    swap_file = std::move(page_file);
    register_with_manager();
}

PixelMapContainer::~PixelMapContainer()
{
    PixelMapContainerManager::inq_global().deregister_container(this);
    // Nobody reads the file of a container that goes: it may be written
    // over by the next.
    PixelMapSpareFile::give(std::move(swap_file), page_file_bytes());
    if (owns_map)
        delete map;
    map = nullptr;
}

ZGeneralPixelMap* PixelMapContainer::lock()
{
    return lock_map(true);
}

ZGeneralPixelMap* PixelMapContainer::lock_without_refresh()
{
    return lock_map(false);
}

ZGeneralPixelMap* PixelMapContainer::lock_map(bool refresh)
{
    // Counted before the map is looked at: a page-out that has not chosen
    // this container yet will now pass it by, and one that already has runs
    // to its end under the mutex before we look.
    lock_count.fetch_add(1);
    try {
        PixelMapContainerManager& manager = PixelMapContainerManager::inq_global();
        ManagerGuard guard(manager.mutex);
        // Another lock still uses the map: it must not be freed under it.
        if (refresh && discard_count > 0 && map && lock_count.load() == 1)
            release_locked();
        bring_in_locked();
        access_stamp = manager.take_stamp();
        return map;
    } catch (...) {
        lock_count.fetch_sub(1);
        throw;
    }
}

void PixelMapContainer::unlock()
{
    const int32_t before = lock_count.fetch_sub(1);
    if (before <= 0) {
        lock_count.fetch_add(1);
        Z_PROGRAM_ERROR(ZWideString("PixelMapContainer unlocked more often than locked"));
    }
}

void PixelMapContainer::allocate()
{
    ManagerGuard guard(PixelMapContainerManager::inq_global().mutex);
    allocate_locked();
}

void PixelMapContainer::release()
{
    bool refused = false;
    {
        ManagerGuard guard(PixelMapContainerManager::inq_global().mutex);
        if (lock_count.load() > 0)
            refused = true;
        else
            release_locked();
    }
    if (refused)
        Z_PROGRAM_ERROR(ZWideString("PixelMapContainer released while locked"));
}

void PixelMapContainer::ensure_in_memory()
{
    ManagerGuard guard(PixelMapContainerManager::inq_global().mutex);
    bring_in_locked();
}

void PixelMapContainer::swap_out()
{
    ManagerGuard guard(PixelMapContainerManager::inq_global().mutex);
    if (can_swap_out_locked())
        swap_out_locked();
}

void PixelMapContainer::swap_in()
{
    ManagerGuard guard(PixelMapContainerManager::inq_global().mutex);
    if (!map && swap_file)
        swap_in_locked();
}

bool PixelMapContainer::copy_rows(int first, int n, ZGeneralPixelMap& into) const
{
    if (n <= 0)
        return true;
    if (first < 0 || n > height - first || into.inq_width() != width || into.inq_pixel_type() != pixel_type
        || into.inq_height() < n)
        return false;
    const int64_t row_bytes = static_cast<int64_t>(width) * ZGeneralPixelMap::inq_bytes_per_pixel(pixel_type);
    int fd = platform::invalid_file;
    {
        ManagerGuard guard(PixelMapContainerManager::inq_global().mutex);
        if (map) {
            for (int y = 0; y < n; ++y)
                std::memcpy(into.inq_row(y), map->inq_row(first + y), static_cast<size_t>(row_bytes));
            return true;
        }
        if (!swap_file)
            return false;
        // Once open, the file reads as it is even if a page-in removes it
        // meanwhile, so the rows are read without holding up other threads.
        fd = platform::open_file_for_reading(swap_file->inq_path().to_native_path());
    }
    if (fd == platform::invalid_file)
        return false;
    FileCloser closer(fd);
    int32_t header[4];
    if (!read_exactly(fd, header, page_header_bytes) || header[0] != width || header[1] != height
        || header[2] != pixel_type || header[3] != ZGeneralPixelMap::inq_bytes_per_pixel(pixel_type))
        return false;
    const int64_t at = page_header_bytes + static_cast<int64_t>(first) * row_bytes;
    if (platform::seek_file(fd, at, platform::SeekOrigin::begin) != at)
        return false;
    if (into.inq_row_stride() == row_bytes)
        return read_exactly(fd, into.inq_data(), row_bytes * n);
    for (int y = 0; y < n; ++y)
        if (!read_exactly(fd, into.inq_row(y), row_bytes))
            return false;
    return true;
}

int64_t PixelMapContainer::inq_bytes_in_memory() const
{
    ManagerGuard guard(PixelMapContainerManager::inq_global().mutex);
    return inq_bytes_in_memory_locked();
}

bool PixelMapContainer::is_in_memory() const
{
    ManagerGuard guard(PixelMapContainerManager::inq_global().mutex);
    return map != nullptr;
}

bool PixelMapContainer::is_paged_out() const
{
    ManagerGuard guard(PixelMapContainerManager::inq_global().mutex);
    return !map && swap_file;
}

int64_t PixelMapContainer::inq_access_stamp() const
{
    ManagerGuard guard(PixelMapContainerManager::inq_global().mutex);
    return access_stamp;
}

bool PixelMapContainer::is_owning_map() const
{
    ManagerGuard guard(PixelMapContainerManager::inq_global().mutex);
    return owns_map;
}

ZFilePath PixelMapContainer::inq_swap_file_path() const
{
    ManagerGuard guard(PixelMapContainerManager::inq_global().mutex);
    return swap_file ? swap_file->inq_path() : ZFilePath();
}

int PixelMapContainer::inq_discard_count() const
{
    ManagerGuard guard(PixelMapContainerManager::inq_global().mutex);
    return discard_count;
}

void PixelMapContainer::set_discard_count(int count)
{
    ManagerGuard guard(PixelMapContainerManager::inq_global().mutex);
    discard_count = count;
}

// ---- With the manager's mutex held ------------------------------------------

void PixelMapContainer::bring_in_locked()
{
    if (map)
        return;
    if (swap_file)
        swap_in_locked();
    else
        allocate_locked();
}

void PixelMapContainer::allocate_locked()
{
    if (map)
        return;
    PixelMapContainerManager& manager = PixelMapContainerManager::inq_global();
    BusyScope scope(busy);
    manager.make_room(pixel_bytes(width, height, pixel_type));
    std::unique_ptr<ZGeneralPixelMap> fresh(new ZGeneralPixelMap(width, height, pixel_type));
    swap_file.reset();
    map = fresh.release();
    owns_map = true;
    manager.add_bytes(inq_bytes_in_memory_locked());
}

void PixelMapContainer::release_locked()
{
    PixelMapContainerManager::inq_global().add_bytes(-inq_bytes_in_memory_locked());
    if (owns_map)
        delete map;
    map = nullptr;
}

bool PixelMapContainer::can_swap_out_locked() const
{
    return map && lock_count.load() == 0 && !busy && owns_map && map->inq_owns_data();
}

void PixelMapContainer::swap_out_locked()
{
    BusyScope scope(busy);
    std::unique_ptr<ZTempFile> file = PixelMapSpareFile::take();
    try {
        if (!file)
            file.reset(new ZTempFile(ZWideString(u"OrvennaPage"), ZWideString(u".tmp")));
    } catch (const ZWin32ErrorException&) {
        throw ZException(out_of_disk_space_text, 0);
    }
    // From here on the file goes with its holder: on a failed write below
    // as well as after the page-in.
    file->set_delete_on_destroy(true);
    if (!write_page_file(file->inq_path().to_native_path(), *map))
        throw ZException(out_of_disk_space_text, 0);
    swap_file = std::move(file);
    release_locked();
}

void PixelMapContainer::swap_in_locked()
{
    BusyScope scope(busy);
    const ZFilePath& path = swap_file->inq_path();
    const int fd = platform::open_file_for_reading(path.to_native_path());
    if (fd == platform::invalid_file)
        throw ZFileException(path, 1);
    FileCloser closer(fd);

    int32_t header[4];
    if (!read_exactly(fd, header, page_header_bytes))
        throw ZFileException(path, 3);
    const int bytes_per_pixel = ZGeneralPixelMap::inq_bytes_per_pixel(pixel_type);
    if (header[0] != width || header[1] != height || header[2] != pixel_type
        || header[3] != bytes_per_pixel)
        throw ZFileException(path, 3);

    PixelMapContainerManager& manager = PixelMapContainerManager::inq_global();
    const int64_t n = pixel_bytes(width, height, pixel_type);
    manager.make_room(n);
    std::unique_ptr<ZGeneralPixelMap> fresh(new ZGeneralPixelMap(width, height, pixel_type));
    if (n > 0 && !read_pixels(fd, fresh->inq_data(), n, page_header_bytes))
        throw ZFileException(path, 3);
    closer.close();

    // Removed, not kept as the spare: a copy_rows that opened the file
    // before may still be reading it.
    swap_file.reset();
    map = fresh.release();
    owns_map = true;
    manager.add_bytes(inq_bytes_in_memory_locked());
}

int64_t PixelMapContainer::page_file_bytes() const
{
    return page_header_bytes + pixel_bytes(width, height, pixel_type);
}

int64_t PixelMapContainer::inq_bytes_in_memory_locked() const
{
    if (!map)
        return 0;
    const int64_t object_bytes = static_cast<int64_t>(sizeof(ZGeneralPixelMap));
    if (!map->inq_owns_data())
        return object_bytes;
    return static_cast<int64_t>(map->inq_width()) * map->inq_height() * map->inq_bytes_per_pixel()
           + object_bytes;
}
