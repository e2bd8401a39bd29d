/*
 * Stores a list of byte blocks under a key; the constructors copy or move the blocks in, and the
 * queries read the list back.
 */
#include "foundation/kv/ZKVData.h"

#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/text/ZWideString.h"

ZKVData::ZKVData(const ZString& key, const std::vector<ZData>& b) : ZKV(zkv_data, key), blocks(b) {}

ZKVData::ZKVData(const ZString& key, std::vector<ZData>&& b) : ZKV(zkv_data, key), blocks(std::move(b)) {}

ZKVData::ZKVData(const ZString& key, const ZData& block) : ZKV(zkv_data, key), blocks(1, block) {}

ZKV* ZKVData::clone() const
{
    return new ZKVData(*this);
}

int ZKVData::inq_count() const
{
    return static_cast<int>(blocks.size());
}

const ZData& ZKVData::inq_value() const
{
    // Being static, the fallback outlives the call, so the returned reference stays valid when the
    // list is empty.
    static const ZData no_block;
    if (blocks.size() != 1) {
        if (report_program_error(ZWideString(u""), "ZKVData", 82))
            program_error_break();
    }
    return blocks.empty() ? no_block : blocks[0];
}
