// Boosted projections through rows of Gaussian basis functions under a
// logistic output.
#include "vision/learning/classify/VClassifyLogBoostRBFProj.h"

#include "vision/framework/components/VSideFile.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/learning/classify/VRbfBasis.h"
#include "vision/learning/classify/VRoc.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/core/numerics/VScalar.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace TavikVisionLib {

namespace {

// A value from a document held to a type's range before it is converted
// (1e300 or NaN have no conversion); NaN counts as low.
double saturated(double value, double low, double high)
{
    // Truncation comes before the clamp, so 7.9 becomes 7 and 1e300 becomes the upper bound. NaN
    // has to be caught first, because its comparisons are all false and the clamp would hand it
    // back unchanged.
    return std::isnan(value) ? low : std::clamp(std::trunc(value), low, high);
}

}  // namespace


// The centre table is derived state, so it is filled at once from the default n_rbf of 9 and
// rbf_range of 3.0.
VClassifyLogBoostRBFProj::VClassifyLogBoostRBFProj() { compute_centres(); }

// stage is not in the list, so a copy starts at stage 0 whatever the source was doing; train()
// sets it again before using it. Members added to the class must be added here too, or clone()
// loses them.
VClassifyLogBoostRBFProj::VClassifyLogBoostRBFProj(const VClassifyLogBoostRBFProj& other)
    : VClassifyBinaryBase(other),
      VOptNonLin(other),
      input_scales(other.input_scales),
      input_means(other.input_means),
      regularization_factor_phi(other.regularization_factor_phi),
      regularization_factor_alpha(other.regularization_factor_alpha),
      n_weak_classifier(other.n_weak_classifier),
      no_dimensions(other.no_dimensions),
      offset(other.offset),
      coefficients(other.coefficients),
      projections(other.projections),
      train_set(other.train_set),
      eval_set(other.eval_set),
      max_opt_iterations(other.max_opt_iterations),
      n_rbf(other.n_rbf),
      rbf_range(other.rbf_range),
      rbf_width(other.rbf_width),
      rbf_centres(other.rbf_centres),
      display_opt_every_n(other.display_opt_every_n)
{
}

VClassifyLogBoostRBFProj::~VClassifyLogBoostRBFProj() = default;

// Must run after each change of n_rbf or rbf_range, since stage outputs read n_rbf entries from
// this table. rbf_width plays no part here; it enters only in the exponent.
void VClassifyLogBoostRBFProj::compute_centres()
{
    rbf_centres.resize(n_rbf);
    VRbfCentres(n_rbf, rbf_range, rbf_centres.data());
}

// The test is made on the signed value, before the conversion to unsigned could turn -1 into a
// huge count. A refused value leaves n_rbf and the centres as they were. Coefficient rows are not
// resized here: they keep the length they were trained with, so a new count needs a new training
// run or load before classifying.
bool VClassifyLogBoostRBFProj::accept_n_rbf(int value, const char* method)
{
    if (!VRbfCountAccepted(value, "VClassifyLogBoostRBFProj", method))
        return false;
    n_rbf = unsigned(value);
    compute_centres();
    return true;
}

// The indices follow the order in which define_opt_parameters adds the parameters, and
// inq_opt_value and set_opt_value use the same numbering. A new parameter has to be placed
// consistently in all four and counted in inq_no_opt_parameters.
bool VClassifyLogBoostRBFProj::SetOptParameters()
{
    VOptObject::parameters[0].inq_value(regularization_factor_phi);
    VOptObject::parameters[1].inq_value(regularization_factor_alpha);
    VOptObject::parameters[2].inq_value(n_weak_classifier);
    VOptObject::parameters[3].inq_value(max_opt_iterations);
    // The count goes through a signed local so that accept_n_rbf can refuse it before the member
    // changes.
    int new_n_rbf = 0;
    VOptObject::parameters[4].inq_value(new_n_rbf);
    VOptObject::parameters[5].inq_value(rbf_range);
    VOptObject::parameters[6].inq_value(rbf_width);
    const bool accepted = accept_n_rbf(new_n_rbf, "SetOptParameters");
    // When the count is refused, accept_n_rbf returns without touching the centres, yet rbf_range
    // has already been replaced; this call brings the table in line with the new range.
    compute_centres();
    return accepted;
}

