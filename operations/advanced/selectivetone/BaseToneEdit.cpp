/*
 * Recolours a palette by editing a selected group of its clusters and letting the change fade out
 * over similar colours. The source palette is only read and serves to measure how alike clusters
 * are; the output palette is changed in place, so edits applied in turn build on one another. A
 * selection is gathered through mark_cluster() or read from a stream, after which
 * apply_to_palette() of a derived edit rewrites the selected entries and calls spread_change() for
 * the others. That order matters, because the spread is taken from the difference between output
 * and source. The parameter setters end by asking the owner, if there is one, for a new output.
 */
#include "operations/advanced/selectivetone/BaseToneEdit.h"

#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"
#include "foundation/system/ZRandom.h"
#include "operations/advanced/colourmatch/ColourSampling.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <QColor>
#include <QCoreApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

// Tells ahead of the reads whether a memory stream still holds n bytes, so read_selection() can
// turn down an impossible count before it touches the selection.
bool tone_record_has_bytes(ZRStream& stream, int64_t n)
{
    if (!stream.is_good())
        return false;
    if (const auto* memory = dynamic_cast<const ZRMemory*>(&stream))
        return memory->has_bytes(n);
    // Other streams are read as they come; a read past their end fails.
    return true;
}

bool read_float_bits(ZRStream& stream, float& value)
{
    uint32_t bits = 0;
    if (!stream.read_uint32(bits))
        return false;
    // Copying the bits is the well-defined way to turn an integer into the float it encodes. On a
    // failed read value keeps what it had.
    std::memcpy(&value, &bits, sizeof value);
    return true;
}

namespace {

// Worked out in 64 bits because 16-bit channels overflow 32: the largest result is 3 * 65535 *
// 65535, about 12.9 thousand million.
int64_t squared_distance(const ColourSample& a, const ColourSample& b)
{
    const int64_t d0 = int64_t(a.blue) - b.blue;
    const int64_t d1 = int64_t(a.green) - b.green;
    const int64_t d2 = int64_t(a.red) - b.red;
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// Lets loops address a sample as an array: 0 is blue, 1 green, 2 red. It relies on the three
// fields lying next to each other in that order, which the colour array and the stream records
// follow as well.
int32_t* channels(ColourSample& s)
{
    return &s.blue;
}

int32_t limit_channel(int64_t v, int max_value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, max_value));
}

// A double brought into a range that every later integer step can take.
int64_t to_int64(double v)
{
    // Only NaN differs from itself. Converting NaN or a value beyond the integer range is
    // undefined in C++, so the first becomes 0 and the second, infinities included, is clamped.
    if (!(v == v))
        return 0;
    return static_cast<int64_t>(std::clamp(v, -1.0e15, 1.0e15));
}

// The context under which the labels are looked up for translation; it has to match the one in the
// translation files.
const char* const edit_context = "BaseToneEdit";

} // namespace

// ---- BaseToneEdit ---------------------------------------------------------------------------------

BaseToneEdit::BaseToneEdit(const int32_t* bucket_table, const ColourSample* source_palette,
                           ColourSample* output_palette, ToneEditOwner* owner)
    : bucket_table(bucket_table),
      source_palette(source_palette),
      output_palette(output_palette),
      owner(owner),
      selected(n_clusters, false)
{
    // -1 stands for no selected cluster near enough.
    std::fill(nearest, nearest + n_clusters, -1);
}

BaseToneEdit::~BaseToneEdit() = default;

// An empty hook, like stroke_finished() below, for edits that keep something derived from the
// selection.
void BaseToneEdit::clusters_changed() {}

void BaseToneEdit::stroke_finished() {}

int BaseToneEdit::inq_owner_max_value() const
{
    // Without an owner the 8-bit scale is assumed.
    return owner ? owner->inq_max_value() : 255;
}

bool BaseToneEdit::is_selected(int cluster) const
{
    return cluster >= 0 && cluster < n_clusters && selected[static_cast<size_t>(cluster)];
}

int BaseToneEdit::inq_nearest(int cluster) const
{
    // The value dates from the last spread_change() and is not refreshed when the selection
    // changes.
    return cluster >= 0 && cluster < n_clusters ? nearest[cluster] : -1;
}

