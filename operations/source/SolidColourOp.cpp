/*
 * Fills one output map with a colour and keeps that map's size in step with the parameters.
 * create_outputs takes the size from calc_size and makes or clears the map, at construction and
 * again on parameter changes. compute_area later fills the requested part with the colour current
 * at that moment. inq_output_rect uses the same calc_size, so the reported rectangle and the map
 * agree whenever a map exists.
 */
#include "operations/source/SolidColourOp.h"

#include "operations/core/operation/OpCategory.h"
#include "operations/source/SourceOpSupport.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <algorithm>

using namespace source_ops;

MetaSolidColourOp::MetaSolidColourOp()
    : width_meta(QObject::tr("Width"), QObject::tr("The width of the new image"), false, 100.0f, 0.0f, 1000.0f, 1.0f, false, true),
      height_meta(QObject::tr("Height"), QObject::tr("The height of the new image"), false, 100.0f, 0.0f, 1000.0f, 1.0f, true, true),
      colour_meta(QObject::tr("Color"), QString(), ZF_Pixel(0, 0, 0, 1), false, ZF_Pixel(0, 0, 0, 1)),
      active_meta(QObject::tr("Active"), QObject::tr("Active"), false, true, false)
{
}

// The index order must stay that of SolidColourOp::inq_parameter, and the count that of
// inq_n_parameters.
const MetaParameter* MetaSolidColourOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &width_meta;
    case 1:
        return &height_meta;
    case 2:
        return &colour_meta;
    case 3:
        return &active_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaSolidColourOp::inq_type_id() const
{
    return OpTypeIds::solid_colour;
}

QString MetaSolidColourOp::inq_name() const
{
    return QObject::tr("Solid Color");
}

QStringList MetaSolidColourOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::transformation)};
}

PixelMapOperation* MetaSolidColourOp::create_operation()
{
    // The operation is handed addresses of this object's parameter metadata; registration keeps
    // the object for the life of the program.
    return new SolidColourOp(this);
}

SolidColourOp::SolidColourOp(MetaSolidColourOp* meta)
    : PixelMapOperation(meta),
      width(1, &meta->width_meta, this),
      height(1, &meta->height_meta, this),
      colour(1, &meta->colour_meta, this),
      active(1, &meta->active_meta, this)
{
    // An input is optional here, so the output is made at once instead of waiting for a
    // connection.
    create_outputs(0, nullptr);
}

SolidColourOp::~SolidColourOp() = default;

Parameter* SolidColourOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &width;
    case 1:
        return &height;
    case 2:
        return &colour;
    case 3:
        return &active;
    default:
        return nullptr;
    }
}

void SolidColourOp::calc_size(int64_t& w, int64_t& h) const
{
    const ZVirtualGeneralPixelMap* in = const_cast<SolidColourOp*>(this)->inq_input_map(0);
    float fw = 0.0f;
    float fh = 0.0f;
    if (in) {
        fw = width.inq_pixels(*in);
        fh = height.inq_pixels(*in);
    } else {
        // Per cent of 1000 pixels is the value times ten: 25 gives 250. A value of 0 is raised to
        // 1 pixel here, while with an input a size of 0 passes through and create_outputs refuses
        // it.
        fw = std::max(1.0f, width.inq_value() * 10.0f);
        fh = std::max(1.0f, height.inq_value() * 10.0f);
    }
    w = round_size(fw);
    h = round_size(fh);
}

ZIntRect SolidColourOp::inq_output_rect(int) const
{
    int64_t w = 0;
    int64_t h = 0;
    calc_size(w, h);
    // The narrowing cannot overflow, as round_size stops at 2^31 - 1.
    return ZIntRect(0, 0, static_cast<int>(w), static_cast<int>(h));
}

void SolidColourOp::handle_parameter_change(Parameter* parameter)
{
    // While inactive only switching it on matters.
    if (!active.inq_value() && parameter != &active)
        return;
    create_outputs(0, nullptr);
}

void SolidColourOp::create_outputs(int, PixelMapOperation*)
{
    int64_t w = 0;
    int64_t h = 0;
    calc_size(w, h);
    // Tested before the map is made: 10000 x 8000 is exactly the limit and passes, 10000 x 8001
    // leaves the operation without an output.
    if (!active.inq_value() || !is_output_size_allowed(w, h)) {
        clear_output(0);
        return;
    }
    const ZVirtualGeneralPixelMap* in = inq_input_map(0);
    const int depth = in ? in->inq_depth() : 0;
    // Four channels whatever the input has, so the colour's alpha has a place; the input lends its
    // depth.
    set_output(0, new ZVirtualGeneralPixelMap(static_cast<int>(w), static_cast<int>(h), 4, depth, 0));
}

bool SolidColourOp::compute_area(int level, int, const OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return false;
    ZIntRect r = area.inq_bounds();
    r.intersect(out->inq_rect());
    // Nothing of the request lies in the image, which counts as done, unlike a missing output or
    // map.
    if (r.is_empty())
        return true;
    out->expand_rect_to_level(r, level);
    ZIntRect parts[5];
    ZIntRect covered;
    HeldMap held(out->request_area(r, level, out->inq_rect(), parts, covered), false);
    if (!held.map)
        return false;
    // The colour in 8 bits; a 16-bit map widens it by 257. Alpha is the
    // colour's own, so the fourth channel is always written.
    held.map->fill_colour_all(colour.inq_value().to_pixel8());
    return true;
}

void SolidColourOp::map_input_area(int, int&, OutputAreaMap& area)
{
    // Only the input's size is used.
    area = OutputAreaMap();
}
