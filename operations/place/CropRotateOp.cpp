#include "operations/place/CropRotateOp.h"

#include "foundation/math/ZIntArray.h"
#include "foundation/system/BandRunnerSet.h"
#include "foundation/system/ZProcessor.h"
#include "operations/core/kernels/HeldMap.h"
#include "operations/core/operation/OpCategory.h"
#include "operations/core/operation/OpTypeId.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// The largest output the frame may give: twice the input's pixels, and at
// least an 80-megapixel photo's. A frame within the picture never comes near
// it; one set far outside would ask for memory no picture needs.
constexpr int64_t min_output_limit = 80000000;

int round_coordinate(double v)
{
    if (!(v == v))
        return 0;
    const double r = std::nearbyint(v);
    if (r >= static_cast<double>(std::numeric_limits<int>::max() / 2))
        return std::numeric_limits<int>::max() / 2;
    if (r <= static_cast<double>(std::numeric_limits<int>::min() / 2))
        return std::numeric_limits<int>::min() / 2;
    return static_cast<int>(r);
}

// v rounded down to a multiple of 2^level (negative values too).
int floor_to_level(int v, int level)
{
    const int64_t step = int64_t(1) << level;
    const int64_t q = v >= 0 ? v / step : -((-static_cast<int64_t>(v) + step - 1) / step);
    return static_cast<int>(q * step);
}

// A side length truncated to whole pixels, at least 1 (a frame of less than
// a pixel still gives a picture), at most what fits an int. Lengths a hair
// below a whole number (the corners of a turned frame are rewritten from
// its centre and sides at every step) count as that number, so moving a
// frame never changes the picture's size.
int side_of(double length)
{
    length += 1e-6;
    if (!(length >= 1.0))
        return 1;
    if (length >= 2147483647.0)
        return 2147483647;
    return static_cast<int>(length);
}

// Opaque black in colour layers, 0 in selections.
void clear_rect(ZGeneralPixelMap& map, const ZIntRect& r)
{
    if (!map.is_grey())
        map.fill_colour(Z8_Pixel(0, 0, 0, 255), r);
    else if (map.inq_bytes_per_channel() == 2)
        map.fill_grey16(0, r);
    else
        map.fill_grey(0, r);
}

// Rotated frames are resampled in row bands on these threads: a 24-megapixel
// frame is far too slow for one core while the user waits.
BandRunnerSet& band_runners()
{
    static BandRunnerSet set;
    return set;
}

} // namespace

// ---- MetaCropRotateOp -------------------------------------------------------------------------

MetaCropRotateOp::MetaCropRotateOp()
    : bottom_left_meta(QObject::tr("Bottom left"), QObject::tr("The bottom left of the crop_rotate rectangle"), true,
                       0.0, 0.0),
      top_right_meta(QObject::tr("Top right"), QObject::tr("The top right of the crop_rotate rectangle"), true, 1.0,
                     1.0),
      bottom_right_meta(QObject::tr("Bottom right"), QObject::tr("The bottom right of the crop_rotate rectangle"),
                        true, 1.0, 0.0),
      top_left_meta(QObject::tr("Top left"), QObject::tr("The top left of the crop_rotate rectangle"), true, 0.0, 1.0),
      active_meta(QObject::tr("Active"), QObject::tr("Active"), true, false, false)
{
}

MetaCropRotateOp::~MetaCropRotateOp() = default;

const MetaParameter* MetaCropRotateOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &top_left_meta;
    case 1:
        return &bottom_right_meta;
    case 2:
        return &bottom_left_meta;
    case 3:
        return &top_right_meta;
    case 4:
        return &active_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaCropRotateOp::inq_type_id() const
{
    return OpTypeIds::crop_rotate;
}

QString MetaCropRotateOp::inq_name() const
{
    return QStringLiteral("Crop And Rotate");
}

QStringList MetaCropRotateOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::transformation)};
}

PixelMapOperation* MetaCropRotateOp::create_operation()
{
    return new CropRotateOp(this);
}

// ---- CropRotateOp -------------------------------------------------------------------------------

CropRotateOp::CropRotateOp(MetaCropRotateOp* meta)
    : MoveRotateScalePMO(meta),
      bottom_left(1, &meta->bottom_left_meta, this),
      top_right(1, &meta->top_right_meta, this),
      bottom_right(1, &meta->bottom_right_meta, this),
      top_left(1, &meta->top_left_meta, this),
      active(1, &meta->active_meta, this)
{
}

CropRotateOp::~CropRotateOp() = default;

Parameter* CropRotateOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &top_left;
    case 1:
        return &bottom_right;
    case 2:
        return &bottom_left;
    case 3:
        return &top_right;
    default:
        return &active;
    }
}

