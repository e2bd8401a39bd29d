/*
 * Fits a target as a bias plus a weighted sum of arctangents, each taken of a linear function of
 * the standardised inputs. Training adds one such term per stage: the optimiser calls compute_cost
 * and compute_derivatives, both of which run evaluate_stage on the members describing the current
 * stage, and the result is then frozen into the model arrays. Earlier directions and offsets stay
 * fixed, while the bias and all coefficients so far are fitted again. Prediction needs only the
 * model arrays and scalings, which are also what the binary side file holds.
 */
#include "vision/learning/regress/VRegressBoostArcTan.h"

#include "vision/framework/components/VSideFile.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/learning/regress/VStandardScaling.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"
#include "vision/core/numerics/VRandom.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace TavikVisionLib {

// The order of the entries is a contract: VApplyBoostedRegressorParameters reads them back by
// position, not by name.
std::vector<VOptParam> VBoostedRegressorOptParameters()
{
    const double factors[] = {0.00001, 0.001, 0.01, 0.1, 1.0};
    std::vector<VOptParam> list(3);
    list[0].set_values_random_start(VString("regularisation_value_phi"), VArray(factors, 5));
    list[1].set_values_random_start(VString("regularisation_value_alpha"), VArray(factors, 5));
    list[2].set_range_random_start(VString("n_weak_regressors"), 0, 10, 10);
    return list;
}

void VApplyBoostedRegressorParameters(const std::vector<VOptParam>& list, double& phi, double& alpha,
                                      unsigned& stages)
{
    // A list that is too short changes none of the three outputs, so the caller keeps its current
    // settings.
    if (list.size() < 3)
        return;
    list[0].inq_value(phi);
    list[1].inq_value(alpha);
    list[2].inq_value(stages);
}

bool VRegressDataIsFinite(std::initializer_list<const VArray*> arrays, const char* class_name, const char* method)
{
    // Null entries are skipped, so a caller can pass optional arrays; the first array with a
    // non-finite value ends the check with a report.
    for (const VArray* a : arrays)
        if (a != nullptr && !a->inq_is_finite()) {
            VError("%s::%s -- the incoming data contains infinite values\n", class_name, method);
            return false;
        }
    return true;
}

VString VRegressBoostArcTan::inq_component_sub_type() const { return VString("VRegressBoostArcTan"); }

bool VRegressBoostArcTan::define_opt_parameters()
{
    // Emptying the list first keeps a repeated call from adding the same parameters twice and
    // shifting the positions SetOptParameters depends on.
    VOptObject::parameters.clear();
    no_parameters = 0;
    for (const VOptParam& p : VBoostedRegressorOptParameters())
        add_parameter(p);
    return true;
}

bool VRegressBoostArcTan::SetOptParameters()
{
    VApplyBoostedRegressorParameters(VOptObject::parameters, regularisation_factor_phi, regularisation_factor_alpha,
                                     n_weak_regressor);
    return true;
}

// The indices match set_parameter_value. Index 3, the iteration limit, can be reached here
// although the searched list holds only the first three; an unknown index gives 1.
double VRegressBoostArcTan::inq_parameter_value(unsigned index) const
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
    default:
        return 1.0;
    }
}

bool VRegressBoostArcTan::set_parameter_value(unsigned index, double value)
{
    switch (index) {
    case 0:
        regularisation_factor_phi = value;
        break;
    case 1:
        regularisation_factor_alpha = value;
        break;
    case 2:
        // Fractions are cut and negatives raised to 0 before the unsigned conversion: 7.9 becomes
        // 7 and -3 becomes 0. A model already trained keeps its terms; the new number takes effect
        // at the next training.
        n_weak_regressor = unsigned(std::max(0.0, std::trunc(value)));
        break;
    case 3:
        max_iterations = unsigned(std::max(0.0, std::trunc(value)));
        break;
    default:
        break;
    }
    return true;
}

