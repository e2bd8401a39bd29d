/*
 * Resamples the input's image and selection layers into a map of a new size, a whole level at a
 * time. create_outputs fixes the size and derives level_offset and match_level; compute_area and
 * map_input_area both use these, so the levels asked for are the ones later read. compute_area
 * fetches the source and destination maps of a layer and hands them to scale_layer, which picks
 * the two rectangles, draws, and fills what is left over. check_components clears a match area
 * that input 1 does not have.
 */
#include "operations/source/ScaleOp.h"

#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpCategory.h"
#include "operations/source/SourceOpSupport.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <algorithm>
#include <cmath>

using namespace source_ops;

namespace {

// A rectangle of a coarser or finer level: coordinates times 2^(from - to).
ZIntRect convert_level(ZIntRect r, int from, int to)
{
    // A box (10, 5)-(30, 20) found at level 2 becomes (40, 20)-(120, 80) at level 0.
    if (from > to)
        r.shift_left(from - to);
    else if (to > from)
        r.shift_right(to - from);
    return r;
}

// Widened before subtracting, so that products of two sides in scale_layer are formed in 64 bits.
int64_t width_of(const ZIntRect& r)
{
    return static_cast<int64_t>(r.x1) - r.x0;
}

int64_t height_of(const ZIntRect& r)
{
    return static_cast<int64_t>(r.y1) - r.y0;
}

} // namespace

MetaScaleOp::MetaScaleOp()
    : width_meta(QObject::tr("Width"), QObject::tr("The width of the new image"), true, 100.0f, 0.0f, 1000.0f, 100.0f,
                 false, true),
      height_meta(QObject::tr("Height"), QObject::tr("The height of the new image"), true, 100.0f, 0.0f, 1000.0f,
                  100.0f, true, true),
      method_meta(QObject::tr("Scale method"), QObject::tr("Choose how to scale the image"), 0),
      match_meta(QObject::tr("Match area"),
                 QObject::tr("Choose a selection and the image will be scaled to the same size as the selection "), 1),
      background_meta(QObject::tr("Background color"),
                      QObject::tr("The color of parts of the image that are not covered by a selection"),
                      ZF_Pixel(0, 0, 0, 1), false, ZF_Pixel(0, 0, 0, 1))
{
    // The order must follow ScaleOp::Method, because the chosen index is compared with those
    // values.
    method_meta.append_item(QObject::tr("Crop input"));
    method_meta.append_item(QObject::tr("Change aspect ratio"));
    method_meta.append_item(QObject::tr("Use background color"));
}

const MetaParameter* MetaScaleOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &width_meta;
    case 1:
        return &height_meta;
    case 2:
        return &method_meta;
    case 3:
        return &match_meta;
    case 4:
        return &background_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaScaleOp::inq_type_id() const
{
    return OpTypeIds::scale;
}

QString MetaScaleOp::inq_name() const
{
    return QStringLiteral("Scale");
}

QStringList MetaScaleOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::transformation)};
}

PixelMapOperation* MetaScaleOp::create_operation()
{
    return new ScaleOp(this);
}

ScaleOp::ScaleOp(MetaScaleOp* meta)
    : PixelMapOperation(meta),
      width(1, &meta->width_meta, this),
      height(1, &meta->height_meta, this),
      method(1, &meta->method_meta, this),
      match(1, &meta->match_meta, this),
      background(1, &meta->background_meta, this)
{
}

ScaleOp::~ScaleOp() = default;

// Input 1 supplies the size the percentages refer to and the match selection; its image is not
// drawn.
bool ScaleOp::is_auxiliary_input(int input) const
{
    return input == 1;
}

// The indices match MetaScaleOp::inq_parameter, and parameters_loaded relies on the background
// being number 4.
Parameter* ScaleOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &width;
    case 1:
        return &height;
    case 2:
        return &method;
    case 3:
        return &match;
    case 4:
        return &background;
    default:
        return nullptr;
    }
}

void ScaleOp::calc_target_size(float& w, float& h) const
{
    const ZVirtualGeneralPixelMap* reference = const_cast<ScaleOp*>(this)->inq_input_map(1);
    if (reference) {
        w = width.inq_pixels(*reference);
        h = height.inq_pixels(*reference);
    } else {
        // Per cent of 1000 pixels: 50 gives 500.
        w = width.inq_value() * 10.0f;
        h = height.inq_value() * 10.0f;
    }
    // A setting of 0 per cent still leaves one pixel.
    w = std::max(1.0f, w);
    h = std::max(1.0f, h);
}

