// Boosted arc-tangent ridge functions under a logistic output.
#include "vision/learning/classify/VClassifyLogBoostArcTan.h"

#include "vision/framework/components/VSideFile.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/core/numerics/VScalar.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace TavikVisionLib {

namespace {

double start_value(double range, double shift)
{
    return double(VRandRaw() % 255) * range / 255.0 - shift;
}

}  // namespace

// stage and stage_offset are not copied and start at zero. They have meaning only while train
// runs, and train sets both before using them. A new member that belongs to the settings or the
// model must be added to this list by hand.
VClassifyLogBoostArcTan::VClassifyLogBoostArcTan(const VClassifyLogBoostArcTan& other)
    : VClassifyBinaryBase(other),
      VOptNonLin(other),
      input_scales(other.input_scales),
      input_means(other.input_means),
      regularization_factor_phi(other.regularization_factor_phi),
      regularization_factor_alpha(other.regularization_factor_alpha),
      no_weak_classifiers(other.no_weak_classifiers),
      no_dimensions(other.no_dimensions),
      offset(other.offset),
      coefficients(other.coefficients),
      projections(other.projections),
      train_set(other.train_set),
      eval_set(other.eval_set),
      max_opt_iterations(other.max_opt_iterations),
      display_opt_every_n(other.display_opt_every_n)
{
}

VClassifyLogBoostArcTan::~VClassifyLogBoostArcTan() = default;

// The values are fetched by position, so the indices must follow the order of the add_parameter
// calls in define_opt_parameters, which has to have filled the list first.
bool VClassifyLogBoostArcTan::SetOptParameters()
{
    VOptObject::parameters[0].inq_value(regularization_factor_phi);
    VOptObject::parameters[1].inq_value(regularization_factor_alpha);
    VOptObject::parameters[2].inq_value(max_opt_iterations);
    unsigned k = 0;
    VOptObject::parameters[3].inq_value(k);
    no_weak_classifiers = int(k);
    return true;
}

bool VClassifyLogBoostArcTan::define_opt_parameters()
{
    // Starting from an empty list and a zero count lets this be called repeatedly; otherwise a
    // second call would add four more entries behind the first four.
    VOptObject::parameters.clear();
    no_parameters = 0;
    const double factors[] = {0.0001, 0.0001, 0.001, 0.01, 0.1};
    VOptParam phi, alpha, iterations, stages;
    phi.set_values_random_start(VString("regularisation_value_phi"), VArray(factors, 5));
    alpha.set_values_random_start(VString("regularisation_value_alpha"), VArray(factors, 5));
    // Both ends of each range are equal, which leaves the search a single choice: 300 iterations
    // and 10 stages. Applying the parameters therefore replaces the default of 500 stages by 10.
    iterations.set_range_random_start(VString("maxOptIterations"), 300, 300, 1);
    stages.set_range_random_start(VString("no_weak_classifiers"), 10, 10, 1);
    add_parameter(phi);
    add_parameter(alpha);
    add_parameter(iterations);
    add_parameter(stages);
    return true;
}

VString VClassifyLogBoostArcTan::inq_component_sub_type() const { return VString("VClassifyLogBoostArcTan"); }

VXmlNode VClassifyLogBoostArcTan::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("classifier_config"));
    node.add_property(VString("regularization_factor_phi"), regularization_factor_phi);
    node.add_property(VString("regularization_factor_alpha"), regularization_factor_alpha);
    node.add_property(VString("max_opt_iterations"), max_opt_iterations);
    node.add_property(VString("no_weak_classifiers"), unsigned(no_weak_classifiers));
    node.add_property(VString("display_opt_every_n"), display_opt_every_n);
    return node;
}

bool VClassifyLogBoostArcTan::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val(VString("regularization_factor_phi"), regularization_factor_phi);
    node.inq_prop_val(VString("regularization_factor_alpha"), regularization_factor_alpha);
    node.inq_prop_val(VString("max_opt_iterations"), max_opt_iterations);
    node.inq_prop_val(VString("no_weak_classifiers"), no_weak_classifiers);
    node.inq_prop_val(VString("display_opt_every_n"), display_opt_every_n);
    return true;
}

