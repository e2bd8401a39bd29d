/*
 * Prepares and runs the Sparkle kernel for the operation network. create_outputs builds the kernel
 * and the output map once two inputs of equal depth are connected, and records half the second
 * picture's size, rounded up. compute_area loads the current parameters into the kernel before it
 * runs it on the clipped request. The recorded halves are the reach of a paste: map_input_area and
 * expand_request use them to convert between output and input areas, so they must belong to the
 * present inputs.
 */
#include "operations/sparkle/ColourBlurOp.h"

#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/kernels/PMOThread.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpCategory.h"
#include "operations/core/operation/AreaSelection.h"
#include "operations/merge/MergeTypeTexts.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <algorithm>

namespace {

// Inputs are handed out through this view slot of their maps; output
// requests use slot 0.
constexpr int input_view_slot = 1;

// The blend modes Sparkle offers: the first nineteen of the merge family.
constexpr int n_sparkle_modes = merge_combine + 1;

// Colour pictures: the accepted-input code of a four-channel source.
constexpr int32_t colour_inputs_only = 4;

// Size of a level: ceil(size / 2^level).
int level_size(int size, int level)
{
    // A size of 1001 at level 2 gives (1001 + 3) >> 2 = 251, so a partly filled last pixel counts.
    // The sum is in 64 bits because size plus 2^level can pass the 32-bit range.
    return static_cast<int>((static_cast<int64_t>(size) + (int64_t(1) << level) - 1) >> level);
}

} // namespace

// ---- Kind ------------------------------------------------------------------------------------

MetaColourBlurOp::MetaColourBlurOp()
    : area_meta(tr("Area"), tr("Which area to change"), 0),
      source_mask_meta(tr("Source Mask"), tr("A mask to use for pasting in "), 1),
      merge_type_meta(tr("Merge type"), tr("How to combine the two images"), 0),
      density_meta(tr("Density"), tr("Lower values give you denser results."), false, 0.25f, 0.25f, 2.0f, 0.25f, 0.5f,
                   0.0f, false, false),
      threshold_meta(tr("Threshold"), tr("Higher values give softer results"), false, 0.01f, 0.0f, 0.1f, 0.0f, 0.1f,
                     0.0f),
      colour_meta(tr("Color"), tr("The color to blur"), ZF_Pixel(1.0, 1.0, 1.0, 1.0), false,
                  ZF_Pixel(0.0, 0.0, 0.0, 1.0)),
      fade_meta(tr("Fade"), tr("Lower values give softer results"), false, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f)
{
    // compute_area hands the chosen value to the blend kernels unchanged, so the entries must keep
    // the numbering of the merge family.
    append_merge_types(merge_type_meta, n_sparkle_modes);
}

MetaColourBlurOp::~MetaColourBlurOp() = default;

// The order of the indices must match ColourBlurOp::inq_parameter.
const MetaParameter* MetaColourBlurOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &area_meta;
    case 1:
        return &source_mask_meta;
    case 2:
        return &merge_type_meta;
    case 3:
        return &density_meta;
    case 4:
        return &threshold_meta;
    case 5:
        return &colour_meta;
    case 6:
        return &fade_meta;
    default:
        return nullptr;
    }
}

// The same answer for each input. The kernel makes no pastes when input 0 lacks four channels,
// since its colour test reads three of them.
int32_t MetaColourBlurOp::inq_accepted_input_types(int) const
{
    return colour_inputs_only;
}

OpTypeId MetaColourBlurOp::inq_type_id() const
{
    return OpTypeIds::colour_blur;
}

QString MetaColourBlurOp::inq_name() const
{
    return tr("Sparkle");
}

QStringList MetaColourBlurOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::convolution)};
}

QString MetaColourBlurOp::inq_description() const
{
    return QStringLiteral("Choose a second input to paste at certain places over your picture");
}

PixelMapOperation* MetaColourBlurOp::create_operation()
{
    return new ColourBlurOp(this);
}

// ---- Operation -------------------------------------------------------------------------------

ColourBlurOp::ColourBlurOp(MetaColourBlurOp* meta)
    : PixelMapOperation(meta),
      area(1, &meta->area_meta, this),
      source_mask(1, &meta->source_mask_meta, this),
      merge_type(1, &meta->merge_type_meta, this),
      density(1, &meta->density_meta, this),
      threshold(1, &meta->threshold_meta, this),
      colour(1, &meta->colour_meta, this),
      fade(1, &meta->fade_meta, this)
{
}

ColourBlurOp::~ColourBlurOp()
{
    kernel.reset();
}

// A chosen id is not enough: input 0 must hold that selection. Otherwise the kernel would be told
// to use a mask it is not given, and would then make no pastes; with false it pastes unmasked.
bool ColourBlurOp::is_area_in_use() const
{
    const int id = area.inq_value();
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    return id != 0 && in0 && in0->inq_selection(id);
}

// The third input is the Area mask. The count goes by the id alone, so an id that input 0 does not
// hold still counts, and its slot then yields null.
int ColourBlurOp::inq_n_inputs() const
{
    return area.inq_value() != 0 ? 3 : 2;
}

