#pragma once
// VDimRedPCA: principal components as a dimensionality reduction. Training
// learns the mean of the columns of a d x n data array and its leading
// output_dimensions principal directions (at most min(d, n) of them, by
// decreasing variance); projection gives the coordinates of the centred
// columns along the directions, reconstruction maps them back. With
// output_dimensions 0 the reduction is switched off: training learns
// nothing and both mappings copy their input.
//
// The trained model lives in a side file named after the parameter file
// ("_dr.bin"): both dimensions, the mean and the directions.

#include "vision/descriptors/reduction/VLinearProjection.h"
#include "vision/framework/features/VDimRedBase.h"

namespace TavikVisionLib {

class VDimRedPCA : public VDimRedBase {
public:
    VDimRedPCA() = default;
    // Loads the stream form from the file.
    explicit VDimRedPCA(const VString& file_name);

    VString inq_component_sub_type() const override { return VString("VDimRedPCA"); }
    // "dim_red_config" with output_dimensions.
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // "dim_red_params" with input_dimensions and the side file under src;
    // a bare "VDimRedPCAParams" while untrained.
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    // False, the model unchanged, when the side file is not named, does not
    // open or cannot be read whole.
    bool read_params_from_xml(const VXmlNode& node) override;

    using VDimRedBase::train;
    // The summed squared reconstruction error of the data; 0 when switched off.
    double train(const VArray& data) override;
    VArray project(const VArray& data) const override;
    VArray reconstruct(const VArray& projection) const override;
    bool write_to_stream(VFile& file) const override;
    bool read_from_stream(VFile& file) override;

    void set_output_dimensions(int n) { output_dimensions = n; }
    const VArray& inq_mean() const { return model.mean; }
    const VArray& inq_basis() const { return model.basis; }

private:
    VLinearProjection model;
};

}  // namespace TavikVisionLib
