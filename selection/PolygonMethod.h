// PolygonMethod: the selection method behind the polygon tool. Its display
// keeps the finished polygons with their modes; the method paints them,
// anti-aliased and in the order they were closed, into the mask over the
// area an edit touched: adding polygons 255, subtracting ones 0, on a base
// that is the reference copy or, for a fresh selection whose first polygon
// subtracts, a fully selected area.
//
// Editor thread only. The display lives on the GUI thread: its polygons
// (modes as part kinds) come with every request, and its undo polygons go
// back to it through LassoCommand's queued calls. Without a display the
// method does nothing but follow outside changes of the mask.
#pragma once

#include "foundation/math/ZIntRect.h"
#include "selection/LassoPartKind.h"
#include "selection/SegmenterMethod.h"

#include <QImage>

#include <cstdint>
#include <memory>

class LassoCommand;
class MakeSelectionOp;
class MipPyramid;

class PolygonMethod : public SegmenterMethod {
public:
    PolygonMethod(MakeSelectionOp* operation, ZGeneralPixelMap* mask, bool with_display,
                  std::shared_ptr<MipPyramid> ygb_pyramid, QGraphicsItem* parent, bool keep_existing);
    ~PolygonMethod() override;

    void create_canvas_items(QGraphicsItem* parent) override;
    // One undo step: the base inverts, every polygon swaps its mode, and
    // the whole mask is rendered again.
    void invert() override;

    // ---- Requests of the display ----------------------------------------------------------------
    // The polygons as the display sent them (kinds: inside adds, outside
    // subtracts).
    void set_parts(const LassoParts& new_parts, const LassoKinds& new_kinds);
    // Undo and redo: the polygons the display shows again.
    void parts_restored(const LassoParts& new_parts, const LassoKinds& new_kinds) override;
    // An edit starts: its undo command keeps the polygons as they are now.
    void start_command(uint64_t side_serial);
    // A new polygon in replace mode: the mask and the base are cleared, one
    // undo step with the command started before.
    void reset_mask();
    // An edit ended: one undo step, then the polygons are rendered over area
    // (grown by the anti-aliased fringe) and reported.
    void update_mask(const ZIntRect& area);

    // ---- Commands, handed to the display on its own thread ----------------------------------------
    void erase_last();
    void set_modes(bool add, bool replace);
    void set_radius(float r);

    // Renders the polygons into the mask over area (clipped to the mask).
    // The first render from a fully selected base covers the whole mask:
    // area grows to it and the result is true.
    bool render(ZIntRect& area);
    // render, with area the whole mask when the result is true.
    bool render_area(ZIntRect& area);

    // Paints polygons (inside kinds 255, outside kinds 0, in order,
    // anti-aliased) over area of mask, on base (the same size as the mask;
    // null: fully selected). A grey8 mask is painted in place; a grey16 one
    // through the grey8 working copy scratch (grown when too small), whose
    // values are written back times 257. area must lie inside the mask.
    static void rasterise(const LassoParts& parts, const LassoKinds& kinds, const ZGeneralPixelMap* base,
                          ZGeneralPixelMap& mask, const ZIntRect& area, QImage& scratch);

    bool has_display() const;
    bool is_whole_reported() const { return whole_reported; }
    bool is_keep_existing() const { return keep_existing; }
    const LassoParts& inq_parts() const { return parts; }
    const LassoKinds& inq_kinds() const { return kinds; }
    MipPyramid* inq_ygb_pyramid() const { return ygb_pyramid.get(); }

private:
    // True when a render now starts from the fully selected base.
    bool uses_full_base() const;

    MakeSelectionOp* operation;
    std::shared_ptr<MipPyramid> ygb_pyramid;
    bool whole_reported = false;
    bool keep_existing;
    // Set by invert: the reference copy then holds the exact inverse of the
    // base the polygons were drawn on, and every render starts from it.
    bool base_from_reference = false;
    // The grey8 working copy of a grey16 mask; it only grows.
    QImage scratch_image;
    LassoParts parts;
    LassoKinds kinds;
    std::unique_ptr<LassoCommand> pending;
};