VXmlNode VClassifyLogBoostArcTan::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    // Without dimensions or scales there is no model to store, so an empty element is returned and
    // no side file is written.
    if (no_dimensions == 0 || input_scales.empty())
        return VXmlNode();
    VXmlNode node(destination, VString("classifier_params"));
    const VString side_file = inq_side_file_name(file_name, VString(".bin"));
    save_binary(side_file);
    node.add_property(VString("dimensions"), int(no_dimensions));
    VSideFileAddSource(node, VString("src"), side_file);
    return node;
}

bool VClassifyLogBoostArcTan::read_params_from_xml(const VXmlNode& node)
{
    unsigned stated_dimensions = 0;
    node.inq_prop_val(VString("dimensions"), stated_dimensions);
    VString side_file;
    if (!VSideFileInqSource(node, VString("src"), side_file)) {
        VError("VClassifyLogBoostArcTan::read_params_from_xml - Cannot read binary filename\n");
        return false;
    }
    return load_binary(side_file);
}

bool VClassifyLogBoostArcTan::save_binary(const VString& file_name) const
{
    VFile file(file_name, 1);
    if (!file.inq_is_open())
        return false;
    // The order of the writes is the file layout and must stay the same as the order of the reads
    // in load_binary. The chain stops at the first write that fails.
    const bool ok = file.write(int(no_dimensions)) && file.write(no_weak_classifiers) && file.write(offset) &&
                    VWriteDoubleRuns(file, {&coefficients, &projections, &input_scales, &input_means});
    if (!ok) {
        file.discard();
        return false;
    }
    // The result of closing is passed on, so an error that shows up only then still counts as a
    // failed save.
    return file.close();
}

bool VClassifyLogBoostArcTan::load_binary(const VString& file_name)
{
    VFile file(file_name, 0);
    if (!file.inq_is_open())
        return false;
    int d = 0, k = 0;
    double new_offset = 0.0;
    if (!file.read(d) || !file.read(k) || !file.read(new_offset))
        return false;
    // Every count is checked against the bytes that are left before anything
    // is allocated.
    const int64_t doubles_needed = int64_t(k) + int64_t(k) * (int64_t(d) + 1) + 2 * int64_t(d);
    // For D = 2 and K = 3 the file must still hold 3 + 3 x 3 + 2 x 2 = 16 doubles, that is 128
    // bytes; extra bytes are accepted. The sum is formed in 64 bits, where the product of two int
    // counts stays below 2^62 and cannot overflow. Negative counts are refused before the sum
    // matters.
    if (d < 0 || k < 0 || doubles_needed > file.inq_bytes_left() / 8) {
        VError(VString("VClassifyLogBoostArcTan::read_params_from_xml -- the counts of the file do not fit its "
                       "size: ") +
               file_name + VString("\n"));
        return false;
    }
    // The runs are read into local vectors and moved into the members only after the last read has
    // succeeded, which is how a failed load leaves the present model intact.
    std::vector<double> new_coefficients(static_cast<size_t>(k)), new_projections(static_cast<size_t>(k) * size_t(d + 1));
    std::vector<double> new_scales(static_cast<size_t>(d)), new_means(static_cast<size_t>(d));
    if (!VReadDoubleRuns(file, {&new_coefficients, &new_projections, &new_scales, &new_means}))
        return false;
    file.close();
    no_dimensions = unsigned(d);
    no_weak_classifiers = k;
    offset = new_offset;
    coefficients = std::move(new_coefficients);
    projections = std::move(new_projections);
    input_scales = std::move(new_scales);
    input_means = std::move(new_means);
    return true;
}

bool VClassifyLogBoostArcTan::train_classifier(const VArray& data, const VArray& labels, int no_classes)
{
    return train(data, labels, nullptr, nullptr, no_classes);
}

bool VClassifyLogBoostArcTan::train_classifier_with_eval(const VArray& data, const VArray& labels,
                                                         const VArray& eval_data, const VArray& eval_labels,
                                                         int no_classes)
{
    return train(data, labels, &eval_data, &eval_labels, no_classes);
}

