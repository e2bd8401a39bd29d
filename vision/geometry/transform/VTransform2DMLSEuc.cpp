// VTransform2DMLSEuc: the rigid moving-least-squares warp. Per mesh point v
// the sum f = sum_j (q_j - q*) A_j of the centred tables gives the
// direction of the image; its distance from q* is that of v from p*.
#include "vision/geometry/transform/VTransform2DMLSEuc.h"

namespace TavikVisionLib {

VTransform2DMLSEuc::~VTransform2DMLSEuc() = default;

int VTransform2DMLSEuc::preprocess()
{
    return preprocess_rotation_tables(
        "VTransform2DMLSEuc::preprocess - either input control points or output mesh points empty", false);
}

std::vector<VPoint2D> VTransform2DMLSEuc::transform()
{
    return transform_rotation_tables(
        "VTransform2DMLSEuc", "VTransform2DMLSEuc::transform - input control points and output points do not match",
        true);
}

VString VTransform2DMLSEuc::inq_description() const
{
    return VString("Method:  Euclidean Moving Least Squares\n") + VTransform2DMLSBase::inq_description();
}

}  // namespace TavikVisionLib
