/*
 * Fits and evaluates a regressor that sums weak functions, each a weighted set of Gaussian bumps
 * over one linear projection of the standardised input. Training adds one stage per call of
 * train_internal_partial: the new projection is optimised together with the bias and the bump
 * weights of all stages so far, while earlier projections stay fixed. Their bump values are
 * therefore cached in responses, and the optimiser's cost and gradient passes share
 * evaluate_block, which reads that cache. Prediction uses no cache and works from the stored
 * offsets, directions, weights and centres, so a model read from a side file can predict but
 * cannot continue training.
 */
#include "vision/learning/regress/VRegressBoostRBFProj.h"

#include "vision/framework/components/VSideFile.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/learning/classify/VRbfBasis.h"
#include "vision/learning/regress/VRegressBoostArcTan.h"
#include "vision/learning/regress/VStandardScaling.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/core/text/VFileNames.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>

namespace TavikVisionLib {

namespace {

// Examples per block of the objective and derivative passes: the block's
// activations and fits stay in two small stack arrays.
constexpr int block_size = 256;

}  // namespace

VRegressBoostRBFProj::VRegressBoostRBFProj() { compute_centres(); }

// Delegating first lays out the default centres, so a load that fails still leaves an object whose
// centres match its n_rbf.
VRegressBoostRBFProj::VRegressBoostRBFProj(const VString& file_name) : VRegressBoostRBFProj()
{
    load_binary(file_name);
}

// Must run after each change of n_rbf or rbf_range, because the evaluation loops read n_rbf
// entries of rbf_centres. The width plays no part here. The array is sized before VRbfCentres
// fills it through the raw pointer.
void VRegressBoostRBFProj::compute_centres()
{
    rbf_centres.zeros(int(n_rbf), 1);
    VRbfCentres(n_rbf, rbf_range, rbf_centres.inq_data_ptr());
}

// A refused count leaves n_rbf and the centres as they were; an accepted one replaces both
// together so that they cannot disagree. The method name is handed on to the check so that it can
// name the caller.
bool VRegressBoostRBFProj::accept_n_rbf(int value, const char* method)
{
    if (!VRbfCountAccepted(value, "VRegressBoostRBFProj", method))
        return false;
    n_rbf = unsigned(value);
    compute_centres();
    return true;
}

VString VRegressBoostRBFProj::inq_component_sub_type() const { return VString("VRegressBoostRBFProj"); }

bool VRegressBoostRBFProj::define_opt_parameters()
{
    // The list is emptied and its count reset first, otherwise a second call would append the same
    // parameters again. SetOptParameters reads the list back by position, so the order has to stay
    // phi, alpha, number of stages.
    VOptObject::parameters.clear();
    no_parameters = 0;
    for (const VOptParam& p : VBoostedRegressorOptParameters())
        add_parameter(p);
    return true;
}

bool VRegressBoostRBFProj::SetOptParameters()
{
    VApplyBoostedRegressorParameters(VOptObject::parameters, regularisation_factor_phi, regularisation_factor_alpha,
                                     n_weak_regressor);
    return true;
}

// Uses the same index order as set_parameter_value, and the first three agree with the list of
// define_opt_parameters. An unknown index reads 1.
double VRegressBoostRBFProj::inq_parameter_value(unsigned index) const
{
    switch (index) {
    case 0:
        return regularisation_factor_phi;
    case 1:
        return regularisation_factor_alpha;
    case 2:
        return n_weak_regressor;
    case 3:
        return max_iterations;
    case 4:
        return n_rbf;
    case 5:
        return rbf_range;
    case 6:
        return rbf_width;
    case 7:
        return no_processors;
    case 8:
        return show_progress_every_n_iter;
    default:
        return 1.0;
    }
}

bool VRegressBoostRBFProj::set_parameter_value(unsigned index, double value)
{
    // Counts saturate: a value past the type (1e300 from a document) or NaN
    // has no conversion.
    const double whole = std::trunc(value);
    // Writing the test as !(whole > 0.0) sends NaN to 0 along with zero and negative values. For
    // example 7.9 gives 7, -3 gives 0 and 1e300 gives the largest unsigned.
    const unsigned count = !(whole > 0.0) ? 0u
                           : whole >= double(std::numeric_limits<unsigned>::max())
                               ? std::numeric_limits<unsigned>::max()
                               : unsigned(whole);
    switch (index) {
    case 0:
        regularisation_factor_phi = value;
        break;
    case 1:
        regularisation_factor_alpha = value;
        break;
    case 2:
        n_weak_regressor = count;
        break;
    case 3:
        max_iterations = count;
        break;
    case 4:
        // The bump count bypasses the saturated count so that the acceptance check sees a negative
        // value as negative. Clamping to the int range keeps the conversion defined, and NaN goes
        // in as 0. This is the one index that can make the method return false.
        return accept_n_rbf(std::isnan(value) ? 0
                                              : int(std::clamp(std::trunc(value), -2147483648.0,
                                                               2147483647.0)),
                            "set_parameter_value");
    case 5:
        rbf_range = value;
        compute_centres();
        break;
    case 6:
        rbf_width = value;
        break;
    case 7:
        no_processors = count;
        break;
    case 8:
        show_progress_every_n_iter = int(std::trunc(value));
        break;
    default:
        break;
    }
    return true;
}

VXmlNode VRegressBoostRBFProj::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("regressor_config"));
    node.add_property(VString("regularisation_factor_phi"), regularisation_factor_phi);
    node.add_property(VString("regularisation_factor_alpha"), regularisation_factor_alpha);
    node.add_property(VString("n_weak_regressor"), n_weak_regressor);
    node.add_property(VString("n_rbf"), n_rbf);
    node.add_property(VString("rbf_range"), rbf_range);
    node.add_property(VString("rbf_width"), rbf_width);
    node.add_property(VString("no_processors"), no_processors);
    node.add_property(VString("show_progress_every_n_iter"), show_progress_every_n_iter);
    node.add_property(VString("max_iterations"), max_iterations);
    return node;
}

