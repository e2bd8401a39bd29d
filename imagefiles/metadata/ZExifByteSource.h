#pragma once
// ZExifByteSource: where the IFD codec reads a TIFF-structured block from,
// by absolute position. Every read names its position and length, so a
// damaged offset can only make a read fail, never reach outside the block.
// ZExifMemorySource reads a block held in memory (the APP1 segment of a
// JPEG); ZExifStreamSource reads a seekable stream (a TIFF file, whose block
// is the whole file).

#include <cstdint>

class ZRStream;

class ZExifByteSource {
public:
    virtual ~ZExifByteSource() = default;
    // Copies n bytes from the position; false when they are not all there.
    virtual bool read_at(int64_t position, void* destination, int64_t n) = 0;
};

class ZExifMemorySource : public ZExifByteSource {
public:
    ZExifMemorySource(const uint8_t* bytes, int64_t length) : bytes(bytes), length(length) {}
    bool read_at(int64_t position, void* destination, int64_t n) override;

private:
    const uint8_t* bytes;
    int64_t length;
};

class ZExifStreamSource : public ZExifByteSource {
public:
    // The stream must be able to seek (a ZRFile).
    explicit ZExifStreamSource(ZRStream& stream) : stream(stream) {}
    bool read_at(int64_t position, void* destination, int64_t n) override;

private:
    ZRStream& stream;
};
