// The tone edits of Selective Tone. An edit is a selection of clusters (of
// the 512 palette colours), a falloff and the settings of its kind; it
// changes the output colours of its clusters and carries the change, faded
// by colour distance, to the clusters it did not select:
// - kind 0, ColourContrastToneEdit ("Color & Contrast"): contrast around
//   the selection's mean, pulled towards a target colour by an amount;
// - kind 1, SwatchMatchToneEdit ("From Picture"): each cluster takes a
//   colour sampled from another picture, paired so that the total colour
//   distance is least, mixed in by a strength;
// - kind 2, GradientToneEdit ("Gradient"): only a selection.
//
// The owner rebuilds its output palette by copying the source palette and
// letting every edit, in list order, apply itself; each edit starts from
// what the edits before it left. Every value written to the output palette
// lies in 0 .. max_value.
//
// The selection keeps the order in which clusters were added (removals keep
// the order of the rest): that order pairs clusters with swatch colours and
// settles ties of the spread, so it is stored with the edit and read back
// the same.
//
// Saved form, big-endian: the selection record (count, ids, falloff as a
// float) and the kind's settings record: kind 0 contrast, amount, colour
// blue, green, red (int32 each); kind 1 a byte (1 with a swatch), the 512
// swatch colours (blue, green, red int32) only with a swatch, the strength
// (float) and a reserved int32; kind 2 nothing. Readers refuse ids outside
// 0 .. 511, counts beyond 512 or beyond the bytes left, and swatch colours
// outside 0 .. 65535.
//
// Threads: the editor thread (the owner's).
#pragma once

#include "operations/colour/ColourSetMatch.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <vector>

class ZGeneralPixelMap;
class ZRStream;
class ZWStream;

// Whether a record's stream can still deliver n bytes: checked where the
// stream knows its length (memory), true otherwise (reads past the end of
// other streams fail one by one).
bool tone_record_has_bytes(ZRStream& stream, int64_t n);
// A float stored as its bit pattern, big-endian (ZWStream::write_float).
bool read_float_bits(ZRStream& stream, float& value);

// What an edit asks of its owner.
class ToneEditOwner {
public:
    virtual ~ToneEditOwner() = default;
    // Rebuilds the output palette from all edits and redraws.
    virtual void refresh_output() = 0;
    // The channel maximum of the picture edited: 255 or 65535.
    virtual int inq_max_value() const = 0;
};

enum ToneEditKind { TE_COLOUR_CONTRAST = 0, TE_SWATCH_MATCH = 1, TE_GRADIENT = 2 };

class BaseToneEdit {
public:
    static constexpr int n_clusters = 512;

    BaseToneEdit(const int32_t* bucket_table, const ColourSample* source_palette, ColourSample* output_palette,
                 ToneEditOwner* owner);
    virtual ~BaseToneEdit();

    BaseToneEdit(const BaseToneEdit&) = delete;
    BaseToneEdit& operator=(const BaseToneEdit&) = delete;

    // Changes the output palette (values within 0 .. max_value).
    virtual void apply_to_palette(int max_value) = 0;
    // The brush changed the selection.
    virtual void clusters_changed();
    // A brush stroke ended.
    virtual void stroke_finished();
    virtual int inq_kind() const = 0;
    virtual QString inq_label() const = 0;
    virtual bool write_settings(ZWStream& stream) const = 0;
    // False when the record is refused (the fields may then hold part of
    // it); a refused record that the stream held whole leaves the stream
    // good, one cut short leaves it failed.
    virtual bool read_settings(ZRStream& stream) = 0;

    // Adds (add true) or removes one cluster. An addition to a non-empty
    // selection is refused (false) unless some selected cluster lies at a
    // squared distance below 432 from it in the source palette.
    bool mark_cluster(int cluster, bool add);
    // Carries the selection's change to every unselected cluster.
    void spread_change(int max_value);
    bool has_clusters() const { return !clusters.empty(); }
    bool is_selected(int cluster) const;
    // In selection order.
    const std::vector<int>& inq_clusters() const { return clusters; }
    // The selected cluster nearest to an unselected one, -1 for none, as the
    // last spread found it.
    int inq_nearest(int cluster) const;
    bool is_nearest_valid() const { return nearest_valid; }

