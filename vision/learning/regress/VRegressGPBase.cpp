/*
 * Gaussian process regression on standardised inputs and targets, with the kernel itself supplied
 * through apply_kernel. Training fixes the scalings, fits the noise variance by marginal
 * likelihood if asked, then stores the inverse covariance and the weights that prediction
 * multiplies with. Predictions standardise new points with the stored training statistics, form
 * kernel rows against the training set and scale the mean and variance back to target units.
 * Kernel matrices are built without sigma_p_squared, so each user of them multiplies it in. A
 * model comes either from train or from the XML node and its binary side file, and both routes
 * drop the cached inverse factor.
 */
#include "vision/learning/regress/VRegressGPBase.h"

#include "vision/framework/components/VSideFile.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/framework/xml/VXmlNumbers.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

using RowMajorMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstRowMap = Eigen::Map<const RowMajorMatrix>;
using RowMap = Eigen::Map<RowMajorMatrix>;

// Noise-free targets drive the noise variance towards zero, where the
// covariance is singular to rounding and predicted variances turn negative.
// The targets are standardised, so the floor is relative to a unit spread
// and to the kernel's size.
constexpr double relative_noise_floor = 1e-8;

// Test points predicted together: a block of kernel rows stays small beside
// the training set.
constexpr int prediction_block = 512;

// Mean and population deviation of every row; a row without spread (all
// its values equal: rounding may leave a tiny deviation) keeps scale 1.
void row_statistics(const VArray& x, VArray& means, VArray& deviations)
{
    means = x.mean(1);
    deviations = x.inq_std(1, means);
    const int n = x.inq_no_cols();
    // Rows are variables and columns are examples. The negated comparison also catches a NaN
    // deviation, and the scale of 1 keeps standardise from dividing by zero.
    for (int r = 0; r < deviations.inq_count(); ++r) {
        const double* row = x.inq_data_ptr(r, 0);
        if (!(deviations.inq(r) > 0.0) || std::all_of(row, row + n, [row](double v) { return v == row[0]; }))
            deviations.set(r, 1.0);
    }
}

}  // namespace

VRegressGPBase::VRegressGPBase(bool add_constant_flag) : add_constant_flag(add_constant_flag) {}

VRegressGPBase::~VRegressGPBase() = default;

VXmlNode VRegressGPBase::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VRegressGPBase_config"));
    node.add_property(VString("sigma_p_squared"), sigma_p_squared);
    return node;
}

bool VRegressGPBase::read_config_from_xml(const VXmlNode& node)
{
    // The value is passed in as the target of the lookup, and the method reports success whatever
    // the lookup returns.
    node.inq_prop_val(VString("sigma_p_squared"), sigma_p_squared);
    return true;
}

VXmlNode VRegressGPBase::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    const VString side_file = VSideFilePath(file_name, VString("_gp_base.bin"));
    VXmlNode node(destination, VString("VRegressGPBase_params"));
    // Round-trip text: a small noise variance written "%f" reads back as 0.
    char sigma_text[v_xml_number_buffer + 1];
    // The formatter's return value is used as the text length, so the terminator is added here and
    // the buffer has one extra place for it.
    sigma_text[VXmlFormatRoundTripDouble(sigma_squared, sigma_text)] = '\0';
    node.add_property(VString("sigma_squared"), VString(sigma_text));
    VSideFileAddSource(node, VString("data_file"), side_file);
    add_kernel_properties(node);
    VFile file(side_file, 1);
    if (file.inq_is_open()) {
        // The order of these nine records is the file format: read_params_from_xml reads them back
        // in the same sequence, so a change here needs the same change there. The file is closed
        // as good only if every write succeeded.
        const bool ok = file.write(targets) && file.write(data) && file.write(kernel_values) &&
                        file.write(inverse_covariance) && file.write(weights) && file.write(target_mean) &&
                        file.write(target_std) && file.write(data_mean) && file.write(data_std);
        if (ok)
            file.close();
        else
            file.discard();
    }
    return node;
}

