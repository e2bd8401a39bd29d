#pragma once
// VTransform3DBase: the common interface of the transforms of space, the
// rotation about the origin (VTransform3DRot, type 0) and the rigid
// transform (VTransform3DEuc, type 1). A transform maps points, point
// lists and 3 x N coordinate arrays (x, y, z in rows 0 to 2), is fitted to
// matching point sets, stores its parameters as XML, and is created by its
// type code or name. Refused inputs are reported through the library log
// and answered with a neutral value; nothing throws.

#include "vision/core/text/VString.h"
#include "vision/geometry/point/VPoint3D.h"

#include <vector>

namespace TavikVisionLib {

class VArray;
class VXmlDoc;
class VXmlNode;

enum VTransform3DType {
    VTransform3DRotation = 0,
    VTransform3DEuclidean = 1,
};

class VTransform3DBase {
public:
    VTransform3DBase() = default;
    VTransform3DBase(const VTransform3DBase&) = default;
    VTransform3DBase& operator=(const VTransform3DBase&) = default;
    virtual ~VTransform3DBase();

    virtual void set_identity() = 0;
    virtual bool is_identity() const;
    virtual int inq_type() const = 0;
    virtual VPoint3D apply(const VPoint3D& p) const = 0;
    // Every point through the one-point mapping, in order.
    virtual std::vector<VPoint3D> apply(const std::vector<VPoint3D>& points) const;
    // The arguments are those of the components' parameter writer; the
    // transforms write their parameters only.
    virtual VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const = 0;
    virtual bool read_params_from_xml(const VXmlNode& node) = 0;
    // Two matching 3 x N arrays, column i of the first onto column i of the
    // second. The base fits nothing.
    virtual bool compute(const VArray& from, const VArray& to);
    virtual int inq_min_no_points() const;

    // ---- Type codes and creation ------------------------------------------
    // "Rotation", "Euclidean", else "Unknown".
    static VString inq_type_name(int code);
    // Lower-cased first: "rotation" gives 0, anything else 1.
    static int inq_type_from_name(const VString& name);
    // The identity of that kind, owned by the caller; null for another code.
    static VTransform3DBase* new_instance(int code);
    static VTransform3DBase* new_instance_from_name(const VString& name);
    // count objects as new_instance makes them; the caller owns them.
    static std::vector<VTransform3DBase*> new_instances(int code, int count);

    // ---- Conveniences through the virtual operations ----------------------
    VPoint3D apply_to_point(const VPoint3D& p) const { return apply(p); }
    std::vector<VPoint3D> apply_to_points(const std::vector<VPoint3D>& points) const { return apply(points); }
    void apply_to_points_in_place(std::vector<VPoint3D>& points) const { points = apply(points); }
    // A 3 x N array through the point list; other shapes are reported and
    // give an empty array.
    VArray apply(const VArray& points) const;
    // Both lists as 3 x N arrays, the first onto the second.
    bool compute(const std::vector<VPoint3D>& from, const std::vector<VPoint3D>& to);
};

}  // namespace TavikVisionLib