VXmlNode VRegressBoostArcTan::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("regressor_config"));
    node.add_property(VString("regularisation_factor_phi"), regularisation_factor_phi);
    node.add_property(VString("regularisation_factor_alpha"), regularisation_factor_alpha);
    node.add_property(VString("n_weak_regressor"), n_weak_regressor);
    node.add_property(VString("max_iterations"), max_iterations);
    return node;
}

bool VRegressBoostArcTan::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val(VString("regularisation_factor_phi"), regularisation_factor_phi);
    node.inq_prop_val(VString("regularisation_factor_alpha"), regularisation_factor_alpha);
    node.inq_prop_val(VString("n_weak_regressor"), n_weak_regressor);
    node.inq_prop_val(VString("max_iterations"), max_iterations);
    return true;
}

VXmlNode VRegressBoostArcTan::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    VXmlNode node(destination, VString("regressor_params"));
    // Without a trained model the element comes back with no properties and no side file is
    // written.
    if (dimensions == 0 || coefficients.inq_is_empty()) {
        VError("VRegressBoostArcTan::write_params_to_xml - could not write file\n");
        return node;
    }
    const VString side_file = VSideFilePath(file_name, VString(".bin"));
    node.add_property(VString("dimensions"), dimensions);
    VSideFileAddSource(node, VString("src"), side_file);
    save_binary(side_file);
    return node;
}

bool VRegressBoostArcTan::read_params_from_xml(const VXmlNode& node)
{
    unsigned stated_dimensions = 0;
    node.inq_prop_val(VString("dimensions"), stated_dimensions);
    VString side_file;
    if (!VSideFileInqSource(node, VString("src"), side_file)) {
        VPrint("VRegressBoostArcTan::read_params_from_xml - Cannot read binary filename\n");
        return false;
    }
    return load_binary(side_file);
}

// load_binary reads the fields in exactly this order, so a change here has to be made there too.
// The first failed write stops the chain and the file is discarded.
bool VRegressBoostArcTan::save_binary(const VString& file_name) const
{
    VFile file(file_name, 1);
    if (!file.inq_is_open())
        return false;
    const bool ok = file.write(dimensions) && file.write(n_weak_regressor) && file.write(target_mean) &&
                    file.write(target_scale) && input_means.write(file) && input_scales.write(file) &&
                    file.write(bias) && coefficients.write(file) && offsets.write(file) &&
                    directions.write(file) && file.write(training_mse);
    if (!ok) {
        file.discard();
        return false;
    }
    return file.close();
}

bool VRegressBoostArcTan::load_binary(const VString& file_name)
{
    VFile file(file_name, 0);
    if (!file.inq_is_open())
        return false;
    // Everything is read into locals and moved into the members only after the checks, so a short
    // or inconsistent file leaves the current model as it was.
    unsigned d = 0, k = 0;
    double mean = 0.0, scale = 0.0, new_bias = 0.0, mse = 0.0;
    VArray means, scales, c, o, v;
    if (!file.read(d) || !file.read(k) || !file.read(mean) || !file.read(scale) || !means.read(file) ||
        !scales.read(file) || !file.read(new_bias) || !c.read(file) || !o.read(file) || !v.read(file) ||
        !file.read(mse))
        return false;
    // Predictions index every array by D and K.
    const bool consistent = d != 0 && means.inq_count() == int(d) && scales.inq_count() == int(d) &&
                            c.inq_count() == int(k) && o.inq_count() == int(k) &&
                            (k == 0 || (v.inq_no_rows() == int(d) && v.inq_no_cols() == int(k)));
    if (!consistent) {
        VError(VString("VRegressBoostArcTan::load_binary -- the arrays of ") + file_name +
               VString(" do not fit their dimensions\n"));
        return false;
    }
    dimensions = d;
    n_weak_regressor = k;
    target_mean = mean;
    target_scale = scale;
    input_means = std::move(means);
    input_scales = std::move(scales);
    bias = new_bias;
    coefficients = std::move(c);
    offsets = std::move(o);
    directions = std::move(v);
    training_mse = mse;
    // The training arrays belong to an earlier fit and would not match the loaded dimensions.
    // Prediction does not use them.
    training_data = VArray();
    training_targets = VArray();
    responses = VArray();
    return true;
}

