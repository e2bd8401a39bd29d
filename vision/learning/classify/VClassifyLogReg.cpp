// Two-class logistic regression trained by L-BFGS, with its weight files.
#include "vision/learning/classify/VClassifyLogReg.h"

#include "vision/framework/components/VSideFile.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/learning/classify/VStagedSet.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"
#include "vision/core/numerics/VRandom.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TavikVisionLib {

namespace {

// Extreme activations need no special case: for a = -800 the exponential overflows to infinity and
// the quotient is 0, and for a = 800 it vanishes and the result is 1.
double sigmoid(double a) { return 1.0 / (1.0 + std::exp(-a)); }

// sum_j w_j x_j, vectorised by Eigen.
double weighted_sum(const double* w, const double* x, int n)
{
    return Eigen::Map<const Eigen::VectorXd>(w, n).dot(Eigen::Map<const Eigen::VectorXd>(x, n));
}

}  // namespace

// Copies the model and its settings. The training rows, labels and cached pass are not in the
// list, so a copy can classify but has to be trained anew before its cost or gradient means
// anything.
VClassifyLogReg::VClassifyLogReg(const VClassifyLogReg& other)
    : VClassifyBinaryBase(other),
      VOptNonLin(other),
      scale(other.scale),
      regularisation_factor(other.regularisation_factor),
      no_dimensions(other.no_dimensions),
      bias(other.bias),
      coefficients(other.coefficients),
      max_opt_iterations(other.max_opt_iterations),
      weights(other.weights)
{
}

VClassifyLogReg::~VClassifyLogReg() = default;

bool VClassifyLogReg::SetOptParameters()
{
    // Index 0 is the regularisation factor and index 1 the iteration limit, as added in
    // define_opt_parameters and as used by inq_opt_value and set_opt_value.
    VOptObject::parameters[0].inq_value(regularisation_factor);
    VOptObject::parameters[1].inq_value(max_opt_iterations);
    return true;
}

bool VClassifyLogReg::define_opt_parameters()
{
    VOptObject::parameters.clear();
    no_parameters = 0;
    const double factors[] = {0.00001, 0.001, 0.01, 0.1, 1.0};
    const double iterations[] = {300};
    VOptParam factor;
    factor.set_values_random_start(VString("regularisation_value"), VArray(factors, 5));
    add_parameter(factor);
    VOptParam limit;
    limit.set_values_random_start(VString("max_opt_iterations"), VArray(iterations, 1));
    add_parameter(limit);
    return true;
}

VString VClassifyLogReg::inq_component_sub_type() const { return VString("VClassifyLogReg"); }

VXmlNode VClassifyLogReg::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("classifier_config"));
    node.add_property(VString("regularisation_factor"), regularisation_factor);
    node.add_property(VString("max_opt_iterations"), max_opt_iterations);
    return node;
}

VXmlNode VClassifyLogReg::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    VXmlNode node(destination, VString("classifier_params"));
    // A model that was never trained or loaded gives a node without properties, and no side file
    // is written.
    if (no_dimensions == 0 || coefficients.empty())
        return node;
    const VString side_file = inq_side_file_name(file_name, VString(".bin"));
    save_binary(side_file);
    node.add_property(VString("dimensions"), unsigned(no_dimensions));
    VSideFileAddSource(node, VString("src"), side_file);
    return node;
}

bool VClassifyLogReg::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val(VString("regularisation_factor"), regularisation_factor);
    node.inq_prop_val(VString("max_opt_iterations"), max_opt_iterations);
    return true;
}

bool VClassifyLogReg::read_params_from_xml(const VXmlNode& node)
{
    // The weight file states the dimensions itself; the attribute only
    // documents them, so a file that fails to load leaves the model whole.
    unsigned stated_dimensions = 0;
    node.inq_prop_val(VString("dimensions"), stated_dimensions);
    VString side_file;
    if (!VSideFileInqSource(node, VString("src"), side_file)) {
        VError("VClassifyLogReg::read_params_from_xml - Cannot read binary filename");
        return false;
    }
    return load_binary(side_file);
}