// Fits the stages greedily: each one minimises the cost over its own offset, coefficient and
// projection row, on top of the activations accumulated from the finished stages. All refusals
// come before the first member is changed, so a refused call keeps the previous model.
bool VClassifyLogBoostArcTan::train(const VArray& data, const VArray& labels, const VArray* eval_data,
                                    const VArray* eval_label_values, int no_classes)
{
    if (no_classes != 2) {
        VError("VClassifyLogBoostArcTan::train_classifier -- number of classes must be two\n");
        return false;
    }
    const int n = data.inq_no_cols();
    if (data.inq_is_empty() || labels.inq_is_empty() || labels.inq_count() < n) {
        VError("VClassifyLogBoostArcTan::train_classifier - memory pointer not set\n");
        return false;
    }
    // An empty evaluation set is treated like none at all. The label pointer is followed only when
    // this is true; the callers pass both pointers or neither.
    const bool with_eval = eval_data != nullptr && !eval_data->inq_is_empty();
    if (with_eval && !VEvalSetMatches(data, *eval_data, *eval_label_values)) {
        VError("VClassifyLogBoostArcTan::train_classifier_with_eval -- the evaluation set does not match the "
               "training set\n");
        return false;
    }
    const int d = data.inq_no_rows();
    no_dimensions = unsigned(d);
    std::vector<double> deviations;
    VColumnStatistics(data, input_means, deviations);
    input_scales = VInverseDeviations(deviations);
    // Both sets are standardised with the training means and scales, the same ones
    // inq_raw_projection applies later, so the evaluation figures describe the model as it will
    // classify.
    train_set.set(data, labels, input_means, input_scales);
    if (with_eval)
        eval_set.set(*eval_data, *eval_label_values, input_means, input_scales);
    else
        eval_set.clear();
    // A negative stage count is treated as zero. The model is then the constant offset 0, which
    // gives every sample the probability 0.5.
    const int k = std::max(no_weak_classifiers, 0);
    // Both vectors get their final size before the loop because the optimiser is handed pointers
    // to their elements; growing them during the loop would leave those pointers dangling.
    coefficients.assign(size_t(k), 0.0);
    projections.assign(size_t(k) * size_t(d + 1), 0.0);
    stage_offset = 0.0;
    for (stage = 0; stage < k; ++stage) {
        // Clearing the registered parameters is what holds the earlier stages fixed: only the
        // three groups added below can move. stage is a member because compute_cost and
        // compute_derivatives use it to find the current coefficient and row.
        reset(max_opt_iterations, display_opt_every_n);
        stage_offset = start_value(1.0, 0.5);
        add_parameter_double(&stage_offset, 0.0);
        coefficients[size_t(stage)] = start_value(1.0, 0.5);
        add_parameter_double(&coefficients[size_t(stage)], 0.0);
        double* row = projections.data() + size_t(stage) * size_t(d + 1);
        // Weights of at most 0.01 in size keep the projection small for moderate dimension counts,
        // so the fit starts on the steep, nearly linear part of the arc tangent. Element 0 of the
        // row is the bias, hence d + 1 values.
        for (int j = 0; j <= d; ++j)
            row[j] = start_value(0.02, 0.01);
        add_parameter_double_ptr(row, d + 1, 0.0);
        minimise();

        const double objective = compute_cost();
        const double correct = inq_percent_correct(train_set);
        if (with_eval) {
            VPrint("Iter %d, Train: L = %2.2f, PC = %2.2f, Eval: L = %2.2f, PC = %2.2f\n", stage, objective, correct,
                   inq_objective(eval_set), inq_percent_correct(eval_set));
        } else {
            VPrint("Fitted function %d, train log like = %f, train percent correct = %4.4f\n", stage, objective,
                   correct);
        }
        // This must come after the report above. The objective and the percentage add the current
        // stage to the stored activations themselves, so folding it in earlier would count it
        // twice.
        add_stage(train_set);
        if (with_eval)
            add_stage(eval_set);
    }
    // Each stage fits the offset anew and add_stage leaves it out of the activations, so the last
    // offset replaces the earlier ones. Offsets of 0.3 and then 0.1 over two stages give a model
    // offset of 0.1, not 0.4.
    offset = k > 0 ? stage_offset : 0.0;
    // The optimiser's handles point into this object's members: drop them.
    reset(max_opt_iterations, display_opt_every_n);
    return true;
}