bool VRegressBoostRBFProj::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val(VString("regularisation_factor_phi"), regularisation_factor_phi);
    node.inq_prop_val(VString("regularisation_factor_alpha"), regularisation_factor_alpha);
    node.inq_prop_val(VString("n_weak_regressor"), n_weak_regressor);
    bool accepted = true;
    int new_n_rbf = 0;
    // A refused n_rbf does not stop the reading: the remaining properties are still taken over and
    // the refusal shows only in the return value.
    if (node.inq_prop_val(VString("n_rbf"), new_n_rbf))
        accepted = accept_n_rbf(new_n_rbf, "read_config_from_xml");
    node.inq_prop_val(VString("rbf_range"), rbf_range);
    node.inq_prop_val(VString("rbf_width"), rbf_width);
    node.inq_prop_val(VString("no_processors"), no_processors);
    node.inq_prop_val(VString("show_progress_every_n_iter"), show_progress_every_n_iter);
    node.inq_prop_val(VString("max_iterations"), max_iterations);
    // accept_n_rbf laid out the centres with the range held before, since rbf_range is read after
    // it, so they are computed again from the final pair.
    compute_centres();
    return accepted;
}

VXmlNode VRegressBoostRBFProj::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    VXmlNode node(destination, VString("regressor_params"));
    // Without a fitted model the node comes back with no source property, and read_params_from_xml
    // then rejects it.
    if (dimensions == 0 || coefficients.empty()) {
        VError("VRegressBoostRBFProj::write_params_to_xml - could not write file\n");
        return node;
    }
    const VString side_file = VSideFilePath(file_name, VString(".bin"));
    node.add_property(VString("dimensions"), dimensions);
    node.add_property(VString("no_weak_so_far"), no_weak_so_far);
    VSideFileAddSource(node, VString("src"), side_file);
    save_binary(side_file);
    return node;
}

