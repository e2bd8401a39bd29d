// ZPendingFile: a new file beside the target that becomes the target on
// commit, so that a write never leaves a partial file in place of a good
// one. The destructor deletes the new file when it was not committed.
//
// The new file is created exclusively (O_EXCL, mode 0600) and stays open:
// everything is written through that descriptor (ZWFile::open, ZRFile::open
// and duplicate_descriptor take it), never by opening the name again, so a
// link or file planted under the name in between receives nothing. Commit
// gives the open file the target's permissions (or the usual ones for a new
// file), puts it on the disk and renames it over the target in one step,
// refusing when the name no longer leads to this file.
#pragma once

#include "foundation/files/ZFilePath.h"

#include <cstdio>
#include <string>

class ZPendingFile {
public:
    ZPendingFile() = default;
    ZPendingFile(const ZPendingFile&) = delete;
    ZPendingFile& operator=(const ZPendingFile&) = delete;
    ~ZPendingFile();

    // False (errno set) when no file can be created in the target's folder.
    // The name is the target's, a dot before it and 26 more bytes; a target
    // name too long for that is shortened in the new file's name.
    bool create(const ZFilePath& target);
    bool is_pending() const { return descriptor >= 0; }
    const ZFilePath& inq_target() const { return target; }
    // The new file's name, for messages and for readers that must reopen
    // it; writers use the descriptor.
    const ZFilePath& inq_path() const { return path; }
    std::string inq_native_path() const { return path.to_native_path(); }
    // The open file (-1 when none); it stays owned by this object.
    int inq_descriptor() const { return descriptor; }
    // A new descriptor on the open file, for a library that closes what it
    // is given (it shares the file position); -1 (errno set) on failure.
    int duplicate_descriptor() const;
    // A C stream writing the file from its start (emptied first), for
    // libraries that write to a FILE; the caller fcloses it before commit.
    // Null (errno set) on failure.
    std::FILE* open_stdio();
    // False (errno set) when the file could not be put in place; the new
    // file is then deleted and the target left as it was.
    bool commit();
    // Deletes the new file now.
    void discard();

private:
    ZFilePath target;
    ZFilePath path;
    int descriptor = -1;
};
