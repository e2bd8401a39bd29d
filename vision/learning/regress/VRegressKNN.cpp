/*
 * Predicts a value by averaging the targets of the stored examples closest to the input. Training
 * only standardises and stores the examples, so the whole cost of the search falls on prediction,
 * which scales its input with the stored means and deviations, ranks the examples and maps the
 * average back to target units. The configuration goes into the XML element, while the stored
 * examples go to a binary side file that must pass a consistency check before it replaces the
 * current model. Prediction writes to working buffers held in the object, so two predictions on
 * one object must not run at the same time.
 */
#include "vision/learning/regress/VRegressKNN.h"

#include "vision/framework/components/VSideFile.h"
#include "vision/framework/optimise/VOptParam.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/learning/regress/VStandardScaling.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"
#include "vision/core/text/VFileNames.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

VString VRegressKNN::inq_component_sub_type() const { return VString("VRegressKNN"); }

bool VRegressKNN::define_opt_parameters()
{
    // SetOptParameters reads these by position, so k has to be added first and sigma second.
    VOptObject::parameters.clear();
    no_parameters = 0;
    VOptParam neighbours;
    neighbours.set_range_random_start(VString("k"), 1.0, 99.0, 2.0);
    add_parameter(neighbours);
    VOptParam sigma;
    sigma.set_range_random_start(VString("sigma"), 0.01, 1.01, 0.1);
    add_parameter(sigma);
    return true;
}

bool VRegressKNN::SetOptParameters()
{
    // Without both parameters defined, k and distance_sigma keep their present values, and the
    // result is still true.
    if (VOptObject::parameters.size() >= 2) {
        VOptObject::parameters[0].inq_value(k);
        VOptObject::parameters[1].inq_value(distance_sigma);
    }
    return true;
}

double VRegressKNN::inq_parameter_value(int index) const
{
    switch (index) {
    case 0:
        return k;
    case 1:
        return distance_metric;
    case 2:
        return weighted_regression_flag ? 1.0 : 0.0;
    case 3:
        return distance_sigma;
    default:
        return 1.0;
    }
}

bool VRegressKNN::set_parameter_value(int index, double value)
{
    switch (index) {
    case 0:
        // Fractions are cut and negatives become 0, so 4.7 gives 4 and -2 gives 0; predict_one
        // later treats a k of 0 as 1.
        k = unsigned(std::max(0.0, std::trunc(value)));
        break;
    case 1:
        distance_metric = unsigned(std::max(0.0, std::trunc(value)));
        break;
    case 2:
        weighted_regression_flag = value != 0.0;
        break;
    case 3:
        distance_sigma = value;
        break;
    default:
        break;
    }
    return true;
}

VXmlNode VRegressKNN::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("regressor_config"));
    node.add_property(VString("k"), int(k));
    node.add_property(VString("distance_metric"), int(distance_metric));
    node.add_property(VString("weighted_regression_flag"), weighted_regression_flag ? 1 : 0);
    node.add_property(VString("distance_sigma"), distance_sigma);
    return node;
}

bool VRegressKNN::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val(VString("k"), k);
    node.inq_prop_val(VString("distance_metric"), distance_metric);
    node.inq_prop_val(VString("weighted_regression_flag"), weighted_regression_flag);
    node.inq_prop_val(VString("distance_sigma"), distance_sigma);
    return true;
}

VXmlNode VRegressKNN::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    VXmlNode node(destination, VString("regressor_params"));
    node.add_property(VString("dimensions"), no_dimensions);
    const VString side_file = VSideFilePath(file_name, VString(".bin"));
    VSideFileAddSource(node, VString("src"), side_file);
    save_binary(side_file);
    return node;
}

bool VRegressKNN::read_params_from_xml(const VXmlNode& node)
{
    // On a successful load the count held in the side file replaces this attribute.
    node.inq_prop_val(VString("dimensions"), no_dimensions);
    VString side_file;
    if (!VSideFileInqSource(node, VString("src"), side_file)) {
        VPrint("VRegressKNN::read_params_from_xml - Cannot read binary filename\n");
        return false;
    }
    return load_binary(side_file);
}

