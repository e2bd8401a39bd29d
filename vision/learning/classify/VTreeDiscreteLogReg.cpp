// The logistic split tree: node fits, routing, files.
#include "vision/learning/classify/VTreeDiscreteLogReg.h"

#include "vision/framework/components/VSideFile.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VCacheRoot.h"
#include "vision/core/files/VFile.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

// The tree file of an XML file: its extension becomes "bin" with "LR"
// before it (tree.xml -> treeLR.bin), in the same folder.
VString tree_file_name(const VString& xml_file_name)
{
    // The folder part is split off before the dot is looked for, so a dot in a folder name is left
    // alone: "a.b/tree" becomes "a.b/treeLR.bin". Without a slash, lastIndexOf gives -1, which
    // makes the folder part empty and the name the whole path.
    const QString path = xml_file_name.to_q_string();
    const int slash = path.lastIndexOf('/');
    const QString name = path.mid(slash + 1);
    const int dot = name.lastIndexOf('.');
    return VString(path.left(slash + 1) + (dot < 0 ? name : name.left(dot)) + "LR.bin");
}

}  // namespace

VTreeDiscreteLogReg::VTreeDiscreteLogReg(unsigned no_world_values, unsigned no_data_to_split)
    : VTreeDiscreteBase(no_world_values, no_data_to_split)
{
    // Weight 0 is the bias weight throughout this class, so examples have to be stored with the
    // constant 1 as element 0; fit_node reads no_dimensions + 1 values from each of them.
    append_bias = true;
}

VTreeDiscreteLogReg::~VTreeDiscreteLogReg() = default;

VString VTreeDiscreteLogReg::inq_component_sub_type() const { return VString("VTreeDiscreteLogReg"); }

std::unique_ptr<VTreeDiscreteBase> VTreeDiscreteLogReg::create_node() const
{
    return std::make_unique<VTreeDiscreteLogReg>(no_world_values, no_data_to_split);
}

// The length of x tells the two layouts apart. With two dimensions and weights (w0, w1, w2), a
// stored example (1, a, b) takes the plain dot product, while a raw sample (a, b) gets w0 added
// and pairs a with w1 and b with w2. Lengths that fit neither layout go left, as does everything
// at a node whose weights are still empty.
bool VTreeDiscreteLogReg::evaluate_node(const VArray& x) const
{
    const int n = split_weights.inq_count();
    const double* w = split_weights.inq_data_ptr();
    const double* v = x.inq_data_ptr();
    double s = 0.0;
    if (n > 0 && x.inq_count() == n) {
        for (int j = 0; j < n; ++j)
            s += w[j] * v[j];
    } else if (n == int(no_dimensions) + 1 && x.inq_count() >= int(no_dimensions)) {
        s = w[0];
        for (int j = 0; j < int(no_dimensions); ++j)
            s += v[j] * w[j + 1];
    } else {
        return false;
    }
    return s > 0.0;
}

