/*
 * Gives the picture on input 0 the colour distribution of the picture on input 1. create_outputs
 * makes the kernel and output and, for a new source, discards the old statistics; the measuring
 * itself waits for compute_area, which brings source and target histograms up to date, rebuilds
 * the tables that depend on them and runs the kernel. The source histograms belong to the
 * operation and are saved with it, so the match survives a disconnected source. The target
 * histograms belong to the kernel and go when it is replaced. Changes of parameters or inputs only
 * mark statistics as outdated and invalidate output.
 */
#include "operations/colour/RGBColourMatchOp.h"

#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"
#include "operations/colour/AreaSelectionSupport.h"
#include "operations/colour/ColourMatchFamily.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/operation/OpCategory.h"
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

// The macro only marks the texts for extraction; the constructor translates them with tr when the
// kind is created.
const char* const fade_names[3] = {QT_TRANSLATE_NOOP("QObject", "Fade 1"), QT_TRANSLATE_NOOP("QObject", "Fade 2"),
                                   QT_TRANSLATE_NOOP("QObject", "Fade 3")};

} // namespace

// ---- Kind --------------------------------------------------------------------------------------

MetaRGBColourMatchOp::MetaRGBColourMatchOp()
    : source_area_meta(QObject::tr("Copy colors from"), QObject::tr("Which area to copy colors from"), 1),
      target_area_meta(QObject::tr("Copy colors to"), QObject::tr("Which area to copy colors to"), 0),
      colour_space_meta(QObject::tr("Color space"), QObject::tr("Which color space to do the matching in."), 0)
{
    // The legacy strengths are kept for stored records only: inq_parameter does not offer them.
    for (int k = 0; k < 3; ++k) {
        legacy_meta[k].set_values(true, 0.0f, 0.0f, 1.0f, 1.0f);
        fade_meta[k].name = QObject::tr(fade_names[k]);
        fade_meta[k].help = QObject::tr("Reduce the change");
        fade_meta[k].set_values(true, 1.0f, 0.0f, 1.0f, 0.0f);
    }
    colour_space_meta.append_item(QObject::tr("Red Green Blue"));
    colour_space_meta.append_item(QObject::tr("Value Green Blue"));
    // The source area names a selection of the source picture, which a net
    // copied from another does not carry.
    source_area_meta.set_copied_between_nets(false);
}

const MetaParameter* MetaRGBColourMatchOp::inq_parameter(int index) const
{
    // The indices must agree with RGBColourMatchOp::inq_parameter, which returns the matching
    // values.
    switch (index) {
    case 0:
        return &source_area_meta;
    case 1:
        return &target_area_meta;
    case 2:
    case 3:
    case 4:
        return &fade_meta[index - 2];
    case 5:
        return &colour_space_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaRGBColourMatchOp::inq_type_id() const
{
    return OpTypeIds::rgb_colour_match;
}

QString MetaRGBColourMatchOp::inq_name() const
{
    return QObject::tr("RGB Color Match");
}

QStringList MetaRGBColourMatchOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::histogram)};
}

PixelMapOperation* MetaRGBColourMatchOp::create_operation()
{
    return new RGBColourMatchOp(this);
}

// ---- Operation ---------------------------------------------------------------------------------

RGBColourMatchOp::RGBColourMatchOp(MetaRGBColourMatchOp* meta)
    : ColourMatchPMO(meta),
      source_area(1, &meta->source_area_meta, this),
      target_area(1, &meta->target_area_meta, this),
      colour_space(1, &meta->colour_space_meta, this)
{
    // The histograms get their length here because reset_source_statistics fills whatever length
    // it finds.
    for (int k = 0; k < 3; ++k) {
        legacy[k] = std::make_unique<ParameterTyped<float>>(1, &meta->legacy_meta[k], this);
        fades[k] = std::make_unique<ParameterTyped<float>>(1, &meta->fade_meta[k], this);
        source_histograms[k].resize(256);
    }
    reset_source_statistics();
    // A new operation matches against the flat distribution until a source
    // or a record gives it statistics.
    source_ready = true;
}

RGBColourMatchOp::~RGBColourMatchOp() = default;

int RGBColourMatchOp::histogram_level(int width, int height)
{
    return statistics_level_for_size(width, height);
}

Parameter* RGBColourMatchOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &source_area;
    case 1:
        return &target_area;
    case 2:
    case 3:
    case 4:
        return fades[index - 2].get();
    case 5:
        return &colour_space;
    default:
        return nullptr;
    }
}