bool VRegressGPBase::read_params_from_xml(const VXmlNode& node)
{
    VString sigma_text;
    if (node.inq_prop_val(VString("sigma_squared"), sigma_text))
        sigma_squared = VXmlParseDouble(sigma_text.to_std_string().c_str());
    // Kernel parameters come from the node, not from the side file, so they are restored here to
    // match the stored weights and inverse covariance.
    read_kernel_properties(node);
    VString side_file;
    if (!VSideFileInqSource(node, VString("data_file"), side_file))
        return false;
    VFile file(side_file, 0);
    if (!file.inq_is_open())
        return false;
    // Everything is read into locals first, so that the arrays of the current model are replaced
    // together and only after the whole file has been read and its sizes agree.
    VArray new_targets, new_data, new_kernel, new_inverse, new_weights, new_mean, new_std;
    double new_target_mean = 0.0, new_target_std = 0.0;
    const bool ok = file.read(new_targets) && file.read(new_data) && file.read(new_kernel) &&
                    file.read(new_inverse) && file.read(new_weights) && file.read(new_target_mean) &&
                    file.read(new_target_std) && file.read(new_mean) && file.read(new_std);
    trained = false;
    if (!ok)
        return false;
    const int n = new_data.inq_no_cols();
    // The stored inputs are already standardised and include the row of ones if there is one,
    // while the means and deviations cover only the raw inputs. With 3 raw inputs and the constant
    // flag set, the data must have 4 rows and the means 3 values.
    if (new_targets.inq_count() != n || new_weights.inq_count() != n || new_inverse.inq_no_rows() != n ||
        new_inverse.inq_no_cols() != n || new_mean.inq_count() != new_std.inq_count() ||
        new_data.inq_no_rows() != new_mean.inq_count() + (add_constant_flag ? 1 : 0)) {
        VError(VString("VRegressGPBase::read_params_from_xml -- the side file's arrays do not agree: ") + side_file +
               VString("\n"));
        return false;
    }
    targets = new_targets;
    data = new_data;
    kernel_values = new_kernel;
    inverse_covariance = new_inverse;
    weights = new_weights;
    target_mean = new_target_mean;
    target_std = new_target_std;
    data_mean = new_mean;
    data_std = new_std;
    // The cached factor is recognised by its size alone, so a loaded model with the same number of
    // examples would otherwise be used with the former model's factor.
    forget_inverse_factor();
    trained = true;
    return true;
}

// The base writes and reads no kernel parameters of its own; these two are the matching places for
// a kernel that has some.
void VRegressGPBase::add_kernel_properties(VXmlNode&) const {}

void VRegressGPBase::read_kernel_properties(const VXmlNode&) {}

double VRegressGPBase::kernel(const VArray& a, const VArray& b) const
{
    // Only the common leading elements are compared when the lengths differ. The kernel is
    // computed from the dot product and the two squared lengths: for (1, 2) and (3, 4) these are
    // 11, 5 and 25, from which a squared distance would follow as 5 + 25 - 22 = 8. apply_kernel
    // replaces the dot product by the kernel value in place.
    const int n = std::min(a.inq_count(), b.inq_count());
    double dot = 0.0, square_a = 0.0, square_b = 0.0;
    for (int i = 0; i < n; ++i) {
        dot += a.inq(i) * b.inq(i);
        square_a += a.inq(i) * a.inq(i);
        square_b += b.inq(i) * b.inq(i);
    }
    apply_kernel(&dot, &square_b, square_a, 1);
    return dot;
}

VArray VRegressGPBase::kernel_matrix(const VArray& a, const VArray& b) const
{
    // Examples are columns, so the result has one row per column of a and one per column of b
    // across. Sets of different dimension give an empty array.
    const int d = a.inq_no_rows(), na = a.inq_no_cols(), nb = b.inq_no_cols();
    if (b.inq_no_rows() != d) {
        VError("VRegressGPBase::kernel_matrix -- the two sets differ in dimension\n");
        return VArray();
    }
    VArray result(na, nb);
    if (na == 0 || nb == 0)
        return result;
    const ConstRowMap ma(a.inq_data_ptr(), d, na), mb(b.inq_data_ptr(), d, nb);
    RowMap out(result.inq_data_ptr(), na, nb);
    // One matrix product yields all the dot products; apply_kernel then turns them into kernel
    // values row by row, each row pairing one example of a with all of b. The maps are row-major
    // because VArray rows are contiguous.
    out.noalias() = ma.transpose() * mb;
    const Eigen::VectorXd squares_a = ma.colwise().squaredNorm().transpose();
    const Eigen::VectorXd squares_b = mb.colwise().squaredNorm().transpose();
    for (int i = 0; i < na; ++i)
        apply_kernel(result.inq_data_ptr(i, 0), squares_b.data(), squares_a[i], nb);
    return result;
}