bool VRegressBoostArcTan::train(const VArray& data, const VArray& targets)
{
    const int n = data.inq_no_cols();
    const int d = data.inq_no_rows();
    // Surplus targets are accepted and only the first n are used. This check and the finiteness
    // check come before any member changes, so refused data leaves an earlier model in place.
    if (n == 0 || d == 0 || targets.inq_count() < n) {
        VError("VRegressBoostArcTan::train - data is empty or has fewer targets than examples\n");
        return false;
    }
    VArray t(1, n, targets.inq_data_ptr());
    if (!VRegressDataIsFinite({&data, &t}, "VRegressBoostArcTan", "train"))
        return false;
    const int k_total = int(n_weak_regressor);
    no_examples = unsigned(n);
    dimensions = unsigned(d);
    // All arrays get their final size up front and are filled stage by stage. With no stages they
    // stay empty, the bias stays 0, and prediction gives the target mean.
    coefficients.zeros(k_total, 1);
    offsets.zeros(1, k_total);
    directions.zeros(d, k_total);
    responses.zeros(k_total, n);
    bias = 0.0;
    VFitRowScaling(data, input_means, input_scales);
    // predict_one repeats this scaling for raw inputs, so the two must stay the same. The targets
    // are scaled as well, and the fit, its cost and training_mse are all in those scaled units.
    training_data = data.inq_standardise_rows(input_means, input_scales);
    VFitSeriesScaling(t.inq_data_ptr(), n, target_mean, target_scale);
    training_targets = t;
    for (int j = 0; j < n; ++j)
        training_targets.set(j, (t.inq(j) - target_mean) / target_scale);

    // The counter is a member because evaluate_stage uses it to tell the finished terms from the
    // one being fitted.
    for (stage = 0; stage < k_total; ++stage) {
        reset(int(max_iterations), -1);
        bias = VRand(-2.0, 2.0);
        // The new term must not start at zero throughout: with a zero coefficient and zero
        // activations, the gradients of its direction, offset and coefficient would all vanish,
        // and the term would never begin to grow.
        stage_offset = VRand(-0.01, 0.01);
        stage_direction.zeros(d, 1);
        for (int i = 0; i < d; ++i)
            stage_direction.set(i, 0.02 * VRand() - 0.01);
        stage_coefficients.zeros(stage + 1, 1);
        // Earlier coefficients start near their last fitted values and the new one near 0, so a
        // stage continues from the previous fit instead of beginning again.
        for (int j = 0; j <= stage; ++j)
            stage_coefficients.set(j, coefficients.inq(j) + 0.02 * VRand() - 0.01);
        // The registration order fixes the indices 0 to 3 under which compute_derivatives reports
        // its gradients; changing one means changing the other.
        add_parameter_double(&bias, 0.0);
        add_parameter_double(&stage_offset, 0.0);
        add_parameter_array(&stage_direction, 0.0);
        add_parameter_array(&stage_coefficients, 0.0);
        minimise();
        // The cost call does more than feed the message: compute_derivatives overwrites the
        // activations with other values, and this call restores them for the final parameters. The
        // responses stored below are taken from them, so it has to stay even if the message goes.
        VPrint("Fitted function %d, log like = %f\n", stage, compute_cost());

        offsets.set(stage, stage_offset);
        for (int i = 0; i < d; ++i)
            directions.set(i, stage, stage_direction.inq(i));
        // All coefficients so far are written back, not just the new one, since the stage has
        // fitted them again together. The bias needs no copy because the optimiser works on the
        // member itself.
        for (int j = 0; j <= stage; ++j)
            coefficients.set(j, stage_coefficients.inq(j));
        // Direction and offset of this term are final now, so its arctangent for every example is
        // kept and later stages need not compute it again.
        double* row = responses.inq_data_ptr(stage, 0);
        for (int j = 0; j < n; ++j)
            row[j] = std::atan(activations[size_t(j)]);
    }
    // The registered stage members are working storage and should not stay attached to the
    // optimiser once training ends.
    clear_parameters();

    // The fit of all K ridge functions with the final weights.
    double sse = 0.0;
    for (int j = 0; j < n; ++j) {
        double f = bias;
        for (int k = 0; k < k_total; ++k)
            f += coefficients.inq(k) * responses.inq(k, j);
        const double e = f - training_targets.inq(j);
        sse += e * e;
    }
    training_mse = sse / n;
    std::printf("Mean square error = %f\n", training_mse);
    // Unlike the error above, this value is in the units of the original targets, as predict_one
    // takes a raw column and undoes the target scaling.
    std::printf("First pred = %f\n", predict_one(data.inq_col(0), nullptr));
    std::fflush(stdout);
    return true;
}

