#include "operations/place/PlaceAndMergeOp.h"

#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/AreaSelection.h"
#include "operations/core/operation/OpCategory.h"
#include "operations/merge/MergeTypeTexts.h"
#include "operations/place/PlaceAndMergeInternal.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace {

// Area views of the inputs: the base and the masks come through slot 1 like
// every operation's inputs. The placed picture is read at another level
// than the base; when both inputs are one picture a shared slot would point
// the base's view at the placed level, so it takes slot 0, which only the
// source's own computation uses and which is done by now.
constexpr int input_view_slot = 1;
constexpr int placed_view_slot = 0;

// The defaults are single-precision constants widened to double.
constexpr double one_tenth = static_cast<double>(0.1f);
constexpr double nine_tenths = static_cast<double>(0.9f);

ZDoublePoint to_point(const ParameterPoint& p)
{
    const QPointF v = p.inq_value();
    return ZDoublePoint(v.x(), v.y());
}

// Size of a mip level of a side: ceil(side / 2^level).
int level_side(int side, int level)
{
    return static_cast<int>((static_cast<int64_t>(side) + (int64_t(1) << level) - 1) >> level);
}

// Where a map handed to the kernel starts in its picture at the level, and
// the picture's size there.
ZIntRect level_frame(const ZIntRect& covered, int level, int width, int height)
{
    if (covered.is_empty())
        return ZIntRect(0, 0, width, height);
    return ZIntRect(covered.x0 >> level, covered.y0 >> level, width, height);
}

} // namespace

// ---- Kind ------------------------------------------------------------------------------------

MetaPlaceAndMergeOp::MetaPlaceAndMergeOp()
    : area_meta(QObject::tr("Area"), QObject::tr("Which area to place_and_merge"), 0),
      opacity_meta(QObject::tr("Opacity"), QObject::tr("How much the background can be seen through the second image"),
                   true, 1.0f, 0.0f, 1.0f, 0.0f),
      mode_meta(QObject::tr("PlaceAndMerge type"), QObject::tr("How to combine the two images"), 0),
      bottom_left_meta(QObject::tr("Bottom left"), QObject::tr("The bottom left of the crop_rotate rectangle"), true,
                       one_tenth, one_tenth),
      top_right_meta(QObject::tr("Top right"), QObject::tr("The top right of the crop_rotate rectangle"), true,
                     nine_tenths, nine_tenths),
      bottom_right_meta(QObject::tr("Bottom right"), QObject::tr("The bottom right of the crop_rotate rectangle"),
                        true, nine_tenths, one_tenth),
      top_left_meta(QObject::tr("Top left"), QObject::tr("The top left of the crop_rotate rectangle"), true,
                    one_tenth, nine_tenths)
{
    area_meta.inputs.append(1);
    append_merge_types(mode_meta);
}

MetaPlaceAndMergeOp::~MetaPlaceAndMergeOp() = default;

const MetaParameter* MetaPlaceAndMergeOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &area_meta;
    case 1:
        return &opacity_meta;
    case 2:
        return &mode_meta;
    case 3:
        return &bottom_left_meta;
    case 4:
        return &top_right_meta;
    case 5:
        return &bottom_right_meta;
    case 6:
        return &top_left_meta;
    case 7:
        return &transfer_scale_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaPlaceAndMergeOp::inq_type_id() const
{
    return OpTypeIds::place_and_merge;
}

QString MetaPlaceAndMergeOp::inq_name() const
{
    return QStringLiteral("Place And Merge");
}

QStringList MetaPlaceAndMergeOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::combine)};
}

QString MetaPlaceAndMergeOp::inq_description() const
{
    return QStringLiteral("Place one input scaled and rotated over another input");
}

PixelMapOperation* MetaPlaceAndMergeOp::create_operation()
{
    return new PlaceAndMergeOp(this);
}

// ---- Operation -------------------------------------------------------------------------------

PlaceAndMergeOp::PlaceAndMergeOp(MetaPlaceAndMergeOp* meta)
    : MoveRotateScalePMO(meta),
      area(1, &meta->area_meta, this),
      opacity(1, &meta->opacity_meta, this),
      mode(1, &meta->mode_meta, this),
      bottom_left(1, &meta->bottom_left_meta, this),
      top_right(1, &meta->top_right_meta, this),
      bottom_right(1, &meta->bottom_right_meta, this),
      top_left(1, &meta->top_left_meta, this),
      transfer_scale(1, &meta->transfer_scale_meta, this)
{
}

