/*
 * Fits, evaluates and stores the logistic split of a regression tree node. fit_node scales the
 * cached examples, hands split_weights to the optimiser and maps the result back to raw units.
 * During the fit, compute_cost and compute_derivatives both take their numbers from
 * update_mixture. That method keeps its last result, keyed by a copy of the weights, so code that
 * changes the examples must call forget_mixture. Saving and loading go through the stream methods,
 * which put a node's weights ahead of the base class's data.
 */
#include "vision/learning/regress/VTreeContinuousLogReg.h"

#include "vision/framework/components/VSideFile.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace TavikVisionLib {

namespace {

const double two_pi = 6.283185307179586476925286766559;

}  // namespace

// The mixture's densities are kept as logarithms: a confident split makes
// both sides' densities of a misplaced target underflow, while their
// weighted sum m_i is only ever needed as log m_i and as the ratios N_s / m_i.
struct VTreeContinuousLogReg::Mixture {
    // right_shares holds N1 / m and left_shares N0 / m per example, where N1 and N0 are the two
    // sides' densities at its target and m is their weighted sum.
    std::vector<double> probabilities, log_mixture, right_shares, left_shares;
    std::vector<std::pair<double, double>> log_probabilities;  // log p, log (1 - p)
    // Sums over the examples of p, 1 - p, p y, (1 - p) y, p y^2 and (1 - p) y^2. The means, the
    // variances and their derivatives are built from these.
    double s1 = 0.0, s0 = 0.0, py = 0.0, qy = 0.0, py2 = 0.0, qy2 = 0.0;
    double mean1 = 0.0, mean0 = 0.0, var1 = 1.0, var0 = 1.0;
};

VTreeContinuousLogReg::VTreeContinuousLogReg(double min_variance, int no_data_to_split)
    : VTreeContinuousLogReg(min_variance, no_data_to_split, false)
{
}

VTreeContinuousLogReg::VTreeContinuousLogReg(double min_variance, int no_data_to_split, bool fixed_variance)
    : VTreeContinuousBase(min_variance, no_data_to_split), fixed_variance(fixed_variance)
{
    append_bias_flag = true;
}

// Defined here because the unique_ptr member needs the complete Mixture type to delete it, and the
// header only declares that type.
VTreeContinuousLogReg::~VTreeContinuousLogReg() = default;

VString VTreeContinuousLogReg::inq_component_sub_type() const { return VString("VTreeContinuousLogReg"); }

const char* VTreeContinuousLogReg::inq_config_element() const { return "VTreeContinuousLogRegConfig"; }

const char* VTreeContinuousLogReg::inq_param_element() const { return "VTreeContinuousLogRegParam"; }

VXmlNode VTreeContinuousLogReg::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString(inq_config_element()));
    node.add_property(VString("reg_value"), reg_value);
    node.add_property(VString("max_iterations"), max_iterations);
    write_config(node);
    return node;
}

bool VTreeContinuousLogReg::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val(VString("reg_value"), reg_value);
    // The property is read as unsigned and then stored in the int member, which changes only when
    // the read succeeds.
    unsigned iterations = unsigned(max_iterations);
    if (node.inq_prop_val(VString("max_iterations"), iterations))
        max_iterations = int(iterations);
    return VTreeContinuousBase::read_config_from_xml(node);
}

VXmlNode VTreeContinuousLogReg::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    const VString data_file = VSideFilePath(file_name, VString("LR.bin"));
    VXmlNode node(destination, VString(inq_param_element()));
    node.add_property(VString("total_data_in_tree"), no_data_added);
    VSideFileAddSource(node, VString("data_filename"), data_file);
    VFile file(data_file, 1);
    if (file.inq_is_open()) {
        // Writing fits the leaves' Gaussians and moves cached examples
        // through memory: the tree's content stays the same.
        if (const_cast<VTreeContinuousLogReg*>(this)->write_to_stream(file))
            file.close();
        else
            file.discard();
    }
    return node;
}

