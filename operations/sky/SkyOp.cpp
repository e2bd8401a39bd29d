/*
 * Puts the sky kernel to work as an operation: it declares the settings, decides what each change
 * makes stale, and tells the net which parts of the photo a computation needs. MetaSkyOp describes
 * the parameters and SkyOp holds their values together with one SkyInternal. Output 0 is the photo
 * with its adjusted sky; output 1 is the photo without its clouds, with the clouds in a layer of
 * the same map. create_outputs has to come first, because compute_area refuses to run without
 * output 0. A changed photo or sky selection raises the kernel's needs_refit, and the next
 * compute_area then fits the sky before it loads the settings and runs the kernel.
 */
#include "operations/sky/SkyOp.h"

#include "foundation/math/ZVector.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/AreaSelection.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/selections/SelectionOpSupport.h"
#include "operations/sky/SkyInternal.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <algorithm>
#include <cmath>

namespace {

// The fit reads its views through a slot of its own: the kernel run's
// input views use the other one.
constexpr int fit_view_slot = 0;

}  // namespace

// ---- Metadata -------------------------------------------------------------------------------

MetaSkyOp::MetaSkyOp()
    : sky_meta(tr("Sky"), tr("The sky component"), 0),
      clouds_name_meta(tr("Clouds"), tr("Name of cloud component"), QString()),
      clouds_component_meta(tr("Clouds Component"), QString(), -1),
      exposure_meta(tr("Exposure"), tr("Changes the sky exposure"), true, 0.0f, -6.0f, 6.0f, -1.0f, 1.0f, 0.0f),
      temperature_meta(tr("Temperature"), tr("Changes the sky temperature"), true, 0.0f, -1.0f, 1.0f, 0.0f),
      tint_meta(tr("Tint"), tr("Changes the sky tint"), true, 0.0f, -1.0f, 1.0f, 0.0f),
      auto_correct_meta(tr("Auto Correct"), tr("Tones down over exposed skies"), true, 0.0f, 0.0f, 1.0f, 0.0f),
      precision_meta(tr("Precision"), tr("How accurately the original sky is replicated"), true, 1.0f, 0.0f, 1.0f,
                     1.0f),
      copy_meta(tr("Copy to image"), tr("Copy the changes in the sky to the rest of the image"), false, 0.0f, 0.0f,
                1.0f, 0.0f),
      cloud_density_meta(tr("Cloud Density"), tr("Increase or decrease the opacity of the clouds"), false, 0.0f,
                         -1.0f, 1.0f, 0.0f),
      separate_meta(tr("Separate clouds from atmosphere"), tr("Separate the clouds from what's behind them"), false,
                    true, false, true, false),
      target_meta(tr("Target Sky Color"), tr("Only used when separate atmosphere is off"),
                  ZF_Pixel(171.0 / 255.0, 191.0 / 255.0, 227.0 / 255.0, 1.0), false, ZF_Pixel(0.0, 0.0, 0.0, 1.0))
{
    for (int i = 0; i < n_weights; ++i) {
        MetaParameterTyped<float>& m = weight_meta[i];
        // Placeholder texts, such as "P 0" for the first weight. The SkyOp constructor lays the
        // library skies' names over them once the model has been read.
        m.name = tr("P %1").arg(i);
        m.help = tr("Description %1").arg(i);
        m.set_values(true, 0.0f, 0.0f, 1.0f, 0.0f);
        // The weights form the one group of sliders.
        m.set_extra_value(0);
    }
    // The colour's alpha stays opaque.
    target_meta.minimum.alpha = 1.0;
    target_meta.slider_minimum.alpha = 1.0;
    // The clouds layer's id belongs to this operation's own net.
    clouds_component_meta.set_copied_between_nets(false);
}

