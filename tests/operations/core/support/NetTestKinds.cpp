/*
 * Implements small operations with predictable pixels for tests of the operation net: a source
 * that computes a formula, an adjustment, a blend of two inputs and a maker of selections. A
 * parameter change in the first three invalidates their own output; in the selection maker it
 * rebuilds the output or renames the selection. compute_area first logs its call through
 * record_compute, then fails on request or does the work. The adjustment and the blend do theirs
 * with a kernel, which reads the parameters back from its operation. The byte helpers at the end
 * return a level's pixels only when the whole level is valid.
 */
#include "tests/operations/core/support/NetTestKinds.h"

#include "operations/core/operation/DummyOp.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

uint8_t clamp_byte(double v)
{
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Unlocks on every way out.
class HolderLock {
public:
    // A null holder gives a null map, and so may a holder whose lock yields nothing. Users must
    // therefore test map unless they know the holder has pixels.
    explicit HolderLock(PixelMapContainerBase* holder) : holder(holder), map(holder ? holder->lock() : nullptr) {}
    ~HolderLock()
    {
        // Tests the holder and not the map, so a lock() that returned null is still paired with an
        // unlock().
        if (holder)
            holder->unlock();
    }
    // A copy would unlock the same holder a second time.
    HolderLock(const HolderLock&) = delete;
    HolderLock& operator=(const HolderLock&) = delete;

    PixelMapContainerBase* holder;
    ZGeneralPixelMap* map;
};

void record_compute(NetTestRecord& record, int level)
{
    // Counts and logs the level before throwing, so a computation that is made to throw still
    // shows up in the record.
    ++record.n_computes;
    record.computed_levels.push_back(level);
    if (record.throw_on_compute)
        throw std::runtime_error("test computation failed");
}

// The output area to compute, aligned to the level's grid.
ZIntRect aligned_bounds(const ZVirtualGeneralPixelMap& out, const OutputAreaMap& area, int level)
{
    // Clips to the image first and aligns afterwards. An area wholly outside the image stays
    // empty, which callers treat as nothing to do.
    ZIntRect r = area.inq_bounds();
    r.intersect(out.inq_rect());
    if (!r.is_empty())
        out.expand_rect_to_level(r, level);
    return r;
}

class AdjustKernel : public PMOInternal {
public:
    // Keeps a plain pointer to the operation that creates this kernel in its own constructor.
    // Nothing is read through it until a region is computed, when the operation's members are
    // complete.
    explicit AdjustKernel(const NetTestAdjustOp* op) : op(op) {}
    void apply_to_region(ZGeneralPixelMap* const* inputs, const ZIntRect* rects, ZGeneralPixelMap* const* outputs,
                         const ZIntPoint& out_pos, const ZIntPoint&, int) override
    {
        const ZGeneralPixelMap& in = *inputs[0];
        ZGeneralPixelMap& out = *outputs[0];
        // The band is the output rectangle that matches rects[0] when placed at out_pos. Rows and
        // columns of both are walked in step, so input and output need the same bytes per pixel;
        // bpp is taken from the input for both.
        const ZIntRect band = inq_output_band(rects, out_pos);
        const int bpp = in.inq_bytes_per_pixel();
        const int type = in.inq_pixel_type();
        for (int y = 0; y < band.inq_height(); ++y) {
            const uint8_t* s = in.inq_row(rects[0].y0 + y) + rects[0].x0 * bpp;
            uint8_t* d = out.inq_row(band.y0 + y) + band.x0 * bpp;
            for (int x = 0; x < band.inq_width(); ++x) {
                for (int k = 0; k < bpp; ++k) {
                    const int at = x * bpp + k;
                    // The first three bytes of a bgra8 pixel are adjusted as channels 0 to 2 and
                    // alpha is copied. A grey byte is adjusted as channel 2, so it takes the red
                    // tint. Bytes of other pixel types pass through unchanged.
                    if (type == bgra8 && k < 3)
                        d[at] = op->adjust_byte(s[at], k);
                    else if (type == grey8)
                        d[at] = op->adjust_byte(s[at], 2);
                    else
                        d[at] = s[at];
                }
            }
        }
    }

private:
    const NetTestAdjustOp* op;
};

class MergeKernel : public PMOInternal {
public:
    explicit MergeKernel(const NetTestMergeOp* op) : op(op) {}
    void apply_to_region(ZGeneralPixelMap* const* inputs, const ZIntRect* rects, ZGeneralPixelMap* const* outputs,
                         const ZIntPoint& out_pos, const ZIntPoint&, int) override
    {
        const ZGeneralPixelMap& a = *inputs[0];
        const ZGeneralPixelMap* b = inputs[1];
        ZGeneralPixelMap& out = *outputs[0];
        const ZIntRect band = inq_output_band(rects, out_pos);
        const int bpp = a.inq_bytes_per_pixel();
        // Without a second input, or with one of another pixel type, the band becomes a plain copy
        // of input 0. The test also guards the byte arithmetic below, which applies one bpp to
        // both inputs.
        const bool blend = b && b->inq_pixel_type() == a.inq_pixel_type();
        // The cast is there because op is held as const while opacity() is called on a non-const
        // operation; the value is only read. Reading it once gives the whole band one opacity.
        const float opacity = const_cast<NetTestMergeOp*>(op)->opacity()->inq_value();
        for (int y = 0; y < band.inq_height(); ++y) {
            const uint8_t* s = a.inq_row(rects[0].y0 + y) + rects[0].x0 * bpp;
            const uint8_t* t = blend ? b->inq_row(rects[1].y0 + y) + rects[1].x0 * bpp : nullptr;
            uint8_t* d = out.inq_row(band.y0 + y) + band.x0 * bpp;
            // Runs over bytes, not pixels, so alpha is blended like the colour channels.
            for (int k = 0; k < band.inq_width() * bpp; ++k)
                d[k] = t ? NetTestMergeOp::merge_byte(s[k], t[k], opacity) : s[k];
        }
    }

private:
    const NetTestMergeOp* op;
};

// A fresh image shaped like input 0 of op, carrying its selections; or none.
void rebuild_like_input(PixelMapOperation* op)
{
    ZVirtualGeneralPixelMap* in = op->inq_input_map(0);
    if (!in) {
        // Without an input there is no size to copy, so the output is dropped and the earlier
        // image does not linger.
        op->clear_output(0);
        return;
    }
    op->set_output(0, new ZVirtualGeneralPixelMap(in->inq_width(), in->inq_height(), in->inq_n_channels(),
                                                  in->inq_depth(), in->inq_tag(), in));
}

// Invalidates the whole of an output the operation computes itself.
void invalidate_own_output(PixelMapOperation* op)
{
    ZVirtualGeneralPixelMap* out = op->inq_output(0);
    // An output that does not own its component is left alone, since its pixels are not this
    // operation's to invalidate.
    if (out && out->is_owning_component())
        op->invalidate_output(OutputAreaMap(out->inq_rect()), -1, 0);
}

// Computes the aligned bounds through the kernel; true when they are valid.
bool run_over_bounds(PixelMapOperation* op, PMOInternal* kernel, int level, const OutputAreaMap& area)
{
    // A missing output is a failure, but an area that is empty after clipping is a success,
    // because nothing was left to compute.
    ZVirtualGeneralPixelMap* out = op->inq_output(0);
    if (!out)
        return false;
    const ZIntRect r = aligned_bounds(*out, area, level);
    if (r.is_empty())
        return true;
    // A kernel run that reports success is not enough: the aligned area must also be marked valid
    // at this level afterwards. The kernel runs first, as && evaluates from the left.
    return op->run_kernel(kernel, r, level, KIM_ALL_LOCAL, nullptr) && out->is_area_valid(level, OutputAreaMap(r));
}

// Packs the rows from top to bottom without gaps, so a bgra8 view 10 pixels wide adds 40 bytes per
// row. A partly valid level gives an empty array and not a mix of computed and stale pixels. The
// two rectangles must be in the same coordinates.
QByteArray level_bytes(PixelMapContainerWrapper* view, const ZIntRect& valid, const ZIntRect& whole)
{
    if (!view || valid != whole)
        return {};
    HolderLock lock(view);
    if (!lock.map)
        return {};
    const int row_bytes = lock.map->inq_width() * lock.map->inq_bytes_per_pixel();
    QByteArray bytes;
    for (int y = 0; y < lock.map->inq_height(); ++y)
        bytes.append(reinterpret_cast<const char*>(lock.map->inq_row(y)), row_bytes);
    return bytes;
}

} // namespace

