// Outdoor Render: relights a photo (input 0) from a chosen light direction.
// Input 1 is the scene's normal map (input 0's size and depth), input 2 an
// optional cloud-shadow texture of any size. "Depth/Cloud" names input 0's
// depth layer (the cloud shadows fall on the ground by depth) or, when the
// selection's name contains "cloud", its clouds selection (only the clouds
// are relit). "Shadows" and "Highlights" are the ambient and directional
// colours, "Horizontal" and "Vertical" turn the light (times 90 degrees),
// "Shadow scale" sets how dark the cloud shadows are, "Strength" fades the
// whole relighting in from nothing, and "Soften lighting" names a selection
// where the light falls off more softly.
//
// The kernel (OutdoorRenderInternal) gets five maps: the photo, the normal
// map, the depth or clouds layer, the texture at full resolution whatever
// level is computed (none while "Shadow scale" is 0) and the soften layer.
// Any change of a parameter, the normal map or the texture re-renders the
// whole picture.
#pragma once

#include "foundation/colour/ZPixel.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <memory>

class MetaOutdoorRenderOp;
class OutdoorRenderInternal;

class OutdoorRenderOp : public PixelMapOperation {
    Q_OBJECT

public:
    // The kernel's inputs.
    enum KernelInput { image_input = 0, normals_input = 1, layer_input = 2, texture_input = 3, soften_input = 4 };

    explicit OutdoorRenderOp(MetaOutdoorRenderOp* meta);
    ~OutdoorRenderOp() override;

    int inq_n_inputs() const override { return 5; }
    PixelMapContainerBase* inq_input_pixel_map(int input, int level, ZIntRect& covered) override;
    bool is_auxiliary_input(int input) const override { return input > 0; }
    Parameter* inq_parameter(int index) override;
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    void check_components() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;

    // Whether the "Depth/Cloud" selection's name says clouds.
    bool is_cloud_mode() const;

    OutdoorRenderInternal* inq_kernel() const { return kernel.get(); }
    ParameterComponent& depth_parameter() { return depth; }
    ParameterTyped<ZF_Pixel>& shadows_parameter() { return shadows; }
    ParameterTyped<ZF_Pixel>& highlights_parameter() { return highlights; }
    ParameterTyped<float>& horizontal_parameter() { return horizontal; }
    ParameterTyped<float>& vertical_parameter() { return vertical; }
    ParameterTyped<float>& shadow_scale_parameter() { return shadow_scale; }
    ParameterTyped<float>& strength_parameter() { return strength; }
    ParameterComponent& soften_parameter() { return soften; }

private:
    std::unique_ptr<OutdoorRenderInternal> kernel;
    ParameterComponent depth;
    ParameterTyped<ZF_Pixel> shadows;
    ParameterTyped<ZF_Pixel> highlights;
    ParameterTyped<float> horizontal;
    ParameterTyped<float> vertical;
    ParameterTyped<float> shadow_scale;
    ParameterTyped<float> strength;
    ParameterComponent soften;
};
