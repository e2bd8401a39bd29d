#pragma once
// ZData: the growable byte buffer of the memory streams, packet payloads and
// metadata blocks. It either owns its bytes or refers to bytes that belong to
// someone else (wrap). Sizes are 32-bit; growth is computed in 64 bits and a
// buffer that would pass 2 GiB throws the out-of-memory ZException.

#include <cstdint>

class QByteArray;
class ZRStream;
class ZString;
class ZWStream;

class ZData {
public:
    ZData() noexcept = default;
    explicit ZData(int n);  // n owned bytes, contents undefined
    ZData(const void* bytes, int length);
    ZData(const QByteArray& bytes);
    ZData(const char* text);  // without the terminator
    ZData(const ZString& text);
    ZData(const ZData& other);
    ZData(ZData&& other) noexcept;
    ~ZData();

    ZData& operator=(const ZData& other);
    ZData& operator=(ZData&& other) noexcept;
    ZData& operator=(const QByteArray& bytes);
    ZData& operator=(const ZString& text);
    ZData& operator=(const char* text);

    bool assign(const void* bytes, int n);  // null bytes: n undefined bytes
    bool append(const void* bytes, int n);
    bool append(const ZData& other);
    bool append(const ZString& text);
    ZData& operator+=(const ZData& other);
    ZData& operator+=(const QByteArray& bytes);
    ZData& operator+=(const ZString& text);
    ZData& operator+=(const char* text);
    bool push_back(uint8_t byte);
    bool reserve(int n);
    bool resize(int n);
    void truncate(int n);
    void clear();
    void free();
    void zero();

    void adopt(void* bytes, int n);  // takes ownership of a new[] uint8_t block
    // Refers to the block without owning it. Appending never writes into a
    // borrowed block: the buffer first makes its own copy.
    void wrap(void* bytes, int n);
    void take(ZData& other);
    // Hands the bytes (a copy when not owned, allocated with new[]) to the
    // caller and becomes empty; null when there are no bytes.
    uint8_t* release();

    bool operator==(const ZData& other) const;
    bool operator!=(const ZData& other) const { return !(*this == other); }
    bool starts_with(const ZData& other, int n) const;
    QByteArray to_qbytearray() const;

    // The size as a big-endian 32-bit integer, then the bytes.
    void write(ZWStream& stream) const;
    // The reverse of write (defined with the read streams).
    bool read(ZRStream& stream);

    bool is_owner() const { return owns; }
    int inq_size() const { return size; }
    int inq_capacity() const { return capacity; }
    bool is_empty() const { return size == 0; }
    uint8_t* inq_data() { return bytes; }
    const uint8_t* inq_data() const { return bytes; }
    uint8_t& operator[](int index) { return bytes[index]; }
    uint8_t operator[](int index) const { return bytes[index]; }

private:
    void release_owned();
    bool grow_for(int64_t n);

    bool owns = false;
    int32_t size = 0;
    int32_t capacity = 0;
    uint8_t* bytes = nullptr;
};
