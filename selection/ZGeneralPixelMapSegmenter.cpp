/*
 * Computes a guide image from the input, then passes editing events on to one current selection
 * method. The mask stays locked from constructor to destructor, the input only while the guide is
 * computed. set_method keeps at most one of lasso, polygon and brush alive, with method pointing
 * at it; while method is null, events have no effect. The mode setters pass through set_add_mode
 * first, which may refill the whole mask as an undoable step.
 */
#include "selection/ZGeneralPixelMapSegmenter.h"

#include "foundation/system/MultiThreadRectApply.h"
#include "operations/core/commands/BrushCommand.h"
#include "operations/core/net/OperationNet.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "selection/BrushMethod.h"
#include "selection/LassoMethod.h"
#include "selection/MakeSelectionOp.h"
#include "selection/PolygonMethod.h"

#include <QUndoStack>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The guide channel for every pair (brightest channel m, channel c), in the
// double-precision formula's exact values.
const std::array<uint8_t, 256 * 256>& ygb_table()
{
    static const std::array<uint8_t, 256 * 256> table = [] {
        std::array<uint8_t, 256 * 256> t{};
        for (int m = 0; m < 256; ++m)
            for (int c = 0; c < 256; ++c)
                t[static_cast<size_t>(m * 256 + c)] = ZGeneralPixelMapSegmenter::ygb_channel(m, c);
        return t;
    }();
    return table;
}

// The command just below the stack's index, as one of ours, or null.
const MergableCommand* top_command(OperationNet* net)
{
    const QUndoStack* stack = net->inq_undo_stack();
    const int index = stack->index();
    // The index counts the applied commands: with three applied, the last is command(2), and with
    // none there is nothing to look at.
    if (index <= 0)
        return nullptr;
    return dynamic_cast<const MergableCommand*>(stack->command(index - 1));
}

// Holds a container locked for one scope, so the unlock also happens when the scope is left by an
// exception.
class ContainerLock {
public:
    explicit ContainerLock(PixelMapContainerBase* container) : container(container), map(container->lock()) {}
    ~ContainerLock() { container->unlock(); }
    ContainerLock(const ContainerLock&) = delete;
    ContainerLock& operator=(const ContainerLock&) = delete;
    ZGeneralPixelMap* inq_map() const { return map; }

private:
    PixelMapContainerBase* container;
    ZGeneralPixelMap* map;
};

using YgbBands = MultiThreadRectApply<const ZGeneralPixelMapSegmenter, &ZGeneralPixelMapSegmenter::calc_ygb_thread>;

}  // namespace

// The brightest channel (c = m) comes out as m and c = 0 as 0; values between them come out lower
// than c. For m = 200, c = 100 the ratio is 0.5, 0.5^0.8 is about 0.574, and 200 - 114.9 truncates
// to 85.
uint8_t ZGeneralPixelMapSegmenter::ygb_channel(int m, int c)
{
    // A black pixel would divide by zero below.
    if (m <= 0)
        return 0;
    const double ratio = static_cast<double>(m - c) / m;
    const double value = m - m * std::pow(ratio, 0.8);
    return static_cast<uint8_t>(std::clamp(static_cast<int>(value), 0, 255));
}

ZGeneralPixelMapSegmenter::ZGeneralPixelMapSegmenter(PixelMapContainerBase* input, PixelMapContainer* mask_container,
                                                     const LassoParameters& parameters,
                                                     const uint8_t* keep_existing)
    : mask_container(mask_container), keep_existing(keep_existing), lasso_parameters(parameters)
{
    mask = mask_container->lock_without_refresh();
    ContainerLock input_lock(input);
    input_map = input_lock.inq_map();
    // Without an input map the guide takes the mask's size and is cleared, so the methods still
    // get a pyramid to work with.
    const int width = input_map ? input_map->inq_width() : mask->inq_width();
    const int height = input_map ? input_map->inq_height() : mask->inq_height();
    ygb = std::make_shared<ZGeneralPixelMap>(width, height, bgra8);
    if (input_map) {
        // Builds the table before the bands start, so that their threads find it ready instead of
        // waiting for its initialisation.
        ygb_table();
        YgbBands::apply(this, ZIntRect(0, 0, width, height));
    } else {
        ygb->clear();
    }
    // The input is unlocked when the constructor ends; the pointer must not outlast that lock.
    input_map = nullptr;
    // Every level is computed here: the polygon display reads the pyramid
    // on the GUI thread and must find nothing left to compute. The pyramid
    // holds its level 0 with it.
    std::shared_ptr<ZGeneralPixelMap> level0 = ygb;
    // The copy captured by the deleter is that hold: the guide's pixels outlive the segmenter
    // while a canvas side still shares the pyramid, and stay valid until the pyramid has been
    // deleted.
    ygb_pyramid = std::shared_ptr<MipPyramid>(new MipPyramid(ygb.get(), true, false),
                                              [level0](MipPyramid* pyramid) { delete pyramid; });
    for (int level = 1; level < ygb_pyramid->inq_n_levels(); ++level)
        ygb_pyramid->inq_level(level);
}

