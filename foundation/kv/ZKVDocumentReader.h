#pragma once
// Reads one ZKVD document, text or binary as its header says.

#include <cstdint>
#include <memory>

class ZKVD;
class ZKVDR;
class ZRStream;

class ZKVDocumentReader {
public:
    // Reads the 8 header bytes ("ZKVD:A0" or "ZKVD:B0" and one more byte)
    // and chooses the reader; any other header throws ZKVDRException code 0.
    explicit ZKVDocumentReader(ZRStream& stream);
    ZKVDocumentReader(const ZKVDocumentReader&) = delete;
    ZKVDocumentReader& operator=(const ZKVDocumentReader&) = delete;
    ~ZKVDocumentReader();

    // The top dictionary, owned by the caller; null when a text document
    // holds none.
    ZKVD* read();
    // A tighter bound than ZKVDR::max_document_size on the memory the
    // document's values may take, for callers that expect small documents.
    void set_size_limit(int64_t bytes);

    bool is_binary() const { return binary; }
    ZRStream& inq_stream() const { return stream; }

private:
    ZRStream& stream;
    std::unique_ptr<ZKVDR> reader;
    bool binary = false;
};
