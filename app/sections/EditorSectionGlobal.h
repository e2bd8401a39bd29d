// The Global section ("Global Presets"): no operations and no controls, only
// presets, which hold the values of several sections at once.
#pragma once

#include "app/sections/EditorSection.h"

class EditorSectionGlobal : public EditorSection {
public:
    // op stays the section's output, whatever input it is given later.
    EditorSectionGlobal(ThreadedOpNetEditor* editor, PixelMapOperation* op);

    QString inq_name() override { return tr("Global Presets"); }
    PixelMapOperation* inq_output_op() override { return output; }
    void build_widget_nodes() override {}
    void connect_input(PixelMapOperation*) override {}

private:
    PixelMapOperation* output;
};
