#pragma once
// ZTempFile: a new, empty file in the system's temporary folder, named
// prefix + 20 random characters from 0-9 and A-Z + suffix. The file is
// created at once and exclusively, so the name is unpredictable and never
// one that another program (or another ZTempFile) already holds: the holder
// gets a path that exists and is its own.
//
// A prefix too long for the file system to take 20 more characters and the
// suffix (a photo's name of 240 bytes, say) is shortened in the name.
//
// The file stays when the holder goes away unless delete_on_destroy is set.

#include "foundation/files/ZFilePath.h"
#include "foundation/text/ZWideString.h"

class ZTempFile {
public:
    // Throws ZWin32ErrorException (with the temporary folder as its path)
    // when no file can be created there.
    explicit ZTempFile(const ZWideString& prefix);  // suffix ".tmp"
    ZTempFile(const ZWideString& prefix, const ZWideString& suffix);
    ZTempFile(const ZTempFile&) = delete;
    ZTempFile& operator=(const ZTempFile&) = delete;
    ~ZTempFile();

    const ZFilePath& inq_path() const { return path; }
    bool is_delete_on_destroy() const { return delete_on_destroy; }
    void set_delete_on_destroy(bool on) { delete_on_destroy = on; }

    // Deletes the file now.
    bool remove();

private:
    bool delete_on_destroy = false;
    ZFilePath path;
};

// The system's folder for temporary files, as a directory path.
ZFilePath inq_temp_folder();
