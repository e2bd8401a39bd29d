/*
 * Keeps a dictionary as a container of owned ZKV pointers, looked up by key through a temporary
 * probe entry. The set overloads wrap a value in a typed entry and pass it to insert_or_discard,
 * which settles ownership. The getters go the other way through find, find_kind and
 * find_kind_count, each adding one check, before they cast to the derived class. A missing key,
 * wrong kind or wrong count throws ZKVDException.
 */
#include "foundation/kv/ZKVD.h"

#include "foundation/streams/ZData.h"
#include "foundation/kv/ZKVDException.h"
#include "foundation/kv/ZKVData.h"
#include "foundation/kv/ZKVFloat.h"
#include "foundation/kv/ZKVInteger.h"
#include "foundation/kv/ZKVKVD.h"
#include "foundation/kv/ZKVString.h"

#include <memory>
#include <vector>

namespace {

// Being noreturn matters to the callers: find dereferences its iterator right after the test, and
// must not get there with end().
[[noreturn]] void fail(const ZString& key, const ZString& message)
{
    throw ZKVDException(key, ZKVDException::to_wide(message));
}

} // namespace

ZKVD::ZKVD(const ZKVD& other)
{
    // A constructor that throws gets no destructor call, so the clones inserted so far have to be
    // deleted here. The clone in hand is still held by its unique_ptr until the insertion has
    // succeeded.
    try {
        for (const ZKV* v : other.values) {
            std::unique_ptr<ZKV> copy(v->clone());
            if (copy && values.insert(copy.get()).second)
                copy.release();
        }
    } catch (...) {
        clear();
        throw;
    }
}

ZKVD& ZKVD::operator=(const ZKVD& other)
{
    if (this != &other) {
        // The copy is finished before anything changes, so a throw while cloning leaves this
        // dictionary as it was. After the swap the local object holds the old entries and deletes
        // them on leaving the block.
        ZKVD copy(other);
        values.swap(copy.values);
    }
    return *this;
}

ZKVD::~ZKVD()
{
    clear();
}

// The container holds raw pointers, so emptying it alone would leak the entries.
void ZKVD::clear()
{
    for (ZKV* v : values)
        delete v;
    values.clear();
}

// Ownership passes to the dictionary only when the result's second is true. For a key already
// present the old entry stays, the result points to it, and the caller still owns the value it
// passed.
ZKVD::Insertion ZKVD::add(ZKV* value)
{
    if (value == nullptr)
        return Insertion(values.end(), false);
    return values.insert(value);
}

bool ZKVD::contains(const ZString& key) const
{
    ZKV probe(key);
    return values.find(&probe) != values.end();
}

bool ZKVD::remove(const ZString& key)
{
    // The probe carries just the key. It lives on the stack and is never inserted, so the search
    // allocates no entry.
    ZKV probe(key);
    auto it = values.find(&probe);
    if (it == values.end())
        return false;
    ZKV* value = *it;
    // Erased before it is deleted, so the container never holds a pointer to a dead entry.
    values.erase(it);
    delete value;
    return true;
}

const ZKV& ZKVD::find(const ZString& key) const
{
    ZKV probe(key);
    auto it = values.find(&probe);
    if (it == values.end())
        fail(key, "Key not found.");
    return **it;
}

ZKV& ZKVD::find(const ZString& key)
{
    // Casting const away is sound because this overload runs on a non-const dictionary and the
    // container stores pointers to non-const entries. Changing elements through the result is
    // fine; changing the key would break later lookups.
    return const_cast<ZKV&>(static_cast<const ZKVD*>(this)->find(key));
}

const ZKV& ZKVD::find_kind(const ZString& key, int kind) const
{
    // Kinds must match exactly and nothing is converted: set(key, 5) stores an integer, so
    // get_double on that key throws, while set(key, 5.0) can be read by it.
    const ZKV& value = find(key);
    if (value.inq_kind() != kind) {
        ZString message;
        message << "Wrong type of data, expected " << zkv_kind_name(kind) << " got "
                << zkv_kind_name(value.inq_kind()) << ".";
        fail(key, message);
    }
    return value;
}

ZKV& ZKVD::find_kind(const ZString& key, int kind)
{
    return const_cast<ZKV&>(static_cast<const ZKVD*>(this)->find_kind(key, kind));
}