bool VClassifyLogBoostRBFProj::define_opt_parameters()
{
    // Clearing the list and the count together lets the method be called repeatedly without piling
    // up parameters.
    VOptObject::parameters.clear();
    no_parameters = 0;
    const double factors[] = {0.00001, 0.001, 0.01, 0.1, 1.0};
    // These single candidates differ from the member defaults: 100 stages against 30, 7 basis
    // functions against 9 and a width of 0.8 against 0.5. The order of the entries gives them
    // indices 2 to 6.
    const struct {
        const char* name;
        double value;
    } singles[] = {{"n_weak_classifiers", 100}, {"max_opt_iterations", 300}, {"n_rbf", 7},
                   {"rbf_range", 3.0}, {"rbf_width", 0.8}};
    VOptParam phi, alpha;
    phi.set_values_random_start(VString("regularisation_value_phi"), VArray(factors, 5));
    alpha.set_values_random_start(VString("regularisation_value_alpha"), VArray(factors, 5));
    add_parameter(phi);
    add_parameter(alpha);
    for (const auto& s : singles) {
        VOptParam p;
        p.set_values_random_start(VString(s.name), VArray(&s.value, 1));
        add_parameter(p);
    }
    return true;
}

VString VClassifyLogBoostRBFProj::inq_component_sub_type() const { return VString("VClassifyLogBoostRBFProj"); }

// The property names must match those in read_config_from_xml. They are not all the option names:
// the stage count is n_weak_classifier here but n_weak_classifiers in define_opt_parameters.
VXmlNode VClassifyLogBoostRBFProj::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("classifier_config"));
    node.add_property(VString("regularization_factor_phi"), regularization_factor_phi);
    node.add_property(VString("regularization_factor_alpha"), regularization_factor_alpha);
    node.add_property(VString("max_opt_iterations"), max_opt_iterations);
    node.add_property(VString("n_weak_classifier"), n_weak_classifier);
    node.add_property(VString("n_rbf"), n_rbf);
    node.add_property(VString("rbf_range"), rbf_range);
    node.add_property(VString("rbf_width"), rbf_width);
    node.add_property(VString("display_opt_every_n"), display_opt_every_n);
    return node;
}

// Returns false only for a refused n_rbf; the remaining settings are still read and the previous
// count stays in force.
bool VClassifyLogBoostRBFProj::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val(VString("regularization_factor_phi"), regularization_factor_phi);
    node.inq_prop_val(VString("regularization_factor_alpha"), regularization_factor_alpha);
    node.inq_prop_val(VString("max_opt_iterations"), max_opt_iterations);
    node.inq_prop_val(VString("n_weak_classifier"), n_weak_classifier);
    bool accepted = true;
    int new_n_rbf = 0;
    // The check runs only if the property was found, otherwise the placeholder 0 would be refused
    // and a document without n_rbf would count as an error.
    if (node.inq_prop_val(VString("n_rbf"), new_n_rbf))
        accepted = accept_n_rbf(new_n_rbf, "read_config_from_xml");
    node.inq_prop_val(VString("rbf_range"), rbf_range);
    node.inq_prop_val(VString("rbf_width"), rbf_width);
    node.inq_prop_val(VString("display_opt_every_n"), display_opt_every_n);
    // accept_n_rbf built its centres before rbf_range was read, so they are rebuilt with the final
    // range.
    compute_centres();
    return accepted;
}

VXmlNode VClassifyLogBoostRBFProj::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    // A model without dimensions or scales has nothing to store, so the result is an empty node
    // and no side file is written.
    if (no_dimensions == 0 || input_scales.empty())
        return VXmlNode();
    VXmlNode node(destination, VString("classifier_params"));
    // The document carries only the two counts and a reference; the offset and all the arrays go
    // into the side file.
    const VString side_file = inq_side_file_name(file_name, VString(".bin"));
    save_binary(side_file);
    node.add_property(VString("dimensions"), no_dimensions);
    node.add_property(VString("weak_classifiers"), n_weak_classifier);
    VSideFileAddSource(node, VString("src"), side_file);
    return node;
}

