/*
 * Connects the Recolor controls to a colour mapping that is built in stages. A parameter or input
 * change lowers the kernel's stage; the next compute_area call samples the palette if it is
 * missing, hands the current control values to set_sliders, which rebuilds whatever lies above the
 * stage, and runs the kernel over the requested area. apply_to_region then sends the pixels
 * through the finished cube. While the palette is missing, map_input_area asks for the whole input
 * at the statistics level chosen in create_outputs, because compute_area samples there whatever
 * level is being drawn. The meta object describes the parameters, and the operation holds their
 * values under the same indices.
 */
#include "operations/recolour/SwatchOp.h"

#include "foundation/files/ZFilePath.h"
#include "foundation/files/ZFileUtils.h"
#include "operations/colour/ColourMatchFamily.h"
#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/notify/ImagingCore.h"
#include "operations/core/operation/AreaSelection.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <QObject>

#include <algorithm>
#include <cmath>

// ---- Kernel ------------------------------------------------------------------------------------

SwatchInternal::SwatchInternal() = default;
SwatchInternal::~SwatchInternal() = default;

bool SwatchInternal::load_model(const ZFilePath& path, QString* error)
{
    // Returning true lets load_style carry on without a message, so a missing file is not reported
    // as a damaged one.
    if (!file_exists(path))
        return true;
    if (!model.read(path, error))
        return false;
    // Even an unchanged photo has to be sampled again, because compute_palette is also where the
    // style is chosen, and the old choice is an index into the previous model.
    stage = palette_needed;
    return true;
}

// Uses the threshold stored in the kernel, so mask_threshold must be set before this is called, as
// compute_area does. The style is chosen from the sampled palette itself, and set_sliders treats a
// negative result as no style.
void SwatchInternal::compute_palette(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask)
{
    model.sample_palette(image, mask, source_palette, mask_threshold);
    style = model.choose_style(source_palette);
    stage = palette_taken;
}

// Climbs from whatever stage the last change left. From palette_taken both blocks run; from
// target_made only the second does, and weights and style_contrast are not looked at; at
// cube_built nothing runs, so repeated calls for neighbouring areas cost little. A changed value
// therefore takes effect only if reset_target, reset_final or a new palette has lowered the stage
// first.
void SwatchInternal::set_sliders(const ZVector& weights, double style_contrast, const SwatchToneSettings& tone)
{
    if (stage == palette_needed)
        return;
    if (stage == palette_taken) {
        // Without a usable style the source palette itself becomes the target, so the tone
        // controls still work when no style is loaded.
        if (style < 0 || model.inq_n_styles() == 0)
            target_palette = source_palette;
        else
            target_palette = model.apply_sliders(model.inq_coordinates(source_palette, style), weights, style,
                                                 source_palette, style_contrast);
        stage = target_made;
    }
    if (stage == target_made) {
        final_palette = adjust_palette(target_palette, tone);
        // The cube maps source colours to final ones, so both palettes must keep the same order:
        // entry i of one is the partner of entry i of the other.
        cube.build(final_palette, source_palette);
        stage = cube_built;
    }
}

// Relies on set_sliders having built the cube, and only reads the cube, has_mask and fade. Input 0
// is the photo and input 1 the mask, each with its own rectangle. The mask is used only when the
// operation is masked and a map was really supplied; otherwise the cube is applied without one.
void SwatchInternal::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                     ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                                     const ZIntPoint&, int)
{
    const ZGeneralPixelMap* in = input_maps[0];
    ZGeneralPixelMap* out = output_maps[0];
    if (!in || !out)
        return;
    const ZIntRect band = inq_output_band(input_rects, output_position);
    const ZGeneralPixelMap image(*in, input_rects[0]);
    ZGeneralPixelMap target(*out, band);
    if (has_mask && input_maps[1]) {
        const ZGeneralPixelMap mask(*input_maps[1], input_rects[1]);
        cube.apply(image, target, &mask, fade);
    } else {
        cube.apply(image, target, nullptr, fade);
    }
}

// ---- Kind --------------------------------------------------------------------------------------

namespace {

// The weights take indices 0 to 31, so these start at 32; the last one is 52, which agrees with
// n_parameters being 53. Both inq_parameter methods switch on these values and have to match, or a
// control would be paired with another control's description. An entry inserted in the middle
// shifts all those after it.
enum Index {
    area_index = 32,
    style_index,
    style_contrast_index,
    gamma_index,
    auto_levels_index,
    exposure_index,
    recovery_index,
    fill_light_index,
    blacks_index,
    contrast_method_index,
    contrast_index,
    dehaze_index,
    key_index,
    vibrance_index,
    saturation_index,
    colourfulness_index,
    white_balance_index,
    temperature_index,
    tint_index,
    mask_threshold_index,
    fade_mask_index,
};

}  // namespace

