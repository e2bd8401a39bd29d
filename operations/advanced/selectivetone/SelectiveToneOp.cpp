/*
 * Recolours a picture by sampling 512 source colours from it, applying a list of tone edits to
 * those colours, and letting a kernel mix each pixel from the edited results. The bucket table,
 * source palette and output palette live here and are shared by pointer with the kernel and the
 * edits, so changing a table takes effect without rebuilding either. The palette is sampled on the
 * first compute and then kept, so later edits only rebuild the output palette and invalidate the
 * output. The same serialised record serves for storage, comparison and undo: a change runs
 * between begin_step and end_step, which compare the records before and after.
 */
#include "operations/advanced/selectivetone/SelectiveToneOp.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWMemory.h"
#include "foundation/streams/ZWStream.h"
#include "operations/advanced/MetaSelectiveToneOp.h"
#include "operations/advanced/colourmatch/ColourSampling.h"
#include "operations/advanced/selectivetone/SelectiveToneCommand.h"
#include "operations/advanced/selectivetone/SelectiveToneLink.h"
#include "operations/colour/ColourMatchFamily.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/commands/GroupCommand.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/notify/ImagingCore.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <algorithm>
#include <cmath>

using namespace colour_match;

namespace {

// The least a stored edit takes: its kind, its selection count and falloff.
constexpr int64_t min_edit_bytes = 12;

// The cast is needed because write_data is not const, though it only reads the operation. Both
// has_same_data and the undo steps compare these bytes, so state left out of the record counts as
// no difference.
void write_record_of(const SelectiveToneOp& op, ZData& data)
{
    ZWMemory out(data);
    const_cast<SelectiveToneOp&>(op).write_data(out);
}

} // namespace

SelectiveToneOp::SelectiveToneOp(MetaSelectiveToneOp* meta) : MouseInterface(meta), link(std::make_shared<CanvasLink>())
{
    // The link is shared with the circle and can outlive the operation, so it holds a plain
    // pointer back that the destructor must clear.
    link->owner = this;
    reset_record();
}

SelectiveToneOp::~SelectiveToneOp()
{
    {
        // Cleared under the lock, so a thread holding the link's mutex sees either a live
        // operation or null, and no queued brush step is left for an operation that is going away.
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        link->owner = nullptr;
        link->requests.clear();
    }
    SelectiveToneOp::create_canvas_items(nullptr);
    // The edits and the kernel point into the tables: they go first.
    edits.clear();
    kernel.reset();
}

// Returns to the unsampled state: every row empty, both palettes black and one default edit. It
// does not invalidate the output; a caller that needs a new render asks for that itself.
void SelectiveToneOp::reset_record()
{
    for (int row = 0; row < n_rows; ++row)
        std::fill(bucket_table + row * row_entries, bucket_table + (row + 1) * row_entries, -1);
    std::fill(source_palette, source_palette + n_clusters, ColourSample{0, 0, 0});
    std::fill(output_palette, output_palette + n_clusters, ColourSample{0, 0, 0});
    palette_built = false;
    palette_16bit = false;
    edits.clear();
    // The list must hold at least one edit, because the setters index it with current_edit without
    // checking for an empty list.
    edits.push_back(create_edit(TE_COLOUR_CONTRAST));
    current_edit = 0;
    if (kernel)
        kernel->palette_changed();
}

// Gives the level at which the picture is roughly 100 to 200 pixels across, taking the square root
// of its area as its size. For 1600 x 1200 the root is about 1386, log2(13.86) is about 3.79, and
// the level is 3. A zero area gives minus infinity and a negative one NaN; both end at level 0.
int SelectiveToneOp::palette_level_for_size(int width, int height)
{
    // Single precision, as the level has always been worked out; the
    // product in 64 bits so that a huge picture does not wrap.
    const float area = static_cast<float>(static_cast<int64_t>(width) * height);
    const float q = std::log(std::sqrt(area) / 100.0f) / std::log(2.0f);
    return q < 0.0f || !(q == q) ? 0 : static_cast<int>(q);
}