bool VClassifyLogBoostRBFProj::read_params_from_xml(const VXmlNode& node)
{
    // Both counts are read into the same scratch variable and dropped, because load() takes the
    // sizes from the header of the side file.
    unsigned stated = 0;
    node.inq_prop_val(VString("dimensions"), stated);
    node.inq_prop_val(VString("weak_classifiers"), stated);
    VString side_file;
    if (!VSideFileInqSource(node, VString("src"), side_file)) {
        VError("VClassifyLogBoostRBFProj::DeserialiseParams - Cannot read binary filename\n");
        return false;
    }
    return load(side_file);
}

bool VClassifyLogBoostRBFProj::save_binary(const VString& file_name) const
{
    VFile file(file_name, 1);
    if (!file.inq_is_open())
        return false;
    // The chain stops at the first failed write, and its order is the one load() reads back. With
    // D = 2, K = 3 and n_rbf = 7 it writes three int32 counts, the offset and 21 + 9 + 2 + 2 = 34
    // doubles, 292 bytes in all.
    const bool ok = file.write(int(no_dimensions)) && file.write(int(n_weak_classifier)) && file.write(int(n_rbf)) &&
                    file.write(offset) &&
                    VWriteDoubleRuns(file, {&coefficients, &projections, &input_scales, &input_means});
    if (!ok) {
        file.discard();
        return false;
    }
    // The result of closing is the result of the save, so an error that shows up only then is
    // still reported to the caller.
    return file.close();
}

// Header and arrays are read into locals, and the members are replaced only after the last read
// has succeeded. That order is what keeps a working model intact when a file turns out to be short
// or inconsistent.
bool VClassifyLogBoostRBFProj::load(const VString& file_name)
{
    if (!QFileInfo::exists(file_name.to_q_string())) {
        VError(VString("VClassifyLogBoostRBFProj::load -- file does not exist: ") + file_name + VString("\n"));
        return false;
    }
    VFile file(file_name, 0);
    if (!file.inq_is_open()) {
        VError(VString("VClassifyLogBoostRBFProj::load -- could not open file: ") + file_name + VString("\n"));
        return false;
    }
    const VString short_read =
        VString("VClassifyLogBoostRBFProj::load -- unknown problem in reading file: ") + file_name + VString("\n");
    // The counts are read as signed integers so that a negative one can be recognised and refused.
    int d = 0, k = 0, r = 0;
    double new_offset = 0.0;
    if (!file.read(d) || !file.read(k) || !file.read(r) || !file.read(new_offset)) {
        VError(short_read);
        return false;
    }
    if (r < 2) {
        VError(VString("VClassifyLogBoostRBFProj::load -- n_rbf must be at least 2: ") + file_name + VString("\n"));
        return false;
    }
    // Every count is checked against the bytes that are left before
    // anything is allocated.
    const int64_t doubles_needed = int64_t(k) * r + int64_t(k) * (int64_t(d) + 1) + 2 * int64_t(d);
    // For D = 2, K = 3 and n_rbf = 7 the need is 21 + 9 + 4 = 34 doubles, so at least 272 bytes
    // must remain. The sign tests are needed as well, since negative counts can make the total
    // negative and let it pass the size test. Extra bytes at the end are accepted.
    if (d < 0 || k < 0 || doubles_needed > file.inq_bytes_left() / 8) {
        VError(short_read);
        return false;
    }
    std::vector<double> new_coefficients(static_cast<size_t>(k) * size_t(r)), new_projections(static_cast<size_t>(k) * size_t(d + 1));
    std::vector<double> new_scales(static_cast<size_t>(d)), new_means(static_cast<size_t>(d));
    if (!VReadDoubleRuns(file, {&new_coefficients, &new_projections, &new_scales, &new_means})) {
        VError(short_read);
        return false;
    }
    file.close();
    no_dimensions = unsigned(d);
    n_weak_classifier = unsigned(k);
    n_rbf = unsigned(r);
    // The file holds n_rbf but neither rbf_range nor rbf_width, so the centres come from the range
    // configured at this moment. The configuration must match the one used in training for the
    // loaded coefficients to give the same outputs.
    compute_centres();
    offset = new_offset;
    coefficients = std::move(new_coefficients);
    projections = std::move(new_projections);
    input_scales = std::move(new_scales);
    input_means = std::move(new_means);
    return true;
}

bool VClassifyLogBoostRBFProj::train_classifier(const VArray& data, const VArray& labels, int no_classes)
{
    // The null pointers switch evaluation off in train().
    return train(data, labels, nullptr, nullptr, no_classes);
}

