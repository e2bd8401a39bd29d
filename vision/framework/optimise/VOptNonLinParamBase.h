#pragma once
// VOptNonLinParamBase: a handle that binds one of its owner's objects (a
// double, an array, a transform, ...) to the gradient optimiser VOptNonLin.
// It reads the object into unconstrained variables, writes variables back
// (enforcing positivity, bounds, proportions, positive-definiteness or
// proper rotations by reparametrisation), turns a derivative with respect to
// the object into one with respect to the variables, and carries an optional
// quadratic regularisation. A handle never owns its object; the object must
// outlive it.
//
// Variable vectors are VArray columns (n x 1) read and written by linear
// index. The kinds are in VOptNonLinParamScalar.h, VOptNonLinParamArray.h and
// VOptNonLinParamGeometry.h.

#include "vision/core/array/VArray.h"

namespace TavikVisionLib {

class VIntrinsic;
class VPoint2DVec;
class VTransform2DSim;
class VTransform3DEuc;
class VTransform3DRot;

enum VOptNonLinParamType {
    VOptNonLinParamTypeDouble = 0,
    VOptNonLinParamTypeDoublePos = 1,
    VOptNonLinParamTypeDoubleConstrained = 2,
    VOptNonLinParamTypeDoublePtr = 3,
    VOptNonLinParamTypeArray = 4,  // also the sparse array kind
    VOptNonLinParamTypeProportions = 5,
    VOptNonLinParamTypePosDef = 6,
    VOptNonLinParamTypeIntrinsic = 7,
    VOptNonLinParamType3DEuc = 8,
    VOptNonLinParamType2DSim = 9,
    VOptNonLinParamTypePointVec = 10,
    VOptNonLinParamType3DRot = 11,
};

class VOptNonLinParamBase {
public:
    VOptNonLinParamBase() = default;
    VOptNonLinParamBase(const VOptNonLinParamBase&) = delete;
    VOptNonLinParamBase& operator=(const VOptNonLinParamBase&) = delete;
    virtual ~VOptNonLinParamBase();

    virtual int inq_no_variables() const = 0;
    // The object's current value as an n x 1 column.
    virtual VArray get_variables() = 0;
    // Writes the object from n variables.
    virtual void set_variables(const VArray& u) = 0;
    // When a derivative was supplied for this evaluation: the derivative
    // with respect to the variables plus the regularisation gradient; an
    // empty array otherwise (the owner then differences numerically). A
    // supplied derivative of the wrong size also gives an empty array, after
    // the array operation's report.
    virtual VArray inq_derivative() const;
    virtual double inq_regularisation_cost() const { return 0.0; }
    virtual int inq_type() const = 0;

    // The object's current value into an object of its own type; an out
    // object of another type is reported and left unchanged.
    virtual void inq_value(double& out) const;
    virtual void inq_value(double* out) const;  // DoublePtr: its count doubles
    virtual void inq_value(VArray& out) const;
    virtual void inq_value(VIntrinsic& out) const;
    virtual void inq_value(VPoint2DVec& out) const;
    virtual void inq_value(VTransform2DSim& out) const;
    virtual void inq_value(VTransform3DEuc& out) const;
    virtual void inq_value(VTransform3DRot& out) const;

    // A derivative with respect to the object for the current evaluation.
    void set_derivative(const VArray& d);
    void clear_derivative() { derivative_set = false; }
    bool is_sparse() const { return sparse; }
    bool is_derivative_set() const { return derivative_set; }

protected:
    // The derivative with respect to the variables from d, the one with
    // respect to the object (regularisation gradient included).
    virtual VArray chain_derivative(const VArray& d) const = 0;
    void report_wrong_value_kind() const;
    static VArray column(const double* values, int n);

    bool sparse = false;
    bool derivative_set = false;
    VArray derivative;
};

}  // namespace TavikVisionLib