// The numbers after the flag start with the default, the lowest and the highest value: gamma
// starts at 2.2 within 1 to 4, exposure at 0 within -5 to 5. The tone controls from auto levels to
// tint default to 0, where adjust_palette skips their step or the step changes nothing.
MetaSwatchOp::MetaSwatchOp()
    : style_meta(tr("Style"), tr("What style to apply"), QString()),
      style_contrast_meta(tr("Style Contrast"), tr("How much the style affects the brightness and contrast "), false,
                          1.0f, 0.0f, 1.0f, 0.0f),
      gamma_meta(tr("Gamma Space"), tr("Which gamma space this works in"), false, 2.2f, 1.0f, 4.0f, 0.0f),
      auto_levels_meta(tr("Auto levels"), tr("Adjust overall image brightness"), true, 0.0f, 0.0f, 1.0f, 0.0f),
      exposure_meta(tr("Exposure"), tr("Increase or decrease exposure stops"), true, 0.0f, -5.0f, 5.0f, 0.0f),
      recovery_meta(tr("Exposure Recovery"), tr("Recover over exposed areas"), true, 0.0f, -1.0f, 1.0f, 0.0f),
      fill_light_meta(tr("Fill Light"), tr("Fill in shadows"), true, 0.0f, -1.0f, 1.0f, 0.0f),
      blacks_meta(tr("Blacks"), tr("Darken Blacks"), true, 0.0f, -1.0f, 1.0f, 0.0f),
      contrast_method_meta(tr("Contrast Method"), tr("Which method to use to increase contrast"), 0),
      contrast_meta(tr("Contrast"), tr("Increase or decrease contrast"), true, 0.0f, -1.0f, 1.0f, 0.0f),
      dehaze_meta(tr("Dehaze"), tr("Simple haze removal"), true, 0.0f, -1.0f, 1.0f, 0.0f),
      key_meta(tr("Hi/Low Key"), tr("Increase for high key, decrease for low key"), true, 0.0f, -1.0f, 1.0f, 0.0f),
      vibrance_meta(tr("Vibrance"), tr("Increase or decrease vibrance"), true, 0.0f, -1.0f, 1.0f, 0.0f),
      saturation_meta(tr("Saturation"), tr("Increase or decrease saturation"), true, 0.0f, -1.0f, 1.0f, 0.0f),
      colourfulness_meta(tr("Colorfulness"), tr("Increase or decrease colorfulness"), true, 0.0f, 0.0f, 1.0f, 0.0f),
      white_balance_meta(tr("Auto White Balance"), tr("Automatically fix white balance"), true, 0.0f, 0.0f, 1.0f,
                         0.0f),
      temperature_meta(tr("Temperature"), tr("Cool or warm adjustment"), true, 0.0f, -1.0f, 1.0f, 0.0f),
      tint_meta(tr("Tint"), tr("Green or purple adjustment"), true, 0.0f, -1.0f, 1.0f, 0.0f),
      mask_threshold_meta(tr("Mask Threshold"), tr("How much of the mask to use for styling"), false, 0.5f, 0.0f,
                          1.0f, 0.0f),
      fade_mask_meta(tr("Fade Mask"), tr("Use the mask to fade"), false, true, false)
{
    // The numbered names are placeholders; load_style later gives the weights the slider names of
    // the loaded model.
    for (int i = 0; i < n_weights; ++i) {
        MetaParameterTyped<float>& w = weight_meta[i];
        w.name = tr("P %1").arg(i);
        w.help = tr("Description %1").arg(i);
        w.set_values(true, 0.0f, 0.0f, 1.0f, 0.0f);
        w.set_extra_value(0);
    }
    // The order matters, because adjust_palette compares the chosen value with 1 for the second
    // item and 2 for the third, and treats anything else as the first.
    contrast_method_meta.append_item(tr("Simple"));
    contrast_method_meta.append_item(tr("Adaptive"));
    contrast_method_meta.append_item(tr("Super Adaptive"));
}

MetaSwatchOp::~MetaSwatchOp() = default;