// The optimiser drives compute_cost and compute_derivatives, which take row i of the scaled matrix
// together with world_values[i]; the two must keep the same order for the whole fit.
bool VTreeDiscreteLogReg::fit_node()
{
    const int n = int(data.size());
    const int length = int(no_dimensions) + 1;
    // The examples as the rows of one matrix, element j in row j.
    VArray examples(length, n);
    for (int i = 0; i < n; ++i) {
        const double* x = data[size_t(i)].inq_data_ptr();
        for (int j = 0; j < length; ++j)
            *examples.inq_data_ptr(j, i) = x[j];
    }
    std::vector<double> means, deviations;
    VColumnStatistics(examples, means, deviations);
    std::vector<double> factors(size_t(length), 1.0);
    feature_scales.ones(length, 1, 1);
    // Element 0 is the bias and keeps factor 1. A constant element keeps 1 too, which avoids
    // dividing by zero; a deviation of 4 gives the factor 0.25.
    for (int j = 1; j < length; ++j) {
        if (deviations[size_t(j)] > 0.0)
            factors[size_t(j)] = 1.0 / deviations[size_t(j)];
        feature_scales.set(j, factors[size_t(j)]);
    }
    // The rows are scaled but not shifted. The scaling back below only multiplies each weight, and
    // that is exact only without a shift, which would also have to be folded into the bias weight.
    scaled.set(examples, nullptr, &factors);
    examples = VArray();

    reset(max_iterations, 1);
    fd_step = 1e-6;
    // The start must not be all zeros: every g would be 0.5, both sides would predict the same
    // distribution, and the gradient would vanish, so the fit could never leave that point.
    split_weights = VArray::rand_array(1, length, 1) * 0.004 - 0.002;
    add_parameter_array(&split_weights, 0.0);
    minimise();
    clear_parameters();
    // Since w . (f x) equals (w f) . x, multiplying each weight by its factor makes the plane
    // valid for unscaled examples: a fitted 0.8 with factor 0.25 becomes 0.2. evaluate_node relies
    // on this, as it sees no scales.
    for (int j = 0; j < length; ++j)
        split_weights.inq_data_ptr()[j] *= factors[size_t(j)];
    scaled.clear();
    return true;
}

// Both the cost and the gradient start here, so the stored shares, counts and predictions belong
// to the weights of the latest call. The world values index the count arrays directly and must be
// below no_world_values.
void VTreeDiscreteLogReg::evaluate_split()
{
    const int n = scaled.inq_no_rows(), length = scaled.inq_length();
    const size_t k = no_world_values;
    right_probability.resize(size_t(n));
    right_counts.assign(k, 0.0);
    left_counts.assign(k, 0.0);
    const double* w = split_weights.inq_data_ptr();
    for (int i = 0; i < n; ++i) {
        const double* x = scaled.inq_row(i);
        double a = 0.0;
        for (int j = 0; j < length; ++j)
            a += w[j] * x[j];
        // For a strongly negative activation such as -800, exp overflows to infinity and g becomes
        // 0; the clamp lifts it to 1e-10. Every example thus keeps a small share on both sides.
        const double g = std::min(std::max(1.0 / (1.0 + std::exp(-a)), 1e-10), 0.9999999999);
        right_probability[size_t(i)] = g;
        right_counts[world_values[size_t(i)]] += g;
        left_counts[world_values[size_t(i)]] += 1.0 - g;
    }
    right_total = 0.0;
    left_total = 0.0;
    for (size_t c = 0; c < k; ++c) {
        right_total += right_counts[c];
        left_total += left_counts[c];
    }
    right_predictions.resize(k);
    left_predictions.resize(k);
    for (size_t c = 0; c < k; ++c) {
        // Adding 1 to each class keeps every prediction above zero while a side still sums to 1.
        // With three classes and soft counts 2, 0.5 and 0.5, the predictions are 3/6, 1.5/6 and
        // 1.5/6.
        right_predictions[c] = (right_counts[c] + 1.0) / (double(k) + right_total);
        left_predictions[c] = (left_counts[c] + 1.0) / (double(k) + left_total);
    }
}

double VTreeDiscreteLogReg::compute_cost()
{
    evaluate_split();
    double cost = 0.0;
    for (size_t i = 0; i < right_probability.size(); ++i) {
        const double g = right_probability[i];
        const unsigned y = world_values[i];
        // The argument is a mixture of two positive predictions with positive shares, so the
        // logarithm stays finite.
        cost -= std::log(g * right_predictions[y] + (1.0 - g) * left_predictions[y]);
    }
    const double* w = split_weights.inq_data_ptr();
    double penalty = 0.0;
    // The bias weight at index 0 is left out, so moving the plane away from the origin costs
    // nothing. The penalty sees the weights of the scaled elements, which puts elements of
    // different spread on an equal footing.
    for (int j = 1; j < split_weights.inq_count(); ++j)
        penalty += w[j] * w[j];
    return cost + reg_value * penalty;
}