int RGBColourMatchOp::inq_n_stored_parameters()
{
    return inq_n_parameters() + 3;
}

Parameter* RGBColourMatchOp::inq_stored_parameter(int index)
{
    // The stored order differs from the offered one. The legacy strengths keep slots 2 to 4 and
    // the Fades follow at 6 to 8, so a record that ends at index 5 still has each value in its
    // place.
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
        return &colour_space;
    case 6:
    case 7:
    case 8:
        return fades[index - 6].get();
    default:
        return nullptr;
    }
}

// A highest index below 6 means that no Fade was read. A stored strength of 0.25 becomes a Fade of
// 0.75.
void RGBColourMatchOp::parameters_loaded(int highest_index_read)
{
    // Records from before the Fades hold strengths, the Fades' complements.
    if (highest_index_read < 6)
        for (int k = 0; k < 3; ++k)
            fades[k]->set_value(1.0f - legacy[k]->inq_value());
}

// Writes the cumulative ramp of an even distribution at the current length: steps of 10 up to 2550
// for 256 levels, and values up to 2559 for 65536. The total is positive in both cases, as
// build_match_table needs. The statistics then count as not ready, so a caller that wants the ramp
// used despite a connected source must set source_ready itself.
void RGBColourMatchOp::reset_source_statistics()
{
    for (std::vector<int>& h : source_histograms) {
        const int64_t n = static_cast<int64_t>(h.size());
        for (int64_t i = 0; i < n; ++i)
            h[static_cast<size_t>(i)] = static_cast<int>(i * 2560 / n);
    }
    source_ready = false;
}

bool RGBColourMatchOp::is_cumulative(const std::vector<int32_t>& values)
{
    if (values.empty() || values.back() <= 0)
        return false;
    // Starting from 0 also rejects a negative first entry.
    int32_t previous = 0;
    for (int32_t v : values) {
        if (v < previous)
            return false;
        previous = v;
    }
    return true;
}

// Stores each channel as a count followed by that many block averages, so the record has the same
// size for both source depths. A count of 0 stands for a channel without statistics.
bool RGBColourMatchOp::write_data(ZWStream& stream)
{
    for (const std::vector<int>& h : source_histograms) {
        const int64_t n = static_cast<int64_t>(h.size());
        if (!source_ready || n < stored_blocks) {
            stream.write_int32(0);
            continue;
        }
        stream.write_int32(stored_blocks);
        for (int i = 0; i < stored_blocks; ++i) {
            const int64_t from = i * n / stored_blocks;
            const int64_t to = (i + 1) * n / stored_blocks;
            int64_t sum = 0;
            for (int64_t k = from; k < to; ++k)
                sum += h[static_cast<size_t>(k)];
            const int64_t len = std::max<int64_t>(1, to - from);
            // The average is rounded up, so a small positive total cannot become 0 and be refused
            // on reading: a sum of 1 over 2 levels gives 1. Averages of rising blocks rise as
            // well, which keeps the stored values cumulative.
            stream.write_int32(static_cast<int32_t>((sum + len - 1) / len));
        }
    }
    return true;
}

// Reads all three channels before any is applied, so a bad one cannot leave a mix of old and new
// histograms. A false answer means that the stream position is lost; bad values in a readable
// record give the default and true.
bool RGBColourMatchOp::read_data(ZRStream& stream)
{
    source_ready = false;
    std::vector<int32_t> values[3];
    bool valid = true;
    for (int c = 0; c < 3; ++c) {
        int32_t count = 0;
        if (!stream.read_int32(count)) {
            reset_source_statistics();
            return false;
        }
        if (count == 0)
            continue;
        // A count the record cannot hold leaves no way to find the bytes
        // that follow: the record is damaged.
        if (count < 0 || count > 65536) {
            reset_source_statistics();
            return false;
        }
        values[c].resize(static_cast<size_t>(count));
        for (int32_t& v : values[c])
            if (!stream.read_int32(v)) {
                reset_source_statistics();
                return false;
            }
        const size_t length = source_histograms[c].size();
        // A wrong count or falling values do not end the loop, because the remaining channels must
        // still be read to leave the stream behind this record.
        if (count != stored_blocks || length == 0 || length % stored_blocks != 0 || !is_cumulative(values[c]))
            valid = false;
    }
    // Damaged statistics would divide by a zero total or walk a falling
    // histogram: the flat default stands in for all three channels.
    if (!valid) {
        reset_source_statistics();
        return true;
    }
    for (int c = 0; c < 3; ++c) {
        if (values[c].empty())
            continue;
        std::vector<int>& h = source_histograms[c];
        // The checks above make the length a multiple of the count, so the blocks fill the
        // histogram without a remainder. Each stored average is repeated over its block.
        const size_t block = h.size() / values[c].size();
        for (size_t i = 0; i < values[c].size(); ++i)
            std::fill(h.begin() + static_cast<std::ptrdiff_t>(i * block),
                      h.begin() + static_cast<std::ptrdiff_t>((i + 1) * block), values[c][i]);
        // If every channel was empty this is not reached, and compute_area measures a connected
        // source instead.
        source_ready = true;
    }
    return true;
}

