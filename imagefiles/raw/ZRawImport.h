#pragma once
// ZRawImport: camera RAW files through the external converter Korvid. The
// converter runs as a child process: it turns one RAW file into a 16-bit RGB
// TIFF, lists the extensions it reads ("-e") and tells its version ("-v").
// Nothing else passes between the two programs: arguments in, a file and a
// few lines of standard output out, and the exit code, which is the error id.
//
// The converter is looked for, in this order:
//   1. the path set with set_loader_path_override (for tests and tools);
//   2. the path in the environment variable ORVENNA_KORVID;
//   3. "<application folder>/korvid/Korvid" when that folder exists;
//   4. "<application folder>/Korvid".
//
// The answers to "-e" and "-v" are kept for the life of the object; a failed
// query is not kept, so the next call asks again. All calls block the
// calling thread while the child runs, at most for the wait limit; cancel()
// may be called from another thread. Otherwise one object belongs to one
// thread.
//
// ZRawImageConversion (ZRawImageConversion.h) wraps convert with the
// temporary TIFF it needs.

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ZFilePath;

class ZRawImport {
public:
    // How long a child may run: 10 minutes, many times what the largest
    // RAW file takes on a slow machine, while a converter that hangs is
    // ended before the user gives up on the program.
    static constexpr int default_wait_limit_ms = 600000;
    // Answers of "-e" and "-v" larger than this are not answers: the child
    // is stopped once it has said more.
    static constexpr int max_answer_bytes = 1 << 20;
    // Of what the converter says while converting, only the last bytes are
    // kept, for the error message.
    static constexpr int max_message_bytes = 1024;

    ZRawImport();
    ZRawImport(const ZRawImport&) = delete;
    ZRawImport& operator=(const ZRawImport&) = delete;
    ~ZRawImport();

    // The converter's path (see above); whether it exists is not checked.
    static QString inq_loader_path();
    // Steps 3 and 4 above for a given application folder.
    static QString inq_loader_path_in(const QString& application_folder);
    // A path that wins over every other; empty removes it.
    static void set_loader_path_override(const QString& path);

    // Converts the RAW file into a TIFF at output (which the caller has
    // chosen). Returns normally when the converter ended with exit code 0,
    // whether or not it wrote the file; throws ZRawImageException otherwise
    // (code 1 when the converter is missing, 2 when it could not be started,
    // "timed_out" when it did not end within the wait limit and was killed,
    // "cancelled" when the import was cancelled and the child killed,
    // "not_regular_file" when the name is a folder, a pipe or a device,
    // which is never handed over, else its exit code with the RAW file). The exception carries the last words the converter
    // wrote on its output channels.
    void convert(const ZFilePath& raw, const ZFilePath& output);

    // The extensions the converter reads, lower case and without the dot,
    // as an array of zero-terminated texts ending in a null pointer; null
    // when the converter failed to answer. Throws ZRawImageException code 1
    // when the converter is missing.
    const char16_t* const* inq_extensions();
    // The converter's whole answer to "-v" (not trimmed); null on failure.
    const char* inq_version();
    // True when the file's extension, lower-cased, is in the converter's
    // list. Throws as inq_extensions.
    bool supports_file(const ZFilePath& file);

    // Negative: no limit.
    int inq_wait_limit_ms() const { return wait_limit_ms; }
    void set_wait_limit_ms(int ms) { wait_limit_ms = ms; }

    // Ends the converter this object runs, from any thread, and every later
    // run of this object: the call waiting for it returns within a fraction
    // of a second (convert throws code "cancelled", the queries answer null).
    void cancel();
    bool is_cancelled() const { return cancelled.load(); }
    // A check asked every 50 ms or so while a converter runs, on the
    // calling thread (for instance a render's cancel request); true cancels
    // as cancel() does for that run.
    void set_cancel_check(std::function<bool()> check);

private:
    std::vector<std::u16string> extensions;
    // Pointers into extensions, ended by a null entry; empty while no list
    // is kept.
    std::vector<const char16_t*> extension_list;
    std::unique_ptr<std::string> version;
    int wait_limit_ms = default_wait_limit_ms;
    std::atomic<bool> cancelled{false};
    std::function<bool()> external_cancel_check;

    std::function<bool()> cancel_check() const;
};
