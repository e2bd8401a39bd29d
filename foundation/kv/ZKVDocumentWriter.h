#pragma once
// Writes one ZKVD document in the text or the binary form.

#include <memory>

class ZKVD;
class ZKVDW;
class ZWStream;

class ZKVDocumentWriter {
public:
    // Creates the writer of the form and writes the header at once.
    ZKVDocumentWriter(ZWStream& stream, bool binary);
    ZKVDocumentWriter(const ZKVDocumentWriter&) = delete;
    ZKVDocumentWriter& operator=(const ZKVDocumentWriter&) = delete;
    ~ZKVDocumentWriter();

    void write(const ZKVD& dictionary);

    bool is_binary() const { return binary; }
    ZWStream& inq_stream() const { return stream; }

private:
    bool binary;
    ZWStream& stream;
    std::unique_ptr<ZKVDW> writer;
};