// An index outside 0 to 52 gives null, so callers that probe beyond the last parameter must test
// the result.
const MetaParameter* MetaSwatchOp::inq_parameter(int index) const
{
    if (index >= 0 && index < n_weights)
        return &weight_meta[index];
    switch (index) {
    case area_index:
        return &area_meta;
    case style_index:
        return &style_meta;
    case style_contrast_index:
        return &style_contrast_meta;
    case gamma_index:
        return &gamma_meta;
    case auto_levels_index:
        return &auto_levels_meta;
    case exposure_index:
        return &exposure_meta;
    case recovery_index:
        return &recovery_meta;
    case fill_light_index:
        return &fill_light_meta;
    case blacks_index:
        return &blacks_meta;
    case contrast_method_index:
        return &contrast_method_meta;
    case contrast_index:
        return &contrast_meta;
    case dehaze_index:
        return &dehaze_meta;
    case key_index:
        return &key_meta;
    case vibrance_index:
        return &vibrance_meta;
    case saturation_index:
        return &saturation_meta;
    case colourfulness_index:
        return &colourfulness_meta;
    case white_balance_index:
        return &white_balance_meta;
    case temperature_index:
        return &temperature_meta;
    case tint_index:
        return &tint_meta;
    case mask_threshold_index:
        return &mask_threshold_meta;
    case fade_mask_index:
        return &fade_mask_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaSwatchOp::inq_type_id() const
{
    return OpTypeIds::swatch;
}

QString MetaSwatchOp::inq_name() const
{
    return tr("Recolor");
}

QStringList MetaSwatchOp::inq_categories() const
{
    return QStringList{QString()};
}

PixelMapOperation* MetaSwatchOp::create_operation()
{
    return new SwatchOp(this);
}

// The kernel is made once here, since create_kernel does nothing, and so keeps its loaded model
// when the outputs are created again.
SwatchOp::SwatchOp(MetaSwatchOp* meta)
    : MaskedOneToOnePMO(meta),
      style(1, &meta->style_meta, this),
      style_contrast(1, &meta->style_contrast_meta, this),
      gamma(1, &meta->gamma_meta, this),
      auto_levels(1, &meta->auto_levels_meta, this),
      exposure(1, &meta->exposure_meta, this),
      recovery(1, &meta->recovery_meta, this),
      fill_light(1, &meta->fill_light_meta, this),
      blacks(1, &meta->blacks_meta, this),
      contrast_method(1, &meta->contrast_method_meta, this),
      contrast(1, &meta->contrast_meta, this),
      dehaze(1, &meta->dehaze_meta, this),
      key(1, &meta->key_meta, this),
      vibrance(1, &meta->vibrance_meta, this),
      saturation(1, &meta->saturation_meta, this),
      colourfulness(1, &meta->colourfulness_meta, this),
      white_balance(1, &meta->white_balance_meta, this),
      temperature(1, &meta->temperature_meta, this),
      tint(1, &meta->tint_meta, this),
      mask_threshold(1, &meta->mask_threshold_meta, this),
      fade_mask(1, &meta->fade_mask_meta, this),
      kernel(std::make_unique<SwatchInternal>())
{
    for (int i = 0; i < MetaSwatchOp::n_weights; ++i)
        weights[i] = std::make_unique<ParameterTyped<float>>(1, &meta->weight_meta[i], this);
}

SwatchOp::~SwatchOp() = default;

// The weights are owned by the operation through unique pointers and the other parameters are
// plain members, so a returned pointer is valid only as long as the operation lives.
Parameter* SwatchOp::inq_parameter(int index)
{
    if (index >= 0 && index < MetaSwatchOp::n_weights)
        return weights[index].get();
    switch (index) {
    case area_index:
        return &area;
    case style_index:
        return &style;
    case style_contrast_index:
        return &style_contrast;
    case gamma_index:
        return &gamma;
    case auto_levels_index:
        return &auto_levels;
    case exposure_index:
        return &exposure;
    case recovery_index:
        return &recovery;
    case fill_light_index:
        return &fill_light;
    case blacks_index:
        return &blacks;
    case contrast_method_index:
        return &contrast_method;
    case contrast_index:
        return &contrast;
    case dehaze_index:
        return &dehaze;
    case key_index:
        return &key;
    case vibrance_index:
        return &vibrance;
    case saturation_index:
        return &saturation;
    case colourfulness_index:
        return &colourfulness;
    case white_balance_index:
        return &white_balance;
    case temperature_index:
        return &temperature;
    case tint_index:
        return &tint;
    case mask_threshold_index:
        return &mask_threshold;
    case fade_mask_index:
        return &fade_mask;
    default:
        return nullptr;
    }
}

void SwatchOp::create_outputs(int, PixelMapOperation*)
{
    if (!make_output_like_input())
        return;
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    // The input may be a different picture now, so its palette is stale; the style model does not
    // depend on the input and stays loaded.
    kernel->stage = SwatchInternal::palette_needed;
    // The palette is taken where the geometric-mean side is about 256 pixels.
    const double side = std::sqrt(double(in->inq_width()) * double(in->inq_height()));
    // Counts how often the side can be halved before it falls below 256. A 6000 x 4000 photo has a
    // side of about 4899, which gives 4.26 and is cut down to level 4, where the side is still
    // about 306. Smaller pictures give a negative value and use level 0.
    const double q = std::log(side / 256.0) / std::log(2.0);
    statistics_level = q > 0.0 ? static_cast<int>(q) : 0;
}

// Brings the kernel fully up to date before any pixel is drawn: palette first, then the controls,
// then the run over the requested area. The order is fixed, because set_sliders returns at once
// while the palette is missing.
bool SwatchOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!out || !in)
        return false;
    area.read_value(0);
    kernel->has_mask = is_masked();
    if (kernel->stage == SwatchInternal::palette_needed) {
        // Always at the statistics level: a palette taken at whatever level
        // was asked for first would make one edit look different after
        // opening at another zoom. For the same reason the Area is bounded
        // by its own mask at that level, not by whichever level was drawn in
        // full first: that moved the sampled rectangle with the views' order.
        const int l = colour_match::clamp_level(*in, statistics_level);
        ZIntRect whole = in->inq_rect();
        in->expand_rect_to_level(whole, l);
        // The level has to be up to date before it is locked, since the palette is sampled from
        // its pixels.
        in->update_level(l);
        LockedPixelMap picture;
        LockedPixelMap mask;
        colour_match::lock_statistics(*in, whole, l, kernel->has_mask ? area.inq_value() : 0, picture, mask);
        // The stage is still palette_needed at this point, so the next call tries to take the
        // palette again.
        if (!picture)
            return false;
        kernel->mask_threshold = mask_threshold.read_value(0);
        const ZGeneralPixelMap* marks = mask.inq_map();
        // When the mask has marks, sampling is limited to the box around them. With no mask, or
        // with an empty box, the whole picture is sampled instead.
        const ZIntRect held = marks ? marks->calc_mass_bounds(1.0f) : ZIntRect();
        if (held.is_empty() || !marks) {
            kernel->compute_palette(*picture.inq_map(), marks);
        } else {
            // Picture and marks are cut by the same rectangle, so that each pixel stays paired
            // with its own mark.
            const ZGeneralPixelMap styled_picture(*picture.inq_map(), held);
            const ZGeneralPixelMap styled_marks(*marks, held);
            kernel->compute_palette(styled_picture, &styled_marks);
        }
    }
    const int n_sliders = kernel->inq_n_sliders();
    ZVector w(n_sliders);
    // Bounded on both sides, because a model may have fewer sliders than the 32 weight parameters
    // or more; parameters without a slider are not read.
    for (int i = 0; i < n_sliders && i < MetaSwatchOp::n_weights; ++i)
        w[i] = weights[i]->read_value(0);
    SwatchToneSettings tone;
    const double contrast_of_style = style_contrast.read_value(0);
    tone.gamma = gamma.read_value(0);
    tone.auto_levels = auto_levels.read_value(0);
    tone.exposure = exposure.read_value(0);
    tone.recovery = recovery.read_value(0);
    tone.fill_light = fill_light.read_value(0);
    tone.blacks = blacks.read_value(0);
    tone.contrast_method = contrast_method.read_value(0);
    tone.contrast = contrast.read_value(0);
    tone.dehaze = dehaze.read_value(0);
    tone.key = key.read_value(0);
    tone.vibrance = vibrance.read_value(0);
    tone.saturation = saturation.read_value(0);
    tone.colourfulness = colourfulness.read_value(0);
    tone.auto_white_balance = white_balance.read_value(0);
    tone.temperature = temperature.read_value(0);
    tone.tint = tint.read_value(0);
    kernel->set_sliders(w, contrast_of_style, tone);
    // The fade flag is outside the stages: apply_to_region reads it directly, so it is refreshed
    // on every call.
    kernel->fade = fade_mask.read_value(0);
    // Clipped only after the kernel has been updated, so even a request that misses the output
    // leaves the palette and cube ready for the next one.
    ZIntRect r = requested.bounds;
    r.intersect(out->inq_rect());
    if (r.is_empty())
        return true;
    return run_kernel(kernel.get(), r, level, 0, nullptr);
}

