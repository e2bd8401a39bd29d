/*
 * Wraps POSIX descriptor calls so that callers see a plain result and find the reason for a
 * failure in errno. Opening for reading or writing ends in a non-blocking flock, shared for
 * readers and exclusive for writers, which lasts as long as the open file does. Error paths that
 * must close a descriptor save errno first, because the caller reads it afterwards. Calls that a
 * signal may interrupt are repeated on EINTR, except close. Temporary files take no lock: their
 * names are random, and exclusive creation decides who owns them.
 */
#include "platform/PlatformFiles.h"

#include <QDir>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Windows lets a reader share a file with other readers and a writer keep it
// to itself; advisory locks give the same answer between our own streams.
// File systems without locks simply go unlocked.
bool take_lock(int fd, int operation)
{
    while (flock(fd, operation | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        // False means that another open file holds a conflicting lock; errno is then still
        // EWOULDBLOCK for the caller to report. Every other error lets the open go ahead.
        return errno != EWOULDBLOCK;
    }
    return true;
}

// The close may set errno itself, which would hide the failure that made the caller give up.
void close_keeping_errno(int fd)
{
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// strerror_r comes in a GNU form (returns the text) and an XSI form (fills
// the buffer); these two overloads accept whichever the C library declares.
[[maybe_unused]] const char* strerror_result(const char* text, const char*)
{
    return text;
}

// The XSI form returns 0 on success and leaves the text in the buffer; null makes error_text build
// its own message.
[[maybe_unused]] const char* strerror_result(int result, const char* buffer)
{
    return result == 0 ? buffer : nullptr;
}

// getrandom may deliver fewer bytes than asked, so the loop continues behind those already filled.
// On false the buffer may be partly filled.
bool random_bytes(unsigned char* bytes, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = getrandom(bytes + done, n - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// A '/' would turn the name into a path through another folder, and a zero byte would end it early
// once it is passed on as a C string.
std::string without_separators(std::string text)
{
    for (char& c : text)
        if (c == '/' || c == '\0')
            c = '_';
    return text;
}

// 20 characters from 0-9 and A-Z, each uniformly distributed.
bool random_name_part(std::string& out)
{
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    out.clear();
    unsigned char pool[64];
    // One pool of 64 bytes normally suffices, but rejected bytes may leave the name short, and
    // then a fresh pool is drawn.
    while (out.size() < 20) {
        if (!random_bytes(pool, sizeof pool)) {
            std::random_device device; // falls back to the library's source
            for (unsigned char& b : pool)
                b = static_cast<unsigned char>(device());
        }
        for (unsigned char b : pool) {
            if (b >= 252) // 252 = 7 * 36: keep the draw free of bias
                continue;
            // Each character belongs to exactly seven accepted byte values: byte 251, the highest,
            // gives 251 % 36 = 35, which is 'Z'.
            out += alphabet[b % 36];
            if (out.size() == 20)
                break;
        }
    }
    return true;
}

} // namespace

int open_file_for_reading(const std::string& path)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return invalid_file;
    // The check uses the open descriptor rather than the path, so it describes the very file that
    // later reads will use, even if the name is replaced meanwhile.
    struct stat info;
    if (fstat(fd, &info) != 0) {
        close_keeping_errno(fd);
        return invalid_file;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        // Set after the close, so that the close cannot overwrite it. not_regular_file is no
        // system code; error_text knows it.
        errno = S_ISDIR(info.st_mode) ? EISDIR : not_regular_file;
        return invalid_file;
    }
    // A regular file never blocks anyway; later reads see the usual mode.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close_keeping_errno(fd);
        return invalid_file;
    }
    if (!take_lock(fd, LOCK_SH)) {
        close_keeping_errno(fd);
        return invalid_file;
    }
    return fd;
}

std::FILE* open_stream_for_reading(const std::string& path)
{
    const int fd = open_file_for_reading(path);
    if (fd == invalid_file)
        return nullptr;
    std::FILE* stream = ::fdopen(fd, "rb");
    // Without a stream nobody else owns the descriptor, so it is closed here; on success fclose
    // closes it and so drops the lock.
    if (!stream)
        close_keeping_errno(fd);
    return stream;
}

bool is_regular_file(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_non_regular_file(const std::string& path)
{
    struct stat info;
    // This is not the plain opposite of is_regular_file: for a missing path both return false.
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

int open_file_for_writing(const std::string& path, FileDisposition disposition)
{
    int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
    if (disposition != FileDisposition::open_existing)
        flags |= O_CREAT;
    int fd;
    do {
        // The mode matters only when the file is created, and the process's umask takes bits away
        // from it: 0666 under umask 022 gives 0644.
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return invalid_file;
    if (!take_lock(fd, LOCK_EX)) {
        close_keeping_errno(fd);
        return invalid_file;
    }
    // Truncate only once the file is ours, so a refused open leaves another
    // writer's or reader's file as it was.
    if (disposition == FileDisposition::create_always) {
        int result;
        do {
            result = ftruncate(fd, 0);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            close_keeping_errno(fd);
            return invalid_file;
        }
    }
    return fd;
}

std::int64_t read_file(int fd, void* bytes, std::int64_t n)
{
    if (n < 0) {
        errno = EINVAL;
        return -1;
    }
    for (;;) {
        // EINTR is reported only when nothing was read yet, so repeating the call loses no bytes.
        // A count below n is returned as it is; a caller that needs all n must call again.
        const ssize_t got = ::read(fd, bytes, static_cast<std::size_t>(n));
        if (got >= 0)
            return got;
        if (errno != EINTR)
            return -1;
    }
}

std::int64_t read_file_at(int fd, void* bytes, std::int64_t n, std::int64_t offset)
{
    if (n < 0 || offset < 0) {
        errno = EINVAL;
        return -1;
    }
    for (;;) {
        const ssize_t got = ::pread(fd, bytes, static_cast<std::size_t>(n), static_cast<off_t>(offset));
        if (got >= 0)
            return got;
        if (errno != EINTR)
            return -1;
    }
}

bool write_file(int fd, const void* bytes, std::int64_t n)
{
    if (n < 0) {
        errno = EINVAL;
        return false;
    }
    const char* p = static_cast<const char*>(bytes);
    // With n = 10 and a first write that takes 4 bytes, p moves on by 4 and 6 remain for the next
    // round. With n = 0 nothing is written and the result is true.
    while (n > 0) {
        const ssize_t done = ::write(fd, p, static_cast<std::size_t>(n));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (done == 0) {
            // A regular file that takes nothing has no room left.
            errno = ENOSPC;
            return false;
        }
        p += done;
        n -= done;
    }
    return true;
}

std::int64_t seek_file(int fd, std::int64_t offset, SeekOrigin origin)
{
    const int whence = origin == SeekOrigin::begin     ? SEEK_SET
                       : origin == SeekOrigin::current ? SEEK_CUR
                                                       : SEEK_END;
    const off_t result = ::lseek(fd, static_cast<off_t>(offset), whence);
    return result < 0 ? -1 : static_cast<std::int64_t>(result);
}

bool flush_file(int fd)
{
    for (;;) {
        if (::fsync(fd) == 0)
            return true;
        if (errno == EINTR)
            continue;
        // Pipes and character devices have nothing to put on a disk.
        return errno == EINVAL || errno == EROFS;
    }
}

bool close_file(int fd)
{
    if (::close(fd) == 0)
        return true;
    // Linux releases the descriptor even when close is interrupted; calling
    // it again could close a descriptor another thread has just opened.
    return errno == EINTR;
}

int last_error()
{
    return errno;
}

std::string error_text(int code)
{
    // This code is the program's own, so it must be caught before strerror_r, which has no text
    // for it.
    if (code == not_regular_file)
        return "Not a regular file (a pipe, a device or a socket)";
    char buffer[256];
    // Emptied first, so that a call which leaves the buffer untouched yields an empty text and the
    // numbered message below.
    buffer[0] = '\0';
    const char* text = strerror_result(strerror_r(code, buffer, sizeof buffer), buffer);
    if (!text || !*text)
        return "Unknown error " + std::to_string(code);
    return text;
}

std::string temp_folder()
{
    // Qt answers with an empty text when TMPDIR names a missing folder.
    std::string folder = QDir::tempPath().toUtf8().toStdString();
    if (folder.empty())
        folder = "/tmp";
    // Stops at one character, so the root folder "/" stays as it is.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

int max_name_bytes(const std::string& folder)
{
    errno = 0;
    const long n = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    // No limit reported (or no folder yet): the common limit of Linux file
    // systems.
    return n > 0 && n < 65536 ? int(n) : 255;
}

namespace {

// The first bytes of text, at most n, never ending inside a UTF-8 character.
std::string utf8_prefix(const std::string& text, std::size_t n)
{
    if (text.size() <= n)
        return text;
    // text[n] is the first byte cut off; while it is a continuation byte (10xxxxxx), the cut lies
    // inside a character and moves back. For 'a' followed by the two bytes C3 A9 and n = 2,
    // text[2] is A9, so n becomes 1 and only 'a' remains.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n);
}

} // namespace

int create_open_temp_file(const std::string& folder, const std::string& prefix, const std::string& suffix,
                          std::string* created)
{
    if (folder.empty()) {
        // Never fall back to the working folder.
        errno = ENOENT;
        return invalid_file;
    }
    std::string base = folder;
    if (base.back() != '/')
        base += '/';
    std::string head = without_separators(prefix);
    const std::string tail = without_separators(suffix);
    const std::size_t room = std::size_t(max_name_bytes(folder));
    // The random part and the suffix are never shortened, so they must fit by themselves; this
    // also keeps the subtraction below from wrapping around.
    if (tail.size() + 20 > room) {
        errno = ENAMETOOLONG;
        return invalid_file;
    }
    // With a limit of 255 bytes and the suffix ".tmp", the prefix may keep 255 - 20 - 4 = 231
    // bytes.
    head = utf8_prefix(head, room - 20 - tail.size());
    base += head;
    std::string middle;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        random_name_part(middle);
        const std::string path = base + middle + tail;
        int fd;
        do {
            // O_EXCL makes the existence test and the creation one step, so two processes drawing
            // the same name cannot both get the file.
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            if (created)
                *created = path;
            return fd;
        }
        // Only a name already taken is worth another draw; a missing folder or a lack of rights
        // would fail the same way each time.
        if (errno != EEXIST)
            return invalid_file;
    }
    return invalid_file; // errno is EEXIST
}

std::string create_temp_file(const std::string& folder, const std::string& prefix,
                             const std::string& suffix)
{
    std::string path;
    const int fd = create_open_temp_file(folder, prefix, suffix, &path);
    if (fd < 0)
        return std::string();
    // An interrupted close still counts as done, as in close_file. After any other failure the
    // file is removed, since the caller gets no path by which to delete it.
    if (::close(fd) != 0 && errno != EINTR) {
        const int saved = errno;
        ::unlink(path.c_str());
        errno = saved;
        return std::string();
    }
    return path;
}

bool remove_file(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

int duplicate_file(int fd)
{
    // The copy refers to the same open file, so a flock taken through the original lasts until
    // both descriptors are closed. Close-on-exec has to be asked for, as a duplicate does not
    // inherit it.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return copy < 0 ? invalid_file : copy;
}

std::FILE* file_stream(int fd, const char* mode)
{
    return ::fdopen(fd, mode);
}

bool truncate_file(int fd, std::int64_t size)
{
    int result;
    do {
        // A size beyond the present end lengthens the file with zero bytes. The file position does
        // not move.
        result = ::ftruncate(fd, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool set_file_mode(int fd, unsigned mode)
{
    return ::fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0;
}

int file_mode(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return -1;
    // The mask drops the file type bits that st_mode also carries, leaving the permissions with
    // the set-user-ID, set-group-ID and sticky bits.
    return int(info.st_mode & 07777);
}

bool is_same_file(int fd, const std::string& path)
{
    struct stat open_file;
    struct stat named;
    if (::fstat(fd, &open_file) != 0 || ::lstat(path.c_str(), &named) != 0)
        return false;
    // An inode number is unique only within one file system, so the device must match too.
    return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

bool replace_file(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool is_read_only(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return false;
    // A single write bit for anyone is enough to make this false, whether or not the calling user
    // may write. A path that cannot be examined also counts as not read-only.
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool clear_read_only(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return false;
    // Only the owner's bit is added, so this does not undo set_read_only exactly: 0664 becomes
    // 0444 there and 0644 here.
    return ::chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR) == 0;
}

bool set_read_only(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return false;
    return ::chmod(path.c_str(), info.st_mode & 07777 & ~(S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

} // namespace platform
