#include "app/presets/PresetReader.h"

#include "app/presets/PresetDataReader.h"
#include "foundation/packets/ZBOFPacket.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZRStream.h"
#include "foundation/text/ZWideString.h"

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

// A read stream over one record's bytes, which it does not own.
class RecordStream : public ZRStream {
public:
    RecordStream(const uint8_t* bytes, int n) : bytes(bytes), n(n) {}
    ZWideString inq_description(bool with_bytes) const override
    {
        return ZWideString(u"preset record") + inq_position_text(with_bytes);
    }
    bool next_block(const uint8_t*& block, int32_t& length) override
    {
        if (handed_out || n <= 0)
            return false;
        handed_out = true;
        block = bytes;
        length = n;
        return true;
    }

private:
    const uint8_t* bytes;
    int n;
    bool handed_out = false;
};

// Sets the node a data record names (id, then the value) when the record
// has the shape of that node's value; the node reads from the record alone.
void apply_record(const PresetSectionNodes& section, const uint8_t* bytes, int n)
{
    if (n < 4)
        return;
    RecordStream record(bytes, n);
    int32_t id = 0;
    record.read_int32(id);
    BaseWidgetNode* node = section.node(id);
    if (!node || !node->is_saved_in_presets() || !record_fits(node->inq_widget_node_type(), bytes + 4, n - 4))
        return;
    node->read_from_stream(record);
}

// Checks a whole stream as the readers read it, keeping nothing: data
// records are passed over in place.
class CheckingReader : public ZBOFStreamReader {
public:
    CheckingReader() { set_inflate_budget(preset_record_cap, zbof::default_inflate_ratio); }
    ZData inq_magic() const override { return preset_magic(); }
    int read_record(ZRStream& stream, int type, int length) override
    {
        if (type != PRT_OBJECT_NAME && type != PRT_OBJECT_DATA)
            return zbof::result_unhandled;
        if (type == PRT_OBJECT_DATA && !named)
            return zbof::result_unhandled;
        if (length < 0 || length > preset_record_cap)
            return zbof::result_corrupt;
        if (type == PRT_OBJECT_DATA)
            return stream.skip(length) ? zbof::result_ok : zbof::result_corrupt;
        ZData payload;
        if (!read_preset_record(stream, length, payload))
            return zbof::result_short_input;
        if (length == 0 || payload.inq_data()[length - 1] != 0)
            return zbof::result_corrupt;
        named = true;
        return zbof::result_ok;
    }

private:
    bool named = false;
};

// Applies a stream that was checked whole, record by record.
class ApplyingReader : public ZBOFStreamReader {
public:
    explicit ApplyingReader(const PresetReader::SectionLookup& lookup) : lookup(lookup)
    {
        set_inflate_budget(preset_record_cap, zbof::default_inflate_ratio);
    }
    ZData inq_magic() const override { return preset_magic(); }
    int read_record(ZRStream& stream, int type, int length) override
    {
        if ((type != PRT_OBJECT_NAME && type != PRT_OBJECT_DATA) || length < 0 || length > preset_record_cap)
            return zbof::result_unhandled;
        if (type == PRT_OBJECT_DATA && !has_section)
            return zbof::result_unhandled;
        if (!read_preset_record(stream, length, payload))
            return zbof::result_short_input;
        if (type == PRT_OBJECT_DATA) {
            apply_record(section, payload.inq_data(), length);
            return zbof::result_ok;
        }
        const QString name = QString::fromUtf8(reinterpret_cast<const char*>(payload.inq_data()), length - 1);
        section = PresetSectionNodes();
        has_section = lookup && lookup(name, section);
        return zbof::result_ok;
    }

private:
    const PresetReader::SectionLookup& lookup;
    PresetSectionNodes section;
    bool has_section = false;
    ZData payload;
};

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
    // A stream in memory is checked in place first and then applied in a
    // second pass from the same bytes; any other is kept record by record.
    if (auto* memory = dynamic_cast<ZRMemory*>(&stream)) {
        const ZRMemoryMark start = memory->mark();
        CheckingReader checking;
        const int checked = checking.read_stream(stream, check_magic);
        if (checked != zbof::result_ok || !stream.is_good())
            return checked;
        memory->restore(start);
        ApplyingReader applying(lookup);
        return applying.read_stream(stream, check_magic);
    }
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
        for (const ZData& blob : entry->blobs)
            apply_record(section, blob.inq_data(), blob.inq_size());
    }
}
