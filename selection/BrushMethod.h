// BrushMethod: the selection method behind the smart brush. While the
// pointer hovers, one dab lies in the live mask as a preview and is taken
// back before the next; from press to release dabs are laid along the
// pointer's path, a step apart that follows the brush size, and the release
// commits the stroke as one undo step. After every edit the areas the
// selection has cut off get fill markers; a lit marker previews the fill
// of its area and a click on it fills it as one undo step ("Flood fill").
//
// Editor thread: the engine (held here, over 64 MiB), the live mask, its
// reference copy and the undo steps. The circles, the sample areas, the
// markers and the help live on the GUI thread in the brush's display,
// which sends the pointer events here as requests (with the Shift state of
// each) and receives the sample areas and the marker points through
// queued calls.
#pragma once

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "selection/SegmenterMethod.h"
#include "selection/brush/BrushSegmentationEngine.h"

#include <vector>

class MakeSelectionOp;
class MipPyramid;

class BrushMethod : public SegmenterMethod {
public:
    // The help shows during the first uses: the counter's new value below
    // this.
    static constexpr int help_uses = 5;
    static constexpr const char* help_count_key = "message_counts/smart_brush";

    // operation may be null (no undo steps then); parent null builds no
    // display.
    BrushMethod(MakeSelectionOp* operation, ZGeneralPixelMap* mask, MipPyramid* ygb_pyramid, QGraphicsItem* parent);
    ~BrushMethod() override;

    void create_canvas_items(QGraphicsItem* parent) override;
    void hover_enter(int x, int y, ZIntRect& changed) override;
    void hover_move(int x, int y, ZIntRect& changed) override;
    void hover_leave(int x, int y, ZIntRect& changed) override;
    void mouse_press(int x, int y, ZIntRect& changed) override;
    void mouse_move(int x, int y, ZIntRect& changed, bool& started) override;
    void mouse_release(int x, int y, ZIntRect& changed) override;
    // Inverts the selection as one undo step.
    void invert() override;
    // The reference copy follows the live mask over area; the markers are
    // renewed.
    void mask_changed(const ZIntRect& area) override;

    // Whether Shift is held for the events that follow: the inner circle
    // (and the inner samples) then stay where they are.
    void set_shift(bool held) { shift_held = held; }
    // A fill marker lit (its area's fill previewed in the live mask) or
    // unlit (the preview reverted and the brush preview back at (x, y)).
    void marker_hover(int part, bool lit, int x, int y, ZIntRect& changed);
    // A click on a lit marker: its area filled and committed.
    void marker_click(int part, ZIntRect& changed);

    // radius in picture pixels, inner_fraction the inner circle's share of
    // it, strength 0 to 1.
    void set_brush_parameters(float radius, float inner_fraction, float strength, bool smart, bool graph_cut_refine,
                              ZIntRect& changed);
    // Nonzero adds to the selection, 0 removes from it.
    void set_mode(int mode);
    // One dab at the last position (the mask's centre when there is none).
    void update_at_last_position(ZIntRect& changed);
    // One dab at (x, y) with its sample areas; move_cursor also moves the
    // display's circles there.
    void update_at(int x, int y, ZIntRect& changed, bool move_cursor);
    // Takes the preview at the last position back out of the live mask.
    void erase_preview(ZIntRect& changed);
    // Looks for the cut-off areas and hands their marker points to the
    // display (none unless two or more).
    void update_fill_markers();

    int inq_inner_radius() const { return engine->detect_radius; }
    int inq_outer_reach() const { return engine->brush_radius; }
    bool is_smart() const { return engine->smart; }
    // The area the current stroke changed (from its press on), in picture
    // pixels; what the release records as its undo step.
    ZIntRect inq_stroke_rect() const { return engine->changed_rect; }
    // The parts the last search for cut-off areas found (markers are shown
    // from two on).
    int inq_n_parts() const { return engine->n_fill_regions; }
    // (x, y) within the live mask, both ends included.
    bool contains(int x, int y) const;
    bool is_help_shown() const { return show_help; }
    bool is_stroke_active() const { return stroke_active; }
    // Dabs laid since construction, previews included.
    int inq_n_dabs() const { return n_dabs; }
    const std::vector<ZIntPoint>& inq_part_points() const { return part_points; }
    BrushSegmentationEngine& inq_engine() { return *engine; }

private:
    int last_x = 0;
    int last_y = 0;
    bool position_known = false;
    bool skip_next_enter = false;
    bool fill_click = false;
    bool stroke_active = false;
    bool started_at_press = false;
    bool shift_held = false;
    bool show_help = false;
    MakeSelectionOp* operation = nullptr;
    std::unique_ptr<BrushSegmentationEngine> engine;
    float brush_radius = 0.0f;
    // The area whose fill lies in the live mask as a preview, -1 for none.
    int previewed_part = -1;
    std::vector<ZIntPoint> part_points;
    int n_dabs = 0;
};