// The weights take the indices from 0 and the other settings have fixed ones from 64 on.
// SkyOp::inq_parameter repeats this numbering, so a new setting needs the same index in both; an
// index outside both ranges gives null.
const MetaParameter* MetaSkyOp::inq_parameter(int index) const
{
    if (index >= 0 && index < n_weights)
        return &weight_meta[index];
    switch (index) {
    case 64:
        return &sky_meta;
    case 65:
        return &clouds_name_meta;
    case 66:
        return &clouds_component_meta;
    case 67:
        return &exposure_meta;
    case 68:
        return &temperature_meta;
    case 69:
        return &tint_meta;
    case 70:
        return &auto_correct_meta;
    case 71:
        return &precision_meta;
    case 72:
        return &copy_meta;
    case 73:
        return &cloud_density_meta;
    case 74:
        return &separate_meta;
    case 75:
        return &target_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaSkyOp::inq_type_id() const
{
    return OpTypeIds::sky;
}

QString MetaSkyOp::inq_name() const
{
    return tr("Sky");
}

QStringList MetaSkyOp::inq_categories() const
{
    return QStringList{QString()};
}

PixelMapOperation* MetaSkyOp::create_operation()
{
    return new SkyOp(this);
}

void register_sky_op()
{
    OpRegistry::instance().register_op(new MetaSkyOp);
}

// ---- Operation ------------------------------------------------------------------------------

SkyOp::SkyOp(MetaSkyOp* meta)
    : PixelMapOperation(meta),
      sky(1, &meta->sky_meta, this),
      clouds_name(1, &meta->clouds_name_meta, this),
      clouds_component(1, &meta->clouds_component_meta, this),
      exposure(1, &meta->exposure_meta, this),
      temperature(1, &meta->temperature_meta, this),
      tint(1, &meta->tint_meta, this),
      auto_correct(1, &meta->auto_correct_meta, this),
      precision(1, &meta->precision_meta, this),
      copy_to_image(1, &meta->copy_meta, this),
      cloud_density(1, &meta->cloud_density_meta, this),
      separate(1, &meta->separate_meta, this),
      target(1, &meta->target_meta, this)
{
    for (int i = 0; i < MetaSkyOp::n_weights; ++i)
        weights[i] = std::make_unique<ParameterTyped<float>>(1, &meta->weight_meta[i], this);
    // A missing or damaged model file leaves the kernel without library
    // skies; the weights then show their own names.
    kernel = std::make_unique<SkyInternal>();
    const QStringList names = kernel->inq_sky_names();
    // A weight past the end of the name list gets an empty custom name: with five names, weights 0
    // to 4 are named and weight 5 is not.
    for (int i = 0; i < MetaSkyOp::n_weights; ++i)
        weights[i]->set_custom_name(i < names.size() ? names[i] : QString());
}

// The clouds component was entered in the net by create_outputs, so it is taken out here. Id 0
// means that none was ever assigned.
SkyOp::~SkyOp()
{
    if (OperationNet* net = inq_net(); net && clouds_component.inq_value() != 0)
        net->remove_component(clouds_name.inq_value(), clouds_component.inq_value());
}

int SkyOp::inq_n_presets() const
{
    return kernel->inq_n_skies();
}

QString SkyOp::inq_model_error() const
{
    return kernel->inq_model_error();
}

// Picks the mip level at which the sky is fitted, so that the mean side lands between 100 and 200
// pixels whatever the photo's size. For 6000 x 4000 the mean side is about 4899, side becomes
// 48.99, its base 2 logarithm is 5.61, and level 5 leaves about 153 pixels. An empty picture gives
// a logarithm of minus infinity, which the final test turns into 0.
int SkyOp::calc_estimation_level(int width, int height)
{
    const float side = std::sqrt(float(width) * float(height)) * 0.01f;
    const float level = std::log(side) / std::log(2.0f);
    // A picture under 100 pixels a side (or an empty one) is fitted as it is.
    return level > 0.0f ? int(level) : 0;
}

// Uses the numbering of MetaSkyOp::inq_parameter; the two must stay in step so that a value and
// its description share an index.
Parameter* SkyOp::inq_parameter(int index)
{
    if (index >= 0 && index < MetaSkyOp::n_weights)
        return weights[index].get();
    switch (index) {
    case 64:
        return &sky;
    case 65:
        return &clouds_name;
    case 66:
        return &clouds_component;
    case 67:
        return &exposure;
    case 68:
        return &temperature;
    case 69:
        return &tint;
    case 70:
        return &auto_correct;
    case 71:
        return &precision;
    case 72:
        return &copy_to_image;
    case 73:
        return &cloud_density;
    case 74:
        return &separate;
    case 75:
        return &target;
    default:
        return nullptr;
    }
}

// Null without an input, with no sky chosen, or when the input does not carry the chosen id.
// Callers that need the mask itself test this layer rather than the id, which can outlive the
// selection.
ZVirtualGeneralPixelMapComponent* SkyOp::inq_sky_layer() const
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    return in && sky.inq_value() != 0 ? in->inq_selection(sky.inq_value()) : nullptr;
}

// Counts by the id alone, so a second input is still announced for a selection the photo has lost.
// The kernel then ignores that input, because compute_area sets has_sky_mask from the layer.
int SkyOp::inq_n_inputs() const
{
    return sky.inq_value() != 0 ? 2 : 1;
}

PixelMapContainerBase* SkyOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (in && input == 0) {
        // The level is brought up to date before its container is handed out, since the kernel
        // reads straight from that container.
        in->update_level(level);
        return in->inq_level_container(level, covered, selection_ops::input_view_slot);
    }
    if (in && input == 1)
        return selection_ops::selection_level_container(in, sky.inq_value(), level, covered);
    covered.set_empty();
    return nullptr;
}