// A target within one pixel of the input in both directions counts as no change, for instance
// 1000.8 for a width of 1000. With a match area chosen, or without an input to compare, the
// operation counts as having an effect.
bool ScaleOp::has_effect()
{
    if (match.inq_value() != 0)
        return true;
    const ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in)
        return true;
    float w = 0.0f;
    float h = 0.0f;
    calc_target_size(w, h);
    return std::fabs(w - static_cast<float>(in->inq_width())) > 1.0f ||
           std::fabs(h - static_cast<float>(in->inq_height())) > 1.0f;
}

void ScaleOp::parameters_loaded(int highest_index_read)
{
    // Operations stored before the background colour existed crop.
    if (highest_index_read > 3)
        return;
    // A record that ends at index 3 has stored a method and a match area, and both are replaced
    // here as well.
    method.set_value(crop_input);
    match.set_value(0);
    background.set_value(ZF_Pixel(0, 0, 0, 1));
}

void ScaleOp::handle_parameter_change(Parameter*)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    // Output and input with one component are the same picture, so there is no separate output to
    // rebuild.
    if (out && in && out->inq_component() == in->inq_component())
        return;
    // Any parameter can move or recolour pixels anywhere, so the output is made anew and not
    // merely invalidated.
    create_outputs(0, nullptr);
}

void ScaleOp::input_invalidated(int input, int level, const OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return;
    // Any change of an input moves pixels all over the output.
    OutputAreaMap whole;
    if (!area.bounds.is_empty())
        whole.bounds = out->inq_rect();
    // Layers with an empty area are left out, so a change to the image alone does not invalidate
    // the selections, nor the reverse.
    for (const auto& [id, r] : area.selection_areas)
        if (!r.is_empty())
            whole.selection_areas[id] = out->inq_rect();
    PixelMapOperation::input_invalidated(input, level, whole);
}

// For a reduction, counts the halvings until the input is at most twice the output: 4000 to 500
// gives 2, reading 1000 pixels. For an enlargement, counts the doublings until the input reaches
// the output: 500 to 3000 gives -3. The limit of 62 ends the loop for an input without width or
// height, which doubling never enlarges.
int ScaleOp::calc_level_offset(const ZIntRect& input, const ZIntRect& output)
{
    auto count = [](int64_t wi, int64_t wo) {
        if (wo < wi) {
            int n = 0;
            while (n < 62 && (wi >> n) > 2 * wo)
                ++n;
            return n;
        }
        int n = 0;
        while (n < 62 && (wi << n) < wo)
            ++n;
        return -n;
    };
    // The smaller offset wins, so the direction that needs more detail decides: offsets of 2 and 0
    // read the input at offset 0.
    return std::min(count(width_of(input), width_of(output)), count(height_of(input), height_of(output)));
}

void ScaleOp::create_outputs(int, PixelMapOperation*)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    float tw = 0.0f;
    float th = 0.0f;
    calc_target_size(tw, th);
    const int64_t w = round_size(tw);
    const int64_t h = round_size(th);
    // Tested while the sizes are still 64-bit, before they are narrowed to int for the new map.
    if (!in || !is_output_size_allowed(w, h)) {
        clear_output(0);
        return;
    }
    auto* out = new ZVirtualGeneralPixelMap(static_cast<int>(w), static_cast<int>(h), 4, in->inq_depth(), 0);
    // Only the layers are created here; compute_area fills them with scaled content.
    for (int id : in->inq_selection_ids())
        out->add_selection(id);
    set_output(0, out);
    level_offset = calc_level_offset(in->inq_rect(), out->inq_rect());
    if (const ZVirtualGeneralPixelMap* reference = inq_input_map(1)) {
        const float s = static_cast<float>(
            std::sqrt(static_cast<double>(reference->inq_width()) * static_cast<double>(reference->inq_height())));
        // Picks the level at which the mean side of input 1 is between 100 and 200 pixels, enough
        // to find a bounding box cheaply. For 1600 x 900 the mean is 1200, log2(12) is about 3.6,
        // and level 3 leaves 150. Means below 100 give level 0.
        match_level = std::max(0, static_cast<int>(std::log(s / 100.0f) / std::log(2.0f)));
    }
}