VArray VRegressGPBase::standardise(const VArray& x) const
{
    // The statistics are always those of the training set, also for test points, since the weights
    // belong to that scaling. The row of ones goes first and is not scaled, which moves each input
    // down by one row.
    const int d = data_mean.inq_count(), n = x.inq_no_cols(), shift = add_constant_flag ? 1 : 0;
    VArray result(d + shift, n);
    if (add_constant_flag)
        std::fill(result.inq_data_ptr(0, 0), result.inq_data_ptr(0, 0) + n, 1.0);
    for (int r = 0; r < d; ++r) {
        const double* in = x.inq_data_ptr(r, 0);
        double* out = result.inq_data_ptr(r + shift, 0);
        const double mean = data_mean.inq(r), deviation = data_std.inq(r);
        for (int i = 0; i < n; ++i)
            out[i] = (in[i] - mean) / deviation;
    }
    return result;
}

bool VRegressGPBase::train(const VArray& raw_data, const VArray& raw_targets)
{
    const int n = raw_data.inq_no_cols(), d = raw_data.inq_no_rows();
    // Targets beyond the number of examples are ignored; the first n are used.
    if (n == 0 || d == 0 || raw_targets.inq_count() < n) {
        VError("VRegressGPBase::train -- data is empty or has fewer targets than examples\n");
        return false;
    }
    // Cleared before anything is changed, so a return on failure does not leave the flag set from
    // an earlier fit.
    trained = false;
    forget_inverse_factor();
    row_statistics(raw_data, data_mean, data_std);
    data = standardise(raw_data);
    VArray target_row(1, n);
    std::copy(raw_targets.inq_data_ptr(), raw_targets.inq_data_ptr() + n, target_row.inq_data_ptr());
    VArray mean, deviation;
    row_statistics(target_row, mean, deviation);
    target_mean = mean.inq(0);
    target_std = deviation.inq(0);
    targets.zeros(n, 1);
    // For targets 2, 4, 6 the mean is 4 and the population deviation about 1.633, giving about
    // -1.225, 0 and 1.225. Equal targets keep scale 1 and become zero.
    for (int i = 0; i < n; ++i)
        targets.set(i, (target_row.inq(i) - target_mean) / target_std);

    initialise_kernel_parameters();
    noise_floor = 0.0;
    // The floor has to exist before the optimisation because compute_cost clamps the noise
    // variance to it. It depends on sigma_p_squared and the kernel, so it is taken again
    // afterwards in case these have moved.
    update_noise_floor();
    if (optimise_flag)
        optimise_hyperparameters();
    update_noise_floor();
    // A negative variance set by hand is left for the check below to refuse.
    if (sigma_squared >= 0.0)
        sigma_squared = std::max(sigma_squared, noise_floor);

    kernel_values = kernel_matrix(data, data) * sigma_p_squared;
    const ConstRowMap k(kernel_values.inq_data_ptr(), n, n);
    Eigen::MatrixXd covariance = k;
    // The noise goes on the diagonal of a copy; kernel_values keeps the scaled kernel without it.
    covariance.diagonal().array() += sigma_squared;
    const Eigen::LLT<Eigen::MatrixXd> factor(covariance);
    // The finiteness test is separate because the factorisation's status alone need not reveal NaN
    // entries.
    if (factor.info() != Eigen::Success || !covariance.allFinite()) {
        VError("VRegressGPBase::train -- the covariance of the training set is not positive definite\n");
        return false;
    }
    inverse_covariance.zeros(n, n);
    RowMap inverse(inverse_covariance.inq_data_ptr(), n, n);
    inverse = factor.solve(Eigen::MatrixXd::Identity(n, n));
    weights.zeros(n, 1);
    // The weights are C^-1 t for the standardised targets t, so a predicted mean needs only one
    // dot product with a kernel row.
    Eigen::Map<Eigen::VectorXd>(weights.inq_data_ptr(), n) =
        inverse * Eigen::Map<const Eigen::VectorXd>(targets.inq_data_ptr(), n);
    if (!inverse.allFinite()) {
        VError("VRegressGPBase::train -- the inverse covariance is not finite\n");
        return false;
    }
    trained = true;
    return true;
}

