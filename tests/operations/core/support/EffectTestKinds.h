// Operation kinds for the tests of effects, beside the shared net kinds:
// - EffectFadeTestOp: one input, passes it through, and has parameters of
//   every kind fade treats differently (checked floats, a checked float
//   whose neutral lies outside its range, an unchecked float, a checked
//   colour and a checked int); it can be made to throw when a parameter
//   changes.
// - EffectBlurTestOp: the adjust kind, limited to a selection through its
//   area parameter (an AreaLimitedOperation), standing in for a blur.
// - EffectPlainTestOp: the adjust kind with no parameter checked against a
//   neutral value, so a chain through it cannot be faded.
// - EffectGreyTestOp: no inputs, a one-channel output.
// - EffectProbeTestOp: the adjust kind that, when armed, throws from every
//   computation after its input changed.
//
// register_effect_test_kinds () files the shared kinds, these, and a merge
// kind whose opacity fades (neutral 0, default 1), as a real merge does.
#pragma once

#include "tests/operations/core/support/NetTestKinds.h"

#include "operations/core/operation/AreaLimitedOperation.h"

namespace EffectTestIds {
constexpr OpTypeId fade = 9200;
constexpr OpTypeId blur = 9201;
constexpr OpTypeId plain = 9202;
constexpr OpTypeId grey = 9203;
constexpr OpTypeId probe = 9204;
} // namespace EffectTestIds

void register_effect_test_kinds();

class MetaEffectFadeTestOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaEffectFadeTestOp();

    enum Index { centred = 0, outside, unchecked, colour, count, n_parameters };

    int inq_n_parameters() const override { return n_parameters; }
    const MetaParameter* inq_parameter(int index) const override;
    OpTypeId inq_type_id() const override { return EffectTestIds::fade; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Test fade"); }
    QStringList inq_categories() const override { return {QStringLiteral("colour")}; }
    PixelMapOperation* create_operation() override;

    MetaParameterTyped<float> centred_meta;
    MetaParameterTyped<float> outside_meta;
    MetaParameterTyped<float> unchecked_meta;
    MetaParameterTyped<ZF_Pixel> colour_meta;
    MetaParameterTyped<int> count_meta;
};

class EffectFadeTestOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit EffectFadeTestOp(MetaEffectFadeTestOp* meta);
    ~EffectFadeTestOp() override;

    Parameter* inq_parameter(int index) override;
    // Never changes the picture: the output is input 0's image.
    bool has_effect() override { return false; }
    bool compute_area(int, int, const OutputAreaMap&) override { return true; }
    // Throws when throw_on_change is set.
    void handle_parameter_change(Parameter* parameter) override;

    ParameterTyped<float>* centred() { return &centred_parameter; }
    ParameterTyped<float>* outside() { return &outside_parameter; }
    ParameterTyped<float>* unchecked() { return &unchecked_parameter; }
    ParameterTyped<ZF_Pixel>* colour() { return &colour_parameter; }
    ParameterTyped<int>* count() { return &count_parameter; }

    bool throw_on_change = false;

private:
    ParameterTyped<float> centred_parameter;
    ParameterTyped<float> outside_parameter;
    ParameterTyped<float> unchecked_parameter;
    ParameterTyped<ZF_Pixel> colour_parameter;
    ParameterTyped<int> count_parameter;
};

class MetaEffectBlurTestOp : public MetaNetTestAdjustOp {
    Q_OBJECT

public:
    OpTypeId inq_type_id() const override { return EffectTestIds::blur; }
    QString inq_name() const override { return QStringLiteral("Test blur"); }
    PixelMapOperation* create_operation() override;
};

class EffectBlurTestOp : public NetTestAdjustOp, public AreaLimitedOperation {
    Q_OBJECT

public:
    explicit EffectBlurTestOp(MetaEffectBlurTestOp* meta) : NetTestAdjustOp(meta) {}
};

class MetaEffectPlainTestOp : public MetaNetTestAdjustOp {
    Q_OBJECT

public:
    MetaEffectPlainTestOp() { gain_meta.check_neutral = false; }
    OpTypeId inq_type_id() const override { return EffectTestIds::plain; }
    QString inq_name() const override { return QStringLiteral("Test plain"); }
    PixelMapOperation* create_operation() override { return new NetTestAdjustOp(this); }
};

class MetaEffectGreyTestOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    const MetaParameter* inq_parameter(int) const override { return nullptr; }
    int inq_n_parameters() const override { return 0; }
    int inq_n_inputs() const override { return 0; }
    OpTypeId inq_type_id() const override { return EffectTestIds::grey; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Test grey"); }
    QStringList inq_categories() const override { return {QStringLiteral("source")}; }
    PixelMapOperation* create_operation() override;
};

class EffectGreyTestOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit EffectGreyTestOp(MetaEffectGreyTestOp* meta);

    Parameter* inq_parameter(int) override { return nullptr; }
    bool has_effect() override { return true; }
    void create_outputs(int, PixelMapOperation*) override;
    bool compute_area(int, int, const OutputAreaMap&) override { return true; }
};

class MetaEffectProbeTestOp : public MetaNetTestAdjustOp {
    Q_OBJECT

public:
    OpTypeId inq_type_id() const override { return EffectTestIds::probe; }
    QString inq_name() const override { return QStringLiteral("Test probe"); }
    PixelMapOperation* create_operation() override;
};

class EffectProbeTestOp : public NetTestAdjustOp {
    Q_OBJECT

public:
    explicit EffectProbeTestOp(MetaEffectProbeTestOp* meta) : NetTestAdjustOp(meta) {}
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;

    bool armed = false;
    bool input_changed = false;
};