// Keeps a non-zero match value pointing at a selection that input 1 has; with input 1 or the
// selection gone it returns to 0, and the image fills the whole output again.
void ScaleOp::check_components()
{
    const int id = match.inq_value();
    if (id == 0)
        return;
    const ZVirtualGeneralPixelMap* reference = inq_input_map(1);
    if (reference && reference->inq_selection(id))
        return;
    if (OperationNet* net = inq_net())
        net->set_parameter(&match, 0);
    else
        match.set_value(0);
}

void ScaleOp::scale_layer(ZGeneralPixelMap* d, const ZGeneralPixelMap* s, int level, int input_level, int match_id,
                          ZVirtualGeneralPixelMap* match_input, int scale_method, const Z8_Pixel& colour,
                          bool is_image, int match_level_value)
{
    if (!d || !s || d->inq_width() < 1 || d->inq_height() < 1 || s->inq_width() < 1 || s->inq_height() < 1)
        return;
    ZIntRect sr(0, 0, s->inq_width(), s->inq_height());
    // From here sr is in full-size input pixels while target is in pixels of the output level. The
    // units may differ because the steps below compare only the proportions of the two.
    sr.shift_left(input_level);
    const ZIntRect source_bounds = sr;
    const ZIntRect full(0, 0, d->inq_width(), d->inq_height());
    ZIntRect target = full;

    if (match_id != 0 && match_input) {
        // Stands when the selection or its map cannot be had: the image then shrinks to one pixel
        // and the rest is filled.
        target = ZIntRect(0, 0, 1, 1);
        if (ZVirtualGeneralPixelMapComponent* layer = match_input->inq_selection(match_id)) {
            const ZIntRect whole = layer->inq_rect();
            if (PixelMapContainerWrapper* view = layer->inq_area_container(whole, match_level_value, 1)) {
                HeldMap held(view);
                if (held.map) {
                    const ZIntRect box = held.map->calc_mass_bounds(1.0f);
                    if (!box.is_empty())
                        target = convert_level(box, match_level_value, level);
                    // The one-pixel minimum holds at the level computed: a
                    // small box can vanish on the way to a coarser level.
                    if (target.is_empty() || target.inq_width() < 1 || target.inq_height() < 1)
                        target = ZIntRect(target.x0, target.y0, target.x0 + 1, target.y0 + 1);
                }
            }
        }
    }

    // Integer divisions of 64-bit products, each divisor checked: a target
    // or source without width or height leaves the rectangles as they are.
    const int64_t sw = width_of(sr);
    const int64_t sh = height_of(sr);
    const int64_t tw = width_of(target);
    const int64_t th = height_of(target);
    if (sw > 0 && sh > 0 && tw > 0 && th > 0) {
        if (scale_method == crop_input) {
            // True when the source is taller in proportion than the target, so rows are cut. A
            // 1000 x 1000 source for a 200 x 100 target keeps h2 = 100 * 1000 / 200 = 500 rows,
            // 250 to 750.
            if (sh * tw > th * sw) {
                const int64_t h2 = th * sw / tw;
                sr = ZIntRect(sr.x0, static_cast<int>(sr.y0 + (sh - h2) / 2), sr.x1,
                              static_cast<int>(sr.y0 + (sh - h2) / 2 + h2));
            } else {
                // The wider source loses columns instead: 1000 x 500 into 100 x 100 keeps 500
                // columns, 250 to 750. Equal proportions give w2 = sw and cut nothing.
                const int64_t w2 = sh * tw / th;
                sr = ZIntRect(static_cast<int>(sr.x0 + (sw - w2) / 2), sr.y0,
                              static_cast<int>(sr.x0 + (sw - w2) / 2 + w2), sr.y1);
            }
        } else if (scale_method == use_background_colour) {
            // The same test, but here the target shrinks and the source stays whole. 1000 x 1000
            // into 200 x 100 gives w2 = 100 and a cut of 50, so the image takes columns 50 to 150.
            // An odd remainder stays with the image, since both sides lose the same rounded-down
            // amount.
            if (sh * tw > th * sw) {
                const int64_t w2 = th * sw / sh;
                const int cut = static_cast<int>((tw - w2) / 2);
                target.x0 += cut;
                target.x1 -= cut;
            } else {
                const int64_t h2 = sh * tw / sw;
                const int cut = static_cast<int>((th - h2) / 2);
                target.y0 += cut;
                target.y1 -= cut;
            }
        }
    }

    ZIntRect outside[4];
    // Taken after the fit has narrowed the target, so the bars beside the image belong to the
    // outside as well as the surroundings of a match area. change_aspect_ratio alters neither
    // rectangle and so stretches.
    const bool has_outside = target != full;
    if (has_outside)
        full.subtract(target, outside);

    // One level-0 pixel in from every side keeps the sampling off the edge.
    sr.inflate(-1);
    sr.intersect(source_bounds);
    sr.shift_right(input_level);
    sr.intersect(ZIntRect(0, 0, s->inq_width(), s->inq_height()));
    target.intersect(full);
    if (!sr.is_empty() && !target.is_empty()) {
        const ZGeneralPixelMap source_view(*s, sr);
        ZGeneralPixelMap destination_view(*d, target);
        // Height alone decides between the two ways of drawing; grey maps are resampled even when
        // they grow.
        if (destination_view.inq_height() > source_view.inq_height() && !destination_view.is_grey()) {
            // Enlarging renders; all four channels, so the output carries the
            // input's alpha rather than what the new level held.
            destination_view.set_render_flags(ZGeneralPixelMap::RENDER_BILINEAR | ZGeneralPixelMap::RENDER_BGRZ);
            destination_view.render_rect_to_rect(source_view, source_view.inq_rect(), destination_view.inq_rect());
        } else {
            destination_view.resample_from(&source_view);
        }
    }
    if (!has_outside)
        return;
    for (const ZIntRect& r : outside) {
        if (r.is_empty())
            continue;
        // A selection layer gets 0 outside the target, not the background colour, so the bars are
        // not selected.
        if (is_image)
            d->fill_colour(colour, r);
        else
            d->fill_grey(0, r);
    }
}

