/*
 * Turns the one-example prediction of the multi-output regressors into batch predictions and
 * derives error statistics from them. predict_many with targets, or set_results for predictions
 * made elsewhere, fills dimension_errors (one row per output) and total_errors (a single row) and
 * sorts each row. The statistics methods all fetch a row through inq_errors_row and rely on that
 * sorting, so one of the two must have run before them. The remaining methods are defaults for the
 * concrete regressors and their creation by type text.
 */
#include "vision/framework/families/VRegressMultiPredBase.h"

#include "vision/learning/regress/VRegressMultiBoostArcTan.h"
#include "vision/learning/regress/VRegressMultiBoostRBFProj.h"
#include "vision/learning/regress/VRegressMultiKNN.h"
#include "vision/learning/regress/VRegressMultiLinear.h"
#include "vision/learning/regress/VRegressMultiTree.h"

#include "vision/core/diagnostics/VError.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

template <typename T>
std::unique_ptr<VRegressMultiPredBase> make() { return std::make_unique<T>(); }

const char* const mean_report =
    "VRegressMultiPredBase::inq_mean_error - must call predict_many before can compute mean error\n";
const char* const percentile_report =
    "VRegressMultiPredBase::inq_percentile_error - must call predict_many before can compute mean error\n";
const char* const better_report =
    "VRegressMultiPredBase::inq_percent_better_than_this - must call predict_many before can compute mean error\n";

// Divides by n, so n must be at least 1; inq_errors_row refuses empty error arrays before this is
// reached.
double mean_of(const double* v, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += v[i];
    return sum / n;
}

double mean_square_of(const double* v, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += v[i] * v[i];
    return sum / n;
}

// Sorted errors: the one at position N p / 100 (truncated), the last for
// p = 100.
double percentile_of(const double* v, int n, double p)
{
    p = std::min(100.0, std::max(0.0, p));
    // With 8 errors and p = 50 this gives k = 4, the fifth smallest error; p = 100 gives k = 8,
    // which the next test brings back to 7, the largest.
    int k = int(double(n) * p / 100.0);
    if (k >= n)
        k = n - 1;
    return v[k];
}

// Sorted errors: the share (per cent) that lies before the first error
// greater than x; all of them when none is greater.
double better_of(const double* v, int n, double x)
{
    // Errors 1, 2, 2, 5 with x = 2 stop at index 3 and give 75 per cent, so errors equal to x
    // count as good enough. The early return is right only for values in ascending order.
    for (int i = 0; i < n; ++i)
        if (v[i] > x)
            return double(i) * 100.0 / double(n);
    return 100.0;
}

// Reads entries 0 to 100, so percentiles must hold 101 values, with the error for p per cent at
// index p.
void append_table(VString& text, double mean, const VArray& percentiles)
{
    text += VString("Overall Mean error %f\n\n", mean);
    text += VString("Percent of overall error below \tError\n");
    for (int p = 0; p <= 100; ++p)
        text += VString("%3.3f\t\t%3.3f\n", double(p), percentiles.inq(p));
}

}  // namespace

VString VRegressMultiPredBase::inq_component_name() const { return VString("VRegressMultiPredBase"); }

VArray VRegressMultiPredBase::predict_many(const VArray& data, VArray* confidences_out)
{
    // The number of rows comes from no_predicted_dimensions, which must be set before predicting.
    const int d_count = int(no_predicted_dimensions);
    const int n = data.inq_no_cols();
    predictions.zeros(d_count, n);
    confidences.zeros(d_count, n);
    for (int i = 0; i < n; ++i) {
        VArray confidence;
        const VArray prediction = predict_one(data.inq_col(i), confidence);
        // A prediction shorter than the number of outputs leaves zeros in the remaining rows, and
        // a longer one is cut. The confidences are treated in the same way, so a regressor that
        // gives none yields a column of zeros.
        const int kp = std::min(d_count, prediction.inq_count());
        for (int k = 0; k < kp; ++k)
            predictions.set(k, i, prediction.inq(k));
        const int kc = std::min(d_count, confidence.inq_count());
        for (int k = 0; k < kc; ++k)
            confidences.set(k, i, confidence.inq(k));
    }
    if (confidences_out != nullptr)
        *confidences_out = confidences;
    return predictions;
}

