/*
 * Fits a linear model with an intercept by regularised least squares and predicts with a single
 * dot product. Training scales each input dimension, solves whichever of two equivalent-sized
 * choices of system the flag and the data shape select, and converts the weights back to input
 * units. Prediction and the side file therefore need only the bias, the weights and the noise
 * variance, not the scales. The model members change only after a solve or a read has fully
 * succeeded, so a failure leaves the earlier model in place.
 */
#include "vision/learning/regress/VRegressLinear.h"

#include "vision/framework/components/VSideFile.h"
#include "vision/framework/optimise/VOptParam.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"

#include <Eigen/Dense>

#include <cmath>
#include <limits>

namespace TavikVisionLib {

namespace {


// Solves the symmetric system; false when it is singular to working
// precision (a pivot negligible beside the largest).
bool solve_symmetric(const Eigen::MatrixXd& a, const Eigen::VectorXd& b, Eigen::VectorXd& x)
{
    Eigen::LDLT<Eigen::MatrixXd> ldlt(a);
    if (ldlt.info() != Eigen::Success)
        return false;
    const Eigen::VectorXd pivots = ldlt.vectorD().cwiseAbs();
    const double largest = pivots.size() == 0 ? 0.0 : pivots.maxCoeff();
    // The limit grows with the size of the system and its largest pivot. Pivots 4, 1 and 1e-17
    // give a tolerance of about 4 * 3 * 2.2e-16 = 2.7e-15, so that system is refused instead of
    // yielding huge, meaningless weights.
    const double tolerance = largest * double(pivots.size()) * std::numeric_limits<double>::epsilon();
    if (pivots.size() == 0 || largest == 0.0 || pivots.minCoeff() <= tolerance)
        return false;
    x = ldlt.solve(b);
    // Overflow during the solve would show up as infinities or NaNs, which count as failure.
    return x.allFinite();
}

}  // namespace

VString VRegressLinear::inq_component_sub_type() const { return VString("VRegressLinear"); }

bool VRegressLinear::define_opt_parameters()
{
    VOptObject::parameters.clear();
    no_parameters = 0;
    const double factors[] = {0.0001, 0.001, 0.01, 0.1, 1.0};
    // The single value 0 keeps a parameter search on the automatic choice between the two systems
    // in train.
    const double flags[] = {0.0};
    VOptParam factor;
    factor.set_values_random_start(VString("regularisation_value"), VArray(5, 1, factors));
    add_parameter(factor);
    VOptParam flag;
    flag.set_values_random_start(VString("dual_flag"), VArray(1, 1, flags));
    add_parameter(flag);
    return true;
}

bool VRegressLinear::SetOptParameters()
{
    bool all_known = true;
    // Matching is by name, so the order of definition does not matter. An unknown name makes the
    // result false, but the known ones are still applied.
    for (const VOptParam& p : VOptObject::parameters) {
        if (p.inq_name() == VString("regularisation_value")) {
            p.inq_value(regularisation_factor);
        } else if (p.inq_name() == VString("dual_flag")) {
            p.inq_value(dual_flag);
        } else {
            VPrint("VRegressLinear::SetOptParameters - Could not parse parameter: %s",
                   p.inq_name().to_std_string().c_str());
            all_known = false;
        }
    }
    return all_known;
}

double VRegressLinear::inq_parameter_value(int index) const
{
    if (index == 0)
        return regularisation_factor;
    if (index == 1)
        return dual_flag;
    return -1.0;
}

bool VRegressLinear::set_parameter_value(int index, double value)
{
    if (index == 0)
        regularisation_factor = value;
    else if (index == 1)
        dual_flag = std::trunc(value);
    return true;
}

VXmlNode VRegressLinear::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("regressor_config"));
    node.add_property(VString("regularisation_factor"), regularisation_factor);
    node.add_property(VString("dual_flag"), int(dual_flag));
    return node;
}

