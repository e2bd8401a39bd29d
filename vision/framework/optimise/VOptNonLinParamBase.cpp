// VOptNonLinParamBase: the supplied-derivative bookkeeping shared by every
// parameter handle.
#include "vision/framework/optimise/VOptNonLinParamBase.h"

#include "vision/core/diagnostics/VError.h"

namespace TavikVisionLib {

// Holds the derivative a caller may supply for the current evaluation and answers reads of the
// wrong type. inq_derivative passes the stored derivative to the handle's own chain_derivative, or
// gives an empty array when none is set. The inq_value defaults only report an error, so a handle
// overrides the overload that fits its object.
VOptNonLinParamBase::~VOptNonLinParamBase() = default;

VArray VOptNonLinParamBase::inq_derivative() const
{
    if (!derivative_set)
        return VArray();
    return chain_derivative(derivative);
}

void VOptNonLinParamBase::set_derivative(const VArray& d)
{
    // No chain rule is applied yet: it runs in inq_derivative, with whatever state the handle has
    // by then.
    derivative = d;
    derivative_set = true;
}

void VOptNonLinParamBase::report_wrong_value_kind() const
{
    VError("VOptNonLinParamBase::inq_value -- the value is not of this parameter's kind (%d)\n", inq_type());
}

VArray VOptNonLinParamBase::column(const double* values, int n)
{
    VArray c(n, 1);
    for (int i = 0; i < n; ++i)
        c.set(i, values[i]);
    return c;
}

void VOptNonLinParamBase::inq_value(double&) const { report_wrong_value_kind(); }
void VOptNonLinParamBase::inq_value(double*) const { report_wrong_value_kind(); }
void VOptNonLinParamBase::inq_value(VArray&) const { report_wrong_value_kind(); }
void VOptNonLinParamBase::inq_value(VIntrinsic&) const { report_wrong_value_kind(); }
void VOptNonLinParamBase::inq_value(VPoint2DVec&) const { report_wrong_value_kind(); }
void VOptNonLinParamBase::inq_value(VTransform2DSim&) const { report_wrong_value_kind(); }
void VOptNonLinParamBase::inq_value(VTransform3DEuc&) const { report_wrong_value_kind(); }
void VOptNonLinParamBase::inq_value(VTransform3DRot&) const { report_wrong_value_kind(); }

}  // namespace TavikVisionLib