VArray VRegressMultiPredBase::predict_many(const VArray& data, const VArray& targets, VArray* confidences_out)
{
    // Runs first because the size test needs the fresh predictions. When the targets do not fit,
    // the caller still gets these predictions but no new errors are computed.
    VArray result = predict_many(data, confidences_out);
    if (!targets.inq_same_size(predictions)) {
        VError("VRegressMultiPredBase::predict_many -- the targets must have the size of the predictions\n");
        return result;
    }
    const int d_count = predictions.inq_no_rows(), n = predictions.inq_no_cols();
    dimension_errors = (targets - predictions).inq_fabs();
    // The total of an example is here the sum of its absolute errors: errors of 1 and 2 in two
    // dimensions give 3. set_results takes the Euclidean length instead, about 2.236 for the same
    // example, so totals from the two routes are not comparable.
    total_errors.zeros(1, n);
    for (int d = 0; d < d_count; ++d)
        for (int i = 0; i < n; ++i)
            total_errors.add(0, i, dimension_errors.inq(d, i));
    // Sorting must come after the totals are summed. Each row is ordered on its own, so afterwards
    // a column no longer belongs to one example.
    dimension_errors.sort_rows();
    total_errors.sort_rows();
    return result;
}

void VRegressMultiPredBase::set_results(const VArray& targets, const VArray& given_predictions)
{
    // Tested before anything is stored, so a refused call leaves the earlier predictions and
    // errors as they were.
    if (!targets.inq_same_size(given_predictions)) {
        VError("VRegressMultiPredBase::set_results -- the incoming arrays must be the same size\n");
        return;
    }
    predictions = given_predictions;
    const VArray difference = targets - given_predictions;
    dimension_errors = difference.inq_fabs();
    const int d_count = difference.inq_no_rows(), n = difference.inq_no_cols();
    total_errors.zeros(1, n);
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        // Uses the signed differences, whose squares make the sign irrelevant; dimension_errors
        // holds the absolute values separately.
        for (int d = 0; d < d_count; ++d)
            sum += difference.inq(d, i) * difference.inq(d, i);
        total_errors.set(0, i, std::sqrt(sum));
    }
    dimension_errors.sort_rows();
    total_errors.sort_rows();
}

// A negative d selects the totals, any other d a row of dimension_errors. On success values points
// into the member array and not to a copy, so it is valid only until the errors are next replaced.
// On failure values and n are left untouched.
bool VRegressMultiPredBase::inq_errors_row(int d, const char* report, const double*& values, int& n) const
{
    const VArray& errors = d < 0 ? total_errors : dimension_errors;
    if (predictions.inq_is_empty() || errors.inq_is_empty()) {
        VError("%s", report);
        return false;
    }
    if (d >= errors.inq_no_rows()) {
        VError("VRegressMultiPredBase -- dimension %d is out of range\n", d);
        return false;
    }
    // The totals have a single row, so -1 is raised to row 0. The callers then walk n values from
    // this pointer, which relies on the values of a row lying next to each other.
    values = errors.inq_data_ptr(std::max(d, 0), 0);
    n = errors.inq_no_cols();
    return true;
}

double VRegressMultiPredBase::inq_mean_error() const { return inq_mean_error(-1); }

double VRegressMultiPredBase::inq_mean_square_error() const { return inq_mean_square_error(-1); }

double VRegressMultiPredBase::inq_percentile_error(double p) const { return inq_percentile_error(-1, p); }

double VRegressMultiPredBase::inq_percent_better_than_this(double x) const
{
    return inq_percent_better_than_this(-1, x);
}

// Dimension -1 stands for the total errors.
double VRegressMultiPredBase::inq_mean_error(int d) const
{
    const double* v = nullptr;
    int n = 0;
    // Errors are never negative, so -1 cannot be mistaken for a real result; the other statistics
    // use the same mark.
    return inq_errors_row(d, mean_report, v, n) ? mean_of(v, n) : -1.0;
}

