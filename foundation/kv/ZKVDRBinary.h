#pragma once
// Reader of the binary form of ZKVD documents. Counts and sizes come from the
// file: every claimed count is charged against the document's memory limit
// before anything is stored, elements are read one by one and storage grows
// only with the bytes that actually arrive, so a damaged count ends in an
// error instead of a giant allocation.

#include "foundation/kv/ZKVDR.h"

class ZKVDRBinary : public ZKVDR {
public:
    explicit ZKVDRBinary(ZRStream& stream);

    // The stream's description with the byte offset in square brackets.
    ZWideString describe() const override;
    bool read_key(ZString& key) override;
    ZKV* read_value(const ZString& key) override;

private:
    [[noreturn]] void fail_truncated(const ZString& key) const;
    int32_t read_count(const ZString& key);
    ZKV* read_integers(const ZString& key, int type, int32_t count);
    ZKV* read_floats(const ZString& key, int32_t count);
    ZKV* read_strings(const ZString& key, int32_t count);
    ZKV* read_blocks(const ZString& key, int32_t count);
    ZKV* read_dictionaries(const ZString& key, int32_t count);
};
