// ZData: an owning or referring byte buffer that at least doubles when an
// append outgrows it.
#include "foundation/streams/ZData.h"

#include "foundation/errors/ZException.h"
#include "foundation/text/ZString.h"
#include "foundation/streams/ZWStream.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>

namespace {

[[noreturn]] void throw_too_large()
{
    throw ZException(z_out_of_memory_text, 0);
}

// The caller owns the new[] block. With a null source the bytes stay uninitialised, which is how
// assign gives n undefined bytes.
uint8_t* copy_block(const void* source, int n)
{
    uint8_t* block = new uint8_t[size_t(n)];
    if (source && n > 0)
        std::memcpy(block, source, size_t(n));
    return block;
}

} // namespace

ZData::ZData(int n)
{
    if (n > 0) {
        bytes = new uint8_t[size_t(n)];
        owns = true;
        size = capacity = n;
    }
}

ZData::ZData(const void* source, int length)
{
    assign(source, length);
}

ZData::ZData(const QByteArray& source)
{
    assign(source.constData(), source.size());
}

ZData::ZData(const char* text)
{
    assign(text, text ? int(std::strlen(text)) : 0);
}

ZData::ZData(const ZString& text)
{
    assign(text.inq_data(), text.inq_length());
}

ZData::ZData(const ZData& other)
{
    // Only size bytes are copied, not the spare capacity, and the copy owns its block even when
    // other merely refers to one.
    assign(other.bytes, other.size);
}

ZData::ZData(ZData&& other) noexcept
    : owns(other.owns), size(other.size), capacity(other.capacity), bytes(other.bytes)
{
    other.owns = false;
    other.size = other.capacity = 0;
    other.bytes = nullptr;
}

ZData::~ZData()
{
    release_owned();
}

void ZData::release_owned()
{
    // A borrowed block is only forgotten, never freed. All four fields are reset together, so the
    // buffer can be filled again or destroyed afterwards.
    if (owns)
        delete[] bytes;
    owns = false;
    size = capacity = 0;
    bytes = nullptr;
}

ZData& ZData::operator=(const ZData& other)
{
    if (this != &other)
        assign(other.bytes, other.size);
    return *this;
}

ZData& ZData::operator=(ZData&& other) noexcept
{
    take(other);
    return *this;
}

ZData& ZData::operator=(const QByteArray& source)
{
    assign(source.constData(), source.size());
    return *this;
}

ZData& ZData::operator=(const ZString& text)
{
    assign(text.inq_data(), text.inq_length());
    return *this;
}

ZData& ZData::operator=(const char* text)
{
    assign(text, text ? int(std::strlen(text)) : 0);
    return *this;
}

// Capacity becomes exactly n, so the next append has to grow. The new block is allocated before
// the old one goes, so a failed allocation leaves the old contents in place.
bool ZData::assign(const void* source, int n)
{
    if (n <= 0) {
        release_owned();
        return true;
    }
    // Copy first: the source may lie inside this buffer.
    uint8_t* block = copy_block(source, n);
    release_owned();
    bytes = block;
    owns = true;
    size = capacity = n;
    return true;
}

// Makes room for n bytes after size but leaves size itself for the caller to advance. An owned
// buffer with size and capacity 300 and n 10 is short by 10; reserve then adds 300, giving 600.
bool ZData::grow_for(int64_t n)
{
    const int64_t needed_size = int64_t(size) + n;
    if (needed_size > INT32_MAX)
        throw_too_large();
    if (!owns && n > 0 && bytes) {
        // Never write into a block that belongs to someone else.
        const int64_t new_capacity = std::max<int64_t>(needed_size, capacity);
        // resize sets size to the whole new capacity, so the real size is put back afterwards. A
        // borrowed block of 100 bytes with n 20 becomes an owned one of 120 with size still 100.
        const int32_t old_size = size;
        resize(int32_t(new_capacity));
        size = old_size;
    }
    // needed_size fits 32 bits, so the shortfall does too.
    const int64_t need = needed_size - capacity;
    if (need > 0)
        reserve(int(need));
    return true;
}

bool ZData::append(const void* source, int n)
{
    if (n <= 0 || !source)
        return true;
    // Appending a buffer to itself: find the source again after the move.
    const uint8_t* src = static_cast<const uint8_t*>(source);
    const bool inside = bytes && src >= bytes && src < bytes + capacity;
    const ptrdiff_t offset = inside ? src - bytes : 0;
    grow_for(n);
    if (inside)
        src = bytes + offset;
    // memmove, since a source inside this buffer may overlap the bytes being written.
    std::memmove(bytes + size, src, size_t(n));
    size += n;
    return true;
}

bool ZData::append(const ZData& other)
{
    return append(other.bytes, other.size);
}

bool ZData::append(const ZString& text)
{
    return append(text.inq_data(), text.inq_length());
}

ZData& ZData::operator+=(const ZData& other)
{
    append(other);
    return *this;
}

ZData& ZData::operator+=(const QByteArray& source)
{
    append(source.constData(), source.size());
    return *this;
}