PixelMapContainerBase* ColourBlurOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    // Emptied first, so the returns without a map report no coverage.
    covered.set_empty();
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    switch (input) {
    case 0:
        return in0 ? in0->inq_level_container(level, covered, input_view_slot) : nullptr;
    case 1: {
        ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
        if (!in1 || !in0)
            return nullptr;
        // The pasted picture is read whole and never limits what can be
        // computed: it reports the picture's full rectangle.
        PixelMapContainerBase* c = in1->inq_level_container(level, covered, input_view_slot);
        // Set after the call above, which takes the same variable. The rectangle is input 0's
        // because coverage is compared with the output, and the output has input 0's size.
        covered = in0->inq_rect();
        return c;
    }
    case 2: {
        // An Area that input 0 does not hold (until check_components resets
        // it) serves no mask.
        ZVirtualGeneralPixelMapComponent* layer = in0 && area.inq_value() != 0 ? in0->inq_selection(area.inq_value())
                                                                              : nullptr;
        if (!layer)
            return nullptr;
        // The mask's own coverage is passed on, so unlike the second picture it can limit what is
        // computed.
        return layer->inq_level_container(level, covered, input_view_slot);
    }
    default:
        return nullptr;
    }
}

Parameter* ColourBlurOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &area;
    case 1:
        return &source_mask;
    case 2:
        return &merge_type;
    case 3:
        return &density;
    case 4:
        return &threshold;
    case 5:
        return &colour;
    case 6:
        return &fade;
    default:
        return nullptr;
    }
}

void ColourBlurOp::handle_parameter_change(Parameter*)
{
    // Every parameter moves pastes anywhere in the picture; the Source Mask
    // changes no pixel but is redrawn like the rest.
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return;
    // The kernel needs no update here, as compute_area loads the parameters afresh on each run.
    invalidate_output(OutputAreaMap(out->inq_rect()), -1, -1);
}

// Turns a change in an input into the output area it can affect. A changed pixel of input 0 may
// start, stop or alter a paste centred on it, so the change spreads by the reach of a paste.
void ColourBlurOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    if (input == 1) {
        // Every paste shows the whole of the second picture.
        if (!in0)
            return;
        PixelMapOperation::input_invalidated(input, level, OutputAreaMap(in0->inq_rect()));
        return;
    }
    // Changes to the Area mask arrive as a selection of input 0 and are handled below.
    if (input != 0)
        return;
    OutputAreaMap copy = changed;
    const int id = area.inq_value();
    // A change in the mask alone alters paste strengths, so its bounds must join the area before
    // it is widened.
    if (id != 0 && copy.has_selection(id))
        copy.unite_bounds(copy.inq_selection_area(id, ZIntRect()));
    int level0 = 0;
    // The reach is the same in both directions, so the mapping from output to input serves here
    // too: with half_width 10, a change at x 100..101 becomes 90..111. Level 0 means full
    // resolution.
    map_input_area(0, level0, copy);
    PixelMapOperation::input_invalidated(input, level, copy);
}

void ColourBlurOp::create_outputs(int, PixelMapOperation*)
{
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    // The kernel reads both pictures with one channel type, so differing depths give no output.
    // Dropping the kernel as well makes compute_area fail instead of running one built for earlier
    // inputs.
    if (!in0 || !in1 || in0->inq_depth() != in1->inq_depth()) {
        kernel.reset();
        clear_output(0);
        return;
    }
    create_kernel();
    // Must agree with the kernel, which writes one channel only when both inputs are grey; its
    // base copy is skipped when the pixel sizes differ.
    const bool colour_out = in0->inq_n_colour_channels() == 3 || in1->inq_n_colour_channels() == 3;
    const int tag = in0->inq_tag() == in1->inq_tag() ? in1->inq_tag() : 6;
    // The second picture's selections come along only when they fit the
    // output: one of another size would describe other pixels.
    const bool same_size = in1->inq_width() == in0->inq_width() && in1->inq_height() == in0->inq_height();
    auto* out = new ZVirtualGeneralPixelMap(in0->inq_width(), in0->inq_height(), colour_out ? 4 : 1, in1->inq_depth(),
                                            tag, same_size ? in1 : in0);
    if (same_size)
        out->copy_selections_from(*in0);
    set_output(0, out);
    // Rounded up as in the kernel: a width of 5 gives 3, and a paste centred on x covers x - 3 up
    // to but not including x + 2. Rounding down would leave the reach one pixel short.
    half_width = (in1->inq_width() + 1) / 2;
    half_height = (in1->inq_height() + 1) / 2;
}

// The Area names a selection of the first picture and the Source Mask one of the second, so each
// is checked against its own input. With an input missing both choices are left alone.
void ColourBlurOp::check_components()
{
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    if (!in0 || !in1)
        return;
    reset_missing_area(this, area, in0);
    reset_missing_area(this, source_mask, in1);
}

