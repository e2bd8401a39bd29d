/*
 * Starts the list of selectable inputs with at most one entry.
 */
#include "operations/core/parameters/MetaParameterComponent.h"

MetaParameterComponent::MetaParameterComponent(const QString& name, const QString& help, int input)
    : MetaParameter(name, help)
{
    // Only -1 is left out; input 0 is listed.
    if (input != -1)
        inputs.append(input);
}

MetaParameterComponent::~MetaParameterComponent() = default;