void register_net_test_kinds()
{
    // Each call creates new meta objects and hands them to the registry; unlike the level
    // painter's meta object, nothing here limits this to one time.
    OpRegistry& registry = OpRegistry::instance();
    registry.register_op(new MetaDummyOp);
    registry.register_op(new MetaNetTestSourceOp);
    registry.register_op(new MetaNetTestAdjustOp);
    registry.register_op(new MetaNetTestMergeOp);
    registry.register_op(new MetaNetTestSelectionOp);
}

// ---- Source --------------------------------------------------------------------------------------

MetaNetTestSourceOp::MetaNetTestSourceOp()
    : seed(QStringLiteral("Seed"), QString(), false, 1, -1000000, 1000000, 1)
{
}

const MetaParameter* MetaNetTestSourceOp::inq_parameter(int index) const
{
    return index == 0 ? &seed : nullptr;
}

PixelMapOperation* MetaNetTestSourceOp::create_operation()
{
    return new NetTestSourceOp(this);
}

// Takes its starting size from the meta object, so changing the size there later affects only
// sources created afterwards. A source has no input to take a shape from, so the output is built
// right here; during construction the call runs this class's create_outputs.
NetTestSourceOp::NetTestSourceOp(MetaNetTestSourceOp* meta)
    : PixelMapOperation(meta), seed_parameter(1, &meta->seed, this), width(meta->width), height(meta->height)
{
    create_outputs(0, nullptr);
}

