// VDimRedPCA: training through OpenCV's principal component analysis, the
// mappings and the side file.
#include "vision/descriptors/reduction/VDimRedPCA.h"

#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"

#include <opencv2/core.hpp>

namespace TavikVisionLib {

// Fits a mean and a basis with cv::PCA and leaves the mapping and storage work to the shared
// linear model. output_dimensions is a switch as well as a size: at 0, training and the parameter
// read leave the model alone and both mappings return their input. It therefore has to be set,
// directly or from the configuration, before training or reading parameters.
VDimRedPCA::VDimRedPCA(const VString& file_name) { load_binary(file_name); }

VXmlNode VDimRedPCA::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("dim_red_config"));
    node.add_property("output_dimensions", int(output_dimensions));
    return node;
}

VXmlNode VDimRedPCA::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    if (model.inq_is_empty())
        return VXmlNode(destination, VString("VDimRedPCAParams"));
    return model.write_params(destination, "dim_red_params", file_name, "_dr.bin", input_dimensions,
                              output_dimensions);
}

bool VDimRedPCA::read_config_from_xml(const VXmlNode& node)
{
    int value = 0;
    if (node.inq_prop_val("output_dimensions", value))
        output_dimensions = value;
    return true;
}

bool VDimRedPCA::read_params_from_xml(const VXmlNode& node)
{
    // Succeeds without looking at the node, since a switched-off reduction needs no side file.
    if (output_dimensions == 0)
        return true;
    return model.read_params(node, input_dimensions, output_dimensions);
}

double VDimRedPCA::train(const VArray& data)
{
    // This return also keeps 0 away from cv::PCA, which would take it as a request to retain all
    // components.
    if (output_dimensions == 0)
        return 0.0;
    if (data.inq_is_empty() || !data.inq_is_matrix()) {
        VError("VDimRedPCA::train -- the data matrix is empty\n");
        return 0.0;
    }
    input_dimensions = data.inq_no_rows();
    // The fit runs in single precision with one sample per column; the error returned below is
    // measured against the double-precision input.
    const cv::PCA pca(data.to_cv_mat_float(), cv::Mat(), cv::PCA::DATA_AS_COL, output_dimensions);
    model.mean = VArray(pca.mean);
    // cv::PCA holds one direction per row, while the model expects one per column (d x k), hence
    // the transpose.
    model.basis = VArray(cv::Mat(pca.eigenvectors.t()));
    return model.inq_reconstruction_error(data, "VDimRedPCA::train");
}

VArray VDimRedPCA::project(const VArray& data) const
{
    if (output_dimensions == 0)
        return data;
    return model.project(data, "VDimRedPCA::project");
}

VArray VDimRedPCA::reconstruct(const VArray& projection) const
{
    if (output_dimensions == 0)
        return projection;
    return model.reconstruct(projection, "VDimRedPCA::reconstruct");
}

bool VDimRedPCA::write_to_stream(VFile& file) const { return model.write(file, input_dimensions, output_dimensions); }

bool VDimRedPCA::read_from_stream(VFile& file) { return model.read(file, input_dimensions, output_dimensions); }

}  // namespace TavikVisionLib
