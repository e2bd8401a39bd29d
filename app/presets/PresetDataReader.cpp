/*
 * Turns the name and data records of a preset stream into heap-allocated entries. The rules sit in
 * a free function, and the class only binds it to a caller's list and sets the inflate budget. No
 * separate state is kept between records: the last entry of the list is the open section.
 */
#include "app/presets/PresetDataReader.h"

#include "foundation/packets/ZBOFPacket.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZRStream.h"

int read_preset_entry_record(ZRStream& stream, int type, int length, QList<PresetObjectData*>& entries)
{
    if (type != PRT_OBJECT_NAME && type != PRT_OBJECT_DATA)
        return zbof::result_unhandled;
    // Only emptiness is tested, so a list that already has entries would take leading data records
    // into its last one.
    if (type == PRT_OBJECT_DATA && entries.isEmpty())
        return zbof::result_unhandled;
    if (length < 0 || length > preset_record_cap)
        return zbof::result_corrupt;
    // The record is read whole, and only the record: whatever it holds, no
    // read goes past its end.
    ZData payload;
    const bool whole = read_preset_record(stream, length, payload);
    if (type == PRT_OBJECT_DATA) {
        entries.last()->blobs.append(payload);
        return whole ? zbof::result_ok : zbof::result_corrupt;
    }
    if (!whole)
        return zbof::result_short_input;
    // A name is its text and one zero byte, ending the record.
    const int size = payload.inq_size();
    // The bytes S, k, y, 0 give size 4 and the name "Sky"; a lone zero byte gives an empty name.
    if (size == 0 || payload.inq_data()[size - 1] != 0)
        return zbof::result_corrupt;
    auto* entry = new PresetObjectData;
    entry->name = QString::fromUtf8(reinterpret_cast<const char*>(payload.inq_data()), size - 1);
    entries.append(entry);
    return zbof::result_ok;
}

PresetDataReader::PresetDataReader(QList<PresetObjectData*>* entries) : header(preset_magic()), entries(entries)
{
    set_inflate_budget(preset_record_cap, zbof::default_inflate_ratio);
}

ZData PresetDataReader::inq_magic() const
{
    return header;
}

int PresetDataReader::read_record(ZRStream& stream, int type, int length)
{
    if (!entries)
        return zbof::result_unhandled;
    return read_preset_entry_record(stream, type, length, *entries);
}
