// VTopoFilterBank: smoothed colour, Laplacians and derivatives of lightness
// for every pixel.
#include "vision/descriptors/dense/VTopoFilterBank.h"

#include "vision/descriptors/kernels/VGaussianSmoothing.h"
#include "vision/descriptors/kernels/VGradientFeatures.h"
#include "vision/segmentation/colour/VColourConvert.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VParallel.h"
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
    const double sigmas[4] = {1.0, 2.0, 4.0, 8.0};
    // Every plane is made from its own sources by the same calls whichever
    // thread runs them, so the planes are the same on any number of threads.
    // Ten smoothed planes: the three channels at sigma 1, 2 and 4, and plane
    // 13, which holds the lightness at sigma 8 until the derivatives replace
    // it; then the four Laplacians; then the two derivative pairs.
    const int threads = VParallelThreads(int64_t(plane) * planes, v_parallel_min_elements);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (threads > 1)
    for (int job = 0; job < 10; ++job) {
        const int k = job / 3, l = job % 3;
        double* target = job < 9 ? layer(job) : layer(13);
        std::memcpy(target, lab.inq_data_ptr() + size_t(job < 9 ? l : 0) * plane, bytes);
        smoothing.smooth_buffer_with_sigma(target, rows, cols, sigmas[job < 9 ? k : 3]);
    }
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (threads > 1)
    for (int k = 0; k < 4; ++k)
        laplacian(k < 3 ? layer(3 * k) : layer(13), k < 3 ? layer(9 + k) : layer(12), rows, cols);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (threads > 1)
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

void VTopoFilterBank::release_features()
{
    features = VArray();
    image_width = image_height = 0;
}

}  // namespace TavikVisionLib
