/*
 * Passes the metadata to the bool base and keeps a typed pointer for inq_meta.
 */
#include "operations/core/parameters/ParameterApply.h"

ParameterApply::ParameterApply(int n_readers, const MetaParameterApply* meta, ParameterOwner* operation)
    : ParameterTyped<bool>(n_readers, meta, operation), apply_meta(meta)
{
}

ParameterApply::~ParameterApply() = default;
