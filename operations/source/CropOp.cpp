/*
 * Cuts a rectangle out of the picture and its selection layers, on demand and per mip level. A
 * corner edit first moves the neighbouring corners, then create_outputs sizes an output whose
 * pixels are still to be filled. For a requested area, map_input_area names the input it needs and
 * compute_area copies it layer by layer through copy_layer; input_invalidated carries changes the
 * other way. All of these derive their offset from the rounded bottom-left corner, so they must
 * keep agreeing on it. While inactive, the output is a copy of the input map and areas pass
 * unshifted.
 */
#include "operations/source/CropOp.h"

#include "foundation/system/BandRunnerSet.h"
#include "foundation/system/ZProcessor.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpCategory.h"
#include "operations/source/SourceOpSupport.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace source_ops;

namespace {

// The defaults are single-precision values, as the corners have always been.
constexpr double low_corner = static_cast<double>(0.1f);
// Widening 0.9f to double gives a value slightly different from 0.9, so writing the plain double
// literal here would change the default.
constexpr double high_corner = static_cast<double>(0.9f);

// Rounds to the nearest whole pixel, halves to even in the default rounding mode: 2.5 gives 2 and
// 3.5 gives 4. NaN, the one value unequal to itself, gives 0.
int round_coordinate(double v)
{
    if (!(v == v))
        return 0;
    const double r = std::nearbyint(v);
    // Casting a double beyond the range of int is undefined, so large values stop at half the
    // range. The distance between the two limits, 1073741823 + 1073741824, still just fits an int.
    if (r >= static_cast<double>(std::numeric_limits<int>::max() / 2))
        return std::numeric_limits<int>::max() / 2;
    if (r <= static_cast<double>(std::numeric_limits<int>::min() / 2))
        return std::numeric_limits<int>::min() / 2;
    return static_cast<int>(r);
}

// Drops the digits a single-precision value cannot hold, so that a coordinate copied to a
// neighbouring corner has float precision.
double through_float(double v)
{
    return static_cast<double>(static_cast<float>(v));
}

ZIntRect moved(ZIntRect r, int dx, int dy)
{
    // An empty rectangle has no position worth shifting and is returned as it came.
    if (!r.is_empty())
        r.translate(ZIntPoint(dx, dy));
    return r;
}

// Transparent black (zero) over r, for images and selection layers alike.
void clear_rect(ZGeneralPixelMap& map, const ZIntRect& r)
{
    if (!map.is_grey())
        map.fill_colour(Z8_Pixel(0, 0, 0, 0), r);
    else if (map.inq_bytes_per_channel() == 2)
        map.fill_grey16(0, r);
    else
        map.fill_grey(0, r);
}

// A large copy is cut into bands of rows copied by the worker threads, as
// the kernels' runs are; a small one is copied directly.
void copy_in_bands(ZGeneralPixelMap& destination, const ZGeneralPixelMap& source, const ZIntRect& from,
                   const ZIntPoint& to)
{
    static BandRunnerSet runners;
    constexpr int64_t small_copy = 1 << 18;
    const int n = std::min(inq_worker_count(), BandRunnerSet::max_bands);
    // The threshold is 262144 pixels, the area of a 512 by 512 square. The product is taken in 64
    // bits so that a large rectangle cannot overflow it.
    if (n <= 1 || static_cast<int64_t>(from.inq_width()) * from.inq_height() < small_copy) {
        destination.copy_area(source, from, to);
        return;
    }
    runners.run_bands(from, n, n, [&](const ZIntRect& band, int) {
        // Each band writes the rows matching its own offset in from: a band starting 100 rows
        // below from.y0 lands 100 rows below to.y. The bands therefore fill separate rows of the
        // destination.
        destination.copy_area(source, band, ZIntPoint(to.x, to.y + (band.y0 - from.y0)));
    });
}

// Copies rectangle from (level-0 pixels of the picture) out of a full-size
// container whose map is paged out, without bringing it in: its rows are
// read from the page file a band at a time into a band of the container's
// width and copied to to. origin: where the container lies in the picture.
// False when the rows cannot be read.
bool copy_from_page_file(ZGeneralPixelMap& destination, const PixelMapContainer& source, const ZIntPoint& origin,
                         const ZIntRect& from, const ZIntPoint& to)
{
    constexpr int64_t band_bytes = int64_t(4) << 20;
    const int64_t row_bytes =
        static_cast<int64_t>(source.inq_width()) * ZGeneralPixelMap::inq_bytes_per_pixel(source.inq_pixel_type());
    // As many whole rows as fit in 4 MiB, but at least one and no more than the rectangle has. A
    // row of 8000 pixels at 4 bytes takes 32000 bytes, which gives 131 rows.
    const int rows = static_cast<int>(std::clamp<int64_t>(band_bytes / std::max<int64_t>(row_bytes, 1), 1,
                                                          std::max(from.inq_height(), 1)));
    // One buffer serves all bands. It spans the container's full width because whole rows are
    // read, even when the crop needs only a few columns.
    ZGeneralPixelMap band(source.inq_width(), rows, source.inq_pixel_type());
    for (int y = from.y0; y < from.y1; y += rows) {
        const int n = std::min(rows, from.y1 - y);
        // copy_rows counts rows from the container's top, hence the subtraction of its origin. A
        // failure stops here with the earlier bands already written to the destination.
        if (!source.copy_rows(y - origin.y, n, band))
            return false;
        destination.copy_area(band, ZIntRect(from.x0 - origin.x, 0, from.x1 - origin.x, n),
                              ZIntPoint(to.x, to.y + (y - from.y0)));
    }
    return true;
}

} // namespace

