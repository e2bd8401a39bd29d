// The grey raster, and the optimisable parameters of the keypoint members.
#include "vision/descriptors/keypoints/VKeypointSupport.h"

#include "vision/framework/optimise/VOptObject.h"
#include "vision/framework/optimise/VOptParam.h"

#include "vision/core/array/VArray.h"

namespace TavikVisionLib {

// Supplies the conversions around the OpenCV calls, from grey image to byte matrix and from
// descriptor matrix to feature records, and registers optimisable parameters.
bool VKeypointGreyBytes(const VArray* grey, cv::Mat& bytes)
{
    if (grey == nullptr || grey->inq_is_empty())
        return false;
    bytes = grey->to_cv_mat_uchar();
    return !bytes.empty();
}

std::vector<VKeypointFeature> VKeypointFeatures(const std::vector<cv::KeyPoint>& kept, const cv::Mat& descriptors)
{
    std::vector<VKeypointFeature> features;
    // Rows and keypoints are paired by index, so differing counts give an empty list instead of
    // mismatched features.
    if (descriptors.rows != int(kept.size()))
        return features;
    cv::Mat values;
    // Descriptors may be bytes or floats; converting first makes the ptr<double> access below
    // valid for both.
    descriptors.convertTo(values, CV_64F);
    features.reserve(kept.size());
    for (int i = 0; i < values.rows; ++i)
        features.emplace_back(VKeypoint(kept[size_t(i)]), VArray(values.ptr<double>(i), values.cols));
    return features;
}

void VKeypointAddOptValues(VOptObject& object, const char* name, const std::vector<double>& values)
{
    VOptParam p;
    // The list must hold at least one value, since front() supplies the initial one.
    p.set_values(VString(name), VArray(values), values.front());
    object.add_parameter(p);
}

void VKeypointAddOptRange(VOptObject& object, const char* name, double min, double max, double step)
{
    VOptParam p;
    p.set_range(VString(name), min, max, step, min);
    object.add_parameter(p);
}

}  // namespace TavikVisionLib