bool VRegressBoostRBFProj::read_params_from_xml(const VXmlNode& node)
{
    unsigned stated = 0;
    // Both values are read into the same variable and dropped; the dimension and the number of
    // stages come from the side file.
    node.inq_prop_val(VString("dimensions"), stated);
    node.inq_prop_val(VString("no_weak_so_far"), stated);
    VString side_file;
    if (!VSideFileInqSource(node, VString("src"), side_file)) {
        VPrint("VRegressBoostRBFProj::read_params_from_xml - Cannot read binary filename\n");
        return false;
    }
    return load_binary(side_file);
}

// The order of the writes is the file format and must match the reads in load_binary one for one.
// The first failing write ends the chain, and the file is then discarded.
bool VRegressBoostRBFProj::save_binary(const VString& file_name) const
{
    VFile file(file_name, 1);
    if (!file.inq_is_open())
        return false;
    // The double form, so that a model reads back exactly; its first word is
    // D, which a written model never has 0 (the float form's marker).
    const bool ok = file.write(int(dimensions)) && file.write(int(n_rbf)) && file.write(rbf_range) &&
                    file.write(rbf_width) && rbf_centres.write(file) && file.write(int(no_weak_so_far)) &&
                    file.write(target_mean) && file.write(target_scale) && input_means.write(file) &&
                    input_scales.write(file) && file.write(bias) && file.write(coefficients) &&
                    offsets.write(file) && directions.write(file) && file.write(training_mse);
    if (!ok) {
        file.discard();
        return false;
    }
    return file.close();
}

// Everything is read into locals and checked before any member is assigned, so each false return
// leaves the current model untouched.
bool VRegressBoostRBFProj::load_binary(const VString& file_name)
{
    if (!VFileExists(file_name)) {
        VError(VString("VRegressBoostRBFProj::load_binary -- ") + file_name + VString(" does not exist\n"));
        return false;
    }
    VFile file(file_name, 0);
    if (!file.inq_is_open()) {
        VError(VString("VRegressBoostRBFProj::load_binary -- could not open ") + file_name + VString("\n"));
        return false;
    }
    int first = 0, d = 0, r = 0, stated = 0;
    double range = 0.0, width = 0.0, mean = 0.0, scale = 0.0, new_bias = 0.0, mse = 0.0;
    VArray centres, means, scales, o, v;
    std::vector<VArray> q;
    if (!file.read(first))
        return false;
    // A first word of 0 marks the float form, where the dimension follows as a second word. For
    // example 0, 12 is a float file of dimension 12, while a leading 12 is a double file of that
    // dimension.
    const bool float_form = first == 0;
    const auto read_array = [&](VArray& a) { return float_form ? a.read_float(file) : a.read(file); };
    // The double form has no marker: its first word is the dimension.
    d = first;
    if (float_form && !file.read(d))
        return false;
    // Only the means, scales, weights, offsets and directions differ in precision between the two
    // forms; the scalars and the centres are read alike in both. The stated number of stages is
    // read to keep the position in the file but is not used.
    if (!file.read(r) || !file.read(range) || !file.read(width) || !centres.read(file) || !file.read(stated) ||
        !file.read(mean) || !file.read(scale) || !read_array(means) || !read_array(scales) ||
        !file.read(new_bias) || !(float_form ? file.read_float(q) : file.read(q)) || !read_array(o) ||
        !read_array(v) || !file.read(mse))
        return false;
    // Predictions index every array by D, n_rbf and the number of weak
    // regressors.
    const int k = int(q.size());
    // With d = 3, r = 5 and k = 2 the file must hold 5 centres, 3 means, 3 scales, 2 offsets, 6
    // direction values in 3 columns and 2 weight sets of 5. A model with k = 0 passes and predicts
    // from its bias alone, so the column test is skipped for it.
    bool consistent = d > 0 && r >= 2 && centres.inq_count() == r && means.inq_count() == d &&
                      scales.inq_count() == d && o.inq_count() == k && v.inq_count() == k * d &&
                      (k == 0 || v.inq_no_cols() == d);
    for (const VArray& weights : q)
        consistent = consistent && weights.inq_count() == r;
    if (!consistent) {
        VError(VString("VRegressBoostRBFProj::load_binary -- the arrays of ") + file_name +
               VString(" do not fit their dimensions\n"));
        return false;
    }
    dimensions = unsigned(d);
    n_rbf = unsigned(r);
    rbf_range = range;
    rbf_width = width;
    rbf_centres = std::move(centres);
    target_mean = mean;
    target_scale = scale;
    input_means = std::move(means);
    input_scales = std::move(scales);
    bias = new_bias;
    coefficients = std::move(q);
    offsets = std::move(o);
    directions = std::move(v);
    training_mse = mse;
    // Both counts become k, so the loaded model counts as complete. If n_weak_regressor is raised
    // later on a model with stages, train_internal_partial reports that the training data is not
    // held.
    n_weak_regressor = unsigned(k);
    no_weak_so_far = unsigned(k);
    no_examples = 0;
    training_data = VArray();
    training_targets = VArray();
    eval_data = VArray();
    responses.clear();
    return true;
}

