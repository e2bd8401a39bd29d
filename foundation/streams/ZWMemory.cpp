// ZWMemory: appends what is written to a ZData.
#include "foundation/streams/ZWMemory.h"

#include "foundation/streams/ZData.h"

ZWMemory::ZWMemory(ZData& data) : data(data)
{
    data.free();
}

bool ZWMemory::write(const void* bytes, int length)
{
    if (length <= 0)
        return true;
    if (!data.append(bytes, length)) {
        state = state_write_refused;
        return false;
    }
    return true;
}