bool VRegressKNN::save_binary(const VString& file_name) const
{
    VFile file(file_name, 1);
    if (!file.inq_is_open())
        return false;
    // A trained set goes out in the double layout, so that it reads back
    // exactly; the float layout (leading 0) is only for no dimensions, whose
    // 0 would otherwise be taken for that layout's marker.
    bool ok = true;
    if (no_dimensions != 0)
        ok = file.write(no_dimensions) && file.write(target_mean) && file.write(target_std) && data.write(file) &&
             targets.write(file) && means.write(file) && stds.write(file);
    else
        ok = file.write(0) && file.write(no_dimensions) && file.write(target_mean) && file.write(target_std) &&
             data.write_float(file) && targets.write_float(file) && means.write_float(file) &&
             stds.write_float(file);
    // A failed write discards the file instead of closing it as a finished one.
    if (!ok) {
        file.discard();
        return false;
    }
    return file.close();
}

bool VRegressKNN::load_binary(const VString& file_name)
{
    if (!VFileExists(file_name)) {
        VError(VString("VRegressKNN::load_binary -- ") + file_name + VString(" does not exist\n"));
        return false;
    }
    VFile file(file_name, 0);
    if (!file.inq_is_open()) {
        VError(VString("VRegressKNN::load_binary -- could not open ") + file_name + VString("\n"));
        return false;
    }
    // The first word serves two purposes: a nonzero value is the dimension count of the double
    // layout, while 0 marks the float layout, whose count follows as the next word.
    unsigned first = 0;
    unsigned new_dimensions = 0;
    double new_mean = 0.0, new_std = 0.0;
    VArray new_data, new_targets, new_means, new_stds;
    if (!file.read(first))
        return false;
    const bool float_form = first == 0;
    if (float_form) {
        if (!file.read(new_dimensions))
            return false;
    } else {
        new_dimensions = first;
    }
    if (!file.read(new_mean) || !file.read(new_std))
        return false;
    // The order must match save_binary, since the file carries no names to tell the four arrays
    // apart.
    VArray* arrays[] = {&new_data, &new_targets, &new_means, &new_stds};
    for (VArray* a : arrays)
        if (!(float_form ? a->read_float(file) : a->read(file)))
            return false;
    file.close();

    // The arrays must describe one training set of the stated dimensions;
    // predictions index them by those sizes.
    const bool consistent = new_means.inq_count() == int(new_dimensions) &&
                            new_stds.inq_count() == int(new_dimensions) &&
                            (new_data.inq_is_empty() ? new_targets.inq_is_empty()
                                                     : new_data.inq_no_rows() == int(new_dimensions) &&
                                                           new_targets.inq_count() == new_data.inq_no_cols());
    // With 3 dimensions and 50 examples this demands 3 means, 3 deviations, 3 data rows, 50 data
    // columns and 50 targets. Empty data passes only with empty targets, which lets the file of an
    // untrained regressor load.
    if (!consistent) {
        VError(VString("VRegressKNN::load_binary -- the arrays of ") + file_name +
               VString(" do not fit their dimensions\n"));
        return false;
    }
    // Everything was read into locals, so each failure above leaves the present model as it was.
    no_dimensions = new_dimensions;
    target_mean = new_mean;
    target_std = new_std;
    data = std::move(new_data);
    targets = std::move(new_targets);
    means = std::move(new_means);
    stds = std::move(new_stds);
    return true;
}

bool VRegressKNN::train(const VArray& training_data, const VArray& training_targets)
{
    const int n = training_data.inq_no_cols();
    if (n == 0 || training_data.inq_no_rows() == 0 || training_targets.inq_count() < n) {
        VError("VRegressKNN::train - data is empty or has fewer targets than examples\n");
        return false;
    }
    // The means and deviations are kept because predict_one must put its input through the same
    // scaling before distances mean anything.
    VFitRowScaling(training_data, means, stds);
    data = training_data.inq_standardise_rows(means, stds);

    // Only the first n targets take part; extra ones are ignored.
    VArray t(1, n, training_targets.inq_data_ptr());
    VFitSeriesScaling(t.inq_data_ptr(), n, target_mean, target_std);
    for (int j = 0; j < n; ++j)
        t.set(j, (t.inq(j) - target_mean) / target_std);
    targets = std::move(t);
    no_dimensions = unsigned(means.inq_count());
    return true;
}

