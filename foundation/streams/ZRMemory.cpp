/*
 * Hands out the listed blocks one after another without copying them; next_node is the index of
 * the block to hand out next, so the current block lies before it. A mark copies the whole reading
 * position, raw block pointer included, and can move forward on its own without touching the
 * stream. The blocks must therefore outlive the marks as well.
 */
#include "foundation/streams/ZRMemory.h"

#include "foundation/streams/ZData.h"
#include "foundation/text/ZWideString.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

int32_t add_wrapping(int32_t a, int64_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

} // namespace

// Follows the same path as load_block and next_block, but leaves the line count alone. With blocks
// of 4, 0 and 6 bytes, a fresh mark advanced by 5 uses up the first, passes the empty one and
// stops at pos 1 of the third with next_node 3. Advanced by 4 it rests at pos 4 of the first
// block, since the next block is entered only when more bytes are wanted.
void ZRMemoryMark::advance(int64_t n)
{
    if (!stream)
        return;
    const std::vector<const ZData*>& blocks = stream->blocks;
    while (n > 0) {
        if (data && pos < size) {
            const int32_t step = static_cast<int32_t>(std::min<int64_t>(n, size - pos));
            pos += step;
            consumed = add_wrapping(consumed, step);
            n -= step;
            continue;
        }
        while (next_node < blocks.size() && blocks[next_node]->inq_size() <= 0)
            ++next_node;
        if (next_node >= blocks.size())
            return;
        data = blocks[next_node]->inq_data();
        size = blocks[next_node]->inq_size();
        pos = 0;
        ++next_node;
    }
}

ZRMemory::ZRMemory(const ZData& block)
{
    append_block(&block);
}

void ZRMemory::append_block(const ZData* block)
{
    if (block)
        blocks.push_back(block);
    next_node = 0;
}

ZWideString ZRMemory::inq_description(bool bytes) const
{
    return ZWideString(u"memory") + inq_position_text(bytes);
}

bool ZRMemory::next_block(const uint8_t*& bytes, int32_t& length)
{
    while (next_node < blocks.size()) {
        const ZData* block = blocks[next_node++];
        if (block->inq_size() > 0) {
            bytes = block->inq_data();
            length = block->inq_size();
            return true;
        }
    }
    return false;
}

int64_t ZRMemory::inq_available64() const
{
    // The current block is already behind next_node, so its unread part is added separately.
    int64_t n = data ? size - pos : 0;
    for (size_t i = next_node; i < blocks.size(); ++i)
        n += std::max(0, blocks[i]->inq_size());
    return n;
}

bool ZRMemory::has_bytes(int64_t n) const
{
    return inq_available64() >= n;
}

int ZRMemory::inq_available() const
{
    return static_cast<int>(std::min<int64_t>(inq_available64(), INT_MAX));
}

void ZRMemory::take_rest(ZData& rest)
{
    // Built aside first: the target may itself be one of the blocks.
    ZData copy(inq_available());
    int at = 0;
    auto take = [&](const uint8_t* bytes, int n) {
        // inq_available stops at INT_MAX, so the copy may be smaller than what is left; each piece
        // is cut to the room that remains.
        n = std::min(n, copy.inq_size() - at);
        if (n > 0) {
            std::memcpy(copy.inq_data() + at, bytes, size_t(n));
            at += n;
        }
    };
    if (data && pos < size)
        take(data + pos, size - pos);
    for (size_t i = next_node; i < blocks.size(); ++i)
        take(blocks[i]->inq_data(), blocks[i]->inq_size());
    consumed = add_wrapping(consumed, at);
    // The block pointer is dropped before the result is handed over, as that may replace the
    // storage of the block being read.
    data = nullptr;
    size = 0;
    pos = 0;
    next_node = blocks.size();
    rest.take(copy);
}

ZRMemoryMark ZRMemory::mark() const
{
    ZRMemoryMark m;
    m.stream = this;
    m.next_node = next_node;
    m.data = data;
    m.size = size;
    m.pos = pos;
    m.consumed = consumed;
    m.line = line;
    return m;
}

void ZRMemory::restore(const ZRMemoryMark& saved)
{
    // A read that ran into the end has left state_good, and its mark can no longer be restored.
    // Ask has_bytes first, which changes no state.
    if (saved.stream != this || state != state_good)
        return;
    next_node = saved.next_node;
    data = saved.data;
    size = saved.size;
    pos = saved.pos;
    consumed = saved.consumed;
    line = saved.line;
}