bool VRegressLinear::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val(VString("regularisation_factor"), regularisation_factor);
    node.inq_prop_val(VString("dual_flag"), dual_flag);
    return true;
}

VXmlNode VRegressLinear::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    // Without a model the result is an empty node and no side file is written.
    if (!is_trained() || weights.empty())
        return VXmlNode();
    VXmlNode node(destination, VString("regressor_params"));
    const VString side_file = VSideFilePath(file_name, VString(".bin"));
    save_binary(side_file);
    node.add_property(VString("dimensions"), dimensions);
    VSideFileAddSource(node, VString("src"), side_file);
    return node;
}

bool VRegressLinear::read_params_from_xml(const VXmlNode& node)
{
    unsigned stated_dimensions = 0;
    node.inq_prop_val(VString("dimensions"), stated_dimensions);
    VString side_file;
    if (!VSideFileInqSource(node, VString("src"), side_file)) {
        VPrint("VRegressLinear::read_params_from_xml - Cannot read binary filename");
        return false;
    }
    return load_binary(side_file);
}

bool VRegressLinear::load_binary(const VString& file_name)
{
    VFile file(file_name, 0);
    if (!file.inq_is_open())
        return false;
    int d = 0;
    double new_bias = 0.0;
    // After the count there must be 8 bytes for each weight plus 16 for the bias and the noise
    // variance, so d = 3 needs 40. Checking this before the allocation stops a corrupt count from
    // requesting a huge vector, and the 64-bit product cannot overflow.
    if (!file.read(d) || d < 0 || file.inq_bytes_left() < int64_t(8) * d + 16) {
        VError(VString("VRegressLinear::load_binary -- the file does not hold the model it states: ") + file_name +
               VString("\n"));
        return false;
    }
    std::vector<double> new_weights(static_cast<size_t>(d));
    double new_noise = 0.0;
    bool ok = file.read(new_bias);
    for (double& w : new_weights)
        ok = ok && file.read(w);
    ok = ok && file.read(new_noise);
    if (!ok)
        return false;
    dimensions = unsigned(d);
    bias = new_bias;
    weights = std::move(new_weights);
    noise_variance = new_noise;
    return true;
}

bool VRegressLinear::save_binary(const VString& file_name) const
{
    VFile file(file_name, 1);
    if (!file.inq_is_open())
        return false;
    // The order is count, bias, weights, noise variance, and load_binary depends on it.
    bool ok = file.write(int(dimensions)) && file.write(bias);
    for (double w : weights)
        ok = ok && file.write(w);
    ok = ok && file.write(noise_variance);
    if (!ok) {
        file.discard();
        return false;
    }
    return file.close();
}