// Reads a dimension count, the bias, then all coefficients and all scales. The values stay in
// locals until every check has passed, so a failed load keeps the previous model.
bool VClassifyLogReg::load_binary(const VString& file_name)
{
    VFile file(file_name, 0);
    if (!file.inq_is_open())
        return false;
    int n = 0;
    double new_bias = 0.0;
    if (!file.read(n) || !file.read(new_bias)) {
        VError(VString("VClassifyLogReg::load_binary -- file is shorter than its header: ") + file_name +
               VString("\n"));
        return false;
    }
    if (n < 0) {
        VError(VString("VClassifyLogReg::load_binary -- negative number of dimensions in ") + file_name +
               VString("\n"));
        return false;
    }
    // Each dimension needs one coefficient and one scale, 16 bytes together, so 10 dimensions need
    // 160. Testing this first keeps a damaged count from causing a huge allocation.
    if (file.inq_bytes_left() < int64_t(16) * n) {
        VError(VString("VClassifyLogReg::load_binary -- file is shorter than its dimensions need: ") + file_name +
               VString("\n"));
        return false;
    }
    std::vector<double> new_coefficients(static_cast<size_t>(n)), new_scale(static_cast<size_t>(n));
    if (!VReadDoubleRuns(file, {&new_coefficients, &new_scale}))
        return false;
    file.close();
    // One NaN or infinity would make every score NaN.
    const auto finite = [](double v) { return std::isfinite(v); };
    if (!std::isfinite(new_bias) || !std::all_of(new_coefficients.begin(), new_coefficients.end(), finite) ||
        !std::all_of(new_scale.begin(), new_scale.end(), finite)) {
        VError(VString("VClassifyLogReg::load_binary -- the model holds a number that is not finite: ") + file_name +
               VString("\n"));
        return false;
    }
    // set_model also rebuilds the weights, which are not in the file.
    set_model(new_bias, new_coefficients, new_scale);
    return true;
}

bool VClassifyLogReg::save_binary(const VString& file_name) const
{
    VFile file(file_name, 1);
    if (!file.inq_is_open())
        return false;
    // Coefficients and scales are stored separately, in the order load_binary expects. ok carries
    // the first failure through both loops, so nothing more is written after it.
    bool ok = file.write(no_dimensions) && file.write(bias);
    for (int j = 0; ok && j < no_dimensions; ++j)
        ok = file.write(coefficients[size_t(j)]);
    for (int j = 0; ok && j < no_dimensions; ++j)
        ok = file.write(scale[size_t(j)]);
    if (!ok) {
        file.discard();
        return false;
    }
    return file.close();
}

// Both vectors must have the same length: the number of dimensions is taken from the coefficients,
// and update_weights reads one scale for each of them.
void VClassifyLogReg::set_model(double new_bias, const std::vector<double>& new_coefficients,
                                const std::vector<double>& new_scale)
{
    bias = new_bias;
    coefficients = new_coefficients;
    scale = new_scale;
    no_dimensions = int(coefficients.size());
    update_weights();
}

// The weights fold the scale into the coefficients so that raw samples can be scored directly:
// scale 0.25 and coefficient 2 give weight 0.5. They must be rebuilt after any change to either
// vector, or compute_probability scores with the old model.
void VClassifyLogReg::update_weights()
{
    weights.resize(coefficients.size());
    for (size_t j = 0; j < coefficients.size(); ++j)
        weights[j] = scale[j] * coefficients[j];
}

bool VClassifyLogReg::train_classifier(const VArray& data, const VArray& labels, int no_classes)
{
    if (no_classes != 2) {
        VError("VClassifyLogReg::train_classifier - can only train with binary data\n");
        return false;
    }
    const int n = data.inq_no_cols();
    if (data.inq_is_empty() || labels.inq_count() < n) {
        VError("VClassifyLogReg::train_classifier - data is empty or has fewer labels than samples\n");
        return false;
    }
    no_samples = n;
    no_dimensions = data.inq_no_rows();
    sample_labels.assign(size_t(n), 0);
    // Any non-zero label counts as class 1, so labels of -1 and 1 would fall into the same class;
    // the negative class has to be 0.
    for (int i = 0; i < n; ++i)
        sample_labels[size_t(i)] = labels.inq(i) != 0.0 ? 1 : 0;
    training.set(data);
    std::vector<double> means, deviations;
    VColumnStatistics(data, means, deviations);
    // Only the deviations are passed on. The inputs are scaled but not centred, and the bias takes
    // up the shift that the means would have removed.
    return fit_model(deviations);
}