// ---- Outputs and computing ---------------------------------------------------------------------------

void SelectiveToneOp::create_outputs(int, PixelMapOperation*)
{
    // The old kernel goes first, so that losing the input or meeting a depth without a kernel
    // leaves none behind; compute_area then returns false.
    kernel.reset();
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in) {
        clear_output(0);
        return;
    }
    switch (in->inq_depth()) {
    case 0:
        kernel = std::make_unique<SelectiveToneInternalTyped<uint8_t, int32_t>>(bucket_table, source_palette,
                                                                                output_palette);
        break;
    case 1:
        kernel = std::make_unique<SelectiveToneInternalTyped<uint16_t, int64_t>>(bucket_table, source_palette,
                                                                                 output_palette);
        break;
    default:
        break;
    }
    set_output(0, new ZVirtualGeneralPixelMap(in->inq_width(), in->inq_height(), in->inq_n_channels(),
                                              in->inq_depth(), in->inq_tag(), in));
    palette_level = palette_level_for_size(in->inq_width(), in->inq_height());
    {
        // The size is written under the link's mutex because the canvas side reads it from another
        // thread.
        std::lock_guard<std::recursive_mutex> guard(link->mutex);
        link->input_width = in->inq_width();
        link->input_height = in->inq_height();
    }
    // A palette read before the picture came, or sampled at another depth,
    // is brought to this kernel and its output rebuilt.
    match_palette_to_kernel();
    rebuild_output_palette();
}

// Converts a built palette between 8 and 16 bits when its depth differs from the kernel's.
// Multiplying by 257 maps 255 to 65535, and shifting right by 8 undoes it exactly: 200 becomes
// 51400 and then 200 again. Going from 16 to 8 bits loses the low byte.
void SelectiveToneOp::match_palette_to_kernel()
{
    if (!kernel || !palette_built)
        return;
    const bool wide = kernel->inq_max_value() > 255;
    if (wide == palette_16bit)
        return;
    for (ColourSample& s : source_palette)
        for (int32_t* c : {&s.blue, &s.green, &s.red})
            *c = wide ? *c * 257 : *c >> 8;
    // The rows must be filed again after the scaling, since a colour's row is computed with a
    // different divisor at each depth and rounding can move it to a neighbouring row.
    if (wide)
        build_brightness_buckets16(bucket_table, source_palette, n_rows, n_clusters);
    else
        build_brightness_buckets8(bucket_table, source_palette, n_rows, n_clusters);
    palette_16bit = wide;
    // Neighbours the kernel remembered were found with the old values and ids, so they must not be
    // used with the converted tables.
    kernel->palette_changed();
}

void SelectiveToneOp::input_invalidated(int input, int level, const OutputAreaMap& area)
{
    // Cached clusters belong to the pixels they were found for.
    if (kernel)
        kernel->drop_caches();
    PixelMapOperation::input_invalidated(input, level, area);
}

// Renders one area, first sampling the palette if there is none. An area that is empty after
// clipping counts as success, while a missing kernel, input or output is a failure.
bool SelectiveToneOp::compute_area(int level, int, const OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!kernel || !out || !in)
        return false;
    ZIntRect r = area.bounds;
    r.intersect(out->inq_rect());
    if (r.is_empty())
        return true;
    out->expand_rect_to_level(r, level);
    if (!palette_built) {
        // Sampling uses the finer of the requested level and the palette level. With a palette
        // level of 3, a render at level 5 samples at 3, and one at level 1 samples at 1. The
        // palette then stays as sampled, whatever level is rendered next.
        const int l = clamp_level(*in, std::min(level, std::max(palette_level, 0)));
        in->update_level(l);
        LockedPixelMap picture;
        LockedPixelMap none;
        lock_statistics(*in, in->inq_rect(), l, 0, picture, none);
        // palette_built is still false here, so the next compute tries the sampling again.
        if (!picture)
            return false;
        kernel->build_palette(*picture.inq_map());
        palette_16bit = kernel->inq_max_value() > 255;
        palette_built = true;
        palette_sample_level = l;
        // The output palette still derives from the old source colours, and the kernel mixes
        // pixels from it, so it has to be rebuilt before the run.
        rebuild_output_palette();
    }
    // Set before the run starts, because the workers choose their cache records by this level.
    kernel->set_cache_level(level);
    return run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr);
}

