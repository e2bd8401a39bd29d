/*
 * Applies the tone controls by table lookup: set_parameters runs each possible sample value
 * through the whole chain of curves, and apply_to_region then only maps pixels through the
 * resulting tables. The Variation control bends its curve around the average of the picture or of
 * the chosen area, so compute_statistics has to come before set_parameters. compute_area keeps
 * that order and uses the kernel's stats_ready and tables_ready flags to skip work already done.
 * Changes that affect the averages clear stats_ready, and map_input_area then requests the extra
 * pixels needed to gather them again.
 */
#include "operations/colour/BrightenOp.h"

#include "imagefiles/colour/ZHermiteSegment.h"
#include "operations/colour/ColourTableLoops.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/operation/OpCategory.h"
#include "pixelmaps/containers/PixelMapContainerBase.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int input_slot = 1;

double clamp01(double x)
{
    return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
}

// A curve piece from (x0, x0) to (x1, x1) with slopes m0 and m1: a piece
// whose slopes are both 1 is the identity, so every control at its neutral
// value leaves the chain unchanged.
class Piece {
public:
    Piece(double x0, double x1, double m0, double m1)
        : segment(static_cast<float>(x0), static_cast<float>(x1), static_cast<float>(x0), static_cast<float>(x1),
                  static_cast<float>(m0), static_cast<float>(m1)),
          low(static_cast<float>(x0)),
          high(static_cast<float>(x1))
    {
    }
    // Inside the interval the curve, outside the value unchanged.
    double operator()(double v) const
    {
        // The test is made in float, like the stored ends, so a value equal to an end after
        // rounding still counts as inside.
        const float f = static_cast<float>(v);
        return f >= low && f <= high ? static_cast<double>(segment.evaluate(f)) : v;
    }
    // The curve without the interval test.
    double curve(double v) const { return static_cast<double>(segment.evaluate(static_cast<float>(v))); }

private:
    ZHermiteSegment segment;
    float low;
    float high;
};

// Exposed values above the knee Z are pressed smoothly into Z .. 1 (F goes
// to 1) instead of clipping.
double compress_highlights(double y, double factor, double clipping, double detail)
{
    // The knee falls from 1 to 0.5 as clipping goes from 0 to 1. Nothing is compressed unless the
    // factor exceeds 1, since only then can a value from 0 to 1 be pushed past 1.
    const double knee = 1.0 - clipping / 2.0;
    if (clipping == 0.0 || !(factor > 1.0) || !(y > knee))
        return y;
    // With factor 2, clipping 0.5 and detail 0.5 the knee is 0.75 and k is 3. An exposed value of
    // 0.75 stays put, 1 becomes 1 - 0.25 / 1.25^3 = 0.872, and 2 becomes 1. y must not exceed
    // factor, or the power would get a negative base; callers ensure this by multiplying a value
    // of at most 1 by factor.
    const double k = factor * (1.0 + detail);
    return 1.0 - (1.0 - knee) / std::pow(factor - knee, k) * std::pow(factor - y, k);
}

