/*
 * Pads a four-channel picture with a background colour and strokes a chosen number of rounded
 * borders over it. The margin follows from the padding and from how far the borders reach outside
 * the picture, so a parameter change makes the output anew and invalidates all of it. Areas asked
 * of the canvas are shifted by minus the margin into picture coordinates, and changes of the input
 * by plus the margin back. For each piece it has to compute, compute_area fills, copies the
 * picture and then strokes, in that order. Metadata and operation number their parameters alike.
 */
#include "operations/drawing/BorderOp.h"

#include "operations/core/operation/OpCategory.h"
#include "operations/drawing/DrawingSurface.h"
#include "pixelmaps/containers/PixelMapContainerBase.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <QPainter>
#include <QPen>

#include <cmath>

namespace {

// The largest canvas the operation makes: a margin of thousands of per cent
// comes from a slip and would only exhaust memory.
constexpr int64_t max_output_pixels = 80000000;

// Keeps a pixel map container locked while the object lives, so that every return from
// compute_area unlocks it. A null holder is allowed and gives a null map, so map has to be tested
// before use.
class Held {
public:
    Held(PixelMapContainerBase* holder, bool refresh)
        : holder(holder), map(holder ? (refresh ? holder->lock() : holder->lock_without_refresh()) : nullptr)
    {
    }
    ~Held()
    {
        if (holder)
            holder->unlock();
    }
    // A copy would unlock the same container a second time.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    PixelMapContainerBase* holder;
    ZGeneralPixelMap* map;
};

ZIntRect moved(ZIntRect r, int d)
{
    // An empty rectangle holds no pixels to move and is returned as it came.
    if (!r.is_empty())
        r.translate(ZIntPoint(d, d));
    return r;
}

int truncated(float v)
{
    // Only NaN is unequal to itself. Casting NaN or a value beyond the int range is undefined,
    // hence this test and the clamp: 3e12 gives 1000000000, -2.7 gives -2.
    if (!(v == v))
        return 0;
    return static_cast<int>(std::clamp(v, -1.0e9f, 1.0e9f));
}

} // namespace

MetaBorderOp::MetaBorderOp()
    : count_meta(QObject::tr("Number of borders"), QObject::tr("The number of borders to add"), false, 1, 0, 8, 1),
      background_meta(QObject::tr("Background color"),
                      QObject::tr("The color that will be used for padding the picture"), ZF_Pixel(0, 0, 0, 1), false,
                      ZF_Pixel(0, 0, 0, 0)),
      padded_meta(QObject::tr("Padded area"),
                  QObject::tr("Sets the width of the padding outside the picture and enlarges the canvas"), false,
                  0.0f, 0.0f, 100.0f, 0.0f, true, false)
{
    // Descriptions for all max_borders borders are set up here; the count parameter adds and
    // removes none.
    for (int k = 0; k < max_borders; ++k) {
        BorderMeta& b = borders[static_cast<size_t>(k)];
        b.colour.name = QObject::tr("Color");
        b.colour.help = QStringLiteral("Select a color for the border");
        b.colour.set_values(ZF_Pixel(0, 0, 0, 1), false, ZF_Pixel(0, 0, 0, 0), k);
        b.width.name = QObject::tr("Border width");
        b.width.help = QObject::tr("Sets how wide the border should be in pixels");
        b.width.set_values(false, 0.0001f, 0.0001f, 50.0f, 0.0001f);
        b.width.slider_minimum = 1.0f;
        b.width.slider_maximum = 50.0f;
        b.offset.name = QObject::tr("Border offset");
        b.offset.help = QObject::tr("Sets how far the border should be from the edge of the image. Negative offsets "
                                    "will place a border outside the image.");
        b.offset.set_values(false, 0.0f, -100.0f, 50.0f, 0.0f);
        // Both shifts and the corner aspect share these numbers; at 0 they leave the border in
        // draw_borders unchanged.
        auto shift = [](MetaParameterTyped<float>& m, const QString& name, const QString& help) {
            m.name = name;
            m.help = help;
            m.set_values(false, 0.0f, -1.0f, 1.0f, 0.0f);
            m.slider_minimum = 0.0f;
        };
        shift(b.left_right, QObject::tr("Left-right shift"), QObject::tr("Shifts the border left or right"));
        shift(b.top_bottom, QObject::tr("Top-bottom shift"), QObject::tr("Shifts the border top or bottom"));
        b.corner_radius.name = QObject::tr("Corner radius");
        b.corner_radius.help = QObject::tr("Sets how round the border corners should be");
        b.corner_radius.set_values(false, 0.0f, 0.0f, 1.0f, 0.0f);
        shift(b.corner_aspect, QObject::tr("Corner aspect"), QObject::tr("Sets the aspect ration of the corner curves"));
        b.opacity.name = QObject::tr("Opacity");
        b.opacity.help = QObject::tr("Fade the border in and out");
        b.opacity.set_values(false, 1.0f, 0.0f, 1.0f, 1.0f);
        // Marks the eight descriptions of a border with its index, counted from 0, whereas the
        // group names count from 1.
        for (MetaParameter* m : std::initializer_list<MetaParameter*>{&b.colour, &b.width, &b.offset, &b.left_right,
                                                                      &b.top_bottom, &b.corner_radius,
                                                                      &b.corner_aspect, &b.opacity})
            m->set_extra_value(k);
    }
}