MetaCropOp::MetaCropOp()
    : bottom_left_meta(QObject::tr("Bottom left"), QObject::tr("The bottom left of the crop rectangle"), true,
                       low_corner, low_corner),
      top_right_meta(QObject::tr("Top right"), QObject::tr("The top right of the crop rectangle"), true, high_corner,
                     high_corner),
      bottom_right_meta(QObject::tr("Bottom right"), QObject::tr("The bottom right of the crop rectangle"), true,
                        high_corner, low_corner),
      top_left_meta(QObject::tr("Top left"), QObject::tr("The top left of the crop rectangle"), true, low_corner,
                    high_corner),
      active_meta(QObject::tr("Active"), QObject::tr("Active"), true, false, false)
{
}

const MetaParameter* MetaCropOp::inq_parameter(int index) const
{
    // The order must match CropOp::inq_parameter, which returns the parameter belonging to each
    // description under the same index.
    switch (index) {
    case 0:
        return &bottom_left_meta;
    case 1:
        return &top_right_meta;
    case 2:
        return &bottom_right_meta;
    case 3:
        return &top_left_meta;
    case 4:
        return &active_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaCropOp::inq_type_id() const
{
    return OpTypeIds::crop;
}

QString MetaCropOp::inq_name() const
{
    return QStringLiteral("Crop");
}

QStringList MetaCropOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::transformation)};
}

PixelMapOperation* MetaCropOp::create_operation()
{
    return new CropOp(this);
}

CropOp::CropOp(MetaCropOp* meta)
    : MeshMouseInterface(meta),
      bottom_left(1, &meta->bottom_left_meta, this),
      top_right(1, &meta->top_right_meta, this),
      bottom_right(1, &meta->bottom_right_meta, this),
      top_left(1, &meta->top_left_meta, this),
      active(1, &meta->active_meta, this)
{
}

CropOp::~CropOp() = default;

Parameter* CropOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &bottom_left;
    case 1:
        return &top_right;
    case 2:
        return &bottom_right;
    case 3:
        return &top_left;
    case 4:
        return &active;
    default:
        return nullptr;
    }
}

ParameterPoint* CropOp::inq_point_parameter(int index)
{
    // Indices 1 and 2 are swapped against inq_parameter. inq_edge joins each index to the next, so
    // the parameter order would draw two of the four edges as diagonals.
    switch (index) {
    case 0:
        return &bottom_left;
    case 1:
        return &bottom_right;
    case 2:
        return &top_right;
    case 3:
        return &top_left;
    default:
        return nullptr;
    }
}

void CropOp::inq_edge(int index, int* from, int* to)
{
    *from = index;
    *to = (index + 1) % 4;
}

ZIntRect CropOp::inq_crop_rect() const
{
    // Two opposite corners are enough, as handle_parameter_change keeps the other two in line with
    // them. Nothing here orders the coordinates, so create_outputs has to check the resulting
    // size.
    const QPointF a = bottom_left.inq_value();
    const QPointF b = top_right.inq_value();
    return ZIntRect(round_coordinate(a.x()), round_coordinate(a.y()), round_coordinate(b.x()),
                    round_coordinate(b.y()));
}

ZIntPoint CropOp::inq_origin(int level) const
{
    const ZIntRect crop = inq_crop_rect();
    if (level <= 0)
        return ZIntPoint(crop.x0, crop.y0);
    // Rounding down to the grid, negative corners included.
    const int mask = ~((1 << std::min(level, 30)) - 1);
    // Clearing the low bits rounds towards minus infinity: at level 3 the mask clears three bits,
    // so 13 becomes 8 and -3 becomes -8. The cap of 30 above keeps the shift within an int.
    return ZIntPoint(crop.x0 & mask, crop.y0 & mask);
}

