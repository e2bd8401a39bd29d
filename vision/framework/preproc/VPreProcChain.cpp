/*
 * Runs an image through a chain of named steps, each working on the output of the one before. A
 * chain is always set up from its text form: the XML reader and the optimiser both assemble such a
 * text and pass it to set_chain, so load_step alone decides what a valid step is. While apply
 * runs, the output of each step is kept in step_outputs, where later append and copy steps fetch
 * it by number. These stored outputs belong to the object, so calls to apply on one object have to
 * follow one another.
 */
#include "vision/framework/preproc/VPreProcChain.h"

#include "vision/framework/filtering/VConvolve2D.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

// The name of a step and how many numbers must follow it in the chain text, separated by
// semicolons; 0 means that the name stands alone.
struct Technique {
    const char* name;
    int value_count;
};

// The order fixes the optimiser's state numbers, since define_opt_parameters offers the names as
// labels in this order: "null" is state 1.
const Technique own_techniques[] = {
    {"null", 0},         {"log_one_plus_x", 0}, {"smooth", 0},       {"smooth_uchar", 0}, {"blur", 0},
    {"blur_uchar", 0},   {"defocus", 0},        {"defocus_uchar", 0}, {"variance", 0},    {"histogram", 0},
    {"local_histogram", 0}, {"local_variance", 0}, {"impulse", 0},  {"sobelx", 0},       {"sobely", 0},
    {"edge_enhance", 0}, {"sharpen", 0},        {"smooth_more", 0},  {"blur_more", 0},    {"defocus_more", 0},
    {"gaussian", 0},     {"mask", 0},           {"sum", 0},          {"sum_original", 0}, {"sum_saved", 0},
    {"kernel3x3", 9},    {"kernel5x5", 25},     {"crop", 4},         {"log", 0},
};

// Tiles of the local steps.
constexpr int tiles_across = 5;
constexpr int tiles_down = 5;

// A 3 x 3 kernel with one value everywhere and another in the centre.
std::vector<double> centred3(double around, double centre)
{
    std::vector<double> k(9, around);
    k[4] = centre;
    return k;
}

// A 5 x 5 kernel by rings: outer, inner and centre.
std::vector<double> rings5(double outer, double inner, double centre)
{
    std::vector<double> k(25, outer);
    // The loops also write the centre, index 2 * 5 + 2 = 12, so the centre value has to be set
    // after them.
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c)
            k[size_t(r * 5 + c)] = inner;
    k[12] = centre;
    return k;
}

// The true convolution of layer 0 of input with a square kernel given row
// by row into layer 0 of output (of the input's rows and columns).
void convolve(const VArray& input, const std::vector<double>& kernel, VArray& output)
{
    if (input.inq_no_rows() == 0 || input.inq_no_cols() == 0)
        return;
    // The kernel's length alone tells its size. Only 9 or 25 values arrive here, either from
    // inq_fixed_kernel or counted by load_step.
    VConvolve2D(input, kernel.data(), kernel.size() == 25 ? 5 : 3, output);
}

// Rounds halves away from zero and then clamps: 2.5 becomes 3, -0.6 becomes 0 and 300 becomes 255.
// NaN becomes 0, because std::max returns its first argument when the comparison fails. Rows times
// columns elements are treated, which is one layer.
void round_to_bytes(VArray& image)
{
    const int64_t n = int64_t(image.inq_no_rows()) * image.inq_no_cols();
    double* v = image.inq_data_ptr();
    for (int64_t i = 0; i < n; ++i)
        v[i] = std::min(255.0, std::max(0.0, std::round(v[i])));
}

}  // namespace

VPreProcChain::VPreProcChain()
{
    for (const Technique& t : own_techniques)
        add_technique(VString(t.name), t.value_count);
    // The digit in the name is the number of the step whose output is fetched, counted from 0;
    // earlier_step reads it back out of the name.
    for (int k = 0; k < 8; ++k)
        add_technique(VString("append%d", k), 0);
    for (int k = 0; k < 8; ++k)
        add_technique(VString("copy%d", k), 0);
    // The default chain can be set only after the techniques are registered, because load_step
    // looks its name up among them.
    set_chain(VString("histogram"));
}

VString VPreProcChain::inq_component_name() const { return VString("VPreProcChain"); }

VString VPreProcChain::inq_component_sub_type() const { return VString("VPreProcChain"); }