bool BaseToneEdit::mark_cluster(int cluster, bool add)
{
    // Dropped before the checks, so even a refused call makes the next spread_change() search
    // again.
    nearest_valid = false;
    if (cluster < 0 || cluster >= n_clusters)
        return false;
    if (!add) {
        if (selected[static_cast<size_t>(cluster)]) {
            selected[static_cast<size_t>(cluster)] = false;
            // clusters and selected describe the same set and must change together. The flag was
            // set, so the search finds the id.
            clusters.erase(std::find(clusters.begin(), clusters.end(), cluster));
        }
        // Removing a cluster that was not selected counts as success too.
        return true;
    }
    if (selected[static_cast<size_t>(cluster)])
        return true;
    // The first cluster is free; a later one must lie close to at least one already selected, so a
    // selection can creep along a chain of similar colours. A difference of 11 in each channel
    // gives 363 and passes, 12 gives 432 and is refused. Source colours are compared, so earlier
    // edits have no influence.
    bool accepted = clusters.empty();
    for (size_t i = 0; !accepted && i < clusters.size(); ++i)
        accepted = squared_distance(source_palette[clusters[i]], source_palette[cluster]) < 432;
    if (!accepted)
        return false;
    clusters.push_back(cluster);
    selected[static_cast<size_t>(cluster)] = true;
    return true;
}

// Call after the selected entries have been changed. An unselected cluster follows its nearest
// selected one by a share that falls linearly from 1 at distance 0 to 0 at the length of the shift
// divided by falloff.
void BaseToneEdit::spread_change(int max_value)
{
    const ColourSample* src = source_palette;
    ColourSample* out = output_palette;
    for (int i = 0; i < n_clusters; ++i) {
        if (selected[static_cast<size_t>(i)])
            continue;
        int b = -1;
        int64_t d2 = 0;
        // Just the index is cached; the distance is cheap to work out again. Both depend on the
        // source palette alone, so a changed falloff needs no new search.
        if (nearest_valid) {
            b = nearest[i];
            if (b >= 0)
                d2 = squared_distance(src[i], src[b]);
        } else {
            // The largest distance possible at this depth, 195075 for 255. A candidate has to be
            // strictly closer, so on a tie the cluster selected earlier stays, and b remains -1 if
            // nothing comes closer.
            d2 = 3 * int64_t(max_value) * max_value;
            for (int m : clusters) {
                const int64_t d = squared_distance(src[m], src[i]);
                if (d < d2) {
                    b = m;
                    d2 = d;
                }
            }
            nearest[i] = b;
        }
        if (b < 0)
            continue;
        const int64_t shift[3] = {int64_t(out[b].blue) - src[b].blue, int64_t(out[b].green) - src[b].green,
                                  int64_t(out[b].red) - src[b].red};
        const int64_t length2 = shift[0] * shift[0] + shift[1] * shift[1] + shift[2] * shift[2];
        const float l2 = static_cast<float>(length2);
        const float fd2 = static_cast<float>(d2);
        // Goes on only if the shift reaches this cluster: length 30 at falloff 2 reaches up to a
        // distance of 15. Written as a negation so that NaN, from a zero shift with a zero
        // falloff, is skipped as well. A zero shift never gets past this point, which keeps the
        // division by a below defined.
        if (!(l2 / (falloff * falloff) > fd2))
            continue;
        const float a = std::sqrt(l2);
        const float d = std::sqrt(fd2) * falloff;
        int32_t* o = channels(out[i]);
        for (int c = 0; c < 3; ++c) {
            // With a shift of 30 in one channel, falloff 2 and distance 5, d is 10 and the channel
            // moves by 30 * 20 / 30 = 20. It is added to the present output, so the effect of
            // earlier edits is kept.
            const float moved = static_cast<float>(shift[c]) * (a - d) / a + static_cast<float>(o[c]);
            o[c] = limit_channel(to_int64(static_cast<double>(moved)), max_value);
        }
    }
    nearest_valid = true;
}

// Count, ids, falloff: read_selection() expects this order.
bool BaseToneEdit::write_selection(ZWStream& stream) const
{
    stream.write_int32(static_cast<int32_t>(clusters.size()));
    for (int id : clusters)
        stream.write_int32(id);
    stream.write_float(falloff);
    return true;
}