bool VRegressBoostRBFProj::train(const VArray& data, const VArray& targets)
{
    while (train_internal_partial(data, targets, nullptr, nullptr)) {
        std::printf("Regressor trained");
        std::fflush(stdout);
    }
    // The loop ends with false both when all stages are done and when a call fails, so comparing
    // the counts is what tells the two apart. Stages fitted before a failure are kept.
    return no_weak_so_far == n_weak_regressor;
}

bool VRegressBoostRBFProj::train_with_eval(const VArray& data, const VArray& targets, const VArray& eval_set,
                                           const VArray& eval_targets)
{
    while (train_internal_partial(data, targets, &eval_set, &eval_targets)) {
        std::printf("Regressor trained");
        std::fflush(stdout);
    }
    return no_weak_so_far == n_weak_regressor;
}

// Adds one stage and returns true, or returns false when nothing was left to add or the input was
// rejected. Only the first stage takes data and targets into the model; later calls check that
// they are finite but fit the standardised copies kept from the first.
bool VRegressBoostRBFProj::train_internal_partial(const VArray& data, const VArray& targets,
                                                  const VArray* eval_set, const VArray* eval_targets)
{
    if (!VRegressDataIsFinite({&data, &targets, eval_set, eval_targets}, "VRegressBoostRBFProj",
                              "train_internal_partial"))
        return false;
    if (no_weak_so_far >= n_weak_regressor)
        return false;
    const bool with_eval = eval_set != nullptr && eval_targets != nullptr;
    if (no_weak_so_far == 0) {
        const int n = data.inq_no_cols();
        const int d = data.inq_no_rows();
        // Examples are columns, so n counts columns and d rows. Surplus targets are accepted and
        // those past n are not used.
        if (n == 0 || d == 0 || targets.inq_count() < n ||
            (with_eval && (eval_set->inq_no_rows() != d || eval_targets->inq_count() < eval_set->inq_no_cols()))) {
            VError("VRegressBoostRBFProj::train_internal_partial -- the data is empty or the targets or the "
                   "evaluation set do not fit it\n");
            return false;
        }
        no_examples = unsigned(n);
        dimensions = unsigned(d);
        offsets.zeros(int(n_weak_regressor), 1);
        directions.zeros(int(n_weak_regressor), d);
        coefficients.clear();
        responses.clear();
        bias = 0.0;
        VFitRowScaling(data, input_means, input_scales);
        training_data = data.inq_standardise_rows(input_means, input_scales);
        // The evaluation set is standardised with the means and scales of the training data,
        // because the weights only have meaning in that scaling. This happens at the first stage
        // only.
        eval_data = with_eval ? eval_set->inq_standardise_rows(input_means, input_scales) : VArray();
        VArray t(1, n, targets.inq_data_ptr());
        VFitSeriesScaling(t.inq_data_ptr(), n, target_mean, target_scale);
        for (int j = 0; j < n; ++j)
            t.set(j, (t.inq(j) - target_mean) / target_scale);
        training_targets = std::move(t);
    } else if (training_data.inq_is_empty() ||
               (with_eval && (eval_set->inq_no_rows() != int(dimensions) ||
                              eval_targets->inq_count() < eval_set->inq_no_cols()))) {
        VError("VRegressBoostRBFProj::train_internal_partial -- the training data of the earlier stages is not "
               "held or the evaluation set does not fit it\n");
        return false;
    }
    const int d = int(dimensions);
    const int n = int(no_examples);
    const unsigned w = no_weak_so_far;
    // n_weak_regressor may have been raised since the arrays were allocated.
    if (offsets.inq_count() <= int(w)) {
        VArray grown_offsets(int(n_weak_regressor), 1), grown_directions(int(n_weak_regressor), d);
        for (int k = 0; k < offsets.inq_count(); ++k) {
            grown_offsets.set(k, offsets.inq(k));
            for (int i = 0; i < d; ++i)
                grown_directions.set(k, i, directions.inq(k, i));
        }
        offsets = std::move(grown_offsets);
        directions = std::move(grown_directions);
    }
    // Appended before the weights are registered below, since growing the vector can move its
    // elements and invalidate their addresses. evaluate_block also takes the last entry to be the
    // stage being fitted.
    coefficients.emplace_back(1, int(n_rbf));

    reset(int(max_iterations), show_progress_every_n_iter);
    fd_step = 0.00001;
    bias = VRand(-0.0001, 0.0001);
    stage_offset = VRand(-0.01, 0.01);
    stage_direction.zeros(1, d);
    for (int i = 0; i < d; ++i)
        stage_direction.set(i, 0.02 * VRand() - 0.01);
    // Earlier weights start from their fitted values with a small random shift and are optimised
    // again, whereas the bias starts afresh near 0. A draw of 0.75 shifts a weight by 0.005.
    for (VArray& q : coefficients)
        for (int j = 0; j < q.inq_count(); ++j)
            q.set(j, q.inq(j) + 0.02 * VRand() - 0.01);
    // The order of registration fixes the indexes used in compute_derivatives: 0 bias, 1 offset, 2
    // direction, then 3 + k for the weights of stage k. With three stages the weights have indexes
    // 3, 4 and 5.
    add_parameter_double(&bias, 0.0);
    add_parameter_double(&stage_offset, 0.0);
    add_parameter_array(&stage_direction, 0.0);
    for (VArray& q : coefficients)
        add_parameter_array(&q, 0.0);
    minimise();
    // The printed figure is the penalised squared error of compute_cost, so a lower value is a
    // better fit.
    VPrint("Fitted function %d, log like = %f\n", int(w), compute_cost());
    // The registered addresses point into coefficients and must be dropped before the next stage
    // appends to it.
    clear_parameters();

    offsets.set(int(w), stage_offset);
    for (int i = 0; i < d; ++i)
        directions.set(int(w), i, stage_direction.inq(i));
    // The projection of this stage is final from here on, so its bump values on every training
    // example are computed once and kept. Later stages then only need to multiply them by the
    // changing weights.
    VArray basis(int(n_rbf), n);
    {
        double a[block_size], f[block_size];
        // With a width of 0.5 the factor is -2, so an activation 1 away from a centre gives
        // exp(-2), about 0.135.
        const double k = -0.5 / (rbf_width * rbf_width);
        for (int start = 0; start < n; start += block_size) {
            const int end = std::min(n, start + block_size);
            evaluate_block(start, end, a, f);
            for (unsigned r = 0; r < n_rbf; ++r) {
                double* row = basis.inq_data_ptr(int(r), 0);
                const double c = rbf_centres.inq(int(r));
                for (int j = start; j < end; ++j)
                    row[j] = std::exp(k * (a[j - start] - c) * (a[j - start] - c));
            }
        }
    }
    responses.push_back(std::move(basis));
    no_weak_so_far = w + 1;

    if (with_eval) {
        const int m = eval_data.inq_no_cols();
        std::vector<double> z(static_cast<size_t>(d));
        double sse = 0.0;
        for (int j = 0; j < m; ++j) {
            for (int i = 0; i < d; ++i)
                z[size_t(i)] = eval_data.inq(i, j);
            // Scaled back to target units, because eval_targets are not standardised. The error
            // printed here is therefore not on the same scale as training_mse.
            const double prediction = target_mean + target_scale * inq_standardised_output(z.data(), no_weak_so_far);
            sse += (prediction - eval_targets->inq(j)) * (prediction - eval_targets->inq(j));
        }
        VPrint("Mean square eval error = %f\n", m > 0 ? sse / m : 0.0);
    }

    double sse = 0.0;
    const double* y = training_targets.inq_data_ptr();
    for (int j = 0; j < n; ++j) {
        double f = bias;
        for (unsigned k = 0; k < no_weak_so_far; ++k) {
            const VArray& q = coefficients[k];
            for (unsigned r = 0; r < n_rbf; ++r)
                f += q.inq(int(r)) * responses[k].inq(int(r), j);
        }
        sse += (f - y[j]) * (f - y[j]);
    }
    // This error is in standardised target units; predict_one converts it. The division is sound
    // because the first stage rejects empty data.
    training_mse = sse / n;
    return true;
}

