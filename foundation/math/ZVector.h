#pragma once
// ZVector: the dense vector of doubles that the colour and geometry models are
// fitted with. A plain value type with deep copies; it keeps no capacity
// beyond its count, except that shrinking keeps the array.

#include <cstdint>

class ZIntArray;
class ZKV;
class ZKVFloat;
class ZMatrix33;
class ZShortVector;
class ZString;

class ZVector {
public:
    ZVector() noexcept = default;
    explicit ZVector(int n);  // n zeros
    ZVector(const ZVector& v);
    ZVector(ZVector&& v) noexcept;
    // count elements of v from start on; a negative count, or one reaching
    // past the end, means up to the end; a start past the end gives an empty
    // vector.
    ZVector(const ZVector& v, int start, int count);
    // Each integer value times 2^-e (e of either sign).
    ZVector(const ZIntArray& values, int e);
    // Each 16-bit value times 2^-e (e of either sign).
    ZVector(const ZShortVector& values, int e);
    // The values of a floating-point key-value element of any count; any
    // other kind throws ZKVDException.
    explicit ZVector(const ZKV& kv);
    ~ZVector();

    ZVector& operator=(const ZVector& v);
    ZVector& operator=(ZVector&& v) noexcept;
    void set_from_kv(const ZKV& kv);
    // A new floating-point value of the elements under key (the caller owns it).
    ZKVFloat* to_kv(const ZString& key) const;

    // Exact comparison of this vector's elements; an empty vector equals
    // anything.
    bool operator==(const ZVector& v) const;
    bool operator!=(const ZVector& v) const { return !(*this == v); }

    int inq_count() const { return count; }
    double& operator[](int i) { return elements[i]; }
    double operator[](int i) const { return elements[i]; }
    double* inq_data() { return elements; }
    const double* inq_data() const { return elements; }
    double inq_first() const { return elements[0]; }

    double inq_sum() const;
    double inq_length() const;
    double inq_length_squared() const;
    double dot(const ZVector& v) const;
    // Population mean and standard deviation (both 0 for an empty vector).
    void inq_mean_and_deviation(double& mean, double& deviation) const;

    // Arithmetic. The element count comes from this vector; a shorter second
    // operand is reported as a program error and only its elements are used.
    ZVector operator*(double s) const;
    ZVector operator/(double s) const;
    ZVector operator+(const ZVector& v) const;
    ZVector operator-(const ZVector& v) const;
    ZVector operator-() const;  // flips every sign bit
    ZVector& operator*=(double s);
    ZVector& operator/=(double s);
    ZVector& operator+=(const ZVector& v);
    ZVector& operator-=(const ZVector& v);
    void add_scalar(double x);
    void add_scaled(const ZVector& x, double w);  // this += x * w
    void multiply(const ZVector& w);              // element-wise
    void divide(const ZVector& w);
    void fill(double x);
    void zero();
    void abs();
    void sqrt();
    void square();
    void clamp_min(double x);
    void clamp_max(double x);
    // Gaussian smoothing of width s, each neighbour weighted by w[k].
    void smooth_weighted(double s, const ZVector& w);
    // The elements taken as points (x0, y0, x1, y1, ...), each replaced by m
    // applied as an affine map; an odd last element is left alone.
    void transform_points(const ZMatrix33& m);

    // Growing allocates a new array: without discard the old elements stay and
    // the new ones are 0; with discard the contents are the caller's to
    // overwrite. Shrinking only lowers the count.
    void resize(int n, bool discard = false);
    void append(const ZVector& w);
    void insert(int index, double x);
    void remove(int index);
    void remove(int index, int n);
    // Copies the first n elements of w (-1: all) to positions index onward,
    // without resizing (elements that would land past the end are dropped).
    void set_sub_vector(const ZVector& w, int index, int n = -1);

    // An array of n doubles from the program's allocator; a negative count or
    // one whose byte size does not fit in 32 bits throws the out-of-memory
    // ZException. Null for 0.
    static double* allocate_elements(int64_t n);

private:
    int count = 0;
    double* elements = nullptr;
};

ZVector operator*(double s, const ZVector& v);
// (a1 b2 - b1 a2, b0 a2 - a0 b2, b1 a0 - b0 a1) of two 3-element vectors.
ZVector cross_product(const ZVector& a, const ZVector& b);
