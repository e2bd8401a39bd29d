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
    const VArray lab = VColourConvert().convert(image, VColourConvert::rgb_to_lab);
    features.zeros(image_height, image_width, planes);
    if (lab.inq_is_empty()) {
        features.resize(planes, image_width * image_height, 1, 1, 1);
        return true;
    }

    const int rows = image_height, cols = image_width;
    const size_t plane = size_t(rows) * size_t(cols);
    double* f = features.inq_data_ptr();
    const VGaussianSmoothing smoothing;
    const double sigmas[3] = {1.0, 2.0, 4.0};
    for (int k = 0; k < 3; ++k) {
        VArray smoothed;
        smoothing.smooth_with_sigma(smoothed, lab, sigmas[k]);
        std::memcpy(f + size_t(3 * k) * plane, smoothed.inq_data_ptr(), 3 * plane * sizeof(double));
    }
    for (int k = 0; k < 3; ++k)
        laplacian(f + size_t(3 * k) * plane, f + size_t(9 + k) * plane, rows, cols);

    VArray lightness(rows, cols);
    std::memcpy(lightness.inq_data_ptr(), lab.inq_data_ptr(), plane * sizeof(double));
    smoothing.smooth_buffer_with_sigma(lightness.inq_data_ptr(), rows, cols, 8.0);
    laplacian(lightness.inq_data_ptr(), f + 12 * plane, rows, cols);

    for (int k = 0; k < 2; ++k) {
        VArray smoothed_l(rows, cols), gx, gy;
        std::memcpy(smoothed_l.inq_data_ptr(), f + size_t(3 + 3 * k) * plane, plane * sizeof(double));
        gradient_components(smoothed_l, gx, gy);
        std::memcpy(f + size_t(13 + 2 * k) * plane, gx.inq_data_ptr(), plane * sizeof(double));
        std::memcpy(f + size_t(14 + 2 * k) * plane, gy.inq_data_ptr(), plane * sizeof(double));
    }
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
