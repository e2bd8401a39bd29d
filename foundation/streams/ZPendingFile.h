// ZPendingFile: a new file beside the target that becomes the target on
// commit, so that a write never leaves a partial file in place of a good
// one. The destructor deletes the new file when it was not committed. The
// new file starts empty and private; commit gives it the target's
// permissions (or the usual ones for a new file) and renames it over the
// target in one step.
#pragma once

#include "foundation/files/ZFilePath.h"

#include <string>

class ZPendingFile {
public:
    ZPendingFile() = default;
    ZPendingFile(const ZPendingFile&) = delete;
    ZPendingFile& operator=(const ZPendingFile&) = delete;
    ~ZPendingFile();

    // False (errno set) when no file can be created in the target's folder.
    bool create(const ZFilePath& target);
    const ZFilePath& inq_path() const { return path; }
    std::string inq_native_path() const { return path.to_native_path(); }
    // False (errno set) when the rename failed; the new file is then
    // deleted.
    bool commit();
    // Deletes the new file now.
    void discard();

private:
    ZFilePath target;
    ZFilePath path;
    bool pending = false;
};