const ZKV& ZKVD::find_kind_count(const ZString& key, int kind, int count) const
{
    const ZKV& value = find_kind(key, kind);
    // Unlike in ZKV::check_kind, a count of 0 is no wildcard here: it accepts just an empty array.
    if (value.inq_count() != count) {
        ZString message;
        message << "Wrong number of elements, expected " << count << " got " << value.inq_count() << ".";
        fail(key, message);
    }
    return value;
}

ZKV& ZKVD::find_kind_count(const ZString& key, int kind, int count)
{
    return const_cast<ZKV&>(static_cast<const ZKVD*>(this)->find_kind_count(key, kind, count));
}

// Takes ownership in every case: a value that isn't inserted, because its key exists or because
// add throws, is deleted on return. So set never overwrites. After set(key, 1), a call of set(key,
// 2) returns false in second and get_int still gives 1; call remove first to replace a value.
ZKVD::Insertion ZKVD::insert_or_discard(ZKV* value)
{
    std::unique_ptr<ZKV> owned(value);
    Insertion result = add(owned.get());
    if (result.second)
        owned.release();
    return result;
}

ZKVD::Insertion ZKVD::set(const ZString& key, bool value)
{
    return insert_or_discard(new ZKVInteger(key, value ? 1 : 0, 1, 0));
}

ZKVD::Insertion ZKVD::set(const ZString& key, const bool* v, int count)
{
    // Each bool is widened to a 32-bit 1 or 0, since the elements are stored as integers. A null
    // pointer or a count of 0 or less gives an empty array.
    std::vector<int32_t> elements;
    for (int i = 0; v != nullptr && i < count; ++i)
        elements.push_back(v[i] ? 1 : 0);
    return insert_or_discard(new ZKVInteger(key, std::move(elements), false, 1, 0));
}

ZKVD::Insertion ZKVD::set(const ZString& key, unsigned char value)
{
    return insert_or_discard(new ZKVInteger(key, value, 2, 2));
}

ZKVD::Insertion ZKVD::set(const ZString& key, const unsigned char* v, int count)
{
    return insert_or_discard(new ZKVInteger(key, v, count, 2, 2));
}

ZKVD::Insertion ZKVD::set(const ZString& key, char value)
{
    return insert_or_discard(new ZKVInteger(key, value, 3, 0));
}

// Stores the characters as an array of integers, not as text; the overload without a count makes a
// string.
ZKVD::Insertion ZKVD::set(const ZString& key, const char* v, int count)
{
    return insert_or_discard(new ZKVInteger(key, v, count, 3, 0));
}

ZKVD::Insertion ZKVD::set(const ZString& key, int value)
{
    return insert_or_discard(new ZKVInteger(key, value, 1, 0));
}

ZKVD::Insertion ZKVD::set(const ZString& key, const int* v, int count)
{
    return insert_or_discard(new ZKVInteger(key, v, count, 1, 0));
}

ZKVD::Insertion ZKVD::set(const ZString& key, unsigned int value)
{
    return insert_or_discard(new ZKVInteger(key, value, 1, 0));
}

ZKVD::Insertion ZKVD::set(const ZString& key, const unsigned int* v, int count)
{
    return insert_or_discard(new ZKVInteger(key, v, count, 1, 0));
}

ZKVD::Insertion ZKVD::set(const ZString& key, double value)
{
    return insert_or_discard(new ZKVFloat(key, value, 0, 6));
}

ZKVD::Insertion ZKVD::set(const ZString& key, const double* v, int count)
{
    return insert_or_discard(new ZKVFloat(key, v, count, 0, 6));
}

ZKVD::Insertion ZKVD::set(const ZString& key, const ZData& value)
{
    return insert_or_discard(new ZKVData(key, value));
}

ZKVD::Insertion ZKVD::set(const ZString& key, const ZString& value)
{
    return insert_or_discard(new ZKVString(key, value));
}

// Without this overload a string literal would pick set(key, bool), because the built-in
// conversion from pointer to bool is preferred to constructing a ZString.
ZKVD::Insertion ZKVD::set(const ZString& key, const char* text)
{
    return insert_or_discard(new ZKVString(key, ZString(text)));
}

ZKVD::Insertion ZKVD::set(const ZString& key, ZKVD* dictionary)
{
    return insert_or_discard(new ZKVKVD(key, dictionary));
}

// The getters read the stored 32-bit patterns directly: a value keeps its
// bits whether it was stored signed or unsigned, and reading it back through
// the matching getter is no program error.

