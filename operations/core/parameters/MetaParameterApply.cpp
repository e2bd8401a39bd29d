/*
 * Fixes the range at false to true, so a kind supplies only texts, default, neutral value and test
 * flag.
 */
#include "operations/core/parameters/MetaParameterApply.h"

MetaParameterApply::MetaParameterApply(const QString& name, const QString& help, bool checks_neutral,
                                       bool default_value, bool neutral)
    : MetaParameterTyped<bool>(name, help, checks_neutral, default_value, false, true, neutral)
{
}

MetaParameterApply::~MetaParameterApply() = default;
