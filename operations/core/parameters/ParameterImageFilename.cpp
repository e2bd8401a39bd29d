/*
 * Forwards everything to ParameterString; the class adds no state, only a distinct type to
 * recognise.
 */
#include "operations/core/parameters/ParameterImageFilename.h"

ParameterImageFilename::ParameterImageFilename(int n_readers, const MetaParameterString* meta,
                                               ParameterOwner* operation)
    : ParameterString(n_readers, meta, operation)
{
}

ParameterImageFilename::~ParameterImageFilename() = default;
