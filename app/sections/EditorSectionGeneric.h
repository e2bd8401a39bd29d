// The Generic section recolours and re-tones the area of one labelled class
// (a Generic section per class other than the sky, "Water" for example) with
// one Recolor operation driven by the style model named after the class; the
// Picture section ("Whole Picture") does the same for the whole picture with
// a longer list of tone and colour controls.
//
// Neither declares a meta-object of its own: QML sees them as EditorSection,
// and their texts are translated in that context.
#pragma once

#include "app/sections/EditorSection.h"

class EditorSectionGeneric : public EditorSection {
public:
    // Creating: adds the Recolor operation behind input_op, for the area of
    // component_id (0: the whole picture), with the style of the name in
    // lower case.
    EditorSectionGeneric(const QString& name, ThreadedOpNetEditor* editor, PixelMapOperation* input_op,
                         int component_id);
    // Binding: finds the Recolor operation behind input_op in a loaded net;
    // throws SectionBindingError when there is none. The last int is not
    // used.
    EditorSectionGeneric(const QString& name, ThreadedOpNetEditor* editor, PixelMapOperation* input_op,
                         int component_id, int);

    QString inq_name() override { return name; }
    PixelMapOperation* inq_output_op() override;
    void build_widget_nodes() override;
    void connect_input(PixelMapOperation* source) override;

    SwatchOp* inq_recolor() const { return recolor; }

protected:
    // A slider over the Recolor parameter of that name, titled by it.
    RVESliderNode* add_recolor_slider(int id, const char* parameter, const QString& tip = QString());

    QString name;
    SwatchOp* recolor = nullptr;
};

class EditorSectionPicture : public EditorSectionGeneric {
public:
    EditorSectionPicture(ThreadedOpNetEditor* editor, PixelMapOperation* input_op);
    EditorSectionPicture(ThreadedOpNetEditor* editor, PixelMapOperation* input_op, int);

    void build_widget_nodes() override;
};
