// ParameterApply: the on/off switch that decides whether its operation has
// any effect at all. A bool parameter in every other respect.
#pragma once

#include "operations/core/parameters/MetaParameterApply.h"
#include "operations/core/parameters/ParameterTyped.h"

class ParameterApply : public ParameterTyped<bool> {
public:
    ParameterApply(int n_readers, const MetaParameterApply* meta, ParameterOwner* operation);
    ~ParameterApply() override;

    const MetaParameterApply* inq_meta() const override { return apply_meta; }

private:
    const MetaParameterApply* apply_meta;
};
