/*
 * Builds a choice's metadata; the default index is stored unchecked, since no items exist yet.
 */
#include "operations/core/parameters/MetaParameterEnum.h"

MetaParameterEnum::MetaParameterEnum(const QString& name, const QString& help, int default_index)
    : MetaParameter(name, help), default_index(default_index)
{
}

MetaParameterEnum::~MetaParameterEnum() = default;
