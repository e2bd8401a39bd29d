#pragma once
// ZIntArray: a counted array of 32-bit signed integers, with element-wise
// arithmetic, a key-value form and a binary form (int32 count, then the
// values, big-endian). Elements are reached by index without a check.

#include <cstdint>

class ZKV;
class ZKVInteger;
class ZRStream;
class ZShortVector;
class ZString;
class ZVector;
class ZWStream;

class ZIntArray {
public:
    ZIntArray() noexcept = default;
    explicit ZIntArray(int n);  // not cleared
    // n values copied from values, or not cleared when it is null.
    ZIntArray(int n, const int* values);
    ZIntArray(const ZIntArray& v);
    ZIntArray(ZIntArray&& v) noexcept;
    // n values of v from start on; n < 0 means up to v's end. Positions
    // outside v read 0.
    ZIntArray(const ZIntArray& v, int start, int n);
    explicit ZIntArray(const ZShortVector& v);  // sign-extended
    // rint(x * 2^e) of each value, clamped to the 32-bit range; e of either
    // sign.
    ZIntArray(const ZVector& v, int e);
    explicit ZIntArray(const ZKV& kv);
    ~ZIntArray();

    ZIntArray& operator=(const ZIntArray& v);
    ZIntArray& operator=(ZIntArray&& v) noexcept;
    bool operator==(const ZIntArray& v) const;
    bool operator!=(const ZIntArray& v) const { return !(*this == v); }

    int inq_count() const { return count; }
    int& operator[](int i) { return values[i]; }
    int operator[](int i) const { return values[i]; }
    int* inq_values() { return values; }
    const int* inq_values() const { return values; }

    // Over this array's count; sums and products wrap around at 32 bits.
    ZIntArray& operator+=(const ZIntArray& v);
    ZIntArray& operator-=(const ZIntArray& v);
    ZIntArray& operator*=(int factor);
    // Truncating toward zero; a divisor of 0 is reported and changes nothing.
    ZIntArray& operator/=(int divisor);
    void fill(int value);
    void clear();
    // Values 0 .. n - 1 become v's values start .. start + n - 1 (n < 0: up to
    // v's end); no resizing; what lies outside either array is skipped.
    void copy_range_from(const ZIntArray& v, int start, int n);
    void insert(int index, int n);  // n zeros before index
    void remove(int index, int n);
    void shrink_to(int n);
    // Keeps the first min(count, n) values; the others are not cleared.
    void resize(int n);

    // The value must hold integers (ZKVDException otherwise).
    void set_from_kv(const ZKV& kv);
    // A new integer value under key (the caller owns it).
    ZKVInteger* to_kv(const ZString& key) const;

    // False when the count is negative or above 9,999,999 or the stream
    // fails; the array then holds the values that were read completely.
    bool read(ZRStream& stream);
    void write(ZWStream& stream) const;

private:
    static int* allocate(int64_t n);
    void replace(int n, int* fresh);

    int count = 0;
    int* values = nullptr;
};
