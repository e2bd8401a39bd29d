#pragma once
// VDimRedLDA: Fisher's linear discriminant as a dimensionality reduction.
// From a d x n data array and one identity per column (0, 1, 2, ...) it
// learns the directions that best separate the identities: the leading
// eigenvectors of Sw^-1 Sb, Sw the scatter of the columns around their own
// identity's mean and Sb the scatter of the identity means around their
// plain average. With enough examples (n - K - 1 above no_dim_pca, K the
// number of identities) a principal-component stage of no_dim_pca
// dimensions runs first, and the directions are mapped back through it.
//
// output_dimensions above K is lowered to K - 1 (reported); 0 keeps every
// eigenvector. The model lives in a side file named after the parameter
// file ("_dr_lda.bin").

#include "vision/descriptors/reduction/VLinearProjection.h"
#include "vision/framework/features/VDimRedBase.h"

#include <vector>

namespace TavikVisionLib {

class VDimRedLDA : public VDimRedBase {
public:
    explicit VDimRedLDA(int no_dim_pca);

    VString inq_component_sub_type() const override { return VString("VDimRedLDA"); }
    // "VDimRedLDA" with no_dim_pca and output_dimensions.
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // "VDimRedLDA_params" with input_dimensions and the side file under src;
    // an empty element while untrained.
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    // False, the model unchanged, when the side file is not named, does not
    // open or cannot be read whole.
    bool read_params_from_xml(const VXmlNode& node) override;

    // The identities are a row or a column of n whole numbers; the result
    // is the summed squared reconstruction error, 0 when refused.
    double train(const VArray& data, const VArray& identities) override;
    // Refused (reported, 0): identities are required.
    double train(const VArray& data) override;
    VArray project(const VArray& data) const override;
    VArray reconstruct(const VArray& projection) const override;

    // Sum over groups of Z Z^T, Z the group centred on its own mean.
    VArray compute_within_individual_covariance(const std::vector<VArray>& groups) const;
    // Sum over groups of s s^T, s the group mean less the plain average of
    // the group means.
    VArray compute_between_individual_covariance(const std::vector<VArray>& groups) const;

    void set_output_dimensions(int n) { output_dimensions = n; }
    void set_no_dim_pca(int n) { no_dim_pca = n; }
    int inq_no_dim_pca() const { return no_dim_pca; }
    const VArray& inq_mean() const { return model.mean; }
    const VArray& inq_basis() const { return model.basis; }

private:
    int32_t no_dim_pca = 20;
    VLinearProjection model;
};

}  // namespace TavikVisionLib
