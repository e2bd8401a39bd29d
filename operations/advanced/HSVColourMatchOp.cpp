/*
 * Keeps the source's statistics and the kernel's measurement of the target up to date, and draws
 * output areas from them. create_outputs makes a fresh kernel for the target's depth and
 * invalidates the source statistics when the source has changed. input_invalidated decides whether
 * a change touches the statistics and, if so, spoils the whole output. compute_area then measures
 * what is missing, rebuilds the maps concerned and runs the kernel, in that order. write_data and
 * read_data carry the source statistics in reduced form.
 */
#include "operations/advanced/HSVColourMatchOp.h"

#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"
#include "operations/colour/AreaSelectionSupport.h"
#include "operations/colour/ColourMatchFamily.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/net/LockedPixelMap.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <algorithm>
#include <cmath>

using namespace colour_area;
using namespace colour_match;

namespace {

// The flat distribution: every hue 10, cumulative 10 per bin.
void fill_flat(std::vector<int>& hue, std::vector<int>& saturation, std::vector<int>& brightness)
{
    // Hue holds plain counts and the other two running sums, here from 0 to 2550, because that is
    // how the kernel's map builders read them.
    hue.assign(256, 10);
    saturation.resize(256);
    brightness.resize(256);
    for (int k = 0; k < 256; ++k)
        saturation[static_cast<size_t>(k)] = brightness[static_cast<size_t>(k)] = 10 * k;
}

} // namespace

// ---- Operation ---------------------------------------------------------------------------------

HSVColourMatchOp::HSVColourMatchOp(MetaHSVColourMatchOp* meta)
    : ColourMatchPMO(meta),
      source_area(1, &meta->source_area_meta, this),
      target_area(1, &meta->target_area_meta, this)
{
    for (int k = 0; k < 3; ++k)
        legacy[k] = std::make_unique<ParameterTyped<float>>(1, &meta->legacy_meta[k], this);
    for (int k = 0; k < 3; ++k)
        fades[k] = std::make_unique<ParameterTyped<float>>(1, &meta->fade_meta[k], this);
    // A new operation matches against the flat distribution until a source
    // or a record gives it statistics.
    fill_flat(hue_histogram, saturation_cumulative, brightness_cumulative);
}

HSVColourMatchOp::~HSVColourMatchOp()
{
    // The kernel goes first, then the parameters in the reverse of the order in which they were
    // made.
    kernel.reset();
    for (int k = 2; k >= 0; --k)
        fades[k].reset();
    for (int k = 2; k >= 0; --k)
        legacy[k].reset();
}

int HSVColourMatchOp::statistics_level_for_size(int width, int height)
{
    return colour_match::statistics_level_for_size(width, height);
}

std::vector<int>* HSVColourMatchOp::statistics(int k)
{
    // Any k other than 0 and 1 gives brightness. The pointer is to a member, so the caller must
    // not free it.
    switch (k) {
    case 0:
        return &hue_histogram;
    case 1:
        return &saturation_cumulative;
    default:
        return &brightness_cumulative;
    }
}

Parameter* HSVColourMatchOp::inq_parameter(int index)
{
    // Fade k sits at index 2 + k here but at 5 + k in the stored list, where the legacy amounts
    // take 2 to 4. The two numberings must not be mixed.
    switch (index) {
    case 0:
        return &source_area;
    case 1:
        return &target_area;
    case 2:
    case 3:
    case 4:
        return fades[index - 2].get();
    default:
        return nullptr;
    }
}

int HSVColourMatchOp::inq_n_stored_parameters()
{
    // The three extra entries are the legacy amounts, which are stored but not offered by
    // inq_parameter.
    return PixelMapOperation::inq_n_parameters() + 3;
}

Parameter* HSVColourMatchOp::inq_stored_parameter(int index)
{
    // This order is the record's layout: parameters_loaded tells old records from new ones by
    // whether index 5, the first Fade, was reached.
    switch (index) {
    case 0:
        return &source_area;
    case 1:
        return &target_area;
    case 2:
    case 3:
    case 4:
        return legacy[index - 2].get();
    case 5:
    case 6:
    case 7:
        return fades[index - 5].get();
    default:
        return nullptr;
    }
}

void HSVColourMatchOp::parameters_loaded(int highest_index_read)
{
    // Records from before the Fades hold amounts, the Fades' complements.
    if (highest_index_read >= 5)
        return;
    // An old amount of 0.75 becomes a Fade of 0.25. compute_area takes the complement again, so
    // the kernel gets the old amount as its weight.
    for (int k = 0; k < 3; ++k)
        fades[k]->set_value(static_cast<float>(1.0 - static_cast<double>(legacy[k]->inq_value())));
}