// Follows the flag that compute_area sets just before the run: a clouds run writes the atmosphere
// and the clouds together, any other run writes one map.
int SkyOp::inq_n_outputs() const
{
    return kernel->computes_clouds ? 2 : 1;
}

// Translates the kernel's output numbers into the operation's, which differ in a clouds run.
// There, kernel output 0, the atmosphere, goes into the map of operation output 1, and kernel
// output 1, the clouds, goes into the clouds layer of that same map. In the other run, kernel
// output 0 is simply operation output 0.
PixelMapContainerBase* SkyOp::request_output_area(int output, const ZIntRect& area, int level,
                                                  const ZIntRect& limit, ZIntRect missing[5], ZIntRect& covered)
{
    if (!kernel->computes_clouds)
        return PixelMapOperation::request_output_area(0, area, level, limit, missing, covered);
    if (output == 0)
        return PixelMapOperation::request_output_area(1, area, level, limit, missing, covered);
    if (output == 1)
        return selection_ops::request_selection_area(inq_output(1), clouds_component.inq_value(), area, level, limit,
                                                     missing, covered);
    for (int k = 0; k < 5; ++k)
        missing[k].set_empty();
    covered.set_empty();
    return nullptr;
}

// The clouds layer has an area of its own beside the map's bounds, so both are marked; with the
// bounds alone, the layer would keep its old clouds.
void SkyOp::invalidate_with_clouds(const ZIntRect& r, int output)
{
    if (r.is_empty())
        return;
    OutputAreaMap area(r);
    if (clouds_component.inq_value() != 0)
        area.unite(clouds_component.inq_value(), r);
    invalidate_output(area, -1, output);
}