// The cost is a sum over the samples, not a mean, so the two penalties weigh less as the set
// grows. With p = 0.8 a sample of class 1 costs 0.22 and one of class 0 costs 1.61.
double VClassifyLogBoostArcTan::inq_objective(const VStagedSet& set) const
{
    const VTrainingRows& rows = set.rows;
    const double c = coefficients[size_t(stage)];
    const double* w = projections.data() + size_t(stage) * (no_dimensions + 1);
    double cost = 0.0;
    for (int i = 0; i < rows.inq_no_rows(); ++i) {
        double p = VSigmoid(c * std::atan(VProjectRow(w, rows.inq_row(i), no_dimensions)) +
                            (stage_offset + set.activations[size_t(i)]));
        // A saturated sigmoid can return exactly 0 or 1, and the logarithm of zero would make the
        // whole cost infinite. A sample on the wrong side then costs about 13.8 instead.
        if (p == 1.0)
            p = 0.999999;
        else if (p == 0.0)
            p = 1e-6;
        cost -= std::log(set.labels[size_t(i)] == 0 ? 1.0 - p : p);
    }
    double penalty = 0.0;
    // The sum starts at 1 because the bias w[0] is not penalised; compute_derivatives leaves it
    // out in the same way, and the two must agree.
    for (unsigned j = 1; j <= no_dimensions; ++j)
        penalty += w[j] * w[j];
    return cost + regularization_factor_phi * c * c + regularization_factor_alpha * penalty;
}

double VClassifyLogBoostArcTan::inq_percent_correct(const VStagedSet& set) const
{
    const int n = set.rows.inq_no_rows();
    // An empty set has no percentage; returning early avoids dividing by zero.
    if (n == 0)
        return 0.0;
    const double c = coefficients[size_t(stage)];
    const double* w = projections.data() + size_t(stage) * (no_dimensions + 1);
    int correct = 0;
    for (int i = 0; i < n; ++i) {
        const double p = VSigmoid(c * std::atan(VProjectRow(w, set.rows.inq_row(i), no_dimensions)) +
                                  (stage_offset + set.activations[size_t(i)]));
        // A probability of exactly 0.5 counts as class 0.
        if ((set.labels[size_t(i)] != 0) == (p > 0.5))
            ++correct;
    }
    return 100.0 * correct / n;
}

// Adds only the ridge term of the current stage. It must run once per stage and set, while stage
// still names the stage just fitted.
void VClassifyLogBoostArcTan::add_stage(VStagedSet& set) const
{
    const double c = coefficients[size_t(stage)];
    const double* w = projections.data() + size_t(stage) * (no_dimensions + 1);
    for (int i = 0; i < set.rows.inq_no_rows(); ++i)
        set.activations[size_t(i)] += c * std::atan(VProjectRow(w, set.rows.inq_row(i), no_dimensions));
}

double VClassifyLogBoostArcTan::compute_cost()
{
    return inq_objective(train_set);
}

void VClassifyLogBoostArcTan::compute_derivatives()
{
    const unsigned d = no_dimensions;
    const double c = coefficients[size_t(stage)];
    const double* w = projections.data() + size_t(stage) * (d + 1);
    std::vector<double> g(d + 1, 0.0);
    for (int i = 0; i < train_set.rows.inq_no_rows(); ++i) {
        const double* z = train_set.rows.inq_row(i);
        const double u = VProjectRow(w, z, d);
        const double p = VSigmoid(c * std::atan(u) + (stage_offset + train_set.activations[size_t(i)]));
        // Chain rule: the cost changes with the activation by p - label, and the activation with
        // the projection u by c / (1 + u^2). For p = 0.7, label 0, c = 2 and u = 1 this gives 0.7;
        // an input z of 0.5 then adds 0.35 to its weight's derivative. The factor p - label
        // matches the cost only for labels 0 and 1.
        const double e = (p - train_set.labels[size_t(i)]) * c / (1.0 + u * u);
        g[0] += e;
        for (unsigned j = 0; j < d; ++j)
            g[j + 1] += e * z[j];
    }
    for (unsigned j = 1; j <= d; ++j)
        g[j] += 2.0 * regularization_factor_alpha * w[j];
    // Index 2 is the projection row, the third group registered in train after the offset and the
    // coefficient. The array must have the d + 1 values registered there.
    set_opt_param_derivative(2, g.data());
}