// Names are not checked for duplicates; load_step takes the first entry that matches.
bool VPreProcChain::add_technique(const VString& name, int value_count)
{
    if (int(technique_names.size()) >= max_techniques) {
        VPrint("VPreProcChain::add_technique - Reached maximum number of preprocessing methods");
        return false;
    }
    technique_names.push_back(name);
    technique_value_counts.push_back(value_count);
    return true;
}

// An empty result means that the technique has no fixed kernel, and run_step relies on this to
// choose its branch. A name added here is therefore convolved without needing a branch of its own.
std::vector<double> VPreProcChain::inq_fixed_kernel(const VString& technique)
{
    const std::string t = technique.to_std_string();
    // The weights of the smooth, blur and defocus kernels sum to 1, which keeps the brightness of
    // a flat area: 8/13 + 5/13 here, 9/9 for blur and 8/8 around an empty centre for defocus.
    if (t == "smooth" || t == "smooth_uchar")
        return centred3(1.0 / 13.0, 5.0 / 13.0);
    if (t == "blur" || t == "blur_uchar")
        return centred3(1.0 / 9.0, 1.0 / 9.0);
    if (t == "defocus" || t == "defocus_uchar")
        return centred3(1.0 / 8.0, 0.0);
    if (t == "impulse")
        return centred3(-1.0, 8.0);
    if (t == "edge_enhance")
        return centred3(-1.0, 10.0);
    if (t == "sharpen")
        return centred3(-2.0, 32.0);
    if (t == "sobelx")
        return {1, 0, -1, 2, 0, -2, 1, 0, -1};
    if (t == "sobely")
        return {1, 2, 1, 0, 0, 0, -1, -2, -1};
    // These weights are whole numbers that sum to 273, and those of smooth_more sum to 16 * 1 + 8
    // * 5 + 44 = 100; neither is divided out here.
    if (t == "gaussian")
        return {1, 4, 7, 4, 1, 4, 16, 26, 16, 4, 7, 26, 41, 26, 7, 4, 16, 26, 16, 4, 1, 4, 7, 4, 1};
    if (t == "smooth_more")
        return rings5(1.0, 5.0, 44.0);
    if (t == "blur_more")
        return rings5(1.0, 1.0, 1.0);
    if (t == "defocus_more")
        return rings5(1.0, 0.0, 0.0);
    return {};
}

bool VPreProcChain::set_chain(const VString& chain)
{
    // The old chain is dropped before the new text is examined. If a step is refused, those loaded
    // before it remain: "smooth,unknown,log" leaves a chain of one step.
    no_steps = 0;
    // The constructor registers no technique called "revert". Unless one has been added, an empty
    // text leaves no steps, and apply then returns the image as it came.
    const VString text = chain.inq_is_empty() ? VString("revert") : chain;
    const std::vector<VString> pieces = text.split(VString(","));
    // The count has to be checked before loading, because load_step uses no_steps as an index
    // without a test of its own.
    if (int(pieces.size()) > max_steps) {
        VError("VPreProcChain::set_chain - A chain has at most %d steps, %d given\n", max_steps, int(pieces.size()));
        return false;
    }
    for (const VString& piece : pieces) {
        if (!load_step(piece)) {
            VPrint(piece + VString(" is an invalid pre-processing step"));
            return false;
        }
    }
    return true;
}

bool VPreProcChain::load_step(const VString& text)
{
    const size_t s = size_t(no_steps);
    // The slot may still hold the values of an earlier chain, and the new ones are appended to it.
    step_values[s].clear();
    const std::vector<VString> pieces = text.split(VString(";"));
    for (size_t t = 0; t < technique_names.size(); ++t) {
        const int count = technique_value_counts[t];
        if (count == 0) {
            // A technique without values is compared with the whole text, so "smooth;3" does not
            // match "smooth" and ends up as an invalid step.
            if (text != technique_names[t])
                continue;
            step_names[s] = technique_names[t];
            ++no_steps;
            return true;
        }
        if (pieces.empty() || pieces.front() != technique_names[t])
            continue;
        // The first piece is the name: "crop;0;0;64;64" has 5 pieces and so 4 values. A wrong
        // number ends the search at once instead of trying further techniques.
        const int given = int(pieces.size()) - 1;
        if (given != count) {
            VPrint("PreprocessingCore::load - Technique %s takes %d parameters but only %d supplied",
                   text.to_std_string().c_str(), count, given);
            return false;
        }
        step_names[s] = technique_names[t];
        for (int v = 1; v <= given; ++v)
            step_values[s].push_back(pieces[size_t(v)].to_double());
        // Counting comes last, so a refused step leaves the chain length as it was.
        ++no_steps;
        return true;
    }
    return false;
}

