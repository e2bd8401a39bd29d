// Black And White: turns a colour picture grey, optionally inside an Area,
// and lets the user choose how bright each colour becomes. A pixel's grey
// level is its value mixed, in the proportion of its saturation, with a
// target brightness: "Saturated brightness" for colours no sample matches,
// and up to eight colour samples that give hues near their own a brightness
// of their own. Unsaturated pixels keep their value.
#pragma once

#include "operations/colour/BlackAndWhiteInternal.h"
#include "operations/colour/MaskedSampleGroupsPMO.h"
#include "operations/core/parameters/MetaParameterColour.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <memory>

class MetaBlackAndWhiteOp : public MetaMaskedOneToOnePMO {
    Q_OBJECT

public:
    static constexpr int max_samples = BlackAndWhiteInternal::max_samples;

    MetaBlackAndWhiteOp();

    int inq_n_parameters() const override { return 3; }
    const MetaParameter* inq_parameter(int index) const override;
    QString inq_group_name(int group) const override;
    QString inq_group_description(int group) const override;
    int32_t inq_accepted_input_types(int) const override { return 4; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 65; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    QString inq_description() const override;
    bool is_count_parameter(const MetaParameter* p) const override { return p == &n_samples_meta; }
    PixelMapOperation* create_operation() override;

    MetaParameterTyped<int> n_samples_meta;
    MetaParameterTyped<float> saturated_meta;
    MetaParameterColour colour_meta[max_samples];
    MetaParameterTyped<float> fuzziness_meta[max_samples];
    MetaParameterTyped<float> brightness_meta[max_samples];
};

class BlackAndWhiteOp : public MaskedSampleGroupsPMO {
    Q_OBJECT

public:
    static constexpr int max_samples = BlackAndWhiteInternal::max_samples;

    explicit BlackAndWhiteOp(MetaBlackAndWhiteOp* meta);
    ~BlackAndWhiteOp() override;

    void create_outputs(int input, PixelMapOperation* source) override;
    void create_kernel() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;

    BlackAndWhiteInternal* inq_kernel() const { return kernel.get(); }
    ParameterTyped<int>* n_samples_parameter() { return &n_samples; }
    ParameterTyped<float>* saturated_parameter() { return &saturated; }
    ParameterTyped<ZF_Pixel>* colour_parameter(int s) { return colours[s].get(); }
    ParameterTyped<float>* fuzziness_parameter(int s) { return fuzziness[s].get(); }
    ParameterTyped<float>* brightness_parameter(int s) { return brightness[s].get(); }

protected:
    Parameter* inq_sample_parameter(int s, int k) override;

private:
    ParameterTyped<int> n_samples;
    ParameterTyped<float> saturated;
    std::unique_ptr<ParameterTyped<ZF_Pixel>> colours[max_samples];
    std::unique_ptr<ParameterTyped<float>> fuzziness[max_samples];
    std::unique_ptr<ParameterTyped<float>> brightness[max_samples];
    std::unique_ptr<BlackAndWhiteInternal> kernel;
};
