// PresetReader: applies a preset stream to the editor's sections. The whole
// stream is read and checked first; only a stream read without fault is
// applied, so a damaged or hostile preset applies nothing. Then, entry by
// entry, the named section (looked up when it is applied; a name no
// section has is passed over) sets each node its records name by id, each
// node reading from its own record alone. Nodes missing or not saved in
// presets, and records that do not have the shape of their node's value
// (another node's record under a known id), are passed over; a node that
// fails part-way keeps what it set.
// The nodes change their parameters by the parameter-setting rule on the
// thread that reads.
#pragma once

#include "app/presets/PresetObjectData.h"
#include "app/presets/PresetSectionNodes.h"
#include "foundation/packets/ZBOFStreamReader.h"

class PresetReader : public ZBOFStreamReader {
public:
    // The section of a name: true with its nodes, false when there is none.
    using SectionLookup = std::function<bool(const QString& name, PresetSectionNodes& nodes)>;

    // use_preview_sections false: the editor's sections; true: its second
    // set of sections, for previews (find_section of the editor).
    template <class Editor>
    PresetReader(Editor* editor, bool use_preview_sections)
        : PresetReader(SectionLookup([editor, use_preview_sections](const QString& name, PresetSectionNodes& nodes) {
              auto* section = editor ? editor->find_section(name, use_preview_sections) : nullptr;
              if (!section)
                  return false;
              nodes = preset_nodes_of(section);
              return true;
          }))
    {
    }
    explicit PresetReader(SectionLookup lookup);
    ~PresetReader() override;

    ZData inq_magic() const override;
    int read_record(ZRStream& stream, int type, int length) override;
    // Reads the whole stream, then applies it when the result is 0.
    int read_stream(ZRStream& stream, bool check_magic = true);

private:
    void apply();

    ZData header;
    SectionLookup lookup;
    QList<PresetObjectData*> entries;
};