bool HSVColourMatchOp::write_data(ZWStream& stream)
{
    // Hue, saturation and brightness follow in fixed order, each as a count and then that many
    // values, with a count of 0 for an absent one. read_data expects the same order.
    for (int k = 0; k < 3; ++k) {
        const std::vector<int>& v = *statistics(k);
        const int64_t n = static_cast<int64_t>(v.size());
        // A vector that cannot be split into 16 blocks (the brightness of a
        // source without statistics of its depth) is stored as absent.
        if (!source_statistics_valid || n == 0 || n % stored_blocks != 0) {
            stream.write_int32(0);
            continue;
        }
        const int64_t block = n / stored_blocks;
        stream.write_int32(stored_blocks);
        for (int i = 0; i < stored_blocks; ++i) {
            int64_t sum = 0;
            for (int64_t e = i * block; e < (i + 1) * block; ++e)
                sum += v[static_cast<size_t>(e)];
            // Rounds the mean up, so a block of 16 with a single count is stored as (1 + 15) / 16
            // = 1 and does not vanish. The sum is 64 bits wide and the result is clamped to what
            // the stream takes.
            stream.write_int32(static_cast<int32_t>(std::clamp<int64_t>((sum + block - 1) / block, INT32_MIN,
                                                                        INT32_MAX)));
        }
    }
    return true;
}

bool HSVColourMatchOp::read_data(ZRStream& stream)
{
    // Cleared first, so every early return below leaves the statistics marked as invalid.
    source_statistics_valid = false;
    // The whole record is checked before anything is taken: a damaged one
    // leaves the statistics in hand, marked to be measured again.
    std::vector<int32_t> values[3];
    for (int k = 0; k < 3; ++k) {
        int32_t count = 0;
        if (!stream.read_int32(count))
            return false;
        if (count == 0)
            continue;
        if (count != stored_blocks)
            return false;
        values[k].resize(stored_blocks);
        for (int32_t& v : values[k])
            if (!stream.read_int32(v))
                return false;
        // Counts are never negative, and the saturation and brightness
        // blocks are means of cumulative histograms: they never fall.
        int32_t previous = 0;
        for (int32_t v : values[k]) {
            if (v < 0 || (k > 0 && v < previous))
                return false;
            previous = v;
        }
    }
    bool any = false;
    for (int k = 0; k < 3; ++k) {
        if (values[k].empty())
            continue;
        any = true;
        std::vector<int>& v = *statistics(k);
        // The block follows the vector's present length: 16 entries each for 256, 4096 for 65536.
        // A running sum comes back as stairs whose last step is a block mean and not the true
        // total; build_channel_map scales by the last entry, so it still gets a consistent curve.
        const size_t block = v.size() / stored_blocks;
        for (size_t i = 0; i < stored_blocks; ++i)
            std::fill(v.begin() + static_cast<std::ptrdiff_t>(i * block),
                      v.begin() + static_cast<std::ptrdiff_t>((i + 1) * block), values[k][i]);
    }
    // A record with all three absent loads without error but leaves the source to be measured. An
    // absent one beside others keeps the values in hand.
    source_statistics_valid = any;
    return true;
}

void HSVColourMatchOp::mark_target_measurement_stale()
{
    // A kernel that was never measured stays so: compute_area lets it measure from a partly valid
    // target, which it refuses to a stale one.
    if (kernel && kernel->measure_state == HSVColourMatchInternal::measured)
        kernel->measure_state = HSVColourMatchInternal::stale;
}

void HSVColourMatchOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    if (input != 0 && input != 1)
        return;
    // A change that leaves the statistics alone spoils just its own area, so it is passed on as it
    // came.
    if (is_statistics_untouched(changed, input == 1 ? source_area.inq_value() : target_area.inq_value())) {
        PixelMapOperation::input_invalidated(input, level, changed);
        return;
    }
    if (input == 1)
        forget_source_measurement();
    else
        mark_target_measurement_stale();
    ZVirtualGeneralPixelMap* target = inq_input_map(0);
    // Without a target there is no output to spoil.
    if (!target)
        return;
    OutputAreaMap copy = changed;
    // New statistics alter the maps and with them potentially every pixel, so the changed area is
    // widened to the whole target.
    copy.bounds = target->inq_rect();
    PixelMapOperation::input_invalidated(input, level, copy);
}

void HSVColourMatchOp::create_kernel()
{
    kernel.reset();
    ZVirtualGeneralPixelMap* target = inq_input_map(0);
    // The new kernel starts with identity maps and no measurement, so the target is measured again
    // after each call. Without a target the kernel stays null, which compute_area checks.
    if (target)
        kernel.reset(create_typed_kernel<HSVColourMatchInternal, HSVColourMatchInternalTyped>(target->inq_depth()));
}

void HSVColourMatchOp::create_outputs(int, PixelMapOperation*)
{
    ZVirtualGeneralPixelMap* source = inq_input_map(1);
    // Noted before the target is looked at, so a change of source is registered even while no
    // target is connected.
    const bool source_changed = note_source(source, seen_source);

    ZVirtualGeneralPixelMap* target = inq_input_map(0);
    if (!target) {
        clear_output(0);
    } else {
        create_kernel();
        set_output(0, new ZVirtualGeneralPixelMap(target->inq_width(), target->inq_height(), target->inq_n_channels(),
                                                  target->inq_depth(), target->inq_tag(), target));
        target_statistics_level = statistics_level_for_size(target->inq_width(), target->inq_height());
    }

    if (!source_changed)
        return;
    // Marked valid although nothing was measured, so write_data still stores the statistics in
    // hand.
    if (!source) {
        // Disconnected: the last statistics stay in use.
        source_statistics_valid = true;
        return;
    }
    // Growing from 256 to 65536 entries fills the end with zeros. The last entry, read as the
    // total, is then 0, so brightness stays unchanged until the source has been measured.
    brightness_cumulative.resize(static_cast<size_t>(histogram_length(source->inq_depth())), 0);
    source_statistics_valid = false;
    reset_missing_area(this, source_area, source);
    invalidate_target_area(*this, target, target_area.inq_value());
    source_statistics_level = statistics_level_for_size(source->inq_width(), source->inq_height());
}

