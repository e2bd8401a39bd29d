#pragma once
// VRegressSingleToMultiBase: a multi-output regressor made of M single-output
// regressors of one class, member i predicting output i. A prototype of the
// member class holds the configuration and the hyper-parameters (a search
// tunes the prototype); members are created configured like it whenever the
// regressor is trained or its parameters are read, so a later change of the
// prototype reaches only members created after it.
//
// Parameter element: named with the sub-type text, "no_predicted_dimensions"
// and the members' parameter elements as children, member i written for the
// file name with ".xml" replaced by "_i.xml" so its side file lands beside
// it. Reading re-creates the announced number of members and hands them the
// children in order; children past that number are ignored.

#include "vision/framework/families/VRegressMultiPredBase.h"
#include "vision/framework/families/VRegressSinglePredBase.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

class VRegressSingleToMultiBase : public VRegressMultiPredBase {
public:
    int inq_no_opt_parameters() const override { return 0; }
    bool SetOptParameters() override { return true; }
    bool define_opt_parameters() override { return true; }

    // The prototype's configuration element.
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    // Configures the prototype.
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;
    VString inq_config_element_name() const override
    {
        return prototype ? prototype->inq_config_element_name() : VRegressMultiPredBase::inq_config_element_name();
    }
    VString inq_params_element_name() const override { return inq_component_sub_type(); }
    // The prototype, so that a search tunes its hyper-parameters.
    VOptObject* inq_opt_object() override { return prototype.get(); }

    // One member per row of targets, trained in order until one fails;
    // true only when all trained.
    bool train(const VArray& data, const VArray& targets) override;
    bool train_with_eval(const VArray& data, const VArray& targets, const VArray& eval_data,
                         const VArray& eval_targets) override;
    bool is_trained() const override;
    void clear_regressors() override;
    // M x 1: member i's prediction (and confidence) at element i.
    VArray predict_one(const VArray& data_vector, VArray& confidences_out) override;
    void flip_about(int index, double value) override;

    // Member index's load_binary; false for an index out of range.
    bool load_member_binary(const VString& file_name, int index);

    VRegressSinglePredBase* inq_prototype() const { return prototype.get(); }
    int inq_no_regressors() const { return int(regressors.size()); }
    VRegressSinglePredBase* inq_regressor(int index) const { return regressors[size_t(index)].get(); }

protected:
    // Creates the default member-class prototype when there is none.
    virtual bool create_prototype_regressor() = 0;
    // Replaces the members by count new ones configured like the prototype.
    virtual bool create_regressors(unsigned count) = 0;

    // The common form of create_regressors: count new Member objects, each
    // given the prototype's settings 0 .. no_settings - 1.
    template <typename Member>
    bool create_members_like_prototype(unsigned count, int no_settings)
    {
        clear_regressors();
        const Member* model = static_cast<const Member*>(prototype.get());
        for (unsigned i = 0; i < count; ++i) {
            auto member = std::make_unique<Member>();
            for (int s = 0; s < no_settings; ++s)
                member->set_parameter_value(s, model->inq_parameter_value(s));
            regressors.push_back(std::move(member));
        }
        return true;
    }

    std::vector<std::unique_ptr<VRegressSinglePredBase>> regressors;
    std::unique_ptr<VRegressSinglePredBase> prototype;

private:
    template <typename TrainOne>
    bool train_members(const VArray& targets, TrainOne train_one);
};

}  // namespace TavikVisionLib
