// PresetDataReader: reads a preset stream into a list of entries, one per
// name record, without applying anything (the save path keeps with it what
// an existing file holds for other sections). Data records before any name
// record and records of other types are skipped; a data record cut short
// or beyond the record cap ends the reading with result 5.
#pragma once

#include "app/presets/PresetObjectData.h"
#include "foundation/packets/ZBOFStreamReader.h"

class PresetDataReader : public ZBOFStreamReader {
public:
    // entries receives the new entries, which the caller then owns.
    explicit PresetDataReader(QList<PresetObjectData*>* entries);

    ZData inq_magic() const override;
    int read_record(ZRStream& stream, int type, int length) override;

private:
    ZData header;
    QList<PresetObjectData*>* entries;
};

// The shared record rules of both readers: a name record opens an entry of
// entries, a data record joins the last entry.
int read_preset_entry_record(ZRStream& stream, int type, int length, QList<PresetObjectData*>& entries);