bool VClassifyLogReg::fit_model(const std::vector<double>& deviations)
{
    const int d = no_dimensions;
    // A constant dimension has deviation 0 and keeps the scale 1, which avoids a division by zero;
    // a deviation of 4 gives 0.25.
    scale.assign(size_t(d), 1.0);
    for (int j = 0; j < d; ++j)
        if (deviations[size_t(j)] > 0.0)
            scale[size_t(j)] = 1.0 / deviations[size_t(j)];
    reset(max_opt_iterations, -1);
    bias = 0.0;
    add_parameter_double(&bias, 0.0);
    coefficients.resize(size_t(d));
    // Small random starting values: a remainder of 0 gives -0.001 and 254 gives about 0.00099.
    for (double& c : coefficients)
        c = double(VRandRaw() % 255) * 0.002 / 255.0 - 0.001;
    // The optimiser gets a pointer into the vector, so coefficients must not be resized until
    // minimise() has returned. Being registered after the bias makes it parameter 1.
    if (d > 0)
        add_parameter_double_ptr(coefficients.data(), d, 0.0);
    scaled_coefficients.assign(size_t(d), 0.0);
    // The cache test compares only the parameters, not the data, so a pass left from an earlier
    // training run has to be dropped explicitly.
    has_pass = false;
    minimise();
    // During the fit only the coefficients move; the weights used for classification catch up
    // here.
    update_weights();
    return true;
}

// Computes the unpenalised cost and gradient in one sweep over the samples, so that compute_cost
// and compute_derivatives at the same point share the work. Each of them adds its own penalty
// part.
void VClassifyLogReg::compute_training_pass()
{
    const int d = no_dimensions;
    for (int j = 0; j < d; ++j)
        scaled_coefficients[size_t(j)] = scale[size_t(j)] * coefficients[size_t(j)];
    const double* w = scaled_coefficients.data();
    pass_gradient.assign(size_t(d), 0.0);
    double* g = pass_gradient.data();
    double cost = 0.0;
    double g_bias = 0.0;
    for (int i = 0; i < no_samples; ++i) {
        const double* x = training.inq_row(i);
        const double s = sigmoid(bias + weighted_sum(w, x, d));
        // The clamp keeps the logarithm finite and limits the cost of one sample to about 13.8.
        // The error below uses the unclamped s, so a badly misclassified sample still pulls on the
        // gradient.
        const double p = std::min(std::max(s, 0.000001), 0.999999);
        cost -= std::log(sample_labels[size_t(i)] != 0 ? p : 1.0 - p);
        const double e = s - sample_labels[size_t(i)];
        g_bias += e;
        // This is the gradient for the scaled weights; compute_derivatives multiplies by the scale
        // to get the one for the coefficients.
        for (int j = 0; j < d; ++j)
            g[j] += x[j] * e;
    }
    pass_cost = cost;
    pass_bias_gradient = g_bias;
    has_pass = true;
    // Remembers the point at which the pass was made, for is_pass_current to compare with.
    pass_bias = bias;
    pass_coefficients = coefficients;
}

// The sizes are compared before the memory, so the byte comparison never runs past the shorter
// vector.
bool VClassifyLogReg::is_pass_current() const
{
    // Bit for bit: a point that only compares equal (0 and -0) is another.
    return has_pass && pass_coefficients.size() == coefficients.size() &&
           std::memcmp(&pass_bias, &bias, sizeof bias) == 0 &&
           std::memcmp(pass_coefficients.data(), coefficients.data(), coefficients.size() * sizeof(double)) == 0;
}