void SelectiveToneOp::map_input_area(int, int& level, OutputAreaMap& area)
{
    // Before the palette exists the whole picture is needed at no finer
    // than the palette level.
    map_target_area(inq_input_map(0), !palette_built, palette_level, 0, level, area);
}

// Equality covers the whole record, not just the rendered result: two operations that differ only
// in which edit is current are reported as different.
bool SelectiveToneOp::has_same_data(PixelMapOperation* other)
{
    auto* tone = dynamic_cast<SelectiveToneOp*>(other);
    if (!tone)
        return false;
    ZData a;
    ZData b;
    write_record_of(*this, a);
    write_record_of(*tone, b);
    return a == b;
}

// ---- Palette and edits -------------------------------------------------------------------------------

int SelectiveToneOp::inq_max_value() const
{
    // Without a kernel the answer comes from the depth of the stored palette, which is 8 bits
    // until a palette says otherwise.
    return kernel ? kernel->inq_max_value() : (palette_16bit ? 65535 : 255);
}

// An unknown kind gives null, which callers must check; parse_edits treats it as damage. Each edit
// receives pointers into this operation's tables and so must not outlive it.
std::unique_ptr<BaseToneEdit> SelectiveToneOp::create_edit(int kind)
{
    switch (kind) {
    case TE_COLOUR_CONTRAST:
        return std::make_unique<ColourContrastToneEdit>(bucket_table, source_palette, output_palette, this);
    case TE_SWATCH_MATCH:
        return std::make_unique<SwatchMatchToneEdit>(bucket_table, source_palette, output_palette, this);
    case TE_GRADIENT:
        return std::make_unique<GradientToneEdit>(bucket_table, source_palette, output_palette, this);
    default:
        return nullptr;
    }
}

BaseToneEdit* SelectiveToneOp::inq_edit(int i) const
{
    return i >= 0 && i < inq_n_edits() ? edits[static_cast<size_t>(i)].get() : nullptr;
}

int SelectiveToneOp::inq_edit_kind(int i) const
{
    const BaseToneEdit* e = inq_edit(i);
    return e ? e->inq_kind() : -1;
}

QString SelectiveToneOp::inq_edit_label(int i) const
{
    const BaseToneEdit* e = inq_edit(i);
    return e ? e->inq_label() : QString();
}

// Starts from a fresh, clamped copy of the source palette each time and then applies the edits in
// list order. Without the fresh copy, repeated calls would pile the edits on top of their own
// earlier results. With no kernel the channel maximum is not settled, so the work waits for
// create_outputs.
void SelectiveToneOp::rebuild_output_palette()
{
    if (!kernel)
        return;
    const int top = kernel->inq_max_value();
    for (int i = 0; i < n_clusters; ++i) {
        output_palette[i] = source_palette[i];
        for (int32_t* c : {&output_palette[i].blue, &output_palette[i].green, &output_palette[i].red})
            *c = std::clamp(*c, 0, top);
    }
    for (const std::unique_ptr<BaseToneEdit>& e : edits)
        e->apply_to_palette(top);
}

// Leaves the source palette and the kernel's cached clusters alone, so the new render can reuse
// them and only mix the new output colours.
void SelectiveToneOp::refresh_output()
{
    rebuild_output_palette();
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (in && inq_output(0))
        invalidate_output(OutputAreaMap(in->inq_rect()), -1, -1);
}

void SelectiveToneOp::new_edit()
{
    begin_step();
    edits.push_back(create_edit(TE_COLOUR_CONTRAST));
    current_edit = inq_n_edits() - 1;
    emit edits_changed();
    end_step(tr("New Edit"));
}

