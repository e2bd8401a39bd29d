/*
 * Implements the operation kinds that effect tests build their nets from, and files them in the
 * shared registry. A meta object creates its operation and passes itself along, and the fade
 * operation's parameters then point into that meta object, so it must outlive them. Public flags
 * on the fade and probe operations turn on exceptions at chosen moments, while the grey source
 * only supplies an output. Registration has to run before a test looks these kinds up in the
 * registry.
 */
#include "tests/operations/core/support/EffectTestKinds.h"

#include "operations/core/operation/OpRegistry.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <stdexcept>

void register_effect_test_kinds()
{
    register_net_test_kinds();
    OpRegistry& registry = OpRegistry::instance();
    auto* merge = new MetaNetTestMergeOp;
    // The opacity is set up before the kind is registered, so the registry never holds it with
    // other values. The arguments run: checked, default, minimum, maximum, neutral.
    merge->opacity_meta.set_values(true, 1.0f, 0.0f, 1.0f, 0.0f);
    registry.register_op(merge);
    registry.register_op(new MetaEffectFadeTestOp);
    registry.register_op(new MetaEffectBlurTestOp);
    registry.register_op(new MetaEffectPlainTestOp);
    registry.register_op(new MetaEffectGreyTestOp);
    registry.register_op(new MetaEffectProbeTestOp);
}

// ---- Fade ---------------------------------------------------------------------------------------

MetaEffectFadeTestOp::MetaEffectFadeTestOp()
    : centred_meta(QStringLiteral("Centred"), QString(), true, 0.0f, -10.0f, 10.0f, 0.0f),
      outside_meta(QStringLiteral("Outside"), QString(), true, 5.0f, 0.0f, 10.0f, 20.0f),
      unchecked_meta(QStringLiteral("Unchecked"), QString(), false, 0.0f, -10.0f, 10.0f, 0.0f),
      colour_meta(QStringLiteral("Colour"), QString(), true, ZF_Pixel(0.5, 0.5, 0.5, 0.25), ZF_Pixel(0, 0, 0, 0),
                  ZF_Pixel(1, 1, 1, 1), ZF_Pixel(0.5, 0.5, 0.5, 0.25)),
      count_meta(QStringLiteral("Count"), QString(), true, 0, -10, 10, 0)
{
}

// An index outside the enum, including n_parameters itself, gives null.
// EffectFadeTestOp::inq_parameter must keep the same mapping, or a value would be paired with
// another parameter's description.
const MetaParameter* MetaEffectFadeTestOp::inq_parameter(int index) const
{
    switch (index) {
    case centred:
        return &centred_meta;
    case outside:
        // Default 5 in the range 0 to 10, with the neutral at 20, so fading to neutral would leave
        // the range.
        return &outside_meta;
    case unchecked:
        return &unchecked_meta;
    case colour:
        return &colour_meta;
    case count:
        return &count_meta;
    default:
        return nullptr;
    }
}

PixelMapOperation* MetaEffectFadeTestOp::create_operation()
{
    return new EffectFadeTestOp(this);
}

// Each parameter gets its description from the meta object and this operation as its owner, which
// is how changes reach handle_parameter_change.
EffectFadeTestOp::EffectFadeTestOp(MetaEffectFadeTestOp* meta)
    : PixelMapOperation(meta),
      centred_parameter(1, &meta->centred_meta, this),
      outside_parameter(1, &meta->outside_meta, this),
      unchecked_parameter(1, &meta->unchecked_meta, this),
      colour_parameter(1, &meta->colour_meta, this),
      count_parameter(1, &meta->count_meta, this)
{
}

EffectFadeTestOp::~EffectFadeTestOp() = default;

Parameter* EffectFadeTestOp::inq_parameter(int index)
{
    switch (index) {
    case MetaEffectFadeTestOp::centred:
        return &centred_parameter;
    case MetaEffectFadeTestOp::outside:
        return &outside_parameter;
    case MetaEffectFadeTestOp::unchecked:
        return &unchecked_parameter;
    case MetaEffectFadeTestOp::colour:
        return &colour_parameter;
    case MetaEffectFadeTestOp::count:
        return &count_parameter;
    default:
        return nullptr;
    }
}

void EffectFadeTestOp::handle_parameter_change(Parameter* parameter)
{
    // Throwing before the base call means the base class does not handle the failed change at all.
    if (throw_on_change)
        throw std::runtime_error("parameter change failed");
    PixelMapOperation::handle_parameter_change(parameter);
}

// ---- Blur stand-in, plain adjust, probe -----------------------------------------------------------

PixelMapOperation* MetaEffectBlurTestOp::create_operation()
{
    return new EffectBlurTestOp(this);
}

PixelMapOperation* MetaEffectProbeTestOp::create_operation()
{
    return new EffectProbeTestOp(this);
}

void EffectProbeTestOp::input_invalidated(int input, int level, const OutputAreaMap& area)
{
    // Changes that arrive before arming are not recorded. The flag is set ahead of the base call,
    // so a computation started from there would already throw.
    if (armed)
        input_changed = true;
    NetTestAdjustOp::input_invalidated(input, level, area);
}

bool EffectProbeTestOp::compute_area(int level, int output, const OutputAreaMap& area)
{
    // Arming alone does not fail; an input change must follow. Nothing here resets input_changed,
    // so every later computation throws until a test clears one of the flags.
    if (armed && input_changed)
        throw std::runtime_error("probe computation failed");
    return NetTestAdjustOp::compute_area(level, output, area);
}

// ---- Grey source ------------------------------------------------------------------------------------

PixelMapOperation* MetaEffectGreyTestOp::create_operation()
{
    return new EffectGreyTestOp(this);
}

EffectGreyTestOp::EffectGreyTestOp(MetaEffectGreyTestOp* meta) : PixelMapOperation(meta)
{
    // With no inputs, the output is made at construction. A virtual call from a constructor runs
    // this class's own version, which ignores both arguments.
    create_outputs(0, nullptr);
}

void EffectGreyTestOp::create_outputs(int, PixelMapOperation*)
{
    // A fixed 32 x 32 map whose third argument selects the one-channel type. compute_area reports
    // success without writing pixels.
    set_output(0, new ZVirtualGeneralPixelMap(32, 32, 1, 0, 0));
}
