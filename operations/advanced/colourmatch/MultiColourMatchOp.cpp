#include "operations/advanced/colourmatch/MultiColourMatchOp.h"

#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"
#include "operations/advanced/MetaMultiColourMatchOp.h"
#include "operations/colour/AreaSelectionSupport.h"
#include "operations/colour/ColourMatchFamily.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/net/LockedPixelMap.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <algorithm>
#include <cmath>

using namespace colour_area;
using namespace colour_match;

MultiColourMatchOp::MultiColourMatchOp(MetaMultiColourMatchOp* meta)
    : ColourMatchPMO(meta),
      source_area(1, &meta->source_area_meta, this),
      target_area(1, &meta->target_area_meta, this),
      noise_reduction(1, &meta->noise_reduction_meta, this),
      opacity(1, &meta->opacity_meta, this)
{
}

// The kernel goes first, then the parameters in reverse order.
MultiColourMatchOp::~MultiColourMatchOp() = default;

int MultiColourMatchOp::sample_level_for_size(int width, int height)
{
    // The product in 64 bits: a 32-bit product of a huge picture would wrap.
    const float area = static_cast<float>(static_cast<int64_t>(width) * height);
    const float side = static_cast<float>(std::sqrt(static_cast<double>(area)));
    const double q = std::log(static_cast<double>(side) * (1.0 / 512.0)) / std::log(2.0);
    return q < 0.0 || !(q == q) ? 0 : static_cast<int>(q);
}

Parameter* MultiColourMatchOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &source_area;
    case 1:
        return &target_area;
    case 2:
        return &noise_reduction;
    case 3:
        return &opacity;
    default:
        return nullptr;
    }
}

void MultiColourMatchOp::match_samples_to_kernel()
{
    if (!source_samples_valid || !kernel || kernel->is_16bit() == source_samples_16bit)
        return;
    // 8-bit colours widen by 257 (full scale stays full scale); 16-bit
    // ones keep their high byte.
    for (ColourSample& s : source_samples)
        for (int32_t* c : {&s.blue, &s.green, &s.red})
            *c = source_samples_16bit ? *c >> 8 : *c * 257;
    source_samples_16bit = kernel->is_16bit();
}

bool MultiColourMatchOp::write_data(ZWStream& stream)
{
    if (kernel && kernel->n_samples != sample_count)
        return false;
    // Samples read from a record are kept also while there is no picture
    // (and so no kernel): saving then must not lose them.
    if (!source_samples_valid) {
        stream.write_int32(0);
        return true;
    }
    stream.write_int32(sample_count);
    for (const ColourSample& s : source_samples)
        for (int32_t c : {s.blue, s.green, s.red})
            stream.write_int32(source_samples_16bit ? c >> 8 : c);
    return true;
}

bool MultiColourMatchOp::read_data(ZRStream& stream)
{
    source_samples_valid = false;
    if (kernel) {
        // The pairing was made with other samples: it is stale, and with
        // no samples there is nothing to pair.
        if (kernel->match_state == MultiColourMatchInternal::matched)
            kernel->match_state = MultiColourMatchInternal::stale;
    }
    int32_t count = 0;
    if (!stream.read_int32(count))
        return false;
    if (count == 0) {
        if (kernel)
            kernel->match_state = MultiColourMatchInternal::unmatched;
        return true;
    }
    if (count != sample_count)
        return false;
    // The whole record is read and checked before anything is taken.
    ColourSample read[sample_count];
    for (ColourSample& s : read)
        for (int32_t* c : {&s.blue, &s.green, &s.red})
            if (!stream.read_int32(*c) || *c < 0 || *c > 255)
                return false;
    std::copy(read, read + sample_count, source_samples);
    source_samples_valid = true;
    source_samples_16bit = false;
    return true;
}

void MultiColourMatchOp::mark_target_measurement_stale()
{
    if (kernel && kernel->match_state == MultiColourMatchInternal::matched)
        kernel->match_state = MultiColourMatchInternal::stale;
}

void MultiColourMatchOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    if (input != 0 && input != 1)
        return;
    const int area_id = input == 1 ? source_area.inq_value() : target_area.inq_value();
    if (is_statistics_untouched(changed, area_id)) {
        PixelMapOperation::input_invalidated(input, level, changed);
        return;
    }
    ZVirtualGeneralPixelMap* target = inq_input_map(0);
    OutputAreaMap copy = changed;
    if (input == 1) {
        forget_source_measurement();
        // Without a picture there is no output to spoil.
        if (!target)
            return;
        copy.bounds = target->inq_rect();
    } else {
        mark_target_measurement_stale();
        if (area_id != 0) {
            ZIntRect r = changed.bounds;
            r.unite(selection_bounds(target, area_id));
            ZIntRect none;
            none.set_empty();
            r.unite(changed.inq_selection_area(area_id, none));
            copy.bounds = r;
        } else if (target) {
            copy.bounds = target->inq_rect();
        }
    }
    PixelMapOperation::input_invalidated(input, level, copy);
}

