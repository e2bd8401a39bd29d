// Where a long run of bytes first lies in a file's bytes, or -1.
//
// QByteArray::indexOf, and the standard Boyer-Moore searcher too, slow to a
// crawl on a needle of megabytes with long runs of one value (a mask's
// zeros): each shift compares most of the run again. The records that tests
// look for inside written projects are like that, but they begin with a
// header of their own, so the search looks for the record's first bytes and
// compares the whole record only where those are found.
#pragma once

#include <QByteArray>

#include <algorithm>
#include <cstring>

inline int index_of_bytes(const QByteArray& haystack, const QByteArray& needle)
{
    const QByteArray head = needle.left(64);
    for (int at = haystack.indexOf(head); at >= 0 && at <= haystack.size() - needle.size();
         at = haystack.indexOf(head, at + 1))
        if (std::memcmp(haystack.constData() + at, needle.constData(), size_t(needle.size())) == 0)
            return at;
    return -1;
}