// One row per tone parameter, in parameter order: row i describes parameter i + 1, because index 0
// is the area. Inserting or moving a row shifts the indices, so settings_order and the direct uses
// of tone[12] (Variation) must be changed with it.
const struct {
    const char* name;
    const char* help;
    float default_value, minimum, maximum, slider_minimum, slider_maximum, neutral;
    bool checks;
} tone_table[MetaBrightenOp::n_tone_parameters] = {
    {"Brightness", "Adjust overall image brightness", 0, -3, 3, -3, 3, 0, true},
    {"Gamma", "Change gamma correction value", 0, -1, 5, -1, 5, 0, true},
    {"Contrast", "Adjust contrast of the image", 0, -1.5f, 4, -1.5f, 4, 0, true},
    {"Linear Contrast", "Adjust contrast linerarly (stronger than normal contrast)", 0, -1, 3, -1, 3, 0, true},
    {"Exposure", "Image exposure affecting entire color range", 0, -1, 5, -1, 5, 0, true},
    {"Recovery", "Recover overly bright image areas", 0, 0, 2, 0, 2, 0, true},
    {"Fill Light", "Lighten the shadows", 0, 0, 1.5f, 0, 1.5f, 0, true},
    {"Blacks", "Deepen blacks in the image", 0, 0, 5, 0, 2, 0, true},
    {"Brightness (red)", "Brighten/darken reds", 0, -3, 3, -3, 3, 0, true},
    {"Brightness (green)", "Brighten/darken greens", 0, -3, 3, -3, 3, 0, true},
    {"Brightness (blue)", "Brighten/darken blues", 0, -3, 3, -3, 3, 0, true},
    {"Flash Recovery", "Recover only very overly bright image areas", 0, 0, 2, 0, 2, 0, true},
    {"Variation", "Contrast but without changing overall color and avoiding over or under exposing", 0, -1.5f, 4,
     -1.5f, 4, 0, true},
    {"Exposure (red)", "Expose/darken reds", 1, 0, 8, 0, 8, 1, true},
    {"Exposure (green)", "Expose/darken greens", 1, 0, 8, 0, 8, 1, true},
    {"Exposure (blue)", "Expose/darken blues", 1, 0, 8, 0, 8, 1, true},
    {"Color Space Gamma", "Use this to set the gamma value of your color space.  Set to 2.2 for sRGB", 1, 0.1f, 8, 1,
     3, 1, false},
    {"Highlight Clipping", "Fix clipping in the highlights", 0.5f, 0, 1, 0, 1, 0, false},
    {"Highlight Clipping Detail", "How much to preserve detail in the highlights", 0.5f, 0, 1, 0, 1, 0, false},
    {"Highlights", "Brighten or darken highlights", 0, -1, 1, -1, 1, 0, true},
    {"Lights", "Brighten or darken brighter areas", 0, -1, 1, -1, 1, 0, true},
    {"Darks", "Brighten or darken darker areas", 0, -1, 1, -1, 1, 0, true},
    {"Shadows", "Brighten or darken shadows", 0, -1, 1, -1, 1, 0, true},
    {"Dehaze", "Removes haze", 0, 0, 1, 0, 1, 0, true},
};

// Parameter indices (1-24) in the order of ToneSettings.
constexpr int settings_order[MetaBrightenOp::n_tone_parameters] = {1,  2,  3,  4,  5,  6,  12, 7,  8,  9,  10, 11,
                                                                   13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};

} // namespace

// ---- Kernel ------------------------------------------------------------------------------------