// The result tells whether the record was accepted, whole whether it was read to its end. A
// refused but whole record leaves the stream at the data that follows, so the caller can carry on
// reading.
bool BaseToneEdit::read_selection(ZRStream& stream, bool* whole)
{
    nearest_valid = false;
    if (whole)
        *whole = false;
    int32_t n = 0;
    // The ids and the falloff take four bytes each, so 3 ids need 16 bytes.
    if (!stream.read_int32(n) || n < 0 || n > n_clusters || !tone_record_has_bytes(stream, 4 * int64_t(n) + 4))
        return false;
    // Ids out of range refuse the record, which is still read to its end.
    bool refused = false;
    for (int32_t k = 0; k < n; ++k) {
        int32_t id = -1;
        if (!stream.read_int32(id))
            return false;
        if (id < 0 || id >= n_clusters) {
            refused = true;
            continue;
        }
        // Ids are added to the present selection, which is not cleared first; one that occurs
        // twice is taken once.
        if (!selected[static_cast<size_t>(id)]) {
            selected[static_cast<size_t>(id)] = true;
            clusters.push_back(id);
        }
    }
    float f = falloff;
    if (!read_float_bits(stream, f))
        return false;
    falloff = f;
    if (whole)
        *whole = true;
    return !refused;
}

// Copies ids, flags and falloff, not the palettes: the ids then refer to this edit's own palettes.
// The cached neighbours are left behind and searched again.
void BaseToneEdit::copy_selection(const BaseToneEdit& other)
{
    clusters = other.clusters;
    selected = other.selected;
    falloff = other.falloff;
    nearest_valid = false;
}

void BaseToneEdit::set_falloff(float value)
{
    falloff = value;
    notify_owner();
}

void BaseToneEdit::notify_owner()
{
    if (owner)
        owner->refresh_output();
}

// The edit picture lives in this static library's resource bundle, which
// the linker keeps only when something names it.
static void init_selective_tone_resources_once()
{
    // The macro declares an external function, so it has to be used in a function outside any
    // namespace.
    Q_INIT_RESOURCE(selectivetone_resources);
}

QImage BaseToneEdit::make_icon() const
{
    // A static local is initialised once, on the first icon; the comma expression runs the
    // registration and yields true.
    static const bool resources = (init_selective_tone_resources_once(), true);
    Q_UNUSED(resources);
    QImage picture(QStringLiteral(":/Orvenna/Resources/empty_transform.png"));
    if (picture.isNull()) {
        picture = QImage(192, 64, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
    }
    picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The discs share a square of 64 by 64, so the radius shrinks with the root of their number:
    // 57.6 for one cluster, 14.4 for sixteen. The lower limit of 1 avoids a division by zero for
    // an empty selection.
    const double r = std::sqrt(4096.0 / std::max<size_t>(1, clusters.size())) * 0.5 * 1.8;
    // Colours of a 16-bit picture are shown by their high byte.
    const int shift = inq_owner_max_value() > 255 ? 8 : 0;
    auto colour_of = [shift](const ColourSample& s) {
        auto byte = [shift](int32_t v) { return std::clamp(v >> shift, 0, 255); };
        return QColor(byte(s.red), byte(s.green), byte(s.blue), 255);
    };
    // A fixed seed gives the same layout each time, so the icon does not jump when it is redrawn.
    ZRandom random(1);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int id : clusters) {
        // Two separate statements fix the order of the draws; as arguments of one call their order
        // would be left to the compiler.
        const double y = random.next_double() * 64.0;
        const double x = random.next_double() * 64.0;
        painter.setBrush(colour_of(source_palette[id]));
        painter.drawEllipse(QPointF(x, y), r, r);
        painter.setBrush(colour_of(output_palette[id]));
        // The output colour goes to the same place in the rightmost 64 pixels as the source colour
        // on the left, so the two sides can be compared disc by disc.
        painter.drawEllipse(QPointF(picture.width() - 64 + x, y), r, r);
    }
    painter.end();
    return picture;
}

// ---- ColourContrastToneEdit ---------------------------------------------------------------------

