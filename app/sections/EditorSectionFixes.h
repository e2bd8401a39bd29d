// The Fixes section: noise reduction (Noise Control) followed by horizon
// straightening (Straighten), with six draggable points -- the horizon's
// ends and the ends of the two verticals, in the straighten operation's
// order -- and the horizon overlay. The Lighting section's scene model and
// the segmentation's horizon are bound to the same points.
#pragma once

#include "app/sections/EditorSection.h"

class NoiseControlOp;
class OverlayAdjustHorizon;
class RVEPoint;
class StraightenOp;

class EditorSectionFixes : public EditorSection {
public:
    // Creating: adds both operations behind input_op, the noise amount at 0.1.
    EditorSectionFixes(ThreadedOpNetEditor* editor, PixelMapOperation* input_op);
    // Binding: finds them behind input_op in a loaded net; throws
    // SectionBindingError when they are not there. The int is not used.
    EditorSectionFixes(ThreadedOpNetEditor* editor, PixelMapOperation* input_op, int);

    QString inq_name() override { return tr("Fixes"); }
    PixelMapOperation* inq_output_op() override;
    // Null until the nodes are built.
    Overlay* inq_overlay() override;
    void build_widget_nodes() override;
    // Both inputs of the noise control read the source.
    void connect_input(PixelMapOperation* source) override;

    NoiseControlOp* inq_noise() const { return noise; }
    StraightenOp* inq_straighten() const { return straighten; }
    const QList<RVEPoint*>& inq_points() const { return points; }

private:
    void make_points();

    NoiseControlOp* noise = nullptr;
    StraightenOp* straighten = nullptr;
    QList<RVEPoint*> points;
    OverlayAdjustHorizon* overlay = nullptr;
};