bool HSVColourMatchOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!kernel || !out)
        return false;
    ZIntRect r = requested.bounds;
    r.intersect(out->inq_rect());
    if (r.is_empty())
        return true;
    out->expand_rect_to_level(r, level);

    bool rebuilt = false;
    ZVirtualGeneralPixelMap* source = inq_input_map(1);
    const size_t source_length = brightness_cumulative.size();
    if (!source_statistics_valid && source && source_length != 256 && source_length != 65536) {
        // A source of a depth without statistics: nothing to measure; the
        // hue and saturation in hand stay, brightness is left unchanged.
        source_statistics_valid = true;
        rebuilt = true;
    } else if (!source_statistics_valid && source) {
        // Measures at the statistics level or the requested one, whichever is lower: a request at
        // 5 with statistics at 3 uses 3, a request at 1 uses 1.
        const int l = clamp_level(*source, std::min(level, std::max(source_statistics_level, 0)));
        const ZIntRect whole = source->inq_rect();
        source->update_level(l);
        LockedPixelMap picture;
        LockedPixelMap mask;
        lock_statistics(*source, whole, l, source_area.inq_value(), picture, mask);
        // Without a picture the flag stays false, so the next call tries again and the old
        // statistics serve meanwhile.
        if (picture) {
            if (source_length == 256)
                build_hsv_histograms<uint8_t>(*picture.inq_map(), mask.inq_map(), hue_histogram.data(),
                                              saturation_cumulative.data(), brightness_cumulative.data(), 256);
            else
                build_hsv_histograms<uint16_t>(*picture.inq_map(), mask.inq_map(), hue_histogram.data(),
                                               saturation_cumulative.data(), brightness_cumulative.data(), 65536);
            source_statistics_valid = true;
            rebuilt = true;
        }
    }

    ZVirtualGeneralPixelMap* target = inq_input_map(0);
    if (!target)
        return false;
    const int area_id = target_area.inq_value();
    // Must be set before the kernel runs: apply_to_region looks for a mask in its second input map
    // exactly when this is true.
    kernel->has_area = area_id != 0;

    if (kernel->measure_state != HSVColourMatchInternal::measured) {
        const int l = clamp_level(*target, std::min(level, std::max(target_statistics_level, 0)));
        target->update_level(l);
        const ZIntRect valid = target->inq_valid_area(l);
        // A stale measurement stays in use until the whole target is valid
        // at the measuring level.
        if (!valid.is_empty() &&
            (kernel->measure_state == HSVColourMatchInternal::never_measured || valid == target->inq_rect())) {
            LockedPixelMap picture;
            LockedPixelMap mask;
            lock_statistics(*target, valid, l, area_id, picture, mask);
            if (picture) {
                kernel->measure_histograms(*picture.inq_map(), mask.inq_map());
                rebuilt = true;
            }
        }
    }

    // The unchanged weight 1 - fade, formed in double precision.
    auto weight = [&](int k) { return static_cast<float>(1.0 - static_cast<double>(fades[k]->read_value(0))); };
    // A map depends on its own Fade and on both sides' statistics, so either kind of change
    // rebuilds it. This has to follow both measurements and precede run_kernel, whose bands just
    // read the maps.
    if (fades[hue]->has_changed(0) || rebuilt)
        kernel->build_hue_map(weight(hue), hue_histogram.data(), static_cast<int>(hue_histogram.size()));
    if (fades[saturation]->has_changed(0) || rebuilt)
        kernel->build_channel_map(1, weight(saturation), saturation_cumulative.data(),
                                  static_cast<int>(saturation_cumulative.size()));
    if (fades[brightness]->has_changed(0) || rebuilt)
        kernel->build_channel_map(2, weight(brightness), brightness_cumulative.data(),
                                  static_cast<int>(brightness_cumulative.size()));
    return run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr);
}

void HSVColourMatchOp::map_input_area(int input, int& level, OutputAreaMap& area)
{
    // Hands on the same validity flags, statistics levels and area choices that compute_area
    // measures by, so the two must be changed together. Inputs other than 0 and 1 leave level and
    // area as they are.
    if (input == 1)
        map_source_area(inq_input_map(1), source_statistics_valid, source_statistics_level, source_area.inq_value(),
                        level, area);
    else if (input == 0)
        map_target_area(inq_input_map(0), kernel && kernel->measure_state != HSVColourMatchInternal::measured,
                        target_statistics_level, target_area.inq_value(), level, area);
}
