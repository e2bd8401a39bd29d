// VTransform3DBase: type names and creation, and the list and array forms
// every transform of space inherits.
#include "vision/geometry/transform3d/VTransform3DBase.h"

#include "vision/core/array/VArray.h"
#include "vision/geometry/transform3d/VTransform3DEuc.h"
#include "vision/geometry/transform3d/VTransform3DRot.h"

namespace TavikVisionLib {

// Supplies the behaviour shared by the transforms of space and the factory that creates them. The
// list and array forms reduce to the virtual one-point mapping and the virtual array fit, so a
// derived class gets them by defining those. Names are turned into type codes first, and the codes
// select the class to create.
VTransform3DBase::~VTransform3DBase() = default;

// Answers false without looking at anything; a derived class that can tell must override it.
bool VTransform3DBase::is_identity() const { return false; }

int VTransform3DBase::inq_min_no_points() const { return 0; }

bool VTransform3DBase::compute(const VArray&, const VArray&) { return false; }

std::vector<VPoint3D> VTransform3DBase::apply(const std::vector<VPoint3D>& points) const
{
    std::vector<VPoint3D> result;
    result.reserve(points.size());
    for (const VPoint3D& p : points)
        result.push_back(apply(p));
    return result;
}

VArray VTransform3DBase::apply(const VArray& points) const
{
    // Goes through the list overload, which is virtual, so a derived class that overrides it also
    // changes the array form.
    return VPoint3D::point_vector_to_array(apply(VPoint3D::array_to_point_vector(points)));
}

bool VTransform3DBase::compute(const std::vector<VPoint3D>& from, const std::vector<VPoint3D>& to)
{
    // Calls the virtual array overload, so the derived class does the fitting and also judges
    // lists of different lengths, which arrive as arrays with different column counts.
    return compute(VPoint3D::point_vector_to_array(from), VPoint3D::point_vector_to_array(to));
}

VString VTransform3DBase::inq_type_name(int code)
{
    switch (code) {
    case VTransform3DRotation: return VString("Rotation");
    case VTransform3DEuclidean: return VString("Euclidean");
    default: return VString("Unknown");
    }
}

int VTransform3DBase::inq_type_from_name(const VString& name)
{
    // Unknown names are taken for the rigid kind, the one most callers want.
    return name.inq_lower_case() == VString("rotation") ? VTransform3DRotation : VTransform3DEuclidean;
}

VTransform3DBase* VTransform3DBase::new_instance(int code)
{
    switch (code) {
    case VTransform3DRotation: return new VTransform3DRot();
    case VTransform3DEuclidean: return new VTransform3DEuc();
    default: return nullptr;
    }
}

VTransform3DBase* VTransform3DBase::new_instance_from_name(const VString& name)
{
    // The name lookup returns one of the two known codes, so the null case of new_instance is not
    // reached from here.
    return new_instance(inq_type_from_name(name));
}

std::vector<VTransform3DBase*> VTransform3DBase::new_instances(int code, int count)
{
    std::vector<VTransform3DBase*> result;
    // A count of 0 or less gives an empty list; an unknown code gives count null pointers.
    for (int i = 0; i < count; ++i)
        result.push_back(new_instance(code));
    return result;
}

}  // namespace TavikVisionLib
