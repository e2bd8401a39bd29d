#pragma once
// The exception family of the foundation library. Errors a caller can meet in
// normal use are thrown by value as ZException (or a subclass) and caught by
// reference; internal consistency failures go to the program-error reporter
// instead (ZProgramErrorOutput.h).

#include "foundation/files/ZFilePath.h"
#include "foundation/text/ZWideString.h"

#include <cstdint>

// The message of the allocator's out-of-memory exception; also used when a
// buffer would outgrow its 32-bit size.
extern const char* const z_out_of_memory_text;

class ZException {
public:
    // text must have static lifetime: it is neither copied nor freed, and
    // copies of the exception share the pointer.
    ZException(const char* text, int32_t code = 0) noexcept : text(text), code(code) {}
    ZException(const ZException&) noexcept = default;
    ZException& operator=(const ZException&) noexcept = default;
    virtual ~ZException() = default;

    // Throws a copy of this exception with its dynamic type.
    [[noreturn]] virtual void throw_copy() const;
    virtual ZWideString inq_description() const;

    const char* inq_text() const { return text; }
    int32_t inq_code() const { return code; }

protected:
    const char* text;
    int32_t code;
};

class ZFileException : public ZException {
public:
    // Codes: 0 missing, 1 cannot read, 2 cannot write, 3 corrupt; others are
    // described as unknown (5 is a failed rename). A system error (errno),
    // when not 0, is the reason the description gives after the path.
    ZFileException(const ZFilePath& path, int32_t code, int32_t system_error = 0);
    ZFileException(const ZFileException&) = default;
    ZFileException& operator=(const ZFileException&) = default;

    [[noreturn]] void throw_copy() const override;
    ZWideString inq_description() const override;

    const ZFilePath& inq_path() const { return path; }
    int32_t inq_system_error() const { return system_error; }

protected:
    ZFilePath path;
    int32_t system_error = 0;
};