bool VPreProcChain::earlier_step(int s, const VString& prefix, int& k) const
{
    const QString name = step_names[size_t(s)].to_q_string();
    const int at = name.indexOf(prefix.to_q_string());
    bool number = false;
    // For "append2" the prefix is found at 0 and has 6 characters, which leaves "2" and gives k =
    // 2. Text that is not a number clears the flag.
    k = name.mid(at + prefix.inq_length()).toInt(&number);
    // Step s - 1 is excluded because its output is already the input of step s. The first step
    // that can fetch anything is therefore step 2, which may take step 0.
    return number && k >= 0 && k <= s - 2;
}

void VPreProcChain::run_step(int s, const VArray& input)
{
    VArray& output = step_outputs[size_t(s)];
    // Replacing this output leaves the input intact, since apply passes either the image or the
    // output of step s - 1. The zeros are also the result of any technique that has no branch
    // below.
    output = VArray::zeros_array(input.inq_no_rows(), input.inq_no_cols(), std::max(1, input.inq_no_layers()));
    const VString& name = step_names[size_t(s)];
    const std::string n = name.to_std_string();
    const std::vector<double>& values = step_values[size_t(s)];

    if (n == "null") {
        output = input;
    } else if (n == "log_one_plus_x") {
        output = input;
        double* v = output.inq_data_ptr();
        // Adding 1 maps 0 to 0, where a plain logarithm would give minus infinity; values below -1
        // give NaN.
        for (int i = 0; i < output.inq_count(); ++i)
            v[i] = std::log(v[i] + 1.0);
    } else if (n == "kernel3x3" || n == "kernel5x5") {
        convolve(input, values, output);
    } else if (n == "smooth_uchar" || n == "blur_uchar" || n == "defocus_uchar") {
        // These names have fixed kernels too, so this branch must stand before the general kernel
        // branch, which would leave out the rounding.
        convolve(input, inq_fixed_kernel(name), output);
        round_to_bytes(output);
    } else if (!inq_fixed_kernel(name).empty()) {
        convolve(input, inq_fixed_kernel(name), output);
    } else if (n == "variance") {
        image_steps.variance(output, input);
    } else if (n == "histogram") {
        image_steps.histogram(output, input);
    } else if (n == "log") {
        image_steps.log(output, input);
    } else if (n == "local_histogram") {
        image_steps.local_histogram(output, input, tiles_across, tiles_down);
    } else if (n == "local_variance") {
        image_steps.local_variance(output, input, tiles_across, tiles_down);
    } else if (n == "crop") {
        // All four values exist, because load_step refuses a crop with any other number.
        image_steps.crop(output, input, values[0], values[1], values[2], values[3]);
    } else if (name.inq_contains(VString("append"))) {
        int k = 0;
        if (earlier_step(s, VString("append"), k)) {
            // Both arrays are turned into columns first, so their shapes need not agree: 4 x 4 and
            // 2 x 2 single-layer arrays give 20 rows in one column.
            output = input.inq_reshape_to_column().inq_concat_below(step_outputs[size_t(k)].inq_reshape_to_column());
        } else {
            VError("VPreProcChain::Append -- can only append steps that have already been processed");
            // After the report the step passes its input on unchanged, so the rest of the chain
            // still runs.
            output = input;
        }
    } else if (name.inq_contains(VString("copy"))) {
        int k = 0;
        if (earlier_step(s, VString("copy"), k)) {
            output = step_outputs[size_t(k)];
        } else {
            VError("VPreProcChain::Copy -- can only copy steps that have already been processed");
            output = input;
        }
    }
    // "mask", "sum", "sum_original" and "sum_saved" leave the zero array.
}

VArray VPreProcChain::apply(VArray image)
{
    for (int s = 0; s < no_steps; ++s)
        run_step(s, s == 0 ? image : step_outputs[size_t(s - 1)]);
    // This test has to precede the return below, where no steps would give the index -1.
    if (no_steps == 0)
        return image;
    return step_outputs[size_t(no_steps - 1)];
}

void VPreProcChain::apply(std::vector<VArray>& images)
{
    // The images go through one at a time and share step_outputs, which afterwards holds the steps
    // of the last image.
    for (VArray& image : images)
        image = apply(image);
}