bool VTreeContinuousLogReg::read_params_from_xml(const VXmlNode& node)
{
    VString data_file;
    if (!VSideFileInqSource(node, VString("data_filename"), data_file))
        return false;
    VFile file(data_file, 0);
    if (!file.inq_is_open())
        return false;
    node_counter = 0;
    // The stream is read into a separate node, so a failure part way leaves this tree's weights
    // alone. create_node is virtual and gives the fixed-variance tree a node of its own kind; an
    // override must return a type derived from this class for the cast to hold.
    std::unique_ptr<VTreeContinuousBase> fresh = create_node();
    auto* read = static_cast<VTreeContinuousLogReg*>(fresh.get());
    if (!read->read_from_stream(file))
        return false;
    split_weights = read->split_weights;
    adopt_tree(*read);
    return true;
}

std::unique_ptr<VTreeContinuousBase> VTreeContinuousLogReg::create_node() const
{
    return std::make_unique<VTreeContinuousLogReg>(min_variance, no_data_to_split);
}

bool VTreeContinuousLogReg::write_to_stream(VFile& file)
{
    // The weights go first and the base data second, and read_from_stream relies on that order. If
    // the weights cannot be written, the base part is not attempted.
    return file.write(split_weights) && VTreeContinuousBase::write_to_stream(file);
}

bool VTreeContinuousLogReg::read_from_stream(VFile& file)
{
    VArray weights;
    if (!file.read(weights)) {
        VError("VTreeContinuousLogReg::read_from_stream -- the stream ends inside a node\n");
        return false;
    }
    split_weights = weights;
    return VTreeContinuousBase::read_from_stream(file);
}

double VTreeContinuousLogReg::logistic(double a)
{
    // The clamp takes over at about |a| = 23. For a = -800 the exponential is infinite and the
    // quotient 0, which becomes 1e-10, so neither p nor 1 - p reaches 0 and both can be divided by
    // or logged.
    return std::min(0.9999999999, std::max(1e-10, 1.0 / (1.0 + std::exp(-a))));
}

double VTreeContinuousLogReg::inq_activation(const VArray& x) const
{
    // The shorter length bounds the sum, so surplus weights or elements add nothing, and empty
    // weights give 0.
    const int n = std::min(x.inq_count(), split_weights.inq_count());
    const double* w = split_weights.inq_data_ptr();
    const double* v = x.inq_data_ptr();
    double a = 0.0;
    for (int j = 0; j < n; ++j)
        a += w[j] * v[j];
    return a;
}

bool VTreeContinuousLogReg::evaluate_node(const VArray& x) const
{
    const int nw = split_weights.inq_count();
    // Equal lengths mean that x already starts with the constant; otherwise w[0] is added by
    // itself and w[j + 1] pairs with v[j]. With weights {-3, 2}, both {1, 2} and {2} give -3 + 4 =
    // 1 and go right. An activation of exactly 0 goes left.
    if (x.inq_count() == nw)
        return inq_activation(x) > 0.0;
    // A data vector without the constant.
    if (nw == 0)
        return false;
    const double* w = split_weights.inq_data_ptr();
    const double* v = x.inq_data_ptr();
    const int d = std::min(x.inq_count(), nw - 1);
    double a = w[0];
    for (int j = 0; j < d; ++j)
        a += w[j + 1] * v[j];
    return a > 0.0;
}

void VTreeContinuousLogReg::scale_data(const VArray& scales)
{
    // The cached mixture is recognised by its weights alone, so a change of the examples has to
    // clear it explicitly.
    forget_mixture();
    const int d = scales.inq_count();
    const double* s = scales.inq_data_ptr();
    for (VArray& x : data) {
        double* v = x.inq_data_ptr();
        const int n = std::min(d, x.inq_count());
        for (int j = 0; j < n; ++j)
            v[j] *= s[j];
    }
}

void VTreeContinuousLogReg::forget_mixture() { mixture_weights = VArray(); }

