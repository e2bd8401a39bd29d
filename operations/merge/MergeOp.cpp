/*
 * Lays a second picture over a background at a rounded Offset and produces an output of the
 * background's size. create_outputs builds the kernel and the output map, and compute_area then
 * loads the current parameters into that kernel and runs it over the requested rectangle. Whatever
 * comes from the second picture, masks included, is handed to the kernel already moved by the
 * Offset, while map_input_area moves requests the opposite way. area_source records which input
 * holds the Area mask, so it has to be looked up again whenever the inputs or the Area id change.
 */
#include "operations/merge/MergeOp.h"

#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpCategory.h"
#include "operations/core/operation/AreaSelection.h"
#include "operations/merge/MergeInternal.h"
#include "operations/merge/MergeTypeTexts.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <cmath>
#include <limits>

namespace {

// Inputs are handed out through this view slot of their maps; output
// requests use slot 0.
constexpr int input_view_slot = 1;

// Nearest whole pixel, halves to even, kept inside the int range. Net files
// keep the Offset as a 2^-30 fraction of the picture, so a saved half comes
// back a hair below or above it: values within 1e-4 of a half count as the
// half, or a save and load would move the second picture by a pixel.
int round_half_even(double v)
{
    // Only NaN differs from itself; it becomes 0 here because converting it to int is undefined.
    if (!(v == v))
        return 0;
    // For 2.49995, lower is 2 and the distance to 2.5 is 0.00005, so v becomes 2.5 and rounds to
    // 2. In the same way 3.50003 becomes 3.5 and rounds to 4. The halves go to even because
    // nearbyint follows the current rounding mode, which is to nearest even by default.
    const double lower = std::floor(v);
    if (std::fabs(v - (lower + 0.5)) < 1e-4)
        v = lower + 0.5;
    const double r = std::nearbyint(v);
    // The limit is 2^30 rather than the largest int, so the result can be negated, or added to a
    // coordinate below 2^30, without overflow.
    if (r >= 1073741824.0)
        return 1073741824;
    if (r <= -1073741824.0)
        return -1073741824;
    return static_cast<int>(r);
}

} // namespace

// ---- Kind ------------------------------------------------------------------------------------

MetaMergeOp::MetaMergeOp()
    : area_meta(QObject::tr("Area"), QObject::tr("Which area to merge"), 0),
      opacity_meta(QObject::tr("Opacity"), QObject::tr("How much the background can be seen through the second image"),
                   true, 1.0f, 0.0f, 1.0f, 0.0f),
      merge_type_meta(QObject::tr("Merge type"), QObject::tr("How to combine the two images"), 0),
      offset_meta(QObject::tr("Offset"), QObject::tr("Where to place the second image"), false, 0.0, 0.0),
      post_process_meta(QObject::tr("Post Process"), QObject::tr("Any post processing to be done after merging"), 0),
      area2_meta(QObject::tr("Area 2"), QObject::tr("Another area from the second input that additionally masks"), 1)
{
    // An Area may belong to either picture, and update_area_source finds out which; Area 2 is
    // looked up in input 1 alone.
    area_meta.inputs.append(1);
    append_merge_types(merge_type_meta);
    // The chosen index reaches the kernel unchanged as post_process, so the order of these items
    // must agree with the merge_post constants.
    post_process_meta.append_item(QObject::tr("None"));
    post_process_meta.append_item(QObject::tr("Renormalise"));
}

const MetaParameter* MetaMergeOp::inq_parameter(int index) const
{
    // The indices must stay in step with MergeOp::inq_parameter, which returns the parameter built
    // on the meta of the same index.
    switch (index) {
    case 0:
        return &area_meta;
    case 1:
        return &opacity_meta;
    case 2:
        return &merge_type_meta;
    case 3:
        return &offset_meta;
    case 4:
        return &post_process_meta;
    case 5:
        return &area2_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaMergeOp::inq_type_id() const
{
    return OpTypeIds::merge;
}

QString MetaMergeOp::inq_name() const
{
    return QStringLiteral("Merge");
}

QStringList MetaMergeOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::combine)};
}

QString MetaMergeOp::inq_description() const
{
    return QStringLiteral(
        "Select two different inputs to merge together, then change the type to choose how they are merged ");
}