// The name is later joined to a directory and an extension, so anything that could lead out of
// that directory is refused. The test for ".." matches anywhere, so "a..b" is refused too, while a
// single dot inside a longer name is accepted.
bool SwatchOp::is_bare_style_name(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name.contains(QLatin1String("..")))
        return false;
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 32)
            return false;
    return true;
}

// Turns the style name into a file path, loads the model and renames the weights after its
// sliders. Each early return leaves the weight names alone and emits nothing.
void SwatchOp::load_style()
{
    const QString name = style.inq_value();
    if (name.isEmpty())
        return;
    if (!is_bare_style_name(name)) {
        imaging_core.notify_user_message(
            QObject::tr("The style \"%1\" is not a plain style name; no style was read.").arg(name), false, this);
        return;
    }
    ZFilePath path = inq_data_directory();
    path.add_directory(ZWideString("Zds"));
    path.set_name(ZWideString(name + QStringLiteral(".zd")));
    QString error;
    if (!kernel->load_model(path, &error)) {
        imaging_core.notify_user_message(QObject::tr("The style file %1 is damaged (%2); the style was not changed.")
                                             .arg(path.to_native_qstring(), error),
                                         false, this);
        return;
    }
    const std::vector<ZWideString> names = kernel->inq_slider_names();
    // Goes over all 32 weights, not just those the model uses, so that names left by a style with
    // more sliders are cleared.
    for (int i = 0; i < MetaSwatchOp::n_weights; ++i)
        weights[i]->set_custom_name(i < static_cast<int>(names.size()) ? names[i].to_qstring() : QString());
    emit n_parameters_changed();
}