bool ZKVD::get_bool(const ZString& key) const
{
    return static_cast<const ZKVInteger&>(find_kind_count(key, zkv_integer, 1)).inq_element(0) != 0;
}

unsigned char ZKVD::get_uchar(const ZString& key) const
{
    // Keeps the low eight bits, with no range check: a stored 300 (0x12C) is read as 44 (0x2C).
    return static_cast<unsigned char>(
        static_cast<const ZKVInteger&>(find_kind_count(key, zkv_integer, 1)).inq_element(0) & 0xFF);
}

char ZKVD::get_char(const ZString& key) const
{
    return static_cast<char>(
        static_cast<const ZKVInteger&>(find_kind_count(key, zkv_integer, 1)).inq_element(0) & 0xFF);
}

int ZKVD::get_int(const ZString& key) const
{
    return static_cast<const ZKVInteger&>(find_kind_count(key, zkv_integer, 1)).inq_element(0);
}

unsigned int ZKVD::get_uint(const ZString& key) const
{
    // The conversion wraps modulo 2^32, so a stored -1 is read as 4294967295.
    return static_cast<unsigned int>(
        static_cast<const ZKVInteger&>(find_kind_count(key, zkv_integer, 1)).inq_element(0));
}

double ZKVD::get_double(const ZString& key) const
{
    return static_cast<const ZKVFloat&>(find_kind_count(key, zkv_float, 1))[0];
}

const ZData& ZKVD::get_data(const ZString& key) const
{
    // The result refers to data of the stored entry, so it must not be used after remove, clear or
    // an assignment has deleted that entry.
    return static_cast<const ZKVData&>(find_kind_count(key, zkv_data, 1))[0];
}

const ZString& ZKVD::get_string(const ZString& key) const
{
    return static_cast<const ZKVString&>(find_kind_count(key, zkv_string, 1))[0];
}

ZKVD* ZKVD::get_kvd(const ZString& key) const
{
    // The pointer is not const although this method is, so a caller can change the nested
    // dictionary through it.
    return static_cast<const ZKVKVD&>(find_kind_count(key, zkv_kvd, 1))[0];
}

void ZKVD::get_array(const ZString& key, bool* out, int count) const
{
    // For each get_array, count must equal the stored number of elements and out must have room
    // for that many. The check comes before the loop, so when it throws, out is untouched.
    const auto& v = static_cast<const ZKVInteger&>(find_kind_count(key, zkv_integer, count));
    for (int i = 0; i < count; ++i)
        out[i] = v.inq_element(i) != 0;
}

void ZKVD::get_array(const ZString& key, unsigned char* out, int count) const
{
    const auto& v = static_cast<const ZKVInteger&>(find_kind_count(key, zkv_integer, count));
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>(v.inq_element(i) & 0xFF);
}

void ZKVD::get_array(const ZString& key, char* out, int count) const
{
    // Writes exactly count characters and adds no terminating zero.
    const auto& v = static_cast<const ZKVInteger&>(find_kind_count(key, zkv_integer, count));
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<char>(v.inq_element(i) & 0xFF);
}

void ZKVD::get_array(const ZString& key, int* out, int count) const
{
    const auto& v = static_cast<const ZKVInteger&>(find_kind_count(key, zkv_integer, count));
    for (int i = 0; i < count; ++i)
        out[i] = v.inq_element(i);
}

void ZKVD::get_array(const ZString& key, unsigned int* out, int count) const
{
    const auto& v = static_cast<const ZKVInteger&>(find_kind_count(key, zkv_integer, count));
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<unsigned int>(v.inq_element(i));
}

void ZKVD::get_array(const ZString& key, double* out, int count) const
{
    const auto& v = static_cast<const ZKVFloat&>(find_kind_count(key, zkv_float, count));
    for (int i = 0; i < count; ++i)
        out[i] = v[i];
}

void ZKVD::get_array(const ZString& key, ZData* out, int count) const
{
    // The elements are assigned into objects that must already exist in out, here and in the
    // ZString overload.
    const auto& v = static_cast<const ZKVData&>(find_kind_count(key, zkv_data, count));
    for (int i = 0; i < count; ++i)
        out[i] = v[i];
}

void ZKVD::get_array(const ZString& key, ZString* out, int count) const
{
    const auto& v = static_cast<const ZKVString&>(find_kind_count(key, zkv_string, count));
    for (int i = 0; i < count; ++i)
        out[i] = v[i];
}
