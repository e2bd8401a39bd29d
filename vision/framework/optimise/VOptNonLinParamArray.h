#pragma once
// The array parameter handles: every element free (with a quadratic
// regularisation), every element free under the optimiser's L1 penalty
// (sparse), proportions that sum to one (a softmax with the first logit at
// 0) and a symmetric positive-definite matrix (through its lower Cholesky
// factor).

#include "vision/framework/optimise/VOptNonLinParamBase.h"

namespace TavikVisionLib {

class VOptNonLinParamArray : public VOptNonLinParamBase {
public:
    // The elements in storage order; the array keeps its shape. Weight *
    // sum of squares as regularisation.
    VOptNonLinParamArray(VArray* target, double weight) : target(target), weight(weight) {}
    int inq_no_variables() const override { return target->inq_count(); }
    VArray get_variables() override;
    void set_variables(const VArray& u) override;
    double inq_regularisation_cost() const override;
    int inq_type() const override { return VOptNonLinParamTypeArray; }
    using VOptNonLinParamBase::inq_value;
    void inq_value(VArray& out) const override { out = *target; }

protected:
    VArray chain_derivative(const VArray& d) const override;

private:
    VArray* target;
    double weight;
};

class VOptNonLinParamArraySparse : public VOptNonLinParamBase {
public:
    // The variables are weight * the elements, so the optimiser's L1
    // penalty of coefficient 1 on them is weight * sum |a|. Writing the
    // variables back leaves the target a column.
    VOptNonLinParamArraySparse(VArray* target, double weight) : target(target), weight(weight) { sparse = true; }
    int inq_no_variables() const override { return target->inq_count(); }
    VArray get_variables() override { return *target * weight; }
    void set_variables(const VArray& u) override;
    int inq_type() const override { return VOptNonLinParamTypeArray; }
    using VOptNonLinParamBase::inq_value;
    void inq_value(VArray& out) const override { out = *target; }

protected:
    VArray chain_derivative(const VArray& d) const override { return d * (1.0 / weight); }

private:
    VArray* target;
    double weight;
};

class VOptNonLinParamProportions : public VOptNonLinParamBase {
public:
    // An m x 1 column of m >= 2 proportions; the m - 1 variables are
    // ln(p_i / p_0).
    explicit VOptNonLinParamProportions(VArray* target) : target(target) {}
    int inq_no_variables() const override { return target->inq_count() - 1; }
    VArray get_variables() override;
    void set_variables(const VArray& u) override;
    int inq_type() const override { return VOptNonLinParamTypeProportions; }
    using VOptNonLinParamBase::inq_value;
    void inq_value(VArray& out) const override { out = *target; }

protected:
    // d: m x 1 derivatives with respect to the proportions.
    VArray chain_derivative(const VArray& d) const override;

private:
    VArray* target;
};

class VOptNonLinParamPosDef : public VOptNonLinParamBase {
public:
    // A d x d symmetric positive-definite matrix A = L L^T; the variables
    // are L's lower triangle row by row (d (d + 1) / 2 of them).
    explicit VOptNonLinParamPosDef(VArray* target) : target(target) {}
    int inq_no_variables() const override;
    VArray get_variables() override;
    void set_variables(const VArray& u) override;
    int inq_type() const override { return VOptNonLinParamTypePosDef; }
    using VOptNonLinParamBase::inq_value;
    void inq_value(VArray& out) const override { out = *target; }
    // The factor of the last read or write.
    const VArray& inq_factor() const { return factor; }

protected:
    // d: the d^2 derivatives with respect to A in row-major order.
    VArray chain_derivative(const VArray& d) const override;

private:
    VArray* target;
    VArray factor;
};

}  // namespace TavikVisionLib
