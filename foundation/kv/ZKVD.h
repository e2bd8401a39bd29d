#pragma once
// ZKVD: the key-value dictionary. An ordered set of owned ZKV values, at most
// one per key, ordered by the bytes of the keys (unsigned, an empty key
// first); iteration is in that order and the document writers rely on it.
// Typed setters build the right value class from a plain value; typed
// getters find a key, check its kind and element count and hand back the
// data. Failing lookups throw ZKVDException naming the key asked for.

#include "foundation/kv/ZKV.h"

#include <set>
#include <utility>

class ZData;

class ZKVD {
    struct KeyOrder {
        bool operator()(const ZKV* a, const ZKV* b) const { return a->inq_key().compare(b->inq_key()) < 0; }
    };
    using Set = std::set<ZKV*, KeyOrder>;

public:
    using const_iterator = Set::const_iterator;
    // Position of the value under the key and whether it was inserted.
    using Insertion = std::pair<const_iterator, bool>;

    ZKVD() = default;
    ZKVD(const ZKVD& other);  // deep: every value cloned
    ZKVD& operator=(const ZKVD& other);
    ~ZKVD();

    void clear();
    // Takes the heap value when its key is new; otherwise the dictionary is
    // unchanged and the value stays the caller's. A null value is not added.
    Insertion add(ZKV* value);
    bool contains(const ZString& key) const;
    bool remove(const ZString& key);

    const_iterator begin() const { return values.begin(); }
    const_iterator end() const { return values.end(); }
    int inq_size() const { return static_cast<int>(values.size()); }
    bool is_empty() const { return values.empty(); }

    // "Key not found."
    ZKV& find(const ZString& key);
    const ZKV& find(const ZString& key) const;
    // "Wrong type of data, expected <kind> got <kind>."
    ZKV& find_kind(const ZString& key, int kind);
    const ZKV& find_kind(const ZString& key, int kind) const;
    // "Wrong number of elements, expected <n> got <m>." (0 is no wildcard here)
    ZKV& find_kind_count(const ZString& key, int kind, int count);
    const ZKV& find_kind_count(const ZString& key, int kind, int count) const;

    // Setters: a key that is already present keeps its old value; the value
    // built here is then destroyed.
    Insertion set(const ZString& key, bool value);
    Insertion set(const ZString& key, const bool* values, int count);
    Insertion set(const ZString& key, unsigned char value);
    Insertion set(const ZString& key, const unsigned char* values, int count);
    Insertion set(const ZString& key, char value);
    Insertion set(const ZString& key, const char* values, int count);
    Insertion set(const ZString& key, int value);
    Insertion set(const ZString& key, const int* values, int count);
    Insertion set(const ZString& key, unsigned int value);
    Insertion set(const ZString& key, const unsigned int* values, int count);
    Insertion set(const ZString& key, double value);
    Insertion set(const ZString& key, const double* values, int count);
    Insertion set(const ZString& key, const ZData& value);
    Insertion set(const ZString& key, const ZString& value);
    // A zero-terminated text is a string value (not a bool).
    Insertion set(const ZString& key, const char* text);
    // Takes over the dictionary.
    Insertion set(const ZString& key, ZKVD* dictionary);

    bool get_bool(const ZString& key) const;
    unsigned char get_uchar(const ZString& key) const;
    char get_char(const ZString& key) const;
    int get_int(const ZString& key) const;
    unsigned int get_uint(const ZString& key) const;
    double get_double(const ZString& key) const;
    const ZData& get_data(const ZString& key) const;
    const ZString& get_string(const ZString& key) const;
    // The nested dictionary, still owned by its value.
    ZKVD* get_kvd(const ZString& key) const;

    void get_array(const ZString& key, bool* out, int count) const;
    void get_array(const ZString& key, unsigned char* out, int count) const;
    void get_array(const ZString& key, char* out, int count) const;
    void get_array(const ZString& key, int* out, int count) const;
    void get_array(const ZString& key, unsigned int* out, int count) const;
    void get_array(const ZString& key, double* out, int count) const;
    void get_array(const ZString& key, ZData* out, int count) const;
    void get_array(const ZString& key, ZString* out, int count) const;

private:
    Insertion insert_or_discard(ZKV* value);

    Set values;
};
