#pragma once
// VRegressSinglePredBase: the family of the regressors that predict one
// value per data vector (linear, trees, boosted, Gaussian-process and
// nearest-neighbour regressors). Its creation takes any capitalisation of a
// member's class name and hands the multi-output type texts (those holding
// "_Multi") on to VRegressMultiPredBase.
//
// A member supplies the prediction for one column; the base predicts whole
// batches through it, keeps the predictions, confidences and the absolute
// errors (sorted ascending) of the last batch with targets, and answers the
// error statistics over them. A batch without targets leaves the errors of
// an earlier batch in place.

#include "vision/framework/families/VFamilyMembers.h"
#include "vision/framework/families/VRegressBase.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

class VRegressSinglePredBase : public VRegressBase {
public:
    VString inq_component_name() const override;
    int inq_no_opt_parameters() const override { return 0; }
    bool SetOptParameters() override { return true; }
    bool define_opt_parameters() override { return true; }

    VArray predict_many(const VArray& data, VArray* confidences_out = nullptr) override;
    VArray predict_many(const VArray& data, const VArray& targets, VArray* confidences_out = nullptr) override;
    // The same for a list of example columns; target i at linear index i.
    virtual VArray predict_many(std::vector<VArray> examples, const VArray& targets,
                                VArray* confidences_out = nullptr);
    // -1 (after a report) until a batch with targets has been predicted.
    VString inq_stats_string() const override;
    double inq_mean_error() const override;
    double inq_mean_square_error() const override;
    // The error at index n p / 100 of the sorted errors (kept inside the list).
    double inq_percentile_error(double p) const override;
    // 100 i / n for the first sorted error above x (100 when none is).
    double inq_percent_better_than_this(double x) const override;

    // Trains on data and targets; the base ignores the evaluation set.
    virtual bool train_with_eval(const VArray& data, const VArray& targets, const VArray& eval_data,
                                 const VArray& eval_targets);
    // The prediction for one example column; the confidence goes through
    // confidence_out when it is given.
    virtual double predict_one(const VArray& example, double* confidence_out) = 0;
    // Members that can makes every later prediction value - f(x); the base
    // reports that it cannot.
    virtual void flip_about(double value);
    virtual bool load_binary(const VString& file_name);

    // Records predictions made elsewhere and their errors against targets
    // of the same size.
    void set_results(const VArray& targets, const VArray& given_predictions);
    const VArray& inq_sorted_errors() const { return sorted_errors; }

    // A new regressor for the type text, or null (no report) when the text
    // names no member. A text holding "_Multi" gives the multi-output
    // family's member (or its report and null).
    static std::unique_ptr<VRegressBase> new_instance(const VString& type);
    // The family's list of type texts; the creation does not consult it.
    static std::vector<VString> inq_sub_types();
    static VFamilyMembers<VRegressSinglePredBase>& members();
    static std::unique_ptr<VPipelineComponentBase> create_component(const VString& type);

protected:
    VArray sorted_errors;

private:
    // False after the operation's report while no statistics exist.
    bool inq_has_stats(const char* report) const;
};

}  // namespace TavikVisionLib
