#pragma once
// The geometric parameter handles: camera intrinsics, a list of planar
// points, a planar similarity, and a 3-D rotation or rigid transform whose
// rotation is a quaternion kept free of the unit-length constraint (any
// non-zero q gives the proper rotation M(q) / |q|^2).

#include "vision/framework/optimise/VOptNonLinParamBase.h"

namespace TavikVisionLib {

class VOptNonLinParamIntrinsic : public VOptNonLinParamBase {
public:
    // Variables fx, fy, cx, cy, skew.
    explicit VOptNonLinParamIntrinsic(VIntrinsic* target) : target(target) {}
    int inq_no_variables() const override { return 5; }
    VArray get_variables() override;
    void set_variables(const VArray& u) override;
    int inq_type() const override { return VOptNonLinParamTypeIntrinsic; }
    using VOptNonLinParamBase::inq_value;
    void inq_value(VIntrinsic& out) const override;

protected:
    VArray chain_derivative(const VArray& d) const override { return d; }

private:
    VIntrinsic* target;
};

class VOptNonLinParamPointVec : public VOptNonLinParamBase {
public:
    // Variables x_0 .. x_{N-1}, then y_0 .. y_{N-1}; a derivative in the
    // same order (a 2 x N array, say).
    explicit VOptNonLinParamPointVec(VPoint2DVec* target) : target(target) {}
    int inq_no_variables() const override;
    VArray get_variables() override;
    void set_variables(const VArray& u) override;
    int inq_type() const override { return VOptNonLinParamTypePointVec; }
    using VOptNonLinParamBase::inq_value;
    void inq_value(VPoint2DVec& out) const override;

protected:
    VArray chain_derivative(const VArray& d) const override { return d; }

private:
    VPoint2DVec* target;
};

class VOptNonLinParam2DSim : public VOptNonLinParamBase {
public:
    // Variables angle, scale, x_offset, y_offset. A derivative of 4
    // elements is with respect to them already; one of 6 is with respect to
    // the 2 x 3 matrix [[a, b, tx], [c, e, ty]] in row-major order.
    explicit VOptNonLinParam2DSim(VTransform2DSim* target) : target(target) {}
    int inq_no_variables() const override { return 4; }
    VArray get_variables() override;
    void set_variables(const VArray& u) override;
    int inq_type() const override { return VOptNonLinParamType2DSim; }
    using VOptNonLinParamBase::inq_value;
    void inq_value(VTransform2DSim& out) const override;

protected:
    VArray chain_derivative(const VArray& d) const override;

private:
    VTransform2DSim* target;
};

class VOptNonLinParam3DRot : public VOptNonLinParamBase {
public:
    // Variables w, x, y, z; a derivative with respect to the rotation
    // matrix (9 elements, row-major).
    explicit VOptNonLinParam3DRot(VTransform3DRot* target) : target(target) {}
    int inq_no_variables() const override { return 4; }
    VArray get_variables() override;
    void set_variables(const VArray& u) override;
    int inq_type() const override { return VOptNonLinParamType3DRot; }
    using VOptNonLinParamBase::inq_value;
    void inq_value(VTransform3DRot& out) const override;

protected:
    VArray chain_derivative(const VArray& d) const override;

private:
    VTransform3DRot* target;
};

class VOptNonLinParam3DEuc : public VOptNonLinParamBase {
public:
    // Variables w, x, y, z, tx, ty, tz; a derivative with respect to the
    // 3 x 4 matrix [R | t].
    explicit VOptNonLinParam3DEuc(VTransform3DEuc* target) : target(target) {}
    int inq_no_variables() const override { return 7; }
    VArray get_variables() override;
    void set_variables(const VArray& u) override;
    int inq_type() const override { return VOptNonLinParamType3DEuc; }
    using VOptNonLinParamBase::inq_value;
    void inq_value(VTransform3DEuc& out) const override;

protected:
    VArray chain_derivative(const VArray& d) const override;

private:
    VTransform3DEuc* target;
};

}  // namespace TavikVisionLib