PixelMapOperation* MetaMergeOp::create_operation()
{
    return new MergeOp(this);
}

// ---- Operation -------------------------------------------------------------------------------

MergeOp::MergeOp(MetaMergeOp* meta)
    : MeshMouseInterface(meta),
      area(1, &meta->area_meta, this),
      opacity(1, &meta->opacity_meta, this),
      merge_type(1, &meta->merge_type_meta, this),
      offset(1, &meta->offset_meta, this),
      post_process(1, &meta->post_process_meta, this),
      area2(1, &meta->area2_meta, this)
{
    opacity.set_value(meta->opacity_meta.default_value);
}

MergeOp::~MergeOp() = default;

QString MergeOp::inq_name() const
{
    const auto* meta = static_cast<const MetaMergeOp*>(inq_meta());
    // An index outside the item list leaves the mode text empty, so the name is then just "
    // Merge".
    const int type = merge_type.inq_value();
    const QString mode = type >= 0 && type < meta->merge_type_meta.items.size() ? meta->merge_type_meta.inq_value_name(type)
                                                                                : QString();
    return mode + tr(" Merge");
}

int MergeOp::inq_n_inputs() const
{
    // Two pictures plus one map for each mask in use, so 2 to 4. The count has to match the
    // numbering in inq_input_pixel_map: with Area 2 alone it is 3, and the mask is map 2.
    return 2 + (is_area_in_use() ? 1 : 0) + (area2.inq_value() != 0 ? 1 : 0);
}

// Serving inputs, invalidating and mapping requests all use this one rounding. If one of them
// rounded differently, requested and delivered pixels would be out of step by one.
ZIntPoint MergeOp::inq_rounded_offset() const
{
    const QPointF p = offset.inq_value();
    return ZIntPoint(round_half_even(p.x()), round_half_even(p.y()));
}

// Returns null with an empty covered rectangle when there is no source, the id is 0 or the input
// lacks that selection; the kernel writes nothing for a null mask. On success covered is in output
// coordinates.
PixelMapContainerBase* MergeOp::mask_container(int source, int id, int level, ZIntRect& covered)
{
    covered.set_empty();
    ZVirtualGeneralPixelMap* map = source >= 0 ? inq_input_map(source) : nullptr;
    ZVirtualGeneralPixelMapComponent* layer = map && id != 0 ? map->inq_selection(id) : nullptr;
    if (!layer)
        return nullptr;
    PixelMapContainerBase* c = layer->inq_level_container(level, covered, input_view_slot);
    if (c && source == 1 && !covered.is_empty())
        covered.translate(inq_rounded_offset());
    return c;
}

// Bounds in output coordinates, moved by the same shift as mask_container applies, so that they
// can be intersected with the output's rectangle.
ZIntRect MergeOp::mask_bounds(int source, int id)
{
    ZIntRect r = selection_bounds(source >= 0 ? inq_input_map(source) : nullptr, id);
    if (source == 1 && !r.is_empty())
        r.translate(inq_rounded_offset());
    return r;
}

PixelMapContainerBase* MergeOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    switch (input) {
    case 0:
        return PixelMapOperation::inq_input_pixel_map(0, level, covered);
    case 1: {
        PixelMapContainerBase* c = PixelMapOperation::inq_input_pixel_map(1, level, covered);
        // With an Offset of 30, a second picture covering x from 0 to 100 is reported as covering
        // 30 to 130. Only the rectangle moves; the container is passed on as it is.
        if (c && !covered.is_empty())
            covered.translate(inq_rounded_offset());
        return c;
    }
    case 2:
        // Masks are numbered without a gap: Area 2 moves up to map 2 when Area is not in use,
        // which is where the kernel's one-mask variant reads.
        if (is_area_in_use())
            return mask_container(area_source, area.inq_value(), level, covered);
        return mask_container(1, area2.inq_value(), level, covered);
    case 3:
        return mask_container(1, area2.inq_value(), level, covered);
    default:
        covered.set_empty();
        return nullptr;
    }
}

Parameter* MergeOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &area;
    case 1:
        return &opacity;
    case 2:
        return &merge_type;
    case 3:
        return &offset;
    case 4:
        return &post_process;
    case 5:
        return &area2;
    default:
        return nullptr;
    }
}