void RGBColourMatchOp::handle_parameter_change(Parameter* parameter)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return;
    // A colour space change outdates both sides, since both pictures are counted in its channels;
    // an area change outdates only its own side. A Fade needs no mark, because compute_area asks
    // it for changes.
    if (parameter == &source_area || parameter == &colour_space)
        forget_source_measurement();
    if ((parameter == &target_area || parameter == &colour_space) && kernel) {
        kernel->set_colour_space(colour_space.read_value(0));
        mark_target_measurement_stale();
    }
    // The tables apply to the whole picture, so any parameter can change every output pixel.
    invalidate_output(OutputAreaMap(out->inq_rect()), -1, -1);
}

void RGBColourMatchOp::mark_target_measurement_stale()
{
    if (kernel)
        kernel->mark_histograms_stale();
}

// A change that leaves the statistics alone passes on with its own area. Any other change alters
// the tables and with them the whole output, so the bounds grow to the target's rectangle, also
// when the change came from the source picture.
void RGBColourMatchOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    if (is_statistics_untouched(changed, input == 1 ? source_area.inq_value() : target_area.inq_value())) {
        PixelMapOperation::input_invalidated(input, level, changed);
        return;
    }
    if (input == 1)
        forget_source_measurement();
    else
        mark_target_measurement_stale();
    OutputAreaMap copy = changed;
    if (ZVirtualGeneralPixelMap* target = inq_input_map(0))
        copy.bounds = target->inq_rect();
    PixelMapOperation::input_invalidated(input, level, copy);
}

void RGBColourMatchOp::create_outputs(int, PixelMapOperation*)
{
    ZVirtualGeneralPixelMap* source = inq_input_map(1);
    const bool source_changed = note_source(source, seen_source);

    // The target statistics and tables go with the old kernel. The new one starts without
    // statistics, which makes compute_area measure the target and rebuild all three tables even if
    // no Fade has changed.
    kernel.reset();
    ZVirtualGeneralPixelMap* target = inq_input_map(0);
    if (!target) {
        clear_output(0);
    } else {
        switch (target->inq_depth()) {
        case 0:
            kernel = std::make_unique<RGBColourMatchInternalTyped<uint8_t>>();
            break;
        case 1:
            kernel = std::make_unique<RGBColourMatchInternalTyped<uint16_t>>();
            break;
        // Any other depth leaves the kernel empty; the output is still made, but compute_area
        // answers false.
        default:
            break;
        }
        if (kernel)
            kernel->set_colour_space(colour_space.inq_value());
        set_output(0, new ZVirtualGeneralPixelMap(target->inq_width(), target->inq_height(), target->inq_n_channels(),
                                                  target->inq_depth(), target->inq_tag(), target));
        target_level = histogram_level(target->inq_width(), target->inq_height());
    }

    // A new target alone keeps the source statistics, which do not depend on it.
    if (!source_changed)
        return;
    if (!source) {
        // Disconnected: the last statistics stay in use.
        source_ready = true;
        return;
    }
    // The length follows the source's depth, which may differ from the target's; build_match_table
    // scales between them. Until the source is measured, the zeros give a total of 0 and therefore
    // identity tables.
    const int length = histogram_length(source->inq_depth());
    for (std::vector<int>& h : source_histograms)
        h.assign(static_cast<size_t>(length), 0);
    source_ready = false;
    reset_missing_area(this, source_area, source);
    invalidate_target_area(*this, target, target_area.inq_value());
    source_level = histogram_level(source->inq_width(), source->inq_height());
}

