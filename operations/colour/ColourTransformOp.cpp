/*
 * Describes the colour transform to the program and runs its pixel kernel. The metadata object
 * lays out an area, a count and a mode, followed by three parameters per colour, and creates
 * operations whose parameters are built on those entries. The operation chooses a kernel by the
 * picture's depth. Each computation then copies the current parameter values into that kernel
 * before running it on the requested rectangle, so the kernel must exist by then, while a changed
 * value needs no new one.
 */
#include "operations/colour/ColourTransformOp.h"

#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/operation/OpCategory.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <algorithm>

MetaColourTransformOp::MetaColourTransformOp()
    : n_colours_meta(QObject::tr("Number of colors"), QObject::tr("The number of colours to change"), false, 0, 0,
                     max_colours, 0),
      mode_meta(QObject::tr("Mode"), QObject::tr("How the colours are changed."), 0)
{
    // The item order matters: the mode's value goes to the kernel unchanged, where 0 adds and 1
    // multiplies.
    mode_meta.append_item(QObject::tr("Additive"));
    mode_meta.append_item(QObject::tr("Multiplicative"));
    for (int k = 0; k < max_colours; ++k) {
        colour_meta[k].name = QObject::tr("Color");
        colour_meta[k].help = QStringLiteral("Select a color to match against");
        colour_meta[k].set_values(ZF_Pixel(0, 0, 0, 0), false, ZF_Pixel(0, 0, 0, 0), k);
        fuzziness_meta[k].name = QStringLiteral("Fuzziness");
        fuzziness_meta[k].help = QStringLiteral("Selects how close a color must be to the chosen color to show up.");
        fuzziness_meta[k].set_values(false, 0.5f, 0.0f, 1.0f, 0.0f);
        fuzziness_meta[k].slider_minimum = 0.1f;
        fuzziness_meta[k].slider_maximum = 0.5f;
        fuzziness_meta[k].set_extra_value(k);
        offset_meta[k].name = QStringLiteral("Offset");
        offset_meta[k].help = QStringLiteral("Selects what kind of change is made to the given colour.");
        // An offset of 0.5 per channel becomes 0 in the kernel, the middle between darkening and
        // lightening.
        offset_meta[k].set_values(ZF_Pixel(0.5, 0.5, 0.5, 0), true, ZF_Pixel(0.5, 0.5, 0.5, 1), k);
    }
}

const MetaParameter* MetaColourTransformOp::inq_parameter(int index) const
{
    if (index == 0)
        return &area_meta;
    if (index == 1)
        return &n_colours_meta;
    if (index == 2)
        return &mode_meta;
    // From index 3 on, the parameters come in threes. Index 7 gives k = 4 / 3 = 1 and remainder 1,
    // the fuzziness of the second colour. Negative indices also end here with null.
    if (index < 3 || index >= 3 + 3 * max_colours)
        return nullptr;
    const int k = (index - 3) / 3;
    switch ((index - 3) % 3) {
    case 0:
        return &colour_meta[k];
    case 1:
        return &fuzziness_meta[k];
    default:
        return &offset_meta[k];
    }
}

QString MetaColourTransformOp::inq_group_name(int group) const
{
    // Negative groups belong to the base class; the colour groups count from 0 but are shown from
    // 1, so group 0 reads as number 1.
    if (group < 0)
        return MetaMaskedOneToOnePMO::inq_group_name(group);
    return QObject::tr("Color ") + QString::number(group + 1);
}

QString MetaColourTransformOp::inq_group_description(int group) const
{
    if (group < 0)
        return MetaMaskedOneToOnePMO::inq_group_description(group);
    return QObject::tr("Changes a given color within the picture.");
}

OpTypeId MetaColourTransformOp::inq_type_id() const
{
    return OpTypeIds::colour_transform;
}

QString MetaColourTransformOp::inq_name() const
{
    return QObject::tr("Color Transform");
}

QStringList MetaColourTransformOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::colour)};
}

QString MetaColourTransformOp::inq_description() const
{
    return QStringLiteral(
        "Choose a set of colors to change.  Offsets lighter than mid grey lighten the chosen color, and darker colors "
        "darken.");
}

PixelMapOperation* MetaColourTransformOp::create_operation()
{
    return new ColourTransformOp(this);
}

// The base class receives the addresses of the count and mode before these members are
// constructed, so its constructor may keep the pointers but must not read through them.
ColourTransformOp::ColourTransformOp(MetaColourTransformOp* meta)
    : MaskedSampleGroupsPMO(meta, max_colours, &n_colours, &mode),
      n_colours(1, &meta->n_colours_meta, this), mode(1, &meta->mode_meta, this)
{
    // Parameters for the maximum number of colours are built at once, whatever the count says, so
    // inq_sample_parameter finds an object in every slot.
    for (int k = 0; k < max_colours; ++k) {
        colours[k] = std::make_unique<ParameterTyped<ZF_Pixel>>(1, &meta->colour_meta[k], this);
        fuzziness[k] = std::make_unique<ParameterTyped<float>>(1, &meta->fuzziness_meta[k], this);
        offsets[k] = std::make_unique<ParameterTyped<ZF_Pixel>>(1, &meta->offset_meta[k], this);
    }
}

ColourTransformOp::~ColourTransformOp() = default;

// The order of k matches the metadata: colour, fuzziness, offset. The slot s is not checked and
// must lie from 0 to max_colours - 1.
Parameter* ColourTransformOp::inq_sample_parameter(int s, int k)
{
    switch (k) {
    case 0:
        return colours[s].get();
    case 1:
        return fuzziness[s].get();
    default:
        return offsets[s].get();
    }
}

void ColourTransformOp::create_outputs(int, PixelMapOperation*)
{
    // Without an output the old kernel is dropped too, which makes compute_area return false.
    if (!make_output_like_input(4)) {
        kernel.reset();
        return;
    }
    // An Area the new picture does not carry is given up at once.
    check_components();
}

void ColourTransformOp::create_kernel()
{
    // Dropping the old kernel first means that a missing picture, or a depth other than 0 or 1,
    // leaves none behind instead of one for the wrong channel size.
    kernel.reset();
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in)
        return;
    if (in->inq_depth() == 0)
        kernel = std::make_unique<ColourTransformInternal8>();
    else if (in->inq_depth() == 1)
        kernel = std::make_unique<ColourTransformInternal16>();
}

bool ColourTransformOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!kernel || !out)
        return false;
    ZIntRect r = requested.bounds;
    r.intersect(out->inq_rect());
    // Nothing left after clipping counts as success, unlike a missing kernel or output.
    if (r.is_empty())
        return true;
    out->expand_rect_to_level(r, level);
    kernel->set_n_colours(n_colours.read_value(0));
    kernel->set_mode(mode.read_value(0));
    const int n = inq_active_colours();
    for (int k = 0; k < n; ++k) {
        const ZF_Pixel o = offsets[k]->read_value(0);
        const ZF_Pixel c = colours[k]->read_value(0);
        const float f = fuzziness[k]->read_value(0);
        // Both the colour and its offset are passed red, green, blue; the kernel reorders them
        // itself. It expects fractions from 0 to 1, not channel values.
        kernel->set_colour_change(k, f, static_cast<float>(c.red), static_cast<float>(c.green),
                                  static_cast<float>(c.blue), static_cast<float>(o.red), static_cast<float>(o.green),
                                  static_cast<float>(o.blue));
    }
    area.read_value(0);
    // The flag has to agree with the inputs of the run: when it is set and no mask map arrives,
    // the kernel returns without writing.
    kernel->set_use_mask(is_masked());
    return run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr);
}