NetTestSourceOp::~NetTestSourceOp() = default;

Parameter* NetTestSourceOp::inq_parameter(int index)
{
    return index == 0 ? &seed_parameter : nullptr;
}

// Builds a new image and does not resize the old one, so pixels computed at the former size are
// not carried over.
void NetTestSourceOp::set_size(int new_width, int new_height)
{
    width = new_width;
    height = new_height;
    create_outputs(0, nullptr);
}

void NetTestSourceOp::create_outputs(int, PixelMapOperation*)
{
    set_output(0, new ZVirtualGeneralPixelMap(width, height, 4, 0, 0));
}

void NetTestSourceOp::handle_parameter_change(Parameter*)
{
    invalidate_own_output(this);
}

// Gives a different pattern per seed, level and channel, with x and y counted in pixels of that
// level. Seed 1 at x 2, y 3, level 0 gives 37 + 6 + 15 = 58 for channel 0, and level 1 gives 69 at
// the same coordinates. Sums beyond a byte wrap through the mask, which also maps negative sums
// into 0 to 255: seed -1 at the origin gives 219. Alpha is always 255.
uint8_t NetTestSourceOp::pixel_byte(int seed, int x, int y, int level, int k)
{
    if (k == 3)
        return 255;
    return static_cast<uint8_t>((seed * 37 + x * (3 + k) + y * (5 + 2 * k) + level * 11 + k * 50) & 0xff);
}

bool NetTestSourceOp::compute_area(int level, int, const OutputAreaMap& area)
{
    record_compute(*this, level);
    if (fail_compute)
        return false;
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return false;
    const ZIntRect r = aligned_bounds(*out, area, level);
    if (r.is_empty())
        return true;
    // The request reports which parts still need pixels and which area the locked view covers.
    // Only those parts are written below, and entries left empty are skipped.
    ZIntRect missing[5];
    ZIntRect covered;
    HolderLock lock(request_output_area(0, r, level, out->inq_rect(), missing, covered));
    if (!lock.map)
        return false;
    // The view's first pixel is the corner of the covered area, not of the image, so both are
    // brought to level coordinates and subtracted. If the covered area starts at level column 16,
    // column 19 is written at byte (19 - 16) * 4 = 12 of its row.
    const ZIntRect covered_at_level = out->scale_rect_to_level(level, covered);
    // Read once, so that all parts of this call are drawn with the same seed.
    const int seed_value = seed_parameter.inq_value();
    for (const ZIntRect& part : missing) {
        if (part.is_empty())
            continue;
        const ZIntRect q = out->scale_rect_to_level(level, part);
        for (int y = q.y0; y < q.y1; ++y) {
            uint8_t* row = lock.map->inq_row(y - covered_at_level.y0);
            for (int x = q.x0; x < q.x1; ++x)
                for (int k = 0; k < 4; ++k)
                    row[(x - covered_at_level.x0) * 4 + k] = pixel_byte(seed_value, x, y, level, k);
        }
    }
    return true;
}