// Computes the current term's activations and the whole model's output for all examples. Finished
// terms come from the stored responses, so their cost is one multiplication per example however
// many dimensions there are.
void VRegressBoostArcTan::evaluate_stage()
{
    const int n = int(no_examples);
    const int d = int(dimensions);
    activations.assign(size_t(n), stage_offset);
    double* a = activations.data();
    // The sum runs dimension by dimension, not example by example, so the inner loop moves along
    // one row of the training data.
    for (int i = 0; i < d; ++i) {
        const double* z = training_data.inq_data_ptr(i, 0);
        const double v = stage_direction.inq(i);
        for (int j = 0; j < n; ++j)
            a[j] += v * z[j];
    }
    fitted.assign(size_t(n), bias);
    double* f = fitted.data();
    for (int k = 0; k < stage; ++k) {
        const double c = stage_coefficients.inq(k);
        const double* r = responses.inq_data_ptr(k, 0);
        for (int j = 0; j < n; ++j)
            f[j] += c * r[j];
    }
    const double c_new = stage_coefficients.inq(stage);
    for (int j = 0; j < n; ++j)
        f[j] += c_new * std::atan(a[j]);
}

// Squared error plus separate penalties on the new direction and on all coefficients up to this
// stage. The bias and the offset carry no penalty, which the gradient mirrors.
double VRegressBoostArcTan::compute_cost()
{
    evaluate_stage();
    const double* y = training_targets.inq_data_ptr();
    double cost = 0.0;
    for (size_t j = 0; j < fitted.size(); ++j)
        cost += (fitted[j] - y[j]) * (fitted[j] - y[j]);
    double v2 = 0.0, c2 = 0.0;
    for (int i = 0; i < stage_direction.inq_count(); ++i)
        v2 += stage_direction.inq(i) * stage_direction.inq(i);
    for (int k = 0; k < stage_coefficients.inq_count(); ++k)
        c2 += stage_coefficients.inq(k) * stage_coefficients.inq(k);
    return cost + regularisation_factor_alpha * v2 + regularisation_factor_phi * c2;
}