const VTreeContinuousLogReg::Mixture& VTreeContinuousLogReg::update_mixture()
{
    if (mixture == nullptr)
        mixture = std::make_unique<Mixture>();
    const int nw = split_weights.inq_count();
    // The nw > 0 test matters because forget_mixture leaves an empty key, which empty weights
    // would otherwise match.
    if (mixture_weights.inq_count() == nw && nw > 0 &&
        std::equal(split_weights.inq_data_ptr(), split_weights.inq_data_ptr() + nw, mixture_weights.inq_data_ptr()))
        return *mixture;
    mixture_weights = split_weights;
    Mixture& mix = *mixture;
    mix.s1 = mix.s0 = mix.py = mix.qy = mix.py2 = mix.qy2 = 0.0;
    // The Mixture object is reused between calls. With fixed_variance nothing below assigns the
    // variances, so they stay at this 1.
    mix.var1 = mix.var0 = 1.0;
    const size_t n = data.size();
    mix.probabilities.resize(n);
    mix.log_probabilities.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // The logistic, and log p and log (1 - p) from the same exponential
        // where it is not clamped.
        const double a = inq_activation(data[i]);
        const double e = std::exp(-a);
        const double p = std::min(0.9999999999, std::max(1e-10, 1.0 / (1.0 + e)));
        const double y = targets[i];
        mix.probabilities[i] = p;
        // Unclamped, 1 - p = exp(-a) p, so log (1 - p) is log p - a without the rounding loss of 1
        // - p. For a = 2, log p = -0.127 and log (1 - p) = -2.127. Clamped values use the clamped
        // p, which keeps the logs finite and consistent with the probabilities stored.
        const bool clamped = p <= 1e-10 || p >= 0.9999999999;
        const double log_p = clamped ? std::log(p) : -std::log1p(e);
        mix.log_probabilities[i] = {log_p, clamped ? std::log(1.0 - p) : log_p - a};
        mix.s1 += p;
        mix.s0 += 1.0 - p;
        mix.py += p * y;
        mix.qy += (1.0 - p) * y;
        mix.py2 += p * y * y;
        mix.qy2 += (1.0 - p) * y * y;
    }
    mix.mean1 = mix.py / mix.s1;
    mix.mean0 = mix.qy / mix.s0;
    if (!fixed_variance) {
        // Variance as mean square minus squared mean, weighted by p. Targets 1 and 3 with p = 0.5
        // each give s1 = 1, py = 2 and py2 = 5, hence mean 2 and variance 5 - 4 = 1.
        mix.var1 = mix.py2 / mix.s1 - mix.mean1 * mix.mean1;
        mix.var0 = mix.qy2 / mix.s0 - mix.mean0 * mix.mean0;
    }
    mix.log_mixture.resize(n);
    mix.right_shares.resize(n);
    mix.left_shares.resize(n);
    const double log_norm1 = -0.5 * std::log(two_pi * mix.var1), log_norm0 = -0.5 * std::log(two_pi * mix.var0);
    for (size_t i = 0; i < n; ++i) {
        const double p = mix.probabilities[i];
        const double e1 = targets[i] - mix.mean1, e0 = targets[i] - mix.mean0;
        const double log_right = log_norm1 - 0.5 * e1 * e1 / mix.var1;
        const double log_left = log_norm0 - 0.5 * e0 * e0 / mix.var0;
        // m = p N1 + (1 - p) N0 in logs: with the larger of the two terms
        // factored out, the smaller is t times it.
        const double right_term = mix.log_probabilities[i].first + log_right;
        const double left_term = mix.log_probabilities[i].second + log_left;
        // The exponent is never positive, so t lies between 0 and 1 and cannot overflow. Terms of
        // -800 and -802 would both underflow as densities, yet here t = 0.135, log m = -799.873
        // and the shares are 0.881 and 0.119.
        const double t = std::exp(-std::fabs(right_term - left_term));
        mix.log_mixture[i] = std::max(right_term, left_term) + std::log1p(t);
        const double larger_share = 1.0 / (1.0 + t), smaller_share = t / (1.0 + t);
        const bool right_larger = right_term >= left_term;
        // Each share is p N1 / m or (1 - p) N0 / m, so dividing by the probability leaves the bare
        // ratio that compute_derivatives needs.
        mix.right_shares[i] = (right_larger ? larger_share : smaller_share) / p;          // N1 / m
        mix.left_shares[i] = (right_larger ? smaller_share : larger_share) / (1.0 - p);  // N0 / m
    }
    return mix;
}

