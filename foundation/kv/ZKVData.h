#pragma once
// Byte-block key-value value: each element is one ZData.

#include "foundation/streams/ZData.h"
#include "foundation/kv/ZKV.h"

#include <vector>

class ZKVData : public ZKV {
public:
    ZKVData(const ZString& key, const std::vector<ZData>& blocks);
    ZKVData(const ZString& key, std::vector<ZData>&& blocks);
    ZKVData(const ZString& key, const ZData& block);
    ZKVData(const ZKVData& other) = default;

    ZKV* clone() const override;
    int inq_count() const override;

    // Element 0; a count other than 1 reports a program error (an empty
    // block without any element).
    const ZData& inq_value() const;
    const ZData& operator[](int index) const { return blocks[index]; }
    const std::vector<ZData>& inq_blocks() const { return blocks; }

private:
    std::vector<ZData> blocks;
};