double VRegressMultiPredBase::inq_mean_square_error(int d) const
{
    const double* v = nullptr;
    int n = 0;
    // For the totals this squares the combined error of an example: errors of 1 and 2 count as 9
    // after predict_many, where the total is 3, but as 5 after set_results.
    return inq_errors_row(d, mean_report, v, n) ? mean_square_of(v, n) : -1.0;
}

double VRegressMultiPredBase::inq_percentile_error(int d, double p) const
{
    const double* v = nullptr;
    int n = 0;
    return inq_errors_row(d, percentile_report, v, n) ? percentile_of(v, n, p) : -1.0;
}

double VRegressMultiPredBase::inq_percent_better_than_this(int d, double x) const
{
    const double* v = nullptr;
    int n = 0;
    return inq_errors_row(d, better_report, v, n) ? better_of(v, n, x) : -1.0;
}

VString VRegressMultiPredBase::inq_stats_string() const
{
    if (dimension_errors.inq_is_empty() || predictions.inq_is_empty()) {
        VError("VRegressMultiPredBase:inq_stats_string -- must call predict_many before can retrieve stats\n");
        return VString();
    }
    VString text;
    // One buffer serves every table, as all 101 entries are overwritten before each use. Entry 0
    // is the smallest error and entry 100 the largest.
    VArray percentiles(1, 101);
    for (int p = 0; p <= 100; ++p)
        percentiles.set(p, inq_percentile_error(double(p)));
    // The calls without a dimension give the totals; the loop below passes d to the overloads that
    // read a single output.
    append_table(text, inq_mean_error(), percentiles);
    for (int d = 0; d < dimension_errors.inq_no_rows(); ++d) {
        text += VString("\n\nDimension %d\n", d);
        for (int p = 0; p <= 100; ++p)
            percentiles.set(p, inq_percentile_error(d, double(p)));
        append_table(text, inq_mean_error(d), percentiles);
    }
    return text;
}

// Does nothing unless a regressor overrides it.
void VRegressMultiPredBase::clear_regressors() {}

// A regressor that does not override this reports and gives null, so callers must test the result
// before using it.
std::unique_ptr<VRegressMultiPredBase> VRegressMultiPredBase::clone() const
{
    VError("VRegressMultiPredBase::clone -- clone not implemented for this class\n");
    return nullptr;
}

// The evaluation data and targets are ignored here; a regressor that can use them while training
// has to override this.
bool VRegressMultiPredBase::train_with_eval(const VArray& data, const VArray& targets, const VArray&, const VArray&)
{
    return train(data, targets);
}

void VRegressMultiPredBase::flip_about(int, double)
{
    VError("VRegressMultiPredBase::flip_about -- Flip not yet implemented for this regressor");
}

VFamilyMembers<VRegressMultiPredBase>& VRegressMultiPredBase::members()
{
    // A new regressor needs its name in the first list and its lower-case key with a maker in the
    // second. The names have to keep the text "_Multi", by which VRegressBase::LoadVRegressBase
    // recognises regressors that store their configuration with their parameters.
    static VFamilyMembers<VRegressMultiPredBase> table(
        {"Linear_Multi", "BoostArcTan_Multi", "BoostRBFProj_Multi", "Tree_Multi", "KNN_Multi"},
        {{"linear_multi", &make<VRegressMultiLinear>},
         {"boostarctan_multi", &make<VRegressMultiBoostArcTan>},
         {"boostrbfproj_multi", &make<VRegressMultiBoostRBFProj>},
         {"tree_multi", &make<VRegressMultiTree>},
         {"knn_multi", &make<VRegressMultiKNN>}});
    return table;
}

std::unique_ptr<VRegressMultiPredBase> VRegressMultiPredBase::new_instance(const VString& type)
{
    return members().create(type, "VRegressMultiPredBase:: new instance -- proposed type is not valid\n");
}

std::vector<VString> VRegressMultiPredBase::inq_sub_types() { return members().inq_listed(); }

std::unique_ptr<VPipelineComponentBase> VRegressMultiPredBase::create_component(const VString& type)
{
    return new_instance(type);
}

}  // namespace TavikVisionLib