ColourContrastToneEdit::ColourContrastToneEdit(const int32_t* bucket_table, const ColourSample* source_palette,
                                               ColourSample* output_palette, ToneEditOwner* owner)
    : BaseToneEdit(bucket_table, source_palette, output_palette, owner)
{
}

QString ColourContrastToneEdit::inq_label() const
{
    return QCoreApplication::translate(edit_context, "Color &\nContrast");
}

// Moves the mean of the selected entries towards the chosen colour and stretches their spread
// around it. Range and mean come from the output palette, so the result of earlier edits is the
// starting point.
void ColourContrastToneEdit::apply_to_palette(int max_value)
{
    if (clusters.empty())
        return;
    ColourSample* out = output_palette;
    const int64_t n = static_cast<int64_t>(clusters.size());
    int64_t lo[3] = {max_value, max_value, max_value};
    int64_t hi[3] = {0, 0, 0};
    int64_t sum[3] = {0, 0, 0};
    for (int e : clusters) {
        const int32_t* o = channels(out[e]);
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min<int64_t>(lo[c], o[c]);
            hi[c] = std::max<int64_t>(hi[c], o[c]);
            sum[c] += o[c];
        }
    }
    int64_t mean[3];
    for (int c = 0; c < 3; ++c)
        mean[c] = sum[c] / n;

    // Settings far beyond their scales are held where the sums below stay
    // exact; within them nothing changes.
    const int64_t k = std::clamp<int64_t>(contrast, -(int64_t(1) << 24), int64_t(1) << 24);
    const int64_t a = std::clamp<int64_t>(amount, -65536, 65536);
    int64_t offset = 0;
    // 256 is a factor of 1 because of the shift by 8, so only a real increase of contrast can push
    // entries out of range. A third of the summed overshoot is taken back from all channels: with
    // mean 200, highest 240, k 512 and a limit of 255 the top is 280, and if nothing else
    // overshoots the offset is -(25 / 3) = -8.
    if (k > 256) {
        int64_t excess = 0;
        for (int c = 0; c < 3; ++c) {
            const int64_t top = mean[c] + (((hi[c] - mean[c]) * k) >> 8);
            if (top > max_value)
                excess += top - max_value;
            const int64_t bottom = mean[c] + (((lo[c] - mean[c]) * k) >> 8);
            if (bottom < 0)
                excess += bottom;
        }
        offset = -(excess / 3);
    }
    // Brings the colour, kept on the 0-255 scale, to the picture's depth: 1 for a maximum of 255,
    // 257 for 65535.
    const int64_t s = max_value / 255;
    int64_t kc[3];
    int64_t oc[3];
    bool still[3];
    for (int c = 0; c < 3; ++c) {
        const int64_t target = std::clamp<int64_t>(colour[c], -65536, 65536);
        // The new mean, a mix of colour and old mean. At 8 bits, amount 128, colour 100 and mean
        // 200 give (12800 + 25400) >> 8 = 149.
        const int64_t t = (s * a * target + (255 - a) * mean[c]) >> 8;
        // With old and new mean both 0 there is nothing to scale, and the channel is left alone.
        still[c] = mean[c] == 0 && t == 0;
        double g = 16.0;
        // The spread is scaled along with the mean, at most 16 times, so a very dark mean does not
        // blow up small differences.
        if (mean[c] != 0)
            g = std::min(static_cast<double>(t) / static_cast<double>(mean[c]), 16.0);
        else if (t <= 0)
            g = 1.0;
        // What the cap on g leaves uncovered: mean 2 and target 50 would need 25, 16 reaches 32,
        // and the remaining 18 is added as a constant. Without the cap this is 0 apart from
        // rounding.
        const double r = static_cast<double>(t) - static_cast<double>(mean[c]) * g;
        kc[c] = to_int64(static_cast<double>(k) * g);
        oc[c] = to_int64(static_cast<double>(to_int64((g - 1.0) * static_cast<double>(mean[c]) +
                                                      static_cast<double>(offset))) +
                         r);
    }
    for (int e : clusters) {
        int32_t* o = channels(out[e]);
        for (int c = 0; c < 3; ++c) {
            if (still[c])
                continue;
            // The scaled distance from the mean, placed around the new mean plus offset. Mean 200,
            // new mean 149 and k 256 give a factor of 190, so an entry of 220 ends at about 14 +
            // 149 = 163.
            const int64_t v = (((o[c] - mean[c]) * kc[c]) >> 8) + oc[c] + mean[c];
            o[c] = limit_channel(v, max_value);
        }
    }
    spread_change(max_value);
}