QTransform MergeOp::inq_transform(int input, int) const
{
    if (input == 0)
        return QTransform();
    // The transform keeps the fraction that the pixel work drops: an Offset of 10.4 is reported as
    // 10.4 while the pixels are placed at 10.
    const QPointF p = offset.inq_value();
    return QTransform::fromTranslate(p.x(), p.y());
}

void MergeOp::update_area_source()
{
    const int id = area.inq_value();
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    // The background is asked first, so it supplies the mask when both pictures hold the id. -1
    // means that there is no mask to fetch, either because the id is 0 or because neither input
    // has it.
    if (id == 0)
        area_source = -1;
    else if (in0 && in0->inq_selection(id))
        area_source = 0;
    else if (in1 && in1->inq_selection(id))
        area_source = 1;
    else
        area_source = -1;
}

void MergeOp::handle_parameter_change(Parameter* parameter)
{
    // This must come first, since moved_masks and mask_bounds below depend on area_source.
    if (parameter == &area)
        update_area_source();
    // Sent before the test for an output, so listeners learn of the move even when there is
    // nothing to redraw.
    if (parameter == &offset)
        emit transform_changed_out_0_in_1(inq_transform(1, 0));
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return;
    // A moved Offset also uncovers where a mask that travels with the second
    // picture was: only the whole output is sure then.
    const bool moved_masks = parameter == &offset && (area_source == 1 || area2.inq_value() != 0);
    ZIntRect r = out->inq_rect();
    // Outside the masks the blend has no weight, so a change shows only where they overlap: Area
    // over x 20 to 60 and Area 2 over 40 to 90 leave 40 to 60. A mask parameter that has itself
    // changed does not narrow r, because the pixels under its former mask need redrawing too. An
    // empty Area 2 rectangle is ignored.
    if (!moved_masks) {
        if (is_area_in_use() && parameter != &area)
            r = mask_bounds(area_source, area.inq_value());
        if (area2.inq_value() != 0 && parameter != &area2) {
            const ZIntRect b2 = mask_bounds(1, area2.inq_value());
            if (!b2.is_empty())
                r.intersect(b2);
        }
        r.intersect(out->inq_rect());
    }
    if (r.is_empty())
        return;
    invalidate_output(OutputAreaMap(r), -1, -1);
}

void MergeOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return;
    OutputAreaMap copy = changed;
    // What changed in the second picture or its masks shows where the
    // Offset places it.
    const ZIntPoint shift = input == 1 ? inq_rounded_offset() : ZIntPoint(0, 0);
    ZIntRect bound = copy.bounds;
    if (!bound.is_empty())
        bound.translate(shift);
    // A mask can change where its picture did not, yet the output changes there as well, so its
    // area joins the bounds. With an Offset of 5, empty picture bounds and a mask change over x 10
    // to 20 in input 1, bound becomes 15 to 25.
    auto add_mask = [&](int id, int source) {
        if (id == 0 || source != input || !copy.has_selection(id))
            return;
        ZIntRect r = copy.inq_selection_area(id, ZIntRect());
        if (r.is_empty())
            return;
        r.translate(shift);
        if (bound.is_empty())
            bound = r;
        else
            bound.unite(r);
    };
    if (is_area_in_use())
        add_mask(area.inq_value(), area_source);
    add_mask(area2.inq_value(), 1);
    if (!bound.is_empty())
        bound.intersect(out->inq_rect());
    copy.bounds = bound;
    PixelMapOperation::input_invalidated(input, level, copy);
}

void MergeOp::create_outputs(int, PixelMapOperation*)
{
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    // The kernel has one channel type for both pictures, so differing depths give no output, and
    // without a kernel compute_area returns false.
    if (!in0 || !in1 || in0->inq_depth() != in1->inq_depth()) {
        kernel.reset();
        clear_output(0);
        return;
    }
    create_kernel();
    // One colour input is enough for a four-channel output, which is what the kernel writes in
    // each layout except grey over grey.
    const bool colour = in0->inq_n_colour_channels() == 3 || in1->inq_n_colour_channels() == 3;
    const int tag = in0->inq_tag() == in1->inq_tag() ? in1->inq_tag() : 6;
    auto* out = new ZVirtualGeneralPixelMap(in0->inq_width(), in0->inq_height(), colour ? 4 : 1, in0->inq_depth(), tag,
                                            in0);
    if (in1->inq_width() == in0->inq_width() && in1->inq_height() == in0->inq_height())
        out->copy_selections_from(*in1);
    set_output(0, out);
    update_area_source();
}