PlaceAndMergeOp::~PlaceAndMergeOp()
{
    kernel.reset();
}

int PlaceAndMergeOp::inq_n_inputs() const
{
    return area.inq_value() != 0 ? 3 : 2;
}

Parameter* PlaceAndMergeOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &area;
    case 1:
        return &opacity;
    case 2:
        return &mode;
    case 3:
        return &bottom_left;
    case 4:
        return &top_right;
    case 5:
        return &bottom_right;
    case 6:
        return &top_left;
    case 7:
        return &transfer_scale;
    default:
        return nullptr;
    }
}

ParameterPoint* PlaceAndMergeOp::inq_corner_parameter(int corner)
{
    switch (corner) {
    case 0:
        return &bottom_left;
    case 1:
        return &bottom_right;
    case 2:
        return &top_right;
    default:
        return &top_left;
    }
}

QTransform PlaceAndMergeOp::inq_transform(int input, int) const
{
    return input == 1 ? placement : QTransform();
}

bool PlaceAndMergeOp::is_corner(const Parameter* parameter) const
{
    return parameter == &bottom_left || parameter == &bottom_right || parameter == &top_right ||
           parameter == &top_left;
}

void PlaceAndMergeOp::update_area_input()
{
    const int id = area.inq_value();
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    if (id == 0)
        area_input = -1;
    else if (in0 && in0->inq_selection(id))
        area_input = 0;
    else if (in1 && in1->inq_selection(id))
        area_input = 1;
    // Otherwise the last answer stays until the component check resets the
    // Area; meanwhile computations run unmasked (is_area_held).
}

bool PlaceAndMergeOp::is_area_held() const
{
    const int id = area.inq_value();
    if (id == 0 || (area_input != 0 && area_input != 1))
        return false;
    const ZVirtualGeneralPixelMap* map = inq_input_map(area_input);
    return map && map->inq_selection(id);
}

ZIntRect PlaceAndMergeOp::area_bounds(int input, int level)
{
    return selection_bounds(inq_input_map(input), area.inq_value(), std::max(level, 0));
}

void PlaceAndMergeOp::update_placement()
{
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    if (!in1)
        return;
    const double w = in1->inq_width();
    const double h = in1->inq_height();
    const QPointF bl = bottom_left.inq_value();
    const QPointF br = bottom_right.inq_value();
    const QPointF tr = top_right.inq_value();
    const QPointF tl = top_left.inq_value();
    QPolygonF from;
    from << QPointF(0, 0) << QPointF(w, 0) << QPointF(w, h) << QPointF(0, h);
    QPolygonF to;
    to << bl << br << tr << tl;
    QTransform t;
    if (!QTransform::quadToQuad(from, to, t)) {
        // A frame folded onto a line or a point has no projective map; the
        // affine map through three corners still puts the picture (and every
        // area mapped through it) onto the frame.
        const double sx = w > 0 ? 1.0 / w : 0.0;
        const double sy = h > 0 ? 1.0 / h : 0.0;
        t = QTransform((br.x() - bl.x()) * sx, (br.y() - bl.y()) * sx, (tl.x() - bl.x()) * sy,
                       (tl.y() - bl.y()) * sy, bl.x(), bl.y());
    }
    placement = t;
    emit transform_changed_out_0_in_1(placement);
}

void PlaceAndMergeOp::handle_parameter_change(Parameter* parameter)
{
    if (parameter == &area)
        update_area_input();
    if (is_corner(parameter))
        update_placement();
    if (ZVirtualGeneralPixelMap* out = inq_output(0))
        invalidate_output(OutputAreaMap(out->inq_rect()), -1, -1);
    MoveRotateScalePMO::handle_parameter_change(parameter);
}

void PlaceAndMergeOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return;
    const int id = area.inq_value();
    if (input == 0) {
        OutputAreaMap copy = changed;
        // Where the mask changed, the blend changed.
        if (id != 0 && copy.has_selection(id))
            copy.bounds.unite(copy.inq_selection_area(id, ZIntRect()));
        PixelMapOperation::input_invalidated(input, level, copy);
        return;
    }
    if (input != 1)
        return;

    // Input 1's changes show where the placement puts them. Its selections
    // never reach the output, which carries input 0's.
    const bool held = is_area_held();
    ZIntRect main;
    if (held && area_input == 1) {
        main = changed.bounds;
        main.intersect(area_bounds(1, level));
        if (!main.is_empty())
            map_rect_to_output(main, 1, 0, 0);
        if (changed.has_selection(id)) {
            ZIntRect r = changed.inq_selection_area(id, ZIntRect());
            if (!r.is_empty()) {
                map_rect_to_output(r, 1, 0, 0);
                main.unite(r);
            }
        }
    } else {
        main = changed.bounds;
        if (!main.is_empty()) {
            map_rect_to_output(main, 1, 0, 0);
            if (held && area_input == 0)
                main.intersect(area_bounds(0, level));
        }
    }
    main.intersect(out->inq_rect());
    if (main.is_empty())
        return;
    // Every output level reads input 1 at a level of its own, so a change at
    // one level of input 1 is a change at every level of the output.
    PixelMapOperation::input_invalidated(input, -1, OutputAreaMap(main));
}

void PlaceAndMergeOp::create_outputs(int, PixelMapOperation*)
{
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    if (!in0 || !in1 || in0->inq_depth() != in1->inq_depth()) {
        kernel.reset();
        clear_output(0);
        return;
    }
    handle_parameter_change(&bottom_left);
    create_kernel();
    const bool colour = in0->inq_n_colour_channels() == 3 || in1->inq_n_colour_channels() == 3;
    const int tag = in0->inq_tag() == in1->inq_tag() ? in1->inq_tag() : 6;
    set_output(0, new ZVirtualGeneralPixelMap(in0->inq_width(), in0->inq_height(), colour ? 4 : 1, in1->inq_depth(),
                                              tag, in0));
    update_area_input();
    update_from_corners(true);
}

void PlaceAndMergeOp::check_components()
{
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    if (!in0 || !in1)
        return;
    reset_missing_area(this, area, in0, in1);
    update_area_input();
    update_from_corners(false);
    write_corners(PixelMapOperation::tr("Fixup"));
}

void PlaceAndMergeOp::create_kernel()
{
    kernel.reset();
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    if (!in0 || !in1)
        return;
    const int c0 = in0->inq_n_colour_channels();
    const int c1 = in1->inq_n_colour_channels();
    kernel = make_typed_kernel<PlaceAndMergeInternal, PlaceAndMergeInternalTyped, uint32_t, uint64_t>(
        in1->inq_depth(), c0, c1, opacity.read_value(0));
}

ZIntRect PlaceAndMergeOp::inq_current_placed_rect() const
{
    return kernel ? kernel->source_rect : ZIntRect();
}

ZIntRect PlaceAndMergeOp::inq_current_mask_rect() const
{
    return kernel ? kernel->mask_rect : ZIntRect();
}

void PlaceAndMergeOp::set_placed_level(int level, int width, int height)
{
    placed_level = level;
    placed_width = static_cast<float>(width);
    placed_height = static_cast<float>(height);
}

int PlaceAndMergeOp::choose_placed_level(int level, int* width, int* height) const
{
    const ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    if (!in1) {
        if (width)
            *width = 0;
        if (height)
            *height = 0;
        return 0;
    }
    const int w = in1->inq_width();
    const int h = in1->inq_height();
    const float scale = std::ldexp(1.0f, std::clamp(level, 0, 30));
    const float bottom = static_cast<float>(point_length(bottom_left.inq_value() - bottom_right.inq_value())) / scale;
    const float left = static_cast<float>(point_length(bottom_left.inq_value() - top_left.inq_value())) / scale;
    // The first level at which the picture is at most twice its frame; the
    // search ends at the last level there is, whatever the frame (a frame
    // without width or height would otherwise halve for ever).
    const int last = std::min(in1->inq_n_levels() - 1, 30);
    int l = 0;
    while (l < last && (static_cast<float>(level_side(h, l)) * 0.5f > left ||
                        static_cast<float>(level_side(w, l)) * 0.5f > bottom))
        ++l;
    if (width)
        *width = level_side(w, l);
    if (height)
        *height = level_side(h, l);
    return l;
}