bool VClassifyLogBoostRBFProj::train_classifier_with_eval(const VArray& data, const VArray& labels,
                                                          const VArray& eval_data, const VArray& eval_labels,
                                                          int no_classes)
{
    return train(data, labels, &eval_data, &eval_labels, no_classes);
}

// Fits the model stage by stage. Each round optimises the shared offset, one row of basis
// coefficients and one projection row while the earlier stages stay fixed in the activations of
// the staged sets. Samples are columns of data and dimensions are rows. The checks come before any
// member is changed, so a refused call leaves the old model usable.
bool VClassifyLogBoostRBFProj::train(const VArray& data, const VArray& labels, const VArray* eval_data,
                                     const VArray* eval_label_values, int no_classes)
{
    if (no_classes != 2) {
        VError("VClassifyLogBoostRBFProj::train_classifier - can only train with two classes - use one against "
               "all version for more classes\n");
        return false;
    }
    const int n = data.inq_no_cols();
    if (data.inq_is_empty() || labels.inq_count() < n) {
        VError("VClassifyLogBoostRBFProj::train_classifier -- data is empty or has fewer labels than samples\n");
        return false;
    }
    // An empty evaluation array counts as none. eval_label_values is dereferenced only under this
    // flag, so it may be null whenever eval_data is.
    const bool with_eval = eval_data != nullptr && !eval_data->inq_is_empty();
    if (with_eval && !VEvalSetMatches(data, *eval_data, *eval_label_values)) {
        VError("VClassifyLogBoostRBFProj::train_classifier_with_eval -- the evaluation set does not match the "
               "training set\n");
        return false;
    }
    const int d = data.inq_no_rows();
    no_dimensions = unsigned(d);
    std::vector<double> deviations;
    VColumnStatistics(data, input_means, deviations);
    // The projection divides by the stored scale, that is multiplies the
    // centred value by the deviation (0 for a constant dimension).
    input_scales = VInverseDeviations(deviations);
    // Both sets are given the means and deviations of the training data. Using the evaluation
    // set's own statistics would measure a different model from the one classify_one applies.
    train_set.set(data, labels, input_means, deviations);
    if (with_eval)
        eval_set.set(*eval_data, *eval_label_values, input_means, deviations);
    else
        eval_set.clear();
    // With zero stages the loop is skipped and training still succeeds; the offset is then 0 and
    // each valid sample gets the probability 0.5.
    const unsigned k = n_weak_classifier;
    // The arrays get their full size before the loop because the optimiser is handed raw pointers
    // into them; resizing them while stages are being fitted would leave those pointers dangling.
    coefficients.assign(size_t(k) * n_rbf, 0.0);
    projections.assign(size_t(k) * size_t(d + 1), 0.0);
    offset = 0.0;
    // The counter is a member because compute_cost and compute_derivatives, called back during
    // minimise(), use it to find the current rows. After the loop it stands one past the last
    // stage, so those two methods are meaningful only while a stage is being fitted.
    for (stage = 0; stage < int(k); ++stage) {
        reset(max_opt_iterations, display_opt_every_n);
        // The offset is drawn and fitted afresh for each stage and is never added to the
        // activations, so the value left by the last stage serves the whole sum.
        offset = 0.25 * VRandn();
        add_parameter_double(&offset, 0.0);
        double* a = coefficients.data() + size_t(stage) * n_rbf;
        // The coefficients must not all start at 0: the data gradient of the projection is a sum
        // of terms multiplied by them, so the direction would get no slope from the samples.
        for (unsigned r = 0; r < n_rbf; ++r)
            a[r] = 0.25 * VRandn();
        add_parameter_double_ptr(a, int(n_rbf), 0.0);
        double* w = projections.data() + size_t(stage) * size_t(d + 1);
        // Entry 0 of a projection row is its constant term and entries 1 to d are the direction.
        // The small random direction makes the projections start close to 0.
        w[0] = 0.0;
        for (int j = 1; j <= d; ++j)
            w[j] = 0.005 * VRandn();
        add_parameter_double_ptr(w, d + 1, 0.0);
        minimise();

        // The objective is the negative log-likelihood plus both penalties, so a smaller number in
        // the printed line means a better fit.
        const double objective = compute_cost();
        double train_pc[3];
        inq_percentages(train_set, train_pc);
        if (with_eval) {
            double eval_pc[3];
            inq_percentages(eval_set, eval_pc);
            VPrint("Iter %d, Train: L = %2.2f, PC = %2.2f/%2.2f/%2.2f, PC = %2.2f/%2.2f/%2.2f\n", stage, objective,
                   train_pc[0], train_pc[1], train_pc[2], eval_pc[0], eval_pc[1], eval_pc[2]);
        } else {
            VPrint("Fitted function %d, train log like = %f, train percent correct = %4.4f\n", stage, objective,
                   train_pc[0]);
        }
        // The stage joins the activations only after the percentages are taken.
        // inq_stage_probabilities adds the output of the current stage itself, so an earlier call
        // would count it twice.
        add_stage(train_set);
        if (with_eval)
            add_stage(eval_set);
    }
    return true;
}