// Marks as little as possible for each setting. A new clouds name only renames the component,
// another sky selection rebuilds the outputs, and cloud density and precision touch output 1
// alone. What falls through to the end concerns output 0.
void SkyOp::handle_parameter_change(Parameter* parameter)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    const int sky_id = sky.inq_value();
    if (parameter == &clouds_name) {
        if (OperationNet* net = inq_net(); net && clouds_component.inq_value() != 0) {
            QString text = clouds_name.inq_value();
            net->set_component_name(clouds_component.inq_value(), text);
        }
        return;
    }
    if (parameter == &sky) {
        // Another selection means another fit, and create_outputs both asks for that fit and
        // starts from fresh output maps.
        create_outputs(0, inq_input_source(0));
        return;
    }
    const bool has_sky = inq_sky_layer() != nullptr;
    if (parameter == &cloud_density) {
        if (in)
            invalidate_with_clouds(has_sky ? selection_bounds(in, sky_id) : in->inq_rect(), 1);
        return;
    }
    if (parameter == &separate) {
        if (in)
            invalidate_with_clouds(
                has_sky && copy_to_image.inq_value() == 0.0f ? selection_bounds(in, sky_id) : in->inq_rect(), -1);
        return;
    }
    if (parameter == &precision) {
        if (in && has_sky)
            invalidate_with_clouds(selection_bounds(in, sky_id), 1);
        return;
    }
    // The weights and the sky's colour settings change output 0 only.
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return;
    if (has_sky) {
        // A change of the copy strength itself counts for the whole picture even when the new
        // value is 0, because the old value may have coloured the ground, and that has to be
        // undone. The input cannot be null here, since has_sky implies one.
        const bool whole = copy_to_image.inq_value() != 0.0f || parameter == &copy_to_image;
        const ZIntRect r = whole ? out->inq_rect() : selection_bounds(in, sky_id);
        if (!r.is_empty())
            invalidate_output(OutputAreaMap(r), -1, 0);
        return;
    }
    // Without a sky selection the whole picture is sky: every setting that
    // can change output 0 changes all of it. The target colour counts only
    // when it scales the picture (no separation, some copy strength).
    if (parameter == &target && (separate.inq_value() || copy_to_image.inq_value() == 0.0f))
        return;
    invalidate_output(OutputAreaMap(out->inq_rect()), -1, 0);
}

// The sky parameters come from the photo as a whole, so even a small change can alter every output
// pixel; the changed area is therefore widened to the full picture. An area that is empty and does
// not touch the sky selection is passed on as it is, without a new fit. A change to the selection
// alone does count, though its bounds are empty.
void SkyOp::input_invalidated(int input, int level, const OutputAreaMap& area)
{
    const int sky_id = sky.inq_value();
    if (area.inq_bounds().is_empty() && !(sky_id != 0 && area.has_selection(sky_id))) {
        PixelMapOperation::input_invalidated(input, level, area);
        return;
    }
    // The photo or its sky changed: the fit is redone and both outputs are
    // computed afresh.
    kernel->needs_refit = true;
    OutputAreaMap whole = area;
    ZVirtualGeneralPixelMap* out = inq_output(0);
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    const ZIntRect r = out ? out->inq_rect() : in ? in->inq_rect() : area.inq_bounds();
    whole.bounds = r;
    if (clouds_component.inq_value() != 0)
        whole.unite(clouds_component.inq_value(), r);
    PixelMapOperation::input_invalidated(input, level, whole);
}

void SkyOp::create_outputs(int, PixelMapOperation*)
{
    // The component comes before the maps because the clouds layer below is inserted under its id.
    // An id already held is kept, so rebuilding the outputs does not enter a second component.
    if (OperationNet* net = inq_net()) {
        if (clouds_component.inq_value() == 0)
            net->add_component(&clouds_name, &clouds_component, false);
        else
            net->suggest_component_name(&clouds_name, &clouds_component, false);
    }
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in) {
        clear_output(0);
        clear_output(1);
        return;
    }
    kernel->needs_refit = true;
    const int w = in->inq_width(), h = in->inq_height();
    auto* image = new ZVirtualGeneralPixelMap(w, h, in->inq_n_channels(), in->inq_depth(), in->inq_tag(), in);
    auto* clouds = new ZVirtualGeneralPixelMap(w, h, in->inq_n_channels(), in->inq_depth(), in->inq_tag());
    if (clouds_component.inq_value() != 0)
        clouds->insert_selection(ZVirtualGeneralPixelMapComponentPtr(selection_ops::new_selection_layer(*in)),
                                 clouds_component.inq_value());
    set_output(0, image);
    set_output(1, clouds);
    // Kept for fit and map_input_area, which both clamp it in the same way.
    estimation_level = calc_estimation_level(w, h);
}

