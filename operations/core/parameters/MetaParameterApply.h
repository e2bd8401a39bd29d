// MetaParameterApply: the metadata of the on/off switch that decides whether
// an operation has any effect; a bool whose range is false to true.
#pragma once

#include "operations/core/parameters/MetaParameterTyped.h"

class MetaParameterApply : public MetaParameterTyped<bool> {
public:
    MetaParameterApply(const QString& name, const QString& help, bool checks_neutral, bool default_value,
                       bool neutral);
    ~MetaParameterApply() override;
};