bool ScaleOp::compute_area(int level, int, const OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!out || !in)
        return false;
    // Level 0 is the finest there is: with an offset of -3, output levels 0 to 3 all read input
    // level 0.
    const int input_level = std::max(0, level + level_offset);
    ZVirtualGeneralPixelMap* reference = inq_input_map(1);
    const int match_id = match.inq_value();
    const Z8_Pixel colour = background.inq_value().to_pixel8();
    bool computed = true;

    auto layer = [&](ZVirtualGeneralPixelMapComponent* out_layer, ZVirtualGeneralPixelMapComponent* in_layer,
                     bool is_image) {
        if (!out_layer || !in_layer)
            return false;
        ZIntRect parts[5];
        ZIntRect covered;
        // The whole level is requested whatever the area, because scale_layer takes the target's
        // size from the destination map.
        const ZIntRect whole = out_layer->inq_rect();
        HeldMap destination(out_layer->request_area(whole, level, whole, parts, covered), false);
        HeldMap source(in_layer->inq_area_container(in_layer->inq_rect(), input_level, 0));
        if (!destination.map || !source.map)
            return false;
        scale_layer(destination.map, source.map, level, input_level, match_id, reference,
                    method.inq_value(), colour, is_image, match_level);
        return true;
    };

    if (!area.bounds.is_empty())
        computed = layer(out->inq_component().get(), in->inq_component().get(), true) && computed;
    for (const auto& [id, r] : area.selection_areas) {
        if (r.is_empty())
            continue;
        // The call stands before the && so that this layer is still computed after an earlier one
        // has failed.
        computed = layer(out->inq_selection(id), in->inq_selection(id), false) && computed;
    }
    return computed;
}

void ScaleOp::map_input_area(int input, int& level, OutputAreaMap& area)
{
    if (input == 0) {
        ZVirtualGeneralPixelMap* in = inq_input_map(0);
        if (!in) {
            area = OutputAreaMap();
            return;
        }
        // The whole input is asked for even for a small area, as compute_area fills whole levels.
        if (!area.bounds.is_empty())
            area.bounds = in->inq_rect();
        for (auto& [id, r] : area.selection_areas)
            r = in->inq_rect();
        // Must stay the same formula as input_level in compute_area, or the level prepared would
        // differ from the level read.
        level = std::max(0, level + level_offset);
        return;
    }
    // Of input 1 only the match selection is asked for, at the level where scale_layer looks for
    // its bounding box; without a match area the request is empty.
    OutputAreaMap wanted;
    const ZVirtualGeneralPixelMap* reference = inq_input_map(1);
    if (match.inq_value() != 0 && reference)
        wanted.selection_areas[match.inq_value()] = reference->inq_rect();
    area = wanted;
    level = match_level;
}
