/*
 * Writes preset streams, and holds the helpers the readers share: the header bytes, the id lookup
 * and the bounded reading of one record. Sections are registered as functions and asked for their
 * nodes only when the contents are written, so the stream shows the nodes as they are then. A node
 * list has to be finished before it is searched by id.
 */
#include "app/presets/PresetWriter.h"

#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWMemory.h"

#include <QSet>

#include <algorithm>

ZData preset_magic()
{
    // The length is given outright because the closing zero byte is part of the header.
    static const char bytes[8] = {'!', '#', 'O', 'V', 'P', ' ', '\n', 0};
    return ZData(bytes, 8);
}

void PresetSectionNodes::finish()
{
    // Stable: of two with one id the later stays behind the earlier, and
    // is the one kept.
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<int, BaseWidgetNode*>> kept;
    kept.reserve(nodes.size());
    for (const auto& entry : nodes) {
        // Nodes added as (3, A), (1, B), (3, C) are sorted to (1, B), (3, A), (3, C); C then
        // replaces A, leaving ids 1 and 3 once each.
        if (!kept.empty() && kept.back().first == entry.first)
            kept.back() = entry;
        else
            kept.push_back(entry);
    }
    nodes.swap(kept);
}

BaseWidgetNode* PresetSectionNodes::node(int id) const
{
    // The binary search relies on the order finish() leaves. For an id that is not there it lands
    // on the next higher one or the end, hence the second test.
    const auto it = std::lower_bound(nodes.begin(), nodes.end(), id,
                                     [](const auto& entry, int wanted) { return entry.first < wanted; });
    return it != nodes.end() && it->first == id ? it->second : nullptr;
}

bool read_preset_record(ZRStream& stream, int length, ZData& data)
{
    data.clear();
    if (length < 0 || length > preset_record_cap)
        return false;
    // In pieces, appended as they arrive: a length beyond the data costs no
    // more than the data (the buffer keeps what it had for the next record).
    uint8_t piece[4096];
    int done = 0;
    while (done < length) {
        // A record of 10000 bytes is read as 4096, 4096 and 1808.
        const int want = std::min<int>(static_cast<int>(sizeof piece), length - done);
        int got = 0;
        const bool whole = stream.read(piece, want, false, &got);
        data.append(piece, got);
        if (!whole)
            return false;
        done += want;
    }
    return true;
}

PresetWriter::PresetWriter() : header(preset_magic())
{
}

PresetWriter::~PresetWriter() = default;

void PresetWriter::add_section_nodes(std::function<PresetSectionNodes()> nodes)
{
    sections.push_back(std::move(nodes));
}

ZData PresetWriter::inq_magic() const
{
    return header;
}

void PresetWriter::write_name(const QString& name)
{
    ZWMemory& packet = begin_packet(PRT_OBJECT_NAME);
    packet.write_qstring(name);
    end_packet(false, false);
}

void PresetWriter::write_contents()
{
    // Every section is read before anything is written, since the kept entries come first and need
    // the full set of names to be skipped.
    std::vector<PresetSectionNodes> written;
    written.reserve(sections.size());
    QSet<QString> names;
    for (auto& section : sections) {
        written.push_back(section());
        names.insert(written.back().name);
    }
    for (const PresetObjectData* entry : preserved_entries) {
        if (!entry || names.contains(entry->name))
            continue;
        write_name(entry->name);
        for (const ZData& blob : entry->blobs) {
            ZWMemory& packet = begin_packet(PRT_OBJECT_DATA);
            // The blob already begins with the node's id, so none is written before it.
            packet.write_data(blob);
            end_packet(false, false);
        }
    }
    for (const PresetSectionNodes& section : written) {
        write_name(section.name);
        for (const auto& entry : section.nodes) {
            BaseWidgetNode* node = entry.second;
            if (!node || !node->is_saved_in_presets())
                continue;
            ZWMemory& packet = begin_packet(PRT_OBJECT_DATA);
            packet.write_int32(entry.first);
            node->write_to_stream(packet);
            end_packet(false, false);
        }
    }
}