ZGeneralPixelMapSegmenter::~ZGeneralPixelMapSegmenter()
{
    // The methods go first, because they work on the mask and were handed the pyramid; the mask is
    // unlocked only when none of them is left to use it.
    lasso.reset();
    polygon.reset();
    brush.reset();
    method = nullptr;
    ygb_pyramid.reset();
    ygb.reset();
    mask_container->unlock();
}

// Runs for several bands at once without a lock: a call writes only the guide rows of its own
// band, and the input and the table are only read.
void ZGeneralPixelMapSegmenter::calc_ygb_thread(ZIntRect& band) const
{
    const std::array<uint8_t, 256 * 256>& table = ygb_table();
    // Input of another type than bgra8 is read as four 16-bit channels per pixel; a further pixel
    // type would need a branch of its own.
    const bool wide = input_map->inq_pixel_type() != bgra8;
    const int x0 = band.x0;
    const int x1 = band.x1;
    for (int y = band.y0; y < band.y1; ++y) {
        uint8_t* out = ygb->inq_row(y);
        if (!wide) {
            const uint8_t* in = input_map->inq_row(y);
            for (int x = x0; x < x1; ++x) {
                const int b = in[4 * x];
                const int g = in[4 * x + 1];
                const int r = in[4 * x + 2];
                // One table row serves the whole pixel. For b = 50, g = 100, r = 200 it is row
                // 200, which gives 41, 85 and 200.
                const int m = std::max({r, g, b});
                const uint8_t* row = table.data() + m * 256;
                out[4 * x] = row[b];
                out[4 * x + 1] = row[g];
                out[4 * x + 2] = row[r];
                out[4 * x + 3] = 255;
            }
        } else {
            const auto* in = reinterpret_cast<const uint16_t*>(input_map->inq_row(y));
            for (int x = x0; x < x1; ++x) {
                // 65535 / 257 is 255, so this maps the 16-bit range onto the 8-bit table index;
                // 32896 becomes 128.
                const int b = in[4 * x] / 257;
                const int g = in[4 * x + 1] / 257;
                const int r = in[4 * x + 2] / 257;
                const int m = std::max({r, g, b});
                const uint8_t* row = table.data() + m * 256;
                out[4 * x] = row[b];
                out[4 * x + 1] = row[g];
                out[4 * x + 2] = row[r];
                out[4 * x + 3] = 255;
            }
        }
    }
}

void ZGeneralPixelMapSegmenter::set_method(MakeSelectionOp* op, QGraphicsItem* parent, int type, ZIntRect& changed)
{
    if (type == method_type)
        return;
    // The outgoing method gets its leave event while it still exists, so that mask pixels it
    // alters then are added to changed. This must precede the construction below, where the new
    // method takes its reference copy of the mask.
    if (method && method_type != method_lasso)
        method->hover_leave(0, 0, changed);
    lasso.reset();
    polygon.reset();
    brush.reset();
    method = nullptr;
    method_type = type;
    operation = op;
    const uint8_t keep = keep_existing ? *keep_existing : 0;
    switch (type) {
    case method_lasso:
        lasso = std::make_unique<LassoMethod>(op, mask, true, lasso_parameters, ygb_pyramid.get(), parent, keep);
        method = lasso.get();
        break;
    case method_polygon:
        polygon = std::make_unique<PolygonMethod>(op, mask, true, ygb_pyramid, parent, keep != 0);
        method = polygon.get();
        break;
    case method_brush:
        brush = std::make_unique<BrushMethod>(op, mask, ygb_pyramid.get(), parent);
        // add_mode outlives the single methods, so a new brush starts in the mode chosen before it
        // existed.
        brush->set_mode(add_mode ? 1 : 0);
        method = brush.get();
        break;
    default:
        break;
    }
}

void ZGeneralPixelMapSegmenter::create_canvas_items(QGraphicsItem* parent)
{
    if (method)
        method->create_canvas_items(parent);
}

