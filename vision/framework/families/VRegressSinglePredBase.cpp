/*
 * Runs batches through a member's predict_one and turns the results into error statistics. The
 * predict_many overloads with targets, and set_results, fill predictions and sorted_errors; the
 * statistics then read sorted_errors, so one of these has to run first. Sorting happens once per
 * batch, which makes a percentile an index lookup and the share of small errors a binary search.
 * The last part is the family's creation: a table from lower-case keys to constructor functions,
 * with multi-output type texts passed on to VRegressMultiPredBase.
 */
#include "vision/framework/families/VRegressSinglePredBase.h"

#include "vision/framework/families/VRegressMultiPredBase.h"
#include "vision/learning/regress/VRegressBoostArcTan.h"
#include "vision/learning/regress/VRegressBoostRBFProj.h"
#include "vision/learning/regress/VRegressGPLinear.h"
#include "vision/learning/regress/VRegressGPPolynomial.h"
#include "vision/learning/regress/VRegressGPRBF.h"
#include "vision/learning/regress/VRegressKNN.h"
#include "vision/learning/regress/VRegressLinear.h"
#include "vision/learning/regress/VRegressTree.h"
#include "vision/learning/regress/VTreeContinuousLogReg.h"
#include "vision/learning/regress/VTreeContinuousLogRegFixedVar.h"

#include "vision/core/diagnostics/VError.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

// Returns the base pointer rather than the member's own, so that the constructors of different
// members share one function type and fit in the same table.
template <typename T>
std::unique_ptr<VRegressSinglePredBase> make() { return std::make_unique<T>(); }

// The growing trees start with min_variance 0.001 and no_data_to_split 10000.
template <typename T>
std::unique_ptr<VRegressSinglePredBase> make_tree() { return std::make_unique<T>(0.001, 10000); }

}  // namespace

VString VRegressSinglePredBase::inq_component_name() const { return VString("VRegressSinglePredBase"); }

VArray VRegressSinglePredBase::predict_many(const VArray& data, VArray* confidences_out)
{
    const int n = data.inq_no_cols();
    predictions.zeros(1, n);
    confidences.zeros(1, n);
    for (int i = 0; i < n; ++i) {
        // Reset for each column, so a member that leaves the confidence unwritten yields 0 rather
        // than the value of the column before.
        double confidence = 0.0;
        predictions.set(i, predict_one(data.inq_col(i), &confidence));
        confidences.set(i, confidence);
    }
    if (confidences_out != nullptr)
        *confidences_out = confidences;
    return predictions;
}

VArray VRegressSinglePredBase::predict_many(const VArray& data, const VArray& targets, VArray* confidences_out)
{
    const int n = data.inq_no_cols();
    predictions.zeros(1, n);
    confidences.zeros(1, n);
    sorted_errors.zeros(1, n);
    for (int i = 0; i < n; ++i) {
        double confidence = 0.0;
        const double prediction = predict_one(data.inq_col(i), &confidence);
        predictions.set(i, prediction);
        confidences.set(i, confidence);
        // Targets are read from row 0, one per data column, so there must be at least n of them.
        // The error is unsigned: against a target of 5, predictions of 3 and 7 both give 2.
        sorted_errors.set(i, std::fabs(prediction - targets.inq(0, i)));
    }
    // The percentile lookup and the binary search below depend on ascending order. Sorting also
    // cuts the link to the examples: predictions keep the data's order, but element i of
    // sorted_errors no longer belongs to example i.
    std::sort(sorted_errors.inq_data_ptr(), sorted_errors.inq_data_ptr() + n);
    if (confidences_out != nullptr)
        *confidences_out = confidences;
    return predictions;
}

VArray VRegressSinglePredBase::predict_many(std::vector<VArray> examples, const VArray& targets,
                                            VArray* confidences_out)
{
    const int n = int(examples.size());
    predictions.zeros(1, n);
    confidences.zeros(1, n);
    sorted_errors.zeros(1, n);
    for (int i = 0; i < n; ++i) {
        double confidence = 0.0;
        const double prediction = predict_one(examples[size_t(i)], &confidence);
        predictions.set(i, prediction);
        confidences.set(i, confidence);
        sorted_errors.set(i, std::fabs(prediction - targets.inq(i)));
    }
    std::sort(sorted_errors.inq_data_ptr(), sorted_errors.inq_data_ptr() + n);
    if (confidences_out != nullptr)
        *confidences_out = confidences;
    return predictions;
}

void VRegressSinglePredBase::set_results(const VArray& targets, const VArray& given_predictions)
{
    // Tested before anything is assigned, so after a mismatch the earlier predictions and errors
    // are still there.
    if (!targets.inq_same_size(given_predictions)) {
        VError("VRegressSinglePredBase::set_results -- the incoming arrays must be the same size\n");
        return;
    }
    predictions = given_predictions;
    sorted_errors = (targets - given_predictions).inq_fabs();
    std::sort(sorted_errors.inq_data_ptr(), sorted_errors.inq_data_ptr() + sorted_errors.inq_count());
}

// Both arrays are tested because a batch without targets fills predictions alone. A pass means
// there is at least one error, so callers may divide by the count and read index n - 1.
bool VRegressSinglePredBase::inq_has_stats(const char* report) const
{
    if (predictions.inq_is_empty() || sorted_errors.inq_is_empty()) {
        VError(VString(report));
        return false;
    }
    return true;
}

