// Multi Color Match: recolours the picture on input 0 so that its colours
// follow those of the source on input 1. 512 colours are sampled from each
// side ("Copy colors from" limits the source's to one of its selections,
// "Copy colors to" the picture's sampling and recolouring to one of its
// own), paired so that the total colour distance is least, smoothed by
// "Noise Reduction" and turned into colour shifts scaled by "Opacity"
// (MultiColourMatchInternal.h).
//
// Each side is sampled at the coarsest mip level at which its mean side is
// still 512 pixels or more, whatever level is being computed (a finer
// computation reduces its input to that level), and only when it changed:
// the colours paired never depend on the zoom a picture is first shown at. The source samples are kept by the operation and
// stored in its record (a count, 512 or 0, then blue, green, red of each
// sample on the 0-255 scale, big-endian int32), so a saved picture keeps
// its colours when the source is gone.
#pragma once

#include "operations/advanced/colourmatch/MultiColourMatchInternal.h"
#include "operations/colour/ColourSetMatch.h"
#include "operations/colour/ColourMatchPMO.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <memory>

class MetaMultiColourMatchOp;
class ZVirtualGeneralPixelMapComponent;

class MultiColourMatchOp : public ColourMatchPMO {
    Q_OBJECT

public:
    static constexpr int sample_count = MultiColourMatchInternal::sample_count;

    explicit MultiColourMatchOp(MetaMultiColourMatchOp* meta);
    ~MultiColourMatchOp() override;

    Parameter* inq_parameter(int index) override;
    ParameterComponent* inq_area_parameter() override { return &target_area; }
    bool write_data(ZWStream& stream) override;
    bool read_data(ZRStream& stream) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    void create_kernel() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;
    // Both pictures are sampled from their own render of the sampling level,
    // not a reduction of whichever finer level was drawn first.
    bool is_coarser_input_rendered_first(int input) const override;
    bool has_same_data(PixelMapOperation* other) override;

    // The mip level at which a w x h picture is sampled: the coarsest at
    // which the geometric mean of its sides is still at least 512 pixels,
    // 0 for smaller pictures.
    static int sample_level_for_size(int width, int height);

    bool is_source_samples_valid() const { return source_samples_valid; }
    bool is_source_samples_16bit() const { return source_samples_16bit; }
    const ColourSample* inq_source_samples() const { return source_samples; }
    MultiColourMatchInternal* inq_kernel() const { return kernel.get(); }
    int inq_target_sample_level() const { return target_sample_level; }
    int inq_source_sample_level() const { return source_sample_level; }
    ParameterComponent* source_area_parameter() { return &source_area; }
    ParameterComponent* target_area_parameter() { return &target_area; }
    ParameterTyped<float>* noise_reduction_parameter() { return &noise_reduction; }
    ParameterTyped<float>* opacity_parameter() { return &opacity; }

protected:
    ParameterComponent& inq_target_area() override { return target_area; }
    const ParameterComponent& inq_target_area() const override { return target_area; }
    ParameterComponent& inq_source_area() override { return source_area; }
    void forget_source_measurement() override { source_samples_valid = false; }
    void mark_target_measurement_stale() override;

private:
    // Brings valid source samples to the kernel's depth.
    void match_samples_to_kernel();

    ParameterComponent source_area;
    ParameterComponent target_area;
    ParameterTyped<float> noise_reduction;
    ParameterTyped<float> opacity;
    bool source_samples_valid = false;
    bool source_samples_16bit = false;
    ColourSample source_samples[sample_count] = {};
    std::unique_ptr<MultiColourMatchInternal> kernel;
    int target_sample_level = -1;
    int source_sample_level = -1;
    // The source image last seen, to tell a new source from a new picture.
    std::weak_ptr<ZVirtualGeneralPixelMapComponent> seen_source;
};
