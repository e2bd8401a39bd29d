/*
 * Keeps a parameter's texts and, unless a subclass overrides it, declines the neutral-value tests.
 */
#include "operations/core/parameters/MetaParameter.h"

MetaParameter::MetaParameter(const QString& name, const QString& help) : name(name), help(help) {}

MetaParameter::~MetaParameter() = default;

bool MetaParameter::checks_neutral() const
{
    return false;
}