    bool write_selection(ZWStream& stream) const;
    // Adds the stored ids to the selection and takes the falloff; false when
    // the record is refused. whole (when given) tells whether the record
    // was read to its end (ids out of range refuse a record that is).
    bool read_selection(ZRStream& stream, bool* whole = nullptr);
    void copy_selection(const BaseToneEdit& other);

    float inq_falloff() const { return falloff; }
    void set_falloff(float value);

    // Tells the owner that the edit changed.
    void notify_owner();

    // A preview: on the edit picture, one disc per selected cluster in its
    // source colour within the first 64 columns and one in its output colour
    // within the last 64, at places drawn from a generator seeded with 1.
    // Safe off the GUI thread.
    QImage make_icon() const;

protected:
    int inq_owner_max_value() const;

    const int32_t* bucket_table;
    const ColourSample* source_palette;
    ColourSample* output_palette;
    ToneEditOwner* owner;
    bool nearest_valid = false;
    int32_t nearest[n_clusters];
    float falloff = 8.0f;
    std::vector<int> clusters;
    // Membership of each cluster in clusters.
    std::vector<bool> selected;
};

class ColourContrastToneEdit : public BaseToneEdit {
public:
    ColourContrastToneEdit(const int32_t* bucket_table, const ColourSample* source_palette,
                           ColourSample* output_palette, ToneEditOwner* owner);

    void apply_to_palette(int max_value) override;
    // With amount 0, the colour becomes the selection's mean output colour
    // (on the 0-255 scale).
    void stroke_finished() override;
    int inq_kind() const override { return TE_COLOUR_CONTRAST; }
    QString inq_label() const override;
    bool write_settings(ZWStream& stream) const override;
    bool read_settings(ZRStream& stream) override;

    void set_parameters(int blue, int green, int red, int amount, int contrast);
    int inq_contrast() const { return contrast; }
    int inq_amount() const { return amount; }
    // Blue, green, red on the 0-255 scale.
    const int32_t* inq_colour() const { return colour; }

private:
    int32_t contrast = 512;
    int32_t colour[3] = {128, 128, 128};
    int32_t amount = 0;
};

class SwatchMatchToneEdit : public BaseToneEdit {
public:
    SwatchMatchToneEdit(const int32_t* bucket_table, const ColourSample* source_palette, ColourSample* output_palette,
                        ToneEditOwner* owner);

    void apply_to_palette(int max_value) override;
    void clusters_changed() override;
    void stroke_finished() override;
    int inq_kind() const override { return TE_SWATCH_MATCH; }
    QString inq_label() const override;
    bool write_settings(ZWStream& stream) const override;
    bool read_settings(ZRStream& stream) override;

    // Samples 512 colours of picture (bgra8 or bgra16) as the swatch; false,
    // changing nothing, for another pixel type or a picture without pixels.
    bool set_swatch(const ZGeneralPixelMap& picture);
    void set_strength(float value);
    void reset_mapping();

    bool has_swatch() const { return swatch_present; }
    bool is_swatch_16bit() const { return swatch_16bit; }
    const ColourSample* inq_swatch() const { return swatch; }
    const int32_t* inq_mapping() const { return mapping; }
    bool is_mapping_valid() const { return mapping_valid; }
    float inq_strength() const { return strength; }
    int32_t inq_reserved() const { return reserved; }

private:
    ColourSample swatch[n_clusters] = {};
    int32_t mapping[n_clusters];
    float strength = 1.0f;
    bool mapping_valid = false;
    bool swatch_present = false;
    int32_t reserved = 0;
    // Whether the swatch holds 16-bit colours (it is brought to the
    // picture's depth when applied).
    bool swatch_16bit = false;
};

class GradientToneEdit : public BaseToneEdit {
public:
    GradientToneEdit(const int32_t* bucket_table, const ColourSample* source_palette, ColourSample* output_palette,
                     ToneEditOwner* owner);

    void apply_to_palette(int) override {}
    int inq_kind() const override { return TE_GRADIENT; }
    QString inq_label() const override;
    bool write_settings(ZWStream&) const override { return true; }
    bool read_settings(ZRStream&) override { return true; }
};