// With amount 0 the colour has no effect on the result, so it can follow the mean of the
// selection; raising the amount later then starts from the present tone. A colour already in use
// is not overwritten.
void ColourContrastToneEdit::stroke_finished()
{
    if (amount != 0 || clusters.empty())
        return;
    int64_t sum[3] = {0, 0, 0};
    for (int e : clusters) {
        const int32_t* o = channels(output_palette[e]);
        for (int c = 0; c < 3; ++c)
            sum[c] += o[c];
    }
    // The colour is kept on the 0-255 scale whatever the picture's depth.
    const int64_t scale = inq_owner_max_value() > 255 ? 257 : 1;
    // A 16-bit mean of 25700 is stored as 25700 / 257 = 100.
    for (int c = 0; c < 3; ++c)
        colour[c] = static_cast<int32_t>(sum[c] / static_cast<int64_t>(clusters.size()) / scale);
}

bool ColourContrastToneEdit::write_settings(ZWStream& stream) const
{
    stream.write_int32(contrast);
    stream.write_int32(amount);
    for (int32_t c : colour)
        stream.write_int32(c);
    return true;
}

bool ColourContrastToneEdit::read_settings(ZRStream& stream)
{
    // Read into a buffer first, so a stream that ends early leaves the settings as they were. The
    // order is that of write_settings().
    int32_t values[5];
    for (int32_t& v : values)
        if (!stream.read_int32(v))
            return false;
    contrast = values[0];
    amount = values[1];
    std::copy(values + 2, values + 5, colour);
    return true;
}

// The values are stored as given; apply_to_palette() limits them. One notification covers all
// five.
void ColourContrastToneEdit::set_parameters(int blue, int green, int red, int amount_value, int contrast_value)
{
    colour[0] = blue;
    colour[1] = green;
    colour[2] = red;
    amount = amount_value;
    contrast = contrast_value;
    notify_owner();
}

// ---- SwatchMatchToneEdit ------------------------------------------------------------------------

SwatchMatchToneEdit::SwatchMatchToneEdit(const int32_t* bucket_table, const ColourSample* source_palette,
                                         ColourSample* output_palette, ToneEditOwner* owner)
    : BaseToneEdit(bucket_table, source_palette, output_palette, owner)
{
    reset_mapping();
}

QString SwatchMatchToneEdit::inq_label() const
{
    return QCoreApplication::translate(edit_context, "From\nPicture");
}

void SwatchMatchToneEdit::reset_mapping()
{
    std::fill(mapping, mapping + n_clusters, -1);
}

// mapping is indexed by position in clusters, not by cluster id, so a changed selection makes its
// entries meaningless. The selection methods of the base do not call this; whoever changes the
// selection has to.
void SwatchMatchToneEdit::clusters_changed()
{
    mapping_valid = false;
}

void SwatchMatchToneEdit::stroke_finished()
{
    mapping_valid = false;
}

void SwatchMatchToneEdit::apply_to_palette(int max_value)
{
    if (clusters.empty() || !swatch_present)
        return;
    const bool wide = max_value > 255;
    // The swatch at the picture's depth: 8-bit colours widen by 257, 16-bit
    // ones keep their high byte.
    ColourSample colours[n_clusters];
    // Works on a copy, so the stored swatch keeps its own depth. 200 widens to 51400, and 51400 >>
    // 8 is 200 again.
    for (int i = 0; i < n_clusters; ++i) {
        colours[i] = swatch[i];
        if (wide != swatch_16bit)
            for (int32_t* c = channels(colours[i]); c != channels(colours[i]) + 3; ++c)
                *c = wide ? *c * 257 : *c >> 8;
    }
    const int n = static_cast<int>(clusters.size());
    // The match depends on source colours and swatch, not on the strength, so moving the strength
    // reuses it.
    if (!mapping_valid) {
        ColourSample selection[n_clusters];
        for (int k = 0; k < n; ++k)
            selection[k] = source_palette[clusters[static_cast<size_t>(k)]];
        if (wide)
            match_colour_sets16(selection, colours, mapping, n);
        else
            match_colour_sets8(selection, colours, mapping, n);
        mapping_valid = true;
    }
    const double s = static_cast<double>(strength);
    for (int k = 0; k < n; ++k) {
        // A position without a partner keeps its colour.
        const int m = mapping[k];
        if (m < 0 || m >= n_clusters)
            continue;
        int32_t* o = channels(output_palette[clusters[static_cast<size_t>(k)]]);
        const int32_t* w = channels(colours[m]);
        // At strength 0.25 an entry of 100 matched with 200 becomes 125. A strength outside 0 to 1
        // overshoots, and the result is held within the channel range.
        for (int c = 0; c < 3; ++c)
            o[c] = limit_channel(to_int64((1.0 - s) * o[c] + s * w[c]), max_value);
    }
    spread_change(max_value);
}

