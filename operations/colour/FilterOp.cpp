/*
 * Offers the filter's four settings and drives the pixel kernel that does the blending.
 * create_kernel picks the kernel for the input's depth, and compute_area hands it opacity, mask
 * flag, type and colour before each run. The two base-colour types also need the input's average
 * colour, which compute_area measures on first use and keeps while base_colour_valid is set. A new
 * Area, changed input or new outputs clear that flag, and map_input_area asks for the whole input
 * until the average has been taken again.
 */
#include "operations/colour/FilterOp.h"

#include "operations/colour/FilterInternal.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/operation/OpCategory.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <QObject>

namespace {

bool is_base_colour_type(int type)
{
    return type == filter_set_base_colour || type == filter_set_base_colour_2;
}

} // namespace

// ---- Metadata -----------------------------------------------------------------------------

MetaFilterOp::MetaFilterOp()
    : fill_meta(QObject::tr("Fill Color"), QObject::tr("The color to apply to your picture"),
                ZF_Pixel(0.0, 0.0, 0.0, 1.0), false, ZF_Pixel(0.0, 0.0, 0.0, 1.0)),
      opacity_meta(QObject::tr("Opacity"), QObject::tr("How much the background can be seen through the second image"),
                   true, 1.0f, 0.0f, 1.0f, 0.0f),
      type_meta(QObject::tr("Filter type"), QObject::tr("How to combine the two images"), 0)
{
    // The position in this list is the stored value and reaches the kernel unchanged, so the order
    // must match FilterType: "Multiply" is item 4, as filter_multiply is 4.
    const char* items[] = {"Normal",         "Add",           "Subtract",         "Subtract from",
                           "Multiply",       "Screen",        "Overlay",          "Hard light",
                           "Color burn",     "Color dodge",   "Divide",           "Darken (min)",
                           "Lighten (max)",  "Exclusion",     "Changes",          "Changes away",
                           "Inverse Changes", "Extrapolate",  "Extrapolate away", "Combine",
                           "Set base color", "Saturate",      "Enhance color",    "Vibrance",
                           "Set Hue",        "Set Saturation", "Set Luminosity",  "Scalar Light",
                           "Set base color 2", "Vibrance 2",  "Vibrance 3"};
    for (const char* item : items)
        type_meta.append_item(QObject::tr(item));
}

MetaFilterOp::~MetaFilterOp() = default;

const MetaParameter* MetaFilterOp::inq_parameter(int index) const
{
    // The same indices as in FilterOp::inq_parameter; the two switches must change together.
    switch (index) {
    case 0:
        return &fill_meta;
    case 1:
        return &area_meta;
    case 2:
        return &opacity_meta;
    case 3:
        return &type_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaFilterOp::inq_type_id() const
{
    return OpTypeIds::filter;
}

QString MetaFilterOp::inq_name() const
{
    return QStringLiteral("Filter");
}

QStringList MetaFilterOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::colour)};
}

PixelMapOperation* MetaFilterOp::create_operation()
{
    return new FilterOp(this);
}

// ---- Operation --------------------------------------------------------------------------------

FilterOp::FilterOp(MetaFilterOp* meta)
    : MaskedOneToOnePMO(meta),
      fill(1, &meta->fill_meta, this),
      opacity(1, &meta->opacity_meta, this),
      filter_type(1, &meta->type_meta, this)
{
}

FilterOp::~FilterOp() = default;

QString FilterOp::inq_name() const
{
    const auto* meta = static_cast<const MetaFilterOp*>(inq_meta());
    const int type = filter_type.inq_value();
    const QString type_name = meta->type_meta.is_valid_index(type) ? meta->type_meta.inq_value_name(type) : QString();
    return QObject::tr("%1 Filter").arg(type_name);
}

Parameter* FilterOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &fill;
    case 1:
        return &area;
    case 2:
        return &opacity;
    case 3:
        return &filter_type;
    default:
        return nullptr;
    }
}

void FilterOp::handle_parameter_change(Parameter* parameter)
{
    // The average is measured inside the Area, so another Area needs a new one. Fill, opacity and
    // type do not enter it.
    if (parameter == &area)
        base_colour_valid = false;
    MaskedOneToOnePMO::handle_parameter_change(parameter);
}

void FilterOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    base_colour_valid = false;
    MaskedOneToOnePMO::input_invalidated(input, level, changed);
}

void FilterOp::create_outputs(int, PixelMapOperation*)
{
    base_colour_valid = false;
    if (!make_output_like_input())
        kernel.reset();
}

void FilterOp::create_kernel()
{
    // Dropped first, so that a missing input or a depth other than 0 and 1 leaves no kernel and
    // compute_area returns false.
    kernel.reset();
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in)
        return;
    const int n = in->inq_n_colour_channels();
    const float o = opacity.read_value(0);
    switch (in->inq_depth()) {
    case 0:
        kernel = std::make_unique<FilterInternal8>(n, o);
        break;
    case 1:
        kernel = std::make_unique<FilterInternal16>(n, o);
        break;
    default:
        break;
    }
}

ZF_Pixel FilterOp::derive_base_colour(int type, const ZF_Pixel& f, const ZF_Pixel& b)
{
    // Differences may be negative: a fill of 0.2 against an average of 0.5 gives -0.3, which "Add"
    // then takes off the channel.
    if (type == filter_set_base_colour)
        return ZF_Pixel(f.red - b.red, f.green - b.green, f.blue - b.blue, 1.0);
    // Inverts the Scalar Light formula at the average. With f 0.25 and b 0.5 the result is 0.25,
    // and 2 x 0.25 x 0.5 gives 0.25 again; with f 0.5 and b 0.25 it is 0.75, whose gain of about 2
    // lifts 0.25 to 0.5.
    auto component = [](double fc, double bc) {
        if (bc > fc)
            return fc / bc * 0.5;
        // Both 0: the channel is black on average and nothing says which
        // way to move it; 0.5 leaves it as it is.
        if (!(fc > 0.0))
            return 0.5;
        return 1.0 - bc / (2.0 * fc);
    };
    return ZF_Pixel(component(f.red, b.red), component(f.green, b.green), component(f.blue, b.blue), 1.0);
}

bool FilterOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!kernel || !out)
        return false;
    ZIntRect r = requested.bounds;
    r.intersect(out->inq_rect());
    if (r.is_empty())
        return true;
    // Opacity is passed on only when it changed, whereas type, colour and mask flag are set on
    // every run.
    if (opacity.has_changed(0))
        kernel->set_opacity(opacity.read_value(0));
    const bool masked = is_masked();
    kernel->use_mask = masked;
    const int type = filter_type.read_value(0);
    if (!is_base_colour_type(type)) {
        kernel->filter_type = type;
        kernel->set_colour(fill.read_value(0));
    } else {
        if (!base_colour_valid) {
            ZVirtualGeneralPixelMap* in = inq_input_map(0);
            // The input's height at the level being drawn: 1000 rows at level 2 count as 250.
            const int height = in ? in->inq_height() >> level : 0;
            base_colour = calc_input_average_colour(0, masked ? area.inq_value() : 0, height);
            base_colour_valid = true;
        }
        // The kernel is given the formula that carries out the move, never one of the two
        // base-colour types.
        kernel->filter_type = type == filter_set_base_colour ? filter_add : filter_scalar_light;
        kernel->set_colour(derive_base_colour(type, fill.read_value(0), base_colour));
    }
    area.read_value(0);
    out->expand_rect_to_level(r, level);
    // Must follow the type, opacity and colour settings, since the tables are built from them. The
    // count is in pixels of this level: 1024 x 512 at level 2 is 256 x 128.
    kernel->prepare((static_cast<int64_t>(r.inq_width()) >> level) * (static_cast<int64_t>(r.inq_height()) >> level));
    return run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr);
}

void FilterOp::map_input_area(int input, int& level, OutputAreaMap& changed)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    // The average needs more than the asked area, so the request grows to the whole input until it
    // is known.
    if (in && !changed.bounds.is_empty() && is_base_colour_type(filter_type.inq_value()) && !base_colour_valid)
        changed.bounds = in->inq_rect();
    MaskedOneToOnePMO::map_input_area(input, level, changed);
}
