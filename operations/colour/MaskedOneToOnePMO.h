// MaskedOneToOnePMO: the base of the colour operations that turn one picture
// into one picture pixel by pixel (Posterize, Tone, Gradient Map, Hue
// Saturation Brightness, Filter, Black And White, the colour transforms...)
// and whose effect an Area selection can limit. The operation's Area
// parameter holds the id of a selection layer that travels with input 0's
// picture; 0 means the whole picture. With an Area set, that layer becomes
// the operation's second input (the mask), and the kernel blends its result
// with the unchanged input through it:
//
//   written = (f(x) * m + (MAX - m) * x) >> SHIFT      (MAX 255 / 65535, SHIFT 8 / 16)
//
// with no rounding term, so a full mask over a full result writes 254
// (65534), and an empty mask writes x - 1 for x >= 1. Stored nets and presets
// were rendered this way, so the rule stays.
//
// While an Area is chosen, a slider change recomputes only the bounding
// rectangle of the Area's marked pixels; choosing or clearing the Area
// recomputes everything.
#pragma once

#include "operations/core/operation/AreaLimitedOperation.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/ParameterComponent.h"

#include <cstdint>

class MetaMaskedOneToOnePMO : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaMaskedOneToOnePMO();
    ~MetaMaskedOneToOnePMO() override;

    // "Area": the selection of input 0's picture that limits the effect.
    MetaParameterComponent area_meta;
};

class MaskedOneToOnePMO : public PixelMapOperation, public AreaLimitedOperation {
    Q_OBJECT

public:
    explicit MaskedOneToOnePMO(MetaMaskedOneToOnePMO* meta);
    ~MaskedOneToOnePMO() override;

    // 2 while the Area names a selection of input 0's picture, else 1.
    int inq_n_inputs() const override;
    // Input 0: the picture; input 1: its selection layer under the Area id.
    PixelMapContainerBase* inq_input_pixel_map(int input, int level, ZIntRect& covered) override;
    ParameterComponent* inq_area_parameter() override { return &area; }
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& changed) override;
    // An Area id that input 0's picture no longer carries goes back to 0
    // through the net, undoable like a user's change.
    void check_components() override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;

    ParameterComponent* area_parameter() { return &area; }
    // Whether runs blend through a mask: the Area is set and input 0's
    // picture holds that selection layer. A layer removed without a change
    // of input 0 makes the operation act on the whole picture rather than
    // fail to compute.
    bool is_masked() const;
    // The level-0 bounding rectangle of the Area's marked pixels, rounded
    // out to the level's grid; empty without an Area or without marks.
    ZIntRect inq_area_bounds(int level) const;

protected:
    // The common create_outputs of the colour kinds: without a picture on
    // input 0 clears output 0 and answers false; otherwise calls
    // create_kernel and makes output 0 a new picture of input 0's size and
    // depth, sharing its selection layers, with n_channels channels
    // (0: input 0's count) and the tag (-1: input 0's tag).
    bool make_output_like_input(int n_channels = 0, int tag = -1);

    ParameterComponent area;
};

// The masked blend of the colour kernels for one channel value: f the
// unmasked result, x the input value, m the mask value, all in channel
// units. Formed in unsigned 32 bits: (65535 * 65535) still fits.
template <class T>
struct MaskedBlend;

template <>
struct MaskedBlend<uint8_t> {
    static constexpr uint32_t max = 255;
    static constexpr int shift = 8;
};

template <>
struct MaskedBlend<uint16_t> {
    static constexpr uint32_t max = 65535;
    static constexpr int shift = 16;
};

template <class T>
inline T masked_blend(uint32_t f, uint32_t x, uint32_t m)
{
    return static_cast<T>((f * m + (MaskedBlend<T>::max - m) * x) >> MaskedBlend<T>::shift);
}
