#pragma once
// VClassifyBayesian: a generative classifier of any number of classes with
// one Gaussian per class (full, diagonal or spherical covariance, a small
// ridge added to the variances), fitted by maximum likelihood. A sample's
// result is the posterior of every class under equal priors: the soft-max of
// the per-class log densities.
//
// A class without training samples gets no Gaussian (an empty model in its
// place, reported at training); its score is -1e30, so its share is 0.
//
// Side file (little-endian): int32 count, then each Gaussian's record (mean,
// covariance, inverse covariance, log-determinant term). A missing file, a
// count the file cannot hold or a record cut short is refused and leaves the
// classifier as it was.

#include "vision/framework/families/VClassifyMultiClassBase.h"
#include "vision/framework/probability/VProbModelMVarGauss.h"

#include <vector>

namespace TavikVisionLib {

class VClassifyBayesian : public VClassifyMultiClassBase {
public:
    VClassifyBayesian() = default;
    VClassifyBayesian(const VClassifyBayesian&) = default;
    VClassifyBayesian& operator=(const VClassifyBayesian&) = default;
    ~VClassifyBayesian() override;

    // "regularisation" among six powers of ten, "covariance_type" 0 .. 2.
    int inq_no_opt_parameters() const override { return 2; }
    bool SetOptParameters() override;
    bool define_opt_parameters() override;

    // "BayesianClassifier", a name the multi-class factory does not take.
    VString inq_component_sub_type() const override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // "regressor_params" naming the side file (model.xml gives model.bin);
    // an untrained classifier gives an empty element and no file.
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    // A covariance text other than "full", "diagonal" or "spherical" (exact
    // case), or none, is reported and gives full.
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;
    VString inq_params_element_name() const override { return VString("regressor_params"); }

    // Replaces every Gaussian: Gaussian i is fitted to the columns labelled i.
    bool train_classifier(const VArray& data, const VArray& labels, int no_classes) override;
    // Empty (reported) before training or loading, and for a sample that is
    // not a column of the trained length.
    VArray classify_one(const VArray& sample) override;

    // 0 sets the regularisation; 1 the covariance type when the value
    // truncates to 0, 1 or 2.
    bool set_opt_value(int index, double value);

    double inq_regularisation() const { return regularisation; }
    VCovType inq_covariance_type() const { return VCovType(covariance_type); }
    const std::vector<VProbModelMVarGauss>& inq_gaussians() const { return gaussians; }

    // Writes the side file; false when it could not be written.
    bool save_binary(const VString& file_name) const;
    // Reads a side file; on failure nothing changes.
    bool load_binary(const VString& file_name);

private:
    // The dimension of the first Gaussian that has one; 0 when none has.
    int trained_dimension() const;

    double regularisation = 1e-9;
    std::vector<VProbModelMVarGauss> gaussians;
    int covariance_type = full;
};

}  // namespace TavikVisionLib
