/*
 * Passes name and help to the base and stores the default text beside them.
 */
#include "operations/core/parameters/MetaParameterString.h"

MetaParameterString::MetaParameterString(const QString& name, const QString& help, const QString& default_text)
    : MetaParameter(name, help), default_text(default_text)
{
}

MetaParameterString::~MetaParameterString() = default;