// A weight acts on the cost in two ways: directly through each example's share g, and indirectly
// through the soft counts that shape both sides' predictions. One pass over the examples collects
// what both parts need, and the last loop joins them per weight.
void VTreeDiscreteLogReg::compute_derivatives()
{
    // The gradient check asks before any cost: evaluate afresh.
    evaluate_split();
    const int n = scaled.inq_no_rows(), length = scaled.inq_length();
    const size_t k = no_world_values;
    // Per class: the derivatives of the right soft counts (k x length); the
    // direct term sum_i dg_i (P_R - P_L)(y_i) / m_i; and the weights of the
    // prediction derivatives, sum g_i / m_i and sum (1 - g_i) / m_i.
    std::vector<double> count_derivatives(k * size_t(length), 0.0), direct(size_t(length), 0.0);
    std::vector<double> right_weight(k, 0.0), left_weight(k, 0.0);
    for (int i = 0; i < n; ++i) {
        const double g = right_probability[size_t(i)];
        const unsigned y = world_values[size_t(i)];
        const double m = g * right_predictions[y] + (1.0 - g) * left_predictions[y];
        // exp(-a) g^2 is g (1 - g) for an unclamped g; written this way it
        // stays finite where the activation is far out and g is clamped.
        const double dg = g * (1.0 - g);
        const double along = dg * (right_predictions[y] - left_predictions[y]) / m;
        right_weight[y] += g / m;
        left_weight[y] += (1.0 - g) / m;
        const double* x = scaled.inq_row(i);
        double* dt = count_derivatives.data() + size_t(y) * size_t(length);
        for (int j = 0; j < length; ++j) {
            dt[j] += dg * x[j];
            direct[size_t(j)] += along * x[j];
        }
    }
    std::vector<double> total_derivative(size_t(length), 0.0);
    for (size_t c = 0; c < k; ++c)
        for (int j = 0; j < length; ++j)
            total_derivative[size_t(j)] += count_derivatives[c * size_t(length) + size_t(j)];
    const double kr = double(k) + right_total, kl = double(k) + left_total;
    VArray gradient(1, length);
    const double* w = split_weights.inq_data_ptr();
    for (int j = 0; j < length; ++j) {
        double sum = direct[size_t(j)];
        for (size_t c = 0; c < k; ++c) {
            const double dtk = count_derivatives[c * size_t(length) + size_t(j)];
            // Quotient rule on (T_k + 1) / (K + T). An example's left share is 1 minus its right
            // share, so the left counts change by the opposite amount; that is why the signs are
            // swapped in the line for the left side.
            const double dpr = (dtk * kr - (right_counts[c] + 1.0) * total_derivative[size_t(j)]) / (kr * kr);
            const double dpl = (-dtk * kl + (left_counts[c] + 1.0) * total_derivative[size_t(j)]) / (kl * kl);
            sum += right_weight[c] * dpr + left_weight[c] * dpl;
        }
        // The cost is a negative log likelihood, hence the minus sign; the penalty part skips
        // index 0 just as compute_cost does. The two must be changed together.
        gradient.set(j, -sum + (j >= 1 ? 2.0 * reg_value * w[j] : 0.0));
    }
    set_opt_param_derivative(0, gradient);
}

VXmlNode VTreeDiscreteLogReg::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, inq_config_element_name());
    node.add_property(VString("no_data_to_split"), no_data_to_split);
    node.add_property(VString("max_prob_threshold"), max_prob_threshold);
    node.add_property(VString("reg_value"), reg_value);
    node.add_property(VString("max_iterations"), unsigned(max_iterations));
    node.add_property(VString("caching_directory"), caching_directory);
    return node;
}

