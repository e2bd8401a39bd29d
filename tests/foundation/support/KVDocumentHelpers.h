#pragma once
// Helpers for the ZKVD document tests: writing and reading documents in
// memory, the exception a read throws, and hand-made binary bodies.

#include "foundation/kv/ZKVD.h"
#include "foundation/kv/ZKVDRException.h"
#include "foundation/kv/ZKVDocumentReader.h"
#include "foundation/kv/ZKVDocumentWriter.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"

#include <QString>

#include <initializer_list>
#include <memory>
#include <string>

inline ZData write_document(const ZKVD& d, bool binary)
{
    ZData bytes;
    ZWMemory out(bytes);
    ZKVDocumentWriter writer(out, binary);
    writer.write(d);
    return bytes;
}

inline std::unique_ptr<ZKVD> read_document(const ZData& bytes)
{
    ZRMemory in(bytes);
    ZKVDocumentReader reader(in);
    return std::unique_ptr<ZKVD>(reader.read());
}

inline std::unique_ptr<ZKVD> read_text(const std::string& body)
{
    const ZData bytes(("ZKVD:A0\n" + body).c_str());
    return read_document(bytes);
}

// The exception that reading throws; a default one (code -1) when the
// document reads without error.
struct ReadError {
    int code = -1;
    std::string key;
    int character = 0;
    QString description;
};

inline ReadError read_error(const ZData& bytes)
{
    ReadError result;
    try {
        read_document(bytes);
    } catch (const ZKVDRException& e) {
        result.code = e.inq_code();
        result.key = e.inq_key().inq_data() ? e.inq_key().inq_data() : "";
        result.character = e.inq_character();
        result.description = e.inq_description().to_qstring();
    }
    return result;
}

inline ReadError text_error(const std::string& body)
{
    return read_error(ZData(("ZKVD:A0\n" + body).c_str()));
}

// The binary header followed by the given bytes.
inline ZData binary(std::initializer_list<int> body)
{
    ZData bytes("ZKVD:B0\x1A");
    for (int b : body)
        bytes.push_back(uint8_t(b));
    return bytes;
}
