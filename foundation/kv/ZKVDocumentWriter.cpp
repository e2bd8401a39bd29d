/*
 * Picks the binary or text writer once at construction, sends the header straight away and later
 * passes the dictionary on to that writer.
 */
#include "foundation/kv/ZKVDocumentWriter.h"

#include "foundation/kv/ZKVDWAscii.h"
#include "foundation/kv/ZKVDWBinary.h"

ZKVDocumentWriter::ZKVDocumentWriter(ZWStream& stream, bool binary) : binary(binary), stream(stream)
{
    if (binary)
        writer = std::make_unique<ZKVDWBinary>(stream);
    else
        writer = std::make_unique<ZKVDWAscii>(stream);
    writer->write_header();
}

ZKVDocumentWriter::~ZKVDocumentWriter() = default;

void ZKVDocumentWriter::write(const ZKVD& dictionary)
{
    writer->write_kvd(dictionary);
}
