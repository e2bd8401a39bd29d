/*
 * Describes the black-and-white operation to the rest of the program and feeds its pixel kernel.
 * The meta class holds the parameter descriptions, and the operation holds matching values: a
 * count, a default brightness, and a colour, fuzziness and brightness for each sample.
 * compute_area copies the current values into the kernel before running it, so a changed parameter
 * takes effect with the next area calculated. create_kernel has to find an input first; without a
 * kernel compute_area reports failure.
 */
#include "operations/colour/BlackAndWhiteOp.h"

#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/operation/OpCategory.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <algorithm>

MetaBlackAndWhiteOp::MetaBlackAndWhiteOp()
    : n_samples_meta(QObject::tr("Number of samples"), QObject::tr("The number of colors to match against"), false, 0,
                     0, max_samples, 0),
      saturated_meta(QObject::tr("Saturated brightness"),
                     QObject::tr("The default brightness for saturated colors if not matched."), false, 0.33333334f,
                     0.0f, 1.0f, 0.0f)
{
    for (int s = 0; s < max_samples; ++s) {
        colour_meta[s].name = QObject::tr("Color");
        colour_meta[s].help = QStringLiteral("Select a color to match against");
        colour_meta[s].set_values(ZF_Pixel(0, 0, 0, 0), false, ZF_Pixel(0, 0, 0, 0), s);
        fuzziness_meta[s].name = QStringLiteral("Fuzziness");
        fuzziness_meta[s].help = QStringLiteral("Selects how close a color must be to the chosen color to show up.");
        fuzziness_meta[s].set_values(false, 0.5f, 0.0f, 1.0f, 0.0f);
        // The slider spans only part of the permitted range of 0 to 1: a fuzziness of 0.8 is valid
        // but lies beyond the slider's end, and the default 0.5 sits exactly on that end.
        // Brightness below is arranged the same way, with values up to 2 and a slider up to 1.
        fuzziness_meta[s].slider_minimum = 0.1f;
        fuzziness_meta[s].slider_maximum = 0.5f;
        fuzziness_meta[s].set_extra_value(s);
        brightness_meta[s].name = QStringLiteral("Brightness");
        brightness_meta[s].help = QStringLiteral("Selects how bright the chosen color appears in the result.");
        brightness_meta[s].set_values(false, 0.5f, 0.0f, 2.0f, 0.0f);
        brightness_meta[s].slider_minimum = 0.1f;
        brightness_meta[s].slider_maximum = 1.0f;
        brightness_meta[s].set_extra_value(s);
    }
}

const MetaParameter* MetaBlackAndWhiteOp::inq_parameter(int index) const
{
    if (index == 0)
        return &area_meta;
    if (index == 1)
        return &n_samples_meta;
    if (index == 2)
        return &saturated_meta;
    // Eight samples of three parameters follow the three fixed ones, so 26 is the last valid
    // index; 27 and negative indices give null.
    if (index < 3 || index >= 3 + 3 * max_samples)
        return nullptr;
    // For index 10, (10 - 3) / 3 = 2 picks the third sample and (10 - 3) % 3 = 1 picks its
    // fuzziness.
    const int s = (index - 3) / 3;
    switch ((index - 3) % 3) {
    case 0:
        return &colour_meta[s];
    case 1:
        return &fuzziness_meta[s];
    default:
        return &brightness_meta[s];
    }
}

QString MetaBlackAndWhiteOp::inq_group_name(int group) const
{
    // Negative groups belong to the base class. Sample groups count from 0 but are shown from 1,
    // so group 0 reads "Color 1".
    if (group < 0)
        return MetaMaskedOneToOnePMO::inq_group_name(group);
    return QObject::tr("Color ") + QString::number(group + 1);
}

QString MetaBlackAndWhiteOp::inq_group_description(int group) const
{
    if (group < 0)
        return MetaMaskedOneToOnePMO::inq_group_description(group);
    return QObject::tr("Sets how bright colors close to the chosen color appear");
}

