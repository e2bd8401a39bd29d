// VTransform2DMLSSim: the similarity moving-least-squares warp. The tables
// are divided by the weighted spread of the centred sources, and the image
// of a mesh point is q* + sum_j (q_j - q*) A_j.
#include "vision/geometry/transform/VTransform2DMLSSim.h"

namespace TavikVisionLib {

VTransform2DMLSSim::~VTransform2DMLSSim() = default;

int VTransform2DMLSSim::preprocess()
{
    return preprocess_rotation_tables(
        "VTransform2DMLSSim::preprocess - either input control points or output mesh points empty", true);
}

std::vector<VPoint2D> VTransform2DMLSSim::transform()
{
    return transform_rotation_tables(
        "VTransform2DMLSSim", "VTransform2DMLSSim::transform - input control points and output points do not match",
        false);
}

VString VTransform2DMLSSim::inq_description() const
{
    return VString("Method:  Similarity Moving Least Squares\n") + VTransform2DMLSBase::inq_description();
}

}  // namespace TavikVisionLib
