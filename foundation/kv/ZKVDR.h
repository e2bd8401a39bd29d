#pragma once
// ZKVDR: the base of the two ZKVD document readers (text and binary). The
// derived readers read keys and values; read_kvd builds one dictionary from
// them, nested dictionaries included. Nesting is capped, so a damaged or
// hostile document cannot exhaust the stack.

#include "foundation/text/ZString.h"
#include "foundation/text/ZWideString.h"

class ZKV;
class ZKVD;
class ZRStream;

class ZKVDR {
public:
    // Dictionaries nested deeper than this are refused.
    static constexpr int max_depth = 64;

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

protected:
    [[noreturn]] void fail(int code, const ZString& key = ZString(), int character = 0) const;

    ZRStream& stream;

private:
    int depth = 0;
};