// ---- Adjust --------------------------------------------------------------------------------------

MetaNetTestAdjustOp::MetaNetTestAdjustOp()
    : offset_meta(QStringLiteral("Offset"), QString(), false, 0, -255, 255, 0),
      gain_meta(QStringLiteral("Gain"), QString(), true, 1.0f, 0.0f, 4.0f, 1.0f),
      tint_meta(QStringLiteral("Tint"), QString(), false, ZF_Pixel(0, 0, 0, 0), ZF_Pixel(-1, -1, -1, 0),
                ZF_Pixel(1, 1, 1, 1), ZF_Pixel(0, 0, 0, 0)),
      invert_meta(QStringLiteral("Invert"), QString(), false, false, false, true, false),
      apply_meta(QStringLiteral("Apply"), QString(), false, true, false),
      mode_meta(QStringLiteral("Mode"), QString(), 0),
      centre_meta(QStringLiteral("Centre"), QString(), false, 0.5, 0.5),
      label_meta(QStringLiteral("Label"), QString(), QStringLiteral("label")),
      area_meta(QStringLiteral("Area"), QString(), 0)
{
    // The order matters: adjust_byte negates the offset when the mode value is 1, which is
    // Subtract's place counted from 0.
    mode_meta.append_item(QStringLiteral("Add"));
    mode_meta.append_item(QStringLiteral("Subtract"));
}

const MetaParameter* MetaNetTestAdjustOp::inq_parameter(int index) const
{
    switch (index) {
    case offset:
        return &offset_meta;
    case gain:
        return &gain_meta;
    case tint:
        return &tint_meta;
    case invert:
        return &invert_meta;
    case apply:
        return &apply_meta;
    case mode:
        return &mode_meta;
    case centre:
        return &centre_meta;
    case label:
        return &label_meta;
    case area:
        return &area_meta;
    default:
        return nullptr;
    }
}

PixelMapOperation* MetaNetTestAdjustOp::create_operation()
{
    return new NetTestAdjustOp(this);
}

NetTestAdjustOp::NetTestAdjustOp(MetaNetTestAdjustOp* meta)
    : PixelMapOperation(meta),
      offset_parameter(1, &meta->offset_meta, this),
      gain_parameter(1, &meta->gain_meta, this),
      tint_parameter(1, &meta->tint_meta, this),
      invert_parameter(1, &meta->invert_meta, this),
      apply_parameter(1, &meta->apply_meta, this),
      mode_parameter(1, &meta->mode_meta, this),
      centre_parameter(1, &meta->centre_meta, this),
      label_parameter(1, &meta->label_meta, this),
      area_parameter(1, &meta->area_meta, this),
      kernel(new AdjustKernel(this))
{
}

NetTestAdjustOp::~NetTestAdjustOp() = default;

// Must stay in step with the meta operation's switch: both use the same enumerators, so an index
// names a parameter and its own description. Any other index gives null.
Parameter* NetTestAdjustOp::inq_parameter(int index)
{
    switch (index) {
    case MetaNetTestAdjustOp::offset:
        return &offset_parameter;
    case MetaNetTestAdjustOp::gain:
        return &gain_parameter;
    case MetaNetTestAdjustOp::tint:
        return &tint_parameter;
    case MetaNetTestAdjustOp::invert:
        return &invert_parameter;
    case MetaNetTestAdjustOp::apply:
        return &apply_parameter;
    case MetaNetTestAdjustOp::mode:
        return &mode_parameter;
    case MetaNetTestAdjustOp::centre:
        return &centre_parameter;
    case MetaNetTestAdjustOp::label:
        return &label_parameter;
    case MetaNetTestAdjustOp::area:
        return &area_parameter;
    default:
        return nullptr;
    }
}

