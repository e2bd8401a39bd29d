/*
 * Describes the parameters of the two levels kinds and runs the levels kernel for them.
 * create_outputs makes the kernel and picks the statistics level, map_input_area widens a request
 * to the whole input while the histograms are not current, and compute_area measures, rebuilds
 * tables and runs the kernel over the requested part. These steps share the kernel's
 * histogram_state, which handle_parameter_change and input_invalidated turn from current to stale.
 * A changed strength leaves the histograms alone and only has tables rebuilt.
 */
#include "operations/colour/ColourCorrectOp.h"

#include "operations/colour/ColourCorrectInternal.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/AreaSelection.h"
#include "operations/core/operation/OpCategory.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <algorithm>
#include <cmath>

namespace {

// Output requests use area view slot 0 of a map; inputs are handed out
// through slot 1.
constexpr int input_slot = 1;

// The groups run blue, green, red, the channel order of the kernel's layout 3, so a group number
// can serve directly as a channel number.
QString channel_word(int n_groups, int group)
{
    if (n_groups == 1)
        return QObject::tr("all");
    switch (group) {
    case 0:
        return QObject::tr("blue");
    case 1:
        return QObject::tr("green");
    default:
        return QObject::tr("red");
    }
}

} // namespace

// ---- Metadata -----------------------------------------------------------------------------

MetaColourCorrectOp::MetaColourCorrectOp(int n_channel_groups)
    : area_meta(QObject::tr("Area"), QObject::tr("Which area to color correct"), 0),
      // Only one and three groups exist; anything else is Color correct.
      n_groups(n_channel_groups == 1 ? 1 : 3)
{
    for (int i = 0; i < n_groups; ++i) {
        const QString word = channel_word(n_groups, i);
        auto shadow = std::make_unique<MetaParameterTyped<float>>(
            QObject::tr("Darken ") + word, QObject::tr("Darkens ") + word + QObject::tr(" shadows"), true, 1.0f, 0.0f,
            1.0f, 0.0f, 1.0f, 0.0f);
        // 0 for shadows and 1 for highlights, the same numbers that inq_group_name and
        // inq_group_description answer to.
        shadow->set_extra_value(0);
        auto highlight = std::make_unique<MetaParameterTyped<float>>(
            QObject::tr("Lighten ") + word, QObject::tr("Lighten ") + word + QObject::tr(" highlights"), true, 1.0f,
            0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
        highlight->set_extra_value(1);
        shadow_parameters.push_back(std::move(shadow));
        highlight_parameters.push_back(std::move(highlight));
    }
}

MetaColourCorrectOp::~MetaColourCorrectOp() = default;

// Index 0 is the area, then come all darken parameters, then all lighten ones. With three groups,
// index 5 gives highlight_parameters[5 - 3 - 1], the green one. ColourCorrectOp::inq_parameter
// must keep the same order.
const MetaParameter* MetaColourCorrectOp::inq_parameter(int index) const
{
    if (index == 0)
        return &area_meta;
    if (index >= 1 && index <= n_groups)
        return shadow_parameters[static_cast<size_t>(index - 1)].get();
    if (index > n_groups && index <= 2 * n_groups)
        return highlight_parameters[static_cast<size_t>(index - n_groups - 1)].get();
    return nullptr;
}

QString MetaColourCorrectOp::inq_group_name(int group) const
{
    switch (group) {
    case 0:
        return QObject::tr("Darken shadows");
    case 1:
        return QObject::tr("Lighten highlights");
    default:
        return QObject::tr("Parameters");
    }
}

QString MetaColourCorrectOp::inq_group_description(int group) const
{
    switch (group) {
    case 0:
        return QObject::tr("Darken the shadows in the image");
    case 1:
        return QObject::tr("Lighten the highlights in the image");
    default:
        return QObject::tr("Parameters");
    }
}

OpTypeId MetaColourCorrectOp::inq_type_id() const
{
    return n_groups == 1 ? OpTypeIds::level_correct : OpTypeIds::colour_correct;
}

QString MetaColourCorrectOp::inq_name() const
{
    return n_groups == 1 ? QObject::tr("Level correct") : QObject::tr("Color correct");
}

QStringList MetaColourCorrectOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::histogram)};
}

PixelMapOperation* MetaColourCorrectOp::create_operation()
{
    return new ColourCorrectOp(this);
}

// ---- Operation --------------------------------------------------------------------------------

