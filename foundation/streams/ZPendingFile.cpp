// ZPendingFile: a new file beside its target that replaces the target in one
// rename once it is complete.
#include "foundation/streams/ZPendingFile.h"

#include "platform/PlatformFiles.h"

#include <cerrno>

ZPendingFile::~ZPendingFile()
{
    discard();
}

bool ZPendingFile::create(const ZFilePath& new_target)
{
    discard();
    target = new_target;
    std::string folder = target.to_native_folder();
    if (folder.empty())
        folder = ".";
    // The name begins with the target's, so a file left behind by a crash
    // is recognisable beside it.
    std::string created;
    const int fd = platform::create_open_temp_file(folder, "." + target.inq_name().to_utf8() + ".", ".tmp",
                                                   &created);
    if (fd < 0)
        return false;
    descriptor = fd;
    path = ZFilePath::from_native_path(created);
    return true;
}

int ZPendingFile::duplicate_descriptor() const
{
    if (descriptor < 0) {
        errno = EBADF;
        return -1;
    }
    return platform::duplicate_file(descriptor);
}

std::FILE* ZPendingFile::open_stdio()
{
    const int fd = duplicate_descriptor();
    if (fd < 0)
        return nullptr;
    std::FILE* stream = nullptr;
    if (platform::truncate_file(fd, 0) && platform::seek_file(fd, 0, platform::SeekOrigin::begin) == 0)
        stream = platform::file_stream(fd, "wb");
    if (!stream) {
        const int error = errno;
        platform::close_file(fd);
        errno = error;
    }
    return stream;
}

bool ZPendingFile::commit()
{
    if (descriptor < 0) {
        errno = EBADF;
        return false;
    }
    const std::string own_name = path.to_native_path();
    const std::string target_name = target.to_native_path();
    // The new file was made private; the picture gets what the old file had,
    // or what a newly saved file usually gets.
    int mode = platform::file_mode(target_name);
    if (mode <= 0)
        mode = 0644;
    bool ok = platform::set_file_mode(descriptor, unsigned(mode)) && platform::flush_file(descriptor);
    if (ok && !platform::is_same_file(descriptor, own_name)) {
        // Something else took the name since the file was made: renaming it
        // would put that in place of the target.
        errno = EEXIST;
        ok = false;
    }
    if (ok)
        ok = platform::replace_file(own_name, target_name);
    if (!ok) {
        const int error = errno;
        discard();
        errno = error;
        return false;
    }
    const int fd = descriptor;
    descriptor = -1;
    // The file is in place; a late close failure on a file already put on
    // the disk loses nothing.
    platform::close_file(fd);
    return true;
}

void ZPendingFile::discard()
{
    if (descriptor < 0)
        return;
    const int error = errno;
    // Only our own file goes: whatever else now has the name is left alone.
    const std::string own_name = path.to_native_path();
    if (platform::is_same_file(descriptor, own_name))
        platform::remove_file(own_name);
    platform::close_file(descriptor);
    descriptor = -1;
    errno = error;
}