double VClassifyLogBoostRBFProj::inq_stage_output(const double* coefficient_row, double u) const
{
    return VRbfOutput(coefficient_row, rbf_centres.data(), n_rbf, rbf_width, u);
}

// Activations hold the sum of the finished stages without the offset, which is added here. For
// example, offset 0.1, activation 0.4 and stage output -0.5 sum to 0 and give a probability of
// 0.5.
std::vector<double> VClassifyLogBoostRBFProj::inq_stage_probabilities(const VStagedSet& set) const
{
    const VTrainingRows& rows = set.rows;
    const double* a = coefficients.data() + size_t(stage) * n_rbf;
    const double* w = projections.data() + size_t(stage) * (no_dimensions + 1);
    std::vector<double> p(size_t(rows.inq_no_rows()));
    for (int i = 0; i < rows.inq_no_rows(); ++i)
        p[size_t(i)] = VSigmoid(offset + set.activations[size_t(i)] +
                                inq_stage_output(a, VProjectRow(w, rows.inq_row(i), no_dimensions)));
    return p;
}

double VClassifyLogBoostRBFProj::inq_objective(const VStagedSet& set) const
{
    const std::vector<double> p = inq_stage_probabilities(set);
    double cost = 0.0;
    for (size_t i = 0; i < p.size(); ++i) {
        double q = p[i];
        // The sigmoid can round to exactly 0 or 1, where one of the logarithms would be infinite.
        // The substitutes limit the cost of a single sample to about 32.2.
        if (q == 1.0)
            q = 0.99999999999999;
        else if (q == 0.0)
            q = 1e-14;
        cost -= std::log(set.labels[i] != 0 ? q : 1.0 - q);
    }
    const double* a = coefficients.data() + size_t(stage) * n_rbf;
    const double* w = projections.data() + size_t(stage) * (no_dimensions + 1);
    double alpha_penalty = 0.0, phi_penalty = 0.0;
    // The sum starts at 1, so the constant term of the projection is not penalised, and neither is
    // the offset. The alpha factor belongs to the projection and the phi factor to the basis
    // coefficients; compute_derivatives has to follow the same split.
    for (unsigned j = 1; j <= no_dimensions; ++j)
        alpha_penalty += w[j] * w[j];
    for (unsigned r = 0; r < n_rbf; ++r)
        phi_penalty += a[r] * a[r];
    return cost + regularization_factor_alpha * alpha_penalty + regularization_factor_phi * phi_penalty;
}

void VClassifyLogBoostRBFProj::inq_percentages(const VStagedSet& set, double out[3]) const
{
    const std::vector<double> p = inq_stage_probabilities(set);
    const int n = int(p.size());
    // The scores and labels are copied into one-row arrays in the same sample order, which is what
    // pairs them in the VRoc calls.
    VArray scores(1, n), label_row(1, n);
    for (int i = 0; i < n; ++i) {
        scores.set(i, p[size_t(i)]);
        label_row.set(i, set.labels[size_t(i)]);
    }
    out[0] = VRoc::compute_percent_correct(scores, label_row, 0.5);
    out[1] = VRoc::compute_equal_error_percent(scores, label_row);
    out[2] = VRoc::compute_best_error_percent(scores, label_row);
}