bool VRegressLinear::train(const VArray& data, const VArray& targets)
{
    const int n = data.inq_no_cols();
    const int d = data.inq_no_rows();
    if (n == 0 || d == 0 || targets.inq_count() < n) {
        VError("VRegressLinear::train - data is empty or has fewer targets than examples\n");
        return false;
    }

    // X: a row of ones above the data scaled per dimension, one example per
    // column.
    Eigen::MatrixXd x(d + 1, n);
    // The row of ones makes w[0] the intercept. The data can then be scaled without being centred,
    // because the intercept absorbs the means.
    x.row(0).setOnes();
    std::vector<double> scales(static_cast<size_t>(d));
    for (int i = 0; i < d; ++i) {
        const double* row = data.inq_data_ptr(i, 0);
        double sum = 0.0;
        for (int j = 0; j < n; ++j)
            sum += row[j];
        const double mean = sum / n;
        double squares = 0.0;
        for (int j = 0; j < n; ++j)
            squares += (row[j] - mean) * (row[j] - mean);
        double s = std::sqrt(squares / n);
        // Written as a negation so that a NaN deviation also falls back to 1.
        if (!(s > 0.0))
            s = 1.0;  // a constant dimension is left in its own units
        scales[size_t(i)] = s;
        x.row(i + 1) = Eigen::Map<const Eigen::RowVectorXd>(row, n) * (1.0 / s);
    }
    const Eigen::Map<const Eigen::VectorXd> y(targets.inq_data_ptr(), n);

    // Flag 0 picks by shape, flag 1 forces the system of size d + 1, and other values force the
    // one of size n. With flag 0, 100 examples of 5 dimensions solve a 6 x 6 system, while 5
    // examples of 100 dimensions solve a 5 x 5 one.
    const bool primal = (dual_flag == 0.0 && n > d) || dual_flag == 1.0;
    const double lambda = regularisation_factor;
    Eigen::VectorXd w;
    if (primal) {
        Eigen::MatrixXd a = Eigen::MatrixXd::Zero(d + 1, d + 1);
        a.selfadjointView<Eigen::Lower>().rankUpdate(x);
        // rankUpdate fills only the lower triangle, so it is mirrored to give the full symmetric
        // matrix.
        a.triangularView<Eigen::StrictlyUpper>() = a.transpose();
        // The tail skips element 0, so the intercept is not shrunk towards zero.
        a.diagonal().tail(d).array() += lambda;
        if (!solve_symmetric(a, x * y, w)) {
            VError("VRegressLinear::train - the normal equations are singular\n");
            return false;
        }
    } else {
        Eigen::MatrixXd k = Eigen::MatrixXd::Zero(n, n);
        k.selfadjointView<Eigen::Lower>().rankUpdate(x.transpose());
        k.triangularView<Eigen::StrictlyUpper>() = k.transpose();
        // Here lambda acts on the examples, and since the row of ones is part of x, the intercept
        // is regularised along with the weights.
        k.diagonal().array() += lambda;
        Eigen::VectorXd alpha;
        if (!solve_symmetric(k, y, alpha)) {
            VError("VRegressLinear::train - the normal equations are singular\n");
            return false;
        }
        // Turns the n example coefficients into d + 1 weights, the same layout as the other
        // branch, so the code below serves both.
        w = x * alpha;
    }

    const Eigen::VectorXd residuals = x.transpose() * w - y;
    no_examples = unsigned(n);
    dimensions = unsigned(d);
    used_dual = !primal;
    feature_scales = scales;
    bias = w[0];
    weights.assign(static_cast<size_t>(d), 0.0);
    // A weight on x / s equals weight / s on x: a fitted 6 with scale 2 is stored as 3. The bias
    // needs no change because its row was not scaled.
    for (int i = 0; i < d; ++i)
        weights[size_t(i)] = w[i + 1] / scales[size_t(i)];
    // The mean squared residual over the training examples, divided by n with no correction for
    // the number of fitted weights.
    noise_variance = residuals.squaredNorm() / n;
    return true;
}

double VRegressLinear::predict_one(const VArray& example, double* confidence_out)
{
    // A longer example is accepted and its extra values are ignored; a shorter one would be read
    // past its end.
    if (example.inq_is_empty() || unsigned(example.inq_count()) < dimensions) {
        if (example.inq_is_empty())
            VError("VRegressLinear::ApplyClassifier - data pointer is not set");
        else
            VError("VRegressLinear::predict_one -- the example has %d values, the regressor %u dimensions\n",
                   example.inq_count(), dimensions);
        if (confidence_out != nullptr)
            *confidence_out = 0.0;
        return 0.0;
    }
    const double* p = example.inq_data_ptr();
    double sum = bias;
    for (unsigned i = 0; i < dimensions; ++i)
        sum += weights[i] * p[i];
    if (confidence_out != nullptr)
        *confidence_out = noise_variance;
    return sum;
}

void VRegressLinear::flip_about(double value)
{
    // Mirrors each prediction about value / 2, since value - (bias + w'x) = (value - bias) - w'x.
    // With value 10 a prediction of 3 becomes 7. The noise variance stays, as mirroring does not
    // change the size of a residual.
    bias = value - bias;
    for (double& w : weights)
        w = -w;
}

}  // namespace TavikVisionLib
