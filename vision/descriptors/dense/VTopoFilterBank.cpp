// VTopoFilterBank: smoothed colour, Laplacians and derivatives of lightness
// for every pixel.
#include "vision/descriptors/dense/VTopoFilterBank.h"

#include "vision/descriptors/kernels/VGaussianSmoothing.h"
#include "vision/descriptors/kernels/VGradientFeatures.h"
#include "vision/segmentation/colour/VColourConvert.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/framework/xml/VXmlNode.h"

#include <opencv2/imgproc.hpp>

#include <cstring>

namespace TavikVisionLib {

namespace {

constexpr int planes = 17;

// The Laplacian with the four-neighbour aperture, mirrored border without
// repeating the edge pixel, from one plane into another.
void laplacian(const double* in, double* out, int rows, int cols)
{
    const cv::Mat source(rows, cols, CV_64F, const_cast<double*>(in));
    cv::Mat target(rows, cols, CV_64F, out);
    try {
        cv::Laplacian(source, target, CV_64F, 1, 1.0, 0.0, cv::BORDER_REFLECT_101);
    } catch (const cv::Exception& e) {
        VError("VTopoFilterBank::compute -- the Laplacian failed: %s\n", e.what());
    }
}

}  // namespace

VXmlNode VTopoFilterBank::write_config_to_xml(VXmlDoc* destination) const
{
    return VXmlNode(destination, VString("VTopoDenseSift"));
}

bool VTopoFilterBank::read_config_from_xml(const VXmlNode&) { return true; }

bool VTopoFilterBank::compute(const VArray& image)
{
    if (image.inq_no_rows() < 2 || image.inq_no_cols() < 2) {
        VError("VTopoFilterBank::compute -- the image needs at least two rows and two columns\n");
        image_width = image_height = 0;
        features.clear();
        return false;
    }
    image_width = image.inq_no_cols();
    image_height = image.inq_no_rows();
    const int rows = image_height, cols = image_width;
    const VArray lab = VColourConvert().convert(image, VColourConvert::rgb_to_lab);
    // Every plane is written below, so the previous image's buffer serves
    // again when the size is the same.
    if (features.inq_count() == planes * rows * cols)
        features.resize(rows, cols, planes, 1, 1);
    else
        features.create_array(rows, cols, planes);
    if (lab.inq_is_empty()) {
        features.zeros(rows, cols, planes);
        features.resize(planes, cols * rows, 1, 1, 1);
        return true;
    }

    const size_t plane = size_t(rows) * size_t(cols);
    const size_t bytes = plane * sizeof(double);
    double* f = features.inq_data_ptr();
    auto layer = [&](int k) { return f + size_t(k) * plane; };
    const VGaussianSmoothing smoothing;
    const double sigmas[3] = {1.0, 2.0, 4.0};
    for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) {
            std::memcpy(layer(3 * k + l), lab.inq_data_ptr() + size_t(l) * plane, bytes);
            smoothing.smooth_buffer_with_sigma(layer(3 * k + l), rows, cols, sigmas[k]);
        }
    for (int k = 0; k < 3; ++k)
        laplacian(layer(3 * k), layer(9 + k), rows, cols);
    // Plane 13 holds the lightness at sigma 8 until the derivatives replace it.
    std::memcpy(layer(13), lab.inq_data_ptr(), bytes);
    smoothing.smooth_buffer_with_sigma(layer(13), rows, cols, 8.0);
    laplacian(layer(13), layer(12), rows, cols);
    for (int k = 0; k < 2; ++k)
        gradient_components_of_plane(layer(3 + 3 * k), rows, cols, layer(13 + 2 * k), layer(14 + 2 * k));
    features.resize(planes, cols * rows, 1, 1, 1);
    return true;
}

VArray VTopoFilterBank::inq_descriptor(int x, int y) const
{
    if (features.inq_is_empty()) {
        VError("VTopoFilterBank::inq_descriptor -- must compute descriptor first \n");
        return VArray();
    }
    if (x < 0 || x >= image_width || y < 0 || y >= image_height) {
        VError("VTopoDenseSIFT::inq_descriptor -- x or y are outside the image \n");
        return VArray();
    }
    const int column = x + y * image_width;
    VArray result(planes, 1);
    for (int k = 0; k < planes; ++k)
        result.set(k, features.inq(k, column));
    return result;
}

VArray VTopoFilterBank::inq_descriptor_full() const
{
    if (features.inq_is_empty())
        VError("VTopoFilterBank::inq_descriptor_full -- must compute descriptor first \n");
    return features;
}

}  // namespace TavikVisionLib