void SkyOp::check_components()
{
    reset_missing_area(this, sky, inq_input_map(0));
}

// Fits the sky at the estimation level; the caller has already checked that there is an input. On
// failure needs_refit stays set, because only the kernel's estimate clears it, so the next
// computation tries again.
bool SkyOp::fit()
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    // A picture with fewer levels uses its coarsest: with 3 levels, an estimation level of 5
    // becomes 2. The inner maximum keeps the upper limit at 0 when no level exists.
    const int level = std::clamp(estimation_level, 0, std::max(in->inq_n_levels(), 1) - 1);
    const ZIntRect whole = in->inq_rect();
    in->complete_level(level);
    const LockedPixelMap image(in->inq_area_container(whole, level, fit_view_slot));
    ZVirtualGeneralPixelMapComponent* layer = inq_sky_layer();
    if (layer)
        layer->complete_level(level);
    const LockedPixelMap mask(layer ? layer->inq_area_container(whole, level, fit_view_slot) : nullptr);
    // A selection that exists but cannot be locked fails the fit; going on without it would fit
    // the ground as if it were sky.
    if (!image || (layer && !mask))
        return false;
    kernel->estimate(*image.inq_map(), mask.inq_map(), level);
    return true;
}

// Order matters here: the fit comes first because set_adjustments starts from the fitted sky, and
// the flags must be in the kernel before run_kernel, since inq_n_outputs, request_output_area and
// the input margin read them.
bool SkyOp::compute_area(int level, int output, const OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!inq_output(0) || !in)
        return false;
    const int clouds_id = clouds_component.inq_value();
    if (output == 1) {
        // Outside a net there is no clouds layer to write.
        if (clouds_id == 0 || !inq_output(1))
            return false;
        // A request for the clouds layer alone arrives with empty bounds, so only the absence of
        // both areas means there is nothing to do.
        if (area.inq_bounds().is_empty() && !area.has_selection(clouds_id))
            return true;
    } else if (area.inq_bounds().is_empty()) {
        return true;
    }
    if (kernel->needs_refit && !fit())
        return false;

    const int n_skies = kernel->inq_n_skies();
    // One entry for each library sky, as the mix expects. Without library skies the vector is
    // empty and the fitted sky is only scaled.
    ZVector w(n_skies);
    for (int i = 0; i < std::min(n_skies, int(MetaSkyOp::n_weights)); ++i)
        w[i] = weights[i]->read_value(0);
    kernel->set_adjustments(w, exposure.read_value(0), temperature.read_value(0), tint.read_value(0),
                            auto_correct.read_value(0), copy_to_image.read_value(0), level);
    kernel->computes_clouds = output == 1;
    // A "Sky" id the input no longer carries draws as without a selection
    // until check_components sets it back to 0.
    kernel->has_sky_mask = inq_sky_layer() != nullptr;
    kernel->set_precision(precision.read_value(0));
    kernel->set_cloud_density(cloud_density.read_value(0));
    kernel->set_separate(separate.read_value(0));
    kernel->target_colour = target.read_value(0);

    // One run writes the atmosphere and the clouds over the same rectangle, so it has to cover
    // what was asked of either.
    ZIntRect r = area.inq_bounds();
    if (output == 1 && area.has_selection(clouds_id))
        r.unite(area.inq_selection_area(clouds_id, ZIntRect()));
    return run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr);
}

