#pragma once
// Readable GoogleTest failure output for the foundation's text types.

#include "foundation/text/ZString.h"
#include "foundation/text/ZWideString.h"

#include <ostream>

inline void PrintTo(const ZWideString& s, std::ostream* os)
{
    if (!s.inq_data())
        *os << "(null)";
    else
        *os << '"' << s.to_utf8() << '"';
}

inline void PrintTo(const ZString& s, std::ostream* os)
{
    if (!s.inq_data())
        *os << "(null)";
    else
        *os << '"' << s.inq_data() << '"';
}
