// Text Box: rich text drawn over a copy of the picture inside a frame the
// user moves, turns and scales on the canvas. The text is HTML held in the
// Text parameter, laid out by a TextBoxDocument, rendered into a raster the
// size of the frame and laid over the picture at the Opacity, rotated into
// place (corner 0 "Bottom left" at the raster's top-left, its x axis towards
// corner 1). When the text is edited the frame is refitted so that the text
// keeps its apparent size, and from then on the corner handles keep the
// text's proportions.
//
// Only the pixels a request finds missing are computed: each receives the
// input's pixels and then the text, clipped to it, so a partial refresh
// draws exactly what a full render draws and never paints the text twice.
// Colour inputs only (8 and 16 bits); a grey input gives no output.
//
// The text is laid out when it is drawn or edited, never while a net file or
// an undo record is read: the refit that follows a read keeps the stored
// frame and takes the text's scale from it once the text is first laid out.
// A text beyond the document's bounds (see TextBoxDocument) is flattened or
// refused with a message to the user; the Text value itself is kept as it
// was, so saving the net again loses nothing.
#pragma once

#include "foundation/math/ZIntRect.h"
#include "operations/canvas/MoveRotateScalePMO.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterPoint.h"
#include "operations/core/parameters/MetaParameterString.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <memory>

class QTextDocument;
class TextBoxDocument;

class MetaTextBoxOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaTextBoxOp();
    ~MetaTextBoxOp() override;

    int inq_n_parameters() const override { return 7; }
    const MetaParameter* inq_parameter(int index) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 701; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    PixelMapOperation* create_operation() override;

    MetaParameterComponent area_meta;
    MetaParameterTyped<float> opacity_meta;
    MetaParameterPoint bottom_left_meta;
    MetaParameterPoint top_right_meta;
    MetaParameterPoint bottom_right_meta;
    MetaParameterPoint top_left_meta;
    MetaParameterString text_meta;
};

class TextBoxOp : public MoveRotateScalePMO {
    Q_OBJECT

public:
    // copy: a document whose font and contents the new one takes, or null
    // for a fresh document.
    explicit TextBoxOp(MetaTextBoxOp* meta, const QTextDocument* copy = nullptr);
    ~TextBoxOp() override;

    Parameter* inq_parameter(int index) override;
    void parameter_set_by_user(Parameter* parameter) override;
    void parameters_loaded(int highest_index_read) override;
    bool has_canvas_items() const override { return true; }
    void handle_parameter_change(Parameter* parameter) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    void check_components() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;

    // Corners 0 "Bottom left", 1 "Bottom right", 2 "Top right", 3 "Top left".
    ParameterPoint* inq_corner_parameter(int i) override;
    // The text may be moved and scaled beyond the picture.
    bool is_limited_to_input() override { return false; }

    ParameterComponent* area_parameter() { return &area; }
    ParameterTyped<float>* opacity_parameter() { return &opacity; }
    ParameterPoint* bottom_left_parameter() { return &bottom_left; }
    ParameterPoint* top_right_parameter() { return &top_right; }
    ParameterPoint* bottom_right_parameter() { return &bottom_right; }
    ParameterPoint* top_left_parameter() { return &top_left; }
    ParameterString* text_parameter() { return &text; }

    // The document, holding the current Text value (laid out on demand).
    const TextBoxDocument& inq_document();
    // The area the text reached at the last change (level 0).
    ZIntRect inq_dirty_rect() const { return dirty_rect; }
    double inq_text_scale_x() const { return text_scale_x; }
    double inq_text_scale_y() const { return text_scale_y; }

private:
    // Fits the frame to the text at the kept scale (after a text edit or an
    // input change).
    void refit_frame();
    // Loads the Text value into the document when it holds another text,
    // and measures it.
    void load_text();
    // Brings the document to the given text (bounded, telling the user when
    // it had to be) and measures it, unless it holds that text already.
    void ensure_measured(const QString& value);
    void measure_document();
    // The refit after a read: keeps the stored frame without laying the
    // text out.
    void refit_to_stored_frame();

    ParameterComponent area;
    ParameterTyped<float> opacity;
    ParameterPoint bottom_left;
    ParameterPoint top_right;
    ParameterPoint bottom_right;
    ParameterPoint top_left;
    ParameterString text;
    ZIntRect dirty_rect;
    // Frame size over the text's natural size: what a text edit keeps.
    double text_scale_x = 5.0;
    double text_scale_y = 5.0;
    bool parameters_were_loaded = false;
    std::unique_ptr<TextBoxDocument> document;
    // The Text value the document was last given.
    QString document_text;
    bool has_document_text = false;
    // The Text value as this operation last acted on it: what "the text
    // before a change" means to a change of the Text.
    QString known_text;
    bool has_known_text = false;
    // After a read the frame (pending_width x pending_height) fits
    // pending_text; the scale is taken when that text is first measured.
    bool scale_pending = false;
    double pending_width = 0.0;
    double pending_height = 0.0;
    QString pending_text;
    double ideal_width = 0.0;
    double document_height = 0.0;
};