// Standardises while projecting, so callers pass raw samples. With x = 7, mean 5, scale 0.5, bias
// 0.1 and weight 0.3, u is 0.1 + 1 x 0.3 = 0.4. A scale of 0 removes a dimension that was constant
// in training, whatever value it has now. x must hold no_dimensions values.
double VClassifyLogBoostArcTan::inq_raw_projection(const double* projection, const double* x) const
{
    double u = projection[0];
    for (unsigned j = 0; j < no_dimensions; ++j)
        u += (x[j] - input_means[j]) * input_scales[j] * projection[j + 1];
    return u;
}

double VClassifyLogBoostArcTan::compute_activation(const double* x) const
{
    if (x == nullptr) {
        VError("VClassifyLogBoostArcTan::compute_activation - data pointer is not set\n");
        return 0.0;
    }
    double a = offset;
    // The stages are counted from the fitted coefficients, not from no_weak_classifiers, because
    // that setting can be changed after training without altering the model.
    const int k = int(coefficients.size());
    // The loop below steps through the projections by stage, so too small an array would be read
    // past its end. In that case the offset alone is returned, with a report only if there are
    // stages that had to be skipped.
    if (projections.size() < size_t(k) * (no_dimensions + 1) || input_means.size() < no_dimensions) {
        if (k > 0)
            VError("VClassifyLogBoostArcTan::Compute Weak Classifier - input pointers are null\n");
        return a;
    }
    for (int h = 0; h < k; ++h) {
        const double* w = projections.data() + size_t(h) * (no_dimensions + 1);
        a += coefficients[size_t(h)] * std::atan(inq_raw_projection(w, x));
    }
    return a;
}

// Offset, coefficient and projection come from the caller, but the sample is still standardised
// with the stored means and scales, so these must already be set for no_dimensions inputs.
double VClassifyLogBoostArcTan::apply_classifier_from_params(double o, double coefficient, const double* x,
                                                             const double* projection, double accumulated) const
{
    if (x == nullptr) {
        VError("VClassifyLogBoostArcTan::apply_classifier_from_params - data pointer is not set\n");
        return 0.0;
    }
    return VSigmoid(coefficient * std::atan(inq_raw_projection(projection, x)) + (o + accumulated));
}

VArray VClassifyLogBoostArcTan::classify_one(const VArray& sample)
{
    if (sample.inq_is_empty()) {
        VError("VClassifyLogBoostArcTan::classify_one - data is empty\n");
        return VArray();
    }
    double p = 0.5;
    // Only too few values are refused; a longer sample is accepted and its surplus ignored. An
    // untrained classifier has zero dimensions and offset 0, so it answers [0.5, 0.5]. An
    // activation of 1.0986 gives p = 0.75 and the result [0.25, 0.75].
    if (sample.inq_count() < int(no_dimensions))
        VError("VClassifyLogBoostArcTan::classify_one -- the sample has %d values, the classifier %u dimensions\n",
               sample.inq_count(), no_dimensions);
    else
        p = VSigmoid(compute_activation(sample.inq_data_ptr()));
    return VTwoClassResult(p);
}

// The copy includes the working sets of the last training, so cloning a freshly trained classifier
// also duplicates its standardised samples.
std::unique_ptr<VClassifyBinaryBase> VClassifyLogBoostArcTan::clone() const
{
    return std::make_unique<VClassifyLogBoostArcTan>(*this);
}

// These indices are not positions in the search's parameter list: here 2 is the stage count and 3
// the iteration limit, while define_opt_parameters adds those two the other way round.
// set_opt_value uses the same numbering as this method.
double VClassifyLogBoostArcTan::inq_opt_value(int index) const
{
    switch (index) {
    case 0:
        return regularization_factor_phi;
    case 1:
        return regularization_factor_alpha;
    case 2:
        return no_weak_classifiers;
    case 3:
        return max_opt_iterations;
    default:
        return 0.0;
    }
}

// An unknown index changes nothing and still returns true. Fractions are cut off for the two
// integer settings, so 12.9 becomes 12. A new stage count takes effect at the next training; the
// fitted stages stay as they are.
bool VClassifyLogBoostArcTan::set_opt_value(int index, double value)
{
    switch (index) {
    case 0:
        regularization_factor_phi = value;
        break;
    case 1:
        regularization_factor_alpha = value;
        break;
    case 2:
        no_weak_classifiers = int(int64_t(value));
        break;
    case 3:
        max_opt_iterations = int(value);
        break;
    default:
        break;
    }
    return true;
}

}  // namespace TavikVisionLib