double VTreeContinuousLogReg::compute_cost()
{
    // Copies the optimiser's current point into split_weights first, because update_mixture works
    // from that member.
    inq_opt_param(0, split_weights);
    const Mixture& mix = update_mixture();
    double cost = 0.0;
    for (size_t i = 0; i < data.size(); ++i)
        cost -= mix.log_mixture[i];
    const double* w = split_weights.inq_data_ptr();
    // Starts at 1 to leave the constant's weight unpenalised. With reg_value 0.01 and weights {5,
    // 2, 1} the penalty is 0.01 * (4 + 1) = 0.05.
    for (int j = 1; j < split_weights.inq_count(); ++j)
        cost += reg_value * w[j] * w[j];
    return cost;
}

void VTreeContinuousLogReg::compute_derivatives()
{
    inq_opt_param(0, split_weights);
    const Mixture& mix = update_mixture();
    const int d = split_weights.inq_count();
    const size_t n = data.size();
    // d p_i / d w = exp(-a_i) p_i^2 x_i where the logistic is not clamped;
    // where it is, p_i is constant and its slope 0 (the unclamped formula
    // would grow like exp(-a_i) there and derail the line search).
    // dm_i / m_i = slope_i x_i (N1 - N0) / m_i + p_i N1 / m_i g1_i + (1 - p_i) N0 / m_i g0_i with
    // g_s = e_s / v_s dmu_s + (e_s^2 / (2 v_s^2) - 1 / (2 v_s)) dv_s, so one pass gathers the
    // sums of x_i against every per-example factor.
    std::vector<double> a_sum(size_t(d), 0.0), b_sum(size_t(d), 0.0), c_sum(size_t(d), 0.0), own(size_t(d), 0.0);
    // A weight moves the cost directly through p and indirectly through the means and variances.
    // These four sums are the log likelihood's derivatives with respect to each mean and variance,
    // and are later multiplied by the changes in those statistics.
    double mean1_weight = 0.0, var1_weight = 0.0, mean0_weight = 0.0, var0_weight = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double p = mix.probabilities[i];
        const bool clamped = p <= 1e-10 || p >= 0.9999999999;
        // exp(-a) p^2 = p (1 - p) for the unclamped logistic.
        const double slope = clamped ? 0.0 : p * (1.0 - p);
        const double y = targets[i];
        const double r1 = mix.right_shares[i], r0 = mix.left_shares[i];
        const double e1 = y - mix.mean1, e0 = y - mix.mean0;
        mean1_weight += p * r1 * e1 / mix.var1;
        var1_weight += p * r1 * (e1 * e1 / (2.0 * mix.var1 * mix.var1) - 0.5 / mix.var1);
        mean0_weight += (1.0 - p) * r0 * e0 / mix.var0;
        var0_weight += (1.0 - p) * r0 * (e0 * e0 / (2.0 * mix.var0 * mix.var0) - 0.5 / mix.var0);
        const double* x = data[i].inq_data_ptr();
        const double side = slope * (r1 - r0);
        // Reads d elements of every example without a length check, so each example must be at
        // least as long as the weights.
        for (int j = 0; j < d; ++j) {
            const double dp = slope * x[j];
            a_sum[size_t(j)] += dp;
            b_sum[size_t(j)] += dp * y;
            c_sum[size_t(j)] += dp * y * y;
            own[size_t(j)] += side * x[j];
        }
    }
    VArray gradient(1, d);
    for (int j = 0; j < d; ++j) {
        const double a = a_sum[size_t(j)], b = b_sum[size_t(j)], c = c_sum[size_t(j)];
        // Quotient rule on mean1 = py / s1. The left side is weighted by 1 - p, which changes by
        // -dp, hence the opposite signs in dmean0 and dvar0.
        const double dmean1 = b / mix.s1 - mix.py * a / (mix.s1 * mix.s1);
        const double dmean0 = -b / mix.s0 + mix.qy * a / (mix.s0 * mix.s0);
        double dvar1 = 0.0, dvar0 = 0.0;
        if (!fixed_variance) {
            dvar1 = c / mix.s1 - mix.py2 * a / (mix.s1 * mix.s1) - 2.0 * mix.mean1 * dmean1;
            dvar0 = -c / mix.s0 + mix.qy2 * a / (mix.s0 * mix.s0) - 2.0 * mix.mean0 * dmean0;
        }
        const double sum = own[size_t(j)] + dmean1 * mean1_weight + dvar1 * var1_weight + dmean0 * mean0_weight +
                           dvar0 * var0_weight;
        // The sum is the slope of the log likelihood, and the cost is its negative.
        double g = -sum;
        if (j > 0)
            g += 2.0 * reg_value * split_weights.inq(j);
        gradient.set(j, g);
    }
    set_opt_param_derivative(0, gradient);
}

