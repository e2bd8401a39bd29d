// Recolor (kind 901): restyles a photograph from a learned style model and
// then applies global tone and colour controls. The photo (or the part under
// its Area) is reduced to a palette of sample colours at a coarse level; the
// style model ("Zds/<Style>.zd" in the data folder) turns it into a target
// palette under the style sliders P 0 .. P 31; the tone controls turn that
// into the final palette; and every pixel goes through a 17 x 17 x 17 colour
// cube built from the pairs of source and final colours.
//
// The work is staged so that a slider drag redoes only what it changes: the
// palette is taken again only when the styled part of the photo, the Area or
// the mask threshold changes; a style slider or the style contrast redoes the
// target palette; any other control only the final palette and the cube.
#pragma once

#include "operations/colour/MaskedOneToOnePMO.h"
#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/parameters/MetaParameterApply.h"
#include "operations/core/parameters/MetaParameterEnum.h"
#include "operations/core/parameters/MetaParameterString.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterApply.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/recolour/SwatchColourCube.h"
#include "operations/recolour/SwatchModel.h"
#include "operations/recolour/SwatchPaletteAdjust.h"

#include <QStringList>

#include <memory>

class ZFilePath;

class MetaSwatchOp : public MetaMaskedOneToOnePMO {
    Q_OBJECT

public:
    static constexpr int n_weights = 32;
    static constexpr int n_parameters = 53;

    MetaSwatchOp();
    ~MetaSwatchOp() override;

    int inq_n_parameters() const override { return n_parameters; }
    const MetaParameter* inq_parameter(int index) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    bool is_listed() const override { return false; }
    PixelMapOperation* create_operation() override;

    MetaParameterTyped<float> weight_meta[n_weights];
    MetaParameterString style_meta;
    MetaParameterTyped<float> style_contrast_meta;
    MetaParameterTyped<float> gamma_meta;
    MetaParameterTyped<float> auto_levels_meta;
    MetaParameterTyped<float> exposure_meta;
    MetaParameterTyped<float> recovery_meta;
    MetaParameterTyped<float> fill_light_meta;
    MetaParameterTyped<float> blacks_meta;
    MetaParameterEnum contrast_method_meta;
    MetaParameterTyped<float> contrast_meta;
    MetaParameterTyped<float> dehaze_meta;
    MetaParameterTyped<float> key_meta;
    MetaParameterTyped<float> vibrance_meta;
    MetaParameterTyped<float> saturation_meta;
    MetaParameterTyped<float> colourfulness_meta;
    MetaParameterTyped<float> white_balance_meta;
    MetaParameterTyped<float> temperature_meta;
    MetaParameterTyped<float> tint_meta;
    MetaParameterTyped<float> mask_threshold_meta;
    MetaParameterApply fade_mask_meta;
};

// The kernel: the palettes, the style model and the colour cube, built on the
// editor thread; the worker threads only read the cube.
class SwatchInternal : public PMOInternal {
public:
    enum Stage { palette_needed = 0, palette_taken = 1, target_made = 2, cube_built = 3 };

    SwatchInternal();
    ~SwatchInternal() override;

    // Reads the style file when it exists; a missing file leaves the model
    // and stage. False with a message when the file is damaged.
    bool load_model(const ZFilePath& path, QString* error);
    void compute_palette(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask);
    // weights: one per slider of the model.
    void set_sliders(const ZVector& weights, double style_contrast, const SwatchToneSettings& tone);
    void reset_target() { stage = std::min(stage, int(palette_taken)); }
    void reset_final() { stage = std::min(stage, int(target_made)); }
    int inq_n_sliders() const { return model.inq_n_sliders(); }
    std::vector<ZWideString> inq_slider_names() const { return model.inq_slider_names(); }

    bool is_cut_independent() const override { return true; }
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;

    int stage = palette_needed;
    ZShortVector source_palette;
    int style = -1;
    ZShortVector target_palette;
    ZShortVector final_palette;
    double mask_threshold = 0.5;
    bool has_mask = false;
    bool fade = true;
    SwatchModel model;
    SwatchColourCube cube;
};

class SwatchOp : public MaskedOneToOnePMO {
    Q_OBJECT

public:
    explicit SwatchOp(MetaSwatchOp* meta);
    ~SwatchOp() override;

    // How many weight parameters the loaded style gives meaning to.
    int inq_n_presets() const { return kernel->inq_n_sliders(); }

    Parameter* inq_parameter(int index) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    // One kernel serves both depths and keeps the model: nothing to remake.
    void create_kernel() override {}
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;
    // The palette reads the picture's own render of the statistics level,
    // not a reduction of whichever finer level was drawn first.
    bool is_coarser_input_rendered_first(int input) const override;
    void parameters_loaded(int highest_index_read) override;

    SwatchInternal* inq_kernel() const { return kernel.get(); }
    int inq_statistics_level() const { return statistics_level; }
    ParameterTyped<float>* weight_parameter(int i) { return weights[i].get(); }
    ParameterString* style_parameter() { return &style; }

    // Whether a style name may name a file: a bare name, no separators,
    // no "..", no drive or absolute form.
    static bool is_bare_style_name(const QString& name);

private:
    void load_style();

    std::unique_ptr<ParameterTyped<float>> weights[MetaSwatchOp::n_weights];
    ParameterString style;
    ParameterTyped<float> style_contrast;
    ParameterTyped<float> gamma;
    ParameterTyped<float> auto_levels;
    ParameterTyped<float> exposure;
    ParameterTyped<float> recovery;
    ParameterTyped<float> fill_light;
    ParameterTyped<float> blacks;
    ParameterEnum contrast_method;
    ParameterTyped<float> contrast;
    ParameterTyped<float> dehaze;
    ParameterTyped<float> key;
    ParameterTyped<float> vibrance;
    ParameterTyped<float> saturation;
    ParameterTyped<float> colourfulness;
    ParameterTyped<float> white_balance;
    ParameterTyped<float> temperature;
    ParameterTyped<float> tint;
    ParameterTyped<float> mask_threshold;
    ParameterApply fade_mask;
    int statistics_level = 0;
    std::unique_ptr<SwatchInternal> kernel;
};
