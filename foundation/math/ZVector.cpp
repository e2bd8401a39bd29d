// ZVector: dense vector of doubles.
#include "foundation/math/ZVector.h"

#include "foundation/errors/ZException.h"
#include "foundation/math/ZIntArray.h"
#include "foundation/kv/ZKV.h"
#include "foundation/kv/ZKVFloat.h"
#include "foundation/math/ZMatrix33.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/math/ZShortVector.h"
#include "foundation/text/ZWideString.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// The second operand of an element-wise operation must be at least as long as
// this vector; a shorter one is reported and the operation covers only the
// elements both have.
int checked_count(int count, const ZVector& other)
{
    // A longer operand passes without a report and its extra elements are ignored: with 3 elements
    // here and 5 in other, the loop covers 3. With 5 here and 3 in other it also covers 3, and the
    // last two elements here keep their values.
    if (other.inq_count() >= count)
        return count;
    Z_PROGRAM_ERROR(ZWideString("Vector sizes differ."));
    return std::max(0, other.inq_count());
}

} // namespace

// The limit follows from 8 bytes per double: 2^29 elements would need 2^32 bytes, so 2^29 - 1 is
// the largest count accepted. The 64-bit parameter lets callers pass a sum such as count + 1
// without wrapping first. The doubles come back uninitialised, so each caller has to fill them.
double* ZVector::allocate_elements(int64_t n)
{
    // The byte size has to fit in 32 bits, as it did where the models were
    // fitted; anything larger or negative is an impossible request.
    if (n < 0 || n >= (int64_t(1) << 29))
        throw ZException(z_out_of_memory_text, 0);
    if (n == 0)
        return nullptr;
    return new double[size_t(n)];
}

ZVector::ZVector(int n) : count(0), elements(allocate_elements(n))
{
    count = n;
    std::fill(elements, elements + count, 0.0);
}

ZVector::ZVector(const ZVector& v) : count(0), elements(allocate_elements(v.count))
{
    count = v.count;
    std::copy(v.elements, v.elements + count, elements);
}

ZVector::ZVector(ZVector&& v) noexcept : count(v.count), elements(v.elements)
{
    v.count = 0;
    v.elements = nullptr;
}

ZVector::ZVector(const ZVector& v, int start, int n)
{
    // A negative start is moved to 0 without shortening n, so start -2 with n 3 yields the first
    // three elements.
    if (start < 0)
        start = 0;
    if (start >= v.count)
        return;
    int available = v.count - start;
    // With 5 elements, start 3 and n 4, only 2 are available and 2 are copied.
    if (n < 0 || n > available)
        n = available;
    elements = allocate_elements(n);
    count = n;
    std::copy(v.elements + start, v.elements + start + n, elements);
}

// Scaling by a power of two changes only the binary exponent: the value 384 with e = 8 becomes
// 1.5, and 3 with e = -2 becomes 12.
ZVector::ZVector(const ZIntArray& values, int e) : elements(allocate_elements(values.inq_count()))
{
    count = values.inq_count();
    for (int i = 0; i < count; ++i)
        elements[i] = std::ldexp(double(values[i]), -e);
}

ZVector::ZVector(const ZShortVector& values, int e) : elements(allocate_elements(values.inq_count()))
{
    count = values.inq_count();
    for (int i = 0; i < count; ++i)
        elements[i] = std::ldexp(double(values[i]), -e);
}

ZVector::ZVector(const ZKV& kv)
{
    set_from_kv(kv);
}

// The kind check and the allocation, which can both throw, come before the old array is deleted,
// so a failure leaves the vector as it was.
void ZVector::set_from_kv(const ZKV& kv)
{
    const ZKVFloat& values = kv.check_float(0);
    int n = values.inq_count();
    double* fresh = allocate_elements(n);
    std::copy(values.inq_values(), values.inq_values() + n, fresh);
    delete[] elements;
    elements = fresh;
    count = n;
}