void SelectiveToneOp::delete_current_edit()
{
    begin_step();
    edits.erase(edits.begin() + current_edit);
    if (edits.empty())
        edits.push_back(create_edit(TE_COLOUR_CONTRAST));
    // Deleting the last of three edits leaves current_edit at 2 with two edits remaining, so it
    // moves to 1. Deleting an earlier one makes the following edit current.
    current_edit = std::min(current_edit, inq_n_edits() - 1);
    refresh_output();
    emit edits_changed();
    end_step(tr("Delete Edit"));
}

void SelectiveToneOp::set_current_edit_kind(int kind)
{
    if (edits[static_cast<size_t>(current_edit)]->inq_kind() == kind)
        return;
    // Created before the step opens, so an unknown kind can return without leaving begin_step
    // unmatched. The selection is copied across, but the old edit's settings are not.
    std::unique_ptr<BaseToneEdit> e = create_edit(kind);
    if (!e)
        return;
    begin_step();
    e->copy_selection(*edits[static_cast<size_t>(current_edit)]);
    edits[static_cast<size_t>(current_edit)] = std::move(e);
    refresh_output();
    emit edits_changed();
    end_step(tr("Change Edit"));
}

void SelectiveToneOp::set_current_edit(int index)
{
    if (index < 0 || index >= inq_n_edits() || index == current_edit)
        return;
    // The current edit is part of the record, so merely choosing another one makes an undo step.
    begin_step();
    current_edit = index;
    emit edits_changed();
    end_step(tr("Choose Edit"));
}

void SelectiveToneOp::set_colour_contrast(int blue, int green, int red, int amount, int contrast)
{
    auto* e = dynamic_cast<ColourContrastToneEdit*>(inq_edit(current_edit));
    if (!e)
        return;
    begin_step();
    e->set_parameters(blue, green, red, amount, contrast);
    end_step(tr("Change Edit"));
}

void SelectiveToneOp::set_falloff(float falloff)
{
    begin_step();
    edits[static_cast<size_t>(current_edit)]->set_falloff(falloff);
    end_step(tr("Change Edit"));
}

void SelectiveToneOp::set_strength(float strength)
{
    auto* e = dynamic_cast<SwatchMatchToneEdit*>(inq_edit(current_edit));
    if (!e)
        return;
    begin_step();
    e->set_strength(strength);
    end_step(tr("Change Edit"));
}

bool SelectiveToneOp::set_swatch(const ZGeneralPixelMap& picture)
{
    auto* e = dynamic_cast<SwatchMatchToneEdit*>(inq_edit(current_edit));
    if (!e)
        return false;
    begin_step();
    const bool taken = e->set_swatch(picture);
    // The step is closed even when the swatch is refused; if the record did not change, end_step
    // pushes nothing.
    end_step(tr("Change Edit"));
    return taken;
}

// Expects all 128 x 64 bucket entries and 512 colours, already at the kernel's depth. Without a
// kernel they are taken as 8 bits, and create_outputs converts them if a 16-bit picture arrives.
void SelectiveToneOp::set_palette(const int32_t* buckets, const ColourSample* palette)
{
    std::copy(buckets, buckets + n_rows * row_entries, bucket_table);
    std::copy(palette, palette + n_clusters, source_palette);
    palette_built = true;
    palette_16bit = kernel ? kernel->inq_max_value() > 255 : false;
    if (kernel)
        kernel->palette_changed();
    rebuild_output_palette();
}

// ---- Undo steps ------------------------------------------------------------------------------------

void SelectiveToneOp::begin_step()
{
    // Steps nest: only the outermost begin takes the snapshot, so a change made up of several
    // smaller ones becomes a single undo command.
    if (step_depth++ > 0)
        return;
    step_before = std::make_unique<ZData>();
    write_record_of(*this, *step_before);
}

void SelectiveToneOp::end_step(const QString& text)
{
    // An inner end only lowers the depth, from 2 to 1 for instance; the one that reaches 0 goes on
    // to compare. An end without a begin is ignored.
    if (step_depth <= 0 || --step_depth > 0)
        return;
    std::unique_ptr<ZData> before = std::move(step_before);
    OperationNet* net = inq_net();
    if (!before || !net)
        return;
    ZData now;
    write_record_of(*this, now);
    // A change that leaves the bytes as they were adds no command to the undo history.
    if (now == *before)
        return;
    net->push_command(new SelectiveToneCommand(net->inq_open_group(), this, *before, text));
}

