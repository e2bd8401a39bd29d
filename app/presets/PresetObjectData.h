// The ".preset" packet stream: the settings of the widget nodes of one or
// more task sections, addressed by section name and node id. Preset files
// and a section's snapshot of its own state both hold it.
//
// Bytes, numbers big-endian: the 8-byte header "!#OVP \n" and a zero byte;
// the stream version 0 (16 bits); the records, each one packet of the
// packet stream (a 16-bit flags word whose low bits are the record type, the
// payload length as a PackedInt, the payload); the end packet 0, 0, 0.
//   PRT_OBJECT_NAME (256): a section's name, UTF-8, and a zero byte. It
//     opens the section; the data records up to the next name belong to it.
//   PRT_OBJECT_DATA (257): the node's id as a signed 32-bit integer, then the
//     node's value as its write_to_stream writes it.
// The writer never compresses or scrambles; the readers accept packets
// that are. A record longer than preset_record_cap is refused (result 5),
// before anything of it is allocated.
#pragma once

#include "foundation/streams/ZData.h"

#include <QList>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class BaseWidgetNode;
class ZRStream;

enum PresetRecordTag { PRT_OBJECT_NAME = 256, PRT_OBJECT_DATA = 257 };

// The longest record a preset may hold.
constexpr int preset_record_cap = 1 << 20;

// One section of a preset kept as it stood in the stream: its name and the
// whole payload of each of its data records, id included. The entry owns
// its blobs.
struct PresetObjectData {
    QString name;
    QList<ZData> blobs;
};

// The 8 header bytes of every preset stream.
ZData preset_magic();

// What the preset code reads of a section: its name and its nodes by id
// (the main nodes; of two with one id, the later), ids ascending.
struct PresetSectionNodes {
    QString name;
    std::vector<std::pair<int, BaseWidgetNode*>> nodes;

    // Adds the nodes in the order the section lists them; then sorts them
    // by id, the later of two with one id kept.
    void add(int id, BaseWidgetNode* node) { nodes.emplace_back(id, node); }
    void finish();
    // The node of an id, or null.
    BaseWidgetNode* node(int id) const;
};

// Reads a record's payload (refused beyond the cap): false when the stream
// ends first, with what arrived in data; it grows only as bytes arrive.
bool read_preset_record(ZRStream& stream, int length, ZData& data);