// Switching Apply off overrides everything else. Otherwise one non-neutral value is enough: a gain
// within 0.01 of 1 counts as neutral, so 1.005 does not qualify but 1.02 does, while offset and
// tint are compared exactly. Mode is not asked, because without an offset adding and subtracting
// are the same.
bool NetTestAdjustOp::has_effect()
{
    if (!apply_parameter.inq_value())
        return false;
    const ZF_Pixel t = tint_parameter.inq_value();
    return offset_parameter.inq_value() != 0 || std::fabs(gain_parameter.inq_value() - 1.0f) > 0.01f ||
           t.red != 0.0 || t.green != 0.0 || t.blue != 0.0 || invert_parameter.inq_value();
}

uint8_t NetTestAdjustOp::adjust_byte(uint8_t in, int channel) const
{
    const ZF_Pixel t = tint_parameter.inq_value();
    const double tint_value = channel == 0 ? t.blue : (channel == 1 ? t.green : t.red);
    const int offset_value = mode_parameter.inq_value() == 1 ? -offset_parameter.inq_value()
                                                              : offset_parameter.inq_value();
    const uint8_t v = clamp_byte(in * static_cast<double>(gain_parameter.inq_value()) + offset_value +
                                 tint_value * 255.0);
    return invert_parameter.inq_value() ? static_cast<uint8_t>(255 - v) : v;
}

void NetTestAdjustOp::create_outputs(int, PixelMapOperation*)
{
    rebuild_like_input(this);
}

void NetTestAdjustOp::handle_parameter_change(Parameter*)
{
    invalidate_own_output(this);
}

bool NetTestAdjustOp::compute_area(int level, int, const OutputAreaMap& area)
{
    record_compute(*this, level);
    // The hook runs before the input's state is sampled, so whatever it does to the input shows in
    // the entry pushed below.
    if (on_compute)
        on_compute(this);
    const ZVirtualGeneralPixelMap* in = inq_input_map(0);
    const ZVirtualGeneralPixelMap* out = inq_output(0);
    // Notes whether input 0 was already valid over the area to be computed, at the output's own
    // level. The entry is made before the requested failure, so failing calls leave one too; a
    // missing input or output is noted as false.
    input_valid_at_compute.push_back(
        in && out && in->is_area_valid(level, OutputAreaMap(aligned_bounds(*out, area, level))));
    if (fail_compute)
        return false;
    return run_over_bounds(this, kernel.get(), level, area);
}

// Lets the base class do its mapping first, then overrides the result for a test. An empty area
// takes precedence over a forced level, and a negative input_level keeps the level the base class
// chose.
void NetTestAdjustOp::map_input_area(int input, int& level, OutputAreaMap& area)
{
    ++n_map_input_area_calls;
    PixelMapOperation::map_input_area(input, level, area);
    if (empty_input_area)
        area = OutputAreaMap();
    else if (input_level >= 0)
        level = input_level;
}

// ---- Merge ---------------------------------------------------------------------------------------

MetaNetTestMergeOp::MetaNetTestMergeOp()
    : opacity_meta(QStringLiteral("Opacity"), QString(), false, 0.5f, 0.0f, 1.0f, 0.5f),
      area_meta(QStringLiteral("Area"), QString(), 0)
{
}

const MetaParameter* MetaNetTestMergeOp::inq_parameter(int index) const
{
    if (index == 0)
        return &opacity_meta;
    return index == 1 ? &area_meta : nullptr;
}

PixelMapOperation* MetaNetTestMergeOp::create_operation()
{
    return new NetTestMergeOp(this);
}

NetTestMergeOp::NetTestMergeOp(MetaNetTestMergeOp* meta)
    : PixelMapOperation(meta),
      opacity_parameter(1, &meta->opacity_meta, this),
      area_parameter(1, &meta->area_meta, this),
      kernel(new MergeKernel(this))
{
}

NetTestMergeOp::~NetTestMergeOp() = default;

Parameter* NetTestMergeOp::inq_parameter(int index)
{
    if (index == 0)
        return &opacity_parameter;
    return index == 1 ? &area_parameter : nullptr;
}

// Moves from a towards b by the opacity: a 100, b 200 and opacity 0.25 give 125. Opacity 0 returns
// a and 1 returns b.
uint8_t NetTestMergeOp::merge_byte(uint8_t a, uint8_t b, float opacity)
{
    return clamp_byte(a + (static_cast<double>(b) - a) * static_cast<double>(opacity));
}