template <class T>
void BrightenInternalTyped<T>::set_parameters(const ToneSettings& s)
{
    // Each control sets the end slopes of a curve whose end points stay fixed. For brightness, a
    // start slope above 1 and an end slope below 1 lift the middle tones while black and white
    // stay where they are.
    const Piece brightness(0, 1, 1 + s.brightness, 1 - s.brightness);
    const Piece contrast(0, 1, 1 - s.contrast, 1 - s.contrast);
    // These run one after another, each on the result of the one before, so their order affects
    // the picture. Recovery and flash recovery steepen the top end, which pulls highlights down;
    // fill light steepens the bottom end, which lifts shadows. A value outside a piece's interval
    // passes through it unchanged.
    const Piece range_pieces[] = {
        Piece(0.55, 1, 1, 1 + s.recovery),       Piece(0.8, 1, 1, 1 + s.flash_recovery),
        Piece(0, 0.5, 1 + s.fill_light, 1),      Piece(0, 0.3, 1 - s.blacks, 1 + s.blacks),
        Piece(0.5, 1, 1, 1 - s.highlights),      Piece(0, 1, 1, 1 - s.lights),
        Piece(0, 1, 1 + s.darks, 1),             Piece(0, 0.5, 1 + s.shadows, 1),
    };
    // Blue, green, red, the order of means and tables.
    const double channel_brightness[3] = {s.brightness_blue, s.brightness_green, s.brightness_red};
    const double channel_exposure[3] = {s.exposure_blue, s.exposure_green, s.exposure_red};
    const double gamma = s.colour_space_gamma;
    const double u = s.variation / 2.0;
    double mu[3];
    // The averages are raised to the same gamma as the table input below, so that x and mu can be
    // compared.
    for (int k = 0; k < 3; ++k)
        mu[k] = std::pow(static_cast<double>(means[k]) / N, gamma);
    const double exposure = 1.0 + s.exposure;
    for (int k = 0; k < 3; ++k) {
        const Piece own_brightness(0, 1, 1 + channel_brightness[k], 1 - channel_brightness[k]);
        // Both halves pass through the average with slope 1 + u, so they join without a kink and
        // the average itself stays put. Variation 1 gives u = 0.5: slope 1.5 at the average and
        // 0.5 at black and white. Variation 0 makes both halves the identity, whatever the
        // average.
        const Piece variation_low(0, mu[k], 1 - u, 1 + u);
        const Piece variation_high(mu[k], 1, 1 + u, 1 - u);
        T* table = tables[k];
        for (int i = 0; i <= N; ++i) {
            // Full dehaze takes 0.25 off the value; whatever falls below 0 is held at 0.
            const double linear = std::pow(static_cast<double>(i) / N, gamma) - s.dehaze / 4.0;
            double x = linear < 0.0 ? 0.0 : linear;
            // Linear contrast stretches around the middle: a setting of 1 doubles the distance
            // from 0.5, so 0.7 becomes 0.9 and 0.8 is cut to 1.
            x = clamp01((x - 0.5) * (1.0 + s.linear_contrast) + 0.5);
            // Without averages the variation step is left out rather than bent around a stale or
            // unset mean.
            if (stats_ready)
                x = clamp01(x < mu[k] ? variation_low.curve(x) : variation_high.curve(x));
            x = clamp01(contrast(x));
            double y;
            if (exposure < 1.0 && x > 0.8) {
                // Dark exposures keep some highlight: the full factor at 0.8
                // eases to E^0.8 at the top.
                const double t = (x - 0.8) * 5.0;
                // With exposure 0.5 and x 0.9, t is 0.5 and the factor 0.5^0.9, about 0.54, so the
                // result is about 0.48 instead of 0.45. At x = 0.8 the exponent is 1, so this
                // branch meets the plain product without a step.
                y = std::pow(exposure, 1.0 - 0.2 * t) * x;
            } else {
                y = compress_highlights(x * exposure, exposure, s.highlight_clipping, s.highlight_detail);
            }
            // The clamp keeps the base of the following power from being negative. A gamma setting
            // of 1 squares the value, taking 0.5 to 0.25.
            y = clamp01(brightness(y));
            y = std::pow(y, 1.0 + s.gamma);
            for (const Piece& p : range_pieces)
                y = p(y);
            // Pieces may leave 0 to 1: Blacks at 5 starts with slope -4 and dips below 0 near
            // black. The later pieces pass such values on, and this clamp brings them back.
            y = clamp01(y);
            y = clamp01(own_brightness(y));
            y = compress_highlights(y * channel_exposure[k], channel_exposure[k], s.highlight_clipping,
                                    s.highlight_detail);
            // Undoes the gamma applied to the table input, so with all controls neutral each entry
            // maps back to its own index.
            const double z = std::pow(y, 1.0 / gamma);
            const double v = N * z + 0.5;
            // Adding 0.5 rounds to the nearest step. Exposed values above 1 are held at N so that
            // they can't wrap around in T, and the negated test also sends a not-a-number result
            // to 0.
            table[i] = static_cast<T>(!(v > 0.0) ? 0 : v >= N ? N : static_cast<int>(v));
        }
    }
    tables_ready = true;
}

