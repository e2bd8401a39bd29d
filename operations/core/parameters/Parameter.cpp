/*
 * Keeps the change bytes that let several readers take one value independently, and runs the
 * notification chain. Owner and metadata may both be null.
 */
#include "operations/core/parameters/Parameter.h"

#include "operations/core/parameters/MetaParameter.h"
#include "operations/core/parameters/ParameterOwner.h"

#include <algorithm>

// A negative reader count becomes 0; cast directly to size_t, -1 would ask for a huge vector.
Parameter::Parameter(const MetaParameter* meta, ParameterOwner* operation, int n_readers)
    : QObject(nullptr), change_flags(static_cast<size_t>(std::max(n_readers, 0)), 1), owner(operation), meta(meta)
{
}

Parameter::~Parameter() = default;

void Parameter::value_changed() {}

void Parameter::notify_changed()
{
    // Set before the callbacks, so a reader that takes the value during one of them keeps its byte
    // cleared.
    std::fill(change_flags.begin(), change_flags.end(), 1);
    value_changed();
    if (owner) {
        owner->parameter_modified(this);
        owner->update_handles(this);
    }
    emit parameter_changed();
}

bool Parameter::has_changed(int reader) const
{
    if (reader < 0 || reader >= inq_n_readers())
        return false;
    return change_flags[static_cast<size_t>(reader)] != 0;
}

void Parameter::clear_change_flag(int reader)
{
    if (reader >= 0 && reader < inq_n_readers())
        change_flags[static_cast<size_t>(reader)] = 0;
}

QString Parameter::inq_name() const
{
    // An empty custom name counts as none.
    if (!custom_name.isEmpty())
        return custom_name;
    return meta ? meta->inq_name() : QString();
}

PixelMapOperation* Parameter::inq_operation() const
{
    return owner ? owner->inq_owning_operation() : nullptr;
}