ZKVFloat* ZVector::to_kv(const ZString& key) const
{
    return new ZKVFloat(key, elements, count, 0, 6);
}

ZVector::~ZVector()
{
    delete[] elements;
}

ZVector& ZVector::operator=(const ZVector& v)
{
    if (this == &v)
        return *this;
    // The present array is reused when the source is no longer than count. Since count is the only
    // size on record, a vector shrunk from 10 to 3 elements still gets a new array when 5 are
    // assigned. Allocating before deleting keeps the old contents if the allocation throws.
    if (v.count > count) {
        double* fresh = allocate_elements(v.count);
        delete[] elements;
        elements = fresh;
    }
    count = v.count;
    std::copy(v.elements, v.elements + count, elements);
    return *this;
}

ZVector& ZVector::operator=(ZVector&& v) noexcept
{
    if (this != &v) {
        delete[] elements;
        count = v.count;
        elements = v.elements;
        // The source must let go of the array, or both destructors would delete it. It is left as
        // a valid empty vector.
        v.count = 0;
        v.elements = nullptr;
    }
    return *this;
}

bool ZVector::operator==(const ZVector& v) const
{
    // Only a shorter v fails on size; elements of v beyond this count are not looked at. So [1, 2]
    // == [1, 2, 3] holds, while the reverse comparison does not.
    if (v.count < count)
        return false;
    for (int i = 0; i < count; ++i)
        if (elements[i] != v.elements[i])
            return false;
    return true;
}

double ZVector::inq_sum() const
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += elements[i];
    return sum;
}

double ZVector::inq_length() const
{
    return std::sqrt(inq_length_squared());
}

double ZVector::inq_length_squared() const
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += elements[i] * elements[i];
    return sum;
}

double ZVector::dot(const ZVector& v) const
{
    int n = count;
    // Unlike the element-wise operations, a difference in either direction is reported here, also
    // when v is the longer one. The sum then covers the common elements.
    if (v.count != count) {
        if (report_program_error_verbose(ZWideString(), __FILE__, __LINE__))
            program_error_break();
        n = std::min(count, v.count);
    }
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += elements[i] * v.elements[i];
    return sum;
}

// One pass gathers the sum and the sum of squares; the variance is the mean of the squares less
// the square of the mean. For [2, 4] that is 20 / 2 - 3 * 3 = 1, so the deviation is 1.
void ZVector::inq_mean_and_deviation(double& mean, double& deviation) const
{
    if (count == 0) {
        mean = 0.0;
        deviation = 0.0;
        return;
    }
    double sum = 0.0;
    double sum_squares = 0.0;
    for (int i = 0; i < count; ++i) {
        sum += elements[i];
        sum_squares += elements[i] * elements[i];
    }
    mean = sum / count;
    // Rounding can take the variance of a constant vector a hair below 0.
    deviation = std::sqrt(std::max(0.0, sum_squares / count - mean * mean));
}

ZVector ZVector::operator*(double s) const
{
    ZVector r(*this);
    r *= s;
    return r;
}

ZVector ZVector::operator/(double s) const
{
    ZVector r(*this);
    r /= s;
    return r;
}

ZVector ZVector::operator+(const ZVector& v) const
{
    ZVector r(*this);
    r += v;
    return r;
}

ZVector ZVector::operator-(const ZVector& v) const
{
    ZVector r(*this);
    r -= v;
    return r;
}

ZVector ZVector::operator-() const
{
    ZVector r(*this);
    for (int i = 0; i < r.count; ++i)
        r.elements[i] = -r.elements[i];
    return r;
}

ZVector& ZVector::operator*=(double s)
{
    for (int i = 0; i < count; ++i)
        elements[i] *= s;
    return *this;
}

ZVector& ZVector::operator/=(double s)
{
    // The reciprocal is taken once and multiplied in, so a result can differ in its last bit from
    // dividing each element by s.
    return *this *= 1.0 / s;
}