ColourCorrectOp::ColourCorrectOp(MetaColourCorrectOp* meta)
    : PixelMapOperation(meta), area(1, &meta->area_meta, this), n_parameter_channels(meta->inq_n_channel_groups())
{
    // One darken and one lighten parameter per group, each tied to its description in meta, so
    // both vectors line up index by index with those of meta.
    for (int i = 0; i < n_parameter_channels; ++i) {
        darken_parameters.push_back(
            std::make_unique<ParameterTyped<float>>(1, meta->shadow_parameters[static_cast<size_t>(i)].get(), this));
        lighten_parameters.push_back(
            std::make_unique<ParameterTyped<float>>(1, meta->highlight_parameters[static_cast<size_t>(i)].get(), this));
    }
}

// Defined here because the kernel's type is only forward declared in the header, and the
// unique_ptr needs the complete type to delete it.
ColourCorrectOp::~ColourCorrectOp() = default;

int ColourCorrectOp::calc_statistics_level(int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    // Converted before multiplying, so that the product of two large ints cannot overflow.
    const float pixels = static_cast<float>(width) * static_cast<float>(height);
    const float side = std::sqrt(pixels) / 100.0f;
    // Each level halves the side, so the logarithm counts how often it can be halved before it
    // falls below 100. For 1600 x 900 the mean side is 1200, log2(12) is about 3.58, and level 3
    // is taken, where the side is 150.
    const float levels = std::log(side) / std::log(2.0f);
    // Pictures of 2,500 pixels or fewer come out at -1 or below; levels
    // start at 0.
    if (!(levels > 0.0f))
        return 0;
    return static_cast<int>(levels);
}

// The mask counts as a second input only while an area is chosen.
int ColourCorrectOp::inq_n_inputs() const
{
    return area.inq_value() != 0 ? 2 : 1;
}

// Input 1 is not a map of its own but the chosen selection of input 0. With no area, no map or a
// selection that has gone, it returns null and an empty covered rectangle.
PixelMapContainerBase* ColourCorrectOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    if (input == 0)
        return PixelMapOperation::inq_input_pixel_map(0, level, covered);
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    ZVirtualGeneralPixelMapComponent* layer = in && area.inq_value() != 0 ? in->inq_selection(area.inq_value()) : nullptr;
    if (!layer) {
        covered.set_empty();
        return nullptr;
    }
    return layer->inq_level_container(level, covered, input_slot);
}

Parameter* ColourCorrectOp::inq_parameter(int index)
{
    if (index == 0)
        return &area;
    if (index >= 1 && index <= n_parameter_channels)
        return darken_parameters[static_cast<size_t>(index - 1)].get();
    if (index > n_parameter_channels && index <= 2 * n_parameter_channels)
        return lighten_parameters[static_cast<size_t>(index - n_parameter_channels - 1)].get();
    return nullptr;
}

void ColourCorrectOp::handle_parameter_change(Parameter* parameter)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return;
    // Another area means other pixels are counted. Only current becomes stale: a kernel that has
    // never measured must stay at none, which compute_area treats differently.
    if (parameter == &area && kernel && kernel->histogram_state == ColourCorrectInternal::histograms_current)
        kernel->histogram_state = ColourCorrectInternal::histograms_stale;
    ZIntRect r = out->inq_rect();
    const int id = area.inq_value();
    // A strength shows only where the mask lets the tables through, so the selection's bounds are
    // enough. A change of the area itself affects the old and the new selection as well as the
    // tables, and keeps the whole output.
    if (id != 0 && parameter != &area) {
        ZVirtualGeneralPixelMap* in = inq_input_map(0);
        if (ZVirtualGeneralPixelMapComponent* layer = in ? in->inq_selection(id) : nullptr) {
            ZIntRect bounds;
            bounds.set_empty();
            layer->inq_mass_bounds(bounds, 0);
            r = bounds;
        }
    }
    if (r.is_empty())
        return;
    invalidate_output(OutputAreaMap(r), -1, -1);
}

void ColourCorrectOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    const int id = area.inq_value();
    ZVirtualGeneralPixelMap* out = inq_output(0);
    // Neither pixels nor the selection in use have changed, so the histograms still hold and the
    // change is passed on as it came.
    if (!out || (changed.bounds.is_empty() && (id == 0 || !changed.has_selection(id)))) {
        PixelMapOperation::input_invalidated(input, level, changed);
        return;
    }
    if (kernel && kernel->histogram_state == ColourCorrectInternal::histograms_current)
        kernel->histogram_state = ColourCorrectInternal::histograms_stale;
    // One changed pixel can move the black or white index and so every output pixel. The bounds
    // therefore grow to the whole output, while the rest of the change is kept.
    OutputAreaMap copy = changed;
    copy.bounds = out->inq_rect();
    PixelMapOperation::input_invalidated(input, level, copy);
}