void MultiColourMatchOp::create_kernel()
{
    kernel.reset();
    if (ZVirtualGeneralPixelMap* target = inq_input_map(0))
        kernel = make_typed_kernel<MultiColourMatchInternal, MultiColourMatchInternalTyped, int32_t, int64_t>(
            target->inq_depth());
}

void MultiColourMatchOp::create_outputs(int, PixelMapOperation*)
{
    ZVirtualGeneralPixelMap* source = inq_input_map(1);
    const bool source_changed = note_source(source, seen_source);

    ZVirtualGeneralPixelMap* target = inq_input_map(0);
    if (target) {
        create_kernel();
        match_samples_to_kernel();
        set_output(0, new ZVirtualGeneralPixelMap(target->inq_width(), target->inq_height(), target->inq_n_channels(),
                                                  target->inq_depth(), target->inq_tag(), target));
        target_sample_level = sample_level_for_size(target->inq_width(), target->inq_height());
    } else {
        clear_output(0);
    }

    // Without a source the samples in hand stay in use; a new one is
    // sampled at the next computation.
    if (!source || !source_changed)
        return;
    source_samples_valid = false;
    reset_missing_area(this, source_area, source);
    invalidate_target_area(*this, target, target_area.inq_value());
    source_sample_level = sample_level_for_size(source->inq_width(), source->inq_height());
}

bool MultiColourMatchOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    ZVirtualGeneralPixelMap* target = inq_input_map(0);
    if (!kernel || !out || !target)
        return false;
    ZIntRect r = requested.bounds;
    r.intersect(out->inq_rect());
    if (r.is_empty())
        return true;
    out->expand_rect_to_level(r, level);

    bool sampled = false;
    ZVirtualGeneralPixelMap* source = inq_input_map(1);
    if (!source_samples_valid && source) {
        const int l = clamp_level(*source, std::max(source_sample_level, 0));
        source->update_level(l);
        LockedPixelMap picture;
        LockedPixelMap mask;
        lock_statistics(*source, source->inq_rect(), l, source_area.inq_value(), picture, mask);
        if (picture) {
            if (kernel->sample_source(*picture.inq_map(), mask.inq_map(), source_samples)) {
                source_samples_16bit = kernel->is_16bit();
                source_samples_valid = true;
                sampled = true;
            } else {
                // A source area that selects nothing gives no colours to
                // match: the picture stays as it is.
                kernel->match_state = MultiColourMatchInternal::unmatched;
            }
        }
    }
    match_samples_to_kernel();

    const int area_id = target_area.inq_value();
    kernel->use_area_mask = area_id != 0;
    if (source_samples_valid) {
        if (kernel->match_state != MultiColourMatchInternal::matched || sampled) {
            // Always at the sampling level, whatever level is drawn: samples
            // taken at the level asked for first would pair other colours,
            // so one project would look different after each opening.
            const int l = clamp_level(*target, std::max(target_sample_level, 0));
            target->update_level(l);
            const ZIntRect valid = target->inq_valid_area(l);
            // A stale pairing stays in use until the whole picture is valid
            // at the sampling level.
            if (!valid.is_empty() &&
                (kernel->match_state == MultiColourMatchInternal::unmatched || valid == target->inq_rect())) {
                LockedPixelMap picture;
                LockedPixelMap mask;
                lock_statistics(*target, valid, l, area_id, picture, mask);
                if (picture)
                    kernel->prepare_match(*picture.inq_map(), mask.inq_map(), source_samples);
            }
        }
        const float reduction = noise_reduction.read_value(0);
        const float amount = opacity.read_value(0);
        kernel->update_mapping(source_samples, reduction, amount);
    }
    return run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr);
}

void MultiColourMatchOp::map_input_area(int input, int& level, OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* source = inq_input_map(1);
    if (input == 0) {
        // The whole picture is needed when this computation pairs it.
        const bool pairs = kernel && kernel->match_state != MultiColourMatchInternal::matched;
        const bool to_sample = source_samples_valid ? pairs : source != nullptr;
        map_target_area(inq_input_map(0), to_sample, target_sample_level, target_area.inq_value(), level, area);
        return;
    }
    if (input != 1)
        return;
    if (source_samples_valid || !source) {
        area = OutputAreaMap();
        return;
    }
    area.selection_areas.clear();
    if (source_sample_level < 0)
        source_sample_level = sample_level_for_size(source->inq_width(), source->inq_height());
    level = clamp_level(*source, source_sample_level);
    area.bounds = source->inq_rect();
    if (source_area.inq_value() != 0) {
        ZIntRect r = area.bounds;
        source->expand_rect_to_level(r, level);
        area.unite(source_area.inq_value(), r);
    }
}

bool MultiColourMatchOp::is_coarser_input_rendered_first(int input) const
{
    // map_input_area asks a coarser level only for sampling.
    return input == 0 || input == 1;
}

bool MultiColourMatchOp::has_same_data(PixelMapOperation* other)
{
    const auto* match = dynamic_cast<MultiColourMatchOp*>(other);
    return match && std::equal(source_samples, source_samples + sample_count, match->source_samples);
}
