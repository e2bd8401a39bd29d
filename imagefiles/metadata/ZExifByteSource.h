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
    // Whether the n bytes at the position may be there: false only when the
    // block is known to end before them, so a buffer for a damaged count or
    // size is not allocated just to fail the read.
    virtual bool may_hold(int64_t position, int64_t n) const = 0;
};

class ZExifMemorySource : public ZExifByteSource {
public:
    ZExifMemorySource(const uint8_t* bytes, int64_t length) : bytes(bytes), length(length) {}
    bool read_at(int64_t position, void* destination, int64_t n) override;
    bool may_hold(int64_t position, int64_t n) const override;

private:
    const uint8_t* bytes;
    int64_t length;
};

class ZExifStreamSource : public ZExifByteSource {
public:
    // The stream must be able to seek (a ZRFile); length is its size in
    // bytes, or -1 when unknown.
    explicit ZExifStreamSource(ZRStream& stream, int64_t length = -1) : stream(stream), length(length) {}
    bool read_at(int64_t position, void* destination, int64_t n) override;
    bool may_hold(int64_t position, int64_t n) const override;

private:
    ZRStream& stream;
    int64_t length;
};
