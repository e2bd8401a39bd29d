// LassoMethod: the selection method behind the freehand lasso. The lasso
// display's parts are painted into a raw three-valued map (255 inside, 127
// the undecided band, 0 outside); the band is then decided from the photo's
// colours, coarse to fine: at every level of the pyramids each undecided
// pixel takes the colour-weighted average of its decided 7 x 7 neighbours,
// sharpened by a gain, and the result is fused into the next finer level.
// With keep-existing set the result is combined with the selection as it
// was before the drawing (the reference copy).
//
// The filters address the mask one byte per pixel: a grey16 mask (16-bit
// photo) is worked on through a grey8 copy whose values are written back
// times 257.
//
// Editor thread only. The display lives on the GUI thread; its parts come
// with every request (set_parts) and its undo parts go back to it through
// LassoCommand's queued calls.
#pragma once

#include "foundation/math/ZIntRect.h"
#include "selection/LassoParameters.h"
#include "selection/LassoPartKind.h"
#include "selection/SegmenterMethod.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>

class LassoCommand;
class LassoDisplay;
class MakeSelectionOp;
class MipPyramid;
class ZGeneralPixelMap;

class LassoMethod : public SegmenterMethod {
public:
    LassoMethod(MakeSelectionOp* operation, ZGeneralPixelMap* mask, bool with_display,
                const LassoParameters& parameters, MipPyramid* ygb_pyramid, QGraphicsItem* parent,
                uint8_t keep_existing);
    ~LassoMethod() override;

    void create_canvas_items(QGraphicsItem* parent) override;
    // Inverts the reference copy; then the parts and the mask painted from
    // them, or with no parts the mask itself, as one undo step.
    void invert() override;
    void mask_changed(const ZIntRect& area) override;

    // The display's parts as it sent them with its request.
    void set_parts(const LassoParts& new_parts, const LassoKinds& new_kinds);
    // Recomputes the mask from the parts around area (level-0 pixels). A
    // preview stops at a coarser level; finish pushes the undo step.
    void update_mask(ZIntRect area, bool preview, bool finish);
    // A drawing step starts: the undo command of the parts, with the parts
    // as they are now, waits to be pushed with the step's mask change.
    void start_command(uint64_t side_serial);
    // The mask becomes the reference copy again.
    void revert();
    // Handed to the display on its own thread: Backspace while drawing, the
    // drag length factor, and the adding and replace flags of new lassos.
    void erase_last();
    void set_drag_length(float factor);
    void set_display_flags(bool adding, bool replace);
    // The raw map becomes a copy of map, decided around area.
    void load_lasso_map(const ZGeneralPixelMap& map, const ZIntRect& area);

    // Band work (const; level coordinates). blur_mask filters level L of the
    // source into the scratch map; copy_mask_from_mip fuses the scratch map
    // of level from into the mask pyramid's level to.
    void blur_mask(ZIntRect& band, int level, int min_level) const;
    void copy_mask_from_mip(ZIntRect& band, int from, int to) const;

    int inq_top() const { return top; }
    // The margin an update grows its area by.
    int inq_margin() const { return 6 << (top_margin_level - 1); }
    bool is_subtractive() const { return subtractive; }
    const ZGeneralPixelMap* inq_raw_map() const { return raw.get(); }
    // Where blur_mask writes each level's values (at that level's pixels).
    const ZGeneralPixelMap* inq_scratch_map() const { return scratch.get(); }
    const LassoParts& inq_parts() const { return parts; }
    bool has_pending_command() const { return pending != nullptr; }

    // The top level for a mask width: at least 1, at most the last level.
    static int calc_top_level(int width, float coarsest_size);

private:
    // Runs work with the current display on the display's thread (at once
    // when called there); nothing without a display.
    void with_display(std::function<void(LassoDisplay*)> work) const;
    bool rasterise_lasso(const ZIntRect& area);
    void refine(const ZIntRect& area, int min_level);
    ZIntRect to_level(const ZIntRect& area, int level, const ZIntRect& clip) const;
    // The grey8 working copies follow the grey16 mask and reference copy
    // over an area (nothing for a grey8 mask, which is its own copy).
    void pull_from_mask(const ZIntRect& area);
    void pull_from_reference();
    void push_to_mask(const ZIntRect& area);
    ZIntRect inq_mask_rect() const;

    MakeSelectionOp* operation;
    LassoParameters parameters;
    MipPyramid* ygb_pyramid;
    int top = 1;
    int top_margin_level = 1;
    bool subtractive = false;
    uint8_t keep_existing = 0;
    // The grey8 map the filters edit (the mask itself when it is grey8) and
    // the grey8 view of the reference copy.
    ZGeneralPixelMap* work = nullptr;
    std::unique_ptr<ZGeneralPixelMap> own_work;
    const ZGeneralPixelMap* reference8 = nullptr;
    std::unique_ptr<ZGeneralPixelMap> own_reference8;
    std::unique_ptr<MipPyramid> mask_pyramid;
    std::unique_ptr<ZGeneralPixelMap> raw;
    std::unique_ptr<MipPyramid> raw_pyramid;
    std::unique_ptr<ZGeneralPixelMap> scratch;
    QImage scratch_image;
    ZIntRect last_area;
    LassoParts parts;
    LassoKinds kinds;
    std::unique_ptr<LassoCommand> pending;
    // The mask as it was before the previews of the step under way, the
    // area they touched and the background they started from: the finished
    // step undoes to the state before its previews.
    std::unique_ptr<ZGeneralPixelMap> step_start;
    ZIntRect previewed;
    bool step_subtractive = false;
};
