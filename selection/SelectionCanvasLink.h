// SelectionCanvasLink: what a make-selection operation (editor thread) and
// the canvas side of its current selection method (GUI thread) share.
//
// Pointer events reach the operation on the GUI thread and go no further
// than the canvas side. What a canvas side asks of its method (start a
// step, update the mask from its parts, revert, invert) is copied into a
// request here, with everything it needs, and carried out on the editor
// thread, where the operation drains the requests (run_canvas_requests,
// reached through ThreadedOpNetEditor::queue_invoke). Neither side ever
// waits for the other; the mutex guards only the fields below.
#pragma once

#include "foundation/math/ZIntRect.h"
#include "selection/LassoPartKind.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class MakeSelectionOp;
class MipPyramid;
class QGraphicsItem;
class QThread;
class SelectionCanvasSide;
class ThreadedOpNetEditor;

struct SelectionRequest {
    enum Kind {
        start_command,
        update_mask,
        revert,
        invert,
        area_changed,
        reset_mask,
        // The smart brush's pointer events, a fill marker's hover change
        // (part, lit) and a click on a lit marker (part).
        brush_hover_enter,
        brush_hover_move,
        brush_hover_leave,
        brush_press,
        brush_drag,
        brush_release,
        brush_marker_hover,
        brush_marker_click,
        // The tool panel's settings and commands, carried out through the
        // operation's own entries: the method (x, a SegmenterMethodType),
        // the lasso's and the polygon's modes (add, replace), the brush's
        // mode (x) and settings (values, smart, graph_cut), one dab at the
        // brush's last position, the polygon's radius and the lasso's drag
        // length (values[0]), Backspace and Invert.
        set_method,
        lasso_mode,
        polygon_mode,
        brush_mode,
        brush_parameters,
        update_brush,
        polygon_value,
        lasso_value,
        erase_last,
        invert_selection
    };
    Kind kind = update_mask;
    // The brush's requests: the pointer in level-0 pixels, whether Shift was
    // held, and the fill marker's part and lit state.
    int x = 0;
    int y = 0;
    bool shift = false;
    int part = -1;
    bool lit = false;
    ZIntRect area;
    bool preview = false;
    bool finish = false;
    // The tool panel's settings (see the kinds above).
    bool add = true;
    bool replace = false;
    bool smart = true;
    bool graph_cut = false;
    float values[3] = {0, 0, 0};
    // area_changed: the flags of MakeSelectionOp::area_changed.
    bool set_started = false;
    bool started = false;
    // The canvas side's parts and kinds when the request was made.
    LassoParts parts;
    LassoKinds kinds;
    // Which canvas side asked (see SelectionCanvasLink::side_serial).
    uint64_t side_serial = 0;
};

struct SelectionCanvasLink {
    std::recursive_mutex mutex;
    // Null once the operation is being destroyed.
    MakeSelectionOp* owner = nullptr;
    // The canvas's parent item and the thread it lives on (null: none).
    QGraphicsItem* parent = nullptr;
    QThread* canvas_thread = nullptr;
    // Where requests go; null: carried out at once when the caller is on the
    // operation's thread, dropped otherwise.
    ThreadedOpNetEditor* editor = nullptr;
    // The current method's kind (SegmenterMethodType) and the mask's size,
    // which the canvas side is built for.
    int method_type = 3;
    int mask_width = 0;
    int mask_height = 0;
    // The guide pyramid the polygon tool snaps to (computed in full when the
    // segmenter is built and only read afterwards).
    std::shared_ptr<MipPyramid> guide;
    // The polygon tool's settings as last given, for a display built later.
    float polygon_radius = 0;
    bool polygon_add = true;
    bool polygon_replace = true;
    // The smart brush's circles (outer radius, inner radius), its smart
    // flag and whether it shows its help, for a display built later.
    double brush_radius = 0;
    int brush_inner_radius = 0;
    bool brush_smart = true;
    bool brush_help = false;
    // The current canvas side and its serial number (each new side gets the
    // next one, so a command can tell its own side from a later one).
    SelectionCanvasSide* side = nullptr;
    uint64_t side_serial = 0;
    uint64_t last_serial = 0;
    std::deque<SelectionRequest> requests;
};
