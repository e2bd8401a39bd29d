#pragma once
// VRegressMultiPredBase: the base of the regressors that predict a vector of
// D values for each data vector. It predicts a data matrix column by column
// through the member's predict_one, keeps the errors of a prediction against
// known targets, and reports their statistics: over the total error of each
// example and, per output dimension, over that dimension's errors.

#include "vision/framework/families/VFamilyMembers.h"
#include "vision/framework/families/VRegressBase.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

class VRegressMultiPredBase : public VRegressBase {
public:
    VString inq_component_name() const override;

    VArray predict_many(const VArray& data, VArray* confidences_out = nullptr) override;
    VArray predict_many(const VArray& data, const VArray& targets, VArray* confidences_out = nullptr) override;
    VString inq_stats_string() const override;
    double inq_mean_error() const override;
    double inq_mean_square_error() const override;
    // Clamped to 0..100.
    double inq_percentile_error(double p) const override;
    double inq_percent_better_than_this(double x) const override;

    // Members delete their per-dimension regressors.
    virtual void clear_regressors();
    // Null in the base (reported).
    virtual std::unique_ptr<VRegressMultiPredBase> clone() const;
    // The base ignores the evaluation set.
    virtual bool train_with_eval(const VArray& data, const VArray& targets, const VArray& eval_data,
                                 const VArray& eval_targets);
    // The D predictions for one data vector (a column), with their
    // confidences.
    virtual VArray predict_one(const VArray& data_vector, VArray& confidences_out) = 0;
    virtual void flip_about(int index, double value);

    // The same statistics over output dimension d.
    double inq_mean_error(int d) const;
    double inq_mean_square_error(int d) const;
    double inq_percentile_error(int d, double p) const;
    double inq_percent_better_than_this(int d, double x) const;

    // The error members from given predictions (D x N, like the targets);
    // the total errors are then the Euclidean lengths of the error vectors.
    void set_results(const VArray& targets, const VArray& given_predictions);

    // Sorted in increasing order: 1 x N totals, D x N per dimension.
    const VArray& inq_total_errors() const { return total_errors; }
    const VArray& inq_dimension_errors() const { return dimension_errors; }

    static std::unique_ptr<VRegressMultiPredBase> new_instance(const VString& type);
    static std::vector<VString> inq_sub_types();
    static VFamilyMembers<VRegressMultiPredBase>& members();
    static std::unique_ptr<VPipelineComponentBase> create_component(const VString& type);

protected:
    VArray total_errors;
    VArray dimension_errors;

private:
    // The errors of one row (of total or dimension errors), sorted; false
    // after the operation's report when there is nothing to read.
    bool inq_errors_row(int d, const char* report, const double*& values, int& n) const;
};

}  // namespace TavikVisionLib
