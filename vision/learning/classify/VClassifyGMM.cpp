// The two-class Gaussian-mixture classifier: one mixture per class, each
// sample scored by the two mixtures' shares of its likelihood.
#include "vision/learning/classify/VClassifyGMM.h"

#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace TavikVisionLib {

namespace {

// The mixtures' EM limit, whatever the configuration says.
constexpr int mixture_iterations = 200;

// The columns whose label is exactly c, at most limit of them, drawn at
// random without repeats when there are more.
VArray class_samples(const VArray& data, const VArray& labels, double c, unsigned int limit)
{
    // Training passes 0 or 1 as c, so a column with another label ends up in neither class. The
    // limit is unsigned while the draw takes an int; capping it at INT_MAX keeps a very large
    // configured value from turning negative in the conversion.
    const VArray chosen = data.inq_cols(labels == c);
    return chosen.inq_cols_random(int(std::min<unsigned int>(limit, INT_MAX)));
}

}  // namespace

VClassifyGMM::VClassifyGMM()
{
    model_0.set_max_iterations(mixture_iterations);
    model_1.set_max_iterations(mixture_iterations);
}

VString VClassifyGMM::inq_component_sub_type() const { return VString("VClassifyGMM"); }

VXmlNode VClassifyGMM::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("classifier_config"));
    node.add_property(VString("no_components_0"), no_components_0);
    node.add_property(VString("no_components_1"), no_components_1);
    node.add_property(VString("max_samples"), max_samples);
    node.add_property(VString("gmm_max_iterations"), gmm_max_iterations);
    return node;
}

VXmlNode VClassifyGMM::write_params_to_xml(VXmlDoc*, const VString&) const { return VXmlNode(); }

bool VClassifyGMM::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val(VString("no_components_0"), no_components_0);
    node.inq_prop_val(VString("no_components_1"), no_components_1);
    node.inq_prop_val(VString("max_samples"), max_samples);
    node.inq_prop_val(VString("gmm_max_iterations"), gmm_max_iterations);
    return true;
}

bool VClassifyGMM::read_params_from_xml(const VXmlNode&) { return true; }

bool VClassifyGMM::train_classifier(const VArray& data, const VArray& labels, int no_classes)
{
    if (no_classes != 2) {
        VError("VClassifyGMM::train_classifier - can only train with binary data\n");
        return false;
    }
    if (data.inq_is_empty() || labels.inq_count() != data.inq_no_cols() || labels.inq_length() != labels.inq_count()) {
        VError("VClassifyGMM::train_classifier - the data are empty or the labels do not match the samples\n");
        return false;
    }
    // This counts every column handed in, not those the mixtures are fitted to. With 10000 columns
    // and a limit of 2000, at most 4000 are used, yet 10000 is recorded.
    no_train_samples = data.inq_no_cols();
    no_dimensions = data.inq_no_rows();
    // Both subsets are drawn before either fit, class 0 first. Swapping the two draws would change
    // which columns each class gets from the same generator state whenever a class exceeds the
    // limit.
    const VArray samples_0 = class_samples(data, labels, 0.0, max_samples);
    const VArray samples_1 = class_samples(data, labels, 1.0, max_samples);
    model_1.fit(samples_1, int(no_components_1), full);
    model_0.fit(samples_0, int(no_components_0), full);
    return true;
}

VArray VClassifyGMM::classify_one(const VArray& sample)
{
    // Log densities of -2 and -3 become 0.135 and 0.050, so the result is about [0.73, 0.27].
    // Exponentials of values below roughly -745 are zero in a double, and when both are zero the
    // test below avoids dividing zero by zero.
    const double p0 = std::exp(model_0.inq_one_log_prob(sample, 1e-10));
    const double p1 = std::exp(model_1.inq_one_log_prob(sample, 1e-10));
    VArray result(2, 1);
    if (p0 + p1 != 0.0) {
        result.set(0, p0 / (p0 + p1));
        result.set(1, p1 / (p0 + p1));
    }
    return result;
}

// The copy takes both mixtures along with the settings, so a clone of a trained classifier can
// answer without being trained again, which one restored from a file cannot.
std::unique_ptr<VClassifyBinaryBase> VClassifyGMM::clone() const { return std::make_unique<VClassifyGMM>(*this); }

// Staying in logarithms keeps the two classes comparable for samples so unlikely that the
// likelihoods in classify_one would both become zero. Positive values favour class 1.
VArray VClassifyGMM::log_likelihood_ratio(const VArray& data) const
{
    const VArray l1 = model_1.inq_log_prob(data);
    const VArray l0 = model_0.inq_log_prob(data);
    return l1 - l0;
}

}  // namespace TavikVisionLib