void ColourCorrectOp::create_outputs(int, PixelMapOperation*)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in) {
        kernel.reset();
        clear_output(0);
        return;
    }
    create_kernel();
    set_output(0, new ZVirtualGeneralPixelMap(in->inq_width(), in->inq_height(), in->inq_n_channels(),
                                              in->inq_depth(), in->inq_tag(), in));
    statistics_level = calc_statistics_level(in->inq_width(), in->inq_height());
}

void ColourCorrectOp::check_components()
{
    reset_missing_area(this, area, inq_input_map(0));
}

void ColourCorrectOp::create_kernel()
{
    // The new kernel starts at histograms_none with no measurements, so the next compute_area has
    // to measure before its tables mean anything.
    kernel.reset();
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in)
        return;
    // Any channel count other than 4 or 1 gives layout 0, for which compute_area builds no tables.
    const int layout = in->inq_n_channels() == 4 ? 3 : (in->inq_n_channels() == 1 ? 1 : 0);
    kernel.reset(create_typed_kernel<ColourCorrectInternal, ColourCorrectInternalTyped>(in->inq_depth(), layout));
}

bool ColourCorrectOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!kernel || !out)
        return false;
    ZIntRect r = requested.bounds;
    r.intersect(out->inq_rect());
    // Nothing to draw counts as success, and returns before any histogram is measured.
    if (r.is_empty())
        return true;
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in)
        return false;
    const int id = area.inq_value();
    kernel->use_mask = id != 0;

    bool fresh = false;
    // A first measurement makes do with whatever part of the level is valid, as there are no
    // earlier tables to use. Stale histograms are replaced only once the whole level is valid;
    // until then the old tables keep drawing, which avoids levels taken from a fragment of the
    // picture.
    if (kernel->histogram_state != ColourCorrectInternal::histograms_current) {
        // The inner max keeps the upper bound at 0 or more, as std::clamp requires, even for a map
        // that reports no levels.
        const int stats = std::clamp(statistics_level, 0, std::max(0, in->inq_n_levels() - 1));
        ZIntRect valid;
        PixelMapContainerBase* image = in->inq_level_container(stats, valid, input_slot);
        // Brought to the statistics level so that it can be compared with valid, which is given in
        // that level's coordinates.
        ZIntRect whole = in->inq_rect();
        in->shrink_rect_to_level(whole, stats);
        // A level with no valid pixel at all has nothing to measure: the
        // tables stay as they are until it has.
        if (!valid.is_empty() &&
            (kernel->histogram_state == ColourCorrectInternal::histograms_none || valid == whole)) {
            ZVirtualGeneralPixelMapComponent* layer = id != 0 ? in->inq_selection(id) : nullptr;
            if (layer) {
                layer->complete_level(stats);
                PixelMapContainerBase* mask = layer->inq_area_container(valid, stats, input_slot);
                kernel->compute_histograms_masked(image, mask);
            } else if (id != 0) {
                kernel->compute_histograms_masked(image, nullptr);
            } else {
                kernel->compute_histograms(image);
            }
            fresh = true;
        }
    }

    const int n_channels = kernel->layout == 3 ? 3 : (kernel->layout == 1 ? 1 : 0);
    // Decided for all channels before any table is built: build_levels_table clears the change
    // flags, and in Level correct three channels share pair 0. Testing and building in one loop
    // would rebuild blue and leave green and red with old tables.
    bool rebuild[3] = {false, false, false};
    for (int c = 0; c < n_channels; ++c) {
        // With one pair the remainder is 0 for every channel; with three pairs it is the channel
        // itself.
        const size_t pair = static_cast<size_t>(c % n_parameter_channels);
        rebuild[c] = fresh || darken_parameters[pair]->has_changed(0) || lighten_parameters[pair]->has_changed(0);
    }
    for (int c = 0; c < n_channels; ++c)
        if (rebuild[c]) {
            const size_t pair = static_cast<size_t>(c % n_parameter_channels);
            kernel->build_levels_table(darken_parameters[pair].get(), lighten_parameters[pair].get(), c);
        }

    out->expand_rect_to_level(r, level);
    return run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr);
}

void ColourCorrectOp::map_input_area(int, int& level, OutputAreaMap& changed)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    // Until the histograms are current the whole input is needed, however small the request. The
    // level may only get finer: with statistics at level 3, a request at level 5 becomes 3, and
    // one at level 1 stays at 1.
    if (in && !changed.bounds.is_empty() && kernel &&
        kernel->histogram_state != ColourCorrectInternal::histograms_current) {
        changed.bounds = in->inq_rect();
        level = std::min(level, std::max(0, statistics_level));
    }
    const int id = area.inq_value();
    // Comes after the widening, so that the mask is asked for over the same bounds as the pixels.
    if (id != 0 && !changed.bounds.is_empty())
        changed.unite(id, changed.bounds);
}
