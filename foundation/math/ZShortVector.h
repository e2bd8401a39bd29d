#pragma once
// ZShortVector: a counted array of 16-bit signed values, most often
// fixed-point numbers with a binary exponent. The array always has room for
// the count rounded up to a multiple of 4 and the spare elements read 0, so
// code may read four values at a time (or one past an odd count).
// Binary form: int32 count, then the values as big-endian int16.

#include <cstdint>

class ZIntArray;
class ZKV;
class ZKVInteger;
class ZMatrix33;
class ZRStream;
class ZString;
class ZVector;
class ZWStream;

// ceil(x - 0.5) clamped to -32768..32767 (halves go down); NaN gives 0.
int16_t round_to_int16(double x);
// The square root of a 32-bit integer as a double.
double sqrt_of_int(int32_t n);

class ZShortVector {
public:
    ZShortVector() noexcept = default;
    explicit ZShortVector(int n);  // not cleared
    // n values copied from values, or not cleared when it is null.
    ZShortVector(int n, const int16_t* values);
    ZShortVector(const ZShortVector& v);
    ZShortVector(ZShortVector&& v) noexcept;
    // n values of v from start on; n < 0 means up to v's end. Positions
    // outside v read 0.
    ZShortVector(const ZShortVector& v, int start, int n);
    explicit ZShortVector(const ZIntArray& v);  // the low 16 bits of each
    // round_to_int16(v * 2^e) of each value, e of either sign.
    ZShortVector(const ZVector& v, int e);
    explicit ZShortVector(const ZKV& kv);
    ~ZShortVector();

    ZShortVector& operator=(const ZShortVector& v);
    ZShortVector& operator=(ZShortVector&& v) noexcept;
    bool operator==(const ZShortVector& v) const;
    bool operator!=(const ZShortVector& v) const { return !(*this == v); }

    int inq_count() const { return count; }
    int16_t& operator[](int i) { return values[i]; }
    int16_t operator[](int i) const { return values[i]; }
    int16_t* inq_values() { return values; }
    const int16_t* inq_values() const { return values; }

    // Over this vector's count; results wrap around at 16 bits.
    ZShortVector& operator+=(const ZShortVector& v);
    ZShortVector& operator-=(const ZShortVector& v);
    // Each product truncated toward zero and cut to 16 bits.
    ZShortVector& operator*=(double factor);
    void fill(int16_t value);
    void clear();
    void copy_range_from(const ZShortVector& v, int start, int n);
    void insert(int index, int n);  // n zeros before index
    void remove(int index, int n);
    void shrink_to(int n);
    // A fresh array of n values (not cleared, spare elements zero) unless n
    // is the count already. Always true.
    bool resize(int n);
    // n values copied from values (or not cleared when null). Always true.
    bool set_values(int n, const int16_t* values);

    // The value must hold integers (ZKVDException otherwise); the low 16 bits
    // of each are kept.
    void set_from_kv(const ZKV& kv);
    ZKVInteger* to_kv(const ZString& key) const;

    // Sums over 64 bits, answered as their low 32 bits.
    int inq_sum() const;
    int inq_sum_of_squares() const;
    // Each value += rint((other - value) * t), cut to 16 bits, when t is not 0
    // and both counts are equal and positive.
    void move_towards(const ZShortVector& other, double t);

    // Fixed point: n values from the first n of v, each round_to_int16(v *
    // 2^e), e from 0 to 30.
    void set_from_doubles(const ZVector& v, int n, int e);
    // out resized to the count, each value * 2^-e.
    void to_vector(ZVector& out, int e) const;
    // The values taken as pairs (x, y) in fixed point with exponent e; each
    // pair is mapped by m as an affine map. An odd last value is left alone.
    void transform_points(const ZMatrix33& m, int e);

    // False when the count is negative or above 9,999,999 or the stream
    // fails; the vector then holds the values that were read completely.
    bool read(ZRStream& stream);
    void write(ZWStream& stream) const;
    int inq_stream_size() const { return 2 * count + 4; }

private:
    static int16_t* allocate(int64_t n);
    void replace(int n, int16_t* fresh);
    void zero_spare();

    int count = 0;
    int16_t* values = nullptr;
};