ZVector& ZVector::operator+=(const ZVector& v)
{
    int n = checked_count(count, v);
    for (int i = 0; i < n; ++i)
        elements[i] += v.elements[i];
    return *this;
}

ZVector& ZVector::operator-=(const ZVector& v)
{
    int n = checked_count(count, v);
    for (int i = 0; i < n; ++i)
        elements[i] -= v.elements[i];
    return *this;
}

void ZVector::add_scalar(double x)
{
    for (int i = 0; i < count; ++i)
        elements[i] += x;
}

void ZVector::add_scaled(const ZVector& x, double w)
{
    int n = checked_count(count, x);
    for (int i = 0; i < n; ++i)
        elements[i] += x.elements[i] * w;
}

void ZVector::multiply(const ZVector& w)
{
    int n = checked_count(count, w);
    for (int i = 0; i < n; ++i)
        elements[i] *= w.elements[i];
}

void ZVector::divide(const ZVector& w)
{
    int n = checked_count(count, w);
    for (int i = 0; i < n; ++i)
        elements[i] /= w.elements[i];
}

void ZVector::fill(double x)
{
    std::fill(elements, elements + count, x);
}

void ZVector::zero()
{
    fill(0.0);
}

// Negative zero and NaN both fail the comparison and stay as they are.
void ZVector::abs()
{
    for (int i = 0; i < count; ++i)
        if (elements[i] < 0.0)
            elements[i] = -elements[i];
}

void ZVector::sqrt()
{
    // The std:: prefix is required, because inside the class the bare name finds this member
    // function. A negative element becomes NaN.
    for (int i = 0; i < count; ++i)
        elements[i] = std::sqrt(elements[i]);
}

void ZVector::square()
{
    for (int i = 0; i < count; ++i)
        elements[i] *= elements[i];
}

// A NaN element compares false and so passes through unchanged, here and in clamp_max.
void ZVector::clamp_min(double x)
{
    for (int i = 0; i < count; ++i)
        if (elements[i] < x)
            elements[i] = x;
}

void ZVector::clamp_max(double x)
{
    for (int i = 0; i < count; ++i)
        if (elements[i] > x)
            elements[i] = x;
}

// Each element becomes the weighted average of its neighbours within the radius. Dividing by the
// sum of the weights actually used keeps the level right near the ends, where the window is cut
// off.
void ZVector::smooth_weighted(double s, const ZVector& w)
{
    if (count == 0)
        return;
    int n = count;
    if (w.count < n) {
        Z_PROGRAM_ERROR(ZWideString("Too few weights for smoothing."));
        return;
    }
    // The window reaches four widths each way; beyond that the weights are
    // negligible for the widths in use. The reach is capped at the vector.
    double reach = std::nearbyint(4.0 * s);
    int radius = 0;
    // The comparison is made in double before any conversion, since converting a double beyond the
    // range of int is undefined. A width of 1.5 gives a reach of 6.
    if (reach >= double(n))
        radius = n;
    else if (reach > 0.0)
        radius = int(reach);
    double inv_s = 1.0 / s;
    // Results go to a separate vector because later elements still need the unsmoothed values of
    // earlier ones.
    ZVector result(n);
    for (int i = 0; i < n; ++i) {
        int k0 = std::max(0, i - radius);
        int k1 = std::min(n - 1, i + radius);
        double sum = 0.0;
        double weight_sum = 0.0;
        for (int k = k0; k <= k1; ++k) {
            double d = double(k - i);
            // The weight falls with the squared distance over s: for s = 4, a neighbour 2 places
            // away gets exp(-1) times its w.
            double g = std::exp(-d * d * inv_s) * w.elements[k];
            sum += elements[k] * g;
            weight_sum += g;
        }
        result.elements[i] = sum / weight_sum;
    }
    std::copy(result.elements, result.elements + n, elements);
}

void ZVector::transform_points(const ZMatrix33& m)
{
    for (int i = 0; i + 1 < count; i += 2) {
        // Both coordinates are read into p before either is written back, as each new coordinate
        // may depend on both old ones.
        ZDoublePoint p = m.apply_to_point(ZDoublePoint(elements[i], elements[i + 1]));
        elements[i] = p.x;
        elements[i + 1] = p.y;
    }
}

