#pragma once
// The scalar parameter handles: a free double with a quadratic
// regularisation, a positive double (x = u^2), a double between two bounds
// (a logistic of u) and a run of free doubles at a pointer.

#include "vision/framework/optimise/VOptNonLinParamBase.h"

#include <cmath>

namespace TavikVisionLib {

class VOptNonLinParamDouble : public VOptNonLinParamBase {
public:
    // Regularisation weight * x^2; weight 0 adds none.
    VOptNonLinParamDouble(double* target, double weight) : target(target), weight(weight) {}
    int inq_no_variables() const override { return 1; }
    VArray get_variables() override;
    void set_variables(const VArray& u) override;
    double inq_regularisation_cost() const override { return weight * *target * *target; }
    int inq_type() const override { return VOptNonLinParamTypeDouble; }
    using VOptNonLinParamBase::inq_value;
    void inq_value(double& out) const override { out = *target; }

protected:
    VArray chain_derivative(const VArray& d) const override;

private:
    double* target;
    double weight;
};

class VOptNonLinParamDoublePos : public VOptNonLinParamBase {
public:
    explicit VOptNonLinParamDoublePos(double* target) : target(target), variable(std::sqrt(*target)) {}
    int inq_no_variables() const override { return 1; }
    VArray get_variables() override;  // sqrt(x)
    void set_variables(const VArray& u) override;  // x = u^2, u kept with its sign
    int inq_type() const override { return VOptNonLinParamTypeDoublePos; }
    using VOptNonLinParamBase::inq_value;
    void inq_value(double& out) const override { out = *target; }

protected:
    VArray chain_derivative(const VArray& d) const override;

private:
    double* target;
    double variable;  // u of the last read or write
};

class VOptNonLinParamDoubleConstrained : public VOptNonLinParamBase {
public:
    // x = lower + (upper - lower) / (1 + exp(-u)), strictly between the bounds.
    VOptNonLinParamDoubleConstrained(double* target, double lower_bound, double upper_bound)
        : target(target), lower_bound(lower_bound), upper_bound(upper_bound)
    {
    }
    int inq_no_variables() const override { return 1; }
    VArray get_variables() override;
    void set_variables(const VArray& u) override;
    int inq_type() const override { return VOptNonLinParamTypeDoubleConstrained; }
    using VOptNonLinParamBase::inq_value;
    void inq_value(double& out) const override { out = *target; }

protected:
    VArray chain_derivative(const VArray& d) const override;

private:
    double inq_variable() const;

    double* target;
    double lower_bound;
    double upper_bound;
};

class VOptNonLinParamDoublePtr : public VOptNonLinParamBase {
public:
    // count doubles from target on, regularisation weight * sum of squares.
    VOptNonLinParamDoublePtr(double* target, int count, double weight)
        : target(target), count(count < 0 ? 0 : count), weight(weight)
    {
    }
    int inq_no_variables() const override { return count; }
    VArray get_variables() override { return column(target, count); }
    void set_variables(const VArray& u) override;
    double inq_regularisation_cost() const override;
    int inq_type() const override { return VOptNonLinParamTypeDoublePtr; }
    using VOptNonLinParamBase::inq_value;
    void inq_value(double* out) const override;

protected:
    VArray chain_derivative(const VArray& d) const override;

private:
    double* target;
    int count;
    double weight;
};

}  // namespace TavikVisionLib
