// Quantiser: splits a colour picture by shade into 2 to 8 areas ("Areas")
// and gives each its own one-channel output, drawn in one of four styles
// (the second "Method"). The limits between the areas are found once in a
// smoothed brightness histogram of the whole picture, taken on the level at
// which it measures about 100 pixels on its geometric-mean side, so every
// level and every part of the picture is split the same way; "Area Tweak"
// moves them from the histogram's valleys (0) towards even spacing (1).
//
// The operation has "Areas" output ports but computes one at a time: a
// kernel run fills the output being computed (current_output).
#pragma once

#include "operations/advanced/QuantiserInternal.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <memory>

class MetaQuantiserOp;

class QuantiserOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit QuantiserOp(MetaQuantiserOp* meta);
    ~QuantiserOp() override;

    int inq_n_outputs() const override { return 1; }
    PixelMapContainerBase* request_output_area(int output, const ZIntRect& area, int level, const ZIntRect& limit,
                                               ZIntRect missing[5], ZIntRect& covered) override;
    Parameter* inq_parameter(int index) override;
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    void create_kernel() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;

    // trunc(log2(sqrt(w h) / 100)) in single precision, at least 0.
    static int histogram_level_for_size(int width, int height);

    QuantiserInternal* inq_kernel() const { return kernel.get(); }
    int inq_histogram_level() const { return histogram_level; }
    ParameterEnum* method_parameter() { return method.get(); }
    ParameterTyped<int>* areas_parameter() { return areas.get(); }
    ParameterTyped<float>* tweak_parameter() { return tweak.get(); }
    ParameterEnum* output_mode_parameter() { return output_mode.get(); }

private:
    std::unique_ptr<ParameterEnum> method;
    std::unique_ptr<ParameterTyped<int>> areas;
    std::unique_ptr<ParameterTyped<float>> tweak;
    std::unique_ptr<ParameterEnum> output_mode;
    std::unique_ptr<QuantiserInternal> kernel;
    int current_output = 0;
    int histogram_level = 0;
};