// Lowers the stage just far enough for what changed, and does so before the base class reacts. The
// reset methods take a minimum, so they never raise the stage: a tone change while the palette is
// missing leaves it missing. For a new style the stage is lowered inside load_model, and only if a
// file was read.
void SwatchOp::handle_parameter_change(Parameter* parameter)
{
    bool is_weight = false;
    for (const auto& w : weights)
        is_weight = is_weight || parameter == w.get();
    if (parameter == &style)
        load_style();
    else if (parameter == &style_contrast || is_weight)
        kernel->reset_target();
    else if (parameter == &mask_threshold || parameter == &area)
        kernel->stage = SwatchInternal::palette_needed;
    else
        kernel->reset_final();
    MaskedOneToOnePMO::handle_parameter_change(parameter);
}

// The cube depends on the whole sampled region, so one changed pixel there can alter every styled
// pixel. The reported change is therefore widened to the styled bounds, or to the whole input
// without an Area. A change that lies outside the Area and leaves its marks alone is passed on as
// it came, and the palette is kept.
void SwatchOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    OutputAreaMap copy = changed;
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    const int id = area.inq_value();
    // A change of the Area's own marks changes what is styled as much as a
    // change of the pixels under it.
    const bool area_changed = id != 0 && copy.has_selection(id);
    if ((!copy.bounds.is_empty() || area_changed) && in) {
        if (id != 0) {
            const ZIntRect styled = selection_bounds(in, id, 0);
            ZIntRect overlap = copy.bounds;
            overlap.intersect(styled);
            if (!overlap.is_empty() || area_changed) {
                kernel->stage = SwatchInternal::palette_needed;
                copy.unite_bounds(styled);
            }
        } else {
            kernel->stage = SwatchInternal::palette_needed;
            copy.unite_bounds(in->inq_rect());
        }
    }
    MaskedOneToOnePMO::input_invalidated(input, level, copy);
}

// Widens the request only while the palette is missing. Once it is taken, input 0 is asked for the
// level and area the caller wanted.
void SwatchOp::map_input_area(int input, int& level, OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (input == 0 && in && kernel->stage == SwatchInternal::palette_needed) {
        level = colour_match::clamp_level(*in, statistics_level);
        requested.unite_bounds(in->inq_rect());
    }
    MaskedOneToOnePMO::map_input_area(input, level, requested);
}

bool SwatchOp::is_coarser_input_rendered_first(int input) const
{
    // map_input_area asks a coarser level only for the palette.
    return input == 0;
}

// The style name alone does not bring its sliders back, so the model it names is read once the
// stored parameters are in.
void SwatchOp::parameters_loaded(int)
{
    load_style();
}