// Returns the lower factor L with C^-1 = L L', computed on first use and kept until
// forget_inverse_factor. Any code that replaces inverse_covariance must call that, since only the
// size is compared here. The values are stored column by column, as the map in predict_many
// expects.
const std::vector<double>& VRegressGPBase::inq_inverse_factor()
{
    const int n = inverse_covariance.inq_no_rows();
    if (inverse_factor.size() == size_t(n) * size_t(n))
        return inverse_factor;
    inverse_factor.assign(size_t(n) * size_t(n), 0.0);
    const Eigen::LLT<Eigen::MatrixXd> factor(ConstRowMap(inverse_covariance.inq_data_ptr(), n, n));
    if (factor.info() != Eigen::Success) {
        VError("VRegressGPBase::predict_many -- the inverse covariance is not positive definite\n");
        return inverse_factor;
    }
    Eigen::Map<Eigen::MatrixXd>(inverse_factor.data(), n, n) = factor.matrixL();
    return inverse_factor;
}

double VRegressGPBase::predict_one(const VArray& x, double* confidence_out)
{
    if (confidence_out != nullptr)
        *confidence_out = 0.0;
    if (weights.inq_is_empty() || x.inq_count() != data_mean.inq_count()) {
        VError("VRegressGPBase::predict_one -- the regressor is not trained for data of this dimension\n");
        return 0.0;
    }
    // Copying into a column lets x be a row or a column, as long as its count matches the training
    // inputs.
    VArray column(x.inq_count(), 1);
    std::copy(x.inq_data_ptr(), x.inq_data_ptr() + x.inq_count(), column.inq_data_ptr());
    const VArray xs = standardise(column);
    const VArray k = kernel_matrix(xs, data);
    const double k0 = kernel(xs, xs);
    const int n = data.inq_no_cols();
    const Eigen::Map<const Eigen::RowVectorXd> kv(k.inq_data_ptr(), n);
    const double m = sigma_p_squared * kv.dot(Eigen::Map<const Eigen::VectorXd>(weights.inq_data_ptr(), n));
    // For a single point the quadratic form is taken directly with the inverse, which avoids the
    // cubic cost of factorising it.
    const double quad = kv * ConstRowMap(inverse_covariance.inq_data_ptr(), n, n) * kv.transpose();
    // Prior variance less what the training set explains, plus the noise; rounding can push it
    // below zero, hence the clamp. Variances scale with the square of target_std: 0.25 at a
    // target_std of 2 is reported as 1.
    const double v = std::max(sigma_p_squared * (k0 - sigma_p_squared * quad) + sigma_squared, 0.0);
    if (confidence_out != nullptr)
        *confidence_out = v * target_std * target_std;
    return m * target_std + target_mean;
}