// Freezes the current stage into the running sum, so later stages need not evaluate it again. The
// offset is left out because the next stage fits it anew.
void VClassifyLogBoostRBFProj::add_stage(VStagedSet& set) const
{
    const double* a = coefficients.data() + size_t(stage) * n_rbf;
    const double* w = projections.data() + size_t(stage) * (no_dimensions + 1);
    for (int i = 0; i < set.rows.inq_no_rows(); ++i)
        set.activations[size_t(i)] += inq_stage_output(a, VProjectRow(w, set.rows.inq_row(i), no_dimensions));
}

double VClassifyLogBoostRBFProj::compute_cost()
{
    // Only the training set enters the objective; the evaluation set is used for the printed
    // percentages and has no influence on the fit.
    return inq_objective(train_set);
}

// Computes the analytic gradient of compute_cost at the current parameters. Each sample
// contributes its error p - y, passed back through the basis functions to the coefficients and
// through the projection to its weights. A change to the cost needs the matching change here, or
// the optimiser gets slopes that do not fit the values.
void VClassifyLogBoostRBFProj::compute_derivatives()
{
    const unsigned d = no_dimensions;
    const double* a = coefficients.data() + size_t(stage) * n_rbf;
    const double* w = projections.data() + size_t(stage) * (d + 1);
    const double k = -0.5 / (rbf_width * rbf_width);
    const double inv_width2 = 1.0 / (rbf_width * rbf_width);
    std::vector<double> g_a(n_rbf, 0.0), g_w(d + 1, 0.0), phi(n_rbf);
    double g_offset = 0.0;
    for (int i = 0; i < train_set.rows.inq_no_rows(); ++i) {
        const double* z = train_set.rows.inq_row(i);
        const double u = VProjectRow(w, z, d);
        double out = 0.0;
        for (unsigned r = 0; r < n_rbf; ++r) {
            const double t = u - rbf_centres[r];
            // The basis values are kept because the gradient loop below needs them again once the
            // error is known.
            phi[r] = std::exp(k * t * t);
            out += a[r] * phi[r];
        }
        double p = VSigmoid(offset + train_set.activations[size_t(i)] + out);
        p = std::min(std::max(p, 1e-15), 0.999999999999999);
        // The label enters as a number here, whereas the cost only tests it for non-zero, so the
        // two agree only for labels stored as 0 and 1.
        const double e = p - train_set.labels[size_t(i)];
        g_offset += e;
        double di = 0.0;
        for (unsigned r = 0; r < n_rbf; ++r) {
            g_a[r] += e * phi[r];
            // Accumulates the slope of the cost with respect to the projection u. With width 0.5,
            // u - c = 0.5, a = 1 and e = 0.2, phi is exp(-0.5) = 0.607 and the term is -0.5 * 0.2
            // * 0.607 * 4, about -0.243.
            di -= (u - rbf_centres[r]) * a[r] * e * phi[r] * inv_width2;
        }
        // u grows by 1 per unit of the constant term and by z[j] per unit of weight j + 1, hence
        // the plain sum here and the product below.
        g_w[0] += di;
        for (unsigned j = 0; j < d; ++j)
            g_w[j + 1] += di * z[j];
    }
    for (unsigned r = 0; r < n_rbf; ++r)
        g_a[r] += 2.0 * regularization_factor_phi * a[r];
    // Starts at 1 because the cost leaves the constant term unpenalised.
    for (unsigned j = 1; j <= d; ++j)
        g_w[j] += 2.0 * regularization_factor_alpha * w[j];
    // The indices repeat the order of registration in train(): offset, basis coefficients,
    // projection.
    set_opt_param_derivative(0, g_offset);
    set_opt_param_derivative(1, g_a.data());
    set_opt_param_derivative(2, g_w.data());
}

// Must prepare a sample the way the training rows were prepared. The stored scale is the inverse
// deviation, so dividing multiplies by the deviation: with deviation 4 the scale is 0.25, and x =
// 10 with mean 8 gives 2 / 0.25 = 8. A zero scale yields 0 instead of a division by zero.
void VClassifyLogBoostRBFProj::standardise(const double* x, double* z) const
{
    for (unsigned j = 0; j < no_dimensions; ++j)
        z[j] = input_scales[j] != 0.0 ? (x[j] - input_means[j]) / input_scales[j] : 0.0;
}