void SelectiveToneOp::restore_record(const ZData& record)
{
    ZRMemory in(record);
    read_data(in);
    // read_data has already rebuilt the output palette, but it does not invalidate the output;
    // this call does.
    refresh_output();
    emit edits_changed();
    update_canvas();
}

// ---- The record ----------------------------------------------------------------------------------------

bool SelectiveToneOp::write_data(ZWStream& stream)
{
    // A row with two ids is written as three numbers, the last being -1, while a full row of 64
    // has no terminator. The reader must stop by the same two conditions or everything after the
    // row shifts.
    for (int row = 0; row < n_rows; ++row) {
        const int32_t* ids = bucket_table + row * row_entries;
        for (int e = 0; e < row_entries; ++e) {
            stream.write_int32(ids[e]);
            if (ids[e] == -1)
                break;
        }
    }
    for (const ColourSample& s : source_palette)
        for (int32_t c : {s.blue, s.green, s.red})
            stream.write_int32(c);
    write_edits(stream);
    return true;
}

// Writes the current index, the count, and then kind, selection and settings for each edit. No
// edit stores its length, so a reader has to understand one edit to find the next.
void SelectiveToneOp::write_edits(ZWStream& stream) const
{
    stream.write_int32(current_edit);
    stream.write_int32(static_cast<int32_t>(edits.size()));
    for (const std::unique_ptr<BaseToneEdit>& e : edits) {
        stream.write_int32(e->inq_kind());
        e->write_selection(stream);
        e->write_settings(stream);
    }
}

namespace {

// The edit list as read: refused (damaged), and whether the record's end
// was still found.
struct EditsRead {
    std::vector<std::unique_ptr<BaseToneEdit>> edits;
    int32_t current = 0;
    bool damaged = false;
    // Damaged but whole means the values were bad yet the stream stands at the record's end, so
    // whatever follows can still be read.
    bool whole = true;
};

} // namespace

static EditsRead parse_edits(SelectiveToneOp& op, ZRStream& stream)
{
    EditsRead read;
    int32_t count = 0;
    // The count is checked before the loop, so a corrupt number cannot start a long run of reads.
    // The product is taken in 64 bits: even the largest 32-bit count times 12 does not overflow.
    if (!stream.read_int32(read.current) || !stream.read_int32(count) || count < 0 ||
        !tone_record_has_bytes(stream, min_edit_bytes * count)) {
        read.damaged = true;
        read.whole = false;
        return read;
    }
    for (int32_t i = 0; i < count; ++i) {
        int32_t kind = -1;
        if (!stream.read_int32(kind)) {
            read.damaged = true;
            read.whole = false;
            break;
        }
        std::unique_ptr<BaseToneEdit> e = op.create_edit(kind);
        if (!e) {
            // Its records' length is unknown: nothing after it can be read.
            read.damaged = true;
            read.whole = false;
            break;
        }
        bool whole = true;
        // Bad ids in a selection that was read to its end only mark the record as damaged; reading
        // goes on so that the end of the list is found.
        const bool ids_read = e->read_selection(stream, &whole);
        if (!whole) {
            read.damaged = true;
            read.whole = false;
            break;
        }
        if (!e->read_settings(stream)) {
            read.damaged = true;
            // Settings refused while the stream is still good do not stop the loop. The edit is
            // still added, but both callers discard the list once it is damaged.
            read.whole = stream.is_good();
            if (!read.whole)
                break;
        }
        read.damaged = read.damaged || !ids_read;
        read.edits.push_back(std::move(e));
    }
    return read;
}