void MergeOp::check_components()
{
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    if (!in0 || !in1)
        return;
    // Area is checked against both pictures but Area 2 against the second alone. The source is
    // looked up afterwards so that it follows the id these calls leave behind.
    reset_missing_area(this, area, in0, in1);
    reset_missing_area(this, area2, in1);
    update_area_source();
}

void MergeOp::create_kernel()
{
    kernel.reset();
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    if (!in0 || !in1)
        return;
    // The channel counts fix the kernel's layout code, for example 256 x 3 + 1 = 769 for colour
    // over grey, so a change in either input's channels needs a new kernel. create_outputs has
    // already checked that the depths agree, so input 1's depth serves for both.
    const int c0 = in0->inq_n_colour_channels();
    const int c1 = in1->inq_n_colour_channels();
    const float o = opacity.read_value(0);
    kernel = make_typed_kernel<MergeInternal, MergeInternalTyped, uint32_t, uint64_t>(in1->inq_depth(), c0, c1, o);
}

bool MergeOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!kernel || !out)
        return false;
    ZIntRect r = requested.bounds;
    r.intersect(out->inq_rect());
    // A request that misses the output counts as done, not as failed.
    if (r.is_empty())
        return true;
    out->expand_rect_to_level(r, level);
    // The weights are worked out again only on a change; the kernel got its first opacity when it
    // was built. An opacity of 0.3 gives 179 for the background and 76 for the second picture.
    if (opacity.has_changed(0))
        kernel->set_opacity(opacity.read_value(0));
    // The flags only select the kernel's variant; the masks themselves arrive as maps 2 and 3.
    // They must follow the same conditions as inq_n_inputs, because with both set the kernel reads
    // map 3.
    kernel->set_area_flag(is_area_in_use());
    kernel->set_area2_flag(area2.read_value(0) != 0);
    kernel->set_merge_type(merge_type.read_value(0));
    kernel->set_post_process(post_process.read_value(0));
    area.read_value(0);
    return run_kernel(kernel.get(), r, level, KIM_COPY_BASE, nullptr);
}

void MergeOp::map_input_area(int input, int& level, OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    // Each requested selection goes to the input that holds it, and to the second picture when
    // both do. An id found in neither stays in the request.
    for (auto it = requested.selection_areas.begin(); it != requested.selection_areas.end();) {
        const bool in_1 = in1 && in1->inq_selection(it->first);
        const bool in_0 = in0 && in0->inq_selection(it->first);
        if ((in_1 && input == 0) || (!in_1 && in_0 && input == 1))
            it = requested.selection_areas.erase(it);
        else
            ++it;
    }
    if (input == 1) {
        ZIntRect r = requested.bounds;
        if (!r.is_empty() && in1) {
            // The reverse of the shift in inq_input_pixel_map: with an Offset of 30, output x 50
            // to 80 needs 20 to 50 of the second picture. Clipping comes after the shift because
            // inq_rect is in the picture's own coordinates.
            const ZIntPoint d = inq_rounded_offset();
            r.translate(ZIntPoint(-d.x, -d.y));
            r.intersect(in1->inq_rect());
            if (!r.is_empty())
                in1->expand_rect_to_level(r, level);
        }
        requested.bounds = r;
    }
    // Empty here can mean that the second picture does not reach the requested area, so no masks
    // are asked for either.
    if (requested.bounds.is_empty())
        return;
    // The masks are needed over the same rectangle as the pixels. This has to follow the shift
    // above, so that the rectangle is already in this input's coordinates.
    if (is_area_in_use() && area_source == input)
        requested.unite(area.inq_value(), requested.bounds);
    if (area2.inq_value() != 0 && input == 1)
        requested.unite(area2.inq_value(), requested.bounds);
}