void ColourBlurOp::create_kernel()
{
    // Dropped before the inputs are looked at, so an early return leaves no kernel of the old
    // layout.
    kernel.reset();
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    if (!in0 || !in1)
        return;
    const int l0 = in0->inq_n_colour_channels();
    const int l1 = in1->inq_n_colour_channels();
    // One blend kernel per worker of the pool that runs the kernel.
    PMOThread::install_pool();
    // Taken after the pool is installed, so that it counts the workers that will run. A worker
    // beyond this number still works, but builds a blend kernel of its own for each job.
    const int workers = static_cast<int>(inq_worker_pool().size());
    // The common depth selects the channel type, and the channel counts form the layout code: 3
    // and 1 give 256 * 3 + 1 = 769.
    kernel = make_typed_kernel<ColourBlurInternal, ColourBlurInternalTyped, uint16_t, uint32_t>(
        in1->inq_depth(), l0, l1, workers);
}

// Grid spacing in pixels of the level. A density of 45 pixels gives 22 at level 1 and 11 at level
// 2, so truncation makes coarse levels slightly denser. At level 6 the result is 0 and is raised
// to 1, without which the grid loops would not advance.
int ColourBlurOp::inq_step(int level)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return 1;
    const float pixels = density.inq_pixels(*out);
    const int step = static_cast<int>(pixels / static_cast<float>(int64_t(1) << std::clamp(level, 0, 30)));
    return std::max(1, step);
}

bool ColourBlurOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    // There is no kernel while an input is missing or the depths differ.
    if (!kernel || !out)
        return false;
    ZIntRect r = requested.bounds;
    r.intersect(out->inq_rect());
    if (r.is_empty())
        return true;
    out->expand_rect_to_level(r, level);
    kernel->set_fade(fade.read_value(0));
    const ZF_Pixel c = colour.read_value(0);
    kernel->set_colour(c.blue, c.green, c.red, c.alpha);
    kernel->set_threshold(threshold.read_value(0));
    // The result is not used: is_area_in_use gets the id through inq_value and also checks that
    // the selection exists.
    area.read_value(0);
    kernel->set_masked(is_area_in_use());
    kernel->set_merge_type(merge_type.read_value(0));
    density.read_value(0);
    kernel->set_step(inq_step(level));
    // The whole picture's size, not that of r, since the kernel drops pastes that would cross the
    // picture's border. 1001 x 600 at level 3 is passed as 126 x 75.
    kernel->set_picture_size(level_size(out->inq_width(), level), level_size(out->inq_height(), level));
    // Input 1 is read whole and does not limit the area; input 0 and the
    // Area mask do.
    static const bool whole_inputs[4] = {false, true, false, false};
    return run_kernel(kernel.get(), r, level, KIM_SOME_WHOLE, whole_inputs);
}

void ColourBlurOp::map_input_area(int input, int& level, OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (input == 0) {
        // An empty request is left as it is; inflating it could turn it into a real area.
        if (!in0 || !out || requested.bounds.is_empty())
            return;
        // Pastes centred up to half the second picture away reach here.
        ZIntRect r = requested.bounds;
        r.inflate(ZIntPoint(half_width, half_height));
        in0->expand_rect_to_level(r, level);
        // Clipped last, because both steps before can push the rectangle past the picture: x 0..64
        // with half_width 10 becomes -10..74 at full resolution and ends as 0..74.
        r.intersect(out->inq_rect());
        requested.bounds = r;
        // The kernel looks up the mask at the same grid points as the picture, so the selection is
        // needed over the same widened area.
        if (area.inq_value() != 0 && !r.is_empty())
            requested.unite(area.inq_value(), r);
        return;
    }
    if (input == 1) {
        if (!in1)
            return;
        // Replaces the request whatever it was, since even one paste may show the entire second
        // picture.
        requested = OutputAreaMap(in1->inq_rect());
        if (source_mask.inq_value() != 0)
            requested.unite(source_mask.inq_value(), in1->inq_rect());
    }
}

// Grows with the area of a paste at the level, taken as a quarter of it: halves of 40 and 30 give
// 20 * 15 + 1 = 301 at level 1. The added 1 keeps the cost above zero when the shifts reach zero.
float ColourBlurOp::inq_level_cost(int level)
{
    const int l = std::clamp(level, 0, 30);
    return static_cast<float>((half_height >> l) * (half_width >> l) + 1);
}

void ColourBlurOp::expand_request(ZIntRect& rect, int level, int)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out || rect.is_empty())
        return;
    if (rect.x0 != 0)
        rect.x0 += half_width;
    if (rect.y0 != 0)
        rect.y0 += half_height;
    if (rect.x1 != out->inq_width())
        rect.x1 -= half_width;
    if (rect.y1 != out->inq_height())
        rect.y1 -= half_height;
    // A rectangle narrower than two reaches has its sides crossed, as 200..215 gives 210..205; it
    // is made properly empty before the rounding to the level.
    if (rect.x1 <= rect.x0 || rect.y1 <= rect.y0) {
        rect.set_empty();
        return;
    }
    out->shrink_rect_to_level(rect, level);
}

// Input 1 gets the same answer at every output level. Input 0 and the mask follow the output,
// because the kernel steps through them and the output pixel for pixel.
int ColourBlurOp::inq_input_level(int input, int level)
{
    return input == 1 ? 31 : level;
}
