#pragma once
// ZWin32ErrorException: a failed system call of the file streams and file
// code. Its code is the system error (errno) of the failing call, taken when
// the exception is constructed, so it is built right after that call. The
// description reads
//   "ZWin32ErrorException: Error 0x0000000D with file '/a/b.txt', Permission denied"
// (without the file part when there is no path).

#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"

class ZWin32ErrorException : public ZException {
public:
    // Both take the error of the last failing system call (errno).
    ZWin32ErrorException();
    explicit ZWin32ErrorException(const ZFilePath& path);
    // An explicit error code, for callers that kept it aside.
    ZWin32ErrorException(const ZFilePath& path, int32_t error_code);
    ZWin32ErrorException(const ZWin32ErrorException&) = default;
    ZWin32ErrorException& operator=(const ZWin32ErrorException&) = default;

    [[noreturn]] void throw_copy() const override;
    ZWideString inq_description() const override;

    const ZFilePath& inq_path() const { return path; }

private:
    ZFilePath path;
};

// The system's message text for an error code.
ZWideString format_system_message(int32_t error_code);