void ZVector::resize(int n, bool discard)
{
    // Shrinking keeps the array and forgets its true size, so growing again allocates afresh, and
    // the elements cut off come back as 0 rather than with their old values.
    if (n <= count) {
        if (n < 0)
            allocate_elements(n);  // throws, as any impossible size does
        count = n;
        return;
    }
    double* fresh = allocate_elements(n);
    if (!discard) {
        std::copy(elements, elements + count, fresh);
        std::fill(fresh + count, fresh + n, 0.0);
    }
    delete[] elements;
    elements = fresh;
    count = n;
}

void ZVector::append(const ZVector& w)
{
    int old = count;
    int add = w.count;
    // Appending a vector to itself works from a copy, so the source stays put while resize
    // replaces this array.
    if (this == &w) {
        ZVector copy(w);
        append(copy);
        return;
    }
    // The sum is formed in 64 bits so that it cannot wrap to a negative count. A capped total is
    // still far above the limit of allocate_elements, which throws before anything has changed.
    resize(int(std::min<int64_t>(int64_t(old) + add, INT32_MAX)));
    std::copy(w.elements, w.elements + (count - old), elements + old);
}

void ZVector::insert(int index, double x)
{
    // An index equal to count is allowed and appends. Inserting 9 at index 1 of [1, 2, 3] gives
    // [1, 9, 2, 3]. Each call allocates and copies the whole array, so building a long vector this
    // way takes quadratic time.
    if (index < 0 || index > count) {
        Z_PROGRAM_ERROR(ZWideString("Vector index out of range."));
        return;
    }
    double* fresh = allocate_elements(int64_t(count) + 1);
    std::copy(elements, elements + index, fresh);
    fresh[index] = x;
    std::copy(elements + index, elements + count, fresh + index + 1);
    delete[] elements;
    elements = fresh;
    ++count;
}

void ZVector::remove(int index)
{
    remove(index, 1);
}

void ZVector::remove(int index, int n)
{
    // This test comes first, so removing nothing is accepted with any index and reports no error.
    if (n <= 0)
        return;
    if (index < 0 || index >= count) {
        Z_PROGRAM_ERROR(ZWideString("Vector index out of range."));
        return;
    }
    // Limiting n first keeps index + n within count: with 5 elements, index 3 and n 4, two are
    // removed. The tail then moves towards the front, a direction in which std::copy may overlap.
    n = std::min(n, count - index);
    std::copy(elements + index + n, elements + count, elements + index);
    count -= n;
}

void ZVector::set_sub_vector(const ZVector& w, int index, int n)
{
    if (n < 0 || n > w.count)
        n = w.count;
    if (index < 0) {
        Z_PROGRAM_ERROR(ZWideString("Vector index out of range."));
        return;
    }
    // With 5 elements and index 3 there is room for 2, so only the first 2 of a longer w are
    // copied. An index at or past the end copies nothing and is not reported, unlike a negative
    // one.
    int64_t room = int64_t(count) - index;
    if (n > room)
        n = room > 0 ? int(room) : 0;
    // memmove allows the ranges to overlap, which happens when w is this vector.
    if (n > 0)
        std::memmove(elements + index, w.elements, size_t(n) * sizeof(double));
}

ZVector operator*(double s, const ZVector& v)
{
    return v * s;
}

// Both operands must have at least 3 elements, as the indexing is unchecked. The order follows the
// right-hand rule: (1, 0, 0) and (0, 1, 0) give (0, 0, 1).
ZVector cross_product(const ZVector& a, const ZVector& b)
{
    ZVector r(3);
    r[0] = a[1] * b[2] - b[1] * a[2];
    r[1] = b[0] * a[2] - a[0] * b[2];
    r[2] = b[1] * a[0] - b[0] * a[1];
    return r;
}
