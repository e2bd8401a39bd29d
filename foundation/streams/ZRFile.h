#pragma once
// ZRFile: a read stream over a file, read in blocks of 64 KB. Opening or
// reading failures throw ZWin32ErrorException with the file's path; the end
// of the file is the quiet end of the stream. Other programs may read and
// write a file while it is read here; a ZWFile keeps its file to itself.

#include "foundation/streams/ZData.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZRStream.h"

class ZPendingFile;

class ZRFile : public ZRStream {
public:
    ZRFile() = default;
    // Closes the file; a failure to close is ignored here.
    ~ZRFile() override;

    // Opens an existing file and starts reading at its beginning; returns
    // true or throws.
    bool open(const ZFilePath& path);
    // Reads a write-beside file from its beginning through its own open
    // descriptor, not by name.
    bool open(const ZPendingFile& file);
    // Closes the file when one is open; throws on failure.
    void close();
    bool is_open() const { return handle >= 0; }
    const ZFilePath& inq_path() const { return path; }
    // The open file's size in bytes, or -1 when none is open or it cannot be told.
    int64_t inq_size() const;

    // Moves to an absolute position; the new position, or 0 when the move
    // failed or landed elsewhere. The byte count restarts from there.
    int64_t seek(int64_t position) override;
    ZWideString inq_description(bool bytes) const override;
    bool next_block(const uint8_t*& bytes, int32_t& length) override;

private:
    ZFilePath path;
    ZData buffer;
    int handle = -1;
};

// Reads a whole file into the ZData; throws ZWin32ErrorException on failure.
void read_file_into_data(const ZFilePath& path, ZData& data);