// Averages the input, limited to the selected pixels when a mask container is given, and stores
// the result in means for the next set_parameters. A null input changes nothing, not even
// stats_ready. Both containers stay locked while their pixels are read and are unlocked on every
// path after that.
template <class T>
void BrightenInternalTyped<T>::compute_statistics(PixelMapContainerBase* input, PixelMapContainerBase* mask_container)
{
    if (!input)
        return;
    const ZGeneralPixelMap* map = input->lock();
    const ZGeneralPixelMap* mask = mask_container ? mask_container->lock() : nullptr;
    // 64-bit sums are needed: at 65535 per sample a 32-bit sum would overflow after about 65,537
    // pixels.
    uint64_t sums[3] = {0, 0, 0};
    uint64_t count = 0;
    const int bpp = (layout == 3 ? 4 : 1) * static_cast<int>(sizeof(T));
    // The mask is read with the picture's own x and y, so it must be at least as wide and as high,
    // with one sample of the same depth per pixel.
    const bool usable = map && map->inq_bytes_per_pixel() == bpp &&
                        (!mask_container || (mask && mask->inq_bytes_per_pixel() == static_cast<int>(sizeof(T)) &&
                                             mask->inq_width() >= map->inq_width() &&
                                             mask->inq_height() >= map->inq_height()));
    constexpr uint32_t half = (N + 1) / 2;
    if (usable && (layout == 1 || layout == 3)) {
        const int step = layout == 3 ? 4 : 1;
        for (int y = 0; y < map->inq_height(); ++y) {
            const T* p = reinterpret_cast<const T*>(map->inq_row(y));
            const T* m = mask ? reinterpret_cast<const T*>(mask->inq_row(y)) : nullptr;
            for (int x = 0; x < map->inq_width(); ++x) {
                // A pixel counts fully or not at all: with N = 255 the mask has to reach 128.
                if (m && m[x] < half)
                    continue;
                const T* q = p + step * x;
                sums[0] += q[0];
                if (layout == 3) {
                    sums[1] += q[1];
                    sums[2] += q[2];
                }
                ++count;
            }
        }
    }
    if (mask_container)
        mask_container->unlock();
    input->unlock();
    // An empty selection or an unusable map gives the middle value N / 2 and avoids a division by
    // zero. The averages still count as ready, so they are not gathered again for each area.
    for (int k = 0; k < 3; ++k)
        means[k] = count ? static_cast<int32_t>(sums[k] / count) : N / 2;
    stats_ready = true;
}

// Supplies averages directly instead of measuring them, held within 0 to N. The tables don't
// follow until set_parameters runs again.
template <class T>
void BrightenInternalTyped<T>::set_means(int blue, int green, int red)
{
    means[0] = std::clamp(blue, 0, N);
    means[1] = std::clamp(green, 0, N);
    means[2] = std::clamp(red, 0, N);
    stats_ready = true;
}

template <class T>
void BrightenInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                               ZGeneralPixelMap* const* output_maps,
                                               const ZIntPoint& output_position, const ZIntPoint&, int)
{
    const ZGeneralPixelMap* in = input_maps[0];
    ZGeneralPixelMap* out = output_maps[0];
    const int bpp = (layout == 3 ? 4 : 1) * static_cast<int>(sizeof(T));
    if (!in || !out || (layout != 1 && layout != 3) || in->inq_bytes_per_pixel() != bpp ||
        out->inq_bytes_per_pixel() != bpp)
        return;
    const ZGeneralPixelMap* mask = use_mask ? input_maps[1] : nullptr;
    // If a mask is wanted but missing or of the wrong depth, the output is left untouched rather
    // than toned everywhere. The tables must have been built by set_parameters before this runs.
    if (use_mask && (!mask || mask->inq_bytes_per_pixel() != static_cast<int>(sizeof(T))))
        return;
    // One-channel pictures: the red table without a mask, the blue one with
    // a mask, as stored edits were rendered.
    const colour_loops::ChannelTables<T> t{tables[0], tables[1], tables[2], tables[2], tables[0]};
    colour_loops::map_band<T, true>(in, input_rects[0], mask, use_mask ? input_rects[1] : input_rects[0], out,
                                    output_position, layout, t);
}

// The member templates are defined in this source file, so both depths are instantiated here for
// use elsewhere.
template class BrightenInternalTyped<uint8_t>;
template class BrightenInternalTyped<uint16_t>;

// ---- Kind ------------------------------------------------------------------------------------