void NetTestMergeOp::create_outputs(int, PixelMapOperation*)
{
    rebuild_like_input(this);
}

void NetTestMergeOp::handle_parameter_change(Parameter*)
{
    invalidate_own_output(this);
}

bool NetTestMergeOp::compute_area(int level, int, const OutputAreaMap& area)
{
    record_compute(*this, level);
    if (fail_compute)
        return false;
    return run_over_bounds(this, kernel.get(), level, area);
}

// ---- Selection maker ---------------------------------------------------------------------------------

MetaNetTestSelectionOp::MetaNetTestSelectionOp()
    : name_meta(QStringLiteral("Name"), QString(), QString()), id_meta(QStringLiteral("Selection"), QString(), -1)
{
    // The id belongs to the net that made it.
    id_meta.set_copied_between_nets(false);
}

const MetaParameter* MetaNetTestSelectionOp::inq_parameter(int index) const
{
    if (index == 0)
        return &name_meta;
    return index == 1 ? &id_meta : nullptr;
}

PixelMapOperation* MetaNetTestSelectionOp::create_operation()
{
    return new NetTestSelectionOp(this);
}

NetTestSelectionOp::NetTestSelectionOp(MetaNetTestSelectionOp* meta)
    : PixelMapOperation(meta), name_parameter(1, &meta->name_meta, this), id_parameter(1, &meta->id_meta, this)
{
}

NetTestSelectionOp::~NetTestSelectionOp() = default;

Parameter* NetTestSelectionOp::inq_parameter(int index)
{
    if (index == 0)
        return &name_parameter;
    return index == 1 ? &id_parameter : nullptr;
}

// Reports the same id whatever argument is passed; 0 means that no selection is made.
int NetTestSelectionOp::inq_selection_component(int) const
{
    return id_parameter.inq_value();
}

// Makes sure a selection of input 0's size exists. One that already fits is kept, so painted
// pixels survive a rebuild of the output. A size change replaces it with a cleared one, and the
// old strokes are not carried over.
void NetTestSelectionOp::make_selection()
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in)
        return;
    const int w = in->inq_width();
    const int h = in->inq_height();
    if (selection && selection->inq_width() == w && selection->inq_height() == h)
        return;
    // New pixels are cleared explicitly, so the selection starts out with nothing selected. The
    // inner block releases the lock before the container goes to the component.
    auto* container = new PixelMapContainer(w, h, grey8);
    {
        HolderLock lock(container);
        for (int y = 0; y < h; ++y)
            std::memset(lock.map->inq_row(y), 0, static_cast<size_t>(w));
    }
    selection = std::make_shared<ZVirtualGeneralPixelMapComponent>(container, 6);
    // The stroke map is remade along with the selection, so both have the same size and start at
    // zero.
    live_stroke_map = std::make_unique<ZGeneralPixelMap>(w, h, grey8);
    for (int y = 0; y < h; ++y)
        std::memset(live_stroke_map->inq_row(y), 0, static_cast<size_t>(w));
}

void NetTestSelectionOp::create_outputs(int, PixelMapOperation*)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in) {
        clear_output(0);
        return;
    }
    // The selection is inserted into a copy of the input map, so the input's own list of
    // selections does not gain this one.
    auto* out = new ZVirtualGeneralPixelMap(*in);
    const int id = id_parameter.inq_value();
    if (id != 0) {
        make_selection();
        out->insert_selection(selection, id);
    }
    set_output(0, out);
}

void NetTestSelectionOp::handle_parameter_change(Parameter* parameter)
{
    // The output files the selection under its id, so a new id needs a rebuilt output. With an
    // unchanged input size the same selection component reappears under the new id.
    if (parameter == &id_parameter) {
        create_outputs(0, nullptr);
        return;
    }
    // From here on only the name matters, and only while the operation is told to follow it.
    // Without a net or with id 0 there is nothing to rename.
    if (parameter != &name_parameter || !follows_name_parameter)
        return;
    OperationNet* net = inq_net();
    const int id = id_parameter.inq_value();
    if (!net || id == 0)
        return;
    QString text = name_parameter.inq_value();
    net->set_component_name(id, text);
    // text is compared again because the net may have settled on another name during the call.
    // Writing back only on a difference avoids setting the parameter again when the name was
    // accepted as it stood.
    if (text != name_parameter.inq_value())
        name_parameter.set_value(text);
}