bool VPreProcChain::inq_output_size(int width, int height, int& out_width, int& out_height)
{
    // The size is found by running the whole chain on a zero image, which costs as much as a real
    // one and replaces the stored step outputs. With "null,null,append0", width 8 and height 6,
    // two columns of 48 are stacked, giving width 1 and height 96.
    const VArray result = apply(VArray::zeros_array(height, width, 1));
    out_width = result.inq_no_cols();
    out_height = result.inq_no_rows();
    return true;
}

VXmlNode VPreProcChain::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("preprocessor_config"));
    node.add_property(VString("chain_length"), no_steps);
    for (int s = 0; s < no_steps; ++s) {
        VXmlNode element(destination, VString("element_%d", s));
        element.add_property(VString("technique"), step_names[size_t(s)]);
        const std::vector<double>& values = step_values[size_t(s)];
        if (!values.empty()) {
            VString arguments;
            for (size_t v = 0; v < values.size(); ++v) {
                if (v > 0)
                    arguments += VString(";");
                // The values keep six decimals, so a kernel weight of 1/3 is read back as
                // 0.333333.
                arguments += VString("%f", values[v]);
            }
            element.add_property(VString("arguments"), arguments);
        }
        node.add_child(element);
    }
    return node;
}

bool VPreProcChain::read_config_from_xml(const VXmlNode& node)
{
    if (node.inq_name() != VString("preprocessor_config")) {
        VError("VPreProcChain::read_from_xml - Cannot find preprocessor tag");
        return false;
    }
    unsigned int length = 0;
    if (!node.inq_prop_val(VString("chain_length"), length)) {
        VError("VPreProcChain::read_from_xml - Could not read chain length");
        return false;
    }
    // The limit is tested before the loop, so an excessive length is refused without walking the
    // children.
    if (length > unsigned(max_steps)) {
        VError("VPreProcChain::read_from_xml - A chain has at most %d steps, %u given", max_steps, length);
        return false;
    }
    VString chain;
    VXmlNode child = node.inq_first_child();
    for (unsigned int s = 0; s < length; ++s) {
        // The children are taken by position and their element names are not compared. Moving on
        // at the start of each later round avoids stepping past the last step needed.
        if (s > 0)
            child = child.inq_next_sibling();
        // Returning from inside this loop leaves the current chain as it was, because set_chain is
        // called only after all steps have been collected.
        if (child.inq_is_empty()) {
            VError("VPreProcChain::read_from_xml - Could not find all preprocessing steps");
            return false;
        }
        VString technique;
        if (!child.inq_prop_val(VString("technique"), technique)) {
            VError("VPreProcChain::read_from_xml - Could not preprocessing technique");
            return false;
        }
        if (s > 0)
            chain += VString(",");
        chain += technique;
        VString arguments;
        // This restores the text form that load_step splits, the name followed by its values. A
        // step written without values has no such property and stays a bare name.
        if (child.inq_prop_val(VString("arguments"), arguments))
            chain += VString(";") + arguments;
    }
    set_chain(chain);
    return true;
}

bool VPreProcChain::define_opt_parameters()
{
    // The list and its count are reset together, so a repeated call replaces the parameters
    // instead of appending to them. Techniques added later are offered only after another call.
    parameters.clear();
    no_parameters = 0;
    for (int p = 0; p < max_steps; ++p) {
        VOptParam parameter;
        parameter.set_labels(VString("chain_element_%d", p), technique_names, VString("null"));
        add_parameter(parameter);
    }
    return true;
}

bool VPreProcChain::SetOptParameters()
{
    VString chain;
    bool all_found = true;
    bool first = true;
    for (const VOptParam& parameter : parameters) {
        VString label;
        parameter.inq_value(label);
        if (!label.inq_is_in(technique_names)) {
            VError(VString("VPreProcChain::update_fom_opt_parameters - Could not parse parameter: ") +
                   parameter.inq_name() + VString("\n"));
            // An unknown label is left out while the others still form the chain; the result false
            // tells the caller that it is incomplete.
            all_found = false;
            continue;
        }
        // The comma depends on this flag and not on the position, because labels may have been
        // skipped: "smooth", an unknown label and "log" give "smooth,log".
        if (!first)
            chain += VString(",");
        chain += label;
        first = false;
    }
    // Labels of "null" stay in the chain as steps, so when no label was skipped, the step numbers
    // used by append and copy agree with the parameter numbers.
    set_chain(chain);
    return all_found;
}

}  // namespace TavikVisionLib
