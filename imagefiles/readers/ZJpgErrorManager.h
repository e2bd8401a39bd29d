#pragma once
// ZJpgErrorManager: the libjpeg error manager of the JPEG reader and writer.
// libjpeg is C: an exception must not pass through its frames, so its error
// exit formats the library's message and jumps back (longjmp) to the setjmp
// of the guarded step that called the library. Those steps hold only plain
// data (no object with a destructor lives in a frame that a jump leaves),
// and the C++ caller turns a failed step into a ZImageRWError.
//
// Only the two JPEG code files include this header.

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>

struct ZJpgErrorManager {
    jpeg_error_mgr pub; // first, so the library's pointer is this manager's
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];

    // jpeg_std_error resets every handler, so the replacements come after it.
    // Warnings (corrupt data the library works around) are not printed; the
    // end of the file before the end of the picture is an error.
    jpeg_error_mgr* install();
    // Ends the guarded step with a message of the program's own.
    [[noreturn]] static void fail(j_common_ptr cinfo, const char* text);
};