bool SwatchMatchToneEdit::set_swatch(const ZGeneralPixelMap& picture)
{
    const int type = picture.inq_pixel_type();
    if (type != bgra8 && type != bgra16)
        return false;
    ColourSample sampled[n_clusters];
    const int taken = type == bgra16 ? sample_image_colours16(picture, nullptr, sampled, n_clusters)
                                     : sample_image_colours8(picture, nullptr, sampled, n_clusters);
    // Nothing has been stored so far, so a picture that yields no colours leaves the old swatch in
    // use.
    if (taken == 0)
        return false;
    std::copy(sampled, sampled + n_clusters, swatch);
    swatch_16bit = type == bgra16;
    // The old entries refer to the colours of the previous swatch.
    mapping_valid = false;
    swatch_present = true;
    notify_owner();
    return true;
}

void SwatchMatchToneEdit::set_strength(float value)
{
    strength = value;
    notify_owner();
}

bool SwatchMatchToneEdit::write_settings(ZWStream& stream) const
{
    // The flag tells the reader whether colours follow; strength and reserved are written in both
    // cases.
    stream.write_uint8(swatch_present ? 1 : 0);
    if (swatch_present)
        for (const ColourSample& s : swatch)
            for (int32_t c : {s.blue, s.green, s.red})
                stream.write_int32(c);
    stream.write_float(strength);
    stream.write_int32(reserved);
    return true;
}

bool SwatchMatchToneEdit::read_settings(ZRStream& stream)
{
    mapping_valid = false;
    uint8_t present = 0;
    if (!stream.read_uint8(present))
        return false;
    // Colours out of range refuse the record, which is still read to its
    // end; a stream that ends early fails the reads.
    bool refused = false;
    // Everything is read into locals and taken over at the end, so a failed or refused record
    // leaves swatch, strength and reserved unchanged.
    ColourSample read[n_clusters];
    bool wide = false;
    if (present != 0) {
        for (ColourSample& s : read)
            for (int32_t* c = channels(s); c != channels(s) + 3; ++c) {
                if (!stream.read_int32(*c))
                    return false;
                refused = refused || *c < 0 || *c > 65535;
                // The record holds no depth, so a single value above 255 marks the whole swatch as
                // 16-bit.
                wide = wide || *c > 255;
            }
    }
    float s = strength;
    int32_t r = reserved;
    // refused is tested last on purpose: || stops at the first true operand, and the two reads
    // must take place for the stream to reach the end of the record.
    if (!read_float_bits(stream, s) || !stream.read_int32(r) || refused)
        return false;
    if (present != 0) {
        std::copy(read, read + n_clusters, swatch);
        swatch_16bit = wide;
    }
    // Without colours in the record the old ones stay in the array, but the cleared flag keeps
    // apply_to_palette() from using them.
    swatch_present = present != 0;
    strength = s;
    reserved = r;
    return true;
}

// ---- GradientToneEdit -----------------------------------------------------------------------------

GradientToneEdit::GradientToneEdit(const int32_t* bucket_table, const ColourSample* source_palette,
                                   ColourSample* output_palette, ToneEditOwner* owner)
    : BaseToneEdit(bucket_table, source_palette, output_palette, owner)
{
}

QString GradientToneEdit::inq_label() const
{
    return QCoreApplication::translate(edit_context, "Gradient");
}