ParameterPoint* CropRotateOp::inq_corner_parameter(int i)
{
    switch (i) {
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

bool CropRotateOp::is_reversed()
{
    return active.inq_value();
}

double CropRotateOp::inq_corner_angle() const
{
    const QPointF c0 = bottom_left.inq_value();
    const QPointF c1 = bottom_right.inq_value();
    return std::atan2(c1.y() - c0.y(), c1.x() - c0.x());
}

void CropRotateOp::inq_output_size(int& width, int& height) const
{
    width = side_of(point_length(bottom_right.inq_value() - bottom_left.inq_value()));
    height = side_of(point_length(top_right.inq_value() - bottom_right.inq_value()));
}

QTransform CropRotateOp::inq_transform(int, int) const
{
    if (!active.inq_value())
        return QTransform();
    // The computation reads the corners, never the working frame, which a
    // drag on the canvas may have moved ahead of them.
    const double a = inq_corner_angle();
    const double c = std::cos(a);
    const double s = std::sin(a);
    const QPointF c0 = bottom_left.inq_value();
    // x' = c x + s y - (c x0 + s y0), y' = -s x + c y - (-s x0 + c y0).
    return QTransform(c, -s, s, c, -(c * c0.x() + s * c0.y()), -(-s * c0.x() + c * c0.y()));
}

QPointF CropRotateOp::map_to_input(const QPointF& p) const
{
    const QPointF c0 = bottom_left.inq_value();
    return c0 + rotate_vector(inq_corner_angle(), p);
}

void CropRotateOp::frame_changed()
{
    emit transform_changed_out_0_in_0(inq_transform(0, 0));
}

void CropRotateOp::handle_parameter_change(Parameter* parameter)
{
    if (active.inq_value() || parameter == &active)
        create_outputs(0, nullptr);
    MoveRotateScalePMO::handle_parameter_change(parameter);
}

void CropRotateOp::create_outputs(int, PixelMapOperation*)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in) {
        clear_output(0);
        return;
    }
    update_from_corners(false);
    if (!active.inq_value()) {
        ZVirtualGeneralPixelMap* out = inq_output(0);
        if (!out || !out->has_same_content(*in) || out->inq_selection_ids() != in->inq_selection_ids())
            set_output(0, new ZVirtualGeneralPixelMap(*in));
        return;
    }
    int w = 1;
    int h = 1;
    inq_output_size(w, h);
    const int64_t limit =
        std::max(min_output_limit, 2 * static_cast<int64_t>(in->inq_width()) * in->inq_height());
    if (static_cast<int64_t>(w) * h > limit) {
        clear_output(0);
        return;
    }
    auto* out = new ZVirtualGeneralPixelMap(w, h, in->inq_n_channels(), in->inq_depth(), in->inq_tag());
    for (int id : in->inq_selection_ids())
        out->add_selection(id);
    set_output(0, out);
}

void CropRotateOp::map_input_area(int, int& level, OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in) {
        area = OutputAreaMap();
        return;
    }
    if (!active.inq_value())
        return;
    auto map = [&](ZIntRect& r) {
        if (r.is_empty())
            return;
        request_input_area(r, 0, 0, 0);
        // The bilinear samples at the border reach one pixel further.
        r.inflate(1);
        r.intersect(in->inq_rect());
        if (!r.is_empty())
            in->expand_rect_to_level(r, level);
    };
    map(area.bounds);
    for (auto& [id, r] : area.selection_areas)
        map(r);
}

void CropRotateOp::input_invalidated(int input, int level, const OutputAreaMap& area)
{
    if (!active.inq_value()) {
        PixelMapOperation::input_invalidated(input, level, area);
        return;
    }
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return;
    auto map = [&](ZIntRect r) {
        if (r.is_empty())
            return r;
        map_rect_to_output(r, input, 0, 0);
        // A changed input pixel reaches the output pixels that sample it.
        r.inflate(1);
        r.intersect(out->inq_rect());
        return r;
    };
    OutputAreaMap mapped;
    mapped.bounds = map(area.bounds);
    for (const auto& [id, r] : area.selection_areas) {
        const ZIntRect m = map(r);
        if (!m.is_empty())
            mapped.selection_areas[id] = m;
    }
    if (mapped.is_empty())
        return;
    PixelMapOperation::input_invalidated(input, level, mapped);
}

bool CropRotateOp::compute_area(int level, int, const OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!out || !in)
        return false;
    if (!active.inq_value())
        return true;
    bool computed = true;
    if (!area.bounds.is_empty())
        computed = compute_layer(out->inq_component().get(), in->inq_component().get(), area.bounds, level);
    for (const auto& [id, r] : area.selection_areas) {
        if (r.is_empty())
            continue;
        computed = compute_layer(out->inq_selection(id), in->inq_selection(id), r, level) && computed;
    }
    return computed;
}