void VRegressBoostArcTan::compute_derivatives()
{
    // The activations must be fresh, because the loop below replaces them; a second call without
    // this step would take its own leftovers for activations.
    evaluate_stage();
    const int n = int(no_examples);
    const int d = int(dimensions);
    const double* y = training_targets.inq_data_ptr();
    const double c_new = stage_coefficients.inq(stage);
    // r_n and r_n / (1 + a_n^2), reusing the activation store for the latter.
    std::vector<double> residuals(static_cast<size_t>(n));
    double d_bias = 0.0, d_offset = 0.0, d_new = 0.0;
    for (int j = 0; j < n; ++j) {
        // The residual is target minus fit, so each data term of the gradient below carries a
        // factor of -2.
        const double r = y[j] - fitted[size_t(j)];
        const double a = activations[size_t(j)];
        residuals[size_t(j)] = r;
        d_bias += r;
        d_new += r * std::atan(a);
        // The arctangent has the derivative 1 / (1 + a^2), so an example far out on the curve
        // hardly moves the direction: with a residual of 1, an activation of 0 contributes 1 and
        // an activation of 2 only 0.2.
        activations[size_t(j)] = r / (1.0 + a * a);
        d_offset += activations[size_t(j)];
    }
    VArray d_direction(d, 1), d_coefficients(stage + 1, 1);
    for (int i = 0; i < d; ++i) {
        const double* z = training_data.inq_data_ptr(i, 0);
        double s = 0.0;
        for (int j = 0; j < n; ++j)
            s += activations[size_t(j)] * z[j];
        // The chain rule brings in the new coefficient, since the direction acts on the output
        // only through that term; the second part comes from the penalty.
        d_direction.set(i, -2.0 * c_new * s + 2.0 * regularisation_factor_alpha * stage_direction.inq(i));
    }
    // The output is linear in the earlier coefficients, so each gradient is just the residuals
    // times the stored responses. The new coefficient follows after the loop, because its
    // responses are not stored yet.
    for (int k = 0; k < stage; ++k) {
        const double* r = responses.inq_data_ptr(k, 0);
        double s = 0.0;
        for (int j = 0; j < n; ++j)
            s += residuals[size_t(j)] * r[j];
        d_coefficients.set(k, -2.0 * s + 2.0 * regularisation_factor_phi * stage_coefficients.inq(k));
    }
    d_coefficients.set(stage, -2.0 * d_new + 2.0 * regularisation_factor_phi * c_new);
    set_opt_param_derivative(0, -2.0 * d_bias);
    set_opt_param_derivative(1, -2.0 * c_new * d_offset);
    set_opt_param_derivative(2, d_direction);
    set_opt_param_derivative(3, d_coefficients);
}

// Takes one raw column; the scaling happens inside. Input of the wrong shape or an untrained model
// gives 0 after a report and leaves confidence_out unwritten, so a result of 0 alone does not show
// success.
double VRegressBoostArcTan::predict_one(const VArray& x, double* confidence_out)
{
    if (x.inq_no_cols() != 1) {
        VError("VRegressBoostArcTan::predict_one - expected a single column vector\n");
        return 0.0;
    }
    if (dimensions == 0 || x.inq_no_rows() != int(dimensions)) {
        VError("VRegressBoostArcTan::predict_one -- the data is not the correct size or the regressor was not "
               "learned\n");
        return 0.0;
    }
    const int d = int(dimensions);
    // The number of terms comes from the trained coefficients and not from the setting, which may
    // have been changed since training.
    const int k_total = coefficients.inq_count();
    double sum = bias;
    for (int k = 0; k < k_total; ++k) {
        double a = offsets.inq(k);
        for (int i = 0; i < d; ++i)
            a += directions.inq(i, k) * (x.inq(i) - input_means.inq(i)) / input_scales.inq(i);
        sum += coefficients.inq(k) * std::atan(a);
    }
    if (confidence_out != nullptr)
        *confidence_out = training_mse;
    return target_mean + target_scale * sum;
}

// Turns every prediction p into value - p without retraining. With mean 3, scale 2 and an inner
// sum of 0.5 the prediction is 4; flipping about 10 gives mean 7 and sum -0.5, hence 6. The scale
// stays positive, and a second call with the same value restores the model.
void VRegressBoostArcTan::flip_about(double value)
{
    bias = -bias;
    for (int k = 0; k < coefficients.inq_count(); ++k)
        coefficients.set(k, -coefficients.inq(k));
    target_mean = value - target_mean;
}

}  // namespace TavikVisionLib