void ZGeneralPixelMapSegmenter::hover_enter(int x, int y, ZIntRect& changed)
{
    if (method)
        method->hover_enter(x, y, changed);
}

void ZGeneralPixelMapSegmenter::hover_move(int x, int y, ZIntRect& changed)
{
    if (method)
        method->hover_move(x, y, changed);
}

void ZGeneralPixelMapSegmenter::hover_leave(int x, int y, ZIntRect& changed)
{
    if (method)
        method->hover_leave(x, y, changed);
}

void ZGeneralPixelMapSegmenter::mouse_press(int x, int y, ZIntRect& changed)
{
    if (method)
        method->mouse_press(x, y, changed);
}

void ZGeneralPixelMapSegmenter::mouse_move(int x, int y, ZIntRect& changed, bool& started)
{
    // Without a method, started keeps the value the caller gave it.
    if (method)
        method->mouse_move(x, y, changed, started);
}

void ZGeneralPixelMapSegmenter::mouse_release(int x, int y, ZIntRect& changed)
{
    if (method)
        method->mouse_release(x, y, changed);
}

void ZGeneralPixelMapSegmenter::invert()
{
    if (method)
        method->invert();
}

void ZGeneralPixelMapSegmenter::mask_changed(const ZIntRect& area)
{
    if (method)
        method->mask_changed(area);
}

void ZGeneralPixelMapSegmenter::set_add_mode(bool add)
{
    // Nothing happens until set_method has supplied an operation, nor while an existing selection
    // is to be kept, which a fill would wipe out. add_mode then keeps its old value as well.
    if (!operation || (keep_existing && *keep_existing) || add == add_mode)
        return;
    OperationNet* net = operation->inq_net();
    if (!net)
        return;
    const MergableCommand* top = top_command(net);
    // The fill is taken back only while it is still the last applied command. Switching to
    // subtracting and straight back undoes it; with a stroke in between, the serials differ and
    // switching back adds a new fill with 0 instead.
    if (fill_serial != 0 && top && top->inq_serial() == fill_serial) {
        net->undo();
        fill_serial = 0;
    } else {
        const ZIntRect whole = mask->inq_rect();
        const QUndoStack* stack = net->inq_undo_stack();
        const int index_before = stack->index();
        // The step over the whole mask is recorded before the pixels change, and the operation is
        // told after the fill.
        net->add_brush_stroke(operation, whole, false, false, QString());
        mask->fill_grey_all(add ? 0 : 255);
        // Only a fill that became a step of its own can be taken back out
        // (inside an open group it belongs to the group).
        const MergableCommand* pushed = stack->index() == index_before + 1 ? top_command(net) : nullptr;
        // With 0 stored, the next switch fills again instead of undoing a command that holds more
        // than this fill.
        fill_serial = dynamic_cast<const BrushCommand*>(pushed) ? pushed->inq_serial() : 0;
        operation->mask_changed(whole, false);
    }
    add_mode = add;
}

void ZGeneralPixelMapSegmenter::set_lasso_mode(bool add, bool replace)
{
    // A fill, if one is due, comes before the new flags. The lasso receives the flags even when
    // set_add_mode returned early.
    set_add_mode(add);
    if (lasso)
        lasso->set_display_flags(add, replace);
}

void ZGeneralPixelMapSegmenter::load_lasso_map(const ZGeneralPixelMap& map, const ZIntRect& area)
{
    if (lasso)
        lasso->load_lasso_map(map, area);
}

void ZGeneralPixelMapSegmenter::set_brush_mode(int mode)
{
    // The segmenter only distinguishes zero from nonzero; the brush gets the mode unchanged.
    set_add_mode(mode != 0);
    if (brush)
        brush->set_mode(mode);
}

void ZGeneralPixelMapSegmenter::set_polygon_mode(bool add, bool replace)
{
    set_add_mode(add);
    if (polygon)
        polygon->set_modes(add, replace);
}

void ZGeneralPixelMapSegmenter::set_polygon_value(float radius)
{
    // A radius given while another tool is current is not remembered here.
    if (polygon)
        polygon->set_radius(radius);
}

void ZGeneralPixelMapSegmenter::set_lasso_value(float factor)
{
    if (lasso)
        lasso->set_drag_length(factor);
}

void ZGeneralPixelMapSegmenter::erase_last()
{
    // At most one of the two exists, so the order decides nothing; with the brush current, nothing
    // is erased.
    if (polygon)
        polygon->erase_last();
    else if (lasso)
        lasso->erase_last();
}