MetaBrightenOp::MetaBrightenOp()
{
    for (int i = 0; i < n_tone_parameters; ++i) {
        const auto& row = tone_table[i];
        MetaParameterTyped<float>& m = tone_meta[static_cast<size_t>(i)];
        m.name = QObject::tr(row.name);
        m.help = QObject::tr(row.help);
        m.set_values(row.checks, row.default_value, row.minimum, row.maximum, row.neutral);
        m.slider_minimum = row.slider_minimum;
        m.slider_maximum = row.slider_maximum;
    }
}

const MetaParameter* MetaBrightenOp::inq_parameter(int index) const
{
    if (index == 0)
        return &area_meta;
    if (index >= 1 && index <= n_tone_parameters)
        return &tone_meta[static_cast<size_t>(index - 1)];
    return nullptr;
}

OpTypeId MetaBrightenOp::inq_type_id() const
{
    return OpTypeIds::brighten;
}

QString MetaBrightenOp::inq_name() const
{
    return QObject::tr("Tone");
}

QStringList MetaBrightenOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::histogram)};
}

PixelMapOperation* MetaBrightenOp::create_operation()
{
    return new BrightenOp(this);
}

BrightenOp::BrightenOp(MetaBrightenOp* meta) : MaskedOneToOnePMO(meta)
{
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = std::make_unique<ParameterTyped<float>>(1, &meta->tone_meta[i], this);
}

// The kernel is a plain owning pointer, released here and in create_kernel.
BrightenOp::~BrightenOp()
{
    delete kernel;
}

Parameter* BrightenOp::inq_parameter(int index)
{
    if (index == 0)
        return &area;
    if (index >= 1 && index <= MetaBrightenOp::n_tone_parameters)
        return tone[static_cast<size_t>(index - 1)].get();
    return nullptr;
}

// Reads the values in the order of the fields through settings_order. Flash Recovery is parameter
// 12 but the seventh field, so v[6] comes from tone[11]. The fields list and settings_order must
// stay in step, as a mismatch would compile and silently swap controls.
ToneSettings BrightenOp::inq_settings() const
{
    double v[MetaBrightenOp::n_tone_parameters];
    for (int i = 0; i < MetaBrightenOp::n_tone_parameters; ++i)
        v[i] = tone[static_cast<size_t>(settings_order[i] - 1)]->inq_value();
    ToneSettings s;
    double* fields[] = {&s.brightness,       &s.gamma,          &s.contrast,          &s.linear_contrast,
                        &s.exposure,         &s.recovery,       &s.flash_recovery,    &s.fill_light,
                        &s.blacks,           &s.brightness_red, &s.brightness_green,  &s.brightness_blue,
                        &s.variation,        &s.exposure_red,   &s.exposure_green,    &s.exposure_blue,
                        &s.colour_space_gamma, &s.highlight_clipping, &s.highlight_detail, &s.highlights,
                        &s.lights,           &s.darks,          &s.shadows,           &s.dehaze};
    for (int i = 0; i < MetaBrightenOp::n_tone_parameters; ++i)
        *fields[i] = v[i];
    return s;
}

bool BrightenOp::is_varying() const
{
    // tone[12] is Variation, the one control whose curve depends on the picture's averages.
    return tone[12]->inq_value() != 0.0f;
}

void BrightenOp::handle_parameter_change(Parameter* parameter)
{
    // Another area means other pixels to average. The flag is cleared before the base class
    // handles the change, so anything it sets off already sees the averages as outdated.
    if (parameter == &area && kernel)
        kernel->stats_ready = false;
    MaskedOneToOnePMO::handle_parameter_change(parameter);
}

void BrightenOp::create_outputs(int, PixelMapOperation*)
{
    make_output_like_input();
}

void BrightenOp::create_kernel()
{
    delete kernel;
    kernel = nullptr;
    if (ZVirtualGeneralPixelMap* in = inq_input_map(0))
        kernel = create_typed_kernel<BrightenInternal, BrightenInternalTyped>(in->inq_depth(),
                                                                               in->inq_n_colour_channels());
}

