/*
 * Checks and performs reads by absolute position over a memory block or a seekable stream.
 */
#include "imagefiles/metadata/ZExifByteSource.h"

#include "foundation/streams/ZRStream.h"

#include <cstring>

bool ZExifMemorySource::read_at(int64_t position, void* destination, int64_t n)
{
    // Subtracting avoids the overflow that position + n could cause. With length 100 and position
    // 90, n = 10 passes and n = 11 fails.
    if (position < 0 || n < 0 || position > length || n > length - position)
        return false;
    if (n)
        std::memcpy(destination, bytes + position, static_cast<size_t>(n));
    return true;
}

bool ZExifMemorySource::may_hold(int64_t position, int64_t n) const
{
    return position >= 0 && n >= 0 && position <= length && n <= length - position;
}

bool ZExifStreamSource::may_hold(int64_t position, int64_t n) const
{
    if (position < 0 || n < 0)
        return false;
    return length < 0 || (position <= length && n <= length - position);
}

bool ZExifStreamSource::read_at(int64_t position, void* destination, int64_t n)
{
    // The stream takes an int count, so larger requests are refused before the cast.
    if (position < 0 || n < 0 || n > 0x7FFFFFFF || !stream.is_good())
        return false;
    if (stream.seek(position) != position)
        return false;
    return stream.read(destination, static_cast<int>(n));
}