OpTypeId MetaBlackAndWhiteOp::inq_type_id() const
{
    return OpTypeIds::black_and_white;
}

QString MetaBlackAndWhiteOp::inq_name() const
{
    return QObject::tr("Black And White");
}

QStringList MetaBlackAndWhiteOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::colour)};
}

QString MetaBlackAndWhiteOp::inq_description() const
{
    return QStringLiteral(
        "<ul type=\"square\"><li>To brighten a color:<ul><li>Increase the number of samples to 1.</li> <li>Hold "
        "down the F5 key to see the original colors.</li><li>While holding F5, drag from the Color swatch onto the "
        "color you want to brighten.</li></ul><li>Release F5 and play with the Brightness slider.</li></ul><li>To "
        "change all colors: <ul><li>Change the saturated brightness.</li></ul>");
}

PixelMapOperation* MetaBlackAndWhiteOp::create_operation()
{
    return new BlackAndWhiteOp(this);
}

// The base class receives the addresses of n_samples and saturated before these members are
// constructed, so its constructor may store the pointers but must not read through them.
BlackAndWhiteOp::BlackAndWhiteOp(MetaBlackAndWhiteOp* meta)
    : MaskedSampleGroupsPMO(meta, max_samples, &n_samples, &saturated),
      n_samples(1, &meta->n_samples_meta, this), saturated(1, &meta->saturated_meta, this)
{
    for (int s = 0; s < max_samples; ++s) {
        colours[s] = std::make_unique<ParameterTyped<ZF_Pixel>>(1, &meta->colour_meta[s], this);
        fuzziness[s] = std::make_unique<ParameterTyped<float>>(1, &meta->fuzziness_meta[s], this);
        brightness[s] = std::make_unique<ParameterTyped<float>>(1, &meta->brightness_meta[s], this);
    }
}

BlackAndWhiteOp::~BlackAndWhiteOp() = default;

// The order of k (colour, fuzziness, brightness) must match the order in
// MetaBlackAndWhiteOp::inq_parameter, or values and descriptions would be paired wrongly. The
// sample number s is not checked and must be 0 to 7.
Parameter* BlackAndWhiteOp::inq_sample_parameter(int s, int k)
{
    switch (k) {
    case 0:
        return colours[s].get();
    case 1:
        return fuzziness[s].get();
    default:
        return brightness[s].get();
    }
}

void BlackAndWhiteOp::create_outputs(int, PixelMapOperation*)
{
    // When no output can be made the kernel goes too, which makes compute_area return false.
    if (!make_output_like_input(4))
        kernel.reset();
}

void BlackAndWhiteOp::create_kernel()
{
    // The old kernel is dropped before the input is looked up, so losing the input leaves no
    // kernel built for an earlier depth.
    kernel.reset();
    if (ZVirtualGeneralPixelMap* in = inq_input_map(0))
        kernel.reset(create_typed_kernel<BlackAndWhiteInternal, BlackAndWhiteInternalTyped>(in->inq_depth()));
}

bool BlackAndWhiteOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!kernel || !out)
        return false;
    ZIntRect r = requested.bounds;
    r.intersect(out->inq_rect());
    // A request wholly outside the output counts as success, because there is nothing to
    // calculate.
    if (r.is_empty())
        return true;
    out->expand_rect_to_level(r, level);
    kernel->set_n_samples(n_samples.read_value(0));
    kernel->set_saturated_brightness(saturated.read_value(0));
    const int n = inq_active_samples();
    // Kernel slots from n upwards keep whatever an earlier call stored in them.
    for (int s = 0; s < n; ++s) {
        const float f = fuzziness[s]->read_value(0);
        const ZF_Pixel c = colours[s]->read_value(0);
        const float b = brightness[s]->read_value(0);
        kernel->set_sample(s, b, static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                           f);
    }
    area.read_value(0);
    kernel->set_use_mask(is_masked());
    return run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr);
}
