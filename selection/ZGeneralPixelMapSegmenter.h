// ZGeneralPixelMapSegmenter: the selection machinery a make-selection
// operation creates when the user starts to draw. It builds the guide image
// the methods steer by (the ygb image: each pixel's brightest channel kept,
// the others lifted toward it) with its mip pyramid, keeps the operation's
// mask container locked while it lives, and owns the current selection
// method, to which events, inversion, undo notices and options pass.
//
// Editor thread only; the guide image is computed on row bands inside the
// constructor.
#pragma once

#include "foundation/math/ZIntRect.h"
#include "selection/LassoParameters.h"
#include "selection/SegmenterMethod.h"

#include <cstdint>
#include <memory>

class BrushMethod;
class LassoMethod;
class PolygonMethod;
class MakeSelectionOp;
class MipPyramid;
class PixelMapContainer;
class PixelMapContainerBase;
class QGraphicsItem;
class ZGeneralPixelMap;

class ZGeneralPixelMapSegmenter {
public:
    // input: the operation's input image at level 0 (locked here for the
    // computation); mask_container: the operation's mask, locked until the
    // segmenter is deleted; keep_existing: the operation's flag, read when a
    // method is created.
    ZGeneralPixelMapSegmenter(PixelMapContainerBase* input, PixelMapContainer* mask_container,
                              const LassoParameters& parameters, const uint8_t* keep_existing);
    ~ZGeneralPixelMapSegmenter();
    ZGeneralPixelMapSegmenter(const ZGeneralPixelMapSegmenter&) = delete;
    ZGeneralPixelMapSegmenter& operator=(const ZGeneralPixelMapSegmenter&) = delete;

    // Replaces the method by one of another type (same type: nothing).
    void set_method(MakeSelectionOp* operation, QGraphicsItem* parent, int type, ZIntRect& changed);
    void create_canvas_items(QGraphicsItem* parent);

    void hover_enter(int x, int y, ZIntRect& changed);
    void hover_move(int x, int y, ZIntRect& changed);
    void hover_leave(int x, int y, ZIntRect& changed);
    void mouse_press(int x, int y, ZIntRect& changed);
    void mouse_move(int x, int y, ZIntRect& changed, bool& started);
    void mouse_release(int x, int y, ZIntRect& changed);
    void invert();
    void mask_changed(const ZIntRect& area);

    // Switching between adding and subtracting in a fresh drawing starts
    // from an empty or a full mask; switching straight back takes that fill
    // out of the history again.
    void set_add_mode(bool add);
    void set_lasso_mode(bool add, bool replace);
    void load_lasso_map(const ZGeneralPixelMap& map, const ZIntRect& area);
    // The polygon tool: the adding and replace flags of new polygons (a
    // changed adding flag resets a fresh drawing as set_add_mode does), the
    // marker and snap radius.
    void set_polygon_mode(bool add, bool replace);
    // The smart brush's mode (nonzero adds; a changed mode resets a fresh
    // drawing as set_add_mode does).
    void set_brush_mode(int mode);
    void set_polygon_value(float radius);
    // The lasso's drag length: the share of the lasso a drag moves.
    void set_lasso_value(float factor);
    // Backspace while drawing: the polygon's or the lasso's last point goes.
    void erase_last();

    // One band of the guide image (rows of band, level 0).
    void calc_ygb_thread(ZIntRect& band) const;

    int inq_method_type() const { return method_type; }
    SegmenterMethod* inq_method() const { return method; }
    LassoMethod* inq_lasso() const { return lasso.get(); }
    PolygonMethod* inq_polygon() const { return polygon.get(); }
    BrushMethod* inq_brush() const { return brush.get(); }
    MakeSelectionOp* inq_operation() const { return operation; }
    ZGeneralPixelMap* inq_mask() const { return mask; }
    ZGeneralPixelMap* inq_ygb() const { return ygb.get(); }
    MipPyramid* inq_ygb_pyramid() const { return ygb_pyramid.get(); }
    // The pyramid keeps the guide image alive while anyone holds it.
    std::shared_ptr<MipPyramid> inq_shared_ygb_pyramid() const { return ygb_pyramid; }
    bool inq_add_mode() const { return add_mode; }

    // The guide value of one channel c under the brightest channel m
    // (8-bit values): m - m ((m - c) / m)^0.8, truncated; 0 when m is 0.
    static uint8_t ygb_channel(int m, int c);

private:
    int method_type = method_none;
    SegmenterMethod* method = nullptr;
    std::unique_ptr<LassoMethod> lasso;
    std::unique_ptr<PolygonMethod> polygon;
    std::unique_ptr<BrushMethod> brush;
    MakeSelectionOp* operation = nullptr;
    std::shared_ptr<ZGeneralPixelMap> ygb;
    std::shared_ptr<MipPyramid> ygb_pyramid;
    PixelMapContainer* mask_container;
    ZGeneralPixelMap* mask = nullptr;
    const uint8_t* keep_existing;
    LassoParameters lasso_parameters;
    bool add_mode = true;
    // The serial of the last whole-mask fill's command, 0 for none.
    uint64_t fill_serial = 0;
    // The input's pixels while the constructor computes the guide image.
    const ZGeneralPixelMap* input_map = nullptr;
};