MetaBorderOp::~MetaBorderOp() = default;

const MetaParameter* MetaBorderOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &count_meta;
    case 1:
        return &background_meta;
    case 2:
        return &padded_meta;
    default:
        break;
    }
    if (index < n_general || index >= max_parameters)
        return nullptr;
    // Border parameters follow the general ones in blocks. With n_general 3 and n_per_border 8,
    // index 12 gives 9 / 8 = 1, remainder 1: the width of the second border. The two inq_parameter
    // methods of the operation use the same order and must change together with this one.
    const BorderMeta& b = borders[static_cast<size_t>((index - n_general) / n_per_border)];
    switch ((index - n_general) % n_per_border) {
    case 0:
        return &b.colour;
    case 1:
        return &b.width;
    case 2:
        return &b.offset;
    case 3:
        return &b.left_right;
    case 4:
        return &b.top_bottom;
    case 5:
        return &b.corner_radius;
    case 6:
        return &b.corner_aspect;
    default:
        return &b.opacity;
    }
}

QString MetaBorderOp::inq_group_name(int group) const
{
    return group < 0 ? QObject::tr("Parameters") : QObject::tr("Border %1").arg(group + 1);
}

QString MetaBorderOp::inq_group_description(int group) const
{
    return group < 0 ? QObject::tr("Changes effect of this operation") : QObject::tr("Sets parameters for a border");
}

bool MetaBorderOp::is_count_parameter(const MetaParameter* p) const
{
    // Compares addresses, so a count description belonging to another MetaBorderOp does not match.
    return p == &count_meta;
}

int32_t MetaBorderOp::inq_accepted_input_types(int) const
{
    return 4;
}

OpTypeId MetaBorderOp::inq_type_id() const
{
    return OpTypeIds::border;
}

QString MetaBorderOp::inq_name() const
{
    return QStringLiteral("Border");
}

QString MetaBorderOp::inq_description() const
{
    return QStringLiteral("Select an image to apply border to ");
}

QStringList MetaBorderOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::drawing)};
}

PixelMapOperation* MetaBorderOp::create_operation()
{
    return new BorderOp(this);
}

BorderOp::Border::Border(const MetaBorderOp::BorderMeta& meta, BorderOp* op)
    : colour(1, &meta.colour, op),
      width(1, &meta.width, op),
      offset(1, &meta.offset, op),
      left_right(1, &meta.left_right, op),
      top_bottom(1, &meta.top_bottom, op),
      corner_radius(1, &meta.corner_radius, op),
      corner_aspect(1, &meta.corner_aspect, op),
      opacity(1, &meta.opacity, op)
{
}

Parameter* BorderOp::Border::inq_parameter(int j)
{
    switch (j) {
    case 0:
        return &colour;
    case 1:
        return &width;
    case 2:
        return &offset;
    case 3:
        return &left_right;
    case 4:
        return &top_bottom;
    case 5:
        return &corner_radius;
    case 6:
        return &corner_aspect;
    case 7:
        return &opacity;
    default:
        return nullptr;
    }
}