void PlaceAndMergeOp::map_input_area(int input, int& level, OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    if (input == 0) {
        request_level = level;
    } else if (input == 1 && in1) {
        int w = 0;
        int h = 0;
        placed_level = choose_placed_level(request_level, &w, &h);
        placed_width = static_cast<float>(w);
        placed_height = static_cast<float>(h);
        level = placed_level;
        if (!requested.bounds.is_empty()) {
            // The part of the placed picture whose footprint lies on the
            // base, whatever part of the output was asked for.
            ZIntRect r = in1->inq_rect();
            map_rect_to_output(r, 1, 0, placed_level);
            if (in0)
                r.intersect(in0->inq_rect());
            if (!r.is_empty()) {
                request_input_area(r, 0, 1, placed_level);
                r.intersect(in1->inq_rect());
            }
            if (r.is_empty())
                r = in1->inq_rect();
            requested.bounds = r;
        }
    }

    // Selection layers come only from the input that carries them.
    for (auto it = requested.selection_areas.begin(); it != requested.selection_areas.end();) {
        const bool in_1 = in1 && in1->inq_selection(it->first);
        const bool in_0 = in0 && in0->inq_selection(it->first);
        if ((in_1 && input == 0) || (!in_1 && in_0 && input == 1))
            it = requested.selection_areas.erase(it);
        else
            ++it;
    }
    const int id = area.inq_value();
    if (id != 0 && input == area_input && !requested.bounds.is_empty())
        requested.unite(id, requested.bounds);
}

PixelMapContainerBase* PlaceAndMergeOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    covered.set_empty();
    switch (input) {
    case 0:
        output_level = level;
        return PixelMapOperation::inq_input_pixel_map(0, level, covered);
    case 1: {
        ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
        if (!in1)
            return nullptr;
        PixelMapContainerBase* c = in1->inq_level_container(placed_level, covered, placed_view_slot);
        if (kernel) {
            const int pw = static_cast<int>(placed_width);
            const int ph = static_cast<int>(placed_height);
            kernel->set_corners(to_point(bottom_left), to_point(top_right), to_point(bottom_right),
                                to_point(top_left), pw, ph, output_level);
            kernel->set_source_rect(level_frame(covered, placed_level, pw, ph));
        }
        return c;
    }
    case 2: {
        if (!is_area_held())
            return nullptr;
        ZVirtualGeneralPixelMapComponent* layer = inq_input_map(area_input)->inq_selection(area.inq_value());
        const int l = area_input == 0 ? level : placed_level;
        PixelMapContainerBase* c = layer->inq_level_container(l, covered, input_view_slot);
        if (kernel) {
            kernel->set_mask_frame(area_input);
            kernel->set_mask_rect(level_frame(covered, l, level_side(layer->inq_width(), l),
                                              level_side(layer->inq_height(), l)));
        }
        return c;
    }
    default:
        return nullptr;
    }
}

bool PlaceAndMergeOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    ZVirtualGeneralPixelMap* in0 = inq_input_map(0);
    ZVirtualGeneralPixelMap* in1 = inq_input_map(1);
    if (!kernel || !out || !in0 || !in1)
        return false;
    ZIntRect r = requested.bounds;
    r.intersect(out->inq_rect());
    if (r.is_empty())
        return true;
    out->expand_rect_to_level(r, level);

    if (opacity.has_changed(0))
        kernel->set_opacity(opacity.read_value(0));
    area.read_value(0);
    const bool masked = is_area_held();
    kernel->set_has_area(masked);
    kernel->set_mask_frame(masked ? area_input : -1);
    kernel->set_merge_type(mode.read_value(0));

    // The placed level and size belong to this computation: worked out from
    // its own level, as the request for input 1 was at the same level.
    int w = 0;
    int h = 0;
    placed_level = choose_placed_level(level, &w, &h);
    placed_width = static_cast<float>(w);
    placed_height = static_cast<float>(h);
    output_level = level;
    // run_kernel frames what can be computed by the first input that has
    // pixels; the placed picture lives in a frame of its own, so the base
    // must cover the area by itself, and the placed level must have pixels.
    ZIntRect valid;
    in0->inq_level_container(level, valid, input_view_slot);
    if (!valid.contains(r))
        return false;
    in1->inq_level_container(placed_level, valid, placed_view_slot);
    if (valid.is_empty())
        return false;

    // The placed picture never limits what can be computed; the mask does
    // only where it lies in the output's frame.
    const bool whole[3] = {false, true, masked && area_input == 1};
    return run_kernel(kernel.get(), r, level, KIM_SOME_WHOLE, whole);
}
