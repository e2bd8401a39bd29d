// Hue Saturation Brightness: changes hue, saturation, vibrance and tone of
// the whole picture and, through up to eight colour samples (swatches), of
// chosen colours only, optionally inside an Area. Each pixel is taken apart
// into a hue on a circle of 252 steps, a saturation of 0-255 and a value
// (its largest channel); the value goes through a tone curve, hue and
// saturation shift, and every sample whose hue lies near the pixel's pulls
// hue, saturation and value further, weighted by the hue distance and by
// how saturated the pixel was. The colour is put together again from the
// shared hue-saturation table and the new value.
#pragma once

#include "operations/colour/MaskedOneToOnePMO.h"
#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/parameters/MetaParameterColour.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <array>
#include <cstdint>
#include <memory>

class MetaHSVChangeOp : public MetaMaskedOneToOnePMO {
    Q_OBJECT

public:
    static constexpr int max_samples = 8;
    static constexpr int n_global = 9;
    static constexpr int n_per_sample = 7;
    static constexpr int max_parameters = 11 + n_per_sample * max_samples;

    MetaHSVChangeOp();

    int inq_n_parameters() const override { return 11; }
    const MetaParameter* inq_parameter(int index) const override;
    QString inq_group_name(int group) const override;
    QString inq_group_description(int group) const override;
    int32_t inq_accepted_input_types(int input) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 62; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    QString inq_description() const override;
    bool is_count_parameter(const MetaParameter* parameter) const override;
    PixelMapOperation* create_operation() override;

    // Exposure, Highlight clipping, Highlight Clipping Detail, Vibrance,
    // Hue, Saturation, Brightness, Gamma, Contrast (indices 1-9).
    std::array<MetaParameterTyped<float>, n_global> global_meta;
    MetaParameterTyped<int> count_meta;
    std::array<MetaParameterColour, max_samples> colour_meta;
    // Per sample: Fuzziness, Hue, Saturation, Brightness, Gamma, Contrast.
    std::array<std::array<MetaParameterTyped<float>, 6>, max_samples> sample_meta;
};

class HSVChangeInternal : public PMOInternal {
public:
    HSVChangeInternal();

    // Pixel by pixel: bands may be cut anywhere.
    bool is_cut_independent() const override { return true; }

    virtual void set_global_adjustments(float hue, float saturation, float brightness, float gamma, float contrast,
                                        float exposure, float highlight_clipping, float highlight_detail,
                                        float vibrance) = 0;
    virtual void set_sample_adjustments(int sample, float hue, float saturation, float brightness, float gamma,
                                        float contrast) = 0;

    // The sample's hue centre and its matching width (from the fuzziness;
    // larger is narrower).
    void set_sample_colour(int sample, float red, float green, float blue, float fuzziness);
    // Clamped to 0-8: the count indexes the per-sample arrays.
    void set_n_samples(int n);
    void set_use_mask(bool flag) { use_mask = flag; }
    void set_tables_ready() { tables_ready = true; }
    bool is_tables_ready() const { return tables_ready; }
    // Whether this kernel holds the tables of a sample.
    bool has_sample_tables(int sample) const;

    bool use_mask = false;
    const uint8_t* const* hsv_table = nullptr;
    int n_samples = 0;
    int32_t hue_centre[MetaHSVChangeOp::max_samples] = {};
    int32_t match_width[MetaHSVChangeOp::max_samples] = {};
    bool tables_ready = false;
    // Whether rows may take the eight-pixel form where the processor has
    // one; false keeps every pixel on the one-at-a-time form (the two give
    // the same result; tests and benchmarks compare them).
    bool use_wide_rows = true;
    int32_t hue_offset = 0;
    int32_t vibrance = 0;
    int32_t saturation_change = 0;

protected:
    bool sample_built[MetaHSVChangeOp::max_samples] = {};
};

template <class T>
class HSVChangeInternalTyped : public HSVChangeInternal {
public:
    static constexpr int N = sizeof(T) == 1 ? 255 : 65535;

    void set_global_adjustments(float hue, float saturation, float brightness, float gamma, float contrast,
                                float exposure, float highlight_clipping, float highlight_detail,
                                float vibrance) override;
    void set_sample_adjustments(int sample, float hue, float saturation, float brightness, float gamma,
                                float contrast) override;
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;

    // Entries 0 to N; the spare ones past N stay 0, so that 32-bit loads at
    // any entry stay inside the table.
    static constexpr int table_size = N + 4;
    T tone_table[table_size] = {};
    int32_t sample_hue_offset[MetaHSVChangeOp::max_samples] = {};
    int32_t sample_saturation_change[MetaHSVChangeOp::max_samples] = {};
    T sample_tone_table[MetaHSVChangeOp::max_samples][table_size] = {};

private:
    template <bool masked>
    void map_band(const ZGeneralPixelMap& in, const ZIntRect& rect, const ZGeneralPixelMap* mask,
                  const ZIntRect& mask_rect, ZGeneralPixelMap& out, const ZIntPoint& pos) const;
    // Pixels x0 to x1 of one row, one at a time.
    template <bool masked>
    void map_pixels(const T* s, T* d, const T* m, int x0, int x1) const;
};

// The tone curve of the kind: exposure with highlight roll-off, brightness,
// gamma and contrast, into a table of n + 1 entries (n = 255 or 65535).
template <class T>
void build_hsv_tone_table(T* table, int n, float brightness, float gamma, float contrast, float exposure,
                          float highlight_clipping, float highlight_detail);

class HSVChangeOp : public MaskedOneToOnePMO {
    Q_OBJECT

public:
    explicit HSVChangeOp(MetaHSVChangeOp* meta);
    ~HSVChangeOp() override;

    int inq_n_parameters() const override;
    int inq_max_n_parameters() override { return MetaHSVChangeOp::max_parameters; }
    int inq_n_parameter_groups() const override;
    bool is_parameter_group_active(int group) const override;
    Parameter* inq_parameter(int index) override;
    int inq_n_stored_parameters() override { return MetaHSVChangeOp::max_parameters; }
    Parameter* inq_stored_parameter(int index) override;
    void handle_parameter_change(Parameter* parameter) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    void create_kernel() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;

    // The count of active samples, within 0-8 whatever the parameter holds.
    int inq_n_samples() const;
    ParameterTyped<int>* count_parameter() { return &count; }
    // 1-9 in the order of MetaHSVChangeOp::global_meta.
    ParameterTyped<float>* global_parameter(int index) { return global[static_cast<size_t>(index - 1)].get(); }
    ParameterTyped<ZF_Pixel>* colour_parameter(int sample) { return colours[static_cast<size_t>(sample)].get(); }
    // 0 Fuzziness, 1 Hue, 2 Saturation, 3 Brightness, 4 Gamma, 5 Contrast.
    ParameterTyped<float>* sample_parameter(int sample, int which)
    {
        return samples[static_cast<size_t>(sample)][static_cast<size_t>(which)].get();
    }
    HSVChangeInternal* inq_kernel() const { return kernel; }

private:
    std::array<std::unique_ptr<ParameterTyped<float>>, MetaHSVChangeOp::n_global> global;
    ParameterTyped<int> count;
    std::array<std::unique_ptr<ParameterTyped<ZF_Pixel>>, MetaHSVChangeOp::max_samples> colours;
    std::array<std::array<std::unique_ptr<ParameterTyped<float>>, 6>, MetaHSVChangeOp::max_samples> samples;
    HSVChangeInternal* kernel = nullptr;
};