bool VTreeDiscreteLogReg::read_config_from_xml(const VXmlNode& node)
{
    // The count goes through the setter, so its lower bound also holds for values from a file.
    unsigned split_count = no_data_to_split;
    if (node.inq_prop_val(VString("no_data_to_split"), split_count))
        set_no_data_to_split(split_count);
    node.inq_prop_val(VString("max_prob_threshold"), max_prob_threshold);
    node.inq_prop_val(VString("reg_value"), reg_value);
    unsigned iterations = unsigned(max_iterations);
    if (node.inq_prop_val(VString("max_iterations"), iterations))
        max_iterations = int(iterations);
    VString folder;
    node.inq_prop_val(VString("caching_directory"), folder);
    caching_directory = VConfineCacheFolder(folder, "VTreeDiscreteLogReg::read_config_from_xml");
    return true;
}

VXmlNode VTreeDiscreteLogReg::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    const VString tree_file = tree_file_name(file_name);
    VFile file(tree_file, 1);
    // Writing a leaf moves its examples back to its cache: the tree itself
    // changes form, not content.
    auto* self = const_cast<VTreeDiscreteLogReg*>(this);
    // Closing counts as part of the write: if it fails, the file is discarded and no parameter
    // element naming it is returned.
    if (!file.inq_is_open() || !self->write_to_stream(file) || !file.close()) {
        file.discard();
        VError("VTreeDiscreteLogReg::write_params_to_xml -- cannot write the tree file %s\n",
               tree_file.to_std_string().c_str());
        return VXmlNode();
    }
    VXmlNode node(destination, inq_params_element_name());
    node.add_property(VString("total_data_in_tree"), unsigned(no_data_added));
    VSideFileAddSource(node, VString("data_filename"), tree_file);
    return node;
}

bool VTreeDiscreteLogReg::read_params_from_xml(const VXmlNode& node)
{
    VString tree_file;
    if (!VSideFileInqSource(node, VString("data_filename"), tree_file)) {
        VError("VTreeDiscreteLogReg::read_params_from_xml -- cannot read the tree file name\n");
        return false;
    }
    VFile file(tree_file, 0);
    if (!file.inq_is_open())
        return false;
    // The stream is read into a separate node, since read_from_stream overwrites fields as it goes
    // and a damaged file would otherwise leave this tree half replaced.
    std::unique_ptr<VTreeDiscreteBase> read = create_node();
    if (!read->read_from_stream(file))
        return false;
    take_stream_state(*read);
    return true;
}

bool VTreeDiscreteLogReg::write_to_stream(VFile& file)
{
    // The weights come before the base record, and read_from_stream must take them in the same
    // order.
    return file.write(split_weights) && VTreeDiscreteBase::write_to_stream(file);
}

bool VTreeDiscreteLogReg::read_from_stream(VFile& file)
{
    VArray weights;
    if (!file.read(weights)) {
        VError("VTreeDiscreteLogReg::read_from_stream -- the tree stream is damaged\n");
        return false;
    }
    split_weights = weights;
    if (!VTreeDiscreteBase::read_from_stream(file))
        return false;
    // The dimension and the leaf state are known only after the base record, so the check waits
    // until here. Leaves are exempt, because a node never fitted has no weights.
    if (!is_leaf() && split_weights.inq_count() != int(no_dimensions) + 1) {
        VError("VTreeDiscreteLogReg::read_from_stream -- a split node has %d weights for %u dimensions\n",
               split_weights.inq_count(), no_dimensions);
        return false;
    }
    return true;
}

void VTreeDiscreteLogReg::take_stream_state(VTreeDiscreteBase& other)
{
    // The cast requires other to be of this class, which holds for the node read_params_from_xml
    // makes with create_node. reg_value and max_iterations are not taken over.
    split_weights = static_cast<VTreeDiscreteLogReg&>(other).split_weights;
    VTreeDiscreteBase::take_stream_state(other);
}

}  // namespace TavikVisionLib