double VClassifyLogReg::compute_cost()
{
    // The pass is always recomputed here, which leaves a current cache for the gradient request
    // that follows. The penalty covers the coefficients but not the bias.
    compute_training_pass();
    double penalty = 0.0;
    for (double c : coefficients)
        penalty += c * c;
    return pass_cost + regularisation_factor * penalty;
}

void VClassifyLogReg::compute_derivatives()
{
    // The optimiser asks right after the cost at the same point; a gradient
    // check may ask first.
    if (!is_pass_current())
        compute_training_pass();
    const int d = no_dimensions;
    std::vector<double> g(pass_gradient.size());
    // Chain rule plus penalty: a pass gradient of 6, scale 0.25, coefficient 2 and factor 0.01
    // give 1.5 + 0.04 = 1.54.
    for (int j = 0; j < d; ++j)
        g[size_t(j)] =
            pass_gradient[size_t(j)] * scale[size_t(j)] + 2.0 * regularisation_factor * coefficients[size_t(j)];
    set_opt_param_derivative(0, pass_bias_gradient);
    if (d > 0)
        set_opt_param_derivative(1, g.data());
}

// Scores with the given bias and coefficients but with the scale of this object, so c must hold
// no_dimensions values that belong to that scale.
double VClassifyLogReg::compute_activation(double b, const double* c, const double* sample) const
{
    if (sample == nullptr) {
        VError("VClassifyLogReg::compute_activation - data pointer is not set");
        return 0.0;
    }
    double a = b;
    for (int j = 0; j < no_dimensions; ++j)
        a += scale[size_t(j)] * c[j] * sample[j];
    return a;
}

// Uses the prepared weights and does not check the length; sample must hold at least no_dimensions
// values. A null pointer gives the undecided 0.5.
double VClassifyLogReg::compute_probability(const double* sample) const
{
    if (sample == nullptr) {
        VError("VClassifyLogReg::compute_activation - data pointer is not set");
        return 0.5;
    }
    return sigmoid(bias + weighted_sum(weights.data(), sample, no_dimensions));
}

double VClassifyLogReg::compute_probability(const VArray& sample) const
{
    if (sample.inq_is_empty()) {
        VError("VClassifyLogReg::compute_activation - data pointer is not set");
        return 0.5;
    }
    // A shorter sample would be read past its end, so it is refused; extra values in a longer one
    // are ignored.
    if (sample.inq_count() < no_dimensions) {
        VError("VClassifyLogReg::classify_one -- the sample has %d values, the classifier %d dimensions\n",
               sample.inq_count(), no_dimensions);
        return 0.5;
    }
    return compute_probability(sample.inq_data_ptr());
}

// Works from the coefficients and scale instead of the prepared weights, so it follows coefficient
// changes even before update_weights has run. Unlike compute_probability it returns 0.0 for a null
// pointer.
double VClassifyLogReg::classify_one_from_params(const double* sample) const
{
    if (sample == nullptr) {
        VPrint("VClassifyLogReg::classify_one_from_params - data pointer is not set");
        return 0.0;
    }
    return sigmoid(compute_activation(bias, coefficients.data(), sample));
}

VArray VClassifyLogReg::classify_one(const VArray& sample)
{
    return VTwoClassResult(compute_probability(sample));
}

std::unique_ptr<VClassifyBinaryBase> VClassifyLogReg::clone() const
{
    return std::make_unique<VClassifyLogReg>(*this);
}

double VClassifyLogReg::inq_opt_value(int index) const
{
    switch (index) {
    case 0:
        return regularisation_factor;
    case 1:
        return max_opt_iterations;
    default:
        return 0.0;
    }
}

// The iteration limit is truncated, so 300.9 becomes 300. Other indices are ignored, and the
// result is true in each case.
bool VClassifyLogReg::set_opt_value(int index, double value)
{
    if (index == 0)
        regularisation_factor = value;
    else if (index == 1)
        max_opt_iterations = int(value);
    return true;
}

}  // namespace TavikVisionLib
