// MakeSelectionOp: the operation through which the user draws a named
// selection on the photo. Its output is its input image plus one selection
// component, a mask of the image's size (grey8 for an 8-bit photo, grey16
// for a 16-bit one) that the lasso edits on the canvas; the mask is
// registered in the net as a named component and kept in net files.
//
// Threads. The operation, its segmenter, the methods' pixel work and the
// undo steps belong to the editor thread. The canvas gives it its parent
// item and the pointer events on the GUI thread: they reach only the
// current method's canvas side, through the canvas link, never the
// segmenter; what a canvas side asks for comes back to the editor thread as
// requests (run_canvas_requests). The canvas side is made, replaced and
// deleted on the GUI thread, queued there from the editor thread.
//
// The keep-existing flag is set when a stored mask is resumed: a resumed
// selection is edited, not drawn afresh.
#pragma once

#include "operations/canvas/MetaMakeSelectionOp.h"
#include "operations/canvas/MouseInterface.h"
#include "operations/core/operation/SelectionMakerLink.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterString.h"
#include "selection/LassoParameters.h"
#include "selection/SelectionCanvasLink.h"

#include <cstdint>
#include <memory>

class BrushMethod;
class PixelMapContainer;
class PolygonMethod;
class RenderProgress;
class ZGeneralPixelMapSegmenter;

class MakeSelectionOp : public MouseInterface, public SelectionMakerLink {
    Q_OBJECT

public:
    explicit MakeSelectionOp(MetaMakeSelectionOp* meta);
    ~MakeSelectionOp() override;

    // ---- The operation ----------------------------------------------------------------------
    QString inq_name() const override;
    bool makes_selection() const override { return true; }
    int inq_selection_component(int output) const override;
    Parameter* inq_parameter(int index) override;
    bool has_effect() override { return true; }
    void parameter_set_by_user(Parameter* parameter) override;
    bool write_data(ZWStream& stream) override;
    bool read_data(ZRStream& stream) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    // The selection never depends on the input's pixels: its own id goes.
    void map_input_area(int input, int& level, OutputAreaMap& area) override;

    // ---- Canvas (GUI thread) ----------------------------------------------------------------
    void create_canvas_items(QGraphicsItem* parent) override;
    bool mouse_press(float x, float y, int32_t extra) override;
    bool mouse_release(float x, float y, int32_t extra) override;
    bool mouse_move(float x, float y, int32_t extra) override;
    bool hover_move(float x, float y) override;
    bool hover_enter(float x, float y) override;
    bool hover_leave(float x, float y) override;

    // ---- Selection tools (editor thread) -----------------------------------------------------
    // SegmenterMethodType; 3 ends the drawing. progress goes to the render of
    // the input the segmenter is built from.
    void set_method(int type, RenderProgress* progress = nullptr);
    void ensure_segmenter(RenderProgress* progress);
    void set_lasso_mode(bool add, bool replace);
    // The polygon tool's flags and radius, and Backspace while drawing.
    void set_polygon_mode(bool add, bool replace);
    void set_polygon_value(float radius);
    // The lasso's drag length ('[' and ']').
    void set_lasso_value(float factor);
    void erase_last();
    // Inverts the selection through the current method.
    void invert();
    // The smart brush: its mode (nonzero adds), its five settings (radius in
    // picture pixels, the inner circle's share of it, strength 0 to 1, smart
    // dabs, graph-cut refinement), and one dab at its last position (the
    // mask's centre before the pointer was seen).
    void set_brush_mode(int mode);
    void set_brush_parameters(float radius, float inner_fraction, float strength, bool smart, bool graph_cut);
    void update_brush();
    // Reports a changed rectangle of the mask: its area of the selection is
    // invalidated (level 0, the mask itself, stays) and, with set_started,
    // the started flag takes started.
    void area_changed(const ZIntRect& changed, bool set_started, bool started);
    // The mask was changed from outside the method (undo, redo, a fill).
    void mask_changed(const ZIntRect& area, bool started);
    // Undo or redo gave the canvas side these parts back: the method follows.
    void parts_restored(const LassoParts& parts, const LassoKinds& kinds);
    // Fills the central half of the mask with 255; reports nothing.
    void select_centre();
    void set_keep_existing(bool keep) { keep_existing = keep ? 1 : 0; }

    bool is_started() const { return started; }
    bool is_keep_existing() const { return keep_existing != 0; }
    ZGeneralPixelMapSegmenter* inq_segmenter() const { return segmenter.get(); }
    PixelMapContainer* inq_mask_container() const { return mask_container; }
    PixelMapContainer* inq_kept_mask() const { return kept_mask.get(); }
    ParameterString* name_parameter() { return &name; }
    ParameterComponent* id_parameter() { return &id; }
    const LassoParameters& inq_lasso_parameters() const { return lasso_parameters; }

    // ---- SelectionMakerLink -------------------------------------------------------------------
    ParameterString* inq_selection_name_parameter() override { return &name; }
    ZVirtualGeneralPixelMapComponentPtr inq_shared_selection() override;
    void set_shared_selection(ZVirtualGeneralPixelMapComponentPtr component) override;
    PixelMapContainer* inq_selection_container() override { return mask_container; }
    ZGeneralPixelMap* inq_live_stroke_map() override;
    void selection_changed(const ZIntRect& rect, bool notify) override { mask_changed(rect, notify); }

    // ---- The canvas link ------------------------------------------------------------------------
    std::shared_ptr<SelectionCanvasLink> inq_canvas_link() const { return link; }
    // From the editor thread: the current method's canvas side is (re)built
    // under the stored parent item, or removed, on the canvas's thread.
    void show_canvas_side(int type, QGraphicsItem* parent);
    void remove_canvas_side();
    // From any thread: a request carried out on the editor thread, through
    // the canvas's editor (queued, then a render), or at once when there is
    // none and the caller is on the operation's thread; dropped otherwise.
    void post_request(const SelectionRequest& request);

    // Makes the operation for the kind (set as the kind's factory).
    static PixelMapOperation* create(MetaMakeSelectionOp* meta);

public slots:
    // Carries out the canvas side's requests, in order (editor thread).
    void run_canvas_requests();

signals:
    void selection_started_changed(bool started);

private:
    // GUI thread: the side for the link's method type under its parent.
    void rebuild_canvas_side();
    // GUI thread: reports a pointer event's changed rectangle.
    void report_changed(const ZIntRect& changed, bool set_started, bool started);
    void run_request(const SelectionRequest& request);
    void run_polygon_request(PolygonMethod* polygon, const SelectionRequest& request);
    void run_brush_request(BrushMethod* brush, const SelectionRequest& request);
    // The tool panel's requests; false for any other kind.
    bool run_setting_request(const SelectionRequest& request);
    ZIntRect inq_input_rect() const;

    ParameterString name;
    ParameterComponent id;
    PixelMapContainer* mask_container = nullptr;
    std::unique_ptr<PixelMapContainer> kept_mask;
    // The selection component made around the mask container.
    ZVirtualGeneralPixelMapComponentPtr own_component;
    ZVirtualGeneralPixelMapComponentPtr shared_component;
    std::unique_ptr<ZGeneralPixelMapSegmenter> segmenter;
    std::shared_ptr<SelectionCanvasLink> link;
    LassoParameters lasso_parameters;
    bool started = false;
    uint8_t keep_existing = 0;
};
