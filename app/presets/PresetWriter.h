// PresetWriter: writes the nodes of a list of sections as a preset stream
// (PresetObjectData.h), after the kept entries of an older preset for the
// sections it does not write.
#pragma once

#include "app/presets/PresetObjectData.h"
#include "app/presets/PresetSectionNodes.h"
#include "foundation/packets/ZBOFStreamWriter.h"

#include <vector>

class PresetWriter : public ZBOFStreamWriter {
public:
    PresetWriter();
    ~PresetWriter() override;

    // A section to write, in the order added (not owned; read when the
    // stream is written).
    template <class Section>
    void add_section(Section* section)
    {
        add_section_nodes([section] { return preset_nodes_of(section); });
    }
    void add_section_nodes(std::function<PresetSectionNodes()> nodes);

    ZData inq_magic() const override;
    // The kept entries first, in list order, each unless a section of the
    // same name is written; then every section: its name, then one record
    // per node (ids ascending) that is saved in presets.
    void write_contents() override;

    // Entries of the preset being replaced; the caller owns them.
    QList<PresetObjectData*> preserved_entries;

private:
    void write_name(const QString& name);

    ZData header;
    std::vector<std::function<PresetSectionNodes()>> sections;
};
