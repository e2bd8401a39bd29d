#pragma once
// ZKVDR: the base of the two ZKVD document readers (text and binary). The
// derived readers read keys and values; read_kvd builds one dictionary from
// them, nested dictionaries included. Nesting is capped, so a damaged or
// hostile document cannot exhaust the stack, and so is the memory that the
// whole document takes once read: a few bytes of a file can claim many
// elements (an integer array of zero-width elements claims millions for the
// bytes of its count), so no per-value cap can bound the total.

#include "foundation/text/ZString.h"
#include "foundation/text/ZWideString.h"

#include <cstdint>

class ZKV;
class ZKVD;
class ZRStream;

class ZKVDR {
public:
    // Dictionaries nested deeper than this are refused.
    static constexpr int max_depth = 64;
    // The most memory, in bytes, that the values of one document may take.
    static constexpr int64_t max_document_size = int64_t(64) << 20;

    // What the estimate of a document's memory counts for each dictionary,
    // each entry (the value object, its key and its place in the set), and
    // each string or byte-block element besides its bytes.
    static constexpr int64_t dictionary_cost = 96;
    static constexpr int64_t entry_cost = 160;
    static constexpr int64_t string_cost = 64;
    static constexpr int64_t block_cost = 48;

    explicit ZKVDR(ZRStream& stream);
    ZKVDR(const ZKVDR&) = delete;
    ZKVDR& operator=(const ZKVDR&) = delete;
    virtual ~ZKVDR();

    // The place that error messages name: the stream and the position.
    virtual ZWideString describe() const = 0;
    // True with a key; false at the end of the dictionary.
    virtual bool read_key(ZString& key) = 0;
    // A new heap value under the key.
    virtual ZKV* read_value(const ZString& key) = 0;
    virtual bool begin_kvd();
    virtual bool end_kvd();

    // One dictionary owned by the caller, or null when the document holds
    // none (text form: the first significant character is not '{'). Any
    // exception destroys what was built so far and passes on.
    ZKVD* read_kvd();

    // Lowers the memory limit below max_document_size (larger values are
    // cut to it).
    void set_size_limit(int64_t bytes);

protected:
    [[noreturn]] void fail(int code, const ZString& key = ZString(), int character = 0) const;
    // Counts bytes against the document's memory limit before they are
    // allocated; past the limit the document is refused (the key names the
    // value being read).
    void charge(int64_t bytes, const ZString& key);
    // Whether count more elements of element_bytes each fit what is left.
    void charge_elements(int64_t count, int64_t element_bytes, const ZString& key);

    ZRStream& stream;

private:
    int depth = 0;
    int64_t charged = 0;
    int64_t size_limit = max_document_size;
};
