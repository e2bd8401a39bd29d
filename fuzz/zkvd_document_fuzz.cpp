// libFuzzer target for the ZKVD document readers (text and binary) and the
// object-graph reader on top of them. Whatever the bytes, reading ends in a
// dictionary or in a ZException; a crash, sanitizer report, oversized
// allocation or timeout is a fault. A document that reads is written back in
// both forms and must read again: what the writers produce from any
// dictionary the readers accept is readable.
#include "foundation/streams/ZData.h"
#include "foundation/errors/ZException.h"
#include "foundation/kv/ZKVD.h"
#include "foundation/kv/ZKVDocumentReader.h"
#include "foundation/kv/ZKVDocumentWriter.h"
#include "foundation/kv/ZKVGraphReader.h"
#include "foundation/math/ZMatrix.h"
#include "foundation/kv/ZObject.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "foundation/text/ZWideString.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// Counts program errors instead of printing them: keys that the text form
// cannot hold are reported (and rewritten) by the writer.
class CountingErrorOutput : public ZProgramErrorOutput {
public:
    bool report_error(const ZWideString&, const char*, int) override
    {
        ++count;
        return false;
    }
    bool report_error_verbose(const ZWideString&, const char*, int) override
    {
        ++count;
        return false;
    }
    bool show_error_text(const ZWideString&) override { return false; }
    void write_error_text(const ZWideString&) override {}

    int count = 0;
};

ZData write_document(const ZKVD& d, bool binary)
{
    ZData bytes;
    ZWMemory out(bytes);
    ZKVDocumentWriter writer(out, binary);
    writer.write(d);
    return bytes;
}

std::unique_ptr<ZKVD> read_document(const ZData& bytes)
{
    ZRMemory in(bytes);
    ZKVDocumentReader reader(in);
    return std::unique_ptr<ZKVD>(reader.read());
}

void check_rewrite(const ZKVD& d, CountingErrorOutput& errors)
{
    // Binary output of an accepted dictionary always reads back, with the
    // same number of entries.
    const ZData binary = write_document(d, true);
    std::unique_ptr<ZKVD> again;
    try {
        again = read_document(binary);
    } catch (const ZException&) {
        std::abort();
    }
    if (!again || again->inq_size() != d.inq_size())
        std::abort();
    if (write_document(*again, true) != binary)
        std::abort();

    // Text output reads back unless the writer had to rewrite a key.
    const int before = errors.count;
    const ZData text = write_document(d, false);
    try {
        again = read_document(text);
        if (!again)
            std::abort();
    } catch (const ZException&) {
        if (errors.count == before)
            std::abort();
    }
}

void read_graph(const ZData& bytes)
{
    try {
        ZKVGraphReader reader(bytes);
        delete reader.root_object();
    } catch (const ZException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CountingErrorOutput errors;
    set_program_error_output(&errors);
    if (size > (1u << 20))
        return 0;
    // Keeps the matrix class (and its registration) linked in.
    static const ZMatrix keep_registered;
    (void)keep_registered;

    const ZData bytes(data, static_cast<int>(size));
    std::unique_ptr<ZKVD> d;
    try {
        d = read_document(bytes);
    } catch (const ZException&) {
        return 0;
    }
    if (d) {
        check_rewrite(*d, errors);
        read_graph(bytes);
    }
    return 0;
}