VArray VRegressGPBase::predict_many(const VArray& x, VArray* confidences_out)
{
    const int m = x.inq_no_cols(), n = data.inq_no_cols();
    // Both results start as zeros, which is what the caller gets, after the error message, for an
    // untrained model or a wrong dimension.
    predictions.zeros(1, m);
    confidences.zeros(1, m);
    if (weights.inq_is_empty() || x.inq_no_rows() != data_mean.inq_count()) {
        VError("VRegressGPBase::predict_many -- the regressor is not trained for data of this dimension\n");
    } else {
        const Eigen::Map<const Eigen::MatrixXd> l(inq_inverse_factor().data(), n, n);
        const Eigen::Map<const Eigen::VectorXd> w(weights.inq_data_ptr(), n);
        Eigen::MatrixXd reduced;
        for (int first = 0; first < m; first += prediction_block) {
            // The last block takes the remainder: 1200 points run as 512, 512 and 176. The column
            // range passed to inq_cols includes its last index, hence the - 1.
            const int count = std::min(prediction_block, m - first);
            const VArray xs = standardise(x.inq_cols(first, first + count - 1));
            const VArray k = kernel_matrix(xs, data);
            const ConstRowMap km(k.inq_data_ptr(), count, n);
            const Eigen::VectorXd means = km * w;
            // k C^-1 k' = |k L|^2 with C^-1 = L L'.
            reduced.noalias() = km * l.triangularView<Eigen::Lower>();
            const Eigen::VectorXd quads = reduced.rowwise().squaredNorm();
            const ConstRowMap xm(xs.inq_data_ptr(), xs.inq_no_rows(), count);
            for (int i = 0; i < count; ++i) {
                const double square = xm.col(i).squaredNorm();
                double k0 = square;
                // The kernel of a point with itself: its dot product and both squared lengths are
                // the same number, so no matrix is needed.
                apply_kernel(&k0, &square, square, 1);
                const double v = std::max(sigma_p_squared * (k0 - sigma_p_squared * quads[i]) + sigma_squared, 0.0);
                predictions.set(first + i, sigma_p_squared * means[i] * target_std + target_mean);
                confidences.set(first + i, v * target_std * target_std);
            }
        }
    }
    if (confidences_out != nullptr)
        *confidences_out = confidences;
    return predictions;
}

VArray VRegressGPBase::predict_many(const VArray& x, const VArray& known_targets, VArray* confidences_out)
{
    const VArray result = predict_many(x, confidences_out);
    const int m = result.inq_count();
    // With too few targets the predictions are still returned, but set_results is not called.
    // Surplus targets are ignored.
    if (known_targets.inq_count() < m) {
        VError("VRegressGPBase::predict_many -- fewer targets than examples\n");
        return result;
    }
    VArray row(1, m);
    std::copy(known_targets.inq_data_ptr(), known_targets.inq_data_ptr() + m, row.inq_data_ptr());
    set_results(row, result);
    return result;
}

void VRegressGPBase::update_marginal()
{
    const int n = data.inq_no_cols();
    // Rebuilt from the current parameters on every call, so each cost evaluation pays for a full
    // kernel matrix of the training set.
    VArray covariance = kernel_matrix(data, data) * sigma_p_squared;
    for (int i = 0; i < n; ++i)
        covariance.add(i, i, sigma_squared);
    marginal.set(VArray(n, 1), covariance);
}

double VRegressGPBase::inq_log_marginal_likelihood()
{
    update_marginal();
    const VArray log_prob = marginal.compute_log_prob(targets);
    // An empty result counts as an extremely unlikely model, which compute_cost turns into a cost
    // of 1e30 for the minimiser to move away from.
    return log_prob.inq_is_empty() ? -1e30 : log_prob.inq(0);
}

void VRegressGPBase::update_noise_floor()
{
    // The mean of the kernel's diagonal is the prior variance of the
    // standardised targets' function values.
    const int n = data.inq_no_cols();
    double diagonal = 0.0;
    for (int i = 0; i < n; ++i) {
        const VArray column = data.inq_cols(i, i);
        diagonal += kernel(column, column);
    }
    const double prior = n > 0 ? sigma_p_squared * diagonal / n : 0.0;
    // The floor never drops below 1e-8 and grows with the prior variance: a mean diagonal of 5
    // with sigma_p_squared 2 gives 10 and a floor of 1e-7. A prior that is not finite counts as 1.
    noise_floor = relative_noise_floor * std::max(1.0, std::isfinite(prior) ? std::abs(prior) : 1.0);
}

double VRegressGPBase::compute_cost()
{
    // Index 0 is the noise variance because optimise_hyperparameters registers it first. The clamp
    // applies to the member used in the covariance, so candidates below the floor all cost the
    // same.
    inq_opt_param(0, sigma_squared);
    sigma_squared = std::max(sigma_squared, noise_floor);
    return -inq_log_marginal_likelihood();
}

void VRegressGPBase::optimise_hyperparameters()
{
    reset(max_iterations, 1);
    fd_step = 1e-7;
    add_parameter_double_pos(&sigma_squared);
    compute_cost();
    minimise();
    // Evaluated once more after the search so that sigma_squared and marginal follow the
    // optimiser's final parameter, not merely the last one it tried.
    compute_cost();
}

}  // namespace TavikVisionLib
