// VRegionDescriptorHOG: the HOG kernel over a prepared region, and its
// optimisable parameters.
#include "vision/descriptors/region/VRegionDescriptorHOG.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/descriptors/kernels/VGradientFeatures.h"
#include "vision/framework/optimise/VOptParam.h"
#include "vision/framework/xml/VXmlNode.h"

namespace TavikVisionLib {

namespace {

// Without an initial value the parameter starts from a random candidate; the overload below starts
// from a given one.
VOptParam candidates(const char* name, std::vector<double> values)
{
    VOptParam p;
    p.set_values_random_start(VString(name), VArray(values));
    return p;
}

VOptParam candidates(const char* name, std::vector<double> values, double initial)
{
    VOptParam p;
    p.set_values(VString(name), VArray(values), initial);
    return p;
}

}  // namespace

// The threshold is stored as a double for XML and the optimiser, and narrowed to float for the
// kernel.
VArray VRegionDescriptorHOG::features(const VArray& prepared) const
{
    return hog_features(prepared, bin_size, n_orients, soft_bin != 0, or_in_zero_pi, float(clip_hog_threshold));
}

void VRegionDescriptorHOG::write_own_config(VXmlNode& node) const
{
    node.add_property("soft_bin", soft_bin);
    node.add_property("or_in_zero_pi", or_in_zero_pi);
    node.add_property("clip_hog_threshold", clip_hog_threshold);
}

void VRegionDescriptorHOG::read_own_config(const VXmlNode& node)
{
    node.inq_prop_val("soft_bin", soft_bin);
    node.inq_prop_val("or_in_zero_pi", or_in_zero_pi);
    node.inq_prop_val("clip_hog_threshold", clip_hog_threshold);
}

// Repeats the configuration keys that shape the histograms, except or_in_zero_pi, which is written
// to the configuration alone.
void VRegionDescriptorHOG::write_own_params(VXmlNode& node) const
{
    node.add_property("bin_size", bin_size);
    node.add_property("n_orients", n_orients);
    node.add_property("soft_bin", soft_bin);
    node.add_property("clip_hog_threshold", clip_hog_threshold);
}

// Parameters read after a configuration replace its values for these four keys. The base validates
// n_orients once this returns.
void VRegionDescriptorHOG::read_own_params(const VXmlNode& node)
{
    node.inq_prop_val("bin_size", bin_size);
    node.inq_prop_val("n_orients", n_orients);
    node.inq_prop_val("soft_bin", soft_bin);
    node.inq_prop_val("clip_hog_threshold", clip_hog_threshold);
}

bool VRegionDescriptorHOG::define_opt_parameters()
{
    // Starting from an empty list keeps a repeated call from appending a second set behind the
    // first.
    parameters.clear();
    no_parameters = 0;
    // The order is a contract: SetOptParameters and is_valid_opt_parameters fetch the values by
    // index, 0 to 4, so a parameter added or moved here must be moved there too.
    add_parameter(candidates("region_height", {6, 12, 18, 24, 30}));
    add_parameter(candidates("region_width", {6, 12, 18, 24, 30}));
    add_parameter(candidates("bin_size", {3, 6, 9, 12}));
    add_parameter(candidates("n_orients", {9, 18}, 9));
    add_parameter(candidates("clip_hog_threshold", {0.1, 0.2, 0.3, 0.4}, 0.2));
    return true;
}

// Copies the current candidate values into the descriptor's own fields; before
// define_opt_parameters has run there are too few entries to index, and the fields stay as they
// are.
bool VRegionDescriptorHOG::SetOptParameters()
{
    if (parameters.size() < 5) {
        VError("VRegionDescriptorHOG::SetOptParameters -- the optimisable parameters are not defined\n");
        return false;
    }
    parameters[0].inq_value(input_height);
    parameters[1].inq_value(input_width);
    parameters[2].inq_value(bin_size);
    parameters[3].inq_value(n_orients);
    parameters[4].inq_value(clip_hog_threshold);
    return true;
}

// Reads the candidates into locals, so a combination can be tested without touching the
// descriptor.
bool VRegionDescriptorHOG::is_valid_opt_parameters() const
{
    if (parameters.size() < 5)
        return false;
    int h = 0, w = 0, b = 0;
    parameters[0].inq_value(h);
    parameters[1].inq_value(w);
    parameters[2].inq_value(b);
    // For a side of 30, cells of 6 pass since 6 x 6 = 36 reaches 30, but cells of 3 fail since 6 x
    // 3 = 18 does not. A side of 12 with cells of 12 fails the first test, being a single cell.
    return b < h && 6 * b >= h && b < w && 6 * b >= w;
}

}  // namespace TavikVisionLib