// Reads everything into locals and installs it only if all of it is valid, so a bad record never
// leaves half its tables in place; it resets the operation instead. The result tells whether the
// record's end was reached, not whether its contents were accepted: a damaged but complete record
// returns true.
bool SelectiveToneOp::read_data(ZRStream& stream)
{
    bool damaged = false;
    bool whole = true;
    int32_t rows[n_rows * row_entries];
    int n_ids = 0;
    for (int row = 0; row < n_rows && whole; ++row) {
        int32_t* ids = rows + row * row_entries;
        std::fill(ids, ids + row_entries, -1);
        for (int e = 0; e < row_entries; ++e) {
            int32_t v = -1;
            if (!stream.read_int32(v)) {
                whole = false;
                break;
            }
            // Ids run from 0 to 511. A bad one marks the damage, but reading continues, because
            // only -1 or the 64th entry ends a row.
            if (v < -1 || v >= n_clusters)
                damaged = true;
            ids[e] = v;
            if (v == -1)
                break;
            ++n_ids;
        }
    }
    ColourSample palette[n_clusters];
    bool wide = false;
    for (int i = 0; i < n_clusters && whole; ++i)
        for (int32_t* c : {&palette[i].blue, &palette[i].green, &palette[i].red}) {
            if (!stream.read_int32(*c)) {
                whole = false;
                break;
            }
            if (*c < 0 || *c > 65535)
                damaged = true;
            // The record does not store the palette's depth; a single channel above 255 marks it
            // as 16 bits.
            wide = wide || *c > 255;
        }
    // Rows with one or two ids cannot give a pixel its three clusters;
    // rows without any are a palette not sampled yet.
    if (n_ids > 0 && n_ids < 3)
        damaged = true;
    EditsRead read;
    if (whole) {
        read = parse_edits(*this, stream);
        whole = read.whole;
        damaged = damaged || read.damaged;
    }
    if (damaged || !whole) {
        reset_record();
        report_damaged_record();
        return whole;
    }

    // Compared before the copy overwrites the old tables. Undoing an edit usually brings back the
    // same palette, and the kernel can then keep its cached clusters.
    const bool tables_same = std::equal(rows, rows + n_rows * row_entries, bucket_table) &&
                             std::equal(palette, palette + n_clusters, source_palette);
    std::copy(rows, rows + n_rows * row_entries, bucket_table);
    std::copy(palette, palette + n_clusters, source_palette);
    palette_built = n_ids > 0;
    palette_16bit = wide;
    edits = std::move(read.edits);
    if (edits.empty())
        edits.push_back(create_edit(TE_COLOUR_CONTRAST));
    // A stored index outside the list is pulled in rather than refused: 7 with three edits becomes
    // 2.
    current_edit = std::clamp(read.current, 0, inq_n_edits() - 1);
    if (kernel && !tables_same)
        kernel->palette_changed();
    // The palette must be at the kernel's depth before the rebuild, which clamps to the kernel's
    // maximum and passes that maximum to the edits.
    match_palette_to_kernel();
    rebuild_output_palette();
    return true;
}

// Replaces only the edits and keeps the sampled palette. Damage here leaves one default edit and,
// unlike read_data, returns false even if the end was found. With notify false the output palette
// stays as it was until the caller refreshes it.
bool SelectiveToneOp::read_edits(ZRStream& stream, bool notify)
{
    EditsRead read = parse_edits(*this, stream);
    const bool ok = !read.damaged && read.whole;
    if (ok) {
        edits = std::move(read.edits);
        if (edits.empty())
            edits.push_back(create_edit(TE_COLOUR_CONTRAST));
        current_edit = std::clamp(read.current, 0, inq_n_edits() - 1);
    } else {
        edits.clear();
        edits.push_back(create_edit(TE_COLOUR_CONTRAST));
        current_edit = 0;
        report_damaged_record();
    }
    if (notify) {
        refresh_output();
        emit edits_changed();
    }
    return ok;
}

void SelectiveToneOp::report_damaged_record()
{
    // A dialog, not a hint: it is shown whatever hints the user has seen.
    imaging_core.notify_user_message(tr("The Selective Tone edits of this picture were damaged: its colours are "
                                        "sampled again and its edits start afresh."),
                                     false, nullptr);
}