BorderOp::BorderOp(MetaBorderOp* meta)
    : PixelMapOperation(meta),
      count(1, &meta->count_meta, this),
      background(1, &meta->background_meta, this),
      padded(1, &meta->padded_meta, this)
{
    // All borders are created once and live as long as the operation; count decides only how many
    // are listed, measured and drawn. A border keeps its settings while count leaves it out.
    for (int k = 0; k < MetaBorderOp::max_borders; ++k)
        borders[static_cast<size_t>(k)] = std::make_unique<Border>(meta->borders[static_cast<size_t>(k)], this);
}

BorderOp::~BorderOp() = default;

Parameter* BorderOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &count;
    case 1:
        return &background;
    case 2:
        return &padded;
    default:
        break;
    }
    // The limit is max_parameters, not the current count, so parameters of borders beyond the
    // count can be reached too.
    if (index < MetaBorderOp::n_general || index >= MetaBorderOp::max_parameters)
        return nullptr;
    const int k = (index - MetaBorderOp::n_general) / MetaBorderOp::n_per_border;
    return borders[static_cast<size_t>(k)]->inq_parameter((index - MetaBorderOp::n_general) %
                                                          MetaBorderOp::n_per_border);
}

int BorderOp::inq_n_borders() const
{
    // The loops over borders rely on this range to stay inside the array.
    return std::clamp(count.inq_value(), 0, MetaBorderOp::max_borders);
}

int BorderOp::inq_n_parameters() const
{
    return MetaBorderOp::n_per_border * inq_n_borders() + MetaBorderOp::n_general;
}

int BorderOp::inq_n_parameter_groups() const
{
    return inq_n_borders() + 1;
}

bool BorderOp::is_parameter_group_active(int group) const
{
    // The general group has a negative number, as in inq_group_name, and so is active even without
    // borders.
    return group < inq_n_borders();
}

// Gives the canvas origin relative to the picture, zero or negative, in full-size pixels: the
// farther of the padding and the outermost border edge. Since t starts at 0, a border inside the
// picture never shrinks the canvas. Offset -10 and width 5 reach trunc(-12.5) = -12; with 8 pixels
// of padding the result is -12, with 20 it is -20.
int BorderOp::inq_canvas_shift() const
{
    const ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in)
        return 0;
    float t = 0.0f;
    for (int k = 0; k < inq_n_borders(); ++k) {
        const Border& b = *borders[static_cast<size_t>(k)];
        const float off = b.offset.inq_pixels(*in);
        const float w = b.width.inq_pixels(*in);
        // A stroke is centred on its rectangle, so half the width lies outside the offset.
        const float e = std::trunc(off - w * 0.5f);
        t = std::min(t, e);
    }
    const float p = padded.inq_pixels(*in);
    // Beyond this the canvas could not be made anyway.
    return std::max(truncated(std::min(-p, t)), -(1 << 28));
}

QTransform BorderOp::inq_transform(int, int) const
{
    const int m = inq_margin();
    return QTransform::fromTranslate(m, m);
}

void BorderOp::create_outputs(int, PixelMapOperation*)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    const int m = inq_margin();
    // Sizes are held in 64 bits and each side is tested before the product is formed, so that w *
    // h cannot overflow. A 4000 x 3000 picture with margin 100 makes 4200 x 3200, or 13440000
    // pixels.
    const int64_t w = in ? in->inq_width() + 2 * static_cast<int64_t>(m) : 0;
    const int64_t h = in ? in->inq_height() + 2 * static_cast<int64_t>(m) : 0;
    if (!in || in->inq_n_channels() != 4 || w > max_output_pixels || h > max_output_pixels ||
        w * h > max_output_pixels) {
        clear_output(0);
    } else {
        // The input is passed along only for margin 0, when both maps have the same size.
        set_output(0, new ZVirtualGeneralPixelMap(static_cast<int>(w), static_cast<int>(h), in->inq_n_channels(),
                                                  in->inq_depth(), in->inq_tag(), m == 0 ? in : nullptr));
    }
    emit transform_changed_out_0_in_0(inq_transform(0, 0));
}

