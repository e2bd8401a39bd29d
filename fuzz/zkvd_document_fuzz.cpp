// libFuzzer target for the ZKVD document readers (text and binary) and the
// object-graph reader on top of them. Whatever the bytes, reading ends in a
// dictionary or in a ZException; a crash, sanitizer report, oversized
// allocation or timeout is a fault. A document that reads is written back in
// both forms: each writer either refuses it before writing anything past the
// header, or writes what reads back equal (the binary form with its
// single-precision numbers; the text form, whose numbers keep the digits
// their precision asks for, writes the same bytes again from what it read).
#include "FuzzCheck.h"
#include "foundation/streams/ZData.h"
#include "foundation/errors/ZException.h"
#include "foundation/kv/ZKVD.h"
#include "foundation/kv/ZKVDException.h"
#include "foundation/kv/ZKVFloat.h"
#include "foundation/kv/ZKVInteger.h"
#include "foundation/kv/ZKVKVD.h"
#include "foundation/kv/ZKVObjectPtr.h"
#include "foundation/kv/ZKVString.h"
#include "foundation/kv/ZKVData.h"
#include "foundation/kv/ZKVDocumentReader.h"
#include "foundation/kv/ZKVDocumentWriter.h"
#include "foundation/kv/ZKVGraphReader.h"
#include "foundation/math/ZMatrix.h"
#include "foundation/kv/ZObject.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "foundation/text/ZWideString.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// Counts program errors instead of printing them: the writers must never
// report one for a dictionary the readers built.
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

using fuzz_support::check;

// Writes the document; false when the writer refused it, in which case
// nothing but the 8 header bytes may have been written.
bool write_document(const ZKVD& d, bool binary, ZData& bytes)
{
    ZWMemory out(bytes);
    ZKVDocumentWriter writer(out, binary);
    try {
        writer.write(d);
        return true;
    } catch (const ZKVDException&) {
        check(bytes.inq_size() == 8);
        return false;
    }
}

// The limit tried here is a small one: the same charging as the full limit,
// but a document that reaches it costs a megabyte instead of 64, which keeps
// the search fast. The hostile-input tests cover the full limit.
constexpr int64_t fuzz_size_limit = int64_t(1) << 20;

std::unique_ptr<ZKVD> read_document(const ZData& bytes)
{
    ZRMemory in(bytes);
    ZKVDocumentReader reader(in);
    reader.set_size_limit(fuzz_size_limit);
    return std::unique_ptr<ZKVD>(reader.read());
}

bool same_double(double written, double read)
{
    if (std::isnan(written))
        return std::isnan(read);
    return written == read && std::signbit(written) == std::signbit(read);
}

// How floating-point elements must compare: rounded to single precision
// (the binary form), not at all (the text form rounds them to their
// precision), or exactly.
enum class Floats { single, skipped, exact };

// The same keys, kinds, counts and elements; signedness only in the binary
// form.
void check_same(const ZKVD& a, const ZKVD& b, Floats floats)
{
    const bool binary = floats == Floats::single;
    check(a.inq_size() == b.inq_size());
    auto ib = b.begin();
    for (const ZKV* va : a) {
        const ZKV* vb = *ib++;
        check(va->inq_key() == vb->inq_key());
        check(va->inq_kind() == vb->inq_kind());
        check(va->inq_count() == vb->inq_count());
        const int count = va->inq_count();
        switch (va->inq_kind()) {
        case zkv_integer: {
            const auto& x = static_cast<const ZKVInteger&>(*va);
            const auto& y = static_cast<const ZKVInteger&>(*vb);
            for (int i = 0; i < count; ++i)
                check(x.inq_element(i) == y.inq_element(i));
            check(!binary || x.is_unsigned() == y.is_unsigned());
            break;
        }
        case zkv_float:
            for (int i = 0; i < count && floats != Floats::skipped; ++i) {
                const double x = va->check_float(0)[i];
                check(same_double(binary ? double(float(x)) : x, vb->check_float(0)[i]));
            }
            break;
        case zkv_string:
            for (int i = 0; i < count; ++i)
                check(va->check_string(0)[i] == vb->check_string(0)[i]);
            break;
        case zkv_data:
            for (int i = 0; i < count; ++i)
                check(va->check_data(0)[i] == vb->check_data(0)[i]);
            break;
        case zkv_kvd:
            for (int i = 0; i < count; ++i)
                check_same(*va->check_kvd(0)[i], *vb->check_kvd(0)[i], floats);
            break;
        case zkv_object:
            check(va->check_object().inq_id() == vb->check_object().inq_id());
            break;
        default:
            check(false);
        }
    }
}

void check_rewrite(const ZKVD& d, CountingErrorOutput& errors)
{
    for (bool binary : {true, false}) {
        const int before = errors.count;
        ZData bytes;
        const bool written = write_document(d, binary, bytes);
        check(errors.count == before);
        if (!written)
            continue;
        std::unique_ptr<ZKVD> again;
        try {
            again = read_document(bytes);
        } catch (const ZException&) {
            std::abort();
        }
        check(again != nullptr);
        check_same(d, *again, binary ? Floats::single : Floats::skipped);
        ZData rewritten;
        check(write_document(*again, binary, rewritten));
        if (binary) {
            check(rewritten == bytes);
        } else {
            // The printed digits of a number read back as the same number
            // (a value rounded onto 0.001 or 1000 may change its form).
            std::unique_ptr<ZKVD> third;
            try {
                third = read_document(rewritten);
            } catch (const ZException&) {
                std::abort();
            }
            check(third != nullptr);
            check_same(*again, *third, Floats::exact);
        }
    }
}

// The number of elements in the dictionary and everything nested in it.
int64_t element_count(const ZKVD& d)
{
    int64_t n = 0;
    for (const ZKV* v : d) {
        n += v->inq_count();
        if (v->inq_kind() == zkv_kvd)
            for (int i = 0; i < v->inq_count(); ++i)
                n += element_count(*v->check_kvd(0)[i]);
    }
    return n;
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
    // A few bytes may decode to the document limit (zero-width integers);
    // writing and reading such a document again and again tells nothing new
    // and would slow the search down a thousandfold.
    if (d && element_count(*d) <= 100000) {
        check_rewrite(*d, errors);
        read_graph(bytes);
    }
    return 0;
}
