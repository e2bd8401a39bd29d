// The node map of a section for the preset code, taken through the
// section's QML interface (so any section class with it will do).
#pragma once

#include "app/nodes/BaseWidgetNode.h"
#include "app/presets/PresetObjectData.h"

// The name and node map of a section, read through the section's list of
// nodes (inq_total_n_widget_nodes, is_main_widget, inq_widget_node).
template <class Section>
PresetSectionNodes preset_nodes_of(Section* section)
{
    PresetSectionNodes out;
    if (!section)
        return out;
    out.name = section->inq_name();
    const int n = section->inq_total_n_widget_nodes();
    for (int i = 0; i < n; ++i) {
        if (!section->is_main_widget(i))
            continue;
        if (auto* node = qobject_cast<BaseWidgetNode*>(section->inq_widget_node(i)))
            out.add(node->inq_unique_section_id(), node);
    }
    out.finish();
    return out;
}