void BorderOp::handle_parameter_change(Parameter* parameter)
{
    // Comes before the early return, because the number of parameters changes with or without an
    // output.
    if (parameter == &count)
        emit n_parameters_changed();
    if (!inq_output(0) || is_pass_through(0))
        return;
    // Width, offset and padding can alter the canvas size. The output is asked for again
    // afterwards, as create_outputs may have cleared it.
    create_outputs(0, nullptr);
    if (ZVirtualGeneralPixelMap* out = inq_output(0))
        invalidate_output(OutputAreaMap(out->inq_rect()), -1, -1);
}

// Turns a canvas area, in place, into the picture area it needs. With margin 12, canvas columns 0
// to 20 become -12 to 8 and, once clipped, 0 to 8. An area wholly in the margin becomes empty, as
// fill and strokes need no input.
void BorderOp::map_input_area(int, int& level, OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in) {
        area = OutputAreaMap();
        return;
    }
    const int m = inq_margin();
    auto map = [&](ZIntRect& r) {
        if (r.is_empty())
            return;
        r = moved(r, -m);
        r.intersect(in->inq_rect());
        if (!r.is_empty())
            in->expand_rect_to_level(r, level);
    };
    map(area.bounds);
    for (auto& [id, r] : area.selection_areas)
        map(r);
}

// Goes the opposite way to map_input_area: the changed picture area is shifted onto the canvas
// before the base class sees it. The margin is not added, since its pixels do not depend on the
// input.
void BorderOp::input_invalidated(int input, int level, const OutputAreaMap& area)
{
    if (!inq_output(0))
        return;
    const int m = inq_margin();
    OutputAreaMap mapped;
    mapped.bounds = moved(area.bounds, m);
    for (const auto& [id, r] : area.selection_areas)
        if (!r.is_empty())
            mapped.selection_areas[id] = moved(r, m);
    PixelMapOperation::input_invalidated(input, level, mapped);
}

// Must keep the same threshold as draw_borders, because compute_area makes no painter when this is
// false. The threshold is a ten-thousandth of the shorter side: 0.3 pixels for 4000 x 3000 at
// level 0, so a width of 0.25 is not drawn.
bool BorderOp::has_visible_border(int level) const
{
    const ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in)
        return false;
    const int wl = in->inq_width() >> level;
    const int hl = in->inq_height() >> level;
    for (int k = 0; k < inq_n_borders(); ++k) {
        const double pw = borders[static_cast<size_t>(k)]->width.inq_pixels(*in) / static_cast<double>(1 << level);
        if (pw > static_cast<double>(static_cast<float>(std::min(wl, hl)) * 0.0001f))
            return true;
    }
    return false;
}