QTransform CropOp::inq_transform(int, int) const
{
    if (!active.inq_value())
        return QTransform();
    const QPointF a = bottom_left.inq_value();
    // Maps input to output coordinates: a point on the bottom-left corner lands on (0, 0).
    return QTransform::fromTranslate(-a.x(), -a.y());
}

void CropOp::handle_parameter_change(Parameter* parameter)
{
    // The two corners that share a side with the changed one follow it,
    // quietly: the user's change is the one undo step.
    const QPointF p = parameter == &bottom_left || parameter == &top_right || parameter == &bottom_right ||
                              parameter == &top_left
                          ? static_cast<ParameterPoint*>(parameter)->inq_value()
                          : QPointF();
    // Each follower takes one coordinate and keeps its other. With the bottom left moved to (10,
    // 20), the bottom right gets y 20 and the top left gets x 10, while the top right stays where
    // it is.
    auto take_y = [&](ParameterPoint& q) { q.store_value(q.inq_value().x(), through_float(p.y())); };
    auto take_x = [&](ParameterPoint& q) { q.store_value(through_float(p.x()), q.inq_value().y()); };
    if (parameter == &bottom_left) {
        take_y(bottom_right);
        take_x(top_left);
    } else if (parameter == &top_right) {
        take_y(top_left);
        take_x(bottom_right);
    } else if (parameter == &bottom_right) {
        take_y(bottom_left);
        take_x(top_right);
    } else if (parameter == &top_left) {
        take_y(top_right);
        take_x(bottom_left);
    }
    // All four handles are refreshed, since one edit moves up to three corners and store_value was
    // used for the followers.
    update_handles(&bottom_left);
    update_handles(&top_right);
    update_handles(&bottom_right);
    update_handles(&top_left);
    emit transform_changed_out_0_in_0(inq_transform(0, 0));
    // While inactive the output does not depend on the corners, so only the switch itself rebuilds
    // it. Switching off must get through as well, to put the uncropped input back.
    if (!active.inq_value() && parameter != &active)
        return;
    create_outputs(0, nullptr);
}

// The two signs give the direction in which the edited corner must lie from its diagonal partner:
// the bottom left towards smaller x and y, the bottom right towards larger x and smaller y.
void CropOp::parameter_set_by_user(Parameter* parameter)
{
    // The edited corner stops one pixel short of its diagonal partner.
    if (parameter == &bottom_left)
        constrain_corner(&bottom_left, &top_right, -1.0f, -1.0f);
    else if (parameter == &top_right)
        constrain_corner(&top_right, &bottom_left, 1.0f, 1.0f);
    else if (parameter == &bottom_right)
        constrain_corner(&bottom_right, &top_left, 1.0f, -1.0f);
    else if (parameter == &top_left)
        constrain_corner(&top_left, &bottom_right, -1.0f, 1.0f);
}

void CropOp::constrain_corner(ParameterPoint* p, ParameterPoint* q, float sx, float sy)
{
    // Only a coordinate on the wrong side moves; the other keeps its exact
    // value, so an edit that breaks nothing changes nothing.
    const QPointF old = p->inq_value();
    const float px = static_cast<float>(old.x());
    const float py = static_cast<float>(old.y());
    const float qx = static_cast<float>(q->inq_value().x());
    const float qy = static_cast<float>(q->inq_value().y());
    double x = old.x();
    double y = old.y();
    // Multiplying by the sign makes one test serve both directions. For a bottom left at x 50 and
    // a top right at x 40, (50 - 40) * -1 is -10, so x becomes 40 - 1 = 39. Equal coordinates give
    // 0 and are moved too.
    if ((px - qx) * sx <= 0.0f)
        x = qx + sx;
    if ((py - qy) * sy <= 0.0f)
        y = qy + sy;
    // Without this return, an edit that needed no correction would still issue a second parameter
    // change.
    if (std::fabs(x - old.x()) <= 1e-12 && std::fabs(y - old.y()) <= 1e-12)
        return;
    // Inside a net the correction goes through the net; an operation that belongs to none sets the
    // value directly.
    if (OperationNet* net = inq_net())
        net->set_parameter(p, x, y, false);
    else
        p->set_value(x, y);
}