ZData& ZData::operator+=(const ZString& text)
{
    append(text);
    return *this;
}

ZData& ZData::operator+=(const char* text)
{
    if (text)
        append(text, int(std::strlen(text)));
    return *this;
}

bool ZData::push_back(uint8_t byte)
{
    // A borrowed block is exchanged for an owned copy with at least one free byte, so the growth
    // below is then skipped.
    if (!owns && bytes)
        grow_for(1);
    if (size == capacity) {
        // Capacity runs 0, 256, 512, 1024 and so on, which keeps repeated single-byte appends
        // cheap. Near the 32-bit limit the doubling is cut to INT32_MAX, and only a buffer already
        // that full throws.
        int64_t new_capacity = capacity < 256 ? int64_t(capacity) + 256 : int64_t(capacity) * 2;
        if (int64_t(size) + 1 > INT32_MAX)
            throw_too_large();
        if (new_capacity > INT32_MAX)
            new_capacity = INT32_MAX;
        const int32_t old_size = size;
        resize(int32_t(new_capacity));
        size = old_size;
    }
    bytes[size++] = byte;
    return true;
}

bool ZData::reserve(int n)
{
    // n counts bytes beyond the present capacity, not a total. Capacity 100 with n 10 gives 356,
    // capacity 1000 with n 10 gives 2000. The cap below still covers grow_for, which has checked
    // the total first.
    int64_t new_capacity = int64_t(capacity) + std::max<int64_t>({int64_t(n), capacity, 256});
    if (new_capacity > INT32_MAX)
        new_capacity = INT32_MAX;
    const int32_t old_size = size;
    resize(int32_t(new_capacity));
    size = old_size;
    return true;
}

bool ZData::resize(int n)
{
    if (n < 0)
        n = 0;
    // A borrowed block of the right size does not pass: it goes on to be copied, so after a resize
    // to a positive n the buffer owns its bytes.
    if (size == n && capacity == n && (owns || n == 0))
        return true;
    if (n == 0) {
        release_owned();
        return true;
    }
    // Size and capacity both become n, even when shrinking. Bytes past the old size are undefined.
    uint8_t* block = new uint8_t[size_t(n)];
    const int keep = std::min(n, size);
    if (keep > 0)
        std::memcpy(block, bytes, size_t(keep));
    if (owns)
        delete[] bytes;
    bytes = block;
    owns = true;
    size = capacity = n;
    return true;
}

void ZData::truncate(int n)
{
    // A longer n is ignored rather than growing the buffer; the capacity stays.
    if (n >= 0 && n <= size)
        size = n;
}

void ZData::clear()
{
    // The block and its capacity are kept for refilling, as the packet writer does with its
    // payload; free gives the memory back.
    size = 0;
}

void ZData::free()
{
    release_owned();
}

void ZData::zero()
{
    if (bytes && size > 0)
        std::memset(bytes, 0, size_t(size));
}

void ZData::adopt(void* block, int n)
{
    if (block == bytes && owns)
        owns = false;  // adopting our own block must not free it first
    release_owned();
    bytes = static_cast<uint8_t*>(block);
    owns = bytes != nullptr;
    size = capacity = bytes ? std::max(n, 0) : 0;
}

void ZData::wrap(void* block, int n)
{
    if (block == bytes && owns) {
        // Wrapping our own block would leave nobody owning it.
        size = std::max(0, std::min(n, capacity));
        return;
    }
    release_owned();
    bytes = static_cast<uint8_t*>(block);
    owns = false;
    size = capacity = bytes ? std::max(n, 0) : 0;
}

void ZData::take(ZData& other)
{
    if (&other == this)
        return;
    // Without the self test above, this would free the very bytes about to be taken.
    release_owned();
    owns = other.owns;
    size = other.size;
    capacity = other.capacity;
    bytes = other.bytes;
    other.owns = false;
    other.size = other.capacity = 0;
    other.bytes = nullptr;
}

uint8_t* ZData::release()
{
    if (!bytes) {
        release_owned();
        return nullptr;
    }
    // The size is lost with the handover, so a caller that needs it must read it first.
    uint8_t* result = owns ? bytes : copy_block(bytes, size);
    owns = false;  // handed over: do not free
    release_owned();
    return result;
}

bool ZData::operator==(const ZData& other) const
{
    return size == other.size && (size == 0 || std::memcmp(bytes, other.bytes, size_t(size)) == 0);
}

bool ZData::starts_with(const ZData& other, int n) const
{
    // When either side is shorter than n, only full equality counts: "abc" matches "abc" for n 5,
    // but not "abcd" for n 4.
    if (size < n || other.size < n)
        return *this == other;
    return n <= 0 || std::memcmp(bytes, other.bytes, size_t(n)) == 0;
}

QByteArray ZData::to_qbytearray() const
{
    return size > 0 ? QByteArray(reinterpret_cast<const char*>(bytes), size) : QByteArray();
}

void ZData::write(ZWStream& stream) const
{
    // The size goes out even when it is zero, so a reader always finds a length first.
    stream.write_int32(size);
    if (size > 0)
        stream.write(bytes, size);
}