bool CropRotateOp::compute_layer(ZVirtualGeneralPixelMapComponent* out_layer,
                                 ZVirtualGeneralPixelMapComponent* in_layer, const ZIntRect& area, int level)
{
    if (!out_layer || !in_layer)
        return false;
    ZIntRect r = area;
    r.intersect(out_layer->inq_rect());
    if (r.is_empty())
        return true;
    out_layer->expand_rect_to_level(r, level);
    ZIntRect parts[5];
    ZIntRect covered;
    HeldMap destination(out_layer->request_area(r, level, r, parts, covered), false);
    if (!destination.map)
        return false;
    ZGeneralPixelMap& out = *destination.map;
    // Bilinear over all four channels: the frame carries the input's alpha.
    out.set_render_flags(ZGeneralPixelMap::RENDER_BILINEAR);

    const bool pure_crop = inq_corner_angle() == 0.0;
    // Pure crop: output pixel p at this level is input pixel p + shift (in
    // level-0 pixels a multiple of 2^level: the rounded corner 0 rounded
    // down to the level's grid).
    ZIntPoint shift;
    ZIntRect source_area = r;
    if (pure_crop) {
        const QPointF c0 = bottom_left.inq_value();
        shift = ZIntPoint(floor_to_level(round_coordinate(c0.x()), level),
                          floor_to_level(round_coordinate(c0.y()), level));
        source_area.translate(shift);
    } else {
        request_input_area(source_area, 0, 0, 0);
        source_area.inflate(1);
    }
    source_area.intersect(in_layer->inq_rect());
    if (!source_area.is_empty())
        in_layer->expand_rect_to_level(source_area, level);
    HeldMap source(source_area.is_empty() ? nullptr : in_layer->inq_area_container(source_area, level, 1));

    const int n_threads = std::min(inq_processor_count(), BandRunnerSet::max_bands);
    const double to_level = 1.0 / static_cast<double>(int64_t(1) << level);
    for (const ZIntRect& part : parts) {
        if (part.is_empty())
            continue;
        const ZIntRect target = out_layer->scale_rect_to_level(level, part);
        const ZIntPoint to((part.x0 - covered.x0) >> level, (part.y0 - covered.y0) >> level);
        const ZIntRect dest(to.x, to.y, to.x + target.inq_width(), to.y + target.inq_height());
        if (dest.is_empty())
            continue;
        // Every pixel is written: what no source pixel reaches is cleared.
        if (pure_crop || !source.map)
            clear_rect(out, dest);
        if (!source.map)
            continue;
        if (pure_crop) {
            const int sx = (part.x0 + shift.x - source_area.x0) >> level;
            const int sy = (part.y0 + shift.y - source_area.y0) >> level;
            out.copy_area(*source.map, ZIntRect(sx, sy, sx + dest.inq_width(), sy + dest.inq_height()), to);
            continue;
        }
        // Two triangles over dest. Points in 1/256 pixel of the level; the
        // source positions are exact, not rounded to whole pixels, so the
        // picture is not shifted by up to half a pixel.
        const QPointF corners[4] = {QPointF(dest.x0, dest.y0), QPointF(dest.x0, dest.y1), QPointF(dest.x1, dest.y1),
                                    QPointF(dest.x1, dest.y0)};
        ZIntArray source_points(8);
        ZIntArray dest_points(8);
        for (int i = 0; i < 4; ++i) {
            const QPointF level0(covered.x0 + corners[i].x() / to_level, covered.y0 + corners[i].y() / to_level);
            const QPointF s = map_to_input(level0);
            source_points[2 * i] = round_coordinate((s.x() - source_area.x0) * to_level * 256.0);
            source_points[2 * i + 1] = round_coordinate((s.y() - source_area.y0) * to_level * 256.0);
            dest_points[2 * i] = round_coordinate(corners[i].x() * 256.0);
            dest_points[2 * i + 1] = round_coordinate(corners[i].y() * 256.0);
        }
        const int index_values[6] = {0, 1, 2, 2, 3, 0};
        const ZIntArray triangles(6, index_values);
        const ZGeneralPixelMap& input = *source.map;
        auto render_band = [&](const ZIntRect& band, int) {
            clear_rect(out, band);
            out.render_triangles_from_map(input, source_points, dest_points, triangles, band);
        };
        const int64_t pixels = static_cast<int64_t>(dest.inq_width()) * dest.inq_height();
        if (n_threads <= 1 || dest.inq_height() < 64 || pixels < 256 * 256) {
            render_band(dest, 0);
        } else {
            // More bands than threads, so a thread that got no processor
            // time does not hold up the rest.
            const int n_bands = std::min(BandRunnerSet::max_bands, std::max(n_threads, dest.inq_height() / 32));
            band_runners().run_bands(dest, n_bands, n_threads, std::move(render_band));
        }
    }
    return true;
}

void CropRotateOp::paint_frame_decoration(QPainter* painter, double w, double h)
{
    QPen pen(QColor(0, 0, 0, 48), 1);
    pen.setCosmetic(true);
    painter->setPen(pen);
    auto t = [](double v) { return static_cast<int>(v); };
    painter->drawLine(t(-w / 2), t(-h / 6), t(w / 2), t(-h / 6));
    painter->drawLine(t(-w / 2), t(h / 6), t(w / 2), t(h / 6));
    painter->drawLine(t(-w / 6), t(-h / 2), t(-w / 6), t(h / 2));
    painter->drawLine(t(w / 6), t(-h / 2), t(w / 6), t(h / 2));
}
