#pragma once
// ZWFile: a write stream over a file. Small writes are gathered in a 64 KB
// buffer; large writes go straight to the file once the buffer is empty; the
// file receives every byte in call order. While the file is open nobody else
// can open it through these streams.
//
// System failures throw ZWin32ErrorException with the file's path. The
// destructor cannot throw: a caller that must know that the data reached the
// file calls close(true) itself (as write_data_to_file does).

#include "foundation/streams/ZData.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZWStream.h"

class ZPendingFile;

class ZWFile : public ZWStream {
public:
    enum : int {
        mode_create_always = 0,  // replace any existing file (read-only ones too)
        mode_open_always = 1,    // open an existing file or create a new one
        mode_open_existing = 2,  // the file must exist
    };

    ZWFile() = default;
    ZWFile(const ZWFile&) = delete;
    ZWFile& operator=(const ZWFile&) = delete;
    // close(false); a failure there is reported on the warning output.
    ~ZWFile() override;

    // Opens for writing from the file's start; returns true or throws.
    bool open(const ZFilePath& path, int mode);
    bool open(const ZFilePath& path) { return open(path, mode_create_always); }
    // Writes a write-beside file through its own open descriptor (never by
    // name), replacing what it holds; the file stays the ZPendingFile's to
    // commit once this stream is closed.
    bool open(ZPendingFile& file);
    // Opens or creates the file and writes behind its current end.
    bool open_for_append(const ZFilePath& path);
    // Overwrites an existing file in place from its start.
    bool open_existing(const ZFilePath& path);

    // False, writing nothing, when no file was ever opened.
    bool write(const void* bytes, int length) override;

    // Writes the waiting bytes and closes the file. A failure throws when
    // throw_on_error is set (the file then stays open); otherwise it sets the
    // stream's state to write-refused and the file is closed.
    void close(bool throw_on_error);
    // Writes the bytes to the file at once.
    void write_through(const void* bytes, int length, bool throw_on_error);
    // Writes the waiting bytes, then moves to offset from the start (or from
    // the current position when relative). The new position, or 0 when the
    // move failed or an absolute move landed elsewhere.
    int64_t seek(int64_t offset, bool relative);
    // Writes the waiting bytes and asks the system to put the file on disk.
    void flush_to_disk();

    bool is_open() const { return handle >= 0; }
    const ZFilePath& inq_path() const { return path; }

private:
    void write_waiting(bool throw_on_error);

    ZFilePath path;
    ZData buffer;
    int32_t count = 0;
    int handle = -1;
};

// Writes the bytes as the whole content of the file (replacing it) and closes
// it; throws ZWin32ErrorException on any failure.
void write_data_to_file(const ZFilePath& path, const ZData& data);