double VRegressKNN::predict_one(const VArray& x, double* confidence_out)
{
    if (confidence_out != nullptr)
        *confidence_out = 0.0;
    if (x.inq_no_cols() != 1) {
        VError("VRegressKNN::predict_one - expected a single column vector\n");
        return 0.0;
    }
    const int d = x.inq_no_rows();
    if (d != means.inq_count() || data.inq_is_empty()) {
        VError("VRegressKNN:predict one -- the data is not the correct size or the classifier was not learned\n");
        return 0.0;
    }
    const int n = data.inq_no_cols();
    standardised.resize(size_t(d));
    for (int r = 0; r < d; ++r)
        standardised[size_t(r)] = (x.inq(r) - means.inq(r)) / stds.inq(r);

    // The examples in blocks small enough that a block's distances stay in
    // the first-level cache while every dimension's row is added into them;
    // the k nearest so far are kept in a max-heap (farthest on top), which
    // most examples leave with one comparison.
    const bool city_block = distance_metric == 1;
    // Keeps the count between 1 and n, which also keeps the divisions and the heap valid: k = 0
    // uses one example, and k = 99 with 10 stored examples uses all 10.
    const int kk = std::max(1, std::min(int(k), n));
    distances.resize(size_t(n));
    double* dist = distances.data();
    const auto nearer = [dist](int a, int b) { return dist[a] < dist[b]; };
    order.clear();
    constexpr int block = 512;
    // With 1200 examples the blocks cover 0 to 511, 512 to 1023 and 1024 to 1199. The heap carries
    // over from one block to the next.
    for (int start = 0; start < n; start += block) {
        const int end = std::min(n, start + block);
        double* bd = dist + start;
        const int count = end - start;
        std::fill(bd, bd + count, 0.0);
        for (int r = 0; r < d; ++r) {
            const double* row = data.inq_data_ptr(r, 0) + start;
            const double v = standardised[size_t(r)];
            if (city_block) {
                for (int j = 0; j < count; ++j)
                    bd[j] += std::fabs(row[j] - v);
            } else {
                for (int j = 0; j < count; ++j) {
                    const double e = row[j] - v;
                    // The root is left out here because squared distances rank the examples in the
                    // same order.
                    bd[j] += e * e;
                }
            }
        }
        // Runs only after every dimension has been added, since a partial distance could admit or
        // reject the wrong example.
        for (int j = start; j < end; ++j) {
            if (int(order.size()) < kk) {
                order.push_back(j);
                std::push_heap(order.begin(), order.end(), nearer);
            } else if (dist[j] < dist[order.front()]) {
                // pop_heap moves the farthest kept example to the back, where the new index
                // overwrites it before push_heap restores the order. A new example that merely
                // ties with the farthest is not admitted.
                std::pop_heap(order.begin(), order.end(), nearer);
                order.back() = j;
                std::push_heap(order.begin(), order.end(), nearer);
            }
        }
    }
    // Sorting makes the sums below run from nearest to farthest; it does not change which examples
    // are used.
    std::sort_heap(order.begin(), order.end(), nearer);

    const double* t = targets.inq_data_ptr();
    double plain = 0.0;
    for (int i = 0; i < kk; ++i)
        plain += t[order[size_t(i)]];
    double a = plain / kk;
    if (weighted_regression_flag && distance_sigma > 0.0) {
        double weight_sum = 0.0, weighted = 0.0;
        for (int i = 0; i < kk; ++i) {
            const int j = order[size_t(i)];
            // Euclidean distances are still squared at this point, and the weight needs the true
            // distance.
            const double distance = city_block ? dist[j] : std::sqrt(dist[j]);
            // With distance_sigma 0.5, distances 0.5 and 1.0 weigh about 0.368 and 0.135, so
            // standardised targets 1 and 0 average to about 0.731.
            const double w = std::exp(-distance / distance_sigma);
            weight_sum += w;
            weighted += w * t[j];
        }
        // At a distance of 400 and distance_sigma 0.5 the weight exp(-800) underflows to 0; if all
        // do, the plain mean stands and a division by zero is avoided.
        if (weight_sum > 0.0 && std::isfinite(weight_sum))
            a = weighted / weight_sum;
    }
    return target_std * a + target_mean;
}

}  // namespace TavikVisionLib