void CropOp::create_outputs(int, PixelMapOperation*)
{
    // Both arguments are ignored, so handle_parameter_change can pass a null source. The output is
    // derived afresh from input 0 and the current corners.
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in) {
        clear_output(0);
        return;
    }
    if (!active.inq_value()) {
        ZVirtualGeneralPixelMap* out = inq_output(0);
        // The output is replaced only when its content or its set of selections differs from the
        // input, so repeated calls with an unchanged input leave the existing map in place.
        if (!out || !out->has_same_content(*in) || out->inq_selection_ids() != in->inq_selection_ids())
            set_output(0, new ZVirtualGeneralPixelMap(*in));
        return;
    }
    const ZIntRect crop = inq_crop_rect();
    // The subtraction is done in 64 bits and before any map is made. Corners in the wrong order
    // give a negative size, which reaches is_output_size_allowed as such; a refused size leaves
    // the operation without an output.
    const int64_t w = static_cast<int64_t>(crop.x1) - crop.x0;
    const int64_t h = static_cast<int64_t>(crop.y1) - crop.y0;
    if (!is_output_size_allowed(w, h)) {
        clear_output(0);
        return;
    }
    auto* out = new ZVirtualGeneralPixelMap(static_cast<int>(w), static_cast<int>(h), in->inq_n_channels(),
                                            in->inq_depth(), in->inq_tag());
    // Every selection of the input gets a layer under the same id, because compute_area looks up
    // both sides by that id and copy_layer fails when either is missing.
    for (int id : in->inq_selection_ids())
        out->add_selection(id);
    set_output(0, out);
}

// Fills the parts of one output layer that are still missing at a level. An area outside the layer
// counts as done; false means a missing layer, no destination map or a failed read from the page
// file.
bool CropOp::copy_layer(ZVirtualGeneralPixelMapComponent* out_layer, ZVirtualGeneralPixelMapComponent* in_layer,
                        const ZIntRect& requested, int level, const ZIntPoint& origin)
{
    if (!out_layer || !in_layer)
        return false;
    ZIntRect r = requested;
    r.intersect(out_layer->inq_rect());
    if (r.is_empty())
        return true;
    // The area is brought to the level's grid before it is requested, since the offsets below are
    // found by shifting right and would lose the remainder of an unaligned distance.
    out_layer->expand_rect_to_level(r, level);
    ZIntRect parts[5];
    ZIntRect covered;
    // The request returns the container to write into, lists in parts what has yet to be filled,
    // and sets covered to the area the container stands for. Positions in the map are therefore
    // counted from covered, not from r.
    HeldMap destination(out_layer->request_area(r, level, out_layer->inq_rect(), parts, covered), false);
    if (!destination.map)
        return false;
    // From output to input coordinates. The origin is already a multiple of the level's pixel
    // size, so the shift keeps the area on the grid.
    ZIntRect source_area = moved(r, origin.x, origin.y);
    source_area.intersect(in_layer->inq_rect());
    in_layer->expand_rect_to_level(source_area, level);
    // A full size that is paged out (a photo read in strips) is read from
    // its page file a band at a time: bringing it in whole would hold the
    // picture in memory beside the crop.
    PixelMapContainer* paged = level == 0 && !source_area.is_empty() ? in_layer->inq_level_container_ptr(0) : nullptr;
    if (paged && !paged->is_paged_out())
        paged = nullptr;
    // Rows are taken only from the area the input has already covered at full size; the loop
    // clears whatever part of the target falls outside it.
    if (paged)
        source_area.intersect(in_layer->inq_covered_area(0));
    // No source map is requested when the area misses the picture or is read from the page file.
    // In the first case the loop fills the target with transparent black.
    HeldMap source(source_area.is_empty() || paged ? nullptr : in_layer->inq_area_container(source_area, level, 1));
    for (const ZIntRect& part : parts) {
        if (part.is_empty())
            continue;
        const ZIntRect target = out_layer->scale_rect_to_level(level, part);
        // Level-0 distances become map pixels by the shift: at level 3, a part starting 64 pixels
        // right of covered starts in column 8.
        const ZIntPoint to((part.x0 - covered.x0) >> level, (part.y0 - covered.y0) >> level);
        const ZIntRect whole_target(to.x, to.y, to.x + target.inq_width(), to.y + target.inq_height());
        bool covered_by_source = false;
        if (paged) {
            const ZIntRect wanted = moved(part, origin.x, origin.y);
            ZIntRect from = wanted;
            from.intersect(source_area);
            // Clearing comes first, so that the copy below overwrites the part that does have
            // source pixels.
            if (from != wanted)
                clear_rect(*destination.map, whole_target);
            // The target moves by as much as the source was cut: if the wanted area starts 30
            // pixels left of the available one, the copy starts 30 columns into the target.
            if (!from.is_empty() &&
                !copy_from_page_file(*destination.map, *paged, in_layer->inq_level_origin(0), from,
                                     ZIntPoint(to.x + (from.x0 - wanted.x0), to.y + (from.y0 - wanted.y0))))
                return false;
        } else if (source.map) {
            // The part's position inside the source map, in pixels of the level. At level 2 with
            // origin 12, part start 16 and source start 8, it is (16 + 12 - 8) >> 2 = 5.
            const int sx = (part.x0 + origin.x - source_area.x0) >> level;
            const int sy = (part.y0 + origin.y - source_area.y0) >> level;
            const ZIntRect from(sx, sy, sx + target.inq_width(), sy + target.inq_height());
            // Decides only whether the target is cleared beforehand; the copy runs either way. A
            // part with full cover skips the clearing, as each of its pixels is about to be
            // overwritten.
            covered_by_source = part.x0 + origin.x >= source_area.x0 && part.y0 + origin.y >= source_area.y0 &&
                                from.x1 <= source.map->inq_width() && from.y1 <= source.map->inq_height();
            // A rectangle reaching beyond the picture leaves no stale bytes
            // there: it is transparent black.
            if (!covered_by_source)
                clear_rect(*destination.map, whole_target);
            copy_in_bands(*destination.map, *source.map, from, to);
        } else {
            clear_rect(*destination.map, whole_target);
        }
    }
    return true;
}

