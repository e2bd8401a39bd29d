// Tone: the global tone adjustments - brightness, gamma, contrast, linear
// contrast, exposure with highlight clipping, recovery and flash recovery of
// bright areas, fill light, blacks, per-channel brightness and exposure, a
// contrast around each channel's mean ("Variation"), the colour space's
// gamma, four range controls (highlights, lights, darks, shadows) and
// dehaze - optionally limited to an Area. Everything folds into one lookup
// table per colour channel, built in linear light, so the pixel pass costs
// one lookup per channel whatever the settings. Variation needs the channel
// means of the picture (or of the Area), gathered once and kept until the
// picture or the Area changes.
#pragma once

#include "operations/colour/MaskedOneToOnePMO.h"
#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <array>
#include <cstdint>
#include <memory>

class PixelMapContainerBase;

// The 24 tone values in the order the kernel takes them.
struct ToneSettings {
    double brightness = 0, gamma = 0, contrast = 0, linear_contrast = 0, exposure = 0, recovery = 0,
           flash_recovery = 0, fill_light = 0, blacks = 0, brightness_red = 0, brightness_green = 0,
           brightness_blue = 0, variation = 0, exposure_red = 1, exposure_green = 1, exposure_blue = 1,
           colour_space_gamma = 1, highlight_clipping = 0.5, highlight_detail = 0.5, highlights = 0, lights = 0,
           darks = 0, shadows = 0, dehaze = 0;
};

class MetaBrightenOp : public MetaMaskedOneToOnePMO {
    Q_OBJECT

public:
    static constexpr int n_tone_parameters = 24;

    MetaBrightenOp();

    int inq_n_parameters() const override { return n_tone_parameters + 1; }
    const MetaParameter* inq_parameter(int index) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 36; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    PixelMapOperation* create_operation() override;

    // Parameter index i (1 to 24) is tone_meta[i - 1].
    std::array<MetaParameterTyped<float>, n_tone_parameters> tone_meta;
};

class BrightenInternal : public PMOInternal {
public:
    explicit BrightenInternal(int layout) : layout(layout) {}

    // Pixel by pixel through the tables: bands may be cut anywhere.
    bool is_cut_independent() const override { return true; }

    virtual void set_parameters(const ToneSettings& settings) = 0;
    // The means of channels 0-2 over the input container's picture, counting
    // only pixels whose mask is at least half when a mask is given.
    virtual void compute_statistics(PixelMapContainerBase* input, PixelMapContainerBase* mask) = 0;
    // Stores means (blue, green, red) gathered elsewhere.
    virtual void set_means(int blue, int green, int red) = 0;

    int layout;
    bool use_mask = false;
    bool tables_ready = false;
    bool stats_ready = false;
};

template <class T>
class BrightenInternalTyped : public BrightenInternal {
public:
    static constexpr int N = sizeof(T) == 1 ? 255 : 65535;

    using BrightenInternal::BrightenInternal;

    void set_parameters(const ToneSettings& settings) override;
    void compute_statistics(PixelMapContainerBase* input, PixelMapContainerBase* mask) override;
    void set_means(int blue, int green, int red) override;
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;

    // Blue, green, red tables; blue, green, red means in channel units.
    T tables[3][N + 1] = {};
    int32_t means[3] = {N / 2, N / 2, N / 2};
};

class BrightenOp : public MaskedOneToOnePMO {
    Q_OBJECT

public:
    explicit BrightenOp(MetaBrightenOp* meta);
    ~BrightenOp() override;

    Parameter* inq_parameter(int index) override;
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& changed) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    void create_kernel() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;

    // Parameter index 1 to 24.
    ParameterTyped<float>* tone_parameter(int index) { return tone[static_cast<size_t>(index - 1)].get(); }
    BrightenInternal* inq_kernel() const { return kernel; }
    ToneSettings inq_settings() const;

private:
    bool is_varying() const;

    std::array<std::unique_ptr<ParameterTyped<float>>, MetaBrightenOp::n_tone_parameters> tone;
    BrightenInternal* kernel = nullptr;
};