int VRegressBoostRBFProj::inq_thread_count() const
{
    // More threads than processors this process may run on only add
    // switching; inside another parallel region the loop stays serial.
    if (omp_in_parallel())
        return 1;
    // Capping at 1024 before the conversion keeps a huge unsigned count from turning negative as
    // an int. A setting of 0 gives one thread.
    return std::max(1, std::min(int(std::min(no_processors, 1024u)), omp_get_num_procs()));
}

// Fills a with the activations of the stage being fitted and f with the model output for examples
// start to end - 1, both indexed from 0. The range must fit the callers' arrays of block_size
// entries. It needs at least one entry in coefficients and a cached response for each earlier
// stage. Nothing but a and f is written, which lets compute_cost call it from several threads.
void VRegressBoostRBFProj::evaluate_block(int start, int end, double* a, double* f) const
{
    const int n = int(no_examples);
    const int d = int(dimensions);
    const int count = end - start;
    const size_t w_new = coefficients.size() - 1;
    for (int j = 0; j < count; ++j)
        a[j] = stage_offset;
    const double* v = stage_direction.inq_data_ptr();
    for (int i = 0; i < d; ++i) {
        // Rows are contiguous, one input dimension over all examples. With n = 1000, dimension 2
        // of the block starting at 256 begins at element 2256.
        const double* z = training_data.inq_data_ptr() + size_t(i) * size_t(n) + size_t(start);
        const double vi = v[i];
        for (int j = 0; j < count; ++j)
            a[j] += z[j] * vi;
    }
    for (int j = 0; j < count; ++j)
        f[j] = bias;
    // Earlier stages contribute through their cached bump values; the newest has none yet, as its
    // activations change with every step of the optimiser.
    for (size_t k = 0; k < w_new; ++k) {
        const double* q = coefficients[k].inq_data_ptr();
        const double* basis = responses[k].inq_data_ptr();
        for (unsigned r = 0; r < n_rbf; ++r) {
            const double* row = basis + size_t(r) * size_t(n) + size_t(start);
            const double qr = q[r];
            for (int j = 0; j < count; ++j)
                f[j] += qr * row[j];
        }
    }
    const double* q_new = coefficients[w_new].inq_data_ptr();
    const double* centres = rbf_centres.inq_data_ptr();
    for (int j = 0; j < count; ++j)
        f[j] += VRbfOutput(q_new, centres, n_rbf, rbf_width, a[j]);
}