// Strokes the borders in index order, so a later one lies over an earlier one where they cross. c
// is the canvas shift in full-size pixels, o the corner of the area map in pixels of the level.
void BorderOp::draw_borders(QPainter& painter, int level, int c, const ZIntPoint& o)
{
    const ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in)
        return;
    const int wl = in->inq_width() >> level;
    const int hl = in->inq_height() >> level;
    // The right shift of a negative c rounds downwards, so the margin rounds up: c = -5 at level 1
    // gives ml = 3.
    const int ml = -(c >> level);
    const double step = static_cast<double>(1 << level);
    painter.setBrush(Qt::NoBrush);
    for (int k = 0; k < inq_n_borders(); ++k) {
        const Border& b = *borders[static_cast<size_t>(k)];
        const float wp = b.width.inq_pixels(*in);
        const double pw = wp / step;
        // The negated comparison skips a NaN width as well.
        if (!(pw > static_cast<double>(static_cast<float>(std::min(wl, hl)) * 0.0001f)))
            continue;
        const float off = static_cast<float>(b.offset.inq_pixels(*in) / step);
        // The offset counts on both sides: a side of 100 with offset -10 becomes 120.
        const int rw = truncated(static_cast<float>(wl) - 2.0f * off);
        const int rh = truncated(static_cast<float>(hl) - 2.0f * off);
        // s is the gap between canvas edge and rectangle, and a shift of -1 or 1 uses up that gap
        // on one side. With ml 12 and offset -10, s is 2 and the left edge lies at 0, 2 or 4 for
        // shifts -1, 0 and 1, before o.x is subtracted.
        const int s = truncated(static_cast<float>(ml) + off);
        const int x = truncated(static_cast<float>(s) * b.left_right.inq_value() + off + static_cast<float>(ml) -
                                static_cast<float>(o.x));
        const int y = truncated(static_cast<float>(s) * b.top_bottom.inq_value() + off + static_cast<float>(ml) -
                                static_cast<float>(o.y));
        const float radius = b.corner_radius.inq_value();
        const float aspect = b.corner_aspect.inq_value();
        float rx = radius;
        float ry = radius;
        // The sign of the aspect picks the radius to reduce. Radius 0.5 with aspect 0.4 keeps rx
        // at 0.5 and gives ry 0.3, passed on as 50 and 30 per cent.
        if (aspect > 0.0f)
            ry = (1.0f - aspect) * radius;
        else if (aspect < 0.0f)
            rx = (1.0f + aspect) * radius;
        const ZF_Pixel colour = b.colour.inq_value();
        auto byte = [](double v) { return std::clamp(static_cast<int>(v * 255.0), 0, 255); };
        // Alpha comes from the opacity parameter; the alpha of the border colour is not used. An
        // opacity of 0.5 gives 127.
        const QColor pen_colour(byte(colour.red), byte(colour.green), byte(colour.blue),
                                byte(b.opacity.inq_value()));
        painter.setPen(QPen(QBrush(pen_colour), pw, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.drawRoundedRect(QRectF(QRect(x, y, rw, rh)), rx * 100.0, ry * 100.0, Qt::RelativeSize);
    }
}

bool BorderOp::compute_area(int level, int, const OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!in || in->inq_n_channels() != 4 || !out)
        return false;
    ZIntRect request = area.inq_bounds();
    request.intersect(out->inq_rect());
    // Nothing to compute counts as success, unlike a missing input, output or target map.
    if (request.is_empty())
        return true;
    out->expand_rect_to_level(request, level);
    const int c = inq_canvas_shift();
    const int m = -c;
    const int s = 1 << level;

    ZIntRect valid;
    // The call fills valid, in full-size picture coordinates. The lock lasts until the method
    // returns, so it covers the copying below.
    Held source(inq_input_pixel_map(0, level, valid), true);
    ZIntRect clip = request;
    if (source.map && !valid.is_empty()) {
        // What the input's valid pixels support: sides that reach the
        // picture's edge reach the canvas edge, the margin needing no input.
        clip = moved(valid, m);
        // With margin 12 and an input 100 wide, valid columns 0 to 40 shift to 12 to 52 and then
        // widen to 0 to 52; were they valid up to 100, the right end would become 124.
        if (valid.x0 <= 0)
            clip.x0 = 0;
        if (valid.y0 <= 0)
            clip.y0 = 0;
        if (valid.x1 >= in->inq_width())
            clip.x1 = out->inq_width();
        if (valid.y1 >= in->inq_height())
            clip.y1 = out->inq_height();
        out->shrink_rect_to_level(clip, level);
    }
    ZIntRect parts[5];
    ZIntRect covered;
    // The call fills parts with the canvas pieces to compute, some of them possibly empty, and
    // covered with the canvas rectangle that the map stands for.
    Held target(request_output_area(0, request, level, clip, parts, covered), false);
    if (!target.map)
        return false;

    DrawingSurface surface(*target.map);
    // Declared after surface and target, so on return the painter goes first, then the surface,
    // and only then is the map unlocked.
    std::unique_ptr<QPainter> painter;
    // Without a stroke to draw the pieces are only filled and copied.
    if (surface.is_valid() && has_visible_border(level)) {
        painter = std::make_unique<QPainter>(&surface.inq_image());
        painter->setRenderHint(QPainter::Antialiasing, true);
    }
    const Z8_Pixel fill = background.inq_value().to_pixel8();
    const ZIntPoint corner(covered.x0 >> level, covered.y0 >> level);
    for (const ZIntRect& part : parts) {
        if (part.is_empty())
            continue;
        // From here on piece counts pixels of the level from the corner of the area map.
        ZIntRect piece = out->scale_rect_to_level(level, part);
        piece.translate(ZIntPoint(-corner.x, -corner.y));
        // The input's pixels for the piece: destination rectangle (in the
        // area map) and the source corner (in the input's level map).
        ZIntRect copy_to;
        copy_to.set_empty();
        ZIntPoint copy_from;
        if (source.map) {
            ZIntRect from = moved(part, -m);
            from.intersect(in->inq_rect());
            if (!from.is_empty()) {
                in->expand_rect_to_level(from, level);
                const ZIntRect size = in->scale_rect_to_level(level, from);
                // Position inside the source map: from.x0 240 with valid.x0 200 at level 1 gives
                // column 20.
                const int sx = (from.x0 - valid.x0) >> level;
                const int sy = (from.y0 - valid.y0) >> level;
                // A start before valid would give negative source positions, and one past the map
                // has nothing to take; such a piece keeps the plain background.
                if (sx < source.map->inq_width() && sy < source.map->inq_height() && from.x0 >= valid.x0 &&
                    from.y0 >= valid.y0) {
                    // Adding m leads back to the canvas: from.x0 0 with margin 12, covered.x0 0
                    // and level 1 lands in column 6.
                    const ZIntPoint to((from.x0 + m - covered.x0) / s, (from.y0 + m - covered.y0) / s);
                    ZIntRect r(to.x, to.y, to.x + size.inq_width(), to.y + size.inq_height());
                    // Within the piece and the input's level map only: the
                    // rest of the area map is valid already or another
                    // piece's.
                    r.intersect(piece);
                    // The whole source map placed on the area map; its pixel (0, 0) falls sx, sy
                    // before the point to.
                    r.intersect(ZIntRect(to.x - sx, to.y - sy, to.x - sx + source.map->inq_width(),
                                         to.y - sy + source.map->inq_height()));
                    if (!r.is_empty()) {
                        copy_to = r;
                        // Where clipping moved the corner of r, the source corner moves equally:
                        // to.x 6, r.x0 10 and sx 20 give column 24.
                        copy_from = ZIntPoint(sx + (r.x0 - to.x), sy + (r.y0 - to.y));
                    }
                }
            }
        }
        // Fill and copy in row bands on the available cores: a padded
        // photo is tens of megapixels.
        const int rows = piece.inq_height();
        // Fewer than 64 rows stay in one band. 100 rows make 3 bands, 0 to 33, 33 to 66 and 66 to
        // 100: they meet without overlapping, so no two threads write the same row.
        const int bands = rows >= 64 ? std::min(rows / 32, 64) : 1;
#pragma omp parallel for schedule(dynamic, 1) if (bands > 1)
        for (int b = 0; b < bands; ++b) {
            const int y0 = piece.y0 + static_cast<int>(static_cast<int64_t>(rows) * b / bands);
            const int y1 = piece.y0 + static_cast<int>(static_cast<int64_t>(rows) * (b + 1) / bands);
            // The fill has to precede the copy, or it would wipe out the picture's rows.
            target.map->fill_colour(fill, ZIntRect(piece.x0, y0, piece.x1, y1));
            if (copy_to.is_empty())
                continue;
            // The rows this band shares with the copied rectangle; the source row then advances by
            // as many rows as c0 lies below its top.
            const int c0 = std::max(y0, copy_to.y0);
            const int c1 = std::min(y1, copy_to.y1);
            if (c0 >= c1)
                continue;
            const int sy = copy_from.y + (c0 - copy_to.y0);
            target.map->copy_area(*source.map, ZIntRect(copy_from.x, sy, copy_from.x + copy_to.inq_width(), sy + c1 - c0),
                                  ZIntPoint(copy_to.x0, c0));
        }
        if (!painter)
            continue;
        surface.keep_alpha(piece);
        // Every piece gets all the borders, so the clip keeps strokes off the other pieces, where
        // a half-transparent one would be blended twice. ReplaceClip drops the previous piece's
        // clip instead of intersecting with it.
        painter->setClipRect(QRect(piece.x0, piece.y0, piece.inq_width(), piece.inq_height()), Qt::ReplaceClip);
        draw_borders(*painter, level, c, ZIntPoint(covered.x0 / s, covered.y0 / s));
    }
    if (painter) {
        // Painting has to be ended before finish, so that the surface is completed with all
        // strokes in its image.
        painter->end();
        surface.finish();
    }
    return true;
}
