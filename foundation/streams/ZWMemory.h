#pragma once
// ZWMemory: an output stream that appends to a ZData it does not own.

#include "foundation/streams/ZWStream.h"

class ZData;

class ZWMemory : public ZWStream {
public:
    // Empties the buffer (releasing its bytes).
    explicit ZWMemory(ZData& data);

    // Appends; a refused append sets the state to write-refused.
    bool write(const void* bytes, int length) override;

    ZData& inq_buffer() const { return data; }

private:
    ZData& data;
};