double VRegressSinglePredBase::inq_mean_error() const
{
    // -1 cannot be mistaken for a result, since the mean of absolute errors is at least 0.
    if (!inq_has_stats("VRegressSinglePredBase::inq_mean_error - must call predict_many before can compute mean error"))
        return -1.0;
    const int n = sorted_errors.inq_count();
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += sorted_errors.inq(i);
    return sum / n;
}

double VRegressSinglePredBase::inq_mean_square_error() const
{
    if (!inq_has_stats("VRegressSinglePredBase::inq_mean_error - must call predict_many before can compute mean error"))
        return -1.0;
    const int n = sorted_errors.inq_count();
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += sorted_errors.inq(i) * sorted_errors.inq(i);
    // Squaring the absolute errors gives the same sum as squaring the signed ones: errors 1 and 3
    // give (1 + 9) / 2 = 5.
    return sum / n;
}

double VRegressSinglePredBase::inq_percentile_error(double p) const
{
    if (!inq_has_stats(
            "VRegressSinglePredBase::inq_percentile_error - must call predict_many before can compute mean error"))
        return -1.0;
    const int n = sorted_errors.inq_count();
    // A percent outside 0 .. 100 gives the smallest or the largest error.
    const double position = std::max(0.0, std::min(double(n), n * p / 100.0));
    // The cast truncates, and the limit n - 1 handles p = 100, where position equals n. With four
    // errors, p = 50 gives position 2 and so the third smallest; p = 100 gives 4, held at index 3.
    const int k = std::min(n - 1, int(position));
    return sorted_errors.inq(k);
}

double VRegressSinglePredBase::inq_percent_better_than_this(double x) const
{
    if (!inq_has_stats("VRegressSinglePredBase::inq_percent_better_than_this - must call predict_many before can "
                       "compute mean error"))
        return -1.0;
    const int n = sorted_errors.inq_count();
    const double* e = sorted_errors.inq_data_ptr();
    // upper_bound stops at the first error greater than x, so errors equal to x count as within
    // it. For errors 1, 2, 2, 5 and x = 2 the index is 3 and the answer 75.
    const int i = int(std::upper_bound(e, e + n, x) - e);
    return 100.0 * i / n;
}

VString VRegressSinglePredBase::inq_stats_string() const
{
    // Tested here as well, so that missing statistics give one report and an empty text instead of
    // a report from the mean and another from each percentile line.
    if (predictions.inq_is_empty() || sorted_errors.inq_is_empty()) {
        VError("VRegressSinglePredBase:inq_stats_string -- must call predict_many before can retrieve stats");
        return VString();
    }
    VString text = VString("Mean error %f\n\n", inq_mean_error());
    text += VString("Percent of error below \tError\n");
    // Writes 101 lines, from the smallest error at 0 to the largest at 100. Steps of 1 are exact
    // in a double, so the loop does reach 100.
    for (double p = 0.0; p <= 100.0; p += 1.0)
        text += VString("%3.3f\t\t%3.3f\n", p, inq_percentile_error(p));
    return text;
}

bool VRegressSinglePredBase::train_with_eval(const VArray& data, const VArray& targets, const VArray&, const VArray&)
{
    return train(data, targets);
}

void VRegressSinglePredBase::flip_about(double)
{
    VError("VRegressSinglePredBase::flip_about -- Flip not yet implemented for this regressor");
}

bool VRegressSinglePredBase::load_binary(const VString&) { return false; }

// The table is built on the first call and shared afterwards, so it does not depend on the
// initialisation order of other globals. The first list is what inq_sub_types answers and the
// second maps keys to constructors; an entry in one does not appear in the other by itself.
VFamilyMembers<VRegressSinglePredBase>& VRegressSinglePredBase::members()
{
    // The list keeps its historical last entry, which names no key.
    static VFamilyMembers<VRegressSinglePredBase> table(
        {"VRegressLinear", "VRegressTree", "VRegressBoostArcTan", "VRegressBoostRBFProj", "VRegressGPLinear",
         "VRegressGPPolynomial", "VRegressGPRBF", "VTreeContinuousLogReg", "VTreeContinuousFixedVar"},
        {{"vregresslinear", &make<VRegressLinear>},
         {"vregresstree", &make<VRegressTree>},
         {"vregressboostarctan", &make<VRegressBoostArcTan>},
         {"vregressboostrbfproj", &make<VRegressBoostRBFProj>},
         {"vregressgplinear", &make<VRegressGPLinear>},
         {"vregressgppolynomial", &make<VRegressGPPolynomial>},
         {"vregressgprbf", &make<VRegressGPRBF>},
         {"vtreecontinuouslogreg", &make_tree<VTreeContinuousLogReg>},
         {"vtreecontinuouslogregfixedvar", &make_tree<VTreeContinuousLogRegFixedVar>},
         {"vregressknn", &make<VRegressKNN>}});
    return table;
}

std::unique_ptr<VRegressBase> VRegressSinglePredBase::new_instance(const VString& type)
{
    std::unique_ptr<VRegressBase> made = members().create_any_case(type);
    // The second result replaces whatever the first lookup gave, so for such a text the
    // multi-output family alone decides, null included.
    if (type.inq_contains(VString("_Multi")))
        made = VRegressMultiPredBase::new_instance(type);
    return made;
}

std::vector<VString> VRegressSinglePredBase::inq_sub_types() { return members().inq_listed(); }

std::unique_ptr<VPipelineComponentBase> VRegressSinglePredBase::create_component(const VString& type)
{
    return new_instance(type);
}

}  // namespace TavikVisionLib