bool VTreeContinuousLogReg::fit_node()
{
    const size_t n = data.size();
    if (n == 0) {
        VError("VTreeContinuousLogReg::fit_node -- the node holds no examples in memory\n");
        return false;
    }
    const int d = data[0].inq_count();
    feature_scales.ones(d, 1);
    // Element 0 is the constant and keeps scale 1. The other elements are divided by their spread
    // but not centred: values 0 and 10 have mean 5, mean square 50 and spread 5, so the scale is
    // 0.2.
    for (int j = 1; j < d; ++j) {
        double sum = 0.0, squares = 0.0;
        for (const VArray& x : data) {
            sum += x.inq(j);
            squares += x.inq(j) * x.inq(j);
        }
        const double mean = sum / double(n);
        const double spread = std::sqrt(squares / double(n) - mean * mean);
        // A constant element has spread 0, and rounding can even make the root NaN; both fail the
        // comparison and get scale 1.
        feature_scales.set(j, spread > 0.0 ? 1.0 / spread : 1.0);
    }
    scale_data(feature_scales);
    reset(max_iterations, -1);
    // Start weights are a random draw times 0.4 minus 0.2. All-zero weights would not do: every p
    // would be 0.5, both sides would share one mean and variance, and the gradient would vanish at
    // once.
    split_weights = VArray::rand_array(1, d, 1) * 0.4 - 0.2;
    add_parameter_array(&split_weights, 0.0);
    if (fixed_variance)
        fd_step = 1e-6;
    const double before = compute_cost();
    if (fixed_variance)
        std::printf("Log like before optimisation = %f\n", -before);
    minimise();
    // This call also brings the optimiser's parameters into split_weights, so it must come before
    // the weights are mapped back.
    const double after = compute_cost();
    // Frees the per-example arrays. The matching key is cleared by the scale_data call below, and
    // update_mixture must not run between the two.
    mixture.reset();
    if (fixed_variance)
        std::printf("Log like after optimisation = %f\n", -after);
    VArray unscale(d, 1);
    for (int j = 0; j < d; ++j) {
        // Since w . (s x) = (w s) . x, multiplying by the scale makes the weights fit raw
        // examples. A fitted weight 3 at scale 0.2 becomes 0.6, and x = 10 contributes 6 either
        // way.
        split_weights.set(j, split_weights.inq(j) * feature_scales.inq(j));
        unscale.set(j, 1.0 / feature_scales.inq(j));
    }
    scale_data(unscale);
    // Success means that the cost fell by more than a ten-thousandth of its starting value: from
    // 200 it must end below 199.98.
    return before - after > 1e-4 * before;
}

}  // namespace TavikVisionLib