bool CropOp::compute_area(int level, int, const OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!out || !in)
        return false;
    // Nothing to copy: create_outputs already made the output a copy of the input map.
    if (!active.inq_value())
        return true;
    // The image and all selections share one origin, which keeps them aligned with each other at
    // every level.
    const ZIntPoint origin = inq_origin(level);
    bool computed = true;
    if (!area.bounds.is_empty())
        computed = copy_layer(out->inq_component().get(), in->inq_component().get(), area.bounds, level, origin);
    for (const auto& [id, r] : area.selection_areas) {
        if (r.is_empty())
            continue;
        // copy_layer stands before the && on purpose: the other way round, one failed layer would
        // keep the remaining selections from being copied.
        computed = copy_layer(out->inq_selection(id), in->inq_selection(id), r, level, origin) && computed;
    }
    return computed;
}

void CropOp::map_input_area(int, int& level, OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in) {
        area = OutputAreaMap();
        return;
    }
    // Output and input coordinates are the same while inactive, so the area stands as requested.
    if (!active.inq_value())
        return;
    const ZIntRect crop = inq_crop_rect();
    auto map = [&](ZIntRect& r) {
        if (r.is_empty())
            return;
        r = moved(r, crop.x0, crop.y0);
        // Cut to the input, since output beyond the picture needs no source pixels; copy_layer
        // clears it.
        r.intersect(in->inq_rect());
        in->expand_rect_to_level(r, level);
    };
    map(area.bounds);
    for (auto& [id, r] : area.selection_areas)
        map(r);
}

void CropOp::input_invalidated(int input, int level, const OutputAreaMap& area)
{
    if (!active.inq_value()) {
        PixelMapOperation::input_invalidated(input, level, area);
        return;
    }
    ZVirtualGeneralPixelMap* out = inq_output(0);
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!out || !in)
        return;
    // Coarser levels read from the origin rounded down to their grid, up to
    // 2^L - 1 pixels further up and left: the dirty area grows by that much
    // to the right and down so every level hears of it.
    const ZIntPoint o = inq_origin(0);
    // The coarsest level has the largest grid and so the largest offset from the full-size origin;
    // growing by that offset covers the finer levels too.
    const ZIntPoint coarse = inq_origin(std::max(0, in->inq_n_levels() - 1));
    auto map = [&](const ZIntRect& r) {
        if (r.is_empty())
            return r;
        ZIntRect m = moved(r, -o.x, -o.y);
        // With the corner at x 13 and level 3 the coarsest, the origins are 13 and 8. An input
        // pixel at 21 is output 8 at full size but 13 at level 3, so the right side grows by 5.
        m.x1 += o.x - coarse.x;
        m.y1 += o.y - coarse.y;
        m.intersect(out->inq_rect());
        return m;
    };
    OutputAreaMap mapped;
    mapped.bounds = map(area.bounds);
    for (const auto& [id, r] : area.selection_areas) {
        const ZIntRect m = map(r);
        // Selections whose change lies outside the crop are left out of the map.
        if (!m.is_empty())
            mapped.selection_areas[id] = m;
    }
    // A change wholly outside the crop stops here, and the output keeps its pixels.
    if (mapped.is_empty())
        return;
    PixelMapOperation::input_invalidated(input, level, mapped);
}
