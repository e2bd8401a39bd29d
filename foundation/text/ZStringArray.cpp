// ZStringArray: deep-copied arrays of ZString.
#include "foundation/text/ZStringArray.h"

#include <algorithm>

ZStringArray::ZStringArray(int n)
{
    if (n > 0) {
        strings = new ZString[size_t(n)];
        count = n;
    }
}

ZStringArray::ZStringArray(const ZStringArray& other)
{
    if (other.count > 0) {
        strings = new ZString[size_t(other.count)];
        count = other.count;
        for (int i = 0; i < count; ++i)
            strings[i] = other.strings[i];
    }
}

ZStringArray& ZStringArray::operator=(const ZStringArray& other)
{
    if (this != &other) {
        // The copy is finished before anything changes, and its destructor frees the old strings
        // after the swap.
        ZStringArray copy(other);
        std::swap(count, copy.count);
        std::swap(strings, copy.strings);
    }
    return *this;
}

ZStringArray::~ZStringArray()
{
    delete[] strings;
}

bool ZStringArray::operator==(const ZStringArray& other) const
{
    if (count != other.count)
        return false;
    // A null string and an allocated empty one count as equal.
    for (int i = 0; i < count; ++i)
        if (!(strings[i] == other.strings[i]))
            return false;
    return true;
}

// A new array is made even when n equals count, so references taken with operator[] end here.
// Growing from 2 to 5 copies two strings and leaves three null; n of 0 or less frees everything.
void ZStringArray::resize(int n)
{
    ZString* resized = nullptr;
    if (n > 0) {
        resized = new ZString[size_t(n)];
        const int keep = std::min(n, count);
        for (int i = 0; i < keep; ++i)
            resized[i] = strings[i];
    }
    delete[] strings;
    strings = resized;
    count = n > 0 ? n : 0;
}