double VRegressBoostRBFProj::compute_cost()
{
    const int n = int(no_examples);
    const double* y = training_targets.inq_data_ptr();
    squared_errors.resize(size_t(n));
    double* e = squared_errors.data();
    // Rounds up so that a partial block counts: 600 examples give 3 blocks, the last covering 512
    // to 599.
    const int blocks = (n + block_size - 1) / block_size;
    const int threads = inq_thread_count();
    // The thread count is a clause of this loop only: the caller's later
    // parallel loops keep theirs.
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1 && blocks > 1)
    for (int b = 0; b < blocks; ++b) {
        double a[block_size], f[block_size];
        const int start = b * block_size;
        const int end = std::min(n, start + block_size);
        evaluate_block(start, end, a, f);
        for (int j = start; j < end; ++j)
            e[j] = (f[j - start] - y[j]) * (f[j - start] - y[j]);
    }
    // Each thread writes only the entries of its own blocks, and the sum is taken serially in
    // example order, so the cost does not vary with the number of threads.
    double cost = 0.0;
    for (int j = 0; j < n; ++j)
        cost += e[j];
    // Only the direction being fitted is penalised, as earlier ones are constants in this stage,
    // while the weights of all stages are free and all counted. The bias and the offset carry no
    // penalty.
    double v2 = 0.0, q2 = 0.0;
    for (int i = 0; i < stage_direction.inq_count(); ++i)
        v2 += stage_direction.inq(i) * stage_direction.inq(i);
    for (const VArray& q : coefficients)
        for (int j = 0; j < q.inq_count(); ++j)
            q2 += q.inq(j) * q.inq(j);
    return cost + regularisation_factor_alpha * v2 + regularisation_factor_phi * q2;
}

