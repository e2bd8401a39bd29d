#pragma once
// VPreProcChain: a short sequence (at most ten steps) of named image steps
// (smoothing and edge kernels, histogram equalisation, cropping, logarithms,
// stacking and copying of earlier results) applied in order to an image
// before it is described or classified.
//
// Chain text: steps separated by ","; a step of a technique with values is
// its name and the values joined by ";" ("crop;0.1;0.9;0.2;0.5"). The chain
// is set as text, read from and written to its configuration element, or
// chosen step by step by the hyper-parameter search through ten text
// parameters "chain_element_0" .. "chain_element_9".

#include "vision/framework/components/VPipelineComponentBase.h"

#include "vision/descriptors/preproc/VPreProcImProc.h"

#include "vision/core/array/VArray.h"
#include "vision/core/text/VString.h"

#include <array>
#include <vector>

namespace TavikVisionLib {

class VPreProcChain : public VPipelineComponentBase {
public:
    static constexpr int max_steps = 10;
    static constexpr int max_techniques = 200;

    // Every technique registered; the chain is "histogram".
    VPreProcChain();

    int inq_no_opt_parameters() const override { return max_steps; }
    // The chain made of the parameters' current techniques; false when a
    // label names no technique (that parameter is left out).
    bool SetOptParameters() override;
    // Ten text parameters over every technique, each starting at "null".
    bool define_opt_parameters() override;
    VString inq_component_name() const override;
    VString inq_component_sub_type() const override;
    // "preprocessor_config" with "chain_length" and one "element_%d" child
    // per step holding "technique" and, for a step with values, "arguments".
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // False, after a report, for a wrong element, a missing length, step or
    // technique, or a chain longer than ten steps.
    bool read_config_from_xml(const VXmlNode& node) override;

    // True when every step was recognised. At the first step that is not,
    // the chain keeps the steps before it. A text of more than ten steps is
    // refused whole (reported) and leaves the chain empty.
    bool set_chain(const VString& chain);
    // The output of the last step; the image itself for a chain without
    // steps.
    VArray apply(VArray image);
    // Every image replaced by its result.
    void apply(std::vector<VArray>& images);
    // The size of the result of a zero image of the given size.
    bool inq_output_size(int width, int height, int& out_width, int& out_height);
    // Registers a technique taking value_count values; false, after a
    // report, once max_techniques are registered.
    bool add_technique(const VString& name, int value_count);

    int inq_no_steps() const { return no_steps; }
    VString inq_step_name(int s) const { return step_names[size_t(s)]; }
    const std::vector<double>& inq_step_values(int s) const { return step_values[size_t(s)]; }
    // The result of each step of the last run.
    const VArray& inq_step_output(int s) const { return step_outputs[size_t(s)]; }
    const std::vector<VString>& inq_technique_names() const { return technique_names; }
    const std::vector<int>& inq_technique_value_counts() const { return technique_value_counts; }

    // The fixed kernels, row by row; empty for a technique without one.
    static std::vector<double> inq_fixed_kernel(const VString& technique);

private:
    // Loads one step of chain text as step no_steps.
    bool load_step(const VString& text);
    // Carries out step s from input into step_outputs[s].
    void run_step(int s, const VArray& input);
    // The step number that "append%d" or "copy%d" names and whether it ran
    // at least two steps before step s.
    bool earlier_step(int s, const VString& prefix, int& k) const;

    std::array<VString, max_steps> step_names;
    std::array<std::vector<double>, max_steps> step_values;
    std::array<VArray, max_steps> step_outputs;
    int no_steps = 0;
    std::vector<VString> technique_names;
    std::vector<int> technique_value_counts;
    VPreProcImProc image_steps;
};

}  // namespace TavikVisionLib