// Brings averages, tables and mask flag up to date in that order, then runs the kernel. Averages
// are measured at the level being calculated and reused until stats_ready is cleared.
bool BrightenOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    if (!kernel)
        return false;
    bool gathered = false;
    if (is_varying() && !kernel->stats_ready) {
        ZVirtualGeneralPixelMap* in = inq_input_map(0);
        if (area.inq_value() != 0) {
            // The bounds limit which pixels are fetched, and the selection layer decides which of
            // them count. If the bounds are empty or the layer is missing, stats_ready stays false
            // and set_parameters leaves the variation step out.
            const ZIntRect r = inq_area_bounds(level);
            ZVirtualGeneralPixelMapComponent* layer = in ? in->inq_selection(area.inq_value()) : nullptr;
            if (!r.is_empty() && layer)
                kernel->compute_statistics(in->inq_area_container(r, level, input_slot),
                                           layer->inq_area_container(r, level, input_slot));
        } else {
            ZIntRect covered;
            if (PixelMapContainerBase* whole = inq_input_pixel_map(0, level, covered); whole && !covered.is_empty())
                kernel->compute_statistics(whole, nullptr);
        }
        gathered = true;
    }
    bool changed = false;
    // The loop does not stop at the first change, so that read_value is called for each changed
    // parameter.
    for (auto& p : tone)
        if (p->has_changed(0)) {
            changed = true;
            p->read_value(0);
        }
    // Building the tables takes several powers per entry and channel, so it is repeated only for
    // new settings, new averages or a kernel without tables. The mask flag below doesn't enter the
    // tables and is simply set every time.
    if (changed || gathered || !kernel->tables_ready)
        kernel->set_parameters(inq_settings());
    kernel->use_mask = is_masked();
    return run_kernel(kernel, requested.inq_bounds(), level, 0, nullptr);
}

void BrightenOp::map_input_area(int input, int& level, OutputAreaMap& requested)
{
    // While averages are outstanding, even a small request needs the entire area, or the entire
    // input when there is none; otherwise the mean would depend on which part was asked for first.
    // Once they are ready, the request goes on unwidened.
    if (is_varying() && kernel && !kernel->stats_ready) {
        if (area.inq_value() != 0) {
            requested.unite_bounds(inq_area_bounds(level));
        } else if (ZVirtualGeneralPixelMap* in = inq_input_map(0)) {
            requested.bounds = in->inq_rect();
        }
    }
    MaskedOneToOnePMO::map_input_area(input, level, requested);
}

// Widens a change in the input to everything it makes outdated. With Variation in use, one changed
// pixel can shift the average and with it the whole toned region; without it, only a changed
// selection adds to the region.
void BrightenOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    OutputAreaMap copy = changed;
    const int id = area.inq_value();
    if (std::fabs(tone[12]->inq_value()) > 0.0001f) {
        if (id != 0) {
            const ZIntRect bounds = inq_area_bounds(0);
            // The averages are affected if the selection itself changed or if changed pixels
            // overlap its bounds. A change wholly outside the area leaves both the averages and
            // the extent of the change as they are.
            bool touched = changed.has_selection(id);
            if (!touched && !bounds.is_empty() && !changed.inq_bounds().is_empty()) {
                ZIntRect overlap = changed.inq_bounds();
                overlap.intersect(bounds);
                touched = !overlap.is_empty();
            }
            if (touched) {
                ZIntRect whole = bounds;
                // The changed part of the selection is added to its present bounds, because pixels
                // that have just left the area must be redrawn too.
                if (changed.has_selection(id))
                    whole.unite(changed.inq_selection_area(id, ZIntRect()));
                copy.unite_bounds(whole);
                if (kernel)
                    kernel->stats_ready = false;
            }
        } else if (!changed.inq_bounds().is_empty()) {
            if (ZVirtualGeneralPixelMap* in = inq_input_map(0))
                copy.unite_bounds(in->inq_rect());
            // Clearing the flag makes map_input_area request the full input again and compute_area
            // measure it before rebuilding the tables.
            if (kernel)
                kernel->stats_ready = false;
        }
    } else if (id != 0 && changed.has_selection(id)) {
        copy.unite_bounds(changed.inq_selection_area(id, ZIntRect()));
    }
    PixelMapOperation::input_invalidated(input, level, copy);
}
