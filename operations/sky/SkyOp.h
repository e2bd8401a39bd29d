#pragma once
// The Sky operation: rebuilds the sky of a photo from the sky model and
// recolours the picture to suit it. Input 0 is the photo, its "Sky"
// selection the sky; the model is fitted to that sky once per input change
// (at a coarse estimation level), mixed towards the library skies by one
// weight per sky (P 0 to P 63) and adjusted by Exposure, Temperature and
// Tint. Output 0 is the photo with the new sky (or, without cloud
// separation, scaled towards "Target Sky Color"); output 1 the photo split
// into the atmosphere and a clouds layer, the latter a named selection
// component of the net ("Clouds").
//
// The kernel (SkyInternal) computes one output per run: after a run for
// output 1 the operation reports two outputs, the image and its clouds
// layer, so that the run writes both.
//
// The Sky section makes it by type id; it is not listed for users.

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterColour.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterString.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <memory>

class SkyInternal;
class ZVirtualGeneralPixelMapComponent;

class MetaSkyOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    static constexpr int n_weights = 64;
    static constexpr int n_parameters = 76;

    MetaSkyOp();

    int inq_n_parameters() const override { return n_parameters; }
    const MetaParameter* inq_parameter(int index) const override;
    int32_t inq_accepted_input_types(int) const override { return 4; }
    int inq_n_outputs() const override { return 2; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 1000; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    bool is_listed() const override { return false; }
    PixelMapOperation* create_operation() override;

    MetaParameterTyped<float> weight_meta[n_weights];
    MetaParameterComponent sky_meta;
    MetaParameterString clouds_name_meta;
    MetaParameterComponent clouds_component_meta;
    MetaParameterTyped<float> exposure_meta;
    MetaParameterTyped<float> temperature_meta;
    MetaParameterTyped<float> tint_meta;
    MetaParameterTyped<float> auto_correct_meta;
    MetaParameterTyped<float> precision_meta;
    MetaParameterTyped<float> copy_meta;
    MetaParameterTyped<float> cloud_density_meta;
    MetaParameterTyped<bool> separate_meta;
    MetaParameterColour target_meta;
};

class SkyOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit SkyOp(MetaSkyOp* meta);
    ~SkyOp() override;

    // The number of library skies of the model: how many weights mean
    // something (0 without a readable model file).
    int inq_n_presets() const;
    // Why the model file could not be read; empty when it was.
    QString inq_model_error() const;
    // The mip level at which the model is fitted to a photo of that size:
    // about log2 of its geometric-mean side over 100 pixels, at least 0.
    static int calc_estimation_level(int width, int height);
    int inq_estimation_level() const { return estimation_level; }
    SkyInternal* inq_kernel() const { return kernel.get(); }

    int inq_n_inputs() const override;
    PixelMapContainerBase* inq_input_pixel_map(int input, int level, ZIntRect& covered) override;
    int inq_n_outputs() const override;
    PixelMapContainerBase* request_output_area(int output, const ZIntRect& area, int level, const ZIntRect& limit,
                                               ZIntRect missing[5], ZIntRect& covered) override;
    Parameter* inq_parameter(int index) override;
    ParameterComponent* inq_area_parameter() override { return &sky; }
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    void check_components() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;
    // Input 0 supports what lies the cloud separation's margin inside its
    // valid area (or reaches the picture's edge) while clouds are computed.
    void expand_request(ZIntRect& rect, int level, int input) override;
    // While a fit is due: the fit reads the input's own render of the
    // estimation level, whichever level is asked first.
    bool is_coarser_input_rendered_first(int input) const override;

    ParameterTyped<float>* weight_parameter(int i) { return weights[i].get(); }
    ParameterComponent* sky_parameter() { return &sky; }
    ParameterString* clouds_name_parameter() { return &clouds_name; }
    ParameterComponent* clouds_component_parameter() { return &clouds_component; }
    ParameterTyped<float>* exposure_parameter() { return &exposure; }
    ParameterTyped<float>* temperature_parameter() { return &temperature; }
    ParameterTyped<float>* tint_parameter() { return &tint; }
    ParameterTyped<float>* auto_correct_parameter() { return &auto_correct; }
    ParameterTyped<float>* precision_parameter() { return &precision; }
    ParameterTyped<float>* copy_parameter() { return &copy_to_image; }
    ParameterTyped<float>* cloud_density_parameter() { return &cloud_density; }
    ParameterTyped<bool>* separate_parameter() { return &separate; }
    ParameterTyped<ZF_Pixel>* target_parameter() { return &target; }

private:
    // The input's "Sky" layer; null without one (id 0, or an id the input
    // no longer carries).
    ZVirtualGeneralPixelMapComponent* inq_sky_layer() const;
    // Fits the model to the whole input at the estimation level; false
    // when the input gave no pixels there.
    bool fit();
    // Invalidates the outputs (-1: both) over r, as bounds and as the
    // clouds layer's area.
    void invalidate_with_clouds(const ZIntRect& r, int output);

    std::unique_ptr<ParameterTyped<float>> weights[MetaSkyOp::n_weights];
    ParameterComponent sky;
    ParameterString clouds_name;
    ParameterComponent clouds_component;
    ParameterTyped<float> exposure;
    ParameterTyped<float> temperature;
    ParameterTyped<float> tint;
    ParameterTyped<float> auto_correct;
    ParameterTyped<float> precision;
    ParameterTyped<float> copy_to_image;
    ParameterTyped<float> cloud_density;
    ParameterTyped<bool> separate;
    ParameterTyped<ZF_Pixel> target;
    std::unique_ptr<SkyInternal> kernel;
    int estimation_level = 0;
};

// Files the Sky kind in the operation registry.
void register_sky_op();
