#pragma once
// File access at the operating-system boundary: descriptors, error texts,
// the temporary folder, exclusive creation of temporary files and the
// read-only attribute. Paths are UTF-8 with '/' separators.
//
// Every function that fails leaves the reason in errno (see last_error), so a
// caller can build its exception right after the failing call.

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

constexpr int invalid_file = -1;

// How an existing or missing file is treated when it is opened for writing.
enum class FileDisposition {
    create_always, // create, or truncate an existing file
    open_always,   // open an existing file, or create a missing one
    open_existing  // fail when the file does not exist
};

enum class SeekOrigin { begin, current, end };

// The error code of an open that found a pipe, a device, a socket or a
// folder where a file was wanted (errno holds it after the failing call;
// error_text names it). Folders give EISDIR.
constexpr int not_regular_file = 0x10000;

// Opens an existing regular file for reading. Readers share a file with each
// other but not with a writer (see open_file_for_writing). The name is
// opened without waiting (a named pipe with no writer would otherwise block
// for ever) and anything but a regular file is refused before a byte is
// read: errno is then EISDIR for a folder, not_regular_file for the rest.
// Returns the descriptor (in blocking mode), or invalid_file.
int open_file_for_reading(const std::string& path);

// A C stream for reading over open_file_for_reading, with the same checks;
// null (errno set) on failure.
std::FILE* open_stream_for_reading(const std::string& path);

// True when the path names a regular file (links followed); never opens it.
bool is_regular_file(const std::string& path);
// True when the path names something that exists but is no regular file (a
// folder, a pipe, a device, a socket; links followed); never opens it.
bool is_non_regular_file(const std::string& path);

// Opens a file for writing alone: while it is open, no other writer and no
// reader of this program can open it (the second open fails with
// EWOULDBLOCK). Returns the descriptor, or invalid_file.
int open_file_for_writing(const std::string& path, FileDisposition disposition);

// Reads up to n bytes. Returns the count read, 0 at the end, -1 on failure.
std::int64_t read_file(int fd, void* bytes, std::int64_t n);

// Reads up to n bytes from the offset on, leaving the file position as it
// was (threads may read one descriptor side by side). Returns the count read,
// 0 at the end, -1 on failure.
std::int64_t read_file_at(int fd, void* bytes, std::int64_t n, std::int64_t offset);

// Writes all n bytes, going on after short writes and interrupted calls.
// False when not every byte could be written.
bool write_file(int fd, const void* bytes, std::int64_t n);

// Moves the file position. Returns the new position, or -1.
std::int64_t seek_file(int fd, std::int64_t offset, SeekOrigin origin);

// Asks the system to put the file's written bytes on the disk.
bool flush_file(int fd);

// Closes the descriptor; false when the system reports a failure (for
// instance a delayed write error).
bool close_file(int fd);

// The error code of the last failing call of this thread (errno).
int last_error();

// The system's message for an error code.
std::string error_text(int code);

// The system's folder for temporary files, without a trailing '/'; /tmp when
// the configured one is missing.
std::string temp_folder();

// Creates a new empty file in the folder, named prefix + 20 random
// characters from 0-9 and A-Z + suffix, with O_EXCL so that an existing file
// (or a link planted under the name) is never taken over. Returns the full
// path, or an empty text (errno set) when no file could be created.
// Separators in prefix or suffix become '_'. When the name would be longer
// than the folder's file system allows, the prefix is shortened (never
// inside a UTF-8 character), so any folder that takes files takes these.
std::string create_temp_file(const std::string& folder, const std::string& prefix,
                             const std::string& suffix);

// As create_temp_file, but the file stays open for reading and writing and
// private to its owner (mode 0600): the descriptor is returned and the path
// goes to *path. invalid_file (errno set) on failure.
int create_open_temp_file(const std::string& folder, const std::string& prefix, const std::string& suffix,
                          std::string* path);

// A second descriptor on the same open file (sharing its position), or
// invalid_file.
int duplicate_file(int fd);

// A C stream over the descriptor, which it then owns (fclose closes it);
// null (errno set) on failure, the descriptor left open.
std::FILE* file_stream(int fd, const char* mode);

// Cuts the file to the size; false on failure.
bool truncate_file(int fd, std::int64_t size);

// Sets the permission bits (such as 0644) of an open file.
bool set_file_mode(int fd, unsigned mode);

// The permission bits of the file the path names (links followed), or -1
// when there is none.
int file_mode(const std::string& path);

// True when the path (not followed when it is a link) names the very file
// that is open under fd.
bool is_same_file(int fd, const std::string& path);

// Removes the name (a link itself, never its target); false (errno set) on
// failure.
bool remove_file(const std::string& path);

// The longest file name the folder's file system takes, in bytes.
int max_name_bytes(const std::string& folder);

// Renames a file, replacing an existing target in one step, so the target
// is never missing in between. False (errno set) on failure, for instance
// EXDEV when the two lie on different file systems.
bool replace_file(const std::string& from, const std::string& to);

// The read-only attribute: a file is read-only when nobody may write it.
bool is_read_only(const std::string& path);
// Gives the owner the right to write; true on success.
bool clear_read_only(const std::string& path);
// Takes every write right away; true on success.
bool set_read_only(const std::string& path);

} // namespace platform
