// NetRecords: a project file taken apart into its records and put together
// again, so that one record can be damaged while every other stays intact.
//
// A project is a packet stream (the 10-byte head of magic and version,
// packets of a 16-bit flags word, a PackedInt length and the payload, an end
// packet) followed by a 32-bit file version. A compressed payload is kept
// here inflated; joining compresses it again, so a damaged record reaches
// the record's own reader rather than stopping at zlib.
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace project_variants {

struct NetRecord {
    int type = 0;
    bool compressed = false;
    bool scrambled = false;
    // Inflated when compressed.
    QByteArray payload;
    // The packet as read (flags, length, payload as stored); joining writes
    // it as it is, so a record changed in payload must have it cleared.
    QByteArray packet;
};

struct NetRecords {
    QByteArray head;
    std::vector<NetRecord> records;
    // The end packet and the file version.
    QByteArray tail;
};

// False, with why in *error, for bytes that are not a whole stream.
bool split_records(const QByteArray& file, NetRecords& out, QString* error);
// The file of the records; a changed compressed record is compressed again.
QByteArray join_records(const NetRecords& records);

// A stream of the component table (the first record) and record r alone:
// what a reader of r's kind meets, without the rest of the project.
QByteArray record_alone(const NetRecords& records, size_t r);

// The PackedInt of the stream format, appended.
void append_packed_int(QByteArray& out, uint32_t value);

} // namespace project_variants