bool NetTestSelectionOp::compute_area(int level, int, const OutputAreaMap& area)
{
    record_compute(*this, level);
    if (fail_compute)
        return false;
    // The image is input 0's and the selection's level 0 is always valid:
    // only coarser selection levels need deriving.
    const int id = id_parameter.inq_value();
    // A request that does not include this selection skips the derivation and still succeeds.
    if (selection && id != 0 && area.has_selection(id))
        selection->update_level(level);
    return true;
}

// Lets several operations use one component. With an input present the output is rebuilt at once;
// otherwise the component waits for the next create_outputs. There, with a non-zero id,
// make_selection keeps it only if its size matches the input, and replaces a null or differently
// sized one with a cleared selection.
void NetTestSelectionOp::set_shared_selection(ZVirtualGeneralPixelMapComponentPtr component)
{
    selection = std::move(component);
    if (inq_input_map(0))
        create_outputs(0, nullptr);
}

// Null until a selection has been made or shared. What it returns holds the level-0 pixels, which
// paint writes directly.
PixelMapContainer* NetTestSelectionOp::inq_selection_container()
{
    return selection ? selection->inq_base_container() : nullptr;
}

// To be called after level-0 pixels of the selection were changed, as the coarser levels still
// show the old ones. The call is counted even when there is no selection to update. Without
// notify, the selection's own coarser levels are invalidated but the operation's derived levels
// are not told.
void NetTestSelectionOp::selection_changed(const ZIntRect& rect, bool notify)
{
    ++n_selection_changes;
    const int id = id_parameter.inq_value();
    if (!selection || id == 0)
        return;
    selection->invalidate_mips(rect);
    if (notify) {
        // The area names the selection alone and no picture bounds, because painting leaves the
        // image as it was.
        OutputAreaMap area;
        area.unite(id, rect);
        invalidate_derived_levels(area, 0);
    }
}

// Fills the part of rect that lies on the selection with one value. A rectangle wholly outside
// returns early and reports no change.
void NetTestSelectionOp::paint(const ZIntRect& rect, uint8_t value)
{
    PixelMapContainer* container = inq_selection_container();
    if (!container)
        return;
    {
        // The block ends the lock before selection_changed runs, so the invalidation does not
        // happen while the container is still held here.
        HolderLock lock(container);
        if (!lock.map)
            return;
        const ZIntRect r = rect.intersected(lock.map->inq_rect());
        if (r.is_empty())
            return;
        for (int y = r.y0; y < r.y1; ++y)
            std::memset(lock.map->inq_row(y) + r.x0, value, static_cast<size_t>(r.inq_width()));
    }
    selection_changed(rect, true);
}

// ---- Helpers -----------------------------------------------------------------------------------------

QByteArray net_test_output_bytes(PixelMapOperation* op, int level, int output)
{
    // A null operation, a missing output and a level out of range all give an empty array, as does
    // a level that is not fully valid. Two empty results therefore compare equal without showing
    // that any pixels match.
    ZVirtualGeneralPixelMap* map = op ? op->inq_output(output) : nullptr;
    if (!map || level < 0 || level >= map->inq_n_levels())
        return {};
    ZIntRect valid;
    PixelMapContainerWrapper* view = map->inq_level_container(level, valid, 1);
    // The valid area is compared with the image's full rectangle at every level, so even a coarse
    // level must be complete before its bytes are returned.
    return level_bytes(view, valid, map->inq_rect());
}

QByteArray net_test_selection_bytes(PixelMapOperation* op, int level, int selection_id)
{
    // Looks only at output 0. The level is checked against the selection's own number of levels,
    // not the picture's.
    ZVirtualGeneralPixelMap* map = op ? op->inq_output(0) : nullptr;
    ZVirtualGeneralPixelMapComponent* component = map ? map->inq_selection(selection_id) : nullptr;
    if (!component || level < 0 || level >= component->inq_n_levels())
        return {};
    ZIntRect valid;
    PixelMapContainerWrapper* view = component->inq_level_container(level, valid, 1);
    return level_bytes(view, valid, component->inq_rect());
}