// Works in a fixed order: source statistics, target statistics, tables, pixels. Each table needs
// both histograms, and the kernel needs finished tables.
bool RGBColourMatchOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!kernel || !out)
        return false;
    ZIntRect r = requested.bounds;
    r.intersect(out->inq_rect());
    if (r.is_empty())
        return true;
    out->expand_rect_to_level(r, level);

    bool statistics_changed = false;
    ZVirtualGeneralPixelMap* source = inq_input_map(1);
    const int source_length = static_cast<int>(source_histograms[0].size());
    if (!source_ready && source && (source_length == 256 || source_length == 65536)) {
        // Measures at the requested level or at source_level, whichever is lower: a request at
        // level 5 with source_level 2 asks for level 2.
        const int l = clamp_level(*source, std::min(level, std::max(source_level, 0)));
        const ZIntRect whole = source->inq_rect();
        source->update_level(l);
        LockedPixelMap picture;
        LockedPixelMap mask;
        lock_statistics(*source, whole, l, source_area.inq_value(), picture, mask);
        // If the picture cannot be locked, source_ready stays false and the next call tries again.
        if (picture) {
            const int space = colour_space.read_value(0);
            // The source's own depth picks the pixel type, independently of the kernel's.
            if (source_length == 256)
                build_cumulative_histograms<uint8_t>(*picture.inq_map(), mask.inq_map(), source_histograms[0].data(),
                                                     source_histograms[1].data(), source_histograms[2].data(), 256,
                                                     space, true);
            else
                build_cumulative_histograms<uint16_t>(*picture.inq_map(), mask.inq_map(),
                                                      source_histograms[0].data(), source_histograms[1].data(),
                                                      source_histograms[2].data(), 65536, space, true);
            source_ready = true;
            statistics_changed = true;
        }
    }

    ZVirtualGeneralPixelMap* target = inq_input_map(0);
    if (!target)
        return false;
    const int area_id = target_area.inq_value();
    kernel->set_use_mask(area_id != 0);

    if (kernel->inq_histogram_state() != RGBColourMatchInternal::current) {
        const int l = clamp_level(*target, std::min(level, std::max(target_level, 0)));
        target->update_level(l);
        const ZIntRect valid = target->inq_valid_area(l);
        // A first measurement accepts whatever part of the target is valid, so that there is
        // something to match. Once statistics exist, stale ones stay in use until the whole target
        // is valid, and a partial picture does not replace them.
        if (!valid.is_empty() &&
            (kernel->inq_histogram_state() == RGBColourMatchInternal::no_statistics || valid == target->inq_rect())) {
            LockedPixelMap picture;
            LockedPixelMap mask;
            lock_statistics(*target, valid, l, area_id, picture, mask);
            if (picture) {
                // Set before measuring, because the histograms are counted in the kernel's colour
                // space and apply_to_region later picks its arithmetic by the same value.
                kernel->set_colour_space(colour_space.inq_value());
                kernel->compute_target_histograms(*picture.inq_map(), area_id != 0 ? mask.inq_map() : nullptr);
                // A selection that has gone selects nothing.
                statistics_changed = true;
            }
        }
    }

    for (int c = 0; c < 3; ++c) {
        // New statistics outdate all three tables, while a changed Fade outdates only its own.
        if (fades[c]->has_changed(0) || statistics_changed) {
            // The table's weight is the share of the unchanged level, the complement of the Fade.
            // A Fade of 1 gives weight 0, the full match; a Fade of 0.25 leaves three quarters of
            // the original level.
            const float weight = 1.0f - fades[c]->read_value(0);
            kernel->build_channel_table(c, weight, source_histograms[c].data(),
                                        static_cast<int>(source_histograms[c].size()));
        }
    }
    return run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr);
}

void RGBColourMatchOp::map_input_area(int input, int& level, OutputAreaMap& area)
{
    // The two flags have opposite senses: the source's is true once its statistics are ready, the
    // target's while a measurement is still due. Without a kernel the target's is false. Other
    // inputs leave level and area as they are.
    if (input == 1)
        map_source_area(inq_input_map(1), source_ready, source_level, source_area.inq_value(), level, area);
    else if (input == 0)
        map_target_area(inq_input_map(0), kernel && kernel->inq_histogram_state() != RGBColourMatchInternal::current,
                        target_level, target_area.inq_value(), level, area);
}
