#pragma once
// VClassifyGMM: a two-class generative classifier. One Gaussian mixture
// (full covariances, fitted by EM from k-means starts) models the samples of
// class 0 and one those of class 1; a sample's result is each mixture's
// share of the two likelihoods, [p0, p1] / (p0 + p1), with equal priors. When
// both likelihoods vanish (an untrained classifier, a sample of the wrong
// length) the result stays [0, 0].
//
// Each class is fitted to at most max_samples of its columns, drawn at
// random without repeats from the library's generator. Labels other than
// 0 and 1 are left out. The trained mixtures live only in memory: the
// classifier file keeps the configuration alone.

#include "vision/framework/families/VClassifyBinaryBase.h"
#include "vision/framework/probability/VProbModelMixGauss.h"

namespace TavikVisionLib {

class VClassifyGMM : public VClassifyBinaryBase {
public:
    VClassifyGMM();
    VClassifyGMM(const VClassifyGMM&) = default;
    VClassifyGMM& operator=(const VClassifyGMM&) = default;

    // One hyper-parameter is declared and none is defined: the search
    // leaves the undefined entry out.
    int inq_no_opt_parameters() const override { return 1; }
    bool SetOptParameters() override { return true; }
    bool define_opt_parameters() override { return true; }

    VString inq_component_sub_type() const override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // Always an empty element: nothing trained is saved.
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    // Absent attributes keep their values.
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;

    // Refuses anything but two classes, and labels that do not cover the
    // samples; otherwise fits model_1, then model_0.
    bool train_classifier(const VArray& data, const VArray& labels, int no_classes) override;
    VArray classify_one(const VArray& sample) override;
    std::unique_ptr<VClassifyBinaryBase> clone() const override;

    // 1 x N: ln p(x | class 1) - ln p(x | class 0) for every column.
    VArray log_likelihood_ratio(const VArray& data) const;

    unsigned int inq_no_components_0() const { return no_components_0; }
    unsigned int inq_no_components_1() const { return no_components_1; }
    unsigned int inq_max_samples() const { return max_samples; }
    int inq_gmm_max_iterations() const { return gmm_max_iterations; }
    int inq_no_dimensions() const { return no_dimensions; }
    int inq_no_train_samples() const { return no_train_samples; }
    const VProbModelMixGauss& inq_model_0() const { return model_0; }
    const VProbModelMixGauss& inq_model_1() const { return model_1; }

private:
    int no_dimensions = 0;
    int no_train_samples = 0;
    unsigned int no_components_0 = 5;
    unsigned int no_components_1 = 5;
    unsigned int max_samples = 2000;
    // Kept with the configuration only; the mixtures use their own limit.
    int gmm_max_iterations = 200;
    VProbModelMixGauss model_0;
    VProbModelMixGauss model_1;
};

}  // namespace TavikVisionLib
