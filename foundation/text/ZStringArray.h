#pragma once
// ZStringArray: a counted array of ZString, the contents of the key-value
// string values.

#include "foundation/text/ZString.h"

class ZStringArray {
public:
    ZStringArray() = default;
    explicit ZStringArray(int count);  // count empty strings
    ZStringArray(const ZStringArray& other);
    ZStringArray& operator=(const ZStringArray& other);
    ~ZStringArray();

    bool operator==(const ZStringArray& other) const;
    bool operator!=(const ZStringArray& other) const { return !(*this == other); }

    // No range check: callers stay inside 0 .. count - 1.
    ZString& operator[](int index) { return strings[index]; }
    const ZString& operator[](int index) const { return strings[index]; }

    int inq_count() const { return count; }
    // Keeps copies of the first min(n, count) strings; n <= 0 empties.
    void resize(int n);

private:
    int32_t count = 0;
    ZString* strings = nullptr;
};
