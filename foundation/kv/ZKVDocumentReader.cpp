#include "foundation/kv/ZKVDocumentReader.h"

#include "foundation/kv/ZKVD.h"
#include "foundation/kv/ZKVDRAscii.h"
#include "foundation/kv/ZKVDRBinary.h"
#include "foundation/kv/ZKVDRException.h"
#include "foundation/streams/ZRStream.h"

#include <cstring>

ZKVDocumentReader::ZKVDocumentReader(ZRStream& stream) : stream(stream)
{
    char header[8] = {};
    // The text header ends in a line feed; counting it keeps the line numbers
    // of error messages those of the file.
    if (stream.read(header, 8, true)) {
        if (std::memcmp(header, "ZKVD:A0", 7) == 0) {
            reader = std::make_unique<ZKVDRAscii>(stream);
            return;
        }
        if (std::memcmp(header, "ZKVD:B0", 7) == 0) {
            reader = std::make_unique<ZKVDRBinary>(stream);
            binary = true;
            return;
        }
    }
    throw ZKVDRException(ZKVDRException::code_no_header, stream.inq_description(false));
}

ZKVDocumentReader::~ZKVDocumentReader() = default;

ZKVD* ZKVDocumentReader::read()
{
    return reader->read_kvd();
}

void ZKVDocumentReader::set_size_limit(int64_t bytes)
{
    reader->set_size_limit(bytes);
}