// Sums the offset and the outputs of all stages for one raw sample. x must point to at least
// no_dimensions values; the length cannot be checked here, and classify_one does so before
// calling.
double VClassifyLogBoostRBFProj::compute_activation(const double* x) const
{
    if (x == nullptr) {
        VError("VClassifyLogBoostRBFProj::compute_activation - data pointer is not set\n");
        return 0.0;
    }
    double act = offset;
    // The number of stages comes from the stored coefficients, not from n_weak_classifier, which
    // is a setting that can change after training.
    const size_t k = n_rbf > 0 ? coefficients.size() / n_rbf : 0;
    // If the arrays do not cover the stages and dimensions, the offset alone is returned rather
    // than reading past their ends.
    if (projections.size() < k * (no_dimensions + 1) || input_scales.size() < no_dimensions)
        return act;
    std::vector<double> z(no_dimensions);
    standardise(x, z.data());
    for (size_t h = 0; h < k; ++h)
        act += inq_stage_output(coefficients.data() + h * n_rbf,
                                VProjectRow(projections.data() + h * (no_dimensions + 1), z.data(), no_dimensions));
    return act;
}

// Evaluates one stage from rows given by the caller on top of an accumulated activation.
// coefficient_row needs n_rbf values and projection_row no_dimensions + 1. The offset is added
// here, so accumulated must not contain it already.
double VClassifyLogBoostRBFProj::apply_classifier_from_params(const double* coefficient_row,
                                                              const double* projection_row, const double* x,
                                                              double accumulated) const
{
    if (x == nullptr) {
        VError("VClassifyLogBoostRBFProj::apply_classifier_from_params - data pointer is not set\n");
        return 0.0;
    }
    std::vector<double> z(no_dimensions);
    standardise(x, z.data());
    return VSigmoid(offset + accumulated +
                    inq_stage_output(coefficient_row, VProjectRow(projection_row, z.data(), no_dimensions)));
}

VArray VClassifyLogBoostRBFProj::classify_one(const VArray& sample)
{
    // Stays at 0.5, the undecided result, when the sample is refused. A sample longer than the
    // model is accepted and its extra values are ignored.
    double p = 0.5;
    if (sample.inq_is_empty())
        VError("VClassifyLogBoostRBFProj::compute_activation - data pointer is not set\n");
    else if (sample.inq_count() < int(no_dimensions))
        VError("VClassifyLogBoostRBFProj::classify_one -- the sample has %d values, the classifier %u dimensions\n",
               sample.inq_count(), no_dimensions);
    else
        p = VSigmoid(compute_activation(sample.inq_data_ptr()));
    return VTwoClassResult(p);
}

std::unique_ptr<VClassifyBinaryBase> VClassifyLogBoostRBFProj::clone() const
{
    return std::make_unique<VClassifyLogBoostRBFProj>(*this);
}

// Integer settings are returned as doubles, and an unknown index gives 1.0.
double VClassifyLogBoostRBFProj::inq_opt_value(int index) const
{
    switch (index) {
    case 0:
        return regularization_factor_phi;
    case 1:
        return regularization_factor_alpha;
    case 2:
        return n_weak_classifier;
    case 3:
        return max_opt_iterations;
    case 4:
        return n_rbf;
    case 5:
        return rbf_range;
    case 6:
        return rbf_width;
    default:
        return 1.0;
    }
}

bool VClassifyLogBoostRBFProj::set_opt_value(int index, double value)
{
    switch (index) {
    case 0:
        regularization_factor_phi = value;
        break;
    case 1:
        regularization_factor_alpha = value;
        break;
    case 2:
        // The value passes through int64_t because the unsigned range exceeds int. For example, -3
        // and NaN become 0, and 2.9 becomes 2.
        n_weak_classifier = unsigned(int64_t(saturated(value, 0.0, 4294967295.0)));
        break;
    case 3:
        max_opt_iterations = int(saturated(value, -2147483648.0, 2147483647.0));
        break;
    case 4:
        // NaN and very negative values saturate to the lowest int, which accept_n_rbf then
        // refuses.
        return accept_n_rbf(int(saturated(value, -2147483648.0, 2147483647.0)), "set_opt_value");
    case 5:
        rbf_range = value;
        // The centres depend on the range, so they are rebuilt at once; the width below needs no
        // such step because it is read at each evaluation.
        compute_centres();
        break;
    case 6:
        rbf_width = value;
        break;
    // An unknown index changes nothing and still returns true.
    default:
        break;
    }
    return true;
}

}  // namespace TavikVisionLib
