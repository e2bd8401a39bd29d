#include "app/presets/PresetReader.h"

#include "app/presets/PresetDataReader.h"
#include "foundation/packets/ZBOFPacket.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZRStream.h"

namespace {

// Whether a record (after its id) has the shape of the node type's value: a
// record of another node under a known id is skipped whole.
bool record_fits(BaseWidgetNode::WidgetNodeType type, const uint8_t* bytes, int n)
{
    // The first zero byte, or -1.
    auto first_zero = [&] {
        for (int i = 0; i < n; ++i) {
            if (bytes[i] == 0)
                return i;
        }
        return -1;
    };
    switch (type) {
    case BaseWidgetNode::WT_SLIDER:
        return n == 4;
    case BaseWidgetNode::WT_TOGGLE:
        return n == 1;
    case BaseWidgetNode::WT_COLOUR:
        return n == 12;
    case BaseWidgetNode::WT_LABEL:
    case BaseWidgetNode::WT_SPACER:
        return n == 0;
    case BaseWidgetNode::WT_COMBO:
        return n >= 1 && first_zero() == n - 1;
    case BaseWidgetNode::WT_COMBO_SLIDER:
        return n >= 5 && first_zero() == n - 5;
    }
    return false;
}

} // namespace

PresetReader::PresetReader(SectionLookup lookup) : header(preset_magic()), lookup(std::move(lookup))
{
    set_inflate_budget(preset_record_cap, zbof::default_inflate_ratio);
}

PresetReader::~PresetReader()
{
    qDeleteAll(entries);
}

ZData PresetReader::inq_magic() const
{
    return header;
}

int PresetReader::read_record(ZRStream& stream, int type, int length)
{
    return read_preset_entry_record(stream, type, length, entries);
}

int PresetReader::read_stream(ZRStream& stream, bool check_magic)
{
    const int result = ZBOFStreamReader::read_stream(stream, check_magic);
    if (result == zbof::result_ok)
        apply();
    qDeleteAll(entries);
    entries.clear();
    return result;
}

void PresetReader::apply()
{
    if (!lookup)
        return;
    for (const PresetObjectData* entry : entries) {
        PresetSectionNodes section;
        if (!lookup(entry->name, section))
            continue;
        for (const ZData& blob : entry->blobs) {
            ZRMemory record(blob);
            int32_t id = 0;
            if (!record.read_int32(id))
                continue;
            BaseWidgetNode* node = section.nodes.value(id);
            if (!node || !node->is_saved_in_presets())
                continue;
            if (!record_fits(node->inq_widget_node_type(), blob.inq_data() + 4, blob.inq_size() - 4))
                continue;
            node->read_from_stream(record);
        }
    }
}
