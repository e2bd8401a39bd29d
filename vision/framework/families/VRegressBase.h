#pragma once
// VRegressBase: the root of the regressors, components that learn to predict
// real values from data vectors (the columns of a data matrix) and keep the
// error statistics of their last batch prediction against known targets.
// VRegressSinglePredBase predicts one value per column, VRegressMultiPredBase
// several.
//
// A regressor file is an XML document whose root "regressor" carries the
// regressor's type text in "type", its configuration element as first child
// and, once trained, its parameter element as second.

#include "vision/framework/components/VPipelineComponentBase.h"

#include "vision/core/array/VArray.h"

#include <memory>

namespace TavikVisionLib {

class VRegressBase : public VPipelineComponentBase {
public:
    VRegressBase() = default;

    // Every regressor states its own hyper-parameters, names and XML.
    int inq_no_opt_parameters() const override = 0;
    bool SetOptParameters() override = 0;
    bool define_opt_parameters() override = 0;
    VString inq_component_name() const override = 0;
    VString inq_component_sub_type() const override = 0;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override = 0;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override = 0;
    bool read_config_from_xml(const VXmlNode& node) override = 0;
    bool read_params_from_xml(const VXmlNode& node) override = 0;

    // Learns from the columns of data and their targets; true on success.
    virtual bool train(const VArray& data, const VArray& targets) = 0;
    // The predictions for every column (confidences copied out when asked).
    virtual VArray predict_many(const VArray& data, VArray* confidences_out = nullptr) = 0;
    // The same, keeping the errors against the targets for the statistics.
    virtual VArray predict_many(const VArray& data, const VArray& targets, VArray* confidences_out = nullptr) = 0;
    virtual VString inq_stats_string() const = 0;
    virtual double inq_mean_error() const = 0;
    virtual double inq_mean_square_error() const = 0;
    // The error below which p per cent of the examples lie.
    virtual double inq_percentile_error(double p) const = 0;
    // The percentage of the examples whose error does not exceed x.
    virtual double inq_percent_better_than_this(double x) const = 0;
    virtual bool is_trained() const = 0;
    // The names of the configuration and parameter elements this kind
    // writes; the loaders accept them beside the generic names.
    virtual VString inq_config_element_name() const { return VString("regressor_config"); }
    virtual VString inq_params_element_name() const { return VString("regressor_params"); }

    // Fills this regressor from a regressor file of its own type.
    bool Load(const VString& file_name);
    // A new regressor of the type the element names, configured and (when
    // present) trained from its children; null when the type is unknown.
    static std::unique_ptr<VRegressBase> LoadVRegressBase(const VXmlNode& node);
    static std::unique_ptr<VRegressBase> LoadVRegressBase(const VString& file_name);
    // Writes the regressor file; false when the file could not be written.
    bool save(const VString& file_name) const;

    unsigned inq_no_predicted_dimensions() const { return no_predicted_dimensions; }
    const VArray& inq_predictions() const { return predictions; }
    const VArray& inq_confidences() const { return confidences; }

protected:
    unsigned no_predicted_dimensions = 0;  // outputs per example (multi-output regressors)
    VArray predictions;                    // of the last prediction with targets
    VArray confidences;
};

}  // namespace TavikVisionLib