// Gives the exact gradient of compute_cost, so a change to the fit or a penalty there has to be
// repeated here. Sums over the examples are gathered block by block and the penalty terms are
// added once at the end.
void VRegressBoostRBFProj::compute_derivatives()
{
    const int n = int(no_examples);
    const int d = int(dimensions);
    const size_t w_new = coefficients.size() - 1;
    const double* y = training_targets.inq_data_ptr();
    const double* q_new = coefficients[w_new].inq_data_ptr();
    const double* centres = rbf_centres.inq_data_ptr();
    const double inv_width2 = 1.0 / (rbf_width * rbf_width);
    const double k_exp = -0.5 * inv_width2;
    double d_bias = 0.0, d_offset = 0.0;
    std::vector<double> d_direction(static_cast<size_t>(d), 0.0);
    std::vector<std::vector<double>> d_weights(coefficients.size(), std::vector<double>(n_rbf, 0.0));
    double a[block_size], f[block_size], r[block_size], s[block_size];
    for (int start = 0; start < n; start += block_size) {
        const int end = std::min(n, start + block_size);
        const int count = end - start;
        evaluate_block(start, end, a, f);
        for (int j = 0; j < count; ++j) {
            r[j] = y[start + j] - f[j];
            d_bias += r[j];
            // s_n = sum_j 2 r_n q[j] (a_n - c_j) g_j(a_n) / width^2.
            double sj = 0.0;
            for (unsigned m = 0; m < n_rbf; ++m) {
                const double t = a[j] - centres[m];
                const double g = std::exp(k_exp * t * t);
                sj += q_new[m] * t * g;
                d_weights[w_new][m] += r[j] * g;
            }
            // This is the derivative of the squared error by the activation. The minus sign from r
            // = y - f cancels the one from differentiating the Gaussian, so the result is positive
            // here while the bias and weight gradients need a factor of -2. With one bump of
            // weight 1, width 1, distance 1 and residual 0.5 it is exp(-0.5), about 0.607.
            s[j] = 2.0 * r[j] * sj * inv_width2;
            d_offset += s[j];
        }
        for (int i = 0; i < d; ++i) {
            const double* z = training_data.inq_data_ptr() + size_t(i) * size_t(n) + size_t(start);
            double sum = 0.0;
            for (int j = 0; j < count; ++j)
                sum += s[j] * z[j];
            // The activation changes with direction component i at the rate z_i, so by the chain
            // rule each s is weighted with that input.
            d_direction[size_t(i)] += sum;
        }
        // Same sum as for the newest stage, with the cached row in place of a freshly computed
        // bump value.
        for (size_t k = 0; k < w_new; ++k) {
            const double* basis = responses[k].inq_data_ptr();
            for (unsigned m = 0; m < n_rbf; ++m) {
                const double* row = basis + size_t(m) * size_t(n) + size_t(start);
                double sum = 0.0;
                for (int j = 0; j < count; ++j)
                    sum += r[j] * row[j];
                d_weights[k][m] += sum;
            }
        }
    }
    set_opt_param_derivative(0, -2.0 * d_bias);
    set_opt_param_derivative(1, d_offset);
    VArray direction_gradient(1, d);
    for (int i = 0; i < d; ++i)
        direction_gradient.set(i, d_direction[size_t(i)] + 2.0 * regularisation_factor_alpha * stage_direction.inq(i));
    set_opt_param_derivative(2, direction_gradient);
    for (size_t k = 0; k < coefficients.size(); ++k) {
        VArray weight_gradient(1, int(n_rbf));
        for (unsigned m = 0; m < n_rbf; ++m)
            weight_gradient.set(int(m),
                                -2.0 * d_weights[k][m] + 2.0 * regularisation_factor_phi * coefficients[k].inq(int(m)));
        set_opt_param_derivative(int(3 + k), weight_gradient);
    }
}

