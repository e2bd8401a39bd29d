#pragma once
// ZRMemory: a read stream over a list of ZData blocks that the caller owns
// and keeps alive and unchanged while the stream reads them. The blocks are
// read in place. A reading position can be saved (mark) and restored, which
// the incremental packet reader relies on.

#include "foundation/streams/ZRStream.h"

#include <cstddef>
#include <vector>

class ZData;
class ZRMemory;

// A saved reading position of one ZRMemory.
class ZRMemoryMark {
public:
    // Moves the mark n bytes forward through the blocks as reading would;
    // the end of the block list stops it.
    void advance(int64_t n);
    bool operator==(const ZRMemoryMark& other) const
    {
        return next_node == other.next_node && pos == other.pos;
    }
    bool operator!=(const ZRMemoryMark& other) const { return !(*this == other); }

private:
    friend class ZRMemory;

    const ZRMemory* stream = nullptr;
    size_t next_node = 0;
    const uint8_t* data = nullptr;
    int32_t size = 0;
    int32_t pos = 0;
    int32_t consumed = 0;
    int32_t line = 0;
};

class ZRMemory : public ZRStream {
public:
    ZRMemory() = default;
    // One block; it must outlive the stream (a temporary would not).
    explicit ZRMemory(const ZData& block);
    explicit ZRMemory(const ZData&& block) = delete;
    ~ZRMemory() override = default;

    // Adds a block at the end of the list and starts handing out from the
    // first block again; called before reading begins.
    void append_block(const ZData* block);

    ZWideString inq_description(bool bytes) const override;
    bool next_block(const uint8_t*& bytes, int32_t& length) override;

    // Bytes left: the rest of the current block and the blocks not yet
    // handed out.
    bool has_bytes(int64_t n) const;
    int inq_available() const;
    // Copies the bytes left into the ZData and leaves the stream with none.
    void take_rest(ZData& rest);

    ZRMemoryMark mark() const;
    // Puts a position back; only a mark of this stream, and only while the
    // stream is good.
    void restore(const ZRMemoryMark& saved);

private:
    friend class ZRMemoryMark;

    int64_t inq_available64() const;

    std::vector<const ZData*> blocks;
    size_t next_node = 0;
};