// Turns an area wanted of the outputs into the area, and if need be the level, required of the
// input. While a fit is due, that is the whole photo and its sky selection at the fitting level.
void SkyOp::map_input_area(int input, int& level, OutputAreaMap& area)
{
    const int clouds_id = clouds_component.inq_value();
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (inq_output(0) && in) {
        const int sky_id = inq_sky_layer() ? sky.inq_value() : 0;
        const int asked_level = level;
        if (kernel->needs_refit) {
            // The fit reads the whole photo at the estimation level.
            area.bounds = in->inq_rect();
            if (sky_id != 0)
                area.unite(sky_id, in->inq_rect());
            level = std::clamp(estimation_level, 0, std::max(in->inq_n_levels(), 1) - 1);
        }
        if (clouds_id != 0 && area.has_selection(clouds_id))
            area.unite_bounds(area.inq_selection_area(clouds_id, ZIntRect()));
        // The mask is asked for before the margin is added, because the kernel reads it only over
        // the region being computed, not around it.
        if (sky_id != 0 && !area.bounds.is_empty())
            area.unite(sky_id, area.bounds);
        // The cloud separation reads the photo around what it computes. The
        // request does not say which output it is for, so the photo's
        // surroundings are asked whenever the clouds are separated (a fit
        // asks for the whole photo anyway).
        if (input == 0 && separate.inq_value() && !kernel->needs_refit && !area.bounds.is_empty()) {
            ZIntRect r = area.bounds;
            // The margin counts pixels of the asked level and the area counts full-size ones: 10
            // pixels at level 2 become 40. It depends on the frame size stored by the last fit,
            // hence the test for needs_refit above.
            r.inflate(kernel->inq_cloud_margin(asked_level) << asked_level);
            r.intersect(in->inq_rect());
            in->expand_rect_to_level(r, asked_level);
            // Rounding out to the level's grid can step past the picture's edge again, so the area
            // is clipped a second time.
            r.intersect(in->inq_rect());
            area.bounds = r;
        }
    }
    // The clouds layer belongs to this operation's output and the input has no such layer; its
    // area has already been merged into the bounds.
    if (clouds_id != 0)
        area.selection_areas.erase(clouds_id);
}

// Despite its name, this pulls the rectangle in: from the part of the photo that is held, it
// leaves the part whose surroundings are held as well. Sides on the picture's edge stay put. In a
// photo 4000 pixels wide with a margin of 40, columns 0 to 1000 become 0 to 960, and 1000 to 2000
// become 1040 to 1960.
void SkyOp::expand_request(ZIntRect& rect, int level, int input)
{
    // The photo's map must hold the surroundings the cloud separation reads,
    // except where they lie outside the picture.
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    // Zero unless the run computes separated clouds, and then the rectangle is left as it is.
    const int margin = kernel->inq_input_margin(level) << level;
    if (input != 0 || !in || margin == 0 || rect.is_empty())
        return;
    const ZIntRect whole = in->inq_rect();
    ZIntRect r = rect;
    if (r.x0 != whole.x0)
        r.x0 += margin;
    if (r.y0 != whole.y0)
        r.y0 += margin;
    if (r.x1 != whole.x1)
        r.x1 -= margin;
    if (r.y1 != whole.y1)
        r.y1 -= margin;
    // A rectangle too narrow for its margins has no pixel that could be computed yet.
    if (r.x1 <= r.x0 || r.y1 <= r.y0) {
        rect.set_empty();
        return;
    }
    // Rounds inwards, since rounding outwards would take back pixels whose surroundings are not
    // held.
    in->shrink_rect_to_level(r, level);
    rect = r;
}

// Holds only while a fit is due; once estimate has cleared the flag, the order of the levels no
// longer affects the model.
bool SkyOp::is_coarser_input_rendered_first(int) const
{
    // A reduction of the finer level would make the model, and so the
    // picture, depend on which level was rendered first after the input
    // changed: the window's quick coarse view or the export's full size.
    return kernel->needs_refit;
}