// Takes a standardised input of dimensions values and sums the first count stages; count must not
// exceed the stages held. It must stay the same function as evaluate_block, or predictions would
// differ from what was fitted.
double VRegressBoostRBFProj::inq_standardised_output(const double* z, size_t count) const
{
    const int d = int(dimensions);
    double sum = bias;
    for (size_t k = 0; k < count; ++k) {
        double a = offsets.inq(int(k));
        for (int i = 0; i < d; ++i)
            a += directions.inq(int(k), i) * z[i];
        sum += VRbfOutput(coefficients[k].inq_data_ptr(), rbf_centres.inq_data_ptr(), n_rbf, rbf_width, a);
    }
    return sum;
}

// On a rejected input the result is 0 and confidence_out is left unwritten. Otherwise the
// confidence is an error variance, the same for every input, so a larger value means a less
// certain prediction.
double VRegressBoostRBFProj::predict_one(const VArray& x, double* confidence_out)
{
    if (x.inq_no_cols() != 1) {
        VError("VRegressBoostRBFProj::predict_one - expected a single column vector\n");
        return 0.0;
    }
    if (dimensions == 0 || x.inq_no_rows() != input_means.inq_count() || x.inq_no_rows() != int(dimensions)) {
        VError("VRegressBoostRBFProj::predict one -- the data is not the correct size or the classifier was not "
               "learned\n");
        return 0.0;
    }
    const int d = int(dimensions);
    std::vector<double> z(static_cast<size_t>(d));
    for (int i = 0; i < d; ++i)
        z[size_t(i)] = (x.inq(i) - input_means.inq(i)) / input_scales.inq(i);
    // Only weak regressors that were fitted take part, whatever
    // n_weak_regressor says now.
    const size_t count = std::min<size_t>(coefficients.size(), size_t(offsets.inq_count()));
    const double prediction = target_mean + target_scale * inq_standardised_output(z.data(), count);
    if (confidence_out != nullptr) {
        // Brings the standardised error into target units: a training_mse of 0.04 with a
        // target_scale of 5 gives a deviation of 1 and a confidence of 1.
        const double deviation = std::sqrt(training_mse) * target_scale;
        *confidence_out = deviation * deviation;
    }
    return prediction;
}

// Turns each prediction p into value - p. The output is linear in the bias and the weights, so
// negating them negates the standardised part, and the mean is mirrored to match. With value 10,
// mean 3, scale 2 and a standardised output of 0.5, p goes from 4 to 7 - 1 = 6. Projections,
// scales and training_mse need no change.
void VRegressBoostRBFProj::flip_about(double value)
{
    bias = -bias;
    for (VArray& q : coefficients)
        for (int j = 0; j < q.inq_count(); ++j)
            q.set(j, -q.inq(j));
    target_mean = value - target_mean;
}

}  // namespace TavikVisionLib
